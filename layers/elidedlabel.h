// Labels that show data: a client's name, a file name, a caption a user
// chose.  Such a text may be long and without a blank (250 characters of a
// name), and a plain label takes the whole of it as its minimum width,
// widening its window past the screen.  These keep their window's width:
// what does not fit is cut at its end with "…", and while it is cut the
// whole text is the hint (tooltip).  text() stays the whole text.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QToolButton>

// The hint (tooltip) of a text that shows cut: the whole text as rich text
// that the hint window word-wraps to a few hundred pixels, a long run without
// a blank broken as well, so that the hint never runs past the screen's
// edges.  Lines of the text stay lines.
QString WrappedHintText(const QString &text);
// Shows `text` whole and wrapped as the hint of `w` at the global point
// `pos` (a help event's globalPos()); an empty text hides the hint.
void ShowWrappedHint(QWidget *w, const QPoint &pos, const QString &text);

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    // The label's text (one or more lines, taken as plain text); the hint
    // follows.  A text set through a QLabel pointer is shown cut as well,
    // its hint following at the next paint or when the hint is asked for.
    void setText(const QString &text);
    void clear() { setText(QString()); }
    // The text as it is shown: whole, or cut to the label's width.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    QRect textRect() const;
    void updateHint();
    QString hint_;  // the hint this label set itself (a window's own hint stays)
};

// A tool button whose caption is data (a caption a user chose for a field):
// the caption is cut at its end to the button's width, never at both ends,
// and the whole caption is always the button's hint.  text() stays the whole
// caption.
class ElidedToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit ElidedToolButton(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void updateHint();
    QString hint_;
};

// A drop-down list whose items are data (staff names, contacts, the items of
// the reference lists): a long item never widens the box and its window.  The
// box asks for the room of a few words, shows its current item cut at its
// end with "…" and, while cut, has the whole item as its hint (a hint the
// window gave the box stays).  The open list is as wide as its widest item
// but reaches no further than the window's edge (nor the screen's): an item
// that does not fit is cut at its end, and every item has its whole text as its hint
// (Qt::ToolTipRole).  The texts themselves (itemText, currentText) stay whole.
class ElidedComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ElidedComboBox(QWidget *parent = nullptr);

    // The current item as it is shown: whole, or cut to the box's width.
    QString shownText() const;
    bool isElided() const { return shownText() != currentText(); }

    void showPopup() override;
    // As wide as the widest item up to the room of a line of text; content
    // with the room of a few letters.
    QSize sizeHint() const override;

protected:
    bool event(QEvent *e) override;
    void changeEvent(QEvent *e) override;
    bool eventFilter(QObject *obj, QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    int textWidth() const;
    void updateHint();
    void hintItems(int first, int last);
    void watchModel();
    void itemsChanged();
    QString hint_;
    QAbstractItemModel *watched_ = nullptr;
    mutable int widest_ = -1;  // the widest item's text, -1 while unknown
};
