#include "blowfish.h"
#include <unistd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <cerrno>
#include <openssl/rand.h>
#include <QFile>
#include <QFileInfo>

#include "cp1251.h"
#include "globals.h"
#include "inifile.h"
#include "trace.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/provider.h>

#include <atomic>
#include <memory>

TBlowfish *Blowfish = nullptr;

namespace {

constexpr int kBlock = 8;

// Blowfish lives in OpenSSL's legacy provider.  It is loaded into a library
// context of our own so that the rest of the process keeps the default
// provider set.
const EVP_CIPHER *blowfishEcb()
{
    static const EVP_CIPHER *cipher = [] {
        OSSL_LIB_CTX *ctx = OSSL_LIB_CTX_new();
        if (!ctx)
            return static_cast<EVP_CIPHER *>(nullptr);
        OSSL_PROVIDER_load(ctx, "legacy");
        OSSL_PROVIDER_load(ctx, "default");
        return EVP_CIPHER_fetch(ctx, "BF-ECB", nullptr);
    }();
    if (!cipher)
        throw ECipherError(QStringLiteral("Шифр Blowfish недоступен (модуль legacy библиотеки OpenSSL не загружен)"));
    return cipher;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

ECipherError badCipherText()
{
    return ECipherError(QStringLiteral("Неверный шифрованный текст"));
}

}  // namespace

QByteArray TBlowfish::DefaultKey()
{
    return QByteArray(16, '\0');
}

const QChar TBlowfish::kOwnKeyMark = u'!';
const QChar TBlowfish::kKeyCheckMark = u'.';

TBlowfish::TBlowfish(const QByteArray &key) : key_(key), marked_(key != DefaultKey())
{
    if (key.size() < 4 || key.size() > 56)
        throw ECipherError(QStringLiteral("Недопустимая длина ключа шифра Blowfish"));
    blowfishEcb();
}

TBlowfish::~TBlowfish()
{
    if (!key_.isEmpty())
        OPENSSL_cleanse(key_.data(), static_cast<size_t>(key_.size()));
}

QByteArray TBlowfish::crypt(const QByteArray &in, bool encrypt) const
{
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    const auto *key = reinterpret_cast<const unsigned char *>(key_.constData());
    if (!ctx || !EVP_CipherInit_ex2(ctx.get(), blowfishEcb(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) ||
        !EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key_.size())) ||
        !EVP_CipherInit_ex2(ctx.get(), nullptr, key, nullptr, encrypt ? 1 : 0, nullptr) ||
        !EVP_CIPHER_CTX_set_padding(ctx.get(), 0))
        throw ECipherError(QStringLiteral("Ошибка инициализации шифра Blowfish"));
    QByteArray out(in.size() + kBlock, '\0');
    int n1 = 0, n2 = 0;
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    if (!EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char *>(in.constData()),
                          static_cast<int>(in.size())) ||
        !EVP_CipherFinal_ex(ctx.get(), o + n1, &n2))
        throw ECipherError(QStringLiteral("Ошибка шифра Blowfish"));
    out.truncate(n1 + n2);
    return out;
}

QByteArray TBlowfish::EncryptBytes(const QByteArray &plain) const
{
    // Whole blocks of text, then one block holding the rest of the text,
    // zeros, and the number of text bytes in it as its last byte.
    const qsizetype tail = plain.size() % kBlock;
    QByteArray padded = plain;
    padded.append(QByteArray(kBlock - tail, '\0'));
    padded[padded.size() - 1] = static_cast<char>(tail);
    QByteArray out = crypt(padded, true);
    OPENSSL_cleanse(padded.data(), static_cast<size_t>(padded.size()));
    return out;
}

QByteArray TBlowfish::DecryptBytes(const QByteArray &cipher) const
{
    if (cipher.isEmpty() || cipher.size() % kBlock != 0)
        throw badCipherText();
    QByteArray plain = crypt(cipher, false);
    const int tail = static_cast<unsigned char>(plain.at(plain.size() - 1));
    bool valid = tail < kBlock;
    // The fill between the text's bytes and the count is zeros: a text read
    // with a wrong key rarely passes both tests.
    for (qsizetype i = plain.size() - kBlock + tail; valid && i < plain.size() - 1; ++i)
        valid = plain.at(i) == '\0';
    if (!valid) {
        OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
        throw badCipherText();
    }
    plain.truncate(plain.size() - kBlock + tail);
    return plain;
}

QString TBlowfish::encryptPlain(const QString &text) const
{
    int bad = -1;
    QByteArray bytes = toCp1251(text, &bad);
    if (bad >= 0)
        throw ECipherError(QStringLiteral("Текст содержит символы, которых нет в кодировке Windows-1251"));
    const QByteArray cipher = EncryptBytes(bytes);
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    return QString::fromLatin1(cipher.toBase64());
}

