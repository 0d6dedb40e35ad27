#pragma once

#include <string_view>

namespace platform {

// Whether every dictionary key of a serialised binary property list is a text
// without a NUL character. The property-list library aborts the process on a
// key that holds one (it checks the key's length against its C-string length
// with an assertion), so such input is refused before it gets there. Input
// that is not a binary property list answers true: the library's XML reader
// never makes such a key.
bool PropertyListKeysAreTexts(std::string_view bytes);

}  // namespace platform
