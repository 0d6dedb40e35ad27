#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

// A folder of this process's own below $TMPDIR (or /tmp), made on first use
// and removed, with everything in it, when the process exits.
const std::string& ScratchFolder();

// Replaces the file at path with the bytes; aborts when it cannot.
void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size);

// The names inside a folder, sorted, less "." and "..".
std::vector<std::string> NamesIn(const std::string& folder);

}  // namespace fuzzing
