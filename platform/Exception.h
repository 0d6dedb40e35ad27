#pragma once

#include <exception>
#include <string>

namespace platform {

// Raised by the layer where the original platform services raise: a property-list
// value of the wrong type, an index out of range, a file operation that cannot
// proceed. Programs catch it where they catch platform failures; anything else
// that is thrown passes through them.
class Exception : public std::exception {
public:
    Exception(std::string name, std::string reason);

    const std::string& name() const noexcept { return name_; }
    const std::string& reason() const noexcept { return reason_; }
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string name_;
    std::string reason_;
};

// Common exception names.
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kRangeException = "NSRangeException";
inline constexpr const char* kFileOperationException = "NSFileHandleOperationException";
inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";

}  // namespace platform
