/*
 * Loads a table of strings from a file that is either a property list or text entries of the form
 * "key" = "value";. ReadStringsTable reads the bytes, DecodeText brings them to UTF-8, and
 * LooksLikePropertyList decides which parser gets them. Utf16Decoder serves both UTF-16 files and
 * the \U escapes of the text form, so surrogates are treated alike in both. Only a failed read
 * reaches the caller of ReadStringsTable as an error: bad content is logged, and the table then
 * holds the entries read before the fault, or none for a property list.
 */
#include "platform/StringsTable.h"

#include <cstdint>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Plist.h"
#include "platform/Text.h"

namespace platform {
namespace {

// Writes one to four bytes by the size of the code: U+20AC takes the third branch and becomes e2
// 82 ac. Surrogates are not checked here; Utf16Decoder replaces them beforehand.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

bool IsHighSurrogate(char32_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }
constexpr char32_t kReplacementCharacter = 0xfffd;

// Turns UTF-16 code units into UTF-8; a lone surrogate becomes U+FFFD.
class Utf16Decoder {
public:
    explicit Utf16Decoder(std::string& out) : out_(out) {}

    void add(char32_t unit) {
        if (pendingHigh_ != 0) {
            const char32_t high = pendingHigh_;
            // Cleared before the new unit is looked at, because that unit may itself be a high
            // surrogate and set it again.
            pendingHigh_ = 0;
            if (IsLowSurrogate(unit)) {
                // Each half carries ten bits: d83d and de00 give 0x10000 + 0xf400 + 0x200 =
                // 0x1f600.
                AppendUtf8(out_, 0x10000 + ((high - 0xd800) << 10) + (unit - 0xdc00));
                return;
            }
            // The waiting half had no partner; the new unit is still handled below on its own.
            AppendUtf8(out_, kReplacementCharacter);
        }
        if (IsHighSurrogate(unit)) {
            pendingHigh_ = unit;
        } else {
            AppendUtf8(out_, IsLowSurrogate(unit) ? kReplacementCharacter : unit);
        }
    }
    // Must be called at the end of the input and before anything else is appended to the same
    // string, or a waiting half would be lost or come out too late.
    void finish() {
        if (pendingHigh_ != 0) AppendUtf8(out_, kReplacementCharacter);
        pendingHigh_ = 0;
    }

private:
    std::string& out_;
    // 0 means that none is waiting, which works because 0 is not a surrogate.
    char32_t pendingHigh_ = 0;
};

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::string text;
    text.reserve(bytes.size());
    Utf16Decoder decoder(text);
    // Takes whole pairs, so an odd last byte is dropped: five bytes give the units at 0 and 2.
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        // Without the cast a byte from 0x80 up could be sign-extended and spoil the other half of
        // the unit.
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        decoder.add(bigEndian ? (char32_t{first} << 8 | second) : (char32_t{second} << 8 | first));
    }
    decoder.finish();
    return text;
}

// The file's text as UTF-8: a byte-order mark decides, else a NUL in the first
// two bytes tells UTF-16 without one, else the bytes are UTF-8 already.
std::string DecodeText(std::string_view bytes) {
    if (bytes.starts_with("\xef\xbb\xbf")) return std::string(bytes.substr(3));
    if (bytes.starts_with("\xff\xfe")) return DecodeUtf16(bytes.substr(2), false);
    if (bytes.starts_with("\xfe\xff")) return DecodeUtf16(bytes.substr(2), true);
    // A first character below U+0100 has one zero byte, and its place gives the order: a quote is
    // 22 00 in little-endian and 00 22 in big-endian.
    if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0') return DecodeUtf16(bytes, false);
    if (bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] != '\0') return DecodeUtf16(bytes, true);
    return std::string(bytes);
}

bool LooksLikePropertyList(std::string_view text) {
    if (text.starts_with("bplist")) return true;
    // "<" starts neither a key nor a comment in the text form, so this test does not take text
    // entries for XML.
    return Trimmed(text).starts_with("<");
}

// The slash belongs to words, and comments are looked for between tokens, so a//b is one word
// while a token starting with // is a comment.
bool IsUnquotedCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == '$' || c == ':' || c == '/';
}

struct SyntaxError {
    std::size_t line;
    std::string reason;
};

// A recursive-descent reader of the text form. Errors are thrown as
// SyntaxError and never leave this file.
class StringsTextParser {
public:
    explicit StringsTextParser(std::string_view text) : text_(text) {}

