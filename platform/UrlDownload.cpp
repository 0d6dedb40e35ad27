/*
 * Runs one download on a detached thread that writes the body to a file, while the delegate hears
 * of it through events posted to the run loop. When the response arrives, the transfer thread
 * posts it and blocks until the loop has asked the delegate for a destination and opened it. From
 * then on pieces are written on the transfer thread, and byte counts and the end are posted back.
 * Both sides meet in State, under its mutex; a cancel wakes or interrupts the transfer and removes
 * the partial file.
 */
#include "platform/UrlDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/FileIo.h"
#include "platform/UniqueFd.h"
#include "platform/UrlTransfer.h"

namespace platform {

namespace {

// Spaces progress events to about 20 a second at most.
constexpr std::chrono::milliseconds kDataEventInterval{50};

UrlError FileError(const std::string& what, const std::string& path, int error) {
    return UrlError{kUrlErrorWriteFailed, what + " " + path + ": " + std::strerror(error)};
}

std::optional<UrlError> WritePiece(int fd, const char* data, std::size_t length, const std::string& path) {
    if (const Status written = WriteAll(fd, std::string_view(data, length)); !written) {
        return FileError("Cannot write", path, written.error().value());
    }
    return std::nullopt;
}

}  // namespace

// The delegate is held by reference, so it must outlive every event that can still reach it. The
// constructor copies loop before moving it into source; members are initialised in declaration
// order, so loop has to stay declared above source.
struct UrlDownload::State {
    State(const UrlRequest& request, UrlDownloadDelegate& delegate, std::shared_ptr<RunLoop> loop)
        : request(request), delegate(delegate), loop(loop), source(std::move(loop)) {}

    const UrlRequest request;
    UrlDownloadDelegate& delegate;
    const std::shared_ptr<RunLoop> loop;
    RunLoopSource source;

    std::mutex mutex;
    std::condition_variable decided;
    bool cancelled = false;
    bool ended = false;               // the last event has been delivered
    // Points to a local of the transfer thread, so it is set and cleared under the mutex, which
    // cancel() holds while it interrupts.
    UrlTransfer* transfer = nullptr;  // while the transfer thread performs it
    bool decisionMade = false;        // the destination has been chosen and opened, or refused
    std::optional<UrlError> decisionError;
    std::optional<std::pair<std::string, bool>> destination;  // path, overwrite allowed
    // The transfer thread copies observer and bodyLimit once the destination is decided; setting
    // them later does not change this download.
    DataObserver observer;
    std::optional<std::uint64_t> bodyLimit;
    UniqueFd file;
    std::optional<std::string> createdPath;  // removed again when the download does not finish
    std::atomic<std::uint64_t> unreportedBytes{0};

