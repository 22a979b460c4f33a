// The client list, client records and contacts on a database made from the
// template, through start-up as the program runs it.
#include "clients_fixture.h"

#include "contactsform.h"
#include "dbsession.h"
#include "dbcontrols.h"
#include "finddlg.h"
#include "globals.h"
#include "mainform.h"
#include "startup.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

namespace {

// Tests the client list, the client card, deletion, the list filters, the find dialog, start-up
// and contacts against a copy of the template database, with the program started through StartUp.
// The ClientsTest fixture copies the template into the test folder, starts the main form, and
// clears the responder, so each test sees only its own messages. Its helpers insert clients
// straight into CLIENTS, and the list shows them only after reopen() runs the city box handler.
// Answers to questions are queued on the responder before the action that asks them.
// ClientListStartup uses the bare folder fixture so a test can hook form creation before StartUp
// runs.
class ClientsTest : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // The copy must exist before StartUp runs. QFile::copy fails if a file of that name is
        // already in the folder, and the assertion then stops the set-up.
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/qz-demo.FDB"));
        // Makes the copy writable by its owner whatever permissions the template file carries,
        // since the tests write to it.
        QFile::setPermissions(folder + "/qz-demo.FDB", QFile::ReadOwner | QFile::WriteOwner);
        // Set before StartUp so the form starts with it. The new-client test expects INN to equal
        // ID_CLIENT with this on.
        AutoInn = true;
        int code = -1;
        form.reset(StartUp(code));
        // If start-up is refused, the failure message shows every text the responder collected
        // during start-up.
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        // Start-up messages are dropped so that value(0) and shown[0] in the tests refer to the
        // test's own first message.
        responder.clear();
    }
    void TearDown() override
    {
        // The form is null when SetUp stopped at its assertion, so it is only hidden and freed
        // when it exists.
        if (form) {
            form->hide();
            form.reset();
        }
        // Startup is reset before ShutDown so hooks such as mainFormCreated do not carry over to
        // the next test.
        Startup = {};
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    // Reads the first column of the single result row as an int. A result that does not parse as
    // an integer reads as 0.
    int count(const QString &sql, const QVariantList &params = {})
    {
        return form->SelectStringP(sql, params).toInt();
    }
    // A client straight in the table, with staff 1 and the no-information ids.
    int addClient(const QString &small, double inn, const QString &extra = QString(), const QVariantList &values = {})
    {
        // The id is drawn from the sequence before the insert so the caller gets it back to locate
        // or update the row.
        const int id = form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
        QVariantList params = {id, small, small + " full", inn};
        params += values;
        // Appends the column names in extra after ID_LEVEL and one "?" per value. For example,
        // extra "PHONE, EMAIL" with two values gives "... ID_LEVEL, PHONE, EMAIL) values (?, ?, ?,
        // ?, 1, ..., 1, ?, ?)", bound as id, short name, full name, inn and then the two values.
        // The number of names in extra must equal values.size(); nothing checks it.
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, "
                       "ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL" +
                           (extra.isEmpty() ? QString() : ", " + extra) +
                           ") values (?, ?, ?, ?, 1, 1, 1, 1, 1, 1, 1, 1, 1" +
                           QString(", ?").repeated(values.size()) + ")",
                       params);
        return id;
    }
    // Running the city box handler refetches the list, so rows inserted by the helpers become
    // visible only after this call.
    void reopen() { form->ComboBox_CityChange(); }

    std::unique_ptr<TMainForm> form;
};

TEST_F(ClientsTest, ListOpensWithItsMarkersAndCounts)
{
    EXPECT_TRUE(form->QueryClients.active());
    const QString sql = form->QueryClients.selectSQL();
    // These marker comments are the places where the filters put their conditions. Each one must
    // survive in the list's SQL text.
    for (const char *m : {"/*FILTER*/ 1=1", "/*MyFilter*/  and ID_CITY is not null", "/*NoteFilter*/",
                          "/*mailErrorFilter*/", "Order By INN"})
        EXPECT_TRUE(sql.contains(QString::fromLatin1(m))) << m;
    addClient(QString::fromUtf8("Ромашка"), 1001);
    addClient("Beta", 1002);
    // A client whose city is not set is not listed with the all items.
    form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, INN, ID_STAFF) values (gen_id(SEQ_CLIENTS, 1), 'Null city', 5, 1)", {});
    reopen();
    EXPECT_EQ(form->QueryClients.recordCount(), 2);
    // The status text keeps its trailing spaces.
    EXPECT_EQ(form->StatusBar->panelText(1), QString::fromUtf8("Клиентов: 2   "));
}

