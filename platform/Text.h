#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text reading with the usual semantics of application frameworks.

namespace platform {

// Splits at every separator; adjacent separators give empty fields.
std::vector<std::string> SplitText(std::string_view text, char separator);

// The number a text starts with, read the way frameworks read intValue: leading
// white space, an optional sign and decimal digits; 0 when there are none;
// clamped to the int range.
int IntValue(std::string_view text);
// The same, clamped to the long long range.
long long LongLongValue(std::string_view text);

// The value of one hexadecimal digit (0-9, a-f, A-F); nothing for any other character.
std::optional<int> HexDigitValue(char c);

// Space, tab, carriage return and line feed.
inline constexpr std::string_view kWhiteSpace = " \t\r\n";
// The text without the given characters at either end.
std::string_view Trimmed(std::string_view text, std::string_view characters = kWhiteSpace);

}  // namespace platform
