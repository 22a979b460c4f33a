#include "tempcopies.h"

#include "globals.h"
#include "termsignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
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

QString runFolderOf(qint64 pid)
{
    return folderPath() + QLatin1Char('/') + kRunPrefix + QString::number(pid);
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

// Removes a file named by the list of the run with that process id: only
// one in that run's own folder (a list never reaches the copies of another
// run, nor anything else in "Temp").
void removeListedOfRun(const QString &path, qint64 pid)
{
    const QString clean = QDir::cleanPath(path);
    if (clean.startsWith(runFolderOf(pid) + QLatin1Char('/')))
        removeListed(clean);
}

// Removes what a list names (in its run's folder) and then the list.
void removeList(const QString &listPath, qint64 pid)
{
    QFile f(listPath);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QList<QByteArray> lines = f.readAll().split('\n');
    f.close();
    for (const QByteArray &l : lines)
        if (!l.isEmpty())
            removeListedOfRun(QString::fromUtf8(l), pid);
    QFile::remove(listPath);
}

// The lists this process has begun (one a program folder).  A list of this
// run's process id found before the run began its own was left by an
// earlier run that had the same id and ended: its copies (in the folder
// that is now this run's) go first, then this run starts its list afresh.
QSet<QString> &startedLists()
{
    static QSet<QString> s;
    return s;
}

// Called with g_mutex held.
void beginOwnList()
{
    const QString list = TempCopiesListPath();
    if (startedLists().contains(list))
        return;
    startedLists().insert(list);
    struct stat st;
    if (::lstat(QFile::encodeName(list).constData(), &st) == 0 && S_ISREG(st.st_mode))
        removeList(list, QCoreApplication::applicationPid());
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

// Lists a copy of this run (before it is written).
void listCopy(const QString &clean)
{
    static std::once_flag cleanup;
    std::call_once(cleanup, [] { AddForcedEndCleanup(&RemoveTempCopies); });
    std::lock_guard lock(g_mutex);
    if (copies().contains(clean))
        return;
    beginOwnList();
    copies().insert(clean);
    QFile list(TempCopiesListPath());
    if (list.open(QIODevice::Append | QIODevice::Text, QFile::ReadOwner | QFile::WriteOwner))
        list.write(clean.toUtf8() + '\n');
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
    const QString folder = runFolderOf(QCoreApplication::applicationPid());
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
    return folderPath() + QLatin1Char('/') + kListPrefix + QString::number(QCoreApplication::applicationPid());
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
    {
        std::lock_guard lock(g_mutex);
        all.swap(copies());
    }
    for (const QString &p : all)
        removeListed(p);
    removeEmptyFolders(runFolderOf(QCoreApplication::applicationPid()));
    QFile::remove(TempCopiesListPath());
}

void RemoveLeftTempCopies()
{
    const QDir dir(folderPath());
    if (!dir.exists())
        return;
    const qint64 self = QCoreApplication::applicationPid();
    static const QRegularExpression listName(QStringLiteral("^\\.qz-copies-(\\d+)$"));
    for (const QFileInfo &list : dir.entryInfoList({kListPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch m = listName.match(list.fileName());
        if (!m.hasMatch() || list.isSymLink())
            continue;
        const qint64 pid = m.captured(1).toLongLong();
        if (pid == self) {
            // Left by an earlier run with this id, unless this run has
            // begun it.
            std::lock_guard lock(g_mutex);
            beginOwnList();
            continue;
        }
        if (ProcessRuns(pid))
            continue;
        removeList(list.absoluteFilePath(), pid);
    }
    // The folders of runs no longer running, left empty.
    static const QRegularExpression runName(QStringLiteral("^run-(\\d+)$"));
    for (const QString &name : dir.entryList({kRunPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoSymLinks)) {
        const QRegularExpressionMatch m = runName.match(name);
        if (!m.hasMatch())
            continue;
        const qint64 pid = m.captured(1).toLongLong();
        if (pid != self && !ProcessRuns(pid))
            removeEmptyFolders(dir.filePath(name));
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

bool ProcessRuns(qint64 pid)
{
    if (pid <= 0)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}
