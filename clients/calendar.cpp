/*
 * A frameless modal calendar popup tied to a combo box or line edit. It reads that box's date, or
 * today when the box is empty, and sizes a grid of 21 units by 8 rows from its font. It draws a
 * month title, Sunday-first day names and a 6×7 grid of day cells. Keys, the two month boxes and
 * mouse drags all move date_ through moveBy, which remembers the previous cell, year and month so
 * that only the changed cells need repainting. Enter or a mouse release writes the date back to
 * the box; Escape rejects. The global frmCalPop is cleared by the destructor when it points at
 * this popup.
 */
#include "calendar.h"

#include "dbcontrols.h"
#include "filterdesc.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QScreen>

#include <algorithm>
#include <cmath>

// Set elsewhere; the destructor resets it only while it still points at that popup.
TfrmCalPop *frmCalPop = nullptr;

namespace {

const QColor kSilver(192, 192, 192);
const QColor kGray(128, 128, 128);

// Rounds halves to the even neighbour.
int roundEven(double v)
{
    // nearbyint under the default rounding mode rounds halves to even: 2.5 gives 2, 3.5 gives 4.
    return static_cast<int>(std::nearbyint(v));
}

// Sunday first, matching firstCell's numbering from Sunday 1 to Saturday 7.
const char *const kDayNames[] = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};

}  // namespace

QDate ReadDateBoxText(const QString &text)
{
    QDate d = StrToDate1251(text);
    // The typed-date parser is tried only when StrToDate1251 fails, with today as its reference;
    // an invalid QDate means neither could read the text.
    if (!d.isValid() && !TDateEdit::ParseTypedDate(text, QDate::currentDate(), d))
        return QDate();
    return d;
}

bool TfrmCalPop::IsLeapYear(int year)
{
    // Example: 1900 is not a leap year, 2000 is.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int TfrmCalPop::DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12.
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

QPoint TfrmCalPop::PlaceUnder(const QRect &box, const QSize &size, const QRect &screen)
{
    const int x = box.left(), y1 = box.top(), y2 = box.bottom() + 1;
    const int right = screen.x() + screen.width(), bottom = screen.y() + screen.height();
    // The popup sits 1 px right of the box's left edge and just below it; if it would pass the
    // screen's right edge it is pulled back to end 1 px inside. Example: with the screen bottom at
    // 768, the box bottom at 700 and a height of 100, 701 + 100 + 1 > 768, so the popup goes above
    // the box instead.
    const int left = x + size.width() + 1 > right ? right - size.width() - 1 : x + 1;
    const int top = y2 + size.height() + 1 > bottom ? y1 - size.height() : y2 + 1;
    return {left, top};
}

TfrmCalPop::TfrmCalPop(QWidget *ownerBox) : QDialog(ownerBox, Qt::Dialog | Qt::FramelessWindowHint), owner_(ownerBox)
{
    setObjectName("frmCalPop");
    setModal(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kSilver);
    setPalette(pal);
    setAutoFillBackground(true);
    setMouseTracking(true);
    // 1.-3. (the cell size follows the font set here, see changeEvent)
    QFont f(QStringLiteral("MS Sans Serif"));
    // The cell size is derived from this font in layOut.
    f.setPointSize(6);
    setFont(f);
    layOut();
    // 4.
    const QString text = boxText();
    if (text.isEmpty()) {
        date_ = QDate::currentDate();
    } else {
        date_ = ReadDateBoxText(text);
        if (!date_.isValid())
            throw ECalendarDateError(QStringLiteral("'%1' - неверная дата").arg(text));
    }
    // 5.
    decode();
    // prevCell_ 0 means there is no earlier highlight to erase.
    prevCell_ = 0;
    prevYear_ = year_;
    prevMonth_ = month_;
    buildDays();
    dragging_ = false;
}

void TfrmCalPop::layOut()
{
    // The metrics of the font the window draws with (the face the system
    // gives for the one asked for), on the window's own screen.
    QFont boldFont = font();
    boldFont.setBold(true);
    const QFontMetrics fm(font(), this), bold(boldFont, this);
    // Base units: w is 1.6 average character widths and h is 4/3 of the line height, each rounded
    // half to even.
    int w = roundEven(fm.averageCharWidth() * 1.6);
    int h = roundEven(fm.height() * 4.0 / 3.0);
    // Each row whole: the title (bold) and the month boxes above the day
    // names; the day names above the separator 3 pixels over their row's
    // bottom; a day drawn bold in its sunken frame.
    const QRect box = PrevMonthBox();  // its frame's last line: top + height
    // The month box ends at 2 + 16, so its bottom frame line needs h >= 17; bold days need their
    // height + 2, and plain text its height + 4.
    h = std::max({h, box.top() + box.height() + 1 - 2, bold.height() + 2, fm.height() + 4});
    // Each column holds its day name and a bold day; the title fits between
    // the month boxes.
    int cell = bold.horizontalAdvance(QStringLiteral("30"));
    for (const char *name : kDayNames)
        cell = std::max(cell, fm.horizontalAdvance(QString::fromUtf8(name)));
    // A column of 3 units must hold the widest day name or bold "30" plus 6 px. Example: cell 14
    // gives w >= 20 / 3 = 6.
    w = std::max(w, (cell + 4 + 2) / 3);
    int title = 0;
    // Day 28 exists in every month, so each month's title width can be measured.
    for (int m = 1; m <= 12; ++m)
        title = std::max(title, bold.horizontalAdvance(FormatCalendarTitle(QDate(2000, m, 28))));
    // The 21 units must hold the widest title, 4 px of margin, the two 16-px month boxes and 20 px
    // more.
    w = std::max(w, (title + 4 + 32 + 20) / 21);
    w_ = w;
    h_ = h;
    // 2.
    setFixedSize(21 * w_ + 8, 8 * h_ + 2);
    // 3.
    if (owner_) {
        const QRect r = owner_->contentsRect();
        const QRect global(owner_->mapToGlobal(r.topLeft()), r.size());
        QScreen *screen = owner_->screen() ? owner_->screen() : QGuiApplication::primaryScreen();
        // Without any screen a fixed 1024×768 area is used.
        const QRect sg = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
        move(PlaceUnder(global, size(), sg));
    }
}

void TfrmCalPop::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    // Another font (a style, a setting): the rows follow it.
    if (e->type() == QEvent::FontChange && w_ > 0)
        layOut();
}

