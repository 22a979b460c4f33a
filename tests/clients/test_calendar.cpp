// The pop-up calendar: opening date, keys, mouse, placement and drawing.
#include "clients_fixture.h"

#include "calendar.h"

#include <QLineEdit>
#include <QPixmap>
#include <array>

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
    // The dates every date box takes open it too; a year of five digits not.
    const int year = QDate::currentDate().year();
    const struct {
        const char *text;
        QDate date;
    } typed[] = {{"16122026", QDate(2026, 12, 16)}, {"5.1.2027", QDate(2027, 1, 5)},
                 {"20.12.", QDate(year, 12, 20)},   {"5,1,2027", QDate(2027, 1, 5)},
                 {"1.2.24", QDate(2024, 2, 1)},     {"5.1.20275", QDate()},
                 {"161220265", QDate()}};
    for (const auto &t : typed) {
        if (!t.date.isValid()) {
            EXPECT_THROW(open(QString::fromLatin1(t.text)), ECalendarDateError) << t.text;
            continue;
        }
        EXPECT_EQ(open(QString::fromLatin1(t.text))->Date(), t.date) << t.text;
    }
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

// Every row shows whole in the font the window draws with: the title and the
// month boxes above the day names, the day names above the separator, the
// days below it; the columns hold their texts.
TEST_F(CalendarTest, RowsAreWholeInTheWindowsFont)
{
    auto cal = open("30.09.2024");
    QFont mine = cal->font();
    const std::pair<const char *, QFont> fonts[] = {
        {"its own", mine},
        {"small", QFont(QStringLiteral("DejaVu Sans"), 5)},
        {"usual", QFont(QStringLiteral("DejaVu Sans"), 9)},
        {"large", QFont(QStringLiteral("Liberation Serif"), 16)},
    };
    for (const auto &[what, font] : fonts) {
        SCOPED_TRACE(what);
        cal->setFont(font);
        QFont boldFont = cal->font();
        boldFont.setBold(true);
        const QFontMetrics fm(cal->font(), cal.get()), bold(boldFont, cal.get());
        const int w = cal->CellWidth(), h = cal->CellHeight();
        EXPECT_GE(w, qRound(fm.averageCharWidth() * 1.6));
        EXPECT_GE(h, qRound(fm.height() * 4.0 / 3.0));
        EXPECT_EQ(cal->size(), QSize(21 * w + 8, 8 * h + 2));
        // The title, bold, between the month boxes and above the day names.
        const QRect title = cal->TitleRect();
        EXPECT_GE(title.height(), bold.height());
        EXPECT_GE(title.width(), bold.horizontalAdvance(QStringLiteral("сентябрь 30, 2024")));
        EXPECT_GE(title.left(), cal->PrevMonthBox().right());
        EXPECT_LE(title.right(), cal->NextMonthBox().left());
        const QRect names = cal->DayNameRect(1);
        EXPECT_GT(names.top(), title.bottom());
        EXPECT_GT(names.top(), cal->PrevMonthBox().top() + cal->PrevMonthBox().height());  // the box's frame
        EXPECT_GT(names.top(), cal->NextMonthBox().top() + cal->NextMonthBox().height());
        // The day names above the separator, the days under its white line.
        EXPECT_GE(names.height(), fm.height());
        EXPECT_LT(names.bottom(), cal->SeparatorY());
        EXPECT_GT(cal->CellRect(1).top(), cal->SeparatorY() + 1);
        for (int c = 1; c <= 7; ++c) {
            const QString name = QString::fromUtf8(
                std::array{"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"}[static_cast<size_t>(c - 1)]);
            EXPECT_GE(cal->DayNameRect(c).width(), fm.horizontalAdvance(name)) << c;
            EXPECT_EQ(cal->DayNameRect(c).left(), cal->CellRect(c).left());
        }
        // A day drawn bold in its sunken frame.
        EXPECT_GE(cal->CellRect(30).height() - 1, bold.height());
        EXPECT_GE(cal->CellRect(30).width() - 2, bold.horizontalAdvance(QStringLiteral("30")));
        EXPECT_EQ(cal->CellRect(42).bottom(), cal->height() - 1);
        EXPECT_FALSE(cal->grab().isNull());
    }
    // The day grid follows the layout: a click in the middle of a day picks it.
    cal->setFont(mine);
    const QRect c10 = cal->CellRect(cal->CurCell() - 20);
    cal->MouseDown(c10.center().x(), c10.center().y());
    EXPECT_EQ(cal->Date(), QDate(2024, 9, 10));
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
