// Spreadsheet exports, read back with openpyxl: the sheet writer, the field
// chooser, the field-chooser export of the client list through the tool
// button, the abort of a long fill, the tasks grid to a file the user names,
// and the three reports from the database menu.
#include "clients_fixture.h"
#include "modal_driver.h"
#include "sheetreader.h"

#include "dbgrideh.h"
#include "export.h"
#include "fullfolder.h"
#include "exportreports.h"
#include "globals.h"
#include "mainform.h"
#include "startup.h"
#include "termsignals.h"
#include "xlsxbook.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <clocale>
#include <csignal>

// Readable texts in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using qztest::readSheet;
using qztest::Sheet;

namespace {

// Makes a locale with a decimal comma (when the machine can) and switches
// the process's numeric locale to it, as a desktop session in Russian does.
class CommaLocale {
public:
    CommaLocale()
    {
        const QString dir = qztest::makeTempDir("locale");
        QProcess p;
        p.start("localedef", {"-i", "ru_RU", "-f", "UTF-8", dir + "/ru_RU.UTF-8"});
        if (!p.waitForFinished(60000))
            return;
        qputenv("LOCPATH", dir.toLocal8Bit());
        active = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 2.5);
        active = active && QString::fromLatin1(buf) == "2,5";
    }
    ~CommaLocale()
    {
        std::setlocale(LC_NUMERIC, "C");
        qunsetenv("LOCPATH");
    }
    bool active = false;
};

class ExportCase : public qztest::ProgramFolderTest {};

}  // namespace

// ------------------------------------------------------------ sheet writer

TEST_F(ExportCase, SheetCellsKeepTheirKindsUnderADecimalCommaLocale)
{
    // The locale is switched before the writer exists, so every number and date it formats goes
    // through it. The checks run in either locale, and the skip at the end only marks that the
    // comma case was not exercised.
    CommaLocale comma;
    const QString path = folder + "/cells.xlsx";
    {
        // The writer lives in its own block so that finish() and its destruction both happen
        // before readSheet opens the file.
        XlsxSheetWriter w(path);
        using B = XlsxSheetWriter::Border;
        // Row 0 is a title written with writeText and a medium border. Row 1 holds one value of
        // each kind through writeValue, which chooses the cell's kind from the value it is given.
        w.writeText(0, 0, QStringLiteral("Название"), B::Medium);
        w.writeValue(1, 0, QStringLiteral("Ромашка"), B::Thin);
        // Passed as a string, "007" must come back as a string cell with its leading zeros, not as
        // the number 7.
        w.writeValue(1, 1, QStringLiteral("007"));
        w.writeValue(1, 2, 2.5);
        w.writeValue(1, 3, QDate(2026, 12, 12));
        w.writeValue(1, 4, QDateTime(QDate(2026, 12, 12), QTime(21, 48, 16)));
        w.writeValue(1, 5, QTime(9, 30));
        // A twelve-digit number is compared with EXPECT_DOUBLE_EQ, so its full value has to
        // survive the write.
        w.writeValue(1, 6, 771234567890.0);
        // A null QVariant gives a cell the reader reports as empty.
        w.writeValue(1, 7, QVariant());
        w.writeValue(1, 8, QStringLiteral("a\x01" "b\tc"));  // a control character XML cannot carry
        w.writeValue(1, 9, QString(40000, QChar(0x0416)));  // longer than a cell holds
        w.finish();
    }
    // readSheet reads the workbook back. Its error text stays empty only when the file could be
    // read.
    const Sheet s = readSheet(path);
    ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    // Exactly two rows: the title row and the value row.
    ASSERT_EQ(s.rowCount(), 2);
    EXPECT_EQ(s.at(0, 0).text, QStringLiteral("Название"));
    EXPECT_EQ(s.at(0, 0).border, "medium");
    EXPECT_EQ(s.at(1, 0).text, QStringLiteral("Ромашка"));
    EXPECT_EQ(s.at(1, 0).border, "thin");
    EXPECT_EQ(s.at(1, 1).kind, 's');
    EXPECT_EQ(s.at(1, 1).text, "007");
    EXPECT_EQ(s.at(1, 2).kind, 'n');
    EXPECT_DOUBLE_EQ(s.at(1, 2).number, 2.5);
    EXPECT_EQ(s.at(1, 3).kind, 'd');
    // A QDate comes back as a date cell ('d') at midnight, in ISO form.
    EXPECT_EQ(s.at(1, 3).text, "2026-12-12T00:00:00");
    EXPECT_EQ(s.at(1, 4).text, "2026-12-12T21:48:16");
    // A QTime becomes a time cell ('t'), with the seconds filled in as 00.
    EXPECT_EQ(s.at(1, 5).kind, 't');
    EXPECT_EQ(s.at(1, 5).text, "09:30:00");
    EXPECT_DOUBLE_EQ(s.at(1, 6).number, 771234567890.0);
    EXPECT_TRUE(s.at(1, 7).isEmpty());
    // The \x01 is dropped, while the tab, which XML can carry, is kept.
    EXPECT_EQ(s.at(1, 8).text, "ab\tc");
    // Each 'Ж' takes two UTF-8 bytes, so the 40000 characters are 80000 bytes. The cell must come
    // back cut to 32766 bytes, that is 16383 characters.
    EXPECT_EQ(s.at(1, 9).text.toUtf8().size(), 32766);
    // Failed expectations above still count; the skip only records that the comma locale could not
    // be set up.
    if (!comma.active)
        GTEST_SKIP() << "no locale with a decimal comma could be made; the cells were checked in the C locale";
}

