// Whether a file is a whole backup of the database server (the format its
// backup service writes): the walk reads the backup's header and every
// record after it (metadata, table data with its compressed rows, blobs and
// arrays) up to the record that ends the backup.  A file that stops before
// that record is cut short; a record the format does not know is damage.
// The server asks for a "next volume" on its own console when a restore
// meets the end of a file, so only a whole backup may reach its restore.
// The service writes in blocks: what follows the end record is the rest of
// the last block and means nothing.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

class QIODevice;

struct BackupCheckResult {
    enum Verdict {
        Whole,        // the end record was reached
        Cut,          // the file ends before the end record
        Damaged,      // a record or attribute the format does not have
        NotABackup,   // no backup header at the start
        Unsupported,  // a backup this program does not restore (another
                      // format version, a later volume of a multi-volume
                      // backup, an encrypted or zipped one)
        ReadError,    // the file could not be read
    };
    Verdict verdict = ReadError;
    // Whole: the offset just past the end record; otherwise where the walk
    // stopped.
    qint64 offset = 0;
    // What was found, in Russian, for the log (empty when whole).
    QString reason;
    bool whole() const { return verdict == Whole; }
};

// Walks the backup read from the device (opened for reading).  Where given,
// recordStarts receives the offset of every record's type byte (the header
// record at 0 included), in file order.
BackupCheckResult CheckBackupStream(QIODevice &in, std::vector<qint64> *recordStarts = nullptr);
// Walks the backup as the source gives it: source(buffer, max) puts up to
// max bytes of what follows into the buffer and returns how many, 0 at the
// end of the file.  The walk asks for no more than it needs: it stops at the
// end record.  An exception of the source ends the walk and reaches the
// caller.
using BackupSource = std::function<qint64(char *buffer, qint64 max)>;
// What the walk can tell of whose backup it is: the database file the
// backup was made of (as the server was given it), and whether a text
// (`needle`, non-empty) stands whole in a row of the backup's table data
// (rows are read unpacked for it).
struct BackupFacts {
    QByteArray databaseFile;
    QByteArray needle;
    bool needleFound = false;
};
BackupCheckResult CheckBackupSource(const BackupSource &source, std::vector<qint64> *recordStarts = nullptr,
                                    BackupFacts *facts = nullptr);
BackupCheckResult CheckBackupBytes(const QByteArray &data, std::vector<qint64> *recordStarts = nullptr);
BackupCheckResult CheckBackupFile(const QString &path, std::vector<qint64> *recordStarts = nullptr);
