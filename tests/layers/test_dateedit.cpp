// The date editor as a person types into it: a typed date is taken whole,
// a text that is no date is said and kept.
#include "datevisits.h"
#include "dbcontrols.h"
#include "dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

QApplication &app()
{
    static int argc = 1;
    static char arg0[] = "qz-test";
    static char *argv[] = {arg0, nullptr};
    static QApplication *a = new QApplication(argc, argv);
    return *a;
}

struct Window {
    QWidget w;
    TDateEdit *date = new TDateEdit(&w);
    QLineEdit *other = new QLineEdit(&w);
    Window()
    {
        other->move(0, 60);
        w.show();
        w.activateWindow();
        QApplication::setActiveWindow(&w);
        date->setFocus();
        QApplication::processEvents();
    }
    QString text() const { return date->findChild<QLineEdit *>()->text(); }
    void leave()
    {
        other->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();  // the posted report
    }
};

TEST(DateEdit, TypedDatesAreTakenAsTyped)
{
    app();
    const int year = QDate::currentDate().year();
    struct Case {
        const char *typed;
        QDate expected;
    } cases[] = {
        {"20.12.2026", QDate(2026, 12, 20)},
        {"20122026", QDate(2026, 12, 20)},
        {"5.1.2027", QDate(2027, 1, 5)},
        {"5,1,2027", QDate(2027, 1, 5)},
        // The day of a month that the year shown while typing lacks.
        {"29.02.2028", QDate(2028, 2, 29)},
        {"31.03.2027", QDate(2027, 3, 31)},
        // Month and year left out: today's.
        {"14.03", QDate(year, 3, 14)},
    };
    for (const Case &c : cases) {
        dlg::ScriptedResponder responder;
        Window win;
        QTest::keyClicks(win.date, QString::fromLatin1(c.typed));
        win.leave();
        EXPECT_EQ(win.date->date(), c.expected) << c.typed;
        EXPECT_EQ(win.text(), c.expected.toString("dd.MM.yyyy")) << c.typed;
        EXPECT_TRUE(responder.shown.empty()) << c.typed;
    }
}

TEST(DateEdit, TextThatIsNoDateIsSaidAndKept)
{
    app();
    for (const char *typed : {"31.02.2027", "29.02.2027", "20.12.20", "31.04.2026"}) {
        dlg::ScriptedResponder responder;
        Window win;
        QTest::keyClicks(win.date, QString::fromLatin1(typed));
        win.leave();
        ASSERT_EQ(responder.shown.size(), 1u) << typed;
        EXPECT_EQ(responder.shown[0].text,
                  QString::fromUtf8("«%1» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.")
                      .arg(QString::fromLatin1(typed)));
        // Kept as typed, the editor holds no date and has the focus back.
        EXPECT_EQ(win.text(), QString::fromLatin1(typed));
        EXPECT_TRUE(win.date->hasBadText());
        EXPECT_EQ(win.date->date(), win.date->minimumDate());
        EXPECT_TRUE(win.date->hasFocus());
        // A save path meets it too, and it is said again.
        EXPECT_FALSE(TDateEdit::CheckTypedDates(&win.w));
        EXPECT_EQ(responder.shown.size(), 2u);
        // Mended with Backspace and typing, it is taken.
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(win.date, Qt::Key_Backspace);
        QTest::keyClicks(win.date, "01.03.2028");
        EXPECT_TRUE(TDateEdit::CheckTypedDates(&win.w)) << typed;
        EXPECT_FALSE(win.date->hasBadText());
        EXPECT_EQ(win.date->date(), QDate(2028, 3, 1));
    }
}