QRect TfrmCalPop::TitleRect() const
{
    return QRect(20, 2, width() - 40, h_ - 2);
}

QRect TfrmCalPop::DayNameRect(int column) const
{
    // Above the separator.
    return QRect(4 + (column - 1) * 3 * w_, h_ + 2, 3 * w_, h_ - 3);
}

int TfrmCalPop::SeparatorY() const
{
    // 3 px above the bottom of the day-name row.
    return 2 * h_ + 2 - 3;
}

TfrmCalPop::~TfrmCalPop()
{
    if (frmCalPop == this)
        frmCalPop = nullptr;
}

QString TfrmCalPop::boxText() const
{
    if (auto *c = qobject_cast<QComboBox *>(owner_))
        return c->currentText();
    if (auto *e = qobject_cast<QLineEdit *>(owner_))
        return e->text();
    return QString();
}

void TfrmCalPop::setBoxText(const QString &t)
{
    if (auto *c = qobject_cast<QComboBox *>(owner_)) {
        if (c->isEditable())
            c->setEditText(t);
        else
            c->setCurrentText(t);
    } else if (auto *e = qobject_cast<QLineEdit *>(owner_)) {
        e->setText(t);
    }
}

int TfrmCalPop::firstCell() const
{
    // Qt gives Monday 1 to Sunday 7; % 7 turns Sunday into 0, so Sunday's cell is 1 and Saturday's
    // is 7.
    return QDate(year_, month_, 1).dayOfWeek() % 7 + 1;  // Sunday 1 .. Saturday 7
}

void TfrmCalPop::decode()
{
    year_ = date_.year();
    month_ = date_.month();
    day_ = date_.day();
    // Example: a month starting on Wednesday has firstCell 4, so day 10 is cell 13.
    curCell_ = firstCell() + day_ - 1;
}

void TfrmCalPop::buildDays()
{
    const int first = firstCell();
    const int last = first + DaysInMonth(year_, month_) - 1;
    for (int cell = 1; cell <= 42; ++cell)
        days_[cell - 1] = cell >= first && cell <= last ? QString::number(cell - first + 1) : QStringLiteral("  ");
}

bool TfrmCalPop::dayCell(int cell) const
{
    const int first = firstCell();
    return cell >= first && cell <= first + DaysInMonth(year_, month_) - 1;
}

void TfrmCalPop::moveBy(int n)
{
    // The old cell, year and month are kept so that repainting can erase the old highlight and
    // rebuild days_ only on a month change.
    prevCell_ = curCell_;
    prevYear_ = year_;
    prevMonth_ = month_;
    date_ = date_.addDays(n);
    decode();
    if (year_ != prevYear_ || month_ != prevMonth_)
        buildDays();
}

void TfrmCalPop::redrawHighlight()
{
    if (prevCell_ >= 1 && prevCell_ <= 42)
        update(CellRect(prevCell_));
    update(CellRect(curCell_));
    update(QRect(20, 2, width() - 40, h_));  // the title shows the date
}

void TfrmCalPop::pick()
{
    setBoxText(DateToStr1251(date_));
    accept();
}

