// The e-mail campaign engine: campaigns (TMailer) while they are sent, the
// single campaign manager (TMailerManager, program-wide MailerManager), and
// the sending thread function (MailThreadProc) that sends one letter per
// run.  The main window asks the manager whether a campaign runs before it
// may close, and shows its progress.
//
// Locks: the campaign lock (recipient hand-out), the manager's result lock
// (result rows on the manager's own connection) and its log lock (the two
// log files) are never held together.  The result queue lock (letters
// waiting for their rows to be written) is never held with any of them.  The running list's lock may be held
// while the finished list's lock is taken, never the other way round.
#pragma once

#include "fbdb.h"
#include "personreplace.h"
#include "sslcontext.h"
#include "threads.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DbSession;
class TSslSmtpCli;
class TMailerManager;

// Posted to the notify window (QEvent types, parameters none).
constexpr int wm_last_email = 1344;   // WM_USER + 320: the campaign's last thread ended
constexpr int wm_start_email = 1345;  // WM_USER + 321: the campaign's first thread started

// EMAILS.STATUS of a letter.
constexpr int EmailNotSent = 0;  // refused, or failed before the server took it
constexpr int EmailSent = 1;     // the server accepted its data
// Its data went out whole, but the wait for the server's verdict was given
// up: the server may have delivered it.  Neither sent nor a failure.
constexpr int EmailUnknown = 2;
// Not sent because the campaign was stopped first (never tried, or broken
// off before its data went out); the failed-letter filter finds it.
constexpr int EmailNotTried = 3;
// Recorded when the campaign starts, no outcome yet.  A campaign cut short
// (the program killed, a power cut) leaves its untaken letters so: the
// history counts them as letters without a recorded outcome and the
// failed-letter filter finds them.  A letter's row leaves this state for
// EmailUnknown just before the end of its data goes to the server, so no
// letter the server may have taken stays here.
constexpr int EmailPending = 4;

// One recipient row of a campaign, and the copy a run works on.
struct TRcptRec {
    int ID_CLIENT = 0;
    QString id_contact;  // ID_CONTACT as text, empty for the client's own address
    QString whom;
    QString rcptname;    // the address (RCPT TO and To header)
    TMergeValues body;   // merge values for the body (HTML-converted in an HTML letter)
    TMergeValues subj;   // the same values unconverted, for the subject
    QString subject;     // the personalised subject (filled by the run)
    qint64 idEmail = 0;  // ID_EMAIL of its row recorded at the start (0: none)
    bool wordsStored = false;  // its merge values are stored (with the mark before the data's end)
};

class TMailer {
public:
    TMailer();
    ~TMailer();
    TMailer(const TMailer &) = delete;
    TMailer &operator=(const TMailer &) = delete;

    // ---- Filled by the campaign window --------------------------------------
    bool FIsHtml = false;
    bool FUseSsl = false;
    bool FPersonal = false;
    QString FAttachments;  // full paths, one a line
    QString FFromAddress;
    QString FHdrFrom;
    QString FSender;  // display name and address, as the campaign list shows them
    QString FHost;
    QString FPort;
    QString FPassword;
    QString FUserName;
    bool FAuthLogin = false;  // AUTH LOGIN (SmtpAuthLogin when the campaign starts)
    QString FSubject;
    QString FBody;
    TMergeTokens FTokens;     // token words and OPTIONS.SEND, copied at the start
    int FStaffId = 1;         // CurrentStaffId at the start
    QPointer<QObject> FNotifyWindow;

