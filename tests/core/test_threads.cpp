// Thread helpers: worker life, group counting and events, the stop event,
// inline running, refused thread creation, the thread list.  Built as its
// own target so that it runs under ThreadSanitizer.
#include "globals.h"
#include "threads.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Trace lines, captured from any thread.
struct TraceCapture {
    // Every touch of lines takes m, because the hook appends from worker threads while the test
    // thread counts or clears; SetUp's clear takes it too.
    std::mutex m;
    QStringList lines;
    // A function-local static gives the plain-function hook, which has no object of its own, one
    // shared capture; it is built on first use.
    static TraceCapture &get()
    {
        static TraceCapture c;
        return c;
    }
    // The signature is the one SetAssertHook takes; only the text is kept, and the other three
    // arguments are ignored.
    static void hook(const QString &text, const char *, int, const void *)
    {
        // A copy of its own: the caller's text stays on the caller's thread.
        QString copy(text.constData(), text.size());
        std::lock_guard g(get().m);
        get().lines << copy;
    }
    // Counts lines that contain part, so a line holding it twice counts once; the exact counts in
    // the tests depend on parts specific enough to match no other line, hence "startTime " with
    // its trailing space.
    int count(const QString &part)
    {
        std::lock_guard g(m);
        int n = 0;
        for (const QString &l : lines)
            n += l.contains(part) ? 1 : 0;
        return n;
    }
};

// Records the group's events.
struct GroupProbe {
    // The counters are atomics because the test reads them while handlers run on workers; the two
    // thread ids are plain fields and are read only under m.
    std::atomic<int> first{0}, last{0};
    std::thread::id firstThread, lastThread;
    std::mutex m;
    // Set by the last-thread handler after last is raised, so a test that wakes on done already
    // sees the new count.
    TEvent done;

    // Each test attaches before starting any worker, so the first-thread event is always recorded.
    void attach(TCustomThreadsInfo &g)
    {
        g.SetOnFirstThread([this](TCustomThreadsInfo *sender) {
            std::lock_guard l(m);
            firstThread = std::this_thread::get_id();
            ++first;
            (void)sender;
        });
        g.SetOnLastThread([this](TCustomThreadsInfo *) {
            {
                std::lock_guard l(m);
                lastThread = std::this_thread::get_id();
                ++last;
            }
            done.SetEvent();
        });
    }
};

