#pragma once

#include <string>
#include <string_view>

namespace platform {

// The file name a response suggests: the Content-Disposition file name, else the
// last path component of the URL, percent-decoded; reduced to one path component
// that is safe to append to a folder: no "/", no NUL, never "." or "..", at most
// 255 bytes, and "download" when nothing usable is left.
std::string SuggestedFilename(std::string_view contentDisposition, std::string_view url);

}  // namespace platform