// Every digit and separator typed lands at the cursor, as typed; what the
// text then shows is the date taken, or it is said and kept.  Keys: a text
// typed, "<End>", "<Home>", "<Sel:k>" (the last k characters selected with
// Shift+Left from the end), "<Leave>" (the focus goes elsewhere and comes
// back), "<All>" (Ctrl+A).
TEST(DateEdit, EveryKeyTypedLandsInTheText)
{
    app();
    const int year = QDate::currentDate().year();
    const QString noDate = QString::fromUtf8("«%1» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.");
    struct Case {
        const char *held;  // the date the box holds first ("" empty)
        std::vector<const char *> keys;
        const char *shown;  // the text once the keys are typed
        QDate taken;        // invalid: no date, said when left
    } cases[] = {
        // A year typed on past four digits stays in the text and is no date.
        {"", {"5.1.27", "<End>", "2027"}, "5.1.272027", QDate()},
        {"", {"5.1.27", "<Sel:1>", "2028"}, "5.1.22028", QDate()},
        {"", {"20.12.20265"}, "20.12.20265", QDate()},
        {"", {"201220265"}, "20.12.20265", QDate()},
        // The year mended after a wrong text was said.
        {"", {"5.1.27", "<Leave>", "<End>", "27"}, "5.1.2727", QDate(2727, 1, 5)},
        {"", {"5.1.27", "<Leave>", "<Sel:2>", "2027"}, "5.1.2027", QDate(2027, 1, 5)},
        // Separators are never dropped either.
        {"", {"20..12.2026"}, "20..12.2026", QDate()},
        {"", {"20.12.2026."}, "20.12.2026.", QDate()},
        {"", {".5.1.2027"}, ".5.1.2027", QDate()},
        // Two digits of a day or a month move on by themselves at the end.
        {"", {"0501"}, "05.01", QDate(year, 1, 5)},
        {"", {"05012027"}, "05.01.2027", QDate(2027, 1, 5)},
        // A day and month alone take the current year, whatever the box held.
        {"15.03.2020", {"<All>", "5.1."}, "5.1.", QDate(year, 1, 5)},
        {"15.03.2020", {"<All>", "5.1"}, "5.1", QDate(year, 1, 5)},
        {"15.03.2020", {"<All>", "29.02"}, "29.02", QDate(year, 2, 29).isValid() ? QDate(year, 2, 29) : QDate()},
        // A digit typed in front of a held year.
        {"15.03.2020", {"<End>", "1"}, "15.03.20201", QDate()},
    };
    for (const Case &c : cases) {
        std::string name;
        for (const char *k : c.keys)
            name += std::string(k) + " ";
        SCOPED_TRACE(name + "held " + c.held);
        dlg::ScriptedResponder responder;
        Window win;
        if (*c.held)
            win.date->setDate(QDate::fromString(QString::fromLatin1(c.held), "dd.MM.yyyy"));
        QLineEdit *text = win.date->findChild<QLineEdit *>();
        for (const char *k : c.keys) {
            const QString key = QString::fromLatin1(k);
            QWidget *focused = QApplication::focusWidget();
            ASSERT_EQ(focused, win.date);
            if (key == "<All>") {
                QTest::keyClick(focused, Qt::Key_A, Qt::ControlModifier);
            } else if (key == "<End>" || key == "<Home>") {
                QTest::keyClick(focused, key == "<End>" ? Qt::Key_End : Qt::Key_Home);
            } else if (key.startsWith("<Sel:")) {
                QTest::keyClick(focused, Qt::Key_End);
                for (int i = key.mid(5).chopped(1).toInt(); i > 0; --i)
                    QTest::keyClick(focused, Qt::Key_Left, Qt::ShiftModifier);
            } else if (key == "<Leave>") {
                win.leave();
                ASSERT_EQ(responder.shown.size(), 1u);
                responder.shown.clear();
            } else {
                QTest::keyClicks(focused, key);
            }
        }
        EXPECT_EQ(text->text(), QString::fromLatin1(c.shown));
        EXPECT_TRUE(responder.shown.empty());
        win.leave();
        if (c.taken.isValid()) {
            EXPECT_TRUE(responder.shown.empty());
            EXPECT_FALSE(win.date->hasBadText());
            EXPECT_EQ(win.date->date(), c.taken);
            EXPECT_EQ(text->text(), c.taken.toString("dd.MM.yyyy"));
        } else {
            ASSERT_EQ(responder.shown.size(), 1u);
            EXPECT_EQ(responder.shown[0].text, noDate.arg(QString::fromLatin1(c.shown)));
            EXPECT_TRUE(win.date->hasBadText());
            EXPECT_EQ(text->text(), QString::fromLatin1(c.shown));
            EXPECT_FALSE(TDateEdit::CheckTypedDates(&win.w));
        }
    }
}

