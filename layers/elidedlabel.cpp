#include "elidedlabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <algorithm>

namespace {

// The widest a label or button asks to be for its text, in average
// characters, and the least it is content with.
constexpr int kHintChars = 60;
constexpr int kLeastChars = 6;

QString elideLines(const QString &text, const QFontMetrics &fm, int width)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = fm.elidedText(line, Qt::ElideRight, std::max(0, width));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// ----------------------------------------------------------------- ElidedLabel

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : ElidedLabel(parent)
{
    setText(text);
}

void ElidedLabel::setText(const QString &text)
{
    QLabel::setText(text);
    updateHint();
}

QRect ElidedLabel::textRect() const
{
    const int m = margin();
    QRect r = contentsRect().adjusted(m, m, -m, -m);
    int ind = indent();
    if (ind < 0 && frameWidth() > 0)
        ind = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    if (ind > 0) {
        const Qt::Alignment a = QStyle::visualAlignment(layoutDirection(), alignment());
        if (a & Qt::AlignLeft)
            r.setLeft(r.left() + ind);
        else if (a & Qt::AlignRight)
            r.setRight(r.right() - ind);
    }
    return r;
}

QString ElidedLabel::shownText() const
{
    return elideLines(text(), fontMetrics(), textRect().width());
}

QSize ElidedLabel::sizeHint() const
{
    QSize s = QLabel::sizeHint();
    const QFontMetrics fm = fontMetrics();
    const int chrome = width() - textRect().width();
    s.setWidth(std::min(s.width(), chrome + fm.averageCharWidth() * kHintChars));
    return s;
}

QSize ElidedLabel::minimumSizeHint() const
{
    QSize s = QLabel::minimumSizeHint();
    const QFontMetrics fm = fontMetrics();
    const int chrome = width() - textRect().width();
    s.setWidth(std::min(s.width(), chrome + fm.averageCharWidth() * kLeastChars));
    return s;
}

bool ElidedLabel::event(QEvent *e)
{
    if (e->type() == QEvent::ToolTip)
        updateHint();
    return QLabel::event(e);
}

void ElidedLabel::paintEvent(QPaintEvent *e)
{
    updateHint();
    const QString shown = shownText();
    if (shown == text()) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    drawFrame(&p);
    style()->drawItemText(&p, textRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent *e)
{
    QLabel::resizeEvent(e);
    updateHint();
}

void ElidedLabel::changeEvent(QEvent *e)
{
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange)
        updateHint();
}

void ElidedLabel::updateHint()
{
    // A hint the window gave the label stays as it is.
    if (!toolTip().isEmpty() && toolTip() != hint_)
        return;
    hint_ = isElided() ? text() : QString();
    if (toolTip() != hint_)
        setToolTip(hint_);
}

// ------------------------------------------------------------ ElidedToolButton

ElidedToolButton::ElidedToolButton(QWidget *parent) : QToolButton(parent) {}

void ElidedToolButton::setText(const QString &text)
{
    QToolButton::setText(text);
    updateHint();
}

QString ElidedToolButton::shownText() const
{
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    // What the style adds around a caption, and the blank either side of it
    // that a tool button keeps.
    const int chrome = style()->sizeFromContents(QStyle::CT_ToolButton, &opt, QSize(0, 0), this).width() +
                       fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 2;
    return elideLines(text(), fontMetrics(), width() - chrome);
}

QSize ElidedToolButton::sizeHint() const
{
    QSize s = QToolButton::sizeHint();
    s.setWidth(std::min(s.width(), fontMetrics().averageCharWidth() * kHintChars));
    return s;
}

QSize ElidedToolButton::minimumSizeHint() const
{
    QSize s = QToolButton::minimumSizeHint();
    s.setWidth(std::min(s.width(), fontMetrics().averageCharWidth() * kLeastChars));
    return s;
}

bool ElidedToolButton::event(QEvent *e)
{
    if (e->type() == QEvent::ToolTip)
        updateHint();
    return QToolButton::event(e);
}

void ElidedToolButton::paintEvent(QPaintEvent *)
{
    updateHint();
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    opt.text = shownText();
    p.drawComplexControl(QStyle::CC_ToolButton, opt);
}

void ElidedToolButton::resizeEvent(QResizeEvent *e)
{
    QToolButton::resizeEvent(e);
    updateHint();
}

void ElidedToolButton::updateHint()
{
    if (!toolTip().isEmpty() && toolTip() != hint_)
        return;
    // The whole caption, cut or not: the button is narrow and its caption
    // may change with the window's width.
    hint_ = text();
    if (toolTip() != hint_)
        setToolTip(hint_);
}
