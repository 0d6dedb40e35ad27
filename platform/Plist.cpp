/*
 * Moves property lists between their stored bytes and a tree of PlistValue. Reading runs
 * ParsePropertyList, which checks the raw bytes first, lets libplist build its node tree and has
 * Convert copy that tree recursively, so no result points into libplist's memory. The file readers
 * add error codes on top. Writing goes without libplist: XmlWriter walks the tree and appends XML
 * text, which is then handed on whole to be written to the file.
 */
#include "platform/Plist.h"

#include <plist/plist.h>

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/PlistKeys.h"
#include "platform/PlistNesting.h"

namespace platform {

// ---------------------------------------------------------------------------
// PlistValue

PlistValue::PlistValue(bool value) : value_(value) {}
PlistValue::PlistValue(std::int64_t value) : value_(value) {}
// Only a number above INT64_MAX stays unsigned; 5 becomes an int64_t whichever integer constructor
// got it. operator== compares the stored alternatives, so without this rule two equal numbers
// could differ, and asInteger would miss small unsigned ones.
PlistValue::PlistValue(std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        value_ = value;
    } else {
        value_ = static_cast<std::int64_t>(value);
    }
}
PlistValue::PlistValue(double value) : value_(value) {}
PlistValue::PlistValue(std::string value) : value_(std::move(value)) {}
PlistValue::PlistValue(PlistDate value) : value_(value) {}
PlistValue::PlistValue(PlistData value) : value_(std::move(value)) {}
PlistValue::PlistValue(PlistArray value) : value_(std::move(value)) {}
PlistValue::PlistValue(PlistDictionary value) : value_(std::move(value)) {}

PlistType PlistValue::type() const {
    // The numbers are positions in the variant that the header declares, so a change in its order
    // must be repeated here. Both integer alternatives count as one type.
    switch (value_.index()) {
        case 0: return PlistType::Boolean;
        case 1:
        case 2: return PlistType::Integer;
        case 3: return PlistType::Real;
        case 4: return PlistType::String;
        case 5: return PlistType::Date;
        case 6: return PlistType::Data;
        case 7: return PlistType::Array;
        default: return PlistType::Dictionary;
    }
}

const std::string* PlistValue::asString() const { return std::get_if<std::string>(&value_); }
const PlistArray* PlistValue::asArray() const { return std::get_if<PlistArray>(&value_); }
PlistArray* PlistValue::asArray() { return std::get_if<PlistArray>(&value_); }
const PlistDictionary* PlistValue::asDictionary() const { return std::get_if<PlistDictionary>(&value_); }
PlistDictionary* PlistValue::asDictionary() { return std::get_if<PlistDictionary>(&value_); }
const PlistDate* PlistValue::asDate() const { return std::get_if<PlistDate>(&value_); }
const PlistData* PlistValue::asData() const { return std::get_if<PlistData>(&value_); }

std::optional<std::int64_t> PlistValue::asInteger() const {
    if (const auto* number = std::get_if<std::int64_t>(&value_)) return *number;
    return std::nullopt;
}

std::optional<std::uint64_t> PlistValue::asUnsignedInteger() const {
    if (const auto* big = std::get_if<std::uint64_t>(&value_)) return *big;
    if (const auto* number = std::get_if<std::int64_t>(&value_); number && *number >= 0) {
        return static_cast<std::uint64_t>(*number);
    }
    return std::nullopt;
}

std::optional<double> PlistValue::asReal() const {
    if (const auto* real = std::get_if<double>(&value_)) return *real;
    if (const auto* number = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*number);
    if (const auto* big = std::get_if<std::uint64_t>(&value_)) return static_cast<double>(*big);
    return std::nullopt;
}

std::optional<bool> PlistValue::boolValue() const {
    if (const auto* flag = std::get_if<bool>(&value_)) return *flag;
    if (const auto* number = std::get_if<std::int64_t>(&value_)) return *number != 0;
    // This alternative holds only values above INT64_MAX, so it cannot be zero.
    if (std::holds_alternative<std::uint64_t>(value_)) return true;
    if (const auto* real = std::get_if<double>(&value_)) return *real != 0;
    if (const auto* text = std::get_if<std::string>(&value_)) {
        // Skips white space, then one sign, then zeros, and judges the character that follows. "
        // +007" stops at 7 and is true; "000" runs out and is false; "0.5" stops at the point and
        // is false.
        std::size_t at = 0;
        while (at < text->size() && std::isspace(static_cast<unsigned char>((*text)[at]))) ++at;
        if (at < text->size() && ((*text)[at] == '+' || (*text)[at] == '-')) ++at;
        while (at < text->size() && (*text)[at] == '0') ++at;
        if (at >= text->size()) return false;
        const char first = (*text)[at];
        return first == 'Y' || first == 'y' || first == 'T' || first == 't' || (first >= '1' && first <= '9');
    }
    return std::nullopt;
}

