// Staff passwords (salted hash, the old cipher form) and rights, without a
// database.
#include "blowfish.h"
#include "globals.h"
#include "users.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each case in a program folder of its own: the cipher's key file is made
// there, never beside the test program.
class Passwords : public ::testing::Test {
protected:
    // The iteration count is lowered to keep each hash fast, and the old value is saved for
    // TearDown. QZ_HOME is switched before CreateBlowfish, so the key file is made in the
    // temporary folder. FreeBlowfish first drops any cipher left by an earlier case.
    void SetUp() override
    {
        saved_ = PasswordHashIterations;
        PasswordHashIterations = 1000;
        savedHome_ = qgetenv("QZ_HOME");
        ASSERT_TRUE(home_.isValid());
        qputenv("QZ_HOME", QFile::encodeName(home_.path()));
        FreeBlowfish();
        CreateBlowfish();
    }
    void TearDown() override
    {
        PasswordHashIterations = saved_;
        // The cipher is freed before QZ_HOME is restored, so the next case creates its own cipher
        // against its own folder.
        FreeBlowfish();
        if (savedHome_.isNull())
            qunsetenv("QZ_HOME");
        else
            qputenv("QZ_HOME", savedHome_);
    }
    // The global iteration count in force before the case.
    int saved_ = 0;
    QTemporaryDir home_;
    // Null when QZ_HOME was unset, which TearDown tells apart from an empty value.
    QByteArray savedHome_;
};

}  // namespace

// A known-answer check: one iteration and a 32-byte result, compared as hex.
TEST_F(Passwords, Pbkdf2MatchesTheStandardVector)
{
    // PBKDF2-HMAC-SHA256, P = "passwd", S = "salt", c = 1 (RFC 7914, 11).
    EXPECT_EQ(Pbkdf2Sha256(QStringLiteral("passwd"), QByteArrayLiteral("salt"), 1, 32).toHex(),
              QByteArrayLiteral("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"));
}

TEST_F(Passwords, HashIsSaltedVerifiesAndKeepsItsOwnIterationCount)
{
    const QString pw = QStringLiteral("Пароль-1 с пробелом");
    // Two hashes of the same password must differ, because each gets its own salt. The form is
    // "$pbkdf2-sha256$<count>$<salt>$<hash>".
    const QString a = HashStaffPassword(pw);
    const QString b = HashStaffPassword(pw);
    EXPECT_NE(a, b) << "each hash has its own salt";
    EXPECT_TRUE(a.startsWith(QStringLiteral("$pbkdf2-sha256$1000$")));
    EXPECT_TRUE(IsPasswordHash(a));
    EXPECT_FALSE(a.contains(pw));
    EXPECT_LE(a.size(), 100) << "fits STAFF_PSWD and DO_LOGIN's PASS";

    // upgrade starts true, to prove that a match on the hash form clears it.
    bool upgrade = true;
    EXPECT_EQ(CheckStaffPassword(a, pw, &upgrade), TPasswordCheck::Match);
    EXPECT_FALSE(upgrade);
    // The upgrade pointer is optional.
    EXPECT_EQ(CheckStaffPassword(b, pw), TPasswordCheck::Match);
    EXPECT_EQ(CheckStaffPassword(a, pw.toUpper()), TPasswordCheck::Mismatch) << "case-sensitive";
    EXPECT_EQ(CheckStaffPassword(a, pw + QStringLiteral(" ")), TPasswordCheck::Mismatch);
    // An empty typed password does not match a stored non-empty one.
    EXPECT_EQ(CheckStaffPassword(a, QString()), TPasswordCheck::Mismatch);

    // A hash made with another count still verifies after the default changed.
    PasswordHashIterations = 2000;
    EXPECT_EQ(CheckStaffPassword(a, pw), TPasswordCheck::Match);
    EXPECT_TRUE(HashStaffPassword(pw).startsWith(QStringLiteral("$pbkdf2-sha256$2000$")));
}

TEST_F(Passwords, MalformedStoredFormsNeverMatch)
{
    const QString good = HashStaffPassword(QStringLiteral("x"));
    // The leading $ makes parts[0] empty, so the salt is parts[3] and the hash is parts[4].
    const QStringList parts = good.split('$');
    const QString salt = parts[3], hash = parts[4];
    // Each entry differs from a valid hash in one respect only. Every one must be rejected as a
    // hash form, fail to match, and yield a login proof different from itself.
    const QStringList bad = {
        QString(),
        QStringLiteral("$pbkdf2-sha256$"),
        QStringLiteral("$pbkdf2-sha256$0$") + salt + '$' + hash,            // no iterations
        QStringLiteral("$pbkdf2-sha256$99999999$") + salt + '$' + hash,     // absurd count
        QStringLiteral("$pbkdf2-sha256$1000$") + salt + '$' + hash.left(20),  // short hash
        QStringLiteral("$pbkdf2-sha256$1000$$") + hash,                     // no salt
        QStringLiteral("$pbkdf2-sha1$1000$") + salt + '$' + hash,           // another function
        QStringLiteral("$pbkdf2-sha256$1000$") + salt + '$' + hash + "$x",  // extra part
        QStringLiteral("not base64 at all!"),
    };
    for (const QString &stored : bad) {
        EXPECT_FALSE(IsPasswordHash(stored)) << stored.toStdString();
        EXPECT_EQ(CheckStaffPassword(stored, QStringLiteral("x")), TPasswordCheck::Mismatch) << stored.toStdString();
        // If the proof of a malformed form equalled the column, a plain equality test on the
        // column would let the login through.
        EXPECT_NE(LoginProof(stored, QStringLiteral("x")), stored) << stored.toStdString();
    }
}

