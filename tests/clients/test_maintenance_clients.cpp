// The main window's attachments, failed-e-mail filter and database
// commands, on databases made from the template, through start-up as the
// program runs it (mode "loc", and mode "net" on the loopback server).
#include "clients_fixture.h"

#include "attachments.h"
#include "blowfish.h"
#include "dbadmin.h"
#include "dbgrideh.h"
#include "desktopopener.h"
#include "fakeopener.h"
#include "failedmailfilter.h"
#include "fileversion.h"
#include "emailhistory.h"
#include "globals.h"
#include "inifile.h"
#include "mailpreview.h"
#include "mailstart.h"
#include "mainform.h"
#include "newdatabaseform.h"
#include "progressgeneral.h"
#include "serverfiles.h"
#include "serverform.h"
#include "trace.h"
#include "signature.h"
#include "startup.h"
#include "tempcopies.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTabBar>
#include <QTextBrowser>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

using qztest::Mode;

namespace {

// Reads a whole file for comparison. A file that cannot be opened yields the marker "<missing>"
// rather than an empty array, so a missing file never passes for an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Creates the parent folders first, so callers can name paths in folders that do not exist yet.
// Truncate replaces any earlier content. The ASSERT_TRUE returns only from this helper, and the
// calling test goes on with its checks.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The main window after start-up on a copy of the template, with the
// maintenance commands bound.
class MaintenanceWindow : public qztest::ProgramFolderTest {
protected:
    // Order matters: the ini keys are written before StartUp reads them. In mode "net" the
    // database is a uniquely named copy reached through the host and user given in the
    // environment. In mode "loc" the copy sits in the program folder. ProgramFolderTest::SetUp
    // must already have made `folder` and `responder`.
    void start(Mode m)
    {
        // Mode::Server builds the "net" settings; any other mode keeps the default start-up, which
        // opens the copy in the program folder.
        if (m == Mode::Server) {
            dbPath = qztest::uniqueDbPath("win");
            ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, dbPath));
            iniWrite("Server", "Mode", "net");
            iniWrite("Server", "IP", qEnvironmentVariable("QZ_TEST_FB_HOST"));
            iniWrite("Server", "Database", dbPath);
            iniWrite("Server", "User", qEnvironmentVariable("QZ_TEST_FB_USER"));
            // The Blowfish object must exist before EncryptString and is released right after. The
            // stored password is therefore encrypted under the program folder's key, as StartUp
            // expects to read it.
            CreateBlowfish();  // the program folder's key
            iniWrite("Server", "Password", Blowfish->EncryptString(qEnvironmentVariable("QZ_TEST_FB_PASSWORD")));
            FreeBlowfish();
        } else {
            // The file name fixes the alias that start-up derives. OpenAnotherLocalDatabase
            // expects "qz-demo" here before switching.
            dbPath = folder + "/qz-demo.FDB";
            ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, dbPath));
        }
        // Replaces the copy's permissions with read and write for owner and group alone.
        QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
        // For example "qz-demo.FDB" gives "qz-demo". The stem names the "<stem>_Files" folder next
        // to the database, which diskFolder reads and TearDown removes.
        stem = QFileInfo(dbPath).completeBaseName();
        int code = -1;
        // StartUp returns the main window, or null when start-up stopped. On null, the failure
        // message joins every dialog text the responder collected, which tells why.
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        // Binds the commands these tests click. MenuCommandsAreBound checks that calling this a
        // second time adds no duplicates.
        form->ConnectMaintenanceCommands();
        // Drops the start-up dialogs, so each test's responder.texts() holds only the texts it
        // caused itself.
        responder.clear();
        // This staff name is the one the attachment list shows in its fourth column for rows added
        // by this session.
        CurrentStaffName = "Администратор";
    }
    // Every global hook is reset before the form goes, so the next test starts without this test's
    // dialog, opener or picker stubs or campaign filter. The form is hidden and destroyed before
    // Startup is reset and ShutDown runs. Only then are the server's attachment folders removed.
    void TearDown() override
    {
        FileDialogs = {};
        OpenDocumentFile = {};
        SelectEmailErrorPicker = nullptr;
        MailErrorFilterMailing.clear();
        if (form) {
            form->hide();
            form.reset();
        }
        Startup = {};
        ShutDown();
        // The stem stays empty when start never ran, for instance when the mode was not available.
        // Without this check, the removal would target a "_Files" folder named from nothing.
        if (!stem.isEmpty())
            QDir(QFileInfo(dbPath).absolutePath() + "/" + stem + "_Files").removeRecursively();
        ProgramFolderTest::TearDown();
    }
    // Inserts a client with every reference column set to 1. Empty optional strings go in as null
    // QVariants, so the columns are NULL rather than ''. For example, addClient(7) stores
    // NAME_SMALL "К7", NAME "Клиент 7" and INN 7, and returns 7.
    int addClient(int id, const QString &email = QString(), const QString &code = QString(),
                  const QString &message = QString())
    {
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, EMAIL, SMTPREPLYCODE, SMTPREPLYMESSAGE, "
                       "ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) "
                       "values (?, ?, ?, ?, ?, ?, ?, 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                       {id, QStringLiteral("К%1").arg(id), QStringLiteral("Клиент %1").arg(id), id,
                        email.isEmpty() ? QVariant() : email, code.isEmpty() ? QVariant() : code,
                        message.isEmpty() ? QVariant() : message});
        return id;
    }
    // Closing and reopening re-runs the list's query. Without it, rows inserted through ExecSQLP
    // would not appear in QueryClients.
    void reopenList()
    {
        form->QueryClients.close();
        form->QueryClients.open();
    }
    // The client on the card.
    void showClient(int id)
    {
        reopenList();
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {id}));
        form->AllRefresh(form->QueryClients);
    }
    // The tree that shows the card's attachments, found by its object name.
    QTreeWidget *list() { return form->controlAs<QTreeWidget>("ListBox_attach"); }
    // The window on the screen with the card's attachments page showing,
    // reached by clicks as the user reaches it.
    void showAttachments()
    {
        form->show();
        QCoreApplication::processEvents();
        if (!list()->isVisible())
            QTest::mouseClick(form->toolButton("ToolButton_view"), Qt::LeftButton);
        QCoreApplication::processEvents();
        // Collects (tab widget, page index) pairs while walking up from the list. Prepending puts
        // the outermost tab first.
        QList<std::pair<QTabWidget *, int>> clicks;
        // A QTabWidget page's parent is the tab widget's inner stacked widget, so the tab widget
        // is the page's grandparent. indexOf confirms that p really is one of its pages.
        for (QWidget *p = list(); p && p->parentWidget(); p = p->parentWidget())
            if (auto *tabs = qobject_cast<QTabWidget *>(p->parentWidget()->parentWidget()))
                if (tabs->indexOf(p) >= 0)
                    clicks.prepend({tabs, tabs->indexOf(p)});
        for (auto [tabs, i] : clicks) {
            // Clicks the centre of the tab's rectangle on the tab bar, the same event path a mouse
            // click takes.
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
            QCoreApplication::processEvents();
        }
    }
    // The first four column texts of a row: the file name, the size in kb and, in column 3, the
    // staff name. Column 2 is read but never checked.
    QStringList listRow(int i)
    {
        QStringList r;
        for (int c = 0; c < 4; ++c)
            r << list()->topLevelItem(i)->text(c);
        return r;
    }
    // Where the server keeps a client's files, on this machine's disk.
    QString diskFolder(int id)
    {
        return QFileInfo(dbPath).absolutePath() + "/" + stem + "_Files/Clients_Files/" + ClientFolderName(id) + "/";
    }
    // Returns the first value of a one-value query as an int. Text that does not parse gives 0.
    int count(const QString &sql, const QVariantList &params = {}) { return form->SelectStringP(sql, params).toInt(); }

    // Owns the main window, so TearDown's reset destroys it before ShutDown.
    std::unique_ptr<TMainForm> form;
    // Kept for TearDown, which rebuilds the "<stem>_Files" folder from them.
    QString dbPath, stem;
};

