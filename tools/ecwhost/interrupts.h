// Ctrl-C, SIGTERM, SIGHUP and SIGQUIT (on Windows the console's control events): the first one makes the
// kernel serve no more bitmap rows and the row callback refuse rows, so that the filter
// unwinds through its own clean-up, and the program then removes what it wrote and ends
// with 128 + the signal.
// A second one ends the program at once, as if nothing had been caught, after removing
// what the program knows of: its own partial output and the private temporary folder it
// gave the filter, with what the filter had put there. Closing the console, logging off
// and shutting down on Windows end the process as soon as the handler returns; there the
// handler waits while the program unwinds as for a first Ctrl-C.
#pragma once

#include <filesystem>

// Installs the handlers; call once, before any work.
void catchInterrupts();

// The signal that arrived (SIGINT, SIGTERM, SIGHUP or SIGQUIT), or 0. Safe from any thread.
int interruptSignal();
// What the program says of it: "interrupted", "terminated", "hung up", "quit".
const char* interruptWords(int signal);

// Throws the program's interrupted error when a signal has arrived.
void throwIfInterrupted();

// What a second interrupt removes, one path of each kind at a time.
enum class InterruptLeftover { partialOutput, privateFolder };
void removeOnSecondInterrupt(InterruptLeftover kind, const std::filesystem::path& path);
void forgetOnSecondInterrupt(InterruptLeftover kind);
