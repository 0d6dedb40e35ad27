#pragma once

#include <string>

namespace platform {

// Whether file managers hide the item at path: its name begins with ".", or it
// is listed in the ".hidden" file of the folder that holds it (one name per
// line). When that list cannot be read, only the name decides.
bool IsHiddenItem(const std::string& path);

}  // namespace platform