void TfrmCalPop::KeyDown(int key)
{
    int n = 0;
    bool full = false;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        pick();
        return;
    case Qt::Key_Escape:
        dragging_ = false;
        reject();
        return;
    case Qt::Key_Left:
        n = -1;
        break;
    case Qt::Key_Right:
        n = 1;
        break;
    case Qt::Key_Up:
        n = -7;
        break;
    case Qt::Key_Down:
        n = 7;
        break;
    case Qt::Key_PageUp:
        // PageUp steps back by the previous month's length (31 when leaving January), and PageDown
        // forward by this month's.
        n = -(month_ == 1 ? 31 : DaysInMonth(year_, month_ - 1));
        full = true;
        break;
    case Qt::Key_PageDown:
        n = DaysInMonth(year_, month_);
        full = true;
        break;
    case Qt::Key_Home: {
        // A year forward.
        QDate d = date_;
        // Home adds 365 days, plus one when starting in January or February of a leap year, plus
        // one when landing in April or later of a leap year; End mirrors this backwards.
        if (IsLeapYear(d.year()) && d.month() <= 2)
            d = d.addDays(1);
        d = d.addDays(365);
        if (IsLeapYear(d.year()) && d.month() >= 4)
            d = d.addDays(1);
        n = static_cast<int>(date_.daysTo(d));
        full = true;
        break;
    }
    case Qt::Key_End: {
        // A year back.
        QDate d = date_;
        if (IsLeapYear(d.year()) && d.month() >= 4)
            d = d.addDays(-1);
        d = d.addDays(-365);
        if (IsLeapYear(d.year()) && d.month() <= 2)
            d = d.addDays(-1);
        n = static_cast<int>(date_.daysTo(d));
        full = true;
        break;
    }
    default:
        return;
    }
    moveBy(n);
    // Month changes and page or year jumps repaint everything; a move within the month repaints
    // just the two cells and the title.
    if (full || year_ != prevYear_ || month_ != prevMonth_)
        update();
    else
        redrawHighlight();
}

QRect TfrmCalPop::PrevMonthBox() const
{
    return QRect(4, 2, 16, 16);
}

QRect TfrmCalPop::NextMonthBox() const
{
    // Ends at the grid's right edge, 21 * w_ + 4.
    return QRect(21 * w_ + 4 - 16, 2, 16, 16);
}

QRect TfrmCalPop::CellRect(int cell) const
{
    const int row = (cell - 1) / 7 + 1, col = (cell - 1) % 7 + 1;
    // Week rows start under the title and day-name rows, at (row + 1) * h_ + 2.
    return QRect(4 + (col - 1) * 3 * w_, h_ * (row + 1) + 2, 3 * w_, h_);
}

int TfrmCalPop::CellAt(int x, int y) const
{
    // Strictly inside the day grid.
    if (!(x > 4 && x < 21 * w_ + 4 && y > 2 * h_ + 2 && y < 8 * h_ + 2))
        return 0;
    // Example with h_ = 20: y = 50 gives 48 / 20 - 1 = 1.4, so week row 1.
    const int row = static_cast<int>(std::floor(static_cast<double>(y - 2) / h_ - 1));
    int col = 0;
    for (int c = 1; c <= 7; ++c)
        if (x >= 4 + (c - 1) * 3 * w_ && x < 4 + c * 3 * w_) {
            col = c;
            break;
        }
    if (col == 0 || row < 1 || row > 6)
        return 0;
    // Gives 7 * (row - 1) + col, the 1-based cell.
    return 7 * row + col - 7;
}

static bool insideWithEdges(const QRect &r, int x, int y)
{
    // Includes points at left + width and top + height, one pixel beyond QRect's right() and
    // bottom().
    return x >= r.left() && x <= r.left() + r.width() && y >= r.top() && y <= r.top() + r.height();
}

void TfrmCalPop::MouseDown(int x, int y)
{
    if (insideWithEdges(PrevMonthBox(), x, y)) {
        KeyDown(Qt::Key_PageUp);
        return;
    }
    if (insideWithEdges(NextMonthBox(), x, y)) {
        KeyDown(Qt::Key_PageDown);
        return;
    }
    const int cell = CellAt(x, y);
    // Clicks outside the grid or on blank cells do nothing.
    if (cell == 0 || !dayCell(cell))
        return;
    // Dragging starts here and ends with a pick on release.
    dragging_ = true;
    moveBy(cell - curCell_);
    redrawHighlight();
}

void TfrmCalPop::MouseMove(int x, int y)
{
    if (!dragging_)
        return;
    const int cell = CellAt(x, y);
    if (cell == 0 || !dayCell(cell) || cell == curCell_)
        return;
    moveBy(cell - curCell_);
    redrawHighlight();
}

