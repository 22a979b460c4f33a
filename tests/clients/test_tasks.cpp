// Tasks, task control, staff statistics, the detail switch and the visit
// log, on a database made from the template and a main window started as
// the program starts it.  The task card runs through TTaskForm::ModalRunner
// in place of its modal loop.
#include "clients_fixture.h"

#include "datevisits.h"
#include "dbgrideh.h"
#include "elidedlabel.h"
#include "export.h"
#include "modal_driver.h"
#include "globals.h"
#include "mainform.h"
#include "startup.h"
#include "taskform.h"
#include "tasks.h"

#include <QAction>
#include <QHash>
#include <QImage>
#include <QApplication>
#include <QTest>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

using namespace qztasks;

// GoogleTest uses this overload when it prints a QString in a failure message, so mismatched texts
// appear as quoted strings converted by toStdString rather than as raw object bytes.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

// ------------------------------------------------------------------- rules

TEST(TaskRules, RecentDates)
{
    // One case per row: d is the date being judged, today is the day it is judged against, and
    // recent is the answer IsRecentDate must give. The rows show that today, yesterday and any
    // later day of the same month count. A day of the previous month counts only when it is
    // yesterday and the 30th or 31st: 30 April on 1 May counts, 29 February on 1 March does not.
    struct C {
        QDate d, today;
        bool recent;
    } cases[] = {
        {{2024, 5, 14}, {2024, 5, 15}, true},                                          // yesterday
        {{2024, 5, 15}, {2024, 5, 15}, true},                                          // today
        {{2024, 5, 20}, {2024, 5, 15}, true},                                          // a later day of the month
        {{2024, 5, 13}, {2024, 5, 15}, false},                                         // two days ago
        {{2024, 4, 30}, {2024, 5, 1}, true},                                           // the 30th on the 1st
        {{2024, 3, 31}, {2024, 4, 1}, true},   {{2024, 2, 29}, {2024, 3, 1}, false},   // not the 30th or 31st
        {{2024, 2, 28}, {2024, 3, 1}, false},  {{2023, 12, 31}, {2024, 1, 1}, false},  // another year
        {{2024, 4, 30}, {2024, 5, 2}, false},  {{2023, 5, 15}, {2024, 5, 15}, false},
    };
    // The date is streamed into the failure message so a failing row can be told apart from the
    // others.
    for (const C &c : cases)
        EXPECT_EQ(IsRecentDate(c.d, c.today), c.recent) << c.d.toString().toStdString();
}

TEST(TaskRules, RowColours)
{
    // Noon on 15 May 2024 is fixed as now so that the same-day cases fall on either side of it. A
    // due time of 11:00 has already passed and 13:00 is still ahead. A missing time counts from
    // midnight, so it has passed too.
    const QDateTime now(QDate(2024, 5, 15), QTime(12, 0));
    const QDate today = now.date(), yesterday = today.addDays(-1), tomorrow = today.addDays(1);
    // The fields are QVariant because TaskRowColour takes raw field values. The rows with
    // QVariant() check null inputs: a null status yesterday gives the same fuchsia as status 2,
    // and a null date gives the plain window colour.
    struct C {
        QVariant date, time, status;
        RowColour colour;
    } cases[] = {
        {yesterday, QTime(9, 0), 2, RowColour::Fuchsia},
        {yesterday, QTime(9, 0), 3, RowColour::Yellow},
        {yesterday, QTime(9, 0), QVariant(), RowColour::Fuchsia},
        {yesterday, QTime(9, 0), 100, RowColour::Window},  // cancelled: never overdue
        {yesterday, QTime(9, 0), 1, RowColour::Window},
        {yesterday, QTime(9, 0), 5, RowColour::Window},
        {today, QTime(11, 0), 2, RowColour::Fuchsia},  // due earlier today
        {today, QTime(13, 0), 2, RowColour::SkyBlue},
        {today, QVariant(), 2, RowColour::Fuchsia},   // no time: overdue from midnight
        {today, QTime(9, 0), 4, RowColour::SkyBlue},  // waiting for the check, due today
        {today, QTime(9, 0), 1, RowColour::Window},
        {tomorrow, QTime(9, 0), 3, RowColour::Yellow},
        {tomorrow, QTime(9, 0), 2, RowColour::Window},
        {QVariant(), QVariant(), 2, RowColour::Window},
    };
    int i = 0;
    for (const C &c : cases)
        EXPECT_EQ(TaskRowColour(c.date, c.time, c.status, now), c.colour) << "case " << i++;
    // ColourOf turns the enum into concrete colours. The grid test further down compares painted
    // cell backgrounds against these same three RGB values, so the two must change together.
    EXPECT_EQ(ColourOf(RowColour::Yellow), QColor(255, 255, 0));
    EXPECT_EQ(ColourOf(RowColour::Fuchsia), QColor(255, 0, 255));
    EXPECT_EQ(ColourOf(RowColour::SkyBlue), QColor(166, 202, 240));
}

TEST(TaskRules, ReadFlagsByDueAndReminder)
{
    // The same fixed noon is used, and the due date is always today here, so only the due time and
    // the reminder decide which extra flags the statement sets.
    const QDateTime now(QDate(2024, 5, 15), QTime(12, 0));
    // The baseline UPDATE, with the flags that are set in every case. The other expectations add
    // OVERDUE_STAFF_READED when the due time has passed, or REMINDER_READED when the task is not
    // yet due and no reminder is still ahead.
    const QString plain = "update tasks set READED = 1, REFUSE_READED=1, REFUSE_PROLONGER_READED=1 where id_task=?";
    EXPECT_EQ(ReadFlagsStatement(now.date(), QVariant(), QVariant(), now), plain);
    // Due at 11:00 with now at 12:00, the task is overdue, so the overdue notice is marked read as
    // well.
    EXPECT_TRUE(ReadFlagsStatement(now.date(), QTime(11, 0), QVariant(), now).contains("OVERDUE_STAFF_READED=1"));
    // Not due yet: an empty reminder counts as passed.
    EXPECT_EQ(ReadFlagsStatement(now.date(), QTime(13, 0), QVariant(), now),
              "update tasks set READED = 1, REMINDER_READED=1, REFUSE_READED=1, REFUSE_PROLONGER_READED=1 where "
              "id_task=?");
    // A reminder at 12:30 is still ahead of now. That keeps REMINDER_READED out even though the
    // task is not yet due, so the result is the baseline text.
    EXPECT_EQ(ReadFlagsStatement(now.date(), QTime(13, 0), QDateTime(now.date(), QTime(12, 30)), now), plain);
    // A due time equal to now is neither past nor ahead, so neither extra flag is added.
    EXPECT_EQ(ReadFlagsStatement(now.date(), QTime(12, 0), QVariant(), now), plain);  // exactly due
}

TEST(TaskRules, StatisticsPeriods)
{
    // Only startText is compared, so this helper hides the rest of PeriodBounds. This text is
    // written without leading zeros, as in "1.4.2024".
    auto month = [](int y, int m, int d) { return StatPeriodFor(StatPeriod::Month, QDate(y, m, d)).startText; };
    EXPECT_EQ(month(2024, 4, 15), "16.3.2024");
    EXPECT_EQ(month(2024, 4, 30), "1.4.2024");
    EXPECT_EQ(month(2024, 5, 31), "1.5.2024");
    EXPECT_EQ(month(2024, 1, 15), "15.12.2023");
    EXPECT_EQ(month(2024, 1, 10), "10.12.2023");
    // In the leap year 2024 the loop shows that 28, 29, 30 and 31 March all start from 28
    // February. The line below shows that 27 March does as well.
    for (int d : {28, 29, 30, 31})
        EXPECT_EQ(month(2024, 3, d), "28.2.2024") << d;
    EXPECT_EQ(month(2024, 3, 27), "28.2.2024");
    // A year back from 29 February 2024 lands on 28 February 2023, a year with no leap day. The
    // start QDate must agree with its text, and the end text is the given day written with leading
    // zeros.
    const PeriodBounds year = StatPeriodFor(StatPeriod::Year, QDate(2024, 2, 29));
    EXPECT_EQ(year.startText, "28.2.2023");
    EXPECT_EQ(year.start, QDate(2023, 2, 28));
    EXPECT_EQ(year.endText, "29.02.2024");
    EXPECT_EQ(StatPeriodFor(StatPeriod::Year, QDate(2024, 5, 7)).startText, "7.5.2023");
    // The day before 1 March 2024 is the leap day, written zero-padded, unlike the Month start
    // texts above.
    EXPECT_EQ(StatPeriodFor(StatPeriod::Yesterday, QDate(2024, 3, 1)).startText, "29.02.2024");
    const QDate a(2024, 1, 5), b(2024, 2, 6);
    // Custom periods: a missing from gives 01.01.1000 and a missing to gives 01.01.3100. When both
    // are missing the end is 01.01.1010 instead. The table pins these fixed bounds.
    struct C {
        QDate from, to;
        const char *start, *end;
    } custom[] = {
        {{}, {}, "01.01.1000", "01.01.1010"},
        {{}, b, "01.01.1000", "06.02.2024"},
        {a, {}, "05.01.2024", "01.01.3100"},
        {a, b, "05.01.2024", "06.02.2024"},
    };
    for (const C &c : custom) {
        // The reference day, 1 May 2024, is passed in but plays no part in the bounds of a custom
        // period in these rows.
        const PeriodBounds p = StatPeriodFor(StatPeriod::Custom, QDate(2024, 5, 1), c.from, c.to);
        EXPECT_EQ(p.startText, QString::fromLatin1(c.start));
        EXPECT_EQ(p.endText, QString::fromLatin1(c.end));
        // Parsing the expected text back with dd.MM.yyyy checks that the QDate start and its text
        // name the same day.
        EXPECT_EQ(p.start, QDate::fromString(QString::fromLatin1(c.start), "dd.MM.yyyy"));
    }
}

// TaskNumber gives the number shown for a task. With no parent (-1 or null) it is the task's own
// id; otherwise it is the parent's id. So a step shows its root's number: task 9 with parent 7
// shows 7.
TEST(TaskRules, ChainNumber)
{
    EXPECT_EQ(TaskNumber(7, -1).toInt(), 7);
    EXPECT_EQ(TaskNumber(7, QVariant()).toInt(), 7);
    EXPECT_EQ(TaskNumber(9, 7).toInt(), 7);
}

// --------------------------------------------------------------- the window

