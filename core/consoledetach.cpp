#include "consoledetach.h"

#include "fbdb.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Points the descriptor at /dev/null (kept across exec: the programs the
// program starts find their standard descriptors open too).
void pointAtNull(int target, int flags)
{
    const int fd = ::open("/dev/null", flags | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (fd == target) {
        ::fcntl(fd, F_SETFD, 0);
        return;
    }
    ::dup2(fd, target);
    ::close(fd);
}

bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// Gives up the controlling terminal with TIOCNOTTY (tty_ioctl(4)), after
// which opening /dev/tty fails with ENXIO.
//
// - Not the leader of its session (started from a shell, the usual case):
//   TIOCNOTTY takes the terminal from this process alone and signals
//   nobody.  The process stays in its process group, which the terminal
//   signals by group: Ctrl+C and the end of the session still reach it.
//   (setsid() would detach as well, but it would take the program out of
//   its shell's job: Ctrl+C would no longer reach it.)
// - The session leader (started by "script", "setsid -c" or a terminal
//   emulator directly): its TIOCNOTTY sends SIGHUP and SIGCONT to the
//   terminal's foreground process group and takes the terminal from the
//   whole session.  That is done only while the foreground group is the
//   program's own (the group a session leader leads: at the start nobody
//   but the program is in it), with SIGHUP ignored for the moment, so that
//   the program does not end itself and no other process is hung up.  With
//   another group of its session in the foreground (it started children
//   before exec) the terminal stays: no safe way remains to give it up.
void giveUpControllingTerminal()
{
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return;  // none (ENXIO), or one the program may not open anyway
    if (::getsid(0) != ::getpid()) {
        ::ioctl(tty, TIOCNOTTY);
    } else if (::tcgetpgrp(tty) == ::getpgrp()) {
        struct sigaction ignore = {};
        struct sigaction previous = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGHUP, &ignore, &previous);
        ::ioctl(tty, TIOCNOTTY);
        // Setting SIG_IGN again discards the SIGHUP still pending when an
        // inherited mask blocks it (POSIX sigaction).
        ::sigaction(SIGHUP, &ignore, nullptr);
        ::sigaction(SIGHUP, &previous, nullptr);
    }
    ::close(tty);
}

}  // namespace

void DetachFromTerminal()
{
    fb::detachConsoleInput();
    pointAtNull(STDOUT_FILENO, O_WRONLY);
    if (!isOpen(STDERR_FILENO))
        pointAtNull(STDERR_FILENO, O_WRONLY);
    giveUpControllingTerminal();
}