// Polls p once a millisecond; once limit has passed it returns false without checking p again,
// letting callers turn a hang into a failed assertion instead of a stuck test.
template <class Pred> bool waitUntil(Pred p, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!p()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class CoreThreads : public ::testing::Test {
protected:
    // Each case starts with inline mode off and an empty capture, so trace counts see only its own
    // lines; the displaced hook is kept for TearDown.
    void SetUp() override
    {
        NoThreadsSwitch = false;
        {
            std::lock_guard g(TraceCapture::get().m);
            TraceCapture::get().lines.clear();
        }
        previousHook = SetAssertHook(&TraceCapture::hook);
    }
    // Undoes the switches a case may set, inline mode and forced creation failures, so they cannot
    // reach the next case.
    void TearDown() override
    {
        NoThreadsSwitch = false;
        TCustomThread::FailThreadCreations = 0;
        // Every worker of the case has freed itself.
        EXPECT_TRUE(waitUntil([] { return TCustomThread::LiveWorkers() == 0; }));
        SetAssertHook(previousHook);
    }
    TAssertHook previousHook = nullptr;
};

// ---- a worker waiting for a signal, then releasing itself --------------------
struct WaitJob {
    TEvent go;
    std::mutex m;
    // One entry per distinct worker thread; the last-thread test checks that the handler ran on
    // one of them.
    std::set<std::thread::id> threads;
    std::atomic<int> started{0};
};

// The thread id is stored before started is raised, so once started reaches the worker count every
// id is already in threads.
int waitJobFunc(TCustomThread *w)
{
    w->AllocateWindow();
    auto *job = static_cast<WaitJob *>(w->FData);
    {
        std::lock_guard g(job->m);
        job->threads.insert(std::this_thread::get_id());
    }
    ++job->started;
    job->go.WaitFor();
    w->Release();
    return 0;
}

TEST_F(CoreThreads, GroupOfThreeFiresFirstAndLastOnceOnTheRightThreads)
{
    auto *group = new TCustomThreadsInfo;
    GroupProbe probe;
    probe.attach(*group);
    group->Start();
    WaitJob job;
    for (int i = 0; i < 3; ++i) {
        StartCustomThread(&job, &waitJobFunc, group);
        // The first-thread handler has run inside the first StartCustomThread call, and the later
        // starts leave it at 1.
        EXPECT_EQ(probe.first.load(), 1);  // on the first start, on this thread
    }
    EXPECT_EQ(probe.firstThread, std::this_thread::get_id());
    // Once all three are blocked on go, the count must be exactly 3 and no last event may have
    // fired.
    ASSERT_TRUE(waitUntil([&] { return job.started == 3; }));
    EXPECT_TRUE(group->GetIsWorking());
    EXPECT_EQ(group->GetThreadCount(), 3);
    EXPECT_EQ(probe.last.load(), 0);

    // Frees all three workers together; the last event must still fire only once.
    job.go.SetEvent();
    ASSERT_TRUE(probe.done.WaitFor(10000));
    EXPECT_EQ(probe.first.load(), 1);
    EXPECT_EQ(probe.last.load(), 1);
    {
        std::lock_guard g(probe.m);
        EXPECT_NE(probe.lastThread, std::this_thread::get_id());
        EXPECT_EQ(job.threads.count(probe.lastThread), 1u) << "last event runs on a worker thread";
    }
    EXPECT_FALSE(group->GetIsWorking());
    delete group;  // waits for the last notification to return
    EXPECT_EQ(TraceCapture::get().count(QStringLiteral("startTime ")), 1);
    // The trace reports the group's limit, still the default of 1 here, not the three workers that
    // ran.
    EXPECT_EQ(TraceCapture::get().count(QStringLiteral("  max_thread 1")), 1);
}

TEST_F(CoreThreads, TraceLineCarriesTheStartTimeAndTheLimit)
{
    TCustomThreadsInfo group;
    // A fixed start time makes the start of the trace line predictable; the end time is the
    // current time, so only the prefix and suffix are checked.
    group.FStartTime = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9));
    group.SetMaxThreads(5);
    // Called directly with no worker thread, this makes one work period and so one trace line.
    group.ThreadStarted();
    group.ThreadFinished();
    std::lock_guard g(TraceCapture::get().m);
    ASSERT_EQ(TraceCapture::get().lines.size(), 1);
    const QString line = TraceCapture::get().lines.first();
    EXPECT_TRUE(line.startsWith(QStringLiteral("startTime 05.03.2024 07:08:09  endTime "))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("  max_thread 5"))) << line.toStdString();
}

TEST_F(CoreThreads, HandlerErrorsAreTracedAndDoNotLeaveTheCountRaised)
{
    TCustomThreadsInfo group;
    group.SetOnFirstThread([](TCustomThreadsInfo *) { throw std::runtime_error("first failed"); });
    group.SetOnLastThread([](TCustomThreadsInfo *) { throw std::runtime_error("last failed"); });
    // The first handler throws, yet the count is still raised to 1 and the error goes to the
    // trace.
    EXPECT_NO_THROW(group.ThreadStarted());
    EXPECT_EQ(group.GetThreadCount(), 1);
    EXPECT_NO_THROW(group.ThreadFinished());
    EXPECT_FALSE(group.GetIsWorking());
    EXPECT_EQ(TraceCapture::get().count(QStringLiteral("first failed")), 1);
    EXPECT_EQ(TraceCapture::get().count(QStringLiteral("last failed")), 1);
}

// FData is a std::atomic<int> here; the worker adds one and releases itself.
int plainFunc(TCustomThread *w)
{
    w->AllocateWindow();
    static_cast<std::atomic<int> *>(w->FData)->fetch_add(1);
    w->Release();
    return 0;
}

TEST_F(CoreThreads, WorkerWithoutGroupCountsNowhereAndFreesItself)
{
    std::atomic<int> ran{0};
    StartCustomThread(&ran, &plainFunc, nullptr);
    ASSERT_TRUE(waitUntil([&] { return ran == 1; }));
    EXPECT_TRUE(waitUntil([] { return TCustomThread::LiveWorkers() == 0; }));
    // With no group, nothing is counted and no group trace line appears.
    EXPECT_EQ(TraceCapture::get().count(QStringLiteral("startTime")), 0);
}

// ---- many workers waiting on the stop event -----------------------------------
struct StopJob {
    TEvent terminate;  // an application-wide termination event of the owner
    std::atomic<int> waiting{0};
    std::atomic<int> stoppedByGroup{0};
    std::atomic<int> maxCount{0};
};

