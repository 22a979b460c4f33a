#include "inifile.h"

#include <algorithm>

#include "cp1251.h"

#include <QFile>
#include <unistd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <cstring>
#include <cerrno>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <climits>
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

Document load(const QString &fileName)
{
    Document doc;
    // Only a plain file, and only as much as a settings file can hold (a
    // pipe or a device would block or never end).
    if (!QFileInfo(fileName).isFile())
        return doc;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return doc;
    // Read what the file holds (up to the limit): asking for the whole limit
    // would allocate and clear it on every read of a value.
    const QString text = decode(f.read(std::min<qint64>(f.size(), TIniFile::kMaxFileSize)));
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

void save(const QString &fileName, const Document &doc)
{
    if (isProtected(fileName))
        return;
    QByteArray out;
    for (const Line &l : doc.lines) {
        out += l.raw.toUtf8();
        out += '\n';
    }
    QSaveFile f(fileName);
    // A program folder that only its settings file may be written in (the
    // folder itself read-only): the file is written in place, since no new
    // file can be made beside it.
    f.setDirectWriteFallback(true);
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size())
        throw EIniFileException(QStringLiteral("Не удалось записать файл настроек ") + fileName);
    // Settings files hold enciphered secrets: for their owner only, from the
    // first byte (the new file replaces the old one when committed).
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!f.commit())
        throw EIniFileException(QStringLiteral("Не удалось записать файл настроек ") + fileName);
}

}  // namespace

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
    std::lock_guard g(iniLock());
    Document doc = load(fileName_);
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
    save(fileName_, doc);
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
    std::lock_guard g(iniLock());
    Document doc = load(fileName_);
    bool changed = false;
    for (int h = doc.findSection(section); h >= 0; h = doc.findSection(section)) {
        doc.lines.erase(doc.lines.begin() + h, doc.lines.begin() + doc.sectionEnd(h));
        changed = true;
    }
    if (changed)
        save(fileName_, doc);
}

void TIniFile::DeleteKey(const QString &section, const QString &ident)
{
    std::lock_guard g(iniLock());
    Document doc = load(fileName_);
    const int h = doc.findSection(section);
    if (h < 0)
        return;
    const int k = doc.findKey(h, ident);
    if (k < 0)
        return;
    doc.lines.erase(doc.lines.begin() + k);
    save(fileName_, doc);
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
