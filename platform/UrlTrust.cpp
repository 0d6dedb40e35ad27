/*
 * Keeps one process-wide PEM bundle, which starts as the system's certificates at the first
 * successful addition and grows with each further one. An addition builds a new constant string
 * and swaps the shared pointer under the mutex, so a reader keeps the bundle it was given
 * unchanged for as long as it holds it.
 */
#include "platform/UrlTrust.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/Files.h"

namespace platform {

namespace {

std::mutex g_trustMutex;
std::shared_ptr<const std::string> g_trusted;  // under g_trustMutex

// The bundle libcurl reads when told nothing (Debian: /etc/ssl/certs/ca-certificates.crt).
std::string SystemAuthorities() {
    CURL* easy = curl_easy_init();
    if (!easy) return std::string();
    char* path = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CAINFO, &path);
    std::string bundle = path ? ReadFileContents(path).value_or("") : std::string();
    curl_easy_cleanup(easy);
    return bundle;
}

}  // namespace

Status TrustCertificateAuthoritiesToo(const std::string& path) {
    const Expected<std::string> added = ReadFileContents(path);
    if (!added) return Failure(added.error());
    // Checked before the lock is taken, so a refused file leaves the bundle as it was.
    if (added->find("-----BEGIN CERTIFICATE-----") == std::string::npos) return Failure(std::errc::invalid_argument);
    std::lock_guard lock(g_trustMutex);
    std::string bundle = g_trusted ? *g_trusted : SystemAuthorities();
    // The leading newline keeps the added file's first marker on a line of its own when the bundle
    // does not end with one.
    bundle += "\n" + *added + "\n";
    g_trusted = std::make_shared<const std::string>(std::move(bundle));
    return {};
}

namespace internal {

std::shared_ptr<const std::string> TrustedCertificateAuthorities() {
    std::lock_guard lock(g_trustMutex);
    return g_trusted;
}

}  // namespace internal

}  // namespace platform
