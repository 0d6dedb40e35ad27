/*
 * Feeds the property-list reader and writer with sample files, values built in code, hand-made
 * bytes and damaged input, and expects either the right value or an empty result. Good values go
 * round: they are written as XML, parsed again and compared, which tests reader and writer against
 * each other. Samples are read from FixturesDir(), while files that a test writes live in a
 * TemporaryFolder. The later tests are about survival: deep nesting, keys the library cannot bear,
 * and random damage must come back as a normal return.
 */
#include "platform/Plist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "tests/support/HostilePropertyLists.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace platform;
using testsupport::FixturesDir;
using testsupport::TemporaryFolder;
using testsupport::WriteFile;

// Throws for a missing key, which fails the test with the key's name instead of reading past the
// end. The result refers into the dictionary, so the dictionary has to outlive it.
const PlistValue& At(const PlistDictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) throw std::runtime_error("no key " + key);
    return found->second;
}

class PlistFixture : public testing::TestWithParam<std::string> {};

TEST_P(PlistFixture, ReadsAndSurvivesAnXmlRoundTrip) {
    const auto value = ReadPropertyList(FixturesDir() + "/" + GetParam());
    ASSERT_TRUE(value.has_value());
    // dictionary() raises for a value of another type, so the type is settled before it is called.
    ASSERT_NE(value->asDictionary(), nullptr);
    EXPECT_FALSE(value->dictionary().empty());
    // XML dates carry whole seconds, so the written text, not the value, must come back unchanged.
    const std::string xml = SerializePropertyListXml(*value);
    const auto again = ParsePropertyList(xml);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(SerializePropertyListXml(*again), xml);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlistFixture,
                         testing::Values("bplist/History.plist", "bplist/com.apple.bluetooth.plist",
                                         "bplist/cpython_test_plistlib_FMT_BINARY.plist",
                                         "xmlplist/com.apple.airport.preferences.plist",
                                         "xmlplist/com.apple.security.KCN.plist",
                                         "xmlplist/cpython_test_plistlib_FMT_XML.plist"));

// The two encodings of the same sample must give the same values.
TEST(PlistTest, BinaryAndXmlSamplesAgreeOnEveryType) {
    const auto binary = ReadPropertyListDictionary(FixturesDir() + "/bplist/cpython_test_plistlib_FMT_BINARY.plist");
    const auto xml = ReadPropertyListDictionary(FixturesDir() + "/xmlplist/cpython_test_plistlib_FMT_XML.plist");
    ASSERT_TRUE(binary && xml);
    EXPECT_TRUE(PlistValue(*binary) == PlistValue(*xml));

    const PlistDictionary& d = *binary;
    // This one is 43 below the largest signed 64-bit number, so it still reads as signed. aBigInt2
    // is 44 above 2^63: it reads only as unsigned, and the signed getter gives nothing instead of
    // a wrapped negative number.
    EXPECT_EQ(At(d, "aBigInt").asInteger(), 9223372036854775764LL);
    EXPECT_EQ(At(d, "aBigInt2").asUnsignedInteger(), 9223372036854775852ULL);
    EXPECT_FALSE(At(d, "aBigInt2").asInteger().has_value());
    EXPECT_EQ(At(d, "aNegativeBigInt").asInteger(), -80000000000LL);
    EXPECT_EQ(At(d, "aNegativeInt").asInteger(), -5);
    EXPECT_EQ(At(d, "aFloat").asReal(), 0.5);
    // 1394 days of 86400 seconds make 120441600, and 10:33:33 adds 38013 seconds, which gives
    // 120479613 counted from the start of 2001.
    EXPECT_EQ(At(d, "aDate").asDate()->secondsSince2001, 120479613.0);  // 2004-10-26T10:33:33Z
    EXPECT_EQ(At(d, "aString").string(), "Doodah");
    EXPECT_EQ(At(At(d, "aDict").dictionary(), "aUnicodeValue").string(), "M\u00e4ssig, Ma\u00df");
    EXPECT_EQ(At(At(d, "aDict").dictionary(), "anotherString").string(), "<hello & 'hi' there!>");
    EXPECT_EQ(At(At(d, "aDict").dictionary(), "aTrueValue").boolValue(), true);
    EXPECT_EQ(StringForKey(d, "\u00c5benraa"), "That was a unicode key.");
    EXPECT_EQ(At(d, "someData").asData()->bytes,
              (std::vector<std::uint8_t>{'<', 'b', 'i', 'n', 'a', 'r', 'y', ' ', 'g', 'u', 'n', 'k', '>'}));
    EXPECT_TRUE(At(d, "anEmptyDict").dictionary().empty());
    EXPECT_TRUE(At(d, "anEmptyList").array().empty());
}

