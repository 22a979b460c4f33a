// Database files the program cannot serve, said in Russian before anything
// is lost: a file that is no database or whose path the engine reads as a
// server's, a "\" in a local database's name, a path longer than the engine
// or the server's file functions take, and a folder those functions may not
// use.
#include "clients_fixture.h"

#include "blowfish.h"
#include "dbadmin.h"
#include "desktopopener.h"
#include "globals.h"
#include "mainform.h"
#include "modal_driver.h"
#include "newdatabaseform.h"
#include "serverfiles.h"
#include "startup.h"

#include <QAction>
#include <QLineEdit>
#include <algorithm>
#include <optional>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <unistd.h>

using qztest::Mode;

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray templateBytes()
{
    QFile t(QZ_TEMPLATE_DB);
    return t.open(QIODevice::ReadOnly) ? t.readAll() : QByteArray();
}

// The template's page size, from its header page.
int templatePageSize()
{
    const QByteArray b = templateBytes();
    return static_cast<unsigned char>(b[16]) | static_cast<unsigned char>(b[17]) << 8;
}

// The template with its header's on-disk structure version set to that of
// a newer engine (13.0).
QByteArray newerEngineDatabase()
{
    QByteArray b = templateBytes();
    b[18] = 13;
    b[19] = char(0x80);
    b[64] = 0;
    b[65] = 0;
    return b;
}

// The template's header page followed by bytes of no kind (a file cut at
// its header and filled up by a damaged disk or copy), as long as the
// template, the same for the same seed.
QByteArray headerThenNoise(quint32 seed)
{
    const QByteArray b = templateBytes();
    QByteArray noise(b.size() - templatePageSize(), '\0');
    quint32 x = seed * 2654435761u;
    for (char &c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return b.left(templatePageSize()) + noise;
}

// What the embedded engine says as it opens the file; nothing when it opens.
std::optional<fb::Error> engineRefusal(const QString &path)
{
    fb::Database d;
    qztest::configure(d, Mode::Embedded, path);
    d.afterConnect = nullptr;
    try {
        d.connect();
        d.disconnect();
    } catch (const fb::Error &e) {
        return e;
    }
    return std::nullopt;
}

// Whether the engine took the file's noise for an encrypted page.
bool saysEncrypted(const fb::Error &e)
{
    return e.message().contains("page appears encrypted");
}

// What the engine would have said instead of the program's own words.
void expectNoEngineEnglish(const QString &text)
{
    for (const char *english : {"I/O error", "not a valid database", "Failed to locate host", "string right truncation",
                                "Текст длиннее", "crypt"})
        EXPECT_FALSE(text.contains(QString::fromUtf8(english))) << english << "\n" << text.toStdString();
}

class DatabaseFiles : public qztest::ProgramFolderTest {
protected:
    void TearDown() override
    {
        FileDialogs = {};
        if (form) {
            form->hide();
            form.reset();
        }
        Startup = {};
        ShutDown();
        for (const QString &d : made)
            QDir(d).removeRecursively();
        ProgramFolderTest::TearDown();
    }
    QString copyTemplate(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(QFile::copy(QZ_TEMPLATE_DB, path)) << path.toStdString();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }
    // A folder of the test's own under base, removed at its end.
    QString ownFolder(const QString &base)
    {
        made << base;
        QDir().mkpath(base);
        return base;
    }
    // Starts on the database qz.ini names (the demo database without it):
    // mode "loc", or mode "net" on the rig's server.  What start-up said is
    // kept in startBoxes.
    void start(Mode m, const QString &database = QString())
    {
        if (m == Mode::Server) {
            iniWrite("Server", "Mode", "net");
            iniWrite("Server", "IP", qEnvironmentVariable("QZ_TEST_FB_HOST"));
            iniWrite("Server", "User", qEnvironmentVariable("QZ_TEST_FB_USER"));
            CreateBlowfish();  // the program folder's key
            iniWrite("Server", "Password", Blowfish->EncryptString(qEnvironmentVariable("QZ_TEST_FB_PASSWORD")));
            FreeBlowfish();
        }
        if (!database.isEmpty())
            iniWrite("Server", "Database", database);
        responder.clear();
        int code = -1;
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        form->ConnectMaintenanceCommands();
        startBoxes = responder.texts();
        responder.clear();
        CurrentStaffName = "Администратор";
    }
    void openOther(const QString &path)
    {
        FileDialogs.openFile = [path](QWidget *, const QString &, const QString &, const QString &) { return path; };
        form->action("N_OpenOtherDB")->trigger();
    }
    // A client on the card, and a file added to it with the card's button.
    void addAttachment(int clientId, const QString &src)
    {
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, "
                       "ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (?, 'К', 'Клиент', 1, 1, 1, 1, 1, 1, "
                       "1, 1, 1)",
                       {clientId});
        form->QueryClients.close();
        form->QueryClients.open();
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {clientId}));
        form->AllRefresh(form->QueryClients);
        FileDialogs.openFile = [src](QWidget *, const QString &, const QString &, const QString &) { return src; };
        auto *add = form->controlAs<QToolButton>("SpeedButton_FileAdd");
        ASSERT_TRUE(add);
        QTest::mouseClick(add, Qt::LeftButton);
    }
    int attachmentRows() { return form->SelectStringP("select count(*) from CLIENT_FILES", {}).toInt(); }
    int exitRows()
    {
        return form->SelectStringP("select count(*) from USER_SESSIONS where TYPE_VISIT = ?", {QStringLiteral("Выход")})
            .toInt();
    }

    std::unique_ptr<TMainForm> form;
    QStringList startBoxes, made;
};

