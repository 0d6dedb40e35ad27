/*
 * Generates a hundred identifiers and checks their length, hyphens, alphabet and that none
 * repeats.
 */
#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace platform;

TEST(UuidTest, FreshTextsOfThirtySixCharacters) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string uuid = GenerateUuidString();
        // Stops here on a wrong length, because the fixed positions below would otherwise index
        // past the end.
        ASSERT_EQ(uuid.size(), 36u);
        for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[at], '-');
        EXPECT_EQ(uuid.find_first_not_of("0123456789abcdefABCDEF-"), std::string::npos);
        seen.insert(uuid);
    }
    // A set drops duplicates, so 100 elements mean 100 different texts.
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
