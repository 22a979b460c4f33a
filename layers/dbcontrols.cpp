#include "dbcontrols.h"

#include "dialogs.h"
#include "textlimit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <functional>

namespace {
const QDate kNullDate(1899, 12, 30);

// The end of a line editor's selection away from its cursor; -1: nothing
// selected.
int selectionAnchor(const QLineEdit *le)
{
    if (!le->hasSelectedText())
        return -1;
    return le->selectionStart() == le->cursorPosition() ? le->selectionEnd() : le->selectionStart();
}

// The cursor at cursor and the text from anchor to it selected (none when
// anchor is -1 or the cursor's own place).
void placeCursor(QLineEdit *le, int cursor, int anchor)
{
    if (anchor >= 0 && anchor != cursor)
        le->setSelection(anchor, cursor - anchor);
    else
        le->setCursorPosition(cursor);
}
}

TDateEdit::TDateEdit(QWidget *parent) : QDateEdit(parent)
{
    setMinimumDate(kNullDate);
    setSpecialValueText(QStringLiteral(" "));
    setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    setCalendarPopup(true);
    setDate(kNullDate);
    lineEdit()->installEventFilter(this);
    // A date set by the program ends what was being typed.
    connect(this, &QDateEdit::dateChanged, this, [this] {
        if (finishing_)
            return;
        endTyping();
        typed_.clear();
        badText_.clear();
        reportPending_ = false;
    });
}

bool TDateEdit::ParseTypedDate(const QString &typed, const QDate &base, QDate &out)
{
    QString t = typed.trimmed();
    t.replace(',', '.').replace('/', '.');
    // Eight digits in a row are a whole date as typed into the editor
    // ("20122026"), pasted or typed into a plain box.
    static const QRegularExpression whole(QStringLiteral("^[0-9]{8}$"));
    if (whole.match(t).hasMatch())
        t = t.left(2) + u'.' + t.mid(2, 2) + u'.' + t.mid(4);
    const QStringList parts = t.split('.');
    if (parts.isEmpty() || parts.size() > 3)
        return false;
    int v[3] = {0, base.month(), base.year()};
    for (int i = 0; i < parts.size(); ++i) {
        const QString &p = parts[i];
        if (p.isEmpty()) {
            if (i == 0 || i + 1 < parts.size())
                return false;  // "..": a part left out in the middle
            continue;          // "20.12.": the year not typed
        }
        if (p.size() > (i == 2 ? 4 : 2) || (i == 2 && p.size() != 4))
            return false;
        for (QChar c : p)
            if (c < u'0' || c > u'9')
                return false;
        v[i] = p.toInt();
    }
    const QDate d(v[2], v[1], v[0]);
    if (!d.isValid())
        return false;
    out = d;
    return true;
}

void TDateEdit::beginTyping(bool fresh)
{
    QLineEdit *le = lineEdit();
    typing_ = true;
    // The spin box hears nothing of the text meanwhile: it would select its
    // day, month or year where the cursor goes and put its own date back.
    le->blockSignals(true);
    if (fresh || isEmpty()) {
        typed_.clear();
        showTyped();
    } else {
        typed_ = le->text();
    }
}

void TDateEdit::endTyping()
{
    typing_ = false;
    lineEdit()->blockSignals(false);
}

void TDateEdit::typeChar(QChar c)
{
    QLineEdit *le = lineEdit();
    // The text as it is once the selection is typed over.
    QString text = le->text();
    int pos = le->cursorPosition();
    if (le->hasSelectedText()) {
        pos = le->selectionStart();
        text.remove(pos, le->selectedText().size());
    }
    // Every key lands where the cursor is, as in any editor: a year typed
    // on past four digits shows so and is said when the date is taken.  At
    // the end of the text a day or month of two digits moves on to the next
    // part by itself ("20122026" is 20.12.2026).
    QString put = c.isDigit() ? QString(c) : QStringLiteral(".");
    if (c.isDigit() && pos == text.size() && text.count(u'.') < 2 && text.section(u'.', -1).size() == 2)
        put.prepend(u'.');
    {
        // As typed (Ctrl+Z takes it back).
        const QSignalBlocker block(le);
        le->insert(put);
    }
    readTyped();
}

