#include "platform/UrlTransfer.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/UrlFilename.h"
#include "platform/UrlProxy.h"
#include "platform/UrlSession.h"
#include "platform/UrlTrust.h"

namespace platform {

static_assert(kUrlErrorUnsupportedProtocol == CURLE_UNSUPPORTED_PROTOCOL);
static_assert(kUrlErrorMalformedUrl == CURLE_URL_MALFORMAT);
static_assert(kUrlErrorCouldNotConnect == CURLE_COULDNT_CONNECT);
static_assert(kUrlErrorWriteFailed == CURLE_WRITE_ERROR);
static_assert(kUrlErrorTimedOut == CURLE_OPERATION_TIMEDOUT);
static_assert(kUrlErrorTooManyRedirects == CURLE_TOO_MANY_REDIRECTS);
static_assert(kUrlErrorPeerNotVerified == CURLE_PEER_FAILED_VERIFICATION);

namespace {

using Clock = std::chrono::steady_clock;

// Large reads from the socket keep the per-call overhead small on fast links.
constexpr long kReceiveBufferSize = 512 * 1024;
constexpr long kProxyAuthenticationRequired = 407;
// How often a quiet transfer looks at its idle clock.
constexpr std::chrono::milliseconds kLongestPoll{100};

void InitializeCurlOnce() {
    static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialized;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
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

bool IsHttps(const std::string& url) { return url.size() >= 6 && strncasecmp(url.c_str(), "https:", 6) == 0; }

// A request over https is never handed on to plain http.
const char* RedirectProtocols(const std::string& url) { return IsHttps(url) ? "https" : "http,https"; }

}  // namespace

UrlError UrlBodyTooLarge(std::uint64_t limit) {
    return UrlError{kUrlErrorTooLarge, "The answer is longer than " + std::to_string(limit) + " bytes"};
}

// What a transfer hands from the session's thread to the thread that performs
// it, in order. The body does not go this way: the data hook takes it on the
// session's thread.
struct ResponseArrived {
    UrlResponse response;
};
struct TransferEnded {
    CURLcode result;
};
using TransferEvent = std::variant<ResponseArrived, TransferEnded>;

struct Clocks;

struct UrlTransfer::Handles final : UrlSession::Member {
    UrlRequest request;
    Hooks hooks;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, ListDeleter> headerList;
    char errorText[CURL_ERROR_SIZE] = {};
    std::optional<std::string> proxy;                       // as chosen for this request; nothing when libcurl's own
    std::shared_ptr<const std::string> trustedAuthorities;  // besides the system's, as chosen for this request
    bool proxyRefusalLogged = false;

    // On the session's thread, while the response arrives.
    std::vector<std::pair<std::string, std::string>> headers;  // of the response being read
    bool responseDelivered = false;
    std::uint64_t bodyLength = 0;

    // Shared by both threads.
    std::atomic<Clock::rep> lastArrival{Clock::now().time_since_epoch().count()};
    std::atomic<std::uint64_t> bytesArrived{0};  // headers and body, for the floor speed
    std::mutex mutex;
    std::condition_variable eventArrived;
    std::deque<TransferEvent> events;  // under mutex
    bool interrupted = false;          // under mutex
    // Under mutex: the final response waits for the response hook, and no byte
    // of its body is taken before the hook has returned.
    bool responsePending = false;
    bool bodyPaused = false;            // under mutex
    std::optional<UrlError> bodyError;  // under mutex: what the data hook answered
    // The performing thread has given up: the session's thread takes no more.
    std::atomic<bool> abandoned{false};

    bool configure();
    bool isFinalResponse(long status) const;
    void headerLine(std::string_view line);
    size_t body(char* data, size_t length);
    void post(TransferEvent event);
    void finished(CURLcode result) override { post(TransferEnded{result}); }