// In each case, kind 's' means the value is written as text in the dd.MM.yyyy form, and 'd' means
// a real date that the reader returns as ISO text.
TEST_F(ExportCase, DatesBeforeMarch1900AreWrittenSoEveryReaderShowsTheirDay)
{
    // The sheet's day count has no days before 1900 and a false 29 February
    // 1900 under the first two months: those dates are text in the date's
    // format; from 1 March 1900 they are dates.
    const struct {
        QVariant value;
        char kind;
        const char *text;
    } cases[] = {
        {QDate(1850, 6, 15), 's', "15.06.1850"},
        {QDateTime(QDate(1850, 6, 15), QTime(10, 5, 7)), 's', "15.06.1850 10:05:07"},
        {QDate(1899, 12, 31), 's', "31.12.1899"},
        {QDate(1900, 1, 1), 's', "01.01.1900"},
        {QDate(1900, 2, 28), 's', "28.02.1900"},
        {QDate(1900, 3, 1), 'd', "1900-03-01T00:00:00"},
        {QDate(1969, 7, 20), 'd', "1969-07-20T00:00:00"},
        {QDate(12000, 1, 1), 's', "01.01.12000"},
    };
    const QString path = folder + "/dates.xlsx";
    {
        XlsxSheetWriter w(path);
        // Each case goes to its own row in column 0, in table order, so row i is checked against
        // cases[i].
        int row = 0;
        for (const auto &c : cases)
            w.writeValue(row++, 0, c.value);
        w.finish();
    }
    const Sheet s = readSheet(path);
    ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    // The row count must equal the case count, so a value that was never written cannot pass
    // unnoticed.
    ASSERT_EQ(s.rowCount(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < s.rowCount(); ++i) {
        // SCOPED_TRACE labels any failure in this row with the expected text.
        SCOPED_TRACE(cases[i].text);
        EXPECT_EQ(s.at(i, 0).kind, cases[i].kind);
        EXPECT_EQ(s.at(i, 0).text, QString::fromLatin1(cases[i].text));
    }
}

TEST_F(ExportCase, ATargetThatCannotBeWrittenLeavesNoFile)
{
    // The folder does not exist.
    EXPECT_THROW(XlsxSheetWriter(folder + "/missing/a.xlsx"), XlsxError);
    // Failing on a missing folder must not create that folder as a side effect.
    EXPECT_FALSE(QDir(folder + "/missing").exists());
    // The target is a folder: the workbook cannot replace it.
    ASSERT_TRUE(QDir(folder).mkdir("taken.xlsx"));
    // The error may come from the constructor, writeText or finish(). Any XlsxError passes, as
    // long as its message names the target.
    try {
        XlsxSheetWriter w(folder + "/taken.xlsx");
        w.writeText(0, 0, "x");
        w.finish();
        ADD_FAILURE() << "no error";
    } catch (const XlsxError &e) {
        EXPECT_TRUE(e.message().contains("taken.xlsx")) << e.message().toStdString();
    }
    // After the failure, the only file left among the test folder's files, hidden ones included,
    // may be the fixture's qz.ini. So no partial or temporary workbook remains.
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    left.removeAll("qz.ini");
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    // An existing file stays as it was when a new write is abandoned.
    QFile old(folder + "/old.xlsx");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    {
        XlsxSheetWriter w(folder + "/old.xlsx");
        w.writeText(0, 0, "new");
    }
    QFile again(folder + "/old.xlsx");
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("old"));
}

TEST(ExportNames, ReportFileNames)
{
    // The expected folder is computed after the variable is set, so it is the same folder
    // ExportReportFileName sees.
    qputenv("QZ_HOME", "/opt/qz");
    const QString dir = ProgramFolder() + "QZ_Export_Files/";
    // Each case gives the report kind, the database alias, the date text, the time text and the
    // file name expected under the export folder.
    struct C {
        ExportReport kind;
        const char *alias, *date, *time, *name;
    } cases[] = {
        {ExportReport::Contacts, "base", "12.12.2026", "21:48:16", "Контакты_base_12.12.2026 (21-48-16).xlsx"},
        {ExportReport::MainData, "base", "01.02.2027", "09:05:00", "Основные данные_base_01.02.2027 (09-05-00).xlsx"},
        {ExportReport::History, "base", "01.02.2027", "09:05:00",
         "История взаимоотношений_base_01.02.2027 (09-05-00).xlsx"},
        {ExportReport::Contacts, "../x/y\\z\x01\n", "1/2", "1:2", "Контакты_..xyz_12 (1-2).xlsx"},
    };
    // The names follow "<report>_<alias>_<date> (<time>).xlsx", with colons in the time turned
    // into dashes. In the last case, "../x/y\z\x01\n" loses its slashes, backslash and control
    // characters and becomes "..xyz"; "1/2" becomes "12" and "1:2" becomes "1-2".
    for (const C &c : cases)
        EXPECT_EQ(ExportReportFileName(c.kind, QString::fromUtf8(c.alias), c.date, c.time),
                  dir + QString::fromUtf8(c.name));
    // The variable is removed so later tests in the process do not inherit it.
    qunsetenv("QZ_HOME");
}

