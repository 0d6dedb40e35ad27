#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/Expected.h"

namespace platform {

// Reading and writing whole pieces on a descriptor. An interrupted call
// (EINTR) is made again; a short write goes on with the rest.

// One read(2) into buffer: the number of bytes read, 0 at the end.
[[nodiscard]] Expected<std::size_t> ReadSome(int fd, std::span<char> buffer);
// Every byte from the descriptor's position to its end.
[[nodiscard]] Expected<std::string> ReadAll(int fd);
// Writes every byte, in as many write(2) calls as it takes.
[[nodiscard]] Status WriteAll(int fd, std::string_view bytes);
// Back to the first byte (lseek(2) to 0), to read the file again from its start.
[[nodiscard]] Status Rewind(int fd);
// Reads from until its end and writes every byte to `to`.
[[nodiscard]] Status CopyAll(int from, int to);

}  // namespace platform