// Runs each attachment test once per mode.
class Attachments : public MaintenanceWindow, public ::testing::WithParamInterface<Mode> {
protected:
    // The base SetUp must come first because start needs the program folder. QZ_REQUIRE_MODE
    // handles a mode that cannot run here before any database is made.
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        QZ_REQUIRE_MODE(GetParam());
        start(GetParam());
    }
};

}  // namespace

// The size table fits rounding to the nearest kb with halves going to the even number, and never
// below 1. For example, 1536 bytes is 1.5 kb → 2, 2560 is 2.5 → 2, 3584 is 3.5 → 4, 512 is 0.5 →
// 0, raised to 1, and 0 bytes also gives 1.
TEST(AttachmentNames, SizesFoldersAndBaseNames)
{
    const std::pair<qint64, qint64> sizes[] = {{0, 1},       {100, 1},       {512, 1},       {1024, 1},
                                              {1536, 2},    {2560, 2},      {3584, 4},      {3 * 1048576, 3072}};
    for (const auto &[bytes, kb] : sizes)
        EXPECT_EQ(AttachmentSizeKb(bytes), kb) << bytes;
    // Ids are zero-padded to six digits; longer ids such as 1234567 are kept whole.
    EXPECT_EQ(ClientFolderName(7), "000007");
    EXPECT_EQ(ClientFolderName(42), "000042");
    EXPECT_EQ(ClientFolderName(1234567), "1234567");
    // Only the part after the last "/" or "\" survives, so any folders in a stored name are
    // dropped. Names that end in a separator, or whose last part is "." or "..", give an empty
    // base name.
    const std::pair<const char *, const char *> names[] = {
        {"отчёт.txt", "отчёт.txt"}, {"../../evil.sh", "evil.sh"}, {"a\\..\\..\\b.doc", "b.doc"},
        {"/etc/passwd", "passwd"},  {"..", ""},                   {"dir/", ""},
        {"", ""},                   {"x\\.", ""},
    };
    for (const auto &[stored, base] : names)
        EXPECT_EQ(AttachmentBaseName(QString::fromUtf8(stored)), QString::fromUtf8(base)) << stored;
}

// One client's attachment from adding to deleting. Client 8 has no files and checks that the list
// follows the card.
TEST_P(Attachments, AddListOpenSaveAndDelete)
{
    addClient(7);
    addClient(8);
    showClient(7);
    // 1536 bytes is 1.5 kb, which the size rule turns into the 2 expected in SIZE and in the list.
    const QByteArray data(1536, 'a');
    const QString src = folder + "/src/отчёт №1.txt";
    writeFile(src, data);
    QString askedFolder;
    // The dialog stub records the folder it was asked to start in and always picks `src`.
    FileDialogs.openFile = [&](QWidget *, const QString &, const QString &dir, const QString &) {
        askedFolder = dir;
        return src;
    };
    form->SpeedButton_FileAddClick();
    // Adding must raise no dialog at all. If one does, its text is printed.
    ASSERT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();

    // The row, the server file and the list row.
    const QString serverPath = form->ClientFilesFolder(7) + "отчёт №1.txt";
    EXPECT_EQ(serverPath, GetServerDatabaseFolder(form->FIB_DB) + stem + "_Files\\Clients_Files\\000007\\отчёт №1.txt");
    // One row is expected, so SelectRowP's single row carries all eight columns in this order.
    const QVariantList row = form->SelectRowP("select ID_CLIENT, ID_STAFF, PATH, FILENAME, SIZE, FILE_CHECKSUM, "
                                              "DATE_ADD, FILE_CHANGE from CLIENT_FILES", {})
                                 .toList();
    EXPECT_EQ(row[0].toInt(), 7);
    EXPECT_EQ(row[1].toInt(), 1);
    EXPECT_EQ(row[2].toString(), serverPath);
    EXPECT_EQ(row[3].toString(), "отчёт №1.txt");
    EXPECT_EQ(row[4].toInt(), 2);
    // The checksum is stored as upper-case hexadecimal of the source file's CRC32.
    EXPECT_EQ(row[5].toString(), QString::number(FileCRC32(src), 16).toUpper());
    // The adding date is filled in, while FILE_CHANGE stays null for a file never changed.
    EXPECT_FALSE(row[6].isNull());
    EXPECT_TRUE(row[7].isNull());
    // The bytes reach the client's folder under the database's "<stem>_Files" folder unchanged.
    EXPECT_EQ(readAll(diskFolder(7) + "отчёт №1.txt"), data);
    ASSERT_EQ(list()->topLevelItemCount(), 1);
    EXPECT_EQ(listRow(0).mid(0, 2), (QStringList{"отчёт №1.txt", "2"}));
    EXPECT_EQ(listRow(0)[3], "Администратор");
    EXPECT_EQ(list()->headerItem()->text(1), "Размер (kb)");

    // The card of another client lists its own files; back again, the row
    // comes from the database and the file into this run's folder in Temp.
    showClient(8);
    EXPECT_EQ(list()->topLevelItemCount(), 0);
    showClient(7);
    ASSERT_EQ(list()->topLevelItemCount(), 1);
    // Local copies live in a folder of this run under Temp, named after the process id, so two
    // running programs never share copies.
    EXPECT_EQ(RunTempFolder(), folder + "/Temp/run-" + QString::number(QCoreApplication::applicationPid()));
    EXPECT_EQ(AttachmentCopiesFolder(), RunTempFolder() + "/Attachments");
    // Coming back to client 7 copies the attachment from the server into the run's Attachments
    // folder.
    EXPECT_EQ(readAll(AttachmentCopiesFolder() + "/отчёт №1.txt"), data);

    // Open: the local copy in Temp, never executable, the owner's alone.
    QString opened;
    // A stub that reports success makes the open command silent, so only the path it was given is
    // checked.
    OpenDocumentFile = [&](const QString &p, std::function<void()>) {
        opened = p;
        return true;
    };
    list()->topLevelItem(0)->setSelected(true);
    form->SpeedButton_FileOpenClick();
    const QString copy = AttachmentCopiesFolder() + "/отчёт №1.txt";
    EXPECT_EQ(opened, copy);
    // All nine read, write and execute bits are masked, so an execute bit or any group or other
    // access on the copy would show up.
    const auto ownerGroupOther = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                 QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(opened) & ownerGroupOther, QFile::ReadOwner | QFile::WriteOwner);
    // No opener at all: the copy is named at once.
    OpenDocumentFile = [](const QString &, std::function<void()>) { return false; };
    form->SpeedButton_FileOpenClick();
    const QString notOpened = "Не могу выполнить файл!\n\n" + FileWhereText(copy, false);
    EXPECT_EQ(responder.texts(), QStringList{notOpened});
    EXPECT_TRUE(responder.texts().value(0).contains(QDir::toNativeSeparators(copy)));
    // The copy goes when the program ends, and the user is told so.
    EXPECT_TRUE(responder.texts().value(0).contains(
        "Это временная копия файла: она будет удалена при выходе из программы. "
        "Чтобы файл остался, сохраните его в другой папке."));
    responder.clear();
    // The desktop's opener, double-clicked from the list: one that ends with
    // an error or is killed opened nothing, and the user learns where the
    // copy is; one that opens it leaves nothing to say.
    OpenDocumentFile = [](const QString &p, std::function<void()> n) { return StartDesktopOpener(p, std::move(n)); };
    qztest::FakeOpener opener(folder);
    showAttachments();
    ASSERT_TRUE(list()->isVisible());
    ASSERT_EQ(list()->topLevelItemCount(), 1);
    using End = qztest::FakeOpener::End;
    // Each kind of ending runs on the same copy. The trace shows which one failed.
    for (const End end : {End::Fails, End::Crashes, End::Opens}) {
        SCOPED_TRACE(static_cast<int>(end));
        opener.set(end);
        opener.clear();
        responder.clear();
        QTreeWidgetItem *item = list()->topLevelItem(0);
        const QPoint at = list()->visualItemRect(item).center();
        // The single click selects the row before the double click opens it, as a user does.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, at);
        // Waits up to 30000 ms for the started openers to end, because their outcome arrives
        // through the callback.
        EXPECT_TRUE(WaitForDesktopOpeners(30000));
        EXPECT_EQ(opener.started(), QStringList{copy});
        // Only an opener that ends by opening the file stays silent. A failed or killed one leads
        // to the same message as having no opener.
        EXPECT_EQ(responder.texts(), end == End::Opens ? QStringList() : QStringList{notOpened});
    }
    OpenDocumentFile = {};
    responder.clear();

    // Save as: asks before replacing, reports a copy that fails.
    const QString target = folder + "/out/копия.txt";
    writeFile(target, "old");
    FileDialogs.saveFile = [&](QWidget *, const QString &, const QString &name, const QString &) {
        EXPECT_EQ(name, "отчёт №1.txt");
        return target;
    };
    // "No" must leave the old content in place.
    responder.queue(dlg::Answer::No);
    form->MenuItem1Click();
    EXPECT_EQ(responder.texts(), QStringList{"Файл с таким названием уже существует. Переписать поверх?"});
    EXPECT_EQ(responder.shown[0].title, "Копирование");
    EXPECT_EQ(readAll(target), "old");
    responder.clear();
    responder.queue(dlg::Answer::Yes);
    form->MenuItem1Click();
    EXPECT_EQ(readAll(target), data);
    responder.clear();
    // A folder that does not exist makes the copy fail, and the message starts with the chosen
    // path.
    FileDialogs.saveFile = [&](QWidget *, const QString &, const QString &, const QString &) {
        return folder + "/no such folder/x.txt";
    };
    form->MenuItem1Click();
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.startsWith("Не удалось сохранить файл " + folder + "/no such folder/x.txt"));
    responder.clear();

    // The same name again: a second row over the one server file.  Deleting
    // one row keeps the file for the other; deleting the last removes it.
    form->SpeedButton_FileAddClick();
    ASSERT_EQ(count("select count(*) from CLIENT_FILES where ID_CLIENT = 7"), 2);
    ASSERT_EQ(list()->topLevelItemCount(), 2);
    list()->topLevelItem(0)->setSelected(true);
    // With two rows on one file, deleting one keeps the file, because the other row still refers
    // to it.
    form->SpeedButton_FileDeleteClick();
    EXPECT_EQ(responder.texts(), QStringList{"Вы уверены, что хотите удалить файл из списка прикрепленных файлов?"});
    EXPECT_EQ(count("select count(*) from CLIENT_FILES where ID_CLIENT = 7"), 1);
    EXPECT_TRUE(QFileInfo::exists(diskFolder(7) + "отчёт №1.txt"));
    EXPECT_EQ(list()->topLevelItemCount(), 1);
    list()->topLevelItem(0)->setSelected(true);
    // Deleting the last row that refers to the file removes the file from the server folder too.
    form->SpeedButton_FileDeleteClick();
    EXPECT_EQ(count("select count(*) from CLIENT_FILES"), 0);
    EXPECT_FALSE(QFileInfo::exists(diskFolder(7) + "отчёт №1.txt"));
    EXPECT_EQ(list()->topLevelItemCount(), 0);

    // An empty list: Delete only rebuilds it, and the button is not offered.
    responder.clear();
    // With nothing listed, Delete asks nothing and only rebuilds the list.
    form->SpeedButton_FileDeleteClick();
    EXPECT_TRUE(responder.shown.empty());
    EXPECT_FALSE(form->control("SpeedButton_FileDelete")->isEnabled());
    EXPECT_TRUE(form->control("SpeedButton_FileAdd")->isEnabled());
}

