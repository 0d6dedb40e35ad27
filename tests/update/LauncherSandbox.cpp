/*
 * Sets up a launcher installation of its own for one test and gives the test the means to change
 * and inspect it. The constructor makes the folders, points the environment at them and fills the
 * test bundle from the built launcher. From then on the Settings.plist in that copy is the shared
 * state: setSetting() rewrites it, and the record paths are read from it at each call, so a
 * changed setting takes effect at once. The free functions serve the run loop until the checker's
 * work is done and make property-list bytes for a feed to answer with.
 */
#include "tests/update/LauncherSandbox.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <filesystem>
#include <memory>

#include "Common/SystemHelpers.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"

namespace updatetest {
namespace fs = std::filesystem;

namespace {

constexpr int kSettleMilliseconds = 200;

// Private, as a runtime folder must be for the volumes folder to be made in it.
std::string MadeFolder(const std::string& path) {
    fs::create_directories(path);
    // create_directories() leaves the mode to the umask, so the mode is set outright to 0700, for
    // a folder that was already there too.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// The built launcher's Info.plist, resources and helpers; its program is not
// needed here.
void CopyBuiltLauncher(const std::string& bundle) {
    const std::string built = testsupport::DistDir() + "/Corvana.app/Contents";
    // Resources and Helpers are folders and need the recursive copy. Overwriting is needed because
    // fs::copy() otherwise throws on a file that the test bundle already has, such as its
    // Info.plist.
    const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    for (const char* item : {"Info.plist", "Resources", "Helpers"}) {
        fs::copy(built + "/" + item, bundle + "/Contents/" + item, options);
    }
}

std::string SettingsPath() {
    return platform::AppendPathComponent(platform::Bundle::Main().resourcePath(), "Settings.plist");
}

}  // namespace

// Members are initialised in the order the class declares them: the folders first, then the
// variables that take their c_str(). Moving a variable above its folder in the header would pass
// on a string that is not yet constructed. Destruction runs backwards, so the variables go before
// the folders they name.
LauncherSandbox::LauncherSandbox()
    : home_(MadeFolder(scratch_ / "home")),
      temporary_(MadeFolder(scratch_ / "tmp")),
      runtime_(MadeFolder(scratch_ / "run")),
      homeVariable_("HOME", home_.c_str()),
      temporaryVariable_("TMPDIR", temporary_.c_str()),
      runtimeVariable_("XDG_RUNTIME_DIR", runtime_.c_str()) {
    CopyBuiltLauncher(bundle_.path());
    // The shipped settings keep both records below this folder, as the path functions check.
    fs::create_directories(home_ + "/Library/Preferences");
    // The tests serve images of their own; those about signatures set the key.
    setSetting("PackagePublicKey", std::nullopt);
}

// Reads the whole list, changes one key and writes it back, so the other settings survive. An
// empty text is not the same as nothing: it leaves the key present with an empty value. A failed
// ASSERT returns from this function only, and the calling test runs on.
void LauncherSandbox::setSetting(const std::string& key, const std::optional<std::string>& value) const {
    auto settings = platform::ReadPropertyListDictionary(SettingsPath());
    ASSERT_TRUE(settings) << SettingsPath();
    if (value) {
        (*settings)[key] = *value;
    } else {
        settings->erase(key);
    }
    ASSERT_TRUE(platform::WritePropertyListAtomically(SettingsPath(), *settings));
}

std::string LauncherSandbox::versionRecordPath() const {
    const auto settings = platform::ReadPropertyListDictionary(SettingsPath());
    const auto relative = settings ? platform::StringForKey(*settings, "VersionFileLocal") : std::nullopt;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
    // after a failure the path is still returned. The setting starts with a slash, so it can be
    // appended to the home folder as it is.
    EXPECT_TRUE(relative && relative->starts_with("/Library/Preferences/")) << relative.value_or("(none)");
    return home_ + relative.value_or("");
}

void LauncherSandbox::writeVersionRecord(const std::optional<std::string>& bytes) const {
    const std::string path = versionRecordPath();
    // Removing a file that does not exist is no error, so this also works before the first record.
    fs::remove(path);
    if (bytes) testsupport::WriteFile(path, *bytes);
}

std::string LauncherSandbox::acceptedSerialPath() const {
    const auto settings = platform::ReadPropertyListDictionary(SettingsPath());
    const auto relative = settings ? platform::StringForKey(*settings, "ReleaseManifestLocal") : std::nullopt;
    EXPECT_TRUE(relative && relative->starts_with("/Library/Preferences/")) << relative.value_or("(none)");
    return platform::HomeDirectory() + relative.value_or("");
}

void LauncherSandbox::writeAcceptedSerial(std::uint64_t serial) const {
    // The home folder may have been changed since the constructor ran, and the new one need not
    // have the preferences folder yet.
    fs::create_directories(fs::path(acceptedSerialPath()).parent_path());
    ASSERT_TRUE(platform::WritePropertyListAtomically(acceptedSerialPath(),
                                                      platform::PlistDictionary{{"HighestSerial", serial}}));
}

std::optional<std::uint64_t> LauncherSandbox::acceptedSerial() const {
    const auto record = platform::ReadPropertyListDictionary(acceptedSerialPath());
    // Without a record the iterator is only a placeholder; the next line tests the record first
    // and so never compares it. No file and a file without the key both give nothing.
    const auto found = record ? record->find("HighestSerial") : platform::PlistDictionary::const_iterator();
    if (!record || found == record->end()) return std::nullopt;
    return found->second.asUnsignedInteger();
}

std::vector<std::string> LauncherSandbox::leftovers() const {
    return testsupport::TemporaryLeftovers(temporary_, runtime_);
}

void LauncherSandbox::makeImage(const std::string& sourceFolder, const std::string& image) const {
    const auto result = testsupport::RunProgram(DiskImageToolPath(), {"create", "-srcfolder", sourceFolder, image});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
}

void RunMainLoopUntilIdle(int limitMilliseconds) {
    const auto loop = platform::RunLoop::Current();
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    // The lambda refers to locals of this function, which is sound because the timer is a local
    // too and ends with them. run() returns both when the work is done and when it is stopped
    // here, and timedOut tells the two apart.
    QObject::connect(&limit, &QTimer::timeout, [&] {
        timedOut = true;
        loop->stop();
    });
    limit.start(limitMilliseconds);
    loop->run();
    EXPECT_FALSE(timedOut) << "the main loop still had work after " << limitMilliseconds << " ms";

    QElapsedTimer settling;
    settling.start();
    // Goes round for the full time even when no event is waiting; each call serves events for at
    // most 20 ms.
    while (settling.elapsed() < kSettleMilliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

std::string XmlPlist(const platform::PlistValue& value) { return platform::SerializePropertyListXml(value); }

std::string BinaryPlist(const std::map<std::string, std::string>& texts) {
    const std::unique_ptr<void, decltype(&plist_free)> dictionary(plist_new_dict(), &plist_free);
    for (const auto& [key, text] : texts) {
        // The dictionary takes ownership of the new text node, so freeing the dictionary frees the
        // texts as well.
        plist_dict_set_item(dictionary.get(), key.c_str(), plist_new_string(text.c_str()));
    }
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(dictionary.get(), &bytes, &length);
    // plist_to_bin() allocates the buffer, and it has to go back to the library's own free
    // function. The text is built with the length because the binary form contains zero bytes.
    const std::unique_ptr<char, decltype(&plist_to_bin_free)> owned(bytes, &plist_to_bin_free);
    return std::string(bytes, length);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace updatetest