void TfrmCalPop::MouseUp(int, int)
{
    if (!dragging_)
        return;
    dragging_ = false;
    pick();
}

void TfrmCalPop::keyPressEvent(QKeyEvent *e)
{
    KeyDown(e->key());
    e->accept();
}

void TfrmCalPop::mousePressEvent(QMouseEvent *e)
{
    const QPoint p = e->position().toPoint();
    MouseDown(p.x(), p.y());
}

void TfrmCalPop::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint p = e->position().toPoint();
    MouseMove(p.x(), p.y());
}

void TfrmCalPop::mouseReleaseEvent(QMouseEvent *e)
{
    const QPoint p = e->position().toPoint();
    MouseUp(p.x(), p.y());
}

void TfrmCalPop::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int wd = width(), ht = height();
    const int gridRight = 21 * w_ + 4;
    QFont plain = font();
    QFont bold = plain;
    bold.setBold(true);
    // 1. Frame.
    p.setPen(Qt::black);
    p.drawRect(0, 0, wd - 1, ht - 1);
    p.setPen(Qt::white);
    p.drawLine(1, 1, 1, ht - 2);
    p.drawLine(1, 1, wd - 2, 1);
    p.setPen(kGray);
    p.drawLine(wd - 2, 1, wd - 2, ht - 2);
    p.drawLine(1, ht - 2, wd - 2, ht - 2);
    // 2. Title.
    const QRect title = TitleRect();
    p.fillRect(title, kSilver);
    p.setFont(bold);
    p.setPen(Qt::black);
    p.drawText(title, Qt::AlignCenter, FormatCalendarTitle(date_));
    // 3. Day names and the separator.
    p.setFont(plain);
    for (int c = 0; c < 7; ++c)
        p.drawText(DayNameRect(c + 1), Qt::AlignCenter, QString::fromUtf8(kDayNames[c]));
    const int sep = SeparatorY();
    p.setPen(kGray);
    p.drawLine(4, sep, gridRight, sep);
    p.setPen(Qt::white);
    p.drawLine(4, sep + 1, gridRight, sep + 1);
    // 4. Day numbers.
    p.setPen(Qt::black);
    for (int cell = 1; cell <= 42; ++cell)
        p.drawText(CellRect(cell), Qt::AlignCenter, days_[cell - 1]);
    // 5. Month boxes.
    for (int k = 0; k < 2; ++k) {
        const QRect b = k ? NextMonthBox() : PrevMonthBox();
        p.setPen(Qt::black);
        p.drawRect(b);
        p.setPen(Qt::white);
        p.drawLine(b.left() + 1, b.top() + 1, b.right() - 1, b.top() + 1);
        p.drawLine(b.left() + 1, b.top() + 1, b.left() + 1, b.bottom() - 1);
        p.setPen(kGray);
        p.drawLine(b.right() - 1, b.top() + 2, b.right() - 1, b.bottom() - 1);
        p.drawLine(b.left() + 2, b.bottom() - 1, b.right() - 1, b.bottom() - 1);
        const int cx = b.center().x(), cy = b.center().y();
        QPolygon tri;
        // The first box's triangle points left, the second's right.
        if (k == 0)
            tri << QPoint(cx - 3, cy) << QPoint(cx + 2, cy - 5) << QPoint(cx + 2, cy + 5);
        else
            tri << QPoint(cx + 3, cy) << QPoint(cx - 2, cy - 5) << QPoint(cx - 2, cy + 5);
        p.setPen(Qt::black);
        p.setBrush(Qt::black);
        p.drawPolygon(tri);
        p.setBrush(Qt::NoBrush);
    }
    // 6. Highlight.
    if (curCell_ >= 1 && curCell_ <= 41 && dayCell(curCell_)) {
        // The previous cell is refilled and drawn plain, which erases its sunken frame.
        if (prevCell_ >= 1 && prevCell_ <= 42 && prevCell_ != curCell_) {
            const QRect r = CellRect(prevCell_);
            p.fillRect(r, kSilver);
            p.setPen(Qt::black);
            p.setFont(plain);
            p.drawText(r, Qt::AlignCenter, days_[prevCell_ - 1]);
        }
        // The current day is drawn bold in a sunken frame: gray top and left, white right and
        // bottom, inset by one pixel.
        const QRect r = CellRect(curCell_).adjusted(1, 0, -1, -1);
        p.setFont(bold);
        p.setPen(Qt::black);
        p.drawText(r, Qt::AlignCenter, days_[curCell_ - 1]);
        p.setPen(kGray);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(Qt::white);
        p.drawLine(r.topRight(), r.bottomRight());
        p.drawLine(r.bottomLeft(), r.bottomRight());
    }
}