// A run ended by force (the deadline after a termination signal) while
// sheets are being written takes the half-written files with it: the one in
// a private export folder with its folder, the one beside a file the user
// named.
TEST(ExportForcedEnd, HalfWrittenSheetsAreRemoved)
{
    // Forked without a new start: the child writes where the parent looks.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The child notes the private export path in this file, named after the parent's pid, because
    // the parent cannot otherwise learn which folder NewPrivateExportFolder chose. The file is
    // removed first so a leftover cannot satisfy the test.
    const QString list = QDir::tempPath() + "/qz-forced-end-" + QString::number(QCoreApplication::applicationPid());
    QFile::remove(list);
    // QTemporaryDir plays the folder a user names. It is deleted when the test ends.
    QTemporaryDir userDir;
    ASSERT_TRUE(userDir.isValid());
    // The child fills both writers and never finishes them, notes the path, arms the deadline with
    // 50, and then sleeps forever. The child must end with exit code 128 + SIGTERM; the empty
    // pattern accepts any stderr output.
    EXPECT_EXIT(
        {
            const QString path = NewPrivateExportFolder() + "/Клиенты.xlsx";
            XlsxSheetWriter w(path);
            XlsxSheetWriter named(userDir.path() + "/Задачи.xlsx");
            for (int r = 0; r < 100; ++r) {
                // Both writers hold a hundred written rows and neither is finished when the forced
                // end comes.
                w.writeText(r, 0, QStringLiteral("строка %1").arg(r));
                named.writeText(r, 0, QStringLiteral("строка %1").arg(r));
            }
            QFile note(list);
            if (note.open(QIODevice::WriteOnly))
                note.write(path.toUtf8());
            note.close();
            ArmTerminationDeadline(50);
            for (;;)
                QThread::msleep(1000);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
    // The parent reads back the path the child recorded.
    QFile note(list);
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    const QString path = QString::fromUtf8(note.readAll());
    note.close();
    QFile::remove(list);
    // An empty path means the child never reached the note, and then the checks below would prove
    // nothing.
    ASSERT_FALSE(path.isEmpty());
    // Neither the half-written file nor its private folder may remain.
    EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).absolutePath())) << path.toStdString();
    // The user's folder must be empty, with hidden and system entries counted too: no sheet and no
    // temporary file beside where it would have gone.
    EXPECT_EQ(QDir(userDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

// ------------------------------------------------------------------ chooser

namespace {

// Finds the one item whose text matches exactly and clicks its centre with the given modifiers, so
// Ctrl adds to the selection instead of replacing it.
void clickItem(QListWidget *list, const QString &text, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    // An item scrolled out of view has a rect outside the viewport, and a click there would miss
    // it; scrolling first keeps the rect clickable.
    list->scrollToItem(found[0]);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, list->visualItemRect(found[0]).center());
}

// Returns the item texts from top to bottom.
QStringList texts(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

}  // namespace

TEST_F(ExportCase, ChooserMovesAndOrdersFields)
{
    TPrintSelDlg d;
    QList<ExportField> fields;
    // Five fields, A to E. ChosenFields later reports positions in this list, so A is 0 and E is
    // 4.
    for (const char *n : {"A", "B", "C", "D", "E"})
        fields.push_back({QString::fromLatin1(n), -1, {}});
    d.SetFields(fields);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // With the right list empty, only the include buttons can act.
    EXPECT_TRUE(d.IncludeBtn->isEnabled());
    EXPECT_FALSE(d.ExcludeBtn->isEnabled());
    EXPECT_FALSE(d.ExAllBtn->isEnabled());

    // Three chosen together arrive at the end in reverse order.
    clickItem(d.SrcList, "B");
    clickItem(d.SrcList, "D", Qt::ControlModifier);
    clickItem(d.SrcList, "E", Qt::ControlModifier);
    QTest::mouseClick(d.IncludeBtn, Qt::LeftButton);
    // B, D and E are taken off the left list, leaving A and C. They land on the right as E, D, B.
    EXPECT_EQ(texts(d.DstList), QStringList({"E", "D", "B"}));
    EXPECT_EQ(texts(d.SrcList), QStringList({"A", "C"}));
    EXPECT_EQ(d.SrcList->currentRow(), 1);  // the first chosen position, within the list
    EXPECT_TRUE(d.ExcludeBtn->isEnabled());

    // Reordering the current item of the right list.
    clickItem(d.DstList, "B");
    QTest::mouseClick(d.UpBtn, Qt::LeftButton);
    QTest::mouseClick(d.UpBtn, Qt::LeftButton);
    QTest::mouseClick(d.UpBtn, Qt::LeftButton);  // already first: stays
    EXPECT_EQ(texts(d.DstList), QStringList({"B", "E", "D"}));
    // Down swaps B with E beneath it.
    QTest::mouseClick(d.DownBtn, Qt::LeftButton);
    EXPECT_EQ(texts(d.DstList), QStringList({"E", "B", "D"}));
    // The indexes are positions in the SetFields list: E is 4, B is 1 and D is 3.
    EXPECT_EQ(d.ChosenFields(), QList<int>({4, 1, 3}));

    // ">>" then "<<": everything back on the left in the right list's order.
    QTest::mouseClick(d.IncAllBtn, Qt::LeftButton);
    EXPECT_EQ(texts(d.DstList), QStringList({"E", "B", "D", "A", "C"}));
    EXPECT_FALSE(d.IncludeBtn->isEnabled());
    EXPECT_FALSE(d.IncAllBtn->isEnabled());
    // All items go back in the right list's order, so the left list no longer has its original A
    // to E order.
    QTest::mouseClick(d.ExAllBtn, Qt::LeftButton);
    EXPECT_EQ(texts(d.SrcList), QStringList({"E", "B", "D", "A", "C"}));
    EXPECT_TRUE(texts(d.DstList).isEmpty());
    EXPECT_FALSE(d.ExcludeBtn->isEnabled());

    // One item back from the right.
    clickItem(d.SrcList, "A");
    QTest::mouseClick(d.IncludeBtn, Qt::LeftButton);
    clickItem(d.DstList, "A");
    QTest::mouseClick(d.ExcludeBtn, Qt::LeftButton);
    EXPECT_EQ(texts(d.SrcList), QStringList({"E", "B", "D", "C", "A"}));

    // LangPrintSelDialog retitles the dialog from CurrentLang.
    CurrentLang = "eng";
    LangPrintSelDialog(&d);
    EXPECT_EQ(d.windowTitle(), "Choose the fields for output");
    EXPECT_EQ(d.BordersCheck->text(), "Borders of fields (more slow filling)");
    EXPECT_EQ(d.CancelBtn->text(), "Cancel");
    // The language is set back to "rus", which the Russian checks here and the later tests expect.
    CurrentLang = "rus";
    LangPrintSelDialog(&d);
    EXPECT_EQ(d.NumCheck->text(), QStringLiteral("Нумерация строк"));
    EXPECT_EQ(d.SrcLabel->text(), QStringLiteral("Список доступных полей:"));
}

// ------------------------------------------------------ the main window

namespace {

// Starts the whole program on a fresh copy of the template database in the test's program folder,
// and records each file an export would open instead of opening it.
class MainExportTest : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // The copy is named qz-demo.FDB in the program folder. It is made owner-writable so the
        // tests can insert rows even when the template is read-only.
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/qz-demo.FDB"));
        QFile::setPermissions(folder + "/qz-demo.FDB", QFile::ReadOwner | QFile::WriteOwner);
        int code = -1;
        // StartUp returns the main form, or null on failure; then the messages shown so far
        // explain why.
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        // Exports hand their result to OpenDocumentFile. Here the hook only appends the path to
        // `opened` and reports success, so no program is launched.
        OpenDocumentFile = [this](const QString &path, std::function<void()>) {
            opened << path;
            return true;
        };
        // Messages from startup are cleared so each test counts only its own.
        responder.clear();
    }
    void TearDown() override
    {
        // The hook is reset first. The private export folders are then removed, the window is
        // destroyed before ShutDown, and the base TearDown runs last.
        OpenDocumentFile = {};
        // The private folders of the exports that named no file.
        for (const QString &path : opened)
            if (path.startsWith(QDir::tempPath() + "/qz-export-"))
                QDir(QFileInfo(path).absolutePath()).removeRecursively();
        delete DBGridsForm;
        if (form) {
            form->hide();
            form.reset();
        }
        Startup = {};
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    // Takes the next id from SEQ_CLIENTS. The full name is the short name plus " полное", and
    // every reference id is 1. When `extra` is given, it must hold exactly three values, for
    // FIELD1, NUMBER1 and DATE1; otherwise those three are null. Returns the new id.
    int addClient(const QString &small, double inn, const QVariantList &extra = {})
    {
        const int id = form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
        QVariantList params{id, small, small + QStringLiteral(" полное"), inn};
        params += extra.isEmpty() ? QVariantList{QVariant(), QVariant(), QVariant()} : extra;
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, FIELD1, NUMBER1, DATE1, ID_STAFF, "
                       "ID_CITY, ID_REGION, ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) "
                       "values (?, ?, ?, ?, ?, ?, ?, 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                       params);
        return id;
    }
    // Adds a contact with the post "Директор". The birth date is null unless given.
    void addContact(int client, const QString &fio, const QVariant &born = {})
    {
        form->ExecSQLP("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO, POST, DATE_BORN) values "
                       "(next value for SEQ_CONTACTS, ?, ?, ?, ?)",
                       {client, fio, QStringLiteral("Директор"), born});
    }
    // Adds a task marked IS_HISTORY = 1, with its registration, need and done dates all set to
    // `done` and its time as text. Returns the id so a later entry can pass it as `parent`.
    int addHistory(int client, const QDate &done, const QString &time, const QString &task, QVariant parent = -1)
    {
        const int id = form->SelectString("select next value for SEQ_TASKS from rdb$database").toInt();
        form->ExecSQLP("insert into TASKS (ID_TASK, ID_PARENT, ID_CLIENT, ID_STAFF, ID_STATUS, ID_TYPE, ID_GOAL, "
                       "ID_RESULT, TASK, RESULT, DATE_REG, DATE_NEED, DATE_DO, TIME_DO, IS_HISTORY) values "
                       "(?, ?, ?, 1, 1, 1, 1, 1, ?, ?, ?, ?, ?, ?, 1)",
                       {id, parent, client, task, QStringLiteral("Готово"), done, done, done, time});
        return id;
    }
    // The client list narrowed to the given clients.
    void listOnly(const QList<int> &ids)
    {
        QStringList v;
        for (int id : ids)
            v << QString::number(id);
        form->MyFilter(form->QueryClients, "/*MyFilter*/", " and (id_client in (" + v.join(",") + "))");
        form->QueryClients.close();
        form->QueryClients.open();
    }
    // Gives a column's title after ExportTitleText, the text that both the chooser and the sheet's
    // title row use.
    QString label(const char *field) const
    {
        return ExportTitleText(form->DBGrid1->FindColumnByName(QString::fromLatin1(field))->Title().Caption());
    }
    QString lastOpened() const { return opened.isEmpty() ? QString() : opened.last(); }

    std::unique_ptr<TMainForm> form;
    QStringList opened;
};

}  // namespace

TEST_F(MainExportTest, ClientListWithChosenFieldsNumberingAndBorders)
{
    addClient(QStringLiteral("Ромашка"), 771234567890.0, {"007", 2.5, QDate(2026, 12, 12)});
    addClient(QStringLiteral("Василёк"), 5.0);
    form->show();
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    form->QueryClients.close();
    form->QueryClients.open();
    ASSERT_EQ(form->QueryClients.recordCount(), 2);
    // The cursor is put on the last row and its id is kept, so the test can check that the export
    // leaves the list where it was.
    form->QueryClients.last();
    const QVariant here = form->QueryClients.fieldByName("ID_CLIENT").value();

    // ModalDriver runs the callback when a TPrintSelDlg goes modal. done() tells afterwards
    // whether it ran.
    qztest::ModalDriver driver;
    driver.thenAs<TPrintSelDlg>([&](TPrintSelDlg *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Выберите поля для вывода"));
        // Keys without a column are not offered.
        EXPECT_TRUE(d->SrcList->findItems("ID_CLIENT", Qt::MatchExactly).isEmpty());
        // INN is included first, so it becomes the first data column, followed by the four others
        // in click order.
        clickItem(d->SrcList, label("INN"));
        QTest::mouseClick(d->IncludeBtn, Qt::LeftButton);
        for (const char *f : {"NAME_SMALL", "FIELD1", "NUMBER1", "DATE1"}) {
            clickItem(d->SrcList, label(f));
            QTest::mouseClick(d->IncludeBtn, Qt::LeftButton);
        }
        // The clicks land 8 pixels from the left edge, on the box rather than in the middle of the
        // text.
        QTest::mouseClick(d->NumCheck, Qt::LeftButton, {}, QPoint(8, d->NumCheck->height() / 2));
        QTest::mouseClick(d->BordersCheck, Qt::LeftButton, {}, QPoint(8, d->BordersCheck->height() / 2));
        EXPECT_TRUE(d->NumCheck->isChecked());
        EXPECT_TRUE(d->BordersCheck->isChecked());
        QTest::mouseClick(d->OKBtn, Qt::LeftButton);
    });
    // The tool button opens the chooser, writes the sheet and hands the file to the hook.
    QTest::mouseClick(form->toolButton("ToolButton_ExportToExcel"), Qt::LeftButton);
    ASSERT_TRUE(driver.done());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(lastOpened().endsWith(QStringLiteral("/Клиенты.xlsx"))) << lastOpened().toStdString();
    // The private folder must give no read permission to group or others.
    EXPECT_EQ(QFile::permissions(QFileInfo(lastOpened()).absolutePath()) & (QFile::ReadOther | QFile::ReadGroup), 0);

    const Sheet s = readSheet(lastOpened());
    ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    ASSERT_EQ(s.rowCount(), 3);
    // The first title is empty: it heads the row-number column that NumCheck adds.
    EXPECT_EQ(s.rowTexts(0), QStringList({"", label("INN"), label("NAME_SMALL"), label("FIELD1"), label("NUMBER1"),
                                          label("DATE1")}));
    EXPECT_EQ(s.at(0, 0).border, "medium");
    EXPECT_EQ(s.at(0, 3).border, "medium");
    // Ordered by INN: the small number first.
    EXPECT_EQ(s.rowTexts(1), QStringList({"1", "5", QStringLiteral("Василёк"), "", "", ""}));
    EXPECT_EQ(s.at(1, 3).border, "thin");  // an empty cell keeps its border
    // The second data row carries the number 2, and its INN is still a number, not text.
    EXPECT_DOUBLE_EQ(s.at(2, 0).number, 2);
    EXPECT_EQ(s.at(2, 1).kind, 'n');
    EXPECT_DOUBLE_EQ(s.at(2, 1).number, 771234567890.0);
    EXPECT_EQ(s.at(2, 2).text, QStringLiteral("Ромашка"));
    EXPECT_EQ(s.at(2, 3).kind, 's');
    EXPECT_EQ(s.at(2, 3).text, "007");
    EXPECT_DOUBLE_EQ(s.at(2, 4).number, 2.5);
    EXPECT_EQ(s.at(2, 5).kind, 'd');
    EXPECT_EQ(s.at(2, 5).text, "2026-12-12T00:00:00");
    // The list is back on its row, its scroll handlers on.
    EXPECT_EQ(form->QueryClients.fieldByName("ID_CLIENT").value(), here);
    // Both the global scroll flag and the query's controls must be restored after the fill.
    EXPECT_TRUE(ClientScrollEventsOn);
    EXPECT_FALSE(form->QueryClients.controlsDisabled());
}

TEST_F(MainExportTest, CancelledChooserWritesNothing)
{
    form->show();
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    qztest::ModalDriver driver;
    driver.thenAs<TPrintSelDlg>([](TPrintSelDlg *d) { QTest::mouseClick(d->CancelBtn, Qt::LeftButton); });
    QTest::mouseClick(form->toolButton("ToolButton_ExportToExcel"), Qt::LeftButton);
    EXPECT_TRUE(driver.done());
    // Cancelling opens nothing and shows no message.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(responder.shown.empty());
}

// An export that fails (its temporary folder is on a full disk) leaves no
// folder of its own behind, and names the disk by the folder the user can
// free, not by the folder just removed.
TEST_F(MainExportTest, AFailedExportLeavesNoFolderAndNamesTheFolderToFree)
{
    addClient(QStringLiteral("Ромашка"), 5.0);
    form->show();
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    form->QueryClients.close();
    form->QueryClients.open();
    // FullFolder mounts a full file system at this path. Without one, the test is skipped.
    const QString temp = folder + "/tmp";
    qztest::FullFolder full(temp);
    if (!full.ok())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // On Unix, QDir::tempPath follows TMPDIR, so the export's private folder lands on the full
    // disk.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    qztest::ModalDriver driver;
    driver.thenAs<TPrintSelDlg>([](TPrintSelDlg *d) {
        QTest::mouseClick(d->IncAllBtn, Qt::LeftButton);
        QTest::mouseClick(d->OKBtn, Qt::LeftButton);
    });
    QTest::mouseClick(form->toolButton("ToolButton_ExportToExcel"), Qt::LeftButton);
    // TMPDIR is restored right after the click, before any ASSERT could leave the test with it
    // still changed.
    qputenv("TMPDIR", savedTmp);
    ASSERT_TRUE(driver.done());
    EXPECT_TRUE(opened.isEmpty());
    // There must be exactly one error. It ends with the full folder's native path, not the export
    // folder that was just removed.
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    EXPECT_TRUE(responder.shown[0].text.endsWith(
        QStringLiteral("Нет места на диске (папка %1)").arg(QDir::toNativeSeparators(temp))))
        << responder.shown[0].text.toStdString();
    // The export's own folder is gone from the full disk.
    EXPECT_TRUE(full.entries().isEmpty()) << full.entries().join(", ").toStdString();
    EXPECT_FALSE(form->QueryClients.controlsDisabled());
}

TEST_F(MainExportTest, AbortStopsTheFillAndKeepsTheRowsWritten)
{
    fb::DataSet ds(form->FIB_DB);
    // A cross join cut to 3000 rows gives a fill long enough to be interrupted.
    ds.setSelectSQL("select first 3000 a.rdb$type as N, a.rdb$type_name as T from rdb$types a, rdb$types b");
    ds.open();
    ASSERT_EQ(ds.recordCount(), 3000);
    qztest::ModalDriver driver;
    driver.thenAs<TPrintSelDlg>([](TPrintSelDlg *d) {
        QTest::mouseClick(d->IncAllBtn, Qt::LeftButton);
        QTest::mouseClick(d->OKBtn, Qt::LeftButton);
    });
    // The first question is answered No (the fill goes on), the second Yes.
    responder.queue(dlg::Answer::No);
    responder.queue(dlg::Answer::Yes);
    // The button is pressed while the fill runs: at the first look at
    // events and a few looks later.
    int looks = 0;
    // With a zero interval, the timer fires whenever the event loop runs during the fill. Each
    // firing that finds the wait box visible counts as one look; the first and fourth looks press
    // its button. The first press is answered No, so the fill goes on, and the fourth is answered
    // Yes, which stops it.
    QTimer clicker;
    clicker.setInterval(0);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<TStatWaitDlg *>(w); box && box->isVisible()) {
                ++looks;
                if (looks == 1 || looks == 4)
                    QTest::mouseClick(box->BitBtn1, Qt::LeftButton);
            }
    });
    clicker.start();
    // The export still returns true and opens the file after an abort.
    ASSERT_TRUE(ExportDataSetToExcel(ds));
    clicker.stop();
    // One question for each press.
    ASSERT_EQ(responder.shown.size(), 2u);
    EXPECT_EQ(responder.shown[0].text, QStringLiteral("Вы действительно хотите прервать сбор статистики"));
    EXPECT_EQ(responder.shown[0].title, QStringLiteral("Вопрос ребром"));
    ASSERT_EQ(opened.size(), 1);
    const Sheet s = readSheet(lastOpened());
    ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    // The titles are the dataset's field names.
    EXPECT_EQ(s.rowTexts(0).join("|"), "N|T");
    // More than the title and one row, and fewer than the title plus all 3000 rows.
    EXPECT_GT(s.rowCount(), 2);     // the rows before the abort are kept
    EXPECT_LT(s.rowCount(), 3001);  // and the fill stopped
}

