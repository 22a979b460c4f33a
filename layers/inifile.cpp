#include "inifile.h"

#include <algorithm>

#include "cp1251.h"
#include "dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QFile>
#include <unistd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <cstring>
#include <cerrno>
#include <QFileInfo>
#include <QStringDecoder>

#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace {

// One lock for every INI file of the process: a write reads, changes and
// replaces the whole file, and two of them must not interleave.
std::mutex &iniLock()
{
    static std::mutex m;
    return m;
}

struct Line {
    enum Kind { Other, Section, Key };
    Kind kind = Other;
    QString raw;
    QString name;   // section or key name, trimmed
    QString value;  // key value, trimmed and unquoted
};

struct Document {
    std::vector<Line> lines;

    // Index of the header of the first section of that name, or -1.
    int findSection(const QString &section) const
    {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].kind == Line::Section && lines[i].name.compare(section, Qt::CaseInsensitive) == 0)
                return static_cast<int>(i);
        return -1;
    }
    // One past the last line of the section whose header is at h.
    int sectionEnd(int h) const
    {
        size_t i = static_cast<size_t>(h) + 1;
        while (i < lines.size() && lines[i].kind != Line::Section)
            ++i;
        return static_cast<int>(i);
    }
    int findKey(int h, const QString &ident) const
    {
        const int end = sectionEnd(h);
        for (int i = h + 1; i < end; ++i)
            if (lines[i].kind == Line::Key && lines[i].name.compare(ident, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
};

QString unquote(QString v)
{
    v = v.trimmed();
    if (v.size() >= 2) {
        const QChar q = v.front();
        if ((q == u'"' || q == u'\'') && v.back() == q)
            v = v.mid(1, v.size() - 2);
    }
    return v;
}

Line parseLine(const QString &raw)
{
    Line l;
    l.raw = raw;
    const QString t = raw.trimmed();
    if (t.isEmpty() || t.startsWith(u';'))
        return l;
    if (t.startsWith(u'[')) {
        const qsizetype close = t.indexOf(u']');
        if (close > 0) {
            l.kind = Line::Section;
            l.name = t.mid(1, close - 1).trimmed();
        }
        return l;
    }
    const qsizetype eq = t.indexOf(u'=');
    if (eq > 0) {
        l.kind = Line::Key;
        l.name = t.left(eq).trimmed();
        l.value = unquote(t.mid(eq + 1));
    }
    return l;
}

QString decode(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = fromCp1251(bytes);
    return text;
}

// A file's batch of writes on this thread (TIniFileBatch): its reads and
// writes go to this copy, which is written once when the batch ends.
struct Batch {
    QString fileName;  // absolute
    Document doc;
    QString unread;
    bool changed = false;
};
thread_local Batch *tlBatch = nullptr;

Batch *batchOf(const QString &fileName)
{
    if (!tlBatch)
        return nullptr;
    return QFileInfo(fileName).absoluteFilePath() == tlBatch->fileName ? tlBatch : nullptr;
}

Document loadFile(const QString &fileName, QString *unread);

// The file's lines.  *unread (when given) says why a file that is there
// could not be read whole (something else in its place, no right to read
// it, over the size limit, a read error): a write must not replace it with
// what little was read.  A missing file is simply empty.
Document load(const QString &fileName, QString *unread = nullptr)
{
    if (Batch *b = batchOf(fileName)) {
        if (unread)
            *unread = b->unread;
        return b->doc;
    }
    return loadFile(fileName, unread);
}

Document loadFile(const QString &fileName, QString *unread)
{
    Document doc;
    if (unread)
        unread->clear();
    // Only a plain file, and only as much as a settings file can hold (a
    // pipe or a device would block or never end).
    const QFileInfo fi(fileName);
    if (!fi.isFile()) {
        if (unread && fi.isDir())
            *unread = QStringLiteral("на его месте папка");
        else if (unread && (fi.exists() || fi.isSymLink()))
            *unread = QStringLiteral("на его месте не файл");
        return doc;
    }
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        if (unread)
            *unread = QStringLiteral("его не удалось прочитать: ") + f.errorString();
        return doc;
    }
    // Read what the file holds (up to the limit): asking for the whole limit
    // would allocate and clear it on every read of a value.
    const qint64 size = f.size();
    const QByteArray bytes = f.read(std::min<qint64>(size, TIniFile::kMaxFileSize));
    if (unread && size > TIniFile::kMaxFileSize)
        *unread = QStringLiteral("он больше %1 байт").arg(TIniFile::kMaxFileSize);
    else if (unread && bytes.size() != size)
        *unread = QStringLiteral("его не удалось прочитать: ") + f.errorString();
    const QString text = decode(bytes);
    QStringList raws = text.split(u'\n');
    if (!raws.isEmpty() && raws.last().isEmpty())
        raws.removeLast();
    doc.lines.reserve(raws.size());
    for (QString r : raws) {
        if (r.endsWith(u'\r'))
            r.chop(1);
        doc.lines.push_back(parseLine(r));
    }
    return doc;
}

// Canonical names of the write-protected files.
QStringList &protectedFiles()
{
    static QStringList files;
    return files;
}

QString canonicalName(const QString &fileName)
{
    const QFileInfo fi(fileName);
    const QString c = fi.canonicalFilePath();
    return c.isEmpty() ? fi.absoluteFilePath() : c;
}

bool isProtected(const QString &fileName)
{
    return !protectedFiles().isEmpty() && protectedFiles().contains(canonicalName(fileName));
}

// Notices of files whose failed writes are said once (canonical names).
std::map<QString, std::function<void(const QString &)>> &failureNotices()
{
    static std::map<QString, std::function<void(const QString &)>> notices;
    return notices;
}

// The file a symbolic link names (the link itself stays), else the name.
QString writeTarget(const QString &fileName)
{
    const QFileInfo fi(fileName);
    if (fi.isSymLink()) {
        const QString target = fi.canonicalFilePath();
        if (!target.isEmpty())
            return target;
    }
    return fi.absoluteFilePath();
}

// Replaces the file whole or not at all: the new text goes to a new file
// beside it (for the owner only from the first byte), is flushed to the
// disk and renamed over the old one, and the folder is flushed so that the
// rename outlives a power cut.  The old file is never opened for writing, so
// a full disk or a folder in which no new file can be made leaves it as it
// was.  Returns "" or why it failed.
QString replaceWhole(const QString &fileName, const QByteArray &bytes)
{
    const QString target = writeTarget(fileName);
    const QString folder = QFileInfo(target).absolutePath();
    QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.") + QFileInfo(target).fileName() +
                                        QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return FileWriteFailureReason(errno, folder);
    int err = 0;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        err = errno;
    for (qsizetype done = 0; !err && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno != EINTR)
                err = errno;
        } else {
            done += n;
        }
    }
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(temp.constData(), QFile::encodeName(target).constData()) != 0)
        err = errno;
    if (err) {
        ::unlink(temp.constData());
        return FileWriteFailureReason(err, folder);
    }
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return QString();
}

