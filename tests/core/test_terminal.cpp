// Started from a terminal, the program keeps the embedded engine away from
// it: a restore of a cut backup (twice in one run) and a backup onto a full
// disk end with their error, within the safety time-out of the test, and
// the engine's question for a next volume reaches neither the terminal nor
// a file the output goes to.  The program (terminal_child, which starts as
// qz starts) runs on a pseudo-terminal of the test's own, as the leader of
// the terminal's session (a terminal window, "script") or as a process of
// a shell's job in it.
#include "fbdb.h"
#include "fullfolder.h"
#include "schema_support.h"
#include "testdb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Place { SessionLeader, ShellJob };
enum class Output { Terminal, File, Closed };

struct ChildRun {
    bool ended = false;
    int status = -1;
    QByteArray terminal;  // everything written to the terminal
    QStringList result;   // the child's "key=value" lines
};

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The texts of the engine's question (gbak's messages 225-229).
const char *const kQuestionTexts[] = {"Name:", "volume", "Press return", "Type a file name", "Backup incomplete"};

class TerminalRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = qztest::makeTempDir("qzterm");
        outputFile = home + "/output.txt";
        resultFile = home + "/result.txt";
    }
    void TearDown() override { QDir(home).removeRecursively(); }

    // Runs terminal_child on a new pseudo-terminal; reads the terminal
    // until every end of it is closed.
    ChildRun runChild(Place place, Output output, const char *work, const QString &input)
    {
        const QByteArray program = TERMINAL_CHILD;
        const QByteArray a2 = QFile::encodeName(home), a3 = QFile::encodeName(input),
                         a4 = QFile::encodeName(resultFile), out = QFile::encodeName(outputFile);
        char *const args[] = {const_cast<char *>(program.constData()), const_cast<char *>(work),
                              const_cast<char *>(a2.constData()), const_cast<char *>(a3.constData()),
                              const_cast<char *>(a4.constData()), nullptr};
        ChildRun r;
        // Its writing end lives in the child (and its shell) only: the end
        // of the run closes it.
        int lifeline[2];
        if (::pipe2(lifeline, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << strerror(errno);
            return r;
        }
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) {
            ADD_FAILURE() << "forkpty: " << strerror(errno);
            return r;
        }
        if (pid == 0) {
            ::close(lifeline[0]);
            ::fcntl(lifeline[1], F_SETFD, 0);
            // The session leader with the terminal; a shell job is a child
            // of it in its process group.
            if (place == Place::ShellJob) {
                const pid_t job = ::fork();
                if (job < 0)
                    ::_exit(120);
                if (job > 0) {
                    int st = 0;
                    while (::waitpid(job, &st, 0) < 0 && errno == EINTR) {
                    }
                    ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 121);
                }
            }
            if (output == Output::File) {
                const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(fd, STDOUT_FILENO);
                ::close(fd);
            } else if (output == Output::Closed) {
                ::close(STDOUT_FILENO);
                ::close(STDERR_FILENO);
            }
            ::execv(args[0], args);
            ::_exit(122);
        }
        ::close(lifeline[1]);
        // What reaches the terminal is read as it comes (a full terminal
        // would hold the child).  A child that waits on the terminal is
        // killed after a generous safety time: the run fails.
        auto readTerminal = [&] {
            char buf[4096];
            const ssize_t got = ::read(master, buf, sizeof buf);
            if (got > 0)
                r.terminal.append(buf, static_cast<int>(got));
            return got > 0;
        };
        int terminalFd = master;
        for (int waited = 0; waited < 240;) {
            pollfd p[2] = {{terminalFd, POLLIN, 0}, {lifeline[0], POLLIN, 0}};
            const int n = ::poll(p, 2, 1000);
            if (n == 0) {
                ++waited;
                continue;
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (p[0].revents && !readTerminal())
                terminalFd = -1;  // EIO: no end of the terminal is open now
            if (p[1].revents) {
                r.ended = true;  // the lifeline's end: the child is gone
                break;
            }
        }
        if (!r.ended)
            ::kill(-pid, SIGKILL);  // its process group: the shell job too
        int st = 0;
        ::waitpid(pid, &st, 0);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        while (readTerminal()) {
        }
        ::close(master);
        ::close(lifeline[0]);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.result = readText(resultFile).split(u'\n', Qt::SkipEmptyParts);
        return r;
    }

    // What every run shows: it ended, the terminal was out of reach, and
    // the engine's question went nowhere.
    void expectDetached(const ChildRun &r, Output output)
    {
        ASSERT_TRUE(r.ended) << "the program still waits on its terminal:\n" << r.terminal.toStdString();
        EXPECT_EQ(r.status, 0) << r.terminal.toStdString();
        EXPECT_TRUE(r.result.contains(QStringLiteral("tty=") + QString::fromLatin1(strerror(ENXIO))))
            << r.result.join('\n').toStdString();
        EXPECT_TRUE(r.result.contains("fd0=/dev/null"));
        EXPECT_TRUE(r.result.contains("fd1=/dev/null"));
        if (output == Output::Closed)
            EXPECT_TRUE(r.result.contains("fd2=/dev/null"));
        for (const char *text : kQuestionTexts)
            EXPECT_FALSE(r.terminal.contains(text)) << "on the terminal: " << r.terminal.toStdString();
        if (output == Output::File)
            EXPECT_EQ(readText(outputFile), QString());
    }

    QString home, outputFile, resultFile;
};