// Records the highest group count any worker sees; compare_exchange_weak reloads seen when it
// fails, and the loop ends once seen is at least n.
int stopJobFunc(TCustomThread *w)
{
    w->AllocateWindow();
    auto *job = static_cast<StopJob *>(w->FData);
    const int n = w->FThreadsInfo->GetThreadCount();
    int seen = job->maxCount.load();
    while (n > seen && !job->maxCount.compare_exchange_weak(seen, n)) {
    }
    ++job->waiting;
    // The index tells which event woke the worker: 0 is the group's stop event, 1 the owner's
    // terminate event.
    const int which = TEvent::WaitForAny({&w->FThreadsInfo->FStopEvent, &job->terminate});
    if (which == 0)
        ++job->stoppedByGroup;
    w->Release();
    return 0;
}

TEST_F(CoreThreads, ManyWorkersEndOnTheStopEventAndTheLastEventFiresOnce)
{
    constexpr int kWorkers = 150;
    GroupProbe probe;
    TCustomThreadsInfo group;
    // The limit is raised to the worker count, and the trace line must then show max_thread 150.
    group.SetMaxThreads(kWorkers);
    probe.attach(group);
    group.Start();
    EXPECT_TRUE(group.FActive);
    StopJob job;
    for (int i = 0; i < kWorkers; ++i)
        StartCustomThread(&job, &stopJobFunc, &group);
    ASSERT_TRUE(waitUntil([&] { return job.waiting == kWorkers; }));
    EXPECT_EQ(group.GetThreadCount(), kWorkers);
    EXPECT_LE(job.maxCount.load(), kWorkers);

    // Stop sets FStopEvent, so every waiting worker should wake with index 0 and release.
    group.Stop();
    ASSERT_TRUE(probe.done.WaitFor(20000));
    EXPECT_EQ(job.stoppedByGroup.load(), kWorkers);
    EXPECT_EQ(probe.first.load(), 1);
    EXPECT_EQ(probe.last.load(), 1);
    EXPECT_EQ(group.GetThreadCount(), 0);
    EXPECT_EQ(TraceCapture::get().count(QStringLiteral("startTime ")), 1);
    EXPECT_EQ(TraceCapture::get().count(QString::fromLatin1("  max_thread %1").arg(kWorkers)), 1);
    // The stop event stays set until the next Start.
    EXPECT_TRUE(group.FStopEvent.IsSet());
    // Start clears the stop event again, as NewGroupDefaultsAndStopBeforeStart shows too.
    group.Start();
    EXPECT_FALSE(group.FStopEvent.IsSet());
}

// ---- chains of successors under a thread limit ----------------------------------
struct ChainJob {
    int total = 0;
    // A ticket counter: each worker takes one ticket, and only tickets below total do work.
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<int> inWork{0};
    std::atomic<int> maxInWork{0};
};

// Tickets 0 to total-1 work and start a successor; a worker with a higher ticket starts none,
// which ends its chain. With 4 chains and total 120, tickets 120 to 123 end the four chains, so
// 124 workers run.
int chainFunc(TCustomThread *w)
{
    w->AllocateWindow();
    ++w->FRunCount;
    auto *job = static_cast<ChainJob *>(w->FData);
    if (job->next.fetch_add(1) < job->total) {
        const int now = ++job->inWork;
        int seen = job->maxInWork.load();
        // The same compare-exchange loop as in stopJobFunc, here keeping the peak of inWork.
        while (now > seen && !job->maxInWork.compare_exchange_weak(seen, now)) {
        }
        // The short sleep makes work from different chains overlap, so maxInWork can rise above 1.
        std::this_thread::sleep_for(200us);
        --job->inWork;
        ++job->done;
        // The successor counts in before this worker counts out, so the
        // group count does not touch 0 between them.
        StartCustomThread(job, &chainFunc, w->FThreadsInfo);
    }
    w->Release();
    return 0;
}

TEST_F(CoreThreads, SuccessorChainsRespectTheLimitAndEndTheGroupOnce)
{
    GroupProbe probe;
    TCustomThreadsInfo group;
    group.SetMaxThreads(4);
    probe.attach(group);
    group.Start();
    ChainJob job;
    job.total = 120;
    // One chain per allowed thread, four here; no chain ever runs more than one worker at a time.
    for (int i = 0; i < group.FMaxThreads; ++i)
        StartCustomThread(&job, &chainFunc, &group);
    ASSERT_TRUE(probe.done.WaitFor(30000));
    EXPECT_EQ(job.done.load(), 120);
    EXPECT_LE(job.maxInWork.load(), 4);
    EXPECT_GE(job.maxInWork.load(), 1);
    EXPECT_EQ(probe.first.load(), 1);
    EXPECT_EQ(probe.last.load(), 1);
    EXPECT_EQ(TraceCapture::get().count(QStringLiteral("startTime ")), 1);
}

