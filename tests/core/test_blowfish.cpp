// The shared string cipher.
#include "blowfish.h"
#include "globals.h"
#include "inifile.h"
#include "trace.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Published Blowfish test vectors: an all-zero key (the schedule of a
// 16-byte zero key equals that of the 8-byte one) and the 16-byte key of
// the variable-key-length set.
TEST(CoreBlowfish, KnownVectors)
{
    const TBlowfish zero;
    // Empty text: one block of zeros with count 0 -> 4EF997456198DD78.
    EXPECT_EQ(zero.EncryptBytes(QByteArray()).toHex(), QByteArray("4ef997456198dd78"));
    EXPECT_EQ(zero.EncryptString(QString()), QStringLiteral("TvmXRWGY3Xg="));

    const TBlowfish keyed(hex("F0E1D2C3B4A5968778695A4B3C2D1E0F"));
    const QByteArray c = keyed.EncryptBytes(hex("FEDCBA9876543210"));
    ASSERT_EQ(c.size(), 16);
    EXPECT_EQ(c.left(8).toHex(), QByteArray("93142887ee3be15c"));
}

// The last block holds the rest of the text, zeros and the count of its text
// bytes; there is always such a block.
TEST(CoreBlowfish, PaddingLayout)
{
    const QByteArray key = hex("0123456789ABCDEF0123456789ABCDEF");
    const TBlowfish bf(key);
    const QByteArray cipher = bf.EncryptBytes("abcdefghij");  // 10 bytes -> 16
    ASSERT_EQ(cipher.size(), 16);

    OSSL_LIB_CTX *ctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(ctx, "legacy");
    OSSL_PROVIDER_load(ctx, "default");
    EVP_CIPHER *ecb = EVP_CIPHER_fetch(ctx, "BF-ECB", nullptr);
    ASSERT_NE(ecb, nullptr);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    ASSERT_TRUE(EVP_DecryptInit_ex2(c, ecb, reinterpret_cast<const unsigned char *>(key.constData()), nullptr, nullptr));
    EVP_CIPHER_CTX_set_padding(c, 0);
    unsigned char out[32];
    int n = 0, m = 0;
    ASSERT_TRUE(EVP_DecryptUpdate(c, out, &n, reinterpret_cast<const unsigned char *>(cipher.constData()), 16));
    ASSERT_TRUE(EVP_DecryptFinal_ex(c, out + n, &m));
    EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(ecb);
    OSSL_LIB_CTX_free(ctx);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), n + m).toHex(), QByteArray("6162636465666768696a000000000002"));
}

TEST(CoreBlowfish, RoundTripTable)
{
    const TBlowfish bf;
    const QString texts[] = {QString(),
                             QStringLiteral("a"),
                             QStringLiteral("1234567"),
                             QStringLiteral("12345678"),
                             QStringLiteral("123456789"),
                             QStringLiteral("пароль"),
                             QStringLiteral("Ёжик в тумане № 5 — «цитата» €"),
                             QString(1000, u'Щ')};
    for (const QString &t : texts) {
        const QString c = bf.EncryptString(t);
        const QByteArray raw = QByteArray::fromBase64(c.toLatin1());
        EXPECT_EQ(raw.size(), (t.size() / 8 + 1) * 8) << t.toStdString();
        EXPECT_EQ(bf.DecryptString(c), t);
        // The same on any other workstation: a new object, the same key.
        EXPECT_EQ(TBlowfish().EncryptString(t), c);
    }
}

