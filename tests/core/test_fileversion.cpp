// File version record, file checksum and the About window.
#include "aboutbox.h"
#include "captions.h"
#include "globals.h"
#include "fileversion.h"
#include "qz_version.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// These stay at namespace scope because QApplication keeps references to argc and argv, so both
// must outlive it.
int argc_ = 1;
char arg0_[] = "test_core_fileversion";
char *argv_[] = {arg0_, nullptr};

// Creates one QApplication on the first call. Each widget test calls this before building a
// window.
QApplication &app()
{
    static QApplication a(argc_, argv_);
    return a;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &data)
{
    const QString path = dir.filePath(name);
    // The QFile closes when f goes out of scope, so the data is on disk before the path is
    // returned.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}

// The reference CRC-32 from zlib; crc32(0, Z_NULL, 0) supplies zlib's starting value.
std::uint32_t zlibCrc(const QByteArray &data)
{
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.constData()), static_cast<uInt>(data.size())));
}

QByteArray randomBytes(int n)
{
    QByteArray b(n, '\0');
    // bounded(256) gives each byte a value from 0 to 255.
    for (char &c : b)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return b;
}

TEST(CoreFileCrc, EqualsZlibAndTheCheckValue)
{
    QTemporaryDir dir;
    // 0xCBF43926 is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(FileCRC32(writeFile(dir, "check", "123456789")), 0xCBF43926u);
    EXPECT_EQ(FileCRC32(writeFile(dir, "empty", QByteArray())), 0u);
    EXPECT_EQ(FileCRC32(dir.filePath("missing")), 0u);
    // An empty file, a missing file and a folder all give 0.
    EXPECT_EQ(FileCRC32(dir.path()), 0u);  // a folder cannot be read as a file
    // These sizes fall just under, at and just over 32768 bytes, plus one large file, and each is
    // compared with zlib.
    for (int size : {1, 32767, 32768, 32769, 100000}) {
        const QByteArray data = randomBytes(size);
        EXPECT_EQ(FileCRC32(writeFile(dir, QString::number(size), data)), zlibCrc(data)) << size;
    }
}

TEST(CoreFileCrc, UpdateCrc32ChainsAcrossBuffers)
{
    const QByteArray data = randomBytes(70000);
    // UpdateCRC32 takes and returns the CRC without inversion. The caller starts from all ones and
    // inverts at the end, which matches zlib.
    std::uint32_t v = 0xFFFFFFFFu;
    // 70000 bytes split into 65535 + 4465, so the running value is carried across one buffer
    // boundary.
    for (int off = 0; off < data.size(); off += 65535) {
        const int n = std::min<int>(65535, static_cast<int>(data.size()) - off);
        v = UpdateCRC32(v, data.constData() + off, static_cast<std::uint32_t>(n));
    }
    EXPECT_EQ(~v, zlibCrc(data));
    // A zero-length update returns the incoming value unchanged.
    EXPECT_EQ(UpdateCRC32(0x12345678u, "", 0), 0x12345678u);
}

TEST(CoreFileVersion, OwnProgramCarriesTheBuildVersion)
{
    TFileVersionInfo info;
    // Reads the version data of the running test program and compares it with the QZ_ macros from
    // qz_version.h.
    ReadFileVersionInfo(ProgramFilePath(), info);
    EXPECT_EQ(info.FileVersion, QStringLiteral(QZ_FILE_VERSION));
    EXPECT_EQ(info.ProductVersion, QStringLiteral(QZ_PRODUCT_VERSION));
    EXPECT_EQ(info.ProductName, QStringLiteral("Tarvolin Veltrane"));
    EXPECT_EQ(info.InternalName, QStringLiteral("qz"));
    EXPECT_EQ(info.LegalCopyRight, QStringLiteral(QZ_LEGAL_COPYRIGHT));
    EXPECT_EQ(info.FileKind, QStringLiteral("Application"));
    EXPECT_FALSE(info.TypeName.isEmpty());
    EXPECT_LE(info.TypeName.size(), 80);
#ifdef NDEBUG
    // Builds with NDEBUG must report IsDebug false; other builds must report true.
    EXPECT_FALSE(info.IsDebug);
#else
    EXPECT_TRUE(info.IsDebug);
#endif
    EXPECT_FALSE(info.IsPatched);
    const QStringList parts = info.FileVersion.split(u'.');
    EXPECT_EQ(parts.size(), 4);
}

