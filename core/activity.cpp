/*
 * Tracks the user's last input and reports an activity status to the database through stored
 * procedures. An application-wide event filter stamps each input with a wrapping millisecond tick,
 * and GetIdleTime turns that tick into idle time. The worker of TSetStatusActivityThread only
 * waits on three events. When reports are started, or its interval passes, it hands a report to
 * the interface thread through a queued call and a shared HandOver, then blocks until that report
 * has run. The expected order is StartActivityThread, then DoLogin, then DoLogout or ForgetUser,
 * then FreeActivityThread.
 */
#include "activity.h"

#include "fbdb.h"
#include "globals.h"
#include "inifile.h"
#include "trace.h"

#include <QCoreApplication>
#include <QDate>
#include <QEvent>
#include <QPointer>
#include <QTime>

#include <chrono>
#include <unistd.h>

namespace {

// The activity thread's own lines: raw (no time stamp, no hook), under the
// trace switch like every trace line.
void debugOutput(const QString &text)
{
    TraceOutput(text);
}

quint32 realClock()
{
    using namespace std::chrono;
    // Truncating to 32 bits makes the count wrap about every 49.7 days.
    return static_cast<quint32>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Atomic, so the test clock and the last-input tick can be set and read from any thread. A null
// clock selects realClock.
std::atomic<quint32 (*)()> g_clock{nullptr};
std::atomic<quint32> g_lastInput{0};
// Goes null if the application deletes the filter, which lets the tracker be installed again.
QPointer<TInputActivityFilter> g_filter;

QString messageOf(const std::exception &e)
{
    // fb::Error supplies its own message; any other exception is read from what() as UTF-8.
    if (auto *fe = dynamic_cast<const fb::Error *>(&e))
        return fe->message();
    return QString::fromUtf8(e.what());
}

}  // namespace

// ---- Idle time -------------------------------------------------------------

quint32 ActivityTickCount()
{
    auto *c = g_clock.load();
    return c ? c() : realClock();
}

quint32 LastInputTick()
{
    return g_lastInput.load();
}

void NoteUserInput()
{
    g_lastInput.store(ActivityTickCount());
}

quint32 GetIdleTime()
{
    // Example of a wrap: last input at tick 4294967000 and now at tick 200 gives 496 ms of idle
    // time.
    return ActivityTickCount() - g_lastInput.load();
}

void SetActivityClock(quint32 (*clock)())
{
    g_clock.store(clock);
}

void SetLastInputTick(quint32 tick)
{
    g_lastInput.store(tick);
}

bool TInputActivityFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
        // Keys, mouse buttons, mouse movement, the wheel, touch and tablet events count as input;
        // nothing else does.
        NoteUserInput();
        break;
    default:
        break;
    }
    // The filter never consumes the event; it only observes it.
    return QObject::eventFilter(watched, event);
}

void ActivityModuleStart()
{
    SetAssertHook(&ActivityAssertHandler);
    QZ_TRACE(QStringLiteral("упс1"));
}

void InstallInputActivityTracker()
{
    // Noted before the early return, so every call resets the idle time, even when the filter
    // already exists or there is no application.
    NoteUserInput();
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || g_filter)
        return;
    // Parented to the application, which deletes it.
    g_filter = new TInputActivityFilter(app);
    app->installEventFilter(g_filter);
}

// ---- Stored procedures ------------------------------------------------------

int ActivityStatusForIdle(quint32 idleMs)
{
    // Example: 899999 ms gives 1 (active), 900000 ms gives 2 (away).
    return idleMs < AwayIdleTime ? ActivityStatusActive : ActivityStatusAway;
}

std::unique_ptr<fb::Query> NewStoredProc(fb::Database &db, const QString &procName, int inputCount)
{
    // The default update transaction is preferred, then the default transaction. Without either,
    // an fb::Error naming the procedure is raised.
    fb::Transaction *tr = db.defaultUpdateTransaction() ? db.defaultUpdateTransaction() : db.defaultTransaction();
    if (!tr)
        throw fb::Error(QStringLiteral("%1: нет транзакции для записи").arg(procName));
    auto q = std::make_unique<fb::Query>(db, *tr);
    // Example: DO_LOGIN with 2 inputs gives "select * from DO_LOGIN(?, ?)"; DO_LOGOUT with none
    // gives "select * from DO_LOGOUT".
    QStringList marks;
    for (int i = 0; i < inputCount; ++i)
        marks << QStringLiteral("?");
    // The procedures end with SUSPEND, so they are selected from.
    q->setSQL(inputCount > 0 ? QStringLiteral("select * from %1(%2)").arg(procName, marks.join(QStringLiteral(", ")))
                             : QStringLiteral("select * from %1").arg(procName));
    return q;
}