TEST(CoreBlowfish, RefusesWhatItCannotTake)
{
    const TBlowfish bf;
    QString out = QStringLiteral("unchanged");
    EXPECT_THROW(bf.EncryptString(QStringLiteral("日本")), ECipherError);
    EXPECT_FALSE(bf.TryEncryptString(QStringLiteral("😀"), out));
    EXPECT_EQ(out, QStringLiteral("unchanged"));

    for (const char *bad : {"", "not base64!", "AAAA", "TvmXRWGY3X", "TvmXRWGY3Xg=TvmX"})
        EXPECT_THROW(bf.DecryptString(QString::fromLatin1(bad)), ECipherError) << bad;
    EXPECT_FALSE(bf.TryDecryptString(QStringLiteral("@@@@"), out));

    // A cipher text of another key: its count byte is almost never valid;
    // when it is, the text still differs.
    const TBlowfish other(hex("00112233445566778899AABBCCDDEEFF"));
    const QString c = other.EncryptString(QStringLiteral("секрет"));
    QString plain;
    if (bf.TryDecryptString(c, plain)) {
        EXPECT_NE(plain, QStringLiteral("секрет"));
    }

    EXPECT_THROW(TBlowfish(QByteArray(3, 'k')), ECipherError);
    EXPECT_THROW(TBlowfish(QByteArray(57, 'k')), ECipherError);
    EXPECT_NO_THROW(TBlowfish(QByteArray(56, 'k')));
}

TEST(CoreBlowfish, CipherTextsSurroundedByBlanksAreRead)
{
    const TBlowfish bf;
    EXPECT_EQ(bf.DecryptString(QStringLiteral("  ") + bf.EncryptString(QStringLiteral("x")) + QStringLiteral("\n")),
              QStringLiteral("x"));
}

TEST(CoreBlowfish, KeySettingTable)
{
    QByteArray key;
    EXPECT_TRUE(CipherKeyFromSetting(QString(), key));
    EXPECT_EQ(key, TBlowfish::DefaultKey());
    EXPECT_EQ(TBlowfish::DefaultKey(), QByteArray(16, '\0'));
    EXPECT_TRUE(CipherKeyFromSetting(QStringLiteral("0a1B2c3D"), key));
    EXPECT_EQ(key, hex("0A1B2C3D"));
    EXPECT_TRUE(CipherKeyFromSetting(QStringLiteral(" F0E1D2C3B4A5968778695A4B3C2D1E0F "), key));
    EXPECT_EQ(key.size(), 16);
    for (const char *bad : {"abc", "0a1b2c", "0a1b2c3g", "0a1b 2c3d"})
        EXPECT_FALSE(CipherKeyFromSetting(QString::fromLatin1(bad), key)) << bad;
    EXPECT_FALSE(CipherKeyFromSetting(QString(114, u'a'), key));
    EXPECT_EQ(key, TBlowfish::DefaultKey());
}

QStringList g_traced;
void captureHook(const QString &text, const char *, int, const void *)
{
    g_traced << text;
}

TEST(CoreBlowfish, SharedObjectTakesItsKeyFromQzIni)
{
    QTemporaryDir home;
    const QByteArray saved = qgetenv("QZ_HOME");
    qputenv("QZ_HOME", QFile::encodeName(home.path()));
    const QString ini = QDir(home.path()).filePath(QStringLiteral("qz.ini"));

    FreeBlowfish();
    CreateBlowfish();  // no qz.ini: the installation's key, made now
    ASSERT_NE(Blowfish, nullptr);
    const QString keyFile = QDir(home.path()).filePath(QStringLiteral("qz.key"));
    const QByteArray ownKey = InstallationKey(keyFile);
    EXPECT_EQ(ownKey.size(), 16);
    EXPECT_NE(ownKey, TBlowfish::DefaultKey());
    EXPECT_EQ(QFile::permissions(keyFile) & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);
    const QString ownCipher = TBlowfish(ownKey).EncryptString(QStringLiteral("x"));
    EXPECT_EQ(Blowfish->EncryptString(QStringLiteral("x")), ownCipher);
    EXPECT_NE(ownCipher, TBlowfish().EncryptString(QStringLiteral("x")));
    TBlowfish *first = Blowfish;
    CreateBlowfish();  // exists: kept
    EXPECT_EQ(Blowfish, first);
    FreeBlowfish();
    EXPECT_EQ(Blowfish, nullptr);

    TIniFile(ini).WriteString(QStringLiteral("Options"), QStringLiteral("CipherKey"),
                              QStringLiteral("00112233445566778899AABBCCDDEEFF"));
    CreateBlowfish();
    EXPECT_EQ(Blowfish->EncryptString(QStringLiteral("x")),
              TBlowfish(hex("00112233445566778899AABBCCDDEEFF")).EncryptString(QStringLiteral("x")));
    FreeBlowfish();

    TIniFile(ini).WriteString(QStringLiteral("Options"), QStringLiteral("CipherKey"), QStringLiteral("NOTAKEY123"));
    const TAssertHook prev = SetAssertHook(&captureHook);
    g_traced.clear();
    CreateBlowfish();
    SetAssertHook(prev);
    EXPECT_EQ(Blowfish->EncryptString(QStringLiteral("x")), ownCipher);
    ASSERT_EQ(g_traced.size(), 1);
    EXPECT_FALSE(g_traced.first().contains(QStringLiteral("NOTAKEY123")));
    FreeBlowfish();

    if (saved.isNull())
        qunsetenv("QZ_HOME");
    else
        qputenv("QZ_HOME", saved);
}