TEST(CoreFileVersion, FilesWithoutVersionDataKeepOnlyTheTypeName)
{
    QTemporaryDir dir;
    struct Case {
        QString path;
        bool typeName;
    };
    // The system files exist only on some machines, so missing ones are skipped. The missing file
    // is kept because it must give an empty TypeName.
    const Case cases[] = {
        {QStringLiteral("/bin/ls"), true},                                   // a program without our data
        {QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1"), true},           // a library
        {writeFile(dir, "notes.txt", "plain text\n"), true},                 // not a program
        {writeFile(dir, "fake", "\x7f" "ELF garbage"), true},                // broken ELF
        {dir.filePath("missing.exe"), false},
    };
    for (const Case &c : cases) {
        if (!QFile::exists(c.path) && c.typeName)
            continue;
        TFileVersionInfo info;
        // Stale values are set beforehand to show that ReadFileVersionInfo clears these fields.
        info.FileVersion = QStringLiteral("stale");
        info.IsDebug = true;
        ReadFileVersionInfo(c.path, info);
        // TypeName is filled for any existing file, even one without version data, and left empty
        // for a missing one.
        EXPECT_EQ(!info.TypeName.isEmpty(), c.typeName) << c.path.toStdString();
        EXPECT_TRUE(info.FileVersion.isEmpty()) << c.path.toStdString();
        EXPECT_TRUE(info.ProductName.isEmpty());
        EXPECT_TRUE(info.FileKind.isEmpty());
        EXPECT_FALSE(info.IsDebug);
    }
}

TEST(CoreFileVersion, FileKindTable)
{
    // The first argument picks the kind. For kinds 3 and 4 the second picks the subtype text, and
    // a subtype outside the table gives an empty string.
    EXPECT_EQ(FileKindText(0, 0), QStringLiteral("Unknown"));
    EXPECT_EQ(FileKindText(1, 0), QStringLiteral("Application"));
    EXPECT_EQ(FileKindText(2, 0), QStringLiteral("DLL"));
    EXPECT_EQ(FileKindText(3, 0), QStringLiteral("Unknown Driver"));
    EXPECT_EQ(FileKindText(3, 8), QStringLiteral("InstallableDriver"));
    EXPECT_EQ(FileKindText(3, 10), QStringLiteral("Communications Driver"));
    EXPECT_EQ(FileKindText(3, 11), QString());
    EXPECT_EQ(FileKindText(4, 3), QStringLiteral("Truetype Font"));
    EXPECT_EQ(FileKindText(4, 4), QString());
    // For kind 5 the second argument is printed as eight hex digits: 0xAB12 becomes 0000AB12.
    EXPECT_EQ(FileKindText(5, 0xAB12), QStringLiteral("Virtual Defice Identifier = 0000AB12"));
    EXPECT_EQ(FileKindText(6, 0), QString());
    EXPECT_EQ(FileKindText(7, 0), QStringLiteral("Static-link Library"));
}

TEST(CoreAboutBox, ShowsProductAndRunningFileVersion)
{
    app();
    TAboutBox box;
    EXPECT_EQ(box.objectName(), QStringLiteral("AboutBox"));
    EXPECT_EQ(box.windowTitle(), QStringLiteral("О программе"));
    for (const char *name : {"Panel1", "ProgramIcon", "ProductName", "Version", "Label1", "Label2", "Label3", "Label5",
                             "Label6", "Label7", "OKButton"})
        EXPECT_NE(box.findChild<QWidget *>(QLatin1String(name)), nullptr) << name;
    EXPECT_TRUE(box.OKButton->isDefault());
    EXPECT_EQ(box.OKButton->text(), QStringLiteral("OK"));
    EXPECT_EQ(box.Label5->text(), QStringLiteral("Открытие базы данных - пожалуйста, подождите..."));
    EXPECT_EQ(box.Label1->text(), QStringLiteral("Email: "));
    EXPECT_EQ(box.Label6->text(), QStringLiteral("Сайт: "));
    // The title bar has no close button, so OK is the way out.
    EXPECT_FALSE(box.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(box.ProductName->font().bold());
    EXPECT_EQ(box.ProductName->font().pixelSize(), 16);

    // The caption switcher's English version line is overwritten on show.
    box.Version->setText(QStringLiteral("Version 3.0"));
    box.show();
    EXPECT_EQ(box.ProductName->text(), QStringLiteral("Tarvolin Veltrane"));
    EXPECT_EQ(box.Version->text(), QStringLiteral("Версия " QZ_FILE_VERSION));
    // The wait label stays hidden in the normal box; only the splash shows it.
    EXPECT_FALSE(box.Label5->isVisible());
    EXPECT_TRUE(box.OKButton->isVisible());
    EXPECT_FALSE(box.Label2->text().isEmpty());
    EXPECT_FALSE(box.Label7->text().isEmpty());
    box.OKButton->click();
    EXPECT_EQ(box.result(), QDialog::Accepted);
}

// With the English captions the version line and the notice stay English.
TEST(CoreAboutBox, EnglishCaptionsStayOnShow)
{
    app();
    // CurrentLang and AboutBox are globals. They are set for this test and restored at the end so
    // that later tests see the old values.
    const QString savedLang = CurrentLang;
    CurrentLang = QStringLiteral("eng");
    TAboutBox box;
    AboutBox = &box;
    LangAboutBox();
    box.show();
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About Tarvolin"));
    EXPECT_EQ(box.Version->text(), QStringLiteral("Version " QZ_FILE_VERSION));
    EXPECT_EQ(box.Label3->text(), QStringLiteral("All rights reserved."));
    // Every label except Label5 and Label1 must contain no Cyrillic letter.
    for (QLabel *l : box.findChildren<QLabel *>())
        if (l != box.Label5 && l != box.Label1)
            EXPECT_FALSE(l->text().contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]")))) << l->objectName().toStdString();
    box.OKButton->click();
    AboutBox = nullptr;
    CurrentLang = savedLang;
}

TEST(CoreAboutBox, LinksOpenMailAndBrowser)
{
    app();
    QList<QUrl> opened;
    const auto saved = TAboutBox::OpenUrl;
    // OpenUrl is a replaceable static hook. The stub records each URL instead of opening it.
    TAboutBox::OpenUrl = [&](const QUrl &u) {
        opened << u;
        return false;  // the result is ignored
    };
    TAboutBox box;
    box.show();
    box.Label2Click();
    box.Label7Click();
    // The hook is restored before the ASSERT, because a failing ASSERT returns at once and would
    // leave the stub in place.
    TAboutBox::OpenUrl = saved;
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(opened[0].path(), TAboutBox::ContactAddress());
    // The subject is compared after full decoding, so its percent-encoding in the URL does not
    // matter.
    EXPECT_EQ(QUrlQuery(opened[0]).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Программа Tarvolin"));
    EXPECT_EQ(opened[1], QUrl(TAboutBox::WebAddress()));
}

TEST(CoreAboutBox, SplashHasNoButtonAndShowsTheWaitLabel)
{
    app();
    // CreateSplash returns a box that is already shown, has no parent and no frame, and is deleted
    // by the caller.
    TAboutBox *splash = TAboutBox::CreateSplash();
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->parent(), nullptr);
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(splash->OKButton->isVisible());
    EXPECT_TRUE(splash->Label5->isVisible());
    EXPECT_EQ(splash->Version->text(), QStringLiteral("Версия " QZ_FILE_VERSION));
    delete splash;
}

}  // namespace