// What a write that could not be made leaves to do once the lock is let go:
// say it (a file with a notice) or throw (any other file).
struct WriteFailure {
    QString message;
    std::function<void(const QString &)> notice;
    bool failed() const { return !message.isEmpty(); }
};

QString failureMessage(const QString &fileName, const QString &reason)
{
    return QStringLiteral("Не удалось сохранить настройки в файле %1 (%2). Файл оставлен как был; изменения "
                          "настроек до конца работы программы сохранены не будут.")
        .arg(QDir::toNativeSeparators(fileName), reason);
}

// Called with the lock held.  A file that has a notice is write-protected
// from its first failed write on (the notice is given once); the notice is
// called by the caller after the lock is let go.
WriteFailure save(const QString &fileName, const Document &doc, const QString &unread)
{
    WriteFailure failure;
    if (Batch *b = batchOf(fileName)) {
        b->doc = doc;
        b->changed = true;
        return failure;
    }
    if (isProtected(fileName))
        return failure;
    QString reason = unread;
    if (reason.isEmpty()) {
        QByteArray out;
        for (const Line &l : doc.lines) {
            out += l.raw.toUtf8();
            out += '\n';
        }
        reason = replaceWhole(fileName, out);
    }
    if (reason.isEmpty())
        return failure;
    failure.message = failureMessage(fileName, reason);
    const auto it = failureNotices().find(canonicalName(fileName));
    if (it != failureNotices().end()) {
        failure.notice = it->second;
        protectedFiles().append(canonicalName(fileName));
    }
    return failure;
}