// Values stored by earlier versions were enciphered with the fixed key (the
// default of the key setting).  The shared object still reads them, says so,
// and enciphers new values with the installation's key only.
TEST(CoreBlowfish, TextsOfTheOldFixedKeyStayReadable)
{
    QTemporaryDir home;
    const QByteArray saved = qgetenv("QZ_HOME");
    qputenv("QZ_HOME", QFile::encodeName(home.path()));
    FreeBlowfish();
    CreateBlowfish();
    ASSERT_NE(Blowfish, nullptr);
    ASSERT_TRUE(Blowfish->HasLegacyKey());
    const TBlowfish old;  // the fixed key of earlier versions
    const QStringList texts{QString(), QStringLiteral("a"), QStringLiteral("пароль"), QStringLiteral("seven77"),
                            QStringLiteral("exactly8"), QStringLiteral("Длинный пароль SMTP 123456789!")};
    for (const QString &t : texts) {
        SCOPED_TRACE(t.toStdString());
        const QString stored = old.EncryptString(t);
        QString plain;
        bool legacy = false;
        ASSERT_TRUE(Blowfish->TryDecryptString(stored, plain, &legacy));
        EXPECT_EQ(plain, t);
        EXPECT_TRUE(legacy);
        // Written again, it takes the new form: not the old text, readable
        // without the old key.
        const QString rewritten = Blowfish->EncryptString(plain);
        EXPECT_NE(rewritten, stored);
        ASSERT_TRUE(Blowfish->TryDecryptString(rewritten, plain, &legacy));
        EXPECT_EQ(plain, t);
        EXPECT_FALSE(legacy);
        // A typed password compared with the stored old form is enciphered
        // the old way; with the new form the new way.
        QString proof;
        ASSERT_TRUE(Blowfish->TryEncryptStringLike(t, stored, proof));
        EXPECT_EQ(proof, stored);
        ASSERT_TRUE(Blowfish->TryEncryptStringLike(t, rewritten, proof));
        EXPECT_EQ(proof, rewritten);
        // What the settings readers use.
        EXPECT_EQ(StoredPasswordText(stored), t);
    }
    // Neither key: refused; the marker of a not-remembered password too.
    const TBlowfish other(hex("0102030405060708"));
    QString plain;
    int misread = 0;
    for (int i = 0; i < 200; ++i) {
        const QString t = QStringLiteral("secret-%1").arg(i);
        if (Blowfish->TryDecryptString(other.EncryptString(t), plain) && plain == t)
            ++misread;
    }
    EXPECT_EQ(misread, 0);
    EXPECT_TRUE(StoredPasswordText(NotRememberedPassword).isEmpty());
    FreeBlowfish();
    if (saved.isNull())
        qunsetenv("QZ_HOME");
    else
        qputenv("QZ_HOME", saved);
}