TEST_P(Attachments, DeleteWithoutSelectionOrServerFile)
{
    // A seven-digit id, whose folder name keeps all its digits.
    addClient(1234567);
    showClient(1234567);
    writeFile(folder + "/a.txt", "abc");
    FileDialogs.openFile = [&](QWidget *, const QString &, const QString &, const QString &) { return folder + "/a.txt"; };
    // Delete is offered only once the list has a row.
    EXPECT_FALSE(form->control("SpeedButton_FileDelete")->isEnabled());
    form->SpeedButton_FileAddClick();
    EXPECT_EQ(readAll(diskFolder(1234567) + "a.txt"), "abc");
    EXPECT_TRUE(form->control("SpeedButton_FileDelete")->isEnabled());
    // Three bytes are stored as 1 kb, the minimum size.
    EXPECT_EQ(count("select SIZE from CLIENT_FILES"), 1);
    // Rows exist but none is selected, so the command only asks the user to choose one.
    list()->clearSelection();
    form->SpeedButton_FileDeleteClick();
    EXPECT_EQ(responder.texts(), QStringList{"Выберите файл, который необходимо удалить"});
    // A server file that is already gone: the row goes without an error.
    QFile::remove(diskFolder(1234567) + "a.txt");
    responder.clear();
    form->LoadClientFilesList();  // lists the row although its file is gone
    ASSERT_EQ(list()->topLevelItemCount(), 1);
    list()->topLevelItem(0)->setSelected(true);
    form->SpeedButton_FileDeleteClick();
    EXPECT_EQ(responder.texts(), QStringList{"Вы уверены, что хотите удалить файл из списка прикрепленных файлов?"});
    EXPECT_EQ(count("select count(*) from CLIENT_FILES"), 0);

    // The group delete's clearing of a client's server folder.
    FileDialogs.openFile = [&](QWidget *, const QString &, const QString &, const QString &) { return folder + "/a.txt"; };
    form->SpeedButton_FileAddClick();
    writeFile(folder + "/b.txt", "b");
    FileDialogs.openFile = [&](QWidget *, const QString &, const QString &, const QString &) { return folder + "/b.txt"; };
    form->SpeedButton_FileAddClick();
    ASSERT_EQ(QDir(diskFolder(1234567)).entryList(QDir::Files).size(), 2);
    form->DeleteClientServerFiles(1234567);
    EXPECT_TRUE(QDir(diskFolder(1234567)).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QFileInfo(diskFolder(1234567)).isDir());
}