void TDateEdit::readTyped()
{
    QLineEdit *le = lineEdit();
    if (!typing_ || le->text() == typed_)
        return;
    typed_ = le->text();
    badText_.clear();
    reportPending_ = false;
    // A whole date counts at once, as the editor's own typing does: the
    // lists that follow it reload.  Whole is the date as the editor shows a
    // date, day, month and year written out: a day or a month half typed
    // ("3" on the way to "31") is no date yet and hands nothing on.
    QDate d;
    if (ParseTypedDate(typed_, QDate::currentDate(), d) && d.toString(displayFormat()) == typed_ &&
        d > minimumDate() && d <= maximumDate() && d != date()) {
        const int pos = le->cursorPosition();
        finishing_ = true;
        setDate(d);
        finishing_ = false;
        if (typing_)
            showTyped(pos);
    }
}

bool TDateEdit::finishTyping(bool say)
{
    if (!typing_)
        return true;
    QDate d;
    if (typed_.isEmpty()) {
        endTyping();
        badText_.clear();
        reportPending_ = false;
        setDate(minimumDate());
        return true;
    }
    if (typedDate(d)) {
        // The text stays as the user sees it: where it reads as the date
        // does, so do the cursor and the selection (the day selected before
        // a menu, the calendar or another window is the day selected after).
        QLineEdit *le = lineEdit();
        const QString shown = d.toString(displayFormat());
        const bool same = le->text() == shown;
        const int cursor = le->cursorPosition(), anchor = selectionAnchor(le);
        endTyping();
        typed_.clear();
        badText_.clear();
        reportPending_ = false;
        finishing_ = true;
        setDate(d);
        finishing_ = false;
        const QSignalBlocker block(le);
        le->setText(shown);
        if (same)
            placeCursor(le, cursor, anchor);
        return true;
    }
    badText_ = typed_;
    if (lineEdit()->text() != typed_)
        showTyped();
    if (say)
        ReportBadText();
    return false;
}

bool TDateEdit::typedDate(QDate &out) const
{
    QDate d;
    if (!ParseTypedDate(typed_, QDate::currentDate(), d) || d <= minimumDate() || d > maximumDate())
        return false;
    out = d;
    return true;
}

bool TDateEdit::TakeShownDate()
{
    // A whole date typed has counted already: the typing goes on.
    QDate d;
    if (!typing_ || (!typed_.isEmpty() && typedDate(d) && d == date()))
        return true;
    return finishTyping(true);
}

bool TDateEdit::TypingNoDate() const
{
    QDate d;
    return typing_ && !typed_.isEmpty() && !typedDate(d);
}

bool TDateEdit::DropTyping()
{
    if (!typing_)
        return false;
    endTyping();
    typed_.clear();
    badText_.clear();
    reportPending_ = false;
    // The spin box writes its own text for the date it holds (the same
    // date: nothing changes and nothing is told).
    setDate(date());
    return true;
}

void TDateEdit::showTyped(int cursor, int anchor)
{
    QLineEdit *le = lineEdit();
    const QSignalBlocker block(le);
    le->setText(typed_);
    placeCursor(le, cursor < 0 ? int(typed_.size()) : cursor, anchor);
}

bool TDateEdit::ReportBadText()
{
    reportPending_ = false;
    if (!hasBadText())
        return false;
    dlg::warning(QStringLiteral("«%1» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.").arg(badText_));
    // A box on a page not shown takes no keys: the focus stays where it is.
    if (isVisible())
        setFocus(Qt::OtherFocusReason);
    showTyped();
    return true;
}

bool TDateEdit::CheckTypedDates(QWidget *root)
{
    if (!root)
        return true;
    for (TDateEdit *d : root->findChildren<TDateEdit *>())
        if (d->typing_ && !d->CommitTyping())
            return false;
    return true;
}

