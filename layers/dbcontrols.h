// Data-aware editors: plain Qt widgets bound to the fields of a data set's
// current row.  A user's change puts the data set into edit state and writes
// the field; a move of the data set shows the new row.
#pragma once

#include "fbdb.h"

#include <QDateEdit>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QCheckBox;
class QWidget;

// A date editor that may be empty: an empty date shows its special value
// text (a blank) and is stored as null.  Delete or Backspace over the whole
// text empties it again.
//
// A date typed from its first digit (into an empty editor or over its whole
// text or its first section) is read as typed: at once when its year is
// typed out, otherwise when the editor is left or Enter is pressed
// ("29.02.2028" stays the 29th whatever year the editor showed while the
// month was typed); a day and month alone take the current year.  Any other
// change of a date's text (a digit elsewhere, Delete, Backspace, a paste)
// edits that text the same way.  While a date is typed the editor is a
// plain line of text: every digit and separator typed lands at the cursor
// (none is dropped, a year typed on past four digits shows so), a selection
// is typed over, Ctrl+A, Home, End, the arrows, Delete, Backspace and
// pasting work as in any line editor, and the date taken is always the one
// the text shows.  A text that is no date (a day the month lacks, a year of
// fewer or more than four digits) is kept as typed and said; date() keeps
// the last whole date meanwhile, so a save path asks CheckTypedDates()
// first.
class TDateEdit : public QDateEdit {
    Q_OBJECT
public:
    explicit TDateEdit(QWidget *parent = nullptr);
    bool isEmpty() const { return date() == minimumDate() && !hasBadText(); }
    // The editor shows a typed text that is no date.
    bool hasBadText() const { return !badText_.isEmpty(); }
    // Says that the editor holds no date, gives it the focus and returns
    // true; false (and nothing said) when it holds a date or nothing.
    bool ReportBadText();
    // Ends the typing of a date as leaving the editor does; a text that is
    // no date is said and false returned.
    bool CommitTyping() { return finishTyping(true); }
    // The date as the editor shows it, for a road that reads it while it is
    // typed: a date the text gives that has not counted yet is taken, a
    // text that is no date said (false); the typing of a date that has
    // counted goes on.
    bool TakeShownDate();
    // A text being typed that leaving the editor would refuse as no date.
    bool TypingNoDate() const;
    // Drops what is being typed, said or not (nothing more is said of it):
    // the editor shows its date again.  False when nothing was typed.
    bool DropTyping();
    // The first editor under root whose text is no date is reported;
    // false then.
    static bool CheckTypedDates(QWidget *root);
    // Reads a date typed as day, month and year ("20.12.2026", "5.1.2027",
    // "20122026"; separators ".", "," or "/").  Missing month or year are
    // taken from base (the editor gives today).  False for a text that is no
    // date, a year of other than four digits among them.
    static bool ParseTypedDate(const QString &typed, const QDate &base, QDate &out);

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    // While a date is typed the text is this editor's own: the spin box
    // neither reads nor mends it (it would cut "31.02" to "28.02").
    QValidator::State validate(QString &input, int &pos) const override
    {
        return typing_ ? QValidator::Intermediate : QDateEdit::validate(input, pos);
    }
    void fixup(QString &input) const override
    {
        if (!typing_)
            QDateEdit::fixup(input);
    }
    void focusOutEvent(QFocusEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    void showEvent(QShowEvent *e) override;
    // The mouse, drops and the menu over the text while a date is typed.
    bool eventFilter(QObject *watched, QEvent *e) override;
    // Tab leaves the editor (it does not walk its day, month and year).
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }

private:
    // Typing begins: the text becomes a plain line of text (empty when
    // fresh, else the one shown).
    void beginTyping(bool fresh);
    void endTyping();
    // A digit or a separator typed at the cursor.
    void typeChar(QChar c);
    // The text typed so far is read again after an edit; a whole date in it
    // counts at once.
    void readTyped();
    // Ends typing: the typed date is taken, or the text is kept and
    // (when say) reported.  Returns false for a text that is no date.
    bool finishTyping(bool say);
    // The report of a text left that is no date, once the box is shown.
    void reportWhenShown();
    // The date the text typed so far gives; false when it gives none.
    bool typedDate(QDate &out) const;
    // Shows the typed text, the cursor at cursor (its end when -1) and the
    // text from anchor to it selected (none when anchor is -1).
    void showTyped(int cursor = -1, int anchor = -1);

