/*
 * Takes over both strings, which the accessors then hand out by reference.
 */
#include "platform/Exception.h"

#include <utility>

namespace platform {

Exception::Exception(std::string name, std::string reason) : name_(std::move(name)), reason_(std::move(reason)) {}

}  // namespace platform
