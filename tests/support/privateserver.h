// A database server of a test's own, on a root copied from the rig's (same
// server login, same module folders), so that it can be stopped, killed and
// started without disturbing other tests.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include "testdb.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qztest {

inline bool portOpen(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

class PrivateServer {
public:
    bool setUp()
    {
        const QString rig = qEnvironmentVariable("FIREBIRD");
        root = qztest::makeTempDir("fbserver");
        QDir().mkpath(root + "/lock");
        QDir().mkpath(root + "/intl");
        for (const char *f : {"plugins.conf", "security3.fdb", "intl/libfbintl.so", "intl/fbintl.conf"})
            if (!QFile::copy(rig + "/" + f, root + "/" + f))
                return false;
        QFile::link(QFileInfo(rig + "/plugins").symLinkTarget(), root + "/plugins");
        QFile::link(QFileInfo(rig + "/firebird.msg").symLinkTarget(), root + "/firebird.msg");
        QFile in(rig + "/firebird.conf");
        if (!in.open(QIODevice::ReadOnly))
            return false;
        rigConf_ = QString::fromUtf8(in.readAll());
        if (!choosePort())
            return false;
        QFile dbs(root + "/databases.conf");
        if (!dbs.open(QIODevice::WriteOnly))
            return false;
        dbs.write(("security.db = " + root + "/security3.fdb\n").toUtf8());
        return port != 0;
    }
    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FIREBIRD", root);
        env.insert("FIREBIRD_LOCK", root + "/lock");
        env.insert("FIREBIRD_TMP", root + "/lock");
        proc.setProcessEnvironment(env);
        proc.setProgram("/usr/sbin/firebird");
        // The port was free when it was chosen; another program may have
        // taken it since, and the server then cannot listen: it is started
        // again on another port.
        for (int attempt = 0; attempt < 5; ++attempt) {
            proc.start();
            if (!proc.waitForStarted(30000))
                return false;
            // Listening, or ended: a busy machine may take its time.
            for (int i = 0; i < 1200; ++i) {
                if (portOpen(port))
                    return true;
                if (proc.waitForFinished(50))
                    break;
            }
            stop();
            if (!choosePort())
                return false;
        }
        return false;
    }
    void stop()
    {
        if (proc.state() == QProcess::NotRunning)
            return;
        proc.terminate();
        if (!proc.waitForFinished(10000)) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    ~PrivateServer()
    {
        stop();
        if (!root.isEmpty())
            QDir(root).removeRecursively();
    }
    QString host() const { return QStringLiteral("127.0.0.1/%1").arg(port); }

    QString root;
    int port = 0;
    QProcess proc;

private:
    // A port nobody listens on, below the range the system hands out to
    // outgoing connections, and the server's settings for it.
    bool choosePort()
    {
        port = 0;
        for (int i = 0; i < 50 && port == 0; ++i) {
            const int p = 20000 + static_cast<int>(QRandomGenerator::global()->bounded(12000));
            if (!portOpen(p))
                port = p;
        }
        QString conf = rigConf_;
        conf.replace(QRegularExpression("RemoteServicePort = \\d+"), QStringLiteral("RemoteServicePort = %1").arg(port));
        conf.replace(QRegularExpression("IpcName = \\S+"), QStringLiteral("IpcName = qzfbp_%1").arg(port));
        conf.replace(QRegularExpression("SecurityDatabase = \\S+"), "SecurityDatabase = " + root + "/security3.fdb");
        QFile out(root + "/firebird.conf");
        if (!out.open(QIODevice::WriteOnly))
            return false;
        out.write(conf.toUtf8());
        return port != 0;
    }

    QString rigConf_;
};

}  // namespace qztest

using qztest::PrivateServer;
