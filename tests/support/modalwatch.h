// The window watch of every test program: a modal window that waits in its
// own event loop while no test step works in it fails the test within
// seconds, naming the window, and is closed so that the program goes on and
// ends (instead of sitting there until the runner's time-out).
#pragma once

#include <QPointer>
#include <QWidget>

namespace qztest {

// How long a modal window may wait with no step working in it: ten seconds,
// or QZ_TEST_WINDOW_PATIENCE_MS.
int windowPatienceMs();
// For the watch's own tests.
void setWindowPatienceMs(int ms);

// Held by a test step while it works in a window: the watch leaves that
// window be for as long as the step runs.
class StepInWindow {
public:
    explicit StepInWindow(QWidget *w);
    ~StepInWindow();
    StepInWindow(const StepInWindow &) = delete;
    StepInWindow &operator=(const StepInWindow &) = delete;

private:
    QPointer<QWidget> w_;
};

// Windows the program closes by itself when its work is done (the progress
// window): no step is owed to them.
bool closesItself(const QWidget *w);

// "TClass «title»", as failures name a window.
QString windowName(const QWidget *w);

}  // namespace qztest