void TDateEdit::keyPressEvent(QKeyEvent *e)
{
    const QString t = e->text();
    const bool digit = !t.isEmpty() && t[0].isDigit();
    const bool sep = t == QLatin1String(".") || t == QLatin1String(",") || t == QLatin1String("/");
    if (isReadOnly()) {
        QDateEdit::keyPressEvent(e);
        return;
    }
    QLineEdit *le = lineEdit();
    const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const bool erase = e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace;
    const bool whole = isEmpty() || le->selectedText() == le->text();
    if (!typing_ && !isEmpty() && erase && whole) {
        // Delete or Backspace over the whole date empties the editor.
        setDate(minimumDate());
        return;
    }
    if (!typing_) {
        // A new date begins with a digit typed into an empty editor or over
        // the whole text.  Any other change of the text (a digit over the
        // day, the month or the year selected, a digit or a separator
        // elsewhere, Delete, Backspace, a paste or a cut) edits the text
        // shown as a plain line of text: what is selected is typed over and
        // the rest stays, and the editor never mends a day or a year by
        // itself.
        if (plain && digit)
            beginTyping(whole);
        else if ((plain && (sep || erase)) || e->matches(QKeySequence::Cut))
            beginTyping(isEmpty());
        else if (e->matches(QKeySequence::Paste))
            beginTyping(whole);
    }
    if (!typing_) {
        QDateEdit::keyPressEvent(e);
        return;
    }
    switch (e->key()) {
    case Qt::Key_Escape:
        e->ignore();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!finishTyping(true)) {
            e->accept();
            return;
        }
        // Enter still presses the window's default button.
        e->ignore();
        emit editingFinished();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_F4:
        // Steps and the calendar act on a date, not on a text that is none.
        if (finishTyping(false))
            QDateEdit::keyPressEvent(e);
        else
            e->accept();
        return;
    default:
        break;
    }
    if (plain && (digit || sep)) {
        typeChar(t[0]);
        e->accept();
        return;
    }
    // Letters and spaces are no part of a date.
    if (plain && !t.isEmpty() && t[0].isPrint()) {
        e->accept();
        return;
    }
    // The keys of a line of text: the cursor and the selection (Home, End,
    // the arrows, Ctrl+A), Delete, Backspace, the clipboard, undo.  Others
    // (Shift alone, the window's keys) pass.
    e->ignore();
    static_cast<QObject *>(le)->event(e);
    if (e->isAccepted())
        readTyped();
}

void TDateEdit::focusInEvent(QFocusEvent *e)
{
    QDateEdit::focusInEvent(e);
    const bool first = !hadFocus_;
    hadFocus_ = true;
    // Back from the menu bar (a menu opened and closed, Alt and Esc) the
    // cursor and the selection are where they were: a day selected stays
    // the day alone.
    const int menuCursor = menuCursor_, menuAnchor = menuAnchor_;
    menuCursor_ = menuAnchor_ = -1;
    if (e->reason() == Qt::MenuBarFocusReason && menuCursor >= 0) {
        QLineEdit *le = lineEdit();
        if (typing_)
            showTyped(menuCursor, menuAnchor);
        else if (menuCursor <= le->text().size() && menuAnchor <= le->text().size())
            placeCursor(le, menuCursor, menuAnchor);
        return;
    }
    if (!typing_) {
        // Reached by the keyboard (Tab, a label's key) or by the program,
        // the whole date is selected, as in a line of text, and a date
        // typed then is a new one; the spin box would select the day alone,
        // and typing over that changes the day alone.  The cursor stays at
        // the start: the arrows still step the day.  A click, the calendar
        // and a return from another window leave the cursor and the
        // selection where they are (the window's first focus is as the
        // program's).
        const Qt::FocusReason r = e->reason();
        if (!isEmpty() && r != Qt::MouseFocusReason && r != Qt::PopupFocusReason &&
            (r != Qt::ActiveWindowFocusReason || first)) {
            QLineEdit *le = lineEdit();
            le->setSelection(int(le->text().size()), -int(le->text().size()));
        }
        return;
    }
    // The spin box would show its own reading of the text (a day the month
    // lacks cut to its last day).  Back from a menu or another window the
    // cursor and the selection are where they were; Tab selects the text.
    if (e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason)
        showTyped(-1, 0);
    else if (lineEdit()->text() != typed_)
        showTyped();
}