namespace {

// The current staff name for the administrator's cases. VisitRowsOfTheClientCard shows that staff
// 1 under an empty name is not treated the same way.
const QString kAdmin = QString::fromUtf8("Администратор");

// A fixture that gives each test a fresh copy of the template database and a main window started
// through StartUp, with the tasks page prepared. Its helpers insert clients and tasks directly
// through SQL, read single values back, and drive the task card by replacing its modal loop. Tests
// change program globals such as the current staff, the rights flags and ModalRunner. TearDown
// puts ModalRunner and OneDetailPageOn back to their defaults.
class TasksTest : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // The database under test is a copy in the test's own folder, so writes never reach the
        // template. The explicit owner read/write permissions keep the copy writable even when the
        // template file is not.
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/qz-demo.FDB"));
        QFile::setPermissions(folder + "/qz-demo.FDB", QFile::ReadOwner | QFile::WriteOwner);
        AutoInn = true;
        // Only the returned window is checked. A null window fails the test and prints every text
        // the responder collected during start-up.
        int code = -1;
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        // The task page is set up, its filter boxes are filled and it is shown before any test
        // reads Query_tasks or the status box.
        form->SetupTasks();
        form->FillTaskFilterBoxes();
        form->TasksFormShow();
        // Staff 2 and 3 are added so tests can act as a controller or as an unrelated user. Staff
        // 1 is the default of every task and client the helpers make.
        for (int id : {2, 3})
            form->ExecSQLP("insert into STAFFS (ID_STAFF, STAFF) values (?, ?)",
                           {id, QString::fromUtf8("Сотрудник %1").arg(id)});
        // Messages shown during start-up are dropped, so each test's expectations on
        // responder.texts() see only its own messages.
        responder.clear();
    }
    void TearDown() override
    {
        // The modal replacement is static and outlives the fixture object, so it is cleared first.
        // OneDetailPageOn goes back to true for the test that turned it off.
        TTaskForm::ModalRunner = {};
        OneDetailPageOn = true;
        if (form) {
            // The window is hidden and destroyed before ShutDown runs. The base class's TearDown
            // comes last, after the program has shut down.
            form->hide();
            form.reset();
        }
        Startup = {};
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    // Inserts a client with the next SEQ_CLIENTS value and every lookup id set to 1. The staff
    // argument is the client's responsible member; a new task takes it as its assignee, as the
    // first window test expects ID_STAFF 2 for a client made with staff 2.
    int addClient(const QString &small, double inn, int staff = 1)
    {
        const int id = form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, "
                       "ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (?, ?, ?, ?, ?, 1, 1, 1, "
                       "1, 1, 1, 1, 1)",
                       {id, small, small, inn, staff});
        // Tests use the returned id to locate the client's card and to filter their own queries.
        return id;
    }
    // Describes a task row for addTask. The defaults make an open root, status 2 with ID_PARENT
    // -1, due today at 09:00, assigned to and written by staff 1, with no controller and a null
    // IS_HISTORY. Tests override fields with designated initializers.
    struct Task {
        int client = 0, staff = 1;
        QVariant status = 2;
        QDate due = QDate::currentDate();
        QVariant time = QTime(9, 0);
        // -1 marks a root; a step sets this to its root's id.
        int parent = -1;
        QVariant controller = {}, history = {}, author = 1;
    };
    // Inserts one task with the next SEQ_TASKS id, type and goal 1, registration stamped with the
    // database's current date and time, and a text made of "Задача" and the id. Null QVariants
    // become NULL columns.
    int addTask(const Task &t)
    {
        const int id = form->SelectString("select next value for SEQ_TASKS from rdb$database").toInt();
        form->ExecSQLP("insert into TASKS (ID_TASK, ID_PARENT, ID_CLIENT, ID_STAFF, ID_AUTHOR, ID_CONTROLLER, "
                       "ID_STATUS, ID_TYPE, ID_GOAL, TASK, DATE_REG, TIME_REG, DATE_NEED, TIME_NEED, IS_HISTORY) "
                       "values (?, ?, ?, ?, ?, ?, ?, 1, 1, ?, CURRENT_DATE, CURRENT_TIME, ?, ?, ?)",
                       {id, t.parent, t.client, t.staff, t.author, t.controller, t.status,
                        QString::fromUtf8("Задача %1").arg(id), t.due, t.time, t.history});
        return id;
    }
    // Reads one column of one task. The column name is pasted into the SQL, so it must be a real
    // TASKS column, and the result is compared as a single value.
    QVariant col(int idTask, const QString &column)
    {
        return form->SelectRowP("select " + column + " from TASKS where ID_TASK = ?", {idTask});
    }
    // Returns the first value of the query as an int. It also serves to fetch a single id, as in
    // "select ID_TASK ... where ID_PARENT = ?".
    int count(const QString &sql, const QVariantList &params = {}) { return form->SelectStringP(sql, params).toInt(); }
    // The card of the client, entered from the client list.
    void enterCard(int client)
    {
        // Re-reads the client list so that a client inserted after the list was opened can be
        // located.
        form->ComboBox_CityChange();
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {client}));
        // Switches from the list to the client's card. The assertion stops the test if the card
        // did not come up.
        form->ToggleClientDetail();
        ASSERT_TRUE(form->CardOnView());
    }
    // The next card opening runs fn in place of its modal loop.
    void onCard(std::function<void(TTaskForm &)> fn)
    {
        // ModalRunner is called in place of the card's modal loop. fn presses the card's buttons,
        // and returning card.result() hands the caller the outcome those presses set. The runner
        // stays in force for every later opening until it is replaced or TearDown clears it.
        TTaskForm::ModalRunner = [fn](TTaskForm &card) {
            fn(card);
            return card.result();
        };
    }
    // Only these two globals change. Rights flags such as UsersPrm are set separately by the tests
    // that need them.
    void beUser(int id, const QString &name)
    {
        CurrentStaffId = id;
        CurrentStaffName = name;
    }
    void executeWith(int result, const QDate &repeat = QDate(), const QString &time = QString())
    {
        // Captures by value because the lambda is stored in ModalRunner and runs after this
        // function has returned.
        onCard([=](TTaskForm &c) {
            c.TaskQuery.fieldByName("ID_RESULT").setValue(result);
            // The result handler runs as a user's choice would, so the card adjusts its repeat
            // panel and captions to the result before the date and time are filled.
            c.DBLookupComboBox_Type_resultClick();
            // An invalid repeat date leaves the date and time controls as the card set them.
            if (repeat.isValid()) {
                c.DateTimePicker_longer->setDate(repeat);
                c.MaskEdit_longer_time->setText(time);
            }
            // BitBtn1 is the card's main button; its caption changes with the mode. Pressing it
            // saves the result or sends it on.
            c.BitBtn1Click();
        });
    }
    // The controller's double-click on the only chain of his list.
    void decide(std::function<void(TTaskForm &)> fn)
    {
        // Re-reads the controller's list for the current user. Exactly one row is required so that
        // the double-click below opens the intended chain.
        form->OpenControllerList();
        ASSERT_EQ(form->Query_tasks_OnControl.recordCount(), 1);
        onCard(fn);
        // The double-click opens the card on that row, and fn runs through ModalRunner.
        form->DBGridEh_tasks_for_curatorDblClick();
    }
    void showAllStatuses()
    {
        // Picks the status item whose text is AllItemText and reloads. The default item lists only
        // tasks still to be executed: three of five in TasksPageFilterAndColours.
        auto *box = form->controlAs<QComboBox>("ComboBox_TaskStatus");
        box->setCurrentIndex(box->findText(TMainForm::AllItemText()));
        form->ComboBox_Tasks();
    }

    // Owned by the fixture; TearDown hides it and then resets it.
    std::unique_ptr<TMainForm> form;
};

}  // namespace

// Checks a new task's required fields, its stored defaults, and the buttons and lists that change
// once it is saved.
TEST_F(TasksTest, NewTaskTakesItsDefaultsAndRequiredFields)
{
    // The client's responsible member is 2. The saved task must take 2 as ID_STAFF even though its
    // author is 1.
    const int client = addClient(QString::fromUtf8("Ромашка"), 100, 2);
    enterCard(client);
    EXPECT_FALSE(form->control("BitBtn_task_do")->isEnabled());  // no open task yet
    QStringList seen;
    onCard([&](TTaskForm &c) {
        // Wholly on the screen, over the main window's centre.
        ASSERT_TRUE(c.screen());
        EXPECT_TRUE(c.screen()->availableGeometry().contains(c.frameGeometry())) << c.frameGeometry().x() << ","
                                                                                << c.frameGeometry().y();
        // The card is no shorter than its minimum size hint, so no control is squeezed out.
        EXPECT_GE(c.frameGeometry().height(), c.minimumSizeHint().height());
        EXPECT_TRUE(c.frameGeometry().contains(form->frameGeometry().center()));
        // A new task has no result panel and no number field yet.
        EXPECT_TRUE(c.Panel_result->isHidden());
        EXPECT_TRUE(c.DBEdit_num_task->isHidden());
        // Each BitBtn1Click below fills one more required field. The first three presses fail with
        // one message each: type, then goal, then time.
        c.TaskQuery.fieldByName("DATE_NEED").setValue(QDate::currentDate().addDays(2));
        c.BitBtn1Click();  // no type
        c.TaskQuery.fieldByName("ID_TYPE").setValue(1);
        c.BitBtn1Click();  // no goal
        // The time editor is emptied after the type is set but before the goal, so once the goal
        // is filled the time is the only thing missing.
        c.DBEdit_time_need->setText("");
        c.TaskQuery.fieldByName("ID_GOAL").setValue(2);
        c.BitBtn1Click();  // the time editor was emptied
        // The messages are taken before the last, successful press, so exactly three are compared.
        seen = responder.texts();
        c.DBEdit_time_need->setText("09:00");
        c.BitBtn1Click();
    });
    // The add button opens a card for the current client, and the lambda above runs as its modal
    // loop.
    form->BitBtn_task_addClick();
    EXPECT_EQ(seen, QStringList({QString::fromUtf8("Необходимо указать тип задачи!"),
                                 QString::fromUtf8("Необходимо указать цель!"),
                                 QString::fromUtf8("Необходимо указать время выполнения задачи!")}));
    ASSERT_EQ(count("select count(*) from TASKS"), 1) << responder.texts().join("\n").toStdString();
    // The column order fixes the indices used below: 0 id, 1 status, 2 parent, 3 due time, 4
    // READED, 5 to 8 the other four read flags, 9 author, 10 assignee, 11 client and 12
    // registration date.
    const QVariantList row =
        form->SelectRowP("select ID_TASK, ID_STATUS, ID_PARENT, TIME_NEED, READED, CONTROLLER_READED, REFUSE_READED, "
                         "CONTROL_PROLONGER_READED, REFUSE_PROLONGER_READED, ID_AUTHOR, ID_STAFF, ID_CLIENT, DATE_REG "
                         "from TASKS",
                         {})
            .toList();
    // A new task starts as an open root: status 2 and parent -1.
    EXPECT_EQ(row[1].toInt(), 2);
    EXPECT_EQ(row[2].toInt(), -1);
    EXPECT_EQ(row[3].toTime(), QTime(9, 0));
    // READED stays null on a new task, while the four other read flags are stored as 1.
    EXPECT_TRUE(row[4].isNull());
    for (int i = 5; i <= 8; ++i)
        EXPECT_EQ(row[i].toInt(), 1) << i;
    EXPECT_EQ(row[9].toInt(), 1);
    EXPECT_EQ(row[10].toInt(), 2);  // the client's responsible staff member
    EXPECT_EQ(row[11].toInt(), client);
    EXPECT_EQ(row[12].toDate(), QDate::currentDate());
    // LastSavedTaskId is left at the saved row's id; the next test reads it to reach the task just
    // made.
    EXPECT_EQ(LastSavedTaskId, row[0].toInt());
    // The card's task list now holds the one open task, which enables the execute and delete
    // buttons.
    EXPECT_EQ(form->Query_Task_cur.recordCount(), 1);
    EXPECT_TRUE(form->control("BitBtn_task_do")->isEnabled());
    EXPECT_TRUE(form->control("BitBtn_del_task")->isEnabled());
    EXPECT_EQ(TaskForm, nullptr);  // the card of the opening is gone
}

// Only the opening that saves stamps the registration time. A cancelled new task and a closed copy
// write nothing.
TEST_F(TasksTest, RegistrationTimeIsStampedOnlyForTheSavingOpening)
{
    const int client = addClient("Alpha", 101);
    enterCard(client);
    onCard([](TTaskForm &c) {
        c.TaskQuery.fieldByName("DATE_NEED").setValue(QDate::currentDate());
        c.TaskQuery.fieldByName("ID_TYPE").setValue(1);
        c.TaskQuery.fieldByName("ID_GOAL").setValue(1);
        c.BitBtn1Click();
    });
    form->BitBtn_task_addClick();
    // The id of the one saved task.
    const int first = LastSavedTaskId;
    // TIME_REG gets a value the program would not stamp, so any later opening that stamped it
    // again would show.
    form->ExecSQLP("update TASKS set TIME_REG = '01:02:03' where ID_TASK = ?", {first});
    // A later opening that is cancelled leaves the earlier task alone.
    onCard([](TTaskForm &c) { c.BitBtn2Click(); });
    // BitBtn2 on a new task closes the card without saving: the count stays at one and the marker
    // time stays.
    form->BitBtn_task_addClick();
    EXPECT_EQ(col(first, "TIME_REG").toTime(), QTime(1, 2, 3));
    EXPECT_EQ(count("select count(*) from TASKS"), 1);
    // And so does a duplicate that is closed with "Закрыть окно".
    onCard([](TTaskForm &c) {
        // A copy starts with the list row's type, 1, showing that the card was filled from that
        // row.
        EXPECT_EQ(c.TaskQuery.fieldByName("ID_TYPE").asInteger(), 1);  // copied from the list's row
        c.BitBtn3Click();
    });
    // Copies the list's current task into a new card. BitBtn3 closes it and leaves both the count
    // and the first task's time as they were.
    form->BitBtn_task_copyClickClick();
    EXPECT_EQ(col(first, "TIME_REG").toTime(), QTime(1, 2, 3));
    EXPECT_EQ(count("select count(*) from TASKS"), 1);
}

