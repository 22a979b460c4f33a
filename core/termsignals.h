// The end of the run on a termination signal (SIGTERM, SIGINT, SIGHUP: a
// logout, a shutdown, kill): the signals are blocked in every thread from
// the start, so no handler of a library (the embedded database engine
// installs its own) can swallow them, and one thread of ours waits for them
// and hands each to the interface thread.
#pragma once

#include <functional>

class QProcess;

// Call first in main, before any thread exists: every thread made later
// inherits the blocked signals.  Starts the waiting thread.  Remembers the
// signal mask and the ignored signals the program was started with: every
// program it starts begins with those, not with the blocked signals (a
// viewer, a browser, a converter end with the session as they would
// without this program).  A child made by fork() gets them back by itself
// (the desktop services' opener among them); a QProcess through
// GiveStartSignals.
void InstallTerminationSignals();

// In a child before exec (async-signal-safe): the signal mask and the
// ignored signals back to those the program was started with.  Nothing
// before InstallTerminationSignals.
void RestoreStartSignals();

// The process's program will begin with the signals the program was
// started with (QProcess starts its child without fork(): no handler of
// fork runs).  Replaces the process's child modifier.
void GiveStartSignals(QProcess &process);

// The run's end as on the signal, taken by the caller itself rather than
// handed to the interface thread: a first end marks the run as ending by
// that signal, arms the deadline and cuts a long database call (as a
// signal does).  False when an end was already under way (its signal
// stays).  For an end whose cause is not a signal (the display gone).
bool TakeTermination(int signal);

// Run on the interface thread when a signal arrives (the first one only;
// later signals are taken and change nothing).  Without a handler the
// program ends at once with 128 + the signal.  From the first signal on, the
// run ends with 128 + that signal within 4.5 s at the latest, whatever the
// interface thread is doing.
void SetTerminationHandler(std::function<void(int signal)> handler);

// Run on the waiting thread itself when the first signal arrives, before
// the handler is queued: it cuts a long call of the interface thread (a
// database fetch) that would keep the handler waiting.  Set and cleared on
// any thread; clearing waits for a running call of it to end.
void SetTerminationInterrupt(std::function<void()> interrupt);

// While one of these lives, a signal does not cut the interface thread's
// database call: work that must not stop half-way (an upgrade step) runs
// to its end and looks at TerminationSignal() itself before the next piece.
// The deadline still holds.
class TerminationInterruptHold {
public:
    TerminationInterruptHold();
    ~TerminationInterruptHold();
    TerminationInterruptHold(const TerminationInterruptHold &) = delete;
    TerminationInterruptHold &operator=(const TerminationInterruptHold &) = delete;
};

// The signal that ended (or is ending) the run; 0 when none came.
int TerminationSignal();

// Milliseconds left before the forced end that the first signal armed (0
// when it has passed; -1 when no signal came).
int TerminationMsLeft();

// Ends the process with 128 + the signal after the given time unless it has
// ended by then: the last resort when a window does not let go.  The
// clean-ups added below run first.
void ArmTerminationDeadline(int milliseconds);

// Work that must be done even when the run is ended by force (the deadline
// above): removing files that would otherwise outlive the run half
// written.  Runs on the thread that ends the process.
void AddForcedEndCleanup(std::function<void()> cleanup);
