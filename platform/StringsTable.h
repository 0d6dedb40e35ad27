#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Expected.h"

namespace platform {

using StringsTable = std::map<std::string, std::string>;

struct StringsParseResult {
    StringsTable entries;              // every entry read before the first error
    std::optional<std::string> error;  // where and why parsing stopped
};

// Parses the text form: "key" = "value"; with /* */ and // comments and the
// usual backslash escapes. Input is UTF-8 text.
StringsParseResult ParseStringsText(std::string_view text);

// Reads a strings table file: a property list (XML or binary) whose top level is
// a dictionary of texts, or the text form in UTF-8 or UTF-16 with a byte-order
// mark. A syntax error logs one line and gives the entries read before it.
// The error says why the file is missing or unreadable.
[[nodiscard]] Expected<StringsTable> ReadStringsTable(const std::string& path);

}  // namespace platform
