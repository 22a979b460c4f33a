// A stand-in for the desktop's opener: a script named xdg-open, first on
// PATH while the object lives, that notes the file it is given in a log and
// then ends as the test says (opened, exit status 3 as xdg-open gives for "no
// program for this type", or killed by a signal).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace qztest {

class FakeOpener {
public:
    enum class End { Opens, Fails, Crashes };

    explicit FakeOpener(const QString &folder, End end = End::Fails)
        : bin_(folder + "/opener-bin"), log_(folder + "/opener.log"), path_(qgetenv("PATH"))
    {
        QDir().mkpath(bin_);
        qputenv("PATH", QFile::encodeName(bin_) + ":" + path_);
        set(end);
    }
    ~FakeOpener() { qputenv("PATH", path_); }
    FakeOpener(const FakeOpener &) = delete;
    FakeOpener &operator=(const FakeOpener &) = delete;

    void set(End end)
    {
        const QString how = end == End::Opens ? QStringLiteral("exit 0")
                            : end == End::Fails ? QStringLiteral("exit 3")
                                                : QStringLiteral("kill -SEGV $$");
        QFile script(bin_ + "/xdg-open");
        script.open(QIODevice::WriteOnly | QIODevice::Truncate);
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n%2\n").arg(log_, how).toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The files the opener was started for, in order.
    QStringList started() const
    {
        QFile f(log_);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    void clear() { QFile::remove(log_); }

private:
    QString bin_, log_;
    QByteArray path_;
};

}  // namespace qztest
