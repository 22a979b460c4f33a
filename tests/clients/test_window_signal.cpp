// The program ended by a termination signal (a logout, a shutdown) while
// one of its windows holds unsaved work and would ask about it on closing:
// no window asks anything and no box is put up (a question would hold the
// end until the program's deadline ends it by force), and the settings of
// the run are saved.
#include "privatedisplay.h"
#include "testdb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

TEST(WindowSignal, WindowsLetGoWithoutAskingAndTheSettingsAreSaved)
{
    struct Case {
        const char *window;
        const char *question;  // what the window asks when the user closes it
    };
    for (const Case &c : {Case{"envelope", "Сохранить конверт?"}, Case{"city", "Закрыть принудительно?"}}) {
        SCOPED_TRACE(c.window);
        const QString home = qztest::makeTempDir("qzwinsig");
        const QString dbPath = home + "/qz-demo.FDB";
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, dbPath));
        QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
        {
            QFile ini(home + "/qz.ini");
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write("[Options]\nFirstLaunch=0\n");
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QZ_HOME", home);
        // Without a window system a box goes to the error output: the test
        // sees every one.
        env.insert("QT_QPA_PLATFORM", "minimal");
        env.insert("QZ_TRACE_FILE", home + "/trace.txt");
        env.insert("QZ_SIGNAL_WINDOW", c.window);
        p.setProcessEnvironment(env);
        p.setProgram(QStringLiteral(WINDOW_SIGNAL_CHILD));
        p.start();
        ASSERT_TRUE(p.waitForStarted(10000));
        QString errors;
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 60000 && p.state() == QProcess::Running && !errors.contains("window open")) {
            p.waitForReadyRead(50);
            errors += QString::fromUtf8(p.readAllStandardError());
        }
        ASSERT_TRUE(errors.contains("window open")) << errors.toStdString();
        const qsizetype before = errors.size();
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(5000);
            FAIL() << "the program did not end";
        }
        errors += QString::fromUtf8(p.readAllStandardError());
        QString said = errors.mid(before);
        if (QFile trace(home + "/trace.txt"); trace.open(QIODevice::ReadOnly))
            said += "\ntrace:\n" + QString::fromUtf8(trace.readAll());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << said.toStdString();
        EXPECT_EQ(p.exitCode(), 128 + SIGTERM) << said.toStdString();
        for (const QString &text : {QString::fromUtf8(c.question), QStringLiteral("box not shown")})
            EXPECT_FALSE(said.contains(text)) << text.toStdString() << "\n" << said.toStdString();
        if (QByteArray(c.window) == "city") {
            // The typed city went in as the window's closing posts it.
            fb::Database db;
            qztest::configure(db, qztest::Mode::Embedded, dbPath);
            db.connect();
            fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version"});
            tr.start();
            fb::Query q(db, tr);
            q.setSQL(QStringLiteral("select count(*) from CITIES where CITY = ?"));
            q.setParams({QStringLiteral("Сигнальск")});
            q.execQuery();
            EXPECT_EQ(q.field(0).asInteger(), 1) << said.toStdString();
            q.close();
            tr.commit();
            db.disconnect();
        }
        QFile ini(home + "/qz.ini");
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        EXPECT_TRUE(ini.readAll().contains("NAME_SMALL_Width=217")) << said.toStdString();
        QDir(home).removeRecursively();
    }
}

namespace {

// Whether the process is gone (ended, or a zombie nobody reaps), waiting
// for its end at most ms.
bool gone(pid_t pid, int ms)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd ended{fd, POLLIN, 0};
    const bool out = ::poll(&ended, 1, ms) == 1;
    ::close(fd);
    return out;
}

}  // namespace