// Executing with result 3 prolongs the root itself and opens a step. Executing that step as done
// then closes the whole chain.
TEST_F(TasksTest, ProlongationMovesTheRootAndExecutionClosesTheChain)
{
    const int client = addClient("Beta", 102);
    // Due two days ago, so the task is overdue when the card opens; this shows in
    // OVERDUE_STAFF_READED below.
    const QDate was = QDate::currentDate().addDays(-2);
    const int root = addTask({.client = client, .due = was});
    enterCard(client);
    ASSERT_EQ(form->Query_Task_cur.recordCount(), 1);
    const QDate repeat = QDate::currentDate().addDays(5);
    QString ok, cancel;
    // The captions show that the card opened for execution: the main button executes and the
    // second one acknowledges.
    onCard([&](TTaskForm &c) {
        ok = c.BitBtn1->text();
        cancel = c.BitBtn2->text();
        // The task type cannot be changed while executing.
        EXPECT_FALSE(c.DBLookupComboBox_type->isEnabled());
        // Result 3 needs a repeat. Choosing it ticks the repeat box by itself, and unticking the
        // box is refused with a message.
        c.TaskQuery.fieldByName("ID_RESULT").setValue(3);  // "нет ответа"
        c.DBLookupComboBox_Type_resultClick();
        EXPECT_TRUE(c.CheckBox_longer->isChecked());
        // The box cannot be unticked for this result.
        c.CheckBox_longer->setChecked(false);
        c.CheckBox_longerClick();
        EXPECT_TRUE(c.CheckBox_longer->isChecked());
        // Two failing presses follow the refused untick: one with no repeat date and one with the
        // partial time "1". The third press, with 14:30, succeeds.
        c.BitBtn1Click();  // no repeat date
        c.DateTimePicker_longer->setDate(repeat);
        c.MaskEdit_longer_time->setText("1");
        c.BitBtn1Click();  // a partial time
        c.MaskEdit_longer_time->setText("14:30");
        c.BitBtn1Click();
    });
    form->BitBtn_task_doClick();
    EXPECT_EQ(ok, QString::fromUtf8("Выполнить"));
    EXPECT_EQ(cancel, QString::fromUtf8("Ознакомлен"));
    // The three messages are the refused untick, the missing date and the incomplete time, in that
    // order.
    EXPECT_EQ(responder.texts(),
              QStringList({QString::fromUtf8("Данный результат предполагает продолжение выполнения задачи!"),
                           QString::fromUtf8("Необходимо указать дату повторного выполнения задачи!"),
                           QString::fromUtf8("Необходимо указать время повторного выполнения задачи!")}));
    // The executed root: history, status 3, the new due date.
    EXPECT_EQ(col(root, "ID_STATUS").toInt(), 3);
    EXPECT_EQ(col(root, "IS_HISTORY").toInt(), 1);
    // Prolonging moves the root itself: its due date and time become the repeat date and 14:30.
    EXPECT_EQ(col(root, "DATE_NEED").toDate(), repeat);
    EXPECT_EQ(col(root, "TIME_NEED").toTime(), QTime(14, 30));
    EXPECT_EQ(col(root, "DATE_DO").toDate(), QDate::currentDate());
    EXPECT_EQ(col(root, "READED").toInt(), 1);
    EXPECT_EQ(col(root, "OVERDUE_STAFF_READED").toInt(), 1);  // it was overdue when opened
    // TIME_DO reads back as hh:mm:ss, eight characters, showing that an execution time was
    // stamped.
    EXPECT_EQ(col(root, "TIME_DO").toString().size(), 8);
    // The new step: open, status 3, the repeat date, in the card's list.
    const int step = count("select ID_TASK from TASKS where ID_PARENT = ?", {root});
    // A step gets a later sequence value than its root.
    ASSERT_GT(step, root);
    // ID_PREV_TASK links the step to the task executed before it.
    EXPECT_EQ(col(step, "ID_PREV_TASK").toInt(), root);
    EXPECT_EQ(col(step, "ID_STATUS").toInt(), 3);
    EXPECT_TRUE(col(step, "IS_HISTORY").isNull());
    EXPECT_EQ(col(step, "DATE_NEED").toDate(), repeat);
    EXPECT_EQ(col(step, "READED").toInt(), 1);
    // The card now lists the open step instead of the root, and the root has moved to the history
    // list.
    ASSERT_EQ(form->Query_Task_cur.recordCount(), 1);
    EXPECT_EQ(form->Query_Task_cur.fieldByName("ID_TASK").asInteger(), step);
    EXPECT_EQ(form->Query_task_history.recordCount(), 1);
    // The tasks page shows the root in yellow until the new date passes.
    showAllStatuses();
    // The root is in history, so it is reached through the all-statuses list.
    ASSERT_TRUE(form->Query_tasks.locate("ID_TASK", {root}));
    // The colour comes from the root's own row: status 3 with a due date five days ahead gives
    // yellow.
    EXPECT_EQ(TaskRowColour(form->Query_tasks.fieldByName("DATE_NEED").value(),
                            form->Query_tasks.fieldByName("TIME_NEED").value(),
                            form->Query_tasks.fieldByName("ID_STATUS").value(), QDateTime::currentDateTime()),
              RowColour::Yellow);

    // The step executed with "задача выполнена" closes the chain.
    executeWith(DoneResultId);
    // The step is now the open task on the card, so executing as done acts on the step.
    form->BitBtn_task_doClick();
    EXPECT_EQ(col(step, "ID_STATUS").toInt(), 1);
    EXPECT_EQ(col(step, "IS_HISTORY").toInt(), 1);
    // Closing the step closes the root too. Both end with status 1 and no further step is made,
    // leaving two rows in all.
    EXPECT_EQ(col(root, "ID_STATUS").toInt(), 1);
    EXPECT_EQ(form->Query_Task_cur.recordCount(), 0);
    EXPECT_FALSE(form->control("BitBtn_task_do")->isEnabled());
    EXPECT_EQ(count("select count(*) from TASKS"), 2);
}

// Done with a repeat leaves the executed task in history and makes a new root on the repeat date.
TEST_F(TasksTest, RepeatAfterDoneMakesANewRoot)
{
    // Without a controller the new root is prolonged to the repeat date;
    // with one it waits for the check.
    for (const QVariant &controller : {QVariant(), QVariant(2)}) {
        // Each pass uses its own client, so max(ID_TASK) in the second pass finds that pass's own
        // copy.
        const int client = addClient(controller.isNull() ? "Nu" : "Xi", controller.isNull() ? 120 : 121);
        // A fresh open root due today. The controller is null in the first pass and staff 2 in the
        // second.
        const int task = addTask({.client = client, .controller = controller});
        enterCard(client);
        const QDate repeat = QDate::currentDate().addDays(3);
        onCard([&](TTaskForm &c) {
            c.TaskQuery.fieldByName("ID_RESULT").setValue(DoneResultId);
            c.DBLookupComboBox_Type_resultClick();
            // With the done result the repeat box is not forced, so it is ticked by hand to ask
            // for a new task.
            c.CheckBox_longer->setChecked(true);
            c.CheckBox_longerClick();
            c.DateTimePicker_longer->setDate(repeat);
            c.MaskEdit_longer_time->setText("08:45");
            c.BitBtn1Click();
        });
        form->BitBtn_task_doClick();
        // The client's newest task is the copy the repeat made.
        const int copy = count("select max(ID_TASK) from TASKS where ID_CLIENT = ?", {client});
        ASSERT_NE(copy, task);
        EXPECT_EQ(col(task, "IS_HISTORY").toInt(), 1);
        // The executed task goes to history but keeps status 2, while the copy is a new root with
        // no previous task.
        EXPECT_EQ(col(task, "ID_STATUS").toInt(), 2);  // keeps its status
        EXPECT_EQ(col(copy, "ID_PARENT").toInt(), -1);
        EXPECT_TRUE(col(copy, "ID_PREV_TASK").isNull());
        EXPECT_EQ(col(copy, "DATE_NEED").toDate(), repeat);
        EXPECT_EQ(col(copy, "TIME_NEED").toTime(), QTime(8, 45));
        // The copy gets 3 without a controller and 4 with one, and it keeps the controller.
        EXPECT_EQ(col(copy, "ID_STATUS").toInt(), controller.isNull() ? 3 : 4);
        EXPECT_EQ(col(copy, "ID_CONTROLLER"), controller);
        // Returns to the client list so that the next pass's enterCard opens a card again.
        form->ToggleClientDetail();
    }
}

// One controlled chain goes through a request for more time, its approval, execution, a close
// without a decision, and acceptance.
TEST_F(TasksTest, ControlledTaskFromSetToAccepted)
{
    const int client = addClient("Gamma", 103);
    const QDate due = QDate::currentDate().addDays(1);
    // A root due tomorrow with staff 2 as its controller, so execution goes through the
    // controller.
    const int root = addTask({.client = client, .due = due, .controller = 2});
    enterCard(client);
    // The assignee asks for more time.
    const QDate asked = QDate::currentDate().addDays(7);
    QString caption;
    onCard([&](TTaskForm &c) {
        // Read before any result is chosen: for a controlled task the main button sends the task
        // for checking.
        caption = c.BitBtn1->text();
        // Result 2 turns the main button into a request for more time. The asked date and time are
        // filled below.
        c.TaskQuery.fieldByName("ID_RESULT").setValue(2);
        c.DBLookupComboBox_Type_resultClick();
        EXPECT_EQ(c.BitBtn1->text(), QString::fromUtf8("Запрос на продление"));
        c.DateTimePicker_longer->setDate(asked);
        c.MaskEdit_longer_time->setText("10:15");
        c.BitBtn1Click();
    });
    form->BitBtn_task_doClick();
    EXPECT_EQ(caption, QString::fromUtf8("Отправить на проверку"));
    const int step = count("select ID_TASK from TASKS where ID_PARENT = ?", {root});
    ASSERT_GT(step, 0);
    // The request puts the root into history with status 5. It makes a step with status 5 that
    // carries the asked date, the result and the controller.
    EXPECT_EQ(col(root, "ID_STATUS").toInt(), 5);
    EXPECT_EQ(col(root, "IS_HISTORY").toInt(), 1);
    EXPECT_EQ(col(step, "ID_STATUS").toInt(), 5);
    EXPECT_EQ(col(step, "DATE_NEED").toDate(), asked);
    EXPECT_EQ(col(step, "ID_RESULT").toInt(), 2);
    EXPECT_EQ(col(step, "ID_CONTROLLER").toInt(), 2);
    // The controller has not read the request yet.
    EXPECT_EQ(col(step, "CONTROL_PROLONGER_READED").toInt(), 0);
    // While the chain waits for the controller, the card lists no open task.
    EXPECT_EQ(form->Query_Task_cur.recordCount(), 0);

    // Nobody but the controller sees the request.
    beUser(3, QString::fromUtf8("Сотрудник 3"));
    // Staff 3 is not the controller, so their controller list is empty.
    form->OpenControllerList();
    EXPECT_EQ(form->Query_tasks_OnControl.recordCount(), 0);
    // The controller allows it: the request step works on.
    beUser(2, QString::fromUtf8("Сотрудник 2"));
    decide([&](TTaskForm &c) {
        EXPECT_EQ(c.windowTitle(), QString::fromUtf8("Запрос на продление сроков выполнения задачи"));
        EXPECT_EQ(c.BitBtn1->text(), QString::fromUtf8("Разрешить"));
        EXPECT_EQ(c.CheckBox_longer->text(), QString::fromUtf8("Изменить срок выполнения"));
        EXPECT_EQ(c.DateTimePicker_longer->date(), asked);
        // The picker holds the asked date while the record still has the chain's current due date,
        // so the controller sees both.
        EXPECT_EQ(c.TaskQuery.fieldByName("DATE_NEED").asDate(), due);  // the chain's current date
        c.BitBtn1Click();
    });
    // TaskCheckDecision records the controller's choice: 1 after allowing here, and 0 after
    // refusing in the next test.
    EXPECT_EQ(TaskCheckDecision, 1);
    // Allowing moves the root to status 3 on the asked date. The step goes back to work, with
    // IS_HISTORY 0, the same date and the request marked read.
    EXPECT_EQ(col(root, "ID_STATUS").toInt(), 3);
    EXPECT_EQ(col(root, "DATE_NEED").toDate(), asked);
    EXPECT_EQ(col(step, "ID_STATUS").toInt(), 3);
    EXPECT_EQ(col(step, "IS_HISTORY").toInt(), 0);
    EXPECT_EQ(col(step, "DATE_NEED").toDate(), asked);
    EXPECT_EQ(col(step, "CONTROL_PROLONGER_READED").toInt(), 1);
    // The controller's list is empty again once nothing waits for a decision.
    EXPECT_EQ(form->Query_tasks_OnControl.recordCount(), 0);

    // The assignee executes the step; it waits for the check.
    beUser(1, QString());
    // The assignee is staff 1 here. Re-reading the card's list brings the allowed step in.
    form->RefreshCardTasks(client);
    ASSERT_EQ(form->Query_Task_cur.recordCount(), 1);
    executeWith(DoneResultId);
    form->BitBtn_task_doClick();
    // With a controller, executing as done waits for the check. Step and root both take status 4,
    // and the controller has an unread notice.
    EXPECT_EQ(col(step, "ID_STATUS").toInt(), 4);
    EXPECT_EQ(col(step, "IS_HISTORY").toInt(), 1);
    EXPECT_EQ(col(step, "CONTROLLER_READED").toInt(), 0);
    EXPECT_EQ(col(root, "ID_STATUS").toInt(), 4);

    // "Закрыть окно" decides nothing; "Принять" closes the chain.
    beUser(2, QString::fromUtf8("Сотрудник 2"));
    // Closing the card without a decision leaves status 4 but marks the notice read, because the
    // opening itself counts as seen.
    decide([](TTaskForm &c) { c.BitBtn3Click(); });
    EXPECT_EQ(col(step, "ID_STATUS").toInt(), 4);
    EXPECT_EQ(col(step, "CONTROLLER_READED").toInt(), 1);  // seen at opening
    decide([](TTaskForm &c) {
        EXPECT_EQ(c.windowTitle(), QString::fromUtf8("Запрос на подтверждение выполнения задачи"));
        EXPECT_EQ(c.BitBtn1->text(), QString::fromUtf8("Принять"));
        EXPECT_EQ(c.BitBtn2->text(), QString::fromUtf8("Отклонить"));
        // A completion check has no repeat panel.
        EXPECT_TRUE(c.Panel_longer->isHidden());
        c.BitBtn1Click();
    });
    // Accepting closes the whole chain: both rows take status 1 and go to history.
    for (int id : {root, step}) {
        EXPECT_EQ(col(id, "ID_STATUS").toInt(), 1) << id;
        EXPECT_EQ(col(id, "IS_HISTORY").toInt(), 1) << id;
    }
    EXPECT_EQ(col(step, "DATE_DO").toDate(), QDate::currentDate());
    EXPECT_EQ(form->Query_tasks_OnControl.recordCount(), 0);
}

