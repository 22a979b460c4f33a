#include "desktopopener.h"

#include "dialogs.h"
#include "tempcopies.h"
#include "termsignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <memory>
#include <mutex>

namespace {

// The openers under watch (interface thread only).
QSet<QProcess *> &running()
{
    static QSet<QProcess *> set;
    return set;
}

std::mutex g_privateFoldersMutex;

QStringList &privateFolders()
{
    static QStringList folders;
    return folders;
}

}  // namespace

bool StartDesktopOpener(const QString &path, std::function<void()> notOpened)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        // A desktop without the common opener: Qt's own way, which can only
        // tell whether it started something.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
    // Not owned by any object: a process still running when the program
    // ends is not killed with it.
    auto *p = new QProcess;
    p->setProgram(opener);
    p->setArguments({QFileInfo(path).absoluteFilePath()});
    p->setStandardInputFile(QProcess::nullDevice());
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    // The viewer ends with the session, as one started from the desktop.
    GiveStartSignals(*p);
    p->start();
    if (!p->waitForStarted(10000)) {
        p->kill();
        p->waitForFinished(1000);
        delete p;
        return false;
    }
    running().insert(p);
    auto report = std::make_shared<std::function<void()>>(std::move(notOpened));
    QObject::connect(p, &QProcess::finished, p, [p, report](int code, QProcess::ExitStatus status) {
        running().remove(p);
        // Freed once its signal has been delivered (a posted call runs
        // under any event loop, unlike a deferred delete).
        QMetaObject::invokeMethod(qApp, [p] { delete p; }, Qt::QueuedConnection);
        if ((status != QProcess::NormalExit || code != 0) && *report)
            (*report)();
    });
    return true;
}

int RunningDesktopOpeners()
{
    return static_cast<int>(running().size());
}

bool WaitForDesktopOpeners(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!running().isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    QCoreApplication::processEvents();
    return running().isEmpty();
}

std::function<bool(const QString &path, std::function<void()> notOpened)> OpenDocumentFile =
    [](const QString &path, std::function<void()> notOpened) { return StartDesktopOpener(path, std::move(notOpened)); };

void OpenFileOrElse(const QString &path, std::function<void()> notOpened)
{
    if (!OpenDocumentFile || !OpenDocumentFile(path, notOpened)) {
        if (notOpened)
            notOpened();
    }
}

QString FileWhereText(const QString &path, bool written)
{
    QString text = (written ? QStringLiteral("Файл сохранён:\n%1") : QStringLiteral("Файл находится здесь:\n%1"))
                       .arg(QDir::toNativeSeparators(path));
    if (InRemovedFolder(path))
        text += QStringLiteral("\n\nЭто временная папка: она будет удалена при выходе из программы. "
                               "Чтобы файл остался, сохраните его копию в другой папке.");
    else if (IsTempCopy(path))
        text += QStringLiteral("\n\nЭто временная копия файла: она будет удалена при выходе из программы. "
                               "Чтобы файл остался, сохраните его в другой папке.");
    return text + QStringLiteral("\n\nНет программы, которая открыла бы его; откройте файл нужной программой сами.");
}

void OpenSavedFile(const QString &path)
{
    OpenFileOrElse(path, [path] { dlg::information(FileWhereText(path, true)); });
}

void OpenExistingFile(const QString &path, const QString &lead)
{
    OpenFileOrElse(path, [path, lead] {
        const QString where = FileWhereText(path, false);
        dlg::information(lead.isEmpty() ? where : lead + QStringLiteral("\n\n") + where);
    });
}

// ------------------------------------------------------------ private folders

void RememberPrivateFolder(const QString &path)
{
    // A run ended by force takes its documents (one half written among
    // them) with it, as the ordinary end does.
    static std::once_flag cleanup;
    std::call_once(cleanup, [] { AddForcedEndCleanup(&RemovePrivateFolders); });
    std::lock_guard lock(g_privateFoldersMutex);
    if (!path.isEmpty() && !privateFolders().contains(path))
        privateFolders() << path;
}

void RemovePrivateFolders()
{
    QStringList folders;
    {
        std::lock_guard lock(g_privateFoldersMutex);
        folders.swap(privateFolders());
    }
    for (const QString &f : folders)
        QDir(f).removeRecursively();
}

void RemovePrivateFolder(const QString &path)
{
    if (path.isEmpty())
        return;
    QDir(path).removeRecursively();
    std::lock_guard lock(g_privateFoldersMutex);
    privateFolders().removeAll(path);
}

bool InRemovedFolder(const QString &path)
{
    const QString dir = QFileInfo(path).absolutePath() + '/';
    std::lock_guard lock(g_privateFoldersMutex);
    for (const QString &f : privateFolders())
        if (dir.startsWith(f + '/'))
            return true;
    return false;
}

QString FolderToFreeText(const QString &message, const QString &removedFolder)
{
    if (removedFolder.isEmpty() || QFileInfo::exists(removedFolder))
        return message;
    const QString gone = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(removedFolder).absoluteFilePath()));
    const QString holder = QDir::toNativeSeparators(QFileInfo(gone).absolutePath());
    QString text = message;
    text.replace(QStringLiteral("(папка %1)").arg(gone), QStringLiteral("(папка %1)").arg(holder));
    // A file of the removed folder is no place any more: it is named by its
    // name alone (up to the ": " before the reason, or the line's end).
    static const QString sep = QDir::toNativeSeparators(QStringLiteral("/"));
    const QRegularExpression inGone(QRegularExpression::escape(gone + sep) + QStringLiteral("([^\n]*?)(?=: |\n|$)"));
    text.replace(inGone, QStringLiteral("\"\\1\""));
    return text;
}
