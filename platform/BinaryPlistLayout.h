#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// Where the parts of a binary property list ("bplist00") lie: the trailer's
// tables, and for each object its kind, its count and where its contents start.
// Every answer stays inside the bytes; nothing means that what was asked for
// cannot be found there.
class BinaryPlistLayout {
public:
    enum Kind : unsigned {  // the high four bits of an object's marker
        kAsciiString = 0x5,
        kUtf16String = 0x6,
        kArray = 0xA,
        kSet = 0xC,
        kDictionary = 0xD,
    };

    struct Object {
        unsigned kind = 0;
        std::uint64_t count = 0;     // items, characters or bytes: the marker's low four bits or the integer after them
        std::uint64_t contents = 0;  // the offset of what follows the marker and the count
    };

    // Nothing when the trailer's tables do not fit the bytes.
    static std::optional<BinaryPlistLayout> Read(std::string_view bytes);

    std::uint64_t objectCount() const { return objectCount_; }
    std::uint64_t topObject() const { return topObject_; }

    std::optional<Object> object(std::uint64_t index) const;
    // The objects that an array, a set or a dictionary refers to (a dictionary's
    // keys first, then its values); none for an object of another kind.
    std::optional<std::vector<std::uint64_t>> references(const Object& object) const;
    // The object's count of units of unitSize bytes each, when they end before the offset table.
    std::optional<std::string_view> contents(const Object& object, std::uint64_t unitSize) const;

private:
    explicit BinaryPlistLayout(std::string_view bytes) : bytes_(bytes) {}
    std::optional<std::uint64_t> readNumber(std::uint64_t at, std::uint64_t size) const;

    std::string_view bytes_;
    unsigned offsetSize_ = 0;
    unsigned referenceSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t offsetTable_ = 0;
};

}  // namespace platform
