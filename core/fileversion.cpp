/*
 * Reads version details of a file in the shape of Windows version info. Any file gets a MIME type
 * description; a 64-bit little-endian ELF program also gets name/value strings from its
 * ".qz_version" section. inspectElf decides whether the file is a program and reads that section,
 * parseVersionData splits it after the marker into pairs, and ReadFileVersionInfo copies the named
 * strings and the "#"-prefixed fixed part (flags, file type) into TFileVersionInfo. The file also
 * computes a zlib-based CRC-32 of a file and finds the path of the running program.
 */
#include "fileversion.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>

#include <cstring>
#include <elf.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr char kMarker[] = "QZ-VERSION-INFO";
constexpr char kSection[] = ".qz_version";

bool readAt(QFile &f, qint64 offset, void *dst, qint64 size)
{
    // True only when the seek succeeds and exactly size bytes arrive; a short read counts as
    // failure.
    return f.seek(offset) && f.read(static_cast<char *>(dst), size) == size;
}

struct ElfView {
    bool program = false;     // an executable program (not a library)
    QByteArray versionData;   // contents of the version section, if any
};

// Looks at a 64-bit little-endian ELF file: whether it is a program (ET_EXEC,
// or ET_DYN with an interpreter, i.e. a position-independent executable)
// and what its version section holds.
ElfView inspectElf(const QString &path)
{
    ElfView v;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return v;
    Elf64_Ehdr eh;
    if (!readAt(f, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return v;
    if (eh.e_type == ET_EXEC) {
        v.program = true;
    } else if (eh.e_type == ET_DYN && eh.e_phentsize == sizeof(Elf64_Phdr) && eh.e_phnum < 512) {
        for (int i = 0; i < eh.e_phnum; ++i) {
            Elf64_Phdr ph;
            if (!readAt(f, static_cast<qint64>(eh.e_phoff + i * sizeof ph), &ph, sizeof ph))
                break;
            if (ph.p_type == PT_INTERP) {
                v.program = true;
                break;
            }
        }
    }
    // The header counts and sizes are bounded before anything is read, so a damaged header cannot
    // drive huge reads or loops.
    if (!v.program || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096 ||
        eh.e_shstrndx >= eh.e_shnum)
        return v;
    auto sectionHeader = [&](int i, Elf64_Shdr &sh) {
        return readAt(f, static_cast<qint64>(eh.e_shoff + static_cast<quint64>(i) * sizeof sh), &sh, sizeof sh);
    };
    Elf64_Shdr strh;
    if (!sectionHeader(eh.e_shstrndx, strh) || strh.sh_size > (1u << 20))
        return v;
    // QByteArray keeps a NUL after its last byte, so the strcmp below ends inside the buffer even
    // when the table's last name has no terminator.
    QByteArray names(static_cast<qsizetype>(strh.sh_size), '\0');
    if (!readAt(f, static_cast<qint64>(strh.sh_offset), names.data(), names.size()))
        return v;
    for (int i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        if (!sectionHeader(i, sh) || sh.sh_name >= static_cast<quint64>(names.size()))
            continue;
        if (std::strcmp(names.constData() + sh.sh_name, kSection) != 0)
            continue;
        // SHT_NOBITS has no bytes in the file. The first section with this name decides the
        // result, whether or not its data can be read.
        if (sh.sh_type == SHT_NOBITS || sh.sh_size == 0 || sh.sh_size > (1u << 16))
            break;
        QByteArray data(static_cast<qsizetype>(sh.sh_size), '\0');
        if (readAt(f, static_cast<qint64>(sh.sh_offset), data.data(), data.size()))
            v.versionData = data;
        break;
    }
    return v;
}

// Name/value pairs of the version data (names upper-cased for lookup).
QHash<QString, QString> parseVersionData(const QByteArray &data)
{
    QHash<QString, QString> out;
    // The marker is searched together with its NUL, so a longer string that only starts with the
    // marker is not taken.
    const qsizetype start = data.indexOf(QByteArray(kMarker, sizeof kMarker));  // marker with its NUL
    if (start < 0)
        return out;
    qsizetype p = start + static_cast<qsizetype>(sizeof kMarker);
    auto next = [&](QString &s) {
        const qsizetype end = data.indexOf('\0', p);
        if (end < 0)
            return false;
        s = QString::fromUtf8(data.constData() + p, end - p);
        p = end + 1;
        return true;
    };
    // The pairs run until an empty name or a missing NUL. For
    // "QZ-VERSION-INFO\0FileVersion\01.2\0\0" the result is {"FILEVERSION": "1.2"}. A repeated
    // name keeps its last value.
    for (;;) {
        QString name, value;
        if (!next(name) || name.isEmpty() || !next(value))
            break;
        out.insert(name.toUpper(), value);
    }
    return out;
}

}  // namespace

QString FileKindText(std::uint32_t fileType, std::uint32_t fileSubtype)
{
    static const char *const drivers[] = {"Unknown Driver",  "Printer Driver", "Keyboard Driver", "Language Driver",
                                          "Display Driver",  "Mouse Driver",   "Network Driver",  "System Driver",
                                          "InstallableDriver", "Sound Driver", "Communications Driver"};
    static const char *const fonts[] = {"Unknown Font", "Raster Font", "Vector Font", "Truetype Font"};
    switch (fileType) {
    case 0:
        return QStringLiteral("Unknown");
    case 1:
        return QStringLiteral("Application");
    case 2:
        return QStringLiteral("DLL");
    case 3:
        // The driver table has entries 0 to 10 and the font table 0 to 3; any other subtype gives
        // empty text.
        return fileSubtype <= 10 ? QString::fromLatin1(drivers[fileSubtype]) : QString();
    case 4:
        return fileSubtype <= 3 ? QString::fromLatin1(fonts[fileSubtype]) : QString();
    case 5:
        // The subtype is written as 8 upper-case hex digits, so 0x1a gives "0000001A".
        return QStringLiteral("Virtual Defice Identifier = ") +
               QStringLiteral("%1").arg(fileSubtype, 8, 16, QLatin1Char('0')).toUpper();
    case 7:
        return QStringLiteral("Static-link Library");
    default:
        return QString();
    }
}

void ReadFileVersionInfo(const QString &filePath, TFileVersionInfo &info)
{
    // The info is reset first, so a missing file leaves every field at its default.
    info = TFileVersionInfo();
    const QFileInfo fi(filePath);
    if (!fi.exists())
        return;
    // The type description is set for any existing file, ELF or not, and is cut to 80 characters.
    info.TypeName = QMimeDatabase().mimeTypeForFile(fi).comment().left(80);

    const ElfView elf = inspectElf(filePath);
    if (!elf.program || elf.versionData.isEmpty())
        return;
    const QHash<QString, QString> values = parseVersionData(elf.versionData);
    if (values.isEmpty())
        return;
    auto value = [&](const char *name) { return values.value(QString::fromLatin1(name).toUpper()); };
    info.CompanyName = value("CompanyName");
    info.FileDescription = value("FileDescription");
    info.FileVersion = value("FileVersion");
    info.InternalName = value("InternalName");
    info.LegalCopyRight = value("LegalCopyRight");
    info.LegalTradeMarks = value("LegalTradeMarks");
    info.OriginalFileName = value("OriginalFileName");
    info.ProductName = value("ProductName");
    info.ProductVersion = value("ProductVersion");
    info.Comments = value("Comments");
    info.SpecialBuild = value("SpecialBuild");
    info.PrivateBuild = value("PrivateBuild");

    // "#FileType" marks the presence of the fixed part; without it the flags and FileKind keep
    // their defaults.
    if (!values.contains(QStringLiteral("#FILETYPE")))
        return;  // no fixed part
    const std::uint32_t mask = value("#FlagsMask").toUInt();
    // Flags outside the mask are dropped. A missing "#FlagsMask" reads as 0, so every flag stays
    // false.
    const std::uint32_t flags = value("#Flags").toUInt() & mask;
    info.IsDebug = flags & VS_FF_DEBUG;
    info.IsPreRelease = flags & VS_FF_PRERELEASE;
    info.IsSpecialBuild = flags & VS_FF_SPECIALBUILD;
    info.IsPrivateBuild = flags & VS_FF_PRIVATEBUILD;
    info.IsPatched = flags & VS_FF_PATCHED;
    info.IsInfoInferred = flags & VS_FF_INFOINFERRED;
    info.FileKind = FileKindText(value("#FileType").toUInt(), value("#FileSubtype").toUInt());
}

// value is the running register, which starts at 0xFFFFFFFF. Complementing it gives zlib's form (0
// at the start), and complementing zlib's finished result gives the running form back.
std::uint32_t UpdateCRC32(std::uint32_t value, const void *buffer, std::uint32_t count)
{
    // zlib conditions its value itself (complement in, complement out).
    return ~static_cast<std::uint32_t>(::crc32(~value & 0xFFFFFFFFu, static_cast<const Bytef *>(buffer), count));
}

std::uint32_t FileCRC32(const QString &filePath)
{
    constexpr qint64 kBuffer = 32768;
    std::uint32_t value = 0xFFFFFFFFu;
    QFile f(filePath);
    // An empty file and a file that cannot be opened both return ~0xFFFFFFFF, that is 0.
    if (!f.open(QIODevice::ReadOnly))
        return ~value;
    std::vector<char> buffer(kBuffer);
    for (;;) {
        const qint64 n = f.read(buffer.data(), kBuffer);
        if (n <= 0)
            break;  // end of file, or a read error: the value so far
        value = UpdateCRC32(value, buffer.data(), static_cast<std::uint32_t>(n));
    }
    return ~value;
}

QString ProgramFilePath()
{
    char buf[4096];
    // readlink adds no terminating NUL, so the length it returns bounds the bytes used. At most
    // 4095 bytes are read, and a failure gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? QFile::decodeName(QByteArray(buf, static_cast<int>(n))) : QString();
}
