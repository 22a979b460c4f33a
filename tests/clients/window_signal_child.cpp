// The program as the user runs it (start-up, message loop, the end by a
// signal) with one of its windows open over unsaved work once its main
// window is up: the process that test_window_signal ends by a signal.
//
// Environment: QZ_HOME (the program folder), QZ_SIGNAL_WINDOW: "envelope"
// (the envelope window with its layout changed and not saved) or "city"
// (the city list with a new city typed and not yet posted) or "letters"
// (the letters of the template that qz.ini names, made as the tool button
// makes them; a template to convert keeps the program waiting for its
// converter, a stand-in of the test's own).  Before the
// window opens a column of the client grid is made 217 wide; "window open"
// goes to the error output once the window shows with its change.
#include "dbgrideh.h"
#include "envelopeform.h"
#include "mainform.h"
#include "reflists.h"
#include "startup.h"

#include <QApplication>
#include <QListWidget>
#include <QSpinBox>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

void say(const char *line)
{
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

// Once the window of type W is the modal one: the change, then the word.
template <class W> void changeWhenShown(TMainForm &form, std::function<void(W &)> change)
{
    auto *shown = new QTimer(&form);
    shown->setInterval(20);
    QObject::connect(shown, &QTimer::timeout, &form, [shown, change] {
        auto *w = qobject_cast<W *>(QApplication::activeModalWidget());
        if (!w || !w->isVisible())
            return;
        shown->stop();
        change(*w);
        say("window open");
    });
    shown->start();
}

void openWindow(TMainForm &form)
{
    form.DBGrid1->FindColumnByName(QStringLiteral("NAME_SMALL"))->SetWidth(217);
    const QByteArray window = qgetenv("QZ_SIGNAL_WINDOW");
    if (window == "envelope") {
        changeWhenShown<TWEnvlp>(form, [](TWEnvlp &w) {
            w.LBEnvlp->setCurrentRow(0);
            w.EAbsX->setValue(w.EAbsX->value() + 3);
        });
        form.ToolButton_EnvelopClick();
    } else if (window == "city") {
        changeWhenShown<TRefListForm>(form, [](TRefListForm &w) {
            w.Query.append();
            w.Query.fieldByName(QStringLiteral("CITY")).setValue(QStringLiteral("Сигнальск"));
        });
        form.RunReferenceListWindow(static_cast<int>(RefListKind::City), false);
    } else if (window == "letters") {
        form.ToolButton_LetterClick();
    }
}

}  // namespace

int main(int argc, char **argv)
{
    Startup.mainFormCreated = [](TMainForm &form) {
        // Once the main window is up and its message loop runs.
        auto *wait = new QTimer(&form);
        wait->setInterval(50);
        QObject::connect(wait, &QTimer::timeout, &form, [wait, &form] {
            if (!form.isVisible() || !form.FIB_DB.connected() || QThread::currentThread()->loopLevel() < 1)
                return;
            wait->stop();
            openWindow(form);
        });
        wait->start();
    };
    return RunProgram(argc, argv);
}