// A part of the date shown, selected and typed over, changes that part
// alone: the day, the month or the year, selected by a double click or by
// Shift with the arrows.  The whole date selected (Ctrl+A, or the box
// reached by Tab) takes a new date, as an empty box does.  A part typed over
// into a day the month lacks is no date: said when the box is left and kept
// for mending, as any such text.
TEST(DateEdit, APartSelectedIsTypedOverInPlace)
{
    app();
    const QDate today = QDate::currentDate();
    const QString noDate = QString::fromUtf8("«%1» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.");
    // Selects by a double click on the part's middle character, as a person
    // does with the mouse: part 0 the day, 1 the month, 2 the year.
    auto doubleClick = [](QLineEdit *text, int part) {
        const int at = part == 2 ? 7 : part * 3 + 1;
        text->setCursorPosition(at);
        const QRect cursor = text->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const QPoint p(cursor.center().x() + 1, text->height() / 2);
        QTest::mouseClick(text, Qt::LeftButton, {}, p);
        QTest::mouseDClick(text, Qt::LeftButton, {}, p);
    };
    // Selects with Shift and the arrows.
    auto shiftSelect = [](QWidget *box, int from, int count) {
        QTest::keyClick(box, Qt::Key_Home);
        for (int i = 0; i < from; ++i)
            QTest::keyClick(box, Qt::Key_Right);
        for (int i = 0; i < count; ++i)
            QTest::keyClick(box, Qt::Key_Right, Qt::ShiftModifier);
    };
    enum How { Mouse, Keys, All, Tab };
    struct Case {
        const char *name;
        const char *held;
        How how;
        int part;  // Mouse: the part; Keys: the first character
        int count; // Keys: how many characters
        const char *selected;
        const char *typed;
        const char *shown;  // once typed
        QDate taken;        // invalid: no date, said when left
    } cases[] = {
        {"the day by a double click", "27.02.2027", Mouse, 0, 0, "27", "28", "28.02.2027", QDate(2027, 2, 28)},
        {"the month by a double click", "27.02.2027", Mouse, 1, 0, "02", "03", "27.03.2027", QDate(2027, 3, 27)},
        {"the year by a double click", "27.02.2027", Mouse, 2, 0, "2027", "2028", "27.02.2028", QDate(2028, 2, 27)},
        {"a day of one digit", "27.02.2027", Mouse, 0, 0, "27", "5", "5.02.2027", QDate(2027, 2, 5)},
        {"the month by the arrows", "27.02.2027", Keys, 3, 2, "02", "12", "27.12.2027", QDate(2027, 12, 27)},
        {"the year by the arrows", "27.02.2027", Keys, 6, 4, "2027", "2026", "27.02.2026", QDate(2026, 2, 27)},
        {"a day the month lacks", "27.02.2027", Mouse, 0, 0, "27", "31", "31.02.2027", QDate()},
        {"a month the year lacks", "27.02.2027", Mouse, 1, 0, "02", "13", "27.13.2027", QDate()},
        {"a year cut short", "27.02.2027", Keys, 6, 4, "2027", "20", "27.02.20", QDate()},
        {"the whole date by Ctrl+A", "27.02.2027", All, 0, 0, "27.02.2027", "28", "28",
         QDate(today.year(), today.month(), 28)},
        {"the whole date by Tab", "27.02.2027", Tab, 0, 0, "27.02.2027", "20122026", "20.12.2026", QDate(2026, 12, 20)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dlg::ScriptedResponder responder;
        Window win;
        win.date->setDate(QDate::fromString(QString::fromLatin1(c.held), "dd.MM.yyyy"));
        QLineEdit *text = win.date->findChild<QLineEdit *>();
        switch (c.how) {
        case Mouse:
            doubleClick(text, c.part);
            break;
        case Keys:
            shiftSelect(win.date, c.part, c.count);
            break;
        case All:
            QTest::keyClick(win.date, Qt::Key_A, Qt::ControlModifier);
            break;
        case Tab:
            win.other->setFocus();
            QTest::keyClick(win.other, Qt::Key_Backtab, Qt::ShiftModifier);
            break;
        }
        ASSERT_EQ(QApplication::focusWidget(), win.date);
        ASSERT_EQ(text->selectedText(), QString::fromLatin1(c.selected));
        // While it is typed the box hands on only a date shown whole ("3"
        // on the way to "31" is none).
        QStringList handed;
        const QMetaObject::Connection watch = QObject::connect(win.date, &QDateEdit::dateChanged, [&](QDate d) {
            if (d.toString("dd.MM.yyyy") != text->text())
                handed << d.toString("dd.MM.yyyy") + " while «" + text->text() + "» was shown";
        });
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(c.typed));
        QObject::disconnect(watch);
        EXPECT_EQ(text->text(), QString::fromLatin1(c.shown));
        EXPECT_TRUE(handed.isEmpty()) << handed.join("; ").toStdString();
        if (!c.taken.isValid())
            EXPECT_EQ(win.date->date(), QDate::fromString(QString::fromLatin1(c.held), "dd.MM.yyyy"));
        win.leave();
        if (c.taken.isValid()) {
            EXPECT_TRUE(responder.shown.empty());
            EXPECT_FALSE(win.date->hasBadText());
            EXPECT_EQ(win.date->date(), c.taken);
            EXPECT_EQ(text->text(), c.taken.toString("dd.MM.yyyy"));
        } else {
            ASSERT_EQ(responder.shown.size(), 1u);
            EXPECT_EQ(responder.shown[0].text, noDate.arg(QString::fromLatin1(c.shown)));
            EXPECT_TRUE(win.date->hasBadText());
            EXPECT_EQ(text->text(), QString::fromLatin1(c.shown));
            EXPECT_FALSE(TDateEdit::CheckTypedDates(&win.w));
        }
    }
}