TEST(PlistTest, ExtremeDatesKeepTheirYears) {
    const auto value = ReadPropertyList(FixturesDir() + "/xmlplist/com.apple.security.KCN.plist");
    ASSERT_TRUE(value.has_value());
    const std::string xml = SerializePropertyListXml(*value);
    // Year 0 has to keep its four digits and must not slip to a neighbouring year. The whole text
    // is printed when a date is not found, to show what was written instead.
    EXPECT_NE(xml.find("<date>0000-12-30T00:00:00Z</date>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<date>4001-01-01T00:00:00Z</date>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<date>2019-09-16T18:42:44Z</date>"), std::string::npos) << xml;
}

// There are two families of getters. The plain ones raise for another type, while those starting
// with "as" and boolValue() give null or an empty result.
TEST(PlistTest, TypedGettersRaiseForAnotherType) {
    const PlistValue number(7);
    try {
        (void)number.string();
        // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
        FAIL() << "no exception";
    } catch (const Exception& exception) {
        EXPECT_EQ(exception.name(), "NSInvalidArgumentException");
    }
    EXPECT_THROW((void)number.array(), Exception);
    EXPECT_THROW((void)PlistValue("x").dictionary(), Exception);
    EXPECT_EQ(number.asString(), nullptr);
    // Text is not turned into a number, yet an integer does read as a real, as the next line
    // shows.
    EXPECT_FALSE(PlistValue("7").asInteger().has_value());
    EXPECT_EQ(number.asReal(), 7.0);
    // An array has no truth value at all, which is an empty result and not false.
    EXPECT_FALSE(PlistValue(PlistArray{}).boolValue().has_value());
}

TEST(PlistTest, BoolValueReadsTextLikeFrameworks) {
    // Leading blanks, a sign and zeros are passed over, and what follows decides: " 007" comes
    // down to 7 and is true, while "000" leaves nothing and is false. Words count by their start,
    // so "T" is as good as "true", and an unknown word is false.
    const std::vector<std::pair<std::string, bool>> cases{
        {"YES", true}, {"yes", true}, {"true", true}, {"T", true},      {"1", true},  {" 007", true}, {"-5", true},
        {"NO", false}, {"0", false},  {"", false},    {"false", false}, {"x", false}, {"000", false}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(PlistValue(text).boolValue(), expected) << text;
    EXPECT_EQ(PlistValue(0).boolValue(), false);
    EXPECT_EQ(PlistValue(2).boolValue(), true);
}

TEST(PlistTest, WrittenXmlReadsBackEveryType) {
    // The values sit at the edges of each type. The smallest signed number is written as a
    // subtraction because its digits without the sign do not fit a signed literal. 0.1 has no
    // exact binary form, so the writer must give enough digits to get the same double back. The
    // date is 730487 whole days before 2001, which is 0000-12-30, and has no fraction that XML
    // would drop. 200 bytes of data become 268 characters of base64. The list holds an empty array
    // and an empty dictionary.
    PlistDictionary dictionary{
        {"text", PlistValue("a < b & \"c\" ü")},
        {"negative", PlistValue(std::int64_t{-9223372036854775807LL - 1})},
        {"big", PlistValue(std::uint64_t{18446744073709551615ULL})},
        {"real", PlistValue(0.1)},
        {"flag", PlistValue(false)},
        {"date", PlistValue(PlistDate{-63114076800.0})},
        {"data", PlistValue(PlistData{std::vector<std::uint8_t>(200, 0xa5)})},
        {"list", PlistValue(PlistArray{PlistValue(1), PlistValue(PlistArray{}), PlistValue(PlistDictionary{})})},
    };
    const PlistValue value(dictionary);
    const auto again = ParsePropertyList(SerializePropertyListXml(value));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again == value) << SerializePropertyListXml(value);
}