// ---- the last two workers release at the same moment ------------------------------
struct PairJob {
    std::barrier<> *sync;
};

int pairFunc(TCustomThread *w)
{
    w->AllocateWindow();
    // Both workers leave the barrier together, so their Release calls race; the group must still
    // fire the last event only once.
    static_cast<PairJob *>(w->FData)->sync->arrive_and_wait();
    w->Release();
    return 0;
}

TEST_F(CoreThreads, TwoLastWorkersEndingTogetherFireTheLastEventOnce)
{
    // The race is timing-dependent, so 40 fresh groups make it more likely to show.
    for (int round = 0; round < 40; ++round) {
        GroupProbe probe;
        TCustomThreadsInfo group;
        probe.attach(group);
        std::barrier<> sync(2);
        PairJob job{&sync};
        StartCustomThread(&job, &pairFunc, &group);
        StartCustomThread(&job, &pairFunc, &group);
        ASSERT_TRUE(probe.done.WaitFor(10000));
        // done is set inside the handler, so the test waits until the group itself reports that it
        // has stopped working.
        EXPECT_TRUE(waitUntil([&] { return !group.GetIsWorking(); }));
        ASSERT_EQ(probe.first.load(), 1) << "round " << round;
        ASSERT_EQ(probe.last.load(), 1) << "round " << round;
    }
}

// ---- the owner frees the group as soon as it stops working ------------------------
TEST_F(CoreThreads, OwnerMayFreeTheGroupWhileTheLastHandlerStillRuns)
{
    auto *group = new TCustomThreadsInfo;
    std::atomic<bool> handlerEnded{false};
    group->SetOnLastThread([&](TCustomThreadsInfo *) {
        // The sleep keeps the handler running while the test deletes the group.
        std::this_thread::sleep_for(50ms);
        handlerEnded = true;
    });
    std::atomic<int> ran{0};
    StartCustomThread(&ran, &plainFunc, group);
    // GetIsWorking can already be false while the handler is still sleeping.
    ASSERT_TRUE(waitUntil([&] { return ran == 1 && !group->GetIsWorking(); }));
    delete group;  // must wait for ThreadFinished to return
    // handlerEnded being true right after delete shows that the deletion waited for the handler.
    EXPECT_TRUE(handlerEnded);
}

// ---- inline mode ----------------------------------------------------------------
struct InlineJob {
    std::thread::id caller;
    std::atomic<int> runs{0};
    bool onCaller = true;
    int nested = 0;
};

// nested counts down across calls: starting from 2, the outer run sees 2 and the first nested run
// sees 1, so both start another, and the second nested run sees 0 and stops, giving 3 runs in all.
int inlineFunc(TCustomThread *w)
{
    w->AllocateWindow();
    auto *job = static_cast<InlineJob *>(w->FData);
    ++job->runs;
    job->onCaller = job->onCaller && std::this_thread::get_id() == job->caller;
    // A zero handle shows that no system thread was made for this run.
    EXPECT_EQ(w->FHandle, 0u);
    if (job->nested-- > 0) {
        EXPECT_EQ(StartCustomThread(job, &inlineFunc, w->FThreadsInfo), nullptr);
    }
    return 0;
}

TEST_F(CoreThreads, InlineModeRunsOnTheCallerAndReturnsNull)
{
    // TearDown switches inline mode off again.
    NoThreadsSwitch = true;
    GroupProbe probe;
    TCustomThreadsInfo group;
    probe.attach(group);
    InlineJob job;
    job.caller = std::this_thread::get_id();
    job.nested = 2;
    EXPECT_EQ(StartCustomThread(&job, &inlineFunc, &group), nullptr);
    EXPECT_EQ(job.runs.load(), 3);
    EXPECT_TRUE(job.onCaller);
    // After the nested runs return, the count is back to 0; the first and last events each fired
    // once for the whole nesting, on the caller's thread.
    EXPECT_EQ(group.GetThreadCount(), 0);
    EXPECT_EQ(probe.first.load(), 1);
    EXPECT_EQ(probe.last.load(), 1);
    EXPECT_EQ(probe.firstThread, std::this_thread::get_id());
    EXPECT_EQ(probe.lastThread, std::this_thread::get_id());
    EXPECT_EQ(TCustomThread::LiveWorkers(), 0);
}

