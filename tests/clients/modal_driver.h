// Drives modal windows in tests: each step runs on the next modal window
// that opens (in the order they open), after its exec() has started.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

namespace qztest {

class ModalDriver {
public:
    ModalDriver()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    // fn receives the modal window.
    void then(std::function<void(QWidget *)> fn) { steps_.push_back(std::move(fn)); }
    template <class T> void thenAs(std::function<void(T *)> fn)
    {
        then([fn](QWidget *w) {
            T *t = qobject_cast<T *>(w);
            if (!t) {
                w->close();
                ADD_FAILURE() << "unexpected modal window " << w->metaObject()->className();
                return;
            }
            fn(t);
        });
    }
    bool done() const { return steps_.empty(); }

private:
    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || steps_.empty())
            return;
        for (const auto &s : seen_)
            if (s == w)
                return;
        seen_.push_back(w);
        auto fn = std::move(steps_.front());
        steps_.pop_front();
        QPointer<QWidget> p(w);
        QTimer::singleShot(0, [fn, p] {
            if (p)
                fn(p);
        });
    }

    QTimer timer_;
    std::deque<std::function<void(QWidget *)>> steps_;
    std::vector<QPointer<QWidget>> seen_;
};

}  // namespace qztest
