#pragma once

// Internal to the signature code: the BLAKE2b-512 digest of each consecutive
// piece of a file, read through a descriptor and hashed side by side on worker
// threads while the file is still being written.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Expected.h"

namespace platform {

using PieceDigest = std::array<unsigned char, 64>;

class PieceDigests {
public:
    // fd stays the caller's and must stay open as long as this object.
    PieceDigests(int fd, std::size_t pieceSize);
    ~PieceDigests();
    PieceDigests(const PieceDigests&) = delete;
    PieceDigests& operator=(const PieceDigests&) = delete;

    // From one thread at a time: the file now holds at least this many bytes,
    // which never change again; the pieces they complete are hashed meanwhile.
    void fileGrew(std::uint64_t length);
    // After the last growth: the digests of all pieces in order (none for an
    // empty file; the last piece may be shorter); the error says why the file
    // could not be read to that length (EIO when it ended first).
    [[nodiscard]] Expected<std::vector<PieceDigest>> finish();
    std::uint64_t length() const { return length_; }

private:
    void queuePiecesUpTo(std::uint64_t end, bool withTail);
    void startWorkers();
    void work();
    struct Piece {
        std::size_t index;
        std::size_t length;
    };
    Expected<PieceDigest> hash(const Piece& piece, std::vector<unsigned char>& buffer) const;

    const int fd_;
    const std::size_t pieceSize_;
    std::uint64_t length_ = 0;
    std::size_t queued_ = 0;  // pieces handed to the workers so far

    std::mutex mutex_;
    std::condition_variable workArrived_;  // workers wait for it
    std::condition_variable allHashed_;    // finish waits for it
    std::deque<Piece> queue_;
    std::size_t inFlight_ = 0;  // queued or being hashed
    bool closing_ = false;
    std::error_code readError_;  // the first read that failed
    std::vector<PieceDigest> digests_;
    std::vector<std::thread> workers_;
};

}  // namespace platform
