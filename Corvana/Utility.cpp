/*
 * Answers for settings, texts and client identity from the main bundle and keeps no state of its
 * own. The text settings go through pathCommonKey, which turns an unreadable file and an absent
 * key into the same empty answer. requestTimeout reads the same property list itself, because it
 * accepts a number as well as text and has a default to fall back on.
 */
#include "Corvana/Utility.h"

#include <cmath>
#include <exception>
#include <string>

#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/Plist.h"
#include "platform/SystemVersion.h"

std::optional<std::string> Utility::localizedString(const std::optional<std::string>& key) {
    if (!key || key->empty()) {
        return std::nullopt;
    }
    return platform::Bundle::Main().localizedString(*key, "", "Localizable");
}

std::string Utility::localizedText(const std::string& key) { return localizedString(key).value_or(""); }

std::optional<std::string> Utility::pathCommonKey(const std::string& key) {
    if (key.empty()) {
        return std::nullopt;
    }
    const platform::Expected<platform::PlistDictionary> settings =
        platform::Bundle::Main().dictionaryResource("Settings");
    return settings ? platform::StringForKey(*settings, key) : std::nullopt;
}

std::optional<std::string> Utility::pathRemoteSupportURL() { return pathCommonKey("RemoteSupportURL"); }
std::optional<std::string> Utility::pathUpdater() { return pathCommonKey("Updater"); }
std::optional<std::string> Utility::pathVersionFile() { return pathCommonKey("VersionFile"); }
std::optional<std::string> Utility::pathVersionFileLocal() { return pathCommonKey("VersionFileLocal"); }
std::optional<std::string> Utility::packagePublicKey() { return pathCommonKey("PackagePublicKey"); }
std::optional<std::string> Utility::pathReleaseManifest() { return pathCommonKey("ReleaseManifest"); }
std::optional<std::string> Utility::pathReleaseManifestLocal() { return pathCommonKey("ReleaseManifestLocal"); }
std::optional<std::string> Utility::pathCertificateAuthorities() { return pathCommonKey("CertificateAuthorities"); }
double Utility::requestTimeout() {
    constexpr double kDefaultTimeout = 60.0;
    const platform::Expected<platform::PlistDictionary> settings =
        platform::Bundle::Main().dictionaryResource("Settings");
    // Without settings there is no dictionary to search, so a default-constructed iterator fills
    // the place. The next line must test settings first: this iterator may not be compared with an
    // end.
    const auto found = settings ? settings->find("RequestTimeout") : platform::PlistDictionary::const_iterator();
    if (!settings || found == settings->end()) return kDefaultTimeout;
    double seconds = 0;  // not a time-out: the default
    if (const std::optional<double> real = found->second.asReal()) {
        seconds = *real;
    } else if (const std::string* text = found->second.asString()) {
        // std::stod throws on text that does not begin with a number or is out of range; seconds
        // then stays 0 and the default applies. Text after the number is ignored, so "30s" gives
        // 30.
        try {
            seconds = std::stod(*text);
        } catch (const std::exception&) {
        }
    }
    // NaN fails the comparison and infinity fails isfinite, so both end as 60, as zero and
    // negative values do.
    return seconds > 0 && std::isfinite(seconds) ? seconds : kDefaultTimeout;
}

std::optional<std::string> Utility::bundleVersion() { return platform::Bundle::Main().infoString("CFBundleVersion"); }

std::optional<std::string> Utility::userAgent() {
    const platform::Expected<platform::SystemVersion> system = platform::CurrentSystemVersion();
    if (!system) {
        platform::Log("OSバージョンの取得に失敗しました。");
        return std::nullopt;
    }
    // A bundle without a short version still gets a user agent, with nothing between the slash and
    // the space.
    const std::string version = platform::Bundle::Main().infoString("CFBundleShortVersionString").value_or("");
    return platform::Format("Halvessa/%@ MacOSX/%d.%d.%d", version, system->major, system->minor, system->bugFix);
}