// A visit to the menu bar (a menu opened by the mouse and closed by Esc
// twice, or Alt and Esc) leaves the part selected as it was: the day typed
// over is the day alone.  A text that is no date waits there unsaid.
TEST(DateEdit, MenuVisitKeepsTheSelection)
{
    app();
    struct MenuWindow {
        QMainWindow w;
        TDateEdit *date = new TDateEdit;
        QMenu *help = w.menuBar()->addMenu(QString::fromUtf8("Справка"));
        MenuWindow()
        {
            help->addAction(QString::fromUtf8("О программе"));
            w.setCentralWidget(date);
            w.show();
            w.activateWindow();
            QApplication::setActiveWindow(&w);
            date->setFocus();
            QApplication::processEvents();
        }
    };
    enum Visit { MenuByMouse, AltKey };
    struct Case {
        const char *name;
        Visit visit;
        int part;         // double-clicked: 0 the day, 1 the month
        bool typedFirst;  // "31" typed over the day before the visit, the month then selected
        const char *typed;
        QDate taken;
    } cases[] = {
        {"a menu opened and closed", MenuByMouse, 0, false, "28", QDate(2027, 4, 28)},
        {"the menu bar's keys (Alt, Esc)", AltKey, 1, false, "05", QDate(2027, 5, 17)},
        {"a menu over a text that is no date", MenuByMouse, 0, true, "05", QDate(2027, 5, 31)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dlg::ScriptedResponder responder;
        MenuWindow win;
        win.date->setDate(QDate(2027, 4, 17));
        QLineEdit *text = win.date->findChild<QLineEdit *>();
        text->setCursorPosition(c.part * 3 + 1);
        const QPoint at(text->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() + 1, text->height() / 2);
        QTest::mouseClick(text, Qt::LeftButton, {}, at);
        QTest::mouseDClick(text, Qt::LeftButton, {}, at);
        ASSERT_EQ(text->selectedText(), c.part == 0 ? "17" : "04");
        if (c.typedFirst) {
            QTest::keyClicks(win.date, "31");
            QTest::keyClick(win.date, Qt::Key_Right);
            QTest::keyClick(win.date, Qt::Key_Right, Qt::ShiftModifier);
            QTest::keyClick(win.date, Qt::Key_Right, Qt::ShiftModifier);
            ASSERT_EQ(text->text(), "31.04.2027");
            ASSERT_EQ(text->selectedText(), "04");
        }
        const QString selected = text->selectedText();
        if (c.visit == MenuByMouse) {
            QMenuBar *bar = win.w.menuBar();
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(win.help->menuAction()).center());
            ASSERT_TRUE(win.help->isVisible());
            QTest::keyClick(win.help, Qt::Key_Escape);
            ASSERT_FALSE(win.help->isVisible());
            // Esc over the menu leaves the keyboard with the menu bar.  The
            // test platform may hand the activation elsewhere as the menu
            // closes, which ends the menu bar's keyboard mode: the window
            // active again, the second Esc is what the menu bar does on it.
            ASSERT_EQ(QApplication::focusWidget(), bar);
            QApplication::processEvents();
            QApplication::setActiveWindow(&win.w);
            if (QApplication::focusWidget() == bar)
                win.date->setFocus(Qt::MenuBarFocusReason);
        } else {
            // What the menu bar does on Alt and on Esc after it, where the
            // window's style lets Alt reach it.
            win.w.menuBar()->setFocus(Qt::MenuBarFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), win.w.menuBar());
            win.date->setFocus(Qt::MenuBarFocusReason);
        }
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), win.date);
        EXPECT_EQ(text->selectedText(), selected);
        EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("|").toStdString();
        QTest::keyClicks(win.date, QString::fromLatin1(c.typed));
        EXPECT_TRUE(win.date->CommitTyping());
        EXPECT_EQ(win.date->date(), c.taken);
    }
}

