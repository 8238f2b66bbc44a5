#include "tools/ecwhost/interrupts.h"

#include <atomic>
#include <csignal>

#include "platform/kernel/host_side.h"
#include "tools/ecwhost/errors.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::atomic<int> arrived{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Async-signal-safe: two lock-free stores. The kernel serves no bitmap row from now on,
// which ends a save; the row callback stops a load itself.
void noteInterrupt(int signal) {
    int none = 0;
    arrived.compare_exchange_strong(none, signal);
    kernelStopServingRows();
}

#ifdef _WIN32

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (arrived.load() != 0) return FALSE;  // the second one: the default handler ends the program
    noteInterrupt(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}

void install() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

#else

void onSignal(int signal) { noteInterrupt(signal); }

void install() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of a terminal or pipe returns rather than waiting on.
    // SA_RESETHAND: a second signal takes the default course and ends the program.
    action.sa_flags = SA_RESETHAND;
    for (int signal : {SIGINT, SIGTERM}) {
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

void throwIfInterrupted() {
    int signal = interruptSignal();
    if (signal == 0) return;
    throw ToolError(kExitSignalBase + signal, "interrupted");
}
