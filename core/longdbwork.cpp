#include "longdbwork.h"

#include "progressgeneral.h"
#include "trace.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>

namespace {

// What the worker and the window share; the worker writes the outcome
// before it sets finished.
struct Shared {
    std::atomic<int> steps{0};
    std::atomic<bool> committing{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> stop{false};
    qint64 result = 0;
    bool failed = false;
    // The failure with its codes (a row held elsewhere is told by them).
    std::optional<fb::Error> error;
};

const QString kCommitStep = QStringLiteral("Сохранение изменений в базе данных...");

// The progress window stays while the work runs: Esc and its closing are
// not for it then.
class KeepOpen : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::Close) {
            e->ignore();
            return true;
        }
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape)
            return true;
        return QObject::eventFilter(watched, e);
    }
};

// beforeCommit: called on the worker's thread once the work is done and
// its commit begins.
void runWork(const std::shared_ptr<Shared> &shared, fb::Database &db, const QStringList &tpb, const LongDbWork &work,
             const std::function<void()> &beforeCommit = {})
{
    try {
        db.connect();
        {
            fb::Transaction tr(db, tpb);
            tr.start();
            try {
                const qint64 r = work(db, tr, [shared] {
                    if (shared->stop.load())
                        throw fb::Error(QStringLiteral("Работа прервана: программа завершается. Ничего не изменено."));
                    ++shared->steps;
                });
                shared->committing = true;
                if (beforeCommit)
                    beforeCommit();
                tr.commit();
                shared->result = r;
            } catch (...) {
                try {
                    if (tr.active())
                        tr.rollback();
                } catch (...) {
                }
                throw;
            }
        }
        db.disconnect();
    } catch (const fb::Error &e) {
        shared->failed = true;
        shared->error = e;
    } catch (const std::exception &e) {
        shared->failed = true;
        shared->error = fb::Error(QString::fromUtf8(e.what()));
    } catch (...) {
        shared->failed = true;
        shared->error = fb::Error(QStringLiteral("Неизвестная ошибка"));
    }
    try {
        db.disconnect();
    } catch (...) {
    }
    shared->finished = true;
}

}  // namespace

struct LongWorkWindow::State {
    QPointer<TProgressGeneralFrm> p;
    QString oldTitle, oldLabel;
    QString step;  // the named step shown, empty while the steps count
    bool secondBar = false;
    Qt::WindowModality oldModality = Qt::NonModal;
    KeepOpen keepOpen;
    int total = 0;
    int done = 0;
    QElapsedTimer sincePump;
};

LongWorkWindow::LongWorkWindow(QWidget *owner, const QString &caption, int totalSteps) : d(std::make_unique<State>())
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TProgressGeneralFrm *p = EnsureProgressGeneralFrm(owner);
    d->p = p;
    d->oldTitle = p->windowTitle();
    d->oldLabel = p->Label1->text();
    d->secondBar = !p->ProgressBar1->isHidden();
    d->oldModality = p->windowModality();
    d->total = totalSteps;
    p->installEventFilter(&d->keepOpen);
    p->setWindowTitle(caption);
    p->TotalSteps = totalSteps;
    p->StepsDone = 0;
    p->MainProgress->setRange(0, 100);
    p->MainProgress->setValue(0);
    p->ProgressBar1->hide();
    if (p->isVisible())
        p->hide();  // modality changes only on a hidden window
    p->setWindowModality(Qt::ApplicationModal);
    p->show();
    p->raise();
    // What the closed question covered is painted again before the work.
    QCoreApplication::processEvents();
    d->sincePump.start();
}

LongWorkWindow::~LongWorkWindow()
{
    if (TProgressGeneralFrm *p = d->p) {
        p->removeEventFilter(&d->keepOpen);
        p->hide();
        p->setWindowModality(d->oldModality);
        p->setWindowTitle(d->oldTitle);
        p->Label1->setText(d->oldLabel);
        p->MainProgress->setRange(0, 100);
        p->ProgressBar1->setVisible(d->secondBar);
    }
    QApplication::restoreOverrideCursor();
}

void LongWorkWindow::show(int done)
{
    d->done = done;
    TProgressGeneralFrm *p = d->p;
    if (!p)
        return;
    p->StepsDone = done;
    const int pos = d->total > 0 ? static_cast<int>(std::lround(100.0 * done / d->total)) : 0;
    p->MainProgress->setValue(std::clamp(pos, 0, 100));
}

void LongWorkWindow::showStep(const QString &text)
{
    if (d->step == text)
        return;
    d->step = text;
    TProgressGeneralFrm *p = d->p;
    if (!p)
        return;
    p->Label1->setText(text);
    // No count to show: the bar runs as a busy indicator.
    p->MainProgress->setRange(0, 0);
}

QString LongWorkWindow::stepText() const
{
    return d->step;
}

void LongWorkWindow::step()
{
    show(d->done + 1);
    if (d->sincePump.elapsed() >= 50 || d->done >= d->total) {
        QCoreApplication::processEvents();
        d->sincePump.restart();
    }
}

qint64 RunLongDbWork(QWidget *owner, fb::Database &main, const QStringList &tpb, const QString &caption,
                     int totalSteps, const LongDbWork &work)
{
    auto shared = std::make_shared<Shared>();
    auto db = std::make_shared<fb::Database>();
    db->setDatabaseName(main.databaseName());
    db->setUser(main.user());
    db->setPassword(main.password());
    db->setCharset(main.charset());
    db->setSqlDialect(3);
    // What the work writes is the program's own, not another user's change.
    db->shareWriteJournal(main);

    LongWorkWindow window(owner, caption, totalSteps);
    // The commit of a large change takes its time after the last step: it
    // is shown as a step of its own.
    auto showSteps = [&window, shared] {
        window.show(shared->steps.load());
        if (shared->committing.load() && !shared->finished.load())
            window.showStep(kCommitStep);
    };

    if (NoThreadsSwitch) {
        runWork(shared, *db, tpb, work, [&showSteps] {
            showSteps();
            QCoreApplication::processEvents();
        });
    } else {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(100);
        QObject::connect(&poll, &QTimer::timeout, &loop, showSteps);
        poll.start();
        QPointer<QEventLoop> guard(&loop);
        std::thread worker([shared, db, tpb, work, guard] {
            runWork(shared, *db, tpb, work);
            if (auto *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app,
                    [guard] {
                        if (guard)
                            guard->quit();
                    },
                    Qt::QueuedConnection);
        });
        // The loop ends when the worker is through, or earlier when the
        // program ends its loops: the work is then cut and waited for.
        if (!shared->finished.load())
            loop.exec();
        if (!shared->finished.load()) {
            shared->stop = true;
            db->cancelOperation();
        }
        worker.join();
    }
    window.show(shared->steps.load());
    if (shared->failed)
        throw *shared->error;
    return shared->result;
}