TEST_F(MainExportTest, TasksGridGoesToTheChosenFile)
{
    const int client = addClient(QStringLiteral("Ромашка"), 1.0);
    for (int i = 0; i < 2; ++i)
        form->ExecSQLP("insert into TASKS (ID_TASK, ID_PARENT, ID_CLIENT, ID_STAFF, ID_AUTHOR, ID_STATUS, ID_TYPE, "
                       "ID_GOAL, TASK, DATE_REG, TIME_REG, DATE_NEED, TIME_NEED) values (next value for SEQ_TASKS, "
                       "-1, ?, 1, 1, 2, 1, 1, ?, ?, '10:15', ?, '11:00')",
                       {client, QStringLiteral("Позвонить %1").arg(i), QDate(2026, 12, 1), QDate(2026, 12, 12)});
    form->show();
    // The tasks page is set up and its filters are filled before the status box is set to the item
    // for all statuses. ComboBox_Tasks then reloads Query_tasks with both tasks.
    form->SetupTasks();
    form->FillTaskFilterBoxes();
    form->TasksFormShow();
    auto *status = form->controlAs<QComboBox>("ComboBox_TaskStatus");
    status->setCurrentIndex(status->findText(TMainForm::AllItemText()));
    form->PageControl1->setCurrentWidget(form->TabSheet_Task);
    form->ComboBox_Tasks();
    ASSERT_EQ(form->Query_tasks.recordCount(), 2);

    // The target has no extension; the export must add ".xlsx".
    const QString target = folder + "/tasks";
    qztest::ModalDriver driver;
    driver.thenAs<QFileDialog>([&](QFileDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Экспорт данных в файл"));
        EXPECT_EQ(QDir(d->directory()).absolutePath(), QDir(folder).absolutePath());
        // The user types the name and presses Enter.
        auto *name = d->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_TRUE(name);
        name->setFocus();
        QTest::keyClicks(name, "tasks");
        QTest::keyClick(name, Qt::Key_Return);
    });
    QTest::mouseClick(form->toolButton("ToolButton_ExportToExcel"), Qt::LeftButton);
    ASSERT_TRUE(driver.done());
    // Exactly one file was opened: the typed name plus ".xlsx".
    ASSERT_EQ(opened, QStringList({target + ".xlsx"}));
    const Sheet s = readSheet(target + ".xlsx");
    ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    ASSERT_EQ(s.rowCount(), 3);
    const QStringList titles = s.rowTexts(0);
    const int task = titles.indexOf(QStringLiteral("Описание задачи"));
    const int due = titles.indexOf(QStringLiteral("Выполнить / Дата"));
    ASSERT_GE(task, 0) << titles.join(", ").toStdString();
    ASSERT_GE(due, 0);
    EXPECT_TRUE(s.at(1, task).text.startsWith(QStringLiteral("Позвонить ")));
    // The due date is a date cell, and the task number a number cell.
    EXPECT_EQ(s.at(1, due).kind, 'd');
    EXPECT_EQ(s.at(1, due).text, "2026-12-12T00:00:00");
    const int number = titles.indexOf(QStringLiteral("Номер задачи"));
    ASSERT_GE(number, 0);
    EXPECT_EQ(s.at(1, number).kind, 'n');
}

