#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

// One value for a format placeholder: a text or an integer.
class FormatArgument {
public:
    FormatArgument(std::string text) : value_(std::move(text)) {}
    FormatArgument(std::string_view text) : value_(std::string(text)) {}
    FormatArgument(const char* text) : value_(std::string(text ? text : "(null)")) {}
    FormatArgument(int number) : value_(static_cast<long long>(number)) {}
    FormatArgument(long number) : value_(static_cast<long long>(number)) {}
    FormatArgument(long long number) : value_(number) {}
    FormatArgument(unsigned number) : value_(static_cast<long long>(number)) {}
    FormatArgument(unsigned long number) : value_(static_cast<long long>(number)) {}

    // The description that "%@" shows: the text itself, or the number in decimal.
    std::string description() const;
    // The number that "%d" and "%ld" show: the integer itself, or a text's leading integer.
    long long integer() const;

private:
    std::variant<std::string, long long> value_;
};

// Fills a format with the placeholders "%@", "%d", "%ld", "%s", "%%" and their
// positional forms ("%1$@"). The format is never handed to printf, so a format
// from a strings table is safe: an unknown directive is copied as it stands and a
// placeholder without a value shows nothing.
std::string FormatWithArguments(std::string_view format, std::span<const FormatArgument> arguments);

template <typename... Arguments>
std::string Format(std::string_view format, const Arguments&... arguments) {
    const std::array<FormatArgument, sizeof...(Arguments)> values{FormatArgument(arguments)...};
    return FormatWithArguments(format, values);
}

}  // namespace platform