    // ---- Set by the engine ------------------------------------------------------
    TCustomThreadsInfo *FThreadsInfo = nullptr;  // not owned
    TMailerManager *FManager = nullptr;
    int FMailingID = -1;
    QStringList FImages;  // source paths of the embedded pictures; entry n-1 is image n
    std::atomic<int> FRecipientIndex{-1};
    // Letters tried (the progress position): their exchange ran, or they
    // failed before it (a bad subject, a missing file).
    std::atomic<int> FProcessed{0};
    std::atomic<int> FSent{0};  // letters whose data the server accepted
    // Letters recorded without a try: the stop, or a refusal of the whole
    // server, left them (they stay to be sent).
    std::atomic<int> FUntried{0};
    // TLS context of the campaign's letters (sessions resumed between them).
    std::unique_ptr<TSslContext> FSslContext;

    // ---- Recipients ----------------------------------------------------------------
    void AppendRecipient(const TRcptRec &row);
    // Hands out the next row: returns it, or null when the rows are used up
    // (the index then is -3).  The campaign lock is held on return in both
    // cases; the caller copies the row and calls Unlock.  With `paused`
    // given, no row is handed out while the campaign is paused (*paused
    // then says so): the test and the hand-out share the lock, so a run that
    // was not counted in flight begins no letter after the pause.
    const TRcptRec *NextRecipient(bool *paused = nullptr);
    void Unlock();
    int GetRecipientCount() const;
    int IncProcessed();
    // Rows handed out to runs and not yet done.
    int InFlight() const;
    // Takes every row not yet handed out (the index then is -3), in order:
    // the keys of their letters recorded at the start go to keys, copies of
    // the rows without one to unrecorded.  They count as untried at once.
    // Returns their number.
    int TakeUntried(std::vector<qint64> &keys, std::vector<TRcptRec> &unrecorded);

    // ---- Life cycle ---------------------------------------------------------------
    void SetThreadsInfo(TCustomThreadsInfo *info);
    void FirstThreadStarted();
    void LastThreadFinished();
    // Rewrites the local picture sources of an HTML body as "cid:IMAGE" + n
    // and lists them in FImages.  Raises std::range_error for a body of more
    // than 1001 lines.
    void PrepareImages();
    // Stores the campaign header and its files through the main connection
    // (MASSMAILINGS, MASSMAILING_FILES and the uploads) and a row of every
    // recipient's letter (EMAILS, status EmailPending: the campaign's whole
    // set, which a campaign cut short leaves in the history), the rows in
    // one transaction: all of them or none, also when the program is killed
    // meanwhile (the uploaded files then stay in the campaign's folder on
    // the server, named by no row).  Returns 0, raises on a database
    // failure, leaving nothing stored.
    int SaveMailer(DbSession &session);
    // Appends the text to both log files (under the manager's log lock).
    void WriteLog(const QString &text);

    // Told while the recipients' letters are recorded (SaveRecipients):
    // rows done and their number; the start command shows it and lets
    // window events run.
    std::function<void(int done, int total)> FSaveProgress;

    // The campaign's thread group when the engine owns it (StartCampaign).
    std::unique_ptr<TCustomThreadsInfo> FOwnThreadsInfo;

    // ---- Refusals of the whole server ----------------------------------------------
    // A refusal that every letter would meet (the login refused, the
    // server's certificate failing its check) ends the campaign after the
    // first letter that meets it: no more sessions and logins.  Until one
    // letter of a campaign with a login or TLS has opened its session, the
    // other runs wait for it, so a wrong password costs one login attempt.
    enum class TServerGate { Go, Refused, Stopped };
    // Before a letter opens its session.
    TServerGate EnterServerGate();
    // After the open: opened, or the refusal text of a server-wide refusal
    // (empty for any other failure).  True for the run that met the
    // refusal first (it ends the campaign).
    // A time-out refusal (beforeFirstSession) counts only while no letter of
    // the campaign has opened its session.
    bool ServerAnswered(bool opened, const QString &refusal, bool beforeFirstSession = false);
    // A refusal of the whole server met after the session opened (a server
    // that wants STARTTLS before MAIL).  True for the first.
    bool ServerRefused(const QString &refusal);
    bool Aborted() const { return FAborted.load(); }
    // What the user is told when the campaign ended by such a refusal
    // (empty otherwise); set once, before the campaign's last run ends.
    QString AbortMessage() const;