QString TBlowfish::EncryptString(const QString &text) const
{
    const QString cipher = encryptPlain(text);
    return marked_ ? kOwnKeyMark + cipher + kKeyCheckMark + keyCheck() : cipher;
}

// Eight hex digits of a digest of the key: tells a text enciphered with
// another key (one that held for one run only, or another installation's)
// for certain.  The padding alone lets about one such text in 256 through
// as garbage.
QString TBlowfish::keyCheck() const
{
    static const char tag[] = "qz cipher key check";
    QByteArray data(tag, sizeof tag - 1);
    data.append(key_);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()), digest);
    OPENSSL_cleanse(data.data(), static_cast<size_t>(data.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), 4).toHex().toUpper());
}

QString TBlowfish::decryptMarked(const QString &text) const
{
    const qsizetype dot = text.indexOf(kKeyCheckMark);
    if (dot < 0)
        return decryptPlain(text);  // written before the check was added
    if (text.mid(dot + 1).compare(keyCheck(), Qt::CaseInsensitive) != 0)
        throw badCipherText();
    return decryptPlain(text.left(dot));
}

QString TBlowfish::decryptPlain(const QString &base64) const
{
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw badCipherText();
    return fromCp1251(DecryptBytes(*decoded));
}

namespace {

// Control characters other than tab and line ends: what a text read with the
// wrong key shows and a stored secret never holds.
bool looksGarbled(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\r' && c != u'\n')
            return true;
    return false;
}

}  // namespace

void TBlowfish::SetLegacyKey(const QByteArray &key)
{
    if (key == key_)
        legacy_.reset();
    else
        legacy_ = std::make_unique<TBlowfish>(key);
}

// Each text is read with exactly one key: the marked form with the own key,
// the old form with the old key (or with the own key when it is the old
// one).  A wrong key is never tried, so no text is misread because a wrong
// key's result happened to pass the padding checks.
QString TBlowfish::DecryptString(const QString &cipherText, bool *legacy) const
{
    if (legacy)
        *legacy = false;
    const QString t = cipherText.trimmed();
    if (t.startsWith(kOwnKeyMark))
        return decryptMarked(t.mid(1));
    if (!legacy_)
        return decryptPlain(t);
    if (legacy)
        *legacy = true;
    // Unmarked: the old key's form.  The versions just before the mark wrote
    // the own key's texts unmarked too; a text that the old key cannot read
    // (bad padding, or control characters no stored secret holds) is one of
    // those, read with the own key and best written again with the mark.
    QString old;
    bool oldOk = false;
    try {
        old = legacy_->decryptPlain(t);
        oldOk = true;
    } catch (const ECipherError &) {
    }
    if (oldOk && !looksGarbled(old))
        return old;
    try {
        return decryptPlain(t);
    } catch (const ECipherError &) {
        if (oldOk)
            return old;
        throw;
    }
}

bool TBlowfish::TryEncryptString(const QString &text, QString &cipherText) const
{
    try {
        cipherText = EncryptString(text);
        return true;
    } catch (const ECipherError &) {
        return false;
    }
}

bool TBlowfish::TryDecryptString(const QString &cipherText, QString &text, bool *legacy) const
{
    try {
        text = DecryptString(cipherText, legacy);
        return true;
    } catch (const ECipherError &) {
        return false;
    }
}

bool TBlowfish::TryEncryptStringLike(const QString &text, const QString &sample, QString &cipherText) const
{
    if (legacy_ && IsOldCipherForm(sample))
        return legacy_->TryEncryptString(text, cipherText);
    const QString t = sample.trimmed();
    if (marked_ && t.startsWith(kOwnKeyMark) && !t.contains(kKeyCheckMark)) {
        // The marked form written before the key check: compared as it is.
        try {
            cipherText = kOwnKeyMark + encryptPlain(text);
            return true;
        } catch (const ECipherError &) {
            return false;
        }
    }
    return TryEncryptString(text, cipherText);
}

bool TBlowfish::IsOldCipherForm(const QString &cipherText)
{
    const QString t = cipherText.trimmed();
    return !t.isEmpty() && !t.startsWith(kOwnKeyMark);
}

bool CipherKeyFromSetting(const QString &setting, QByteArray &key)
{
    key = TBlowfish::DefaultKey();
    const QString s = setting.trimmed();
    if (s.isEmpty())
        return true;
    if (s.size() % 2 != 0 || s.size() < 8 || s.size() > 112)
        return false;
    for (QChar c : s)
        if (!QStringLiteral("0123456789abcdefABCDEF").contains(c))
            return false;
    key = QByteArray::fromHex(s.toLatin1());
    return true;
}

