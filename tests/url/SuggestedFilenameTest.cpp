/*
 * Checks how a download's file name is chosen from the Content-Disposition header and the URL. A
 * table of cases runs through one parameterised test, which compares the exact name and also
 * checks that it can serve as a single path component. The header's name comes first, then the
 * last part of the URL's path, then "download". A separate test covers names that are too long.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/UrlFilename.h"

namespace {

struct NameCase {
    std::string contentDisposition;
    std::string url;
    std::string expected;
};

class SuggestedFilenameTest : public testing::TestWithParam<NameCase> {};

// The checks after the first hold for any input, so a new row with a careless expected name still
// fails when that name has a slash, a NUL or no characters, or means a folder.
TEST_P(SuggestedFilenameTest, IsOneSafePathComponent) {
    const NameCase& c = GetParam();
    const std::string name = platform::SuggestedFilename(c.contentDisposition, c.url);
    EXPECT_EQ(name, c.expected);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find('\0'), std::string::npos);
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_FALSE(name.empty());
}

// The fallback for rows whose header gives no usable name: %20 is decoded and the query and
// fragment are dropped, which leaves "Velquin Client.dmg".
const std::string kUrl = "http://127.0.0.1:8750/packages/Velquin%20Client.dmg?x=1#top";

// Where both forms are given, filename* wins over filename. Percent signs are decoded before the
// name is cut, so ..%2F..%2Fx becomes ../../x and then x. A name ending in a slash, as dir/, has
// an empty last component and falls back to the URL, while a NUL is dropped from within a name,
// turning a%00b into ab.
INSTANTIATE_TEST_SUITE_P(Names, SuggestedFilenameTest,
                         testing::Values(NameCase{"attachment; filename=\"Client.dmg\"", kUrl, "Client.dmg"},
                                         NameCase{"attachment; filename=Client.dmg", kUrl, "Client.dmg"},
                                         NameCase{"attachment; filename=\"a \\\"q\\\".dmg\"", kUrl, "a \"q\".dmg"},
                                         NameCase{"attachment; filename=\"plain.dmg\"; filename*=UTF-8''%E3%83%86.dmg",
                                                  kUrl, "\xE3\x83\x86.dmg"},
                                         NameCase{"", kUrl, "Velquin Client.dmg"},
                                         NameCase{"inline", kUrl, "Velquin Client.dmg"},
                                         // Hostile names from the server are cut down to their last component.
                                         NameCase{"attachment; filename=\"../../x\"", kUrl, "x"},
                                         NameCase{"attachment; filename=\"/etc/passwd\"", kUrl, "passwd"},
                                         NameCase{"attachment; filename=\"..\"", kUrl, "Velquin Client.dmg"},
                                         NameCase{"attachment; filename=\".\"", kUrl, "Velquin Client.dmg"},
                                         NameCase{"attachment; filename=\"\"", kUrl, "Velquin Client.dmg"},
                                         NameCase{"attachment; filename=\"dir/\"", kUrl, "Velquin Client.dmg"},
                                         NameCase{"attachment; filename*=UTF-8''..%2F..%2Fx", kUrl, "x"},
                                         NameCase{"attachment; filename*=UTF-8''a%00b", kUrl, "ab"},
                                         NameCase{"", "http://h/a/..%2F..%2Fetc%2Fpasswd", "passwd"},
                                         NameCase{"", "http://h/files/..", "download"},
                                         NameCase{"", "http://h/files/%2E%2E", "download"},
                                         NameCase{"", "http://h/", "download"}, NameCase{"", "http://h", "download"},
                                         NameCase{"attachment; filename=\"..\"", "http://h/", "download"}));

TEST(SuggestedFilename, OverlongNameIsCutAtACharacterBoundary) {
    std::string longName;
    for (int i = 0; i < 200; ++i) longName += "\xE3\x83\x86";  // 600 bytes
    const std::string name = platform::SuggestedFilename("attachment; filename=\"" + longName + "\"", "http://h/");
    // Each character here takes three bytes, so a size divisible by three shows that none was
    // split. At the limit, 255 bytes hold 85 whole characters.
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.size() % 3, 0u);
}

}  // namespace
