// The program ended by a termination signal (a logout, a shutdown) in the
// middle of an e-mail campaign, while letters go out or wait for a slow or
// silent server: no question, the sending cut off, and the campaign written
// with every letter in its true state before the program's deadline ends the
// process.  And the program killed outright in the middle of one: every
// recipient has the row recorded at the start, no letter the server took is
// without a row saying its data went out, the next start sends a campaign of
// its own, and the history shows the killed one as cut short with its whole
// number of letters and those without a recorded outcome, which the
// failed-letter filter finds.
#include "blowfish.h"
#include "dbgrideh.h"
#include "emailhistory.h"
#include "failedmailfilter.h"
#include "mailermanager.h"
#include "privatedisplay.h"
#include "schema_support.h"
#include "smtppeer.h"
#include "testdb.h"

#include <QApplication>
#include <QLabel>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>

using qztest::SmtpPeer;

namespace {

void ensureApp()
{
    static int argc = 1;
    static char name[] = "test_mail_signal";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);  // the history window
}

struct ProgramRun {
    QString home, dbPath;
    qztest::Mode mode = qztest::Mode::Embedded;
    QProcess p;

    // Mode::Server: the program runs in mode "net" on the rig's server,
    // logged in as the settings window stores the login.
    void prepare(int timeoutMs, qztest::Mode in = qztest::Mode::Embedded)
    {
        mode = in;
        home = qztest::makeTempDir(QStringLiteral("qzmailsig"));
        dbPath = home + QStringLiteral("/qz-demo.FDB");
        ASSERT_TRUE(QFile::copy(QStringLiteral(QZ_TEMPLATE_DB), dbPath));
        QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
        QString server;
        if (mode == qztest::Mode::Server) {
            fb::Database login;
            qztest::configure(login, mode, dbPath);
            qputenv("QZ_HOME", home.toUtf8());
            CreateBlowfish();
            server = QStringLiteral("[Server]\nMode=net\nIP=%1\nDatabase=%2\nUser=%3\nPassword=%4\n")
                         .arg(login.databaseName().section(u':', 0, 0), dbPath, login.user(),
                              Blowfish->EncryptString(login.password()));
            FreeBlowfish();
            qunsetenv("QZ_HOME");
        }
        QFile ini(home + QStringLiteral("/qz.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write((QStringLiteral("[Options]\nFirstLaunch=0\n[SMTP]\nTimeoutMs=%1\n").arg(timeoutMs) + server).toUtf8());
    }
    // Extra environment of the run (a large campaign, a held recording).
    QMap<QString, QString> extra;
    void start(int port, const QStringList &to, int threads, int firstClient, bool quit = false)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = extra.begin(); it != extra.end(); ++it)
            env.insert(it.key(), it.value());
        env.insert(QStringLiteral("QZ_HOME"), home);
        // Without a window system a question goes to the error output (and
        // takes the cautious answer): the test sees every one.
        if (!extra.contains(QStringLiteral("QT_QPA_PLATFORM")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("minimal"));
        env.insert(QStringLiteral("QZ_TRACE_FILE"), home + QStringLiteral("/trace.txt"));
        env.insert(QStringLiteral("QZ_MAIL_PORT"), QString::number(port));
        if (!extra.contains(QStringLiteral("QZ_MAIL_COUNT")))
            env.insert(QStringLiteral("QZ_MAIL_TO"), to.join(u','));
        env.insert(QStringLiteral("QZ_MAIL_THREADS"), QString::number(threads));
        env.insert(QStringLiteral("QZ_MAIL_FIRST_CLIENT"), QString::number(firstClient));
        env.insert(QStringLiteral("QZ_MAIL_QUIT"), quit ? QStringLiteral("1") : QStringLiteral("0"));
        p.setProcessEnvironment(env);
        p.setProgram(QStringLiteral(MAIL_SIGNAL_CHILD));
        p.start();
        ASSERT_TRUE(p.waitForStarted(10000));
    }
    QString err;
    QString pump()
    {
        err += QString::fromUtf8(p.readAllStandardError());
        return err;
    }
    QString output()
    {
        QString text = pump();
        if (QFile trace(home + QStringLiteral("/trace.txt")); trace.open(QIODevice::ReadOnly))
            text += QStringLiteral("\ntrace:\n") + QString::fromUtf8(trace.readAll());
        return text;
    }
    // Waits (at most a minute) while the program runs and the condition is
    // not met.
    bool waitUntil(const std::function<bool()> &ready)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000 && p.state() == QProcess::Running && !ready()) {
            p.waitForReadyRead(50);
            pump();
        }
        return p.state() == QProcess::Running;
    }
    bool finish(int ms)
    {
        if (p.waitForFinished(ms))
            return true;
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
};