int CallActivityProc(fb::Database &db, const QString &procName, const QVariantList &inputs)
{
    // The connection's mutex is held from building the statement to the commit, so other callers
    // holding that mutex cannot interleave on the transaction.
    std::lock_guard lock(db.mutex());
    auto q = NewStoredProc(db, procName, static_cast<int>(inputs.size()));
    fb::Transaction &tr = q->transaction();
    // Starts the transaction only when it is not already running.
    tr.startIfNeeded();
    int result = 0;
    try {
        q->prepare();
        q->setParams(inputs);
        q->execQuery();
        // Only the first row is read; a missing or null RESULT leaves 0.
        if (!q->eof()) {
            fb::Field *f = q->findField(QStringLiteral("RESULT"));
            result = f && !f->isNull() ? f->asInteger() : 0;
        }
        q->close();
    } catch (...) {
        // Errors during cleanup are swallowed, so the original exception is the one that
        // propagates.
        try {
            q->close();
            if (tr.active())
                tr.commit();
        } catch (...) {
        }
        throw;
    }
    tr.commit();
    return result;
}

int SetActivityStatus(fb::Database &db, int status)
{
    if (!db.connected())
        return 0;
    return CallActivityProc(db, QStringLiteral("SET_CURRENT_ACTIVITY_STATUS"), {status});
}

// ---- The thread ---------------------------------------------------------------

struct TSetStatusActivityThread::HandOver {
    std::mutex m;
    std::condition_variable cv;
    bool pending = false;      // a report waits for the interface thread
    bool done = false;         // the report handed over has run
    bool terminating = false;  // the destructor runs: stop waiting
    std::function<void()> report;

    // Interface thread: runs the report handed over, if it has not run yet.
    void runPending()
    {
        // The report is copied under the lock and run outside it. That way ReportHandedOver and
        // the destructor can take the lock while the database call runs.
        std::function<void()> r;
        {
            std::lock_guard g(m);
            // Nothing pending means the report has already run, in the destructor or in an earlier
            // queued call, so each report runs at most once.
            if (!pending)
                return;
            pending = false;
            r = report;
        }
        if (r)
            r();
        {
            std::lock_guard g(m);
            done = true;
        }
        // Wakes the worker waiting in ReportActivity.
        cv.notify_all();
    }
};

TSetStatusActivityThread *ActivityThread = nullptr;

// A non-positive interval falls back to DefaultActivityInterval. The thread is started last, after
// the hand-over holds its report.
TSetStatusActivityThread::TSetStatusActivityThread(fb::Database &db, int intervalMs)
    : FDatabase(db), FInterval(intervalMs > 0 ? intervalMs : DefaultActivityInterval),
      FHandOver(std::make_shared<HandOver>())
{
    FHandOver->report = [this] { SyncSetStatusActivity(); };
    FThread = std::thread([this] { Execute(); });
}

TSetStatusActivityThread::~TSetStatusActivityThread()
{
    // The terminating flag, set under the lock, also makes any later ReportActivity return without
    // handing over.
    FTerminateEvent.SetEvent();
    {
        std::lock_guard g(FHandOver->m);
        FHandOver->terminating = true;
    }
    FHandOver->cv.notify_all();
    // A report already handed over runs here, on the interface thread.
    FHandOver->runPending();
    if (FThread.joinable())
        FThread.join();
    std::lock_guard g(FHandOver->m);
    // Clearing the report drops its pointer to this object, and queued calls still holding the
    // hand-over then find nothing pending.
    FHandOver->report = nullptr;
    FHandOver->pending = false;
}

bool TSetStatusActivityThread::ReportHandedOver() const
{
    std::lock_guard g(FHandOver->m);
    return FHandOver->pending;
}

