// The real message box, as the program shows it (offscreen).
#include "dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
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

TEST(MessageBox, ShowsValuesAsPlainTextAndAnswers)
{
    app();
    // A value from a file or a peer that looks like markup is shown as it is.
    const QString text = QStringLiteral("Клиент <b>ООО \"Ромашка\"</b> <img src=\"/etc/x.png\"> уже есть");
    Qt::TextFormat format = Qt::AutoText;
    QString shownText;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        format = box->textFormat();
        shownText = box->text();
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(dlg::show(dlg::Kind::YesNo, QStringLiteral("Подтверждение"), text), dlg::Answer::No);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(shownText, text);
}

// Enter presses the default button the question names: "Нет" where that is
// the safe answer, "Да" otherwise.
TEST(MessageBox, EnterPressesTheDefaultButton)
{
    app();
    for (dlg::Answer def : {dlg::Answer::No, dlg::Answer::Yes}) {
        QTimer::singleShot(0, [] {
            QWidget *box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            QApplication::sendEvent(box, &press);
        });
        EXPECT_EQ(dlg::show(dlg::Kind::YesNo, QStringLiteral("Подтверждение"), QStringLiteral("Выйти?"), def), def);
    }
}

}  // namespace