void TDateEdit::focusOutEvent(QFocusEvent *e)
{
    if (e->reason() == Qt::MenuBarFocusReason) {
        QLineEdit *le = lineEdit();
        menuCursor_ = le->cursorPosition();
        menuAnchor_ = selectionAnchor(le);
    } else {
        menuCursor_ = menuAnchor_ = -1;
    }
    if (!typing_ || finishTyping(false)) {
        QDateEdit::focusOutEvent(e);
        return;
    }
    // The typed text stays as it is; it is said once the focus has gone
    // (not when another window, the calendar or the menu bar takes it for a
    // while).
    const bool passing = e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason ||
                         e->reason() == Qt::MenuBarFocusReason;
    QLineEdit *le = lineEdit();
    const int cursor = le->cursorPosition(), anchor = selectionAnchor(le);
    QDateEdit::focusOutEvent(e);
    if (passing)
        showTyped(cursor, anchor);
    else
        showTyped();
    if (!passing && !reportPending_) {
        reportPending_ = true;
        QTimer::singleShot(0, this, [this] { reportWhenShown(); });
    }
}

void TDateEdit::mousePressEvent(QMouseEvent *e)
{
    // The calendar button: a date typed so far is taken first; a text that
    // is no date stays until a day is picked.
    if (typing_)
        finishTyping(false);
    QDateEdit::mousePressEvent(e);
}

void TDateEdit::wheelEvent(QWheelEvent *e)
{
    // The wheel does not step over a text that is no date.
    if (typing_ && !finishTyping(false)) {
        e->accept();
        return;
    }
    QDateEdit::wheelEvent(e);
}

void TDateEdit::inputMethodEvent(QInputMethodEvent *e)
{
    QDateEdit::inputMethodEvent(e);
    readTyped();
}

void TDateEdit::showEvent(QShowEvent *e)
{
    QDateEdit::showEvent(e);
    // The spin box shows its date again when it is shown.
    if (typing_)
        showTyped();
    // A text left on a page that went away is said once the box is back.
    if (reportPending_)
        QTimer::singleShot(0, this, [this] { reportWhenShown(); });
}

void TDateEdit::reportWhenShown()
{
    // Left by a change of page, the box is not shown: its text is said when
    // it is, not over another page.
    if (reportPending_ && isVisible())
        ReportBadText();
}

void TDateEdit::contextMenuEvent(QContextMenuEvent *e)
{
    if (!typing_) {
        QDateEdit::contextMenuEvent(e);
        return;
    }
    // Over a text being typed: the menu of a line of text, without steps.
    QPointer<QMenu> menu = lineEdit()->createStandardContextMenu();
    menu->exec(e->reason() == QContextMenuEvent::Mouse ? e->globalPos() : mapToGlobal(rect().center()));
    delete menu.data();
    readTyped();
    e->accept();
}

bool TDateEdit::eventFilter(QObject *watched, QEvent *e)
{
    // A click into the text being typed puts the cursor where it lands, a
    // drag or a double click selects; the middle button may paste.
    if (typing_ && watched == lineEdit()) {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Drop:
            static_cast<QObject *>(lineEdit())->event(e);
            readTyped();
            return true;
        case QEvent::ContextMenu:
            contextMenuEvent(static_cast<QContextMenuEvent *>(e));
            return true;
        default:
            break;
        }
    }
    return QDateEdit::eventFilter(watched, e);
}

bool ReadPeriod(TDateEdit *from, TDateEdit *to, QDate &fromDate, QDate &toDate)
{
    // The dates the boxes show: one being typed is taken as shown, or said
    // to be no date (the period is then not used).
    for (TDateEdit *d : {from, to})
        if (d->hasBadText()) {
            d->ReportBadText();
            return false;
        }
    for (TDateEdit *d : {from, to})
        if (!d->TakeShownDate())
            return false;
    if (!from->isEmpty())
        fromDate = from->date();
    if (!to->isEmpty())
        toDate = to->date();
    return true;
}

namespace {

// The path of layouts from layout down to the editor: each layout with the
// index of the item that leads on.  False when the editor is not in it.
bool layoutPath(QLayout *layout, QWidget *editor, std::vector<std::pair<QLayout *, int>> &path)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *it = layout->itemAt(i);
        path.emplace_back(layout, i);
        if (it->widget() == editor || (it->layout() && layoutPath(it->layout(), editor, path)))
            return true;
        path.pop_back();
    }
    return false;
}

}  // namespace