// ---- the system refuses a thread ------------------------------------------------
TEST_F(CoreThreads, RefusedThreadLeavesNoGroupThatNeverEnds)
{
    GroupProbe probe;
    TCustomThreadsInfo group;
    probe.attach(group);
    std::atomic<int> ran{0};
    // Makes the next thread creation fail.
    TCustomThread::FailThreadCreations = 1;
    // The refused start returns null: the count rose and fell back, so first and last both fire
    // once and the function never runs.
    EXPECT_EQ(StartCustomThread(&ran, &plainFunc, &group), nullptr);
    EXPECT_FALSE(group.GetIsWorking());
    EXPECT_EQ(probe.first.load(), 1);
    EXPECT_EQ(probe.last.load(), 1);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(TraceCapture::get().count(QStringLiteral("refused")), 1);

    // With others still running, the count only falls back to them.
    WaitJob job;
    StartCustomThread(&job, &waitJobFunc, &group);
    StartCustomThread(&job, &waitJobFunc, &group);
    TCustomThread::FailThreadCreations = 1;
    // Constructing a worker directly reports the refusal as std::system_error instead of a null
    // result.
    EXPECT_THROW(new TCustomThread(&ran, &plainFunc, &group), std::system_error);
    // The refused worker's count is taken back, leaving only the two workers still waiting.
    EXPECT_EQ(group.GetThreadCount(), 2);
    EXPECT_EQ(probe.last.load(), 1);
    job.go.SetEvent();
    // The last event fires again once the two waiting workers end.
    EXPECT_TRUE(waitUntil([&] { return probe.last == 2; }));
    EXPECT_FALSE(group.GetIsWorking());
}

// ---- errors and forgotten releases ----------------------------------------------
int throwingFunc(TCustomThread *w)
{
    w->AllocateWindow();
    throw std::runtime_error("boom in worker");
}

int noReleaseFunc(TCustomThread *w)
{
    static_cast<std::atomic<int> *>(w->FData)->fetch_add(1);
    w->Release();  // before AllocateWindow: no effect
    return 0;
}

TEST_F(CoreThreads, WorkerIsFreedWhenItsFunctionThrowsOrDoesNotRelease)
{
    GroupProbe probe;
    TCustomThreadsInfo group;
    probe.attach(group);
    // throwingFunc never reads FData, so null data is enough.
    StartCustomThread(nullptr, &throwingFunc, &group);
    ASSERT_TRUE(probe.done.WaitFor(10000));
    EXPECT_EQ(TraceCapture::get().count(QStringLiteral("boom in worker")), 1);

    // Resets done so the same probe can mark the second work period.
    probe.done.ResetEvent();
    std::atomic<int> ran{0};
    StartCustomThread(&ran, &noReleaseFunc, &group);
    ASSERT_TRUE(probe.done.WaitFor(10000));
    EXPECT_EQ(ran.load(), 1);
    // Each phase ended the group's work, so the last event has fired twice.
    EXPECT_EQ(probe.last.load(), 2);
}

TEST_F(CoreThreads, ReleaseFromAnotherThreadHasNoEffect)
{
    WaitJob job;
    TCustomThreadsInfo group;
    // A real thread was made, so the worker pointer comes back.
    TCustomThread *w = StartCustomThread(&job, &waitJobFunc, &group);
    ASSERT_TRUE(waitUntil([&] { return job.started == 1; }));
    w->Release();  // the worker still waits: it is alive
    // Neither the group count nor the live worker count fell.
    EXPECT_EQ(group.GetThreadCount(), 1);
    EXPECT_EQ(TCustomThread::LiveWorkers(), 1);
    job.go.SetEvent();
    EXPECT_TRUE(waitUntil([&] { return !group.GetIsWorking(); }));
}

