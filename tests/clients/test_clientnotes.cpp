// Client notes (stored in Windows-1251, the list fetching them as binary
// blobs) through the real window in both modes: the grid and the card show
// the same text, the note filter finds it, a note typed into the card and
// saved with Ctrl+S reads back the same through a second connection and
// after a refresh of the list.
#include "blowfish.h"
#include "clients_fixture.h"
#include "dbgrideh.h"
#include "globals.h"
#include "mainform.h"
#include "startup.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using qztest::Mode;

namespace {

class ClientNotes : public qztest::ProgramFolderTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override
    {
        QZ_REQUIRE_MODE(GetParam());
        ProgramFolderTest::SetUp();
        path = useTemplateDatabase(GetParam(), "notes", QZ_TEMPLATE_DB);
        ASSERT_FALSE(path.isEmpty());
        AutoInn = true;
        int code = -1;
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        form->resize(1280, 800);
        form->show();
        responder.clear();
    }
    void TearDown() override
    {
        if (form) {
            form->hide();
            form.reset();
        }
        Startup = {};
        ShutDown();
        if (GetParam() == Mode::Server && !path.isEmpty())
            QFile::remove(path);
        ProgramFolderTest::TearDown();
    }
    int addClient(const QString &small, double inn, const QString &note)
    {
        const int id = form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, "
                       "ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL, NOTE) values (?, ?, ?, ?, 1, 1, 1, 1, 1, 1, 1, 1, 1, ?)",
                       {id, small, small + " full", inn, note});
        return id;
    }
    // The note of the current client as the grid shows it.
    QString gridNote()
    {
        // The default layout has no note column; the user adds it.
        TColumnEh *col = form->DBGrid1->FindColumnByName("NOTE");
        if (!col)
            col = form->DBGrid1->Columns().Add("NOTE", QStringLiteral("Примечание"));
        return form->DBGrid1->model()->index(form->QueryClients.recNo() - 1, col->Index()).data().toString();
    }
    QString cardNote()
    {
        form->ToggleClientDetail();
        EXPECT_TRUE(form->CardOnView());
        const QString text = form->controlAs<QPlainTextEdit>("DBMemo_note")->toPlainText();
        form->ToggleClientDetail();
        return text;
    }
    // The note (or another column) as a second connection reads it.
    QString storedElsewhere(int id, const QString &column = QStringLiteral("NOTE"))
    {
        fb::Database db;
        qztest::configure(db, GetParam(), path);
        db.connect();
        QString note;
        {
            fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
            fb::Query q(db, tr);
            q.setSQL(QStringLiteral("select %1 from CLIENTS where ID_CLIENT = :ID").arg(column));
            q.setParam("ID", id);
            q.execQuery();
            note = q.eof() ? QString("<none>") : q.field(0).value().toString();
            q.close();
            tr.commit();
        }
        db.disconnect();
        return note;
    }

    QString path;
    std::unique_ptr<TMainForm> form;
};

TEST_P(ClientNotes, SameTextInGridCardFilterSaveAndRefresh)
{
    const QString plain = QStringLiteral("Позвонить в понедельник после обеда");
    const QString marks = QStringLiteral("Ёлка № 5 — «ёж», счёт №12; 100 €");
    const int a = addClient("Alpha", 501, plain);
    const int b = addClient("Beta", 502, marks);
    const int c = addClient("Gamma", 503, QString());
    form->ComboBox_CityChange();
    EXPECT_TRUE(form->QueryClients.cp1251TextBlobs());
    ASSERT_EQ(form->QueryClients.recordCount(), 3);
    // The list keeps its order.
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(form->QueryClients.value(r, form->QueryClients.fieldIndex("ID_CLIENT")).toInt(), (std::vector{a, b, c})[r]);
    for (const auto &[id, note] : {std::pair{a, plain}, {b, marks}, {c, QString()}}) {
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {id}));
        EXPECT_EQ(form->QueryClients.fieldByName("NOTE").asString(), note);
        EXPECT_EQ(gridNote(), note);
        EXPECT_EQ(cardNote(), note);
    }

    // The note filter finds the note by its characters.
    auto *filter = form->controlAs<QLineEdit>("Filter_Note");
    filter->setText(QStringLiteral("№ 5 — «ёж»"));
    QTest::keyClick(filter, Qt::Key_Return);
    ASSERT_EQ(form->QueryClients.recordCount(), 1);
    EXPECT_EQ(form->QueryClients.fieldByName("ID_CLIENT").asInteger(), b);
    EXPECT_EQ(gridNote(), marks);
    filter->setText("");
    QTest::keyClick(filter, Qt::Key_Return);
    ASSERT_EQ(form->QueryClients.recordCount(), 3);

    // Typed into the card and saved with Ctrl+S.
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {a}));
    form->ToggleClientDetail();
    ASSERT_TRUE(form->CardOnView());
    auto *memo = form->controlAs<QPlainTextEdit>("DBMemo_note");
    memo->setFocus();
    memo->moveCursor(QTextCursor::End);
    const QString added = QStringLiteral(" ё№«»");
    QTest::keyClick(memo, Qt::Key_Space);
    for (QChar ch : added.mid(1))
        QTest::sendKeyEvent(QTest::Click, memo, Qt::Key_A, QString(ch), Qt::NoModifier);
    QTest::keyClick(memo, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("Данные сохранены!")});
    form->ToggleClientDetail();
    EXPECT_EQ(storedElsewhere(a), plain + added);
    EXPECT_EQ(form->QueryClients.fieldByName("NOTE").asString(), plain + added);
    EXPECT_EQ(gridNote(), plain + added);

    // A refresh of the list reads the same.
    form->QueryClients.fullRefresh();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {a}));
    EXPECT_EQ(gridNote(), plain + added);
    EXPECT_EQ(cardNote(), plain + added);
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {b}));
    EXPECT_EQ(cardNote(), marks);
}

