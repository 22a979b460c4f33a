// The working half of the SMS engine: sending a work (general in packets of
// 5000 numbers, personal on up to 3 sender threads), pricing it, following
// the delivery states, the balance, and the engine's process-wide state.
//
// Every gateway call takes the login and the password freshly deciphered
// from SmsLogin and SmsPassword, so a change of the settings counts from
// the next call.  With the switch "nt" every engine thread function runs on
// the calling thread and the waits pump the event loop.
#pragma once

#include "pcharlist.h"
#include "smsgateway.h"
#include "smswork.h"
#include "threads.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The application is ending: every engine wait gives up.  Never reset.
extern TEvent h_termninate_application;
// Stops every send and price request running when it is set; it is reset
// when the last of them has ended.
extern TEvent h_stop_send;
// A work was queued in SmsWorkList (wakes the ring).
extern TEvent h_new_work;
// The engine log; its first line is "Запуск сервиса".
extern TPCharList SmsEngineLog;

// The gateway password typed for this run only (enciphered like
// SmsPassword), used while the settings hold none.
extern SharedText SmsRunPassword;
// The password the gateway calls use: SmsPassword deciphered, else the one
// of this run; "" when neither is set.
QString SmsPasswordInEffect();

// Copies of the switches "debug" and "nt", taken by SmsEngineStart.
extern std::atomic<bool> SmsDebugSwitch;
extern std::atomic<bool> SmsNoThreadsSwitch;

// The work list: queued works (nothing queues one), the ring's state and
// stop flag, the last balance text, and the window that receives the
// balance message (1034).
class TThreadDataList : public TThreadList {
public:
    std::atomic<int> RingState{0};  // 0 stopped, 1 started, 2 waiting
    SharedText BalanceText;

    void RequestStop();
    bool StopRequested();
    void ClearStop() { stop_ = false; }

    // The balance message is delivered as a queued call on the receiver's
    // thread while the receiver exists.
    void SetBalanceReceiver(QObject *receiver, std::function<void(int statusCode)> handler);
    void PostBalance(int statusCode);

private:
    std::atomic<bool> stop_{false};
    std::mutex receiverLock_;
    QPointer<QObject> receiver_;
    std::function<void(int)> handler_;
};
extern TThreadDataList SmsWorkList;

constexpr int wm_sms_balance = 1034;
// Personal sender threads per work.
constexpr int MaxSmsSendThreads = 3;
// Numbers per SEND document of a general work.
constexpr int SmsPacketSize = 5000;
// Message ids per status request.
constexpr int SmsStatusBatch = 500;

// Reads the two switches (again) and, when nothing of an earlier run is
// still running, clears the end-of-run state (the application-end, stop and
// new-work events, the ring's stop flag).  Called by the program at start;
// the engine calls it itself on first use.
void SmsEngineStart();
// End of the run: signals h_termninate_application, stops the ring and
// waits until it, the helper threads and the running sends and price
// requests (which stop after their current message) have ended.
void SmsEngineFinish();

// Thread function of a send: sends the work, then writes it.  A work that is
// already sending or being priced is refused (one atomic test-and-set).
int SendWork1(TWork *work);
// Runs SendWork1 on a new system thread (inline with "nt"); the caller
// follows the work's Active flag and frees the work after it has dropped.
void StartSendWork(TWork *work);
// The same with the work held jointly: the send thread keeps a reference
// until it has ended, so the caller may drop its own at any time.
void StartSendWork(const std::shared_ptr<TWork> &work);

// One personal sender thread of a work.
class TSendSMSOne {
public:
    // Registers in the work's thread list and starts Execute on a new
    // thread (inline with "nt").
    explicit TSendSMSOne(TWork *work);
    ~TSendSMSOne();  // joins the thread
    TSendSMSOne(const TSendSMSOne &) = delete;
    TSendSMSOne &operator=(const TSendSMSOne &) = delete;

    void Execute();

    TWork *Work;
    std::thread Thread;
};

// Thread functions of the price request and its workers (data: the work).
int PriceRequest(TCustomThread *worker);
int PriceWorker(TCustomThread *worker);

// Asks the gateway for the delivery states of the work's messages (at most
// the first 500 with an id), stores them and writes the work.  A status line
// whose id matches no message raises after the work is written.
void CheckWorkStatus(TWork *work);
TResponce ParseResponce(const QString &line);

// The balance text, or "xml error", "auth failed", "" or "error <message>";
// statusCode (when given) receives the gateway's code.
QString CheckBalance(int *statusCode = nullptr);
// Why a balance answer (CheckBalance's text and code) holds no balance, in
// Russian ("СМС-шлюз не сообщил баланс" for credits that are no number);
// empty for a balance.
QString SmsBalanceFailureText(const QString &balance, int statusCode);
void StartBalanceThread(TThreadDataList &list);
void BalanceThread(TThreadDataList *list);

// Runs a gateway call off the interface thread: job on a thread of its own
// (inline with "nt"), then done with its result on the receiver's thread,
// only while the receiver exists.  An exception of job gives done an
// invalid value.  SmsEngineFinish waits for the job.
void RunSmsGatewayJob(QObject *receiver, std::function<QVariant()> job, std::function<void(const QVariant &)> done);

// The work ring.
int MainWorkRing();
void StartWorkRing();

void DebugOut(const QString &text);