// ---- the group object ----------------------------------------------------------
TEST_F(CoreThreads, NewGroupDefaultsAndStopBeforeStart)
{
    TCustomThreadsInfo group;
    EXPECT_FALSE(group.GetIsWorking());
    EXPECT_EQ(group.GetThreadCount(), 0);
    EXPECT_EQ(group.FMaxThreads.load(), 1);
    EXPECT_EQ(group.FPortionSize.load(), 0);
    EXPECT_EQ(group.FPortionCounter.load(), 0);
    EXPECT_EQ(group.FPortionPause.load(), 0);
    EXPECT_FALSE(group.FActive);
    // The start time is set when the group is built, within a few seconds of now.
    EXPECT_LE(std::abs(group.FStartTime.secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_FALSE(group.FStopEvent.IsSet());
    // Stop works even before Start: the event is set, and WaitFor(0) returns at once.
    group.Stop();
    EXPECT_TRUE(group.FStopEvent.IsSet());
    EXPECT_TRUE(group.FStopEvent.WaitFor(0));
    group.Start();
    EXPECT_FALSE(group.FStopEvent.IsSet());
    EXPECT_FALSE(group.FStopEvent.WaitFor(10));

    // A count outside the accepted range makes GetThreadCount throw std::range_error, while
    // GetIsWorking still reports true.
    group.FThreadCount = 70000;
    EXPECT_THROW(group.GetThreadCount(), std::range_error);
    EXPECT_TRUE(group.GetIsWorking());
    // Set back to 0 before the group is destroyed at the end of the test.
    group.FThreadCount = 0;
}

TEST_F(CoreThreads, PortionCounterTakesConcurrentAdds)
{
    TCustomThreadsInfo group;
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                group.FPortionCounter.fetch_add(1);
        });
    for (auto &t : ts)
        t.join();
    // 8 threads times 1000 adds give 8000; exchange returns the total and clears the counter.
    EXPECT_EQ(group.FPortionCounter.exchange(0), 8000);
}

TEST(CoreThreadsEvent, WaitForAnyReportsTheSetEventOrTimesOut)
{
    TEvent a, b;
    // With no event set, the wait times out and returns -1.
    EXPECT_EQ(TEvent::WaitForAny({&a, &b}, 20), -1);
    b.SetEvent();
    EXPECT_EQ(TEvent::WaitForAny({&a, &b}, 0), 1);
    b.ResetEvent();
    auto f = std::async(std::launch::async, [&] { return TEvent::WaitForAny({&a, &b}); });
    // The pause lets the async call block before a is set, so the blocking path is the one tested.
    std::this_thread::sleep_for(20ms);
    a.SetEvent();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get(), 0);
}

// ---- the thread list ----------------------------------------------------------
TEST(CoreThreadsList, IndexOfAndLockCaller)
{
    TRukeThreadList list;
    int a = 0, b = 0;
    list.Add(&a);
    // The list keeps a single entry for a repeated pointer, so it holds two entries.
    list.Add(&a);  // duplicates are ignored
    list.Add(&b);
    EXPECT_EQ(list.IndexOf(&b, QStringLiteral("probe")), 1);
    EXPECT_EQ(list.IndexOf(&list, QStringLiteral("missing")), -1);
    // IndexOf records its caller name in FLockCaller even when the pointer is missing.
    EXPECT_EQ(list.FLockCaller, QStringLiteral("missing"));
    // The lock is free afterwards: another thread takes it.
    auto other = std::async(std::launch::async, [&] {
        QList<void *> &l = list.LockList(QStringLiteral("other"));
        const auto n = l.size();
        list.UnlockList(QStringLiteral("other"));
        return n;
    });
    // If IndexOf had left the lock held, the other thread would block here and the wait would time
    // out.
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(other.get(), 2);
    QList<void *> &l = list.LockList(QStringLiteral("owner"));
    EXPECT_EQ(list.FLockCaller, QStringLiteral("owner"));
    // Remove succeeds while this thread holds the lock, and l shows the change.
    list.Remove(&a);  // re-entrant under the caller's own lock
    EXPECT_EQ(l.size(), 1);
    list.UnlockList(QStringLiteral("owner"));
}

// ---- the SMS account texts that threads read ---------------------------------------
TEST(CoreThreadsShared, SmsAccountTextsAreSafeAcrossThreads)
{
    SmsPassword = QStringLiteral("initial");
    std::atomic<bool> stop{false};
    // The reader copies the text again and again while the main thread assigns 2000 new values;
    // ThreadSanitizer watches the pairs, and no copy may be empty.
    std::thread reader([&] {
        while (!stop) {
            const QString p = SmsPassword;
            ASSERT_FALSE(p.isEmpty());
        }
    });
    for (int i = 0; i < 2000; ++i)
        SmsPassword = QString::number(i);
    stop = true;
    reader.join();
    // The last value assigned in the loop is the one for i = 1999.
    EXPECT_EQ(SmsPassword.get(), QStringLiteral("1999"));
}

}  // namespace
