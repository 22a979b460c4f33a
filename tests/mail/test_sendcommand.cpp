// The campaign window's logic without the window: the recipient list from a
// selection beyond the server's "in" limit and from the filtered list, the
// address column from the settings table, the bad-address count; every
// refusal of the send command; a campaign started through the preparation
// window that reaches the SMTP peer; a cancelled preparation; the preview.
#include "mailermanager.h"
#include "mailpreview.h"
#include "mailrecipients.h"
#include "mailstart.h"
#include "preparemailform.h"
#include "schema_support.h"
#include "serverfiles.h"
#include "signature.h"
#include "smtppeer.h"

#include "cp1251.h"
#include "dbsession.h"
#include "dialogs.h"
#include "fibinifile.h"
#include "globals.h"
#include "inifile.h"
#include "mimecodec.h"
#include "tempcopies.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>

#include <thread>
#include <unistd.h>

using qztest::Mode;
using qztest::SmtpPeer;
using schematest::Session;

namespace {

void ensureApp()
{
    static int argc = 1;
    static char arg0[] = "qz-test";
    static char *argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance()) {
        // The offscreen platform is chosen before the application exists, because the platform
        // plugin is picked when the application is constructed; this lets the tests show and click
        // real widgets without a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The application is never deleted: it lives for the rest of the process, and later tests
        // find it through instance() instead of building a second one, which Qt does not allow.
        new QApplication(argc, argv);
    }
}

// Stands in for the window the send command notifies. It counts each wm_last_email event, swallows
// wm_start_email, and hands every other event to QObject; the campaign test waits on the count.
class NotifyWindow : public QObject {
public:
    // Number of wm_last_email events received; the campaign test expects exactly one after all
    // four letters are sent.
    int last = 0;
    bool event(QEvent *e) override
    {
        if (e->type() == wm_last_email) {
            ++last;
            return true;
        }
        if (e->type() == wm_start_email)
            return true;
        return QObject::event(e);
    }
};

// Each test gets a fresh home folder, its own copy of the template database opened embedded, an
// ini table on that session, and the mail globals reset to staff 1 holding the e-mail right.
class SendCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApp();
        home = qztest::makeTempDir(QStringLiteral("sendcmd-home"));
        // QZ_HOME sends the program's own files into the temporary home: the campaign test writes
        // qz.ini there and the preview test reads HtmlEditDemo.tmp from there.
        qputenv("QZ_HOME", QFile::encodeName(home));
        dbPath = schematest::copyTemplate(QStringLiteral("sendcmd"));
        s.open(Mode::Embedded, dbPath, true);
        // DatabaseAlias is the base name of the database copy; TearDown uses it to find the
        // "<alias>_Files" folder beside the copy.
        DatabaseAlias = QFileInfo(dbPath).completeBaseName();
        ini = std::make_unique<TFIBIniFile>(s, QStringLiteral("INITABLE"));
        // IniTable is a global pointer to the fixture-owned ini; TearDown clears it before
        // destroying the ini, so the global never points at a freed object.
        IniTable = ini.get();
        CurrentStaffId = 1;
        CurrentStaffName = QStringLiteral("Администратор");
        // UsersPrm, RightEmail and AddSignature are changed by some tests, so they are set back
        // here before every test.
        UsersPrm = 0;
        RightEmail = true;
        AddSignature = false;
        MaxEmailThreads = 2;
        NoThreadsSwitch = false;
        SmtpPassword.clear();
        MailRecipientList.reset();
        MailRecipientsCreated = false;
        // A manager left by an earlier test is deleted, and EnsureMailerManager then creates a
        // fresh one, so work counts start at zero.
        delete MailerManager;
        MailerManager = nullptr;
        EnsureMailerManager();
        // PERSONMAIL stays as the template has it.
        s.ExecSQLP(QStringLiteral("update OPTIONS set CONT_TYPE = ?, SERVER = ?, USER_ID = ?"),
                   {QStringLiteral("text/plain"), QStringLiteral("127.0.0.1"), QStringLiteral("shop@qz.test")});
    }
    void TearDown() override
    {
        // The manager goes first, then the recipient list, and the IniTable global is nulled
        // before the ini it points to is reset.
        delete MailerManager;
        MailerManager = nullptr;
        MailRecipientList.reset();
        MailRecipientsCreated = false;
        IniTable = nullptr;
        ini.reset();
        // Removes the "<alias>_Files" folder next to the database copy, which files saved to the
        // server during a test can leave behind.
        if (!dbPath.isEmpty())
            QDir(QFileInfo(dbPath).absolutePath() + u'/' + DatabaseAlias + QStringLiteral("_Files")).removeRecursively();
        if (!home.isEmpty())
            QDir(home).removeRecursively();
        qunsetenv("QZ_HOME");
    }

    // Clients 1..n; every third has no address; FIELD3 holds a second one.
    void addClients(int n)
    {
        // Parameter parsing is turned off so the :i of the execute block reaches the server as the
        // block's local variable instead of being taken as a statement parameter. It is turned
        // back on afterwards for the other queries.
        s.Query_tmp_update.setParseParams(false);
        s.Query_tmp_update.setSQL(QStringLiteral(
            "execute block as declare i integer = 1; begin while (i <= %1) do begin "
            "insert into CLIENTS (ID_CLIENT, NAME, EMAIL, FIELD3) values (:i, 'Клиент ' || :i, "
            "iif(mod(:i, 3) = 0, '', 'c' || :i || '@x.test'), 'f' || :i || '@y.test'); i = i + 1; end end")
                                      .arg(n));
        s.Query_tmp_update.execQuery();
        s.Query_tmp_update.setParseParams(true);
    }

    // Opens the client list in the grid's order. The default sort is by NAME as text, so "Клиент
    // 10" comes before "Клиент 2".
    std::unique_ptr<fb::DataSet> clientList(const QString &sql = QStringLiteral("select * from CLIENTS order by NAME"))
    {
        auto ds = s.NewDataSet(sql);
        ds->open();
        return ds;
    }

    // Collects IdClient for each row in list order. A contact row carries its client's id, which
    // is why contacts show up as repeated ids.
    QList<int> ids(const TRecipientList &l)
    {
        QList<int> out;
        for (const TRecipientRow &r : l.Rows)
            out << r.IdClient;
        return out;
    }

    Session s;
    QString dbPath, home;
    std::unique_ptr<TFIBIniFile> ini;
};

}  // namespace

