#include "desktopopener.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <memory>

namespace {

// The openers under watch (interface thread only).
QSet<QProcess *> &running()
{
    static QSet<QProcess *> set;
    return set;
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