    // ---- Letters waiting for the server's verdict on their data -------------------
    void VerdictWait(bool waiting, qint64 untilMs);
    // Their number; until receives the latest end of their waits.
    int VerdictWaits(QDateTime *until = nullptr) const;

    // Records the recipients' letters (EmailPending) in one transaction,
    // many rows a statement, and gives each row its ID_EMAIL; first (when
    // given) writes its rows in that transaction before them (the
    // campaign's own rows).  Raises on a database failure (nothing recorded
    // then).
    void SaveRecipients(fb::Database &db,
                        const std::function<void(fb::Database &, fb::Transaction &)> &first = {});

private:
    int saveMailer(DbSession &session, QStringList &storedPaths);
    friend int MailThreadProc(TCustomThread *worker);
    mutable std::mutex FVerdictLock;
    std::multiset<qint64> FVerdictUntil;
    mutable TCriticalSection FLock;
    // The server gate (never held with another lock).
    mutable std::mutex FGateLock;
    std::condition_variable FGateChanged;
    bool FServerProven = false;
    bool FProbing = false;
    std::atomic<bool> FAborted{false};
    QString FAbortMessage;
    std::vector<TRcptRec> FRecipients;
    int FRecipientCount = 0;  // kept when the finished campaign frees its rows
};

// A letter's result on its way to the database.
struct TPendingResult {
    const TMailer *mailer = nullptr;
    TRcptRec rec;
    int result = 0;                  // EMAILS.STATUS (EmailSent ...)
    bool replyMarksAddress = false;  // the reply concerns the address itself
    QString reply;                   // the server's reply when not sent
    // Not an outcome: the end of the letter's data is about to go out (its
    // row becomes EmailUnknown until the server's answer is recorded).
    bool dataEnd = false;
    bool written = false;            // its rows are committed
    bool done = false;               // written (or given up); result queue lock
};

class TMailerManager {
public:
    TMailerManager();
    // Stops a running campaign and waits (bounded) for its threads, then
    // frees the campaigns and the connection.
    ~TMailerManager();

    std::atomic<bool> FStopped{false};
    std::atomic<bool> FPaused{false};
    // The user gave up waiting for the server's verdict on letters whose
    // data went out (after a stop); cleared when a campaign starts.
    std::atomic<bool> FAbandoned{false};
    void AbandonVerdictWaits() { FAbandoned = true; }
    // Letters of the running campaigns waiting for the server's verdict,
    // and the latest end of their waits.
    int VerdictWaits(QDateTime *until = nullptr);

    // ---- Campaign lists ---------------------------------------------------------
    int Add(TMailer *mailer);
    // The campaign leaves the running list for the finished list.
    void MailerSended(TMailer *mailer);
    // True while a running campaign has a live thread.
    bool GetIsWorking();
    // True while a running campaign has a live thread or its last thread's
    // end (which moves it to the finished list) is still being handled.
    bool GetIsBusy();
    int GetWorkCount();
    int GetWorkIndex();
    // Letters of the running campaigns taken by a run and not yet done
    // (their sessions open, or their data waiting for the server's verdict).
    int GetWorkInFlight();
    // Letters of the running campaigns left untried (by a stop, or a
    // refusal of the whole server).
    int GetWorkUntried();
    // The finished campaigns (for tests and the history).
    QList<TMailer *> Finished();
    // Every campaign of the run: the running ones, then the finished ones.
    QList<TMailer *> Campaigns();
    // True when the campaign is registered (running or finished): the
    // manager owns it then.
    bool Owns(TMailer *mailer);
    // Whether the campaign of that MASSMAILINGS row runs in this program,
    // or ran here and ended.
    bool RunsHere(int mailingId);
    bool EndedHere(int mailingId);