// A refused extension and a refused completion each return the request step to status 2 and take
// the root out of the waiting status.
TEST_F(TasksTest, RefusedDecisionsReturnTheChainToWork)
{
    const int client = addClient("Delta", 104);
    const QDate due = QDate::currentDate().addDays(1);
    // Due tomorrow at 16:00. The time is checked again when the refused request returns to work.
    const int root = addTask({.client = client, .due = due, .time = QTime(16, 0), .controller = 2});
    enterCard(client);
    // On a controlled task, result 3 with a repeat date becomes a request to the controller, not a
    // prolongation, so the root goes to status 5.
    executeWith(3, QDate::currentDate().addDays(9), "11:00");
    form->BitBtn_task_doClick();
    const int step = count("select ID_TASK from TASKS where ID_PARENT = ?", {root});
    ASSERT_EQ(col(root, "ID_STATUS").toInt(), 5);

    // A refused prolongation: the request step is back at work on the
    // chain's current date, and the chain leaves status 5.
    beUser(2, QString::fromUtf8("Сотрудник 2"));
    // BitBtn2 refuses the request.
    decide([](TTaskForm &c) { c.BitBtn2Click(); });
    EXPECT_EQ(TaskCheckDecision, 0);
    // The refused step returns to work, status 2 and not in history, with the chain's own due date
    // and time. The assignee has an unread refusal.
    EXPECT_EQ(col(step, "ID_STATUS").toInt(), 2);
    EXPECT_EQ(col(step, "IS_HISTORY").toInt(), 0);
    EXPECT_EQ(col(step, "REFUSE_PROLONGER_READED").toInt(), 0);
    EXPECT_EQ(col(step, "DATE_NEED").toDate(), due);
    EXPECT_EQ(col(step, "TIME_NEED").toTime(), QTime(16, 0));
    // The root leaves status 5 and is back at 2.
    EXPECT_EQ(col(root, "ID_STATUS").toInt(), 2);
    EXPECT_EQ(form->Query_tasks_OnControl.recordCount(), 0);

    // The step executed as done, then the check refused: open again.
    beUser(1, QString());
    form->RefreshCardTasks(client);
    ASSERT_EQ(form->Query_Task_cur.recordCount(), 1);
    executeWith(DoneResultId);
    form->BitBtn_task_doClick();
    ASSERT_EQ(col(step, "ID_STATUS").toInt(), 4);
    beUser(2, QString::fromUtf8("Сотрудник 2"));
    // Refusing a completion also sends the step back to status 2 with the refusal unread, and the
    // card lists it as open again.
    decide([](TTaskForm &c) { c.BitBtn2Click(); });
    EXPECT_EQ(col(step, "ID_STATUS").toInt(), 2);
    EXPECT_EQ(col(step, "IS_HISTORY").toInt(), 0);
    EXPECT_EQ(col(step, "REFUSE_READED").toInt(), 0);
    EXPECT_EQ(col(root, "ID_STATUS").toInt(), 2);
    form->RefreshCardTasks(client);
    EXPECT_EQ(form->Query_Task_cur.recordCount(), 1);
}

// Only the controller, or the administrator with logins on, may decide a chain that waits for its
// check.
TEST_F(TasksTest, DecisionsBelongToTheController)
{
    const int client = addClient("Eps", 105);
    // A root already waiting for the check: status 4, in history and controlled by staff 2. The
    // update below gives it a result.
    const int root = addTask({.client = client, .status = 4, .controller = 2, .history = 1});
    form->ExecSQLP("update TASKS set ID_RESULT = 1 where ID_TASK = ?", {root});
    beUser(3, QString::fromUtf8("Сотрудник 3"));
    onCard([](TTaskForm &c) { c.BitBtn1Click(); });
    // Staff 3 asks to check it directly. The refusal is the only text shown and the status stays
    // 4.
    form->OpenTaskForCheck(QString::number(root), false);
    EXPECT_EQ(responder.texts(), QStringList(QString::fromUtf8("Решение по задаче принимает её проверяющий!")));
    EXPECT_EQ(col(root, "ID_STATUS").toInt(), 4);
    // The administrator sees and decides every chain.
    beUser(1, kAdmin);
    // With logins on, staff 1 under the administrator's name sees the chain in the controller list
    // and decides it; accepting sets status 1.
    UsersPrm = 1;
    decide([](TTaskForm &c) { c.BitBtn1Click(); });
    EXPECT_EQ(col(root, "ID_STATUS").toInt(), 1);
}

// Cancelling keeps a lone root or a chain as status 100 in history, but deletes a plain open task
// once confirmed.
TEST_F(TasksTest, CancellingATask)
{
    const int client = addClient("Zeta", 106);
    const QDate d0 = QDate::currentDate();
    // A root that is its own chain, a step of a prolonged chain, a plain task.
    const int lone = addTask({.client = client, .status = 3, .due = d0.addDays(1)});
    // lone is a root with status 3 and no steps. chainRoot is in history, with chainStep as its
    // open step. plain is an ordinary open task with status 2.
    const int chainRoot = addTask({.client = client, .status = 3, .due = d0.addDays(2), .history = 1});
    const int chainStep = addTask({.client = client, .status = 3, .due = d0.addDays(2), .parent = chainRoot});
    const int plain = addTask({.client = client, .status = 2, .due = d0.addDays(3)});
    enterCard(client);
    // Locates the row, clears old messages and presses delete. The first message must be the
    // question naming the task's registration date, which addTask stamps as today.
    auto cancel = [&](int id) {
        ASSERT_TRUE(form->Query_Task_cur.locate("ID_TASK", {id}));
        responder.clear();
        form->BitBtn_del_taskClick();
        EXPECT_EQ(responder.texts().value(0),
                  QString::fromUtf8("Вы уверены, что хотите удалить задачу от ") + d0.toString("dd.MM.yyyy"));
    };
    cancel(lone);
    // Cancelling a lone root keeps the row, with status 100 and in history.
    EXPECT_EQ(col(lone, "ID_STATUS").toInt(), 100);
    EXPECT_EQ(col(lone, "IS_HISTORY").toInt(), 1);
    // Cancelling a step marks the chain's root as cancelled. The step keeps status 3 and only goes
    // to history.
    cancel(chainStep);
    EXPECT_EQ(col(chainRoot, "ID_STATUS").toInt(), 100);
    EXPECT_EQ(col(chainStep, "ID_STATUS").toInt(), 3);
    EXPECT_EQ(col(chainStep, "IS_HISTORY").toInt(), 1);
    // The queued No answers the confirmation, so the row stays.
    responder.queue(dlg::Answer::No);
    ASSERT_TRUE(form->Query_Task_cur.locate("ID_TASK", {plain}));
    form->BitBtn_del_taskClick();
    EXPECT_EQ(count("select count(*) from TASKS where ID_TASK = ?", {plain}), 1);
    // A confirmed plain status-2 task is removed from TASKS, unlike the rows above.
    cancel(plain);
    EXPECT_EQ(count("select count(*) from TASKS where ID_TASK = ?", {plain}), 0);
    // With no open task left, the delete button is disabled.
    EXPECT_EQ(form->Query_Task_cur.recordCount(), 0);
    EXPECT_FALSE(form->control("BitBtn_del_task")->isEnabled());
    // A cancelled task is never coloured as overdue.
    EXPECT_EQ(TaskRowColour(d0.addDays(-3), QTime(9, 0), 100, QDateTime::currentDateTime()), RowColour::Window);
}

// Tests the status filter, the painted row colours, the date range, the chain number column and
// the grid's own filter row.
TEST_F(TasksTest, TasksPageFilterAndColours)
{
    const int client = addClient("Eta", 107);
    const QDate d0 = QDate::currentDate();
    // Five roots of different status and due date, plus one step whose parent is the prolonged
    // task.
    const int overdue = addTask({.client = client, .status = 2, .due = d0.addDays(-1)});
    const int prolonged = addTask({.client = client, .status = 3, .due = d0.addDays(-1)});
    const int today = addTask({.client = client, .status = 2, .due = d0, .time = QTime(23, 59)});
    const int done = addTask({.client = client, .status = 1, .due = d0.addDays(-1), .history = 1});
    const int cancelled = addTask({.client = client, .status = 100, .due = d0.addDays(-1), .history = 1});
    addTask({.client = client, .status = 2, .due = d0, .parent = prolonged});  // a step: never listed
    // Reloads the tasks page so that the inserted rows are read.
    form->ComboBox_Tasks();
    // "Задачи, требующие выполнения" is the box's start.
    EXPECT_EQ(form->controlAs<QComboBox>("ComboBox_TaskStatus")->currentData().toInt(), -1);
    // The default filter keeps the three tasks still to be executed (overdue, prolonged and today)
    // and drops the done and cancelled ones. The status bar shows the count followed by three
    // spaces.
    EXPECT_EQ(form->Query_tasks.recordCount(), 3);
    EXPECT_EQ(form->StatusBar_tasks->panelText(1), QString::fromUtf8("Задач: 3   "));
    showAllStatuses();
    EXPECT_EQ(form->Query_tasks.recordCount(), 5);
    // The row colours as the grid draws them.
    TDBGridEh *g = form->DBGridEh_tasks;
    // Finds the row whose first column equals id, then asks the grid's cell-parameter handler for
    // the background it would paint in column 2. An id that is not found gives row -1.
    auto colourOf = [&](int id) {
        const int row = [&] {
            for (int r = 0; r < form->Query_tasks.recordCount(); ++r)
                if (form->Query_tasks.value(r, 0).toInt() == id)
                    return r;
            return -1;
        }();
        TCellParamsEh p;
        g->OnGetCellParams(*g->Columns()[2], row, p);
        return p.Background;
    };
    // Done and cancelled rows keep the grid's base colour.
    const QColor window = g->palette().color(QPalette::Base);
    EXPECT_EQ(colourOf(overdue), QColor(255, 0, 255));
    EXPECT_EQ(colourOf(prolonged), QColor(255, 255, 0));
    // Today's task is due at 23:59, later than now at any time of day, so it is sky blue rather
    // than fuchsia.
    EXPECT_EQ(colourOf(today), QColor(166, 202, 240));
    EXPECT_EQ(colourOf(done), window);
    EXPECT_EQ(colourOf(cancelled), window);
    // The date editors narrow the due dates.
    form->controlAs<QDateEdit>("DBDateTimeEditEh_from")->setDate(d0);
    // Setting "from" to today re-reads the list at once, and only the task due today remains.
    EXPECT_EQ(form->Query_tasks.recordCount(), 1);
    EXPECT_EQ(form->Query_tasks.fieldByName("ID_TASK").asInteger(), today);
    // The task number column shows the chain's number.
    EXPECT_EQ(g->FindColumnByName("calc_num_task")->Value(0).toInt(), today);
    // The grid's filter row works on the joined list and counts it.
    form->controlAs<QDateEdit>("DBDateTimeEditEh_from")->setDate(QDate(1899, 12, 30));
    // A very early "from" brings all five rows back before the grid's filter is tried.
    ASSERT_EQ(form->Query_tasks.recordCount(), 5);
    // A staff filter that drops none of these rows, combined with a number filter of at least
    // prolonged's id, leaves four rows: the overdue task has a smaller id. The status bar count
    // follows.
    g->FindColumnByName("STAFF")->STFilter().SetExpressionStr(QString::fromUtf8("Админ"));
    g->FindColumnByName("calc_num_task")->STFilter().SetExpressionStr(QStringLiteral(">=%1").arg(prolonged));
    g->ApplyFilter();
    // Applying the filter must raise no message.
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(form->Query_tasks.recordCount(), 4);
    EXPECT_EQ(form->StatusBar_tasks->panelText(1), QString::fromUtf8("Задач: 4   "));
    // A staff text that matches none of these rows empties the list.
    g->FindColumnByName("STAFF")->STFilter().SetExpressionStr(QString::fromUtf8("Сотрудник"));
    g->ApplyFilter();
    EXPECT_EQ(form->Query_tasks.recordCount(), 0);
}