    // What was typed since the first digit of a new date (the text shown
    // then).
    QString typed_;
    bool typing_ = false;
    QString badText_;
    bool reportPending_ = false;
    bool finishing_ = false;
    bool hadFocus_ = false;  // the editor has had the focus before
    // The cursor and the selection when the menu bar took the focus (the
    // line editor drops the selection then); -1: none kept.
    int menuCursor_ = -1;
    int menuAnchor_ = -1;
};

// The bounds of a period given by two date editors, as they show them (a
// date being typed is taken): an empty editor leaves its bound as given.
// False when an editor holds a text that is no date: that is said, and the
// period is not to be used.
bool ReadPeriod(TDateEdit *from, TDateEdit *to, QDate &fromDate, QDate &toDate);

// The caption a window shows for an editor: the label whose buddy it is,
// else the label in the cell before it in its grid layout; empty when none.
QString CaptionBeside(QWidget *editor);

class TDBBinder : public QObject {
    Q_OBJECT
public:
    explicit TDBBinder(fb::DataSet &ds, QObject *parent = nullptr);
    ~TDBBinder() override;

    fb::DataSet &dataSet() const { return *ds_; }

    void bindEdit(QLineEdit *edit, const QString &field);
    void bindMemo(QPlainTextEdit *memo, const QString &field);
    void bindDate(QDateEdit *edit, const QString &field);
    void bindCheck(QCheckBox *box, const QString &field);
    // A lookup list: the items are (key, text) pairs of the list data set;
    // the field holds the key.
    void bindLookup(QComboBox *box, const QString &keyField, fb::DataSet *list, const QString &listKey,
                    const QString &listText);
    // Re-reads a lookup's items (after its list changed).
    void reloadLookup(QComboBox *box);

    // Shows the current row in every bound control.
    void refresh();

    // Writes what the user typed into a line editor and has not yet left
    // (a line editor writes when the user leaves it or presses Enter).
    // Every save path calls it before it posts.  Returns false when a text
    // could not be written (the error was reported through onError).
    bool commitEditors();

    // Called when a user's change cannot be written (a refused edit, a
    // number field given letters); the control shows the stored value again.
    std::function<void(const QString &message)> onError;

    // When it returns true, a line editor left for a pop-up (a menu) or for
    // another window keeps what was typed unwritten: the command the user
    // went to runs, and the text is written (or refused) when the editor is
    // left within its window or a save path commits it.
    std::function<bool()> holdTypingOnLeave;

    // The texts of number fields accept "," or "." as the decimal separator.
    static bool parseNumber(const QString &text, double &value);

private:
    struct Binding {
        QPointer<QWidget> widget;
        QString field;
        int kind;  // 0 edit, 1 memo, 2 date, 3 check, 4 lookup
        fb::DataSet *list = nullptr;
        QString listKey, listText;
    };
    bool write(Binding &b, const QVariant &value);
    // Drops what is being typed into the bound date editors.
    void dropTyping();
    void show(Binding &b);
    void showOthers(const Binding &b);
    bool ensureEditing();
    void report(const QString &message);

    fb::DataSet *ds_;
    int observer_ = 0;
    int captionSource_ = 0;
    std::vector<Binding> bindings_;
    bool updating_ = false;
    bool reporting_ = false;  // a message of this binder is on screen
};
