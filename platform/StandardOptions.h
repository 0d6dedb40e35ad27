#pragma once

#include <string>
#include <string_view>

namespace platform {

// What a program says about itself for "--help" and "--version".
struct ProgramDescription {
    std::string name;     // the command, for example "corvana-setup"
    std::string version;  // four fields, for example "1.0.0.0"
    std::string summary;  // one line: what the program does
    std::string usage;    // the argument forms and what they do, one or more lines
};

// Answers "--help" or "--version" as the only first argument: prints the usage or
// the version on standard output and answers true, so that the program ends
// with status 0 having changed nothing. Any other command line answers false and
// goes to the program's own argument rules.
bool AnswerStandardOption(int argc, char* const argv[], const ProgramDescription& program);

}  // namespace platform