// The task number of the current cell stays readable when the list loses
// the focus: to dates typed into "с" and "по", and to the save window of an
// export through the tool bar's "Excel" button.  (The current cell kept
// the highlight's white text on the row's own background: a blank.)
TEST_F(TasksTest, TaskNumberStaysShown)
{
    // Two open tasks. The later one is newer and, as its comment says, comes first.
    const int client = addClient("Eta", 107);
    const QDate d0 = QDate::currentDate();
    const int today = addTask({.client = client, .status = 2, .due = d0});
    const int later = addTask({.client = client, .status = 2, .due = d0.addDays(5)});  // newest: the first row
    // The window is shown and made active so that focus changes and pixel grabs behave as they do
    // for a user.
    form->show();
    QApplication::setActiveWindow(form.get());
    form->activateWindow();
    form->PageControl1->setCurrentWidget(form->TabSheet_Task);
    form->ComboBox_Tasks();
    TDBGridEh *g = form->DBGridEh_tasks;
    TColumnEh *number = g->FindColumnByName("calc_num_task");
    ASSERT_TRUE(number);
    // A cell shows its text when some of its pixels stand clearly apart
    // from its background (its commonest colour).
    auto inked = [&](int row) {
        // Pending paints are processed first so that the grab shows the current state.
        QCoreApplication::processEvents();
        const QRect r = g->visualRect(g->model()->index(row, number->LogicalIndex()));
        // A cell too small to hold digits counts as blank.
        if (r.width() < 8 || r.height() < 6)
            return false;
        // The cell is inset by 2 pixels on each side, keeping its border and focus frame out of
        // the count.
        const QImage img = g->viewport()->grab(r.adjusted(2, 2, -2, -2)).toImage();
        QHash<QRgb, int> seen;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                ++seen[img.pixel(x, y)];
        // The commonest pixel colour is taken as the background: if 300 of 360 pixels share one
        // colour, that colour is bg.
        QRgb bg = 0;
        int most = -1;
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            if (it.value() > most) {
                most = it.value();
                bg = it.key();
            }
        // Pixels whose grey level differs from the background's by more than 60 count as ink.
        // Black digits (grey 0) on white (grey 255) differ by 255. Five or more such pixels mean
        // the text is drawn.
        int ink = 0;
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            if (std::abs(qGray(it.key()) - qGray(bg)) > 60)
                ink += it.value();
        return ink >= 5;
    };
    // The text the model gives for the number column, to compare with task ids.
    auto shown = [&](int row) { return g->model()->data(g->model()->index(row, number->LogicalIndex())).toString(); };
    ASSERT_EQ(form->Query_tasks.recordCount(), 2);
    // The number of the first row made the current cell by a click.
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {},
                      g->visualRect(g->model()->index(0, number->LogicalIndex())).center());
    QCoreApplication::processEvents();
    // The click made row 0 in the number column the current cell.
    ASSERT_EQ(g->currentIndex().row(), 0);
    ASSERT_EQ(g->currentIndex().column(), number->LogicalIndex());
    EXPECT_EQ(shown(0), QString::number(later));
    EXPECT_TRUE(inked(0));
    // The dates typed as a user types them.
    auto typeDate = [&](const char *name, const QDate &d) {
        // The click goes to the date editor's inner line edit. The keys go to whichever widget has
        // the focus after that click.
        auto *e = form->controlAs<QDateEdit>(QString::fromLatin1(name));
        auto *text = e->findChild<QLineEdit *>();
        QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(6, text->height() / 2));
        QWidget *focused = QApplication::focusWidget();
        // An empty editor shows its minimum date. Otherwise select-all and Delete clear the old
        // date before typing.
        if (e->date() != e->minimumDate()) {  // a date there goes first
            QTest::keyClick(focused, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(focused, Qt::Key_Delete);
        }
        // The date is typed as bare digits, ddMMyyyy.
        QTest::keyClicks(focused, d.toString("ddMMyyyy"));
        QCoreApplication::processEvents();
        EXPECT_EQ(e->date(), d) << name;
    };
    typeDate("DBDateTimeEditEh_from", d0.addDays(-1));
    typeDate("DBDateTimeEditEh_to", d0.addDays(10));
    // Typing in the date boxes has taken focus from the grid, the state in which the number must
    // stay readable.
    EXPECT_FALSE(g->hasFocus());
    ASSERT_EQ(form->Query_tasks.recordCount(), 2);
    EXPECT_EQ(g->currentIndex().column(), number->LogicalIndex());
    EXPECT_EQ(shown(0), QString::number(later));
    EXPECT_EQ(shown(1), QString::number(today));
    EXPECT_TRUE(inked(0));
    EXPECT_TRUE(inked(1));
    // A range that leaves the later task out.
    typeDate("DBDateTimeEditEh_to", d0.addDays(1));
    // A "to" of tomorrow leaves only today's task.
    ASSERT_EQ(form->Query_tasks.recordCount(), 1);
    EXPECT_EQ(shown(0), QString::number(today));
    EXPECT_TRUE(inked(0));
    // The export through the tool bar's button and the save window.
    const QString path = folder + "/tasks.xlsx";
    // OpenDocumentFile is replaced by a stub that reports success, so the export does not open the
    // file. The old value is put back after the click.
    const auto savedOpen = OpenDocumentFile;
    OpenDocumentFile = [](const QString &, std::function<void()>) { return true; };
    qztest::ModalDriver driver;
    // The driver answers the save dialog when it appears: it types "tasks" into the name field and
    // presses Return.
    driver.thenAs<QFileDialog>([&](QFileDialog *d) {
        // The user types the name and presses Enter (the window opens in
        // the program folder).
        auto *name = d->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_TRUE(name);
        name->setFocus();
        QTest::keyClicks(name, "tasks");
        QTest::keyClick(name, Qt::Key_Return);
    });
    QToolButton *excel = form->toolButton("ToolButton_ExportToExcel");
    ASSERT_TRUE(excel && excel->isEnabled());
    // On a small test screen the button may sit in the bar's overflow.
    if (excel->isVisible())
        QTest::mouseClick(excel, Qt::LeftButton);
    else
        excel->click();
    // Either the visible button was clicked or it was triggered directly; events are then
    // processed so the dialog and export finish.
    QCoreApplication::processEvents();
    // done() confirms that the dialog appeared and was handled.
    EXPECT_TRUE(driver.done());
    OpenDocumentFile = savedOpen;
    // The file is written to the folder the dialog opened in.
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(shown(0), QString::number(today));
    EXPECT_TRUE(inked(0));
    // The boxes reopen the list: the number is still there.
    form->ComboBox_Tasks();
    // Re-reading through the status box keeps the number shown.
    EXPECT_EQ(shown(0), QString::number(today));
    EXPECT_TRUE(inked(0));
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("\n").toStdString();
}

// History rows executed today without a controller can be corrected on the card, while older ones
// are only shown. Deleting one asks first and is denied to non-administrators with logins on.
TEST_F(TasksTest, HistoryRowsAreCorrectedOrViewed)
{
    const int client = addClient("Lambda", 112);
    const int recent = addTask({.client = client, .status = 1, .history = 1});
    const int older = addTask({.client = client, .status = 1, .history = 1});
    // recent was executed today at 09:05:33 with result 1, and older was executed 40 days ago at
    // 10:00:00.
    form->ExecSQLP("update TASKS set DATE_DO = CURRENT_DATE, TIME_DO = '9:05:33', ID_RESULT = 1 where ID_TASK = ?",
                   {recent});
    form->ExecSQLP("update TASKS set DATE_DO = ?, TIME_DO = '10:00:00', ID_RESULT = 1 where ID_TASK = ?",
                   {QDate::currentDate().addDays(-40), older});
    enterCard(client);
    fb::DataSet &h = form->Query_task_history;
    ASSERT_EQ(h.recordCount(), 2);
    // The history list is newest first, and TTT shows the execution time zero-padded.
    EXPECT_EQ(h.fieldByName("ID_TASK").asInteger(), recent);  // newest first
    EXPECT_EQ(h.fieldByName("TTT").asString(), "09:05:33");
    // Executed today, no controller: corrected on the card.
    QString mode, ok;
    onCard([&](TTaskForm &c) {
        // TaskCardMode is read inside the runner because it describes the opening in progress.
        mode = TaskCardMode;
        ok = c.BitBtn1->text();
        c.TaskQuery.fieldByName("RESULT").setValue(QString::fromUtf8("Дозвонились"));
        c.BitBtn1Click();
    });
    form->DBGridEh_historyDblClick();
    // A history row executed today without a controller opens in execute mode with an OK button,
    // and the changed result is saved.
    EXPECT_EQ(mode, QString::fromUtf8("Выполнить"));
    EXPECT_EQ(ok, QString::fromUtf8("ОК"));
    EXPECT_EQ(col(recent, "RESULT").toString(), QString::fromUtf8("Дозвонились"));
    // An older row is only shown.
    ASSERT_TRUE(h.locate("ID_TASK", {older}));
    bool hidden = false;
    onCard([&](TTaskForm &c) {
        // The older row opens for viewing only: just the close button shows and the result memo is
        // disabled. The change made through the field is not saved.
        mode = TaskCardMode;
        hidden =
            c.BitBtn1->isHidden() && c.BitBtn2->isHidden() && !c.BitBtn3->isHidden() && !c.DBMemo_result->isEnabled();
        c.TaskQuery.fieldByName("RESULT").setValue("changed");
        c.BitBtn3Click();
    });
    form->DBGridEh_historyDblClick();
    EXPECT_EQ(mode, QString::fromUtf8("Просмотреть"));
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(col(older, "RESULT").isNull());
    // Deleting from the history asks first.
    ASSERT_TRUE(h.locate("ID_TASK", {older}));
    // The history menu's delete action is looked up by name; without logins it is enabled.
    QAction *del = form->action("Item_menu_Del_task_history");
    ASSERT_TRUE(del);
    EXPECT_TRUE(del->isEnabled());
    responder.clear();
    form->Item_menu_Del_task_historyClick();
    // The question names the event's execution date and time.
    EXPECT_EQ(responder.texts().value(0), QString::fromUtf8("Вы уверены, что хотите удалить событие от ") +
                                              QDate::currentDate().addDays(-40).toString("dd.MM.yyyy") + " 10:00:00");
    EXPECT_EQ(count("select count(*) from TASKS where ID_TASK = ?", {older}), 0);
    // With logins on only the administrator deletes history rows.
    UsersPrm = 1;
    // The scroll handler re-runs the check that enables the action, and with logins on it turns
    // the action off here.
    form->Query_task_historyAfterScroll();
    EXPECT_FALSE(del->isEnabled());
}