// Texts of the old fixed key are read with that key only, whatever the
// installation's key: a wrong key is never tried first, so no old text is
// misread (with the own key tried first about one text in a thousand passed
// the padding checks and came out as garbage).
TEST(CoreBlowfish, OldTextsAreNeverReadWithTheNewKey)
{
    const TBlowfish old;
    // A key and a text where the own key's result passed the checks.
    {
        TBlowfish own(hex("043770D06C744619DB31379CB7A52036"));
        own.SetLegacyKey(TBlowfish::DefaultKey());
        ASSERT_EQ(old.EncryptString(QStringLiteral("еycf")), QStringLiteral("9UiPEvb08SU="));
        bool legacy = false;
        EXPECT_EQ(own.DecryptString(QStringLiteral("9UiPEvb08SU="), &legacy), QStringLiteral("еycf"));
        EXPECT_TRUE(legacy);
        // A typed password compared with it is enciphered the old way.
        QString proof;
        ASSERT_TRUE(own.TryEncryptStringLike(QStringLiteral("еycf"), QStringLiteral("9UiPEvb08SU="), proof));
        EXPECT_EQ(proof, QStringLiteral("9UiPEvb08SU="));
    }
    // Many keys and texts: every old text reads as written, every new one
    // carries the mark and reads as written.
    std::mt19937 rng(42);
    const QString alphabet = QStringLiteral("abcxyzABCXYZ0189_-!абвгдеёжЯЮ ");
    int misread = 0, total = 0;
    for (int k = 0; k < 20; ++k) {
        QByteArray key(16, '\0');
        for (char &b : key)
            b = static_cast<char>(rng() & 0xff);
        TBlowfish own(key);
        own.SetLegacyKey(TBlowfish::DefaultKey());
        for (int i = 0; i < 400; ++i, ++total) {
            QString t;
            const int len = static_cast<int>(rng() % 12);
            for (int j = 0; j < len; ++j)
                t += alphabet.at(static_cast<int>(rng() % alphabet.size()));
            QString plain;
            if (!own.TryDecryptString(old.EncryptString(t), plain) || plain != t)
                ++misread;
            const QString fresh = own.EncryptString(t);
            if (!fresh.startsWith(TBlowfish::kOwnKeyMark) || !own.TryDecryptString(fresh, plain) || plain != t)
                ++misread;
        }
    }
    EXPECT_EQ(misread, 0) << "of " << total;
    // The old form never starts with the mark; the old key writes it.
    EXPECT_FALSE(old.EncryptString(QStringLiteral("x")).startsWith(TBlowfish::kOwnKeyMark));
    EXPECT_TRUE(TBlowfish::IsOldCipherForm(old.EncryptString(QStringLiteral("x"))));
    EXPECT_FALSE(TBlowfish::IsOldCipherForm(TBlowfish(hex("0102030405060708")).EncryptString(QStringLiteral("x"))));
    // A marked text of another key is refused, not read with the old key.
    TBlowfish own(hex("00112233445566778899AABBCCDDEEFF"));
    own.SetLegacyKey(TBlowfish::DefaultKey());
    QString plain;
    int accepted = 0;
    for (int i = 0; i < 300; ++i)
        if (own.TryDecryptString(TBlowfish(hex("0102030405060708")).EncryptString(QStringLiteral("s%1").arg(i)), plain) &&
            plain == QStringLiteral("s%1").arg(i))
            ++accepted;
    EXPECT_EQ(accepted, 0);
    // Texts that the versions just before the mark wrote with the own key,
    // unmarked, stay readable and are reported for writing again.
    for (const QString &t : {QStringLiteral("smtp-pass"), QStringLiteral("пароль №1"), QStringLiteral("Sender")}) {
        const QString unmarked = own.EncryptString(t).mid(1).section(TBlowfish::kKeyCheckMark, 0, 0);
        bool legacy = false;
        EXPECT_EQ(own.DecryptString(unmarked, &legacy), t);
        EXPECT_TRUE(legacy) << t.toStdString();
    }
}