TEST(PlistTest, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
    TemporaryFolder folder;
    const std::string path = folder / "record.plist";
    // Old content makes the replacement visible: a write that did nothing would leave a file that
    // is no property list.
    WriteFile(path, "old");
    ASSERT_TRUE(WritePropertyListAtomically(path, PlistValue(PlistDictionary{{"k", PlistValue("v")}})));
    EXPECT_EQ(StringForKey(*ReadPropertyListDictionary(path), "k"), "v");
    // One entry means that the target is there and that no helper file was left beside it.
    EXPECT_EQ(DirectoryContents(folder.path())->size(), 1u);
    // A missing parent folder is not made; the write just fails.
    EXPECT_FALSE(WritePropertyListAtomically(folder / "missing/record.plist", PlistValue(1)));
}

TEST(PlistTest, AtomicWriteInAFolderWeCannotWriteLeavesTheTargetAlone) {
    TemporaryFolder folder;
    // Nobody can enter and list this folder but cannot create a file in it.
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    const std::string path = folder / "record.plist";
    // The file itself is open to all, so writing straight into it would succeed. The failure
    // expected below shows that the writer needs a new file in the folder and does not fall back
    // to the old one.
    WriteFile(path, "old", 0666);
    EXPECT_EQ(testsupport::RunAsNobody([&] { return WritePropertyListAtomically(path, PlistValue(1)) ? 1 : 0; }), 0);
    EXPECT_EQ(testsupport::ReadFile(path), "old");
    EXPECT_EQ(DirectoryContents(folder.path())->size(), 1u);
}

// A file that holds no usable property list says why, for its reader's log line.
TEST(PlistTest, AnUnreadableFileSaysWhy) {
    TemporaryFolder folder;
    WriteFile(folder / "empty", "");
    WriteFile(folder / "damaged", "<plist><dict><key>a</key>");
    WriteFile(folder / "array", "<plist><array><string>x</string></array></plist>");
    // The first two causes come from the file system and the others from the content. The array is
    // a good property list, so its cause is a separate one from damage.
    const struct {
        std::string path;
        std::error_code cause;
    } cases[] = {
        {folder / "missing", std::make_error_code(std::errc::no_such_file_or_directory)},
        {folder.path(), std::make_error_code(std::errc::is_a_directory)},
        {folder / "empty", platform::PlistError::Damaged},
        {folder / "damaged", platform::PlistError::Damaged},
        {folder / "array", platform::PlistError::NotADictionary},
    };
    for (const auto& [path, cause] : cases) {
        const auto dictionary = ReadPropertyListDictionary(path);
        ASSERT_FALSE(dictionary) << path;
        // Compared as a condition because a system error code and the generic code of the same
        // meaning are not equal as codes, though both match the portable condition.
        EXPECT_TRUE(dictionary.error() == cause.default_error_condition())
            << path << ": " << dictionary.error().message();
    }
}

TEST(PlistTest, DamagedInputGivesNothing) {
    TemporaryFolder folder;
    EXPECT_FALSE(ReadPropertyList(folder / "missing").has_value());
    EXPECT_FALSE(ReadPropertyList(folder.path()).has_value());
    WriteFile(folder / "empty", "");
    EXPECT_FALSE(ReadPropertyList(folder / "empty").has_value());
    WriteFile(folder / "array", "<plist><array><string>x</string></array></plist>");
    // The same file is readable as a value and refused as a dictionary, so the refusal on the next
    // line is about the type alone.
    EXPECT_TRUE(ReadPropertyList(folder / "array").has_value());
    EXPECT_FALSE(ReadPropertyListDictionary(folder / "array").has_value());
    // These break off at different depths: a wrong closing tag, missing closing tags, a binary
    // header with nothing behind it, a header with a few bytes, and text in neither form.
    for (const char* text : {"<plist><dict><key>a</key><string>b</dict></plist>", "<plist><dict>", "bplist00",
                             "bplist00\xd1\x01\x02", "garbage"}) {
        EXPECT_FALSE(ParsePropertyList(text).has_value()) << text;
    }
}

