/*
 * Carries trace lines and command-line switches. DiagnosticsStart reads the switches and sets the
 * logging filters. Each QZ_TRACE enters TraceAssert, which passes the text, the source place and
 * the return address to the hook in g_hook. The default hook formats the line with FormatTraceLine
 * and writes it through writeAll to the sink descriptor. sinkFd opens that descriptor lazily on
 * first use from QZ_TRACE_FILE, or falls back to standard error. Two atomics, shared by sinkFd and
 * SetTraceSinkFile, hold the descriptor and whether this code owns it. Standard error gets nothing
 * without DebugSwitch, so the switches must be read before tracing is wanted.
 */
#include "trace.h"

#include "fbdb.h"
#include "globals.h"

#include <QFile>
#include <QLoggingCategory>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

bool DebugSwitch = false;
bool NoThreadsSwitch = false;

namespace {

// Starts with the default handler; SetAssertHook swaps it atomically, so TraceAssert can read it
// from any thread without a lock.
std::atomic<TAssertHook> g_hook{&ActivityAssertHandler};

// -1 until the first line; then the descriptor of the sink.
std::atomic<int> g_sinkFd{-1};
// True only while g_sinkFd holds a descriptor opened here, so standard error is never closed when
// the sink changes.
std::atomic<bool> g_sinkOwned{false};

int openSink(const QString &fileName)
{
    if (fileName.isEmpty())
        return STDERR_FILENO;
    const QByteArray path = QFile::encodeName(fileName);
    // A failed open falls back to standard error instead of losing the trace. O_APPEND puts every
    // write at the end of the file, and O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return fd >= 0 ? fd : STDERR_FILENO;
}

int sinkFd()
{
    int fd = g_sinkFd.load(std::memory_order_acquire);
    if (fd >= 0)
        return fd;
    const char *env = std::getenv("QZ_TRACE_FILE");
    const int opened = openSink(env ? QFile::decodeName(env) : QString());
    int expected = -1;
    // Only the thread whose compare-exchange replaces -1 installs its descriptor. On failure,
    // expected receives the descriptor the other thread installed.
    if (g_sinkFd.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) {
        g_sinkOwned = opened != STDERR_FILENO;
        return opened;
    }
    // Another thread opened it first.
    if (opened != STDERR_FILENO)
        ::close(opened);
    return expected;
}

void writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may accept fewer bytes than asked. The loop moves past the part written and
        // retries, so a 100-byte line written as 60 then 40 still arrives whole. An error other
        // than EINTR drops the rest.
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= n;
    }
}

}  // namespace

bool FindCmdLineSwitch(const QStringList &args, const QString &name)
{
    for (const QString &a : args) {
        // Arguments shorter than two characters, such as a lone "-", or not starting with "-" or
        // "/" are skipped. Both "/DEBUG" and "-debug" match "debug", while "-debugx" does not.
        if (a.size() < 2 || (a.front() != u'-' && a.front() != u'/'))
            continue;
        if (a.mid(1).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void ReadCommandLineSwitches(int argc, char **argv)
{
    QStringList args;
    // Starts at 1 so the program name is never taken for a switch.
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    DebugSwitch = FindCmdLineSwitch(args, QStringLiteral("debug"));
    NoThreadsSwitch = FindCmdLineSwitch(args, QStringLiteral("nt"));
}

void DiagnosticsStart(int argc, char **argv)
{
    ReadCommandLineSwitches(argc, argv);
    // Debug and info lines (ours and the libraries') reach the terminal only
    // with the switch "debug".
    if (!DebugSwitch)
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const QString log = ProgramFolder() + QStringLiteral("debug.log");
    if (QFile::exists(log))
        QFile::remove(log);
}

QString FormatTraceLine(const QString &text, const char *fileName, int line, const void *address)
{
    QString file = fileName ? QString::fromUtf8(fileName) : QString();
    // Keeps only the last path part: "src/core/trace.cpp" becomes "trace.cpp", and a name without
    // "/" stays whole.
    const qsizetype slash = file.lastIndexOf(u'/');
    if (slash >= 0)
        file = file.mid(slash + 1);
    // Address 0x1a2b prints as "1A2B": base 16, no prefix, no leading zeros, upper-cased.
    const QString addr = QString::number(reinterpret_cast<quintptr>(address), 16).toUpper();
    // Built by concatenation: the text is a value, never a format.
    return text + QStringLiteral("  [") + QString::number(line) + QStringLiteral("] ") + file +
           QStringLiteral("  addr ") + addr;
}

void ActivityAssertHandler(const QString &text, const char *fileName, int line, const void *address)
{
    // The terminal gets trace lines only with the switch "debug"; a trace
    // file (QZ_TRACE_FILE) gets them always.
    const int fd = sinkFd();
    if (fd == STDERR_FILENO && !DebugSwitch)
        return;
    QByteArray bytes = FormatTraceLine(text, fileName, line, address).toUtf8();
    bytes += '\n';
    writeAll(fd, bytes);
}

void TraceOutput(const QString &text)
{
    const int fd = sinkFd();
    if (fd == STDERR_FILENO && !DebugSwitch)
        return;
    QByteArray bytes = text.toUtf8();
    bytes += '\n';
    writeAll(fd, bytes);
}

TAssertHook SetAssertHook(TAssertHook hook)
{
    return g_hook.exchange(hook);
}

void SetTraceSinkFile(const QString &fileName)
{
    const int fd = openSink(fileName);
    // Both exchanges return the previous state, so the old descriptor is closed only when it was
    // open and owned here.
    const int old = g_sinkFd.exchange(fd);
    const bool oldOwned = g_sinkOwned.exchange(fd != STDERR_FILENO);
    if (old >= 0 && oldOwned)
        ::close(old);
}

__attribute__((noinline)) void TraceAssert(const QString &text, const char *fileName, int line)
{
    // noinline keeps this a real call, so the return address points just after the QZ_TRACE call
    // site and identifies that statement.
    const void *address = __builtin_extract_return_addr(__builtin_return_address(0));
    if (TAssertHook hook = g_hook.load())
        hook(text, fileName, line, address);
}

QString JoinLines(const QStringList &parts)
{
    QString out;
    for (const QString &p : parts) {
        // "ab","cd" gives "ab\r\ncd"; "a","b" gives "ab" because one character is not enough;
        // "ab\n","c" gives "ab\nc".
        if (out.size() > 1 && !out.endsWith(u'\n'))
            out += QStringLiteral("\r\n");
        out += p;
    }
    return out;
}

QString CurrentExceptionMessage()
{
    const std::exception_ptr e = std::current_exception();
    if (!e)
        return QString();
    try {
        // Rethrowing lets the handlers pick the type: database errors give their message, standard
        // exceptions their what() text, and anything else an empty string.
        std::rethrow_exception(e);
    } catch (const fb::Error &err) {
        return err.message();
    } catch (const std::exception &err) {
        return QString::fromUtf8(err.what());
    } catch (...) {
    }
    return QString();
}

QString ExceptionTraceText(const QStringList &parts)
{
    return JoinLines(parts) + CurrentExceptionMessage();
}
