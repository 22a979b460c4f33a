// The end of the run on a termination signal (SIGTERM, SIGINT, SIGHUP: a
// logout, a shutdown, kill): the signals are blocked in every thread from
// the start, so no handler of a library (the embedded database engine
// installs its own) can swallow them, and one thread of ours waits for them
// and hands each to the interface thread.
#pragma once

#include <functional>

// Call first in main, before any thread exists: every thread made later
// inherits the blocked signals.  Starts the waiting thread.
void InstallTerminationSignals();

// Run on the interface thread when a signal arrives (the first one only).
// Without a handler the program ends at once with 128 + the signal.
void SetTerminationHandler(std::function<void(int signal)> handler);

// The signal that ended (or is ending) the run; 0 when none came.
int TerminationSignal();

// Ends the process with 128 + the signal after the given time unless it has
// ended by then: the last resort when a window does not let go.
void ArmTerminationDeadline(int milliseconds);
