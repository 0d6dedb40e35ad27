#include "platform/PieceDigests.h"

#include <sched.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>

#include "platform/RetryAfterInterruption.h"

namespace platform {

namespace {

// BLAKE2b runs at about 1 GB/s on one processor, slower than a fast local
// network delivers, so the pieces are hashed on as many workers as there are
// processors this process may run on, less the one that writes the file. Workers
// wait without work on a slow link; more than this many gain nothing.
constexpr unsigned kMostWorkers = 16;

unsigned UsableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) return static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::thread::hardware_concurrency();
}

unsigned WorkerCount() {
    const unsigned processors = UsableProcessors();
    return std::clamp(processors > 1 ? processors - 1 : 1u, 1u, kMostWorkers);
}

// All of length bytes at offset; EIO when the file ends first.
Status ReadExactly(int fd, unsigned char* into, std::size_t length, std::uint64_t offset) {
    while (length > 0) {
        const ssize_t got =
            RetryAfterInterruption([&] { return ::pread(fd, into, length, static_cast<off_t>(offset)); });
        if (got < 0) return LastSystemFailure();
        if (got == 0) return Failure(std::errc::io_error);
        into += got;
        length -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return {};
}

}  // namespace

PieceDigests::PieceDigests(int fd, std::size_t pieceSize) : fd_(fd), pieceSize_(pieceSize) {}

PieceDigests::~PieceDigests() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    workArrived_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void PieceDigests::fileGrew(std::uint64_t length) {
    length_ = std::max(length_, length);
    queuePiecesUpTo(length_, false);
}

void PieceDigests::queuePiecesUpTo(std::uint64_t end, bool withTail) {
    const std::size_t complete = static_cast<std::size_t>(end / pieceSize_);
    const std::size_t wanted = complete + (withTail && end % pieceSize_ != 0 ? 1 : 0);
    if (wanted <= queued_) return;
    if (workers_.empty()) startWorkers();
    const std::size_t arriving = wanted - queued_;
    {
        std::lock_guard lock(mutex_);
        digests_.resize(wanted);
        for (; queued_ < wanted; ++queued_) {
            const std::uint64_t offset = static_cast<std::uint64_t>(queued_) * pieceSize_;
            queue_.push_back(
                Piece{queued_, static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize_, end - offset))});
            ++inFlight_;
        }
    }
    // One worker for each new piece: waking all of them for every piece costs the
    // writing thread more than the hashing saves.
    for (std::size_t i = 0; i < arriving; ++i) workArrived_.notify_one();
}

void PieceDigests::startWorkers() {
    const unsigned count = WorkerCount();
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

void PieceDigests::work() {
    std::vector<unsigned char> buffer(pieceSize_);
    std::unique_lock lock(mutex_);
    for (;;) {
        workArrived_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        const Piece piece = queue_.front();
        queue_.pop_front();
        lock.unlock();
        const Expected<PieceDigest> digest = hash(piece, buffer);
        lock.lock();
        if (digest) {
            digests_[piece.index] = *digest;
        } else if (!readError_) {
            readError_ = digest.error();
        }
        if (--inFlight_ == 0) allHashed_.notify_all();
    }
}

Expected<PieceDigest> PieceDigests::hash(const Piece& piece, std::vector<unsigned char>& buffer) const {
    const std::uint64_t offset = static_cast<std::uint64_t>(piece.index) * pieceSize_;
    if (const Status read = ReadExactly(fd_, buffer.data(), piece.length, offset); !read) return Failure(read.error());
    PieceDigest digest{};
    crypto_generichash(digest.data(), digest.size(), buffer.data(), piece.length, nullptr, 0);
    return digest;
}

Expected<std::vector<PieceDigest>> PieceDigests::finish() {
    queuePiecesUpTo(length_, true);
    std::unique_lock lock(mutex_);
    allHashed_.wait(lock, [&] { return inFlight_ == 0; });
    if (readError_) return Failure(readError_);
    return digests_;
}

}  // namespace platform
