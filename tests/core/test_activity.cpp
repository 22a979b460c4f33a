// The activity status: idle time from input events, the reporting thread
// with a short interval and a clock of the test's own, DO_LOGIN/DO_LOGOUT,
// the shut-down and the session-log rows.
#include "test_users_support.h"

#include "dialogs.h"
#include "inifile.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QThread>

using namespace userstest;
using qztest::Mode;

namespace {

// The tick count the activity code reads while a Clock is alive. It is atomic so that a read from
// any thread gets a whole value.
std::atomic<quint32> g_now{0};
quint32 testClock()
{
    return g_now.load();
}

// While an instance lives, the activity code reads g_now through testClock. The destructor passes
// nullptr to SetActivityClock.
class Clock {
public:
    explicit Clock(quint32 now)
    {
        g_now = now;
        SetActivityClock(&testClock);
    }
    ~Clock() { SetActivityClock(nullptr); }
    void set(quint32 now) { g_now = now; }
};

// Runs the event loop until the condition holds or the time is up.
template <class F>
bool waitFor(F cond, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    // Events are processed between checks, so queued work from other threads can run; the function
    // returns false once ms milliseconds have passed without the condition holding.
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace

TEST(IdleTime, FollowsInputEventsAndSurvivesTheCounterWrap)
{
    app();
    Clock clock(1000);
    InstallInputActivityTracker();
    EXPECT_EQ(LastInputTick(), 1000u) << "installing counts as input";
    // Away starts at exactly AwayIdleTime: one tick less still counts as active.
    clock.set(1000 + AwayIdleTime - 1);
    EXPECT_EQ(ActivityStatusForIdle(GetIdleTime()), ActivityStatusActive);
    clock.set(1000 + AwayIdleTime);
    EXPECT_EQ(ActivityStatusForIdle(GetIdleTime()), ActivityStatusAway);

    // Any key or mouse input of any window is seen by the filter.
    QLineEdit edit;
    edit.show();
    clock.set(5000000);
    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_EQ(LastInputTick(), 5000000u);
    clock.set(6000000);
    QTest::mouseClick(&edit, Qt::LeftButton);
    EXPECT_EQ(LastInputTick(), 6000000u);
    clock.set(7000000);
    QTest::mouseMove(&edit, QPoint(3, 3));
    // The move is handled through the event queue before the tick is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(LastInputTick(), 7000000u) << "a move alone counts as input";
    EXPECT_EQ(GetIdleTime(), 0u);

    // Wrap of the 32-bit tick count.
    SetLastInputTick(0xFFFFFFF0u);
    clock.set(5);
    // The last input is at 0xFFFFFFF0 and now is 5: there are 16 ticks up to the 32-bit wrap, plus
    // 5 after it, which gives 21.
    EXPECT_EQ(GetIdleTime(), 21u);
    EXPECT_EQ(ActivityStatusForIdle(GetIdleTime()), ActivityStatusActive);
    // Now the idle time is 21 + AwayIdleTime across the wrap, past the away threshold.
    SetLastInputTick(0xFFFFFFF0u - AwayIdleTime);
    EXPECT_EQ(ActivityStatusForIdle(GetIdleTime()), ActivityStatusAway);
}

std::atomic<int> g_reportLines{0};
// An assert hook that counts trace lines starting with the report prefix; they are counted
// atomically because the count is kept across threads.
void countReports(const QString &text, const char *, int, const void *)
{
    if (text.startsWith(QStringLiteral("TSetStatusActivityThread.SyncSetStatusActivity  IdleTime ")))
        ++g_reportLines;
}

TEST(ActivityThreadLife, EndsPromptlyEvenWithAReportHandedOver)
{
    app();
    const TAssertHook saved = SetAssertHook(&countReports);
    g_reportLines = 0;
    // A connection that is never opened: reports run but call nothing.
    fb::Database db;
    // Twenty rounds with a 1 ms interval. Each round checks that the report handed over before
    // delete runs exactly once, since the count rises by one each time.
    for (int i = 0; i < 20; ++i) {
        auto *t = new TSetStatusActivityThread(db, 1);
        t->StartPolling();
        // The worker hands a report over and waits for it while this thread
        // processes no events: the destructor must run it, not wait for it.
        QElapsedTimer timer;
        timer.start();
        while (!t->ReportHandedOver() && timer.elapsed() < 5000)
            QThread::msleep(1);
        ASSERT_TRUE(t->ReportHandedOver());
        timer.restart();
        delete t;
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_EQ(g_reportLines.load(), i + 1);
    }
    // The hook that was in place before the test is put back.
    SetAssertHook(saved);
    // Queued hand-overs of freed threads do nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(g_reportLines.load(), 20);
}

TEST(ActivityThreadLife, NoReportsWithoutLoginAndLoginOnAClosedConnectionFails)
{
    app();
    fb::Database db;
    // Interval 10: the 100 ms wait below spans many intervals, yet no report may be counted before
    // a login succeeds.
    TSetStatusActivityThread t(db, 10);
    EXPECT_EQ(t.DoLogin(QStringLiteral("x"), QStringLiteral("y")), 0) << "connection closed";
    EXPECT_TRUE(t.UserName().isEmpty());
    QTest::qWait(100);
    EXPECT_EQ(t.ReportCount(), 0);
    try {
        t.DoLogout();
        ADD_FAILURE() << "DoLogout without login must fail";
    } catch (const fb::Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("DO_LOGIN first!"));
    }
    // With nobody logged in on this connection, the call returns 0.
    EXPECT_EQ(SetActivityStatus(db, 1), 0);
}

TEST(ActivityThreadLife, IntervalComesFromTheSettings)
{
    TempHome home;
    // No ActivityInterval value in the settings gives the default of 60000.
    EXPECT_EQ(ActivityReportInterval(), 60000);
    TIniFile ini(home.ini());
    ini.WriteInteger(QStringLiteral("Options"), QStringLiteral("ActivityInterval"), 250);
    EXPECT_EQ(ActivityReportInterval(), 250);
    // Zero, negative and non-numeric values fall back to the default, and so does 9, while 250 is
    // accepted.
    for (const char *bad : {"0", "-5", "abc", "9"}) {
        ini.WriteString(QStringLiteral("Options"), QStringLiteral("ActivityInterval"), QLatin1String(bad));
        EXPECT_EQ(ActivityReportInterval(), 60000) << bad;
    }
}

namespace {

class Activity : public UsersDbTest {
protected:
    // Returns -1 when there is no USER_ACTIVITY row for the staff id, and the stored status
    // otherwise.
    int status(int id)
    {
        const QString v = s->SelectStringP(QStringLiteral("select ACTIVITY_STATUS from USER_ACTIVITY where ID_STAFF = ?"), {id});
        return v.isEmpty() ? -1 : v.toInt();
    }
    QStringList logStatuses(int id)
    {
        QStringList out;
        // Rows come back in UA_LOG_ID order.
        auto ds = s->NewDataSetP(
            QStringLiteral("select ACTIVITY_STATUS from USER_ACTIVITY_LOG where ID_STAFF = ? order by UA_LOG_ID"), {id});
        ds->open();
        for (ds->first(); !ds->eof(); ds->next())
            out << ds->field(0).asString();
        return out;
    }
};

}  // namespace

TEST_P(Activity, ReportsActiveAtOnceThenAwayAfterFifteenIdleMinutes)
{
    const int id = addStaff(QStringLiteral("Работник"), HashStaffPassword(QStringLiteral("p")));
    Clock clock(100);
    InstallInputActivityTracker();  // input "now"
    TSetStatusActivityThread t(s->FIB_DB, 50);
    // The stored password is passed as it is; the later test passes a LoginProof built from it.
    ASSERT_EQ(t.DoLogin(QStringLiteral("Работник"), storedPassword(id)), 1);
    EXPECT_EQ(t.UserName(), QStringLiteral("Работник"));

    ASSERT_TRUE(waitFor([&] { return t.ReportCount() >= 1; }));
    EXPECT_EQ(t.LastStatus(), ActivityStatusActive) << "the first report follows the login at once";
    EXPECT_EQ(status(id), ActivityStatusActive);

    clock.set(100 + AwayIdleTime);
    const int before = t.ReportCount();
    ASSERT_TRUE(waitFor([&] { return t.ReportCount() > before && t.LastStatus() == ActivityStatusAway; }));
    ASSERT_TRUE(waitFor([&] { return status(id) == ActivityStatusAway; }));

    // The first input afterwards shows in the next report.
    NoteUserInput();
    ASSERT_TRUE(waitFor([&] { return t.LastStatus() == ActivityStatusActive; }));
    ASSERT_TRUE(waitFor([&] { return status(id) == ActivityStatusActive; }));

    EXPECT_EQ(t.DoLogout(), 1);
    EXPECT_TRUE(t.UserName().isEmpty());
    EXPECT_EQ(status(id), ActivityStatusDisconnected);
    const QStringList log = logStatuses(id);
    // The flow drives four changes: the first report, away, active again, and the logout. So the
    // log must hold at least four rows.
    ASSERT_GE(log.size(), 4);
    EXPECT_EQ(log.first(), "0");
    EXPECT_EQ(log.last(), "3");
    EXPECT_TRUE(log.contains("2"));

    // Logged out: no more reports.
    QTest::qWait(100);
    const int after = t.ReportCount();
    QTest::qWait(200);
    // One report already started at logout may still land, so one more than after is allowed.
    EXPECT_LE(t.ReportCount(), after + 1);
}

TEST_P(Activity, RejectedLoginStartsNoReportsAndASecondLoginNeedsALogout)
{
    const int id = addStaff(QStringLiteral("Работник"), HashStaffPassword(QStringLiteral("p")));
    TSetStatusActivityThread t(s->FIB_DB, 10);
    // The proof is built with "P" while the staff password is "p", so this login is rejected, as
    // is the unknown user below.
    EXPECT_EQ(t.DoLogin(QStringLiteral("Работник"), LoginProof(storedPassword(id), QStringLiteral("P"))), 0);
    EXPECT_EQ(t.DoLogin(QStringLiteral("Никто"), QStringLiteral("x")), 0);
    QTest::qWait(150);
    EXPECT_EQ(t.ReportCount(), 0);
    // The rejected logins wrote no USER_ACTIVITY row.
    EXPECT_EQ(status(id), -1);

    ASSERT_EQ(t.DoLogin(QStringLiteral("Работник"), LoginProof(storedPassword(id), QStringLiteral("p"))), 1);
    try {
        t.DoLogin(QStringLiteral("Работник"), storedPassword(id));
        ADD_FAILURE() << "a second login must fail";
    } catch (const fb::Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("DO_LOGOUT first!"));
    }
}

