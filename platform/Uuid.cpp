/*
 * Makes a fresh UUID with libuuid and returns it as text.
 */
#include "platform/Uuid.h"

#include <uuid/uuid.h>

namespace platform {

std::string GenerateUuidString() {
    uuid_t uuid;
    uuid_generate(uuid);
    // 36 characters and the closing null.
    char text[37];
    uuid_unparse(uuid, text);
    return std::string(text);
}

}  // namespace platform
