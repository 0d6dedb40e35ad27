/*
 * Splits, trims and reads numbers from text without keeping any state; text that holds no number
 * gives 0, not an error, and the int reader narrows what the long long reader has already clamped.
 */
#include "platform/Text.h"

#include <cctype>
#include <climits>

namespace platform {

// Gives one field more than there are separators: "a,,b" gives "a", "" and "b", and an empty text
// gives one empty field.
std::vector<std::string> SplitText(std::string_view text, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            fields.emplace_back(text.substr(start));
            return fields;
        }
        fields.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

long long LongLongValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // LLONG_MIN lies one further from zero than LLONG_MAX, so a negative number may reach a
    // magnitude one higher.
    const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
    unsigned long long magnitude = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, so nothing wraps; once at the limit, further digits keep it
        // there.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (!negative) {
        return static_cast<long long>(magnitude);
    }
    // The magnitude of LLONG_MIN does not fit in a long long, so that case is not negated.
    return magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude);
}

int IntValue(std::string_view text) {
    const long long value = LongLongValue(text);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::optional<int> HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// The result points into the caller's text and must not outlive it.
std::string_view Trimmed(std::string_view text, std::string_view characters) {
    const std::size_t begin = text.find_first_not_of(characters);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(characters) - begin + 1);
}

}  // namespace platform
