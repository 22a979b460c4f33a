#include "elidedlabel.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionToolButton>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QToolTip>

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

// The longest run of characters a hint keeps without a place to break it.
constexpr int kHintRun = 24;

bool showHint(QWidget *w, QEvent *e, const QString &text)
{
    if (text.isEmpty())
        return false;
    ShowWrappedHint(w, static_cast<QHelpEvent *>(e)->globalPos(), text);
    return true;
}

// The items of an open drop-down list, cut at their end (the list's own way
// of drawing them as menu items cuts them in the middle).
class EndElidingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // An item asks for no width of its own: the items are as wide as the
    // list, and a long one is cut to it rather than made wider than the list
    // and clipped.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int h = std::max(QStyledItemDelegate::sizeHint(option, index).height(), option.fontMetrics.height() + 6);
        return QSize(1, h);
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideRight;
    }
};

}  // namespace

// ------------------------------------------------------------------------ hints

QString WrappedHintText(const QString &text)
{
    if (text.isEmpty())
        return QString();
    // A name of 250 letters without a blank has nowhere to wrap: a zero-width
    // space every few letters gives it places (never inside a surrogate pair
    // or before a combining mark).
    QString broken;
    broken.reserve(text.size() + text.size() / kHintRun + 1);
    int run = 0;
    for (const QChar c : text) {
        if (c.isSpace()) {
            run = 0;
        } else if (!c.isLowSurrogate() && !c.isMark()) {
            if (run >= kHintRun) {
                broken += QChar(0x200B);
                run = 0;
            }
            ++run;
        }
        broken += c;
    }
    // Rich text is what the hint window word-wraps; blanks and lines stay as
    // they are.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + broken.toHtmlEscaped() + QStringLiteral("</p>");
}

void ShowWrappedHint(QWidget *w, const QPoint &pos, const QString &text)
{
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(pos, WrappedHintText(text), w);
}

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
    if (e->type() == QEvent::ToolTip) {
        updateHint();
        if (showHint(this, e, toolTip()))
            return true;
    }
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
    if (e->type() == QEvent::ToolTip) {
        updateHint();
        if (showHint(this, e, toolTip()))
            return true;
    }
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

// -------------------------------------------------------------- ElidedComboBox

ElidedComboBox::ElidedComboBox(QWidget *parent) : QComboBox(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(kLeastChars);
    setItemDelegate(new EndElidingDelegate(this));
    view()->setTextElideMode(Qt::ElideRight);
    view()->viewport()->installEventFilter(this);
    watchModel();
    connect(this, &QComboBox::currentTextChanged, this, [this] { updateHint(); });
}

void ElidedComboBox::watchModel()
{
    if (watched_)
        disconnect(watched_, nullptr, this, nullptr);
    watched_ = model();
    if (!watched_)
        return;
    connect(watched_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (!parent.isValid())
                    hintItems(first, last);
                itemsChanged();
            });
    connect(watched_, &QAbstractItemModel::rowsRemoved, this, [this] { itemsChanged(); });
    connect(watched_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                // Only a changed text changes a hint (setting the hint itself
                // comes here too).
                if (from.parent().isValid() || (!roles.isEmpty() && !roles.contains(Qt::DisplayRole) &&
                                                !roles.contains(Qt::EditRole)))
                    return;
                hintItems(from.row(), to.row());
                itemsChanged();
                updateHint();
            });
    connect(watched_, &QAbstractItemModel::modelReset, this, [this] {
        hintItems(0, count() - 1);
        itemsChanged();
    });
    hintItems(0, count() - 1);
    itemsChanged();
}

void ElidedComboBox::itemsChanged()
{
    widest_ = -1;
    updateGeometry();
}

QSize ElidedComboBox::sizeHint() const
{
    QSize s = QComboBox::sizeHint();
    const QFontMetrics fm = fontMetrics();
    if (widest_ < 0) {
        widest_ = 0;
        for (int i = 0; i < count(); ++i)
            widest_ = std::max(widest_, fm.horizontalAdvance(itemText(i)));
    }
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    const int text = std::min(widest_, fm.averageCharWidth() * kHintChars);
    const int w = style()->sizeFromContents(QStyle::CT_ComboBox, &opt, QSize(text, fm.height()), this).width();
    s.setWidth(std::max(s.width(), w));
    return s;
}