// After the lock is let go.
void settle(const WriteFailure &failure)
{
    if (!failure.failed())
        return;
    if (failure.notice) {
        failure.notice(failure.message);
        return;
    }
    throw EIniFileException(failure.message);
}

}  // namespace

void TIniFile::SetWriteFailureNotice(const QString &fileName, std::function<void(const QString &message)> notice)
{
    std::lock_guard g(iniLock());
    const QString name = canonicalName(fileName);
    if (notice)
        failureNotices()[name] = std::move(notice);
    else
        failureNotices().erase(name);
}

void SayWriteFailuresOnce(const QString &fileName)
{
    {
        std::lock_guard g(iniLock());
        if (failureNotices().count(canonicalName(fileName)))
            return;
    }
    TIniFile::SetWriteFailureNotice(fileName, [](const QString &message) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread())
            dlg::warning(message);
        else
            QMetaObject::invokeMethod(app, [message] { dlg::warning(message); }, Qt::QueuedConnection);
    });
}

void TIniFile::SetWriteProtected(const QString &fileName, bool on)
{
    std::lock_guard g(iniLock());
    const QString name = canonicalName(fileName);
    protectedFiles().removeAll(name);
    if (on)
        protectedFiles().append(name);
}

bool TIniFile::WriteProtected(const QString &fileName)
{
    std::lock_guard g(iniLock());
    return isProtected(fileName);
}

namespace {

// Bytes a text settings file never holds: NUL and the control characters
// other than tab, line ends, form feed and the old end-of-file mark.
bool looksBinary(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.read(TIniFile::kMaxFileSize);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A)
            return true;
    }
    return false;
}

}  // namespace

QString TIniFile::CheckFile(const QString &fileName, bool *readOnly)
{
    if (readOnly)
        *readOnly = false;
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st;
    if (::stat(path.constData(), &st) != 0) {
        if (errno == ELOOP)
            return QStringLiteral("Файл настроек %1 ведёт по кольцу символических ссылок.").arg(fileName);
        if (errno != ENOENT)
            return QStringLiteral("Файл настроек %1 недоступен: %2").arg(fileName, QString::fromLocal8Bit(strerror(errno)));
        // A first run: the file must be possible to make.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return QStringLiteral("Не удалось создать файл настроек %1: %2")
                .arg(fileName, QString::fromLocal8Bit(strerror(errno)));
        ::close(fd);
        return QString();
    }
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("Файл настроек %1 не является обычным файлом.").arg(fileName);
    if (st.st_size > kMaxFileSize)
        return QStringLiteral("Файл настроек %1 слишком велик (%2 байт); файл настроек не может быть больше %3 байт.")
            .arg(fileName)
            .arg(static_cast<qlonglong>(st.st_size))
            .arg(kMaxFileSize);
    if (::access(path.constData(), R_OK) != 0)
        return QStringLiteral("Файл настроек %1 недоступен для чтения: %2")
            .arg(fileName, QString::fromLocal8Bit(strerror(errno)));
    if (looksBinary(fileName))
        return QStringLiteral("Файл настроек %1 повреждён: он не является текстовым файлом настроек.").arg(fileName);
    const bool ownerTookWrite = st.st_uid == ::geteuid() && !(st.st_mode & S_IWUSR);
    if (::access(path.constData(), W_OK) != 0 || ownerTookWrite) {
        const int err = ownerTookWrite ? EACCES : errno;
        if (!readOnly)
            return QStringLiteral("Файл настроек %1 недоступен для записи: %2")
                .arg(fileName, QString::fromLocal8Bit(strerror(err)));
        *readOnly = true;
        SetWriteProtected(fileName, true);
        return QString();
    }
    // A file found readable by others is tightened.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) && st.st_uid == ::geteuid())
        ::chmod(path.constData(), st.st_mode & S_IRWXU);
    return QString();
}

