#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

inline std::string FromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex: " + hex);
    std::string bytes;
    for (std::size_t at = 0; at < hex.size(); at += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    }
    return bytes;
}

// A binary property list of the objects given in hex, object 0 on top, with
// one-byte offsets and references.
inline std::string BinaryPropertyList(const std::vector<std::string>& objectsInHex) {
    std::string bytes = "bplist00";
    std::string offsets;
    for (const std::string& object : objectsInHex) {
        offsets += static_cast<char>(bytes.size());
        bytes += FromHex(object);
    }
    const std::size_t offsetTable = bytes.size();
    bytes += offsets;
    bytes += std::string(6, '\0') + "\x01\x01";
    for (const std::uint64_t number :
         {std::uint64_t{objectsInHex.size()}, std::uint64_t{0}, std::uint64_t{offsetTable}}) {
        for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>(number >> shift);
    }
    return bytes;
}

// {"a" U+0000: true} in 52 bytes: the property-list library aborts the process on its key.
inline std::string DictionaryWithUtf16KeyHoldingNul() {
    return FromHex(
        "62706c6973743030d10102620061000009080b1000000000000001010000000000000003000000000000000000000000"
        "00000011");
}

struct HostilePropertyList {
    const char* name;
    std::string bytes;
};

// Binary property lists with a dictionary key that holds NUL (the property-list
// library aborts the process on one in UTF-16 and cuts one in ASCII short) or
// that is no text at all: each reads as nothing.
inline std::vector<HostilePropertyList> HostilePropertyLists() {
    return {
        {"Utf16KeyHoldingNul", DictionaryWithUtf16KeyHoldingNul()},
        {"AsciiKeyHoldingNul", BinaryPropertyList({"d10102", "526100", "5162"})},
        {"Utf16KeyOfNulOnly", BinaryPropertyList({"d10102", "610000", "5162"})},
        {"Utf16KeyNulAfterHighSurrogate", BinaryPropertyList({"d10102", "62d8000000", "5162"})},
        {"KeyInANestedDictionary", BinaryPropertyList({"a101", "d10203", "6200610000", "5162"})},
        {"IntegerKey", BinaryPropertyList({"d10102", "1005", "5162"})},
        {"DictionaryKey", BinaryPropertyList({"d10102", "d0", "5162"})},
        {"KeyLongerThanTheObjects", BinaryPropertyList({"d10102", "5f10ff61", "5162"})},
        {"KeyOutsideTheObjectTable", BinaryPropertyList({"d10902", "5161", "5162"})},
    };
}

}  // namespace testsupport
