// Users, rights and staff passwords.
//
// The users are the rows of STAFFS.  With logins on (OPTIONS.USERS_PRM = 1)
// each user logs in with a password and works with the rights of his row; a
// right is granted only by the value 1.  The administrator is the row with
// ID_STAFF 1 named "Администратор": he has every right except the two
// restrictions (own-only and read-only), whatever his columns say.
//
// Passwords are kept in STAFFS.STAFF_PSWD as a salted one-way hash:
//   "$pbkdf2-sha256$<iterations>$<salt, Base64>$<hash, Base64>"
// (PBKDF2-HMAC-SHA256 over the UTF-8 bytes of the password, 16 bytes of
// random salt, 32 bytes of hash).  The login computes the same hash from the
// typed password with the stored salt and iterations and compares; DO_LOGIN
// receives that computed text and compares it with the column as it stands.
// A column in the older form (the shared Blowfish cipher text, Base64) is
// still accepted: it is deciphered and compared once, and a successful login
// replaces it by the hash.  Passwords are never traced, shown or logged.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace fb {
class DataSet;
}

// ---- Rights -------------------------------------------------------------

constexpr int AdministratorStaffId = 1;
// "Администратор"
QString AdministratorName();
bool IsAdministrator(int idStaff, const QString &name);

struct TStaffRights {
    bool OwnOnly = false;
    bool ReadOnly = false;
    bool FullAll = false;
    bool Email = false;
    bool Sms = false;
    bool CanDel = false;
    bool CanExcel = false;
    bool operator==(const TStaffRights &) const = default;
};

// Every right but own-only and read-only.
TStaffRights AdministratorRights();
// True only for the value 1 (an integer or a text "1"); 0, null, 3 or
// anything else denies.
bool RightGranted(const QVariant &columnValue);
// The rights of the current row of a data set over STAFFS (columns OWN_ONLY,
// READ_ONLY, FULL_ALL, EMAIL, SMS, CAN_DEL, CAN_EXCEL; ID_STAFF and STAFF
// decide the administrator).
TStaffRights StaffRightsOfRow(fb::DataSet &staffRow);
// Copies the rights into RightOwnOnly ... RightCanExcel.
void ApplyStaffRights(const TStaffRights &rights);
// The program-wide flags as they stand.
TStaffRights CurrentStaffRights();
// With logins on and viewing rights only (nothing of the user is written).
bool ViewingRightsOnly();
// With logins on and viewing rights only: says so ("... Изменения не
// сохранены.") and returns false; true when the user may write.
bool CheckWriteAllowed();

// ---- Password hashing ---------------------------------------------------

// Iterations of new hashes.  Stored hashes carry their own count, so a change
// here never locks anybody out.  Tests lower it to keep their run short.
extern int PasswordHashIterations;

// PBKDF2-HMAC-SHA256 of the UTF-8 password; raises std::runtime_error when
// OpenSSL fails.
QByteArray Pbkdf2Sha256(const QString &password, const QByteArray &salt, int iterations, int length = 32);

// A new stored form with fresh random salt.
QString HashStaffPassword(const QString &password);
// The stored form for a given salt and iteration count.
QString HashStaffPassword(const QString &password, const QByteArray &salt, int iterations);

// True when the stored text is in the hash form (it can never be Base64
// cipher text: "$" is not a Base64 character).
bool IsPasswordHash(const QString &stored);

enum class TPasswordCheck {
    Match,     // the typed password is the stored one
    Mismatch,  // it is not (also: nothing stored, or a stored text that is
               // neither a hash of ours nor our cipher text)
};

// Compares the typed password with the stored form (hash or old cipher
// text) without revealing timing of the comparison.  needsUpgrade is set
// when the stored form is the old cipher text (whatever the outcome).
TPasswordCheck CheckStaffPassword(const QString &stored, const QString &typed, bool *needsUpgrade = nullptr);

// True when the stored form holds the empty password (a user whose password
// was set to nothing enters without typing one).
bool StoredPasswordIsEmpty(const QString &stored);

// What DO_LOGIN receives for the typed password: the hash of it under the
// stored salt and iterations (so it equals the column exactly when the
// password is right); the old cipher text of it when the column is in that
// form; for an empty column a text that matches nothing.
QString LoginProof(const QString &stored, const QString &typed);