namespace {

[[noreturn]] void RaiseWrongType(const char* wanted) {
    throw Exception(kInvalidArgumentException, std::string("property-list value is not ") + wanted);
}

}  // namespace

const std::string& PlistValue::string() const {
    if (const auto* text = asString()) return *text;
    RaiseWrongType("a string");
}

const PlistArray& PlistValue::array() const {
    if (const auto* items = asArray()) return *items;
    RaiseWrongType("an array");
}

const PlistDictionary& PlistValue::dictionary() const {
    if (const auto* entries = asDictionary()) return *entries;
    RaiseWrongType("a dictionary");
}

bool PlistValue::operator==(const PlistValue& other) const { return value_ == other.value_; }

// ---------------------------------------------------------------------------
// Reading through libplist

namespace {

// Used twice: for the check of the raw bytes before libplist parses them, and for Convert's
// recursion, which counts the top value as 0.
constexpr int kMaximumDepth = 512;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

struct MallocFree {
    void operator()(void* memory) const { std::free(memory); }
};

// libplist hands the binary serialisation of a lone node back; its first
// object starts right after the 8-byte "bplist00" header.
std::optional<std::string> LoneNodeAsBinary(plist_t node) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    std::unique_ptr<char, MallocFree> owned(bytes);
    // Nine bytes are the header and the object's marker; callers may therefore read index 8
    // unchecked.
    if (bytes == nullptr || length < 9) return std::nullopt;
    return std::string(bytes, length);
}

// The public date accessor truncates to 32-bit seconds, which loses dates
// before 1933 or after 2069; the binary form carries the full double.
std::optional<PlistDate> ReadDate(plist_t node) {
    const auto binary = LoneNodeAsBinary(node);
    // A date is the marker 0x33, whose low digit 3 means 2^3 = 8 bytes, and then those bytes: 8 +
    // 1 + 8 = 17.
    if (!binary || binary->size() < 17 || static_cast<unsigned char>((*binary)[8]) != 0x33) return std::nullopt;
    std::uint64_t bits = 0;
    // The double is stored with its highest byte first. 3F F0 followed by six zero bytes gives
    // 0x3FF0000000000000, which is 1.0, one second after the reference date.
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<unsigned char>((*binary)[9 + i]);
    return PlistDate{std::bit_cast<double>(bits)};
}

// libplist keeps every integer in 64 bits; only its binary form tells a
// negative number (8 bytes) from an unsigned one above INT64_MAX (16 bytes).
std::optional<PlistValue> ReadInteger(plist_t node) {
    uint64_t raw = 0;
    plist_get_uint_val(node, &raw);
    if (raw <= static_cast<uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return PlistValue(static_cast<std::int64_t>(raw));
    }
    const auto binary = LoneNodeAsBinary(node);
    if (!binary) return std::nullopt;
    // The low digit of 0x14 means 2^4 = 16 bytes. With all 64 bits set, raw is
    // 18446744073709551615 under this marker and -1 under any other.
    if (static_cast<unsigned char>((*binary)[8]) == 0x14) return PlistValue(static_cast<std::uint64_t>(raw));
    return PlistValue(static_cast<std::int64_t>(raw));
}

std::optional<PlistValue> Convert(plist_t node, int depth);

std::optional<PlistValue> ConvertArray(plist_t node, int depth) {
    PlistArray items;
    const uint32_t count = plist_array_get_size(node);
    items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        auto item = Convert(plist_array_get_item(node, i), depth + 1);
        // One item that cannot be converted fails the whole array, and through it the whole list,
        // so callers do not get a partial tree.
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
    }
    return PlistValue(std::move(items));
}

std::optional<PlistValue> ConvertDictionary(plist_t node, int depth) {
    PlistDictionary entries;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    std::unique_ptr<void, MallocFree> ownedIterator(iterator);
    for (;;) {
        char* key = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, iterator, &key, &child);
        // The key is a copy made for this round and freed at its end; the child still belongs to
        // the tree.
        std::unique_ptr<char, MallocFree> ownedKey(key);
        if (child == nullptr) break;
        if (key == nullptr) return std::nullopt;
        auto value = Convert(child, depth + 1);
        if (!value) return std::nullopt;
        // Should a key come twice, the later value replaces the earlier.
        entries.insert_or_assign(std::string(key), std::move(*value));
    }
    return PlistValue(std::move(entries));
}

