#include "fbenginefiles.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Exported by libfbclient: the engine's lock folder (FIREBIRD_LOCK or the
// configured one) joined with a file name.
extern "C" void gds__prefix_lock(char *string, const char *root);

namespace fb {

// Why this is needed.  The engine shares a database's lock table (and its
// event and monitoring tables) between the processes that use the database
// through memory-mapped files in its lock folder, each opening with a mutex.
// Whoever maps such a file decides whether it is the first user, and so
// starts the table afresh, by a non-blocking exclusive flock on it; the mutex
// is not a robust one in this build of the engine.  A program killed outright
// leaves its files behind, the mutex held if it was inside the lock manager,
// the header half-written if it was making the table.  The next attach
// normally finds no lock on them and starts afresh.  But the killed process's
// mapping (and with it the flock) can outlive the moment it is reaped: its
// memory is kept until whoever holds it lets go (anyone reading its /proc
// entries then, such as ps or top).  An attach in that window takes the
// table for a live one and joins it: it waits for ever on the dead process's
// mutex, or stops on "inconsistent lock table type/version", or works on the
// dead process's lock data.  With the database file locked by no engine,
// these files are a dead engine's leftovers whatever holds them, and the
// engine makes new ones.

namespace {

QString lockFolderName(const QString &name)
{
    char buffer[4096 + 256];
    const QByteArray root = QFile::encodeName(name);
    gds__prefix_lock(buffer, root.constData());
    return QFile::decodeName(buffer);
}

// The engine's name of a file: the bytes of its device and inode numbers in
// hexadecimal, as they lie in memory.
QString fileIdOf(const struct stat &st)
{
    QByteArray raw(reinterpret_cast<const char *>(&st.st_dev), sizeof st.st_dev);
    raw.append(reinterpret_cast<const char *>(&st.st_ino), sizeof st.st_ino);
    return QString::fromLatin1(raw.toHex());
}

QStringList namesFor(const QString &id)
{
    return {lockFolderName(QStringLiteral("fb_lock_") + id), lockFolderName(QStringLiteral("fb_event_") + id),
            lockFolderName(QStringLiteral("fb12_monitor_") + id)};
}

}  // namespace

QStringList engineFilesOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return namesFor(fileIdOf(st));
}

QStringList removeDeadEngineFiles(const QString &path)
{
    QStringList removed;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return removed;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        for (const QString &name : namesFor(fileIdOf(st))) {
            const QByteArray file = QFile::encodeName(name);
            struct stat own;
            // Only a plain file of the engine's name; never through a link.
            if (::lstat(file.constData(), &own) == 0 && S_ISREG(own.st_mode) && ::unlink(file.constData()) == 0)
                removed << name;
        }
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return removed;
}

}  // namespace fb