namespace {
// Set when the installation's key could not be kept in its file.
std::atomic<bool> keyForThisRunOnly{false};
// Why, for the user (set with it, on the interface thread).
QString keyForThisRunOnlyReason;

QString folderOf(const QString &fileName)
{
    return QFileInfo(fileName).absolutePath();
}


// Writes the key file whole or not at all: a new file beside it, flushed to
// the disk, then linked under the key's name (which fails when another
// start made the file meanwhile: errno EEXIST).  A key file is never seen
// half written, and never replaced.  Returns 0 or the errno.
int writeKeyFile(const QString &fileName, const QByteArray &text)
{
    const QString folder = folderOf(fileName);
    QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.qz.key.XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // for the owner only
    if (fd < 0)
        return errno;
    int err = 0;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        err = errno;
    if (!err && ::write(fd, text.constData(), static_cast<size_t>(text.size())) != text.size())
        err = errno ? errno : EIO;
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::link(temp.constData(), QFile::encodeName(fileName).constData()) != 0)
        err = errno;
    ::unlink(temp.constData());
    if (err)
        return err;
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return 0;
}

}  // namespace

bool CipherKeyForThisRunOnly()
{
    return keyForThisRunOnly.load();
}

QString InstallationKeyFileName()
{
    return ProgramFolder() + QStringLiteral("qz.key");
}

QString RunOnlyKeyStartMessage()
{
    const QString why = keyForThisRunOnlyReason.isEmpty()
                            ? QStringLiteral("нет доступа на запись в папку программы или к этому файлу")
                            : keyForThisRunOnlyReason;
    return QStringLiteral("Не удалось сохранить ключ шифрования в файле %1 (%2): пароли, сохранённые в настройках во "
                          "время этой работы программы, при следующем запуске прочитать не удастся.")
        .arg(InstallationKeyFileName(), why);
}

QString RunOnlyKeySaveMessage()
{
    return QStringLiteral("Ключ шифрования действует только до конца этой работы программы (его не удалось сохранить "
                          "в файле %1): сохранённые пароли и данные входа СМС-шлюза при следующем запуске прочитать "
                          "не удастся, их придётся ввести снова.")
        .arg(InstallationKeyFileName());
}

QByteArray InstallationKey(const QString &fileName, bool *kept, QString *why)
{
    if (kept)
        *kept = true;
    if (why)
        why->clear();
    auto runOnly = [kept, why](const QByteArray &key, const QString &reason) {
        if (kept)
            *kept = false;
        if (why)
            *why = reason;
        return key;
    };
    auto randomKey = [] {
        QByteArray key(16, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), static_cast<int>(key.size())) != 1)
            throw ECipherError(QStringLiteral("Не удалось получить случайный ключ шифрования"));
        return key;
    };
    const QByteArray native = QFile::encodeName(fileName);
    QString reason;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QFileInfo info(fileName);
        if (info.isDir()) {
            // Never taken for a program folder that cannot be written.
            QZ_TRACE(QStringLiteral("Blowfish: a folder stands in the key file's place; the key holds for this run only"));
            return runOnly(randomKey(), QStringLiteral("на месте этого файла находится папка с тем же именем"));
        }
        QFile f(fileName);
        if (info.isFile() && f.size() <= 256 && f.open(QIODevice::ReadOnly)) {
            QByteArray key;
            const QString text = QString::fromLatin1(f.readAll()).trimmed();
            f.close();
            if (!text.isEmpty() && CipherKeyFromSetting(text, key)) {
                struct stat st;
                if (::stat(native.constData(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)))
                    ::chmod(native.constData(), S_IRUSR | S_IWUSR);
                return key;
            }
            QZ_TRACE(QStringLiteral("Blowfish: the key file is damaged; a new key is made"));
            QFile::remove(fileName);
        } else if (info.isFile() && f.size() <= 256) {
            reason = QStringLiteral("этот файл нельзя прочитать: ") + f.errorString();
            break;
        } else if (info.isSymLink() && !info.exists()) {
            reason = QStringLiteral("это ссылка на файл, которого нет");
            break;
        } else if (info.exists() && !info.isFile()) {
            reason = QStringLiteral("на месте этого файла находится не файл");
            break;
        } else if (info.isFile()) {
            QZ_TRACE(QStringLiteral("Blowfish: the key file is damaged; a new key is made"));
            QFile::remove(fileName);
        }
        // Made once: 16 random bytes, for the owner only from the start.
        const QByteArray key = randomKey();
        const int err = writeKeyFile(fileName, key.toHex().toUpper() + '\n');
        if (err == EEXIST)
            continue;  // made meanwhile by another start (or a link to nowhere): read it
        if (err) {
            QZ_TRACE(QStringLiteral("Blowfish: the key file cannot be made; the key holds for this run only"));
            return runOnly(key, FileWriteFailureReason(err, folderOf(fileName)));
        }
        return key;
    }
    // Something that is no key file (a link to nowhere, a file this user
    // cannot read) stands in its place: never the built-in key.
    QZ_TRACE(QStringLiteral("Blowfish: the key file cannot be read or made; the key holds for this run only"));
    return runOnly(randomKey(), reason.isEmpty() ? QStringLiteral("его нельзя ни прочитать, ни создать") : reason);
}

