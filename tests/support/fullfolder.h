// A folder on a disk with no room left: a tmpfs of one page mounted over
// it and filled.  Making folders there still works (they take no page), writing
// a file ends with ENOSPC.  Mounting needs the rights to (root in the test
// runs); ok() says whether it was made, and the test skips without.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/mount.h>

namespace qztest {

class FullFolder {
public:
    explicit FullFolder(const QString &path) : path_(path)
    {
        QDir().mkpath(path_);
        const QByteArray p = QFile::encodeName(path_);
        if (::mount("tmpfs", p.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4k,mode=0755") != 0)
            return;
        mounted_ = true;
        QFile fill(path_ + "/.fill");
        if (fill.open(QIODevice::WriteOnly)) {
            const QByteArray block(1024, 'x');
            while (fill.write(block) == block.size() && fill.flush()) {
            }
        }
    }
    ~FullFolder()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
    }
    FullFolder(const FullFolder &) = delete;
    FullFolder &operator=(const FullFolder &) = delete;

    bool ok() const { return mounted_; }
    // What the folder holds besides the filling.
    QStringList entries() const
    {
        QStringList e = QDir(path_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        e.removeAll(QStringLiteral(".fill"));
        return e;
    }

private:
    QString path_;
    bool mounted_ = false;
};

}  // namespace qztest