namespace {

// A label's text as a caption: without its trailing colon.
QString captionOf(const QLabel *label)
{
    QString t = label->text().trimmed();
    if (t.endsWith(QLatin1Char(':')))
        t.chop(1);
    return t.trimmed();
}

}  // namespace

QString CaptionBeside(QWidget *editor)
{
    if (!editor || !editor->parentWidget())
        return QString();
    QWidget *parent = editor->parentWidget();
    // A label that names the editor as its buddy.
    for (QLabel *l : parent->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
        if (l->buddy() == editor)
            return captionOf(l);
    // The label in the cell before the editor's (or before the box that
    // holds it) in the nearest grid layout.
    std::vector<std::pair<QLayout *, int>> path;
    if (!parent->layout() || !layoutPath(parent->layout(), editor, path))
        return QString();
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (auto *form = qobject_cast<QFormLayout *>(it->first)) {
            int row = 0;
            QFormLayout::ItemRole role = QFormLayout::FieldRole;
            form->getItemPosition(it->second, &row, &role);
            QLayoutItem *label = role == QFormLayout::FieldRole ? form->itemAt(row, QFormLayout::LabelRole) : nullptr;
            if (auto *l = label ? qobject_cast<QLabel *>(label->widget()) : nullptr)
                return captionOf(l);
            return QString();
        }
        auto *grid = qobject_cast<QGridLayout *>(it->first);
        if (!grid)
            continue;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(it->second, &row, &column, &rows, &columns);
        QLayoutItem *before = column > 0 ? grid->itemAtPosition(row, column - 1) : nullptr;
        if (auto *l = before ? qobject_cast<QLabel *>(before->widget()) : nullptr)
            return captionOf(l);
        return QString();
    }
    return QString();
}

TDBBinder::TDBBinder(fb::DataSet &ds, QObject *parent) : QObject(parent), ds_(&ds)
{
    observer_ = ds.addObserver([this](fb::DataSet::Change c, int) {
        if (updating_)
            return;
        // Another row, or the rows read again: a date being typed belonged
        // to the row that went.
        if (c == fb::DataSet::Change::Reset || c == fb::DataSet::Change::Current)
            dropTyping();
        if (c == fb::DataSet::Change::Reset || c == fb::DataSet::Change::Current || c == fb::DataSet::Change::Row ||
            c == fb::DataSet::Change::State)
            refresh();
    });
    // A field is named to the user by the label beside its editor: the
    // first shown editor of the field, else any.
    captionSource_ = ds.addCaptionSource([this](const QString &field) {
        QString any;
        for (const Binding &b : bindings_) {
            if (!b.widget || b.field.compare(field, Qt::CaseInsensitive) != 0)
                continue;
            const QString caption = CaptionBeside(b.widget);
            if (caption.isEmpty())
                continue;
            if (b.widget->isVisible())
                return caption;
            if (any.isEmpty())
                any = caption;
        }
        return any;
    });
}

TDBBinder::~TDBBinder()
{
    ds_->removeObserver(observer_);
    ds_->removeCaptionSource(captionSource_);
}

bool TDBBinder::parseNumber(const QString &text, double &value)
{
    QString t = text.trimmed();
    t.replace(' ', QString()).replace(QChar(0xA0), QString()).replace(',', '.');
    bool ok = false;
    value = t.toDouble(&ok);
    // "inf", "nan" and overflowing exponents are no numbers a field holds.
    return ok && std::isfinite(value);
}

bool TDBBinder::ensureEditing()
{
    if (!ds_->active() || ds_->isEmpty())
        return false;
    if (ds_->state() == fb::DataSet::State::Edit || ds_->state() == fb::DataSet::State::Insert)
        return true;
    try {
        updating_ = true;
        ds_->edit();
        updating_ = false;
        return true;
    } catch (const fb::Error &e) {
        updating_ = false;
        if (!e.message().isEmpty())
            report(e.message());
        return false;
    }
}