TEST_F(SendCommand, RecipientsOfALargeSelectionAndTheAddressColumn)
{
    // Of the 3000 clients, 600 have an id divisible by 5 and are skipped, leaving 2400 selected.
    // Of those, the ones whose id is also not divisible by 3 have an address: 3000 × 4/5 × 2/3 =
    // 1600 expected ids.
    addClients(3000);
    auto list = clientList();
    // Select 2,400 rows (beyond one "in" list), in the grid's order.
    QList<quint64> selected;
    QList<int> expected;
    for (int r = 0; r < list->recordCount(); ++r) {
        const int id = list->value(r, list->fieldIndex("ID_CLIENT")).toInt();
        if (id % 5 == 0)
            continue;
        // The selection holds bookmarks taken in the grid's row order, not ids.
        selected << list->bookmarkOfRow(r);
        if (id % 3 != 0)
            expected << id;
    }
    // The expected ids are sorted by number, while the grid runs in name order.
    std::sort(expected.begin(), expected.end());
    // The current row is set to 7 and checked after the call, so building the set from the
    // selection must leave the grid's position where it was.
    list->setRecNo(7);
    const TClientSet set = ClientSetFromList(*list, &selected);
    EXPECT_EQ(list->recNo(), 7);
    ASSERT_TRUE(set.ByIds);
    EXPECT_EQ(set.Ids.size(), 2400);

    TRecipientOptions o;
    // Default options build one row for each selected client with a non-empty EMAIL: the 1600 ids
    // above.
    const auto rows = BuildRecipientList(s, o, set);
    EXPECT_EQ(ids(*rows), expected);
    // A client's own address is labelled ClientOwnAddressText and has a null IdContact; Values[1]
    // holds the client's name.
    EXPECT_EQ(rows->Rows.front().Whom, ClientOwnAddressText);
    EXPECT_EQ(rows->Rows.front().Email, QStringLiteral("c1@x.test"));
    EXPECT_TRUE(rows->Rows.front().IdContact.isNull());
    EXPECT_EQ(rows->Rows.front().Values[1], QStringLiteral("Клиент 1"));

    // The address column comes from the user's key; a value that is not a
    // column name never reaches a statement.
    struct Case {
        // setting is what the user stored; column is what SafeEmailToColumn must return. Matching
        // ignores case and surrounding spaces. FIELD7, PHONE and the statement text are not
        // accepted as address columns, so each falls back to EMAIL.
        QString setting, column;
    } cases[] = {
        {"Email", "EMAIL"},
        {" field3 ", "FIELD3"},
        {"FIELD7", "EMAIL"},
        {"EMAIL from CLIENTS; delete from CLIENTS --", "EMAIL"},
        {"PHONE", "EMAIL"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SafeEmailToColumn(c.setting), c.column) << c.setting.toStdString();
        o.EmailToField = c.setting;
        // The statement is built with the checked column, so even the hostile setting leaves no
        // "delete" in the SQL.
        const QString sql = RecipientStatement(o, SafeEmailToColumn(c.setting), ClientIdStatement({1, 2}));
        EXPECT_FALSE(sql.contains(QStringLiteral("delete"), Qt::CaseInsensitive));
    }
    // FIELD3 is filled for every client, including those with an empty EMAIL, so all 2400 selected
    // clients become recipients.
    o.EmailToField = QStringLiteral("Field3");
    const auto byField = BuildRecipientList(s, o, set);
    EXPECT_EQ(byField->Count(), 2400);  // every client has FIELD3
    EXPECT_EQ(byField->Rows.front().Email, QStringLiteral("f1@y.test"));
    // The hostile setting falls back to EMAIL and yields the same 1600 rows, and the table still
    // holds all 3000 clients afterwards.
    o.EmailToField = QStringLiteral("EMAIL from CLIENTS; delete from CLIENTS --");
    EXPECT_EQ(BuildRecipientList(s, o, set)->Count(), expected.size());
    EXPECT_EQ(s.SelectString(QStringLiteral("select count(*) from CLIENTS")), QStringLiteral("3000"));
    // Each id goes into its own parentheses inside the in list.
    EXPECT_EQ(ClientIdStatement({12, 15, 40}), QStringLiteral("Select * from Clients Where ID_CLIENT in ((12),(15),(40))"));
}