int TSetStatusActivityThread::DoLogin(const QString &userName, const QString &passwordProof)
{
    if (!FUserName.isEmpty())
        throw fb::Error(QStringLiteral("DO_LOGOUT first!"));
    if (!FDatabase.connected())
        return 0;
    const int r = CallActivityProc(FDatabase, QStringLiteral("DO_LOGIN"), {userName, passwordProof});
    // Only a RESULT of 1 records the user and starts the reports.
    if (r == 1) {
        FUserName = userName;
        StartPolling();
    }
    return r;
}

int TSetStatusActivityThread::DoLogout()
{
    if (FUserName.isEmpty())
        throw fb::Error(QStringLiteral("DO_LOGIN first!"));
    int result = 0;
    if (FDatabase.connected()) {
        try {
            result = CallActivityProc(FDatabase, QStringLiteral("DO_LOGOUT"), {});
        } catch (const std::exception &e) {
            QZ_TRACE(messageOf(e));
        }
        // The user is forgotten even when DO_LOGOUT failed, so a new DoLogin is accepted.
        FUserName.clear();
        StopPolling();
    }
    return result;
}

void TSetStatusActivityThread::ForgetUser()
{
    if (FUserName.isEmpty())
        return;
    FUserName.clear();
    StopPolling();
}

void TSetStatusActivityThread::StartPolling()
{
    FStartReportsEvent.SetEvent();
}

void TSetStatusActivityThread::StopPolling()
{
    FStopReportsEvent.SetEvent();
}

void TSetStatusActivityThread::ReportActivity()
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application nothing would run the queued call, so no report is handed over and
    // nothing waits.
    if (!app)
        return;
    {
        std::lock_guard g(FHandOver->m);
        if (FHandOver->terminating)
            return;
        // done is reset so the wait below ends on this report, not on an earlier one.
        FHandOver->pending = true;
        FHandOver->done = false;
    }
    // The queued call holds only a weak pointer, so once the object and its hand-over are gone it
    // does nothing.
    std::weak_ptr<HandOver> weak = FHandOver;
    QMetaObject::invokeMethod(
        app,
        [weak] {
            if (auto h = weak.lock())
                h->runPending();
        },
        Qt::QueuedConnection);
    std::unique_lock lk(FHandOver->m);
    // The worker blocks here, so at most one report is pending at a time.
    FHandOver->cv.wait(lk, [this] { return FHandOver->done || FHandOver->terminating; });
}

void TSetStatusActivityThread::SyncSetStatusActivity()
{
    try {
        const quint32 idle = GetIdleTime();
        const int status = ActivityStatusForIdle(idle);
        QZ_TRACE(QStringLiteral("TSetStatusActivityThread.SyncSetStatusActivity  IdleTime ") + QString::number(idle) +
                 QStringLiteral(" setstatus activit ") + QString::number(status));
        // The status and the count are recorded before the database call, so they count attempts
        // even when the call fails.
        FLastStatus.store(status);
        ++FReportCount;
        SetActivityStatus(FDatabase, status);
    } catch (const std::exception &e) {
        QZ_TRACE(messageOf(e));
    } catch (...) {
        QZ_TRACE(QStringLiteral("unknown error"));
    }
}

void TSetStatusActivityThread::Execute()
{
    try {
        debugOutput(QStringLiteral("set status activity exec "));
        // A wait time of -1 is kept while reports are off. The result picks the event by its
        // position in the list, and -1 is handled as the interval passing.
        int waitTime = -1;
        debugOutput(QStringLiteral("set status start repeat"));
        for (;;) {
            const int r = TEvent::WaitForAny({&FTerminateEvent, &FStartReportsEvent, &FStopReportsEvent}, waitTime);
            if (r == 0) {
                debugOutput(QStringLiteral("need destroy"));
                break;
            } else if (r == 1) {
                debugOutput(QStringLiteral("need start"));
                // The event is reset so the next wait does not see it again. The first report goes
                // out at once, later ones every FInterval ms.
                FStartReportsEvent.ResetEvent();
                waitTime = FInterval;
                ReportActivity();
            } else if (r == 2) {
                debugOutput(QStringLiteral("need stop"));
                FStopReportsEvent.ResetEvent();
                // Stopping puts the wait time back to the initial -1, and reports resume only
                // after the start event fires again.
                waitTime = -1;
            } else if (r == -1) {
                debugOutput(QStringLiteral("time out Set AWAY if idle"));
                ReportActivity();
            }
            std::this_thread::yield();
        }
    } catch (const std::exception &e) {
        QZ_TRACE(QStringLiteral("set status activity exception ") + messageOf(e));
    } catch (...) {
        QZ_TRACE(QStringLiteral("set status activity exception"));
    }
    // Set on every exit from the loop, also after an exception.
    FFinished.store(true);
}