// Clients committed by another attachment (another workstation, an import
// run elsewhere) show at "Обновить" and at the next reopen of the list, with
// their count; one whose looked-up columns were left empty is not listed.
TEST_F(ClientsTest, ClientsCommittedElsewhereShowAtTheNextReopen)
{
    addClient("Own", 1);
    reopen();
    ASSERT_EQ(form->QueryClients.recordCount(), 1);
    {
        // A separate attachment to the same file, so these rows come from outside the form's own
        // connection.
        DbSession other;
        qztest::configure(other.FIB_DB, qztest::Mode::Embedded, folder + "/qz-demo.FDB");
        other.FIB_DB.connect();
        other.ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, INN, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, ID_TYPE, "
                       "ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) "
                       "values (gen_id(SEQ_CLIENTS, 1), ?, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                       {QStringLiteral("Elsewhere")});
        // This row has no ID_CITY and is filtered out, so the list holds Own and Elsewhere: 2
        // rows.
        other.ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, INN) values (gen_id(SEQ_CLIENTS, 1), ?, 3)",
                       {QStringLiteral("Bare row")});
    }
    // The refresh button rereads the list without a reopen.
    form->ToolButton_refreshClick();
    EXPECT_EQ(form->QueryClients.recordCount(), 2);
    EXPECT_TRUE(form->QueryClients.locate("NAME_SMALL", {QStringLiteral("Elsewhere")}));
    reopen();
    EXPECT_EQ(form->StatusBar->panelText(1), QString::fromUtf8("Клиентов: 2   "));
}

TEST_F(ClientsTest, NewClientTakesDefaultsAndItsIdAsUniqueNumber)
{
    // With OPTIONS empty, adding a client creates the settings row anew; the check below expects
    // DEF_CITY 1 and PORT 25.
    form->ExecSQLP("delete from OPTIONS", {});  // the settings row is made anew
    form->ToolButton_addClick();
    ASSERT_EQ(count("select count(*) from CLIENTS"), 1);
    const QVariantList row =
        form->SelectRowP("select ID_CLIENT, INN, ID_CITY, U_ID_CITY, ID_TYPE, ID_LEVEL, ID_STAFF, ID_REGION, ID_COUNTRY, "
                         "ID_LIST1, ID_LIST2, ID_LIST3, DATE_REC from CLIENTS", {})
            .toList();
    EXPECT_EQ(row[1].toDouble(), row[0].toDouble());  // INN = ID_CLIENT
    // Columns 2 through 11 of the select are ID_CITY through ID_LIST3, and each one defaults to 1.
    for (int i = 2; i <= 11; ++i)
        EXPECT_EQ(row[i].toInt(), 1) << i;
    EXPECT_EQ(row[12].toDate(), QDate::currentDate());
    EXPECT_EQ(count("select count(*) from OPTIONS where DEF_CITY = 1 and PORT = 25"), 1);
    // After the add, the card is open, and the list and the card dataset both stand on the new
    // row.
    EXPECT_TRUE(form->CardOnView());
    EXPECT_EQ(form->QueryClients.fieldByName("ID_CLIENT").asInteger(), row[0].toInt());
    EXPECT_EQ(form->QueryClients_Update.fieldByName("ID_CLIENT").asInteger(), row[0].toInt());
}