    void Stop() { FStopped = true; }
    void Pause() { FPaused = true; }
    void SetStopped(bool on)
    {
        if (on)
            Stop();
        else
            FStopped = false;
    }
    void SetPaused(bool on)
    {
        if (on)
            Pause();
        else
            FPaused = false;
    }

    // ---- Own connection --------------------------------------------------------------
    // A connection of its own with the main connection's database name, user,
    // password and character set (read committed transactions).
    void Connect(fb::Database &main);
    void Disconnect();
    fb::Database *Database() { return FDatabase.get(); }
    fb::Transaction *UpdateTransaction() { return FUpdateTransaction.get(); }
    fb::Transaction *ReadTransaction() { return FReadTransaction.get(); }
    // Names the campaign on the own connection while it runs, so that the
    // history of any program on the database tells a running campaign
    // from one cut short (RunningCampaignIds); -1 takes the name away.
    void NameRunningCampaign(int mailingId);

    void Lock() { FResultLock.Enter(); }
    void Unlock() { FResultLock.Leave(); }
    // A prepared statement of the result writes on the own connection, made
    // on first use and kept until it disconnects (result lock held).
    fb::Query &ResultStatement(const QString &sql);
    // Letters whose results wait to be written (see SaveSendResult).
    std::mutex FResultQueueLock;
    std::condition_variable FResultWritten;
    std::vector<TPendingResult *> FResultQueue;
    bool FResultWriting = false;
    // Time the threads spent writing results under the result lock, in
    // nanoseconds (the benchmark compares it with the campaign's time).
    std::atomic<qint64> FResultBusyNs{0};
    TCriticalSection FLogLock;

    // Stops every campaign, ends the threads' waits and waits at most
    // timeoutMs for the last of them.  True when none is left.
    bool Shutdown(int timeoutMs);
    // The program ends (a termination signal): every campaign stops and
    // every wait of a letter ends now, also the wait for the server's
    // verdict on data that went out (such a letter's fate is unknown).
    // Does not wait.
    void Terminate();

    // Kept only to stay source-compatible with callers of the first version.
    void Remove(TMailer *mailer) { MailerSended(mailer); }

private:
    TRukeThreadList FMailerList;
    TRukeThreadList FMailerSendedList;
    std::unique_ptr<fb::Database> FDatabase;
    std::unique_ptr<fb::Transaction> FReadTransaction;
    std::unique_ptr<fb::Transaction> FUpdateTransaction;
    std::map<QString, std::unique_ptr<fb::Query>> FResultStatements;
    TCriticalSection FResultLock;
};

// The name a campaign's file is stored under on the server: its own name
// with every character that Windows-1251 cannot hold replaced by "_", made
// unique among the names taken (case-insensitively) by " (2)", " (3)" ...
// before the extension.
QString StoredFileName(const QString &name, const QStringList &taken);
// The name a campaign file row keeps (FILENAME): the name the letter carries
// the file under; one that Windows-1251 cannot hold is kept as an encoded
// word of its UTF-8 ("=?UTF-8?B?...?="), the stored name when even that is
// longer than the column.
QString CampaignFileRowName(const QString &carried, const QString &stored);
// The name to show for such a row (the encoded word decoded).
QString CampaignFileShownName(const QString &rowName);

// The single manager, created at start and freed at the end of the run.
extern TMailerManager *MailerManager;
TMailerManager *EnsureMailerManager();
// ID_MAILING of the campaign stored last.
extern std::atomic<int> LastMailingID;
// Full names of the two log files in the program folder.
QString SendLogFileName();
QString SendLog2FileName();

// Opens "Send_log.txt" afresh (closing the previous campaign's) and deletes
// "Send_log2.txt"; false when the file cannot be made (the campaign then
// runs without log files).
bool StartSendLog();
// Closes "Send_log.txt" (program end).
void CloseSendLog();

