// Long database work of the interface (a change or deletion of many clients
// at once) away from the interface thread: it runs on a worker thread over
// a connection of its own, in one transaction, while the calling thread
// shows the shared progress window with the wait cursor and keeps handling
// its events.
#pragma once

#include "fbdb.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;
class TProgressGeneralFrm;

// The shared progress window, modal and titled caption, with the wait
// cursor, for as long as the object lives; both come back as they were.
// The window is shown and the windows under a closed question painted
// again before the constructor returns.
class LongWorkWindow {
public:
    LongWorkWindow(QWidget *owner, const QString &caption, int totalSteps);
    ~LongWorkWindow();
    LongWorkWindow(const LongWorkWindow &) = delete;
    LongWorkWindow &operator=(const LongWorkWindow &) = delete;

    // Shows done steps of the total.
    void show(int done);
    // For work on the interface thread itself: one more step done; the
    // window is updated and the events handled now and then.
    void step();
    // Shows a named step that has no count (the commit of the work): the
    // text in place of the window's line, the bar as a busy indicator.
    void showStep(const QString &text);
    QString stepText() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

// Counts one step of the work done (any thread).
using LongDbWorkStep = std::function<void()>;
// The work: statements on db within tr; returns what its caller counts (the
// rows it changed).  An exception rolls everything back.
using LongDbWork = std::function<qint64(fb::Database &db, fb::Transaction &tr, const LongDbWorkStep &step)>;

// Runs work on a new connection to main's database (same name, login and
// character set) in one transaction with the parameters tpb, and commits it.
// Meanwhile the progress window, titled caption and modal, shows the steps
// done of totalSteps, then the commit as the step "Сохранение изменений в
// базе данных...", and the calling thread's events are handled.  Returns
// the work's result once the commit is through; a failure (the transaction
// rolled back) is raised here as the fb::Error of the work, its codes kept
// (Error::lockConflict() tells a row held at another workstation).  Under
// the switch "nt" the work runs inline after the window is shown.
qint64 RunLongDbWork(QWidget *owner, fb::Database &main, const QStringList &tpb, const QString &caption,
                     int totalSteps, const LongDbWork &work);
