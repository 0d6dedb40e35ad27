/*
 * Finds objects in a binary property list without decoding their values. Read checks the trailer
 * once, and the other methods build on the limits it established: the offset table lies within the
 * bytes and there is at least one object. A caller goes from an index to object(), then hands the
 * result to references() or contents(). The layout keeps only a view, so the bytes must outlive
 * it.
 */
#include "platform/BinaryPlistLayout.h"

#include <algorithm>

namespace platform {
namespace {

constexpr std::size_t kHeaderSize = 8;  // "bplist00"
constexpr std::size_t kTrailerSize = 32;

std::uint64_t BigEndianNumber(std::string_view bytes) {
    std::uint64_t value = 0;
    // The cast stops a byte of 0x80 or more from being sign-extended over the higher bits. The
    // bytes 0x01 0x02 give 258.
    for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

// Data, texts and containers: their count follows as an integer when it does
// not fit the marker's low four bits.
bool HasCount(unsigned kind) {
    switch (kind) {
        case 0x4:
        case BinaryPlistLayout::kAsciiString:
        case BinaryPlistLayout::kUtf16String:
        case 0x7:
        case BinaryPlistLayout::kArray:
        case BinaryPlistLayout::kSet:
        case BinaryPlistLayout::kDictionary: return true;
        default: return false;
    }
}

}  // namespace

std::optional<BinaryPlistLayout> BinaryPlistLayout::Read(std::string_view bytes) {
    if (bytes.size() < kHeaderSize + kTrailerSize) return std::nullopt;
    BinaryPlistLayout layout(bytes);
    const std::string_view trailer = bytes.substr(bytes.size() - kTrailerSize);
    layout.offsetSize_ = static_cast<unsigned char>(trailer[6]);
    layout.referenceSize_ = static_cast<unsigned char>(trailer[7]);
    layout.objectCount_ = BigEndianNumber(trailer.substr(8, 8));
    layout.topObject_ = BigEndianNumber(trailer.substr(16, 8));
    layout.offsetTable_ = BigEndianNumber(trailer.substr(24, 8));
    // The size limits come first because offsetSize_ is a divisor below. Dividing the room left,
    // rather than multiplying the count, keeps a huge objectCount_ from wrapping round and
    // passing.
    if (layout.offsetSize_ < 1 || layout.offsetSize_ > 8 || layout.referenceSize_ < 1 || layout.referenceSize_ > 8 ||
        layout.topObject_ >= layout.objectCount_ || layout.offsetTable_ > bytes.size() ||
        layout.objectCount_ > (bytes.size() - layout.offsetTable_) / layout.offsetSize_) {
        return std::nullopt;
    }
    return layout;
}

std::optional<std::uint64_t> BinaryPlistLayout::readNumber(std::uint64_t at, std::uint64_t size) const {
    // Comparing size with the room left avoids at + size, which could wrap.
    if (at > bytes_.size() || size > bytes_.size() - at) return std::nullopt;
    return BigEndianNumber(bytes_.substr(at, size));
}

std::optional<BinaryPlistLayout::Object> BinaryPlistLayout::object(std::uint64_t index) const {
    if (index >= objectCount_) return std::nullopt;
    const auto offset = readNumber(offsetTable_ + index * offsetSize_, offsetSize_);
    // Objects lie before the offset table; this also keeps the marker read below within the bytes.
    if (!offset || *offset >= offsetTable_) return std::nullopt;
    const auto marker = static_cast<unsigned char>(bytes_[*offset]);
    // A marker of 0xD3 gives kind 0xD and count 3, with the contents starting one byte further on.
    Object found{static_cast<unsigned>(marker >> 4), static_cast<std::uint64_t>(marker & 0x0F), *offset + 1};
    if (HasCount(found.kind) && found.count == 0x0F) {
        const auto countMarker = readNumber(found.contents, 1);
        // The count must be an integer object of 1, 2, 4 or 8 bytes. For 0x5F 0x11 0x01 0x00 the
        // size is 2, the count 256, and the contents start four bytes after the marker.
        if (!countMarker || (*countMarker >> 4) != 0x1 || (*countMarker & 0x0F) > 3) return std::nullopt;
        const std::uint64_t countSize = 1u << (*countMarker & 0x0F);
        const auto count = readNumber(found.contents + 1, countSize);
        if (!count) return std::nullopt;
        found.count = *count;
        found.contents += 1 + countSize;
    }
    return found;
}

std::optional<std::vector<std::uint64_t>> BinaryPlistLayout::references(const Object& object) const {
    if (object.kind != kArray && object.kind != kSet && object.kind != kDictionary) {
        return std::vector<std::uint64_t>{};
    }
    std::uint64_t items = object.count;
    if (object.kind == kDictionary) {
        if (items > UINT64_MAX / 2) return std::nullopt;
        items *= 2;  // keys, then values
    }
    // The min turns contents beyond the table into zero room instead of a wrapped difference. The
    // check also bounds the reserve below by the size of the data.
    if (items > (offsetTable_ - std::min(object.contents, offsetTable_)) / referenceSize_) return std::nullopt;
    std::vector<std::uint64_t> found;
    found.reserve(items);
    for (std::uint64_t i = 0; i < items; ++i) {
        found.push_back(BigEndianNumber(bytes_.substr(object.contents + i * referenceSize_, referenceSize_)));
    }
    return found;
}

std::optional<std::string_view> BinaryPlistLayout::contents(const Object& object, std::uint64_t unitSize) const {
    // unitSize must not be zero, as it divides here; once this holds, the product below cannot
    // overflow.
    if (object.contents > offsetTable_ || object.count > (offsetTable_ - object.contents) / unitSize) {
        return std::nullopt;
    }
    return bytes_.substr(object.contents, object.count * unitSize);
}

}  // namespace platform
