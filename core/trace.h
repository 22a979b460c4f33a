// The trace channel and the command-line switches.
//
// Trace statements stay in the finished program: QZ_TRACE(text) hands the
// text, its source line, source file and code address to the installed hook,
// which by default is ActivityAssertHandler: one line
//   "<text>  [<line>] <file>  addr <ADDRESS>"
// written in one system call to the trace sink, from any thread.  The sink
// is standard error, or the file named by the environment variable
// QZ_TRACE_FILE (appended to).  Each line ends with a line feed so that
// lines stay apart in a stream.  Secrets never go into a trace text.
#pragma once

#include <QString>
#include <QStringList>

// Switch "debug": diagnostic behaviour of some windows; no exit confirmation.
extern bool DebugSwitch;
// Switch "nt": worker functions run inline on the calling thread.
extern bool NoThreadsSwitch;

// True when one of the arguments (the program name not included) is "-" or
// "/" followed by the switch name in any letter case, and nothing else.
bool FindCmdLineSwitch(const QStringList &args, const QString &name);

// Sets DebugSwitch and NoThreadsSwitch from the command line (argv[0] is the
// program).  Called once, first thing in main, before any second thread.
void ReadCommandLineSwitches(int argc, char **argv);

// Start of the diagnostics: reads the switches and deletes "debug.log" in
// the program folder when it is there.
void DiagnosticsStart(int argc, char **argv);

// The hook that turns a trace statement into output.
using TAssertHook = void (*)(const QString &text, const char *fileName, int line, const void *address);

// Formats the trace line and writes it to the sink.
void ActivityAssertHandler(const QString &text, const char *fileName, int line, const void *address);

// Installs a hook (nullptr drops every trace statement) and returns the one
// installed before.  ActivityAssertHandler is installed from the start.
TAssertHook SetAssertHook(TAssertHook hook);

// The trace line exactly as the handler writes it, without the line feed:
// the file name is reduced to its last path part, the address is upper-case
// hexadecimal without leading zeros.
QString FormatTraceLine(const QString &text, const char *fileName, int line, const void *address);

// Writes one raw line (no source place, no address) to the trace sink under
// the same rule as the trace lines: the terminal only with the switch
// "debug", a trace file always.
void TraceOutput(const QString &text);

// Points the sink at a file (appended to), or at standard error for an empty
// name.  For start-up and tests; not while other threads trace.
void SetTraceSinkFile(const QString &fileName);

// Entry of the trace statement; the code address is the return address of
// this call, i.e. the statement's own place in the code.
void TraceAssert(const QString &text, const char *fileName, int line);

#define QZ_TRACE(text) ::TraceAssert((text), __FILE__, __LINE__)

// The parts joined with CR LF: a break goes before a part when the text so
// far is longer than one character and does not end in a line feed.
QString JoinLines(const QStringList &parts);

// The message of the exception being handled right now; empty outside a
// handler.
QString CurrentExceptionMessage();

// JoinLines(parts) directly followed by CurrentExceptionMessage().
QString ExceptionTraceText(const QStringList &parts);