QStringList addresses(const QString &stem, int n)
{
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << SmtpPeer::UniqueAddress(stem + QString::number(i));
    return out;
}

int received(const SmtpPeer &peer, const QStringList &to)
{
    int n = 0;
    for (const QString &a : to)
        n += static_cast<int>(peer.Messages(a).size());
    return n;
}

// Letter states by address (EMAILS.STATUS), and the counts the history
// shows for the campaign.
struct Stored {
    QMap<QString, int> status;
    QString total, sent;
    int campaigns = 0;
};

Stored stored(const QString &dbPath, int mailing = -1, qztest::Mode mode = qztest::Mode::Embedded)
{
    schematest::Session s;
    s.open(mode, dbPath, false);
    Stored out;
    auto letters = s.NewDataSetP(QStringLiteral("select EMAIL, STATUS, ID_MAILING from EMAILS"), {});
    letters->open();
    for (int r = 0; r < letters->recordCount(); ++r)
        if (mailing < 0 || letters->value(r, 2).toInt() == mailing)
            out.status[letters->value(r, 0).toString()] = letters->value(r, 1).toInt();
    auto campaigns = NewMassmailingsDataSet(s);
    campaigns->setFilterMarker(QStringLiteral("/*MyFilter*/"), QString());
    campaigns->open();
    out.campaigns = campaigns->recordCount();
    for (int r = 0; r < campaigns->recordCount(); ++r) {
        if (mailing >= 0 && campaigns->value(r, campaigns->fieldIndex(QStringLiteral("ID_MAILING"))).toInt() != mailing)
            continue;
        out.total = campaigns->value(r, campaigns->fieldIndex(QStringLiteral("TOTAL"))).toString();
        out.sent = campaigns->value(r, campaigns->fieldIndex(QStringLiteral("SENDED"))).toString();
    }
    return out;
}

int countOf(const Stored &st, int status)
{
    int n = 0;
    for (int v : st.status)
        n += v == status;
    return n;
}

