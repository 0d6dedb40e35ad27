#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Expected.h"

// Running and timing for the install benchmark.
namespace installbench {

struct Finished {
    int status = -1;  // the exit status; -1 when a signal ended it
    double seconds = 0;
    long peakKilobytes = 0;  // ru_maxrss of the child and what it waited for
};

// Runs a program with this process's environment, the given variables set;
// its output goes to outputPath when one is given.
Finished RunProgram(const std::vector<std::string>& command, const std::map<std::string, std::string>& environment = {},
                    const std::string& outputPath = {});

// Runs work in a child process; its answer is the exit status.
Finished InChild(const std::function<int()>& work);

double Seconds(const std::function<void()>& work);
double Median(std::vector<double> values);

// Ends the benchmark with a message when the condition does not hold.
void Require(bool condition, const std::string& what);
// The same for an operation of the platform layer; the message names its error.
void Require(const platform::Status& status, const std::string& what);

}  // namespace installbench