// The group delete of clients with and without files: the deleted clients'
// rows and files go (a file without its row too; their folders stay), the
// clients kept keep theirs, and a group of clients that never had a file
// goes with them.
TEST_P(Attachments, GroupDeleteRemovesTheFilesOfTheDeletedClientsOnly)
{
    // Source files that every client's attachments are copied from.
    writeFile(folder + "/a.txt", "a");
    writeFile(folder + "/b.txt", "b");
    // Client: its files (a row each unless marked "-"), deleted or kept.
    struct Client {
        int id;
        QStringList files;
        bool deleted;
    };
    // Client 14 is kept with a file and client 16 is kept without one. Client 15 has a file with
    // no row, and client 13 has no files.
    QList<Client> clients = {
        {11, {"a.txt", "b.txt"}, true}, {12, {"a.txt"}, true},   {13, {}, true},
        {14, {"a.txt"}, false},          {15, {"-b.txt"}, true}, {16, {}, false},
    };
    // Another 300 clients without files bring the deleted count to 304: clients 11, 12, 13 and 15,
    // plus 100 to 399.
    for (int id = 100; id < 400; ++id)
        clients.append({id, {}, true});
    int fileId = 1;
    for (const Client &c : clients) {
        addClient(c.id);
        // The name is copied so the "-" can be stripped without touching the table.
        for (QString name : c.files) {
            const bool row = !name.startsWith(u'-');
            if (!row)
                name.remove(0, 1);
            const QString serverPath = form->ClientFilesFolder(c.id) + name;
            // SaveFileToServer returns nonzero on success; the test stops if a file cannot be
            // placed.
            ASSERT_NE(SaveFileToServer(form->FIB_DB, folder + "/" + name, serverPath), 0);
            if (row)
                form->ExecSQLP("insert into CLIENT_FILES (ID_FILE, ID_CLIENT, ID_STAFF, PATH, FILENAME) values (?, ?, 1, ?, ?)",
                               {fileId++, c.id, serverPath, name});
        }
    }
    reopenList();
    // Each client to delete is located and its grid row selected, which builds the group the
    // delete command works on.
    for (const Client &c : clients)
        if (c.deleted) {
            ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {c.id}));
            form->DBGrid1->SelectedRows().SetCurrentRowSelected(true);
        }
    responder.clear();
    // "Yes" to "continue?", then "No" to "cancel the deletion?", lets the delete go ahead.
    responder.queue(dlg::Answer::Yes);
    responder.queue(dlg::Answer::No);
    // The variable is static so the capture-less lambda given to SetAssertHook can reach it.
    static QStringList traced;
    traced.clear();
    // The hook in place is saved and put back right after the command, so tracing stays captured
    // only around the delete.
    const TAssertHook hook = SetAssertHook([](const QString &text, const char *, int, const void *) { traced << text; });
    form->ToolButton_delClick();
    SetAssertHook(hook);
    // The clients' folders were listed at once, and the files that are
    // there deleted one by one.
    EXPECT_TRUE(traced.filter("lists no folders").isEmpty()) << traced.join("\n").toStdString();
    // Four deletions are expected, one per file on disk among the deleted clients: a.txt and b.txt
    // of client 11, a.txt of client 12 and the row-less b.txt of client 15.
    EXPECT_EQ(traced.filter("delete result 1").size(), 4) << traced.join("\n").toStdString();
    EXPECT_TRUE(traced.filter("delete result 0").isEmpty()) << traced.join("\n").toStdString();
    EXPECT_EQ(responder.texts(), (QStringList{"Будет удалено клиентов: 304. Продолжить?",
                                              "Если продолжить, то вся информация о клиенте будет удалена!\r"
                                              "Отменить процесс удаления?",
                                              "Удалено клиентов: 304."}));
    for (const Client &c : clients) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(count("select count(*) from CLIENTS where ID_CLIENT = ?", {c.id}), c.deleted ? 0 : 1);
        EXPECT_EQ(count("select count(*) from CLIENT_FILES where ID_CLIENT = ?", {c.id}),
                  c.deleted ? 0 : c.files.size());
        for (QString name : c.files)
            EXPECT_EQ(QFileInfo::exists(diskFolder(c.id) + name.remove(u'-')), !c.deleted) << name.toStdString();
        // The folders stay; a client without files never had one.
        EXPECT_EQ(QFileInfo(diskFolder(c.id)).isDir(), !c.files.isEmpty());
    }
    EXPECT_EQ(readAll(diskFolder(14) + "a.txt"), "a");
    // Only clients 14 and 16 stay in the list, and the selection is cleared after the delete.
    EXPECT_EQ(form->QueryClients.recordCount(), 2);
    EXPECT_EQ(form->DBGrid1->SelectedRows().Count(), 0);
}

// A stored name from another workstation never leads a local copy out of
// Temp, and nothing is written through a link left there.
TEST_P(Attachments, StoredNamesStayInsideTemp)
{
    addClient(5);
    showClient(5);
    writeFile(folder + "/p.txt", "payload");
    const QString serverPath = form->ClientFilesFolder(5) + "p.txt";
    // One server file. Every row made below points at it through PATH and differs only in its
    // stored FILENAME.
    ASSERT_NE(SaveFileToServer(form->FIB_DB, folder + "/p.txt", serverPath), 0);
    const QString outside = qztest::makeTempDir("outside");
    writeFile(outside + "/victim.txt", "keep");
    const QString temp = AttachmentCopiesFolder();
    ASSERT_TRUE(QDir().mkpath(temp));
    // A symbolic link in the copies folder pointing outside it. Opening "link.txt" must not write
    // through it.
    ASSERT_TRUE(QFile::link(outside + "/victim.txt", temp + "/link.txt"));
    int id = 1;
    // Stored names with parent folders, backslashes, an absolute path, the link's name and "..".
    // Ids count up from 1.
    for (const char *stored : {"../../evil.sh", "..\\..\\evil2.sh", "/tmp/evil3.sh", "link.txt", ".."})
        form->ExecSQLP("insert into CLIENT_FILES (ID_FILE, ID_CLIENT, ID_STAFF, PATH, FILENAME) values (?, 5, 1, ?, ?)",
                       {id++, serverPath, QString::fromUtf8(stored)});
    form->LoadClientFilesList();
    ASSERT_EQ(list()->topLevelItemCount(), 5);
    QString opened;
    OpenDocumentFile = [&](const QString &p, std::function<void()>) {
        opened = p;
        return true;
    };
    // The first four names have a base name. Each copy must land directly in the copies folder
    // with the server file's content.
    for (int i = 0; i < 4; ++i) {
        list()->clearSelection();
        list()->topLevelItem(i)->setSelected(true);
        form->SpeedButton_FileOpenClick();
        EXPECT_EQ(QFileInfo(opened).absolutePath(), temp);
        EXPECT_EQ(readAll(opened), "payload");
    }
    // The copies carry only base names. "link.txt" is now a regular file, so the link was replaced
    // rather than followed.
    EXPECT_EQ(QDir(temp).entryList(QDir::Files, QDir::Name), (QStringList{"evil.sh", "evil2.sh", "evil3.sh", "link.txt"}));
    EXPECT_FALSE(QFileInfo(temp + "/link.txt").isSymLink());
    // The file the link pointed at keeps its content, and no copy appeared above Temp or in
    // "/tmp".
    EXPECT_EQ(readAll(outside + "/victim.txt"), "keep");
    EXPECT_FALSE(QFileInfo::exists(folder + "/evil.sh"));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(folder).absolutePath() + "/evil.sh"));
    EXPECT_FALSE(QFileInfo::exists("/tmp/evil3.sh"));
    // A name with no file name in it is refused.
    responder.clear();
    opened.clear();
    list()->clearSelection();
    list()->topLevelItem(4)->setSelected(true);
    form->SpeedButton_FileOpenClick();
    EXPECT_EQ(responder.texts(), QStringList{"Недопустимое имя файла вложения: .."});
    EXPECT_TRUE(opened.isEmpty());
    QDir(outside).removeRecursively();
}

