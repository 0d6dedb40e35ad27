/*
 * Checks the strings table reader at two levels. ParseStringsText works on text in memory and
 * returns the entries together with an optional error, so a test can see what survived a syntax
 * error. ReadStringsTable works on a file: it also has to recognise the encoding or a property
 * list, returns nothing for a missing file, and reports damage as one line on standard error.
 * Tests of that line capture standard error into a temporary file and read it once the capture
 * object is gone.
 */
#include "platform/StringsTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Plist.h"
#include "tests/platform/CapturedStandardError.h"
#include "tests/support/HostilePropertyLists.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace platform;
using testsupport::FixturesDir;
using testsupport::TemporaryFolder;
using testsupport::WriteFile;

// One entry to look up in a fixture file, with the number of entries the whole file must give. A
// file with several rows repeats the same count in each of them.
struct FixtureCase {
    std::string file;
    std::size_t entries;
    std::string key;
    std::string value;
};

class StringsFixture : public testing::TestWithParam<FixtureCase> {};

// The two assertions guard what follows them: an empty optional must not be dereferenced, and at()
// throws for a key that is not there.
TEST_P(StringsFixture, ReadsEveryEntry) {
    const FixtureCase& c = GetParam();
    const auto table = ReadStringsTable(FixturesDir() + "/strings/" + c.file);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->size(), c.entries);
    ASSERT_EQ(table->count(c.key), 1u) << c.key;
    EXPECT_EQ(table->at(c.key), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, StringsFixture,
    testing::Values(FixtureCase{"Sparkle/ja.lproj/Sparkle.strings", 33, "%@ of %@", "%1$@ / %2$@"},
                    FixtureCase{"Sparkle/ja.lproj/Sparkle.strings", 33, "%@ downloaded", "%@ ダウンロード済み"},
                    FixtureCase{"MASShortcut/ja.lproj/Localizable.strings", 16, "Cancel", "キャンセルする"},
                    FixtureCase{"MASShortcut/ja.lproj/Localizable.strings", 16,
                                "This shortcut cannot be used because it is already used by the menu item ‘%@’.",
                                "このショートカットは、メニュー操作の「%@」で使われているため、設定できません。"},
                    FixtureCase{"SwiftGen/Localizable.strings", 18, "private", "Hello, my name is \"%@\" and I'm %d"},
                    FixtureCase{"SwiftGen/Localizable.strings", 18, "key1", "value1\tvalue"},
                    FixtureCase{"SwiftGen/Localizable.strings", 18, "what./*happens*/.here",
                                "hello world! /* still in string */"},
                    FixtureCase{"SwiftGen/Localizable.strings", 18, "ObjectOwnership", "These are %3$@'s %1$d %2$@."},
                    FixtureCase{"SwiftGen/Localizable.strings", 18, "settings.navigation-bar.self♦️",
                                "Some Reserved Keyword there👍🏽"}));

// The "\n" in the searched texts is a real line feed, so an escape left as backslash and letter in
// the key or the value fails the test.
TEST(StringsTableTest, EscapedNewlinesInKeysAndValues) {
    const auto table = ReadStringsTable(FixturesDir() + "/strings/MASShortcut/ja.lproj/Localizable.strings");
    ASSERT_TRUE(table.has_value());
    // The key is found by its beginning, not by a lookup. Without this flag the test would pass
    // when no key matched, because the expectations in the loop would not run.
    bool found = false;
    for (const auto& [key, value] : *table) {
        if (key.starts_with("This combination cannot be used")) {
            found = true;
            EXPECT_NE(key.find("shortcut.\nIf you really"), std::string::npos);
            EXPECT_NE(value.find("できません。\nもし"), std::string::npos);
        }
    }
    EXPECT_TRUE(found);
}

// A text with its complete outcome. The entries count even when an error is expected: they are
// those read before the parser stopped.
struct TextCase {
    std::string text;
    StringsTable entries;
    std::optional<std::string> error;
};

class StringsText : public testing::TestWithParam<TextCase> {};