class DatabaseFilesBothModes : public DatabaseFiles, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override
    {
        DatabaseFiles::SetUp();
        QZ_REQUIRE_MODE(GetParam());
    }
};

}  // namespace

// "Открыть другую базу данных" on a file the engine cannot open as a
// database: said in Russian, naming the file, before the open database is
// left (its session goes on, nothing is written to qz.ini).
TEST_F(DatabaseFiles, FileThatCannotBeOpenedIsSaidBeforeTheSwitch)
{
    const QString open = copyTemplate(folder + "/qz-demo.FDB");
    ASSERT_NO_FATAL_FAILURE(start(Mode::Embedded));
    const QString dir = ownFolder(qztest::makeTempDir("other"));
    const QString colonDir = ownFolder(dir + "/d:x");
    struct Case {
        const char *what;
        QString path;
        std::function<void()> make;
        const char *reason;
    };
    const std::vector<Case> cases{
        {"an empty file", dir + "/empty.fdb", [&] { writeFile(dir + "/empty.fdb", {}); }, "пуст"},
        {"not a database", dir + "/junk.fdb", [&] { writeFile(dir + "/junk.fdb", QByteArray(20000, 'j')); },
         "не является файлом базы данных"},
        {"one page of a database cut short", dir + "/cut.fdb",
         [&] {
             QFile t(QZ_TEMPLATE_DB);
             ASSERT_TRUE(t.open(QIODevice::ReadOnly));
             writeFile(dir + "/cut.fdb", t.read(100));
         },
         "не является файлом базы данных"},
        {"a newer engine's database", dir + "/newer.fdb", [&] { writeFile(dir + "/newer.fdb", newerEngineDatabase()); },
         "записан более новой версией сервера баз данных Firebird (формат файла 13.0)"},
        {"a header's first bytes followed by junk", dir + "/header.fdb",
         [&] { writeFile(dir + "/header.fdb", templateBytes().left(20) + QByteArray(40000, 'j')); },
         "не является файлом базы данных"},
        {"a copy cut inside a page", dir + "/cutpage.fdb",
         [&] {
             const QByteArray b = templateBytes();
             writeFile(dir + "/cutpage.fdb", b.left(b.size() / 2 / templatePageSize() * templatePageSize() + 100));
         },
         "обрезан"},
        {"a colon in its name", dir + "/a:b.fdb", [&] { copyTemplate(dir + "/a:b.fdb"); }, "двоеточие"},
        {"a colon in its folder", colonDir + "/base.fdb", [&] { copyTemplate(colonDir + "/base.fdb"); }, "двоеточие"},
        {"a link to a path with a colon", dir + "/link.fdb",
         [&] {
             copyTemplate(colonDir + "/linked.fdb");
             ASSERT_TRUE(QFile::link(colonDir + "/linked.fdb", dir + "/link.fdb"));
         },
         "двоеточие"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        responder.clear();
        openOther(c.path);
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
        const QString text = responder.shown[0].text;
        EXPECT_TRUE(text.contains(c.path)) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.reason))) << text.toStdString();
        expectNoEngineEnglish(text);
        EXPECT_TRUE(form->FIB_DB.connected());
        EXPECT_EQ(form->FIB_DB.databaseName(), open);
        EXPECT_EQ(DatabaseAlias, "qz-demo");
        EXPECT_EQ(iniRead("Server", "Database", "<none>"), "<none>");
        // The database that was open was never left.
        EXPECT_EQ(exitRows(), 0);
    }
}

