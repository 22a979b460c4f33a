// A window program keeps away from the terminal it was started from.  The
// embedded database engine's backup and restore ask for "the next volume"
// when a backup file ends early or cannot be written on: they read the
// answer from /dev/tty (when standard input is no terminal) or standard
// input, and write the question to /dev/tty or standard output.  Started
// from a terminal, the program waited there for ever, its window frozen;
// with descriptor 1 closed, a database opened later took descriptor 1 and
// the question was written into it.
#pragma once

// Call first in main, before any thread exists and before any database is
// opened:
// - descriptors 0 and 1 become /dev/null (the program reads nothing from
//   its terminal and writes nothing on standard output: its traces and
//   Qt's messages go to the error output), so no question reaches the
//   terminal or a file the output was sent to;
// - descriptor 2 stays as it is when open (the "-debug" traces reach the
//   terminal), and becomes /dev/null when closed, so that no file the
//   program opens later gets one of the standard descriptors;
// - the process gives up its controlling terminal, so that opening
//   /dev/tty fails and the engine's question ends at once with an error.
void DetachFromTerminal();