class MailSignal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApp();
        QString why;
        peer = SmtpPeer::Get(&why);
        ASSERT_NE(peer, nullptr) << why.toStdString();
    }
    // Sends the signal and checks the end: the exit status, no question,
    // and the campaign's letters all stored with the counts written.
    // A second signal (thenSig) goes at once, as a session's end sends
    // SIGTERM and SIGHUP together: the end is the one of the first.
    Stored endBySignal(ProgramRun &run, int sig, const QStringList &to, int thenSig = 0)
    {
        // What the run said before the signal is not looked at here.
        const qsizetype before = run.pump().size();
        ::kill(static_cast<pid_t>(run.p.processId()), sig);
        if (thenSig)
            ::kill(static_cast<pid_t>(run.p.processId()), thenSig);
        return checkEnd(run, sig, to, before);
    }
    // The end of a run as a signal's end: its status (or that of orSig:
    // two ends that race, the first one's), no question, the campaign's
    // letters all stored with the counts written.  The output from before
    // (the first characters) is not looked at.
    Stored checkEnd(ProgramRun &run, int sig, const QStringList &to, qsizetype before, int orSig = 0)
    {
        QElapsedTimer ended;
        ended.start();
        const bool finished = run.finish(30000);
        const qint64 after = ended.elapsed();
        const QString out = run.output().mid(before);
        EXPECT_TRUE(finished) << "the program did not end\n" << out.toStdString();
        EXPECT_EQ(run.p.exitStatus(), QProcess::NormalExit) << out.toStdString();
        if (orSig && run.p.exitCode() == 128 + orSig)
            sig = orSig;
        EXPECT_EQ(run.p.exitCode(), 128 + sig) << out.toStdString();
        // The program's own deadline ends it by force 4.5 s after the
        // signal; what counts is what it wrote before (below).  The bound
        // only says the run did not hang on.
        EXPECT_LT(after, 15000) << out.toStdString();
        std::fprintf(stderr, "ended %lld ms after the signal\n", static_cast<long long>(after));
        for (const QString &line : out.split(u'\n'))
            if (line.startsWith(QStringLiteral("untried letters recorded")))
                std::fprintf(stderr, "%s\n", qPrintable(line.section(QStringLiteral("  ["), 0, 0)));
        for (const char *question : {"показать журнал", "Выполняется почтовая рассылка", "Не ждать ответа", "Рассылка остановлена"})
            EXPECT_FALSE(out.contains(QString::fromUtf8(question), Qt::CaseInsensitive)) << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("Рассылка не завершилась за отведённое время"))) << out.toStdString();
        const Stored st = stored(run.dbPath);
        EXPECT_EQ(st.campaigns, 1);
        EXPECT_EQ(st.status.size(), to.size()) << out.toStdString();
        for (const QString &a : to)
            EXPECT_TRUE(st.status.contains(a)) << a.toStdString();
        // Every letter has its outcome: none is left as it was recorded at
        // the start.
        EXPECT_EQ(countOf(st, EmailPending), 0) << out.toStdString();
        EXPECT_EQ(st.total, QString::number(to.size())) << out.toStdString();
        EXPECT_EQ(st.sent, QString::number(countOf(st, EmailSent)));
        // A letter the peer got was sent, or its verdict was cut off; a
        // letter stored as sent reached the peer.
        for (const QString &a : to) {
            const int got = static_cast<int>(peer->Messages(a).size());
            const int status = st.status.value(a, -1);
            if (status == EmailSent) {
                EXPECT_EQ(got, 1) << a.toStdString();
            }
            if (got > 0) {
                EXPECT_TRUE(status == EmailSent || status == EmailUnknown) << a.toStdString() << " " << status;
            }
            EXPECT_NE(status, EmailNotSent) << a.toStdString();
        }
        return st;
    }
    const SmtpPeer *peer = nullptr;
};

}  // namespace

TEST_F(MailSignal, SignalWhileLettersGoOut)
{
    // Every letter waits a while for the verdict on its data; the signal
    // comes once a few have been delivered.
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ProgramRun run;
        ASSERT_NO_FATAL_FAILURE(run.prepare(60000));
        const QStringList to = addresses(QStringLiteral("going"), 30);
        for (const QString &a : to)
            peer->SetRules(a, QStringLiteral("END delay 300"));
        ASSERT_NO_FATAL_FAILURE(run.start(peer->Port, to, 3, 700001));
        ASSERT_TRUE(run.waitUntil([&] { return received(*peer, to) >= 3; })) << run.output().toStdString();
        const Stored st = endBySignal(run, sig, to);
        EXPECT_GE(countOf(st, EmailSent) + countOf(st, EmailUnknown), 3);
        EXPECT_GE(countOf(st, EmailNotTried), 1);
        QDir(run.home).removeRecursively();
    }
}

