/*
 * Builds application bundles in temporary folders and checks which paths, property list values,
 * resources and translations platform::Bundle finds in them. SampleBundle lays out the files and
 * LocaleEnvironment sets the language for a scope; a lookup then goes through the preferred
 * localisations in order and ends at the plain Resources folder. The last two tests ask for the
 * main bundle, once through the override and once by running a copied probe program in a process
 * of its own.
 */
#include "platform/Bundle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace platform;
using testsupport::ScopedEnvironment;
using testsupport::TemporaryFolder;
using testsupport::WriteFile;

// Clears every variable that chooses the localisation, then sets the given ones.
class LocaleEnvironment {
public:
    LocaleEnvironment(const char* language, const char* all, const char* messages, const char* lang)
        : language_("LANGUAGE", language),
          all_("LC_ALL", all),
          messages_("LC_MESSAGES", messages),
          lang_("LANG", lang) {}

private:
    ScopedEnvironment language_, all_, messages_, lang_;
};

// One row of the table: the four variables in the order LocaleEnvironment takes them, nullptr
// meaning unset, and the whole list expected from them.
struct LocaleCase {
    const char* language;
    const char* all;
    const char* messages;
    const char* lang;
    std::vector<std::string> expected;
};

class PreferredLocalizationsFromEnvironment : public testing::TestWithParam<LocaleCase> {};

TEST_P(PreferredLocalizationsFromEnvironment, InOrderEndingWithEnglish) {
    const LocaleCase& c = GetParam();
    LocaleEnvironment environment(c.language, c.all, c.messages, c.lang);
    EXPECT_EQ(PreferredLocalizations(), c.expected);
}

// All four variables add to the list; a set LC_ALL does not hide the others as it does in the C
// library. In the third row fr:de_DE gives fr and de, C and POSIX give nothing, ja_JP.eucJP is cut
// to ja, and en closes the list. In the fourth, en_US.UTF-8 already gives en, which appears once.
// Empty entries add nothing, nor do names with a slash, such as ../../etc.
INSTANTIATE_TEST_SUITE_P(Table, PreferredLocalizationsFromEnvironment,
                         testing::Values(LocaleCase{nullptr, nullptr, nullptr, nullptr, {"en"}},
                                         LocaleCase{nullptr, nullptr, nullptr, "ja_JP.UTF-8", {"ja", "en"}},
                                         LocaleCase{"fr:de_DE", "C", "POSIX", "ja_JP.eucJP", {"fr", "de", "ja", "en"}},
                                         LocaleCase{nullptr, "de_AT@euro", "ja_JP", "en_US.UTF-8", {"de", "ja", "en"}},
                                         LocaleCase{"::", "C.UTF-8", nullptr, "", {"en"}},
                                         LocaleCase{"../../etc:ja", nullptr, nullptr, "x/y", {"ja", "en"}}));

// A bundle in the macOS layout, with Japanese and English localisations.
class SampleBundle {
public:
    SampleBundle() {
        const std::string contents = folder_ / "SetupCorvana.app/Contents";
        // Parents stand before children, so each call has one level to make; the empty entry makes
        // the .app folder itself.
        for (const char* sub : {"", "/Contents", "/Contents/MacOS", "/Contents/Resources",
                                "/Contents/Resources/ja.lproj", "/Contents/Resources/en.lproj"}) {
            EXPECT_TRUE(CreateDirectory(path() + sub));
        }
        // Number is an integer on purpose: infoString must give nothing for a value that is not a
        // string.
        WriteFile(contents + "/Info.plist", SerializePropertyListXml(PlistValue(PlistDictionary{
                                                {"CFBundleVersion", PlistValue("2.0")}, {"Number", PlistValue(3)}})));
        WriteFile(contents + "/Resources/ja.lproj/Localizable.strings", "\"hello\" = \"こんにちは\";");
        // The key "only" is missing from the Japanese table, which shows whether a lookup goes on
        // to a second table.
        WriteFile(contents + "/Resources/en.lproj/Localizable.strings", "\"hello\" = \"Hello\"; \"only\" = \"en\";");
        // Shared.plist lies both here and in Resources, so its lookup tells which of the two comes
        // first.
        WriteFile(contents + "/Resources/en.lproj/Shared.plist", "<plist><dict/></plist>");
        WriteFile(contents + "/Resources/Shared.plist", "<plist><dict/></plist>");
        WriteFile(contents + "/Resources/Settings.plist", "<plist><dict/></plist>");
        // This table is an XML property list, while the Localizable tables are written as quoted
        // pairs; localizedString has to read both forms.
        WriteFile(contents + "/Resources/main.strings",
                  SerializePropertyListXml(PlistValue(PlistDictionary{{"title", PlistValue("Uninstall")}})));
    }
    std::string path() const { return folder_ / "SetupCorvana.app"; }
    std::string resources() const { return path() + "/Contents/Resources"; }

private:
    TemporaryFolder folder_;
};

TEST(BundleTest, LayoutAndInfoDictionary) {
    SampleBundle sample;
    const Bundle bundle(sample.path());
    EXPECT_EQ(bundle.contentsPath(), sample.path() + "/Contents");
    EXPECT_EQ(bundle.resourcePath(), sample.resources());
    // The Info.plist names no executable, so the name is that of the bundle folder without .app.
    // No such file was made: the path is worked out, not searched for.
    EXPECT_EQ(bundle.executablePath(), sample.path() + "/Contents/MacOS/SetupCorvana");
    EXPECT_EQ(bundle.displayName(), "SetupCorvana.app");
    EXPECT_EQ(bundle.infoString("CFBundleVersion"), "2.0");
    EXPECT_FALSE(bundle.infoString("Number").has_value());
    EXPECT_FALSE(bundle.infoString("Missing").has_value());
    // A Bundle can be made for a folder that does not exist; the lack shows when a file is read.
    EXPECT_FALSE(Bundle(sample.path() + "/nowhere").infoDictionary().has_value());
}

