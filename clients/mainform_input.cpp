// The main window as a person at the keyboard and the mouse meets it: the
// save keys, what is typed and not yet left, the question about unsaved
// edits at close, the wheel over drop-downs and date editors, the calendar
// of an empty date, the filter panel that wraps to the window's width,
// the commands that have no work to start, and the tool bar that keeps every
// button within the window.
#include "dbcontrols.h"
#include "dbgrideh.h"
#include "dialogs.h"
#include "globals.h"
#include "mainform.h"
#include "users.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTextCharFormat>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

bool TToolButton::HasCommand() const
{
    // (A tool button listens to its own pressed and released signals.)
    for (const QMetaMethod &m :
         {QMetaMethod::fromSignal(&QAbstractButton::clicked), QMetaMethod::fromSignal(&QAbstractButton::toggled)})
        if (isSignalConnected(m))
            return true;
    if (defaultAction())
        return true;
    if (QMenu *m = menu())
        for (QAction *a : m->actions())
            if (a->isEnabled() && !a->isSeparator())
                return true;
    return false;
}

bool TMenuAction::HasCommand() const
{
    return menu() || isSignalConnected(QMetaMethod::fromSignal(&QAction::triggered)) ||
           isSignalConnected(QMetaMethod::fromSignal(&QAction::toggled));
}

namespace {

bool isValueWidget(QObject *o)
{
    return qobject_cast<QComboBox *>(o) || qobject_cast<QAbstractSpinBox *>(o);
}

// The scroll area whose viewport holds the widget, if any.
QAbstractScrollArea *scrollAreaOf(QWidget *w)
{
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto *sa = qobject_cast<QAbstractScrollArea *>(p))
            if (sa->viewport()->isAncestorOf(w))
                return sa;
        if (p->isWindow())
            break;
    }
    return nullptr;
}

// Application-wide rules of the main window's editors.
class InputRules : public QObject {
public:
    explicit InputRules(TMainForm *form) : QObject(form), form_(form) {}

protected:
    bool eventFilter(QObject *obj, QEvent *e) override
    {
        if (e->type() == QEvent::Wheel)
            return wheel(obj, static_cast<QWheelEvent *>(e));
        if (e->type() == QEvent::Show)
            calendarShown(obj);
        return false;
    }

private:
    // The wheel over a drop-down or a date editor that the user has not
    // clicked scrolls what holds it and never changes its value.
    bool wheel(QObject *obj, QWheelEvent *e)
    {
        auto *w = qobject_cast<QWidget *>(obj);
        if (!w || !isValueWidget(w) || w->hasFocus() || w->window() != form_)
            return false;
        if (QAbstractScrollArea *sa = scrollAreaOf(w)) {
            const bool across = qAbs(e->angleDelta().x()) > qAbs(e->angleDelta().y());
            QScrollBar *bar = across ? sa->horizontalScrollBar() : sa->verticalScrollBar();
            int by = 0;
            if (!e->pixelDelta().isNull()) {
                by = across ? e->pixelDelta().x() : e->pixelDelta().y();
            } else {
                // Whole notches as the scroll area itself moves; the rest of
                // a fine wheel's steps adds up.
                notches_ += (across ? e->angleDelta().x() : e->angleDelta().y()) / 120.0;
                const int whole = int(notches_);
                notches_ -= whole;
                by = whole * bar->singleStep() * QApplication::wheelScrollLines();
            }
            if (e->inverted())
                by = -by;
            bar->setValue(bar->value() - by);
        }
        return true;
    }