void ElidedComboBox::changeEvent(QEvent *e)
{
    QComboBox::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange)
        itemsChanged();
}

void ElidedComboBox::hintItems(int first, int last)
{
    for (int i = std::max(first, 0); i <= last && i < count(); ++i) {
        const QString text = itemText(i);
        if (itemData(i, Qt::ToolTipRole).toString() != text)
            setItemData(i, text, Qt::ToolTipRole);
    }
}

int ElidedComboBox::textWidth() const
{
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    const QRect r = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    // The style draws the text a pixel in from either side, after the icon.
    int w = r.width() - 2;
    if (!opt.currentIcon.isNull())
        w -= opt.iconSize.width() + 4;
    return std::max(0, w);
}

QString ElidedComboBox::shownText() const
{
    const QString text = currentText();
    if (isEditable())
        return text;
    return fontMetrics().elidedText(text, Qt::ElideRight, textWidth());
}

void ElidedComboBox::showPopup()
{
    if (model() != watched_)
        watchModel();
    view()->setTextElideMode(Qt::ElideRight);
    view()->viewport()->installEventFilter(this);
    QComboBox::showPopup();
    // The list is as wide as its widest item, but reaches no further than
    // the window's edge (it is as wide as the box at least) and stays on the
    // screen, under the box.
    QWidget *popup = view()->parentWidget();
    if (!popup || !popup->isWindow() || !popup->isVisible())
        return;
    const QRect area = screen()->availableGeometry();
    const QRect win(window()->mapToGlobal(QPoint(0, 0)), window()->size());
    const QRect own(mapToGlobal(QPoint(0, 0)), size());
    const int room = layoutDirection() == Qt::RightToLeft ? own.right() - win.left() + 1 : win.right() - own.left() + 1;
    const int limit = std::min(std::max(width(), room), area.width());
    if (popup->width() <= limit)
        return;
    QRect g = popup->geometry();
    int left = mapToGlobal(QPoint(0, 0)).x();
    if (layoutDirection() == Qt::RightToLeft)
        left += width() - limit;
    left = std::max(area.left(), std::min(left, area.left() + area.width() - limit));
    g.setLeft(left);
    g.setWidth(limit);
    popup->setGeometry(g);
}

bool ElidedComboBox::event(QEvent *e)
{
    if (e->type() == QEvent::ToolTip) {
        updateHint();
        if (showHint(this, e, toolTip()))
            return true;
    }
    return QComboBox::event(e);
}

bool ElidedComboBox::eventFilter(QObject *obj, QEvent *e)
{
    if (e->type() == QEvent::ToolTip && obj == view()->viewport()) {
        const QModelIndex i = view()->indexAt(static_cast<QHelpEvent *>(e)->pos());
        QString text = i.data(Qt::ToolTipRole).toString();
        if (text.isEmpty())
            text = i.data(Qt::DisplayRole).toString();
        if (!showHint(view()->viewport(), e, text))
            QToolTip::hideText();
        return true;
    }
    return QComboBox::eventFilter(obj, e);
}

void ElidedComboBox::paintEvent(QPaintEvent *)
{
    updateHint();
    // As the box paints itself, with the current item cut at its end.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        opt.palette.setBrush(QPalette::ButtonText, opt.palette.placeholderText());
        opt.currentText = placeholderText();
    }
    if (!isEditable())
        opt.currentText = fontMetrics().elidedText(opt.currentText, Qt::ElideRight, textWidth());
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

void ElidedComboBox::resizeEvent(QResizeEvent *e)
{
    QComboBox::resizeEvent(e);
    updateHint();
}

void ElidedComboBox::updateHint()
{
    if (!toolTip().isEmpty() && toolTip() != hint_)
        return;
    hint_ = isElided() ? currentText() : QString();
    if (toolTip() != hint_)
        setToolTip(hint_);
}
