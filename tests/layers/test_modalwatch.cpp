// The window watch and the modal-window driver of the tests: a window nobody
// answers fails the test naming it and is closed, every opening of a window
// gets its step, and a step whose window never opens fails.
#include "modal_driver.h"
#include "modalwatch.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QTest>
#include <gtest/gtest-spi.h>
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

class WindowWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        saved = qztest::windowPatienceMs();
        qztest::setWindowPatienceMs(300);
    }
    void TearDown() override { qztest::setWindowPatienceMs(saved); }
    int saved = 0;
};

// Says no to every close.
class Stubborn : public QDialog {
public:
    void reject() override {}

protected:
    void closeEvent(QCloseEvent *e) override { e->ignore(); }
};

TEST_F(WindowWatch, WindowNobodyAnswersFailsNamingItAndIsClosed)
{
    struct Case {
        const char *name;
        bool withStep;  // a step that looks at the window and leaves it open
    };
    for (const Case &c : {Case{"no step", false}, Case{"a step that leaves it open", true}}) {
        SCOPED_TRACE(c.name);
        QDialog d;
        d.setWindowTitle(QStringLiteral("Окно без ответа"));
        int result = -1;
        bool stepRan = false;
        {
            qztest::ModalDriver driver;
            if (c.withStep)
                driver.thenAs<QDialog>([&](QDialog *) { stepRan = true; });
            EXPECT_NONFATAL_FAILURE(result = d.exec(), "QDialog «Окно без ответа» stayed open");
        }
        EXPECT_EQ(stepRan, c.withStep);
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_FALSE(d.isVisible());
    }
}

TEST_F(WindowWatch, WindowThatRefusesToCloseIsHidden)
{
    Stubborn d;
    d.setWindowTitle(QStringLiteral("Не закрывается"));
    EXPECT_NONFATAL_FAILURE(d.exec(), "QDialog «Не закрывается» stayed open");
    EXPECT_FALSE(d.isVisible());
}

// A step that works in its window for longer than the watch's patience is
// left alone.
TEST_F(WindowWatch, StepWorkingInTheWindowIsLeftAlone)
{
    QDialog d;
    qztest::ModalDriver driver;
    bool visibleAtEnd = false;
    driver.thenAs<QDialog>([&](QDialog *w) {
        QTest::qWait(3 * qztest::windowPatienceMs());
        visibleAtEnd = w->isVisible();
        w->accept();
    });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    EXPECT_TRUE(visibleAtEnd);
    EXPECT_TRUE(driver.done());
}

// A modal window that work shows and pumps events under (as a progress
// window over a step's work) waits for nobody: it is left alone.
TEST_F(WindowWatch, WindowShownUnderWorkIsLeftAlone)
{
    QDialog form, progress;
    qztest::ModalDriver driver;
    bool visibleAtEnd = false;
    driver.thenAs<QDialog>([&](QDialog *w) {
        progress.setWindowModality(Qt::ApplicationModal);
        progress.show();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 3 * qztest::windowPatienceMs())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        visibleAtEnd = progress.isVisible();
        progress.hide();
        w->accept();
    });
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_TRUE(visibleAtEnd);
}

// The same window opened again and again, at once after it closed, and a
// window opened from a step: each opening runs the next step.
TEST_F(WindowWatch, EveryOpeningRunsTheNextStep)
{
    QDialog login, question;
    login.setWindowTitle(QStringLiteral("Вход"));
    question.setWindowTitle(QStringLiteral("Вопрос"));
    qztest::ModalDriver driver;
    QStringList seen;
    for (int i = 0; i < 5; ++i)
        driver.thenAs<QDialog>([&, i](QDialog *w) {
            seen << QStringLiteral("%1:%2").arg(w->windowTitle()).arg(i);
            if (i == 2)
                question.exec();  // the next step answers it
            w->accept();
        });
    int accepted = 0;
    for (int i = 0; i < 4; ++i)
        accepted += login.exec() == QDialog::Accepted;
    EXPECT_EQ(accepted, 4);
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(seen, QStringList({"Вход:0", "Вход:1", "Вход:2", "Вопрос:3", "Вход:4"}));
}

TEST_F(WindowWatch, StepWhoseWindowNeverOpensFails)
{
    EXPECT_NONFATAL_FAILURE(
        {
            qztest::ModalDriver driver;
            driver.thenAs<QFileDialog>([](QFileDialog *w) { w->reject(); });
        },
        "never opened (QFileDialog)");
}

// The wrong window for a step is named and closed.
TEST_F(WindowWatch, UnexpectedWindowIsNamedAndClosed)
{
    QDialog d;
    d.setWindowTitle(QStringLiteral("Другое окно"));
    qztest::ModalDriver driver;
    driver.thenAs<QFileDialog>([](QFileDialog *w) { w->reject(); });
    int result = -1;
    EXPECT_NONFATAL_FAILURE(result = d.exec(), "QDialog «Другое окно» where QFileDialog was to open");
    EXPECT_EQ(result, QDialog::Rejected);
}

}  // namespace