    std::optional<UrlError> receive();
    std::optional<TransferEvent> nextEvent(Clocks& clocks, std::optional<UrlError>& failure);
    std::optional<UrlError> handle(TransferEvent& event, bool& ended);
    void releaseBody();
    void arrived(std::size_t length);
    void refuse(UrlError error);
    void logProxyRefusal();
    std::optional<UrlError> takeCurlResult(CURLcode code);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
};

// False when one of the settings that keep the transfer safe (http and https
// only, verified certificates) is refused: such a transfer must not run.
bool UrlTransfer::Handles::configure() {
    CURL* handle = easy.get();
    const bool safe =
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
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
    // HTTP/2 where the server offers it over TLS; a request over TLS that starts
    // while another one to the same server is connecting waits to share its
    // connection. Plain http is HTTP/1.1: there a request that waited would stay
    // queued behind a connection whose response is held back, so it takes a
    // connection of its own.
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    if (IsHttps(request.url)) curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
    // Without a proxy option libcurl takes http_proxy, https_proxy and no_proxy
    // from the environment. A proxy's answer to CONNECT is not the response.
    // Besides the system's, the certificate authorities this process was told to trust.
    if ((trustedAuthorities = internal::TrustedCertificateAuthorities())) {
        curl_blob bundle{const_cast<char*>(trustedAuthorities->data()), trustedAuthorities->size(), CURL_BLOB_COPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &bundle);
    }
    proxy = ChooseProxy(request.url).proxy;
    if (proxy) curl_easy_setopt(handle, CURLOPT_PROXY, proxy->c_str());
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

void UrlTransfer::Handles::post(TransferEvent event) {
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    eventArrived.notify_one();
}

// On the session's thread.
void UrlTransfer::Handles::headerLine(std::string_view line) {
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
    if (status == kProxyAuthenticationRequired) logProxyRefusal();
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
        refuse(UrlBodyTooLarge(*request.maxBodyLength));
        return;
    }
    {
        std::lock_guard lock(mutex);
        responsePending = true;
        events.push_back(ResponseArrived{std::move(response)});
    }
    eventArrived.notify_one();
}

// On the session's thread: the body goes straight to the data hook, once the
// response hook has taken the response.
size_t UrlTransfer::Handles::body(char* data, size_t length) {
    if (!responseDelivered) return length;  // the body of an answer that is not final
    {
        std::lock_guard lock(mutex);
        if (responsePending) {
            bodyPaused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
    }
    bodyLength += length;
    if (request.maxBodyLength && bodyLength > *request.maxBodyLength) {
        refuse(UrlBodyTooLarge(*request.maxBodyLength));
        return 0;
    }
    if (auto error = hooks.data(data, length)) {
        refuse(std::move(*error));
        return 0;
    }
    return length;
}

// On the session's thread: the transfer ends with this error, and no more of it is taken.
void UrlTransfer::Handles::refuse(UrlError error) {
    {
        std::lock_guard lock(mutex);
        bodyError = std::move(error);
    }
    abandoned = true;
}

void UrlTransfer::Handles::arrived(std::size_t length) {
    lastArrival = Clock::now().time_since_epoch().count();
    bytesArrived += length;
}

size_t UrlTransfer::Handles::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto& handles = *static_cast<Handles*>(self);
    if (handles.abandoned) return 0;
    handles.arrived(size * count);
    handles.headerLine(std::string_view(data, size * count));
    return handles.abandoned ? 0 : size * count;
}

size_t UrlTransfer::Handles::OnBody(char* data, size_t size, size_t count, void* self) {
    auto& handles = *static_cast<Handles*>(self);
    if (handles.abandoned) return 0;
    handles.arrived(size * count);
    const size_t taken = handles.body(data, size * count);
    // Time spent by the data hook is not idle time of the transfer.
    handles.lastArrival = Clock::now().time_since_epoch().count();
    return taken;
}

// A proxy that wants credentials, or other ones than the proxy URL gave, is
// the customer's network to be set up, not the server's fault: it gets a line of its own.
void UrlTransfer::Handles::logProxyRefusal() {
    if (std::exchange(proxyRefusalLogged, true)) return;
    const std::string via = proxy && !proxy->empty() ? ProxyForLog(*proxy) : std::string("named by the environment");
    LogFormat(
        "The proxy %@ asked for credentials (407 Proxy Authentication Required) for %@: "
        "they are missing from the proxy's URL, or wrong",
        via, request.url);
}

std::optional<UrlError> UrlTransfer::Handles::takeCurlResult(CURLcode code) {
    long connectStatus = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    if (connectStatus == kProxyAuthenticationRequired) logProxyRefusal();
    {
        std::lock_guard lock(mutex);
        if (bodyError) return bodyError;
    }
    if (code == CURLE_OK) {
        if (responseDelivered) return std::nullopt;
        return UrlError{CURLE_RECV_ERROR, "The server sent no response"};
    }
    std::string description = curl_easy_strerror(code);
    if (errorText[0] != '\0') description += ": " + std::string(errorText);
    return UrlError{static_cast<long>(code), description};
}

// The three clocks of a request (see UrlRequest): the idle time-out, the floor
// speed over stretches of the same length, and the deadline from the start.
struct Clocks {
    Clock::time_point start;
    Clock::duration idleLimit;
    std::optional<Clock::duration> deadline;
    double minimumBytesPerSecond;
    Clock::time_point lastHandled;  // time spent by the hooks is not idle time
    Clock::time_point stretchStart;
    std::uint64_t stretchStartBytes = 0;

