// The pop-up month calendar: a small borderless window, drawn entirely here,
// that drops down under a date value box, lets the user pick a day with the
// keyboard or the mouse and writes the picked date into the box.
//
// Keys: Enter picks, Esc closes without writing, Left/Right a day,
// Up/Down a week, Page Up/Page Down a month length, Home/End a year.
#pragma once

#include <QDate>
#include <QDialog>
#include <QRect>
#include <QString>
#include <array>
#include <stdexcept>

class QComboBox;
class QLineEdit;

// The date a value box of the filter's date condition holds: its text as the
// short date format converts it ("1.2.2024", "5.6.24"), or else as every date
// box of the program reads a typed date ("16122026", "20.12.", "5,1,2027").
// Invalid when it is neither.
QDate ReadDateBoxText(const QString &text);

// The box text is not a date: no calendar opens.
class ECalendarDateError : public std::runtime_error {
public:
    explicit ECalendarDateError(const QString &msg) : std::runtime_error(msg.toStdString()), msg_(msg) {}
    QString message() const { return msg_; }

private:
    QString msg_;
};

class TfrmCalPop : public QDialog {
    Q_OBJECT
public:
    // owner: a combo box or a line edit whose text gives and receives the
    // date.  Throws ECalendarDateError when its text is not empty and not a
    // date.
    explicit TfrmCalPop(QWidget *ownerBox);
    ~TfrmCalPop() override;

    QDate Date() const { return date_; }
    int CurCell() const { return curCell_; }
    int PrevCell() const { return prevCell_; }
    // The text of a cell (1-42): two blanks outside the month, else the day.
    QString CellText(int cell) const { return days_.at(cell - 1); }
    // W: a third of a day column; H: a row.  From the window's font, each
    // at least what keeps every row and column whole in it.
    int CellWidth() const { return w_; }
    int CellHeight() const { return h_; }
    bool Dragging() const { return dragging_; }

    // The window position for a box rectangle in screen coordinates.
    static QPoint PlaceUnder(const QRect &boxGlobal, const QSize &size, const QRect &screen);

    // Handlers (the window's events call them; tests too).
    void KeyDown(int key);
    void MouseDown(int x, int y);
    void MouseMove(int x, int y);
    void MouseUp(int x, int y);

    // Rectangles of the layout.
    QRect PrevMonthBox() const;
    QRect NextMonthBox() const;
    QRect CellRect(int cell) const;
    // The title between the month boxes; a day name (column 1-7, Sunday
    // first) above the separator; the separator's gray line.
    QRect TitleRect() const;
    QRect DayNameRect(int column) const;
    int SeparatorY() const;
    // The cell under a point strictly inside the day grid, 0 elsewhere.
    int CellAt(int x, int y) const;

    static bool IsLeapYear(int year);
    static int DaysInMonth(int year, int month);

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    // Cell size, window size and place from the window's font.
    void layOut();
    void moveBy(int days);
    void decode();
    void buildDays();
    int firstCell() const;  // cell of the 1st: weekday (Sunday 1 .. Saturday 7)
    bool dayCell(int cell) const;
    void pick();  // writes the date into the box and closes with OK
    void redrawHighlight();
    QString boxText() const;
    void setBoxText(const QString &t);

    QWidget *owner_;
    QDate date_;
    int year_ = 0, month_ = 0, day_ = 0;
    int curCell_ = 0, prevCell_ = 0;
    int prevYear_ = 0, prevMonth_ = 0;
    std::array<QString, 42> days_;
    bool dragging_ = false;
    int w_ = 0, h_ = 0;
};

// Held while the calendar exists.
extern TfrmCalPop *frmCalPop;