// The old form under this installation's key and under the fixed key of
// earlier versions (a database carried over from them).
TEST_F(Passwords, OldCipherFormIsReadAndFlaggedForReplacement)
{
    // The old form is built twice: once with this installation's key and once with
    // TBlowfish::DefaultKey.
    for (const QString &old : {Blowfish->EncryptString(QStringLiteral("Секрет")),
                               TBlowfish(TBlowfish::DefaultKey()).EncryptString(QStringLiteral("Секрет"))}) {
        SCOPED_TRACE(old.toStdString());
        ASSERT_FALSE(IsPasswordHash(old));
        bool upgrade = false;
        EXPECT_EQ(CheckStaffPassword(old, QStringLiteral("Секрет"), &upgrade), TPasswordCheck::Match);
        EXPECT_TRUE(upgrade);
        EXPECT_EQ(CheckStaffPassword(old, QStringLiteral("секрет"), &upgrade), TPasswordCheck::Mismatch);
        // The flag stays set on a mismatch too, so it depends only on the stored form, not on the
        // typed password.
        EXPECT_TRUE(upgrade);
        // DO_LOGIN compares the column as it stands: the old form is matched
        // by the cipher text of the right password only.
        EXPECT_EQ(LoginProof(old, QStringLiteral("Секрет")), old);
        EXPECT_NE(LoginProof(old, QStringLiteral("секрет")), old);
    }
}

TEST_F(Passwords, LoginProofEqualsTheColumnExactlyForTheRightPassword)
{
    const QString stored = HashStaffPassword(QStringLiteral("right"));
    EXPECT_EQ(LoginProof(stored, QStringLiteral("right")), stored);
    EXPECT_NE(LoginProof(stored, QStringLiteral("wrong")), stored);
    // Nothing stored: the proof matches no stored form, not even an empty one.
    EXPECT_FALSE(LoginProof(QString(), QString()).isEmpty());
    EXPECT_FALSE(IsPasswordHash(LoginProof(QString(), QStringLiteral("x"))));
}

TEST_F(Passwords, EmptyPasswordIsRecognisedInBothForms)
{
    // The empty password is recognised in the hash form and in the cipher form alike. A null
    // column counts as no password, which is not the same as the empty password.
    EXPECT_TRUE(StoredPasswordIsEmpty(HashStaffPassword(QString())));
    EXPECT_TRUE(StoredPasswordIsEmpty(Blowfish->EncryptString(QString())));
    EXPECT_FALSE(StoredPasswordIsEmpty(HashStaffPassword(QStringLiteral("a"))));
    EXPECT_FALSE(StoredPasswordIsEmpty(Blowfish->EncryptString(QStringLiteral("a"))));
    EXPECT_FALSE(StoredPasswordIsEmpty(QString())) << "no password at all is not the empty password";
}

TEST(Rights, OnlyTheValueOneGrants)
{
    struct Case {
        QVariant v;
        bool granted;
    } cases[] = {{1, true}, {QStringLiteral("1"), true}, {qlonglong(1), true}, {0, false}, {3, false},
                 {-1, false}, {QVariant(), false}, {QStringLiteral(""), false}, {QStringLiteral("x"), false}};
    // The int 1, the string "1" and qlonglong 1 grant. Zero, 3, -1, null, empty and "x" do not
    // grant.
    for (const Case &c : cases)
        EXPECT_EQ(RightGranted(c.v), c.granted) << c.v.toString().toStdString();
}

TEST(Rights, AdministratorIsIdOneWithHisNameAndHasAllButTheRestrictions)
{
    // The administrator requires both id 1 and the exact capitalised name; another case or another
    // id fails.
    EXPECT_TRUE(IsAdministrator(1, QStringLiteral("Администратор")));
    EXPECT_FALSE(IsAdministrator(1, QStringLiteral("администратор")));
    EXPECT_FALSE(IsAdministrator(2, QStringLiteral("Администратор")));
    const TStaffRights r = AdministratorRights();
    EXPECT_FALSE(r.OwnOnly);
    EXPECT_FALSE(r.ReadOnly);
    EXPECT_TRUE(r.FullAll && r.Email && r.Sms && r.CanDel && r.CanExcel);

    // Applying rights sets the current set and the globals such as RightCanExcel. Applying
    // default-constructed rights clears them, so later cases start with none.
    ApplyStaffRights(r);
    EXPECT_EQ(CurrentStaffRights(), r);
    EXPECT_TRUE(RightCanExcel);
    ApplyStaffRights(TStaffRights{});
    EXPECT_FALSE(RightFullAll || RightCanDel || RightEmail);
}