void CreateBlowfish()
{
    if (Blowfish)
        return;
    const TIniFile ini(ProgramFolder() + QStringLiteral("qz.ini"));
    QByteArray key;
    const QString setting = ini.ReadString(QStringLiteral("Options"), QStringLiteral("CipherKey")).trimmed();
    const bool valid = CipherKeyFromSetting(setting, key);
    if (!valid)
        QZ_TRACE(QStringLiteral("Blowfish: the key setting [Options] CipherKey is not a valid key; the installation's key is used"));
    bool kept = true;
    QString why;
    if (!valid || setting.isEmpty())
        key = InstallationKey(InstallationKeyFileName(), &kept, &why);
    keyForThisRunOnlyReason = why;
    keyForThisRunOnly = !kept;
    Blowfish = new TBlowfish(key);
    // Values stored by earlier versions, under their fixed key, stay readable.
    Blowfish->SetLegacyKey(TBlowfish::DefaultKey());
    OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
}

void FreeBlowfish()
{
    delete Blowfish;
    Blowfish = nullptr;
    keyForThisRunOnly = false;
    keyForThisRunOnlyReason.clear();
}

const QString NotRememberedPassword = QStringLiteral("Tm90UmVtZW1iZXJlZA==");

QString StoredPasswordText(const QString &stored)
{
    QString plain;
    if (stored.isEmpty() || stored == NotRememberedPassword || !Blowfish || !Blowfish->TryDecryptString(stored, plain))
        return QString();
    return plain;
}

QStringList UnreadableRememberedSecrets(const TIniFile &ini)
{
    struct Secret {
        const char *section, *ident, *name;
    };
    static const Secret secrets[] = {
        {"Server", "Password", "пароль входа на сервер базы данных (qz.ini, [Server] Password)"},
        {"Options", "Password", "пароль сервера SMTP"},
        {"Options", "SMS_Password", "пароль СМС-шлюза"},
    };
    QStringList out;
    if (!Blowfish)
        return out;
    for (const Secret &x : secrets) {
        const QString stored = ini.ReadString(QString::fromLatin1(x.section), QString::fromLatin1(x.ident)).trimmed();
        QString plain;
        // Only a value in the form of the installation's key: one of the
        // old fixed key is read by it, and a plain value is no secret.
        if (stored.isEmpty() || stored == NotRememberedPassword || TBlowfish::IsOldCipherForm(stored) ||
            Blowfish->TryDecryptString(stored, plain))
            continue;
        out << QString::fromUtf8(x.name);
    }
    return out;
}

QString UnreadableSecretsMessage(const QStringList &names)
{
    return QStringLiteral("Запомненные пароли не удалось прочитать: они были зашифрованы ключом, который не "
                          "сохранился (ключ действовал только до конца той работы программы). Их нужно ввести "
                          "снова: %1.")
        .arg(names.join(QStringLiteral(", ")));
}

bool ReadEncipheredSetting(TIniFile &ini, const QString &section, const QString &ident, QString &plain)
{
    plain.clear();
    const QString stored = ini.ReadString(section, ident, QString());
    if (stored.isEmpty())
        return false;
    if (!Blowfish)
        CreateBlowfish();
    bool legacy = false;
    if (!Blowfish || !Blowfish->TryDecryptString(stored, plain, &legacy)) {
        plain.clear();
        return false;
    }
    // A key that ends with this run would make the value unreadable at the
    // next start: it stays in the old form.
    if (legacy && CipherKeyForThisRunOnly()) {
        QZ_TRACE(QStringLiteral("qz.ini [%1] %2 stays in the old cipher form: the key holds for this run only")
                     .arg(section, ident));
    } else if (legacy) {
        QString fresh;
        if (Blowfish->TryEncryptString(plain, fresh)) {
            try {
                ini.WriteString(section, ident, fresh);
            } catch (const EIniFileException &) {
                QZ_TRACE(QStringLiteral("qz.ini [%1] %2 stays in the old cipher form: the file cannot be written")
                             .arg(section, ident));
            }
        }
    }
    return true;
}
