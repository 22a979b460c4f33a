// The shared string cipher: Blowfish (OpenSSL, legacy provider) in
// electronic-code-book mode over the Windows-1251 bytes of a text, the last
// block zero-filled with the count of its text bytes in its last byte (there
// is always such a block), the cipher bytes as Base64 text.  The same text
// always gives the same cipher text under the same key, which lets every
// workstation read what another one stored.
//
// Texts enciphered with any key but the fixed key of earlier versions carry
// the mark "!" before their Base64 text; Base64 has no "!", so a text of
// earlier versions never starts with it.  Each text is thus read with
// exactly one key: a marked one with the own key, an unmarked one with the
// old fixed key.  (The versions just before the mark wrote the own key's
// texts unmarked; an unmarked text that the old key cannot read is read with
// the own key and reported as one to write again.)
//
// The key is a setting: qz.ini [Options] CipherKey, 8 to 112 hexadecimal
// digits (4 to 56 bytes).  Without it the installation's own key is used: 16
// random bytes made on first use and kept, as hexadecimal text, in "qz.key"
// in the program folder, readable by its owner only.  Keys and plain texts
// are never traced.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

// A text the cipher cannot take (characters outside Windows-1251), a cipher
// text that is not one of ours (bad Base64, length, padding or key), or a
// key of a length Blowfish does not allow.
class ECipherError : public std::runtime_error {
public:
    explicit ECipherError(const QString &msg) : std::runtime_error(msg.toStdString()), msg_(msg) {}
    QString message() const { return msg_; }

private:
    QString msg_;
};

class TBlowfish {
public:
    // Sixteen zero bytes: the fixed key of earlier versions, and the key of
    // the setting's default.
    static QByteArray DefaultKey();

    // Raises ECipherError for a key outside 4..56 bytes.
    explicit TBlowfish(const QByteArray &key = DefaultKey());
    ~TBlowfish();
    TBlowfish(const TBlowfish &) = delete;
    TBlowfish &operator=(const TBlowfish &) = delete;

    // The mark before the Base64 text of a text enciphered with a key other
    // than the old fixed one.
    static const QChar kOwnKeyMark;
    // Between the Base64 text and the check of the key that enciphered it.
    static const QChar kKeyCheckMark;

    // The key earlier versions of the program enciphered with (the fixed
    // built-in key).  When set, a text without the mark is read with it
    // (and only with it): values stored before the upgrade stay readable
    // and are written again under the own key.  Texts are always enciphered
    // with the own key.  Set before the object is shared.
    void SetLegacyKey(const QByteArray &key);
    bool HasLegacyKey() const { return legacy_ != nullptr; }

    // Safe to call from several threads at once.  *legacy (when given)
    // tells whether the text was read with the legacy key (it is in the old
    // form and is best written again).
    QString EncryptString(const QString &text) const;  // raises ECipherError
    QString DecryptString(const QString &cipherText, bool *legacy = nullptr) const;  // raises ECipherError
    bool TryEncryptString(const QString &text, QString &cipherText) const;
    bool TryDecryptString(const QString &cipherText, QString &text, bool *legacy = nullptr) const;
    // Enciphers with the key that reads `sample` (the legacy key when only
    // it does): a typed password compared with a stored cipher text.
    bool TryEncryptStringLike(const QString &text, const QString &sample, QString &cipherText) const;
    // A non-empty text without the mark: the form of earlier versions.
    static bool IsOldCipherForm(const QString &cipherText);

    // The byte layer under the strings (padding included, no Base64).
    QByteArray EncryptBytes(const QByteArray &plain) const;
    // Raises ECipherError for a cipher that is not a whole number of blocks
    // or whose last block does not decode to a valid count followed by the
    // zero fill.
    QByteArray DecryptBytes(const QByteArray &cipher) const;

private:
    QByteArray crypt(const QByteArray &in, bool encrypt) const;
    QString encryptPlain(const QString &text) const;
    QString decryptPlain(const QString &base64) const;
    QString decryptMarked(const QString &text) const;
    QString keyCheck() const;
    QByteArray key_;
    bool marked_;
    std::unique_ptr<TBlowfish> legacy_;
};

// Reads the key setting ("" = none).  Returns the built-in key when the
// setting is empty; returns false (and the built-in key) when the setting is
// not a valid key.
bool CipherKeyFromSetting(const QString &setting, QByteArray &key);

// The not-remembered marker of qz.ini [Options] Password and SMS_Password:
// stored in place of a cipher text when the user chose not to keep the
// password.  It is Base64 of a length no cipher text has, so a reader that
// only deciphers gets a failure (no password) from it as well.
extern const QString NotRememberedPassword;
// The plain password a stored value stands for: "" for the marker, an empty
// or undecipherable value.
QString StoredPasswordText(const QString &stored);

// Reads an enciphered setting into `plain` (false when it is missing or
// cannot be deciphered).  A value in the old form is written again in the
// new one (unless the file is kept read-only), so that it no longer depends
// on the old fixed key.
class TIniFile;
bool ReadEncipheredSetting(TIniFile &ini, const QString &section, const QString &ident, QString &plain);

// The shared cipher object; exists from start-up to the end of the run.
extern TBlowfish *Blowfish;

// The key kept in the file (made there when missing or damaged; tightened to
// its owner when found looser).  A new key file is written whole before it
// takes the key's name (never seen half written, never replaced).  When the
// file can be neither read nor made (a program folder this user cannot
// write, a full disk, a folder in the key's place), a random key for this
// run only is returned, *kept (when given) is false and *why says why.
QByteArray InstallationKey(const QString &fileName, bool *kept = nullptr, QString *why = nullptr);
// "qz.key" in the program folder.
QString InstallationKeyFileName();
// True when Blowfish runs on an installation key that could not be kept:
// what it enciphers in this run cannot be read at the next start.
bool CipherKeyForThisRunOnly();
// What the user is told of such a key: once at start, and at each save of
// a secret in such a run.
QString RunOnlyKeyStartMessage();
QString RunOnlyKeySaveMessage();

// The passwords remembered in the settings file (of the database server,
// the SMTP server and the SMS gateway) that are stored under an
// installation's key but cannot be read with this run's key: stored in a
// run whose key could not be kept.  Their names for the user, in a fixed
// order; empty without Blowfish.
QStringList UnreadableRememberedSecrets(const TIniFile &ini);
// What the start says of them, once.
QString UnreadableSecretsMessage(const QStringList &names);

// Creates Blowfish unless it exists, with the key from qz.ini in the program
// folder, else the installation's key.  An invalid key setting is traced
// (never its value) and the installation's key used.
void CreateBlowfish();
// Frees Blowfish and empties the variable.
void FreeBlowfish();