class HostilePlist : public testing::TestWithParam<testsupport::HostilePropertyList> {};

// Keys that the property-list library would abort the process on, or that are no text.
TEST_P(HostilePlist, GivesNothingFromMemoryOrFile) {
    // The same bytes go in from memory and through a file, so that neither way in gets around the
    // check on keys.
    EXPECT_FALSE(ParsePropertyList(GetParam().bytes).has_value());
    TemporaryFolder folder;
    WriteFile(folder / "record.plist", GetParam().bytes);
    EXPECT_FALSE(ReadPropertyListDictionary(folder / "record.plist").has_value());
}

// The cases carry their own names into the test names, so a failure says which input it was. The
// names must be unique and fit for a test name.
INSTANTIATE_TEST_SUITE_P(Cases, HostilePlist, testing::ValuesIn(testsupport::HostilePropertyLists()),
                         [](const testing::TestParamInfo<testsupport::HostilePropertyList>& info) {
                             return std::string(info.param.name);
                         });

// Inputs that once crashed the fuzz harness of this reader.
TEST(PlistTest, InputsFoundByTheFuzzerGiveNothing) {
    const std::string folder = FixturesDir() + "/fuzz/property_list";
    const auto names = DirectoryContents(folder);
    // Stops here when the folder cannot be listed, as there would be no names to go through.
    ASSERT_TRUE(names.has_value()) << folder;
    for (const std::string& name : *names) {
        EXPECT_FALSE(ReadPropertyList(folder + "/" + name).has_value()) << name;
    }
}

// Only a NUL in a key is refused: other texts read, and a value may hold one.
TEST(PlistTest, BinaryKeysOfOtherTextsRead) {
    using testsupport::BinaryPropertyList;
    const std::vector<std::pair<std::string, std::string>> keys{
        {"6100e9", "\xc3\xa9"},              // U+00E9 in UTF-16
        {"62d83dde00", "\xf0\x9f\x98\x80"},  // U+1F600, a surrogate pair
        {"50", ""},
        {"52612f", "a/"},
    };
    for (const auto& [key, text] : keys) {
        // Each string is one object of the list in hex. The key under test stands between the
        // dictionary that refers to it and the value, so only this middle entry changes from case
        // to case.
        EXPECT_EQ(ParsePropertyList(BinaryPropertyList({"d10102", key, "5162"})),
                  PlistValue(PlistDictionary{{text, PlistValue("b")}}))
            << key;
    }
    // The key stays the same here and the values hold the NUL, in two text encodings.
    for (const char* valueHoldingNul : {"53620063", "6200620000"}) {
        const auto value = ParsePropertyList(BinaryPropertyList({"d10102", "5161", valueHoldingNul}));
        ASSERT_TRUE(value.has_value()) << valueHoldingNul;
        EXPECT_EQ(value->dictionary().count("a"), 1u) << valueHoldingNul;
    }
}

