#include "tempcopies.h"

#include "globals.h"
#include "termsignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <mutex>
#include <signal.h>
#include <unistd.h>

namespace {

std::mutex g_mutex;
QSet<QString> &copies()
{
    static QSet<QString> s;
    return s;
}

const QString kListPrefix = QStringLiteral(".qz-copies-");

QString folderPath()
{
    return QDir::cleanPath(ProgramFolder() + QStringLiteral("Temp"));
}

void ownerOnly(const QString &path, bool folder)
{
    QFile::setPermissions(path, folder ? (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
                                       : (QFile::ReadOwner | QFile::WriteOwner));
}

// Removes a listed file when it is still a plain file inside the folder:
// a link or anything else put there in its place stays.
void removeListed(const QString &path)
{
    const QFileInfo info(path);
    if (!InTempCopiesFolder(info.absoluteFilePath()) || info.isSymLink() || !info.isFile())
        return;
    QFile::remove(path);
}

bool processRuns(qint64 pid)
{
    if (pid <= 0)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

QString TempCopiesFolder()
{
    const QString folder = folderPath();
    QDir().mkpath(folder);
    ownerOnly(folder, true);
    return folder;
}

bool InTempCopiesFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return clean.startsWith(folderPath() + QLatin1Char('/'));
}

QString TempCopiesListPath()
{
    return folderPath() + QLatin1Char('/') + kListPrefix + QString::number(QCoreApplication::applicationPid());
}

void RememberTempCopy(const QString &path)
{
    if (!InTempCopiesFolder(path))
        return;
    // The folders on the way are the program's too.
    for (QString dir = QFileInfo(path).absolutePath(); dir.startsWith(folderPath());
         dir = QFileInfo(dir).absolutePath()) {
        ownerOnly(dir, true);
        if (dir == folderPath())
            break;
    }
    ownerOnly(path, false);
    static std::once_flag cleanup;
    std::call_once(cleanup, [] { AddForcedEndCleanup(&RemoveTempCopies); });
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    std::lock_guard lock(g_mutex);
    if (copies().contains(clean))
        return;
    copies().insert(clean);
    QFile list(TempCopiesListPath());
    if (list.open(QIODevice::Append | QIODevice::Text)) {
        list.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        list.write(clean.toUtf8() + '\n');
    }
}

void RemoveTempCopy(const QString &path)
{
    removeListed(path);
    std::lock_guard lock(g_mutex);
    copies().remove(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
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
    QFile::remove(TempCopiesListPath());
}

void RemoveLeftTempCopies()
{
    const QDir dir(folderPath());
    if (!dir.exists())
        return;
    static const QRegularExpression name(QStringLiteral("^\\.qz-copies-(\\d+)$"));
    for (const QFileInfo &list : dir.entryInfoList({kListPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch m = name.match(list.fileName());
        if (!m.hasMatch() || list.isSymLink())
            continue;
        const qint64 pid = m.captured(1).toLongLong();
        if (pid == QCoreApplication::applicationPid() || processRuns(pid))
            continue;
        QFile f(list.absoluteFilePath());
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        f.close();
        for (const QByteArray &l : lines)
            if (!l.isEmpty())
                removeListed(QString::fromUtf8(l));
        QFile::remove(list.absoluteFilePath());
    }
}
