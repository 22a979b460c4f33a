// A part of a date box selected by a double click, a visit away from the
// box (a menu of the menu bar, the box's calendar, another window) and the
// way back, as a person does them.
#pragma once

#include "dbcontrols.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

#include <string>

namespace qztest {

enum class DateVisit { Menu, Calendar, OtherWindow };

inline const char *dateVisitName(DateVisit v)
{
    switch (v) {
    case DateVisit::Menu:
        return "the menu \"Справка\" opened and closed by Esc twice";
    case DateVisit::Calendar:
        return "the calendar opened and closed";
    case DateVisit::OtherWindow:
        return "another window and back";
    }
    return "";
}

// One case of a date box visited while a part of it is selected: the visit,
// whether the typing had ended first, the part's first character, what is
// typed over it after the visit and what the box then shows.
struct DateVisitCase {
    DateVisit visit;
    bool ended;  // left by Tab and clicked again before the double click
    int at;      // the character double-clicked
    const char *typed, *shown;
};

inline std::string dateVisitCaseName(const DateVisitCase &c)
{
    return std::string(dateVisitName(c.visit)) + (c.ended ? ", the typing ended" : ", typing");
}

// Where the n-th character of the box's text lies.
inline QPoint dateCharAt(QDateEdit *box, int n)
{
    QLineEdit *text = box->findChild<QLineEdit *>();
    const int left = text->contentsRect().left() + text->textMargins().left() + 2;
    return QPoint(left + text->fontMetrics().horizontalAdvance(text->text().left(n)) + 1, text->height() / 2);
}

// A double click on the part of the box's text that holds character n.
inline void doubleClickDatePart(QDateEdit *box, int n)
{
    QLineEdit *text = box->findChild<QLineEdit *>();
    const QPoint at = dateCharAt(box, n);
    QTest::mouseClick(text, Qt::LeftButton, {}, at);
    QTest::mouseDClick(text, Qt::LeftButton, {}, at);
}

// Leaves the box for a while and comes back to it as a person does.
inline void visitAwayFromDate(QDateEdit *box, DateVisit visit)
{
    QWidget *window = box->window();
    switch (visit) {
    case DateVisit::Menu: {
        auto *main = qobject_cast<QMainWindow *>(window);
        ASSERT_TRUE(main) << "no menu bar over the box";
        QMenuBar *bar = main->menuBar();
        QAction *help = nullptr;
        for (QAction *a : bar->actions())
            if (a->text().remove(u'&') == QString::fromUtf8("Справка"))
                help = a;
        ASSERT_TRUE(help && help->menu());
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(help).center());
        ASSERT_EQ(QApplication::activePopupWidget(), help->menu());
        QTest::keyClick(help->menu(), Qt::Key_Escape);
        ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
        // Esc over the menu leaves the keyboard with the menu bar, and the
        // second Esc hands it back.  The test platform may hand the
        // activation elsewhere as the menu closes, which ends the menu bar's
        // keyboard mode: the window active again, the second Esc is what
        // the menu bar does on it.
        ASSERT_EQ(QApplication::focusWidget(), bar);
        QApplication::processEvents();
        QApplication::setActiveWindow(window);
        if (QApplication::focusWidget() == bar)
            QTest::keyClick(bar, Qt::Key_Escape);
        if (QApplication::focusWidget() == bar)
            box->setFocus(Qt::MenuBarFocusReason);
        break;
    }
    case DateVisit::Calendar: {
        // The calendar's button at the box's right edge.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 6, box->height() / 2));
        QWidget *popup = QApplication::activePopupWidget();
        ASSERT_TRUE(popup && box->calendarWidget() && box->calendarWidget()->isVisible());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
        // The test platform leaves the activation with the closed calendar:
        // the window active again is what the desktop does.
        QApplication::processEvents();
        if (QApplication::activeWindow() != window)
            QApplication::setActiveWindow(window);
        break;
    }
    case DateVisit::OtherWindow: {
        QDialog other(window);
        other.setWindowTitle(QStringLiteral("Другое окно"));
        other.show();
        QApplication::setActiveWindow(&other);
        ASSERT_NE(QApplication::focusWidget(), box);
        other.hide();
        QApplication::processEvents();
        QApplication::setActiveWindow(window);
        break;
    }
    }
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), box) << dateVisitName(visit);
}

// The box's text after a date typed into it, the part at character n
// selected by a double click (with the typing ended first by Tab and a click
// back when ended), a visit away and back, and part typed.
inline QString typeOverPartAfterVisit(TDateEdit *box, const QString &date, int n, DateVisit visit, bool ended,
                                      const QString &part)
{
    QLineEdit *text = box->findChild<QLineEdit *>();
    EXPECT_TRUE(box->isVisible());
    box->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, date);
    EXPECT_EQ(text->text(), date);
    if (ended) {
        QTest::keyClick(box, Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), box);
        EXPECT_TRUE(box->isVisible());
        QTest::mouseClick(text, Qt::LeftButton, {}, dateCharAt(box, n));
    }
    doubleClickDatePart(box, n);
    const QString selected = text->selectedText();
    visitAwayFromDate(box, visit);
    EXPECT_EQ(text->selectedText(), selected) << dateVisitName(visit);
    QTest::keyClicks(QApplication::focusWidget(), part);
    return text->text();
}

}  // namespace qztest
