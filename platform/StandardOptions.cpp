/*
 * Compares the first argument with two fixed words and, on a match, builds the whole answer in
 * memory before writing and flushing it.
 */
#include "platform/StandardOptions.h"

#include <cstdio>

namespace platform {

bool AnswerStandardOption(int argc, char* const argv[], const ProgramDescription& program) {
    if (argc < 2) return false;
    const std::string_view option = argv[1];
    std::string text;
    if (option == "--version") {
        text = program.name + " " + program.version + "\n";
    } else if (option == "--help") {
        text = program.name + " - " + program.summary + "\n\n" + program.usage;
        // Ends the last line of the usage if need be, so that a blank line comes before the option
        // list.
        if (!text.ends_with('\n')) text.push_back('\n');
        text += "\n  --help     print this help and end\n  --version  print the version and end\n";
    } else {
        return false;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return true;
}

}  // namespace platform