TEST_P(StringsText, Parses) {
    const StringsParseResult result = ParseStringsText(GetParam().text);
    EXPECT_EQ(result.entries, GetParam().entries);
    EXPECT_EQ(result.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StringsText,
    testing::Values(
        TextCase{"", {}, std::nullopt}, TextCase{"// only a comment\n/* and\nanother */", {}, std::nullopt},
        TextCase{R"("a" = "b"; "c"="d";)", {{"a", "b"}, {"c", "d"}}, std::nullopt},
        TextCase{R"(plain_key.1 = value-2; "q" = bare;)", {{"plain_key.1", "value-2"}, {"q", "bare"}}, std::nullopt},
        TextCase{R"("esc" = "\"\\\n\t\r\'";)", {{"esc", "\"\\\n\t\r'"}}, std::nullopt},
        TextCase{R"("u" = "\U00e9\u3042\UD83D\UDE00";)", {{"u", "é\u3042😀"}}, std::nullopt},
        TextCase{R"("lone" = "\UD83Dx";)", {{"lone", "\uFFFDx"}}, std::nullopt},
        TextCase{R"("same";)", {{"same", "same"}}, std::nullopt},
        TextCase{"\"multi\nline\" = \"v\"; // trailing", {{"multi\nline", "v"}}, std::nullopt},
        TextCase{
            "\"a\" = \"b\";\n\"c\" = \"d\"\n\"e\" = \"f\";", {{"a", "b"}}, "line 3: expected \";\" after the entry"},
        TextCase{"\"a\" = \"b\";\n\n\"c\" = \"unterminated;", {{"a", "b"}}, "line 3: unterminated quoted string"},
        TextCase{"\"a\" = \"b\";\n/* open", {{"a", "b"}}, "line 2: unterminated comment"},
        TextCase{"\"a\" = ;", {}, "line 1: expected a value"}, TextCase{"= \"b\";", {}, "line 1: expected a key"},
        TextCase{R"("dup" = "1"; "dup" = "2";)", {{"dup", "2"}}, std::nullopt}));

// Puts a byte order mark in front and widens each character to two bytes with a zero byte: 'k'
// becomes 00 6B in big endian and 6B 00 in little endian. This is right for ASCII alone, since a
// multi-byte UTF-8 character would be split into several wrong units.
std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xfe\xff" : "\xff\xfe";
    for (char c : ascii) {
        if (bigEndian) out += '\0';
        out += c;
        if (!bigEndian) out += '\0';
    }
    return out;
}

// The same single entry in five forms has to give the same table, so the form must be recognised
// from the contents; the names have no extension to go by.
TEST(StringsTableTest, EncodingsAndPropertyListForms) {
    TemporaryFolder folder;
    const std::string entry = "\"k\" = \"v\";";
    // The property list also holds the number "n". It is absent from the expected table, so a
    // value that is not a string is left out without spoiling the rest.
    const std::vector<std::pair<std::string, std::string>> files{
        {"utf8", entry},
        {"utf8-bom", "\xef\xbb\xbf" + entry},
        {"utf16le", Utf16(entry, false)},
        {"utf16be", Utf16(entry, true)},
        {"xml", SerializePropertyListXml(PlistValue(PlistDictionary{{"k", PlistValue("v")}, {"n", PlistValue(1)}}))},
    };
    for (const auto& [name, contents] : files) {
        WriteFile(folder / name, contents);
        // Comparing the optional with a table is also false when the optional is empty, so no
        // separate has_value check is needed.
        EXPECT_EQ(ReadStringsTable(folder / name), (StringsTable{{"k", "v"}})) << name;
    }
    // A missing file gives no table at all, unlike a damaged one, which gives a table with what
    // could be read.
    EXPECT_FALSE(ReadStringsTable(folder / "missing").has_value());
}

TEST(StringsTableTest, SyntaxErrorKeepsTheEntriesBeforeIt) {
    TemporaryFolder folder;
    const std::string path = folder / "broken.strings";
    // The second entry lacks its "=". A key alone is a valid entry, so after "b" the parser can
    // accept ";" and complains about that. The third entry is well formed but is not read, as
    // parsing ends at the first error.
    WriteFile(path, "\"a\" = \"1\";\n\"b\" \"2\";\n\"c\" = \"3\";");
    {
        // The block destroys the capture object before the log file is read below.
        platformtests::CapturedStandardError capture(folder / "stderr");
        EXPECT_EQ(ReadStringsTable(path), (StringsTable{{"a", "1"}}));
    }
    const std::string log = testsupport::ReadFile(folder / "stderr");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // Only the end of the line is compared; what the logger writes up to "] " is left open.
    EXPECT_TRUE(log.ends_with("] " + path + ": line 2: expected \";\" after the entry\n")) << log;
}