// The copies of a client's attachments and the folders the run makes for
// itself in its folder of Temp never share a name: attachments named like
// those folders open, and the signature's pictures come into their folders
// (a campaign's, the preview's, the settings window's) whichever comes
// first.  A folder that still cannot be made is said with its reason.
TEST_P(Attachments, AttachmentsNamedLikeTheRunsOwnFoldersLeaveThemWorking)
{
    addClient(5);
    showClient(5);
    writeFile(folder + "/p.txt", "payload");
    const QString serverPath = form->ClientFilesFolder(5) + "p.txt";
    ASSERT_NE(SaveFileToServer(form->FIB_DB, folder + "/p.txt", serverPath), 0);
    writeFile(folder + "/pic.png", "picture");
    // The signature folder of staff 1, which holds the picture the signature HTML refers to.
    const QString picture = SignatureFolder(form->FIB_DB, 1) + "pic.png";
    ASSERT_NE(SaveFileToServer(form->FIB_DB, folder + "/pic.png", picture), 0);
    // IMAGE_EMBEDED is 1, and the HTML refers to the picture through "cid_signature:IMAGE1".
    form->ExecSQLP("insert into SIGNATURE_FILES (ID_FILE, ID_STAFF, PATH, FILENAME, IMAGE_EMBEDED) "
                   "values (1, 1, ?, 'pic.png', 1)",
                   {picture});
    form->ExecSQLP("update STAFFS set SIGNATURE_HTML = ? where ID_STAFF = 1",
                   {QStringLiteral("<p><img src=\"cid_signature:IMAGE1\"></p>")});
    // Attachment names chosen to be those of the run's own folders in Temp, as the test's comment
    // says.
    const QStringList names{"LetterSignature", "PreviewSignature", "Signature", "Letters"};
    for (int i = 0; i < names.size(); ++i)
        form->ExecSQLP("insert into CLIENT_FILES (ID_FILE, ID_CLIENT, ID_STAFF, PATH, FILENAME) values (?, 5, 1, ?, ?)",
                       {i + 1, serverPath, names[i]});
    form->LoadClientFilesList();
    ASSERT_EQ(list()->topLevelItemCount(), names.size());
    QString opened;
    OpenDocumentFile = [&](const QString &p, std::function<void()>) {
        opened = p;
        return true;
    };
    // The destructor puts the opener and AddSignature back even when an assertion leaves the test
    // early.
    struct Reset {
        ~Reset()
        {
            OpenDocumentFile = {};
            AddSignature = false;
        }
    } reset;
    // Opens each attachment in turn. Each must open without a message into the copies folder under
    // its own name with the server file's content.
    auto openAttachments = [&] {
        for (int i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i].toStdString());
            responder.clear();
            opened.clear();
            list()->clearSelection();
            list()->topLevelItem(i)->setSelected(true);
            form->SpeedButton_FileOpenClick();
            EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
            EXPECT_EQ(opened, AttachmentCopiesFolder() + "/" + names[i]);
            EXPECT_EQ(readAll(opened), "payload");
        }
    };
    // Builds the signature three ways: for a campaign, for the preview and for the settings
    // window. Each must find its picture in its own folder. fb::Error is caught so a failure is
    // reported rather than ending the test.
    auto signatures = [&] {
        AddSignature = true;
        try {
            const QString html = GetSignature(*form, "text/html");
            EXPECT_TRUE(html.contains("src=\"" + LetterSignatureFolder() + "/pic.png\"")) << html.toStdString();
        } catch (const fb::Error &e) {
            ADD_FAILURE() << e.message().toStdString();
        }
        EXPECT_EQ(readAll(LetterSignatureFolder() + "/pic.png"), "picture");
        TLetter letter;
        letter.HtmlText = QStringLiteral("<html><body><p>Письмо</p></body></html>");
        responder.clear();
        // An empty recipient row is enough for the preview to add the signature, since
        // AddSignature is set.
        const TPreviewContent preview = BuildPreview(*form, letter, TRecipientRow{}, "text/html");
        EXPECT_TRUE(preview.Text.contains("src=\"" + PreviewSignatureFolder() + "/pic.png\"")) << preview.Text.toStdString();
        EXPECT_EQ(readAll(PreviewSignatureFolder() + "/pic.png"), "picture");
        QTextBrowser shown;
        SignatureShow(*form, 1, &shown);
        EXPECT_EQ(readAll(LocalSignatureFolder() + "/pic.png"), "picture");
        EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    };
    // The attachments first, then the signatures, then the attachments
    // again over the signatures' folders.
    openAttachments();
    signatures();
    openAttachments();
    for (const QString &f : {LetterSignatureFolder(), PreviewSignatureFolder(), LocalSignatureFolder()})
        EXPECT_TRUE(QFileInfo(f).isDir()) << f.toStdString();
    // No attachment copy lands beside the run's own folders; copies stay in the Attachments
    // folder.
    for (const QString &name : names)
        EXPECT_FALSE(QFileInfo(RunTempFolder() + "/" + name).isFile()) << name.toStdString();
    EXPECT_TRUE(LetterTempFolder().startsWith(RunTempFolder() + "/Letters/"));

    // Something else put in the campaign's pictures' folder's place: the
    // campaign is refused with the folder and why.
    RemoveTempCopiesIn(LetterSignatureFolder());
    ASSERT_TRUE(QDir().rmdir(LetterSignatureFolder()));
    writeFile(LetterSignatureFolder(), "not a folder");
    try {
        GetSignature(*form, "text/html");
        ADD_FAILURE() << "no error";
    } catch (const fb::Error &e) {
        // The error names the folder and says a file with the same name lies in its place.
        EXPECT_EQ(e.message(), "Ошибка создании директории " + LetterSignatureFolder() +
                                   ": на её месте лежит файл с тем же именем");
    }
    // The plain file is removed so TearDown is left with only folders and copies.
    QFile::remove(LetterSignatureFolder());
}

// Runs the Attachments tests in both modes, with names taken from the mode.
INSTANTIATE_TEST_SUITE_P(Modes, Attachments, QZ_BOTH_MODES, qztest::ModeParamName());

// ------------------------------------------------------------- database commands

using DatabaseCommands = MaintenanceWindow;

TEST_F(DatabaseCommands, ClearAsksTwiceAndKeepsTheKeptRows)
{
    // Runs on the local database only; the test stops if start-up fails.
    ASSERT_NO_FATAL_FAILURE(start(Mode::Embedded));
    for (int id = 1; id <= 3; ++id)
        addClient(id);
    // A contact of client 2 and an extra city, to see what clearing removes and what it keeps.
    form->ExecSQLP("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO) values (1, 2, 'Иванов')", {});
    form->ExecSQLP("insert into CITIES (ID_CITY, CITY) values (5, 'Тверь')", {});
    reopenList();
    ASSERT_EQ(form->QueryClients.recordCount(), 3);

    // "No" to the first question, "Yes" (cancel) to the second: untouched.
    responder.queue(dlg::Answer::No);
    form->N_DeleteAllClick();
    responder.queue(dlg::Answer::Yes);
    responder.queue(dlg::Answer::Yes);
    form->N_DeleteAllClick();
    EXPECT_EQ(count("select count(*) from CLIENTS"), 3);
    EXPECT_EQ(responder.texts(), (QStringList{"Вы уверены, что хотите удалить все данные из базы данных?",
                                              "Вы уверены, что хотите удалить все данные из базы данных?",
                                              "Если продолжить, то вся база данных будет полностью удалена!\n"
                                              "Отменить процесс удаления?"}));
    responder.clear();

    // "Yes", then "No" to cancelling, runs the clearing. The third text is the message that it is
    // done.
    responder.queue(dlg::Answer::Yes);
    responder.queue(dlg::Answer::No);
    form->N_DeleteAllClick();
    EXPECT_EQ(responder.shown.size(), 3u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.texts().value(2), "Очистка базы данных закончена!");
    EXPECT_EQ(count("select count(*) from CLIENTS"), 0);
    EXPECT_EQ(count("select count(*) from CONTACTS"), 0);
    // The counts of CITIES and COUNTRY after clearing are the rows the command leaves in those
    // tables.
    EXPECT_EQ(count("select count(*) from CITIES"), 1);
    EXPECT_EQ(count("select count(*) from COUNTRY"), 2);
    EXPECT_EQ(form->QueryClients.recordCount(), 0);
    EXPECT_EQ(form->StatusBar->panelText(1), "Клиентов: 0   ");
    ASSERT_TRUE(ProgressGeneralFrm);
    EXPECT_FALSE(ProgressGeneralFrm->isVisible());
    EXPECT_EQ(ProgressGeneralFrm->windowTitle(), "Удаление данных");
    // The progress bar ends at 100 times the number of clearing steps over 29, rounded.
    EXPECT_EQ(ProgressGeneralFrm->MainProgress->value(),
              static_cast<int>(std::lround(100.0 * ClearDatabaseSteps().size() / 29)));
    // The next client gets key 2.
    EXPECT_EQ(form->SelectString("select gen_id(SEQ_CLIENTS, 1) from rdb$database"), "2");
}

// "Очистка базы данных" from its menu, in both modes: said to be done once
// the engine has committed it, and the status bar then names no client
// beside "Клиентов: 0".  A clearing the database stops (a row of another
// table still refers to a client) says the engine's words and not that it
// is done.
class ClearCommand : public MaintenanceWindow, public ::testing::WithParamInterface<Mode> {
protected:
    // Same order as Attachments: base SetUp, then the mode check, then start-up.
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        QZ_REQUIRE_MODE(GetParam());
        start(GetParam());
    }
};

