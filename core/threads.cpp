/*
 * Implements a manual-reset event with a wait on several events, per-group worker counting with
 * first and last transition handlers, self-freeing workers on detached system threads, and locked
 * pointer lists. A worker's constructor counts it into its group through ThreadStarted, then
 * either runs the function inline or hands it to TCustomThreadRunner on a new thread. Its
 * destructor calls ThreadFinished, so a group's count falls only as each worker is freed. A
 * semaphore gate makes the new thread wait until its handle is stored, and a thread-local pointer
 * tells the runner whether Release already freed the worker.
 */
#include "threads.h"

#include "trace.h"

#include <chrono>
#include <semaphore>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

// ---- TEvent -------------------------------------------------------------------

TEvent::~TEvent() = default;

// Waiters are copied under m_ and flagged after it is released, so SetEvent never holds two locks
// at once and cannot deadlock with a WaitForAny that calls IsSet while holding its waiter's lock.
void TEvent::SetEvent()
{
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard g(m_);
        set_ = true;
        waiters = waiters_;
    }
    cv_.notify_all();
    for (const auto &w : waiters) {
        {
            std::lock_guard g(w->m);
            w->signalled = true;
        }
        w->cv.notify_all();
    }
}

void TEvent::ResetEvent()
{
    std::lock_guard g(m_);
    set_ = false;
}

bool TEvent::IsSet() const
{
    std::lock_guard g(m_);
    return set_;
}

// A negative timeout waits without limit; the predicate form absorbs spurious wakeups and yields
// the flag when time runs out, e.g. 0 ms on an unset event returns false at once.
bool TEvent::WaitFor(int timeoutMs)
{
    std::unique_lock lk(m_);
    if (timeoutMs < 0) {
        cv_.wait(lk, [this] { return set_; });
        return true;
    }
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return set_; });
}

void TEvent::addWaiter(const std::shared_ptr<Waiter> &w)
{
    std::lock_guard g(m_);
    waiters_.push_back(w);
}

void TEvent::removeWaiter(const std::shared_ptr<Waiter> &w)
{
    std::lock_guard g(m_);
    std::erase(waiters_, w);
}

// One shared waiter is registered with every event; the loop scans in order and returns the first
// set index (a and b both set gives 0), else sleeps until some SetEvent flags the waiter.
int TEvent::WaitForAny(std::initializer_list<TEvent *> events, int timeoutMs)
{
    auto waiter = std::make_shared<Waiter>();
    for (TEvent *e : events)
        e->addWaiter(waiter);
    // Fixed once, so repeated wakeups do not stretch the total wait; unused when the timeout is
    // negative.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int result = -1;
    {
        // The events are tested while the waiter's lock is held; SetEvent
        // takes that lock after setting its flag, so no setting is missed.
        std::unique_lock lk(waiter->m);
        for (;;) {
            int i = 0;
            for (TEvent *e : events) {
                if (e->IsSet()) {
                    result = i;
                    break;
                }
                ++i;
            }
            if (result >= 0)
                break;
            // Cleared under the lock just before sleeping, so only a SetEvent after this scan
            // wakes the loop, which then rescans.
            waiter->signalled = false;
            if (timeoutMs < 0) {
                waiter->cv.wait(lk, [&] { return waiter->signalled; });
            } else if (!waiter->cv.wait_until(lk, deadline, [&] { return waiter->signalled; })) {
                break;
            }
        }
    }
    for (TEvent *e : events)
        e->removeWaiter(waiter);
    return result;
}

// ---- TCustomThreadsInfo -------------------------------------------------------

namespace {
// A handler's error must not escape into a worker's destructor or leave a
// count raised: it is traced.
void callHandler(const TNotifyEvent &handler, TCustomThreadsInfo *sender)
{
    if (!handler)
        return;
    try {
        handler(sender);
    } catch (...) {
        QZ_TRACE(QStringLiteral("TCustomThreadsInfo: event handler failed: ") + CurrentExceptionMessage());
    }
}
}  // namespace

TCustomThreadsInfo::TCustomThreadsInfo() : FStartTime(QDateTime::currentDateTime()) {}

