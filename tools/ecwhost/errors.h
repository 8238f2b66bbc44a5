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
    // The shells' convention: 128 plus the signal's number (130 for SIGINT, 143 for SIGTERM).
    kExitSignalBase = 128,
};

class ToolError : public std::runtime_error {
public:
    ToolError(ExitStatus status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    ToolError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// A command line that cannot be followed; the message is followed by a hint at the
// help of command (the program's own help when it is empty).
class UsageError : public ToolError {
public:
    explicit UsageError(const std::string& message, std::string command = "")
        : ToolError(kExitUsageOrIo, message), command_(std::move(command)) {}
    const std::string& command() const { return command_; }

private:
    std::string command_;
};

// A file, library or bitmap that the host itself could not handle.
inline ToolError ioError(const std::string& message) { return ToolError(kExitUsageOrIo, message); }

// "NAME: what", the form of every message about one file.
inline ToolError fileError(const std::string& name, const std::string& what) {
    return ToolError(kExitUsageOrIo, name + ": " + what);
}

// An entry point that did not succeed, or a filter that broke the host's expectations.
inline ToolError filterError(const std::string& message) {
    return ToolError(kExitFilterFailure, message);
}