    // A date editor's calendar: today is marked; an empty editor (its
    // special value on view) opens on today, not on its placeholder date
    // (whose day, the 30th, would otherwise be the marked cell); the
    // calendar lies wholly on the screen.
    static void calendarShown(QObject *obj)
    {
        auto *popup = qobject_cast<QWidget *>(obj);
        if (!popup || popup->windowType() != Qt::Popup)
            return;
        auto *edit = qobject_cast<QDateTimeEdit *>(popup->parentWidget());
        if (!edit)
            return;
        QCalendarWidget *cal = edit->calendarWidget();
        if (!cal)
            return;
        const QDate today = QDate::currentDate();
        QTextCharFormat mark = cal->dateTextFormat(today);
        mark.setFontWeight(QFont::Bold);
        mark.setFontUnderline(true);
        cal->setDateTextFormat(today, mark);
        if (!edit->specialValueText().isEmpty() && edit->date() == edit->minimumDate()) {
            // Shown, not chosen: the editor stays empty until a day is clicked.
            const QSignalBlocker quiet(cal);
            cal->setSelectedDate(today);
            cal->setCurrentPage(today.year(), today.month());
        }
        QScreen *screen = QGuiApplication::screenAt(edit->mapToGlobal(edit->rect().center()));
        if (!screen)
            screen = popup->screen();
        if (!screen)
            return;
        const QRect room = screen->availableGeometry();
        QRect g = popup->frameGeometry();
        if (g.right() > room.right())
            g.moveRight(room.right());
        if (g.bottom() > room.bottom())
            g.moveBottom(room.bottom());
        if (g.left() < room.left())
            g.moveLeft(room.left());
        if (g.top() < room.top())
            g.moveTop(room.top());
        if (g.topLeft() != popup->frameGeometry().topLeft())
            popup->move(popup->pos() + (g.topLeft() - popup->frameGeometry().topLeft()));
    }

    TMainForm *form_;
    double notches_ = 0;
};

}  // namespace

void TMainForm::SetupInput()
{
    // The save keys reach the window whatever control of it has the focus,
    // a drop-down or a grid cell being typed in included.
    for (int key : {int(Qt::Key_S), int(Qt::Key_F4)}) {
        auto *sc = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        sc->setContext(Qt::WindowShortcut);
        connect(sc, &QShortcut::activated, this, [this, key] { FormKeyDown(key, Qt::ControlModifier); });
    }
    qApp->installEventFilter(new InputRules(this));
    ApplyWheelFocus();
}

void TMainForm::ApplyWheelFocus()
{
    // A drop-down takes the focus from a click or the keyboard, never from
    // the wheel.
    for (QWidget *w : findChildren<QWidget *>())
        if (isValueWidget(w) && w->focusPolicy() == Qt::WheelFocus)
            w->setFocusPolicy(Qt::StrongFocus);
    // A long item (the "all" item of a filter box) does not widen its box
    // and with it the window.
    for (QComboBox *c : findChildren<QComboBox *>())
        if (c->sizeAdjustPolicy() != QComboBox::AdjustToMinimumContentsLengthWithIcon) {
            c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            c->setMinimumContentsLength(std::max(c->minimumContentsLength(), 10));
        }
}

bool TMainForm::CommitTypedInput()
{
    bool ok = true;
    if (DS_ClientsUpdate && !DS_ClientsUpdate->commitEditors())
        ok = false;
    TDBGridEh::CommitEdits(BlankSheet);
    return ok;
}

bool TMainForm::DiscardViewOnlyCardInput()
{
    // The editors hand what was typed to the data sets, whose rights check
    // refuses it without a word here; the one message comes after.
    quietWriteRefusals_ = true;
    quietRefusedWrites_ = 0;
    struct Loud {
        bool &quiet;
        ~Loud() { quiet = false; }
    } loud{quietWriteRefusals_};
    const QList<TDateEdit *> dates = BlankSheet ? BlankSheet->findChildren<TDateEdit *>() : QList<TDateEdit *>();
    // A text typed into a date that is no date is typing like any other: it
    // goes, and the one message below says so (not that it is no date).
    bool typed = false;
    for (TDateEdit *d : dates)
        if (d->TypingNoDate() && d->DropTyping())
            typed = true;
    CommitTypedInput();
    typed = typed || quietRefusedWrites_ > 0 || CardEditing();
    for (fb::DataSet *d : {&QueryContacts, &QueryClients_Update})
        if (d->state() == fb::DataSet::State::Edit || d->state() == fb::DataSet::State::Insert)
            d->cancel();
    // Nothing typed stays: the card shows what is stored.
    for (TDateEdit *d : dates)
        d->DropTyping();
    if (DS_ClientsUpdate)
        DS_ClientsUpdate->refresh();
    quietWriteRefusals_ = false;
    if (typed)
        CheckClientWriteAllowed();
    return typed;
}

