// The trace channel and the command-line switches.
#include "activity.h"
#include "globals.h"
#include "trace.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

// Returns an empty string when the file cannot be opened, so a trace file that was never written
// reads as no output instead of failing the case. The bytes are decoded as UTF-8 so that Cyrillic
// trace text compares directly with the expected literals.
QString readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// Sends the trace to a fresh file for one case.
class CoreTrace : public ::testing::Test {
protected:
    // The handler is installed before the sink is set, because a trace statement with no hook
    // writes nothing (see NoHookDropsTraceStatements). SetAssertHook hands back the hook it
    // replaces, and TearDown puts that hook back.
    void SetUp() override
    {
        // An ASSERT in SetUp ends the case before the body runs, so no case traces into a folder
        // that could not be made.
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("trace.txt"));
        previous = SetAssertHook(&ActivityAssertHandler);
        SetTraceSinkFile(path);
    }
    void TearDown() override
    {
        // An empty path sends the trace back to the terminal. Otherwise later cases would keep
        // writing into this case's temporary folder after it has been deleted.
        SetTraceSinkFile(QString());
        SetAssertHook(previous);
    }
    QTemporaryDir dir;
    QString path;
    // The hook that was in force before the case, restored in TearDown; null when none was set.
    TAssertHook previous = nullptr;
};

TEST_F(CoreTrace, LineFormatWithLineFileAndAddress)
{
    // The value is the line number of the QZ_TRACE call just below, which the bracketed number in
    // the trace line must equal.
    const int line = __LINE__ + 1;
    // The text carries printf-like %s and %d and a lone %. The expected line repeats them
    // verbatim, so the trace text is written as it stands and is never used as a format.
    QZ_TRACE(QStringLiteral("упс1 %s %d 100%"));
    const QString out = readFile(path);
    // Expected shape: the text, two spaces, [line], the file's base name, two spaces, "addr" and
    // uppercase hex. A single newline then ends the file.
    const QRegularExpression re(QStringLiteral("^упс1 %s %d 100%  \\[(\\d+)\\] test_trace\\.cpp  addr ([0-9A-F]+)\\n$"));
    const auto m = re.match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), line);
    // The address is printed without leading zeros; for example 0x00ABCDEF becomes ABCDEF in
    // FormatTraceLineIsExact.
    EXPECT_FALSE(m.captured(2).startsWith(u'0'));
}

TEST_F(CoreTrace, ActivityStartInstallsTheHookAndTracesTheFirstLine)
{
    // Whatever hook was set before (none here), the activity module's start
    // puts the handler back and the run's first trace line reads "упс1".
    SetAssertHook(nullptr);
    // Starting the module installs the handler again and writes a line of its own, with that text
    // and activity.cpp as its file, so the file holds exactly two lines.
    ActivityModuleStart();
    QZ_TRACE(QStringLiteral("next"));
    const QStringList lines = readFile(path).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^упс1  \\[\\d+\\] activity\\.cpp  addr [0-9A-F]+$"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("next  [")));
}

TEST_F(CoreTrace, FormatTraceLineIsExact)
{
    // The folder "/a/b/" is dropped and only unit.cpp stays; the leading zeros of 0x00ABCDEF are
    // dropped, giving ABCDEF.
    EXPECT_EQ(FormatTraceLine(QStringLiteral("text"), "/a/b/unit.cpp", 42, reinterpret_cast<const void *>(0x00ABCDEF)),
              QStringLiteral("text  [42] unit.cpp  addr ABCDEF"));
    // With empty text the line still begins with the two-space separator, and a null address
    // prints as a single "0".
    EXPECT_EQ(FormatTraceLine(QString(), "unit.cpp", 0, nullptr), QStringLiteral("  [0] unit.cpp  addr 0"));
}

TEST_F(CoreTrace, LinesFromManyThreadsStayWhole)
{
    // Eight threads of 200 lines each give 1600 lines. Each line carries 60 two-byte letters, so
    // it is long enough that any interleaving of writes would show up as a torn line.
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                QZ_TRACE(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(60, u'ж'));
        });
    for (auto &t : ts)
        t.join();
    // The split leaves one empty string after the final newline. takeLast checks that string and
    // removes it before the lines are counted.
    QStringList lines = readFile(path).split(u'\n');
    ASSERT_EQ(lines.takeLast(), QString());
    ASSERT_EQ(lines.size(), kThreads * kLines);
    // A single \d is enough for the thread number, since t runs from 0 to 7.
    const QRegularExpression re(QStringLiteral("^thread \\d line \\d+ ж{60}  \\[\\d+\\] test_trace\\.cpp  addr [0-9A-F]+$"));
    for (const QString &l : lines)
        ASSERT_TRUE(re.match(l).hasMatch()) << l.toStdString();
}

