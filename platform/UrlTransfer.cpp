#include "platform/UrlTransfer.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Text.h"

namespace platform {

static_assert(kUrlErrorUnsupportedProtocol == CURLE_UNSUPPORTED_PROTOCOL);
static_assert(kUrlErrorMalformedUrl == CURLE_URL_MALFORMAT);
static_assert(kUrlErrorCouldNotConnect == CURLE_COULDNT_CONNECT);
static_assert(kUrlErrorWriteFailed == CURLE_WRITE_ERROR);
static_assert(kUrlErrorTimedOut == CURLE_OPERATION_TIMEDOUT);
static_assert(kUrlErrorTooManyRedirects == CURLE_TOO_MANY_REDIRECTS);
static_assert(kUrlErrorPeerNotVerified == CURLE_PEER_FAILED_VERIFICATION);
static_assert(kUrlErrorTooLarge == CURLE_FILESIZE_EXCEEDED);

namespace {

using Clock = std::chrono::steady_clock;

// Large reads from the socket keep the per-call overhead small on fast links.
constexpr long kReceiveBufferSize = 512 * 1024;
// How often a quiet transfer looks at its idle clock.
constexpr std::chrono::milliseconds kLongestPoll{100};

void InitializeCurlOnce() {
    static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialized;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

long long ContentLength(const UrlResponse& response) {
    const auto text = response.header("Content-Length");
    if (!text) return -1;
    try {
        return std::stoll(*text);
    } catch (const std::exception&) {
        return -1;
    }
}

// An idle limit beyond a day is taken as a day, and one that is not a number as
// zero, so that the conversion to clock ticks cannot overflow.
double IdleLimitSeconds(double requested) {
    constexpr double kLongestIdleLimitSeconds = 24 * 60 * 60;
    return std::isnan(requested) ? 0.0 : std::clamp(requested, 0.0, kLongestIdleLimitSeconds);
}

Clock::duration ClockDuration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(IdleLimitSeconds(seconds)));
}

UrlError TooLarge(std::uint64_t limit) {
    return UrlError{kUrlErrorTooLarge, "The answer is longer than " + std::to_string(limit) + " bytes"};
}

// A request over https is never handed on to plain http.
const char* RedirectProtocols(const std::string& url) {
    return url.size() >= 6 && strncasecmp(url.c_str(), "https:", 6) == 0 ? "https" : "http,https";
}

}  // namespace

struct UrlTransfer::Handles {
    UrlRequest request;
    Hooks hooks;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<curl_slist, ListDeleter> headerList;
    char errorText[CURL_ERROR_SIZE] = {};

    std::atomic<bool> interrupted{false};
    Clock::time_point lastActivity = Clock::now();
    // The floor speed: what arrived since the current stretch began.
    Clock::time_point stretchStart = Clock::now();
    std::uint64_t stretchBytes = 0;
    std::uint64_t bodyLength = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the response being read
    bool responseDelivered = false;
    std::optional<UrlError> hookError;

    bool configure();
    bool isFinalResponse(long status) const;
    void headerLine(std::string_view line);
    std::optional<UrlError> takeCurlResult(CURLcode code);
    void arrived(std::size_t length);
    std::optional<UrlError> clocksRunOut(Clock::time_point start, Clock::duration idleLimit);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
};

// False when one of the settings that keep the transfer safe (http and https
// only, verified certificates) is refused: such a transfer must not run.
bool UrlTransfer::Handles::configure() {
    CURL* handle = easy.get();
    const bool safe = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                      curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocols(request.url)) == CURLE_OK &&
                      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (!safe) return false;
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kUrlMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Handles::OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Handles::OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    // No proxy option is set here: libcurl then takes http_proxy, https_proxy and
    // no_proxy from the environment. A proxy's answer to CONNECT is not the response.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        curl_slist* extended = curl_slist_append(headerList.get(), line.c_str());
        if (extended) {
            (void)headerList.release();
            headerList.reset(extended);
        }
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
    return true;
}

// Interim (1xx) answers and redirects that libcurl is going to follow are not
// the response the caller asked for.
bool UrlTransfer::Handles::isFinalResponse(long status) const {
    if (status < 200) return false;
    if (status >= 300 && status < 400 && status != 304) {
        for (const auto& [name, value] : headers) {
            if (strcasecmp(name.c_str(), "Location") == 0) return false;
        }
    }
    return true;
}

void UrlTransfer::Handles::arrived(std::size_t length) {
    lastActivity = Clock::now();
    stretchBytes += length;
}

// The idle time-out, the floor speed and the deadline (see UrlRequest).
std::optional<UrlError> UrlTransfer::Handles::clocksRunOut(Clock::time_point start, Clock::duration idleLimit) {
    const auto now = Clock::now();
    if (now - lastActivity >= idleLimit) {
        return UrlError{CURLE_OPERATION_TIMEDOUT,
                        "The request timed out: nothing arrived for " + std::to_string(request.timeoutSeconds) + " seconds"};
    }
    if (now - stretchStart >= idleLimit) {
        const double seconds = std::chrono::duration<double>(now - stretchStart).count();
        if (static_cast<double>(stretchBytes) < request.minimumBytesPerSecond * seconds) {
            return UrlError{CURLE_OPERATION_TIMEDOUT, "The request timed out: less than " +
                                                          std::to_string(request.minimumBytesPerSecond) +
                                                          " bytes a second arrived for " + std::to_string(seconds) +
                                                          " seconds"};
        }
        stretchStart = now;
        stretchBytes = 0;
    }
    if (request.deadlineSeconds && now - start >= ClockDuration(*request.deadlineSeconds)) {
        return UrlError{CURLE_OPERATION_TIMEDOUT, "The request timed out: it did not end within " +
                                                      std::to_string(*request.deadlineSeconds) + " seconds"};
    }
    return std::nullopt;
}