namespace {

bool hasLineBreak(const QString &s)
{
    return s.contains(u'\n') || s.contains(u'\r');
}

void checkSection(const QString &section)
{
    if (section.trimmed().isEmpty() || section.contains(u']') || hasLineBreak(section))
        throw EIniFileException(QStringLiteral("Недопустимое имя раздела INI-файла: ") + section);
}

void checkKey(const QString &ident)
{
    if (ident.trimmed().isEmpty() || ident.contains(u'=') || hasLineBreak(ident) || ident.trimmed().startsWith(u'[') ||
        ident.trimmed().startsWith(u';'))
        throw EIniFileException(QStringLiteral("Недопустимое имя ключа INI-файла: ") + ident);
}

Line keyLine(const QString &ident, const QString &value)
{
    Line l;
    l.kind = Line::Key;
    l.name = ident.trimmed();
    l.value = value;
    l.raw = l.name + u'=' + value;
    return l;
}

bool parseInt(const QString &s, int &out)
{
    QString t = s;
    bool neg = false;
    if (t.startsWith(u'-') || t.startsWith(u'+')) {
        neg = t.front() == u'-';
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith(u'$')) {
        base = 16;
        t.remove(0, 1);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t.remove(0, 2);
    }
    if (t.isEmpty())
        return false;
    for (QChar c : t)
        if (!(c.isDigit() && c.unicode() < 0x80) && !(base == 16 && QStringLiteral("abcdefABCDEF").contains(c)))
            return false;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, base);
    if (!ok)
        return false;
    const qint64 r = neg ? -v : v;
    // Hexadecimal texts may spell the full 32-bit pattern ($FFFFFFFF = -1).
    if (base == 16 && !neg && r > 0x7FFFFFFF && r <= 0xFFFFFFFFLL) {
        out = static_cast<int>(static_cast<quint32>(r));
        return true;
    }
    if (r < INT_MIN || r > INT_MAX)
        return false;
    out = static_cast<int>(r);
    return true;
}

}  // namespace

QString TIniFile::ReadString(const QString &section, const QString &ident, const QString &def) const
{
    std::lock_guard g(iniLock());
    const Document doc = load(fileName_);
    const int h = doc.findSection(section);
    if (h < 0)
        return def;
    const int k = doc.findKey(h, ident);
    return k < 0 ? def : doc.lines[k].value;
}

void TIniFile::WriteString(const QString &section, const QString &ident, const QString &value)
{
    checkSection(section);
    checkKey(ident);
    if (hasLineBreak(value))
        throw EIniFileException(QStringLiteral("Значение ключа ") + ident + QStringLiteral(" INI-файла содержит перевод строки"));
    WriteFailure failure;
    {
        std::lock_guard g(iniLock());
        QString unread;
        Document doc = load(fileName_, &unread);
        const int h = doc.findSection(section);
        if (h < 0) {
            Line head;
            head.kind = Line::Section;
            head.name = section.trimmed();
            head.raw = u'[' + head.name + u']';
            doc.lines.push_back(head);
            doc.lines.push_back(keyLine(ident, value));
        } else {
            const int k = doc.findKey(h, ident);
            if (k >= 0) {
                doc.lines[k] = keyLine(doc.lines[k].name, value);
            } else {
                // After the last key of the section, so that trailing blank
                // lines and comments stay between the sections.
                int at = h + 1;
                const int end = doc.sectionEnd(h);
                for (int i = h + 1; i < end; ++i)
                    if (doc.lines[i].kind == Line::Key)
                        at = i + 1;
                doc.lines.insert(doc.lines.begin() + at, keyLine(ident, value));
            }
        }
        failure = save(fileName_, doc, unread);
    }
    settle(failure);
}

int TIniFile::ReadInteger(const QString &section, const QString &ident, int def) const
{
    int v = 0;
    return parseInt(ReadString(section, ident, QString()), v) ? v : def;
}

void TIniFile::WriteInteger(const QString &section, const QString &ident, int value)
{
    WriteString(section, ident, QString::number(value));
}

