// A folder on a disk with no room left: a tmpfs of one page mounted over
// it and filled (or left with room for so many bytes, in whole pages).
// Making folders there still works (they take no page), writing a file that
// needs more ends with ENOSPC.  Mounting needs the rights to (root in the test
// runs); ok() says whether it was made, and the test skips without.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <sys/mount.h>
#include <unistd.h>

namespace qztest {

class FullFolder {
public:
    // room: bytes (rounded up to whole pages) left free after the filling.
    explicit FullFolder(const QString &path, qint64 room = 0) : path_(path)
    {
        QDir().mkpath(path_);
        const qint64 page = ::sysconf(_SC_PAGESIZE);
        const qint64 roomPages = (room + page - 1) / page;
        const QByteArray p = QFile::encodeName(path_);
        const QByteArray options = "size=" + QByteArray::number((roomPages + 1) * page) + ",mode=0755";
        if (::mount("tmpfs", p.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
            return;
        mounted_ = true;
        QFile fill(path_ + "/.fill");
        if (fill.open(QIODevice::WriteOnly)) {
            const QByteArray block(1024, 'x');
            while (fill.write(block) == block.size() && fill.flush()) {
            }
            fill.close();
            // Cut from the end of the filling: the pages it frees are the room.
            if (roomPages > 0)
                QFile::resize(fill.fileName(), QFileInfo(fill.fileName()).size() - roomPages * page);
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
