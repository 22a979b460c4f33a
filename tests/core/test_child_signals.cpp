// Every program qz starts begins with the signal mask and the ignored
// signals qz itself was started with, whatever road starts it: the
// desktop's opener of a file (QProcess), a web page through the desktop
// services (Qt's own start, by fork()), the converter of a letter template
// (QProcess).  qz blocks the termination signals in every thread of its own
// and ignores some (SIGPIPE): none of that may reach a viewer, a browser
// or LibreOffice, which would then outlive the session and ignore Ctrl+C
// and kill.
#include "desktopopener.h"
#include "letters.h"
#include "privatedisplay.h"
#include "termsignals.h"
#include "testdb.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>

namespace {

struct SignalState {
    quint64 blocked = 0, ignored = 0;
    bool read = false;
};

quint64 bit(int sig)
{
    return quint64(1) << (sig - 1);
}

// The state the stand-in wrote (it is written whole, by a rename).
SignalState stateOf(const QString &path)
{
    SignalState s;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return s;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() != 2)
            continue;
        bool ok = false;
        const quint64 v = parts[1].toULongLong(&ok, 16);
        if (parts[0] == "SigBlk:")
            s.blocked = v;
        else if (parts[0] == "SigIgn:")
            s.ignored = v;
        s.read = s.read || ok;
    }
    return s;
}

// Waits (at most 30 s) for a program started apart from the test to have
// written its state.
SignalState waitForState(const QString &path)
{
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(path) && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return stateOf(path);
}

std::string hex(quint64 v)
{
    return QString::number(v, 16).toStdString();
}

}  // namespace

TEST(ChildSignals, EveryProgramStartedBeginsWithTheSignalsOfTheStart)
{
    // The start: SIGUSR1 blocked and SIGUSR2 ignored by whoever started the
    // program (as nohup ignores SIGHUP), every other signal as usual.
    // (Once in the process, as the program's start: a repeated run finds
    // it done.)
    static const bool started = [] {
        sigset_t start;
        sigemptyset(&start);
        sigaddset(&start, SIGUSR1);
        pthread_sigmask(SIG_SETMASK, &start, nullptr);
        for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE})
            std::signal(sig, SIG_DFL);
        std::signal(SIGUSR2, SIG_IGN);
        InstallTerminationSignals();
        return true;
    }();
    ASSERT_TRUE(started);
    // What the run does later: SIGPIPE ignored for the mail's sockets, a
    // library ignoring SIGQUIT, SIGUSR2 given a disposition of its own.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    std::signal(SIGUSR2, SIG_DFL);
    const quint64 wantBlocked = bit(SIGUSR1);
    const quint64 wantIgnored = bit(SIGUSR2);

    // Qt's desktop services are those of a real window system: a display
    // of the test's own.
    qztest::PrivateDisplay display;
    QString why;
    ASSERT_TRUE(display.start(&why)) << why.toStdString();
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", display.name().toLocal8Bit());
    static int argc = 1;
    static char name[] = "test_child_signals";
    static char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    const QString home = qztest::makeTempDir(QStringLiteral("qzchildsig"));
    const QString bin = home + QStringLiteral("/bin"), out = home + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QDir().mkpath(out));
    for (const char *program : {"xdg-open", "soffice"})
        ASSERT_TRUE(QFile::link(QStringLiteral(SIGNAL_STATE_CHILD), bin + "/" + program));
    qputenv("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toLocal8Bit());
    qputenv("QZ_SIGNAL_STATE_DIR", out.toLocal8Bit());
    const QString document = home + QStringLiteral("/письмо.odt");
    {
        QFile f(document);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a document");
    }

    const QString opened = out + QStringLiteral("/xdg-open.txt"), converted = out + QStringLiteral("/soffice.txt");
    struct Road {
        const char *what;
        QString written;
        std::function<void()> start;
    } roads[] = {
        {"a file through the desktop's opener", opened,
         [&] {
             ASSERT_TRUE(StartDesktopOpener(document, nullptr));
             ASSERT_TRUE(WaitForDesktopOpeners(30000));
         }},
        {"a web page through the desktop services", opened,
         [&] { ASSERT_TRUE(QDesktopServices::openUrl(QUrl(QStringLiteral("https://qz.test/")))); }},
        {"a letter template through the converter", converted,
         [&] {
             // The stand-in makes no document: the conversion fails.
             EXPECT_ANY_THROW(LetterTemplateAsDocx(document));
         }},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.what);
        QFile::remove(road.written);
        ASSERT_NO_FATAL_FAILURE(road.start());
        const SignalState s = waitForState(road.written);
        ASSERT_TRUE(s.read) << "the program did not start";
        EXPECT_EQ(hex(s.blocked), hex(wantBlocked));
        EXPECT_EQ(hex(s.ignored), hex(wantIgnored));
        for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
            EXPECT_FALSE(s.blocked & bit(sig)) << sig;
            EXPECT_FALSE(s.ignored & bit(sig)) << sig;
        }
    }
    // qz itself keeps its own.
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGTERM), 1);
    QDir(home).removeRecursively();
}
