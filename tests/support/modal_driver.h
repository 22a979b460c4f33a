// Drives modal windows in tests: each step runs on the next modal window
// that opens (in the order they open), after its exec() has started.  Every
// opening counts, the same window opened again included, however quickly it
// closes and reopens.  A window that opens with no step left, or stays open
// after its step, is the window watch's (modalwatch.h): the test fails
// within seconds naming it.  Steps that never found their window fail the
// test when the driver goes.
#pragma once

#include "modalwatch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <string>

namespace qztest {

class ModalDriver : public QObject {
public:
    ModalDriver() { qApp->installEventFilter(this); }
    ~ModalDriver() override
    {
        qApp->removeEventFilter(this);
        for (const Step &s : steps_)
            ADD_FAILURE() << "The window of a test step never opened (" << s.expected << ")";
    }
    // fn receives the modal window.
    void then(std::function<void(QWidget *)> fn) { steps_.push_back({std::move(fn), "any modal window"}); }
    template <class T> void thenAs(std::function<void(T *)> fn)
    {
        steps_.push_back({[fn](QWidget *w) {
                              T *t = qobject_cast<T *>(w);
                              if (!t) {
                                  ADD_FAILURE() << "Unexpected modal window " << windowName(w).toStdString()
                                                << " where " << T::staticMetaObject.className() << " was to open";
                                  w->close();
                                  return;
                              }
                              fn(t);
                          },
                          T::staticMetaObject.className()});
    }
    bool done() const { return steps_.empty(); }
    // Takes the steps left back (a test whose window must not open) and
    // says how many there were.
    std::size_t takeBackSteps()
    {
        const std::size_t n = steps_.size();
        steps_.clear();
        return n;
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() != QEvent::Show || e->spontaneous() || !o->isWidgetType() || steps_.empty())
            return false;
        auto *w = static_cast<QWidget *>(o);
        if (!w->isWindow() || !(w->isModal() || w->testAttribute(Qt::WA_ShowModal)) || closesItself(w))
            return false;
        Step s = std::move(steps_.front());
        steps_.pop_front();
        QPointer<QWidget> p(w);
        // Runs in the window's own event loop, once it has started and the
        // window has the keyboard, as a person starts on it.
        QTimer::singleShot(0, w, [fn = std::move(s.fn), p] {
            if (!p)
                return;
            StepInWindow working(p);
            waitForActivation(p);
            if (p)
                fn(p);
        });
        return false;
    }

private:
    // The activation is an event of the window system that may come after
    // the step's own: waited for (the window watch's timer wakes the wait),
    // five seconds at most.
    static void waitForActivation(const QPointer<QWidget> &p)
    {
        QElapsedTimer t;
        t.start();
        while (p && p->isVisible() && !p->isActiveWindow() && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (p && p->isVisible() && !p->isActiveWindow())
            std::fprintf(stderr, "The window %s did not become active; its step runs all the same.\n",
                         windowName(p).toLocal8Bit().constData());
    }

    struct Step {
        std::function<void(QWidget *)> fn;
        std::string expected;
    };
    std::deque<Step> steps_;
};

}  // namespace qztest
