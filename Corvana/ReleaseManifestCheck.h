#pragma once

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/ReleaseManifest.h"
#include "platform/Signature.h"

// The keys that the setting "PackagePublicKey" holds: one or more base64 public
// keys, separated by white space or commas (several during a rotation of keys).
struct PackageKeys {
    enum class State {
        Absent,   // no such setting: downloads go unverified, as they always did
        Empty,    // present but empty: a configuration error, nothing is downloaded
        Invalid,  // present but not public keys: the same
        Present,
    };
    State state = State::Absent;
    std::vector<platform::SignaturePublicKey> keys;

    static PackageKeys FromSettings();
    // Why nothing may be downloaded with these keys ("empty", ...); nothing when
    // downloads may go ahead.
    std::optional<std::string> configurationError() const;
};

// Fetches the release manifest that the setting "ReleaseManifest" names (with
// the launcher's "User-Agent", within the time-out as a whole, at most
// kLongestReleaseManifest bytes) and accepts it only when one of the keys signed
// it, it has not expired, and its serial is not lower than the highest one this
// user's launcher has accepted before. The serial of an accepted manifest is
// noted in the user's record ("ReleaseManifestLocal" below the home folder).
// Nothing, after one log line that names the manifest and the reason, when it is
// refused.
std::optional<platform::ReleaseManifest> FetchReleaseManifest(const PackageKeys& keys, double timeoutSeconds);
// The same, its verdict given when the answer is first asked for (or waited
// for); the manifest's request is under way when this returns, so that a
// request started after it to the same server does not go before it.
std::future<std::optional<platform::ReleaseManifest>> StartFetchingReleaseManifest(const PackageKeys& keys,
                                                                                   double timeoutSeconds);

// The highest serial this user's launcher has accepted; 0 when none.
std::uint64_t HighestAcceptedSerial();
