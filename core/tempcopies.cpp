#include "tempcopies.h"

#include "globals.h"
#include "termsignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_mutex;
QSet<QString> &copies()
{
    static QSet<QString> s;
    return s;
}

const QString kListPrefix = QStringLiteral(".qz-copies-");
const QString kRunPrefix = QStringLiteral("run-");

QString folderPath()
{
    return QDir::cleanPath(ProgramFolder() + QStringLiteral("Temp"));
}

// A run's name: its process id, with "-<n>" when a living run elsewhere
// has the id.
QString runFolderOf(const QString &run)
{
    return folderPath() + QLatin1Char('/') + kRunPrefix + run;
}

QString listPathOf(const QString &run)
{
    return folderPath() + QLatin1Char('/') + kListPrefix + run;
}

// This run in a program folder's "Temp": its name and its list, held open
// (and locked) for the run's life; -1 when no list could be made.
struct OwnRun {
    QString name;
    int list = -1;
};

// By the "Temp" folder (tests change the program folder).
QHash<QString, OwnRun> &ownRuns()
{
    static QHash<QString, OwnRun> s;
    return s;
}

// Whether the descriptor's file is the one at path (not removed or put
// back meanwhile).
bool sameFile(int fd, const QString &path)
{
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::lstat(QFile::encodeName(path).constData(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

QByteArray readAllOf(int fd)
{
    QByteArray all;
    char buf[8192];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return all;
        all.append(buf, n);
        at += n;
    }
}

bool writeAll(int fd, const QByteArray &data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// A folder of the owner's alone: made 0700, or an existing folder (never a
// link) set so.
bool ownerOnlyFolder(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return st.st_uid != ::geteuid() || ::chmod(p.constData(), 0700) == 0;
}

// A plain file (never through a link) made the owner's alone.
void ownerOnlyFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}

// The descriptor of the folder that holds a path beneath "Temp", reached
// from "Temp" one name at a time without following a link; -1 when the
// path is not beneath "Temp" or a folder on the way is a link or missing.
// The last name is put in name.
int openHoldingFolder(const QString &path, QByteArray &name)
{
    const QString temp = folderPath();
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(temp + QLatin1Char('/')))
        return -1;
    const QStringList parts = clean.mid(temp.size() + 1).split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return -1;
    int dir = ::open(QFile::encodeName(temp).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (qsizetype i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
        const int next =
            ::openat(dir, QFile::encodeName(parts[i]).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    name = QFile::encodeName(parts.last());
    return dir;
}

// Removes a listed file when its real location is inside "Temp" and it is
// a plain file: a link (of the file or of a folder on its way) or anything
// else put there in its place stays, and so does what it leads to.
void removeListed(const QString &path)
{
    QByteArray name;
    const int dir = openHoldingFolder(path, name);
    if (dir < 0)
        return;
    struct stat st;
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(dir, name.constData(), 0);
    ::close(dir);
}

// Removes a file named by the list of the run of that name: only one in
// that run's own folder (a list never reaches the copies of another run,
// nor anything else in "Temp").
void removeListedOfRun(const QString &path, const QString &run)
{
    const QString clean = QDir::cleanPath(path);
    if (clean.startsWith(runFolderOf(run) + QLatin1Char('/')))
        removeListed(clean);
}

// Removes what a list (its lock held by the caller) names in its run's
// folder.
void removeListedBy(int list, const QString &run)
{
    for (const QByteArray &l : readAllOf(list).split('\n'))
        if (!l.isEmpty())
            removeListedOfRun(QString::fromUtf8(l), run);
}

// Removes the empty folders of a run's folder (the folder too when it is
// left empty); never enters a link.
void removeEmptyFolders(const QString &root)
{
    struct stat st;
    if (::lstat(QFile::encodeName(root).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    QStringList folders;
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        folders << it.next();
    // The deepest first.
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &f : folders)
        ::rmdir(QFile::encodeName(f).constData());
    ::rmdir(QFile::encodeName(root).constData());
}

// The folders from "Temp" down to a copy are the program's too.
void ownerOnlyFoldersOnTheWay(const QString &clean)
{
    const QString temp = folderPath();
    for (QString dir = QFileInfo(clean).absolutePath(); dir.startsWith(temp + QLatin1Char('/'));
         dir = QFileInfo(dir).absolutePath())
        ownerOnlyFolder(dir);
    ownerOnlyFolder(temp);
}

// This run in the program folder's "Temp": its list made (or an ended
// run's list of the same name, nobody holding it, taken over: what that
// one names goes first) and locked, before anything of the run is there.
// Called with g_mutex held.
OwnRun &ownRun()
{
    const QString temp = folderPath();
    OwnRun &run = ownRuns()[temp];
    if (!run.name.isEmpty())
        return run;
    QDir().mkpath(QFileInfo(temp).absolutePath());
    ownerOnlyFolder(temp);
    const QString pid = QString::number(QCoreApplication::applicationPid());
    for (int n = 0; n < 1000; ++n) {
        const QString name = n == 0 ? pid : pid + QLatin1Char('-') + QString::number(n);
        const QString path = listPathOf(name);
        const QByteArray p = QFile::encodeName(path);
        int fd = ::open(p.constData(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Made by this run; another run that took it for left over
            // (between its making and its lock) removed it: a name again.
            const RunLock lock = LockRunFile(fd);
            if (lock == RunLock::Held || !sameFile(fd, path)) {
                ::close(fd);
                continue;
            }
            run = {name, fd};
            return run;
        }
        if (errno != EEXIST)
            break;
        fd = ::open(p.constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockRunFile(fd) == RunLock::Taken &&
            sameFile(fd, path)) {
            // Left by an ended run that had this name.
            removeListedBy(fd, name);
            if (::ftruncate(fd, 0) == 0) {
                run = {name, fd};
                return run;
            }
        }
        if (fd >= 0)
            ::close(fd);
    }
    // No list can be made ("Temp" cannot be written): nothing can be
    // copied there either.
    run = {pid, -1};
    return run;
}

// Lists a copy of this run (before it is written).
void listCopy(const QString &clean)
{
    static std::once_flag cleanup;
    std::call_once(cleanup, [] { AddForcedEndCleanup(&RemoveTempCopies); });
    std::lock_guard lock(g_mutex);
    if (copies().contains(clean))
        return;
    const OwnRun &run = ownRun();
    copies().insert(clean);
    if (run.list >= 0)
        writeAll(run.list, clean.toUtf8() + '\n');
}


}  // namespace

QString TempCopiesFolder()
{
    const QString folder = folderPath();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ownerOnlyFolder(folder);
    return folder;
}

QString RunTempFolder()
{
    TempCopiesFolder();
    QString folder;
    {
        std::lock_guard lock(g_mutex);
        folder = runFolderOf(ownRun().name);
    }
    if (!ownerOnlyFolder(folder)) {
        // A link or a file put in its place goes; the folder is made anew.
        struct stat st;
        const QByteArray p = QFile::encodeName(folder);
        if (::lstat(p.constData(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(p.constData()) == 0)
            ownerOnlyFolder(folder);
    }
    return folder;
}

bool InTempCopiesFolder(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    const QString temp = QFileInfo(folderPath()).canonicalFilePath();
    const QString holder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (temp.isEmpty() || holder.isEmpty())
        return false;
    return holder == temp || holder.startsWith(temp + QLatin1Char('/'));
}

QString TempCopiesListPath()
{
    std::lock_guard lock(g_mutex);
    const auto it = ownRuns().constFind(folderPath());
    return listPathOf(it != ownRuns().cend() ? it->name : QString::number(QCoreApplication::applicationPid()));
}

QString FolderFailureReason(int err)
{
    switch (err) {
    case EEXIST:
        return QStringLiteral("на её месте лежит файл с тем же именем");
    case ENOTDIR:
        return QStringLiteral("на пути к ней лежит файл, а не папка");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на создание папки");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("на диске нет места");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя");
    case ELOOP:
        return QStringLiteral("на пути слишком много ссылок");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода диска");
    case EMLINK:
        return QStringLiteral("в папке выше слишком много папок");
    default:
        return QStringLiteral("системная ошибка %1 (%2)").arg(err).arg(QString::fromLocal8Bit(std::strerror(err)));
    }
}

bool MakeFolders(const QString &folder, QString &why, unsigned mode)
{
    // Returns the reason's number; 0 when the folder is there.
    struct Maker {
        unsigned mode;
        int make(const QString &path)
        {
            const QByteArray p = QFile::encodeName(path);
            struct stat st;
            if (::stat(p.constData(), &st) == 0)
                return S_ISDIR(st.st_mode) ? 0 : EEXIST;
            const QString parent = QFileInfo(path).absolutePath();
            if (parent != path) {
                if (const int err = make(parent))
                    return err == EEXIST ? ENOTDIR : err;
            }
            if (::mkdir(p.constData(), mode_t(mode)) == 0)
                return 0;
            const int err = errno;
            if (err == EEXIST && ::stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                return 0;  // made meanwhile by someone else
            return err;
        }
    } maker{mode};
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (const int err = maker.make(clean)) {
        why = FolderFailureReason(err);
        return false;
    }
    return true;
}

bool WriteTempCopy(const QString &path, const QByteArray &data, QString &error)
{
    if (!InTempCopiesFolder(path)) {
        error = QStringLiteral("файл вне папки Temp программы");
        return false;
    }
    const QString clean = cleanAbsolute(path);
    ownerOnlyFoldersOnTheWay(clean);
    listCopy(clean);
    // The run's previous copy of the name goes (a link put there too: the
    // new file is made in its place, never written through it).
    const QByteArray p = QFile::encodeName(clean);
    struct stat st;
    if (::lstat(p.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || ::unlink(p.constData()) != 0) {
            error = QStringLiteral("на месте файла лежит другой объект");
            return false;
        }
    }
    QFile f(clean);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
        error = f.errorString();
        return false;
    }
    if (f.write(data) != data.size() || !f.flush()) {
        error = f.errorString();
        f.close();
        QFile::remove(clean);
        return false;
    }
    f.close();
    return true;
}

void RememberTempCopy(const QString &path)
{
    if (!InTempCopiesFolder(path))
        return;
    const QString clean = cleanAbsolute(path);
    ownerOnlyFoldersOnTheWay(clean);
    ownerOnlyFile(clean);
    listCopy(clean);
}

void RemoveTempCopy(const QString &path)
{
    const QString clean = cleanAbsolute(path);
    {
        std::lock_guard lock(g_mutex);
        if (!copies().remove(clean))
            return;  // not a copy of this run
    }
    removeListed(clean);
}

void RemoveTempCopiesIn(const QString &folder)
{
    const QString holder = cleanAbsolute(folder);
    QStringList mine;
    {
        std::lock_guard lock(g_mutex);
        for (auto it = copies().begin(); it != copies().end();) {
            if (QFileInfo(*it).absolutePath() == holder) {
                mine << *it;
                it = copies().erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const QString &p : mine)
        removeListed(p);
}

void RemoveTempCopies()
{
    QSet<QString> all;
    QHash<QString, OwnRun> runs;
    {
        std::lock_guard lock(g_mutex);
        all.swap(copies());
        runs.swap(ownRuns());
    }
    for (const QString &p : all)
        removeListed(p);
    // Each run's folder (of each program folder this process used), then
    // its list, the lock held until the list is gone.
    for (auto it = runs.cbegin(); it != runs.cend(); ++it) {
        const QString folder = it.key() + QLatin1Char('/') + kRunPrefix + it->name;
        removeEmptyFolders(folder);
        const QString list = it.key() + QLatin1Char('/') + kListPrefix + it->name;
        if (it->list >= 0) {
            if (sameFile(it->list, list))
                ::unlink(QFile::encodeName(list).constData());
            ::close(it->list);
        }
    }
}

void RemoveLeftTempCopies()
{
    const QDir dir(folderPath());
    if (!dir.exists())
        return;
    QString own;
    {
        std::lock_guard lock(g_mutex);
        own = ownRuns().value(folderPath()).name;
    }
    static const QRegularExpression listName(QStringLiteral("^\\.qz-copies-(\\d+(?:-\\d+)?)$"));
    for (const QFileInfo &info : dir.entryInfoList({kListPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch m = listName.match(info.fileName());
        if (!m.hasMatch() || info.isSymLink())
            continue;
        const QString run = m.captured(1);
        if (run == own)
            continue;
        // Only a list nobody holds is left over; a living run's (here or
        // on another computer) is refused the lock.
        const int list = TakeLeftRunLock(info.absoluteFilePath());
        if (list < 0)
            continue;
        removeListedBy(list, run);
        removeEmptyFolders(runFolderOf(run));
        ::unlink(QFile::encodeName(info.absoluteFilePath()).constData());
        ::close(list);
    }
}

bool IsTempCopy(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString clean = cleanAbsolute(path);
    std::lock_guard lock(g_mutex);
    return copies().contains(clean);
}

RunLock LockRunFile(int fd)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
        return RunLock::Taken;
    return errno == EAGAIN || errno == EACCES ? RunLock::Held : RunLock::Untried;
}

int TakeLeftRunLock(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockRunFile(fd) == RunLock::Taken && sameFile(fd, path))
        return fd;
    ::close(fd);
    return -1;
}