// More rows than a sheet takes (the limit lowered for the test; the real one
// is the sheet's 1,048,575 rows beneath the title): the export says so before
// it starts and writes nothing; at the limit every row is written.
TEST_F(MainExportTest, MoreRowsThanTheSheetTakesAreRefusedBeforeAnythingIsWritten)
{
    // The default limit is 1048575. Restore puts the limit back from XlsxSheetWriter::MaxRows when
    // the test ends, even when an ASSERT returns early.
    EXPECT_EQ(ExportRowLimit, 1048575);
    struct Restore {
        ~Restore() { ExportRowLimit = XlsxSheetWriter::MaxRows - 1; }
    } restore;
    // With the limit at 5, six clients are one too many.
    ExportRowLimit = 5;
    for (int i = 0; i < 6; ++i)
        addClient(QStringLiteral("Клиент %1").arg(i), 100 + i);
    form->show();
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    form->QueryClients.close();
    form->QueryClients.open();
    ASSERT_EQ(form->QueryClients.recordCount(), 6);

    // The field chooser: refused before the chooser opens.
    qztest::ModalDriver driver;
    driver.thenAs<TPrintSelDlg>([](TPrintSelDlg *d) { QTest::mouseClick(d->CancelBtn, Qt::LeftButton); });
    QTest::mouseClick(form->toolButton("ToolButton_ExportToExcel"), Qt::LeftButton);
    // takeBackSteps returns the one queued step unused, which shows the chooser was never shown.
    EXPECT_EQ(driver.takeBackSteps(), 1u);  // no chooser was shown
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Error);
    // The message is built from the row count, 6, and names the limit, 5, as well.
    EXPECT_EQ(responder.shown[0].text, ExportTooManyRowsText(6));
    EXPECT_TRUE(responder.shown[0].text.contains("6"));
    EXPECT_TRUE(responder.shown[0].text.contains("5"));
    EXPECT_TRUE(opened.isEmpty());

    // The grid to a file: an error, and no file.
    const QString target = folder + "/all.xlsx";
    // Writing the grid straight to a file throws the same message and leaves no file.
    try {
        ExportGridToXlsx(*form->DBGrid1, target);
        ADD_FAILURE() << "written";
    } catch (const XlsxError &e) {
        EXPECT_EQ(e.message(), ExportTooManyRowsText(6));
    }
    EXPECT_FALSE(QFileInfo::exists(target));

    // Within the limit: every row.
    ExportRowLimit = 6;
    ExportGridToXlsx(*form->DBGrid1, target);
    const Sheet s = readSheet(target);
    ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    EXPECT_EQ(s.rowCount(), 7);
}