TEST_F(SendCommand, RecipientsOfTheFilteredListContactsAndBadAddresses)
{
    // Ten clients; 3, 6 and 9 have no address.
    addClients(10);
    // Contacts of client 1: one marked for e-mail, one not; client 2: one.
    s.ExecSQLP(QStringLiteral("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO, IO, EMAIL, DO_EMAIL) values "
                              "(?, ?, ?, ?, ?, ?)"),
               {501, 1, QStringLiteral("Петров П.П."), QStringLiteral("Пётр"), QStringLiteral("p@x.test"), 1});
    s.ExecSQLP(QStringLiteral("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO, EMAIL, DO_EMAIL) values (?, ?, ?, ?, ?)"),
               {502, 1, QStringLiteral("Сидоров"), QStringLiteral("s@x.test"), 0});
    s.ExecSQLP(QStringLiteral("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO, EMAIL, DO_EMAIL) values (?, ?, ?, ?, ?)"),
               {503, 2, QStringLiteral("Козлов"), QStringLiteral("k@x.test"), 1});
    // Two refused addresses and one emptied reply.
    s.ExecSQLP(QStringLiteral("update CLIENTS set SMTPREPLYMESSAGE = ? where ID_CLIENT in (4, 5)"),
               {QStringLiteral("550 no such user")});
    // Contact 503's reply is set to an empty string, not null; the second count below treats it as
    // bad.
    s.ExecSQLP(QStringLiteral("update CONTACTS set SMTPREPLYMESSAGE = '' where ID_CONTACT = 503"), {});

    // The client list with a filter marker carrying a parameter.
    auto list = clientList(QStringLiteral("select * from (select clients.* from clients)\nWhere\n/*FILTER*/ 1=1\n"
                                          "/*MyFilter*/ and ID_CLIENT <= :QZ_MAX\nOrder By NAME"));
    // The dataset is closed so QZ_MAX can be set, then reopened, which limits the list to clients
    // 1..8.
    list->close();
    list->setParam(QStringLiteral("QZ_MAX"), 8);
    list->open();
    // Without a selection the set is not by ids: the recipients come from the list's own statement
    // with its filter and parameter, which the results confirm by stopping at client 8.
    const TClientSet set = ClientSetFromList(*list, nullptr);
    ASSERT_FALSE(set.ByIds);

    QString label;
    TRecipientOptions o;
    o.ExcludeBad = false;
    // RebuildRecipients fills the global MailRecipientList and RecipientCount and writes the label
    // text; with ExcludeBad off the refused clients 4 and 5 stay in the list.
    ASSERT_TRUE(RebuildRecipients(s, IniTable, o, set, &label));
    // Clients 1..8 without 3 and 6: six addresses, two of them refused.
    EXPECT_EQ(ids(*MailRecipientList), (QList<int>{1, 2, 4, 5, 7, 8}));
    EXPECT_EQ(RecipientCount, 6);
    EXPECT_EQ(label, QStringLiteral("Количество получателей сообщения: 6 (Плохих: 2)"));

    // Bad clients 4 and 5 drop out, and the marked contacts 501 (client 1) and 503 (client 2) are
    // added, each placed beside its client.
    o.ExcludeBad = true;
    o.Contacts = true;
    ASSERT_TRUE(RebuildRecipients(s, IniTable, o, set, &label));
    // Contact 502 is not marked; the emptied reply of 503 counts as bad.
    EXPECT_EQ(ids(*MailRecipientList), (QList<int>{1, 1, 2, 2, 7, 8}));
    // Contact 503 stays in the list, and the label counts it as the one bad address.
    EXPECT_EQ(label, QStringLiteral("Количество получателей сообщения: 6 (Плохих: 1)"));
    const TRecipientRow *contact = nullptr;
    for (const TRecipientRow &r : MailRecipientList->Rows)
        if (r.IdContact.toInt() == 501)
            contact = &r;
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->Email, QStringLiteral("p@x.test"));
    EXPECT_EQ(contact->Whom, QStringLiteral("Петров П.П."));
    // A contact row has its FIO in Whom, its IO in Values[0] and its client's name in Values[1].
    EXPECT_EQ(contact->Values[0], QStringLiteral("Пётр"));
    EXPECT_EQ(contact->Values[1], QStringLiteral("Клиент 1"));
    // The rebuild stored the options in the ini under EMAIL, with keys ending in the staff id 1.
    EXPECT_EQ(ini->ReadString("EMAIL", "Contacts_Email_Staff_1"), QStringLiteral("1"));
    EXPECT_EQ(ini->ReadString("EMAIL", "Exclude_Bad_Email_1"), QStringLiteral("1"));

    // Neither category: a message, the count 0 and no list.
    dlg::ScriptedResponder r;
    o.General = o.Contacts = false;
    // With neither category chosen the rebuild refuses: one message, a zero count, no list.
    EXPECT_FALSE(RebuildRecipients(s, IniTable, o, set, &label));
    EXPECT_EQ(r.texts(), QStringList{QStringLiteral("Не выбрана ни одна из категорий получателей!")});
    EXPECT_EQ(label, QStringLiteral("Количество получателей сообщения: 0"));
    EXPECT_FALSE(MailRecipientsCreated);
    // The stored Contacts option still reads "1", so a refused rebuild does not write the options.
    EXPECT_EQ(ini->ReadString("EMAIL", "Contacts_Email_Staff_1"), QStringLiteral("1"));
}