// The display gone under the program while letters go out (a logout whose
// display ends first, here a private X server killed): the run ends as on
// a hang-up, not at once with status 1: the campaign's letters recorded
// with their counts (the history shows it as stopped), the layouts kept.
// So also when the session's signals follow at once: the end is the one of
// whichever came first.
TEST_F(MailSignal, DisplayLostWhileLettersGoOut)
{
    for (const bool signalsFollow : {false, true}) {
        SCOPED_TRACE(signalsFollow ? "signals follow" : "display alone");
        qztest::PrivateDisplay display;
        QString why;
        ASSERT_TRUE(display.start(&why)) << why.toStdString();
        ProgramRun run;
        ASSERT_NO_FATAL_FAILURE(run.prepare(60000));
        run.extra[QStringLiteral("QT_QPA_PLATFORM")] = QStringLiteral("xcb");
        run.extra[QStringLiteral("DISPLAY")] = display.name();
        const QStringList to = addresses(signalsFollow ? QStringLiteral("nodisplaysig") : QStringLiteral("nodisplay"), 30);
        for (const QString &a : to)
            peer->SetRules(a, QStringLiteral("END delay 300"));
        ASSERT_NO_FATAL_FAILURE(run.start(peer->Port, to, 3, signalsFollow ? 706001 : 705001));
        ASSERT_TRUE(run.waitUntil([&] { return received(*peer, to) >= 3; })) << run.output().toStdString();
        const qsizetype before = run.pump().size();
        ASSERT_TRUE(display.kill());
        if (signalsFollow) {
            ::kill(static_cast<pid_t>(run.p.processId()), SIGTERM);
            ::kill(static_cast<pid_t>(run.p.processId()), SIGHUP);
        }
        const Stored st = checkEnd(run, SIGHUP, to, before, signalsFollow ? SIGTERM : 0);
        EXPECT_GE(countOf(st, EmailSent) + countOf(st, EmailUnknown), 3);
        EXPECT_GE(countOf(st, EmailNotTried), 1);
        if (!signalsFollow) {
            EXPECT_TRUE(run.output().contains(QStringLiteral("the display is gone"))) << run.output().toStdString();
        }
        // The window's close work was done: the grids' layouts are in qz.ini.
        QFile ini(run.home + QStringLiteral("/qz.ini"));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        EXPECT_TRUE(ini.readAll().contains("[DBGrid_Main]"));
        QDir(run.home).removeRecursively();
    }
}

TEST_F(MailSignal, SignalWhileTheServerIsSilent)
{
    // The server takes the connections and never greets (the letters wait
    // for its first word), or greets and never gives its verdict on the
    // data of two letters that went out whole.
    struct Case {
        const char *name;
        int sig;
        bool silent;
    };
    for (const Case &c : {Case{"no greeting", SIGINT, true}, Case{"no verdict", SIGTERM, false}}) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        ASSERT_NO_FATAL_FAILURE(run.prepare(600000));
        const QStringList to = addresses(QStringLiteral("silent"), 8);
        if (!c.silent) {
            peer->SetRules(to[0], QStringLiteral("END stall"));
            peer->SetRules(to[1], QStringLiteral("END stall"));
        }
        ASSERT_NO_FATAL_FAILURE(run.start(c.silent ? peer->SilentPort : peer->Port, to, 2, 710001));
        if (c.silent) {
            ASSERT_TRUE(run.waitUntil([&] { return run.err.contains(QStringLiteral(" started")); }))
                << run.output().toStdString();
            QThread::msleep(1500);  // the letters wait for the greeting
        } else {
            ASSERT_TRUE(run.waitUntil([&] {
                return peer->Transcripts(QStringLiteral("# stalled at END")).filter(to[0]).size() == 1 &&
                       peer->Transcripts(QStringLiteral("# stalled at END")).filter(to[1]).size() == 1;
            })) << run.output().toStdString();
        }
        const Stored st = endBySignal(run, c.sig, to);
        if (c.silent) {
            EXPECT_EQ(countOf(st, EmailNotTried), 8);
        } else {
            EXPECT_EQ(st.status.value(to[0]), EmailUnknown);
            EXPECT_EQ(st.status.value(to[1]), EmailUnknown);
            EXPECT_EQ(countOf(st, EmailNotTried), 6);
        }
        EXPECT_EQ(st.sent, QStringLiteral("0"));
        QDir(run.home).removeRecursively();
    }
}

