#include "termsignals.h"
#include "endswithrun.h"

#include "trace.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<int> received{0};
// When the forced end comes (steady clock, nanoseconds); 0 before a signal.
std::atomic<long long> forcedEndAt{0};
std::mutex handlerMutex;
std::function<void(int)> handler;
std::mutex interruptMutex;
std::function<void()> interrupt;
int interruptHolds = 0;  // guarded by interruptMutex

// What the program was started with: the blocked signals and those ignored.
// Set once, before any thread exists; read in children (async-signal-safe).
sigset_t startMask;
bool startIgnored[NSIG] = {};
bool startRemembered = false;
std::mutex cleanupMutex;
std::vector<std::function<void()>> &cleanups()
{
    static std::vector<std::function<void()>> list;
    return list;
}

// The end by force: the clean-ups, then the exit without the ordinary
// shut-down.
[[noreturn]] void endByForce(int status)
{
    std::vector<std::function<void()>> list;
    {
        std::lock_guard lock(cleanupMutex);
        list = cleanups();
    }
    for (const auto &c : list) {
        try {
            c();
        } catch (...) {
        }
    }
    _exit(status);
}

// From the signal to the forced end.
constexpr int kDeadlineMs = 4500;

// The process groups of the programs that end with the run (EndsWithRun).
std::mutex waitedMutex;
std::vector<long long> &waitedGroups()
{
    static std::vector<long long> groups;
    return groups;
}

void endWaitedPrograms()
{
    std::lock_guard lock(waitedMutex);
    for (const long long group : waitedGroups())
        ::kill(static_cast<pid_t>(-group), SIGKILL);
}

sigset_t terminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// Signals that are pending together came together, and the system hands
// them over lowest number first (SIGHUP before SIGTERM), not in the order
// they were sent.  A session's end sends SIGTERM first: that is the run's
// signal whenever it is among them, then SIGINT.
int firstOfPending(int taken)
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return taken;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        if (sig == taken || sigismember(&pending, sig) == 1)
            return sig;
    return taken;
}

void deliver(int sig)
{
    int expected = 0;
    if (!received.compare_exchange_strong(expected, sig))
        return;  // the first signal decides; the deadline covers the rest
    std::function<void(int)> h;
    {
        std::lock_guard lock(handlerMutex);
        h = handler;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!h || !app) {
        _exit(128 + sig);
    }
    forcedEndAt = (std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs)).time_since_epoch().count();
    ArmTerminationDeadline(kDeadlineMs);
    endWaitedPrograms();
    {
        std::lock_guard lock(interruptMutex);
        if (interrupt && interruptHolds == 0)
            interrupt();
    }
    QMetaObject::invokeMethod(app, [h, sig] { h(sig); }, Qt::QueuedConnection);
}

void rememberStartSignals()
{
    pthread_sigmask(SIG_BLOCK, nullptr, &startMask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa {};
        startIgnored[sig] = sigaction(sig, nullptr, &sa) == 0 && !(sa.sa_flags & SA_SIGINFO) &&
                            sa.sa_handler == SIG_IGN;
    }
    startRemembered = true;
}

void restoreInForkChild()
{
    RestoreStartSignals();
}

}  // namespace

void RestoreStartSignals()
{
    if (!startRemembered)
        return;
    // Dispositions first: a signal the old mask unblocks finds its own.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP)
            continue;
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) != 0)
            continue;  // a signal the C library keeps for itself
        const bool ignored = !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN;
        if (ignored == startIgnored[sig])
            continue;
        struct sigaction to {};
        sigemptyset(&to.sa_mask);
        to.sa_handler = startIgnored[sig] ? SIG_IGN : SIG_DFL;
        sigaction(sig, &to, nullptr);
    }
    sigprocmask(SIG_SETMASK, &startMask, nullptr);
}

void GiveStartSignals(QProcess &process)
{
    process.setChildProcessModifier([] { RestoreStartSignals(); });
}

void GiveStartSignalsInOwnGroup(QProcess &process)
{
    process.setChildProcessModifier([] {
        RestoreStartSignals();
        ::setpgid(0, 0);
    });
}

bool TakeTermination(int sig)
{
    int expected = 0;
    if (!received.compare_exchange_strong(expected, sig))
        return false;
    forcedEndAt = (std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs)).time_since_epoch().count();
    ArmTerminationDeadline(kDeadlineMs);
    endWaitedPrograms();
    std::lock_guard lock(interruptMutex);
    if (interrupt && interruptHolds == 0)
        interrupt();
    return true;
}

EndsWithRun::EndsWithRun(long long processGroup) : group_(processGroup)
{
    if (group_ <= 0)
        return;
    {
        std::lock_guard lock(waitedMutex);
        waitedGroups().push_back(group_);
    }
    // An end that came before the group was known.
    if (received.load() != 0)
        ::kill(static_cast<pid_t>(-group_), SIGKILL);
}

EndsWithRun::~EndsWithRun()
{
    if (group_ <= 0)
        return;
    std::lock_guard lock(waitedMutex);
    auto &groups = waitedGroups();
    groups.erase(std::find(groups.begin(), groups.end(), group_));
}

void InstallTerminationSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        rememberStartSignals();
        // Every program the run starts by fork() gets them back (QProcess
        // starts its children without fork(): GiveStartSignals).
        pthread_atfork(nullptr, nullptr, &restoreInForkChild);
        const sigset_t set = terminationSet();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread([set] {
            for (;;) {
                int sig = 0;
                if (sigwait(&set, &sig) != 0)
                    continue;
                // Signals after the first change nothing: a session's end
                // sends SIGTERM and SIGHUP together, and Ctrl+C may be pressed
                // twice.  The end the first one started goes on, and its
                // deadline stays the only forced end.
                if (received.load() == 0)
                    sig = firstOfPending(sig);
                deliver(sig);
            }
        }).detach();
    });
}

void SetTerminationHandler(std::function<void(int)> h)
{
    std::lock_guard lock(handlerMutex);
    handler = std::move(h);
}

void SetTerminationInterrupt(std::function<void()> i)
{
    std::lock_guard lock(interruptMutex);
    interrupt = std::move(i);
}

TerminationInterruptHold::TerminationInterruptHold()
{
    std::lock_guard lock(interruptMutex);
    ++interruptHolds;
}

TerminationInterruptHold::~TerminationInterruptHold()
{
    std::lock_guard lock(interruptMutex);
    --interruptHolds;
}

int TerminationSignal()
{
    return received.load();
}

int TerminationMsLeft()
{
    const long long at = forcedEndAt.load();
    if (at == 0)
        return -1;
    const auto left = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at)) -
                      std::chrono::steady_clock::now();
    return static_cast<int>(std::max<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count(), 0));
}

void ArmTerminationDeadline(int milliseconds)
{
    std::thread([milliseconds] {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        const int sig = received.load();
        endByForce(128 + (sig ? sig : SIGTERM));
    }).detach();
}

void AddForcedEndCleanup(std::function<void()> cleanup)
{
    std::lock_guard lock(cleanupMutex);
    cleanups().push_back(std::move(cleanup));
}
