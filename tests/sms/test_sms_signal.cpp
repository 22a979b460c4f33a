// The program ended by a termination signal (a logout, a shutdown) while
// its send window waits for a gateway that holds the SEND far beyond the
// end: no question, the calls cut off, and the campaign written with every
// message, each one the gateway held of unknown fate (the gateway took the
// request) and cut off by the end of the program, before the program's
// deadline ends the process.
#include "sms_peer.h"
#include "testdb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace {

int sends(const QString &login, int *numbers = nullptr)
{
    int n = 0, count = 0;
    for (const smspeer::Request &r : smspeer::requests(login))
        if (r.body.contains("<operation>SEND</operation>")) {
            ++n;
            count += static_cast<int>(r.body.count("</number>"));
        }
    if (numbers)
        *numbers = count;
    return n;
}

}  // namespace

TEST(SmsSignal, SignalDuringAHangingSendWritesTheCampaign)
{
    QZ_REQUIRE_SMS_PEER();
    for (const char *mode : {"general", "personal"}) {
        SCOPED_TRACE(mode);
        const QString home = qztest::makeTempDir("qzsms");
        const QString dbPath = home + "/qz-demo.FDB";
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, dbPath));
        QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
        {
            QFile ini(home + "/qz.ini");
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write(QStringLiteral("[Options]\nFirstLaunch=0\n[SMS]\nGateway=127.0.0.1\nGatewayPort=%1\n"
                                     "GatewayTimeout=60000\n")
                          .arg(smspeer::port())
                          .toUtf8());
        }
        const QString login = smspeer::uniqueLogin("signal");
        // A personal send's first message goes alone until the gateway has
        // taken the login: it is answered, the next three (one a sender)
        // are held, the last three wait in the queue.
        const bool general = QByteArray(mode) == "general";
        smspeer::configure(login, {{"delay_ms", 30000}, {"delay_ops", QJsonArray{"SEND"}},
                                   {"delay_skip", general ? 0 : 1}});
        const int messages = general ? 3 : 7;
        const int expectedSends = general ? 1 : 4;
        const int held = 3;
        const int untried = general ? 0 : 3;

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QZ_HOME", home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QZ_SMS_LOGIN", login);
        env.insert("QZ_SMS_MODE", mode);
        env.insert("QZ_TRACE_FILE", home + "/trace.txt");
        p.setProcessEnvironment(env);
        p.setProgram(QStringLiteral(SMS_SIGNAL_CHILD));
        p.start();
        ASSERT_TRUE(p.waitForStarted(10000));
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 60000 && p.state() == QProcess::Running && sends(login) < expectedSends)
            QThread::msleep(50);
        ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
        int numbers = 0;
        ASSERT_EQ(sends(login, &numbers), expectedSends);
        EXPECT_EQ(numbers, messages - untried);  // the gateway had every number but the queued

        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QElapsedTimer ended;
        ended.start();
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(5000);
            FAIL() << "the program did not end";
        }
        const qint64 after = ended.elapsed();
        QString errors = QString::fromUtf8(p.readAllStandardError());
        if (QFile trace(home + "/trace.txt"); trace.open(QIODevice::ReadOnly))
            errors += "\ntrace:\n" + QString::fromUtf8(trace.readAll());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(p.exitCode(), 128 + SIGTERM) << errors.toStdString();
        // The program's own deadline ends it by force 4.5 s after the
        // signal whatever it does, and writes nothing then: what counts is
        // that the campaign was written before (below).  The bound here
        // only says the run did not hang on.
        EXPECT_LT(after, 15000) << errors.toStdString();
        std::fprintf(stderr, "ended %lld ms after the signal\n", static_cast<long long>(after));
        EXPECT_FALSE(errors.contains(QStringLiteral("Остановить отправку?"))) << errors.toStdString();

        fb::Database db;
        qztest::configure(db, qztest::Mode::Embedded, dbPath);
        db.connect();
        auto number = [&db](const QString &sql) {
            fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version"});
            tr.start();
            fb::Query q(db, tr);
            q.setSQL(sql);
            q.execQuery();
            const int v = q.eof() ? -1 : q.field(0).value().toInt();
            q.close();
            tr.commit();
            return v;
        };
        EXPECT_EQ(number("select count(*) from WORK"), 1) << errors.toStdString();
        EXPECT_EQ(number("select SENDED from WORK"), messages);
        EXPECT_EQ(number("select DELIVERED from WORK"), messages - held - untried);
        EXPECT_EQ(number("select count(*) from SMS"), messages);
        EXPECT_EQ(number("select count(*) from SMS where STATUS = 3 and SMSID <> ''"), held);
        EXPECT_EQ(number("select count(*) from SMS where STATUS = 0"), untried);
        // What was spent is what the gateway took (0.5 for the one accepted
        // message), not the estimate the work held: the held and the queued
        // messages have no price.
        EXPECT_EQ(number("select count(*) from SMS where SMSPRICE is not null"), messages - held - untried);
        EXPECT_EQ(number(general ? "select count(*) from WORK where PRICE is null"
                                 : "select count(*) from WORK where PRICE = 0.5"),
                  1);
        // Cut off by the end of the program, and so named; not "by the
        // user's request".
        EXPECT_EQ(number(QStringLiteral("select count(*) from SMS where STATUSEX = %1").arg(SmsCancelled)), held);
        db.disconnect();
        QDir(home).removeRecursively();
    }
}