TEST_F(CoreTrace, NoHookDropsTraceStatements)
{
    // With the hook cleared, the statement leaves no trace at all. Once the handler is back, the
    // next statement reaches the file and must be its very first line.
    SetAssertHook(nullptr);
    QZ_TRACE(QStringLiteral("dropped"));
    SetAssertHook(&ActivityAssertHandler);
    QZ_TRACE(QStringLiteral("kept"));
    const QString out = readFile(path);
    EXPECT_FALSE(out.contains(QStringLiteral("dropped")));
    EXPECT_TRUE(out.startsWith(QStringLiteral("kept  [")));
}

// The arguments that follow the program name, and the values DebugSwitch and NoThreadsSwitch must
// hold after they are read.
struct SwitchCase {
    std::vector<const char *> args;
    bool debug;
    bool nt;
};

class CoreTraceSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(CoreTraceSwitches, Recognised)
{
    const SwitchCase c = GetParam();
    std::vector<char *> argv;
    // argv[0] is itself "-debug". The cases that expect false show that it is skipped.
    std::string prog = "-debug";  // the program's own name never counts
    argv.push_back(prog.data());
    // The strings are copied into writable storage because ReadCommandLineSwitches takes char**.
    // store must outlive the call, since argv points into it.
    std::vector<std::string> store(c.args.begin(), c.args.end());
    for (auto &s : store)
        argv.push_back(s.data());
    ReadCommandLineSwitches(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(DebugSwitch, c.debug);
    EXPECT_EQ(NoThreadsSwitch, c.nt);
    // Both globals are reset so that the next parameter starts from false.
    DebugSwitch = NoThreadsSwitch = false;
}

// From the cases: the prefix is a single - or /, and the name ignores case ("/DEBUG", "-Debug",
// "/nT"). Only the exact name counts, so "--debug", "-debug1" and "/debug:1" do not. Empty
// arguments and bare prefixes are ignored, and an unrelated "x" does not stop a later switch from
// being read.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreTraceSwitches,
    ::testing::Values(SwitchCase{{}, false, false}, SwitchCase{{"/NT"}, false, true},
                      SwitchCase{{"-debug", "-nt"}, true, true}, SwitchCase{{"/DEBUG"}, true, false},
                      SwitchCase{{"-Debug"}, true, false}, SwitchCase{{"--debug"}, false, false},
                      SwitchCase{{"-debug1"}, false, false}, SwitchCase{{"/debug:1"}, false, false},
                      SwitchCase{{"debug"}, false, false}, SwitchCase{{""}, false, false},
                      SwitchCase{{"-", "/"}, false, false}, SwitchCase{{"x", "/nT"}, false, true}));

TEST(CoreTraceStart, DiagnosticsStartDeletesDebugLog)
{
    QTemporaryDir home;
    // A null value means QZ_HOME was unset. In that case it is unset again at the end instead of
    // being set to an empty value.
    const QByteArray saved = qgetenv("QZ_HOME");
    qputenv("QZ_HOME", QFile::encodeName(home.path()));
    const QString log = QDir(home.path()).filePath(QStringLiteral("debug.log"));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    char prog[] = "qz";
    char nt[] = "/nt";
    char *argv[] = {prog, nt, nullptr};
    // With argc 2, "/nt" is read as a switch, and the debug.log written above in the QZ_HOME
    // folder is deleted.
    DiagnosticsStart(2, argv);
    EXPECT_FALSE(QFile::exists(log));
    EXPECT_TRUE(NoThreadsSwitch);
    EXPECT_FALSE(DebugSwitch);
    NoThreadsSwitch = false;
    // argc 1 passes only the program name; the log is already gone, so the call must simply
    // return.
    DiagnosticsStart(1, argv);  // no log: nothing to do
    if (saved.isNull())
        qunsetenv("QZ_HOME");
    else
        qputenv("QZ_HOME", saved);
}

