/*
 * Hands execv an argument array that points into the caller's strings instead of copying them.
 */
#include "platform/ProcessReplacement.h"

#include <unistd.h>

namespace platform {

Status ReplaceProcessWith(const std::string& launchPath, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(launchPath.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(launchPath.c_str(), argv.data());
    return LastSystemFailure();
}

}  // namespace platform
