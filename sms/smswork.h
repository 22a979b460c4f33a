// SMS works: one campaign in memory (its recipients as parallel lists, its
// state while it is priced, sent and followed) and its storage in the tables
// WORK and SMS.
//
// Index i of every per-message list belongs to the same message.  The
// state lock serialises the send, the price request, the status check and
// the write of one work; the queue lock guards only the pending queue, so
// sender and price threads pop indexes while a coordinator holds the state
// lock.  A sender writes only the entries of the index it popped.
#pragma once

#include "pcharlist.h"
#include "globals.h"
#include "threads.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <deque>
#include <memory>
#include <mutex>

class DbSession;
namespace fb {
class DataSet;
}

// The database session the engine writes through (the main window's); set
// once at start-up.
extern DbSession *SmsDatabase;

// A list of integers, one per message, whose entries threads read and write
// without a lock (each index by one writer at a time).  Resized only under
// the work's state lock while no thread runs on it.
class TIntList {
public:
    int GetCount() const { return count_; }
    int Get(int index) const;
    void Put(int index, int value);
    // Keeps existing entries; new ones get the value.
    void SetCount(int count, int value);
    void Clear() { SetCount(0, 0); }

private:
    std::unique_ptr<std::atomic<int>[]> items_;
    int count_ = 0;
};

// The gateway login of one command (a send, a price request) whose calls
// run on several threads: the first call carrying the password goes alone
// and the others wait for its answer, so that a wrong password reaches the
// gateway once; a refusal ends the command (no later call carries it).
class TLoginGate {
public:
    // Ready for a new command.
    void Reset();
    // True: make the call (then Leave with its code).  False: the gateway
    // refused the login, or stopped() became true while waiting.
    bool Enter(const std::function<bool()> &stopped);
    // The gateway's code of the call: -1 refuses the login; an answer that
    // shows the login was taken lets the other calls go; a call that got
    // no answer lets the next one try alone.
    void Leave(int code);
    bool Refused() const;

private:
    enum State { Unknown, Probing, Taken, LoginRefused };
    mutable std::mutex m_;
    std::condition_variable cv_;
    State state_ = Unknown;
};

// Phases: what holds the state lock.
enum TWorkPhase { phNone = 0, phWrite = 1, phGeneralSend = 2, phPersonalSend = 3, phPrice = 4, phStatus = 5, phDestroy = 6 };

class TWork {
public:
    TWork(const QString &name, int workId, const QString &sender);
    ~TWork();
    TWork(const TWork &) = delete;
    TWork &operator=(const TWork &) = delete;

    std::atomic<int> WorkId{0};
    QString Sender;
    TPCharList ClientIds;
    TPCharList Phones;
    TPCharList Texts;
    TIntList smsstatus;
    TIntList ResultCodes;
    TPCharList MessageIds;
    TPCharList SentDates;
    TPCharList DoneDates;
    TPCharList Prices;
    std::atomic<bool> Active{false};
    std::atomic<bool> General{false};
    // Read back from the tables (LoadWork): every row is written back.
    std::atomic<bool> Stored{false};
    SharedText fGlobalPrice;
    // Why the last price request got no price from the gateway ("" when
    // it got every price).
    SharedText PriceFailure;
    TRukeThreadList Threads;
    std::atomic<int> QueueSize{0};
    std::atomic<int> Phase{phNone};
    std::atomic<int> RowsWritten{0};
    TEvent StopEvent;  // h_stop_send_current_work
    // The stop was already set when the running send began.
    std::atomic<bool> StoppedAtStart{false};
    // The login of the running send or price request.
    TLoginGate LoginGate;
    // A send has ended on this work: the messages it left untried are
    // written too (as not sent).
    std::atomic<bool> SendEnded{false};
    QString Name;

    // Number of messages (phones).
    int Count() const { return Phones.GetCount(); }
    // The text of message i (the one text of a general work).
    QString TextOf(int index) const;

    void Lock(int phase);
    void Unlock();
    // Sizes the per-message lists to the phone count: new statuses 0, every
    // result code -1, every price empty.
    void ResizeLists();
    // Queues every index 0 ... count-1; returns the count.
    int FillQueue();
    // Next queued index, -1 when the queue is empty.
    int PopIndex();
    // Indexes still queued.
    int QueueLength() const;
    void Stop() { StopEvent.SetEvent(); }

    // Claims the work for a send or price request; false when one runs.
    bool TryActivate() { return !Active.exchange(true); }
    void Deactivate() { Active.store(false); }

    // The window that follows a send hears from it at once, not only when
    // it next looks: the handler runs as a queued call on the receiver's
    // thread, while the receiver exists, with the messages dealt with and
    // the messages queued at the time of the post.  None: no receiver.
    void SetProgressReceiver(QObject *receiver, std::function<void(int done, int total)> handler);
    // Posts the queue's state (a send calls it when it has filled the queue
    // and after every packet or message).
    void PostProgress();

private:
    std::mutex receiverLock_;
    QPointer<QObject> progressReceiver_;
    std::function<void(int, int)> progressHandler_;
    TCriticalSection stateLock_;
    mutable std::mutex queueLock_;
    std::deque<int> queue_;
};

// Raises std::runtime_error with the Russian message on bad input: an empty
// sender, no text, fewer texts than phones but more than one; a sender with
// "<", ">" or "&" is refused as well.
TWork *CreateWork(const QString &name, int workId, const QString &sender, const QStringList &clientIds,
                  const QStringList &phones, const QStringList &texts);
// Rebuilds a work from the current WORK row and its SMS rows (the data set
// is walked to its end); nullptr when there are no rows or no texts.
// Raises when a status or result code is not an integer.
TWork *LoadWork(fb::DataSet &works, fb::DataSet &messages);
// Writes the work to WORK and SMS (and CLIENTS.BAD_PHONE) in one
// transaction.  WORK failures raise; a failed message row is logged and the
// write goes on.
void WriteWork(TWork *work);
int NewWorkId();

// The status of a message the gateway took without answering (the call
// cut off, timed out or its connection lost after the request went out):
// it may have been sent; a status check of the work finds out.
constexpr int SmsFateUnknown = 3;
// The result code of a message with no answer of the gateway to show: one a
// stop left unsent, or one of unknown fate whose fate a status check has
// since learned.  Its text is empty.
constexpr int SmsNoGatewayAnswer = -109;

QString SmsStatusText(int status);
// A status of a message the gateway took (accepted, sent, delivered or not
// delivered); refused and unsent messages are not sent.
bool SmsStatusSent(int status);
QColor SmsStatusColor(int status);

// "null" for an empty price, else the price with "." in single quotes.
QString SqlQuotedPrice(const QString &price);

void ReopenDataSet(fb::DataSet &dataSet, bool disableControls, const QString &keyField);
void CloseDataSet(fb::DataSet &dataSet);
