/*
 * Fills a format string from a list of text or integer values without calling printf. A single
 * pass copies plain text, turns a doubled percent sign into one, and hands each other '%' to a
 * parser that returns the argument position, conversion and length, or nothing. The filler then
 * picks the value and uses the length to step past the directive. An argument converts itself to
 * the form that the directive asks for, so a number under a text directive, or the reverse, still
 * gives output.
 */
#include "platform/Format.h"

#include <cctype>
#include <optional>

#include "platform/Text.h"

namespace platform {

std::string FormatArgument::description() const {
    if (const auto* text = std::get_if<std::string>(&value_)) return *text;
    return std::to_string(std::get<long long>(value_));
}

long long FormatArgument::integer() const {
    if (const auto* number = std::get_if<long long>(&value_)) return *number;
    return LongLongValue(std::get<std::string>(value_));
}

namespace {

enum class Conversion { Object, Integer, Text };

struct Directive {
    std::optional<std::size_t> position;  // 1-based, from "%N$"
    Conversion conversion = Conversion::Object;
    std::size_t length = 0;  // characters from '%' to the conversion, both included
};

// Reads the directive that starts at format[start] == '%'; nothing when it is
// not one of ours.
std::optional<Directive> ReadDirective(std::string_view format, std::size_t start) {
    Directive directive;
    std::size_t at = start + 1;
    std::size_t digitsEnd = at;
    while (digitsEnd < format.size() && std::isdigit(static_cast<unsigned char>(format[digitsEnd]))) ++digitsEnd;
    // Digits count only when a '$' follows them. In "%5d" at stays on the '5', which the switch
    // refuses, so a directive with a width comes out as plain text.
    if (digitsEnd > at && digitsEnd < format.size() && format[digitsEnd] == '$') {
        // The cap on digits keeps the value far inside the range of std::stoul, which throws on
        // overflow.
        if (digitsEnd - at > 6) return std::nullopt;
        const std::size_t position = std::stoul(std::string(format.substr(at, digitsEnd - at)));
        // Positions start at 1; a 0 would wrap around when the caller subtracts 1.
        if (position == 0) return std::nullopt;
        directive.position = position;
        at = digitsEnd + 1;
    }
    std::size_t longs = 0;
    // The modifiers are only skipped, because integers are held as long long anyway: "%d", "%ld"
    // and "%lld" give the same. A third 'l' reaches the switch and is refused.
    while (at < format.size() && format[at] == 'l' && longs < 2) {
        ++longs;
        ++at;
    }
    if (at >= format.size()) return std::nullopt;
    switch (format[at]) {
        case '@':
            if (longs != 0) return std::nullopt;
            directive.conversion = Conversion::Object;
            break;
        case 'd':
        case 'i':
        case 'u': directive.conversion = Conversion::Integer; break;
        case 's':
            if (longs != 0) return std::nullopt;
            directive.conversion = Conversion::Text;
            break;
        default: return std::nullopt;
    }
    // For "%2$ld" at start 0, at has reached the 'd' at index 4, so the length is 5.
    directive.length = at + 1 - start;
    return directive;
}

}  // namespace

std::string FormatWithArguments(std::string_view format, std::span<const FormatArgument> arguments) {
    std::string result;
    result.reserve(format.size());
    std::size_t nextArgument = 0;
    std::size_t at = 0;
    while (at < format.size()) {
        const std::size_t percent = format.find('%', at);
        if (percent == std::string_view::npos) {
            result.append(format.substr(at));
            break;
        }
        result.append(format.substr(at, percent - at));
        if (percent + 1 < format.size() && format[percent + 1] == '%') {
            result.push_back('%');
            at = percent + 2;
            continue;
        }
        const auto directive = ReadDirective(format, percent);
        if (!directive) {
            result.push_back('%');
            at = percent + 1;
            continue;
        }
        // A positional directive leaves nextArgument alone: in "%2$@ %@" the second directive
        // shows the first value.
        const std::size_t index = directive->position ? *directive->position - 1 : nextArgument++;
        if (index < arguments.size()) {
            const FormatArgument& argument = arguments[index];
            if (directive->conversion == Conversion::Integer) {
                result.append(std::to_string(argument.integer()));
            } else {
                result.append(argument.description());
            }
        }
        at = percent + directive->length;
    }
    return result;
}

}  // namespace platform
