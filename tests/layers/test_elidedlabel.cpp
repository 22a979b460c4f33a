// Labels, tool buttons and drop-down lists that show data: a long value
// (250 characters without a blank) is cut at its end and never widens the
// window; the hint holds the whole text, wrapped within the screen.
#include "elidedlabel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

QApplication &app()
{
    static int argc = 1;
    static char arg0[] = "qz-test";
    static char *argv[] = {arg0, nullptr};
    static QApplication *a = new QApplication(argc, argv);
    return *a;
}

const QString kLong = QString(250, QChar(u'Щ'));

// The hint window on the screen, if one shows.
QLabel *shownHint()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            return qobject_cast<QLabel *>(w);
    return nullptr;
}

// What the hint window reads as text: its rich text without the places to
// break that the hint adds.
QString hintPlainText(const QLabel *tip)
{
    QTextDocument doc;
    doc.setHtml(tip->text());
    return doc.toPlainText().remove(QChar(0x200B)).replace(QChar(0x2028), QLatin1Char('\n'));
}

// Asks `w` for its hint at `pos` as the mouse does, and checks that the hint
// shows `text` whole, wrapped within the screen.
void expectWholeHint(QWidget *w, const QPoint &pos, const QString &text)
{
    QToolTip::hideText();
    QHelpEvent ask(QEvent::ToolTip, pos, w->mapToGlobal(pos));
    QCoreApplication::sendEvent(w, &ask);
    QLabel *tip = shownHint();
    ASSERT_TRUE(tip) << "no hint";
    QCoreApplication::processEvents();
    EXPECT_EQ(hintPlainText(tip), text);
    const QRect screen = w->screen()->geometry();
    EXPECT_TRUE(screen.contains(tip->geometry())) << tip->geometry().x() << "," << tip->geometry().width();
    EXPECT_LE(tip->width(), screen.width() / 2);
    QToolTip::hideText();
}

// A window of 400 px: a caption label beside an editor, as the cards have.
struct Window {
    QWidget w;
    ElidedLabel *label = new ElidedLabel;
    Window()
    {
        auto *row = new QHBoxLayout(&w);
        row->addWidget(label);
        row->addWidget(new QLineEdit, 1);
        w.resize(400, 60);
    }
    void show()
    {
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QCoreApplication::processEvents();
    }
};