// Files whose header reads as a database but which the engine refuses when
// it opens them: a copy cut at a page's end, a header page followed by
// pages of junk.  At the start (with the qz.ini key that names the file)
// and through "Открыть другую базу данных" (and as the template of
// "Создать базу данных"): said in Russian, naming the file, the engine's
// words only as detail; the open database stays open.
TEST_F(DatabaseFiles, FilesTheEngineRefusesAreSaidInRussian)
{
    const QString dir = ownFolder(qztest::makeTempDir("refused"));
    const QByteArray b = templateBytes();
    const int page = templatePageSize();
    ASSERT_GT(b.size(), 4 * page);
    // Random bytes after the header: the first of them the engine takes
    // for an encrypted page.
    QByteArray encrypted;
    for (quint32 seed = 1; seed <= 32 && encrypted.isEmpty(); ++seed) {
        writeFile(dir + "/probe.fdb", headerThenNoise(seed));
        if (const auto e = engineRefusal(dir + "/probe.fdb"); e && saysEncrypted(*e))
            encrypted = headerThenNoise(seed);
    }
    ASSERT_FALSE(encrypted.isEmpty());
    const struct {
        const char *what;
        QString path;
        QByteArray bytes;
        const char *reason;
    } cases[] = {
        {"a copy cut at a page's end", dir + "/cut.fdb", b.left(b.size() / 2 / page * page), "файл обрезан или повреждён"},
        {"a header page followed by junk", dir + "/junk.fdb", b.left(page) + QByteArray(b.size() - page, 'j'),
         "файл не является файлом базы данных или повреждён"},
        {"a header page followed by random bytes read as encrypted", dir + "/noise.fdb", encrypted,
         "файл не является файлом базы данных или повреждён"},
    };
    const QString detail = "\n\nСообщение ядра базы данных: ";
    auto check = [&](const QString &text, const QString &path, const char *reason) {
        EXPECT_TRUE(text.startsWith("Не удалось открыть базу данных " + path + ":")) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(reason))) << text.toStdString();
        ASSERT_TRUE(text.contains(detail)) << text.toStdString();
        expectNoEngineEnglish(text.left(text.indexOf(detail)));
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(c.path, c.bytes);
        // Nothing the program looks at before the engine finds it.
        EXPECT_EQ(LocalDatabaseFileProblem(c.path), QString());
        iniWrite("Server", "Database", c.path);
        responder.clear();
        int code = -1;
        std::unique_ptr<TMainForm> refused(StartUp(code));
        EXPECT_FALSE(refused);
        EXPECT_EQ(code, 1);
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
        check(responder.shown[0].text, c.path, c.reason);
        EXPECT_TRUE(responder.shown[0].text.contains(LocalDatabaseKeyHint())) << responder.shown[0].text.toStdString();
        ShutDown();
    }
    const QString open = copyTemplate(folder + "/qz-demo.FDB");
    iniWrite("Server", "Database", "qz-demo");
    ASSERT_NO_FATAL_FAILURE(start(Mode::Embedded));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        responder.clear();
        openOther(c.path);
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        check(responder.shown[0].text, c.path, c.reason);
        EXPECT_TRUE(form->FIB_DB.connected());
        EXPECT_EQ(form->FIB_DB.databaseName(), open);
        EXPECT_EQ(iniRead("Server", "Database"), "qz-demo");
    }
    // A template of such bytes: "Создать базу данных" says the same of the
    // new file, which goes; the window stays for another name.
    writeFile(folder + "/NewBase.arh", encrypted);
    responder.clear();
    qztest::ModalDriver driver;
    driver.thenAs<TNewDatabaseForm>([&](TNewDatabaseForm *w) {
        QTest::keyClicks(w->Edit1, "fresh");
        QTest::keyClick(w->Edit1, Qt::Key_Return);
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        const QString text = responder.shown[0].text;
        EXPECT_TRUE(text.contains("файл не является файлом базы данных или повреждён")) << text.toStdString();
        expectNoEngineEnglish(text.left(text.indexOf(detail)));
        EXPECT_TRUE(w->isVisible());
        QTest::keyClick(w->Edit1, Qt::Key_Escape);
    });
    form->BD_CreateClick();
    EXPECT_TRUE(driver.done());
    EXPECT_FALSE(QFileInfo::exists(folder + "/fresh.FDB"));
    EXPECT_EQ(form->FIB_DB.databaseName(), open);
    EXPECT_EQ(iniRead("Server", "Database"), "qz-demo");
}