namespace {

// A send command on the selected clients, with the letter given.
struct Driver {
    // The callbacks below capture this and read the fields when they are called, so a case's setUp
    // can change options, clients or letter after construction; a Driver must stay where it was
    // built.
    SendCommand *t;
    TLetter letter;
    TRecipientOptions options;
    TClientSet clients;
    // Counts calls of the command's Rebuild callback.
    int rebuilds = 0;
    // Set when the command asks to exclude bad addresses; the callback also turns ExcludeBad on
    // for the next rebuild.
    bool excluded = false;
    std::unique_ptr<TMailSendCommand> command;
    NotifyWindow notify;

    Driver(SendCommand *test, DbSession &s, const QList<qint64> &ids) : t(test)
    {
        clients.ByIds = true;
        clients.Ids = ids;
        command = std::make_unique<TMailSendCommand>(s, nullptr);
        command->Rebuild = [this, &s] {
            ++rebuilds;
            // Rebuilds the global recipient list from the driver's current options and clients,
            // with no label.
            RebuildRecipients(s, IniTable, options, clients, nullptr);
        };
        command->ExcludeBadAddresses = [this] {
            excluded = true;
            options.ExcludeBad = true;
        };
        command->Letter = [this] { return letter; };
        command->NotifyWindow = &notify;
        // A letter that passes every check, so each case changes exactly one thing.
        letter.Subject = QStringLiteral("Тема");
        letter.PlainText = QStringLiteral("Текст");
    }
};

}  // namespace

TEST_F(SendCommand, EveryRefusalOfTheSendCommand)
{
    // Six clients: 3 and 6 have no address, and client 4 is marked refused. With default options
    // the set {1..6} therefore yields 1, 2 and 5, the count of 3 that the confirmation shows.
    addClients(6);
    s.ExecSQLP(QStringLiteral("update CLIENTS set SMTPREPLYMESSAGE = ? where ID_CLIENT = 4"), {QStringLiteral("550")});
    const QString missing = home + QStringLiteral("/нет такого.pdf");
    const QString picture = home + QStringLiteral("/нет.png");
    struct Case {
        const char *name;
        std::function<void(Driver &)> setUp;
        QStringList texts;
        TSendOutcome outcome;
        // Answers queued for the responder in order; cases that expect no question leave it empty.
        std::vector<dlg::Answer> answers = {};
    } cases[] = {
        {"no recipients", [](Driver &d) { d.clients.Ids = {3, 6}; }, {"Нет ни одного получателя сообщения!"},
         TSendOutcome::Stayed},
        {"no category", [](Driver &d) { d.options.General = false; },
         {"Не выбрана ни одна из категорий получателей!", "Нет ни одного получателя сообщения!"}, TSendOutcome::Stayed},
        {"bad addresses, cancel", [](Driver &d) { d.clients.Ids = {4}; d.options.ExcludeBad = false; }, {"Исключить плохие адреса?"},
         TSendOutcome::Stayed, {dlg::Answer::Cancel}},
        {"bad addresses excluded", [](Driver &d) { d.clients.Ids = {4}; d.options.ExcludeBad = false; },
         {"Исключить плохие адреса?", "Нет ни одного получателя сообщения!"}, TSendOutcome::Stayed, {dlg::Answer::Yes}},
        {"no right", [](Driver &) { UsersPrm = 1; RightEmail = false; },
         {"У Вас отсутствуют права на выполнение EMail-рассылки"}, TSendOutcome::Stayed},
        {"no subject", [](Driver &d) { d.letter.Subject.clear(); }, {"Укажите \"Тему сообщения\"!"}, TSendOutcome::Stayed},
        {"no text", [](Driver &d) { d.letter.PlainText.clear(); }, {"Сообщение должно иметь текст или вложенный файл!"},
         TSendOutcome::Stayed},
        {"empty HTML document",
         [](Driver &d) {
             d.letter.Html = true;
             d.letter.HtmlText = QStringLiteral("<html><body><p> </p></body></html>");
             // The HTML body holds only a space, and its plain form only whitespace, so the letter
             // counts as having no text.
             d.letter.HtmlPlainText = QStringLiteral(" \n\n");
         },
         {"Сообщение должно иметь текст или вложенный файл!"}, TSendOutcome::Stayed},
        {"personal mailing off",
         [this](Driver &) { s.ExecSQLP(QStringLiteral("update OPTIONS set PERSONMAIL = ?"), {QStringLiteral("нет")}); },
         {"Рассылка писем не разрешена в настройках базы данных (значение PERSONMAIL в таблице OPTIONS не равно "
          "\"да\"). Письма не отправлены."},
         TSendOutcome::Stayed},
        {"subject outside windows-1251", [](Driver &d) { d.letter.Subject = QStringLiteral("Цена 100 ₽"); },
         {"В теме сообщения есть символ \"₽\" (U+20BD), которого нет в кодировке windows-1251. Замените или удалите его."},
         TSendOutcome::Stayed},
        {"text outside windows-1251", [](Driver &d) { d.letter.PlainText = QStringLiteral("Привет 😀!"); },
         {"В тексте сообщения есть символ \"😀\" (U+1F600), которого нет в кодировке windows-1251. Замените или удалите "
          "его."},
         TSendOutcome::Stayed},
        {"missing attachment", [missing](Driver &d) { d.letter.Attachments = {missing}; },
         {"Файлы " + missing + " не найдены!"}, TSendOutcome::Stayed},
        {"missing picture",
         [picture](Driver &d) {
             d.letter.Html = true;
             d.letter.HtmlText = "<p>Текст <img src=\"" + picture + "\" /></p>";
             // The picture is named only inside the HTML, so the missing-file check must look at
             // img sources as well as attachments.
             d.letter.HtmlPlainText = QStringLiteral("Текст");
         },
         {"Файлы " + picture + " не найдены!"}, TSendOutcome::Stayed},
        {"no server", [this](Driver &) { s.ExecSQLP(QStringLiteral("update OPTIONS set SERVER = null"), {}); },
         {"Необходима настройка SMTP-сервера! Укажите почтовый сервер в настройках сервера SMTP (поле \"Почтовый "
          "сервер SMTP\")."},
         TSendOutcome::Stayed},
        {"no sender address", [this](Driver &) { s.ExecSQLP(QStringLiteral("update OPTIONS set USER_ID = null"), {}); },
         {"Не указан адрес отправителя писем. Укажите его в настройках сервера SMTP (поле \"Идентификатор "
          "отправителя\")."},
         TSendOutcome::Stayed},
        {"not confirmed", [](Driver &) {},
         {"Число получателей сообщения: 3\nВы уверены, что хотите разослать сообщение?"}, TSendOutcome::Closed,
         {dlg::Answer::No}},
        // Viewing rights only do not take the e-mail right away.
        {"read-only user with the e-mail right", [](Driver &) { UsersPrm = 1; RightReadOnly = true; },
         {"Число получателей сообщения: 3\nВы уверены, что хотите разослать сообщение?"}, TSendOutcome::Closed,
         {dlg::Answer::No}},
    };
    // Each case starts from the database settings and rights that allow sending, and from a fresh
    // Driver on clients 1..6, because earlier cases change them.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        s.ExecSQLP(QStringLiteral("update OPTIONS set PERSONMAIL = ?, SERVER = ?, USER_ID = ?"),
                   {QStringLiteral("да"), QStringLiteral("127.0.0.1"), QStringLiteral("shop@qz.test")});
        UsersPrm = 0;
        RightEmail = true;
        RightReadOnly = false;
        Driver d(this, s, {1, 2, 3, 4, 5, 6});
        c.setUp(d);
        dlg::ScriptedResponder r;
        for (dlg::Answer a : c.answers)
            r.queue(a);
        EXPECT_EQ(d.command->Run(), c.outcome);
        // The joined texts are printed on failure so the whole dialog sequence can be read.
        EXPECT_EQ(r.texts(), c.texts) << r.texts().join(u'|').toStdString();
        // Whatever the refusal, no preparation is left running and the command is not busy.
        EXPECT_FALSE(MailPreparing);
        EXPECT_FALSE(TMailSendCommand::Busy());
    }
    // No case wrote a campaign row, including the ones where the user declined the confirmation.
    EXPECT_EQ(s.SelectString(QStringLiteral("select count(*) from MASSMAILINGS")), QStringLiteral("0"));
    // RightReadOnly is not among the globals SetUp resets, so it is cleared here along with
    // UsersPrm.
    UsersPrm = 0;
    RightReadOnly = false;
}