TEST_F(MailSignal, KilledInTheMiddleTheNextStartShowsWhatWasRecorded)
{
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.prepare(60000));
    const QStringList to = addresses(QStringLiteral("killed"), 30);
    for (const QString &a : to)
        peer->SetRules(a, QStringLiteral("END delay 300"));
    ASSERT_NO_FATAL_FAILURE(run.start(peer->Port, to, 3, 720001));
    // Killed once a few letters have been recorded as sent (their log
    // lines follow the commit of their rows).
    ASSERT_TRUE(run.waitUntil([&] {
        QFile trace(run.home + QStringLiteral("/trace.txt"));
        return trace.open(QIODevice::ReadOnly) &&
               QString::fromUtf8(trace.readAll()).count(QStringLiteral("Сообщение отправлено!")) >= 2;
    })) << run.output().toStdString();
    run.p.kill();
    ASSERT_TRUE(run.p.waitForFinished(10000));
    // A letter whose end went out just before the kill reaches the peer
    // after its delay.
    QThread::msleep(1000);
    const Stored killed = stored(run.dbPath);
    ASSERT_EQ(killed.campaigns, 1);
    // The whole campaign is recorded: the letters sent, those whose data
    // went out (the server may have them), and the rest without an outcome.
    ASSERT_EQ(killed.status.size(), to.size());
    const int sent = countOf(killed, EmailSent), unknown = countOf(killed, EmailUnknown);
    const int pending = countOf(killed, EmailPending);
    ASSERT_GE(sent, 2);
    EXPECT_GE(pending, 1);
    EXPECT_EQ(sent + unknown + pending, to.size());
    // A letter the peer got is recorded as sent or as gone out (never
    // without an outcome); one recorded as sent reached it.
    for (const QString &a : to) {
        const int got = static_cast<int>(peer->Messages(a).size());
        const int status = killed.status.value(a, -1);
        if (got > 0) {
            EXPECT_TRUE(status == EmailSent || status == EmailUnknown) << a.toStdString() << " " << status;
        }
        if (status == EmailSent) {
            EXPECT_EQ(got, 1) << a.toStdString();
        }
        if (status == EmailPending) {
            EXPECT_EQ(got, 0) << a.toStdString();
        }
    }

    // The next start: a campaign of its own runs to its end.
    const QStringList next = addresses(QStringLiteral("after"), 3);
    ProgramRun again;
    again.home = run.home;
    again.dbPath = run.dbPath;
    ASSERT_NO_FATAL_FAILURE(again.start(peer->Port, next, 2, 730001, true));
    const bool finished = again.finish(60000);
    const QString out = again.output();
    ASSERT_TRUE(finished) << out.toStdString();
    EXPECT_EQ(again.p.exitCode(), 0) << out.toStdString();
    EXPECT_EQ(received(*peer, next), 3);

    // The history: the killed campaign with its whole number of letters and
    // those sent; it says it was cut short and how many letters have no
    // recorded outcome.  The next one is whole.
    schematest::Session s;
    s.open(qztest::Mode::Embedded, run.dbPath, false);
    TEmailHistoryForm w(s);
    fb::DataSet &campaigns = *w.Query_massmailings;
    ASSERT_EQ(campaigns.recordCount(), 2);
    const int killedRow = 1;  // newest first
    const int killedId = campaigns.value(killedRow, campaigns.fieldIndex(QStringLiteral("ID_MAILING"))).toInt();
    TDBGridEh *g = w.DBGridEh_massmailings;
    EXPECT_EQ(g->FindColumnByName(QStringLiteral("TOTAL"))->DisplayText(killedRow), QString::number(to.size()));
    EXPECT_EQ(g->FindColumnByName(QStringLiteral("SENDED"))->DisplayText(killedRow), QString::number(sent));
    // The letters left without an outcome never went out: not sent.
    EXPECT_EQ(g->FindColumnByName(QStringLiteral("calc_NoSended"))->DisplayText(killedRow), QString::number(pending));
    const QString state = w.CampaignStateText(killedRow);
    EXPECT_TRUE(state.startsWith(QStringLiteral("Рассылка прервана"))) << state.toStdString();
    EXPECT_TRUE(state.contains(QStringLiteral("писем без записанного результата (не отправлялись): %1,").arg(pending)))
        << state.toStdString();
    if (unknown > 0) {
        EXPECT_TRUE(state.contains(QStringLiteral("писем без ответа сервера (могли быть доставлены): %1").arg(unknown)))
            << state.toStdString();
    }
    // The long state text wraps: the window still fits a 1280 x 800 screen
    // with its frame.
    campaigns.setRecNo(killedRow + 1);
    EXPECT_EQ(w.LabelState->text(), state);
    w.show();
    QApplication::processEvents();
    EXPECT_LE(w.minimumSizeHint().width(), 1240);
    EXPECT_LE(w.minimumSizeHint().height(), 740);
    EXPECT_LE(w.width(), 1240);
    EXPECT_TRUE(w.LabelState->wordWrap());
    EXPECT_EQ(g->FindColumnByName(QStringLiteral("TOTAL"))->DisplayText(0), QStringLiteral("3"));
    EXPECT_EQ(g->FindColumnByName(QStringLiteral("SENDED"))->DisplayText(0), QStringLiteral("3"));
    EXPECT_EQ(w.CampaignStateText(0), QString());

    // "Неотправленные" of the killed campaign: every recipient whose letter
    // has no recorded outcome, and no other.
    QStringList found, expected;
    auto clients = s.NewDataSetP(QStringLiteral("select EMAIL from CLIENTS where 1=1") +
                                     FailedMailingCondition(QString::number(killedId)),
                                 {});
    clients->open();
    for (int r = 0; r < clients->recordCount(); ++r)
        found << clients->value(r, 0).toString();
    for (auto it = killed.status.begin(); it != killed.status.end(); ++it)
        if (it.value() == EmailPending)
            expected << it.key();
    found.sort();
    expected.sort();
    EXPECT_EQ(found, expected);
    EXPECT_EQ(stored(run.dbPath).status.size(), to.size() + 3);
    QDir(run.home).removeRecursively();
}