void UrlTransfer::Handles::headerLine(std::string_view line) {
    arrived(line.size());
    if (line.starts_with("HTTP/")) {
        headers.clear();
        return;
    }
    if (!Trimmed(line).empty()) {
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            headers.emplace_back(std::string(Trimmed(line.substr(0, colon))),
                                 std::string(Trimmed(line.substr(colon + 1))));
        }
        return;
    }
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (responseDelivered || !isFinalResponse(status)) return;
    responseDelivered = true;

    UrlResponse response;
    const char* url = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &url);
    response.url = url ? url : request.url;
    response.statusCode = status;
    response.headers = std::move(headers);
    headers.clear();
    response.expectedContentLength = ContentLength(response);
    response.suggestedFilename = SuggestedFilename(response.header("Content-Disposition").value_or(""), response.url);
    const long long announced = response.expectedContentLength;
    if (request.maxBodyLength && announced > 0 && static_cast<std::uint64_t>(announced) > *request.maxBodyLength) {
        hookError = TooLarge(*request.maxBodyLength);
        return;
    }
    hookError = hooks.response(std::move(response));
    // Time spent by the receiver deciding is not idle time of the transfer.
    lastActivity = Clock::now();
}

size_t UrlTransfer::Handles::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto& handles = *static_cast<Handles*>(self);
    const size_t length = size * count;
    if (handles.interrupted) return 0;
    handles.headerLine(std::string_view(data, length));
    return handles.hookError || handles.interrupted ? 0 : length;
}

size_t UrlTransfer::Handles::OnBody(char* data, size_t size, size_t count, void* self) {
    auto& handles = *static_cast<Handles*>(self);
    const size_t length = size * count;
    handles.arrived(length);
    if (handles.interrupted) return 0;
    if (!handles.responseDelivered) return length;  // the body of an answer that is not final
    handles.bodyLength += length;
    const auto& limit = handles.request.maxBodyLength;
    if (limit && handles.bodyLength > *limit) {
        handles.hookError = TooLarge(*limit);
        return 0;
    }
    handles.hookError = handles.hooks.data(data, length);
    return handles.hookError || handles.interrupted ? 0 : length;
}

std::optional<UrlError> UrlTransfer::Handles::takeCurlResult(CURLcode code) {
    if (hookError) return hookError;
    if (code == CURLE_OK) {
        if (responseDelivered) return std::nullopt;
        return UrlError{CURLE_RECV_ERROR, "The server sent no response"};
    }
    std::string description = curl_easy_strerror(code);
    if (errorText[0] != '\0') description += ": " + std::string(errorText);
    return UrlError{static_cast<long>(code), description};
}

UrlTransfer::UrlTransfer(const UrlRequest& request, Hooks hooks) : handles_(std::make_unique<Handles>()) {
    InitializeCurlOnce();
    handles_->request = request;
    handles_->hooks = std::move(hooks);
    handles_->easy.reset(curl_easy_init());
    handles_->multi.reset(curl_multi_init());
    if (handles_->easy && !handles_->configure()) handles_->easy.reset();
}

UrlTransfer::~UrlTransfer() {
    if (handles_->multi && handles_->easy) curl_multi_remove_handle(handles_->multi.get(), handles_->easy.get());
}

void UrlTransfer::interrupt() {
    handles_->interrupted = true;
    if (handles_->multi) curl_multi_wakeup(handles_->multi.get());
}

std::optional<UrlError> UrlTransfer::perform() {
    Handles& h = *handles_;
    if (!h.easy || !h.multi) return UrlError{CURLE_OUT_OF_MEMORY, "The transfer could not be set up"};
    if (curl_multi_add_handle(h.multi.get(), h.easy.get()) != CURLM_OK) {
        return UrlError{CURLE_OUT_OF_MEMORY, "The transfer could not be set up"};
    }
    const auto idleLimit = ClockDuration(h.request.timeoutSeconds);
    const auto start = Clock::now();
    h.lastActivity = start;
    h.stretchStart = start;
    int running = 1;
    while (true) {
        if (h.interrupted) return UrlError{CURLE_ABORTED_BY_CALLBACK, "The transfer was cancelled"};
        if (curl_multi_perform(h.multi.get(), &running) != CURLM_OK) break;
        if (running == 0) break;
        if (auto runOut = h.clocksRunOut(start, idleLimit)) return runOut;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(idleLimit - (Clock::now() - h.lastActivity));
        curl_multi_poll(h.multi.get(), nullptr, 0,
                        static_cast<int>(std::clamp(left, std::chrono::milliseconds(1), kLongestPoll).count()), nullptr);
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(h.multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == h.easy.get()) {
            return h.takeCurlResult(message->data.result);
        }
    }
    if (h.hookError) return h.hookError;
    return UrlError{CURLE_RECV_ERROR, "The transfer ended without a result"};
}

}  // namespace platform