// Runs once for each property list that testsupport::HostilePropertyLists() supplies.
class HostileStringsTable : public testing::TestWithParam<testsupport::HostilePropertyList> {};

// A property list that the property-list library would abort the process on
// reads as a damaged table: no entries and one log line.
TEST_P(HostileStringsTable, GivesNoEntriesAndOneLogLine) {
    TemporaryFolder folder;
    const std::string path = folder / "Localizable.strings";
    WriteFile(path, GetParam().bytes);
    {
        platformtests::CapturedStandardError capture(folder / "stderr");
        // The result must be a table that is empty, not an empty optional: the latter would
        // compare unequal here.
        EXPECT_EQ(ReadStringsTable(path), StringsTable{});
    }
    const std::string log = testsupport::ReadFile(folder / "stderr");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_TRUE(log.ends_with("] " + path + ": not a property list of strings\n")) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileStringsTable, testing::ValuesIn(testsupport::HostilePropertyLists()),
                         [](const testing::TestParamInfo<testsupport::HostilePropertyList>& info) {
                             // The name becomes part of the test's name, so it has to be unique
                             // and made of letters, digits and underscores, as GoogleTest demands.
                             return std::string(info.param.name);
                         });

// Inputs that once crashed a fuzz harness of this reader or of the property-list
// reader below it: a table, and no crash.
TEST(StringsTableTest, InputsFoundByTheFuzzerGiveATable) {
    TemporaryFolder folder;
    // Counts the inputs over both folders. A folder that cannot be listed is treated as empty
    // below, so without the count a wrong fixture path would let the test pass with nothing read.
    std::size_t read = 0;
    for (const char* harness : {"strings_table", "property_list"}) {
        const std::string found = FixturesDir() + "/fuzz/" + harness;
        for (const std::string& name : DirectoryContents(found).value_or(std::vector<std::string>{})) {
            platformtests::CapturedStandardError capture(folder / "stderr");
            // Damaged input still has to give a table, possibly an empty one; its contents do not
            // matter here.
            EXPECT_TRUE(ReadStringsTable(found + "/" + name).has_value()) << name;
            ++read;
        }
    }
    EXPECT_GT(read, 0u) << "no inputs below " << FixturesDir() << "/fuzz";
}

// A file cut anywhere gives some of its entries, each with its complete value, and never a crash.
TEST(StringsTableTest, TruncatedTextGivesAPrefixOfTheEntries) {
    // Every byte length from 0 to the full size is tried, so cuts also fall inside quotes, escapes
    // and multi-byte characters. The comparison with the full table needs a fixture in which no
    // key repeats with another value: a cut between the two would give the earlier value and fail.
    const std::string text = testsupport::ReadFile(FixturesDir() + "/strings/SwiftGen/Localizable.strings");
    const StringsTable full = ParseStringsText(text).entries;
    for (std::size_t length = 0; length <= text.size(); ++length) {
        const StringsParseResult cut = ParseStringsText(std::string_view(text).substr(0, length));
        for (const auto& [key, value] : cut.entries) {
            ASSERT_EQ(full.count(key), 1u) << "cut at " << length << ": " << key;
            EXPECT_EQ(full.at(key), value) << "cut at " << length;
        }
    }
    // Ends with 4096 bytes of noise, where returning at all is the result. The fixed seed makes
    // them the same in every run, and unsigned arithmetic wraps by definition. The low eight bits
    // run through all 256 values before repeating, so each byte value occurs 16 times.
    std::string noise(4096, '\0');
    unsigned seed = 7;
    for (char& c : noise) c = static_cast<char>(seed = seed * 1103515245 + 12345);
    (void)ParseStringsText(noise);
}

}  // namespace