// A header page followed by random bytes: whatever the engine makes of the
// noise (in about half of such files a page it takes for encrypted, with no
// encryption named in the header), the file is said in Russian as no
// database or a damaged one.
TEST(LocalDatabaseRefusal, RandomBytesAfterTheHeaderAreADamagedFile)
{
    const QString dir = qztest::makeTempDir("noise");
    int encrypted = 0, other = 0;
    for (quint32 seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        const QString path = dir + "/noise.fdb";
        writeFile(path, headerThenNoise(seed));
        const std::optional<fb::Error> e = engineRefusal(path);
        ASSERT_TRUE(e.has_value());
        (saysEncrypted(*e) ? encrypted : other)++;
        EXPECT_EQ(LocalDatabaseRefusal(*e), "файл не является файлом базы данных или повреждён. Возьмите целую копию "
                                            "файла или восстановите базу данных из резервной копии.")
            << e->message().toStdString();
    }
    // Both kinds were met.
    EXPECT_GT(encrypted, 0);
    EXPECT_GT(other, 0);
    QDir(dir).removeRecursively();
}

// A "\" is a character of a Linux file name: the database is named by its
// whole name (title, qz.ini, backups).  The server's file functions read it
// as a folder separator, which would lead into another database's folders:
// those are refused, told once as the database opens and again where a file
// is added, and nothing is written there.
TEST_F(DatabaseFiles, BackslashInALocalNameIsPartOfTheName)
{
    EXPECT_EQ(LocalFileStem("/srv/a\\b.FDB"), "a\\b");
    EXPECT_EQ(LocalDatabaseAlias("/srv/a\\b.fdb"), "a\\b");
    EXPECT_EQ(DatabaseAliasStem("a\\b"), "a\\b");
    DatabaseMode = "net";
    EXPECT_EQ(DatabaseAliasStem("D:\\Data\\base.fdb"), "base");
    DatabaseMode = "loc";

    copyTemplate(folder + "/qz-demo.FDB");
    ASSERT_NO_FATAL_FAILURE(start(Mode::Embedded));
    const QString dir = ownFolder(qztest::makeTempDir("slash"));
    const QString other = copyTemplate(dir + "/b.fdb");
    const QString slashed = copyTemplate(dir + "/a\\b.fdb");
    Q_UNUSED(other);
    openOther(slashed);
    EXPECT_EQ(form->FIB_DB.databaseName(), slashed);
    EXPECT_EQ(DatabaseAlias, "a\\b");
    EXPECT_TRUE(form->windowTitle().contains("\"a\\b\"")) << form->windowTitle().toStdString();
    EXPECT_EQ(iniRead("Server", "Database"), slashed);
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Warning);
    EXPECT_TRUE(responder.shown[0].text.contains("обратная косая черта")) << responder.shown[0].text.toStdString();
    responder.clear();

    const QString src = folder + "/src/note.txt";
    writeFile(src, "x");
    ASSERT_NO_FATAL_FAILURE(addAttachment(5, src));
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(responder.shown[0].text.contains("обратная косая черта")) << responder.shown[0].text.toStdString();
    EXPECT_EQ(attachmentRows(), 0);
    // Neither the folders "a" and "b_Files" (those of a database "a/b.fdb"
    // and of "b.fdb") nor anything else was made beside the databases.
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              (QStringList{"a\\b.fdb", "b.fdb"}));

    // The next start opens it by the same whole name, and says the same once.
    form->hide();
    form.reset();
    ShutDown();
    ASSERT_NO_FATAL_FAILURE(start(Mode::Embedded));
    EXPECT_EQ(DatabaseAlias, "a\\b");
    ASSERT_EQ(startBoxes.size(), 1) << startBoxes.join("\n").toStdString();
    EXPECT_TRUE(startBoxes[0].contains("обратная косая черта"));
}

