// The users window (rights grid, guards, login mode, password setting) and
// the session window, against a real database.
#include "test_users_support.h"

#include "dialogs.h"
#include "loginform.h"
#include "sessionsform.h"
#include "staffform.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace userstest;
using qztest::Mode;

namespace {

// Types text as keys, letters outside ASCII included.
void typeText(QWidget *w, const QString &text)
{
    // Each QChar goes out as one key click whose code is Key_unknown and whose event text is the
    // character, so the receiving widget inserts it from the text alone and no keyboard layout is
    // needed for Cyrillic letters or signs such as arrows.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Every test gets its own staff window over the database that UsersDbTest prepares, and the suite
// runs once for each Mode given at the instantiation at the end.
class Staff : public UsersDbTest {
protected:
    void SetUp() override
    {
        UsersDbTest::SetUp();
        // When the base set-up skipped or failed, no window is built, and TearDown's reset of the
        // empty pointer does nothing.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The global StaffForm is pointed at the same window the fixture owns, so code reaching
        // the window through that global sees this one.
        form = std::make_unique<TStaffForm>(*s);
        StaffForm = form.get();
    }
    void TearDown() override
    {
        // The window is destroyed before the base class tears down its own state, so it no longer
        // exists during that step.
        form.reset();
        UsersDbTest::TearDown();
    }
    // Moves the list to the user of that id.
    void go(int id)
    {
        // An ASSERT inside a helper returns only from the helper, not from the calling test; the
        // streamed id names the user that could not be found.
        ASSERT_TRUE(form->QueryStaff->locate(QStringLiteral("ID_STAFF"), {id})) << id;
    }
    // FULL_ALL, OWN_ONLY, READ_ONLY, CAN_DEL as stored.
    QString access(int id)
    {
        // Each NULL is turned into -9 so that it reads apart from a stored 0; a user with FULL_ALL
        // 3, OWN_ONLY NULL, READ_ONLY 0 and CAN_DEL 1 gives "3,-9,0,1".
        const QVariant row = s->SelectRowP(QStringLiteral("select coalesce(FULL_ALL, -9), coalesce(OWN_ONLY, -9), "
                                                          "coalesce(READ_ONLY, -9), coalesce(CAN_DEL, -9) "
                                                          "from STAFFS where ID_STAFF = ?"),
                                           {id});
        QStringList out;
        for (const QVariant &v : row.toList())
            out << v.toString();
        // With no matching user the row list is empty and the result is an empty string.
        return out.join(',');
    }
    int column(const char *field)
    {
        // The grid's column is found by the field it shows; -1 comes back when no column shows
        // that field, which makes any index built from it invalid.
        for (int i = 0; i < form->GridModel->columnCount(); ++i)
            if (form->GridModel->column(i).field == QLatin1String(field))
                return i;
        return -1;
    }
    Qt::CheckState shown(int row, const char *field)
    {
        // The box state is read from the model's CheckStateRole, as the grid's delegate would draw
        // it.
        return form->GridModel->index(row, column(field)).data(Qt::CheckStateRole).value<Qt::CheckState>();
    }

    // Owned here and reset in TearDown.
    std::unique_ptr<TStaffForm> form;
    // Collects the dialogs the form shows: texts() gives their messages in order, shown gives
    // their kinds, and queue() sets the answer to the next question.
    dlg::ScriptedResponder answers;
};

}  // namespace

TEST_P(Staff, GridShowsTheUsersWithTheirTitlesAndThreeStateBoxes)
{
    // The third argument gives the seven rights in the helper's order; the NULL and the 3 are the
    // values that must show as partly checked.
    addStaff(QStringLiteral("Иванов"), QVariant(), {QVariant(), 0, 1, 0, 0, 3, 0});
    // The query is reopened so that the row written behind the form's back is part of the grid.
    form->QueryStaff->close();
    form->QueryStaff->open();
    form->show();
    const QStringList titles = {"ФИО",
                                "Полнный доступ ко всем данным",
                                "Работа только со своими данными",
                                "Разрешить удалять организации",
                                "Доступ ко всем данным в режиме чтения",
                                "Разрешить вывод в Excel",
                                "Разрешить Email-рассылку",
                                "Разрешить СМС-рассылку"};
    ASSERT_EQ(form->GridModel->columnCount(), titles.size());
    for (int i = 0; i < titles.size(); ++i)
        EXPECT_EQ(form->GridModel->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(), titles[i]);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Пользователи и их уровни доступа"));
    // Two rows: the administrator with id 1, which each fresh database holds, and the user just
    // added.
    EXPECT_EQ(form->StatusPanel1->text(), QStringLiteral("Строк: 2   "));
    go(2);
    // recNo counts from 1, grid rows from 0.
    const int row = form->QueryStaff->recNo() - 1;
    EXPECT_EQ(shown(row, "FULL_ALL"), Qt::Checked);
    EXPECT_EQ(shown(row, "READ_ONLY"), Qt::Unchecked);
    EXPECT_EQ(shown(row, "OWN_ONLY"), Qt::PartiallyChecked) << "null";
    // Any stored value other than 0 or 1, NULL included, shows as a partly checked box.
    EXPECT_EQ(shown(row, "CAN_DEL"), Qt::PartiallyChecked) << "3";
    for (const char *name : {"DBNavigator", "ToolButton3", "SpeedButton_visits", "DBGrid1", "StatusBar1", "RadioGroup1",
                             "RadioButton1", "RadioButton2", "BitBtn1", "BitBtn2"})
        EXPECT_NE(form->findChild<QWidget *>(QLatin1String(name)), nullptr) << name;
    EXPECT_EQ(form->ToolButton3->toolTip(), QStringLiteral("Сменить пароль пользователю"));
    EXPECT_EQ(form->SpeedButton_visits->toolTip(), QStringLiteral("Сеансы работы с программой"));

    // The status text is rebuilt by the after-scroll handler, so that handler is run by hand after
    // the language changes.
    CurrentLang = QStringLiteral("eng");
    form->QueryStaffAfterScroll();
    EXPECT_EQ(form->StatusPanel1->text(), QStringLiteral("Lines: 2   "));
}

// Every title of the rights grid is shown whole: broken at blanks, its
// lines fit the column's width and the header's height, and the grid fits
// a 1280 pixel screen.
TEST_P(Staff, RightsTitlesAreShownWhole)
{
    form->show();
    // Processing events lets the window lay out its header before section sizes and heights are
    // read.
    QApplication::processEvents();
    const QHeaderView *header = form->DBGrid1->horizontalHeader();
    const QFontMetrics fm = header->fontMetrics();
    int total = 0;
    for (int i = 0; i < form->GridModel->columnCount(); ++i) {
        const QString title = form->GridModel->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        // Each check leaves 8 pixels less than the section (and, below, the header) as a margin
        // around the text.
        const int width = header->sectionSize(i) - 8;
        // A single word wider than the column cannot be wrapped, so each word is checked on its
        // own before the wrapped height.
        for (const QString &word : title.split(' '))
            EXPECT_LE(fm.horizontalAdvance(word), width) << title.toStdString();
        // A very tall bounding box lets the title wrap freely, so the height returned is that of
        // all its wrapped lines.
        const QRect text = fm.boundingRect(QRect(0, 0, width, 10000), Qt::AlignCenter | Qt::TextWordWrap, title);
        EXPECT_LE(text.height(), header->height() - 8) << title.toStdString() << " in " << width;
        total += header->sectionSize(i);
    }
    // The sections together must not be wider than 1220 pixels, leaving 60 pixels of a 1280 pixel
    // screen.
    EXPECT_LE(total, 1280 - 60);
    // Every column is in view without scrolling.
    EXPECT_LE(header->length(), form->DBGrid1->viewport()->width());
}

// FULL_ALL, OWN_ONLY and READ_ONLY behave as one choice: picking one clears the others, while
// EMAIL and SMS stay independent.
TEST_P(Staff, AccessModesActLikeRadioButtons)
{
    // The user starts out with only the read-only mode on.
    const int id = addStaff(QStringLiteral("Читатель"), QVariant(), {0, 1, 0, 0, 0, 0, 0});
    form->QueryStaff->close();
    form->QueryStaff->open();
    go(id);
    const int row = form->QueryStaff->recNo() - 1;

    // Full access on a read-only row: the 3 is posted at once, the grid's
    // toggle leaves 1 in the edit buffer.
    form->GridCellClicked(row, column("FULL_ALL"));
    // Picking full access also grants the delete right: the stored row is FULL_ALL 3, OWN_ONLY 0,
    // READ_ONLY 0, CAN_DEL 1.
    EXPECT_EQ(access(id), "3,0,0,1");
    EXPECT_EQ(shown(row, "FULL_ALL"), Qt::Checked);
    EXPECT_EQ(shown(row, "READ_ONLY"), Qt::Unchecked);
    form->QueryStaff->post();
    // Posting replaces the interim 3 with the 1 held in the edit buffer.
    EXPECT_EQ(access(id), "1,0,0,1");
    // Clicking a checked mode keeps it checked.
    form->GridCellClicked(row, column("FULL_ALL"));
    form->QueryStaff->post();
    EXPECT_EQ(access(id), "1,0,0,1");

    form->GridCellClicked(row, column("OWN_ONLY"));
    form->QueryStaff->post();
    EXPECT_EQ(access(id), "0,1,0,1") << "own-only keeps the delete right";

    form->GridCellClicked(row, column("READ_ONLY"));
    // Cancelling leaves the posted 3, which grants nothing.
    form->QueryStaff->cancel();
    // Choosing read-only withdraws the delete right at once; cancelling drops the buffered 1 but
    // not the 3 already written.
    EXPECT_EQ(access(id), "0,0,3,0");
    // So a row left with 3 counts as not having the right.
    EXPECT_FALSE(RightGranted(3));

    // Other boxes toggle on their own.
    form->GridCellClicked(row, column("EMAIL"));
    form->GridCellClicked(row, column("EMAIL"));
    form->GridCellClicked(row, column("SMS"));
    form->QueryStaff->post();
    EXPECT_EQ(s->SelectStringP(QStringLiteral("select EMAIL || ',' || SMS from STAFFS where ID_STAFF = ?"), {id}), "0,1");
    EXPECT_EQ(access(id), "0,0,3,0");
    // None of these clicks may raise a dialog.
    EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
}

// A real mouse click must reach both the form's click handler and the grid's own toggle, giving
// the same stored values as the direct calls above.
TEST_P(Staff, MouseClickOnABoxRunsTheHandlerAndTheToggle)
{
    const int id = addStaff(QStringLiteral("Читатель"), QVariant(), {0, 1, 0, 0, 0, 0, 0});
    form->QueryStaff->close();
    form->QueryStaff->open();
    form->show();
    // The click point comes from visualRect, which only means something once the window is laid
    // out on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    go(id);
    const int row = form->QueryStaff->recNo() - 1;
    const QRect r = form->DBGrid1->visualRect(form->GridModel->index(row, column("FULL_ALL")));
    QTest::mouseClick(form->DBGrid1->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(access(id), "3,0,0,1");
    // After the click the edit buffer holds 1; closing the window posts it over the interim 3.
    form->BitBtn2->click();  // closing posts the row
    EXPECT_EQ(access(id), "1,0,0,1");
}

TEST_P(Staff, NewRowsGetTheirDefaultsAndNamesAreGuarded)
{
    form->QueryStaff->open();
    form->DBNavigator->click(TDBNavigator::Insert);
    fb::DataSet &d = *form->QueryStaff;
    ASSERT_EQ(d.state(), fb::DataSet::State::Insert);
    // The key is drawn from the sequence when the row is inserted, before any post; id 1 belongs
    // to the administrator.
    EXPECT_GT(d.fieldByName("ID_STAFF").asInteger(), 1) << "key from SEQ_STAFFS before the post";
    // An empty name is refused and the insert stays open, so the next post below works on the same
    // row.
    form->DBNavigator->click(TDBNavigator::Post);
    EXPECT_EQ(answers.texts(), QStringList{QStringLiteral("ФИО не может быть пустым!")});
    EXPECT_EQ(d.state(), fb::DataSet::State::Insert) << "the row stays in editing";

    answers.clear();
    // A name that another user already has is refused.
    d.fieldByName("STAFF").setString(QStringLiteral("Администратор"));
    form->DBNavigator->click(TDBNavigator::Post);
    EXPECT_EQ(answers.texts(), QStringList{QStringLiteral("Пользователь с таким ФИО уже есть!")});

    answers.clear();
    d.fieldByName("STAFF").setString(QStringLiteral("Новый"));
    form->DBNavigator->click(TDBNavigator::Post);
    EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
    // The new row's defaults in column order: FULL_ALL 1, OWN_ONLY 0, READ_ONLY 0, CAN_DEL 1,
    // CAN_EXCEL 0, EMAIL 0, SMS 0 and no password, giving "1001000null".
    EXPECT_EQ(s->SelectStringP(QStringLiteral("select FULL_ALL || OWN_ONLY || READ_ONLY || CAN_DEL || CAN_EXCEL || EMAIL "
                                              "|| SMS || coalesce(STAFF_PSWD, 'null') from STAFFS where STAFF = ?"),
                               {QStringLiteral("Новый")}),
              "1001000null");
    EXPECT_EQ(form->StatusPanel1->text(), QStringLiteral("Строк: 2   "));

    // The user with id 1 may not be renamed; after the refusal, Cancel brings the old name back,
    // and the query below shows it was never written.
    go(1);
    d.edit();
    d.fieldByName("STAFF").setString(QStringLiteral("Админ"));
    form->DBNavigator->click(TDBNavigator::Post);
    EXPECT_EQ(answers.texts().last(), QStringLiteral("Администратор не может быть переименован!"));
    form->DBNavigator->click(TDBNavigator::Cancel);
    EXPECT_EQ(s->SelectString(QStringLiteral("select STAFF from STAFFS where ID_STAFF = 1")), QStringLiteral("Администратор"));
}

// "+" by the mouse opens the new row's name for the keys: the typed name is
// the row's, stored by the tick; a name still in the editor when the window
// closes is stored as well.
TEST_P(Staff, PlusPutsTheNewNameIntoEditingForTheKeys)
{
    // The window has to be active so that the editor opened by "+" gets the keyboard focus.
    form->show();
    QApplication::setActiveWindow(form.get());
    QTableView *g = form->DBGrid1;
    QToolButton *plus = form->DBNavigator->button(TDBNavigator::Insert);
    QToolButton *tick = form->DBNavigator->button(TDBNavigator::Post);
    ASSERT_TRUE(plus && tick);
    // The ASSERTs inside this lambda end only the lambda, so the steps after each call still run.
    const auto typeNewName = [&](const QString &name) {
        QTest::mouseClick(plus, Qt::LeftButton);
        QCoreApplication::processEvents();
        ASSERT_EQ(form->QueryStaff->state(), fb::DataSet::State::Insert);
        QWidget *editor = QApplication::focusWidget();
        // The focused widget must be the grid's own cell editor, found under its viewport.
        ASSERT_TRUE(editor && g->viewport()->isAncestorOf(editor)) << (editor ? editor->metaObject()->className() : "none");
        // The grid's current cell must be the name column of the row the data set is inserting.
        EXPECT_EQ(g->currentIndex().row(), form->QueryStaff->recNo() - 1);
        EXPECT_EQ(g->currentIndex().column(), 0);
        typeText(editor, name);
    };
    typeNewName(QStringLiteral("Сидоров"));
    // The tick both commits the editor's text to the row and posts it.
    QTest::mouseClick(tick, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
    EXPECT_EQ(form->QueryStaff->state(), fb::DataSet::State::Browse);
    EXPECT_EQ(s->SelectStringP(QStringLiteral("select count(*) from STAFFS where STAFF = ?"), {QStringLiteral("Сидоров")}),
              QStringLiteral("1"));

    typeNewName(QStringLiteral("Кузнецов"));
    // The name is still in the editor, never committed, when the window closes; closing must still
    // store it.
    form->close();
    EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(s->SelectStringP(QStringLiteral("select count(*) from STAFFS where STAFF = ?"), {QStringLiteral("Кузнецов")}),
              QStringLiteral("1"));
}

// A name typed longer than the column holds stops at its length where it is
// typed and saves without a word from the server.
TEST_P(Staff, NameLongerThanTheColumnStopsWhereItIsTyped)
{
    form->show();
    QApplication::setActiveWindow(form.get());
    QTest::mouseClick(form->DBNavigator->button(TDBNavigator::Insert), Qt::LeftButton);
    QCoreApplication::processEvents();
    QWidget *editor = QApplication::focusWidget();
    ASSERT_TRUE(editor && form->DBGrid1->viewport()->isAncestorOf(editor));
    // Twenty characters repeated 13 times make 260, cut to 250 typed characters.
    const QString typed = QString::fromUtf8("Константинопольский-").repeated(13).left(250);
    typeText(editor, typed);
    QTest::mouseClick(form->DBNavigator->button(TDBNavigator::Post), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join('|').toStdString();
    EXPECT_EQ(form->QueryStaff->state(), fb::DataSet::State::Browse);
    // Only the first 100 typed characters reach the row, so the stored name equals
    // typed.left(100).
    EXPECT_EQ(s->SelectStringP(QStringLiteral("select count(*) from STAFFS where STAFF = ?"), {typed.left(100)}),
              QStringLiteral("1"));
}

// A name holding a character that Windows-1251 lacks is refused naming the
// field by its column's title and the character; the row stays in editing
// with the name.
TEST_P(Staff, NameOutsideWindows1251IsRefusedNamingTheField)
{
    form->show();
    QApplication::setActiveWindow(form.get());
    QTest::mouseClick(form->DBNavigator->button(TDBNavigator::Insert), Qt::LeftButton);
    QCoreApplication::processEvents();
    QWidget *editor = QApplication::focusWidget();
    ASSERT_TRUE(editor && form->DBGrid1->viewport()->isAncestorOf(editor));
    // The arrow has no place in Windows-1251, the rest of the name does.
    const QString typed = QString::fromUtf8("Иванов → Петров");
    typeText(editor, typed);
    QTest::mouseClick(form->DBNavigator->button(TDBNavigator::Post), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The refusal names the field by its grid title, shows the character with its code point, and
    // says nothing was saved.
    EXPECT_EQ(answers.texts(),
              QStringList{QString::fromUtf8("Поле «ФИО» содержит знак «→» (U+2192), которого нет в кодировке "
                                            "Windows-1251: база данных не может его сохранить. Замените или удалите "
                                            "этот знак.\nИзменения не сохранены.")});
    EXPECT_EQ(form->QueryStaff->state(), fb::DataSet::State::Insert);
    EXPECT_EQ(form->QueryStaff->fieldByName(QStringLiteral("STAFF")).asString(), typed);
    // Only the administrator's row exists: the refused name never reached the table.
    EXPECT_EQ(s->SelectStringP(QStringLiteral("select count(*) from STAFFS"), {}), QStringLiteral("1"));
    // Cancelling ends the open insert before the window is destroyed.
    form->DBNavigator->click(TDBNavigator::Cancel);
}

TEST_P(Staff, NameEditedInTheGridIsPostedWhenTheRowIsLeft)
{
    const int a = addStaff(QStringLiteral("Иванов"));
    addStaff(QStringLiteral("Петров"));
    form->QueryStaff->close();
    form->QueryStaff->open();
    form->show();
    go(a);
    const int row = form->QueryStaff->recNo() - 1;
    const int other = row == 0 ? 1 : 0;
    auto *m = form->GridModel;
    // Setting the name through the model puts the data set into editing without posting.
    EXPECT_TRUE(m->setData(m->index(row, 0), QStringLiteral("Иванов-Петров"), Qt::EditRole));
    EXPECT_EQ(form->QueryStaff->state(), fb::DataSet::State::Edit);
    EXPECT_EQ(m->index(row, 0).data().toString(), QStringLiteral("Иванов-Петров"));
    // The rights columns refuse setData; they change only through a click.
    EXPECT_FALSE(m->setData(m->index(row, 1), 1, Qt::EditRole)) << "boxes change only by a click";

    // Moving the grid to another row posts the edited name first, so the table holds it before the
    // move.
    form->DBGrid1->setCurrentIndex(m->index(other, 0));
    EXPECT_EQ(form->QueryStaff->recNo() - 1, other);
    EXPECT_EQ(s->SelectStringP(QStringLiteral("select STAFF from STAFFS where ID_STAFF = ?"), {a}),
              QStringLiteral("Иванов-Петров"));

    // A refused post keeps both the data set and the view on the row.
    form->DBGrid1->setCurrentIndex(m->index(row, 0));
    // An empty name is put into the row; leaving it then triggers the empty-name refusal.
    EXPECT_TRUE(m->setData(m->index(row, 0), QString(), Qt::EditRole));
    form->DBGrid1->setCurrentIndex(m->index(other, 0));
    EXPECT_EQ(answers.texts(), QStringList{QStringLiteral("ФИО не может быть пустым!")});
    // After the refused post both the data set's record and the grid's current row stay on the
    // edited row.
    EXPECT_EQ(form->QueryStaff->recNo() - 1, row);
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), row);
    form->DBNavigator->click(TDBNavigator::Cancel);
    // Cancel drops the empty name and brings back the name posted earlier.
    EXPECT_EQ(m->index(row, 0).data().toString(), QStringLiteral("Иванов-Петров"));
}

TEST_P(Staff, PostingTheRightsNeverTouchesThePassword)
{
    const int id = addStaff(QStringLiteral("Петров"), HashStaffPassword(QStringLiteral("a")));
    form->QueryStaff->close();
    form->QueryStaff->open();
    go(id);
    // The edit buffer holds the password hash as it was when the query opened.
    form->QueryStaff->edit();
    form->QueryStaff->fieldByName("EMAIL").setInteger(1);
    // Meanwhile the password is set through the login window.
    setStoredPassword(id, HashStaffPassword(QStringLiteral("b")));
    // If the post wrote every column back, the stale hash of "a" would replace the hash of "b" set
    // meanwhile; the check below proves it was left alone.
    form->QueryStaff->post();
    EXPECT_EQ(CheckStaffPassword(storedPassword(id), QStringLiteral("b")), TPasswordCheck::Match);
}

TEST_P(Staff, DeletionGuardsInTheirOrder)
{
    const int client = addStaff(QStringLiteral("Ответственный"));
    const int deflt = addStaff(QStringLiteral("По умолчанию"));
    const int tasked = addStaff(QStringLiteral("С задачами"));
    const int plain = addStaff(QStringLiteral("Свободный"));
    s->ExecSQLP(QStringLiteral("insert into CLIENTS (ID_CLIENT, NAME, INN, ID_STAFF) values (gen_id(SEQ_CLIENTS, 1), 'A', 1, ?)"),
                {client});
    s->ExecSQLP(QStringLiteral("update OPTIONS set DEF_STAFF = ?"), {deflt});
    s->ExecSQLP(QStringLiteral("insert into TASKS (ID_TASK, ID_STAFF) values (gen_id(SEQ_TASKS, 1), ?)"), {tasked});
    // The session row is no obstacle: deleting this user removes it as well, as the counts at the
    // end show.
    s->ExecSQLP(QStringLiteral("insert into USER_SESSIONS (ID_SESSION, ID_STAFF, TYPE_VISIT) values (gen_id(SEQ_SESSIONS, 1), ?, 'Вход')"),
                {plain});
    form->QueryStaff->close();
    form->QueryStaff->open();

    const QString crlf = QStringLiteral("\r\n");
    // Each user is held back by its own reference, and the checks run in this order, so each case
    // must stop on its own message with the confirmation already given.
    struct Case {
        int id;
        QString message;
    } cases[] = {
        {1, QStringLiteral("Администратора удалить невозможно!")},
        {client, QStringLiteral("Ответственного удалить невозможно, т.к. на него имеют ссылки некоторые организации!") + crlf +
                     QStringLiteral("Удалите их, или измените у них значение в колонке \"Ответственный\"!")},
        {deflt, QStringLiteral("Перед удалением этого ответственного необходимо указать") + crlf +
                    QStringLiteral("другого ответственного в Шаблоне новой записи!") + crlf +
                    QStringLiteral("(меню \"База данных - Шаблон новой записи\")")},
        {tasked, QStringLiteral("Ответственного удалить невозможно, т.к. на него имеется информация в \"Истории "
                                "взаимоотношениями с клиентами\"!")},
    };
    for (const Case &c : cases) {
        answers.clear();
        go(c.id);
        // The confirmation is answered first; the guard's message follows it as the second dialog.
        answers.queue(dlg::Answer::Ok);  // the confirmation
        form->DBNavigator->click(TDBNavigator::Delete);
        ASSERT_EQ(answers.texts().size(), 2) << c.id;
        EXPECT_EQ(answers.texts()[0], QStringLiteral("Удалить запись??"));
        EXPECT_EQ(answers.texts()[1], c.message);
        EXPECT_EQ(count(QStringLiteral("select count(*) from STAFFS where ID_STAFF = ?"), {c.id}), 1);
    }

    // A declined confirmation deletes nothing.
    answers.clear();
    go(plain);
    answers.queue(dlg::Answer::Cancel);
    form->DBNavigator->click(TDBNavigator::Delete);
    EXPECT_EQ(count(QStringLiteral("select count(*) from STAFFS where ID_STAFF = ?"), {plain}), 1);

    answers.clear();
    // With no answer queued the confirmation goes through, and the user and its session rows are
    // deleted.
    form->DBNavigator->click(TDBNavigator::Delete);
    EXPECT_EQ(answers.texts(), QStringList{QStringLiteral("Удалить запись??")});
    EXPECT_EQ(count(QStringLiteral("select count(*) from STAFFS where ID_STAFF = ?"), {plain}), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from USER_SESSIONS where ID_STAFF = ?"), {plain}), 0);
    // Four rows remain: the administrator and the three guarded users.
    EXPECT_EQ(form->QueryStaff->recordCount(), 4);
    EXPECT_EQ(form->StatusPanel1->text(), QStringLiteral("Строк: 4   "));
}

TEST_P(Staff, RefusedDeletionKeepsTheSessionLog)
{
    // A user who has logged in is referred to by the activity tables.
    const int id = addStaff(QStringLiteral("Был в сети"), HashStaffPassword(QStringLiteral("p")));
    s->ExecSQLP(QStringLiteral("insert into USER_SESSIONS (ID_SESSION, ID_STAFF, TYPE_VISIT) values (gen_id(SEQ_SESSIONS, 1), ?, 'Вход')"),
                {id});
    // The worker that logs users in and out; its second argument is used as it stands.
    TSetStatusActivityThread t(s->FIB_DB, 100000);
    // The login must report 1 before activity rows can be expected.
    ASSERT_EQ(t.DoLogin(QStringLiteral("Был в сети"), storedPassword(id)), 1);
    t.DoLogout();
    ASSERT_GT(count(QStringLiteral("select count(*) from USER_ACTIVITY where ID_STAFF = ?"), {id}), 0);

    form->QueryStaff->close();
    form->QueryStaff->open();
    go(id);
    // Nothing is queued, so the confirmation is accepted and the delete reaches the database,
    // which refuses it.
    form->DBNavigator->click(TDBNavigator::Delete);
    // Two dialogs: the confirmation and the database's error.
    ASSERT_EQ(answers.shown.size(), 2u);
    EXPECT_EQ(answers.shown[1].kind, dlg::Kind::Error) << "the database's refusal";
    EXPECT_EQ(count(QStringLiteral("select count(*) from STAFFS where ID_STAFF = ?"), {id}), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from USER_SESSIONS where ID_STAFF = ?"), {id}), 1)
        << "the log deletion is undone with the refused deletion";
    // After the refusal the cursor stays on the same user.
    EXPECT_EQ(form->QueryStaff->fieldByName("ID_STAFF").asInteger(), id);
}

TEST_P(Staff, OkStoresTheLoginMode)
{
    form->show();
    // A fresh database starts in the first login mode.
    EXPECT_TRUE(form->RadioButton1->isChecked());
    // Any id other than 1 shows that OK resets the current user to the administrator after storing
    // the mode.
    CurrentStaffId = 7;
    form->RadioButton2->setChecked(true);
    form->BitBtn1->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(UsersPrm, 1);
    EXPECT_EQ(CurrentStaffId, 1);
    EXPECT_EQ(s->SelectString(QStringLiteral("select USERS_PRM from OPTIONS")), "1");

    // A second window reads the stored mode back and shows it checked.
    TStaffForm again(*s);
    again.show();
    EXPECT_TRUE(again.RadioButton2->isChecked());
    again.RadioButton1->setChecked(true);
    // The handler is called directly, to the same effect as a click on OK.
    again.BitBtn1Click();
    EXPECT_EQ(UsersPrm, 0);
    EXPECT_EQ(s->SelectString(QStringLiteral("select USERS_PRM from OPTIONS")), "0");
}

TEST_P(Staff, SetPasswordButtonOpensTheLoginWindowForTheRowUnderTheCursor)
{
    const int id = addStaff(QStringLiteral("Петров"));
    TLoginAppForm login(*s);
    // The button reaches the login window through this global, so it is pointed at the local
    // window and cleared before that window goes out of scope.
    LoginAppForm = &login;
    form->QueryStaff->close();
    form->QueryStaff->open();
    go(id);
    bool ran = false;
    // The click below does not return until the login window is closed, so the timer is what acts
    // on that window while it is open.
    QTimer::singleShot(0, &login, [&] {
        ran = true;
        EXPECT_TRUE(PasswordSetMode);
        // In password-setting mode the list holds only the user under the grid's cursor.
        EXPECT_EQ(login.ComboBox1->count(), 1);
        EXPECT_EQ(login.ComboBox1->currentText(), QStringLiteral("Петров"));
        login.MaskEdit1->setText(QStringLiteral("новый"));
        login.MaskEdit2->setText(QStringLiteral("новый"));
        login.BitBtn1->click();
    });
    form->ToolButton3->click();
    LoginAppForm = nullptr;
    EXPECT_TRUE(ran);
    // The message has trailing spaces, and it must be the only dialog.
    EXPECT_EQ(answers.texts(), QStringList{QStringLiteral("Вы сменили пароль!   ")});
    EXPECT_EQ(CheckStaffPassword(storedPassword(id), QStringLiteral("новый")), TPasswordCheck::Match);
    // Both mode flags are cleared once the password is set.
    EXPECT_FALSE(PasswordSetMode || PasswordChangeMode);
}

TEST_P(Staff, SessionWindowListsTheSelectedUsersRowsNewestFirst)
{
    const int a = addStaff(QStringLiteral("А"));
    const int b = addStaff(QStringLiteral("Б"));
    CurrentStaffId = a;
    // WriteSessionRow files each row under CurrentStaffId, which is switched before each write.
    ASSERT_TRUE(WriteSessionRow(s->FIB_DB, SessionTypeLogin()));
    CurrentStaffId = b;
    ASSERT_TRUE(WriteSessionRow(s->FIB_DB, SessionTypeLogin()));
    CurrentStaffId = a;
    ASSERT_TRUE(WriteSessionRow(s->FIB_DB, SessionTypeLogout()));

    TSessionsForm sessions(*s);
    SessionsForm = &sessions;
    form->QueryStaff->close();
    form->QueryStaff->open();
    go(a);
    QStringList rows;
    // As with the login window, the timer reads the sessions window while the click that opened it
    // is still waiting.
    QTimer::singleShot(0, &sessions, [&] {
        auto *m = sessions.GridModel;
        for (int r = 0; r < m->rowCount(); ++r)
            rows << m->index(r, 0).data().toString() + "," + m->index(r, 1).data().toString();
        EXPECT_EQ(m->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Дата"));
        EXPECT_EQ(m->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
        sessions.Button1->click();
    });
    form->SpeedButton_visits->click();
    SessionsForm = nullptr;
    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    // User А's logout comes before the earlier login, and user Б's row is left out.
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Выход,") + today, QStringLiteral("Вход,") + today}));
    EXPECT_EQ(sessions.windowTitle(), QStringLiteral("Сеансы работы"));
}

// The date of a session row typed into its cell is read as every date box
// reads a typed date; a text that is no date is said in Russian and leaves
// the row as it was.
TEST_P(Staff, SessionDateTypedIntoItsCellIsReadAsTheDateBoxesReadIt)
{
    const int a = addStaff(QStringLiteral("А"));
    CurrentStaffId = a;
    ASSERT_TRUE(WriteSessionRow(s->FIB_DB, SessionTypeLogin()));
    TSessionsForm sessions(*s);
    SessionsForm = &sessions;
    form->QueryStaff->close();
    form->QueryStaff->open();
    go(a);
    const struct {
        const char *typed;
        const char *shown;  // nullptr: refused
    } cases[] = {{"16122026", "16.12.2026"}, {"5.1.20275", nullptr}, {"5.1.2027", "05.01.2027"}, {"5.1.27", nullptr}};
    QStringList shown, said;
    auto typeDates = [&] {
        QTableView *grid = sessions.DBGridEh1;
        const QModelIndex cell = sessions.GridModel->index(0, 1);
        QApplication::setActiveWindow(&sessions);
        for (const auto &c : cases) {
            answers.clear();
            grid->setFocus();
            grid->setCurrentIndex(cell);
            // F2 opens the cell's line editor, which must get the focus.
            QTest::keyClick(grid, Qt::Key_F2);
            auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
            ASSERT_TRUE(editor && editor->isVisible()) << c.typed;
            // Selecting all first lets the typed text replace the date shown.
            QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(editor, QString::fromLatin1(c.typed));
            QTest::keyClick(editor, Qt::Key_Return);
            QApplication::processEvents();
            // After a refusal the cell still shows the last accepted date, as the expected list
            // below repeats it.
            shown << cell.data().toString();
            said << answers.texts().join('|');
        }
        // Posting writes the last accepted date, 05.01.2027, which is what the table holds
        // afterwards.
        sessions.SessionsQuery->post();
    };
    QTimer::singleShot(0, &sessions, [&] {
        typeDates();
        sessions.Button1->click();
    });
    form->SpeedButton_visits->click();
    SessionsForm = nullptr;
    const QString noDate = QStringLiteral("«%1» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.");
    EXPECT_EQ(shown, (QStringList{"16.12.2026", "16.12.2026", "05.01.2027", "05.01.2027"}));
    EXPECT_EQ(said, (QStringList{"", noDate.arg("5.1.20275"), "", noDate.arg("5.1.27")}));
    EXPECT_EQ(s->SelectStringP(QStringLiteral("select cast(VISIT_DATE as varchar(10)) from USER_SESSIONS where "
                                              "ID_STAFF = ?"),
                               {a}),
              "2027-01-05");
}

// Every test runs once for each mode in QZ_BOTH_MODES, named by ModeParamName.
INSTANTIATE_TEST_SUITE_P(Modes, Staff, QZ_BOTH_MODES, qztest::ModeParamName());