TEST(BundleTest, ResourcesPreferTheLocalisationThenResources) {
    SampleBundle sample;
    LocaleEnvironment environment(nullptr, nullptr, nullptr, "ja_JP.UTF-8");
    const Bundle bundle(sample.path());
    EXPECT_EQ(bundle.pathForResource("Localizable", "strings"), sample.resources() + "/ja.lproj/Localizable.strings");
    // Japanese comes first but has no Shared.plist, so English, next in the list, wins over the
    // copy in Resources.
    EXPECT_EQ(bundle.pathForResource("Shared", "plist"), sample.resources() + "/en.lproj/Shared.plist");
    EXPECT_EQ(bundle.pathForResource("Settings", "plist"), sample.resources() + "/Settings.plist");
    // An empty extension means that the name is already whole, and no dot is added.
    EXPECT_EQ(bundle.pathForResource("Settings.plist", ""), sample.resources() + "/Settings.plist");
    EXPECT_FALSE(bundle.pathForResource("Missing", "plist").has_value());
    // From Resources this would lead to Contents/Info.plist, which exists; the name is refused
    // because it leaves the folder.
    EXPECT_FALSE(bundle.pathForResource("../Info", "plist").has_value());
    EXPECT_FALSE(bundle.pathForResource("", "").has_value());
}

TEST(BundleTest, LocalizedStringFallsBackToValueThenKey) {
    SampleBundle sample;
    LocaleEnvironment environment(nullptr, nullptr, nullptr, "ja_JP.UTF-8");
    const Bundle bundle(sample.path());
    EXPECT_EQ(bundle.localizedString("hello", "", "Localizable"), "こんにちは");
    // The first localisation that has the table decides alone. The English value "en" is therefore
    // not consulted, and with an empty fallback the key itself comes back.
    EXPECT_EQ(bundle.localizedString("only", "", "Localizable"), "only") << "the Japanese table has no such key";
    EXPECT_EQ(bundle.localizedString("missing", "fallback", "Localizable"), "fallback");
    EXPECT_EQ(bundle.localizedString("title", "", "main"), "Uninstall");
    EXPECT_EQ(bundle.localizedString("title", "", "NoSuchTable"), "title");
    {
        // Takes over from the outer environment for this block. The Bundle was made before it, so
        // the language is worked out at each call and not kept in the object.
        LocaleEnvironment english(nullptr, nullptr, nullptr, "C");
        EXPECT_EQ(bundle.localizedString("hello", "", "Localizable"), "Hello");
    }
}

TEST(BundleTest, EveryCallReadsTheFilesAfresh) {
    SampleBundle sample;
    LocaleEnvironment environment(nullptr, nullptr, nullptr, "ja_JP.UTF-8");
    const Bundle bundle(sample.path());
    const std::string table = sample.resources() + "/ja.lproj/Localizable.strings";
    EXPECT_EQ(bundle.localizedString("hello", "", "Localizable"), "こんにちは");
    WriteFile(table, "\"hello\" = \"やあ\";");
    EXPECT_EQ(bundle.localizedString("hello", "", "Localizable"), "やあ");
    ASSERT_TRUE(RemoveItem(table));
    // Without the Japanese file the search moves on to the English table, so the choice of table
    // is made anew as well.
    EXPECT_EQ(bundle.localizedString("hello", "", "Localizable"), "Hello");

    WriteFile(sample.path() + "/Contents/Info.plist",
              SerializePropertyListXml(PlistValue(PlistDictionary{{"CFBundleVersion", PlistValue("3.0")}})));
    EXPECT_EQ(bundle.infoString("CFBundleVersion"), "3.0");
}

TEST(BundleTest, MainBundleOverrideForTests) {
    Bundle::SetMainBundlePathForTesting("/some/Corvana.app");
    // The override is returned as given; nothing exists at this path.
    EXPECT_EQ(Bundle::Main().bundlePath(), "/some/Corvana.app");
    Bundle::SetMainBundlePathForTesting(std::nullopt);
    char executable[4096] = {};
    // readlink adds no terminating zero. The array starts zeroed and its last byte is held back,
    // so the result is a proper C string.
    ASSERT_GT(readlink("/proc/self/exe", executable, sizeof executable - 1), 0);
    EXPECT_EQ(Bundle::Main().bundlePath(), DeletingLastPathComponent(executable));
}

TEST(BundleTest, MainBundleOfAnExecutableInsideAnAppBundle) {
    TemporaryFolder folder;
    const std::string app = folder / "Corvana.app";
    for (const char* sub : {"", "/Contents", "/Contents/MacOS"}) ASSERT_TRUE(CreateDirectory(app + sub));
    // A copy and not a link, because /proc/self/exe names the target of a link and would lead back
    // to the build folder.
    ASSERT_TRUE(CopyItem(CORVANA_TEST_BUNDLE_PROBE, app + "/Contents/MacOS/Corvana"));
    // The probe is a new process, so an override set in this one cannot reach it.
    const auto inside = testsupport::RunProgram(app + "/Contents/MacOS/Corvana", {});
    EXPECT_EQ(inside.output, "main bundle: " + app + "\n");

    // Not in Contents/MacOS of an .app: the executable's own folder.
    ASSERT_TRUE(CopyItem(CORVANA_TEST_BUNDLE_PROBE, folder / "probe"));
    EXPECT_EQ(testsupport::RunProgram(folder / "probe", {}).output, "main bundle: " + folder.path() + "\n");
}

}  // namespace
