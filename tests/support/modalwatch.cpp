#include "modalwatch.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qztest {

namespace {

std::vector<QPointer<QWidget>> &windowsInWork()
{
    static std::vector<QPointer<QWidget>> list;
    return list;
}

bool inWork(const QWidget *w)
{
    const auto &list = windowsInWork();
    return std::any_of(list.begin(), list.end(), [w](const QPointer<QWidget> &p) { return p == w; });
}

// The event-loop depth at which a window was last shown.
const char *const kShownAtLevel = "qztestShownAtLoopLevel";

// Looks at the active modal window a few times a second.  Only a window
// that waits in an event loop of its own counts, one started after it was
// shown (exec()): a window that work shows and pumps events under (a
// progress window), or that a test shows and works in from its own body,
// is not waiting for anybody.  And only while no step works in it; each
// opening of a window starts its clock anew.
class Watch : public QObject {
public:
    explicit Watch(QObject *parent) : QObject(parent)
    {
        qApp->installEventFilter(this);
        timer_.setInterval(250);
        connect(&timer_, &QTimer::timeout, this, &Watch::look);
        timer_.start();
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show && o->isWidgetType() && static_cast<QWidget *>(o)->isWindow())
            o->setProperty(kShownAtLevel, QThread::currentThread()->loopLevel());
        if ((e->type() == QEvent::Show || e->type() == QEvent::Hide) && o == window_)
            window_ = nullptr;
        return false;
    }

private:
    void look()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || closesItself(w) || inWork(w) ||
            QThread::currentThread()->loopLevel() <= w->property(kShownAtLevel).toInt()) {
            window_ = nullptr;
            return;
        }
        if (w != window_) {
            window_ = w;
            since_.start();
            closing_ = false;
            return;
        }
        if (closing_) {
            // It refused to close (a question, an ignored close event).
            w->hide();
            window_ = nullptr;
            return;
        }
        if (since_.elapsed() < windowPatienceMs())
            return;
        const QString name = windowName(w);
        std::fprintf(stderr, "The modal window %s waited %d ms with no test step left for it; it is closed.\n",
                     name.toLocal8Bit().constData(), windowPatienceMs());
        ADD_FAILURE() << "The modal window " << name.toStdString() << " stayed open with no test step left for it";
        closing_ = true;
        if (auto *d = qobject_cast<QDialog *>(w))
            d->reject();
        else
            w->close();
        if (!w->isVisible())
            window_ = nullptr;
    }

    QTimer timer_;
    QPointer<QWidget> window_;
    QElapsedTimer since_;
    bool closing_ = false;
};

void startWatch()
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        new Watch(QCoreApplication::instance());
}
// Every test program with a QApplication has the watch from its start.
Q_COREAPP_STARTUP_FUNCTION(startWatch)

}  // namespace

namespace {
int patienceMs = [] {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue("QZ_TEST_WINDOW_PATIENCE_MS", &ok);
    return ok && v > 0 ? v : 10000;
}();
}  // namespace

int windowPatienceMs()
{
    return patienceMs;
}

void setWindowPatienceMs(int ms)
{
    patienceMs = ms;
}

StepInWindow::StepInWindow(QWidget *w) : w_(w)
{
    windowsInWork().push_back(w_);
}

StepInWindow::~StepInWindow()
{
    auto &list = windowsInWork();
    for (auto it = list.end(); it != list.begin();) {
        --it;
        if (*it == w_) {
            list.erase(it);
            break;
        }
    }
    list.erase(std::remove_if(list.begin(), list.end(), [](const QPointer<QWidget> &p) { return p.isNull(); }),
               list.end());
}

bool closesItself(const QWidget *w)
{
    return w->inherits("TProgressGeneralFrm");
}

QString windowName(const QWidget *w)
{
    return QStringLiteral("%1 «%2»").arg(QString::fromLatin1(w->metaObject()->className()), w->windowTitle());
}

}  // namespace qztest