TEST(MailSender, HeaderAndLabelWithAndWithoutAName)
{
    // With a name, the header is the name as a windows-1251 base64 encoded word followed by the
    // address in angle brackets; the label shows the name as plain text.
    TMailSender named{QStringLiteral("Отдел продаж"), QStringLiteral("sales@firm.ru")};
    EXPECT_EQ(named.Header(), "=?windows-1251?B?" + EncodeBase64(toCp1251(named.Name)) + "?= <sales@firm.ru>");
    EXPECT_EQ(named.Label(), QStringLiteral("Отдел продаж <sales@firm.ru>"));
    // No name: the address alone, never an empty encoded word.
    TMailSender bare{QString(), QStringLiteral("sales@firm.ru")};
    EXPECT_EQ(bare.Header(), QStringLiteral("<sales@firm.ru>"));
    EXPECT_EQ(bare.Label(), QStringLiteral("<sales@firm.ru>"));
}

TEST_F(SendCommand, CampaignFromTheCommandReachesThePeer)
{
    QString why;
    // Get returns null and fills why when no SMTP peer is available, and the assertion prints that
    // reason.
    const SmtpPeer *peer = SmtpPeer::Get(&why);
    ASSERT_NE(peer, nullptr) << why.toStdString();
    // The peer's CA file and a 5000 ms timeout go into the qz.ini of this test's home.
    TIniFile qz(home + QStringLiteral("/qz.ini"));
    qz.WriteString(QStringLiteral("SMTP"), QStringLiteral("CAFile"), peer->CaFile);
    qz.WriteString(QStringLiteral("SMTP"), QStringLiteral("TimeoutMs"), QStringLiteral("5000"));
    // A fresh copy of the template allows campaigns as it comes.
    EXPECT_EQ(s.SelectString(QStringLiteral("select PERSONMAIL from OPTIONS")), QStringLiteral("да"));
    // Values are bound as parameters: host, TLS port and user of the peer become SERVER, PORT and
    // USER_ID.
    s.ExecSQLP(QStringLiteral("update OPTIONS set SERVER = ?, PORT = ?, AUTH_TYPE = 1, SEND_SSL = 1, USER_ID = ?, "
                              "CONT_TYPE = 'text/html'"),
               {peer->Host, peer->TlsPort, peer->User});
    SmtpPassword = peer->Password;

    // Three clients and a contact person of the first, each address new.
    QStringList addresses;
    // Every address is new, so each of the peer's mailboxes holds only this run's letter.
    for (int i = 1; i <= 4; ++i)
        addresses << SmtpPeer::UniqueAddress(QStringLiteral("send%1").arg(i));
    for (int i = 1; i <= 3; ++i)
        s.ExecSQLP(QStringLiteral("insert into CLIENTS (ID_CLIENT, NAME, EMAIL) values (?, ?, ?)"),
                   {i, QStringLiteral("ООО Ромашка %1").arg(i), addresses[i - 1]});
    s.ExecSQLP(QStringLiteral("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO, IO, EMAIL, DO_EMAIL) values "
                              "(?, ?, ?, ?, ?, 1)"),
               {77, 1, QStringLiteral("Петров"), QStringLiteral("Пётр Иванович"), addresses[3]});
    // The picture's path holds "&", which the HTML writes as "&amp;".
    const QString pic = home + QStringLiteral("/logo & co.png");
    // An 8×8 red image is saved under a name containing "&", so the escaped path in the HTML has
    // to be resolved back to the real file.
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(pic));
    const QString attachment = home + QStringLiteral("/прайс.txt");
    {
        QFile f(attachment);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("price list\n");
    }

    // Clients 1..3 with Contacts on add contact 77 of client 1, which gives the four recipients
    // the confirmation reports.
    Driver d(this, s, {1, 2, 3});
    d.options.Contacts = true;
    d.letter.Html = true;
    d.letter.Subject = QStringLiteral("Письмо для [НАЗВАНИЕ]");
    // In the src the "&" is written as "&amp;"; the attachment's filename header must carry the
    // raw name.
    d.letter.HtmlText = "<html><body><p>Здравствуйте, [ИМЯ ОТЧЕСТВО]! [НАЗВАНИЕ]</p>\n<p><img src=\"" +
                        QString(pic).replace(u'&', QStringLiteral("&amp;")) + "\" /></p></body></html>";
    d.letter.HtmlPlainText = QStringLiteral("Здравствуйте");
    d.letter.Attachments = {attachment};
    TWSendMailPrepare *shown = nullptr;
    QString caption;
    // Called with the preparation window once it is shown; the window and its title are kept for
    // the checks below.
    d.command->PrepareShown = [&](TWSendMailPrepare *w) {
        shown = w;
        caption = w->windowTitle();
    };
    dlg::ScriptedResponder r;
    ASSERT_EQ(d.command->Run(), TSendOutcome::Started) << r.texts().join(u'|').toStdString();
    EXPECT_EQ(r.texts(), QStringList{QStringLiteral("Число получателей сообщения: 4\nВы уверены, что хотите "
                                                    "разослать сообщение?")});
    EXPECT_NE(shown, nullptr);
    EXPECT_EQ(caption, QStringLiteral("Подготовка к рассылке"));

    QElapsedTimer t;
    t.start();
    // Events are pumped until the manager is idle and the last-e-mail notification has arrived,
    // for at most 60 seconds, with 5 ms sleeps between rounds.
    while ((MailerManager->GetIsWorking() || d.notify.last == 0) && t.elapsed() < 60000) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(d.notify.last, 1);
    for (int i = 0; i < 4; ++i) {
        const QList<QByteArray> got = peer->Messages(addresses[i]);
        ASSERT_EQ(got.size(), 1) << addresses[i].toStdString();
        // Addresses 0..2 belong to clients 1..3; the fourth belongs to contact 77, so its subject
        // is merged with client 1's name.
        const int client = i < 3 ? i + 1 : 1;
        // The subject's [НАЗВАНИЕ] is replaced per letter, and the result is sent as a
        // windows-1251 base64 encoded word.
        EXPECT_TRUE(got[0].contains("Subject: =?windows-1251?B?" +
                                    EncodeBase64(toCp1251(QStringLiteral("Письмо для ООО Ромашка %1").arg(client))) +
                                    "?="));
        // From carries the staff name as an encoded word and the peer's user@host address.
        EXPECT_TRUE(got[0].contains("From: =?windows-1251?B?" + EncodeBase64(toCp1251(QStringLiteral("Администратор"))) +
                                    "?= <" + (peer->User + u'@' + peer->Host).toLatin1() + ">"));
        // The picture travels as inline part IMAGE1 under its real file name, and the text file as
        // FILE1.
        EXPECT_TRUE(got[0].contains("Content-ID: <IMAGE1>"));
        EXPECT_TRUE(got[0].contains("filename=\"logo & co.png\""));
        EXPECT_TRUE(got[0].contains("X-File-ID: <FILE1>"));
    }
    // The embedded picture is stored in the campaign's files with a "cid1_" prefix on its name.
    EXPECT_EQ(s.SelectString(QStringLiteral("select FILENAME from MASSMAILING_FILES where IMAGE_EMBEDED = 1")),
              QStringLiteral("cid1_logo & co.png"));
    EXPECT_EQ(s.SelectString(QStringLiteral("select count(*) from MASSMAILINGS")), QStringLiteral("1"));
    // One campaign row, four letters with STATUS 1 and one merge row per letter; the stored theme
    // keeps its token unmerged.
    EXPECT_EQ(s.SelectString(QStringLiteral("select count(*) from EMAILS where STATUS = 1")), QStringLiteral("4"));
    // The merged values are stored per letter.
    EXPECT_EQ(s.SelectString(QStringLiteral("select count(*) from EMAIL_WORDS_REPLACE")), QStringLiteral("4"));
    EXPECT_EQ(s.SelectString(QStringLiteral("select THEME from MASSMAILINGS")), QStringLiteral("Письмо для [НАЗВАНИЕ]"));
    // The campaign list shows the sender readable.
    EXPECT_EQ(s.SelectString(QStringLiteral("select SENDER from MASSMAILINGS")),
              QStringLiteral("Администратор <") + peer->User + u'@' + peer->Host + u'>');
}