int ActivityReportInterval()
{
    try {
        TIniFile ini(ProgramFolder() + QStringLiteral("qz.ini"));
        const int v = ini.ReadInteger(QStringLiteral("Options"), QStringLiteral("ActivityInterval"), DefaultActivityInterval);
        // Example: 5 gives 60000, while 30000 stays 30000; an unreadable file also gives the
        // default.
        return v >= 10 ? v : DefaultActivityInterval;
    } catch (...) {
        return DefaultActivityInterval;
    }
}

bool StartActivityThread(fb::Database &db)
{
    // A second call returns false and keeps the existing instance.
    if (ActivityThread)
        return false;
    InstallInputActivityTracker();
    ActivityThread = new TSetStatusActivityThread(db, ActivityReportInterval());
    return true;
}

void FreeActivityThread()
{
    TSetStatusActivityThread *t = ActivityThread;
    // The variable is emptied before the delete, so code running during destruction finds no
    // instance.
    ActivityThread = nullptr;
    try {
        delete t;
    } catch (const std::exception &e) {
        debugOutput(messageOf(e));
    }
}

// ---- Work sessions --------------------------------------------------------------

QString SessionTypeLogin()
{
    return QStringLiteral("Вход");
}

QString SessionTypeLogout()
{
    return QStringLiteral("Выход");
}

void SetupSessionLogDataSet(fb::DataSet &ds)
{
    ds.setSelectSQL(QStringLiteral("select ID_SESSION, ID_STAFF, VISIT_DATE, VISIT_TIME, TYPE_VISIT "
                                   "from USER_SESSIONS where 1 = 0"));
    ds.setInsertSQL(QStringLiteral("insert into USER_SESSIONS (ID_SESSION, ID_STAFF, VISIT_DATE, VISIT_TIME, TYPE_VISIT) "
                                   "values (:ID_SESSION, :ID_STAFF, :VISIT_DATE, :VISIT_TIME, :TYPE_VISIT)"));
    ds.setGenerator(QStringLiteral("ID_SESSION"), QStringLiteral("SEQ_SESSIONS"));
    ds.setAutoCommit(true);
}

void FillSessionRow(fb::DataSet &ds, const QString &typeVisit)
{
    ds.fieldByName(QStringLiteral("TYPE_VISIT")).setString(typeVisit);
    ds.fieldByName(QStringLiteral("ID_STAFF")).setInteger(CurrentStaffId);
    ds.fieldByName(QStringLiteral("VISIT_DATE")).setValue(QDate::currentDate());
    ds.fieldByName(QStringLiteral("VISIT_TIME")).setString(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
}

bool WriteSessionRow(fb::Database &db, const QString &typeVisit)
{
    try {
        fb::DataSet ds(db);
        ds.objectName = QStringLiteral("SessionsQuery");
        SetupSessionLogDataSet(ds);
        // The handler fills the row as soon as insert() runs, before post().
        ds.afterInsert = [typeVisit](fb::DataSet &d) { FillSessionRow(d, typeVisit); };
        ds.open();
        ds.insert();
        ds.post();
        ds.close();
        return true;
    } catch (...) {
        return false;
    }
}

void LogoutAtShutdown(fb::Database &db)
{
    if (UsersPrm != 1)
        return;
    // The exit row is written before DO_LOGOUT. A row that fails is only traced, and the logout
    // still runs.
    if (!WriteSessionRow(db, SessionTypeLogout()))
        QZ_TRACE(QStringLiteral("USER_SESSIONS: exit row not written"));
    if (ActivityThread) {
        try {
            ActivityThread->DoLogout();
        } catch (const std::exception &e) {
            QZ_TRACE(messageOf(e));
        }
    }
}