    // Partial files do not outlive a download that failed or was cancelled.
    void discardPartialFile() {
        std::lock_guard lock(mutex);
        discardPartialFileLocked();
    }
    // The caller holds the mutex. Forgetting the path makes a second call do nothing, so a file
    // created there later is not removed.
    void discardPartialFileLocked() {
        if (createdPath) ::unlink(createdPath->c_str());
        createdPath.reset();
    }
};

// Defined only here, so other files cannot make one: the constructor is open to make_shared, yet
// downloads come from Start.
struct UrlDownload::StartTag {};

UrlDownload::UrlDownload(const StartTag&, const UrlRequest& request, UrlDownloadDelegate& delegate,
                         std::shared_ptr<RunLoop> loop)
    : state_(std::make_unique<State>(request, delegate, std::move(loop))) {}

// Defaulted here because the unique_ptr needs the complete State to delete it.
UrlDownload::~UrlDownload() = default;

std::shared_ptr<UrlDownload> UrlDownload::Start(const UrlRequest& request, UrlDownloadDelegate& delegate,
                                                std::shared_ptr<RunLoop> loop) {
    if (request.url.empty() || !loop) return nullptr;
    auto download = std::make_shared<UrlDownload>(StartTag{}, request, delegate, std::move(loop));
    try {
        // The thread's copy of the pointer keeps the download alive until transfer() returns, even
        // when the caller drops its own.
        std::thread([download] { download->transfer(); }).detach();
    } catch (const std::system_error&) {
        // With no thread there will be no end event, so the cancel is what invalidates the source.
        download->cancel();
        return nullptr;
    }
    return download;
}

const UrlRequest& UrlDownload::request() const { return state_->request; }

bool UrlDownload::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

// Only stores the choice. The file is opened once downloadDecideDestination returns, so the call
// must come before that; the last one counts.
void UrlDownload::setDestination(const std::string& path, bool allowOverwrite) {
    std::lock_guard lock(state_->mutex);
    state_->destination = std::make_pair(path, allowOverwrite);
}

void UrlDownload::observeData(DataObserver observer) {
    std::lock_guard lock(state_->mutex);
    state_->observer = std::move(observer);
}

void UrlDownload::limitBodyLength(std::uint64_t length) {
    std::lock_guard lock(state_->mutex);
    state_->bodyLimit = length;
}

void UrlDownload::cancel() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled || state_->ended) return;
        state_->cancelled = true;
        if (state_->transfer) state_->transfer->interrupt();
        // The transfer thread may still write a piece; it goes to the unlinked file.
        state_->discardPartialFileLocked();
    }
    // Wakes a transfer thread waiting for the decision, which a cancelled deliverResponse leaves
    // unmade.
    state_->decided.notify_all();
    state_->source.invalidate();
}

// The transfer thread.
void UrlDownload::transfer() {
    State& state = *state_;
    // The destination as the loop's thread opened it; only this thread writes it.
    int destinationFd = -1;
    std::string destinationPath;
    DataObserver observer;
    std::optional<std::uint64_t> bodyLimit;
    std::uint64_t bodyLength = 0;
    UrlTransfer::Hooks hooks;
    hooks.response = [this, &state, &destinationFd, &destinationPath, &observer,
                      &bodyLimit](UrlResponse response) -> std::optional<UrlError> {
        // Read now, because the response is moved into the posted event.
        const long long announced = response.expectedContentLength;
        state.loop->post([self = shared_from_this(), response = std::move(response)]() mutable {
            self->deliverResponse(std::move(response));
        });
        std::unique_lock lock(state.mutex);
        state.decided.wait(lock, [&] { return state.decisionMade || state.cancelled; });
        if (state.cancelled) return UrlError{0, "cancelled"};
        if (state.decisionError) return state.decisionError;
        destinationFd = state.file.get();
        destinationPath = state.createdPath.value_or("");
        observer = state.observer;
        bodyLimit = state.bodyLimit;
        // An unknown length is -1 and would turn huge in the cast, hence the test for a positive
        // one first. With a limit of 1000, an announced 1000 passes and 1001 is refused.
        if (bodyLimit && announced > 0 && static_cast<std::uint64_t>(announced) > *bodyLimit) {
            return UrlBodyTooLarge(*bodyLimit);
        }
        return std::nullopt;
    };
    auto lastDataEvent = std::chrono::steady_clock::time_point();
    hooks.data = [&](const char* data, std::size_t length) -> std::optional<UrlError> {
        // Counted before writing, so the piece that crosses the limit does not reach the file.
        bodyLength += length;
        if (bodyLimit && bodyLength > *bodyLimit) return UrlBodyTooLarge(*bodyLimit);
        if (auto error = WritePiece(destinationFd, data, length, destinationPath)) return error;
        // Runs on the transfer thread without the mutex, after the piece has been written.
        if (observer) observer(data, length);
        state.unreportedBytes += length;
        // Waking the loop for every piece would cost more than the writing; the
        // rest is reported before the end.
        const auto now = std::chrono::steady_clock::now();
        // For pieces at 0, 20 and 60 ms, the first and third post an event; the third event also
        // covers the bytes of the second.
        if (now - lastDataEvent >= kDataEventInterval) {
            lastDataEvent = now;
            state.loop->post([self = shared_from_this()] { self->deliverData(); });
        }
        return std::nullopt;
    };

    UrlTransfer transfer(state.request, std::move(hooks));
    {
        // Shares the mutex with cancel(): either the cancel came first and nothing is fetched, or
        // it finds the pointer and interrupts.
        std::lock_guard lock(state.mutex);
        if (state.cancelled) return;
        state.transfer = &transfer;
    }
    std::optional<UrlError> error = transfer.perform();
    UniqueFd file;
    {
        std::lock_guard lock(state.mutex);
        state.transfer = nullptr;
        // Taken out of State so that the close, which may be slow, runs without the lock. It still
        // comes before the end is posted, so a failing close turns success into an error; an
        // earlier error is kept.
        file = std::move(state.file);
    }
    if (const std::error_code closeError = file.close(); closeError && !error) {
        error = FileError("Cannot write", destinationPath, closeError.value());
    }
    if (isCancelled()) {
        state.discardPartialFile();
        return;
    }
    state.loop->post(
        [self = shared_from_this(), error = std::move(error)]() mutable { self->deliverEnd(std::move(error)); });
}