// A database whose path is longer than the 255 bytes the engine reports it
// in: its folder is the path the connection opened.  Files work as long as
// their paths fit in what the file functions take (a Cyrillic path longer
// than 255 bytes is shorter in characters); a path where they cannot fit is
// told once as the database opens, and where a file is added, in Russian.
TEST_P(DatabaseFilesBothModes, DatabasePathLongerThanTheEngineReports)
{
    const QString base = ownFolder(qztest::makeTempDir("long"));
    // Over 255 bytes whatever the length of the temporary folder, its
    // files' paths still well within 255 characters.
    const int letters = std::max<int>(100, (270 - int(base.toUtf8().size())) / 2);
    const QString cyrillic = copyTemplate(base + "/" + QString(letters, QChar(0x044F)) + "/base.fdb");
    ASSERT_GT(cyrillic.toUtf8().size(), 255);
    ASSERT_NO_FATAL_FAILURE(start(GetParam(), cyrillic));
    EXPECT_TRUE(startBoxes.isEmpty()) << startBoxes.join("\n").toStdString();
    EXPECT_EQ(GetServerDatabaseFolder(form->FIB_DB), QFileInfo(cyrillic).absolutePath() + "/");
    const QString src = folder + "/src/отчёт.txt";
    writeFile(src, "report");
    ASSERT_NO_FATAL_FAILURE(addAttachment(7, src));
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(attachmentRows(), 1);
    QFile stored(QFileInfo(cyrillic).absolutePath() + "/base_Files/Clients_Files/000007/отчёт.txt");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), QByteArray("report"));
    stored.close();
    form->hide();
    form.reset();
    ShutDown();

    const QString latin = copyTemplate(base + "/" + QString(120, 'a') + "/" + QString(120, 'b') + "/base.fdb");
    ASSERT_NO_FATAL_FAILURE(start(GetParam(), latin));
    ASSERT_EQ(startBoxes.size(), 1) << startBoxes.join("\n").toStdString();
    EXPECT_TRUE(startBoxes[0].contains("переместите базу данных в папку с более коротким путём"))
        << startBoxes[0].toStdString();
    expectNoEngineEnglish(startBoxes[0]);
    ASSERT_NO_FATAL_FAILURE(addAttachment(7, src));
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(responder.shown[0].text.contains("переместите базу данных в папку с более коротким путём"))
        << responder.shown[0].text.toStdString();
    expectNoEngineEnglish(responder.shown[0].text);
    EXPECT_EQ(attachmentRows(), 0);
}

// A database in a folder the server's file functions may not use: a file
// added to a client is refused with the reason and what to do.
TEST_P(DatabaseFilesBothModes, FolderTheFileFunctionsMayNotUseIsExplained)
{
    // The rig lets the functions use its database folder, never the
    // temporary one.
    const QString outside = ownFolder(QDir::tempPath() + "/qz-outside-" + QString::number(::getpid()));
    if (outside.startsWith(qEnvironmentVariable("QZ_TEST_FB_DIR") + "/"))
        GTEST_SKIP() << "the temporary folder lies in a folder the file functions may use";
    const QString db = copyTemplate(outside + "/base.fdb");
    ASSERT_NO_FATAL_FAILURE(start(GetParam(), db));
    const QString src = folder + "/src/note.txt";
    writeFile(src, "x");
    ASSERT_NO_FATAL_FAILURE(addAttachment(3, src));
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    const QString text = responder.shown[0].text;
    EXPECT_TRUE(text.startsWith("Не удалось записать файл в базу данных!")) << text.toStdString();
    EXPECT_TRUE(text.contains(outside + "/")) << text.toStdString();
    EXPECT_TRUE(text.contains("blobsaveload.conf")) << text.toStdString();
    EXPECT_TRUE(text.contains("Переместите базу данных в разрешённую папку")) << text.toStdString();
    EXPECT_EQ(attachmentRows(), 0);
}