// A part selected by a double click stays selected through a visit to a
// menu, the calendar or another window, whether the typing of the date had
// ended or not: what is typed then replaces that part alone.
TEST(DateEdit, SelectedPartSurvivesAVisit)
{
    app();
    using qztest::DateVisit;
    struct MenuWindow {
        QMainWindow w;
        QWidget *central = new QWidget;
        TDateEdit *date = new TDateEdit(central);
        QLineEdit *other = new QLineEdit(central);
        MenuWindow()
        {
            w.menuBar()->addMenu(QString::fromUtf8("Справка"))->addAction(QString::fromUtf8("О программе"));
            other->move(0, 60);
            w.setCentralWidget(central);
            w.show();
            w.activateWindow();
            QApplication::setActiveWindow(&w);
            date->setFocus();
            QApplication::processEvents();
        }
    };
    const qztest::DateVisitCase cases[] = {
        {DateVisit::Menu, false, 1, "27", "27.02.2027"},     {DateVisit::Menu, true, 4, "03", "28.03.2027"},
        {DateVisit::Calendar, false, 4, "03", "28.03.2027"}, {DateVisit::Calendar, true, 1, "27", "27.02.2027"},
        {DateVisit::OtherWindow, false, 8, "2028", "28.02.2028"},
        {DateVisit::OtherWindow, true, 4, "03", "28.03.2027"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qztest::dateVisitCaseName(c));
        dlg::ScriptedResponder responder;
        MenuWindow win;
        EXPECT_EQ(qztest::typeOverPartAfterVisit(win.date, "28.02.2027", c.at, c.visit, c.ended, c.typed), c.shown);
        EXPECT_TRUE(win.date->CommitTyping());
        EXPECT_EQ(win.date->date(), QDate::fromString(c.shown, "dd.MM.yyyy"));
        EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("|").toStdString();
    }
}