TEST_F(ClientsTest, CardSavesQuotesAndRefusesDuplicates)
{
    addClient("O'Brien Ltd", 500);
    addClient("Other", 600, "PHONE, EMAIL", {"+7 495 000", "a@b.ru"});
    reopen();
    ASSERT_TRUE(form->QueryClients.locate("INN", {600}));
    form->ToggleClientDetail();
    fb::DataSet &card = form->QueryClients_Update;
    ASSERT_EQ(card.fieldByName("NAME_SMALL").asString(), "Other");
    // An apostrophe, a percent sign and Cyrillic save as typed.
    card.edit();
    card.fieldByName("NAME").setValue(QString::fromUtf8("100% \"Ёлка\" O'Hara"));
    card.fieldByName("EMAIL").setValue("Info@Example.RU");
    card.post();
    EXPECT_EQ(form->SelectStringP("select NAME from CLIENTS where INN = 600", {}),
              QString::fromUtf8("100% \"Ёлка\" O'Hara"));
    // The e-mail address is stored in lower case.
    EXPECT_EQ(form->SelectStringP("select EMAIL from CLIENTS where INN = 600", {}), "info@example.ru");
    // The same short name as another client: refused with that client's data.
    card.edit();
    card.fieldByName("NAME_SMALL").setValue("O'Brien Ltd");
    // The duplicate short name is refused with an AbortError, and the message names the other
    // client's INN and its staff member.
    EXPECT_THROW(card.post(), AbortError);
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].text,
              QString::fromUtf8("В базе уже имеется организация: O'Brien Ltd\r\n (Уник.номер: 500, Ответственный: ") +
                  form->SelectString("select STAFF from STAFFS where ID_STAFF = 1") + " )!");
    // The card stays in edit mode after the refusal, so the user can correct the value and post
    // again.
    EXPECT_EQ(card.state(), fb::DataSet::State::Edit);
    // Another client's unique number.
    responder.clear();
    // The short name is put back, so only the INN clash with client 500 remains.
    card.fieldByName("NAME_SMALL").setValue("Other");
    card.fieldByName("INN").setValue(500);
    EXPECT_THROW(card.post(), AbortError);
    EXPECT_EQ(responder.texts().value(0), QString::fromUtf8("В базе уже имеется организация с таким уникальным номером!"));
    EXPECT_TRUE(form->InnConflictReported);
    // No unique number.
    responder.clear();
    // A null INN is refused with a message of its own.
    card.fieldByName("INN").setNull();
    EXPECT_THROW(card.post(), AbortError);
    EXPECT_EQ(responder.texts().value(0), QString::fromUtf8("Необходимо указать уникальный номер!"));
    // Cancel discards every edit, so the stored short name is still "Other".
    card.cancel();
    EXPECT_EQ(form->SelectStringP("select NAME_SMALL from CLIENTS where INN = 600", {}), "Other");
}

TEST_F(ClientsTest, UniqueNumberIsAFiniteWholeNumberAndMayChange)
{
    addClient("Own", 700);
    reopen();
    ASSERT_TRUE(form->QueryClients.locate("INN", {700}));
    form->ToggleClientDetail();
    fb::DataSet &card = form->QueryClients_Update;
    // Infinities, NaN and the values 1e308 and 1e15 are all refused with the same message. Each
    // case is cancelled so the next one starts from a fresh edit.
    for (const char *bad : {"inf", "-inf", "nan", "1e308", "1e15"}) {
        SCOPED_TRACE(bad);
        responder.clear();
        card.edit();
        card.fieldByName("INN").setValue(QString::fromLatin1(bad));
        EXPECT_THROW(card.post(), AbortError);
        EXPECT_EQ(responder.texts().value(0),
                  QString::fromUtf8("Уникальный номер должен быть числом: \"%1\"").arg(QString::fromLatin1(bad)));
        card.cancel();
    }
    // The client's own number changed is not a duplicate of itself.
    responder.clear();
    card.edit();
    // The INN is given as text and accepted. The row's own old value does not count as a
    // duplicate.
    card.fieldByName("INN").setValue(QStringLiteral("701"));
    card.post();
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(form->SelectStringP("select NAME_SMALL from CLIENTS where INN = 701", {}), "Own");
}

TEST_F(ClientsTest, ChangingTheMainAddressClearsTheReplyColumns)
{
    const int id = addClient("Mail", 700, "EMAIL, SMTPREPLYCODE, SMTPREPLYMESSAGE", {"x@y.ru", "550", "no such user"});
    reopen();
    form->QueryClients.locate("ID_CLIENT", {id});
    form->ToggleClientDetail();
    fb::DataSet &card = form->QueryClients_Update;
    card.edit();
    // Changing another column leaves the SMTP reply columns as they were.
    card.fieldByName("PHONE").setValue("123");
    card.post();
    EXPECT_EQ(form->SelectStringP("select SMTPREPLYCODE from CLIENTS where ID_CLIENT = ?", {id}), "550");
    card.edit();
    // A new EMAIL value clears SMTPREPLYCODE to null, which coalesce turns into '-'.
    card.fieldByName("EMAIL").setValue("z@y.ru");
    card.post();
    EXPECT_EQ(form->SelectStringP("select coalesce(SMTPREPLYCODE, '-') from CLIENTS where ID_CLIENT = ?", {id}), "-");
}

