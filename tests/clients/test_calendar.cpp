// The pop-up calendar: opening date, keys, mouse, placement and drawing.
#include "clients_fixture.h"

#include "calendar.h"

#include <QLineEdit>
#include <QPixmap>

namespace {

class CalendarTest : public qztest::ProgramFolderTest {
protected:
    std::unique_ptr<TfrmCalPop> open(const QString &text)
    {
        box.setText(text);
        return std::make_unique<TfrmCalPop>(&box);
    }
    QLineEdit box;
};

TEST_F(CalendarTest, OpensOnTheBoxDateOrTodayAndRefusesOtherTexts)
{
    auto cal = open("");
    EXPECT_EQ(cal->Date(), QDate::currentDate());
    cal = open("29.02.2024");
    EXPECT_EQ(cal->Date(), QDate(2024, 2, 29));
    // 1 February 2024 is a Thursday: the fifth cell, Sunday first.
    EXPECT_EQ(cal->CellText(4), "  ");
    EXPECT_EQ(cal->CellText(5), "1");
    EXPECT_EQ(cal->CurCell(), 33);
    EXPECT_EQ(cal->CellText(33), "29");
    EXPECT_EQ(cal->CellText(34), "  ");
    EXPECT_EQ(cal->PrevCell(), 0);
    EXPECT_EQ(cal->width(), 21 * cal->CellWidth() + 8);
    EXPECT_EQ(cal->height(), 8 * cal->CellHeight() + 2);
    EXPECT_FALSE(cal->grab().isNull());
    EXPECT_THROW(open("30.02.2024"), ECalendarDateError);
}

TEST_F(CalendarTest, KeysMoveByDaysWeeksMonthsAndYears)
{
    const struct {
        QDate from;
        int key;
        QDate to;
    } cases[] = {
        {QDate(2024, 3, 10), Qt::Key_Left, QDate(2024, 3, 9)},
        {QDate(2024, 3, 10), Qt::Key_Right, QDate(2024, 3, 11)},
        {QDate(2024, 3, 10), Qt::Key_Up, QDate(2024, 3, 3)},
        {QDate(2024, 1, 28), Qt::Key_Down, QDate(2024, 2, 4)},
        {QDate(2024, 1, 15), Qt::Key_PageUp, QDate(2023, 12, 15)},
        {QDate(2023, 3, 31), Qt::Key_PageUp, QDate(2023, 3, 3)},
        {QDate(2024, 3, 31), Qt::Key_PageUp, QDate(2024, 3, 2)},
        {QDate(2023, 1, 31), Qt::Key_PageDown, QDate(2023, 3, 3)},
        {QDate(2024, 1, 15), Qt::Key_Home, QDate(2025, 1, 15)},
        {QDate(2023, 3, 15), Qt::Key_Home, QDate(2024, 3, 14)},
        {QDate(2023, 5, 15), Qt::Key_Home, QDate(2024, 5, 15)},
        {QDate(2024, 5, 15), Qt::Key_End, QDate(2023, 5, 15)},
        {QDate(2025, 2, 10), Qt::Key_End, QDate(2024, 2, 10)},
        {QDate(2024, 2, 15), Qt::Key_End, QDate(2023, 2, 15)},
    };
    for (const auto &c : cases) {
        auto cal = open(c.from.toString("dd.MM.yyyy"));
        const int cell = cal->CurCell();
        cal->KeyDown(c.key);
        EXPECT_EQ(cal->Date(), c.to) << c.from.toString("dd.MM.yyyy").toStdString() << " key " << c.key;
        EXPECT_EQ(cal->PrevCell(), cell);
        const int first = QDate(c.to.year(), c.to.month(), 1).dayOfWeek() % 7 + 1;
        EXPECT_EQ(cal->CurCell(), first + c.to.day() - 1);
        EXPECT_EQ(cal->CellText(cal->CurCell()), QString::number(c.to.day()));
    }
}

TEST_F(CalendarTest, EnterWritesTheDateAndEscapeLeavesTheBox)
{
    auto cal = open("05.06.2024");
    cal->KeyDown(Qt::Key_Down);
    cal->KeyDown(Qt::Key_Return);
    EXPECT_EQ(cal->result(), QDialog::Accepted);
    EXPECT_EQ(box.text(), "12.06.2024");
    cal = open("05.06.2024");
    cal->KeyDown(Qt::Key_Up);
    cal->KeyDown(Qt::Key_Escape);
    EXPECT_EQ(cal->result(), QDialog::Rejected);
    EXPECT_EQ(box.text(), "05.06.2024");
}

TEST_F(CalendarTest, MousePicksDaysAndTurnsMonths)
{
    auto cal = open("15.02.2024");
    const QRect blank = cal->CellRect(1);  // before Thursday the 1st
    cal->MouseDown(blank.center().x(), blank.center().y());
    EXPECT_FALSE(cal->Dragging());
    EXPECT_EQ(cal->Date(), QDate(2024, 2, 15));
    // Press on the 10th, drag to the 20th, release.
    const QRect c10 = cal->CellRect(5 + 9), c20 = cal->CellRect(5 + 19);
    cal->MouseDown(c10.center().x(), c10.center().y());
    EXPECT_TRUE(cal->Dragging());
    EXPECT_EQ(cal->Date(), QDate(2024, 2, 10));
    cal->MouseMove(c20.center().x(), c20.center().y());
    EXPECT_EQ(cal->Date(), QDate(2024, 2, 20));
    const QRect after = cal->CellRect(40);  // past the 29th: ignored
    cal->MouseMove(after.center().x(), after.center().y());
    EXPECT_EQ(cal->Date(), QDate(2024, 2, 20));
    cal->MouseUp(c20.center().x(), c20.center().y());
    EXPECT_EQ(cal->result(), QDialog::Accepted);
    EXPECT_EQ(box.text(), "20.02.2024");

    // The month boxes, edges included.
    cal = open("15.02.2024");
    const QRect prev = cal->PrevMonthBox(), next = cal->NextMonthBox();
    cal->MouseDown(prev.left(), prev.top());
    EXPECT_EQ(cal->Date(), QDate(2024, 1, 15));
    cal->MouseDown(next.left() + next.width(), next.top() + next.height());
    EXPECT_EQ(cal->Date(), QDate(2024, 2, 15));
    EXPECT_FALSE(cal->Dragging());
    EXPECT_FALSE(cal->grab().isNull());
}

TEST_F(CalendarTest, StaysOnTheScreen)
{
    const QRect screen(0, 0, 800, 600);
    const QSize size(150, 120);
    // Under the box, one pixel right of its left edge.
    EXPECT_EQ(TfrmCalPop::PlaceUnder(QRect(10, 100, 100, 20), size, screen), QPoint(11, 121));
    // Moved left at the right edge of the screen.
    EXPECT_EQ(TfrmCalPop::PlaceUnder(QRect(700, 100, 100, 20), size, screen), QPoint(649, 121));
    // Above the box at the bottom of the screen.
    EXPECT_EQ(TfrmCalPop::PlaceUnder(QRect(10, 560, 100, 20), size, screen), QPoint(11, 440));
}

}  // namespace