// Two programs on one client: the other program saves the unique number one
// unit up while this card is open; this card's Ctrl+S of its note is
// refused with the other user's message (not "Данные сохранены!"), the card
// goes on with the stored number, and the second Ctrl+S saves the note
// without putting the old number back.
TEST_P(ClientNotes, CardSaveDoesNotPutBackAnotherProgramsNumber)
{
    const int a = addClient("Alpha", 7712345678.0, QStringLiteral("заметка"));
    form->ComboBox_CityChange();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {a}));
    form->ToggleClientDetail();
    ASSERT_TRUE(form->CardOnView());
    {
        fb::Database other;
        qztest::configure(other, GetParam(), path);
        other.connect();
        fb::Transaction tr(other, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version"});
        fb::Query q(other, tr);
        q.setSQL("update CLIENTS set INN = 7712345679 where ID_CLIENT = :ID");
        q.setParam("ID", a);
        q.execQuery();
        tr.commit();
        other.disconnect();
    }
    auto *memo = form->controlAs<QPlainTextEdit>("DBMemo_note");
    memo->setFocus();
    memo->moveCursor(QTextCursor::End);
    QTest::keyClick(memo, Qt::Key_Space);
    QTest::sendKeyEvent(QTest::Click, memo, Qt::Key_A, QStringLiteral("ё"), Qt::NoModifier);
    QTest::keyClick(memo, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(responder.shown[0].text.contains("другой пользователь")) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(storedElsewhere(a, "INN"), "7712345679");
    EXPECT_EQ(storedElsewhere(a), QStringLiteral("заметка"));
    EXPECT_EQ(form->QueryClients_Update.fieldByName("INN").value().toDouble(), 7712345679.0);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("заметка ё"));

    responder.clear();
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("Данные сохранены!")});
    EXPECT_EQ(storedElsewhere(a, "INN"), "7712345679");
    EXPECT_EQ(storedElsewhere(a), QStringLiteral("заметка ё"));
}

// Another program empties the client's metro (the "no information" row)
// while this card is open: the card's save is refused, its metro box shows
// the emptied value, and the second save keeps it.
TEST_P(ClientNotes, CardSaveDoesNotPutBackAnEmptiedLookUp)
{
    form->ExecSQLP("update or insert into METRO (ID_METRO, METRO) values (2, 'Арбатская') matching (ID_METRO)", {});
    const int a = addClient("Alpha", 701, QStringLiteral("заметка"));
    form->ExecSQLP("update CLIENTS set ID_METRO = 2 where ID_CLIENT = ?", {a});
    form->ComboBox_CityChange();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {a}));
    form->ToggleClientDetail();
    ASSERT_TRUE(form->CardOnView());
    auto *metro = form->controlAs<QComboBox>("EMETRO2");
    ASSERT_TRUE(metro);
    EXPECT_NE(metro->currentData().toInt(), 1);
    {
        fb::Database other;
        qztest::configure(other, GetParam(), path);
        other.connect();
        fb::Transaction tr(other, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version"});
        fb::Query q(other, tr);
        q.setSQL("update CLIENTS set ID_METRO = 1 where ID_CLIENT = :ID");
        q.setParam("ID", a);
        q.execQuery();
        tr.commit();
        other.disconnect();
    }
    auto *memo = form->controlAs<QPlainTextEdit>("DBMemo_note");
    memo->setFocus();
    memo->moveCursor(QTextCursor::End);
    QTest::sendKeyEvent(QTest::Click, memo, Qt::Key_A, QStringLiteral("!"), Qt::NoModifier);
    QTest::keyClick(memo, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(responder.shown[0].text.contains("другой пользователь")) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(storedElsewhere(a, "ID_METRO"), "1");
    EXPECT_EQ(metro->currentData().toInt(), 1);
    responder.clear();
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("Данные сохранены!")});
    EXPECT_EQ(storedElsewhere(a, "ID_METRO"), "1");
    EXPECT_EQ(storedElsewhere(a), QStringLiteral("заметка!"));
}

// The list was fetched before another program changed a client's note and
// the engine has since collected the old note: the grid and the card show
// the new note, with no error.
TEST_P(ClientNotes, NoteChangedByAnotherProgramAfterTheFetchIsShown)
{
    const int a = addClient("Alpha", 601, QStringLiteral("старая заметка"));
    addClient("Beta", 602, QStringLiteral("другая"));
    form->ComboBox_CityChange();
    ASSERT_EQ(form->QueryClients.recordCount(), 2);
    auto otherProgram = [&](const QString &sql) {
        fb::Database other;
        qztest::configure(other, GetParam(), path);
        other.connect();
        fb::Transaction tr(other, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version"});
        fb::Query q(other, tr);
        q.setSQL(sql);
        if (q.paramCount() > 0)
            q.setParam("ID", a);
        q.execQuery();
        q.close();
        tr.commit();
        other.disconnect();
    };
    otherProgram("update CLIENTS set NOTE = 'новая заметка' where ID_CLIENT = :ID");
    // Reading the table collects the old version with its note.
    for (int i = 0; i < 3; ++i)
        otherProgram("select count(*) from CLIENTS where NOTE is not null");
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {a}));
    EXPECT_EQ(gridNote(), QStringLiteral("новая заметка"));
    EXPECT_EQ(cardNote(), QStringLiteral("новая заметка"));
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, ClientNotes, QZ_BOTH_MODES, qztest::ModeParamName());

}  // namespace
