/*
 * Refuses a binary property list that has, among the objects reached from its top object, a
 * dictionary key that is no string or contains a NUL. The walk keeps its own stack of object
 * indexes instead of recursing. Bytes without the binary header, or whose layout cannot be read,
 * pass unjudged.
 */
#include "platform/PlistKeys.h"

#include <cstdint>
#include <vector>

#include "platform/BinaryPlistLayout.h"

namespace platform {
namespace {

bool HasNoNulUnit(std::string_view units, std::size_t unitSize) {
    // A unit counts as NUL only when all its bytes are zero: UTF-16 00 41 is the letter A and
    // passes, 00 00 does not.
    for (std::size_t at = 0; at < units.size(); at += unitSize) {
        if (units.substr(at, unitSize).find_first_not_of('\0') == std::string_view::npos) return false;
    }
    return true;
}

bool IsTextWithoutNul(const BinaryPlistLayout& layout, std::uint64_t index) {
    const auto key = layout.object(index);
    if (!key) return false;
    std::size_t unitSize = 0;
    if (key->kind == BinaryPlistLayout::kAsciiString)
        unitSize = 1;
    else if (key->kind == BinaryPlistLayout::kUtf16String)
        unitSize = 2;
    else
        return false;
    const auto units = layout.contents(*key, unitSize);
    return units && HasNoNulUnit(*units, unitSize);
}

// Each object that the top object reaches, once; every dictionary's keys checked.
bool ReachedKeysAreTexts(const BinaryPlistLayout& layout) {
    std::vector<bool> seen(layout.objectCount(), false);
    std::vector<std::uint64_t> pending{layout.topObject()};
    while (!pending.empty()) {
        const std::uint64_t index = pending.back();
        pending.pop_back();
        if (index >= seen.size()) return false;
        // Shared objects are examined once, and reference cycles come to an end.
        if (seen[index]) continue;
        seen[index] = true;
        const auto object = layout.object(index);
        if (!object) return false;
        const auto references = layout.references(*object);
        if (!references) return false;
        if (object->kind == BinaryPlistLayout::kDictionary) {
            // The first half of the references are keys, the second half their values: of 4, the
            // keys are 0 and 1.
            for (std::size_t key = 0; key < references->size() / 2; ++key) {
                if (!IsTextWithoutNul(layout, (*references)[key])) return false;
            }
        }
        pending.insert(pending.end(), references->begin(), references->end());
    }
    return true;
}

}  // namespace

bool PropertyListKeysAreTexts(std::string_view bytes) {
    if (!bytes.starts_with("bplist")) return true;
    const auto layout = BinaryPlistLayout::Read(bytes);
    return !layout || ReachedKeysAreTexts(*layout);
}

}  // namespace platform
