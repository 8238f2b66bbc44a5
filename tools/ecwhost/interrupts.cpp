#include "tools/ecwhost/interrupts.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/kernel/host_side.h"
#include "tools/ecwhost/errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#endif

namespace {

std::atomic<int> arrived{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

using NativeChar = std::filesystem::path::value_type;
// Ours: the longest path a second interrupt can remove; a longer one is left alone.
constexpr size_t kLeftoverCapacity = 4096;

// A path the handler may read at any moment: written while not armed, then armed.
struct Leftover {
    NativeChar path[kLeftoverCapacity] = {};
    std::atomic<bool> armed{false};
};
Leftover leftovers[2];
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

Leftover& leftover(InterruptLeftover kind) { return leftovers[kind == InterruptLeftover::partialOutput ? 0 : 1]; }

// Async-signal-safe: two lock-free stores. The kernel serves no bitmap row from now on,
// which ends a save; the row callback stops a load itself.
void noteInterrupt(int signal) {
    int none = 0;
    arrived.compare_exchange_strong(none, signal);
    kernelStopServingRows();
}

#ifdef _WIN32

void removeFolderAndContents(const wchar_t* folder) {
    wchar_t pattern[kLeftoverCapacity + 3];
    const size_t length = wcslen(folder);
    if (length + 3 > kLeftoverCapacity) return;
    std::memcpy(pattern, folder, length * sizeof(wchar_t));
    std::memcpy(pattern + length, L"\\*", 3 * sizeof(wchar_t));
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(pattern, &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            wchar_t file[kLeftoverCapacity + MAX_PATH + 2];
            const size_t nameLength = wcslen(entry.cFileName);
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
            std::memcpy(file, folder, length * sizeof(wchar_t));
            file[length] = L'\\';
            std::memcpy(file + length + 1, entry.cFileName, (nameLength + 1) * sizeof(wchar_t));
            DeleteFileW(file);
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(folder);
}

void removeLeftovers() {
    if (leftover(InterruptLeftover::partialOutput).armed.load())
        DeleteFileW(leftover(InterruptLeftover::partialOutput).path);
    if (leftover(InterruptLeftover::privateFolder).armed.load())
        removeFolderAndContents(leftover(InterruptLeftover::privateFolder).path);
}

// Ours: how long a closing console waits for the program to unwind; the system ends
// the process itself some seconds after the event.
constexpr DWORD kCloseWaitMs = 4000;

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (arrived.load() != 0) {  // the second one: clean up, then the default handler ends the program
        removeLeftovers();
        return FALSE;
    }
    noteInterrupt(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // Close, logoff, shutdown: the process ends when this returns. The main thread
    // unwinds and exits meanwhile, which ends this thread with it.
    Sleep(kCloseWaitMs);
    removeLeftovers();
    return TRUE;
}

void install() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

#else

#ifdef __linux__
// The entries of a folder read with the system call itself: opendir and readdir may
// allocate, which a signal handler must not.
struct FolderEntry {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

void removeFiles(int folder) {
    alignas(8) char buffer[4096];
    for (;;) {
        const long read = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (read <= 0) return;
        for (long at = 0; at < read;) {
            const auto* entry = reinterpret_cast<const FolderEntry*>(buffer + at);
            const bool dots = entry->name[0] == '.' &&
                              (entry->name[1] == '\0' || (entry->name[1] == '.' && entry->name[2] == '\0'));
            if (!dots) unlinkat(folder, entry->name, 0);
            at += entry->length;
        }
    }
}
#endif

void removeFolderAndContents(const char* path) {
#ifdef __linux__
    // Twice: entries removed while the folder is read may hide others from the first pass.
    for (int pass = 0; pass < 2; ++pass) {
        const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) break;
        removeFiles(folder);
        close(folder);
    }
#endif
    rmdir(path);
}

void removeLeftovers() {
    if (leftover(InterruptLeftover::partialOutput).armed.load())
        unlink(leftover(InterruptLeftover::partialOutput).path);
    if (leftover(InterruptLeftover::privateFolder).armed.load())
        removeFolderAndContents(leftover(InterruptLeftover::privateFolder).path);
}

void onSignal(int signal) {
    if (arrived.load() == 0) {
        noteInterrupt(signal);
        return;
    }
    // The second one: clean up, then end by the signal, as if it had not been caught.
    removeLeftovers();
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// Every signal that ends a program and may be caught: Ctrl-C, kill, a closed terminal
// or session, Ctrl-\.
constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void install() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kCaught) sigaddset(&action.sa_mask, signal);
    // No SA_RESTART: a read of a terminal or pipe returns rather than waiting on.
    action.sa_flags = 0;
    for (int signal : kCaught) {
        struct sigaction before {};
        sigaction(signal, nullptr, &before);
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        if (before.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
    }
}

#endif

}  // namespace

void catchInterrupts() { install(); }

int interruptSignal() { return arrived.load(); }

const char* interruptWords(int signal) {
    switch (signal) {
    case SIGINT: return "interrupted";
#ifndef _WIN32
    case SIGHUP: return "hung up";
    case SIGQUIT: return "quit";
#endif
    default: return "terminated";
    }
}

void throwIfInterrupted() {
    int signal = interruptSignal();
    if (signal == 0) return;
    throw ToolError(kExitSignalBase + signal, "interrupted");
}

void removeOnSecondInterrupt(InterruptLeftover kind, const std::filesystem::path& path) {
    Leftover& entry = leftover(kind);
    entry.armed.store(false);
    const auto& native = path.native();
    if (native.size() >= kLeftoverCapacity) return;
    std::memcpy(entry.path, native.c_str(), (native.size() + 1) * sizeof(NativeChar));
    entry.armed.store(true);
}

void forgetOnSecondInterrupt(InterruptLeftover kind) { leftover(kind).armed.store(false); }