bool TDBBinder::write(Binding &b, const QVariant &value)
{
    if (!ensureEditing()) {
        show(b);
        return false;
    }
    fb::Field *f = ds_->findField(b.field);
    if (!f)
        return false;
    QVariant v = value;
    if (v.typeId() == QMetaType::QString && v.toString().isEmpty())
        v = QVariant();  // empty texts are stored as null
    if (!v.isNull() && v.typeId() == QMetaType::QString &&
        (f->type() == fb::FieldType::Float || f->type() == fb::FieldType::Numeric ||
         f->type() == fb::FieldType::Integer || f->type() == fb::FieldType::BigInt)) {
        double d;
        if (!parseNumber(v.toString(), d)) {
            report(QStringLiteral("\"%1\" не является числом").arg(v.toString()));
            show(b);
            return false;
        }
        v = d;
    }
    updating_ = true;
    try {
        f->setValue(v);
    } catch (const fb::Error &e) {
        updating_ = false;
        report(e.message());
        show(b);
        return false;
    }
    updating_ = false;
    // Other controls of the same field (the card's copies) follow.
    showOthers(b);
    return true;
}

void TDBBinder::report(const QString &message)
{
    if (!onError || reporting_)
        return;
    reporting_ = true;
    onError(message);
    reporting_ = false;
}

void TDBBinder::showOthers(const Binding &b)
{
    for (Binding &o : bindings_)
        if (&o != &b && o.widget && o.field.compare(b.field, Qt::CaseInsensitive) == 0)
            show(o);
}

bool TDBBinder::commitEditors()
{
    bool ok = true;
    for (Binding &b : bindings_) {
        if (b.kind == 2) {
            if (auto *d = qobject_cast<TDateEdit *>(b.widget); d && !d->isReadOnly() && !d->CommitTyping())
                ok = false;
            continue;
        }
        if (b.kind != 0)
            continue;
        auto *e = qobject_cast<QLineEdit *>(b.widget);
        if (!e || !e->isModified() || e->isReadOnly())
            continue;
        e->setModified(false);
        fb::Field *f = ds_->active() ? ds_->findField(b.field) : nullptr;
        if (f && e->text() == f->asString())
            continue;
        if (!write(b, e->text()))
            ok = false;
    }
    return ok;
}

void TDBBinder::bindEdit(QLineEdit *edit, const QString &field)
{
    bindings_.push_back({edit, field, 0, nullptr, {}, {}});
    const size_t i = bindings_.size() - 1;
    connect(edit, &QLineEdit::editingFinished, this, [this, i] {
        Binding &b = bindings_[i];
        auto *e = qobject_cast<QLineEdit *>(b.widget);
        // The editor loses the focus to the message about its own text: that
        // is no second editing.
        if (!e || reporting_)
            return;
        if (holdTypingOnLeave && (QApplication::activePopupWidget() || !e->window()->isActiveWindow()) &&
            holdTypingOnLeave())
            return;
        e->setModified(false);
        fb::Field *f = ds_->findField(b.field);
        if (f && e->text() == f->asString())
            return;
        write(b, e->text());
    });
    show(bindings_.back());
}

void TDBBinder::bindMemo(QPlainTextEdit *memo, const QString &field)
{
    bindings_.push_back({memo, field, 1, nullptr, {}, {}});
    const size_t i = bindings_.size() - 1;
    connect(memo, &QPlainTextEdit::textChanged, this, [this, i] {
        if (updating_)
            return;
        Binding &b = bindings_[i];
        if (auto *m = qobject_cast<QPlainTextEdit *>(b.widget))
            write(b, m->toPlainText());
    });
    show(bindings_.back());
}

void TDBBinder::bindDate(QDateEdit *edit, const QString &field)
{
    edit->setMinimumDate(kNullDate);
    edit->setSpecialValueText(QStringLiteral(" "));
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    bindings_.push_back({edit, field, 2, nullptr, {}, {}});
    const size_t i = bindings_.size() - 1;
    connect(edit, &QDateEdit::dateChanged, this, [this, i](const QDate &d) {
        if (updating_)
            return;
        write(bindings_[i], d == kNullDate ? QVariant() : QVariant(d));
    });
    show(bindings_.back());
}