TEST_F(ClientsTest, GroupDeleteRemovesEverythingOrNothing)
{
    QList<QVariant> ids;
    // 251 clients with distinct INNs, all selected and deleted in one action.
    for (int i = 0; i < 251; ++i)
        ids << addClient(QStringLiteral("C%1").arg(i), 10000 + i);
    // A contact on the first client. The count of CONTACTS afterwards shows that contacts go along
    // with their client.
    form->ExecSQLP("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO) values (gen_id(SEQ_CONTACTS, 1), ?, 'X')", {ids[0]});
    reopen();
    form->DBGrid1->SelectedRows().SelectAll();
    // The first answer accepts the count question. The second answers the "cancel the deletion?"
    // question with No, so the deletion goes ahead.
    responder.queue(dlg::Answer::Yes);
    responder.queue(dlg::Answer::No);
    form->ToolButton_delClick();
    EXPECT_EQ(responder.texts().value(0), QString::fromUtf8("Будет удалено клиентов: 251. Продолжить?"));
    // Index 2 is the third message: the count question, then the cancel question, then the result.
    EXPECT_EQ(responder.texts().value(2), QString::fromUtf8("Удалено клиентов: 251."))
        << responder.texts().join("|").toStdString();
    EXPECT_EQ(count("select count(*) from CLIENTS"), 0);
    EXPECT_EQ(count("select count(*) from CONTACTS"), 0);

    // A failure half-way leaves every client in place.
    ids.clear();
    for (int i = 0; i < 300; ++i)
        ids << addClient(QStringLiteral("D%1").arg(i), 20000 + i);
    // Adds an exception and a trigger that refuse the delete of the 281st client. The %1
    // placeholder is filled with that client's id.
    fb::Script::run(form->FIB_DB, QStringLiteral(R"(
        create exception qz_no_delete 'refused';
        SET TERM ^ ;
        create trigger clients_no_delete for clients before delete as
        begin
          if (old.id_client = %1) then exception qz_no_delete;
        end^
        SET TERM ; ^
    )").arg(ids[280].toInt()));
    // The error escapes DeleteClients, and all 300 rows remain, so the deletions made before the
    // refused row are undone as well.
    EXPECT_THROW(form->DeleteClients(ids), fb::Error);
    EXPECT_EQ(count("select count(*) from CLIENTS"), 300);
    // Through the window: the refusal is said, and no deletion.
    reopen();
    form->DBGrid1->SelectedRows().SelectAll();
    responder.clear();
    responder.queue(dlg::Answer::Yes);
    responder.queue(dlg::Answer::No);
    form->ToolButton_delClick();
    // Two questions and then the error message: three in all.
    ASSERT_EQ(responder.shown.size(), 3u) << responder.texts().join("|").toStdString();
    EXPECT_EQ(responder.shown[2].kind, dlg::Kind::Error);
    EXPECT_TRUE(responder.texts()[2].contains("refused")) << responder.texts()[2].toStdString();
    EXPECT_EQ(count("select count(*) from CLIENTS"), 300);
}

TEST_F(ClientsTest, DeleteAsksTwiceAndNeedsTheRight)
{
    const int id = addClient("One", 1);
    reopen();
    responder.queue(dlg::Answer::Yes);
    responder.queue(dlg::Answer::Yes);  // "cancel the deletion?" yes: nothing happens
    form->ToolButton_delClick();
    // The question names the client it deletes.
    EXPECT_EQ(responder.texts().value(0), QString::fromUtf8("Удалить клиента «One»?"));
    EXPECT_EQ(count("select count(*) from CLIENTS where ID_CLIENT = ?", {id}), 1);
    responder.clear();
    // RightCanDel is a global, so it is restored below to keep it from leaking into later tests.
    RightCanDel = false;
    form->ToolButton_delClick();
    EXPECT_TRUE(responder.texts().value(0).startsWith(QString::fromUtf8("Удаление запрещено")));
    RightCanDel = true;
}

TEST_F(ClientsTest, NoteAndBadPhoneFiltersBindTheirValues)
{
    // The note holds a percent sign and an apostrophe, which the filter must bind as a value and
    // not splice into the SQL.
    addClient("N1", 1, "NOTE", {QString::fromUtf8("звонить после 50% скидки, O'Neil")});
    addClient("N2", 2, "NOTE, BAD_PHONE", {"plain", 1});
    const int other = addClient("N3", 3, "BAD_PHONE", {1});
    // N3 is moved to staff 2, and a STAFFS row with id 2 is made sure to exist, so the own-only
    // check below can drop it.
    form->ExecSQLP("update CLIENTS set ID_STAFF = 2 where ID_CLIENT = ?", {other});
    form->ExecSQLP("update or insert into STAFFS (ID_STAFF, STAFF) values (2, 'Второй') matching (ID_STAFF)", {});
    reopen();
    auto *note = form->controlAs<QLineEdit>("Filter_Note");
    // The text put in, then Enter.
    auto enter = [note](const QString &text) {
        note->setText(text);
        QTest::keyClick(note, Qt::Key_Return);
    };
    enter("50% скидки, O'Neil");
    EXPECT_EQ(form->QueryClients.recordCount(), 1);
    // Only N1 contains a literal "%". The sign is not treated as a wildcard that would match all
    // three clients.
    enter("%");
    EXPECT_EQ(form->QueryClients.recordCount(), 1);  // the percent sign is searched for
    enter("");
    // An empty filter leaves the bare marker line in the SQL.
    EXPECT_TRUE(form->QueryClients.selectSQL().contains("\n/*NoteFilter*/\n"));
    EXPECT_EQ(form->QueryClients.recordCount(), 3);
    // A text beyond Windows-1251 is said and leaves the list as it was.
    responder.clear();
    // The emoji has no Windows-1251 code. The refusal names the code page, and the list stays open
    // with its 3 rows.
    enter(QString::fromUtf8("скидки 😀"));
    EXPECT_TRUE(responder.texts().value(0).contains(QString::fromUtf8("Windows-1251"))) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(form->QueryClients.active());
    EXPECT_EQ(form->QueryClients.recordCount(), 3);
    enter("");

    // The button is checked before its handler runs. N2 and N3 have BAD_PHONE 1, so 2 rows are
    // listed.
    form->toolButton("ToolButton_BadPhone")->setChecked(true);
    form->ToolButton_BadPhoneClick();
    EXPECT_EQ(form->QueryClients.recordCount(), 2);
    // A user limited to own clients keeps the limit.
    RightOwnOnly = true;
    CurrentStaffId = 1;
    form->ToolButton_BadPhoneClick();
    EXPECT_EQ(form->QueryClients.recordCount(), 1);
    RightOwnOnly = false;
    form->toolButton("ToolButton_BadPhone")->setChecked(false);
    form->ToolButton_BadPhoneClick();
    EXPECT_FALSE(BadPhoneFilterOn);
}

// Typing in the note filter box reads nothing; the list is read once, with
// the whole typed text, when the typing pauses (the box's timer runs out),
// on Enter, when the focus leaves the box, and on a click elsewhere (a
// caption or a tool button takes no focus from the box).
TEST_F(ClientsTest, NoteFilterReadsOnceWhenTheTypingEnds)
{
    const int morning = addClient("A", 1, "NOTE", {QString::fromUtf8("звонить утром")});
    const int evening = addClient("B", 2, "NOTE", {QString::fromUtf8("звонить вечером")});
    const int never = addClient("C", 3, "NOTE", {QString::fromUtf8("не звонить")});
    reopen();
    auto *note = form->controlAs<QLineEdit>("Filter_Note");
    // The filter box's pause timer must fire once, after an interval between 200 and 1000 ms.
    QTimer *pause = form->FilterNoteTimer;
    ASSERT_TRUE(pause);
    EXPECT_TRUE(pause->isSingleShot());
    EXPECT_GE(pause->interval(), 200);
    EXPECT_LE(pause->interval(), 1000);
    int reads = 0;
    // The existing afterOpen handler is wrapped, so each list open is counted and the handler
    // still runs. It is put back at the end of the test.
    auto afterOpen = form->QueryClients.afterOpen;
    form->QueryClients.afterOpen = [&](fb::DataSet &ds) {
        ++reads;
        if (afterOpen)
            afterOpen(ds);
    };
    // The ids are sorted, so comparisons do not depend on the list's order.
    auto listed = [this] {
        QList<int> ids;
        for (int r = 0; r < form->QueryClients.recordCount(); ++r)
            ids << form->QueryClients.value(r, form->QueryClients.fieldIndex("ID_CLIENT")).toInt();
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    struct Case {
        const char *ending;
        const char *text;
        QList<int> expected;
    };
    const Case cases[] = {
        {"pause", "утром", {morning}},
        {"Enter", "вечером", {evening}},
        {"focus to the list", "звонить", {morning, evening, never}},
        {"click on the caption", "не зв", {never}},
        {"click in the list", "веч", {evening}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ending);
        note->setFocus();
        ASSERT_TRUE(note->hasFocus());
        // Ctrl+A selects the previous case's text, so the first typed key replaces it.
        QTest::keyClick(note, Qt::Key_A, Qt::ControlModifier);
        const QList<int> before = listed();
        reads = 0;
        // Key by key, as typed (Cyrillic letters carry their text).
        for (QChar ch : QString::fromUtf8(c.text))
            QTest::sendKeyEvent(QTest::Click, note, ch == u' ' ? Qt::Key_Space : Qt::Key_A, QString(ch), Qt::NoModifier);
        EXPECT_EQ(reads, 0);
        EXPECT_EQ(listed(), before);
        // Typing only restarts the timer; the list has not been read yet.
        EXPECT_TRUE(pause->isActive());
        const QByteArray ending(c.ending);
        // Emits the timer's timeout signal directly instead of waiting out the interval.
        if (ending == "pause")
            QMetaObject::invokeMethod(pause, "timeout");
        else if (ending == "Enter")
            QTest::keyClick(note, Qt::Key_Return);
        else if (ending == "focus to the list")
            form->DBGrid1->setFocus(Qt::TabFocusReason);
        else if (ending == "click in the list")
            QTest::mouseClick(form->DBGrid1->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        else
            QTest::mouseClick(form->controlAs<QLabel>("Label_Filter_Note"), Qt::LeftButton);
        // Each way of ending the typing reads the list exactly once and stops the pending timer.
        EXPECT_EQ(reads, 1);
        EXPECT_FALSE(pause->isActive());
        EXPECT_EQ(listed(), c.expected);
        EXPECT_EQ(note->text(), QString::fromUtf8(c.text));
    }
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    form->QueryClients.afterOpen = afterOpen;
}

TEST_F(ClientsTest, FindDialogMovesToTheFoundClient)
{
    addClient("Alpha", 1);
    addClient(QString::fromUtf8("Ёлочка"), 2);
    reopen();
    form->ToolButton_findClick();
    ASSERT_TRUE(DBGridEhFindDlg);
    EXPECT_EQ(DBGridEhFindDlg->windowTitle(), QString::fromUtf8("Поиск"));
    // The search is typed in lower case, including ё, and it finds "Ёлочка".
    DBGridEhFindDlg->cbText->setText(QString::fromUtf8("ёлоч"));
    EXPECT_TRUE(DBGridEhFindDlg->FindNext());
    EXPECT_EQ(form->QueryClients.fieldByName("NAME_SMALL").asString(), QString::fromUtf8("Ёлочка"));
    DBGridEhFindDlg->cbText->setText("nothing like this");
    EXPECT_FALSE(DBGridEhFindDlg->FindNext());
    DBGridEhFindDlg->close();
}

TEST_F(ClientsTest, CityBoxFiltersByItsId)
{
    form->ExecSQLP("insert into CITIES (ID_CITY, CITY) values (gen_id(SEQ_CITIES, 1), ?)", {QString::fromUtf8("Тверь")});
    // The new city's id is read back by its name, since the sequence assigns it.
    const int tver = form->SelectStringP("select ID_CITY from CITIES where CITY = ?", {QString::fromUtf8("Тверь")}).toInt();
    addClient("A", 1);
    const int b = addClient("B", 2);
    form->ExecSQLP("update CLIENTS set ID_CITY = ? where ID_CLIENT = ?", {tver, b});
    form->Fill_ComboBox_Filter();
    auto *city = form->controlAs<QComboBox>("ComboBox_City");
    // Choosing the city refilters the list at once, without a separate reopen.
    city->setCurrentIndex(city->findText(QString::fromUtf8("Тверь")));
    EXPECT_EQ(form->QueryClients.recordCount(), 1);
    EXPECT_EQ(form->QueryClients.fieldByName("NAME_SMALL").asString(), "B");
    // The box is put back to its first item and the list is reapplied, which lists both clients
    // again.
    form->ToStart_ComboBox(city);
    form->ComboBox_CityChange();
    EXPECT_EQ(form->QueryClients.recordCount(), 2);
}

using ClientListStartup = qztest::ProgramFolderTest;

TEST_F(ClientListStartup, OpensTheListOnceNarrowedByTheBoxes)
{
    const QString path = folder + "/qz-demo.FDB";
    ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    {
        fb::Database db;
        qztest::configure(db, qztest::Mode::Embedded, path);
        db.connect();
        // Client 3 has no city, so the start-up list shows only the other two.
        fb::Script::run(db, QString::fromUtf8(R"(
            insert into CLIENTS (ID_CLIENT, NAME_SMALL, INN, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, ID_TYPE,
              ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL, NOTE) values (1, 'Второй', 20, 1, 1, 1, 1, 1, 1, 1, 1, 1, 'звонить утром');
            insert into CLIENTS (ID_CLIENT, NAME_SMALL, INN, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, ID_TYPE,
              ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (2, 'Первый', 10, 1, 1, 1, 1, 1, 1, 1, 1, 1);
            insert into CLIENTS (ID_CLIENT, NAME_SMALL, INN, ID_STAFF) values (3, 'Без города', 5, 1);
        )"));
        db.disconnect();
    }
    int opens = 0;
    // The hook runs when the form is created, before its first fetch, and the observer counts each
    // Reset that leaves the list open.
    Startup.mainFormCreated = [&](TMainForm &f) {
        f.QueryClients.addObserver([&opens, &f](fb::DataSet::Change c, int) {
            if (c == fb::DataSet::Change::Reset && f.QueryClients.active())
                ++opens;
        });
    };
    int code = -1;
    std::unique_ptr<TMainForm> form(StartUp(code));
    ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
    fb::DataSet &list = form->QueryClients;
    // Fetched once, already narrowed as the boxes' first apply narrows it.
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(list.selectSQL().contains("/*MyFilter*/  and ID_CITY is not null"));
    EXPECT_EQ(list.recordCount(), 2);
    // Panel 0 shows "Первый", whose INN 10 comes first in the list's INN order.
    EXPECT_EQ(form->StatusBar->panelText(0), QString::fromUtf8("Первый"));
    EXPECT_EQ(form->StatusBar->panelText(1), QString::fromUtf8("Клиентов: 2   "));
    ASSERT_TRUE(list.locate("INN", {20}));
    EXPECT_EQ(list.fieldByName("NOTE").asString(), QString::fromUtf8("звонить утром"));
    // Later applies of the boxes fetch again, also with the start-up text.
    auto *region = form->controlAs<QComboBox>("ComboBox_region");
    ASSERT_GT(region->count(), 1);
    // Picking another region fetches the list once more.
    region->setCurrentIndex(1);
    EXPECT_EQ(opens, 2);
    // Resetting the box and running the city handler together add one fetch, which makes 3.
    form->ToStart_ComboBox(region);
    form->ComboBox_CityChange();
    EXPECT_EQ(opens, 3);
    EXPECT_EQ(list.recordCount(), 2);
    form->hide();
    form.reset();
    // Without the ClientsTest TearDown, the test releases the form and resets Startup itself.
    Startup = {};
    ShutDown();
}

TEST_F(ClientsTest, ReadOnlyUserChangesNoClient)
{
    addClient("Keep", 1);
    reopen();
    // UsersPrm and RightReadOnly are globals, so they are reset at the end of the test.
    UsersPrm = 1;
    RightReadOnly = true;
    form->ToolButton_addClick();
    form->DBGrid1->SelectedRows().SelectAll();
    form->ToolButton_delClick();
    form->ToggleClientDetail();
    // Add, delete and edit are each refused; the table keeps its single row, and at least three
    // messages are shown.
    EXPECT_THROW(form->QueryClients_Update.edit(), AbortError);
    EXPECT_EQ(count("select count(*) from CLIENTS"), 1);
    EXPECT_EQ(form->SelectString("select NAME_SMALL from CLIENTS"), "Keep");
    EXPECT_GE(responder.shown.size(), 3u);
    UsersPrm = 0;
    RightReadOnly = false;
}

TEST_F(ClientsTest, SiteButtonOpensOnlyWebAddresses)
{
    QList<QUrl> opened;
    // Replaces the opener, so addresses are recorded instead of opened.
    TMainForm::OpenSiteUrl = [&](const QUrl &u) {
        opened << u;
        return true;
    };
    const struct {
        const char *site;
        bool opens;
    } cases[] = {{"www.example.ru", true},     {"https://example.ru/a?b=1", true}, {"file:///etc/passwd", false},
                 {"javascript:alert(1)", false}, {"ftp://example.ru", false},      {"", false}};
    const int id = addClient("Site", 1);
    for (const auto &c : cases) {
        // An empty case stores NULL in SITE rather than an empty string.
        form->ExecSQLP("update CLIENTS set SITE = ? where ID_CLIENT = ?", {c.site[0] ? QVariant(c.site) : QVariant(), id});
        reopen();
        // The card dataset is closed before each click.
        form->QueryClients_Update.close();
        EXPECT_EQ(form->SpeedButton_siteClick(), c.opens) << c.site;
    }
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].toString(), "http://www.example.ru");
    // The opener is replaced by one that opens nothing and returns false.
    TMainForm::OpenSiteUrl = [](const QUrl &) { return false; };
}

TEST_F(ClientsTest, NumberFieldGivenLettersIsRefused)
{
    const int id = addClient("Num", 1);
    reopen();
    form->QueryClients.locate("ID_CLIENT", {id});
    form->ToggleClientDetail();
    auto *edit = form->controlAs<QLineEdit>("DBEdit_number1");
    edit->setText("abc");
    // setText alone does not emit editingFinished, so the signal is emitted by hand to run the
    // field's check.
    emit edit->editingFinished();
    EXPECT_TRUE(responder.texts().value(0).contains(QString::fromUtf8("не является числом")));
    edit->setText("12,5");
    emit edit->editingFinished();
    form->QueryClients_Update.post();
    // The value comes back as "12,5", with the comma as typed.
    EXPECT_EQ(form->SelectStringP("select NUMBER1 from CLIENTS where ID_CLIENT = ?", {id}), "12,5");
}

TEST_F(ClientsTest, ContactsOnTheCardAndInTheWindow)
{
    const int id = addClient("Firm", 1);
    reopen();
    form->QueryClients.locate("ID_CLIENT", {id});
    form->ToggleClientDetail();
    fb::DataSet &c = form->QueryContacts;
    c.append();
    c.fieldByName("FIO").setValue(QString::fromUtf8("Иванов Иван"));
    // 200 repetitions of the letter U+0416.
    c.fieldByName("POST").setValue(QString(200, QChar(0x0416)));  // 200 letters fit
    c.post();
    const QVariantList row = form->SelectRowP("select ID_CLIENT, DO_EMAIL, DO_SMS, char_length(POST), ID_CONTACT from CONTACTS", {}).toList();
    EXPECT_EQ(row[0].toInt(), id);
    // DO_EMAIL and DO_SMS default to 1 on a new contact.
    EXPECT_EQ(row[1].toInt(), 1);
    EXPECT_EQ(row[2].toInt(), 1);
    EXPECT_EQ(row[3].toInt(), 200);
    const int contact = row[4].toInt();
    // Deleting it keeps the letters, without a contact.
    form->ExecSQLP("insert into EMAILS (ID_EMAIL, ID_CLIENT, ID_CONTACT) values (gen_id(SEQ_EMAILS, 1), ?, ?)", {id, contact});
    // The Yes answers the delete question raised by remove().
    responder.queue(dlg::Answer::Yes);
    c.remove();
    EXPECT_EQ(count("select count(*) from CONTACTS"), 0);
    // The letter survives the delete with ID_CONTACT set to null.
    EXPECT_EQ(count("select count(*) from EMAILS where ID_CONTACT is null"), 1);

    // The window: a name is required (of a row something was typed into:
    // an untouched one goes away); the pick returns the chosen contact.
    ContactPickerClientId = id;
    TContactsForm w(form.get());
    w.QueryContacts.append();
    w.QueryContacts.fieldByName("PHONE_WORK").setValue(QStringLiteral("+7 495 000-00-00"));
    // A row with only a phone entered is refused because FIO is empty.
    EXPECT_THROW(w.QueryContacts.post(), AbortError);
    EXPECT_EQ(responder.texts().last(), QString::fromUtf8("ФИО не может быть пустым!"));
    w.QueryContacts.fieldByName("FIO").setValue(QString::fromUtf8("Петров"));
    w.FormShow();
    // The pick stores the chosen contact's id in PickedContactId; here that is the only contact.
    w.Button1Click();
    EXPECT_EQ(PickedContactId, form->SelectString("select ID_CONTACT from CONTACTS").toInt());
    EXPECT_EQ(form->QueryContacts.recordCount(), 1);  // the card's list was refreshed
}

}  // namespace
