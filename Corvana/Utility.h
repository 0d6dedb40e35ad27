#pragma once

#include <optional>
#include <string>

// The launcher's settings, texts and client identity. Everything is read afresh
// at each call: a changed settings file takes effect at the next call.
class Utility {
public:
    // The text for key in the "Localizable" table; nothing for a missing or empty key.
    static std::optional<std::string> localizedString(const std::optional<std::string>& key);
    // The same as a text to show: "" where the look-up answers nothing.
    static std::string localizedText(const std::string& key);

    // The text stored under key in the bundle's "Settings" property list; nothing
    // when the key is empty, the file is missing or unreadable, or the key is absent.
    static std::optional<std::string> pathCommonKey(const std::string& key);
    static std::optional<std::string> pathRemoteSupportURL();
    static std::optional<std::string> pathUpdater();
    static std::optional<std::string> pathVersionFile();
    static std::optional<std::string> pathVersionFileLocal();
    // The base64 public keys that downloaded packages must be signed with.
    static std::optional<std::string> packagePublicKey();
    // The address of the feed's signed release manifest, and the path below the
    // home folder of the record of the highest serial accepted.
    static std::optional<std::string> pathReleaseManifest();
    static std::optional<std::string> pathReleaseManifestLocal();
    // A PEM file of certificate authorities trusted besides the system's.
    static std::optional<std::string> pathCertificateAuthorities();
    // The time-out of the launcher's requests in seconds: the setting
    // "RequestTimeout" when it is a number above zero, else 60.
    static double requestTimeout();
    // The launcher's own version (CFBundleVersion of its bundle).
    static std::optional<std::string> bundleVersion();

    // "Halvessa/<launcher version> MacOSX/<major>.<minor>.<bug fix>"; nothing when
    // the system version cannot be read.
    static std::optional<std::string> userAgent();
};
