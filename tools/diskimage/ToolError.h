#pragma once

#include <stdexcept>
#include <string>

namespace diskimage {

// A failure that ends the tool; what() is the one line printed on standard error.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// "what: strerror(errno)" as a ToolError.
[[noreturn]] void ThrowSystemError(const std::string& what);

}  // namespace diskimage