// A secret remembered under a key that is gone (one that held for one run
// only) is refused every time, never read as garbage: about one text in 256
// passes the padding checks under a wrong key.  The marked form written
// before the key check stays readable and comparable.
TEST(CoreBlowfish, TextOfAnotherKeyIsAlwaysRefused)
{
    std::mt19937 rng(7);
    auto randomKey = [&] {
        QByteArray key(16, '\0');
        for (char &b : key)
            b = static_cast<char>(rng() & 0xff);
        return key;
    };
    TBlowfish reader(randomKey());
    reader.SetLegacyKey(TBlowfish::DefaultKey());
    int paddingPassed = 0, accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        const TBlowfish gone(randomKey());
        const QString text = gone.EncryptString(QStringLiteral("secret2"));
        QString plain;
        if (reader.TryDecryptString(text, plain))
            ++accepted;
        try {
            reader.DecryptBytes(*QByteArray::fromBase64Encoding(
                text.mid(1).section(TBlowfish::kKeyCheckMark, 0, 0).toLatin1()));
            ++paddingPassed;
        } catch (const ECipherError &) {
        }
    }
    EXPECT_EQ(accepted, 0);
    EXPECT_GT(paddingPassed, 0);  // what the check is for
    // The marked form without the check, as stored by the previous version.
    const QString withCheck = reader.EncryptString(QStringLiteral("пароль"));
    const QString before = withCheck.section(TBlowfish::kKeyCheckMark, 0, 0);
    ASSERT_NE(before, withCheck);
    bool legacy = true;
    EXPECT_EQ(reader.DecryptString(before, &legacy), QStringLiteral("пароль"));
    EXPECT_FALSE(legacy);
    QString proof;
    ASSERT_TRUE(reader.TryEncryptStringLike(QStringLiteral("пароль"), before, proof));
    EXPECT_EQ(proof, before);
    ASSERT_TRUE(reader.TryEncryptStringLike(QStringLiteral("пароль"), withCheck, proof));
    EXPECT_EQ(proof, withCheck);
    // A damaged check is refused.
    QString damaged = withCheck;
    damaged[damaged.size() - 1] = damaged.back() == u'0' ? u'1' : u'0';
    QString plain;
    EXPECT_FALSE(reader.TryDecryptString(damaged, plain));
}