// No desktop program takes the written file: the message says where it is,
// and the file is whole.
TEST_F(MainExportTest, AFileNoProgramOpensIsReportedWhereItWasSaved)
{
    addClient(QStringLiteral("Ромашка"), 1.0);
    // Here the hook reports that no program took the file.
    OpenDocumentFile = [this](const QString &path, std::function<void()>) {
        opened << path;
        return false;
    };
    const QString target = folder + "/clients.xlsx";
    ExportGridToXlsx(*form->DBGrid1, target);
    // OpenExportedFile must show exactly one Information message. Its text must give the saved
    // file's native path and must not contain "Невозможно".
    OpenExportedFile(target);
    ASSERT_EQ(responder.texts().size(), 1);
    const QString text = responder.texts().constFirst();
    EXPECT_EQ(text, SavedNotOpenedText(target));
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(target)));
    EXPECT_FALSE(text.contains(QStringLiteral("Невозможно")));
    EXPECT_EQ(responder.shown.back().kind, dlg::Kind::Information);
    const Sheet s = readSheet(target);
    // The workbook is still complete and readable.
    EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
}

TEST_F(MainExportTest, ReportsFromTheDatabaseMenu)
{
    const int a = addClient(QStringLiteral("Ромашка"), 1.0);
    const int b = addClient(QStringLiteral("Василёк"), 2.0);
    const int c = addClient(QStringLiteral("Лютик"), 3.0);
    addContact(a, QStringLiteral("Иванов Иван"), QDate(1980, 5, 17));
    addContact(a, QStringLiteral("Петров Пётр"));
    addContact(c, QStringLiteral("Сидоров"));
    // Client a gets two history entries, the second pointing at the first as its parent. Client c
    // gets one, which the narrowed list must leave out.
    const int first = addHistory(a, QDate(2026, 1, 10), "9:30", QStringLiteral("Встреча"));
    addHistory(a, QDate(2026, 3, 5), "14:00", QStringLiteral("Звонок"), first);
    addHistory(c, QDate(2026, 2, 1), "10:00", QStringLiteral("Чужая"));
    form->show();
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    // Only a and b stay in the list, so c's contact and history must not reach the reports.
    listOnly({a, b});
    ASSERT_EQ(form->QueryClients.recordCount(), 2);
    const QString dir = folder + "/QZ_Export_Files/";
    // File names end with the alias qz-demo, a dd.MM.yyyy date and the time with dashes in
    // parentheses.
    const QRegularExpression stamp(QStringLiteral("_qz-demo_\\d\\d\\.\\d\\d\\.\\d{4} \\(\\d\\d-\\d\\d-\\d\\d\\)\\.xlsx$"));

    // Contact persons: one row per person, one for a client without any.
    ASSERT_TRUE(form->action("N28")->isEnabled());
    form->action("N28")->trigger();
    ASSERT_EQ(opened.size(), 1) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(lastOpened().startsWith(dir + QStringLiteral("Контакты_"))) << lastOpened().toStdString();
    EXPECT_TRUE(stamp.match(lastOpened()).hasMatch()) << lastOpened().toStdString();
    Sheet s = readSheet(lastOpened());
    ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    // Four rows: the title, a's two contacts, and one row for b, which has none.
    ASSERT_EQ(s.rowCount(), 4);
    const QStringList ct = s.rowTexts(0);
    EXPECT_EQ(ct.mid(0, 4), QStringList({QStringLiteral("Краткое название"), QStringLiteral("Полное название"),
                                         QStringLiteral("Вид деятельности"), QStringLiteral("ФИО контактного лица")}));
    EXPECT_FALSE(ct.contains(QStringLiteral("Специфика работы")));
    const int fio = ct.indexOf(QStringLiteral("ФИО контактного лица")), born = ct.indexOf(QStringLiteral("Дата рождения"));
    // The rows are sorted before comparing, so their order in the sheet is not checked.
    QStringList people;
    for (int r = 1; r < 4; ++r)
        people << s.at(r, 0).text + ":" + s.at(r, fio).text;
    people.sort();
    EXPECT_EQ(people, QStringList({QStringLiteral("Василёк:"), QStringLiteral("Ромашка:Иванов Иван"),
                                   QStringLiteral("Ромашка:Петров Пётр")}));
    bool sawBirthday = false;
    for (int r = 1; r < 4; ++r)
        if (s.at(r, born).kind == 'd')
            sawBirthday = s.at(r, born).text == "1980-05-17T00:00:00";
    EXPECT_TRUE(sawBirthday);
    EXPECT_FALSE(form->DBGrid1 == nullptr);
    // After the report, the grid still exists and the contacts query is closed again.
    EXPECT_FALSE(DBGridsForm->QueryClients_and_contacts.active());

    // History: only the listed clients, newest first per client.
    form->action("N30")->trigger();
    ASSERT_EQ(opened.size(), 2) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(lastOpened().startsWith(dir + QStringLiteral("История взаимоотношений_")));
    s = readSheet(lastOpened());
    ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    // Only a's two entries: b has none and c is not listed.
    ASSERT_EQ(s.rowCount(), 3);
    const QStringList ht = s.rowTexts(0);
    EXPECT_EQ(ht, QStringList({QStringLiteral("Краткое название"), QStringLiteral("Полное название"),
                               QStringLiteral("Дата"), QStringLiteral("Время"), QStringLiteral("Ответственный менеджер"),
                               QStringLiteral("Номер задачи"), QStringLiteral("Тип задачи"), QStringLiteral("Цель"),
                               QStringLiteral("Задача"), QStringLiteral("Контактное лицо"),
                               QStringLiteral("Тип результата"), QStringLiteral("Результат")}));
    // Newest first: the March call comes before the January meeting.
    EXPECT_EQ(s.at(1, 8).text, QStringLiteral("Звонок"));
    EXPECT_EQ(s.at(2, 8).text, QStringLiteral("Встреча"));
    EXPECT_EQ(s.at(1, 2).text, "2026-03-05T00:00:00");
    // The time "9:30" comes back as the text "09:30".
    EXPECT_EQ(s.at(2, 3).text, "09:30");
    // Both entries carry the chain's first task id in the task-number column.
    EXPECT_DOUBLE_EQ(s.at(1, 5).number, first);  // the chain's number
    EXPECT_DOUBLE_EQ(s.at(2, 5).number, first);
    // The manager and task-type columns show the names stored for id 1.
    const QString admin = form->SelectString("select STAFF from STAFFS where ID_STAFF = 1");
    EXPECT_EQ(s.at(1, 4).text, admin);
    EXPECT_EQ(s.at(1, 6).text, form->SelectString("select TYPE_TASK from TASK_TYPES where ID_TYPE = 1"));

    // Main data: the client grid's visible columns.
    form->action("N26")->trigger();
    ASSERT_EQ(opened.size(), 3);
    EXPECT_TRUE(lastOpened().startsWith(dir + QStringLiteral("Основные данные_")));
    s = readSheet(lastOpened());
    ASSERT_EQ(s.rowCount(), 3);
    int visible = 0;
    for (int i = 0; i < form->DBGrid1->Columns().Count(); ++i)
        visible += form->DBGrid1->Columns()[i]->Visible() ? 1 : 0;
    // The main-data sheet has one column for each visible grid column.
    EXPECT_EQ(s.rowTexts(0).size(), visible);

    // A list without history: the titles alone.
    listOnly({b});
    opened.clear();
    form->action("N_ExcelExport_history")->trigger();
    ASSERT_EQ(opened.size(), 1);
    s = readSheet(lastOpened());
    EXPECT_EQ(s.rowCount(), 1);
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
}
