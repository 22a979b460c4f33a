/*
 * Decides staff rights and checks staff passwords. StaffRightsOfRow reads rights from a STAFFS
 * row, where RightGranted accepts only the value 1 and the administrator gets AdministratorRights
 * whatever his columns say. ApplyStaffRights and CurrentStaffRights copy rights to and from the
 * program-wide Right* flags, which ViewingRightsOnly and CheckWriteAllowed read. formatHash writes
 * the stored password text and parseHash reads it back. CheckStaffPassword and LoginProof try that
 * hash form first and fall back to the older cipher text, handled through the shared Blowfish
 * object.
 */
#include "users.h"

#include "blowfish.h"
#include "dialogs.h"
#include "fbdb.h"
#include "globals.h"

#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace {

const QString kHashTag = QStringLiteral("pbkdf2-sha256");
constexpr int kSaltBytes = 16;
// Length of the PBKDF2 output; parseHash rejects a stored hash that decodes to any other length.
constexpr int kHashBytes = 32;
// Bounds of an iteration count read from the database: a stored form with a
// count outside them is not ours (and a huge count would stall the login).
constexpr int kMinIterations = 1;
constexpr int kMaxIterations = 10000000;

// The decoded fields of a stored hash, filled by parseHash only when every check passes.
struct ParsedHash {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

bool parseHash(const QString &stored, ParsedHash &out)
{
    // "$pbkdf2-sha256$<n>$<salt>$<hash>" splits into "", tag, n, salt, hash.
    const QStringList parts = stored.split(QLatin1Char('$'));
    // Any other layout fails here: an extra "$" part, no leading "$" (a non-empty first part), or
    // a different tag.
    if (parts.size() != 5 || !parts[0].isEmpty() || parts[1] != kHashTag)
        return false;
    bool ok = false;
    const int n = parts[2].toInt(&ok);
    if (!ok || n < kMinIterations || n > kMaxIterations)
        return false;
    // AbortOnBase64DecodingErrors makes a non-Base64 character fail the decode, and the result's
    // bool reports it. The salt may have any non-zero length, but the hash must decode to exactly
    // 32 bytes.
    const auto salt = QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto hash = QByteArray::fromBase64Encoding(parts[4].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !hash || salt.decoded.isEmpty() || hash.decoded.size() != kHashBytes)
        return false;
    out.iterations = n;
    out.salt = salt.decoded;
    out.hash = hash.decoded;
    return true;
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    // CRYPTO_memcmp takes time that depends only on the length, not on the first differing byte.
    // The sizes are compared first because it needs equal lengths.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

QString formatHash(int iterations, const QByteArray &salt, const QByteArray &hash)
{
    return QLatin1Char('$') + kHashTag + QLatin1Char('$') + QString::number(iterations) + QLatin1Char('$') +
           QString::fromLatin1(salt.toBase64()) + QLatin1Char('$') + QString::fromLatin1(hash.toBase64());
}

// Deciphers the old stored form; false when it is not our cipher text.
bool decipherOld(const QString &stored, QString &plain)
{
    // The shared Blowfish object is created on first need. If it is still null afterwards, the
    // stored text counts as not ours.
    if (!Blowfish)
        CreateBlowfish();
    return Blowfish && Blowfish->TryDecryptString(stored, plain);
}

}  // namespace

// ---- Rights -------------------------------------------------------------

QString AdministratorName()
{
    return QStringLiteral("Администратор");
}

bool IsAdministrator(int idStaff, const QString &name)
{
    // Both the id and the exact name must match; a row with id 1 but another name gets ordinary
    // rights.
    return idStaff == AdministratorStaffId && name == AdministratorName();
}

TStaffRights AdministratorRights()
{
    TStaffRights r;
    r.OwnOnly = false;
    r.ReadOnly = false;
    r.FullAll = true;
    r.Email = true;
    r.Sms = true;
    r.CanDel = true;
    r.CanExcel = true;
    return r;
}

bool RightGranted(const QVariant &v)
{
    // Null and invalid values deny before any conversion. Going through text makes integer 1 and
    // text " 1 " both count, while "1.0", "yes" or 2 fail the parse or the comparison.
    if (v.isNull() || !v.isValid())
        return false;
    bool ok = false;
    const qlonglong n = v.toString().trimmed().toLongLong(&ok);
    return ok && n == 1;
}

TStaffRights StaffRightsOfRow(fb::DataSet &row)
{
    // A null ID_STAFF becomes 0, which never equals AdministratorStaffId.
    const int id = row.fieldByName(QStringLiteral("ID_STAFF")).isNull()
                       ? 0
                       : row.fieldByName(QStringLiteral("ID_STAFF")).asInteger();
    const QString name = row.fieldByName(QStringLiteral("STAFF")).asString();
    if (IsAdministrator(id, name))
        return AdministratorRights();
    TStaffRights r;
    r.OwnOnly = RightGranted(row.fieldByName(QStringLiteral("OWN_ONLY")).value());
    r.ReadOnly = RightGranted(row.fieldByName(QStringLiteral("READ_ONLY")).value());
    r.FullAll = RightGranted(row.fieldByName(QStringLiteral("FULL_ALL")).value());
    r.Email = RightGranted(row.fieldByName(QStringLiteral("EMAIL")).value());
    r.Sms = RightGranted(row.fieldByName(QStringLiteral("SMS")).value());
    r.CanDel = RightGranted(row.fieldByName(QStringLiteral("CAN_DEL")).value());
    r.CanExcel = RightGranted(row.fieldByName(QStringLiteral("CAN_EXCEL")).value());
    return r;
}

void ApplyStaffRights(const TStaffRights &r)
{
    RightOwnOnly = r.OwnOnly;
    RightReadOnly = r.ReadOnly;
    RightFullAll = r.FullAll;
    RightEmail = r.Email;
    RightSms = r.Sms;
    RightCanDel = r.CanDel;
    RightCanExcel = r.CanExcel;
}

TStaffRights CurrentStaffRights()
{
    TStaffRights r;
    r.OwnOnly = RightOwnOnly;
    r.ReadOnly = RightReadOnly;
    r.FullAll = RightFullAll;
    r.Email = RightEmail;
    r.Sms = RightSms;
    r.CanDel = RightCanDel;
    r.CanExcel = RightCanExcel;
    return r;
}

// ---- Password hashing ---------------------------------------------------

int PasswordHashIterations = 600000;

QByteArray Pbkdf2Sha256(const QString &password, const QByteArray &salt, int iterations, int length)
{
    const QByteArray pw = password.toUtf8();
    // Qt::Uninitialized skips zero-filling; PBKDF2 either writes all length bytes or the call
    // throws.
    QByteArray out(length, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(pw.constData(), static_cast<int>(pw.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), length, reinterpret_cast<unsigned char *>(out.data())) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

QString HashStaffPassword(const QString &password, const QByteArray &salt, int iterations)
{
    return formatHash(iterations, salt, Pbkdf2Sha256(password, salt, iterations, kHashBytes));
}

QString HashStaffPassword(const QString &password)
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // RAND_bytes returns 1 only when it produced all 16 bytes. Any other result throws instead of
    // hashing with an unfilled salt.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), kSaltBytes) != 1)
        throw std::runtime_error("no random bytes for the password salt");
    // A zero or negative setting is raised to one iteration, so the stored count always passes
    // parseHash's lower bound.
    const int n = PasswordHashIterations < kMinIterations ? kMinIterations : PasswordHashIterations;
    return HashStaffPassword(password, salt, n);
}

bool IsPasswordHash(const QString &stored)
{
    ParsedHash h;
    return parseHash(stored, h);
}

TPasswordCheck CheckStaffPassword(const QString &stored, const QString &typed, bool *needsUpgrade)
{
    if (needsUpgrade)
        *needsUpgrade = false;
    // An empty column never matches, not even an empty typed password.
    if (stored.isEmpty())
        return TPasswordCheck::Mismatch;
    ParsedHash h;
    if (parseHash(stored, h))
        return sameBytes(Pbkdf2Sha256(typed, h.salt, h.iterations, kHashBytes), h.hash) ? TPasswordCheck::Match
                                                                                      : TPasswordCheck::Mismatch;
    // Any text that is not our hash form is flagged for upgrade before deciphering. needsUpgrade
    // is therefore true even when deciphering fails or the password is wrong.
    if (needsUpgrade)
        *needsUpgrade = true;
    QString plain;
    if (!decipherOld(stored, plain))
        return TPasswordCheck::Mismatch;
    // Both sides are compared as UTF-8 bytes through the same constant-time comparison as hashes.
    return sameBytes(plain.toUtf8(), typed.toUtf8()) ? TPasswordCheck::Match : TPasswordCheck::Mismatch;
}

bool StoredPasswordIsEmpty(const QString &stored)
{
    // An empty column gives false; otherwise the stored form is checked against the empty typed
    // password.
    return !stored.isEmpty() && CheckStaffPassword(stored, QString()) == TPasswordCheck::Match;
}

QString LoginProof(const QString &stored, const QString &typed)
{
    ParsedHash h;
    // For the hash form the proof is the whole stored text recomputed with the stored salt and
    // count, so it equals the column character for character only for the right password.
    if (parseHash(stored, h))
        return HashStaffPassword(typed, h.salt, h.iterations);
    if (!stored.isEmpty()) {
        if (!Blowfish)
            CreateBlowfish();
        QString cipher;
        // For the old form the typed password is enciphered through the shared Blowfish object,
        // guided by the stored text. If that fails, the fallback below is returned.
        if (Blowfish && Blowfish->TryEncryptStringLike(typed, stored, cipher))
            return cipher;
    }
    // Matches no stored form: ours start with "$pbkdf2" or are Base64.
    return QStringLiteral("$none");
}

bool ViewingRightsOnly()
{
    // Read-only counts only with logins on (UsersPrm 1); with logins off nobody is restricted.
    return UsersPrm == 1 && RightReadOnly;
}

bool CheckWriteAllowed()
{
    if (ViewingRightsOnly()) {
        dlg::warning(QStringLiteral("У вас есть права только на просмотр данных. Изменения не сохранены."),
                     QStringLiteral("Внимание!"));
        return false;
    }
    return true;
}