// The engine's part of the send command, on the interface thread: clamps
// the thread count to 1..30, prepares the pictures, connects the manager,
// stores the campaign (SaveMailer raises: nothing starts then), binds the
// thread group (owned by the campaign from here on), registers the campaign,
// clears a stop and a pause left from an earlier campaign, opens the log
// files and starts the first runs.  The campaign belongs to the manager.
void StartCampaign(DbSession &session, TMailer *mailer, std::unique_ptr<TCustomThreadsInfo> threads, int maxThreads,
                   QObject *notifyWindow);

// ---- The sending thread --------------------------------------------------------

// One run: takes a recipient, sends one letter, writes its results and log
// block, and starts its successors.  Returns 0.
int MailThreadProc(TCustomThread *worker);
// Starts n runs of the campaign (on threads, or inline one after another
// under the switch "nt", without nesting).
void StartMailThreads(TMailer *mailer, int n);
// The successors of a finishing run.
void StartNextThreads(TCustomThread *worker);

// Writes the result rows of one letter (EMAILS, the address's SMTP reply,
// EMAIL_WORDS_REPLACE) on the manager's connection under its result lock;
// every value bound.  A letter's rows always share one transaction; the
// letters of threads that finish while a write is going on are written
// together in the next one, so a commit is not paid per letter when many
// threads send.  Returns when the rows are committed.  Swallows database
// errors.
int SaveSendResult(TMailer *mailer, TSslSmtpCli *client, const TRcptRec &rec, int result, bool replyMarksAddress);
// The same for letters given together (the letters a refusal of the whole
// server left untried); they share the transactions of the queue.
void SaveSendResults(TMailer *mailer, std::vector<TPendingResult> &results);
// Records, before the end of the letter's data goes to the server, that
// its data went out (EmailUnknown, with the merge values of a personal
// letter): a letter the server may take is never left without a row, also
// when the program dies before the server's answer is recorded.  Returns
// when committed.
void SaveDataEndMark(TMailer *mailer, TRcptRec &rec);

// True when the client's failure would meet every letter of the campaign:
// a permanent refusal of the login (535 and the like) or a server
// certificate that fails its check.
bool IsServerWideRefusal(const TSslSmtpCli &client);
// What such a refusal means for the user and what to check.
QString ServerRefusalText(const TSslSmtpCli &client);
// True when the server refused because it wants STARTTLS first (530 on a
// server that offers it, or that names it).
bool IsStartTlsRefusal(const TSslSmtpCli &client);
// True when the session's start timed out (no greeting, no reply to EHLO or
// the login, or no connection) for another reason than a stop.
bool IsSessionStartTimeout(const TSslSmtpCli &client);
// True when the connection itself failed: refused, no such host, no route,
// or the TLS handshake (a port without TLS).
bool IsConnectionFailure(const TSslSmtpCli &client);
// What such a time-out or connection failure means and what to check.
QString SessionTimeoutText(const TSslSmtpCli &client);

// Splits an SMTP reply into its code and enhanced status ("" when the word
// does not start with a digit).
void ParseSmtpReply(const QString &reply, QString &code, QString &status);

// The campaign totals: TOTAL (letters recorded) and SENDED (letters
// accepted) of the campaign's MASSMAILINGS row.
void WriteCampaignTotals(DbSession &session, int mailingId);
// The campaigns that a program runs now (any program on the database): a
// campaign's own connection names it while it runs.  Empty when the
// database cannot tell (no right to look at other connections).
QSet<int> RunningCampaignIds(fb::Database &db, bool *known = nullptr);
// The end of the program by a termination signal, on the interface thread
// once its message loop has ended: every campaign stops at once, its
// threads end (waited for at most timeoutMs) having recorded their letters,
// and each ended campaign gets its counts, which the message loop would have
// written.  False when a thread was still running at the time-out.
bool FinishCampaignsAtTermination(DbSession &session, int timeoutMs);