// The terminal gets trace lines only with the switch "debug".
TEST(CoreTraceTerminal, LinesOnlyWithTheDebugSwitch)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stderr.txt"));
    const TAssertHook previous = SetAssertHook(&ActivityAssertHandler);
    // An empty path sends trace lines to the terminal, that is, to stderr.
    SetTraceSinkFile(QString());  // the terminal
    // The flush comes before the redirection, so that earlier buffered stderr output goes to the
    // real stderr and not into the capture file.
    std::fflush(stderr);
    // The original stderr is kept so that dup2 can put it back before anything is read or
    // asserted.
    const int saved = ::dup(STDERR_FILENO);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDERR_FILENO);
    // Without DebugSwitch, neither QZ_TRACE nor TraceOutput reaches the terminal. With it,
    // QZ_TRACE writes a formatted line and TraceOutput writes its raw text followed by a newline.
    DebugSwitch = false;
    QZ_TRACE(QStringLiteral("quiet line"));
    TraceOutput(QStringLiteral("need start"));  // the activity thread's raw lines
    DebugSwitch = true;
    QZ_TRACE(QStringLiteral("debug line"));
    TraceOutput(QStringLiteral("time out Set AWAY if idle"));
    // The switch is cleared before stderr is restored, so later cases do not run with debug output
    // on.
    DebugSwitch = false;
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fd);
    SetAssertHook(previous);
    const QString out = readFile(path);
    EXPECT_FALSE(out.contains(QStringLiteral("quiet line"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("need start"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("debug line"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("time out Set AWAY if idle\n"))) << out.toStdString();
    // A raw line is the text alone.
    EXPECT_FALSE(out.contains(QStringLiteral("time out Set AWAY if idle  ["))) << out.toStdString();
}

// Each expectation fixes one case of the join: no separator between "a" and "b", CR LF between
// "ab" and "c", and nothing added after a piece that already ends in a newline. An empty first
// piece adds nothing.
TEST(CoreTraceText, JoinLines)
{
    EXPECT_EQ(JoinLines({}), QString());
    EXPECT_EQ(JoinLines({"a", "b"}), QStringLiteral("ab"));
    EXPECT_EQ(JoinLines({"ab", "c"}), QStringLiteral("ab\r\nc"));
    EXPECT_EQ(JoinLines({"ab\n", "c"}), QStringLiteral("ab\nc"));
    EXPECT_EQ(JoinLines({"ab", "c", "d"}), QStringLiteral("ab\r\nc\r\nd"));
    EXPECT_EQ(JoinLines({"", "x", "y"}), QStringLiteral("xy"));
}

TEST(CoreTraceText, ExceptionTraceTextInsideAndOutsideAHandler)
{
    // Outside any handler there is no current exception, so the message is empty.
    EXPECT_EQ(CurrentExceptionMessage(), QString());
    EXPECT_EQ(ExceptionTraceText({"ab", "cd"}), QStringLiteral("ab\r\ncd"));
    try {
        throw std::runtime_error("ошибка связи");
    } catch (...) {
        EXPECT_EQ(CurrentExceptionMessage(), QStringLiteral("ошибка связи"));
        // Inside the handler of a std::runtime_error, its what() text is appended straight after
        // the joined lines, with no separator.
        EXPECT_EQ(ExceptionTraceText({"ab", "cd"}), QStringLiteral("ab\r\ncdошибка связи"));
    }
    try {
        throw 42;
    } catch (...) {
        // A thrown int carries no message, so the result is empty even inside a handler.
        EXPECT_EQ(CurrentExceptionMessage(), QString());
    }
    EXPECT_EQ(CurrentExceptionMessage(), QString());
}

}  // namespace