// The detail list's double-click opens a task only for its author with logins on. The card's
// contact button fills the needed contact from the picker.
TEST_F(TasksTest, EditingFromTheCardListAndChoosingContacts)
{
    const int client = addClient("Mu", 113);
    const int contact = form->SelectString("select next value for SEQ_CONTACTS from rdb$database").toInt();
    // One contact for the client, for the picker to return.
    form->ExecSQLP("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO) values (?, ?, ?)",
                   {contact, client, QString::fromUtf8("Иванов")});
    // The task's author is staff 2, whom the test acts as later.
    const int task = addTask({.client = client, .author = 2});
    enterCard(client);
    bool opened = false;
    onCard([&](TTaskForm &) { opened = true; });
    // Without logins the list's double-click does nothing.
    form->DBGridEh_tasks_in_detailDblClick();
    // UsersPrm is not set yet, and the double-click opens nothing.
    EXPECT_FALSE(opened);
    // The author edits a recent task; another user may not.
    UsersPrm = 1;
    // With logins on, staff 3, who is not the author, is refused as well.
    beUser(3, QString::fromUtf8("Сотрудник 3"));
    form->DBGridEh_tasks_in_detailDblClick();
    EXPECT_FALSE(opened);
    beUser(2, QString::fromUtf8("Сотрудник 2"));
    int picked = -1;
    // The contact picker is static like ModalRunner. It is replaced to return the contact and
    // restored after the opening.
    const auto picker = TTaskForm::ContactPicker;
    TTaskForm::ContactPicker = [&](int idClient) {
        EXPECT_EQ(idClient, client);
        return contact;
    };
    QString okText;
    onCard([&](TTaskForm &c) {
        opened = true;
        okText = c.BitBtn1->text();
        // The speed button runs the picker with the client's id and puts the chosen contact into
        // ID_CONTACT_NEED. The lookup box then shows it by name.
        c.SpeedButton_contact1Click();
        picked = c.TaskQuery.fieldByName("ID_CONTACT_NEED").asInteger();
        EXPECT_EQ(c.DBLookupComboBox_contact_need->currentText(), QString::fromUtf8("Иванов"));
        // Text with a percent sign and double quotes is expected back unchanged in TASKS.
        c.TaskQuery.fieldByName("TASK").setValue(QString::fromUtf8("Уточнить 100% \"условия\""));
        c.BitBtn1Click();
    });
    form->DBGridEh_tasks_in_detailDblClick();
    TTaskForm::ContactPicker = picker;
    EXPECT_TRUE(opened);
    EXPECT_EQ(okText, QString::fromUtf8("Сохранить"));
    EXPECT_EQ(picked, contact);
    EXPECT_EQ(col(task, "ID_CONTACT_NEED").toInt(), contact);
    // Saving from the author's edit marks the task read.
    EXPECT_EQ(col(task, "READED").toInt(), 1);
    EXPECT_EQ(col(task, "TASK").toString(), QString::fromUtf8("Уточнить 100% \"условия\""));
    // Each connect makes a new task window.
    form->FIB_DBAfterConnect();
    // The after-connect handler makes a fresh TaskForm whose parent is the main window.
    ASSERT_TRUE(TaskForm);
    EXPECT_EQ(TaskForm->parent(), form.get());
}

// A staff member and a contact of 100 characters (the most the database
// holds) made the card 2,075 px wide, its buttons, "Автор задачи", the time
// boxes and "Изменить список" off a 1280 px screen: the names are cut in
// their boxes, whole in the hints, and the card fits.
TEST_F(TasksTest, CardWithLongNamesFitsTheScreen)
{
    // Each name is padded to exactly 100 characters, as the assertions below check.
    const QString staff = QString::fromUtf8("Сотрудник ") + QString(90, QChar(u'Ш'));
    const QString fio = QString::fromUtf8("Контактное лицо ") + QString(84, QChar(u'Ф'));
    ASSERT_EQ(staff.size(), 100);
    ASSERT_EQ(fio.size(), 100);
    form->ExecSQLP("update STAFFS set STAFF = ? where ID_STAFF = 2", {staff});
    const int client = addClient("Lambda", 130, 2);
    const int contact = form->SelectString("select next value for SEQ_CONTACTS from rdb$database").toInt();
    form->ExecSQLP("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO) values (?, ?, ?)", {contact, client, fio});
    // The task is assigned to and written by staff 2 and needs the long contact, so the author,
    // assignee and contact boxes all hold long names.
    const int task = addTask({.client = client, .staff = 2, .author = 2});
    form->ExecSQLP("update TASKS set ID_CONTACT_NEED = ? where ID_TASK = ?", {contact, task});
    enterCard(client);
    bool seen = false;
    onCard([&](TTaskForm &c) {
        seen = true;
        // ID_CONTACT is set to the long contact too, filling the fourth box.
        c.TaskQuery.fieldByName("ID_CONTACT").setValue(contact);
        // Both size hints must fit a width of 1280 pixels before the card is shown.
        EXPECT_LE(c.minimumSizeHint().width(), 1280);
        EXPECT_LE(c.sizeHint().width(), 1280);
        ASSERT_TRUE(c.screen());
        EXPECT_TRUE(c.screen()->availableGeometry().contains(c.frameGeometry()));
        // Showing the card lays it out, so the geometry checks below see real positions.
        c.show();
        QApplication::processEvents();
        EXPECT_TRUE(c.Panel_result->isVisible());
        EXPECT_LE(c.frameGeometry().width(), 1280);
        // Every control shows within the card.
        QStringList outside;
        // Collects every visible child that is not a window of its own and whose rectangle, mapped
        // into the card, is not wholly inside it. Unnamed widgets are listed by class name.
        for (QWidget *w : c.findChildren<QWidget *>())
            if (!w->isWindow() && w->isVisibleTo(&c) &&
                !c.rect().contains(QRect(w->mapTo(&c, QPoint(0, 0)), w->size())))
                outside << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
        EXPECT_TRUE(outside.isEmpty()) << outside.join(", ").toStdString();
        for (QComboBox *box : {c.DBLookupComboBox_author, c.DBLookupComboBox_staff, c.DBLookupComboBox_contact_need,
                               c.DBLookupComboBox_contact}) {
            SCOPED_TRACE(box->objectName().toStdString());
            // The author and assignee boxes hold the staff name; the two contact boxes hold the
            // contact name.
            const QString whole = box == c.DBLookupComboBox_author || box == c.DBLookupComboBox_staff ? staff : fio;
            // Each box keeps the whole text as its current text, tooltip and item tooltip while
            // drawing it elided.
            EXPECT_EQ(box->currentText(), whole);
            auto *elided = qobject_cast<ElidedComboBox *>(box);
            ASSERT_TRUE(elided);
            EXPECT_TRUE(elided->isElided());
            EXPECT_EQ(box->toolTip(), whole);
            EXPECT_EQ(box->itemData(box->currentIndex(), Qt::ToolTipRole).toString(), whole);
        }
        // BitBtn2 ends the execution opening without saving.
        c.BitBtn2->click();
    });
    form->BitBtn_task_doClick();
    EXPECT_TRUE(seen);
}

TEST_F(TasksTest, DetailSwitchFromTheTaskList)
{
    // Another client comes first in the list, so opening the right card depends on the task's own
    // client.
    const int other = addClient("Other", 110);
    const int client = addClient("Theta", 108);
    const int root = addTask({.client = client, .status = 3, .due = QDate::currentDate(), .history = 1});
    // The root is in history with status 3 and has this open step. A third, plain task belongs to
    // the same client.
    const int step = addTask({.client = client, .status = 3, .parent = root});
    addTask({.client = client, .status = 2});
    Q_UNUSED(other);
    // Turns the single-detail-page mode off and lays the card out to match; TearDown turns it back
    // on.
    OneDetailPageOn = false;
    form->LayOutCard(false);
    beUser(2, QString::fromUtf8("Сотрудник 2"));
    showAllStatuses();
    form->PageControl1->setCurrentWidget(form->TabSheet_Task);
    ASSERT_TRUE(form->Query_tasks.locate("ID_TASK", {root}));
    // Visits are counted first so that the two rows added by the round trip can be checked.
    const int visits = count("select count(*) from CLIENTS_VISITS");
    // Double-clicking a task opens its client's card, and DetailSource records that the card came
    // from the tasks page.
    form->DBGridEh_tasksDblClick();
    EXPECT_TRUE(form->CardOnView());
    EXPECT_EQ(DetailSource, "tasks");
    EXPECT_EQ(form->QueryClients_Update.fieldByName("ID_CLIENT").asInteger(), client);
    // No open row of the root itself: the chain's open step.
    EXPECT_EQ(form->Query_Task_cur.fieldByName("ID_TASK").asInteger(), step);
    // Status 3 opens the history tab.
    EXPECT_EQ(form->PageControl_detail_all->currentWidget(), form->control("TabSheet_history"));  // status 3
    EXPECT_FALSE(form->PageControl1->tabBar()->isVisibleTo(form.get()));
    EXPECT_TRUE(form->toolButton("ToolButton_view")->isChecked());
    // Entering records one "Вход" visit for staff 2 and this client.
    EXPECT_EQ(count("select count(*) from CLIENTS_VISITS where TYPE_VISIT = ? and ID_CLIENT = ? and ID_STAFF = 2",
                    {QString::fromUtf8("Вход"), client}),
              1);
    // Back to the tasks page on the same task; the client buttons that do
    // not apply to tasks stay off.
    form->ToolButton_viewClick();
    // Leaving returns to the tasks page on the same root and records a "Выход" visit.
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet_Task);
    EXPECT_EQ(form->Query_tasks.fieldByName("ID_TASK").asInteger(), root);
    EXPECT_FALSE(form->toolButton("ToolButton_view")->isChecked());
    // These client-only buttons stay disabled on the tasks page, while search stays enabled.
    EXPECT_FALSE(form->toolButton("ToolButton_SendPost")->isEnabled());
    EXPECT_FALSE(form->toolButton("ToolButton_BadPhone")->isEnabled());
    EXPECT_TRUE(form->toolButton("ToolButton_find")->isEnabled());
    // Without logins the users tab is visible after the return.
    EXPECT_TRUE(form->PageControl1->isTabVisible(form->PageControl1->indexOf(form->TabSheetStaffs)));
    EXPECT_EQ(count("select count(*) from CLIENTS_VISITS"), visits + 2);
    EXPECT_EQ(count("select count(*) from CLIENTS_VISITS where TYPE_VISIT = ?", {QString::fromUtf8("Выход")}), 1);
    // The administrator's way records nothing.
    beUser(1, kAdmin);
    // As staff 1 under the administrator's name, the round trip adds no visit rows.
    form->DBGridEh_tasksDblClick();
    form->ToolButton_viewClick();
    EXPECT_EQ(count("select count(*) from CLIENTS_VISITS"), visits + 2);
    // With logins on, another user never gets the users tab back.
    UsersPrm = 1;
    // With logins on and staff 2, the users tab stays hidden after the return.
    beUser(2, QString::fromUtf8("Сотрудник 2"));
    form->DBGridEh_tasksDblClick();
    form->ToolButton_viewClick();
    EXPECT_FALSE(form->PageControl1->isTabVisible(form->PageControl1->indexOf(form->TabSheetStaffs)));
}

// Client-card visit rows are written on entering, leaving and closing, except for the
// administrator when closing. A new client's first save writes one creation row.
TEST_F(TasksTest, VisitRowsOfTheClientCard)
{
    const int client = addClient("Iota", 109);
    beUser(1, kAdmin);  // the client list records also for the administrator
    enterCard(client);
    // Leaving the card right after entering gives one "Вход" and one "Выход".
    form->ToggleClientDetail();
    EXPECT_FALSE(form->CardOnView());
    auto types = [&] {
        QStringList t;
        // Reads the client's visits in id order. Each row must be by staff 1, dated today, with an
        // hh:mm:ss time.
        auto ds = form->NewDataSetP("select TYPE_VISIT, ID_STAFF, VISIT_DATE, VISIT_TIME from CLIENTS_VISITS where "
                                    "ID_CLIENT = ? order by ID_VISIT",
                                    {client});
        ds->open();
        for (int r = 0; r < ds->recordCount(); ++r) {
            t << ds->value(r, 0).toString();
            EXPECT_EQ(ds->value(r, 1).toInt(), 1);
            EXPECT_EQ(ds->value(r, 2).toDate(), QDate::currentDate());
            EXPECT_EQ(ds->value(r, 3).toString().size(), 8);
        }
        return t;
    };
    EXPECT_EQ(types(), QStringList({QString::fromUtf8("Вход"), QString::fromUtf8("Выход")}));
    // Closing while the card is shown: "Выход", not for the administrator.
    enterCard(client);
    // Under the name kAdmin, closing while the card is shown adds no row. The enterCard above made
    // the third.
    form->TasksFormClose();
    EXPECT_EQ(types().size(), 3);
    // Staff 1 with an empty name adds "Выход" on close, making four rows.
    beUser(1, QString());
    form->TasksFormClose();
    EXPECT_EQ(types().last(), QString::fromUtf8("Выход"));
    EXPECT_EQ(types().size(), 4);
    // An empty list refuses the switch.
    form->ToggleClientDetail();
    // The card is left before the tables are emptied.
    ASSERT_FALSE(form->CardOnView());
    form->ExecSQLP("delete from CLIENTS_VISITS", {});
    form->ExecSQLP("delete from CLIENTS", {});
    // The list is re-read empty, so the toggle below shows the no-details message and the view
    // button stays unchecked.
    form->ComboBox_CityChange();
    responder.clear();
    form->ToggleClientDetail();
    EXPECT_EQ(responder.texts(), QStringList(QString::fromUtf8("Детальная информация отсутствует!")));
    EXPECT_FALSE(form->toolButton("ToolButton_view")->isChecked());

    // A new client's first save writes one "Создание" row, a second none.
    form->ToolButton_addClick();
    // Adding opens an empty client card. Two posts of the same new client write exactly one
    // "Создание" row.
    fb::DataSet &card = form->QueryClients_Update;
    ASSERT_TRUE(card.active());
    card.edit();
    card.fieldByName("NAME_SMALL").setValue("New one");
    card.post();
    card.edit();
    card.fieldByName("NAME").setValue("New one full");
    card.post();
    EXPECT_EQ(count("select count(*) from CLIENTS_VISITS where TYPE_VISIT = ?", {QString::fromUtf8("Создание")}), 1);
}