TEST(ElidedLabel, LongValuesAreCutAtTheEndWithTheWholeTextInTheHint)
{
    app();
    const struct Case {
        QString text;
        bool cut;
    } cases[] = {
        {QStringLiteral("Ромашка"), false},
        {kLong, true},
        {QStringLiteral("ООО ") + kLong, true},
        {kLong + QStringLiteral("\nвторая строка"), true},
        {QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.left(20).toStdString());
        Window win;
        win.label->setText(c.text);
        win.show();
        EXPECT_LE(win.w.minimumSizeHint().width(), 400);
        EXPECT_LE(win.w.sizeHint().width(), 640);
        EXPECT_EQ(win.w.width(), 400);
        EXPECT_EQ(win.label->text(), c.text);
        EXPECT_EQ(win.label->isElided(), c.cut);
        EXPECT_EQ(win.label->toolTip(), c.cut ? c.text : QString());
        if (c.cut) {
            const QString shown = win.label->shownText();
            EXPECT_TRUE(shown.section('\n', 0, 0).endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(kLong.startsWith(shown.section('\n', 0, 0).chopped(1).section(' ', -1)));
            EXPECT_LE(win.label->fontMetrics().horizontalAdvance(shown.section('\n', 0, 0)), win.label->width());
        }
        // A short text in its place: whole, and the hint goes.
        win.label->setText(QStringLiteral("Ромашка"));
        QCoreApplication::processEvents();
        EXPECT_EQ(win.label->shownText(), QStringLiteral("Ромашка"));
        EXPECT_TRUE(win.label->toolTip().isEmpty());
    }
}

// A text set through a QLabel pointer is cut as well, and its hint is there
// when the user asks for it; a hint of the window's own stays.
TEST(ElidedLabel, TextsSetThroughTheBaseClassAndHintsOfTheWindow)
{
    app();
    Window win;
    win.show();
    static_cast<QLabel *>(win.label)->setText(kLong);
    QHelpEvent ask(QEvent::ToolTip, QPoint(5, 5), win.label->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(win.label, &ask);
    EXPECT_EQ(win.label->toolTip(), kLong);
    EXPECT_EQ(win.w.width(), 400);
    QToolTip::hideText();

    win.label->setToolTip(QStringLiteral("Дополнить список"));
    win.label->setText(kLong + QStringLiteral("Ж"));
    EXPECT_EQ(win.label->toolTip(), QStringLiteral("Дополнить список"));
    // A short text in a plain label's place shows as it is.
    win.label->setText(QStringLiteral("<b>Ромашка</b>"));
    QCoreApplication::processEvents();
    EXPECT_EQ(win.label->textFormat(), Qt::PlainText);
    EXPECT_EQ(win.label->shownText(), QStringLiteral("<b>Ромашка</b>"));
}

// A narrow column of buttons with captions the user chose: the caption is
// cut at its end (never at both), the button keeps the column's width, and
// the whole caption is the hint.
TEST(ElidedToolButton, CaptionsAreCutAtTheEndAndWholeInTheHint)
{
    app();
    for (const QString &caption : {QStringLiteral("Город"), QStringLiteral("Дополнительное поле номер один ") + kLong, kLong}) {
        SCOPED_TRACE(caption.left(20).toStdString());
        QWidget column;
        auto *v = new QVBoxLayout(&column);
        auto *b = new ElidedToolButton;
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setText(caption);
        v->addWidget(b);
        column.setFixedWidth(200);
        column.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
        EXPECT_LE(b->width(), 200);
        EXPECT_LE(b->minimumSizeHint().width(), 200);
        EXPECT_EQ(b->text(), caption);
        EXPECT_EQ(b->toolTip(), caption);
        const QString shown = b->shownText();
        if (caption.size() < 10) {
            EXPECT_EQ(shown, caption);
        } else {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(caption.startsWith(shown.chopped(1))) << shown.toStdString();
            EXPECT_LE(b->fontMetrics().horizontalAdvance(shown), b->width());
        }
    }
}

// The hint of a cut text is the whole text, wrapped: a name of 250 letters
// without a blank showed as one line cut at both edges of the screen.
TEST(WrappedHints, HintsShowTheWholeTextWrappedWithinTheScreen)
{
    app();
    Window win;
    win.show();
    const QString names = QString(20, QChar(u'Ж')) + QStringLiteral(" Иванович ").repeated(12);
    for (const QString &text : {kLong, names, kLong + QStringLiteral("\nвторая строка")}) {
        SCOPED_TRACE(text.left(20).toStdString());
        win.label->setText(text);
        QCoreApplication::processEvents();
        expectWholeHint(win.label, QPoint(5, 5), text);
    }
    // A hint is shown as it stands, marks and all.
    EXPECT_EQ(hintPlainText(std::make_unique<QLabel>(WrappedHintText(QStringLiteral("<b>A&B</b>"))).get()),
              QStringLiteral("<b>A&B</b>"));
    auto *b = new ElidedToolButton(&win.w);
    b->setText(kLong);
    b->resize(120, 24);
    expectWholeHint(b, QPoint(5, 5), kLong);
}

// A window of 400 px with a drop-down of staff names: a name of 100 or 250
// letters is cut at its end in the box and in its list, never widens the
// box or the window, and is whole in the hints of the box and of the item.
TEST(ElidedComboBox, LongItemsAreCutAndKeepTheWindowsWidth)
{
    app();
    const QString name100 = QStringLiteral("Константин ") + QString(89, QChar(u'Ю'));
    ASSERT_EQ(name100.size(), 100);
    QWidget w;
    auto *row = new QHBoxLayout(&w);
    row->addWidget(new QLabel(QStringLiteral("Ответственный")));
    auto *box = new ElidedComboBox;
    row->addWidget(box, 1);
    box->addItems({QStringLiteral("Иванов"), name100, kLong});
    w.resize(400, 60);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const int hint = box->sizeHint().width();
    EXPECT_LE(hint, box->fontMetrics().averageCharWidth() * 70);
    EXPECT_LE(w.minimumSizeHint().width(), 400);
    for (int i = 0; i < box->count(); ++i) {
        const QString text = box->itemText(i);
        SCOPED_TRACE(text.left(20).toStdString());
        box->setCurrentIndex(i);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.width(), 400);
        EXPECT_EQ(box->currentText(), text);
        EXPECT_EQ(box->itemData(i, Qt::ToolTipRole).toString(), text);
        const QString shown = box->shownText();
        if (i == 0) {
            EXPECT_EQ(shown, text);
            EXPECT_TRUE(box->toolTip().isEmpty());
            continue;
        }
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(text.startsWith(shown.chopped(1))) << shown.toStdString();
        EXPECT_LT(box->fontMetrics().horizontalAdvance(shown), box->width());
        EXPECT_EQ(box->toolTip(), text);
        expectWholeHint(box, QPoint(5, 5), text);
    }
    // Items added later do not widen it either, and have their hints.
    box->addItem(kLong + kLong);
    box->setItemText(0, QStringLiteral("Петров"));
    EXPECT_EQ(box->sizeHint().width(), hint);
    EXPECT_EQ(box->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("Петров"));
    EXPECT_EQ(box->itemData(3, Qt::ToolTipRole).toString(), kLong + kLong);

    // The open list: within the window's width, on the screen, long items cut
    // at their end and whole in their hints.
    box->showPopup();
    QAbstractItemView *list = box->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    const QRect popup = list->window()->geometry();
    EXPECT_LE(popup.width(), w.width());
    EXPECT_LE(popup.right(), w.mapToGlobal(QPoint(w.width() - 1, 0)).x());
    EXPECT_TRUE(box->screen()->geometry().contains(popup));
    EXPECT_EQ(list->textElideMode(), Qt::ElideRight);
    // Drawn as list items, which follow the list's way of cutting (menu
    // items are cut in the middle).
    EXPECT_TRUE(qobject_cast<QStyledItemDelegate *>(list->itemDelegate()));
    const QRect item = list->visualRect(box->model()->index(2, 0));
    EXPECT_LE(item.width(), list->viewport()->width());
    expectWholeHint(list->viewport(), item.center(), kLong);
    box->hidePopup();
}

}  // namespace
