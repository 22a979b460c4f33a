#include "closehold.h"

#include "termsignals.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace {

int holds = 0;
QList<QPointer<QWidget>> held;

// Asks each held window again, once the calls under way have returned (the
// work that held them is then done with its windows).
void askAgain()
{
    const QList<QPointer<QWidget>> windows = std::exchange(held, {});
    for (const QPointer<QWidget> &w : windows) {
        if (!w)
            continue;
        QMetaObject::invokeMethod(
            w.data(),
            [w] {
                // A run ending by a signal closes its windows its own way.
                if (!w || !w->isVisible() || TerminationSignal())
                    return;
                // The question goes over the window the user works in.
                w->raise();
                w->activateWindow();
                w->close();
            },
            Qt::QueuedConnection);
    }
}

}  // namespace

CloseRequestHold::CloseRequestHold()
{
    ++holds;
}

CloseRequestHold::~CloseRequestHold()
{
    if (--holds == 0 && !held.isEmpty())
        askAgain();
}

bool HoldCloseRequest(QWidget *window, QCloseEvent *e)
{
    if (holds == 0 || !e->spontaneous())
        return false;
    e->ignore();
    if (!held.contains(window))
        held << window;
    return true;
}