// A database whose folder leaves the files of its clients room for short
// names only (a client's folder of 237 characters in the 250 the database
// records of a path): said as it opens, with the room; a file whose name
// does not fit is refused naming the database's folder as the cause and
// what to do, one whose name fits is attached.
TEST_P(DatabaseFilesBothModes, FolderLeavingRoomForShortNamesIsSaid)
{
    const QString base = ownFolder(qztest::makeTempDir("room"));
    const QString clientsPart = "base_Files\\Clients_Files\\000007\\";
    // The database's folder: 237 characters with the client's part, in two
    // Cyrillic folders (more than 255 bytes).
    const int letters = 237 - int(clientsPart.size()) - int(base.size()) - 3;
    ASSERT_GT(letters, 20);
    const QString dbFolder = base + "/" + QString(letters / 2, QChar(0x0434)) + "/" +
                             QString(letters - letters / 2, QChar(0x0444)) + "/";
    ASSERT_EQ(dbFolder.size() + clientsPart.size(), 237);
    const QString db = copyTemplate(dbFolder + "base.fdb");
    ASSERT_NO_FATAL_FAILURE(start(GetParam(), db));
    ASSERT_EQ(startBoxes.size(), 1) << startBoxes.join("\n").toStdString();
    EXPECT_TRUE(startBoxes[0].contains("имени файла остаётся не больше 13 символов")) << startBoxes[0].toStdString();
    EXPECT_TRUE(startBoxes[0].contains(dbFolder)) << startBoxes[0].toStdString();
    EXPECT_TRUE(startBoxes[0].contains("переместите базу данных в папку с более коротким путём"))
        << startBoxes[0].toStdString();

    const QString longName = folder + "/src/Договор поставки.txt";
    writeFile(longName, "contract");
    ASSERT_NO_FATAL_FAILURE(addAttachment(7, longName));
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    const QString text = responder.shown[0].text;
    EXPECT_TRUE(text.contains("«Договор поставки.txt» не прикреплён")) << text.toStdString();
    EXPECT_TRUE(text.contains(dbFolder)) << text.toStdString();
    EXPECT_TRUE(text.contains("не больше 13 символов")) << text.toStdString();
    EXPECT_TRUE(text.contains("Дайте файлу более короткое имя или переместите базу данных в папку с более коротким путём"))
        << text.toStdString();
    EXPECT_EQ(attachmentRows(), 0);
    responder.clear();

    const QString shortName = folder + "/src/счёт.txt";
    writeFile(shortName, "bill");
    ASSERT_NO_FATAL_FAILURE(addAttachment(8, shortName));
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(attachmentRows(), 1);
}

