// Shared thread helpers of the campaign engines.
//
// TCustomThread runs one function on a system thread of its own and frees
// itself on that thread when the function ends (the function may end it
// earlier by calling Release() as its last act).  With the switch "nt" the
// function runs inline on the calling thread instead.
//
// TCustomThreadsInfo counts the live workers of a group, fires an event when
// the first one starts and another when the last one ends (each transition
// exactly once, decided by the value the atomic operation itself returned),
// and carries the group's thread limit, its manual-reset stop event, its
// start time and the portion counters of an e-mail campaign.
//
// TRukeThreadList is a thread-safe list of pointers whose lock records a
// text naming the caller.
//
// None of them touches windows, databases or settings.  Event handlers run
// on worker threads (last worker) or on the creating thread (first worker);
// handlers that touch the interface hand over with a queued call.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TCustomThread;
class TCustomThreadsInfo;

// Thread function: gets the worker, returns the thread's exit code.
using TThreadFunc = int (*)(TCustomThread *worker);

// An event (sender = the group).
using TNotifyEvent = std::function<void(TCustomThreadsInfo *sender)>;

// A manual-reset event: stays set until reset; any number of threads wait.
class TEvent {
public:
    TEvent() = default;
    ~TEvent();
    TEvent(const TEvent &) = delete;
    TEvent &operator=(const TEvent &) = delete;

    void SetEvent();
    void ResetEvent();
    bool IsSet() const;
    // True when the event is set within the time (-1 = no limit).
    bool WaitFor(int timeoutMs = -1);
    // Index of the first of the events that is set within the time, -1 on
    // timeout.
    static int WaitForAny(std::initializer_list<TEvent *> events, int timeoutMs = -1);

private:
    struct Waiter {
        std::mutex m;
        std::condition_variable cv;
        bool signalled = false;
    };
    void addWaiter(const std::shared_ptr<Waiter> &w);
    void removeWaiter(const std::shared_ptr<Waiter> &w);

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

// The platform's critical section: a re-entrant lock.
class TCriticalSection {
public:
    void Enter() { m_.lock(); }
    void Leave() { m_.unlock(); }
    void Acquire() { m_.lock(); }
    void Release() { m_.unlock(); }
    bool TryEnter() { return m_.try_lock(); }

private:
    std::recursive_mutex m_;
};

class TCustomThreadsInfo : public TCriticalSection {
public:
    TCustomThreadsInfo();
    // Waits until a ThreadFinished that is still running on a worker thread
    // has returned, so that the owner may free the group as soon as
    // GetIsWorking() turns false.  A handler must not free its own group.
    ~TCustomThreadsInfo();
    TCustomThreadsInfo(const TCustomThreadsInfo &) = delete;
    TCustomThreadsInfo &operator=(const TCustomThreadsInfo &) = delete;

    // Set by Stop, reset by Start; workers wait on it.
    TEvent FStopEvent;
    // Live workers of the group.
    std::atomic<int> FThreadCount{0};
    // Limit of parallel threads (read by the group's users; not enforced here).
    std::atomic<int> FMaxThreads{1};
    // Set at creation; the owner may set it again before starting workers.
    QDateTime FStartTime;
    std::atomic<int> FPortionSize{0};     // letters per portion, 0 = none
    std::atomic<int> FPortionCounter{0};  // letters sent in the portion
    std::atomic<int> FPortionPause{0};    // pause after a portion, ms
    // Set by Start.
    std::atomic<bool> FActive{false};

    void ThreadStarted();
    void ThreadFinished();
    bool GetIsWorking() const;
    // True while a worker lives or a ThreadFinished call has not returned:
    // the count reaches 0 before the last worker's handler has run, so a
    // caller that must see the handler's work done (the end of the run)
    // waits for this instead of GetIsWorking().
    bool GetIsBusy() const;
    // Raises std::range_error for a count above 65535.
    std::uint16_t GetThreadCount() const;
    void Start();
    void Stop();
    void SetMaxThreads(int count);
    void SetOnFirstThread(TNotifyEvent handler);
    void SetOnLastThread(TNotifyEvent handler);

private:
    std::mutex handlersLock_;
    TNotifyEvent FOnFirstThread;
    TNotifyEvent FOnLastThread;
    std::atomic<int> finishing_{0};
};

class TCustomThread {
public:
    // Counts the worker into the group (on the calling thread), then runs
    // the function: inline under "nt", else on a new system thread (default
    // stack) that may end and free the worker before the constructor has
    // returned.  When the system refuses the thread, the worker is counted
    // out of its group again, the failure traced, and std::system_error
    // raised (the object does not exist then).
    TCustomThread(void *data, TThreadFunc func, TCustomThreadsInfo *threadsInfo);
    virtual ~TCustomThread();
    TCustomThread(const TCustomThread &) = delete;
    TCustomThread &operator=(const TCustomThread &) = delete;

    // Binds the worker's release to the calling thread; every thread
    // function calls it first.
    void AllocateWindow();
    // Called by the thread function as its last act: frees the worker at
    // once, on this thread.  No effect from another thread, before
    // AllocateWindow, or inline (StartCustomThread frees inline workers).
    void Release();

    // The started thread; 0 before the start and inline.
    std::thread::native_handle_type FHandle = 0;
    // System thread id, set when the thread runs.
    std::uint32_t FThreadID = 0;
    // The thread the worker's release is bound to.
    std::thread::id FWindow;
    TCustomThreadsInfo *FThreadsInfo = nullptr;  // not owned
    void *FData = nullptr;                        // not owned
    TThreadFunc FThreadFunc = nullptr;
    std::atomic<int> FRunCount{0};

    // Testing: the next n thread creations fail as if the system refused.
    static std::atomic<int> FailThreadCreations;
    // Workers that exist at this moment (diagnostics and tests).
    static int LiveWorkers();

private:
    friend TCustomThread *StartCustomThread(void *, TThreadFunc, TCustomThreadsInfo *);
    friend struct TCustomThreadRunner;
    TCustomThread(void *data, TThreadFunc func, TCustomThreadsInfo *threadsInfo, bool inlineRun);
    void start(bool inlineRun);
    bool inline_ = false;
    static std::atomic<int> live_;
};

// Creates a worker.  Returns it (callers do not keep it: it may be gone
// already), or null under "nt" (the function has run and the worker is
// freed) and when the system refused the thread.
TCustomThread *StartCustomThread(void *data, TThreadFunc func, TCustomThreadsInfo *threadsInfo);

// The platform's thread-safe list of pointers (duplicates are ignored).
class TThreadList {
public:
    void Add(void *item);
    void Remove(void *item);
    void Clear();
    QList<void *> &LockList();
    void UnlockList();

protected:
    std::recursive_mutex lock_;
    QList<void *> list_;
};

class TRukeThreadList : public TThreadList {
public:
    using TThreadList::LockList;
    using TThreadList::UnlockList;
    QList<void *> &LockList(const QString &caller);
    void UnlockList(const QString &caller);
    int IndexOf(void *item, const QString &caller);

    // Caller text of the last lock or unlock; written only under the lock.
    QString FLockCaller;
};
