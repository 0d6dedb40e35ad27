#include "platform/PlistNesting.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/BinaryPlistLayout.h"

namespace platform {
namespace {

// The XML form: open container tags less closed ones, skipping comments,
// CDATA sections and processing instructions, where tags are only text.
bool XmlNestingWithin(std::string_view text, int maximumDepth) {
    int depth = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const std::string_view rest = text.substr(at);
        std::string_view end;
        if (rest.starts_with("<!--"))
            end = "-->";
        else if (rest.starts_with("<![CDATA["))
            end = "]]>";
        else if (rest.starts_with("<?") || rest.starts_with("<!"))
            end = ">";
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
    explicit BinaryNesting(const BinaryPlistLayout& layout) : layout_(layout) {}

    bool within(int maximumDepth) {
        height_.assign(layout_.objectCount(), kUnvisited);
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
        if (!enter(layout_.topObject())) return false;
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
            if (child >= layout_.objectCount() || height_[child] == kOnPath) return false;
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

    // The objects that an array, set or dictionary refers to; none for any other
    // object; nothing when the object lies outside the bytes.
    std::optional<std::vector<std::uint64_t>> childrenOf(std::uint64_t index) const {
        const auto object = layout_.object(index);
        if (!object) return std::nullopt;
        return layout_.references(*object);
    }

    const BinaryPlistLayout& layout_;
    std::vector<int> height_;
};

}  // namespace

bool PropertyListNestingWithin(std::string_view bytes, int maximumDepth) {
    if (bytes.starts_with("bplist")) {
        if (bytes.size() < 8 + 32) return true;  // the parser will refuse it
        const auto layout = BinaryPlistLayout::Read(bytes);
        return layout && BinaryNesting(*layout).within(maximumDepth);
    }
    return XmlNestingWithin(bytes, maximumDepth);
}

}  // namespace platform
