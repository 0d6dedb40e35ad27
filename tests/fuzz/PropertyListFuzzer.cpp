// Any bytes through the property-list reader, from memory and from a file: a
// value or nothing, never a crash. A value read is also written as XML and that
// text read again, as the programs do with a record they update.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Plist.h"
#include "tests/fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto value = platform::ParsePropertyList(bytes)) {
        (void)platform::ParsePropertyList(platform::SerializePropertyListXml(*value));
    }
    const std::string path = fuzzing::ScratchFolder() + "/record.plist";
    fuzzing::WriteInput(path, data, size);
    (void)platform::ReadPropertyListDictionary(path);
    return 0;
}
