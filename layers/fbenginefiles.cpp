#include "fbenginefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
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

// The trace storage.  Every process that uses the embedded engine maps the
// lock folder's fb12_trace at its first attach (whatever the trace settings
// say) and keeps it to its end; the engine takes the file's mutex as the
// process joins and as it leaves.  The first user of the file (no one holds
// its flock) makes it afresh, its mutex too; all later ones join it.  The
// mutex is a process-shared pthread mutex, not a robust one: a program
// killed while it held it leaves it locked for good.  So long as another
// program keeps the file open (another qz, isql, gbak, a server on the same
// lock folder), every process that starts to use the engine then joins the
// dead storage and waits on its mutex for ever, and so does each keeper as
// it ends.  A storage whose mutex is held by a thread that no longer maps
// the file is such a dead one; removing its name lets the engine make a new
// storage for every process that starts from then on (those that keep the
// old one stay with it).

namespace {

// The storage's header as this build of the engine lays it out: its type,
// two versions and a time stamp, then the mutex.
constexpr unsigned short kTraceStorageType = 0xfc;
constexpr int kMutexKindShared = 0x80;  // glibc's mark of a process-shared mutex

enum class Maps { No, Yes, Unknown };

// Whether the thread (or process) `tid` maps the file `st`: its /proc maps
// name it.  A thread that is gone, or a process whose memory is gone (a
// zombie), maps nothing; another user's process cannot be told.
Maps mapsFile(pid_t tid, const struct stat &st, const QByteArray &path)
{
    const QByteArray maps = "/proc/" + QByteArray::number(tid) + "/maps";
    FILE *f = std::fopen(maps.constData(), "re");
    if (!f)
        return errno == ENOENT || errno == ESRCH ? Maps::No : Maps::Unknown;
    bool found = false;
    char line[4096 + 256];
    while (!found && std::fgets(line, sizeof line, f)) {
        unsigned long long inode = 0;
        int pathAt = 0;
        if (std::sscanf(line, "%*x-%*x %*s %*x %*x:%*x %llu %n", &inode, &pathAt) < 1)
            continue;
        QByteArray mapped(line + pathAt);
        while (mapped.endsWith('\n'))
            mapped.chop(1);
        found = inode == static_cast<unsigned long long>(st.st_ino) && mapped == path;
    }
    std::fclose(f);
    return found ? Maps::Yes : Maps::No;
}

// The programs known to map the file, as "<name> (процесс <id>)".
QStringList programsMapping(const struct stat &st, const QByteArray &path)
{
    QStringList programs;
    const QStringList ids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &id : ids) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(id.toInt(&number));
        if (!number || pid == ::getpid() || mapsFile(pid, st, path) != Maps::Yes)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(id));
        QString name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
        programs << QStringLiteral("%1 (процесс %2)").arg(name.isEmpty() ? QStringLiteral("?") : name, id);
    }
    return programs;
}

// Whether the storage open at `fd` has its mutex held by a thread that no
// longer maps it.  A mutex taken but not yet marked with its owner (or
// given up but not yet released) is left alone: its holder cannot be told.
bool heldByTheDead(int fd, const struct stat &st, const QByteArray &path)
{
    struct Head {
        unsigned short type;
        unsigned short versions[2];
    };
    unsigned char raw[kTraceStorageMutexOffset + sizeof(pthread_mutex_t)];
    if (::pread(fd, raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw))
        return false;
    Head head;
    std::memcpy(&head, raw, sizeof head);
    pthread_mutex_t m;
    std::memcpy(&m, raw + kTraceStorageMutexOffset, sizeof m);
    if (head.type != kTraceStorageType || !(m.__data.__kind & kMutexKindShared) || m.__data.__lock == 0 ||
        m.__data.__owner <= 0)
        return false;
    if (mapsFile(m.__data.__owner, st, path) != Maps::No)
        return false;
    // Still held by the same owner: not a moment between two holders.
    pthread_mutex_t again;
    return ::pread(fd, &again, sizeof again, kTraceStorageMutexOffset) == static_cast<ssize_t>(sizeof again) &&
           again.__data.__lock != 0 && again.__data.__owner == m.__data.__owner;
}

}  // namespace

QString traceStorageFile()
{
    return lockFolderName(QStringLiteral("fb12_trace"));
}

QString clearDeadTraceStorage()
{
    const QString name = traceStorageFile();
    const QByteArray file = QFile::encodeName(name);
    // The engine makes and joins its shared files holding this lock; taken
    // when free, so that no process is joining the storage meanwhile.  Never
    // waited for: its holder may itself be stuck.
    const int init = ::open(QFile::encodeName(lockFolderName(QStringLiteral("fb_init"))).constData(),
                            O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (init >= 0)
        ::flock(init, LOCK_EX | LOCK_NB);
    QString problem;
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char real[PATH_MAX];
        const QByteArray path = ::realpath(file.constData(), real) ? QByteArray(real) : file;
        if (heldByTheDead(fd, st, path) && ::unlink(file.constData()) != 0 && errno != ENOENT) {
            const QStringList programs = programsMapping(st, path);
            problem = QStringLiteral("Общий файл встроенного сервера баз данных %1 остался занятым программой, "
                                     "завершённой аварийно, и удалить его не удалось: база данных не открыта, "
                                     "иначе программа ждала бы без конца.\n")
                          .arg(QDir::toNativeSeparators(name));
            problem += programs.isEmpty()
                           ? QStringLiteral("Закройте все программы, которые работают с базами данных Firebird на "
                                            "этом компьютере (другие копии этой программы, isql, gbak; сервер "
                                            "Firebird перезапустите), и запустите программу снова.")
                           : QStringLiteral("Закройте программы, которые держат этот файл открытым: %1, и "
                                            "запустите программу снова.")
                                 .arg(programs.join(QStringLiteral(", ")));
            problem += QStringLiteral(" Если файл останется, удалите его (это может владелец папки %1).")
                           .arg(QDir::toNativeSeparators(QFileInfo(name).absolutePath()));
        }
    }
    if (fd >= 0)
        ::close(fd);
    if (init >= 0)
        ::close(init);
    return problem;
}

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