TEST_P(ClearCommand, SaysItIsDoneOnceCommittedAndNamesNoClient)
{
    const QString done = QStringLiteral("Очистка базы данных закончена!");
    QStringList asked = {QStringLiteral("Вы уверены, что хотите удалить все данные из базы данных?"),
                         QStringLiteral("Если продолжить, то вся база данных будет полностью удалена!\n"
                                        "Отменить процесс удаления?")};
    // In mode "net" a third warning follows the two questions, asking that every computer
    // disconnect.
    if (GetParam() == Mode::Server)
        asked << QStringLiteral("Перед началом операции убедитесь, что все компьютеры отключены от базы данных!");
    for (int id = 1; id <= 3; ++id)
        addClient(id);
    // A table whose foreign key refers to client 2 makes the engine stop the deletion from
    // CLIENTS.
    form->ExecSQLP("create table HOLD_CLIENT (ID_CLIENT integer references CLIENTS (ID_CLIENT))", {});
    form->ExecSQLP("insert into HOLD_CLIENT (ID_CLIENT) values (2)", {});
    reopenList();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {2}));
    // The first status panel shows the current client's short name, set by addClient.
    EXPECT_EQ(form->StatusBar->panelText(0), QStringLiteral("К2"));

    responder.queue(dlg::Answer::Yes);
    responder.queue(dlg::Answer::No);
    form->action("N_DeleteAll")->trigger();
    const QStringList refused = responder.texts();
    // On refusal, exactly one message follows the questions, and it carries the engine's text
    // naming the table. All three clients remain.
    ASSERT_EQ(refused.size(), asked.size() + 1) << refused.join("\n").toStdString();
    EXPECT_EQ(refused.mid(0, asked.size()), asked);
    EXPECT_TRUE(refused.last().contains("HOLD_CLIENT")) << refused.last().toStdString();
    EXPECT_EQ(count("select count(*) from CLIENTS"), 3);

    // With the reference gone, the same answers lead to the done message, and both panels show an
    // empty list.
    form->ExecSQLP("drop table HOLD_CLIENT", {});
    responder.clear();
    responder.queue(dlg::Answer::Yes);
    responder.queue(dlg::Answer::No);
    form->action("N_DeleteAll")->trigger();
    EXPECT_EQ(responder.texts(), asked + QStringList{done});
    EXPECT_EQ(count("select count(*) from CLIENTS"), 0);
    EXPECT_EQ(form->StatusBar->panelText(0), QString());
    EXPECT_EQ(form->StatusBar->panelText(1), "Клиентов: 0   ");
}

INSTANTIATE_TEST_SUITE_P(Modes, ClearCommand, QZ_BOTH_MODES, qztest::ModeParamName());

TEST_F(DatabaseCommands, OpenAnotherLocalDatabase)
{
    ASSERT_NO_FATAL_FAILURE(start(Mode::Embedded));
    const QString other = folder + "/base.fdb";
    ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, other));
    QFile::setPermissions(other, QFile::ReadOwner | QFile::WriteOwner);
    {
        // A separate session opens the other file to add two clients. Its scope ends before the
        // main window opens that file.
        DbSession s;
        s.FIB_DB.setDatabaseName(other);
        s.FIB_DB.connect();
        for (int id = 1; id <= 2; ++id)
            s.ExecSQLP("insert into CLIENTS (ID_CLIENT, INN, NAME_SMALL, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, "
                       "ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (?, ?, 'x', 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                       {id, id});
    }
    QString title, startFolder;
    // Start-up applied the captions of its language: the Russian ones
    // retitle the dialog, the English ones keep the designed texts.
    const bool russian = CurrentLang == "rus";
    FileDialogs.openFile = [&](QWidget *, const QString &t, const QString &dir, const QString &filter) {
        title = t;
        startFolder = dir;
        // The two filters differ only by a double space before the bracket.
        EXPECT_EQ(filter, russian ? "База данных (*.fdb)|*.fdb" : "База данных  (*.fdb)|*.fdb");
        return QString();
    };
    // An empty file name counts as cancelling, and the open database stays the same.
    form->N_OpenOtherDBClick();  // cancelled: nothing changes
    EXPECT_EQ(title, russian ? "Выбор базы данных" : "Восстановление базы данных из архива");
    EXPECT_EQ(startFolder, BasePath);
    EXPECT_EQ(form->FIB_DB.databaseName(), dbPath);
    // With the Russian captions applied the dialog reads "Выбор базы данных".
    const QString savedLang = CurrentLang;
    CurrentLang = "rus";
    form->ApplyMainFormCaptions();
    CurrentLang = savedLang;
    FileDialogs.openFile = [&](QWidget *, const QString &t, const QString &, const QString &filter) {
        title = t;
        EXPECT_EQ(filter, "База данных (*.fdb)|*.fdb");
        return QString();
    };
    form->N_OpenOtherDBClick();
    EXPECT_EQ(title, "Выбор базы данных");
    EXPECT_EQ(form->FIB_DB.databaseName(), dbPath);

    // A file that is no database: the error, and the open database stays.
    const QString junk = folder + "/junk.fdb";
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(20000, 'j'));
    }
    FileDialogs.openFile = [&](QWidget *, const QString &, const QString &, const QString &) { return junk; };
    form->N_OpenOtherDBClick();
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    EXPECT_TRUE(form->FIB_DB.connected());
    EXPECT_EQ(form->FIB_DB.databaseName(), dbPath);
    // After the error the alias, the connection and the open list are all those of the first
    // database.
    EXPECT_EQ(DatabaseAlias, "qz-demo");
    EXPECT_TRUE(form->QueryClients.active());
    responder.clear();

    FileDialogs.openFile = [&](QWidget *, const QString &, const QString &, const QString &) { return other; };
    // Caption and staff name are set beforehand, so the test can see what opening another database
    // leaves behind.
    DatabaseCaption = "Основная";
    CurrentStaffName = "Администратор";
    form->N_OpenOtherDBClick();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(form->FIB_DB.databaseName(), other);
    EXPECT_EQ(DatabaseAlias, "base");
    // In mode "loc" the ini keeps the alias "base", not the full path.
    EXPECT_EQ(iniRead("Server", "Database"), "base");
    EXPECT_EQ(form->QueryClients.recordCount(), 2);
    EXPECT_EQ(form->StatusBar->panelText(1), "Клиентов: 2   ");
    // The title names the database now open; a database without logins has
    // no user to name (the name of the session left does not carry over).
    EXPECT_EQ(form->windowTitle(), "Tarvolin Veltrane (База данных: \"base\")");
    // The new database has no logins, so the staff name of the left session is cleared.
    EXPECT_TRUE(CurrentStaffName.isEmpty());
}

TEST_F(DatabaseCommands, MenuCommandsAreBound)
{
    ASSERT_NO_FATAL_FAILURE(start(Mode::Embedded));
    // (An action that is hidden, as "N_Server" is in mode "loc", reports
    // itself disabled.)
    for (const char *n : {"N_DeleteAll", "N_OpenOtherDB", "BD_SaveAs", "BD_Open", "BD_Create", "NClientClearFilter",
                          "MenuItem1"})
        ASSERT_TRUE(form->action(n) && form->action(n)->isEnabled()) << n;
    // These only need to exist. "N_Server" is hidden in "loc", and the e-mail pop-up commands
    // depend on the grid column.
    for (const char *n : {"N_Server", "aSetEmailErrorFilter", "aClearEmailError"})
        ASSERT_TRUE(form->action(n)) << n;
    EXPECT_TRUE(form->control("SpeedButton_FileAdd"));
    EXPECT_TRUE(form->control("SpeedButton_FileDelete"));
    EXPECT_TRUE(form->controlAs<QMenu>("PopupMenu_ClientFiles"));
    EXPECT_EQ(form->findChildren<QMenu *>("PMClients").size(), 1);
    // A second call binds nothing twice.
    form->ConnectMaintenanceCommands();
    EXPECT_EQ(form->findChildren<QAction *>("aClearEmailError").size(), 1);
    EXPECT_EQ(form->findChildren<QWidget *>("SpeedButton_FileAdd").size(), 1);
    // The new-database window from the menu makes the database under its
    // name and the main window follows it.
    ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/NewBase.arh"));
    // The window runs inside trigger, so a 20 ms timer polls for it. Once it is visible, the timer
    // stops, types the name and presses the first button.
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (NewDatabaseForm && NewDatabaseForm->isVisible()) {
            driver.stop();
            NewDatabaseForm->Edit1->setText("second");
            NewDatabaseForm->BitBtn1->click();
        }
    });
    driver.start();
    // Without logins there is no user to name in the title.
    CurrentStaffName.clear();
    form->action("BD_Create")->trigger();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    // The new database is made in the program folder under the typed name with ".FDB", and its
    // alias becomes that name.
    EXPECT_EQ(form->FIB_DB.databaseName(), folder + "/second.FDB");
    EXPECT_EQ(DatabaseAlias, "second");
    EXPECT_TRUE(form->QueryClients.active());
    EXPECT_EQ(form->StatusBar->panelText(1), "Клиентов: 0   ");
    EXPECT_EQ(form->windowTitle(), "Tarvolin Veltrane (База данных: \"second\")");
}