// A large campaign ended by a signal while its first letters wait for a
// slow server: its counts and every letter's outcome are written before the
// program ends (the letters never tried by a few statements, not one round
// trip each), and the history shows it as stopped, not as cut short by a
// crash; also when SIGHUP follows SIGTERM at once.  QZ_MAIL_SIGNAL_LARGE adds a campaign of that many letters (one
// thread), to try 100,000 by hand.
TEST_F(MailSignal, SignalInALargeCampaignLeavesItsCounts)
{
    struct Case {
        int letters, threads, thenSig;
    };
    std::vector<Case> cases{{1000, 4, 0}, {10000, 1, SIGHUP}};
    if (const int large = qEnvironmentVariableIntValue("QZ_MAIL_SIGNAL_LARGE"); large > 0)
        cases.push_back({large, 1, 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.letters);
        ProgramRun run;
        ASSERT_NO_FATAL_FAILURE(run.prepare(60000));
        const QString stem = SmtpPeer::UniqueAddress(QStringLiteral("large")).section(u'@', 0, 0) + u'-';
        QStringList to;
        for (int i = 1; i <= c.letters; ++i)
            to << stem + QString::number(i) + QStringLiteral("@qz.test");
        // The server answers each of the first letters' data after 200 ms.
        for (int i = 0; i < 40; ++i)
            peer->SetRules(to[i], QStringLiteral("END delay 200"));
        run.extra.insert(QStringLiteral("QZ_MAIL_COUNT"), QString::number(c.letters));
        run.extra.insert(QStringLiteral("QZ_MAIL_STEM"), stem);
        ASSERT_NO_FATAL_FAILURE(run.start(peer->Port, {}, c.threads, 800001));
        ASSERT_TRUE(run.waitUntil([&] { return received(*peer, to.mid(0, 40)) >= 3; })) << run.output().toStdString();
        ASSERT_GE(received(*peer, to.mid(0, 40)), 3) << run.output().toStdString();
        const Stored st = endBySignal(run, SIGTERM, to, c.thenSig);
        EXPECT_GE(countOf(st, EmailSent) + countOf(st, EmailUnknown), 3);
        EXPECT_GE(countOf(st, EmailNotTried), c.letters - 40);
        // The untried letters were written together, not one by one.
        const QString out = run.output();
        EXPECT_FALSE(out.contains(QStringLiteral("untried letters not stored at once"))) << out.toStdString();

        schematest::Session s;
        s.open(qztest::Mode::Embedded, run.dbPath, false);
        TEmailHistoryForm w(s);
        ASSERT_EQ(w.Query_massmailings->recordCount(), 1);
        const QString state = w.CampaignStateText(0);
        EXPECT_TRUE(state.startsWith(QStringLiteral("Рассылка остановлена, не отправлялось писем: %1")
                                         .arg(countOf(st, EmailNotTried))))
            << state.toStdString();
        EXPECT_FALSE(state.contains(QStringLiteral("аварийно"))) << state.toStdString();
        QDir(run.home).removeRecursively();
    }
}

