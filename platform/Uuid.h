#pragma once

#include <string>

namespace platform {

// A new UUID in its 36-character text form (uuid_generate + uuid_unparse).
std::string GenerateUuidString();

}  // namespace platform
