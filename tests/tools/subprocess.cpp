/*
 * Starts a child program with its standard streams redirected, gathers what it writes and reports
 * how it ended, once for Windows and once for POSIX systems. Both versions of run prepare the
 * command line and environment first, start the child, then close their own copies of the pipes'
 * write ends, since a pipe reports its end only when no writer is left. They read both streams to
 * the end before waiting for the exit: a child blocked on a full pipe would otherwise never
 * finish. Signals, the address space limit and peak memory are handled in the POSIX half alone.
 */
#include "subprocess.h"

#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace fs = std::filesystem;

namespace subprocess {

#ifdef _WIN32

namespace {

// One argument quoted so that the child's C runtime splits it back out unchanged.
std::wstring quoted(const std::wstring& argument) {
    // Backslashes are literal when no quote follows them, so such an argument passes as it is. An
    // empty one needs its quotes, or it would vanish from the line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring text = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: one backslash and a quote become three
        // backslashes and a quote, which read back as the original pair. Before another character
        // the run is copied unchanged.
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text.push_back(c);
    }
    // The closing quote follows these, so they are doubled; a folder name ending in a backslash
    // would otherwise escape that quote and swallow the next argument.
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

std::wstring wide(const std::string& utf8) { return fs::u8path(utf8).wstring(); }

// This process's environment with the request's variables replaced.
std::wstring environmentBlock(const Run& request) {
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != 0; entry += wcslen(entry) + 1) {
        std::wstring text(entry);
        // The name is compared together with its "=", so a longer name with the same beginning is
        // kept, and without regard to case, as Windows treats names.
        bool replaced = false;
        for (const auto& [name, value] : request.environment)
            if (_wcsnicmp(text.c_str(), (wide(name) + L"=").c_str(), name.size() + 1) == 0) replaced = true;
        if (!replaced) block += text + L'\0';
    }
    FreeEnvironmentStringsW(strings);
    for (const auto& [name, value] : request.environment) block += wide(name) + L"=" + wide(value) + L'\0';
    // Each entry ends in its own null character; this extra one ends the block.
    return block + L'\0';
}

struct Handle {
    HANDLE value = nullptr;
    ~Handle() { reset(); }
    void reset() {
        if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
        value = nullptr;
    }
};

void pipeFor(Handle& reading, Handle& writing) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&reading.value, &writing.value, &inherit, 0)) throw std::runtime_error("no pipe");
    // The child inherits only the writing end; the reading end stays private to this process.
    SetHandleInformation(reading.value, HANDLE_FLAG_INHERIT, 0);
}

constexpr int kStartAttempts = 5;

// Returns when ReadFile fails or gives nothing, which happens once the last writing handle is
// closed; the caller must have reset its own first.
void drain(HANDLE pipe, std::string& text) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
}

}  // namespace

Outcome run(const fs::path& program, const Run& request) {
    std::wstring line = quoted(program.wstring());
    for (const std::string& argument : request.arguments) line += L" " + quoted(wide(argument));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle input, outRead, outWrite, errRead, errWrite;
    input.value = CreateFileW(request.input.empty() ? L"NUL" : request.input.c_str(), GENERIC_READ,
                              FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    if (input.value == INVALID_HANDLE_VALUE) throw std::runtime_error("no standard input for the child");
    pipeFor(outRead, outWrite);
    pipeFor(errRead, errWrite);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.value;
    startup.hStdOutput = outWrite.value;
    startup.hStdError = errWrite.value;
    std::wstring environment = environmentBlock(request);
    PROCESS_INFORMATION process{};
    std::wstring folder = request.folder.wstring();
    // Under Wine a start now and then fails when many tests start programs at once;
    // a few tries tell that apart from a program that cannot start.
    DWORD error = 0;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // The command line is passed through data() because CreateProcessW may write to it. The
        // flag tells it that the environment block holds wide characters.
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                           environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup,
                           &process)) {
            error = 0;
            break;
        }
        error = GetLastError();
        Sleep(200);
    }
    if (error != 0)
        throw std::runtime_error("cannot start the program (error " + std::to_string(error) + ")");
    outWrite.reset();
    errWrite.reset();
    Outcome outcome;
    // One thread for each pipe: reading them in turn could hang, with the child blocked on the
    // stream not being read.
    std::thread outReader([&] { drain(outRead.value, outcome.out); });
    drain(errRead.value, outcome.err);
    outReader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    outcome.status = static_cast<int>(status);
    // The program's standard error is in text mode, as the console's is.
    for (size_t at = 0; (at = outcome.err.find("\r\n", at)) != std::string::npos;) outcome.err.erase(at, 1);
    return outcome;
}

