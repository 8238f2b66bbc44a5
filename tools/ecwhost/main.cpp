// ecwhost: uses the ECW filter library the way the imaging host does. It loads the
// filter as a plugin, owns the files and bitmaps, and calls the entry points.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/kernel/host_side.h"
#include "tools/ecwhost/arguments.h"
#include "tools/ecwhost/commands.h"
#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/interrupts.h"
#include "tools/ecwhost/plugin.h"
#include "tools/hostdriver/host_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace fs = std::filesystem;

namespace {

// Outstanding blocks listed in the warning; the count covers the rest.
constexpr uint32_t kLedgerEntriesShown = 5;

int runCommand(const Options& options) {
    if (options.command == Command::help || options.command == Command::version) {
        std::fputs(options.text.c_str(), stdout);
        return kExitSuccess;
    }
    std::unique_ptr<hostdriver::FilterLibrary> library = loadFilter(options.filter ? *options.filter : defaultFilterPath());
    const hostdriver::FilterDriver filter(library->entries());
    switch (options.command) {
    case Command::info:
        return runInfo(options, filter);
    case Command::load:
        return runLoad(options, filter);
    case Command::save:
        return runSave(options, filter);
    case Command::help:
    case Command::version:
        break;
    }
    return kExitSuccess;
}

void printUsageError(const UsageError& error) {
    std::string help = error.command().empty() ? "ecwhost --help" : "ecwhost " + error.command() + " --help";
    std::fprintf(stderr, "ecwhost: %s\ntry '%s'\n", error.what(), help.c_str());
}

void listOutstandingBlocks(uint32_t outstanding) {
    for (uint32_t index = 0; index < outstanding && index < kLedgerEntriesShown; ++index) {
        char tag[64] = "";
        int32_t line = 0;
        uint64_t bytes = 0;
        if (kernelLedgerEntry(index, tag, sizeof tag, &line, &bytes) == 0) break;
        std::fprintf(stderr, "  %llu bytes from %s, line %d\n", static_cast<unsigned long long>(bytes), tag, line);
    }
}

// Everything the filter took from the kernel must have gone back by now.
int checkLedger(int status) {
    uint32_t outstanding = kernelLedgerOutstanding();
    uint64_t badFrees = kernelLedgerBadFrees();
    if (outstanding == 0 && badFrees == 0) return status;
    if (outstanding > 0) {
        std::fprintf(stderr, "ecwhost: warning: %u host memory block(s) left outstanding\n", outstanding);
        listOutstandingBlocks(outstanding);
    }
    if (badFrees > 0)
        std::fprintf(stderr, "ecwhost: warning: %llu release(s) of blocks the host never gave\n",
                     static_cast<unsigned long long>(badFrees));
    return kExitLedgerNotEmpty;
}

// The status of a failure; one that an interrupt caused is told as the interrupt.
int reportFailure(const std::exception& error, int status) {
    if (interruptSignal() != 0) {
        std::fprintf(stderr, "ecwhost: %s\n", interruptWords(interruptSignal()));
        return kExitSignalBase + interruptSignal();
    }
    if (const auto* usage = dynamic_cast<const UsageError*>(&error)) printUsageError(*usage);
    else std::fprintf(stderr, "ecwhost: %s\n", error.what());
    return status;
}

// Memory that no step named: the file the command works on is named instead.
ToolError outOfMemory(const Options& options) {
    const std::string name = options.input.empty() ? "ecwhost" : hostdriver::displayName(options.input);
    return fileError(name, "this system could not give the memory that working on it asked for");
}

int runHost(const std::vector<std::string>& arguments) {
    int status = kExitSuccess;
    Options options;
    try {
        options = parseArguments(arguments);
        status = runCommand(options);
    } catch (const std::bad_alloc&) {
        ToolError error = outOfMemory(options);
        status = reportFailure(error, error.status());
    } catch (const ToolError& error) {
        status = reportFailure(error, error.status());
    } catch (const std::exception& error) {
        status = reportFailure(error, kExitUsageOrIo);
    }
    int checked = checkLedger(status);
    // An interrupt is the story even when the filter, cut short, left memory behind.
    return interruptSignal() != 0 ? status : checked;
}

void prepareProcess() {
    catchInterrupts();
#ifdef _WIN32
    // Image bytes through standard input and output, untranslated.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

}  // namespace

#ifdef _WIN32
// The wide entry point keeps file names that the ANSI code page cannot spell.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int k = 1; k < argc; ++k) arguments.push_back(fs::path(argv[k]).u8string());
    prepareProcess();
    return runHost(arguments);
}
#else
int main(int argc, char** argv) {
    prepareProcess();
    return runHost(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
