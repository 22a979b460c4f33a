// The activity status of the logged-in user and the work-session log.
//
// TSetStatusActivityThread only waits: after a successful DoLogin it has the
// interface thread run SET_CURRENT_ACTIVITY_STATUS at once and then every
// interval (60000 ms unless qz.ini [Options] ActivityInterval says
// otherwise) with 1 when the user gave keyboard or mouse input within the
// last 15 minutes and 2 (away) otherwise.  The time of the last input comes
// from an application-wide event filter (InstallInputActivityTracker).
// Every database call runs on the interface thread.
//
// The work-session log USER_SESSIONS gets a row "Вход" at each login and a
// row "Выход" when the program ends with logins on (WriteSessionRow,
// LogoutAtShutdown).
#pragma once

#include "threads.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class DbSession;
namespace fb {
class Database;
class DataSet;
class Query;
}  // namespace fb

// ---- Idle time -------------------------------------------------------------

// Milliseconds of a monotonic clock as an unsigned 32-bit count (it wraps,
// like the system tick count).
quint32 ActivityTickCount();
// Tick of the last keyboard or mouse input seen by the tracker.
quint32 LastInputTick();
// Records input now (the tracker calls it for every input event).
void NoteUserInput();
// Ticks since the last input; unsigned, so the difference survives a wrap
// of the counter.
quint32 GetIdleTime();

// Test hooks: a clock of the test's own (nullptr = the real one), and the
// tick of the last input.
void SetActivityClock(quint32 (*clock)());
void SetLastInputTick(quint32 tick);

// Notes input events of every window of the application.
class TInputActivityFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Installs the filter on the application once (no effect without one) and
// counts the moment of installation as input.  StartActivityThread calls it;
// start-up may call it earlier.
void InstallInputActivityTracker();

// Start of the activity module, right after the switches are read: installs
// ActivityAssertHandler as the trace hook (whatever the switches) and emits
// the first trace line of the run, "упс1".
void ActivityModuleStart();

// ---- Stored procedures ------------------------------------------------------

constexpr int ActivityStatusConnected = 0;
constexpr int ActivityStatusActive = 1;
constexpr int ActivityStatusAway = 2;
constexpr int ActivityStatusDisconnected = 3;

constexpr int DefaultActivityInterval = 60000;  // ms between reports
constexpr quint32 AwayIdleTime = 900000;        // ms of idleness that mean "away"

// 1 below the away threshold, 2 from it on.
int ActivityStatusForIdle(quint32 idleMs);

// A statement on the connection's default write transaction that calls the
// named procedure with the given number of input parameters ("?").
std::unique_ptr<fb::Query> NewStoredProc(fb::Database &db, const QString &procName, int inputCount);

// Calls a procedure as the activity module does: starts the transaction,
// sets the inputs, executes, commits (also after a failure, which then
// propagates), returns the output RESULT (0 when there is none).
int CallActivityProc(fb::Database &db, const QString &procName, const QVariantList &inputs);

// SET_CURRENT_ACTIVITY_STATUS(status); 0 without calling when the
// connection is closed.
int SetActivityStatus(fb::Database &db, int status);

// ---- The thread ---------------------------------------------------------------

class TSetStatusActivityThread {
public:
    // Stores the connection (not owned), creates the events and starts the
    // worker at once.
    explicit TSetStatusActivityThread(fb::Database &db, int intervalMs = DefaultActivityInterval);
    // Sets the terminate event and waits for the worker; a report the
    // worker has already handed over runs first, so the two never wait for
    // each other.  Interface thread.
    ~TSetStatusActivityThread();
    TSetStatusActivityThread(const TSetStatusActivityThread &) = delete;
    TSetStatusActivityThread &operator=(const TSetStatusActivityThread &) = delete;

    // DO_LOGIN(user, proof).  Raises fb::Error "DO_LOGOUT first!" while a
    // user is recorded; returns 0 on a closed connection; on 1 records the
    // user and starts the reports.  Interface thread.
    int DoLogin(const QString &userName, const QString &passwordProof);
    // DO_LOGOUT.  Raises fb::Error "DO_LOGIN first!" when nobody is
    // recorded; a failure of the call is traced, not raised.  On an open
    // connection forgets the user and stops the reports.  Returns the
    // procedure's RESULT, 0 when none.  Interface thread.
    int DoLogout();
    // Forgets the user without DO_LOGOUT and stops the reports: for a
    // connection that is gone (its attachment took the login with it).
    // Interface thread.
    void ForgetUser();

    void StartPolling();
    void StopPolling();

    // Worker: hands one report to the interface thread and waits until it
    // has run there (or the thread is being ended).
    void ReportActivity();
    // One report: idle time, status, trace line, SetActivityStatus.
    // Failures are traced.  Interface thread.
    void SyncSetStatusActivity();

    // The user DO_LOGIN accepted; empty while nobody is logged in.
    QString UserName() const { return FUserName; }
    int Interval() const { return FInterval; }
    // Reports made so far, and the status of the last one (diagnostics).
    int ReportCount() const { return FReportCount.load(); }
    int LastStatus() const { return FLastStatus.load(); }
    // True once the worker has ended.
    bool Finished() const { return FFinished.load(); }
    // True while a report waits for the interface thread.
    bool ReportHandedOver() const;

    // The report hand-over shared with queued calls that may outlive the
    // object.
    struct HandOver;

private:
    void Execute();

    fb::Database &FDatabase;
    TEvent FTerminateEvent;
    TEvent FStartReportsEvent;
    TEvent FStopReportsEvent;
    QString FUserName;
    const int FInterval;
    std::atomic<int> FReportCount{0};
    std::atomic<int> FLastStatus{-1};
    std::atomic<bool> FFinished{false};
    std::shared_ptr<HandOver> FHandOver;
    std::thread FThread;
};

// The single instance; null until the first OK in the login window and
// again after FreeActivityThread.
extern TSetStatusActivityThread *ActivityThread;

// qz.ini [Options] ActivityInterval (ms), DefaultActivityInterval when the
// key is missing or not a number from 10 on.
int ActivityReportInterval();

// Creates ActivityThread on the connection when there is none (and installs
// the input tracker); true when it created one.
bool StartActivityThread(fb::Database &db);

// Frees ActivityThread and empties the variable; an error goes to the debug
// output.  Call after the message loop has ended, while the connection
// object still exists.
void FreeActivityThread();

// ---- Work sessions --------------------------------------------------------------

// "Вход" and "Выход".
QString SessionTypeLogin();
QString SessionTypeLogout();

// Gives a data set the texts of the session log: an empty select over
// USER_SESSIONS, the insert text and the key from SEQ_SESSIONS.
void SetupSessionLogDataSet(fb::DataSet &ds);
// Fills the new row in the order TYPE_VISIT, ID_STAFF (CurrentStaffId),
// VISIT_DATE (today), VISIT_TIME (now, "hh:mm:ss").
void FillSessionRow(fb::DataSet &ds, const QString &typeVisit);

// Opens a session-log data set on the connection, inserts one row of the
// type, posts it and closes it.  Errors are ignored; false when the row
// could not be written.
bool WriteSessionRow(fb::Database &db, const QString &typeVisit);

// The end of a run with logins on (main window's close handler): when
// UsersPrm is 1, the exit row "Выход" and, when ActivityThread exists,
// DoLogout; every error goes to the trace channel.  Nothing at all without
// logins.
void LogoutAtShutdown(fb::Database &db);
