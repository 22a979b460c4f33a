/*
 * Routes every event dispatch through a try block, so an exception thrown by a handler becomes a
 * report and never leaves notify. ReportEscapedException sorts the exception by type, writes a
 * trace line and shows at most one error box at a time.
 */
#include "guardedapp.h"

#include "dialogs.h"
#include "mainform.h"
#include "trace.h"

TGuardedApplication::TGuardedApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TGuardedApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        return ReportEscapedException(std::current_exception(), receiver);
    }
}

bool ReportEscapedException(std::exception_ptr error, QObject *receiver)
{
    // True while the error box is open. A report raised by the box's own events is then traced
    // only.
    static bool reporting = false;
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const AbortError &) {
        return false;
    } catch (const fb::Error &e) {
        text = e.message();
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("Неизвестная ошибка");
    }
    const QString where = receiver ? QString::fromLatin1(receiver->metaObject()->className()) + " " +
                                         receiver->objectName()
                                   : QString();
    QZ_TRACE(QStringLiteral("exception in an event handler (%1): %2").arg(where, text));
    if (reporting)
        return false;
    reporting = true;
    try {
        dlg::error(text);
    } catch (...) {
    }
    reporting = false;
    return false;
}
