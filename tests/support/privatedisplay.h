// An X server of a test's own (Xvfb, which picks a free display number and
// names it): for the roads that need a real window system (Qt's desktop
// services), and for a display that ends under a running program.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace qztest {

class PrivateDisplay {
public:
    // Starts the server; false (and why) when it cannot be had.
    bool start(QString *why)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            *why = QStringLiteral("Xvfb is not installed (scripts/deps.sh installs it)");
            return false;
        }
        server_.setProgram(program);
        server_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("1280x1024x24")});
        server_.start();
        if (!server_.waitForStarted(10000)) {
            *why = QStringLiteral("Xvfb did not start");
            return false;
        }
        QByteArray number;
        QElapsedTimer t;
        t.start();
        while (!number.contains('\n') && t.elapsed() < 30000 && server_.state() == QProcess::Running) {
            server_.waitForReadyRead(100);
            number += server_.readAllStandardOutput();
        }
        number = number.trimmed();
        if (number.isEmpty()) {
            *why = QStringLiteral("Xvfb named no display: ") + QString::fromLocal8Bit(server_.readAllStandardError());
            return false;
        }
        name_ = QStringLiteral(":") + QString::fromLatin1(number);
        return true;
    }
    // The value of DISPLAY for it.
    QString name() const { return name_; }
    // The server killed outright, as a display that goes.
    bool kill()
    {
        server_.kill();
        return server_.waitForFinished(10000);
    }
    ~PrivateDisplay()
    {
        if (server_.state() != QProcess::NotRunning)
            kill();
    }

private:
    QProcess server_;
    QString name_;
};

}  // namespace qztest
