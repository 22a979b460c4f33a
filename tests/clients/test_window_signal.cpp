// The program ended by a termination signal (a logout, a shutdown) while
// one of its windows holds unsaved work and would ask about it on closing:
// no window asks anything and no box is put up (a question would hold the
// end until the program's deadline ends it by force), and the settings of
// the run are saved.
#include "testdb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>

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
