/*
 * Moves bytes between descriptors and memory with read(2) and write(2). ReadAll and CopyAll take
 * pieces from ReadSome until it answers 0, and CopyAll hands each piece to WriteAll before it
 * reads the next. Both start at the descriptor's current position, so a file that was already read
 * needs Rewind first.
 */
#include "platform/FileIo.h"

#include <unistd.h>

#include <array>

#include "platform/RetryAfterInterruption.h"

namespace platform {
namespace {

constexpr std::size_t kPieceSize = 1 << 16;

}  // namespace

Expected<std::size_t> ReadSome(int fd, std::span<char> buffer) {
    const ssize_t got = RetryAfterInterruption([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (got < 0) return LastSystemFailure();
    return static_cast<std::size_t>(got);
}

Expected<std::string> ReadAll(int fd) {
    std::string contents;
    std::array<char, kPieceSize> piece;
    for (;;) {
        const Expected<std::size_t> got = ReadSome(fd, piece);
        if (!got) return Failure(got.error());
        if (*got == 0) return contents;
        // Only the first *got bytes belong to this read; a 150000-byte file may come as 65536,
        // 65536 and 18928.
        contents.append(piece.data(), *got);
    }
}

Status WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = RetryAfterInterruption([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written < 0) return LastSystemFailure();
        // write(2) answers 0 only for an empty piece; never loop for ever on it.
        if (written == 0) return Failure(std::errc::io_error);
        // If 40000 of 65536 bytes were taken, the next round offers the remaining 25536.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Status Rewind(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return LastSystemFailure();
    return {};
}

Status CopyAll(int from, int to) {
    std::array<char, kPieceSize> piece;
    for (;;) {
        const Expected<std::size_t> got = ReadSome(from, piece);
        if (!got) return Failure(got.error());
        if (*got == 0) return {};
        if (Status written = WriteAll(to, std::string_view(piece.data(), *got)); !written) return written;
    }
}

}  // namespace platform