void TDBBinder::bindCheck(QCheckBox *box, const QString &field)
{
    bindings_.push_back({box, field, 3, nullptr, {}, {}});
    const size_t i = bindings_.size() - 1;
    connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
        if (updating_)
            return;
        write(bindings_[i], on ? 1 : 0);
    });
    show(bindings_.back());
}

void TDBBinder::bindLookup(QComboBox *box, const QString &keyField, fb::DataSet *list, const QString &listKey,
                           const QString &listText)
{
    bindings_.push_back({box, keyField, 4, list, listKey, listText});
    const size_t i = bindings_.size() - 1;
    reloadLookup(box);
    connect(box, qOverload<int>(&QComboBox::activated), this, [this, i](int index) {
        Binding &b = bindings_[i];
        auto *c = qobject_cast<QComboBox *>(b.widget);
        if (c)
            write(b, c->itemData(index));
    });
    show(bindings_.back());
}

void TDBBinder::reloadLookup(QComboBox *box)
{
    for (Binding &b : bindings_) {
        if (b.widget != box || b.kind != 4)
            continue;
        updating_ = true;
        box->clear();
        if (b.list && b.list->active()) {
            const int k = b.list->fieldIndex(b.listKey), t = b.list->fieldIndex(b.listText);
            for (int r = 0; k >= 0 && t >= 0 && r < b.list->recordCount(); ++r)
                box->addItem(b.list->value(r, t).toString(), b.list->value(r, k));
        }
        updating_ = false;
        show(b);
    }
}

void TDBBinder::show(Binding &b)
{
    if (!b.widget)
        return;
    fb::Field *f = ds_->active() ? ds_->findField(b.field) : nullptr;
    const bool has = f && !ds_->isEmpty();
    QVariant v = has ? f->value() : QVariant();
    updating_ = true;
    switch (b.kind) {
    case 0: {
        auto *e = qobject_cast<QLineEdit *>(b.widget);
        if (f && f->type() == fb::FieldType::String && f->size() > 0)
            e->setMaxLength(f->size());
        // A number field takes only what can make a number: letters are
        // refused where they are typed.
        if (f && !e->validator()) {
            const auto t = f->type();
            const bool whole = t == fb::FieldType::Integer || t == fb::FieldType::BigInt;
            if (whole || t == fb::FieldType::Float || t == fb::FieldType::Numeric)
                e->setValidator(new QRegularExpressionValidator(
                    QRegularExpression(whole ? QStringLiteral("[+-]?[0-9 \\x{00A0}]*")
                                             : QStringLiteral("[+-]?[0-9 \\x{00A0}]*([.,][0-9]*)?")),
                    e));
        }
        QString text = has ? f->asString() : QString();
        // Whole numbers (the unique number) show without a fraction.
        if (has && !v.isNull() && v.typeId() == QMetaType::Double && v.toDouble() == std::floor(v.toDouble()) &&
            std::abs(v.toDouble()) < 1e15)
            text = QString::number(v.toDouble(), 'f', 0);
        e->setText(text);
        break;
    }
    case 1: {
        auto *m = qobject_cast<QPlainTextEdit *>(b.widget);
        if (f)
            textlimit::limitPlainText(m, textlimit::ofField(f));
        const QString text = has ? f->asString() : QString();
        if (m->toPlainText() != text)
            m->setPlainText(text);
        break;
    }
    case 2:
        qobject_cast<QDateEdit *>(b.widget)->setDate(v.isNull() ? kNullDate : f->asDate());
        break;
    case 3:
        qobject_cast<QCheckBox *>(b.widget)->setChecked(has && f->asInteger() == 1);
        break;
    case 4: {
        auto *c = qobject_cast<QComboBox *>(b.widget);
        int idx = -1;
        for (int i = 0; !v.isNull() && i < c->count(); ++i)
            if (c->itemData(i).toLongLong() == v.toLongLong()) {
                idx = i;
                break;
            }
        c->setCurrentIndex(idx);
        break;
    }
    }
    updating_ = false;
}

void TDBBinder::dropTyping()
{
    for (Binding &b : bindings_)
        if (auto *d = b.kind == 2 ? qobject_cast<TDateEdit *>(b.widget) : nullptr)
            d->DropTyping();
}

void TDBBinder::refresh()
{
    for (Binding &b : bindings_)
        show(b);
}