fs::path folderOfThisProgram() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(std::wstring(path, length)).parent_path();
}

fs::path besideThisProgram(const std::string& name) { return folderOfThisProgram() / (name + ".exe"); }

#else

namespace {

struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() {
        // The originals close at exec; the copies that dup2 makes on descriptors 1 and 2 do not
        // carry the flag and stay open.
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int which) {
        if (ends[which] >= 0) close(ends[which]);
        ends[which] = -1;
    }
};

// Matching includes the "=": a request for TMP compares four characters, so it replaces "TMP=" but
// leaves "TMPDIR=" alone.
std::vector<std::string> environmentWith(const Run& request) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        bool replaced = false;
        for (const auto& variable : request.environment)
            if (text.compare(0, variable.first.size() + 1, variable.first + "=") == 0) replaced = true;
        if (!replaced) entries.push_back(text);
    }
    for (const auto& [name, value] : request.environment) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers lead into the strings themselves, so texts must outlive them and stay unchanged.
// The null at the end is what execve stops at.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeProgram(const char* program, char** argv, char** envp, const char* folder,
                                const char* input, int out, int err, uint64_t addressSpace) {
    // Set after the fork, so the limit binds the child alone, and it lasts through exec. A failed
    // step of this preparation exits with 126, a failed exec with 127; the parent sees either as
    // an exit status.
    if (addressSpace != 0) {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = addressSpace;
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    // Ignored signals and the signal mask survive exec, so the child would otherwise inherit
    // whatever the test runner had set.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Opened before chdir, so a relative input path is resolved in the parent's folder, whereas a
    // relative program path is resolved in the new one.
    int in = open(input, O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    if (folder[0] != '\0' && chdir(folder) != 0) _exit(126);
    execve(program, argv, envp);
    _exit(127);
}

// Reads both pipes until both end, sending the signal once stderr holds the text.
void collect(pid_t child, int out, int err, const Run& request, Outcome& outcome) {
    pollfd pipes[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* texts[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0) {
        // An interrupted poll is simply tried again.
        if (poll(pipes, 2, -1) < 0) continue;
        for (int k = 0; k < 2; ++k) {
            if (pipes[k].fd < 0 || pipes[k].revents == 0) continue;
            char buffer[65536];
            ssize_t got = read(pipes[k].fd, buffer, sizeof buffer);
            if (got <= 0) {
                // poll skips negative descriptors, so a finished pipe drops out while the other is
                // still read.
                pipes[k].fd = -1;
                --open;
                continue;
            }
            texts[k]->append(buffer, static_cast<size_t>(got));
        }
        // The whole of stderr is searched after each round, so text split between two reads is
        // still found.
        if (request.signal != 0 && !outcome.signalSent &&
            outcome.err.find(request.signalAfter) != std::string::npos) {
            for (int time = 0; time < request.signalTimes; ++time) {
                if (time > 0) usleep(50000);  // the first one handled before the next
                // The child is not reaped until collect returns, so its process id cannot have
                // passed to another program.
                kill(child, request.signal);
            }
            outcome.signalSent = true;
        }
    }
}

}  // namespace

Outcome run(const fs::path& program, const Run& request) {
    // Strings and pointer arrays are built before the fork because the child may not allocate
    // memory.
    std::vector<std::string> argvTexts{program.string()};
    argvTexts.insert(argvTexts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> envTexts = environmentWith(request);
    std::vector<char*> argv = pointersTo(argvTexts);
    std::vector<char*> envp = pointersTo(envTexts);
    std::string folder = request.folder.string();
    std::string input = request.input.empty() ? "/dev/null" : request.input.string();
    Pipe out, err;
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot start the program");
    if (child == 0)
        becomeProgram(argv[0], argv.data(), envp.data(), folder.c_str(), input.c_str(), out.ends[1], err.ends[1],
                      request.addressSpaceBytes);
    out.closeEnd(1);
    err.closeEnd(1);
    Outcome outcome;
    collect(child, out.ends[0], err.ends[0], request, outcome);
    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0) {
    }
    outcome.peakResidentBytes = uint64_t(usage.ru_maxrss) * 1024;  // Linux counts in KiB
    // A child ended by SIGINT, signal 2, gives 130, as a shell reports it.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

fs::path folderOfThisProgram() { return fs::read_symlink("/proc/self/exe").parent_path(); }

fs::path besideThisProgram(const std::string& name) { return folderOfThisProgram() / name; }

#endif

}  // namespace subprocess
