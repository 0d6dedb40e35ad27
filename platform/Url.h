#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

inline constexpr double kUrlDefaultMinimumBytesPerSecond = 1024;

// One request. Only http and https are fetched, redirects included (at most
// kUrlMaxRedirects of them); certificates are always verified; proxies come from
// http_proxy, https_proxy and no_proxy, else from the desktop (see UrlProxy.h);
// a request made over https follows no redirect to http. No answer is cached;
// connections are: all requests of the process share one connection cache, so a
// request to a server asked before goes over the connection left open, and
// HTTP/2 is used where a server offers it over TLS. There is at most one
// connection to each server: requests that run side by side share it over
// HTTP/2 and take turns on it, in the order they were started, over HTTP/1.1.
//
// Three clocks end a request that does not come to its end: the time-out is an
// idle time-out (nothing arrived for that long); over every stretch of the same
// length at least minimumBytesPerSecond must arrive, so that a server trickling a
// byte now and then cannot hold the request for ever; and, when it is set, the
// deadline counts from the start. All three fail as kUrlErrorTimedOut. A body
// longer than maxBodyLength fails with kUrlErrorTooLarge as soon as that shows
// (from the announced length, or from the bytes received), without reading on.
struct UrlRequest {
    std::string url;
    double timeoutSeconds = 60.0;
    std::vector<std::pair<std::string, std::string>> headers;
    double minimumBytesPerSecond = kUrlDefaultMinimumBytesPerSecond;
    std::optional<double> deadlineSeconds;
    std::optional<std::uint64_t> maxBodyLength;

    // Replaces a header of the same name (names compare without case).
    void setHeader(std::string_view name, std::string_view value);
};

inline constexpr long kUrlMaxRedirects = 10;

// The final response, after any redirects.
struct UrlResponse {
    std::string url;
    long statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // -1 when the server gave no length.
    long long expectedContentLength = -1;
    // One safe file-name component (see UrlFilename.h).
    std::string suggestedFilename;

    // The first header of that name (compared without case).
    std::optional<std::string> header(std::string_view name) const;
};

// A transfer failure: the transport's error number (libcurl's numbering) and a
// description for people.
struct UrlError {
    long code = 0;
    std::string description;
};

inline constexpr long kUrlErrorUnsupportedProtocol = 1;
inline constexpr long kUrlErrorMalformedUrl = 3;
inline constexpr long kUrlErrorCouldNotConnect = 7;
inline constexpr long kUrlErrorWriteFailed = 23;  // the destination cannot be written
inline constexpr long kUrlErrorTimedOut = 28;
inline constexpr long kUrlErrorTooManyRedirects = 47;
inline constexpr long kUrlErrorTooLarge = 63;         // the body is longer than the caller accepts
inline constexpr long kUrlErrorPeerNotVerified = 60;  // the server's certificate failed verification

}  // namespace platform
