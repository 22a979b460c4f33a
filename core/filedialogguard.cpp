#include "filedialogguard.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace {

const char *const kDialogProperty = "qzGuardedFileDialog";

void hideCompletions(QFileDialog *dialog)
{
    for (QLineEdit *e : dialog->findChildren<QLineEdit *>())
        if (QCompleter *c = e->completer())
            if (QAbstractItemView *popup = c->popup(); popup && popup->isVisible())
                popup->hide();
}

// Watches every file dialog as it is shown, and the name fields and
// completion lists of the dialogs it watches.
class FileDialogGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            if (auto *dialog = qobject_cast<QFileDialog *>(watched))
                watch(dialog);
            break;
        case QEvent::Hide:
            if (auto *dialog = qobject_cast<QFileDialog *>(watched))
                hideCompletions(dialog);
            break;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key != Qt::Key_Return && key != Qt::Key_Enter)
                break;
            // Enter takes the typed path (a folder is entered, a file
            // chosen): the list has done its work once the key is handled.
            const QVariant v = watched->property(kDialogProperty);
            if (!v.isValid())
                break;
            QPointer<QFileDialog> dialog(qobject_cast<QFileDialog *>(v.value<QObject *>()));
            if (dialog)
                QTimer::singleShot(0, dialog, [dialog] {
                    if (dialog)
                        hideCompletions(dialog);
                });
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    void watch(QFileDialog *dialog)
    {
        for (QLineEdit *e : dialog->findChildren<QLineEdit *>()) {
            QCompleter *c = e->completer();
            if (!c || e->property(kDialogProperty).isValid())
                continue;
            // The list has the keys while it is on the screen, the field
            // otherwise.
            for (QObject *o : {static_cast<QObject *>(e), static_cast<QObject *>(c->popup())}) {
                o->setProperty(kDialogProperty, QVariant::fromValue<QObject *>(dialog));
                o->installEventFilter(this);
            }
        }
    }
};

}  // namespace

void InstallFileDialogGuard(QCoreApplication &app)
{
    if (app.property("qzFileDialogGuard").toBool())
        return;
    app.setProperty("qzFileDialogGuard", true);
    app.installEventFilter(new FileDialogGuard(&app));
}
