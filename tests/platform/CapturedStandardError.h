/*
 * Redirects the descriptor itself, so output that bypasses stdio is caught too, and puts the saved
 * one back on destruction.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace platformtests {

// Sends standard error to a file for one scope.
class CapturedStandardError {
public:
    explicit CapturedStandardError(const std::string& path)
        : saved_(dup(STDERR_FILENO)), file_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600)) {
        dup2(file_, STDERR_FILENO);
    }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;
    // Standard error is restored before saved_ is closed, since that duplicate is the way back.
    ~CapturedStandardError() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(file_);
    }

private:
    int saved_;
    int file_;
};

}  // namespace platformtests