struct RestoreCase {
    Place place;
    Output output;
};

class TerminalRestore : public TerminalRun, public ::testing::WithParamInterface<RestoreCase> {};

// A backup cut inside its table data, restored twice in one run: each
// restore fails at the cut, the run goes on and ends.
TEST_P(TerminalRestore, CutBackupEndsWithAnErrorEachTime)
{
    // Most of the backup is the rows of one table.
    const QString db = qztest::uniqueDbPath("termsrc");
    {
        fb::Database d;
        qztest::configure(d, qztest::Mode::Embedded, db);
        d.createDatabase("WIN1251");
        fb::Script::run(d, QStringLiteral(R"(
            create table BULK (ID integer, TEXT varchar(400));
            set term ^;
            execute block as
            declare i integer = 0;
            begin
              while (i < 3000) do begin
                insert into BULK (ID, TEXT) values (:i, lpad('', 300, 'x') || :i);
                i = i + 1;
              end
            end^
            set term ;^
        )"));
        d.disconnect();
    }
    const QString whole = home + "/whole.gbk", cut = home + "/cut.gbk";
    fb::backupDatabase({}, db, whole);
    QFile::remove(db);
    QFile in(whole), part(cut);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(in.read(in.size() / 2));
    part.close();

    const ChildRun r = runChild(GetParam().place, GetParam().output, "restore", cut);
    expectDetached(r, GetParam().output);
    for (const char *attempt : {"restore1=failed", "restore2=failed"})
        EXPECT_EQ(r.result.filter(attempt).size(), 1) << r.result.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Starts, TerminalRestore,
                         ::testing::Values(RestoreCase{Place::SessionLeader, Output::Terminal},
                                           RestoreCase{Place::ShellJob, Output::Terminal},
                                           RestoreCase{Place::ShellJob, Output::File}),
                         [](const auto &info) {
                             return std::string(info.param.place == Place::SessionLeader ? "Leader" : "ShellJob") +
                                    (info.param.output == Output::File ? "OutputToFile" : "");
                         });

// The backup folder on a full disk: the backup window says the backup
// failed, in Russian, and no backup file is left as if it were one.
TEST_F(TerminalRun, BackupOntoAFullDiskSaysSoAndLeavesNoBackup)
{
    const QString db = schematest::copyTemplate("termbk");
    qztest::FullFolder full(home + "/BackUp", 16 * 1024);
    if (!full.ok())
        GTEST_SKIP() << "a full file system needs a tmpfs mount (root)";
    for (const Output output : {Output::Terminal, Output::Closed}) {
        SCOPED_TRACE(output == Output::Closed ? "output and error output closed" : "output on the terminal");
        const ChildRun r = runChild(Place::SessionLeader, output, "backup", db);
        expectDetached(r, output);
        EXPECT_TRUE(r.result.contains("succeeded=0")) << r.result.join('\n').toStdString();
        EXPECT_TRUE(r.result.contains("backupfile=0"));
        const QStringList messages = r.result.filter(QRegularExpression("^message="));
        ASSERT_EQ(messages.size(), 1) << r.result.join('\n').toStdString();
        // Said in Russian, naming the folder whose disk is full; the
        // embedded engine's words only as detail, and never as a server's.
        EXPECT_TRUE(messages[0].startsWith("message=Ошибка при резервном копировании базы данных: на диске папки "
                                           "резервных копий " +
                                           QDir::toNativeSeparators(home + "/BackUp") + " нет места."))
            << messages[0].toStdString();
        EXPECT_TRUE(messages[0].contains("  Сообщение ядра базы данных: ")) << messages[0].toStdString();
        EXPECT_FALSE(messages[0].contains("Сообщение сервера")) << messages[0].toStdString();
        EXPECT_TRUE(full.entries().filter(QRegularExpression("\\.gbk$")).isEmpty()) << full.entries().join(", ").toStdString();
    }
    QFile::remove(db);
}

}  // namespace