// Checks staff statistics over a custom period, the users' list and its grid column, and the
// period buttons.
TEST_F(TasksTest, StatisticsOfAPeriod)
{
    const QDate d0 = QDate::currentDate();
    // Both clients belong to staff 2, giving CLIENTS_TOTAL 2 below.
    const int c1 = addClient("S1", 201, 2);
    addClient("S2", 202, 2);
    // Staff 2: roots in the period (done, overdue, planned and prolonged,
    // cancelled), one before it, and a step that is never counted.
    addTask({.client = c1, .staff = 2, .status = 1, .due = d0.addDays(-5), .history = 1});
    // Staff 2's roots are done at -5 days, overdue at -3, planned at +2 (prolonged, in history)
    // and cancelled today, all inside the -10 to +10 period set below. The root at -30 is outside,
    // and the step of planned is not counted.
    addTask({.client = c1, .staff = 2, .status = 2, .due = d0.addDays(-3)});
    const int planned = addTask({.client = c1, .staff = 2, .status = 3, .due = d0.addDays(2), .history = 1});
    addTask({.client = c1, .staff = 2, .status = 100, .due = d0});
    addTask({.client = c1, .staff = 2, .status = 2, .due = d0.addDays(-30)});
    addTask({.client = c1, .staff = 2, .status = 3, .due = d0.addDays(2), .parent = planned});
    // Visits are inserted directly at 10:00: two "Вход" yesterday, one "Создание" today, and one
    // "Вход" twenty days back, outside the period.
    auto visit = [&](const QDate &d, const char *type) {
        form->ExecSQLP("insert into CLIENTS_VISITS (ID_VISIT, ID_CLIENT, ID_STAFF, VISIT_DATE, VISIT_TIME, "
                       "TYPE_VISIT) values (gen_id(SEQ_VISITS, 1), ?, 2, ?, '10:00:00', ?)",
                       {c1, d, QString::fromUtf8(type)});
    };
    visit(d0.addDays(-1), "Вход");
    visit(d0.addDays(-1), "Вход");
    visit(d0, "Создание");
    visit(d0.addDays(-20), "Вход");
    form->ExecSQLP("insert into USER_SESSIONS (ID_SESSION, ID_STAFF, TYPE_VISIT, VISIT_DATE, VISIT_TIME) values "
                   "(gen_id(SEQ_SESSIONS, 1), 2, ?, ?, '09:00:00')",
                   {QString::fromUtf8("Вход"), d0.addDays(-2)});
    // Activity rows of staff 2. Status 1 from 10:00 to 11:30 yesterday and status 2 from 11:30 to
    // 11:45 give the expected Online 1:30:00 and Away 0:15:00.
    auto activity = [&](int status, const QDateTime &from, const QDateTime &to) {
        form->ExecSQLP(
            "insert into USER_ACTIVITY_LOG (UA_LOG_ID, SESSION_ID, ID_STAFF, START_TIME, FINISH_TIME, "
            "ACTIVITY_STATUS, ATTACHMENT_ID) values (next value for USER_ACTIVITY_LOG_SEQ, 1, 2, ?, ?, ?, 1)",
            {from, to, status});
    };
    const QDate y = d0.addDays(-1);
    activity(1, QDateTime(y, QTime(10, 0)), QDateTime(y, QTime(11, 30)));
    activity(2, QDateTime(y, QTime(11, 30)), QDateTime(y, QTime(11, 45)));
    // Starts before the period and ends after it: not counted.
    activity(1, QDateTime(d0.addDays(-40), QTime(10, 0)), QDateTime(d0.addDays(40), QTime(10, 0)));

    // Choosing a date in an editor ticks "в период с" and loads at once.
    auto *e1 = form->controlAs<QDateEdit>("DBDateTimeEditEh_taskanalytic1");
    auto *e2 = form->controlAs<QDateEdit>("DBDateTimeEditEh_taskanalytic2");
    ASSERT_TRUE(e1 && e2);
    // Setting the editors ticks the custom period button, checked below, and loads the period,
    // whose texts are written dd.MM.yyyy.
    e2->setDate(d0.addDays(10));
    e1->setDate(d0.addDays(-10));
    EXPECT_TRUE(form->controlAs<QRadioButton>("RadioButton_CustomPeriod")->isChecked());
    EXPECT_EQ(StatPeriodStart, d0.addDays(-10).toString("dd.MM.yyyy"));
    EXPECT_EQ(StatPeriodEnd, d0.addDays(10).toString("dd.MM.yyyy"));
    // Field names with the expected values for staff 2, compared as strings so that counts and
    // durations share one table. The total of 3 leaves out the cancelled task and the root before
    // the period.
    struct F {
        const char *field;
        QVariant value;
    } expected[] = {
        {"Tasks_Total", 3},    {"Tasks_exec", 1},     {"Tasks_noexec", 1}, {"Tasks_Plan", 1},
        {"Tasks_Prolong", 1},  {"Tasks_dolg", 1},     {"Views_Total", 2},  {"Clients_Created", 1},
        {"Sessions_Total", 1}, {"Online", "1:30:00"}, {"Away", "0:15:00"},
    };
    for (const F &f : expected)
        EXPECT_EQ(form->StaffStatistic(2, QString::fromLatin1(f.field)).toString(), f.value.toString()) << f.field;
    // A staff member with no data gives null, not zero.
    EXPECT_TRUE(form->StaffStatistic(3, "Tasks_Total").isNull());
    // The users' list: staff 1 first; the clients of each.
    fb::DataSet &list = form->TableStaffs_analytic;
    ASSERT_TRUE(list.active());
    // Staff 1 heads the users' list.
    EXPECT_EQ(list.value(0, list.fieldIndex("ID_STAFF")).toInt(), 1);
    for (int r = 0; r < list.recordCount(); ++r) {
        const int id = list.value(r, list.fieldIndex("ID_STAFF")).toInt();
        const QVariant clients = list.value(r, list.fieldIndex("CLIENTS_TOTAL"));
        if (id == 2) {
            EXPECT_EQ(clients.toInt(), 2);
        } else if (id == 3) {
            EXPECT_TRUE(clients.isNull());  // empty, not 0
        }
    }
    // The grid column shows the same total as StaffStatistic for staff 2's row.
    TColumnEh *total = form->DBGridEh_staffs->FindColumnByName("Tasks_Total");
    ASSERT_TRUE(total);
    for (int r = 0; r < list.recordCount(); ++r) {
        if (list.value(r, list.fieldIndex("ID_STAFF")).toInt() == 2) {
            EXPECT_EQ(total->Value(r).toInt(), 3);
        }
    }

    // Another choice clears the editors and keeps its own button ticked.
    form->RadioButton_monthClick();
    // The month button keeps itself checked, empties both editors so they show their minimum date,
    // and ends the period today.
    EXPECT_TRUE(form->controlAs<QRadioButton>("RadioButton_month")->isChecked());
    EXPECT_EQ(e1->date(), e1->minimumDate());
    EXPECT_EQ(StatPeriodEnd, d0.toString("dd.MM.yyyy"));
    // Today: the visit of today only.
    form->RadioButton_ToDayClick();
    // Today's "Создание" counts, but yesterday's visits do not, so Views_Total is null.
    EXPECT_EQ(form->StaffStatistic(2, "Clients_Created").toInt(), 1);
    EXPECT_TRUE(form->StaffStatistic(2, "Views_Total").isNull());
    // Both editors empty: a period without data.
    form->RadioButton_CustomPeriodClick();
    // Custom with both editors empty starts at 01.01.1000 and finds nothing.
    EXPECT_EQ(StatPeriodStart, "01.01.1000");
    EXPECT_TRUE(form->StaffStatistic(2, "Tasks_Total").isNull());
}

// The read-only and own-only rights, and logins for non-administrators, stop task changes at each
// entry point, and no error dialog appears.
TEST_F(TasksTest, RightsHoldWhereTasksChange)
{
    // The client and task belong to staff 3, who also wrote the task, so staff 2 has no share in
    // them.
    const int client = addClient("Kappa", 111, 3);
    const int foreign = addTask({.client = client, .staff = 3, .author = 3});
    UsersPrm = 1;
    // A read-only user opens no card and writes nothing.
    beUser(2, QString::fromUtf8("Сотрудник 2"));
    // Read-only rights are applied to the window before the card is entered.
    RightReadOnly = true;
    form->ApplyRights();
    enterCard(client);
    bool opened = false;
    onCard([&](TTaskForm &) { opened = true; });
    // Adding is refused with the read-only message before any card opens, and the execute button
    // stays disabled.
    form->BitBtn_task_addClick();
    EXPECT_FALSE(opened);
    EXPECT_EQ(responder.texts().value(0),
              QString::fromUtf8("У вас есть права только на просмотр данных. Изменения не сохранены."));
    EXPECT_FALSE(form->control("BitBtn_task_do")->isEnabled());
    // A user limited to own records may not execute another's task.
    RightReadOnly = false;
    RightOwnOnly = true;
    responder.clear();
    // The runner is set so that a card, if one opened, would execute the task. The own-only
    // refusal comes first and the task stays open.
    executeWith(DoneResultId);
    form->OpenTaskForExecution(QString::number(foreign), "STAFF");
    EXPECT_TRUE(responder.texts().contains(QString::fromUtf8("Изменять можно только свои задачи!")));
    EXPECT_EQ(col(foreign, "ID_STATUS").toInt(), 2);
    EXPECT_TRUE(col(foreign, "IS_HISTORY").isNull());
    // With logins on only the administrator cancels tasks.
    RightOwnOnly = false;
    responder.clear();
    form->RefreshCardTasks(client);
    ASSERT_TRUE(form->Query_Task_cur.locate("ID_TASK", {foreign}));
    // With logins on, staff 2 may not cancel: the button is disabled and a direct click changes
    // nothing.
    EXPECT_FALSE(form->control("BitBtn_del_task")->isEnabled());
    form->BitBtn_del_taskClick();
    EXPECT_EQ(count("select count(*) from TASKS where ID_TASK = ?", {foreign}), 1);
    // The own-only user's lists hold his tasks only.
    RightOwnOnly = true;
    // Own-only limits both lists to staff 2's own tasks, of which there are none.
    showAllStatuses();
    EXPECT_EQ(form->Query_tasks.recordCount(), 0);
    form->ApplyRights();
    form->RefreshCardTasks(client);
    EXPECT_EQ(form->Query_Task_cur.recordCount(), 0);
    // No message shown during the test may be an error; the refusals use other kinds.
    for (const dlg::Shown &shown : responder.shown)
        EXPECT_NE(shown.kind, dlg::Kind::Error) << shown.text.toStdString();
}

