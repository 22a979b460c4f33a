// Shared set-up of the users, login and activity tests: the application
// object, a program folder of the test's own (QZ_HOME) and a database at the
// current schema version in either mode.
#pragma once

#include "activity.h"
#include "blowfish.h"
#include "dialogs.h"
#include "globals.h"
#include "schema_support.h"
#include "schemaupgrade.h"
#include "users.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace userstest {

inline QApplication &app()
{
    static int argc = 1;
    static char name[] = "test_users";
    static char *argv[] = {name, nullptr};
    // Never destroyed: input devices that the test helpers create must not
    // outlive it at exit.
    static QApplication *a = new QApplication(argc, argv);
    return *a;
}

// Puts every program-wide variable this area touches back to its start.
inline void resetGlobals()
{
    CurrentStaffId = 1;
    CurrentStaffName.clear();
    UsersPrm = 0;
    CurrentLang = QStringLiteral("rus");
    DatabaseCaption = QStringLiteral("Основная");
    PasswordChangeMode = false;
    PasswordSetMode = false;
    ApplyStaffRights(TStaffRights{});
}

// A fresh program folder; QZ_HOME points at it while the object lives.
class TempHome {
public:
    TempHome() : path_(qztest::makeTempDir(QStringLiteral("users-home"))), saved_(qgetenv("QZ_HOME"))
    {
        qputenv("QZ_HOME", QFile::encodeName(path_));
    }
    ~TempHome()
    {
        if (saved_.isNull())
            qunsetenv("QZ_HOME");
        else
            qputenv("QZ_HOME", saved_);
        QDir(path_).removeRecursively();
    }
    QString path() const { return path_; }
    QString ini() const { return path_ + QStringLiteral("/qz.ini"); }

private:
    QString path_;
    QByteArray saved_;
};

// A database at the current version, opened in the test's mode.  The
// upgraded database is made once per process and copied for each test.
class UsersDbTest : public ::testing::TestWithParam<qztest::Mode> {
protected:
    // The base is made before any test object (and its message responder)
    // exists: the responder of the making must not replace the test's own.
    static void SetUpTestSuite()
    {
        app();
        basePath();
    }
    void SetUp() override
    {
        if (GetParam() == qztest::Mode::Server && !qztest::serverAvailable())
            GTEST_SKIP() << "Firebird loopback server not started (run ./test.sh)";
        app();
        home_ = std::make_unique<TempHome>();
        resetGlobals();
        PasswordHashIterations = 1000;
        if (!Blowfish)
            CreateBlowfish();
        path_ = qztest::uniqueDbPath(QStringLiteral("users"));
        ASSERT_TRUE(QFile::copy(basePath(), path_));
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup |
                                         QFile::ReadOther | QFile::WriteOther);
        s = std::make_unique<schematest::Session>();
        s->open(GetParam(), path_, false);
    }
    void TearDown() override
    {
        FreeActivityThread();
        s.reset();
        if (!path_.isEmpty())
            QFile::remove(path_);
        home_.reset();
        resetGlobals();
    }

    static QString basePath()
    {
        static QString base = [] {
            // A failed step would otherwise wait for a click on its message.
            dlg::ScriptedResponder quiet;
            QString p;
            auto db = schematest::databaseAt(qztest::Mode::Embedded, kCurrentSchemaVersion, QStringLiteral("users-base"), &p);
            EXPECT_EQ(schematest::schemaVersion(*db), kCurrentSchemaVersion);
            EXPECT_TRUE(quiet.texts().isEmpty()) << quiet.texts().join('|').toStdString();
            db.reset();
            return p;
        }();
        static struct Remover {
            ~Remover() { QFile::remove(base); }
        } remover;
        return base;
    }

    // A new user with the given stored password (null for none) and rights
    // (OWN_ONLY, READ_ONLY, FULL_ALL, EMAIL, SMS, CAN_DEL, CAN_EXCEL).
    int addStaff(const QString &name, const QVariant &pswd = QVariant(), const QList<QVariant> &rights = {0, 0, 1, 0, 0, 1, 0})
    {
        const int id = s->SelectString(QStringLiteral("select gen_id(SEQ_STAFFS, 1) from rdb$database")).toInt();
        QVariantList p{id, name, pswd};
        for (const QVariant &r : rights)
            p << r;
        s->ExecSQLP(QStringLiteral("insert into STAFFS (ID_STAFF, STAFF, STAFF_PSWD, OWN_ONLY, READ_ONLY, FULL_ALL, EMAIL, "
                                   "SMS, CAN_DEL, CAN_EXCEL) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    p);
        return id;
    }
    QString storedPassword(int id)
    {
        return s->SelectStringP(QStringLiteral("select STAFF_PSWD from STAFFS where ID_STAFF = ?"), {id});
    }
    void setStoredPassword(int id, const QVariant &v)
    {
        s->ExecSQLP(QStringLiteral("update STAFFS set STAFF_PSWD = ? where ID_STAFF = ?"), {v, id});
    }
    int count(const QString &sql, const QVariantList &params = {})
    {
        return s->SelectStringP(sql, params).toInt();
    }
    QString home() const { return home_->path(); }
    QString iniPath() const { return home_->ini(); }

    std::unique_ptr<schematest::Session> s;
    QString path_;

private:
    std::unique_ptr<TempHome> home_;
};

}  // namespace userstest
