// INI files with the semantics of the Windows profile functions: section and
// key names compared without regard to case, values trimmed of surrounding
// blanks and of one pair of enclosing quotes, the first of duplicate
// sections or keys wins, and every write goes to the file at once.
//
// The file is read afresh by every call, so several objects on the same file
// (also in several threads) always see each other's writes.  It is written
// as UTF-8; a file that is not valid UTF-8 (one carried over from a Windows
// installation) is read as Windows-1251.  A write replaces the file whole or
// not at all (a new file beside it, flushed to the disk, renamed over it):
// the file is never written in place, so a full disk or a folder in which
// no new file can be made leaves it as it was.  Lines the class does not
// understand (comments, blank lines) are kept.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

// A file that cannot be written (see SetWriteFailureNotice), or a name or
// value that an INI file cannot hold (line breaks, "]" in a section, "=" in
// a key, an empty key).
class EIniFileException : public std::runtime_error {
public:
    explicit EIniFileException(const QString &msg) : std::runtime_error(msg.toStdString()), msg_(msg) {}
    QString message() const { return msg_; }

private:
    QString msg_;
};

class TIniFile {
public:
    explicit TIniFile(const QString &fileName) : fileName_(fileName) {}

    // The most a settings file may hold; a larger one is not read further.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;
    // Checks the file before a program relies on it: a plain file, not over
    // the size, text (not binary bytes), readable and writable (made empty,
    // for its owner only, when missing).  Tightens one that others may read.
    // Returns "" or the message that says what is wrong.  With readOnly
    // given, a file that can be read but not written (or whose owner has
    // taken away its own write right) passes: *readOnly is set and the file
    // is write-protected (see below).
    static QString CheckFile(const QString &fileName, bool *readOnly = nullptr);

    // A write-protected file is never written: writes, key deletions and
    // section erasures to it are dropped without a word (the program said
    // once that its settings will not be saved).
    static void SetWriteProtected(const QString &fileName, bool on);
    static bool WriteProtected(const QString &fileName);

    // A write that cannot be made (a full disk, a folder in which no new
    // file can be made, a file that could not be read whole) leaves the file
    // as it was and throws EIniFileException saying why.  For a file given a
    // notice here, the first such write calls the notice with that message
    // instead (on the writing thread, no lock held) and makes the file
    // write-protected for the rest of the run: its later writes are dropped
    // without a word, as for a read-only file.  An empty notice removes it.
    static void SetWriteFailureNotice(const QString &fileName, std::function<void(const QString &message)> notice);

    QString FileName() const { return fileName_; }

    // The value; the default only when the key is missing (an empty value
    // gives the empty text).
    QString ReadString(const QString &section, const QString &ident, const QString &def = QString()) const;
    void WriteString(const QString &section, const QString &ident, const QString &value);

    // Decimal, or hexadecimal with "$" or "0x"; anything else gives the default.
    int ReadInteger(const QString &section, const QString &ident, int def) const;
    void WriteInteger(const QString &section, const QString &ident, int value);

    // ReadInteger(default 1/0) != 0; written as "1" and "0".
    bool ReadBool(const QString &section, const QString &ident, bool def) const;
    void WriteBool(const QString &section, const QString &ident, bool value);

    // Key names of the section in file order (the list is cleared first).
    void ReadSection(const QString &section, QStringList &strings) const;
    QStringList ReadSection(const QString &section) const;
    // Section names in file order.
    void ReadSections(QStringList &strings) const;
    QStringList ReadSections() const;
    // "key=value" lines of the section.
    void ReadSectionValues(const QString &section, QStringList &strings) const;
    QStringList ReadSectionValues(const QString &section) const;

    void EraseSection(const QString &section);
    void DeleteKey(const QString &section, const QString &ident);

    bool ValueExists(const QString &section, const QString &ident) const;
    // True when the section holds at least one key.
    bool SectionExists(const QString &section) const;

    // Writes are immediate; nothing is buffered.
    void UpdateFile() {}

private:
    QString fileName_;
};

// Why a file could not be written into the folder (an errno value), in the
// user's words: a full disk, no right to write, no such folder.
QString FileWriteFailureReason(int err, const QString &folder);

// A settings file of the program (beside qz.ini, those the windows keep
// their settings in): a write that cannot be made is said once, as a
// warning box (from another thread, on the interface thread), and the file
// is written no more in this run; no write of it throws.  Nothing changes
// for a file that already has its notice.
void SayWriteFailuresOnce(const QString &fileName);

// A batch of reads and writes of one INI file on the calling thread: while
// it lives, the thread's TIniFile calls on that file read the file once and
// change a copy in memory, and the file is replaced once, when the batch
// ends (Commit, or the destructor, which keeps quiet about a failure: the
// file's write-failure notice still says it).  Many values written together
// (the windows' layouts at the end of the run) cost one write instead of
// one each.  Other threads and processes see the file as it was until then.
class TIniFileBatch {
public:
    explicit TIniFileBatch(const QString &fileName);
    ~TIniFileBatch();
    TIniFileBatch(const TIniFileBatch &) = delete;
    TIniFileBatch &operator=(const TIniFileBatch &) = delete;
    // Writes the changes now; throws as a write would.
    void Commit();

private:
    void *batch_ = nullptr;
};
