// A program run as a person runs it from a shell: its arguments, a working folder,
// standard input from a file (or nothing), both output streams captured through pipes,
// and, for interrupt tests, a signal sent (once or more) once the program has written
// some text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace subprocess {

struct Run {
    std::vector<std::string> arguments;              // after the program's name, UTF-8
    std::filesystem::path folder;                    // working folder; empty keeps ours
    std::filesystem::path input;                     // standard input; empty reads nothing
    std::vector<std::pair<std::string, std::string>> environment;  // set for the child only
    int signal = 0;                                  // sent once stderr holds signalAfter
    std::string signalAfter;
    int signalTimes = 1;                             // sent this often, a moment apart
    uint64_t addressSpaceBytes = 0;                  // the child's address space at most, as
                                                     // prlimit --as sets it; 0 for no limit
};

struct Outcome {
    int status = -1;         // exit status; 128 + the signal for a child that a signal ended
    bool signalSent = false; // signalAfter was seen and the signal sent
    std::string out;
    std::string err;  // on Windows with the C runtime's "\r\n" line ends read as "\n"
    uint64_t peakResidentBytes = 0;  // the child's, where the system tells it (not on Windows)
};

// Starts program with default signal dispositions and an empty signal mask, and waits
// for it. Throws std::runtime_error when it cannot be started.
Outcome run(const std::filesystem::path& program, const Run& request);

// The folder of the running test program, and a program there ("ecwhost" or "ecwhost.exe").
std::filesystem::path folderOfThisProgram();
std::filesystem::path besideThisProgram(const std::string& name);

// Signals exist here (not on Windows).
constexpr bool kHasSignals =
#ifdef _WIN32
    false;
#else
    true;
#endif

}  // namespace subprocess