// Killed while the recipients' letters are recorded at the start: the
// campaign and its letters are stored together or not at all, so the
// history never shows a campaign that looks finished with nothing sent.
TEST_F(MailSignal, KilledWhileTheLettersAreRecorded)
{
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.prepare(60000));
    const QString stem = SmtpPeer::UniqueAddress(QStringLiteral("saving")).section(u'@', 0, 0) + u'-';
    run.extra.insert(QStringLiteral("QZ_MAIL_COUNT"), QStringLiteral("2000"));
    run.extra.insert(QStringLiteral("QZ_MAIL_STEM"), stem);
    run.extra.insert(QStringLiteral("QZ_MAIL_SAVE_HOLD"), QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(run.start(peer->Port, {}, 2, 900001));
    ASSERT_TRUE(run.waitUntil([&] { return run.err.contains(QStringLiteral("saving held")); }))
        << run.output().toStdString();
    ASSERT_TRUE(run.err.contains(QStringLiteral("saving held"))) << run.output().toStdString();
    run.p.kill();
    ASSERT_TRUE(run.p.waitForFinished(10000));
    const Stored st = stored(run.dbPath);
    EXPECT_EQ(st.campaigns, 0) << run.output().toStdString();
    EXPECT_TRUE(st.status.isEmpty()) << st.status.size();
    EXPECT_EQ(received(*peer, {stem + QStringLiteral("1@qz.test")}), 0);
    QDir(run.home).removeRecursively();
}

// The display gone while the letters of a large campaign are recorded at
// its start (the window handling its events meanwhile, as the preparation
// window does): the run ends as on a hang-up and leaves no part of the
// campaign, neither its row nor some of its letters, in either mode.
TEST_F(MailSignal, DisplayLostWhileTheLettersAreRecorded)
{
    for (const qztest::Mode mode : {qztest::Mode::Embedded, qztest::Mode::Server}) {
        SCOPED_TRACE(qztest::modeName(mode));
        if (mode == qztest::Mode::Server && !qztest::serverAvailable()) {
            std::fprintf(stderr, "no Firebird server on loopback: mode \"net\" not tried\n");
            continue;
        }
        qztest::PrivateDisplay display;
        QString why;
        ASSERT_TRUE(display.start(&why)) << why.toStdString();
        ProgramRun run;
        ASSERT_NO_FATAL_FAILURE(run.prepare(60000, mode));
        const QString stem = SmtpPeer::UniqueAddress(QStringLiteral("nodisplaysaving")).section(u'@', 0, 0) + u'-';
        run.extra[QStringLiteral("QT_QPA_PLATFORM")] = QStringLiteral("xcb");
        run.extra[QStringLiteral("DISPLAY")] = display.name();
        run.extra[QStringLiteral("QZ_MAIL_COUNT")] = QStringLiteral("10000");
        run.extra[QStringLiteral("QZ_MAIL_STEM")] = stem;
        run.extra[QStringLiteral("QZ_MAIL_SAVE_HOLD")] = QStringLiteral("events");
        ASSERT_NO_FATAL_FAILURE(run.start(peer->Port, {}, 4, mode == qztest::Mode::Embedded ? 910001 : 920001));
        ASSERT_TRUE(run.waitUntil([&] { return run.err.contains(QStringLiteral("saving held")); }))
            << run.output().toStdString();
        ASSERT_TRUE(run.err.contains(QStringLiteral("saving held"))) << run.output().toStdString();
        ASSERT_TRUE(display.kill());
        const bool finished = run.finish(30000);
        const QString out = run.output();
        ASSERT_TRUE(finished) << out.toStdString();
        EXPECT_EQ(run.p.exitStatus(), QProcess::NormalExit) << out.toStdString();
        EXPECT_EQ(run.p.exitCode(), 128 + SIGHUP) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("the display is gone"))) << out.toStdString();
        const Stored st = stored(run.dbPath, -1, mode);
        EXPECT_EQ(st.campaigns, 0) << out.toStdString();
        EXPECT_EQ(st.status.size(), 0) << out.toStdString();
        EXPECT_EQ(received(*peer, {stem + QStringLiteral("1@qz.test")}), 0);
        QDir(run.home).removeRecursively();
    }
}

