// Failures of the host program, each carrying the exit status it ends in.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFilterFailure = 1,
    kExitUsageOrIo = 2,
    kExitLedgerNotEmpty = 3,
};

class ToolError : public std::runtime_error {
public:
    ToolError(ExitStatus status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    ExitStatus status() const { return status_; }

private:
    ExitStatus status_;
};

// A command line that cannot be followed; the message is followed by a hint at --help.
class UsageError : public ToolError {
public:
    explicit UsageError(const std::string& message) : ToolError(kExitUsageOrIo, message) {}
};

// A file, library or bitmap that the host itself could not handle.
inline ToolError ioError(const std::string& message) { return ToolError(kExitUsageOrIo, message); }

// An entry point that did not succeed, or a filter that broke the host's expectations.
inline ToolError filterError(const std::string& message) {
    return ToolError(kExitFilterFailure, message);
}
