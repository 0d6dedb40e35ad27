#pragma once

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <tl/expected.hpp>

namespace platform {

// A value, or the reason why there is none. The layer answers every operation
// that can fail with one of these (or a named enum where callers branch), so a
// failure always carries its cause.
template <typename T>
using Expected = tl::expected<T, std::error_code>;

// An operation that answers nothing but success or its failure.
using Status = Expected<void>;

// The error of the last failed system call.
inline std::error_code LastSystemError() { return std::error_code(errno, std::system_category()); }
inline std::error_code SystemError(int errorNumber) { return std::error_code(errorNumber, std::system_category()); }

// The failure side of an Expected: `return Failure(LastSystemError());`.
inline tl::unexpected<std::error_code> Failure(std::error_code error) { return tl::unexpected<std::error_code>(error); }
inline tl::unexpected<std::error_code> Failure(std::errc condition) { return Failure(std::make_error_code(condition)); }
inline tl::unexpected<std::error_code> LastSystemFailure() { return Failure(LastSystemError()); }

// The value where a caller needs only whether there is one.
template <typename T>
std::optional<T> ValueOrNothing(Expected<T>&& result) {
    if (!result) return std::nullopt;
    return std::move(*result);
}

}  // namespace platform
