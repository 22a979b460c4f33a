// The main window's watch over its connection: a server that stopped or a
// network that dropped is noticed on the first statement that fails, said
// once, and the user may connect again without restarting the program.
#include "mainform.h"

#include "dialogs.h"
#include "globals.h"
#include "serverform.h"
#include "trace.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

void TMainForm::WatchConnection()
{
    QPointer<TMainForm> self(this);
    fb::setConnectionLostHook([self](const fb::Error &) {
        // Any thread: hand it to the window's own.
        if (!self || self->lossOpen_ || self->lossQueued_.exchange(true))
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->ConnectionLost();
            },
            Qt::QueuedConnection);
    });
    // Any successful connect (here, from the server window, another
    // database) ends a loss.
    auto previous = FIB_DB.afterConnect;
    FIB_DB.afterConnect = [this, previous](fb::Database &db) {
        lossOpen_ = false;
        if (previous)
            previous(db);
    };
}

void TMainForm::ConnectionLost()
{
    if (lossOpen_) {
        lossQueued_ = false;
        return;
    }
    // Not on top of a message box that is still open (the failing command's
    // own report): once it is closed.
    if (QApplication::activeModalWidget()) {
        QPointer<TMainForm> self(this);
        QTimer::singleShot(200, this, [self] {
            if (self)
                self->ConnectionLost();
        });
        return;
    }
    // Was it this window's connection (the e-mail sender has one of its
    // own)?
    if (FIB_DB.connected()) {
        try {
            fb::Transaction tr(FIB_DB, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
            fb::Query q(FIB_DB, tr);
            q.setSQL(QStringLiteral("select 1 from rdb$database"));
            q.execQuery();
            q.close();
            tr.commit();
            lossQueued_ = false;
            return;
        } catch (const fb::Error &e) {
            if (!e.connectionLost()) {
                lossQueued_ = false;
                return;
            }
        }
    }
    lossOpen_ = true;
    lossQueued_ = false;
    FIB_DB.abandon();
    QZ_TRACE("connection to the database lost");
    const bool net = DatabaseMode == QLatin1String("net");
    const QString text =
        net ? QStringLiteral("Связь с сервером базы данных потеряна: сервер остановлен или сеть недоступна.\n"
                             "Изменения, которые не удалось сохранить, не записаны.\n\n"
                             "Подключиться к серверу заново?")
            : QStringLiteral("Связь с базой данных потеряна.\n"
                             "Изменения, которые не удалось сохранить, не записаны.\n\n"
                             "Открыть базу данных заново?");
    if (!dlg::yesNo(text, QStringLiteral("Нет связи с базой данных")))
        return;  // said once; the menu connects again
    ReconnectDatabase();
}

bool TMainForm::ReconnectDatabase(bool sameServer, bool quiet)
{
    const bool net = DatabaseMode == QLatin1String("net");
    if (net && !sameServer) {
        // The server window, as from the menu; it refreshes the lists.
        N_ServerClick();
        return FIB_DB.connected();
    }
    const SessionState session = captureSession();
    try {
        FIB_DB.abandon();
        if (net) {
            if (!ConnectAskingServerPassword(FIB_DB, this))
                return false;
        } else {
            FIB_DB.connect();
        }
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
        if (FIB_DB.connected())
            FIB_DB.abandon();
        if (!quiet)
            dlg::error(QStringLiteral("Не удалось открыть базу данных %1:\n%2").arg(FIB_DB.databaseName(), e.message()));
        return false;
    }
    // The same database and user: the new attachment learns who works.
    resumeLogin(session, false);
    RefreshAfterReconnect(QString());
    ShowClientCount();
    return true;
}
