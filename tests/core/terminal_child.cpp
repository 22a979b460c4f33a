// A program run the way qz starts (the terminal given up first), that then
// makes the embedded engine meet the end of a backup or a full disk:
// test_terminal runs it under a pseudo-terminal of its own.
//
//   terminal_child restore <home> <cut backup> <result file>
//       restores the cut backup twice (a new database each time);
//   terminal_child backup <home> <database> <result file>
//       backs the database up through the backup window into <home>/BackUp.
//
// The result file gets "key=value" lines: what /dev/tty and the standard
// descriptors are after the start, then each outcome.
#include "backupform.h"
#include "consoledetach.h"
#include "dbadmin.h"
#include "dialogs.h"
#include "fbdb.h"
#include "globals.h"
#include "schema_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString descriptorTarget(int fd)
{
    char target[4096];
    const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target,
                                 sizeof target - 1);
    return n > 0 ? QString::fromLocal8Bit(target, static_cast<int>(n)) : QStringLiteral("closed");
}

QString oneLine(QString text)
{
    return text.replace(u'\n', u' ');
}

}  // namespace

int main(int argc, char **argv)
{
    DetachFromTerminal();
    if (argc != 5)
        return 2;
    QStringList result;
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    result << QStringLiteral("tty=%1").arg(tty >= 0 ? QStringLiteral("opened") : QString::fromLatin1(strerror(errno)));
    for (int fd = 0; fd <= 2; ++fd)
        result << QStringLiteral("fd%1=%2").arg(fd).arg(descriptorTarget(fd));

    const QString work = QString::fromLocal8Bit(argv[1]);
    const QString home = QString::fromLocal8Bit(argv[2]);
    const QString input = QString::fromLocal8Bit(argv[3]);
    qputenv("QZ_HOME", home.toLocal8Bit());
    QApplication app(argc, argv);
    DatabaseMode = QStringLiteral("loc");
    BasePath = ProgramFolder();
    CurrentLang = QStringLiteral("rus");

    if (work == QLatin1String("restore")) {
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const QString target = home + QStringLiteral("/restored%1.fdb").arg(attempt);
            try {
                fb::restoreDatabase(ServiceLoginFromSettings(), input, target, false);
                result << QStringLiteral("restore%1=done").arg(attempt);
            } catch (const fb::Error &e) {
                result << QStringLiteral("restore%1=failed %2").arg(attempt).arg(oneLine(e.message()));
            }
        }
    } else {
        dlg::ScriptedResponder responder;
        schematest::Session s;
        s.open(qztest::Mode::Embedded, input, false);
        DatabaseAlias = QFileInfo(input).completeBaseName();
        TBackupForm form(s);
        form.FormShow();
        form.Button1Click();
        result << QStringLiteral("succeeded=%1").arg(form.Succeeded ? 1 : 0);
        result << QStringLiteral("backupfile=%1").arg(QFileInfo::exists(form.BackupFile) ? 1 : 0);
        for (const QString &t : responder.texts())
            result << QStringLiteral("message=") + oneLine(t);
        s.FIB_DB.disconnect();
    }
    QFile out(QString::fromLocal8Bit(argv[4]));
    if (!out.open(QIODevice::WriteOnly))
        return 3;
    out.write(result.join(u'\n').toUtf8() + '\n');
    return 0;
}