void UrlDownload::deliverResponse(UrlResponse response) {
    State& state = *state_;
    // The delegate may cancel from inside any of these calls, so the state is checked again after
    // each one.
    if (isCancelled()) return;
    state.delegate.downloadDidReceiveResponse(*this, response);
    if (isCancelled()) return;
    state.delegate.downloadDecideDestination(*this, response.suggestedFilename);
    if (isCancelled()) return;

    std::optional<std::pair<std::string, bool>> destination;
    {
        std::lock_guard lock(state.mutex);
        destination = state.destination;
    }
    std::optional<UrlError> error;
    if (!destination) {
        error = UrlError{kUrlErrorWriteFailed, "No destination was chosen for the download"};
    } else {
        const auto& [path, allowOverwrite] = *destination;
        // Without leave to overwrite, O_EXCL makes an existing file an error; O_NOFOLLOW refuses a
        // path whose last component is a symbolic link.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (allowOverwrite ? O_TRUNC : O_EXCL);
        UniqueFd file(::open(path.c_str(), flags, 0666));
        if (file.get() < 0) {
            error = FileError("Cannot create", path, errno);
        } else {
            std::lock_guard lock(state.mutex);
            state.file = std::move(file);
            // Set only after a successful open, so a file that O_EXCL refused is not unlinked
            // later.
            state.createdPath = path;
            if (state.cancelled) state.discardPartialFileLocked();  // cancelled from another thread meanwhile
        }
    }
    if (!error && !isCancelled()) state.delegate.downloadDidCreateDestination(*this, destination->first);
    {
        // Published after downloadDidCreateDestination has returned, so no byte is written before
        // the delegate knows of the file.
        std::lock_guard lock(state.mutex);
        state.decisionMade = true;
        state.decisionError = error;
    }
    state.decided.notify_all();
}

void UrlDownload::deliverData() {
    // Takes and clears the count in one step: bytes added meanwhile go to the next event, and an
    // event that finds 0 reports nothing.
    const std::uint64_t length = state_->unreportedBytes.exchange(0);
    if (length == 0 || isCancelled()) return;
    state_->delegate.downloadDidReceiveData(*this, length);
}

void UrlDownload::deliverEnd(std::optional<UrlError> error) {
    State& state = *state_;
    // The rest of the data comes first, while a cancel can still hold back the end.
    deliverData();
    bool cancelled = false;
    {
        // Reading cancelled and setting ended under one lock settles a race with cancel():
        // whichever comes first wins, and a later cancel does nothing.
        std::lock_guard lock(state.mutex);
        if (state.ended) return;
        cancelled = state.cancelled;
        state.ended = true;
    }
    // Removed before the delegate hears of the failure, so the partial file is already gone if it
    // tries again at the same path.
    if (cancelled || error) state.discardPartialFile();
    if (cancelled) return;
    state.source.invalidate();
    if (error) {
        state.delegate.downloadDidFail(*this, *error);
    } else {
        state.delegate.downloadDidFinish(*this);
    }
}

}  // namespace platform