bool TIniFile::ReadBool(const QString &section, const QString &ident, bool def) const
{
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const QString &section, const QString &ident, bool value)
{
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::ReadSection(const QString &section, QStringList &strings) const
{
    strings = ReadSection(section);
}

QStringList TIniFile::ReadSection(const QString &section) const
{
    std::lock_guard g(iniLock());
    const Document doc = load(fileName_);
    QStringList out;
    const int h = doc.findSection(section);
    if (h < 0)
        return out;
    const int end = doc.sectionEnd(h);
    for (int i = h + 1; i < end; ++i)
        if (doc.lines[i].kind == Line::Key)
            out << doc.lines[i].name;
    return out;
}

void TIniFile::ReadSections(QStringList &strings) const
{
    strings = ReadSections();
}

QStringList TIniFile::ReadSections() const
{
    std::lock_guard g(iniLock());
    const Document doc = load(fileName_);
    QStringList out;
    for (const Line &l : doc.lines)
        if (l.kind == Line::Section)
            out << l.name;
    return out;
}

void TIniFile::ReadSectionValues(const QString &section, QStringList &strings) const
{
    strings = ReadSectionValues(section);
}

QStringList TIniFile::ReadSectionValues(const QString &section) const
{
    std::lock_guard g(iniLock());
    const Document doc = load(fileName_);
    QStringList out;
    const int h = doc.findSection(section);
    if (h < 0)
        return out;
    const int end = doc.sectionEnd(h);
    for (int i = h + 1; i < end; ++i)
        if (doc.lines[i].kind == Line::Key)
            out << doc.lines[i].name + u'=' + doc.lines[i].value;
    return out;
}

void TIniFile::EraseSection(const QString &section)
{
    WriteFailure failure;
    {
        std::lock_guard g(iniLock());
        QString unread;
        Document doc = load(fileName_, &unread);
        bool changed = false;
        for (int h = doc.findSection(section); h >= 0; h = doc.findSection(section)) {
            doc.lines.erase(doc.lines.begin() + h, doc.lines.begin() + doc.sectionEnd(h));
            changed = true;
        }
        if (changed)
            failure = save(fileName_, doc, unread);
    }
    settle(failure);
}

void TIniFile::DeleteKey(const QString &section, const QString &ident)
{
    WriteFailure failure;
    {
        std::lock_guard g(iniLock());
        QString unread;
        Document doc = load(fileName_, &unread);
        const int h = doc.findSection(section);
        if (h < 0)
            return;
        const int k = doc.findKey(h, ident);
        if (k < 0)
            return;
        doc.lines.erase(doc.lines.begin() + k);
        failure = save(fileName_, doc, unread);
    }
    settle(failure);
}

bool TIniFile::ValueExists(const QString &section, const QString &ident) const
{
    std::lock_guard g(iniLock());
    const Document doc = load(fileName_);
    const int h = doc.findSection(section);
    return h >= 0 && doc.findKey(h, ident) >= 0;
}

bool TIniFile::SectionExists(const QString &section) const
{
    return !ReadSection(section).isEmpty();
}

QString FileWriteFailureReason(int err, const QString &folder)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return QStringLiteral("на диске нет места");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("нет права на запись в папку %1").arg(folder);
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("нет папки %1").arg(folder);
    default:
        return QString::fromLocal8Bit(strerror(err));
    }
}

// ---- TIniFileBatch ------------------------------------------------------------------

TIniFileBatch::TIniFileBatch(const QString &fileName)
{
    if (tlBatch)
        return;  // the outer batch takes the writes
    auto *b = new Batch;
    b->fileName = QFileInfo(fileName).absoluteFilePath();
    {
        std::lock_guard g(iniLock());
        b->doc = loadFile(b->fileName, &b->unread);
    }
    batch_ = b;
    tlBatch = b;
}

TIniFileBatch::~TIniFileBatch()
{
    try {
        Commit();
    } catch (...) {
        // Said by the file's notice, or lost as a write of a file without one.
    }
}

void TIniFileBatch::Commit()
{
    auto *b = static_cast<Batch *>(batch_);
    if (!b)
        return;
    batch_ = nullptr;
    tlBatch = nullptr;
    WriteFailure failure;
    if (b->changed) {
        std::lock_guard g(iniLock());
        failure = save(b->fileName, b->doc, b->unread);
    }
    delete b;
    settle(failure);
}