    std::optional<UrlError> runOut(const UrlRequest& request, std::uint64_t bytesArrived,
                                   Clock::time_point lastArrival);
    Clock::duration untilNextLook(Clock::time_point lastArrival) const;
};

std::optional<UrlError> Clocks::runOut(const UrlRequest& request, std::uint64_t bytesArrived,
                                       Clock::time_point lastArrival) {
    const auto now = Clock::now();
    if (now - std::max(lastArrival, lastHandled) >= idleLimit) {
        return UrlError{CURLE_OPERATION_TIMEDOUT, "The request timed out: nothing arrived for " +
                                                      std::to_string(request.timeoutSeconds) + " seconds"};
    }
    if (now - stretchStart >= idleLimit) {
        const double seconds = std::chrono::duration<double>(now - stretchStart).count();
        if (static_cast<double>(bytesArrived - stretchStartBytes) < minimumBytesPerSecond * seconds) {
            return UrlError{CURLE_OPERATION_TIMEDOUT,
                            "The request timed out: less than " + std::to_string(minimumBytesPerSecond) +
                                " bytes a second arrived for " + std::to_string(seconds) + " seconds"};
        }
        stretchStart = now;
        stretchStartBytes = bytesArrived;
    }
    if (deadline && now - start >= *deadline) {
        return UrlError{CURLE_OPERATION_TIMEDOUT, "The request timed out: it did not end within " +
                                                      std::to_string(*request.deadlineSeconds) + " seconds"};
    }
    return std::nullopt;
}

Clock::duration Clocks::untilNextLook(Clock::time_point lastArrival) const {
    const auto idle = Clock::now() - std::max(lastArrival, lastHandled);
    return std::clamp<Clock::duration>(idleLimit - idle, std::chrono::milliseconds(1), kLongestPoll);
}

// The next event, or nothing with the failure set: the transfer was interrupted,
// or one of the request's clocks ran out.
std::optional<TransferEvent> UrlTransfer::Handles::nextEvent(Clocks& clocks, std::optional<UrlError>& failure) {
    std::unique_lock lock(mutex);
    while (events.empty() && !interrupted) {
        const Clock::time_point arrival{Clock::duration(lastArrival.load())};
        if (auto runOut = clocks.runOut(request, bytesArrived.load(), arrival)) {
            failure = std::move(runOut);
            return std::nullopt;
        }
        eventArrived.wait_for(lock, clocks.untilNextLook(arrival));
    }
    if (interrupted) {
        failure = UrlError{CURLE_ABORTED_BY_CALLBACK, "The transfer was cancelled"};
        return std::nullopt;
    }
    TransferEvent event = std::move(events.front());
    events.pop_front();
    return event;
}

std::optional<UrlError> UrlTransfer::Handles::handle(TransferEvent& event, bool& ended) {
    if (auto* arrived = std::get_if<ResponseArrived>(&event)) {
        if (auto error = hooks.response(std::move(arrived->response))) return error;
        releaseBody();
        return std::nullopt;
    }
    ended = true;
    return takeCurlResult(std::get<TransferEnded>(event).result);
}

// The response hook has taken the response: its body may come.
void UrlTransfer::Handles::releaseBody() {
    bool resumeBody = false;
    {
        std::lock_guard lock(mutex);
        responsePending = false;
        resumeBody = std::exchange(bodyPaused, false);
    }
    if (resumeBody) UrlSession::Shared().resume(easy.get());
}

std::optional<UrlError> UrlTransfer::Handles::receive() {
    const auto start = Clock::now();
    Clocks clocks{start, ClockDuration(request.timeoutSeconds), std::nullopt, request.minimumBytesPerSecond, start,
                  start};
    if (request.deadlineSeconds) clocks.deadline = ClockDuration(*request.deadlineSeconds);
    for (;;) {
        std::optional<UrlError> failure;
        std::optional<TransferEvent> event = nextEvent(clocks, failure);
        if (!event) {
            abandoned = true;
            return failure;
        }
        bool ended = false;
        if (auto error = handle(*event, ended); error || ended) {
            abandoned = true;
            return error;
        }
        clocks.lastHandled = Clock::now();
    }
}

UrlTransfer::UrlTransfer(const UrlRequest& request, Hooks hooks) : handles_(std::make_unique<Handles>()) {
    InitializeCurlOnce();
    handles_->request = request;
    handles_->hooks = std::move(hooks);
    handles_->easy.reset(curl_easy_init());
    if (handles_->easy && !handles_->configure()) handles_->easy.reset();
}

UrlTransfer::~UrlTransfer() = default;

void UrlTransfer::interrupt() {
    {
        std::lock_guard lock(handles_->mutex);
        handles_->interrupted = true;
    }
    handles_->eventArrived.notify_all();
}

void UrlTransfer::start() {
    if (handles_->easy) UrlSession::Shared().add(handles_->easy.get(), *handles_);
}

std::optional<UrlError> UrlTransfer::finish() {
    Handles& h = *handles_;
    if (!h.easy) return UrlError{CURLE_OUT_OF_MEMORY, "The transfer could not be set up"};
    std::optional<UrlError> result = h.receive();
    // A transfer that is still running is stopped here, its connection closed.
    UrlSession::Shared().remove(h.easy.get());
    return result;
}

}  // namespace platform
