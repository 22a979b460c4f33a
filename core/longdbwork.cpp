#include "longdbwork.h"

#include "progressgeneral.h"
#include "trace.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace {

// What the worker and the window share; the worker writes the outcome
// before it sets finished.
struct Shared {
    std::atomic<int> steps{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> stop{false};
    qint64 result = 0;
    bool failed = false;
    QString error;
};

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

void runWork(const std::shared_ptr<Shared> &shared, fb::Database &db, const QStringList &tpb, const LongDbWork &work)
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
        shared->error = e.message();
    } catch (const std::exception &e) {
        shared->failed = true;
        shared->error = QString::fromUtf8(e.what());
    } catch (...) {
        shared->failed = true;
        shared->error = QStringLiteral("Неизвестная ошибка");
    }
    try {
        db.disconnect();
    } catch (...) {
    }
    shared->finished = true;
}

}  // namespace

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

    // The wait cursor and the progress window come back as they were in
    // every case.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TProgressGeneralFrm *p = EnsureProgressGeneralFrm(owner);
    const QString oldTitle = p->windowTitle();
    const bool secondBar = !p->ProgressBar1->isHidden();
    const Qt::WindowModality oldModality = p->windowModality();
    KeepOpen keepOpen;
    struct Restore {
        QPointer<TProgressGeneralFrm> p;
        QString title;
        bool secondBar;
        Qt::WindowModality modality;
        ~Restore()
        {
            if (p) {
                p->hide();
                p->setWindowModality(modality);
                p->setWindowTitle(title);
                p->ProgressBar1->setVisible(secondBar);
            }
            QApplication::restoreOverrideCursor();
        }
    } restore{p, oldTitle, secondBar, oldModality};
    p->installEventFilter(&keepOpen);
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

    auto showSteps = [p, shared, totalSteps] {
        const int done = shared->steps.load();
        p->StepsDone = done;
        const int pos = totalSteps > 0 ? static_cast<int>(std::lround(100.0 * done / totalSteps)) : 0;
        p->MainProgress->setValue(std::clamp(pos, 0, 100));
    };

    if (NoThreadsSwitch) {
        runWork(shared, *db, tpb, work);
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
    showSteps();
    if (shared->failed)
        throw fb::Error(shared->error);
    return shared->result;
}
