// The new-database window: a copy of the template opened in place of the
// database that was open, and every refusal leaving things as they were.
#include "programfolder_fixture.h"
#include "schema_support.h"

#include "dbadmin.h"
#include "newdatabaseform.h"

#include <QLineEdit>

using qztest::Mode;
using namespace maintest;

namespace {

class NewDatabase : public ProgramFolder {
protected:
    void SetUp() override
    {
        prepare(Mode::Embedded);
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, home + "/NewBase.arh"));
        oldPath = home + "/old.FDB";
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, oldPath));
        QFile::setPermissions(oldPath, QFile::ReadOwner | QFile::WriteOwner);
        s.open(Mode::Embedded, oldPath, true);
        DatabaseAlias = "old";
    }
    schematest::Session s;
    QString oldPath;
};

}  // namespace

TEST_F(NewDatabase, CopiesTheTemplateAndOpensTheSameFile)
{
    TNewDatabaseForm f(s);
    int refreshed = 0;
    f.onReconnected = [&] { ++refreshed; };
    f.FormShow();
    f.Edit1->setText("Новая база");
    f.BitBtn1Click();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    const QString file = home + "/Новая база.FDB";
    EXPECT_EQ(f.CreatedFile, file);
    ASSERT_TRUE(s.FIB_DB.connected());
    EXPECT_EQ(s.FIB_DB.databaseName(), file);
    EXPECT_EQ(QFileInfo(s.SelectString("select rdb$get_context('SYSTEM', 'DB_NAME') from rdb$database")).canonicalFilePath(),
              QFileInfo(file).canonicalFilePath());
    EXPECT_EQ(schematest::schemaVersion(s), 18);  // upgraded on connect
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(DatabaseAlias, "Новая база");
    EXPECT_EQ(TIniFile(home + "/qz.ini").ReadString("Server", "Database"), "Новая база");
    EXPECT_TRUE(QFileInfo(home + "/Новая база_Attachmets").isDir());
    expectOwnerOnly(home + "/Новая база_Attachmets");
    // Start-up opens alias + ".FDB": the same file.
    EXPECT_TRUE(QFileInfo::exists(::ProgramFolder() + DatabaseAlias + kLocalDatabaseExtension));
    EXPECT_FALSE(QFileInfo::exists(home + "/Новая база.fdb"));
    expectOwnerOnly(file);
}

TEST_F(NewDatabase, BadNamesChangeNothing)
{
    QFile(home + "/Taken.fdb").open(QIODevice::WriteOnly);
    const std::pair<const char *, const char *> cases[] = {
        {"", "Наименование не может быть пустым!"},
        {"taken", "База данных с таким именем уже существует!"},
        {"old", "База данных с таким именем уже существует!"},
        {"../outside", "Наименование базы данных не может содержать символы / \\ : * ? \" < > |"},
        {"sub/inner", "Наименование базы данных не может содержать символы / \\ : * ? \" < > |"},
    };
    const QStringList before = QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QByteArray oldHash = fileHash(home + "/Taken.fdb");
    TNewDatabaseForm f(s);
    for (const auto &[name, message] : cases) {
        responder.clear();
        f.Edit1->setText(QString::fromUtf8(name));
        f.BitBtn1Click();
        EXPECT_EQ(responder.texts(), QStringList{QString::fromUtf8(message)}) << name;
        EXPECT_TRUE(f.CreatedFile.isEmpty());
    }
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(home).absolutePath() + "/outside.FDB"));
    EXPECT_EQ(fileHash(home + "/Taken.fdb"), oldHash);
    EXPECT_EQ(s.FIB_DB.databaseName(), oldPath);
    EXPECT_TRUE(s.FIB_DB.connected());
    EXPECT_EQ(DatabaseAlias, "old");
}

// A copy that cannot be opened: the window goes back to the database that
// was open and takes the copy and the settings back.
TEST_F(NewDatabase, FailedOpenReturnsToThePreviousDatabase)
{
    TIniFile(home + "/qz.ini").WriteString("Server", "Database", "old");
    {
        QFile junk(home + "/NewBase.arh");
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
        junk.write(QByteArray(20000, 'j'));
    }
    TNewDatabaseForm f(s);
    f.Edit1->setText("broken");
    f.BitBtn1Click();
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.startsWith("Не удалось открыть новую базу данных " + home + "/broken.FDB"))
        << responder.shown[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home + "/broken.FDB"));
    EXPECT_FALSE(QFileInfo::exists(home + "/broken_Attachmets"));
    EXPECT_EQ(DatabaseAlias, "old");
    EXPECT_EQ(TIniFile(home + "/qz.ini").ReadString("Server", "Database"), "old");
    ASSERT_TRUE(s.FIB_DB.connected());
    EXPECT_EQ(s.FIB_DB.databaseName(), oldPath);
    EXPECT_EQ(schematest::schemaVersion(s), 18);
}

TEST_F(NewDatabase, MissingTemplateIsReported)
{
    QFile::remove(home + "/NewBase.arh");
    TNewDatabaseForm f(s);
    f.Edit1->setText("fresh");
    f.BitBtn1Click();
    EXPECT_EQ(responder.texts(), QStringList{"Файл NewBase.arh не найден!!!"});
    EXPECT_FALSE(QFileInfo::exists(home + "/fresh.FDB"));
    EXPECT_EQ(s.FIB_DB.databaseName(), oldPath);
}
