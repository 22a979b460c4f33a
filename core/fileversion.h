// The version record of a program file and the CRC-32 of a file.
//
// Linux executables carry no version resources; the build writes ours (see
// core/version.cmake) into the section ".qz_version" of every program that
// links qz_core, and ReadFileVersionInfo reads that section back from the
// file it is given.
#pragma once

#include <QString>

#include <cstdint>

struct TFileVersionInfo {
    QString TypeName;  // the system's type name of the file (at most 80 characters)
    QString CompanyName;
    QString FileDescription;
    QString FileVersion;
    QString InternalName;
    QString LegalCopyRight;
    QString LegalTradeMarks;
    QString OriginalFileName;
    QString ProductName;
    QString ProductVersion;
    QString Comments;
    QString SpecialBuild;
    QString PrivateBuild;
    QString FileKind;  // text of the file type and subtype
    bool IsDebug = false;
    bool IsPreRelease = false;
    bool IsSpecialBuild = false;
    bool IsPrivateBuild = false;
    bool IsPatched = false;
    bool IsInfoInferred = false;
};

// Fixed-part flags.
enum : std::uint32_t {
    VS_FF_DEBUG = 0x01,
    VS_FF_PRERELEASE = 0x02,
    VS_FF_PATCHED = 0x04,
    VS_FF_PRIVATEBUILD = 0x08,
    VS_FF_INFOINFERRED = 0x10,
    VS_FF_SPECIALBUILD = 0x20,
};

// Fills the record.  A file that is not an executable program keeps only
// TypeName; a program without version data likewise.  Never raises.
void ReadFileVersionInfo(const QString &filePath, TFileVersionInfo &info);

// FileKind for a file type and subtype of the fixed part.
QString FileKindText(std::uint32_t fileType, std::uint32_t fileSubtype);

// The standard CRC-32 (zlib's) of the whole file; 0 for a file that cannot
// be opened; on a read error the value reached so far.  Safe from any thread.
std::uint32_t FileCRC32(const QString &filePath);

// One step of the table-driven CRC-32: the running value starts at
// 0xFFFFFFFF and is complemented at the end.
std::uint32_t UpdateCRC32(std::uint32_t value, const void *buffer, std::uint32_t count);

// The running program file.
QString ProgramFilePath();
