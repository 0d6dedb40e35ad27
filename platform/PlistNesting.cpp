#include "platform/PlistNesting.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {
namespace {

// The XML form: open container tags less closed ones, skipping comments,
// CDATA sections and processing instructions, where tags are only text.
bool XmlNestingWithin(std::string_view text, int maximumDepth) {
    int depth = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const std::string_view rest = text.substr(at);
        std::string_view end;
        if (rest.starts_with("<!--")) end = "-->";
        else if (rest.starts_with("<![CDATA[")) end = "]]>";
        else if (rest.starts_with("<?") || rest.starts_with("<!")) end = ">";
        if (!end.empty()) {
            at = text.find(end, at);
            if (at == std::string_view::npos) return true;  // the parser will refuse it
            continue;
        }
        const bool closing = rest.starts_with("</");
        const std::string_view name = rest.substr(closing ? 2 : 1);
        if (!name.starts_with("array") && !name.starts_with("dict")) continue;
        const std::size_t close = rest.find('>');
        if (close == std::string_view::npos) return true;
        if (closing) {
            --depth;
        } else if (rest[close - 1] != '/' && ++depth > maximumDepth) {
            return false;
        }
    }
    return true;
}

// The binary form: a walk of the object graph from the top object, with an
// explicit stack and each object's height kept, so that shared objects are
// measured once.
class BinaryNesting {
public:
    explicit BinaryNesting(std::string_view bytes) : bytes_(bytes) {}

    bool within(int maximumDepth) {
        if (bytes_.size() < 8 + 32) return true;
        const std::string_view trailer = bytes_.substr(bytes_.size() - 32);
        offsetSize_ = static_cast<unsigned char>(trailer[6]);
        referenceSize_ = static_cast<unsigned char>(trailer[7]);
        count_ = number(trailer.substr(8, 8));
        const std::uint64_t top = number(trailer.substr(16, 8));
        offsetTable_ = number(trailer.substr(24, 8));
        if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8 || top >= count_ ||
            offsetTable_ > bytes_.size() || count_ > (bytes_.size() - offsetTable_) / offsetSize_) {
            return false;
        }
        height_.assign(count_, kUnvisited);
        struct Frame {
            std::uint64_t object;
            std::vector<std::uint64_t> children;
            std::size_t next = 0;
            int height = 1;
        };
        std::vector<Frame> path;
        auto enter = [&](std::uint64_t object) {
            auto children = childrenOf(object);
            if (!children) return false;
            height_[object] = kOnPath;
            path.push_back(Frame{object, std::move(*children)});
            return static_cast<int>(path.size()) <= maximumDepth;
        };
        if (!enter(top)) return false;
        while (!path.empty()) {
            Frame& frame = path.back();
            if (frame.next == frame.children.size()) {
                height_[frame.object] = frame.height;
                const int finished = frame.height;
                path.pop_back();
                if (!path.empty()) path.back().height = std::max(path.back().height, finished + 1);
                continue;
            }
            const std::uint64_t child = frame.children[frame.next++];
            if (child >= count_ || height_[child] == kOnPath) return false;
            if (height_[child] != kUnvisited) {
                if (static_cast<int>(path.size()) + height_[child] > maximumDepth) return false;
                frame.height = std::max(frame.height, height_[child] + 1);
            } else if (!enter(child)) {
                return false;
            }
        }
        return true;
    }

private:
    static constexpr int kUnvisited = -1;
    static constexpr int kOnPath = -2;

    static std::uint64_t number(std::string_view bigEndian) {
        std::uint64_t value = 0;
        for (char c : bigEndian) value = (value << 8) | static_cast<unsigned char>(c);
        return value;
    }

    std::optional<std::uint64_t> readNumber(std::uint64_t at, std::uint64_t size) const {
        if (at > bytes_.size() || size > bytes_.size() - at) return std::nullopt;
        return number(bytes_.substr(at, size));
    }

    // The objects that an array, set or dictionary refers to; none for any other
    // object; nothing when the object lies outside the bytes.
    std::optional<std::vector<std::uint64_t>> childrenOf(std::uint64_t object) const {
        const auto offset = readNumber(offsetTable_ + object * offsetSize_, offsetSize_);
        if (!offset || *offset >= offsetTable_) return std::nullopt;
        const auto marker = static_cast<unsigned char>(bytes_[*offset]);
        const unsigned type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) return std::vector<std::uint64_t>{};
        std::uint64_t at = *offset + 1;
        std::uint64_t items = marker & 0x0F;
        if (items == 0x0F) {
            const auto lengthMarker = readNumber(at, 1);
            if (!lengthMarker || (*lengthMarker >> 4) != 0x1 || (*lengthMarker & 0x0F) > 3) return std::nullopt;
            const std::uint64_t lengthSize = 1u << (*lengthMarker & 0x0F);
            const auto length = readNumber(at + 1, lengthSize);
            if (!length) return std::nullopt;
            items = *length;
            at += 1 + lengthSize;
        }
        if (type == 0xD) items *= 2;  // keys, then values
        if (items > (offsetTable_ - std::min(at, offsetTable_)) / referenceSize_) return std::nullopt;
        std::vector<std::uint64_t> children;
        children.reserve(items);
        for (std::uint64_t i = 0; i < items; ++i) {
            children.push_back(number(bytes_.substr(at + i * referenceSize_, referenceSize_)));
        }
        return children;
    }

    std::string_view bytes_;
    unsigned offsetSize_ = 0;
    unsigned referenceSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t offsetTable_ = 0;
    std::vector<int> height_;
};

}  // namespace

bool PropertyListNestingWithin(std::string_view bytes, int maximumDepth) {
    if (bytes.starts_with("bplist")) return BinaryNesting(bytes).within(maximumDepth);
    return XmlNestingWithin(bytes, maximumDepth);
}

}  // namespace platform
