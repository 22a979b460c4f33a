// A program folder of a test's own for the backup, restore and new-database
// windows: the globals of the mode and the server login in qz.ini the way
// the program keeps it.
#pragma once

#include "blowfish.h"
#include "dialogs.h"
#include "globals.h"
#include "inifile.h"
#include "maintenance_support.h"
#include "testdb.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace maintest {

inline QString env(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

inline QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(&f);
    return h.result();
}

inline void expectOwnerOnly(const QString &path)
{
    SCOPED_TRACE(path.toStdString());
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions{});
}

// A program folder of its own, the globals of the mode, and the server
// login in qz.ini the way the program keeps it.
class ProgramFolder : public ::testing::Test {
protected:
    void prepare(qztest::Mode m)
    {
        ensureApp();
        home = qztest::makeTempDir("home");
        qputenv("QZ_HOME", home.toLocal8Bit());
        FreeBlowfish();
        DatabaseMode = m == qztest::Mode::Server ? "net" : "loc";
        BasePath = ::ProgramFolder();
        CurrentLang = "rus";
        if (m == qztest::Mode::Server) {
            CreateBlowfish();
            TIniFile ini(home + "/qz.ini");
            ini.WriteString("Server", "IP", env("QZ_TEST_FB_HOST"));
            ini.WriteString("Server", "User", env("QZ_TEST_FB_USER"));
            ini.WriteString("Server", "Password", Blowfish->EncryptString(env("QZ_TEST_FB_PASSWORD")));
        }
    }
    void TearDown() override
    {
        // The cipher object holds this folder's key; the next case makes its
        // own, in its own folder (never beside the test program).
        FreeBlowfish();
        qunsetenv("QZ_HOME");
        if (!home.isEmpty())
            QDir(home).removeRecursively();
    }
    QString home;
    dlg::ScriptedResponder responder;
};

}  // namespace maintest