// ------------------------------------------------------------- server location

TEST_F(DatabaseCommands, ServerLocationRetriesUntilConnectedOrCancelled)
{
    // Needs the loopback server; the test skips otherwise.
    QZ_REQUIRE_MODE(Mode::Server);
    ASSERT_NO_FATAL_FAILURE(start(Mode::Server));
    const QString first = form->FIB_DB.databaseName();
    const QString other = qztest::uniqueDbPath("other");
    ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, other));
    QFile::setPermissions(other, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    const QString host = qEnvironmentVariable("QZ_TEST_FB_HOST");

    // Each time the server window shows, the next step answers it.
    std::deque<std::function<void()>> steps;
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (ServerForm && ServerForm->isVisible() && !steps.empty()) {
            auto step = steps.front();
            steps.pop_front();
            step();
        }
    });
    driver.start();
    // Builds a step that types the host and an alias and presses OK. The alias is captured by
    // value so each step keeps its own.
    auto ok = [&](const QString &alias) {
        return [&, alias] {
            ServerForm->Edit1->setText(host);
            ServerForm->Edit2->setText(alias);
            ServerForm->BitBtn1->click();
        };
    };
    auto cancel = [&] { ServerForm->BitBtn2->click(); };

    // Cancelled at once: the connection stays as it was.
    steps = {cancel};
    form->N_ServerClick();
    EXPECT_TRUE(form->FIB_DB.connected());
    EXPECT_EQ(form->FIB_DB.databaseName(), first);
    EXPECT_TRUE(ServerFormFromMenu);

    // A wrong alias, then the right one.
    steps = {ok(folder + "/missing.fdb"), ok(other)};
    form->N_ServerClick();
    EXPECT_EQ(responder.texts(), QStringList{"Не удалось подключиться к серверу!"});
    EXPECT_TRUE(form->FIB_DB.connected());
    EXPECT_EQ(form->FIB_DB.databaseName(), host + ":" + other);
    EXPECT_EQ(iniRead("Server", "Database"), other);
    EXPECT_TRUE(form->QueryClients.active());
    EXPECT_EQ(form->StatusBar->panelText(1), "Клиентов: 0   ");
    // Stopped so no tick runs after the test's captures go out of scope.
    driver.stop();
}

// ------------------------------------------------------------- failed-e-mail filter

TEST_F(DatabaseCommands, CampaignFilterListsTheFailedClients)
{
    ASSERT_NO_FATAL_FAILURE(start(Mode::Embedded));
    // Two campaigns: letters of 5 fail for every third client, letters of 6 never fail.
    form->ExecSQLP("insert into MASSMAILINGS (ID_MAILING) values (5)", {});
    form->ExecSQLP("insert into MASSMAILINGS (ID_MAILING) values (6)", {});
    // 3000 clients, every third one's letter of campaign 5 failed.
    fb::Script::run(form->FIB_DB, R"(
        set term ^;
        execute block as declare i integer = 1; begin
          while (i <= 3000) do begin
            insert into CLIENTS (ID_CLIENT, INN, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2,
                                 ID_LIST3, ID_LEVEL) values (:i, :i, 1, 1, 1, 1, 1, 1, 1, 1, 1);
            insert into EMAILS (ID_EMAIL, ID_MAILING, ID_CLIENT, STATUS) values (:i, 5, :i, iif(mod(:i, 3) = 0, 0, 1));
            insert into EMAILS (ID_EMAIL, ID_MAILING, ID_CLIENT, STATUS) values (10000 + :i, 6, :i, 1);
            i = i + 1;
          end
        end^
        set term ;^
    )");
    QToolButton *button = form->toolButton("BErrorsEMail");
    // Filtering by campaign 5 leaves 1000 clients, presses the button and stores "5".
    form->SetMailErrorFilter("5");
    EXPECT_EQ(form->QueryClients.recordCount(), 1000);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(MailErrorFilterMailing, "5");
    EXPECT_EQ(form->StatusBar->panelText(1), "Клиентов: 1000   ");

    // A campaign without failed letters: an empty list, the button down.
    form->SetMailErrorFilter("6");
    EXPECT_EQ(form->QueryClients.recordCount(), 0);
    EXPECT_TRUE(button->isChecked());

    // The button clears the filter.
    button->click();
    EXPECT_EQ(form->QueryClients.recordCount(), 3000);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(button->isChecked());
    EXPECT_TRUE(MailErrorFilterMailing.isEmpty());

    // A list without the marker line is left alone.
    const QString sql = form->QueryClients.selectSQL();
    form->QueryClients.setSelectSQL(QString(sql).replace("/*mailErrorFilter*/", ""));
    try {
        form->SetMailErrorFilter("5");
        ADD_FAILURE() << "no error";
    } catch (const fb::Error &e) {
        EXPECT_EQ(e.message(), "/*mailErrorFilter*/ not found in QueryClients");
    }
    form->QueryClients.setSelectSQL(sql);
    // A campaign value that is not just a number is refused with fb::Error.
    EXPECT_THROW(form->SetMailErrorFilter("5 or 1=1"), fb::Error);
}

// The card's e-mail marks are those of the client the card shows, on every
// move: the card's own arrows, and a move of the list under the card.
TEST_F(DatabaseCommands, CardEmailMarksFollowTheClientOnTheCard)
{
    ASSERT_NO_FATAL_FAILURE(start(Mode::Embedded));
    // Clients 1 and 3 carry reply codes, while client 2 has an address but no reply.
    addClient(1, "a@x.ru", "550", "550 no such user");
    addClient(2, "b@x.ru");
    addClient(3, "c@x.ru", "421", "421 try later");
    const QHash<int, QString> reply{{1, "550 no such user"}, {2, QString()}, {3, "421 try later"}};
    reopenList();
    form->show();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {1}));
    // The view button switches to the card, whose edits are checked below.
    QTest::mouseClick(form->toolButton("ToolButton_view"), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_TRUE(form->CardOnView());
    // Reads the card's client from QueryClients_Update. Both e-mail edits must show the marking
    // colour exactly when that client has a reply, with the reply as their tooltip.
    auto expectMarks = [&](const char *where) {
        SCOPED_TRACE(where);
        const int id = form->QueryClients_Update.fieldByName("ID_CLIENT").asInteger();
        ASSERT_TRUE(reply.contains(id)) << id;
        for (const char *name : {"DBEdit_email", "DBEdit6"}) {
            SCOPED_TRACE(name);
            QWidget *edit = form->control(name);
            ASSERT_TRUE(edit);
            EXPECT_EQ(edit->palette().color(QPalette::Base) == QColor(0xFF, 0x80, 0x80), !reply[id].isEmpty()) << id;
            EXPECT_EQ(edit->toolTip(), reply[id]) << id;
        }
    };
    expectMarks("entered");
    QSet<int> seen;
    // Two moves forward must reach two different clients. The test stops if the client is not one
    // of the three.
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(form->toolButton("ToolButton_next"), Qt::LeftButton);
        QCoreApplication::processEvents();
        seen.insert(form->QueryClients_Update.fieldByName("ID_CLIENT").asInteger());
        expectMarks("next");
    }
    QTest::mouseClick(form->toolButton("ToolButton_prev"), Qt::LeftButton);
    QCoreApplication::processEvents();
    expectMarks("prior");
    EXPECT_EQ(seen.size(), 2);
    // The list moved under the card (as the contact list and the grid do).
    for (int id : {2, 1, 3, 2}) {
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {id}));
        QCoreApplication::processEvents();
        EXPECT_EQ(form->QueryClients_Update.fieldByName("ID_CLIENT").asInteger(), id);
        expectMarks("located");
    }
}

