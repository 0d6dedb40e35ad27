// Any bytes through the strings-table reader in all its forms (the text form in
// UTF-8 or UTF-16, with or without a byte-order mark, and property lists): a
// table or nothing, with at most a log line, never a crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/StringsTable.h"
#include "tests/fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)platform::ParseStringsText(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string path = fuzzing::ScratchFolder() + "/Localizable.strings";
    fuzzing::WriteInput(path, data, size);
    (void)platform::ReadStringsTable(path);
    return 0;
}
