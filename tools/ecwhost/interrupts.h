// Ctrl-C and SIGTERM (on Windows the console's control events): the first one makes the
// kernel serve no more bitmap rows and the row callback refuse rows, so that the filter
// unwinds through its own clean-up, and the program then removes what it wrote and ends
// with 128 + the signal.
// A second one ends the program at once, as if nothing had been caught.
#pragma once

// Installs the handlers; call once, before any work.
void catchInterrupts();

// The signal that arrived (SIGINT or SIGTERM), or 0. Safe from any thread.
int interruptSignal();

// Throws the program's interrupted error when a signal has arrived.
void throwIfInterrupted();