// Spins until every ThreadFinished that has entered has left, so freeing the group cannot pull
// memory from under a last-worker handler.
TCustomThreadsInfo::~TCustomThreadsInfo()
{
    while (finishing_.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

void TCustomThreadsInfo::ThreadStarted()
{
    // fetch_add returns the old value, so only the move from 0 to 1 fires: the first worker reads
    // 0 and fires, a second reads 1 and does not.
    if (FThreadCount.fetch_add(1, std::memory_order_acq_rel) + 1 != 1)
        return;
    // Copied under the lock and called outside it, so a handler may call SetOnFirstThread without
    // deadlocking.
    TNotifyEvent handler;
    {
        std::lock_guard g(handlersLock_);
        handler = FOnFirstThread;
    }
    callHandler(handler, this);
}

void TCustomThreadsInfo::ThreadFinished()
{
    // Raised before the count falls: an observer that reads the count as 0 then sees finishing_
    // nonzero until the handler returns.
    finishing_.fetch_add(1, std::memory_order_acq_rel);
    // Only the call that moves the count from 1 to 0 traces the run and fires the last-worker
    // handler.
    if (FThreadCount.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0) {
        const QString fmt = QStringLiteral("dd.MM.yyyy hh:mm:ss");
        QZ_TRACE(QStringLiteral("startTime ") + FStartTime.toString(fmt) + QStringLiteral("  endTime ") +
                 QDateTime::currentDateTime().toString(fmt) + QStringLiteral("  max_thread ") +
                 QString::number(FMaxThreads.load()));
        TNotifyEvent handler;
        {
            std::lock_guard g(handlersLock_);
            handler = FOnLastThread;
        }
        callHandler(handler, this);
    }
    // Last touch of the group by this call.
    finishing_.fetch_sub(1, std::memory_order_acq_rel);
}

bool TCustomThreadsInfo::GetIsWorking() const
{
    return FThreadCount.load(std::memory_order_acquire) > 0;
}

bool TCustomThreadsInfo::GetIsBusy() const
{
    // A finishing call is counted before the count falls and uncounted
    // after its handler: the count read first, a handler in progress is seen.
    if (FThreadCount.load(std::memory_order_acquire) > 0)
        return true;
    return finishing_.load(std::memory_order_acquire) != 0;
}

std::uint16_t TCustomThreadsInfo::GetThreadCount() const
{
    // Values beyond 65535 do not fit the return type, e.g. 70000 throws instead of wrapping to
    // 4464.
    const int n = FThreadCount.load(std::memory_order_acquire);
    if (n < 0 || n > 65535)
        throw std::range_error("Range check error");
    return static_cast<std::uint16_t>(n);
}

void TCustomThreadsInfo::Start()
{
    // Reset before marking the group active, so workers started after Start do not see an earlier
    // stop.
    FStopEvent.ResetEvent();
    FActive = true;
}

void TCustomThreadsInfo::Stop()
{
    FStopEvent.SetEvent();
}

void TCustomThreadsInfo::SetMaxThreads(int count)
{
    FMaxThreads = count;
}

void TCustomThreadsInfo::SetOnFirstThread(TNotifyEvent handler)
{
    std::lock_guard g(handlersLock_);
    FOnFirstThread = std::move(handler);
}

void TCustomThreadsInfo::SetOnLastThread(TNotifyEvent handler)
{
    std::lock_guard g(handlersLock_);
    FOnLastThread = std::move(handler);
}

// ---- TCustomThread ------------------------------------------------------------

std::atomic<int> TCustomThread::FailThreadCreations{0};
std::atomic<int> TCustomThread::live_{0};

int TCustomThread::LiveWorkers()
{
    return live_.load();
}

namespace {
// The worker that this system thread runs, until it is released.
thread_local TCustomThread *tl_running = nullptr;
}  // namespace

struct TCustomThreadRunner {
    static void run(TCustomThread *w, std::shared_ptr<std::binary_semaphore> gate)
    {
        // Wait until the creating thread has stored the handle: from then on
        // it does not touch the worker again.
        gate->acquire();
        // Taken on the new thread, since gettid names the calling thread.
        w->FThreadID = static_cast<std::uint32_t>(::gettid());
        // Marks this thread as owning the worker; Release clears it, telling the code below the
        // worker is already gone.
        tl_running = w;
        // Read before the call because the function may free the worker.
        const TThreadFunc func = w->FThreadFunc;
        try {
            if (func)
                func(w);
        } catch (...) {
            QZ_TRACE(QStringLiteral("TCustomThread: the thread function ended with an error: ") +
                     CurrentExceptionMessage());
        }
        // The worker frees itself when its function ends, also when the
        // function did not get as far as releasing it.
        if (tl_running == w) {
            tl_running = nullptr;
            delete w;
        }
    }
};

TCustomThread::TCustomThread(void *data, TThreadFunc func, TCustomThreadsInfo *threadsInfo)
    : TCustomThread(data, func, threadsInfo, NoThreadsSwitch)
{
}

TCustomThread::TCustomThread(void *data, TThreadFunc func, TCustomThreadsInfo *threadsInfo, bool inlineRun)
{
    // Counted before anything can fail; the failure path in start and the destructor each undo it
    // once.
    ++live_;
    FRunCount = 0;
    FHandle = 0;
    FThreadsInfo = threadsInfo;
    FThreadFunc = func;
    // Runs on the creating thread, so the first-worker handler fires there, before the function
    // starts.
    if (FThreadsInfo)
        FThreadsInfo->ThreadStarted();
    FData = data;
    start(inlineRun);
}

void TCustomThread::start(bool inlineRun)
{
    inline_ = inlineRun;
    if (inlineRun) {
        try {
            if (FThreadFunc)
                FThreadFunc(this);
        } catch (...) {
            QZ_TRACE(QStringLiteral("TCustomThread: the thread function ended with an error: ") +
                     CurrentExceptionMessage());
        }
        return;
    }
    // Starts at 0: the new thread blocks on it until FHandle has been written.
    auto gate = std::make_shared<std::binary_semaphore>(0);
    try {
        // Takes one pending forced failure without going below 0: with 2 pending, this creation
        // leaves 1 and fails.
        int fail = FailThreadCreations.load();
        while (fail > 0 && !FailThreadCreations.compare_exchange_weak(fail, fail - 1)) {
        }
        if (fail > 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread t(&TCustomThreadRunner::run, this, gate);
        FHandle = t.native_handle();
        t.detach();
    } catch (const std::system_error &e) {
        // Count the worker out again, or its group would report that it is
        // working until the end of the run.
        TCustomThreadsInfo *group = FThreadsInfo;
        // Cleared so that no later path counts the worker out a second time.
        FThreadsInfo = nullptr;
        QZ_TRACE(QStringLiteral("TCustomThread: the system refused to create a thread: ") +
                 QString::fromLocal8Bit(e.what()));
        if (group)
            group->ThreadFinished();
        --live_;
        // Rethrown out of the constructor, so the destructor never runs and the undo above is the
        // only one.
        throw;
    }
    // From here the thread may free the worker, so nothing touches it after this.
    gate->release();
}

TCustomThread::~TCustomThread()
{
    FWindow = std::thread::id();
    // The system thread is detached: its resources go when it ends.
    if (FThreadsInfo)
        FThreadsInfo->ThreadFinished();
    FHandle = 0;
    --live_;
}

void TCustomThread::AllocateWindow()
{
    FWindow = std::this_thread::get_id();
}

void TCustomThread::Release()
{
    // Only the bound, non-inline thread frees the worker here; any other call returns, and the
    // runner frees it when the function ends.
    if (inline_ || FWindow == std::thread::id() || FWindow != std::this_thread::get_id())
        return;
    if (tl_running == this)
        tl_running = nullptr;
    delete this;
}

TCustomThread *StartCustomThread(void *data, TThreadFunc func, TCustomThreadsInfo *threadsInfo)
{
    // An inline worker has already run its function inside the constructor, and Release does
    // nothing for it, so it is freed here.
    const bool inlineRun = NoThreadsSwitch;
    TCustomThread *worker = nullptr;
    try {
        worker = new TCustomThread(data, func, threadsInfo, inlineRun);
    } catch (const std::system_error &) {
        return nullptr;  // traced and counted out by the constructor
    }
    if (inlineRun) {
        delete worker;
        return nullptr;
    }
    return worker;
}

// ---- TThreadList / TRukeThreadList --------------------------------------------

void TThreadList::Add(void *item)
{
    std::lock_guard g(lock_);
    if (!list_.contains(item))
        list_.append(item);
}

void TThreadList::Remove(void *item)
{
    std::lock_guard g(lock_);
    list_.removeOne(item);
}

void TThreadList::Clear()
{
    std::lock_guard g(lock_);
    list_.clear();
}

// Returns with the lock held; each call needs a matching UnlockList on the same thread, and the
// recursive mutex lets the holder call Add or Remove meanwhile.
QList<void *> &TThreadList::LockList()
{
    lock_.lock();
    return list_;
}

void TThreadList::UnlockList()
{
    lock_.unlock();
}

QList<void *> &TRukeThreadList::LockList(const QString &caller)
{
    lock_.lock();
    // Written after locking, so only the lock's holder changes FLockCaller.
    FLockCaller = caller;
    return list_;
}

void TRukeThreadList::UnlockList(const QString &caller)
{
    FLockCaller = caller;
    lock_.unlock();
}

int TRukeThreadList::IndexOf(void *item, const QString &caller)
{
    // Uses the caller-recording overload, so FLockCaller names this caller afterwards.
    QList<void *> &list = LockList(caller);
    const int index = static_cast<int>(list.indexOf(item));
    UnlockList(caller);
    return index;
}