// The arrows after Tab still step the day, as before.
TEST(DateEdit, TabSelectsTheWholeDateAndTheArrowsStepTheDay)
{
    app();
    dlg::ScriptedResponder responder;
    Window win;
    win.date->setDate(QDate(2027, 2, 27));
    win.other->setFocus();
    QTest::keyClick(win.other, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(win.date->hasFocus());
    EXPECT_EQ(win.text(), win.date->findChild<QLineEdit *>()->selectedText());
    QTest::keyClick(win.date, Qt::Key_Up);
    EXPECT_EQ(win.date->date(), QDate(2027, 2, 28));
    EXPECT_TRUE(responder.shown.empty());
}

// The forms a date is read in, the box's typing aside: pasted or given to
// another box of the program.
TEST(DateEdit, ReadsTheTypedForms)
{
    const QDate base(2026, 7, 9);
    struct Case {
        const char *text;
        QDate date;
    } cases[] = {
        {"16122026", QDate(2026, 12, 16)}, {"16.12.2026", QDate(2026, 12, 16)}, {"5.1.2027", QDate(2027, 1, 5)},
        {"5,1,2027", QDate(2027, 1, 5)},   {"5/1/2027", QDate(2027, 1, 5)},     {"5.1.", QDate(2026, 1, 5)},
        {"5.1", QDate(2026, 1, 5)},        {" 5.1.2027 ", QDate(2027, 1, 5)},   {"5.1.27", QDate()},
        {"5.1.20275", QDate()},            {"161220265", QDate()},              {"1612202", QDate()},
        {"31.02.2027", QDate()},           {"5..2027", QDate()},                {"5.1.2027.", QDate()},
        {"", QDate()},                     {"5a.1.2027", QDate()},
    };
    for (const Case &c : cases) {
        QDate d;
        const bool ok = TDateEdit::ParseTypedDate(QString::fromLatin1(c.text), base, d);
        EXPECT_EQ(ok, c.date.isValid()) << c.text;
        if (ok) {
            EXPECT_EQ(d, c.date) << c.text;
        }
    }
}

TEST(DateEdit, EnterAndClearing)
{
    app();
    dlg::ScriptedResponder responder;
    Window win;
    // Enter with a text that is no date says so and goes no further.
    QTest::keyClicks(win.date, "31.11.2026");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(win.date, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(responder.shown.size(), 1u);
    // Everything typed taken back leaves the editor empty.
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(win.date, Qt::Key_Backspace);
    win.leave();
    EXPECT_TRUE(win.date->isEmpty());
    EXPECT_EQ(responder.shown.size(), 1u);
    // A date set by the program ends the typing.
    win.date->setFocus();
    QTest::keyClicks(win.date, "12");
    win.date->setDate(QDate(2030, 1, 2));
    win.leave();
    EXPECT_EQ(win.date->date(), QDate(2030, 1, 2));
    // Delete over the whole text empties a filled editor.
    win.date->setFocus();
    win.date->findChild<QLineEdit *>()->selectAll();
    QTest::keyClick(win.date, Qt::Key_Delete);
    EXPECT_TRUE(win.date->isEmpty());
    // Tab leaves the editor with the date typed.
    QTest::keyClicks(win.date, "03.04.2029");
    QTest::keyClick(win.date, Qt::Key_Tab);
    EXPECT_TRUE(win.other->hasFocus());
    EXPECT_EQ(win.date->date(), QDate(2029, 4, 3));
}

// A text that is no date mended through the menu of the text: "Select all"
// and "Paste" (found by their keys) act on the text shown, and the date
// taken is the pasted one.
TEST(DateEdit, MendedThroughTheMenuOfTheText)
{
    app();
    dlg::ScriptedResponder responder;
    Window win;
    QTest::keyClicks(win.date, "31.02.2027");
    win.leave();
    ASSERT_EQ(responder.shown.size(), 1u);
    ASSERT_TRUE(win.date->hasFocus());
    QApplication::clipboard()->setText("20.12.2026");
    QLineEdit *text = win.date->findChild<QLineEdit *>();
    for (const char *action : {"\tCtrl+A", "\tCtrl+V"}) {
        bool found = false;
        QTimer::singleShot(0, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                for (QAction *a : menu->actions())
                    if (a->text().endsWith(QLatin1String(action)) && a->isEnabled()) {
                        found = true;
                        a->trigger();
                    }
                menu->close();
            }
        });
        const QPoint at(text->width() / 2, text->height() / 2);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, text->mapToGlobal(at));
        QApplication::sendEvent(text, &menu);
        EXPECT_TRUE(found) << action;
    }
    EXPECT_EQ(win.text(), "20.12.2026");
    EXPECT_TRUE(TDateEdit::CheckTypedDates(&win.w));
    EXPECT_EQ(win.date->date(), QDate(2026, 12, 20));
    EXPECT_EQ(responder.shown.size(), 1u);
}

}  // namespace