    // An error ends the reading but keeps the entries stored before it. The entry in progress is
    // lost, since storing is its last step.
    StringsParseResult parse() {
        StringsParseResult result;
        try {
            for (;;) {
                skipSpaceAndComments();
                if (atEnd()) break;
                std::string key = readString("a key");
                skipSpaceAndComments();
                std::string value;
                if (peek() == '=') {
                    ++at_;
                    skipSpaceAndComments();
                    value = readString("a value");
                    skipSpaceAndComments();
                } else {
                    value = key;  // "key"; stands for "key" = "key";
                }
                // At the end of the text peek() gives NUL, so a last entry without its semicolon
                // fails here too.
                if (peek() != ';') fail("expected \";\" after the entry");
                ++at_;
                // A key that appears again replaces the earlier value.
                result.entries.insert_or_assign(std::move(key), std::move(value));
            }
        } catch (const SyntaxError& error) {
            result.error = "line " + std::to_string(error.line) + ": " + error.reason;
        }
        return result;
    }

private:
    bool atEnd() const { return at_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[at_]; }
    // Needs a character to be left. Lines are counted here, so code that moves at_ directly may
    // step over known characters but not over a line end.
    char take() {
        const char c = text_[at_++];
        if (c == '\n') ++line_;
        return c;
    }
    [[noreturn]] void fail(std::string reason) const { throw SyntaxError{line_, std::move(reason)}; }

    void skipSpaceAndComments() {
        while (!atEnd()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                take();
            } else if (text_.substr(at_).starts_with("//")) {
                while (!atEnd() && peek() != '\n') take();
            } else if (text_.substr(at_).starts_with("/*")) {
                const std::size_t startLine = line_;
                at_ += 2;
                while (!atEnd() && !text_.substr(at_).starts_with("*/")) take();
                if (atEnd()) throw SyntaxError{startLine, "unterminated comment"};
                at_ += 2;
            } else {
                return;
            }
        }
    }

    std::string readString(const char* what) {
        if (peek() == '"') return readQuoted();
        std::string word;
        while (!atEnd() && IsUnquotedCharacter(peek())) word += take();
        // An unquoted word needs at least one character; an empty string has to be written as "".
        if (word.empty()) fail(std::string("expected ") + what);
        return word;
    }

    std::string readQuoted() {
        // Kept for the errors below, which then name the line of the opening quote, not the end of
        // the file.
        const std::size_t startLine = line_;
        take();  // the opening quote
        std::string text;
        Utf16Decoder units(text);
        for (;;) {
            if (atEnd()) throw SyntaxError{startLine, "unterminated quoted string"};
            const char c = take();
            if (c == '"') break;
            if (c != '\\') {
                // Settles a waiting surrogate before the plain character, so halves join only when
                // their escapes touch: \UD83D\UDE00 is one character, while \UD83Dx gives U+FFFD
                // and x. The bytes of a longer UTF-8 character can be copied singly, as none of
                // them equals a quote or a backslash.
                units.finish();
                text += c;
                continue;
            }
            if (atEnd()) throw SyntaxError{startLine, "unterminated quoted string"};
            const char escaped = take();
            if (escaped == 'u' || escaped == 'U') {
                units.add(readHexUnit());
                continue;
            }
            units.finish();
            text += escapedCharacter(escaped);
        }
        units.finish();
        return text;
    }

    // Takes one to four digits and leaves the rest as text: \U00412 is "A" followed by "2", and
    // \U41 before a space is "A" as well.
    char32_t readHexUnit() {
        char32_t unit = 0;
        int digits = 0;
        while (digits < 4 && !atEnd() && HexDigitValue(peek())) {
            unit = unit * 16 + static_cast<char32_t>(*HexDigitValue(take()));
            ++digits;
        }
        if (digits == 0) fail("\\U without hexadecimal digits");
        return unit;
    }

    char escapedCharacter(char escaped) {
        switch (escaped) {
            case 'n': return '\n';
            case 't': return '\t';
            case 'r': return '\r';
            case 'a': return '\a';
            case 'b': return '\b';
            case 'f': return '\f';
            case 'v': return '\v';
            // A single digit, not an octal number: \012 gives NUL and then "12".
            case '0': return '\0';
            default: return escaped;  // \" \\ \' and any other character stand for themselves
        }
    }

    // A view, so the text must outlive the parser; the entries own their strings.
    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

std::optional<StringsTable> TableFromPropertyList(const PlistValue& value) {
    const auto* dictionary = value.asDictionary();
    if (dictionary == nullptr) return std::nullopt;
    StringsTable table;
    for (const auto& [key, item] : *dictionary) {
        // Values that are not strings are left out without an error.
        if (const auto* text = item.asString()) table.emplace(key, *text);
    }
    return table;
}

}  // namespace

StringsParseResult ParseStringsText(std::string_view text) { return StringsTextParser(text).parse(); }

Expected<StringsTable> ReadStringsTable(const std::string& path) {
    const Expected<std::string> bytes = ReadFileContents(path);
    if (!bytes) return Failure(bytes.error());
    const std::string text = DecodeText(*bytes);
    // The raw bytes show the binary form and the decoded text shows XML, even when it was stored
    // as UTF-16. The parser below gets the binary form byte for byte and XML as UTF-8.
    if (LooksLikePropertyList(*bytes) || LooksLikePropertyList(text)) {
        if (const auto value = ParsePropertyList(bytes->starts_with("bplist") ? *bytes : text)) {
            if (auto table = TableFromPropertyList(*value)) return std::move(*table);
        }
        LogFormat("%@: not a property list of strings", path);
        return StringsTable{};
    }
    StringsParseResult result = ParseStringsText(text);
    if (result.error) LogFormat("%@: %@", path, *result.error);
    return std::move(result.entries);
}

}  // namespace platform