TEST_F(SendCommand, CancelDuringThePreparationStoresNothing)
{
    addClients(3000);
    // A statement instead of ids: the 3000 clients minus the 1000 without an address make the 2000
    // recipients in the confirmation.
    Driver d(this, s, {});
    d.clients.ByIds = false;
    d.clients.Statement = QStringLiteral("select * from CLIENTS");
    dlg::ScriptedResponder r;
    int stepsSeen = -1;
    d.command->PrepareShown = [&](TWSendMailPrepare *w) {
        // The user presses "Отмена" as soon as the window answers.
        QTimer::singleShot(0, w, [w, &stepsSeen] {
            stepsSeen = w->ProgressBar1->value();
            QTest::mouseClick(w->Button_cancel, Qt::LeftButton);
        });
    };
    // Nothing was queued, so the responder's default answers let the campaign start and then stop
    // the preparation; the command ends as Closed.
    EXPECT_EQ(d.command->Run(), TSendOutcome::Closed);
    EXPECT_EQ(r.texts(), (QStringList{QStringLiteral("Число получателей сообщения: 2000\nВы уверены, что хотите "
                                                     "разослать сообщение?"),
                                      QStringLiteral("Остановить подготовку к рассылке?")}));
    EXPECT_GE(stepsSeen, 0);
    // The stop left no campaign row and no queued work in the manager.
    EXPECT_EQ(s.SelectString(QStringLiteral("select count(*) from MASSMAILINGS")), QStringLiteral("0"));
    EXPECT_FALSE(MailerManager->GetIsWorking());
    EXPECT_EQ(MailerManager->GetWorkCount(), 0);

    // Answering No leaves the copy running; the close box asks the same.
    TWSendMailPrepare w(nullptr);
    w.show();
    bool stop = false;
    // FStopFlag points at a local flag, so the window's answers can be watched without a campaign.
    w.FStopFlag = &stop;
    r.clear();
    // No to the cancel button, then Cancel to the close box: both keep the flag false. Escape with
    // nothing queued sets it, and each of the three asked the question.
    r.queue(dlg::Answer::No);
    QTest::mouseClick(w.Button_cancel, Qt::LeftButton);
    EXPECT_FALSE(stop);
    r.queue(dlg::Answer::Cancel);
    w.close();
    EXPECT_FALSE(stop);
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_TRUE(stop);
    EXPECT_EQ(r.texts().size(), 3);
}