bool TMainForm::SavePendingEditsOnClose()
{
    if (closing_)
        return true;
    if (ViewingRightsOnly()) {
        DiscardViewOnlyCardInput();
        return true;
    }
    // A typed text that was refused (said) keeps the window with it.
    if (!CommitTypedInput())
        return false;
    if (!CardEditing())
        return true;
    auto cancelEdits = [this] {
        for (fb::DataSet *d : {&QueryContacts, &QueryClients_Update})
            if (d->state() == fb::DataSet::State::Edit || d->state() == fb::DataSet::State::Insert)
                d->cancel();
    };
    if (!dlg::yesNo(QStringLiteral("Сохранить изменения"))) {
        cancelEdits();
        return true;
    }
    try {
        PostCardEdits();
    } catch (const AbortError &) {
        return false;  // the refusal said why; the window stays with the input
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return false;
    }
    return !CardEditing();
}

void TMainForm::SetCommandEnabled(const QString &name, bool on)
{
    QToolButton *b = toolButton(name);
    if (!b)
        return;
    auto *tb = dynamic_cast<TToolButton *>(b);
    b->setEnabled(on && (!tb || tb->HasCommand()));
}

void TMainForm::DisableUnbuiltCommands()
{
    for (QToolButton *b : toolButtons_)
        if (auto *tb = dynamic_cast<TToolButton *>(b); tb && !tb->HasCommand())
            tb->setEnabled(false);
    for (QAction *a : actions_)
        if (auto *ma = dynamic_cast<TMenuAction *>(a); ma && !ma->HasCommand())
            ma->setEnabled(false);
}

void TMainForm::LayOutFilterPanel()
{
    auto *g = qobject_cast<QGridLayout *>(Panel1 ? Panel1->layout() : nullptr);
    if (!g)
        return;
    // Label above its box; as many pairs a row as the window's width holds.
    static const char *const pairs[][2] = {
        {"LabelCityTop", "ComboBox_City"},   {"LabelRegionTop", "ComboBox_region"}, {"LabelCountryTop", "ComboBox_country"},
        {"LabelTypeTop", "ComboBox_Type"},   {"LabelList1Top", "ComboBox_list1"},   {"LabelList2Top", "ComboBox_list2"},
        {"LabelList3Top", "ComboBox_list3"}, {"LabelLevelTop", "ComboBox_Level"},   {"LabelStaffTop", "ComboBox_staff"},
        {"Label_Filter_Note", "Filter_Note"},
    };
    const int n = int(std::size(pairs));
    const int columns = std::clamp(std::max(1, width() - 20) / 165, 1, n);
    if (Panel1->property("filterColumns").toInt() == columns)
        return;
    Panel1->setProperty("filterColumns", columns);
    for (int i = 0; i < n; ++i) {
        QWidget *label = control(QString::fromLatin1(pairs[i][0]));
        QWidget *box = control(QString::fromLatin1(pairs[i][1]));
        if (!label || !box)
            continue;
        const int row = (i / columns) * 2, col = i % columns;
        g->addWidget(label, row, col);
        g->addWidget(box, row + 1, col);
    }
    for (int c = 0; c < n; ++c)
        g->setColumnStretch(c, c < columns ? 1 : 0);
}

// ---- the tool bar ---------------------------------------------------------------------

void TMainForm::SetToolButtonShown(const QString &name, bool shown)
{
    if (QAction *a = toolButtonActions_.value(name))
        a->setVisible(shown);
    // At once, also before the tool bar is laid out; the tool bar shows the
    // button again when its action is shown.
    if (QToolButton *b = toolButton(name); b && !shown)
        b->hide();
    FitToolBar();
}

bool TMainForm::ToolButtonShown(const QString &name) const
{
    if (QAction *a = toolButtonActions_.value(name))
        return a->isVisible();
    QToolButton *b = toolButton(name);
    return b && !b->isHidden();
}

void TMainForm::FitToolBar()
{
    // Every button of the tool bar stays on it (none behind the overflow
    // arrow): its captions take a smaller type, down to 7 points, while the
    // window is narrower than they need.
    if (!ToolBar_Ent)
        return;
    QFont f = font();
    const int largest = f.pointSize() > 0 ? f.pointSize() : 9;
    const int room = width() - 4;
    for (int pt = largest; pt >= 7; --pt) {
        f.setPointSize(pt);
        if (ToolBar_Ent->font() != f)
            ToolBar_Ent->setFont(f);
        if (ToolBar_Ent->sizeHint().width() <= room)
            break;
    }
}