// The run ends while it waits for the converter of a letter template (a
// ".doc" template: the converter takes its time, and it starts a program of
// its own as LibreOffice does): a signal or the display's end ends the
// wait, the converter and what it started, and the run ends as on any other
// road, its trace line said and the settings saved, within the deadline.
TEST(WindowSignal, TheRunsEndEndsTheConverterItWaitsFor)
{
    for (const bool display : {false, true}) {
        SCOPED_TRACE(display ? "the display ends" : "SIGTERM");
        const QString home = qztest::makeTempDir("qzconvsig");
        const QString dbPath = home + "/qz-demo.FDB";
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, dbPath));
        QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
        const QString templ = home + "/письмо.doc", pids = home + "/converter.pids";
        {
            QFile ini(home + "/qz.ini");
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write(QStringLiteral("[Options]\nFirstLaunch=0\n[Letter]\nPattern=%1\n").arg(templ).toUtf8());
            QFile doc(templ);
            ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
            doc.write("a template in the old format");
        }
        // The stand-in converter: it starts a program and waits for it, far
        // longer than the run may take to end; it names both once started.
        ASSERT_TRUE(QDir().mkpath(home + "/bin"));
        {
            QFile script(home + "/bin/soffice");
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nsleep 600 &\necho \"$$ $!\" > \"$QZ_CONVERTER_PIDS.part\"\n"
                         "mv \"$QZ_CONVERTER_PIDS.part\" \"$QZ_CONVERTER_PIDS\"\nwait\n");
            script.close();
            ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        qztest::PrivateDisplay x;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (display) {
            QString why;
            ASSERT_TRUE(x.start(&why)) << why.toStdString();
            env.insert("QT_QPA_PLATFORM", "xcb");
            env.insert("DISPLAY", x.name());
        } else {
            env.insert("QT_QPA_PLATFORM", "minimal");
        }
        env.insert("QZ_HOME", home);
        env.insert("QZ_TRACE_FILE", home + "/trace.txt");
        env.insert("QZ_SIGNAL_WINDOW", "letters");
        env.insert("QZ_CONVERTER_PIDS", pids);
        env.insert("PATH", home + "/bin:" + env.value("PATH"));
        p.setProcessEnvironment(env);
        p.setProgram(QStringLiteral(WINDOW_SIGNAL_CHILD));
        p.start();
        ASSERT_TRUE(p.waitForStarted(10000));
        QString errors;
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 60000 && p.state() == QProcess::Running && !QFile::exists(pids)) {
            p.waitForReadyRead(50);
            errors += QString::fromUtf8(p.readAllStandardError());
        }
        ASSERT_TRUE(QFile::exists(pids)) << errors.toStdString();
        QList<pid_t> converter;
        {
            QFile f(pids);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            for (const QByteArray &id : f.readAll().simplified().split(' '))
                converter << static_cast<pid_t>(id.toInt());
        }
        ASSERT_EQ(converter.size(), 2);
        if (display)
            ASSERT_TRUE(x.kill());
        else
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        const bool finished = p.waitForFinished(30000);
        if (!finished) {
            p.kill();
            p.waitForFinished(5000);
        }
        errors += QString::fromUtf8(p.readAllStandardError());
        QString said = errors;
        if (QFile trace(home + "/trace.txt"); trace.open(QIODevice::ReadOnly))
            said += "\ntrace:\n" + QString::fromUtf8(trace.readAll());
        ASSERT_TRUE(finished) << "the program did not end\n" << said.toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << said.toStdString();
        const int sig = display ? SIGHUP : SIGTERM;
        EXPECT_EQ(p.exitCode(), 128 + sig) << said.toStdString();
        // The run's own end, not the one by force at the deadline.
        EXPECT_TRUE(said.contains(display ? QStringLiteral("the display is gone")
                                          : QStringLiteral("signal %1: the program ends").arg(sig)))
            << said.toStdString();
        for (const pid_t pid : converter) {
            if (!gone(pid, 10000)) {
                ADD_FAILURE() << "the converter's program " << pid << " outlived the run";
                ::kill(pid, SIGKILL);
            }
        }
        // The client grid's layout as the window's close work keeps it (the
        // window is never destroyed when the display ends).
        QFile ini(home + "/qz.ini");
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\[DBGrid_Main\\][^[]*\\nNAME_SMALL=\\d+,217,"))
                        .match(QString::fromUtf8(ini.readAll()))
                        .hasMatch())
            << said.toStdString();
        QDir(home).removeRecursively();
    }
}