TEST_F(DatabaseCommands, ReplyCodeFilterAndClearingReplies)
{
    ASSERT_NO_FATAL_FAILURE(start(Mode::Embedded));
    // "5.1.1" is not a number; the filter on numeric codes must still work with it stored.
    addClient(1, "a@x.ru", "550", "550 no such user");
    addClient(2, "b@x.ru", "5.1.1", "bad");
    addClient(3, "c@x.ru");
    addClient(4, "d@x.ru", "421", "later");
    // Client 3 has no code of its own but a contact with 551. Client 1 has a contact with 550.
    form->ExecSQLP("insert into CONTACTS (ID_CONTACT, ID_CLIENT, SMTPREPLYCODE, SMTPREPLYMESSAGE) values (1, 3, '551', 'm')",
                   {});
    form->ExecSQLP("insert into CONTACTS (ID_CONTACT, ID_CLIENT, SMTPREPLYCODE, SMTPREPLYMESSAGE) values (2, 1, '550', 'm')",
                   {});
    reopenList();

    // The pop-up commands show only on the e-mail column.
    form->DBGrid1->SetSelectedIndex(form->DBGrid1->FindColumnByName("EMAIL")->Index());
    form->aSetEmailErrorFilterUpdate();
    EXPECT_TRUE(form->action("aSetEmailErrorFilter")->isVisible());
    EXPECT_TRUE(form->action("aClearEmailError")->isVisible());
    form->DBGrid1->SetSelectedIndex(form->DBGrid1->FindColumnByName("NAME")->Index());
    form->aSetEmailErrorFilterUpdate();
    EXPECT_FALSE(form->action("aSetEmailErrorFilter")->isVisible());
    // The separator line of these commands hides with them.
    EXPECT_FALSE(form->action("aNEmailFilterLineBottom")->isVisible());

    // Codes 550 and 551: clients 1 and 3 (by its contact); the stored
    // "5.1.1" does not break the list.
    int result = 0;
    // The picker stub gives a condition and a result code. Result 0 applies it, giving clients 1
    // and 3, and leaves the campaign button unpressed. Result -1 leaves the list as it is. Result
    // 2 brings back all four clients.
    SelectEmailErrorPicker = [&](QWidget *, QString &c) {
        c = "(SMTPREPLYCODE in (550, 551))";
        return result;
    };
    form->aSetEmailErrorFilterExecute();
    EXPECT_EQ(form->QueryClients.recordCount(), 2);
    EXPECT_FALSE(form->toolButton("BErrorsEMail")->isChecked());
    result = -1;
    form->aSetEmailErrorFilterExecute();
    EXPECT_EQ(form->QueryClients.recordCount(), 2);
    result = 2;
    form->aSetEmailErrorFilterExecute();
    EXPECT_EQ(form->QueryClients.recordCount(), 4);

    // The card's e-mail edits show a failed address.
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {1}));
    // Marks the card's edits for client 1, whose stored reply becomes their tooltip.
    form->MarkFailedEmailEdits();
    for (const char *name : {"DBEdit_email", "DBEdit6"}) {
        SCOPED_TRACE(name);
        auto *edit = form->controlAs<QLineEdit>(name);
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(0xFF, 0x80, 0x80));
        EXPECT_EQ(edit->toolTip(), "550 no such user");
    }
    // The second edit is the same field: what is typed in it is the card's
    // e-mail.
    EXPECT_EQ(form->controlAs<QLineEdit>("DBEdit6")->text(), form->controlAs<QLineEdit>("DBEdit_email")->text());
    // The grid's e-mail cell of that client carries the reply as its hint;
    // other cells and other clients none.
    {
        TDBGridEh *g = form->DBGrid1;
        const int emailCol = g->FindColumnByName("EMAIL")->Index();
        const int nameCol = g->FindColumnByName("NAME")->Index();
        // recNo counts from 1, while model rows count from 0.
        const int row1 = form->QueryClients.recNo() - 1;
        // Columns can be moved, so the visual index is turned into the model's logical column
        // before reading its tooltip.
        auto hint = [&](int row, int visual) {
            const int logical = g->horizontalHeader()->logicalIndex(visual);
            return g->model()->index(row, logical).data(Qt::ToolTipRole).toString();
        };
        EXPECT_EQ(hint(row1, emailCol), "550 no such user");
        EXPECT_TRUE(hint(row1, nameCol).isEmpty());
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {3}));
        EXPECT_TRUE(hint(form->QueryClients.recNo() - 1, emailCol).isEmpty());
    }
    // Client 3's own code is empty, so its edits are not marked even though its contact has a
    // reply.
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {3}));
    form->MarkFailedEmailEdits();
    for (const char *name : {"DBEdit_email", "DBEdit6"}) {
        SCOPED_TRACE(name);
        QWidget *edit = form->control(name);
        EXPECT_NE(edit->palette().color(QPalette::Base), QColor(0xFF, 0x80, 0x80));
        EXPECT_TRUE(edit->toolTip().isEmpty());
    }

    // A user with viewing rights only clears nothing through the grid's
    // menu command: the read-only message, no question, the replies stay.
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {1}));
    form->DBGrid1->SelectedRows().Clear();
    form->DBGrid1->SetSelectedIndex(form->DBGrid1->FindColumnByName("EMAIL")->Index());
    form->aSetEmailErrorFilterUpdate();
    ASSERT_TRUE(form->action("aClearEmailError")->isVisible());
    // Rights are set only around the trigger and restored before any assertion can return early.
    UsersPrm = 1;
    RightReadOnly = true;
    responder.clear();
    form->action("aClearEmailError")->trigger();
    UsersPrm = 0;
    RightReadOnly = false;
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown.back().text, "У вас есть права только на просмотр данных. Изменения не сохранены.");
    // Neither clients' nor contacts' replies changed.
    EXPECT_EQ(count("select count(*) from CLIENTS where SMTPREPLYCODE is not null"), 3);
    EXPECT_EQ(count("select count(*) from CONTACTS where SMTPREPLYCODE is not null"), 2);

    // Clearing with no row selected: the current client and its contacts.
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {1}));
    form->DBGrid1->SelectedRows().Clear();
    responder.queue(dlg::Answer::No);
    form->aClearEmailErrorExecute();
    EXPECT_EQ(count("select count(*) from CLIENTS where SMTPREPLYCODE is not null"), 3);
    responder.queue(dlg::Answer::Yes);
    form->aClearEmailErrorExecute();
    EXPECT_EQ(responder.shown.back().title, "Предупреждение");
    EXPECT_EQ(form->SelectStringP("select list(ID_CLIENT) from CLIENTS where SMTPREPLYCODE is not null", {}), "2,4");
    EXPECT_EQ(form->SelectStringP("select list(ID_CONTACT) from CONTACTS where SMTPREPLYCODE is not null", {}), "1");
    // After clearing, the current client is still 1 and its row is left selected.
    EXPECT_EQ(form->QueryClients.fieldByName("ID_CLIENT").asInteger(), 1);
    EXPECT_TRUE(form->DBGrid1->SelectedRows().CurrentRowSelected());

    // A selection of two clients.
    form->DBGrid1->SelectedRows().Clear();
    for (int id : {2, 3}) {
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {id}));
        form->DBGrid1->SelectedRows().SetCurrentRowSelected(true);
    }
    responder.queue(dlg::Answer::Yes);
    form->aClearEmailErrorExecute();
    EXPECT_EQ(form->SelectStringP("select list(ID_CLIENT) from CLIENTS where SMTPREPLYCODE is not null", {}), "4");
    EXPECT_EQ(count("select count(*) from CONTACTS where SMTPREPLYCODE is not null"), 0);
}
