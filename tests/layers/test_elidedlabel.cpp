// Labels and tool buttons that show data: a long value (250 characters
// without a blank) is cut at its end and never widens the window; the hint
// holds the whole text.
#include "elidedlabel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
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

}  // namespace
