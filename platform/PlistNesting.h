#pragma once

#include <string_view>

namespace platform {

// Whether no value of a serialised property list (XML or binary) lies deeper than
// maximumDepth arrays and dictionaries. The property-list library descends
// recursively and runs out of stack on input nested a hundred thousand levels
// deep, so such input is refused before it gets there. Binary input whose
// object table cannot be walked, or that refers to itself, answers false.
bool PropertyListNestingWithin(std::string_view bytes, int maximumDepth);

}  // namespace platform
