#include "smsengine.h"

#include "globals.h"
#include "dbsession.h"
#include "smstext.h"
#include "termsignals.h"
#include "trace.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

TEvent h_termninate_application;
TEvent h_stop_send;
TEvent h_new_work;
TPCharList SmsEngineLog;
std::atomic<bool> SmsDebugSwitch{false};
std::atomic<bool> SmsNoThreadsSwitch{false};
TThreadDataList SmsWorkList;
SharedText SmsRunPassword;

namespace {

std::once_flag engineStarted;
// Sends and price requests running now (h_stop_send is reset when the last
// one ends).
std::atomic<int> runningJobs{0};
// Detached helper threads (balance, ring) still running.
std::atomic<int> helperThreads{0};

void ensureStarted()
{
    std::call_once(engineStarted, [] {
        SmsEngineLog.AddStr(QStringLiteral("Запуск сервиса"));
        SmsDebugSwitch = DebugSwitch;
        SmsNoThreadsSwitch = NoThreadsSwitch;
    });
}

void jobBegin()
{
    if (runningJobs.fetch_add(1) == 0)
        h_stop_send.ResetEvent();
}

void jobEnd()
{
    if (runningJobs.fetch_sub(1) == 1)
        h_stop_send.ResetEvent();
}

// Pumps the event loop when the engine runs inline on the interface thread.
void pumpMessages()
{
    if (!SmsNoThreadsSwitch)
        return;
    auto *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents();
}

QString decipher(const QString &cipher)
{
    if (cipher.isEmpty() || !Blowfish)
        return QString();
    QString plain;
    return Blowfish->TryDecryptString(cipher, plain) ? plain : QString();
}

struct Account {
    QString login;
    QString password;
    // The password of this run the call took (enciphered), "" when the
    // settings gave it.
    QString runCipher;
};

Account account()
{
    Account acc{decipher(SmsLogin.get()), decipher(SmsPassword.get()), QString()};
    if (acc.password.isEmpty()) {
        acc.runCipher = SmsRunPassword.get();
        acc.password = decipher(acc.runCipher);
    }
    return acc;
}

// The gateway refused the login or password (code -1): a password of this
// run is forgotten, so that the next command asks for it again, whatever
// call met the refusal (the password of the settings stays; it is changed
// there).
void forgetRefusedPassword(int code, const Account &acc)
{
    if (code != -1 || acc.runCipher.isEmpty())
        return;
    static std::mutex forgetLock;
    std::lock_guard g(forgetLock);
    if (SmsRunPassword.get() == acc.runCipher)
        SmsRunPassword = QString();
}

// The write of a work at the end of its send.  When the run is ended by a
// signal, the cut of the main connection's statement meant for the
// interface thread may meet this write instead: the write is done again
// once the connection works.
void writeAfterSend(TWork *work)
{
    try {
        WriteWork(work);
        return;
    } catch (...) {
        if (!TerminationSignal() || !SmsDatabase)
            throw;
        QZ_TRACE(ExceptionTraceText({QStringLiteral("WriteWork"), QStringLiteral("повтор после сигнала")}));
    }
    SmsDatabase->FIB_DB.clearCancel();
    WriteWork(work);
}

// A credits text as a number ("." or "," as separator); false when the
// gateway named none (no <credits>, an empty one, or no number).
// A figure of the gateway in credits: false when it named none (no
// number).  One beyond any double ("1e400") is named all the same, too
// large to count: it reads as the largest double, and a sum over it stays
// too large to count (priceText).
bool readCredits(const QString &text, double &value)
{
    if (SmsReadNumber(text, value))
        return true;
    if (!SmsAmountTooLarge(text, 1))
        return false;
    value = std::numeric_limits<double>::max();
    return true;
}

// The price the gateway named for an accepted message, "." as separator;
// empty when it named none: the price is unknown, not 0.
QString namedPrice(const QString &credits)
{
    double v = 0;
    return readCredits(credits, v) ? CommaToDot(credits.trimmed()) : QString();
}

// A sum of credits as the work keeps it.  A sum that overflowed is written
// as the largest double: too large to count, as every figure beyond the
// bound (SmsAmountTooLarge), and never "inf".
QString priceText(double v)
{
    if (!std::isfinite(v))
        v = std::copysign(std::numeric_limits<double>::max(), v);
    return QString::number(v, 'g', 15);
}

int personalStatus(int code)
{
    switch (code) {
    case -4: return 12;
    case -3: return 14;
    case -2: return 15;
    case -1: return 16;
    default: return 6;
    }
}

int statusOfWord(const QString &word, int current)
{
    if (word == QLatin1String("DELIVERED")) return 10;
    if (word == QLatin1String("SENT")) return 8;
    if (word == QLatin1String("NOT_DELIVERED")) return 9;
    if (word == QLatin1String("NOT_ALLOWED")) return 11;
    if (word == QLatin1String("INVALID_DESTINATION_ADDRESS")) return 12;
    if (word == QLatin1String("INVALID_SOURCE_ADDRESS")) return 13;
    if (word == QLatin1String("NOT_ENOUGH_CREDITS")) return 14;
    return current;
}

// A date the history can keep: at most as wide as SMS.SMSSENT and
// SMS.SMSDONE, printable ASCII only.
bool storableDate(const QString &date)
{
    if (date.size() > 30)
        return false;
    for (const QChar c : date)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

// The stop of a send's gateway calls: a stop that comes while a call waits
// cuts it off.  One already set when the send began (the window resets it
// before every send) is met between packets and messages, as ever.
std::function<bool()> sendStop(TWork *work)
{
    if (work->StoppedAtStart.load())
        return [] { return false; };
    return [work] { return work->StopEvent.IsSet() || h_stop_send.IsSet(); };
}

struct WorkLock {
    TWork *w;
    bool held = false;
    WorkLock(TWork *work, int phase) : w(work) { lock(phase); }
    ~WorkLock() { unlock(); }
    void lock(int phase)
    {
        if (!held) {
            w->Lock(phase);
            held = true;
        }
    }
    void unlock()
    {
        if (held) {
            held = false;
            w->Unlock();
        }
    }
};

void generalSend(TWork *work)
{
    QZ_TRACE(QStringLiteral("Общая отправка, берем текст первого сообщения."));
    // The queue counts the messages still to go, as in a personal send, so
    // that the windows show how far the send is; it is full before the
    // phase says "sending".
    work->FillQueue();
    WorkLock lock(work, phGeneralSend);
    work->PostProgress();
    int lastCode = -100;
    SmsCallStopScope stopScope(sendStop(work));
    try {
        const Account acc = account();
        const int n = work->Count();
        const QString text0 = work->Texts.GetCount() ? work->Texts.GetStr(0) : QString();
        if (n > 0)
            work->smsstatus.Put(0, 1);
        work->MessageIds.Clear();
        work->MessageIds.SetCount(n);
        double total = 0;
        bool accepted = false, unpriced = false, loginRefused = false;
        for (int start = 0; start < n; start += SmsPacketSize) {
            // After a stop, or after the gateway refused the login (the
            // password goes out no more), the rest keeps status 0: never
            // sent, no answer of the gateway to show.
            if (start > 0 && (loginRefused || TEvent::WaitForAny({&h_termninate_application, &h_stop_send,
                                                                   &work->StopEvent},
                                                                  0) >= 0)) {
                for (int i = start; i < n; ++i) {
                    work->ResultCodes.Put(i, SmsNoGatewayAnswer);
                    work->PopIndex();
                }
                work->PostProgress();
                break;
            }
            const int end = std::min(n, start + SmsPacketSize);
            TPCharList numbers;
            for (int i = start; i < end; ++i)
                numbers.AddStr(work->Phones.GetStr(i));
            TPCharList ids;
            QString statusText, credits;
            int code = -100;
            bool fateUnknown = false;
            SendSMS(acc.login, acc.password, numbers, text0, work->Sender, statusText, code, credits, &ids,
                    &fateUnknown);
            lastCode = code;
            forgetRefusedPassword(code, acc);
            loginRefused = code == -1;
            // Accepted, refused, taken without an answer (the gateway may
            // have sent it), or cut off before it went out (not sent, as the
            // packets after a stop).
            int status = code >= 1 ? 2 : 7;
            if (fateUnknown)
                status = SmsFateUnknown;
            else if (code == SmsStopped || code == SmsCancelled)
                status = 0;
            if (status == 2) {
                accepted = true;
                double packetCost = 0;
                if (readCredits(credits, packetCost))
                    total += packetCost;
                else
                    unpriced = true;
            }
            for (int i = start; i < end; ++i) {
                work->smsstatus.Put(i, status);
                work->ResultCodes.Put(i, code);
                if (i - start < ids.GetCount())
                    work->MessageIds.PutStr(i, ids.GetStr(i - start));
                work->PopIndex();
            }
            // The window hears of every packet: a packet of thousands is
            // over long before its next look.
            work->PostProgress();
        }
        // The cost is what the accepted packets cost: none when the gateway
        // took nothing (refused, stopped, or gone out without saying what
        // it cost), not 0 and not the estimate asked before the send.  A
        // packet accepted without its cost makes the cost unknown: the
        // messages of a general work carry no price of their own that could
        // tell which of them went out unpriced.
        work->fGlobalPrice = accepted && !unpriced ? CommaToDot(priceText(total)) : QString();
        work->Texts.Clear();
        for (int i = 0; i < n; ++i)
            work->Texts.AddStr(text0);
    } catch (...) {
        QZ_TRACE(ExceptionTraceText({QStringLiteral("Ошибка отправки сообщения ") + QString::number(lastCode),
                                     SendResultText(lastCode)}));
        return;  // not written
    }
    lock.unlock();
    writeAfterSend(work);
    QZ_TRACE(QStringLiteral("Общая отправка завершена"));
}

void personalSend(TWork *work)
{
    WorkLock lock(work, phPersonalSend);
    work->LoginGate.Reset();
    const int n = work->FillQueue();
    work->PostProgress();
    std::vector<std::unique_ptr<TSendSMSOne>> senders;
    const int count = std::min(n, MaxSmsSendThreads);
    for (int k = 0; k < count; ++k) {
        try {
            senders.push_back(std::make_unique<TSendSMSOne>(work));
        } catch (const std::exception &e) {
            QZ_TRACE(QStringLiteral("TSendSMSOne: ") + QString::fromLocal8Bit(e.what()));
        }
    }
    // Wait for the senders; after the end of the application is signalled
    // they stop after their current message, and the work is written once
    // they have.
    bool terminating = false;
    for (;;) {
        bool empty;
        {
            auto &l = work->Threads.LockList(QStringLiteral("personalSend"));
            empty = l.isEmpty();
            work->Threads.UnlockList(QStringLiteral("personalSend"));
        }
        if (empty)
            break;
        pumpMessages();
        if (h_termninate_application.WaitFor(50) && !terminating) {
            terminating = true;
            QZ_TRACE(QStringLiteral("Выход из ожидания по h_termninate_application"));
        }
    }
    senders.clear();  // joins
    // The messages a stop or a refused login left untried are recorded as
    // not sent, with no answer of the gateway, and cost nothing: the price
    // asked for them before the send was an estimate.
    for (int i = 0; i < work->Count(); ++i)
        if (work->smsstatus.Get(i) == 0) {
            work->ResultCodes.Put(i, SmsNoGatewayAnswer);
            work->Prices.PutStr(i, QString());
        }
    // The work's cost is now what the gateway took, no longer the estimate:
    // none when it took nothing or named the price of none of what it took
    // (the messages it took without a price are a cost not known; the
    // history shows the sum of the others as a part).
    double spent = 0;
    bool charged = false;
    for (int i = 0; i < work->Count(); ++i) {
        double p = 0;
        if (readCredits(work->Prices.GetStr(i), p)) {
            spent += p;
            charged = true;
        }
    }
    work->fGlobalPrice = charged ? CommaToDot(priceText(spent)) : QString();
    work->SendEnded = true;
    lock.unlock();
    writeAfterSend(work);
}

}  // namespace

// ---- Engine state ----------------------------------------------------------------

void SmsEngineStart()
{
    ensureStarted();
    SmsDebugSwitch = DebugSwitch;
    SmsNoThreadsSwitch = NoThreadsSwitch;
    // A start after the end of a run (the next test in the same process)
    // begins with the engine as it was at the first start.  Nothing of the
    // ended run is still running: SmsEngineFinish waited for it.
    if (runningJobs.load() == 0 && helperThreads.load() == 0 && SmsWorkList.RingState.load() == 0) {
        h_termninate_application.ResetEvent();
        h_stop_send.ResetEvent();
        h_new_work.ResetEvent();
        SmsWorkList.ClearStop();
        SetSmsGatewayCancel(false);
    }
}

void SmsEngineFinish()
{
    ensureStarted();
    h_termninate_application.SetEvent();
    SmsWorkList.RequestStop();
    // Sends and price requests stop after their current message and write
    // their work; the ring and the balance thread end.  A gateway call still
    // waiting after a grace of two seconds is cut off rather than left to
    // its time-out: the program must not live on after its windows have gone.
    // An end by a signal (a logout, a shutdown) has no time to spare: the
    // calls are cut off at once.
    const auto graceEnd =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(TerminationSignal() ? 0 : 2000);
    while (SmsWorkList.RingState.load() != 0 || helperThreads.load() != 0 || runningJobs.load() != 0) {
        if (std::chrono::steady_clock::now() >= graceEnd)
            SetSmsGatewayCancel(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(SmsWorkList.RingState.load() ? 500 : 20));
    }
    SetSmsGatewayCancel(true);
}

QString SmsPasswordInEffect()
{
    const QString stored = decipher(SmsPassword.get());
    return stored.isEmpty() ? decipher(SmsRunPassword.get()) : stored;
}

void DebugOut(const QString &text)
{
    if (SmsDebugSwitch)
        qDebug().noquote() << text;
}

void TThreadDataList::RequestStop()
{
    stop_ = true;
}

bool TThreadDataList::StopRequested()
{
    if (!stop_)
        return false;
    DebugOut(QStringLiteral("MainRing. Требование остановить выполнение"));
    return true;
}

void TThreadDataList::SetBalanceReceiver(QObject *receiver, std::function<void(int)> handler)
{
    std::lock_guard g(receiverLock_);
    receiver_ = receiver;
    handler_ = std::move(handler);
}

void TThreadDataList::PostBalance(int statusCode)
{
    std::lock_guard g(receiverLock_);
    if (!receiver_ || !handler_)
        return;
    QPointer<QObject> target = receiver_;
    auto handler = handler_;
    QMetaObject::invokeMethod(
        receiver_.data(),
        [target, handler, statusCode] {
            if (target)
                handler(statusCode);
        },
        Qt::QueuedConnection);
}

// ---- Sending ------------------------------------------------------------------------

namespace {

// The send of a work already claimed (Active set by this caller).
void sendClaimed(TWork *work)
{
    jobBegin();
    work->StoppedAtStart = work->StopEvent.IsSet() || h_stop_send.IsSet();
    try {
        if (work->General)
            generalSend(work);
        else
            personalSend(work);
    } catch (...) {
        QZ_TRACE(ExceptionTraceText({QStringLiteral("SendWork1")}));
    }
    QZ_TRACE(QStringLiteral("SendWork1 завершен"));
    jobEnd();
    work->Deactivate();  // the last touch of the work
}

bool claim(TWork *work)
{
    if (work->TryActivate())
        return true;
    QZ_TRACE(QStringLiteral("Отправка прервана не начавшись. Задача уже активна."));
    return false;
}

}  // namespace

int SendWork1(TWork *work)
{
    ensureStarted();
    if (work && claim(work))
        sendClaimed(work);
    return 0;
}

void StartSendWork(TWork *work)
{
    ensureStarted();
    // The work is claimed here, so that it reads as active from the moment
    // this returns.
    if (!work || !claim(work))
        return;
    if (SmsNoThreadsSwitch) {
        sendClaimed(work);
        return;
    }
    try {
        std::thread([work] { sendClaimed(work); }).detach();
    } catch (...) {
        work->Deactivate();
        throw;
    }
}

void StartSendWork(const std::shared_ptr<TWork> &work)
{
    ensureStarted();
    if (!work || !claim(work.get()))
        return;
    if (SmsNoThreadsSwitch) {
        sendClaimed(work.get());
        return;
    }
    try {
        // The thread keeps its own reference: the work lives until both the
        // caller and the send are done with it.
        std::thread([work] { sendClaimed(work.get()); }).detach();
    } catch (...) {
        work->Deactivate();
        throw;
    }
}

TSendSMSOne::TSendSMSOne(TWork *work) : Work(work)
{
    Work->Threads.Add(this);
    if (SmsNoThreadsSwitch) {
        Execute();
        return;
    }
    try {
        Thread = std::thread([this] { Execute(); });
    } catch (...) {
        Work->Threads.Remove(this);
        throw;
    }
}

TSendSMSOne::~TSendSMSOne()
{
    if (Thread.joinable())
        Thread.join();
}

void TSendSMSOne::Execute()
{
    TWork *work = Work;
    SmsCallStopScope stopScope(sendStop(work));
    const auto stopped = [work] {
        return h_termninate_application.IsSet() || h_stop_send.IsSet() || work->StopEvent.IsSet();
    };
    try {
        for (;;) {
            const int i = work->PopIndex();
            if (i < 0)
                break;
            // The first message goes alone until the gateway has taken the
            // login; after a refusal no message carries the password.
            if (!work->LoginGate.Enter(stopped))
                break;  // i keeps status 0: not sent
            work->smsstatus.Put(i, 1);
            QString statusText, credits, id;
            int code = -100;
            bool fateUnknown = false;
            try {
                const Account acc = account();
                SendSMSOne(acc.login, acc.password, work->Phones.GetStr(i), work->TextOf(i), work->Sender, statusText,
                           code, credits, id, &fateUnknown);
                forgetRefusedPassword(code, acc);
            } catch (...) {
            }
            work->LoginGate.Leave(code);
            if (fateUnknown) {
                // The gateway took it and did not answer: it may have gone
                // out.  Its id lets a status check find out.
                work->Prices.PutStr(i, QString());
                work->smsstatus.Put(i, SmsFateUnknown);
                work->MessageIds.PutStr(i, id);
            } else if (code == SmsStopped || code == SmsCancelled) {
                // Cut off before it went out: not sent, as the queued ones.
                work->Prices.PutStr(i, QString());
                work->smsstatus.Put(i, 0);
            } else if (statusText != QLatin1String("1")) {
                work->Prices.PutStr(i, QString());
                work->smsstatus.Put(i, personalStatus(code));
            } else {
                // Accepted: its price is the one the gateway named, none
                // (unknown) when it named none.
                work->Prices.PutStr(i, namedPrice(credits));
                work->smsstatus.Put(i, 2);
                work->MessageIds.PutStr(i, id);
            }
            work->ResultCodes.Put(i, code);
            work->PostProgress();
            DebugOut(QStringLiteral("персональная - ") + QString::number(code));
            pumpMessages();
            if (work->LoginGate.Refused())
                break;
            const int ev = TEvent::WaitForAny({&h_termninate_application, &h_stop_send, &work->StopEvent}, 100);
            if (ev >= 0) {
                if (ev == 2)
                    DebugOut(QStringLiteral("h_stop_send_current_work"));
                break;
            }
        }
    } catch (...) {
        QZ_TRACE(ExceptionTraceText({QStringLiteral("TSendSMSOne.Execute")}));
    }
    DebugOut(QStringLiteral("TSendSMSOne уничтожен"));
    DebugOut(QStringLiteral("SendSMSOneThread end"));
    work->Threads.Remove(this);  // the last touch of the work
}

// ---- Prices ----------------------------------------------------------------------------

int PriceRequest(TCustomThread *worker)
{
    ensureStarted();
    worker->AllocateWindow();
    TCustomThreadsInfo *group = worker->FThreadsInfo;
    auto *work = static_cast<TWork *>(worker->FData);
    if (!work->TryActivate()) {
        QZ_TRACE(QStringLiteral("Запрос цены не начат. Задача уже активна."));
        if (group)
            group->FActive = false;
        worker->Release();
        return 0;
    }
    jobBegin();
    work->PriceFailure = QString();
    // A stop cuts the price calls off.
    SmsCallStopScope stopScope([work, group] {
        return work->StopEvent.IsSet() || h_stop_send.IsSet() || (group && group->FStopEvent.IsSet());
    });
    try {
        const Account acc = account();
        if (work->General) {
            TPCharList numbers;
            numbers.Assign(work->Phones.ToStringList());
            int code = -100;
            QString credits;
            GetPrice(acc.login, acc.password, numbers, work->TextOf(0), work->Sender, code, credits);
            forgetRefusedPassword(code, acc);
            // A stop is no failure: the window says the price is partial.
            // An answer without a price is no price, not 0.
            if (code == 0 && namedPrice(credits).isEmpty())
                code = SmsBadAnswer;
            if (code == 0)
                work->fGlobalPrice = namedPrice(credits);
            else if (code != SmsStopped)
                work->PriceFailure = SendResultText(code) + SmsGatewayAddressNote(code);
        } else {
            WorkLock lock(work, phPrice);
            work->LoginGate.Reset();
            const int n = work->FillQueue();
            const int limit = group ? std::max(1, group->FMaxThreads.load()) : 1;
            for (int k = 0; k < std::min(n, limit); ++k)
                StartCustomThread(work, &PriceWorker, group);
            // Wait until this request is the group's only worker; after a stop
            // the workers end after their current price.
            bool traced = false;
            while (group && group->FThreadCount.load() > 1) {
                pumpMessages();
                const int ev = TEvent::WaitForAny({&h_termninate_application, &group->FStopEvent, &h_stop_send}, 50);
                if (ev >= 0 && !traced) {
                    traced = true;
                    QZ_TRACE(ev == 0 ? QStringLiteral("Выход из ожидания по h_termninate_application")
                                     : QStringLiteral("Выход из ожидания по h_stop_send"));
                }
                if (ev >= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            double total = 0;
            for (int i = 0; i < work->Count(); ++i) {
                double p = 0;
                if (readCredits(work->Prices.GetStr(i), p))
                    total += p;
            }
            // A total the gateway did not give in full is no price.
            if (work->PriceFailure.get().isEmpty())
                work->fGlobalPrice = CommaToDot(priceText(total));
            else
                work->fGlobalPrice = QString();
        }
    } catch (...) {
        QZ_TRACE(CurrentExceptionMessage());
    }
    jobEnd();
    work->Deactivate();
    if (group)
        group->FActive = false;
    worker->Release();
    return 0;
}

int PriceWorker(TCustomThread *worker)
{
    worker->AllocateWindow();
    TCustomThreadsInfo *group = worker->FThreadsInfo;
    auto *work = static_cast<TWork *>(worker->FData);
    SmsCallStopScope stopScope([work, group] {
        return work->StopEvent.IsSet() || h_stop_send.IsSet() || (group && group->FStopEvent.IsSet());
    });
    try {
        const Account acc = account();
        const auto stopped = [work, group] {
            return h_termninate_application.IsSet() || h_stop_send.IsSet() || work->StopEvent.IsSet() ||
                   (group && group->FStopEvent.IsSet());
        };
        for (;;) {
            const int i = work->PopIndex();
            if (i < 0)
                break;
            // One price goes alone until the gateway has taken the login;
            // after a refusal the pricing ends.
            if (!work->LoginGate.Enter(stopped))
                break;
            TPCharList numbers;
            numbers.AddStr(work->Phones.GetStr(i));
            int code = -100;
            QString credits;
            GetPrice(acc.login, acc.password, numbers, work->TextOf(i), work->Sender, code, credits);
            forgetRefusedPassword(code, acc);
            work->LoginGate.Leave(code);
            // A price the gateway did not name leaves the total unknown.
            if (code == 0 && namedPrice(credits).isEmpty())
                code = SmsBadAnswer;
            if (code == 0)
                work->Prices.PutStr(i, namedPrice(credits));
            else if (code != SmsStopped)
                work->PriceFailure = SendResultText(code) + SmsGatewayAddressNote(code);
            if (h_termninate_application.IsSet() || h_stop_send.IsSet() || (group && group->FStopEvent.IsSet()))
                break;
        }
    } catch (...) {
        QZ_TRACE(ExceptionTraceText({QStringLiteral("PriceWorker")}));
    }
    worker->Release();
    return 0;
}

// ---- Delivery states -----------------------------------------------------------------------

TResponce ParseResponce(const QString &line)
{
    auto clean = [](const QString &s) {
        qsizetype a = 0, b = s.size();
        while (a < b && s[a].unicode() <= 0x20)
            ++a;
        while (b > a && s[b - 1].unicode() <= 0x20)
            --b;
        return s.mid(a, b - a);
    };
    const QStringList f = line.split(QLatin1Char(';'));
    TResponce r;
    r.id = clean(f.value(0));
    r.status = clean(f.value(1));
    r.sentdate = clean(f.value(2));
    r.donedate = clean(f.value(3));
    return r;
}

namespace {

// A state the gateway may still change: accepted, sent, or of unknown fate.
bool statusFinal(int status)
{
    return status != 2 && status != 8 && status != SmsFateUnknown;
}

// The refresh ends (the work written with what it learned) with the message.
[[noreturn]] void endRefresh(TWork *work, const QString &msg)
{
    WriteWork(work);
    SmsEngineLog.AddStr(msg);
    throw std::runtime_error(msg.toStdString());
}

}  // namespace

void CheckWorkStatus(TWork *work)
{
    ensureStarted();
    if (!work)
        return;
    if (work->Active) {
        SmsEngineLog.AddStr(QStringLiteral("Задача еще выполняется"));
        WriteWork(work);
        return;
    }
    // Every message whose state may still change and that has an id is
    // asked for, those of unknown fate first, at most SmsStatusBatch ids a
    // request; the message of a status line is found by its id, ignoring
    // case (the last one when several match).
    std::vector<int> pending;
    QHash<QString, int> byId;
    {
        WorkLock lock(work, phStatus);
        std::vector<int> later;
        for (int i = 0; i < work->Count(); ++i) {
            const QString id = work->MessageIds.GetStr(i);
            if (!id.isEmpty())
                byId.insert(id.toLower(), i);
            const int status = work->smsstatus.Get(i);
            if (id.isEmpty() || statusFinal(status))
                continue;
            (status == SmsFateUnknown ? pending : later).push_back(i);
        }
        pending.insert(pending.end(), later.begin(), later.end());
    }
    for (size_t start = 0; start < pending.size(); start += SmsStatusBatch) {
        TPCharList ids;
        {
            WorkLock lock(work, phStatus);
            for (size_t k = start; k < std::min(pending.size(), start + SmsStatusBatch); ++k)
                ids.AddStr(work->MessageIds.GetStr(pending[k]));
        }
        const Account acc = account();
        const int lines = GetSmsStatus(acc.login, acc.password, ids);
        forgetRefusedPassword(lines, acc);
        // A refusal (a wrong password goes out no more) or an answer that
        // cannot be read ends the refresh with what it has learned.
        if (lines < 0)
            endRefresh(work, QStringLiteral("Статусы сообщений не получены: ") + SendResultText(lines) +
                                 SmsGatewayAddressNote(lines));
        if (lines == 0)
            continue;
        bool unknown = false;
        QString unknownId;
        {
            WorkLock lock(work, phStatus);
            for (const QString &line : ids.ToStringList()) {
                const TResponce r = ParseResponce(line);
                const int i = r.id.isEmpty() ? -1 : byId.value(r.id.toLower(), -1);
                if (i < 0) {
                    unknown = true;
                    unknownId = r.id;
                    break;
                }
                const int was = work->smsstatus.Get(i);
                const int now = statusOfWord(r.status, was);
                work->smsstatus.Put(i, now);
                // The fate of a message whose SEND got no answer is
                // learned: why the answer was missing no longer stands
                // beside its state.
                if (was == SmsFateUnknown && now != SmsFateUnknown)
                    work->ResultCodes.Put(i, SmsNoGatewayAnswer);
                // A date the history cannot keep is not taken.
                if (storableDate(r.sentdate))
                    work->SentDates.PutStr(i, r.sentdate);
                if (storableDate(r.donedate))
                    work->DoneDates.PutStr(i, r.donedate);
            }
        }
        if (unknown) {
            // The lines before it are taken and written; the message names
            // the id (a long one cut, it is the gateway's text).
            if (unknownId.size() > 64)
                unknownId = unknownId.left(64) + QStringLiteral("...");
            endRefresh(work, unknownId.isEmpty()
                                 ? QStringLiteral("Ответ шлюза содержит сообщение без номера")
                                 : QStringLiteral("Ответ шлюза содержит неизвестный номер сообщения: ") + unknownId);
        }
    }
    WriteWork(work);
}

// ---- Balance ---------------------------------------------------------------------------------

namespace {

QString balanceText(int code, const QString &credits)
{
    switch (code) {
    case -2: return QStringLiteral("xml error");
    case -1: return QStringLiteral("auth failed");
    case 0: return credits;
    default:
        // No answer from the gateway: say which.
        if (SmsGatewayFailed(code))
            return QStringLiteral("error ") + SendResultText(code) + SmsGatewayAddressNote(code);
        return QString();
    }
}

}  // namespace

QString SmsBalanceFailureText(const QString &balance, int statusCode)
{
    if (balance.startsWith(QStringLiteral("error ")))
        return balance.mid(6);
    if (balance == QStringLiteral("xml error"))
        return QStringLiteral("СМС-шлюз ответил ошибкой: ") + SendResultText(-2);
    if (balance == QStringLiteral("auth failed"))
        return QStringLiteral("СМС-шлюз ответил ошибкой: ") + SendResultText(-1);
    if (balance.isEmpty() && statusCode != 0)
        // Any other status of the gateway is its refusal, named as the
        // composer names it.
        return SmsGatewayErrorStatusText(statusCode);
    // An answer whose credits are too large to count gives no balance, and
    // says why; one whose credits are no number ("NaN") gives none either.
    if (SmsAmountTooLarge(balance, 1))
        return SmsAmountTooLargeText();
    double credits = 0;
    return SmsReadNumber(balance, credits) ? QString() : QStringLiteral("СМС-шлюз не сообщил баланс");
}

QString CheckBalance(int *statusCode)
{
    ensureStarted();
    try {
        const Account acc = account();
        int code = -100;
        QString credits;
        GetBalance(acc.login, acc.password, code, credits);
        forgetRefusedPassword(code, acc);
        if (statusCode)
            *statusCode = code;
        return balanceText(code, credits);
    } catch (...) {
        return QStringLiteral("error ") + CurrentExceptionMessage();
    }
}

void BalanceThread(TThreadDataList *list)
{
    try {
        const Account acc = account();
        int code = -100;
        QString credits;
        GetBalance(acc.login, acc.password, code, credits);
        forgetRefusedPassword(code, acc);
        list->BalanceText = balanceText(code, credits);
        list->PostBalance(code);
    } catch (...) {
        // The window that asked waits for an answer: it gets one.
        try {
            list->BalanceText = QStringLiteral("error ") + CurrentExceptionMessage();
            list->PostBalance(-100);
        } catch (...) {
        }
    }
}

void StartBalanceThread(TThreadDataList &list)
{
    ensureStarted();
    if (SmsNoThreadsSwitch) {
        BalanceThread(&list);
        return;
    }
    ++helperThreads;
    try {
        std::thread([&list] {
            BalanceThread(&list);
            --helperThreads;
        }).detach();
    } catch (...) {
        --helperThreads;
        throw;
    }
}

void RunSmsGatewayJob(QObject *receiver, std::function<QVariant()> job, std::function<void(const QVariant &)> done)
{
    ensureStarted();
    auto run = [job] {
        try {
            return job();
        } catch (...) {
            QZ_TRACE(ExceptionTraceText({QStringLiteral("RunSmsGatewayJob")}));
            return QVariant();
        }
    };
    if (SmsNoThreadsSwitch) {
        const QVariant r = run();
        if (receiver && done)
            done(r);
        return;
    }
    // The guard is made here and read only on the receiver's thread.
    QPointer<QObject> guard(receiver);
    ++helperThreads;
    try {
        std::thread([run, guard, done] {
            const QVariant r = run();
            if (auto *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app,
                    [guard, done, r] {
                        if (guard && done)
                            done(r);
                    },
                    Qt::QueuedConnection);
            --helperThreads;
        }).detach();
    } catch (...) {
        --helperThreads;
        throw;
    }
}

// ---- The work ring ------------------------------------------------------------------------------

int MainWorkRing()
{
    ensureStarted();
    {
        SmsWorkList.LockList();
        if (SmsWorkList.RingState.load() > 0) {
            SmsWorkList.UnlockList();
            DebugOut(QStringLiteral("Main work ring was exist!!! exit"));
            return 0;
        }
        SmsWorkList.RingState = 1;
        SmsWorkList.ClearStop();
        SmsWorkList.UnlockList();
    }
    for (;;) {
        if (SmsWorkList.StopRequested())
            break;
        SmsWorkList.RingState = 2;
        pumpMessages();
        const int ev = TEvent::WaitForAny({&h_termninate_application, &h_new_work}, 10);
        if (ev == 0) {
            QZ_TRACE(QStringLiteral("Выход из ожидания по h_termninate_application"));
            break;
        }
        if (ev == 1)
            h_new_work.ResetEvent();  // the list holds no work to take
    }
    DebugOut(QStringLiteral("Режим остановки"));
    DebugOut(QStringLiteral("Ожидание выполнения отправки смс 2000"));
    DebugOut(QStringLiteral("Остановка"));
    SmsWorkList.LockList();
    SmsWorkList.RingState = 0;
    SmsWorkList.UnlockList();
    return 0;
}

void StartWorkRing()
{
    ensureStarted();
    if (SmsNoThreadsSwitch) {
        MainWorkRing();
        return;
    }
    ++helperThreads;
    try {
        std::thread([] {
            MainWorkRing();
            --helperThreads;
        }).detach();
    } catch (...) {
        --helperThreads;
        throw;
    }
}
