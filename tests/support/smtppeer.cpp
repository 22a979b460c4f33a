/*
 * Finds the SMTP peer that mail tests talk to, once per process: from the QZ_TEST_SMTP_*
 * environment variables when they are complete, otherwise by starting scripts/smtp_peer.py under
 * python3 in a fresh temporary folder and reading the peer.env it writes there. The peer and the
 * tests share that folder: rules files go to rules/, and received messages and session transcripts
 * are read back from messages/ and transcripts/, each file named by safeName. A peer started here
 * is stopped, and its folder removed, when the program exits.
 */
#include "smtppeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

#ifndef QZ_SOURCE_DIR
#error "QZ_SOURCE_DIR must name the source tree"
#endif

namespace qztest {

namespace {

// An unset variable gives a null string, which fill treats as missing.
QString envText(const char *name)
{
    const char *v = std::getenv(name);
    return v ? QString::fromLocal8Bit(v) : QString();
}

QString safeName(const QString &address)
{
    // The same mapping as the peer's.
    QString out;
    for (QChar c : address.trimmed().toLower())
        out += (c.isLetterOrNumber() || QStringLiteral("@.-_+").contains(c)) ? c : QChar(u'_');
    return out.isEmpty() ? QStringLiteral("_") : out;
}

// Ports that are missing or not numbers read as 0. Only Host, Dir, Port and TlsPort must be
// present; the other ports may stay 0.
bool fill(SmtpPeer &p, const std::function<QString(const char *)> &get)
{
    p.Host = get("QZ_TEST_SMTP_HOST");
    p.Dir = get("QZ_TEST_SMTP_DIR");
    p.CaFile = get("QZ_TEST_SMTP_CA");
    p.User = get("QZ_TEST_SMTP_USER");
    p.Password = get("QZ_TEST_SMTP_PASSWORD");
    p.Port = get("QZ_TEST_SMTP_PORT").toInt();
    p.TlsPort = get("QZ_TEST_SMTP_TLS_PORT").toInt();
    p.WrongNamePort = get("QZ_TEST_SMTP_WRONGNAME_PORT").toInt();
    p.SilentPort = get("QZ_TEST_SMTP_SILENT_PORT").toInt();
    p.StartTlsPort = get("QZ_TEST_SMTP_STARTTLS_PORT").toInt();
    p.SlowPort = get("QZ_TEST_SMTP_SLOW_PORT").toInt();
    p.SlowTlsPort = get("QZ_TEST_SMTP_SLOW_TLS_PORT").toInt();
    p.ReplyDelayMs = get("QZ_TEST_SMTP_REPLY_DELAY_MS").toInt();
    return !p.Host.isEmpty() && !p.Dir.isEmpty() && p.Port > 0 && p.TlsPort > 0;
}

// 0 means no peer of our own is running.
pid_t ownPeerPid = 0;
QString ownPeerDir;

// Sends SIGTERM, then waits so that the child is reaped before its folder is removed.
void stopOwnPeer()
{
    if (ownPeerPid > 0) {
        kill(ownPeerPid, SIGTERM);
        int status = 0;
        waitpid(ownPeerPid, &status, 0);
        ownPeerPid = 0;
        QDir(ownPeerDir).removeRecursively();
    }
}

bool startOwnPeer(SmtpPeer &p, QString *why)
{
    // Twelve characters of a fresh UUID keep test programs running at the same time from sharing a
    // folder.
    ownPeerDir = QDir::tempPath() + QStringLiteral("/qz-smtppeer-") +
                 QUuid::createUuid().toString(QUuid::Id128).left(12);
    QDir().mkpath(ownPeerDir);
    const QByteArray script = QByteArray(QZ_SOURCE_DIR) + "/scripts/smtp_peer.py";
    const QByteArray dir = QFile::encodeName(ownPeerDir);
    const QByteArray delay = qEnvironmentVariableIsSet("QZ_SMTP_PEER_DELAY_MS")
                                 ? qgetenv("QZ_SMTP_PEER_DELAY_MS")
                                 : QByteArray("10");
    const char *argv[] = {"/usr/bin/python3", script.constData(), "--dir", dir.constData(),
                          "--reply-delay-ms", delay.constData(), nullptr};
    pid_t pid = 0;
    // posix_spawn reports failure through its nonzero return, not errno.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
        if (why)
            *why = QStringLiteral("cannot start /usr/bin/python3");
        return false;
    }
    ownPeerPid = pid;
    // Registered only after the spawn succeeds, so exit never signals pid 0.
    std::atexit(stopOwnPeer);
    const QString envFile = ownPeerDir + QStringLiteral("/peer.env");
    // Up to 300 tries 50 ms apart, about 15 s. A peer.env that is still being written may not yet
    // fill the fields, so it is read again on the next try.
    for (int i = 0; i < 300; ++i) {
        QFile f(envFile);
        if (f.open(QIODevice::ReadOnly)) {
            QMap<QString, QString> values;
            for (const QByteArray &line : f.readAll().split('\n')) {
                const qsizetype eq = line.indexOf('=');
                // Lines with no '=' or with an empty key are skipped.
                if (eq > 0)
                    values[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
            }
            if (fill(p, [&](const char *k) { return values.value(QString::fromLatin1(k)); }))
                return true;
        }
        int status = 0;
        // WNOHANG reaps a peer that has already ended without blocking. Clearing the pid keeps
        // stopOwnPeer from signalling it.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ownPeerPid = 0;
            if (why)
                *why = QStringLiteral("the SMTP peer ended at start (python3-aiosmtpd, python3-cryptography installed?)");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The peer is left running here; ownPeerPid is still set, so stopOwnPeer ends it at exit.
    if (why)
        *why = QStringLiteral("the SMTP peer did not start in time");
    return false;
}

}  // namespace

const SmtpPeer *SmtpPeer::Get(QString *why)
{
    static std::once_flag once;
    static SmtpPeer peer;
    static bool ok = false;
    static QString failure;
    // The outcome, and the reason for a failure, are kept, so every later caller gets the same
    // answer without a second start.
    std::call_once(once, [] {
        ok = fill(peer, [](const char *k) { return envText(k); }) || startOwnPeer(peer, &failure);
    });
    if (!ok && why)
        *why = failure;
    return ok ? &peer : nullptr;
}

void SmtpPeer::SetRules(const QString &address, const QString &rules) const
{
    const QString path = Dir + QStringLiteral("/rules/") + safeName(address);
    // Empty rules remove the address's file.
    if (rules.isEmpty()) {
        QFile::remove(path);
        return;
    }
    // The rules are written beside the target and renamed into place, so the peer never reads half
    // a file. The target is removed first because QFile::rename does not replace an existing file.
    QFile f(path + QStringLiteral(".tmp"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(rules.toUtf8());
        f.close();
        QFile::remove(path);
        QFile::rename(path + QStringLiteral(".tmp"), path);
    }
}

QList<QByteArray> SmtpPeer::Messages(const QString &recipient) const
{
    QList<QByteArray> out;
    const QDir dir(Dir + QStringLiteral("/messages/") + safeName(recipient));
    // Sorted by name, so the messages come back in file-name order.
    for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            out << f.readAll();
    }
    return out;
}

QStringList SmtpPeer::Transcripts(const QString &needle) const
{
    QStringList out;
    const QDir dir(Dir + QStringLiteral("/transcripts"));
    for (const QString &name : dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        // An empty needle matches every transcript.
        if (text.contains(needle))
            out << text;
    }
    return out;
}

// Checks every 20 ms until a matching transcript ends with the "# closed" line, and returns an
// empty string on timeout. A timeout of 0 or less allows one check.
QString SmtpPeer::WaitClosedTranscript(const QString &needle, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (const QString &t : Transcripts(needle))
            if (t.endsWith(QStringLiteral("# closed\n")))
                return t;
        if (std::chrono::steady_clock::now() >= end)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

QString SmtpPeer::UniqueAddress(const QString &stem, const QString &domain)
{
    // For example ("a", "x.test") gives "a-" followed by ten hex digits and "@x.test".
    return stem + u'-' + QUuid::createUuid().toString(QUuid::Id128).left(10) + u'@' + domain;
}

}  // namespace qztest
