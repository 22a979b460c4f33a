// A window's close asked for by the window system (the title bar's button,
// Alt+F4) while the program waits for work it cannot leave half-done (an
// outside program it started, a worker thread) and handles events
// meanwhile.  Answered there, the close would put its question under the
// windows of the work, or take the window down under the work.  While a
// hold lives such a close is held; once the last hold ends, each window
// that was asked to close is asked again, as the active window, with its
// question on top.  The end of the run by a signal never comes this way.
#pragma once

class QCloseEvent;
class QWidget;

class CloseRequestHold {
public:
    CloseRequestHold();
    ~CloseRequestHold();
    CloseRequestHold(const CloseRequestHold &) = delete;
    CloseRequestHold &operator=(const CloseRequestHold &) = delete;
};

// For a window's closeEvent: true when a hold lives and the close came from
// the window system; the event is then ignored and the window asked again
// after the hold.  False otherwise (the caller handles the close as ever).
bool HoldCloseRequest(QWidget *window, QCloseEvent *e);