// Dates typed into the task card's boxes and the statistics period: taken
// as typed, a text that is no date said and nothing saved with it.
TEST_F(TasksTest, DatesTypedIntoTheBoxesAreTaken)
{
    // The date the box must finally save.
    const QDate due(2026, 12, 20);
    const int client = addClient("Typed", 301);
    enterCard(client);
    QString kept;
    onCard([&](TTaskForm &c) {
        c.show();
        QApplication::setActiveWindow(&c);
        c.TaskQuery.fieldByName("ID_TYPE").setValue(1);
        c.TaskQuery.fieldByName("ID_GOAL").setValue(1);
        QDateEdit *date = c.DBDateTimeEditEh_date_need;
        // A new card's due-date box starts empty, showing its minimum date.
        ASSERT_EQ(date->date(), date->minimumDate());
        date->setFocus();
        // 31 February is no date. Pressing the main button keeps the text as typed, keeps the card
        // open and shows one message.
        QTest::keyClicks(date, "31.02.2027");
        QTest::mouseClick(c.BitBtn1, Qt::LeftButton);
        QApplication::processEvents();
        kept = date->findChild<QLineEdit *>()->text();
        EXPECT_TRUE(c.isVisible());
        date->setFocus();
        // Ten backspaces clear the ten characters of "31.02.2027".
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(date, Qt::Key_Backspace);
        QTest::keyClicks(date, "20.12.2026");
        QTest::mouseClick(c.BitBtn1, Qt::LeftButton);
    });
    form->BitBtn_task_addClick();
    EXPECT_EQ(kept, "31.02.2027");
    EXPECT_EQ(responder.texts(),
              QStringList({QString::fromUtf8("«31.02.2027» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.")}));
    // Only the second press saved, with 20 December 2026.
    ASSERT_EQ(count("select count(*) from TASKS"), 1);
    const int root = count("select ID_TASK from TASKS");
    EXPECT_EQ(col(root, "DATE_NEED").toDate(), due);

    // The repeat date under "Продлить / повторить задачу".
    responder.clear();
    onCard([&](TTaskForm &c) {
        c.show();
        QApplication::setActiveWindow(&c);
        // Result 3 ticks the repeat box. The leap day 29.02.2028, typed into the repeat box, is
        // accepted as the root's new due date.
        c.TaskQuery.fieldByName("ID_RESULT").setValue(3);  // "нет ответа"
        c.DBLookupComboBox_Type_resultClick();
        ASSERT_TRUE(c.CheckBox_longer->isChecked());
        c.DateTimePicker_longer->setFocus();
        QTest::keyClicks(c.DateTimePicker_longer, "29.02.2028");
        c.MaskEdit_longer_time->setText("10:15");
        QTest::mouseClick(c.BitBtn1, Qt::LeftButton);
    });
    form->BitBtn_task_doClick();
    EXPECT_EQ(col(root, "DATE_NEED").toDate(), QDate(2028, 2, 29)) << responder.texts().join("\n").toStdString();

    // The statistics period: typed, it ticks "в период с" and loads it.
    auto *e1 = form->controlAs<QDateEdit>("DBDateTimeEditEh_taskanalytic1");
    auto *e2 = form->controlAs<QDateEdit>("DBDateTimeEditEh_taskanalytic2");
    ASSERT_TRUE(e1 && e2);
    form->show();
    QApplication::setActiveWindow(form.get());
    form->PageControl1->setCurrentWidget(form->TabSheetStaffs);
    // Typed dates are accepted with dots or as bare digits. Tab leaves each box, ticks the custom
    // period and loads it.
    e1->setFocus();
    QTest::keyClicks(e1, "01.12.2026");
    QTest::keyClick(e1, Qt::Key_Tab);
    EXPECT_FALSE(e1->hasFocus());
    e2->setFocus();
    QTest::keyClicks(e2, "20122026");
    QTest::keyClick(e2, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_TRUE(form->controlAs<QRadioButton>("RadioButton_CustomPeriod")->isChecked());
    EXPECT_EQ(StatPeriodStart, "01.12.2026");
    EXPECT_EQ(StatPeriodEnd, "20.12.2026");
}

// "31" typed over the day of a period's February date (the tasks page's
// "по", the statistics' "в период с … по"): a day half typed is no date,
// so the list and the statistics stay as they were while it is typed, and
// when the box is left the text is said to be no date, nothing else.
TEST_F(TasksTest, HalfTypedPeriodDateLeavesTheListsAsTheyWere)
{
    const int client = addClient("Period", 311);
    // Three open tasks due in February 2027, all inside a "to" of 28 February.
    for (int day : {1, 2, 20})
        addTask({.client = client, .status = 2, .due = QDate(2027, 2, day)});
    form->show();
    QApplication::setActiveWindow(form.get());
    form->activateWindow();
    const QString noDate = QString::fromUtf8("«31.02.2027» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.");
    // Selects the day by a double click and types "31" over it.
    auto thirtyFirst = [](QDateEdit *box) {
        QLineEdit *text = box->findChild<QLineEdit *>();
        // With the cursor at position 1, the cursor rectangle gives an x inside the day part. A
        // click there and then a double click select "28".
        text->setCursorPosition(1);
        const QPoint day(text->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() + 1, text->height() / 2);
        QTest::mouseClick(text, Qt::LeftButton, {}, day);
        QTest::mouseDClick(text, Qt::LeftButton, {}, day);
        ASSERT_EQ(text->selectedText(), "28");
        // Keys go to the focused widget, which after the clicks is the box's line edit.
        QTest::keyClicks(QApplication::focusWidget(), "31");
        ASSERT_EQ(text->text(), "31.02.2027");
    };

    form->PageControl1->setCurrentWidget(form->TabSheet_Task);
    QApplication::processEvents();
    auto *to = form->controlAs<QDateEdit>("DBDateTimeEditEh_to");
    to->setDate(QDate(2027, 2, 28));
    ASSERT_EQ(form->Query_tasks.recordCount(), 3);
    // While "31" is half typed, the list keeps its three rows and nothing is said.
    ASSERT_NO_FATAL_FAILURE(thirtyFirst(to));
    EXPECT_EQ(form->Query_tasks.recordCount(), 3);
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    // Another box of the page re-reads the list: the period as shown is
    // no date, said; the list as it was.
    auto *status = form->controlAs<QComboBox>("ComboBox_TaskStatus");
    // Changing the status box re-reads the list and checks the box's text. The text is said to be
    // no date, and the list and its count stay as they were.
    status->setCurrentIndex(status->findText(TMainForm::AllItemText()));
    QApplication::processEvents();
    EXPECT_EQ(responder.texts(), QStringList{noDate});
    EXPECT_EQ(form->Query_tasks.recordCount(), 3);
    EXPECT_EQ(form->StatusBar_tasks->panelText(1), QString::fromUtf8("Задач: 3   "));
    // Empties "to" again before the statistics part.
    to->setDate(to->minimumDate());

    // The statistics of a period.
    responder.clear();
    form->PageControl1->setCurrentWidget(form->TabSheetStaffs);
    QApplication::processEvents();
    auto *e1 = form->controlAs<QDateEdit>("DBDateTimeEditEh_taskanalytic1");
    auto *e2 = form->controlAs<QDateEdit>("DBDateTimeEditEh_taskanalytic2");
    e1->setDate(QDate(2027, 2, 1));
    e2->setDate(QDate(2027, 2, 28));
    // The period end shown so far, which must survive the half-typed "31".
    ASSERT_EQ(StatPeriodEnd, "28.02.2027");
    ASSERT_NO_FATAL_FAILURE(thirtyFirst(e2));
    EXPECT_EQ(StatPeriodEnd, "28.02.2027");
    // Leaving by Tab says the text is no date, keeps the old end and leaves the text as typed.
    QTest::keyClick(e2, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(responder.texts(), QStringList{noDate});
    EXPECT_EQ(StatPeriodEnd, "28.02.2027");
    EXPECT_EQ(e2->findChild<QLineEdit *>()->text(), "31.02.2027");
}

// The day, month or year of the tasks page's "по" selected by a double
// click stays selected through a menu, the calendar and another window,
// whether the typing of the date had ended or not: what is typed then
// replaces that part alone.
TEST_F(TasksTest, SelectedPartOfAPeriodDateSurvivesAVisit)
{
    using qztest::DateVisit;
    form->show();
    QApplication::setActiveWindow(form.get());
    form->activateWindow();
    form->PageControl1->setCurrentWidget(form->TabSheet_Task);
    QApplication::processEvents();
    // TDateEdit is the program's date box class, which provides CommitTyping.
    auto *to = form->controlAs<TDateEdit>("DBDateTimeEditEh_to");
    ASSERT_TRUE(to);
    // Each case gives how focus leaves and returns (a menu, the calendar or another window),
    // whether the typing had ended, the character position of the selected part (1 for the day, 4
    // the month, 8 the year), the text typed over it and the text expected. For example, the year
    // at position 8 replaced by "2028" gives 28.02.2028.
    const qztest::DateVisitCase cases[] = {
        {DateVisit::Menu, false, 1, "27", "27.02.2027"},     {DateVisit::Menu, true, 1, "27", "27.02.2027"},
        {DateVisit::Calendar, false, 4, "03", "28.03.2027"}, {DateVisit::Calendar, true, 1, "27", "27.02.2027"},
        {DateVisit::OtherWindow, false, 8, "2028", "28.02.2028"},
        {DateVisit::OtherWindow, true, 4, "03", "28.03.2027"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qztest::dateVisitCaseName(c));
        responder.clear();
        // The helper starts from 28.02.2027, selects the part, makes the visit and types. The
        // returned text must show only that part replaced.
        EXPECT_EQ(qztest::typeOverPartAfterVisit(to, "28.02.2027", c.at, c.visit, c.ended, c.typed), c.shown);
        // Committing succeeds, the box's date equals the shown text, and no message appears.
        EXPECT_TRUE(to->CommitTyping());
        EXPECT_EQ(to->date(), QDate::fromString(c.shown, "dd.MM.yyyy"));
        EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    }
}

// The statistics' period buttons over a text that is no date typed into the
// day of "по", said already or not: the button's period is shown and used,
// and nothing is said of the text it took the place of.
TEST_F(TasksTest, PeriodButtonTakesThePlaceOfATextThatIsNoDate)
{
    form->show();
    QApplication::setActiveWindow(form.get());
    form->activateWindow();
    form->PageControl1->setCurrentWidget(form->TabSheetStaffs);
    QApplication::processEvents();
    auto *e1 = form->controlAs<TDateEdit>("DBDateTimeEditEh_taskanalytic1");
    auto *e2 = form->controlAs<TDateEdit>("DBDateTimeEditEh_taskanalytic2");
    ASSERT_TRUE(e1 && e2);
    QLineEdit *toText = e2->findChild<QLineEdit *>();
    const QString noDate = QString::fromUtf8("«31.02.2027» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.");
    // Each period button, the period it must give, and whether the bad text was left by Tab and
    // reported before the click.
    const struct {
        const char *button;
        StatPeriod period;
        bool said;  // the text left by Tab and said before the button
    } cases[] = {
        {"RadioButton_ToDay", StatPeriod::Today, true},
        {"RadioButton_yesterday", StatPeriod::Yesterday, false},
        {"RadioButton_month", StatPeriod::Month, true},
        {"RadioButton_Year", StatPeriod::Year, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.said ? ", said" : ", unsaid"));
        // Setting both editors selects the custom period ending 27.02.2027.
        e1->setDate(QDate(2026, 12, 1));
        e2->setDate(QDate(2027, 2, 27));
        ASSERT_TRUE(form->controlAs<QRadioButton>("RadioButton_CustomPeriod")->isChecked());
        ASSERT_EQ(StatPeriodEnd, "27.02.2027");
        responder.clear();
        e2->setFocus();
        // The day is selected and "31" is typed over it, making the text 31.02.2027.
        qztest::doubleClickDatePart(e2, 1);
        ASSERT_EQ(toText->selectedText(), "27");
        QTest::keyClicks(e2, "31");
        ASSERT_EQ(toText->text(), "31.02.2027");
        // In the "said" cases, Tab shows the message and focus stays in the box.
        if (c.said) {
            QTest::keyClick(e2, Qt::Key_Tab);
            QApplication::processEvents();
            ASSERT_EQ(responder.texts(), QStringList{noDate});
            ASSERT_EQ(QApplication::focusWidget(), e2);
        }
        responder.clear();
        auto *button = form->controlAs<QRadioButton>(QString::fromLatin1(c.button));
        // Clicking the button must not bring the no-date message that leaving the box would
        // otherwise show.
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();  // what leaving the box would say
        EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
        EXPECT_TRUE(button->isChecked());
        // Both editors are emptied and show blank text.
        for (TDateEdit *e : {e1, e2}) {
            EXPECT_TRUE(e->isEmpty());
            EXPECT_EQ(e->findChild<QLineEdit *>()->text().trimmed(), "");
        }
        // The period must equal StatPeriodFor for today.
        const PeriodBounds b = StatPeriodFor(c.period, QDate::currentDate());
        EXPECT_EQ(StatPeriodStart, b.startText);
        EXPECT_EQ(StatPeriodEnd, b.endText);
        // Nothing of the text comes back in the box or is said later.
        e2->setFocus();
        // Tab again from the emptied box says nothing, and the box stays blank.
        QTest::keyClick(e2, Qt::Key_Tab);
        QApplication::processEvents();
        EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
        EXPECT_EQ(toText->text().trimmed(), "");
        EXPECT_TRUE(button->isChecked());
    }
}