// The campaign window open with a letter when the signal comes, over a
// running campaign or reopened after one has ended: the window lets go
// without its question and no box is put up (a question would hold the end
// until the program's deadline ends it by force); the campaign's counts are
// written and the history tells it as stopped, not as cut short by a crash;
// the settings of the run (a column widened) are saved.
TEST_F(MailSignal, SignalWithTheCampaignWindowOpen)
{
    struct Case {
        const char *when;
        int letters, threads, firstClient;
    };
    for (const Case &c : {Case{"during", 30, 2, 740001}, Case{"after", 3, 3, 750001}}) {
        SCOPED_TRACE(c.when);
        ProgramRun run;
        ASSERT_NO_FATAL_FAILURE(run.prepare(60000));
        const QStringList to = addresses(QStringLiteral("window-%1-").arg(QString::fromLatin1(c.when)), c.letters);
        const bool during = QByteArray(c.when) == "during";
        if (during)
            for (const QString &a : to)
                peer->SetRules(a, QStringLiteral("END delay 300"));
        run.extra.insert(QStringLiteral("QZ_MAIL_WINDOW"), QString::fromLatin1(c.when));
        ASSERT_NO_FATAL_FAILURE(run.start(peer->Port, to, c.threads, c.firstClient));
        ASSERT_TRUE(run.waitUntil([&] {
            if (!run.err.contains(QStringLiteral("campaign window open")))
                return false;
            if (during)
                return true;
            // The end of the campaign handled on the message loop.
            QFile trace(run.home + QStringLiteral("/trace.txt"));
            return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("wm_last_email");
        })) << run.output().toStdString();
        const Stored st = endBySignal(run, SIGTERM, to);
        if (!during) {
            EXPECT_EQ(countOf(st, EmailSent), c.letters);
        }
        const QString out = run.output();
        for (const char *said : {"Письмо не отправлено", "Чтение набора данных", "box not shown"})
            EXPECT_FALSE(out.contains(QString::fromUtf8(said))) << said << "\n" << out.toStdString();

        schematest::Session s;
        s.open(qztest::Mode::Embedded, run.dbPath, false);
        TEmailHistoryForm w(s);
        ASSERT_EQ(w.Query_massmailings->recordCount(), 1);
        const QString state = w.CampaignStateText(0);
        EXPECT_FALSE(state.contains(QStringLiteral("аварийно"))) << state.toStdString();
        if (!during) {
            EXPECT_EQ(state, QString());
        }

        QFile ini(run.home + QStringLiteral("/qz.ini"));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        EXPECT_TRUE(ini.readAll().contains("NAME_SMALL_Width=217")) << out.toStdString();
        QDir(run.home).removeRecursively();
    }
}