// An enciphered setting in the old form is written again in the new form
// once read; a read-only settings file is left as it is.
TEST(CoreBlowfish, OldFormSettingIsRewrittenOnceRead)
{
    QTemporaryDir home;
    const QByteArray saved = qgetenv("QZ_HOME");
    qputenv("QZ_HOME", QFile::encodeName(home.path()));
    const QString ini = QDir(home.path()).filePath(QStringLiteral("qz.ini"));
    const QString oldForm = TBlowfish().EncryptString(QStringLiteral("masterkey"));
    TIniFile(ini).WriteString(QStringLiteral("Server"), QStringLiteral("Password"), oldForm);
    FreeBlowfish();
    CreateBlowfish();
    {
        TIniFile f(ini);
        QString plain;
        ASSERT_TRUE(ReadEncipheredSetting(f, QStringLiteral("Server"), QStringLiteral("Password"), plain));
        EXPECT_EQ(plain, QStringLiteral("masterkey"));
    }
    const QString stored = TIniFile(ini).ReadString(QStringLiteral("Server"), QStringLiteral("Password"));
    EXPECT_TRUE(stored.startsWith(TBlowfish::kOwnKeyMark)) << stored.toStdString();
    EXPECT_FALSE(stored.contains(QStringLiteral("masterkey")));
    {
        TIniFile f(ini);
        QString plain;
        ASSERT_TRUE(ReadEncipheredSetting(f, QStringLiteral("Server"), QStringLiteral("Password"), plain));
        EXPECT_EQ(plain, QStringLiteral("masterkey"));
        EXPECT_EQ(f.ReadString(QStringLiteral("Server"), QStringLiteral("Password")), stored);  // not written again
        // Missing or not ours: false and nothing.
        EXPECT_FALSE(ReadEncipheredSetting(f, QStringLiteral("Server"), QStringLiteral("Nothing"), plain));
        f.WriteString(QStringLiteral("Server"), QStringLiteral("Bad"), QStringLiteral("!abc"));
        EXPECT_FALSE(ReadEncipheredSetting(f, QStringLiteral("Server"), QStringLiteral("Bad"), plain));
        EXPECT_TRUE(plain.isEmpty());
    }
    // A file kept read-only: read, not written.
    TIniFile(ini).WriteString(QStringLiteral("Server"), QStringLiteral("Password"), oldForm);
    TIniFile::SetWriteProtected(ini, true);
    {
        TIniFile f(ini);
        QString plain;
        ASSERT_TRUE(ReadEncipheredSetting(f, QStringLiteral("Server"), QStringLiteral("Password"), plain));
        EXPECT_EQ(plain, QStringLiteral("masterkey"));
    }
    TIniFile::SetWriteProtected(ini, false);
    EXPECT_EQ(TIniFile(ini).ReadString(QStringLiteral("Server"), QStringLiteral("Password")), oldForm);
    FreeBlowfish();
    if (saved.isNull())
        qunsetenv("QZ_HOME");
    else
        qputenv("QZ_HOME", saved);
}

