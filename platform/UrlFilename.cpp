#include "platform/UrlFilename.h"

#include <strings.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace platform {

namespace {

constexpr std::string_view kFallbackFilename = "download";
constexpr std::size_t kLongestFilename = 255;  // bytes, the usual NAME_MAX

std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::optional<int> high = HexDigitValue(text[i + 1]);
            const std::optional<int> low = HexDigitValue(text[i + 2]);
            if (high && low) {
                decoded += static_cast<char>(*high * 16 + *low);
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

// Header parameters are separated by spaces and tabs only.
constexpr std::string_view kParameterSpace = " \t";

// The value of one parameter of a header such as
// attachment; filename="a b.dmg"; filename*=UTF-8''a%20b.dmg
std::optional<std::string> HeaderParameter(std::string_view header, std::string_view wanted) {
    std::size_t position = header.find(';');
    while (position != std::string_view::npos && position < header.size()) {
        ++position;  // past ';'
        const std::size_t equals = header.find_first_of("=;", position);
        if (equals == std::string_view::npos || header[equals] == ';') {
            position = equals;
            continue;
        }
        const std::string_view name = Trimmed(header.substr(position, equals - position), kParameterSpace);
        std::size_t cursor = header.find_first_not_of(kParameterSpace, equals + 1);
        std::string value;
        if (cursor != std::string_view::npos && header[cursor] == '"') {
            for (++cursor; cursor < header.size() && header[cursor] != '"'; ++cursor) {
                if (header[cursor] == '\\' && cursor + 1 < header.size()) ++cursor;
                value += header[cursor];
            }
            position = header.find(';', cursor);
        } else {
            const std::size_t end = header.find(';', equals + 1);
            const std::size_t length = end == std::string_view::npos ? end : end - equals - 1;
            value = std::string(Trimmed(header.substr(equals + 1, length), kParameterSpace));
            position = end;
        }
        if (name.size() == wanted.size() && strncasecmp(name.data(), wanted.data(), name.size()) == 0) return value;
    }
    return std::nullopt;
}

// filename*=charset'language'percent-encoded (RFC 5987)
std::optional<std::string> ExtendedFilename(std::string_view header) {
    const auto value = HeaderParameter(header, "filename*");
    if (!value) return std::nullopt;
    const auto firstQuote = value->find('\'');
    const auto secondQuote = firstQuote == std::string::npos ? firstQuote : value->find('\'', firstQuote + 1);
    if (secondQuote == std::string::npos) return std::nullopt;
    return PercentDecoded(std::string_view(*value).substr(secondQuote + 1));
}

std::string UrlLastPathComponent(std::string_view url) {
    const auto scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto pathStart = rest.find('/');
    if (pathStart == std::string_view::npos) return {};
    std::string_view path = rest.substr(pathStart);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return PercentDecoded(path.substr(path.rfind('/') + 1));
}

// One path component, or nothing when the name offers none.
std::optional<std::string> SafeComponent(std::string name) {
    std::erase(name, '\0');
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.size() > kLongestFilename) {
        std::size_t cut = kLongestFilename;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // keep UTF-8 whole
        name.resize(cut);
    }
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

}  // namespace

std::string SuggestedFilename(std::string_view contentDisposition, std::string_view url) {
    std::optional<std::string> fromHeader = ExtendedFilename(contentDisposition);
    if (!fromHeader) fromHeader = HeaderParameter(contentDisposition, "filename");
    if (fromHeader) {
        if (auto name = SafeComponent(std::move(*fromHeader))) return *name;
    }
    if (auto name = SafeComponent(UrlLastPathComponent(url))) return *name;
    return std::string(kFallbackFilename);
}

}  // namespace platform
