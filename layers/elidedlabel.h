// Labels that show data: a client's name, a file name, a caption a user
// chose.  Such a text may be long and without a blank (250 characters of a
// name), and a plain label takes the whole of it as its minimum width,
// widening its window past the screen.  These keep their window's width:
// what does not fit is cut at its end with "…", and while it is cut the
// whole text is the hint (tooltip).  text() stays the whole text.
#pragma once

#include <QLabel>
#include <QToolButton>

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
