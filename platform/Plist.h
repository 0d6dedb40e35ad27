#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/Expected.h"

namespace platform {

class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue>;

struct PlistDate {
    double secondsSince2001 = 0;  // the reference date of property lists
    bool operator==(const PlistDate&) const = default;
};

struct PlistData {
    std::vector<std::uint8_t> bytes;
    bool operator==(const PlistData&) const = default;
};

enum class PlistType { Boolean, Integer, Real, String, Date, Data, Array, Dictionary };

// A property-list value. The typed getters (string(), dictionary(), ...) raise
// platform::Exception for a value of another type; the as...() accessors answer
// nothing instead.
class PlistValue {
public:
    PlistValue() : value_(std::string()) {}  // an empty text; lets dictionary[key] = value compile
    PlistValue(bool value);
    PlistValue(int value) : PlistValue(static_cast<std::int64_t>(value)) {}
    PlistValue(std::int64_t value);
    PlistValue(std::uint64_t value);  // integers above INT64_MAX
    PlistValue(double value);
    PlistValue(std::string value);
    PlistValue(const char* value) : PlistValue(std::string(value)) {}
    PlistValue(PlistDate value);
    PlistValue(PlistData value);
    PlistValue(PlistArray value);
    PlistValue(PlistDictionary value);

    PlistType type() const;

    const std::string* asString() const;
    const PlistArray* asArray() const;
    PlistArray* asArray();
    const PlistDictionary* asDictionary() const;
    PlistDictionary* asDictionary();
    std::optional<std::int64_t> asInteger() const;           // Integer only
    std::optional<std::uint64_t> asUnsignedInteger() const;  // an Integer that is not negative
    std::optional<double> asReal() const;                    // Real or Integer
    const PlistDate* asDate() const;
    const PlistData* asData() const;
    // A truth value as frameworks read it: Boolean, a number that is not zero,
    // or a text starting with Y, y, T, t or a non-zero digit. Nothing for other types.
    std::optional<bool> boolValue() const;

    const std::string& string() const;
    const PlistArray& array() const;
    const PlistDictionary& dictionary() const;

    bool operator==(const PlistValue& other) const;

private:
    std::variant<bool, std::int64_t, std::uint64_t, double, std::string, PlistDate, PlistData, PlistArray,
                 PlistDictionary>
        value_;
};

// Why a file holds no property list that can be used, beside the system's own
// errors (a missing or unreadable file).
enum class PlistError {
    Damaged = 1,     // not a property list, or a damaged one
    NotADictionary,  // a property list whose top level is no dictionary
};
std::error_code make_error_code(PlistError error);

// Reads a property list in XML or binary form. The error says why there is
// none: the file is missing or unreadable, or PlistError::Damaged.
[[nodiscard]] Expected<PlistValue> ReadPropertyList(const std::string& path);
// The same, and PlistError::NotADictionary unless the top level is a dictionary.
[[nodiscard]] Expected<PlistDictionary> ReadPropertyListDictionary(const std::string& path);
std::optional<PlistValue> ParsePropertyList(std::string_view bytes);

std::string SerializePropertyListXml(const PlistValue& value);
// Writes XML to a temporary file in the same folder, flushes it and renames it
// over the target. When any step fails the target is unchanged.
[[nodiscard]] Status WritePropertyListAtomically(const std::string& path, const PlistValue& value);

// The value under key when it is a text; nothing otherwise.
std::optional<std::string> StringForKey(const PlistDictionary& dictionary, const std::string& key);

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::PlistError> : std::true_type {};