TEST_P(Activity, ShutDownWritesTheExitRowAndLogsOutOnlyWithLogins)
{
    const int id = addStaff(QStringLiteral("Работник"), HashStaffPassword(QStringLiteral("p")));
    ASSERT_TRUE(StartActivityThread(s->FIB_DB));
    EXPECT_FALSE(StartActivityThread(s->FIB_DB)) << "one instance only";
    ASSERT_EQ(ActivityThread->DoLogin(QStringLiteral("Работник"), storedPassword(id)), 1);
    CurrentStaffId = id;

    // Without logins: neither the exit row nor DO_LOGOUT.
    UsersPrm = 0;
    LogoutAtShutdown(s->FIB_DB);
    EXPECT_EQ(count(QStringLiteral("select count(*) from USER_SESSIONS")), 0);
    EXPECT_EQ(ActivityThread->UserName(), QStringLiteral("Работник"));

    UsersPrm = 1;
    LogoutAtShutdown(s->FIB_DB);
    EXPECT_EQ(count(QStringLiteral("select count(*) from USER_SESSIONS where ID_STAFF = ? and TYPE_VISIT = 'Выход'"), {id}), 1);
    const QString time = s->SelectStringP(QStringLiteral("select VISIT_TIME from USER_SESSIONS where ID_STAFF = ?"), {id});
    // VISIT_TIME must parse as hh:mm:ss.
    EXPECT_TRUE(QTime::fromString(time, QStringLiteral("hh:mm:ss")).isValid()) << time.toStdString();
    EXPECT_TRUE(ActivityThread->UserName().isEmpty());
    EXPECT_EQ(status(id), ActivityStatusDisconnected);

    // Logins switched on during the run with nobody logged in: the exit row
    // carries id 1 and the failed logout only reaches the trace.
    CurrentStaffId = 1;
    LogoutAtShutdown(s->FIB_DB);
    EXPECT_EQ(count(QStringLiteral("select count(*) from USER_SESSIONS where ID_STAFF = 1 and TYPE_VISIT = 'Выход'")), 1);

    FreeActivityThread();
    EXPECT_EQ(ActivityThread, nullptr);
    FreeActivityThread();  // twice is harmless
}

TEST_P(Activity, FailedProcedureCallIsCommittedAndReported)
{
    // The huge interval keeps periodic reports out of the test.
    TSetStatusActivityThread t(s->FIB_DB, 100000);
    // PASS holds 200 characters: a longer text fails inside the server.
    EXPECT_THROW(t.DoLogin(QStringLiteral("x"), QString(300, QLatin1Char('x'))), fb::Error);
    // The failed call leaves no open write transaction behind.
    EXPECT_FALSE(s->WriteTransaction.active()) << "committed after the failure";
    EXPECT_TRUE(t.UserName().isEmpty());
    // The connection goes on working.
    EXPECT_EQ(SetActivityStatus(s->FIB_DB, 1), 0) << "nobody logged in on this connection";
}

// Every Activity test runs once for each mode in QZ_BOTH_MODES.
INSTANTIATE_TEST_SUITE_P(Modes, Activity, QZ_BOTH_MODES, qztest::ModeParamName());