// Arrays nested depth deep in the binary form, each the only item of the one
// before; the innermost refers to referTo (a later object when not given).
std::string NestedBinaryArrays(std::uint32_t depth, std::optional<std::uint32_t> referTo = std::nullopt) {
    // Appends the lowest size bytes of the value, the highest of them first. For 300 in four bytes
    // the shifts 24, 16, 8 and 0 give 0, 0, 1 and 44; the cast to char keeps eight bits each time.
    const auto bigEndian = [](std::string& out, std::uint64_t value, int size) {
        for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
    };
    std::string bytes = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t object = 0; object < depth; ++object) {
        // The start has to be noted before the object's bytes are added. An array takes five
        // bytes, one marker and a four-byte reference, so object n starts at 8 + 5n.
        offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
        bytes += '\xa1';
        // Each array refers to the next object. With a depth of 10 the last one, object 9, refers
        // to object 10, the true value; given referTo 0 it points back to the first array and
        // closes a ring.
        bigEndian(bytes, object + 1 < depth ? object + 1 : referTo.value_or(depth), 4);
    }
    offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    bytes += '\x09';  // true
    // The table starts right behind the last object: at a depth of 100 the true value is byte 508
    // and the table begins at 509.
    const std::size_t offsetTable = bytes.size();
    for (std::uint32_t offset : offsets) bigEndian(bytes, offset, 4);
    // The closing block is 32 bytes: six of padding, the widths of an offset and of a reference,
    // then the number of objects, the top object and the start of the table. Both widths are 4 and
    // must match the bytes written above; two bytes could not number 300000 objects.
    bytes += std::string(6, '\0') + "\x04\x04";
    bigEndian(bytes, offsets.size(), 8);
    bigEndian(bytes, 0, 8);
    bigEndian(bytes, offsetTable, 8);
    return bytes;
}

std::string NestedXmlArrays(std::size_t depth) {
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // The closing tag inside the comment closes nothing. A depth check that counted it would come
    // back to zero at each level and let the deepest text through.
    for (std::size_t i = 0; i < depth; ++i) text += "<array><!-- </array> -->";
    text += "<true/>";
    for (std::size_t i = 0; i < depth; ++i) text += "</array>";
    return text + "</plist>";
}

// The property-list library recurses once per level and would run out of stack.
TEST(PlistTest, NestingTooDeepGivesNothingInsteadOfACrash) {
    // 100 levels must still read in both forms, so the limit lies somewhere between that and
    // 300000.
    EXPECT_TRUE(ParsePropertyList(NestedBinaryArrays(100)).has_value());
    EXPECT_TRUE(ParsePropertyList(NestedXmlArrays(100)).has_value());
    EXPECT_FALSE(ParsePropertyList(NestedBinaryArrays(300000)).has_value());
    EXPECT_FALSE(ParsePropertyList(NestedXmlArrays(300000)).has_value());
    // Only ten arrays, but following the references has no end, so the number of objects alone
    // does not tell the depth.
    EXPECT_FALSE(ParsePropertyList(NestedBinaryArrays(10, 0)).has_value()) << "an array inside itself";
}

// Every prefix and many random damages of real files: an answer or nothing, never a crash.
TEST(PlistTest, FuzzedInputNeverCrashes) {
    // A fixed seed gives the same inputs on each run, so a crash can be repeated.
    std::mt19937 random(20261218);
    for (const char* name : {"bplist/cpython_test_plistlib_FMT_BINARY.plist", "xmlplist/com.apple.security.KCN.plist",
                             "bplist/History.plist"}) {
        const std::string original = *ReadFileContents(FixturesDir() + "/" + name);
        // Cuts of all lengths from nothing up to one byte short of the whole file.
        for (std::size_t length = 0; length < original.size(); ++length) {
            (void)ParsePropertyList(std::string_view(original).substr(0, length));
        }
        for (int round = 0; round < 2000; ++round) {
            // Each round starts from the undamaged file, so damages do not add up until nothing of
            // the format is left.
            std::string damaged = original;
            // One to four bytes are overwritten. The same place can be hit twice or get its old
            // value again, so fewer may really change.
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
                damaged[random() % damaged.size()] = static_cast<char>(random());
            }
            (void)ParsePropertyList(damaged);
        }
    }
    for (int round = 0; round < 500; ++round) {
        std::string noise(random() % 300, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        // Every other round gets the binary header in front; plain noise would hardly get as far
        // as the binary reader.
        if (round % 2 == 0) noise = "bplist00" + noise;
        (void)ParsePropertyList(noise);
    }
}

}  // namespace