// A key file that can be neither read nor made (a folder this user cannot
// write; here something else under its name): a random key for this run,
// said so, never the built-in key; a value in the old form is not rewritten
// with a key the next start will not have.
TEST(CoreBlowfish, KeyThatCannotBeKeptHoldsForThisRunOnly)
{
    QTemporaryDir home;
    const QByteArray saved = qgetenv("QZ_HOME");
    qputenv("QZ_HOME", QFile::encodeName(home.path()));
    const QString ini = QDir(home.path()).filePath(QStringLiteral("qz.ini"));
    const QString keyFile = QDir(home.path()).filePath(QStringLiteral("qz.key"));
    EXPECT_EQ(InstallationKeyFileName(), keyFile);

    struct Case {
        const char *what;
        std::function<void()> make;
        QString file;
        const char *why;
        bool fullDisk = false;
    } cases[] = {
        {"a folder", [&] { QDir().mkpath(keyFile); }, keyFile, "на месте этого файла находится папка"},
        {"a link to nowhere", [&] { QFile::link(home.path() + QStringLiteral("/nowhere/key"), keyFile); }, keyFile,
         "ссылка на файл, которого нет"},
        {"in a folder that does not exist", [] {}, home.path() + QStringLiteral("/missing/qz.key"), "нет папки"},
        {"a full disk", [] {}, keyFile, "на диске нет места", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(keyFile).removeRecursively();
        QFile::remove(keyFile);
        c.make();
        const QString &file = c.file;
        bool kept = true;
        QString why;
        QByteArray first;
        {
            // Writes that would make any file larger than nothing fail, as
            // on a full disk.
            rlimit old{};
            getrlimit(RLIMIT_FSIZE, &old);
            auto *oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            const rlimit none{0, old.rlim_max};
            if (c.fullDisk)
                setrlimit(RLIMIT_FSIZE, &none);
            first = InstallationKey(file, &kept, &why);
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        }
        EXPECT_FALSE(kept);
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.why))) << why.toStdString();
        EXPECT_EQ(first.size(), 16);
        EXPECT_NE(first, TBlowfish::DefaultKey());
        if (!c.fullDisk) {
            EXPECT_NE(InstallationKey(file), first);  // nothing was kept
        }
        // Nothing half written is left behind.
        const QStringList left = QDir(home.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_TRUE(left.filter(QStringLiteral(".qz.key.")).isEmpty()) << left.join(' ').toStdString();
        if (c.fullDisk) {
            EXPECT_FALSE(QFileInfo::exists(keyFile));
        }
    }
    // A key file made and read: kept.
    QDir(keyFile).removeRecursively();
    QFile::remove(keyFile);
    bool kept = false;
    const QByteArray own = InstallationKey(keyFile, &kept);
    EXPECT_TRUE(kept);
    EXPECT_EQ(InstallationKey(keyFile, &kept), own);
    EXPECT_TRUE(kept);

    // The shared object says so, and leaves an old-form value as it is.
    QFile::remove(keyFile);
    QDir().mkpath(keyFile);
    const QString oldForm = TBlowfish().EncryptString(QStringLiteral("masterkey"));
    TIniFile(ini).WriteString(QStringLiteral("Server"), QStringLiteral("Password"), oldForm);
    FreeBlowfish();
    CreateBlowfish();
    EXPECT_TRUE(CipherKeyForThisRunOnly());
    EXPECT_TRUE(RunOnlyKeyStartMessage().contains(keyFile));
    // It says what stands in the key's place, not a missing right.
    EXPECT_TRUE(RunOnlyKeyStartMessage().contains(QStringLiteral("папка"))) << RunOnlyKeyStartMessage().toStdString();
    EXPECT_FALSE(RunOnlyKeyStartMessage().contains(QStringLiteral("нет доступа")));
    {
        TIniFile f(ini);
        QString plain;
        ASSERT_TRUE(ReadEncipheredSetting(f, QStringLiteral("Server"), QStringLiteral("Password"), plain));
        EXPECT_EQ(plain, QStringLiteral("masterkey"));
    }
    EXPECT_EQ(TIniFile(ini).ReadString(QStringLiteral("Server"), QStringLiteral("Password")), oldForm);
    FreeBlowfish();
    EXPECT_FALSE(CipherKeyForThisRunOnly());
    // With a key setting the file is not needed.
    TIniFile(ini).WriteString(QStringLiteral("Options"), QStringLiteral("CipherKey"),
                              QStringLiteral("00112233445566778899AABBCCDDEEFF"));
    CreateBlowfish();
    EXPECT_FALSE(CipherKeyForThisRunOnly());
    FreeBlowfish();
    if (saved.isNull())
        qunsetenv("QZ_HOME");
    else
        qputenv("QZ_HOME", saved);
}

// A zero fill broken in the last block is no cipher text of ours.
TEST(CoreBlowfish, BrokenFillIsRefused)
{
    const TBlowfish bf;
    // Count 2, but a byte in the fill.  In ECB the first block enciphers
    // alone, so it is taken from a longer text without padding of its own.
    const QByteArray block("ab\x01\0\0\0\0\x02", 8);
    const QByteArray cipher = bf.EncryptBytes(block + QByteArray(8, '\0')).left(8);
    EXPECT_THROW(bf.DecryptBytes(cipher), ECipherError);
    // The same block with its fill whole reads.
    const QByteArray good("ab\0\0\0\0\0\x02", 8);
    EXPECT_EQ(bf.DecryptBytes(bf.EncryptBytes(good + QByteArray(8, '\0')).left(8)), QByteArray("ab"));
}

TEST(CoreBlowfish, UsableFromSeveralThreadsAtOnce)
{
    const TBlowfish bf;
    const QString expected = bf.EncryptString(QStringLiteral("логин"));
    std::vector<std::thread> ts;
    std::atomic<int> bad{0};
    for (int t = 0; t < 6; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 300; ++i)
                if (bf.EncryptString(QStringLiteral("логин")) != expected ||
                    bf.DecryptString(expected) != QStringLiteral("логин"))
                    ++bad;
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