// The pictures of an HTML signature come into a folder of their own in
// this run's folder of Temp; the emptying before they are fetched again
// takes only this run's pictures there: the run's copies of a client's
// attachments (one of the picture's own name among them), another running
// qz's copies on the same program folder and files the program did not
// make stay.
TEST_F(SendCommand, SignaturePicturesLeaveOtherRunsFilesInTemp)
{
    // Creates the parent folders first, since the run and Temp folders may not exist yet.
    auto write = [](const QString &path, const QByteArray &data) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    auto read = [](const QString &path) {
        QFile f(path);
        // "<missing>" stands in for an unreadable file, so the comparison shows what was absent.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    write(home + "/pic.png", "picture");
    // The picture is stored on the server in staff 1's signature folder; a zero return would mean
    // the save failed.
    const QString serverPath = SignatureFolder(s.FIB_DB, 1) + "pic.png";
    ASSERT_NE(SaveFileToServer(s.FIB_DB, home + "/pic.png", serverPath), 0);
    // The signature's record marks the file as embedded, and the signature HTML refers to it as
    // cid_signature:IMAGE1.
    s.ExecSQLP(QStringLiteral("insert into SIGNATURE_FILES (ID_FILE, ID_STAFF, PATH, FILENAME, IMAGE_EMBEDED) "
                              "values (1, 1, ?, 'pic.png', 1)"),
               {serverPath});
    s.ExecSQLP(QStringLiteral("update STAFFS set SIGNATURE_HTML = ? where ID_STAFF = 1"),
               {QStringLiteral("<p><img src=\"cid_signature:IMAGE1\"></p>")});
    // theirs sits in a run folder named after the parent process's id, and foreign directly in
    // Temp; both must keep their contents through both passes.
    const QString temp = home + "/Temp", theirs = temp + "/run-" + QString::number(getppid()) + "/pic.png",
                  foreign = temp + "/чужой.txt";
    write(theirs, "theirs");
    write(foreign, "foreign");
    // This run's copies of two attachments of a client, fetched as the card
    // fetches them: one named like the picture.
    write(home + "/a.bin", "attachment");
    const QString attachmentOnServer = SignatureFolder(s.FIB_DB, 1) + "a.bin";
    ASSERT_NE(SaveFileToServer(s.FIB_DB, home + "/a.bin", attachmentOnServer), 0);
    // Two copies of one server file in this run's folder; the first has the same name as the
    // signature picture.
    const QStringList attachments{RunTempFolder() + "/pic.png", RunTempFolder() + "/договор.bin"};
    for (const QString &copy : attachments)
        LoadFileFromServer(s.FIB_DB, attachmentOnServer, copy);
    AddSignature = true;
    const QString ours = LetterSignatureFolder() + "/pic.png";
    // Signature pictures for letters go into LetterSignature under this run's folder.
    EXPECT_EQ(QFileInfo(ours).absolutePath(), RunTempFolder() + "/LetterSignature");
    // The preview's pictures (a preview may be shown while a campaign
    // sends with its own) have a folder of their own too.
    const QString previewed = PreviewSignatureFolder() + "/pic.png";
    TLetter letter;
    letter.HtmlText = QStringLiteral("<html><body><p>Письмо</p></body></html>");
    // The second pass fetches again after emptying, which is when other files could be lost.
    for (int pass = 0; pass < 2; ++pass) {
        // The signature's cid reference is rewritten to the local copy's path.
        const QString html = GetSignature(s, QStringLiteral("text/html"));
        EXPECT_TRUE(html.contains("src=\"" + ours + "\"")) << html.toStdString();
        EXPECT_EQ(read(ours), "picture");
        // An empty recipient row is enough; the preview takes its pictures from its own folder.
        const TPreviewContent preview = BuildPreview(s, letter, TRecipientRow{}, QStringLiteral("text/html"));
        EXPECT_TRUE(preview.Text.contains("src=\"" + previewed + "\"")) << preview.Text.toStdString();
        EXPECT_EQ(read(previewed), "picture");
        // Copies registered as temporary ones are the ones RemoveTempCopies deletes below.
        EXPECT_TRUE(IsTempCopy(ours));
        EXPECT_EQ(read(ours), "picture");
        for (const QString &copy : attachments) {
            EXPECT_EQ(read(copy), "attachment") << copy.toStdString();
            EXPECT_TRUE(IsTempCopy(copy)) << copy.toStdString();
        }
        EXPECT_EQ(read(theirs), "theirs");
        EXPECT_EQ(read(foreign), "foreign");
    }
    AddSignature = false;
    // Removes this run's registered copies: the signature picture, the preview picture and the
    // attachment copy.
    RemoveTempCopies();
    EXPECT_FALSE(QFileInfo::exists(ours));
    EXPECT_FALSE(QFileInfo::exists(previewed));
    EXPECT_FALSE(QFileInfo::exists(attachments[0]));
}

TEST_F(SendCommand, PreviewShowsTheFirstRecipientsLetter)
{
    addClients(4);
    // The CHIEF value holds angle brackets; the expected texts show them unchanged in both
    // previews.
    s.ExecSQLP(QStringLiteral("update CLIENTS set CHIEF = ? where ID_CLIENT = 1"), {QStringLiteral("Иванов <И.И.>")});
    // The signature uses a token too; the plain preview below keeps it unmerged.
    s.ExecSQLP(QStringLiteral("update STAFFS set SIGNATURE_TEXT = ? where ID_STAFF = 1"),
               {QStringLiteral("С уважением, [РУКОВОДИТЕЛЬ]")});
    AddSignature = true;
    TRecipientOptions o;
    TClientSet set;
    set.ByIds = true;
    // The expected values are client 1's although 4 comes first, so the first recipient does not
    // follow the order of Ids.
    set.Ids = {4, 2, 1};
    auto rebuild = [&] { RebuildRecipients(s, IniTable, o, set, nullptr); };
    TLetter letter;
    letter.PlainText = QStringLiteral("Уважаемый [РУКОВОДИТЕЛЬ] из [НАЗВАНИЕ]!");
    letter.HtmlText = QStringLiteral("<html><body><p>[РУКОВОДИТЕЛЬ] из [НАЗВАНИЕ]</p></body></html>");

    QString shownText;
    bool browserShown = false;
    // RunPreview does not return while the window is open, so the check is queued beforehand. It
    // reads the visible widget's text and then accepts the window.
    auto look = [&] {
        QTimer::singleShot(0, [&] {
            ASSERT_NE(PreviewForm, nullptr);
            EXPECT_TRUE(PreviewForm->isVisible());
            browserShown = !PreviewForm->WebBrowser1->isHidden();
            shownText = browserShown ? PreviewForm->WebBrowser1->toPlainText() : PreviewForm->RichEdit1->toPlainText();
            PreviewForm->accept();
        });
    };
    // Plain letter: the first client's values; the signature's token stays.
    look();
    ASSERT_TRUE(RunPreview(s, rebuild, letter, nullptr));
    EXPECT_FALSE(browserShown);
    EXPECT_EQ(shownText, QStringLiteral("Уважаемый Иванов <И.И.> из Клиент 1!\nС уважением, [РУКОВОДИТЕЛЬ]"));

    // HTML letter: the merged document, written to its file.
    s.ExecSQLP(QStringLiteral("update OPTIONS set CONT_TYPE = 'text/html'"), {});
    AddSignature = false;
    look();
    ASSERT_TRUE(RunPreview(s, rebuild, letter, nullptr));
    EXPECT_TRUE(browserShown);
    EXPECT_TRUE(shownText.contains(QStringLiteral("из Клиент 1"))) << shownText.toStdString();
    // The merged HTML document is written to HtmlEditDemo.tmp in the home folder.
    QFile f(home + QStringLiteral("/HtmlEditDemo.tmp"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains(QStringLiteral("<p>Иванов <И.И.> из Клиент 1</p>")));

    // No recipients: the message, no window.
    set.Ids = {3};
    dlg::ScriptedResponder r;
    EXPECT_FALSE(RunPreview(s, rebuild, letter, nullptr));
    EXPECT_EQ(r.texts(), QStringList{QStringLiteral("Нет ни одного получателя сообщения!")});
    // The preview window persists in a global between calls, so it is deleted here.
    delete PreviewForm;
    PreviewForm = nullptr;
    AddSignature = false;
}