std::optional<PlistValue> Convert(plist_t node, int depth) {
    // A null node is also what a failed parse leaves as root. The depth limit bounds the recursion
    // through nested arrays and dictionaries.
    if (node == nullptr || depth > kMaximumDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return PlistValue(flag != 0);
        }
        case PLIST_UINT: return ReadInteger(node);
        case PLIST_REAL: {
            double real = 0;
            plist_get_real_val(node, &real);
            return PlistValue(real);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            if (text == nullptr) return std::nullopt;
            return PlistValue(std::string(text, length));
        }
        case PLIST_DATE: {
            const auto date = ReadDate(node);
            if (!date) return std::nullopt;
            return PlistValue(*date);
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            PlistData data;
            if (bytes != nullptr) data.bytes.assign(bytes, bytes + length);
            return PlistValue(std::move(data));
        }
        case PLIST_UID: {
            uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            // PlistValue has no type of its own for a UID: 5 becomes a dictionary with the single
            // entry CF$UID = 5, and the writer puts it out as such.
            return PlistValue(PlistDictionary{{"CF$UID", PlistValue(uid)}});
        }
        case PLIST_ARRAY: return ConvertArray(node, depth);
        case PLIST_DICT: return ConvertDictionary(node, depth);
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<PlistValue> ParsePropertyList(std::string_view bytes) {
    // libplist takes the length as 32 bits; a longer input would be cut short by the cast below.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    // Both checks must come before libplist sees the bytes: Convert could refuse deep nesting only
    // after the parser had gone through it. Convert also takes keys as C strings, so a key made of
    // "a", NUL and "b" would turn into "a" and could collide with another.
    if (!PropertyListNestingWithin(bytes, kMaximumDepth) || !PropertyListKeysAreTexts(bytes)) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    PlistHandle owned(root);
    return Convert(root, 0);
}

namespace {

class PlistErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "property list"; }
    std::string message(int value) const override {
        switch (static_cast<PlistError>(value)) {
            case PlistError::Damaged: return "not a property list, or a damaged one";
            case PlistError::NotADictionary: return "the property list is no dictionary";
        }
        return "unknown property list error";
    }
};

}  // namespace

std::error_code make_error_code(PlistError error) {
    // An error_code keeps a pointer to its category and compares it by address, so all codes must
    // share this one object, which lives until the program ends.
    static const PlistErrorCategory category;
    return {static_cast<int>(error), category};
}

Expected<PlistValue> ReadPropertyList(const std::string& path) {
    const Expected<std::string> contents = ReadFileContents(path);
    // System errors pass through unchanged; whatever the parser refuses, empty contents included,
    // becomes Damaged.
    if (!contents) return Failure(contents.error());
    std::optional<PlistValue> value = ParsePropertyList(*contents);
    if (!value) return Failure(make_error_code(PlistError::Damaged));
    return std::move(*value);
}

Expected<PlistDictionary> ReadPropertyListDictionary(const std::string& path) {
    Expected<PlistValue> value = ReadPropertyList(path);
    if (!value) return Failure(value.error());
    if (value->asDictionary() == nullptr) return Failure(make_error_code(PlistError::NotADictionary));
    return std::move(*value->asDictionary());
}

std::optional<std::string> StringForKey(const PlistDictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end() || found->second.asString() == nullptr) return std::nullopt;
    return *found->second.asString();
}

// ---------------------------------------------------------------------------
// Writing XML

namespace {

// Enough for text between tags, the only place it is used; quotes would matter in attributes
// alone. Multi-byte UTF-8 passes untouched, as none of its bytes can equal these three characters.
void AppendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
}

void AppendBase64(std::string& out, const std::vector<std::uint8_t>& bytes, const std::string& indent) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    constexpr std::size_t kBytesPerLine = 51;  // 68 characters of text
    // 51 is a multiple of 3, so full lines end on a whole group (17 groups of 4 characters) and
    // padding can occur in the last line alone. Empty data writes no line.
    for (std::size_t line = 0; line < bytes.size(); line += kBytesPerLine) {
        out += indent;
        const std::size_t end = std::min(bytes.size(), line + kBytesPerLine);
        for (std::size_t at = line; at < end; at += 3) {
            // Three bytes make 24 bits, cut into four 6-bit indexes; absent bytes count as zero
            // and show as "=". The lone byte 0x4D gives group 0x4D0000, indexes 19 and 16, and so
            // "TQ==".
            const std::uint32_t group = (std::uint32_t{bytes[at]} << 16) |
                                        (at + 1 < end ? std::uint32_t{bytes[at + 1]} << 8 : 0) |
                                        (at + 2 < end ? std::uint32_t{bytes[at + 2]} : 0);
            out += kAlphabet[(group >> 18) & 63];
            out += kAlphabet[(group >> 12) & 63];
            out += at + 1 < end ? kAlphabet[(group >> 6) & 63] : '=';
            out += at + 2 < end ? kAlphabet[group & 63] : '=';
        }
        out += '\n';
    }
}

// Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Counts from 0000-03-01 instead, so that a leap day falls at the end of its year. Day 0
    // becomes 719468: era 4, day 135080 of it, year 369, day of year 306, shifted month 10, which
    // comes out as 1970-01-01.
    days += 719468;
    // An era is 400 years or 146097 days. Division truncates towards zero, so negative days are
    // moved down first: -1 gives era -1 and day 146096 of it.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February close the shifted year, so they belong to the next calendar year: 369 +
    // 1600 + 1 = 1970.
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

std::string DateText(const PlistDate& date) {
    constexpr double kSecondsFrom1970To2001 = 978307200.0;
    // Rounds down, not towards zero, so fractions before 1970 also fall to the earlier second.
    const double unixSeconds = std::floor(date.secondsSince2001 + kSecondsFrom1970To2001);
    // Keeps the cast below within range, and the year short enough for the buffer; 1e15 seconds
    // are some 31.7 million years. Such dates are written as this fixed text.
    if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) > 1e15) return "0001-01-01T00:00:00Z";
    const auto total = static_cast<std::int64_t>(unixSeconds);
    std::int64_t days = total / 86400;
    std::int64_t seconds = total % 86400;
    // A remainder before 1970 is negative. One second before it gives day 0 and -1 second, turned
    // into day -1 and 86399, or 1969-12-31T23:59:59Z.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(year), month, day,
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string RealText(double real) {
    if (std::isnan(real)) return "nan";
    if (std::isinf(real)) return real > 0 ? "+infinity" : "-infinity";
    char text[64];
    // Writes the shortest text that reads back as the same double, whatever the locale: 0.1 stays
    // "0.1". That needs at most 24 characters, so the result is not tested. No NUL is added, hence
    // the length from result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, real);
    return std::string(text, result.ptr);
}

// Builds one document in out_: write appends a value and calls itself for nested ones, and finish
// adds the frame and moves the text out.
class XmlWriter {
public:
    std::string finish(const PlistValue& value) {
        out_ =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n";
        write(value, 0);
        out_ += "</plist>\n";
        return std::move(out_);
    }

private:
    // Each call starts at the beginning of a line and ends with a line break; the recursion relies
    // on that for its indentation.
    void write(const PlistValue& value, int depth) {
        const std::string indent(static_cast<std::size_t>(depth), '\t');
        out_ += indent;
        if (const auto* items = value.asArray()) {
            if (items->empty()) {
                out_ += "<array/>\n";
                return;
            }
            out_ += "<array>\n";
            for (const auto& item : *items) write(item, depth + 1);
            out_ += indent + "</array>\n";
        } else if (const auto* entries = value.asDictionary()) {
            if (entries->empty()) {
                out_ += "<dict/>\n";
                return;
            }
            out_ += "<dict>\n";
            for (const auto& [key, item] : *entries) {
                out_ += indent + "\t<key>";
                AppendEscaped(out_, key);
                out_ += "</key>\n";
                write(item, depth + 1);
            }
            out_ += indent + "</dict>\n";
        } else if (const auto* data = value.asData()) {
            out_ += "<data>\n";
            AppendBase64(out_, data->bytes, indent);
            out_ += indent + "</data>\n";
        } else {
            out_ += scalar(value);
            out_ += '\n';
        }
    }

    // Receives only what write has not handled, no array, dictionary or data, so the accessors
    // dereferenced here hold a value and the default case is a string.
    static std::string scalar(const PlistValue& value) {
        switch (value.type()) {
            case PlistType::Boolean: return *value.boolValue() ? "<true/>" : "<false/>";
            case PlistType::Integer: {
                if (const auto number = value.asInteger()) return "<integer>" + std::to_string(*number) + "</integer>";
                // asInteger is empty just for numbers above INT64_MAX, which the unsigned accessor
                // then delivers.
                return "<integer>" + std::to_string(*value.asUnsignedInteger()) + "</integer>";
            }
            case PlistType::Real: return "<real>" + RealText(*value.asReal()) + "</real>";
            case PlistType::Date: return "<date>" + DateText(*value.asDate()) + "</date>";
            default: {
                std::string text = "<string>";
                AppendEscaped(text, value.string());
                return text + "</string>";
            }
        }
    }

    std::string out_;
};

}  // namespace

std::string SerializePropertyListXml(const PlistValue& value) { return XmlWriter().finish(value); }

Status WritePropertyListAtomically(const std::string& path, const PlistValue& value) {
    // The whole text exists before the file is touched.
    return WriteFileAtomically(path, SerializePropertyListXml(value));
}

}  // namespace platform
