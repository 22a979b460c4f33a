/*
 * Prepares each client test: one QApplication for the process, a fresh temporary program folder
 * exported as QZ_HOME, program globals reset to fixed values, and qz.ini and database files inside
 * that folder. SetUp must run before iniWrite, iniRead or the database helpers, because they all
 * build paths from folder. A database is either copied from a template for an embedded or server
 * start, or built empty with the tables start-up reads.
 */
#include "clients_fixture.h"

#include "blowfish.h"

#include "globals.h"
#include "guardedapp.h"
#include "inifile.h"
#include "trace.h"

#include <QApplication>
#include <QDir>

namespace qztest {

void ensureApp()
{
    // Static because QApplication keeps references to argc and argv for its whole life; locals
    // would dangle once this returns.
    static int argc = 1;
    static char arg0[] = "qz-test";
    static char *argv[] = {arg0, nullptr};
    // The fixture's constructor and SetUp both call this, so only the first call creates the
    // application.
    if (!QApplication::instance())
        new TGuardedApplication(argc, argv);
}

void ProgramFolderTest::SetUp()
{
    ensureApp();
    folder = makeTempDir("home");
    qputenv("QZ_HOME", folder.toLocal8Bit());
    resetGlobals();
}

void ProgramFolderTest::TearDown()
{
    qunsetenv("QZ_HOME");
}

void ProgramFolderTest::resetGlobals()
{
    UsersPrm = 0;
    CurrentStaffId = 1;
    CurrentStaffName.clear();
    RightOwnOnly = RightReadOnly = RightFullAll = false;
    RightEmail = RightSms = RightCanDel = RightCanExcel = true;
    DebugSwitch = false;
    DatabaseMode = "loc";
    CurrentLang = "rus";
}

void ProgramFolderTest::iniWrite(const QString &section, const QString &key, const QString &value)
{
    TIniFile(folder + "/qz.ini").WriteString(section, key, value);
}

QString ProgramFolderTest::iniRead(const QString &section, const QString &key, const QString &def)
{
    return TIniFile(folder + "/qz.ini").ReadString(section, key, def);
}

QString ProgramFolderTest::useTemplateDatabase(Mode mode, const QString &stem, const QString &templatePath)
{
    QString path;
    if (mode == Mode::Embedded) {
        path = folder + "/qz-demo.FDB";
    } else {
        path = uniqueDbPath(stem);
        iniWrite("Server", "Mode", "net");
        iniWrite("Server", "IP", qEnvironmentVariable("QZ_TEST_FB_HOST"));
        iniWrite("Server", "Database", path);
        iniWrite("Server", "User", qEnvironmentVariable("QZ_TEST_FB_USER"));
        // The password is written encrypted through the shared Blowfish object, which exists only
        // between CreateBlowfish and FreeBlowfish.
        CreateBlowfish();
        iniWrite("Server", "Password", Blowfish->EncryptString(qEnvironmentVariable("QZ_TEST_FB_PASSWORD")));
        FreeBlowfish();
    }
    // QFile::copy does not overwrite, so a second embedded copy in one test returns empty.
    if (!QFile::copy(templatePath, path))
        return QString();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    return path;
}

QString ProgramFolderTest::makeLocalDatabase(const QString &alias, int usersPrm)
{
    const QString path = folder + "/" + alias + ".FDB";
    fb::Database db;
    configure(db, Mode::Embedded, path);
    db.createDatabase("WIN1251");
    QString options = "create table options (users_prm integer";
    // Twenty varchar(30) columns follow users_prm, e.g. "…, FIELD1 varchar(30), …, DATE4
    // varchar(30));".
    for (const char *f : {"FIELD1", "FIELD2", "FIELD3", "FIELD4", "FIELD5", "FIELD6", "LIST1", "LIST2", "LIST3", "LIST4",
                          "NUMBER1", "NUMBER2", "NUMBER3", "NUMBER4", "NUMBER5", "NUMBER6", "DATE1", "DATE2", "DATE3",
                          "DATE4"})
        options += QStringLiteral(", %1 varchar(30)").arg(f);
    options += ");";
    // The options statement fills %1 and usersPrm fills %2.
    fb::Script::run(db, QStringLiteral(R"(
        create table bd_version (id integer not null primary key, version integer, vdate timestamp);
        insert into bd_version (id, version) values (1, 21);
        %1
        insert into options (users_prm, list2) values (%2, 'Мой список');
    )").arg(options).arg(usersPrm));
    db.disconnect();
    return path;
}

}  // namespace qztest