// An attachment whose file the server may not read (the database moved to a
// folder its file functions may not use): opening it, or saving it
// elsewhere, says so with the reason and what to do, as adding a file
// there does, and names the file's path in one kind of separator.
TEST_P(DatabaseFilesBothModes, AttachmentTheServerMayNotReadIsExplained)
{
    const QString outside = ownFolder(QDir::tempPath() + "/qz-moved-" + QString::number(::getpid()));
    if (outside.startsWith(qEnvironmentVariable("QZ_TEST_FB_DIR") + "/"))
        GTEST_SKIP() << "the temporary folder lies in a folder the file functions may use";
    const QString db = copyTemplate(outside + "/moved.fdb");
    ASSERT_NO_FATAL_FAILURE(start(GetParam(), db));
    form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, "
                   "ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (1, 'К', 'Клиент', 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                   {});
    // The row as it was written where the database lay before.
    const QString stored = outside + "/moved_Files\\Clients_Files\\000001\\a.txt";
    form->ExecSQLP("insert into CLIENT_FILES (ID_FILE, ID_CLIENT, ID_STAFF, PATH, FILENAME, SIZE) values "
                   "(1, 1, 1, ?, 'a.txt', 1)",
                   {stored});
    form->QueryClients.close();
    form->QueryClients.open();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {1}));
    form->AllRefresh(form->QueryClients);
    form->LoadClientFilesList();
    auto *list = form->controlAs<QTreeWidget>("ListBox_attach");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    list->topLevelItem(0)->setSelected(true);
    responder.clear();
    auto expectExplained = [&] {
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        const QString text = responder.shown[0].text;
        EXPECT_TRUE(text.contains("Ошибка получения файла " + outside + "/moved_Files/Clients_Files/000001/a.txt"))
            << text.toStdString();
        EXPECT_FALSE(text.contains("\\")) << text.toStdString();
        EXPECT_TRUE(text.contains("blobsaveload.conf")) << text.toStdString();
        EXPECT_TRUE(text.contains("Переместите базу данных в разрешённую папку")) << text.toStdString();
        responder.clear();
    };
    // The list's double click.
    form->SpeedButton_FileOpenClick();
    ASSERT_NO_FATAL_FAILURE(expectExplained());
    FileDialogs.saveFile = [](QWidget *, const QString &, const QString &, const QString &) -> QString {
        ADD_FAILURE() << "the save dialog came up for a file that was not fetched";
        return QString();
    };
    form->action("MenuItem1")->trigger();
    ASSERT_NO_FATAL_FAILURE(expectExplained());
}

// A database moved with its files folder into another folder the file
// functions may use: an attachment whose stored path names the old folder
// is found where the database keeps it now, its row as it was (other
// workstations compare the path).  A file that is in neither place is said
// with both.
TEST_P(DatabaseFilesBothModes, AttachmentIsFoundBesideADatabaseMovedWithItsFilesFolder)
{
    const QString base = ownFolder(qztest::makeTempDir("movedwith"));
    ASSERT_NO_FATAL_FAILURE(start(GetParam(), copyTemplate(base + "/one/base.fdb")));
    const QString src = folder + "/src/a.txt";
    writeFile(src, "the attached text");
    ASSERT_NO_FATAL_FAILURE(addAttachment(5, src));
    ASSERT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    const QString stored = form->SelectStringP("select PATH from CLIENT_FILES", {});
    ASSERT_EQ(stored, base + "/one/base_Files\\Clients_Files\\000005\\a.txt");

    // The database and its files folder move together.
    form->hide();
    form.reset();
    Startup = {};
    ShutDown();
    resetGlobals();
    ASSERT_TRUE(QDir().rename(base + "/one", base + "/two"));
    ASSERT_NO_FATAL_FAILURE(start(GetParam(), base + "/two/base.fdb"));
    QStringList opened;
    struct Opener {
        decltype(OpenDocumentFile) previous = OpenDocumentFile;
        ~Opener() { OpenDocumentFile = previous; }
    } opener;
    OpenDocumentFile = [&opened](const QString &path, std::function<void()>) {
        opened << path;
        return true;
    };
    form->QueryClients.close();
    form->QueryClients.open();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {5}));
    form->AllRefresh(form->QueryClients);
    form->LoadClientFilesList();
    auto *list = form->controlAs<QTreeWidget>("ListBox_attach");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    list->topLevelItem(0)->setSelected(true);
    // The list's double click.
    form->SpeedButton_FileOpenClick();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    ASSERT_EQ(opened.size(), 1);
    QFile copy(opened[0]);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("the attached text"));
    EXPECT_EQ(form->SelectStringP("select PATH from CLIENT_FILES", {}), stored);

    // Gone from both places.
    ASSERT_TRUE(QFile::remove(base + "/two/base_Files/Clients_Files/000005/a.txt"));
    form->SpeedButton_FileOpenClick();
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    const QString text = responder.shown[0].text;
    EXPECT_TRUE(text.contains("Ошибка получения файла " + base + "/one/base_Files/Clients_Files/000005/a.txt: этого "
                              "файла нет на сервере"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Нет его и там, где его хранит база данных, перемещённая вместе с папкой своих файлов: " +
                              base + "/two/base_Files/Clients_Files/000005/a.txt."))
        << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, DatabaseFilesBothModes, QZ_BOTH_MODES, qztest::ModeParamName());
