#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace diskimage {

// A failure that ends the tool; what() is the one line printed on standard error.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// "what: strerror(errno)" as a ToolError.
[[noreturn]] void ThrowSystemError(const std::string& what);
// "what: the error's message" as a ToolError.
[[noreturn]] void ThrowSystemError(const std::string& what, std::error_code error);

}  // namespace diskimage
