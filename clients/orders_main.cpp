// The card's orders in the main window: the open orders ("Заказы") and the
// done ones ("История заказов"), their grids and commands.
#include "captions.h"
#include "dialogs.h"
#include "globals.h"
#include "mainform.h"
#include "orders.h"
#include "products.h"
#include "reflists.h"
#include "trace.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Both checks must hold: staff id 1 and exactly this name. Staff member 1 under another name, or
// another id carrying this name, is not taken as administrator.
bool isAdministrator()
{
    return CurrentStaffId == 1 && CurrentStaffName == QStringLiteral("Администратор");
}

// Appends the client and status conditions directly after the shared order select, so that select
// must end with no where clause of its own. The whole is then wrapped in an outer select. done
// keeps the rows with status 4, the status ADoOrderExecute writes; otherwise every other status is
// kept. The :id_client parameter is filled by ReopenClientOrders.
QString clientOrdersSQL(bool done)
{
    return "select * from (\n" + OrderRowSelect() + "\nwhere\n  orders.id_client = :id_client\n" +
           (done ? QStringLiteral("  and orders.id_status = 4\n") : QStringLiteral("  and orders.id_status <> 4\n")) +
           ")";
}

// The columns are cleared first, so running this again rebuilds the grid with no duplicates. The
// history grid passes withStatus false because it only holds status-4 rows, so its status column
// is hidden. PO is shown through POText: 1 gives "ПО", 0 gives "-", null gives an empty cell.
void addOrderColumns(TDBGridEh *g, bool withStatus)
{
    struct C {
        const char *field;
        const char *title;
        int width;
    };
    static const C cols[] = {
        {"ID_ORDER", "Номер заказа", 80},      {"CATEGORY", "Категория", 120},
        {"PRODUCT_SHORT", "Краткое наименование", 140}, {"PRODUCT", "Полное название", 220},
        {"QUANTITY", "Количество", 70},        {"PRICE", "Цена", 80},
        {"PO", "ПО", 40},                      {"AUTHOR", "Автор заказа", 140},
        {"STATUS", "Статус", 100},             {"ORDER_NOTE", "Примечание", 200},
    };
    g->SetReadOnly(true);
    g->Columns().Clear();
    for (const C &c : cols) {
        TColumnEh *col = g->Columns().Add(QString::fromLatin1(c.field), QString::fromUtf8(c.title));
        col->SetWidth(c.width);
        if (QLatin1String(c.field) == QLatin1String("PRICE"))
            col->SetDisplayFormat(QStringLiteral("#,###.##"));
        if (!withStatus && QLatin1String(c.field) == QLatin1String("STATUS"))
            col->SetVisible(false);
    }
    g->SetFieldGetText("PO", [](const QVariant &v, int) { return POText(v); });
}

// A field with no column in the grid is passed over without error.
void setColumnVisible(TDBGridEh *g, const char *field, bool on)
{
    if (TColumnEh *c = g->FindColumnByName(QString::fromLatin1(field)))
        c->SetVisible(on);
}

}  // namespace

// Order matters here. The datasets get their SQL and handlers before the grids are bound to them.
// The actions exist before the buttons, the observer and ADoOrderUpdate refer to them. The menu
// item is registered before qOrdersClient_historyAfterScroll looks it up by name.
void TMainForm::SetupOrderCommands()
{
    // The two lists differ only in their name and the done flag. Both get the same delete
    // statement, auto-commit and write guard.
    for (auto [ds, name, done] : {std::tuple{&qOrdersClient, "qOrdersClient", false},
                                  std::tuple{&qOrdersClient_history, "qOrdersClient_history", true}}) {
        ds->objectName = QString::fromLatin1(name);
        ds->setSelectSQL(clientOrdersSQL(done));
        ds->setDeleteSQL("delete from ORDERS where ID_ORDER = :OLD_ID_ORDER");
        ds->setAutoCommit(true);
        InstallRefWriteGuard(*ds);
    }
    // Deleting an open order asks for confirmation in its beforeDelete. In the history, the
    // question is asked earlier by Item_menu_Del_order_historyClick, so beforeDelete only checks
    // the write right.
    qOrdersClient.beforeDelete = [this](fb::DataSet &) { qOrdersClientBeforeDelete(); };
    qOrdersClient_history.beforeDelete = [](fb::DataSet &) { RequireRefWrite(); };
    // Scrolling, opening and deleting all re-evaluate whether the history menu item may be used.
    qOrdersClient_history.afterScroll = [this](fb::DataSet &) { qOrdersClient_historyAfterScroll(); };
    qOrdersClient_history.afterOpen = [this](fb::DataSet &) { qOrdersClient_historyAfterScroll(); };
    qOrdersClient_history.afterDelete = [this](fb::DataSet &) { qOrdersClient_historyAfterScroll(); };

    dbgOrdersClient->SetDataSet(&qOrdersClient);
    addOrderColumns(dbgOrdersClient, true);
    dbgOrdersClient->OnDblClick = [this] { RunRefAction([this] { dbgOrdersClientDblClick(); }); };
    dbgOrdersClient_history->SetDataSet(&qOrdersClient_history);
    addOrderColumns(dbgOrdersClient_history, false);
    dbgOrdersClient_history->OnDblClick = [this] { RunRefAction([this] { dbgOrdersClient_historyDblClick(); }); };

    // The card's order buttons under the open orders.
    auto makeAction = [this](const char *name, const QString &text, std::function<void()> fn) {
        auto *a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [fn] { RunRefAction(fn); });
        return a;
    };
    AOrderAdd = makeAction("AOrderAdd", QStringLiteral("Новый заказ"), [this] { AOrderAddExecute(); });
    ADoOrder = makeAction("ADoOrder", QStringLiteral("Выполнить заказ"), [this] { ADoOrderExecute(); });
    AOrderDelete = makeAction("AOrderDelete", QStringLiteral("Отменить заказ"), [this] { AOrderDeleteExecute(); });
    // Without a Panel6 control the actions still exist, but no buttons are made for them.
    if (QWidget *panel6 = control("Panel6")) {
        auto *row = new QWidget(panel6);
        row->setObjectName(QStringLiteral("Panel_order_buttons"));
        auto *rl = new QHBoxLayout(row);
        rl->setContentsMargins(0, 0, 0, 0);
        auto button = [&](const char *name, const QString &text, QAction *a) {
            auto *b = new QPushButton(text, row);
            named(b, QString::fromLatin1(name));
            // Each button mirrors its action's enabled state: it copies the state once now and
            // again on every changed signal.
            connect(b, &QPushButton::clicked, a, &QAction::trigger);
            connect(a, &QAction::changed, b, [a, b] { b->setEnabled(a->isEnabled()); });
            b->setEnabled(a->isEnabled());
            rl->addWidget(b);
        };
        button("bAddOrder", QStringLiteral("Новый заказ"), AOrderAdd);
        button("bDoOrder", QStringLiteral("Заказ выполнен"), ADoOrder);
        button("bDelOrder", QStringLiteral("Отменить заказ"), AOrderDelete);
        rl->addStretch();
        // The row is placed at the top only when Panel6 has a vertical layout; otherwise it is
        // parented to Panel6 but not laid out.
        if (auto *vl = qobject_cast<QVBoxLayout *>(panel6->layout()))
            vl->insertWidget(0, row);
    }
    // The observer may run while the window is taken down (the list closes
    // then): it touches only the action and the list.
    qOrdersClient.addObserver([a = QPointer<QAction>(ADoOrder), ds = &qOrdersClient](fb::DataSet::Change, int) {
        // The condition must stay the same as in ADoOrderUpdate. The QPointer skips the update
        // once the action is gone.
        if (a)
            a->setEnabled(ds->active() && !ds->deleteSQL().isEmpty() && !RefReadOnlyUser() && !ds->isEmpty());
    });
    // The observer only reacts to later changes, so the starting state is set here.
    ADoOrderUpdate();

    // The menu and its item are stored by name in controls_ and actions_, which is where action()
    // finds the item.
    auto *pm = new QMenu(this);
    pm->setObjectName(QStringLiteral("PopupMenu_Order_hystory"));
    controls_.insert(pm->objectName(), pm);
    QAction *del = pm->addAction(QStringLiteral("Удалить из истории событий"));
    del->setObjectName(QStringLiteral("Item_menu_Del_order_history"));
    actions_.insert(del->objectName(), del);
    connect(del, &QAction::triggered, this, [this] { RunRefAction([this] { Item_menu_Del_order_historyClick(); }); });
    dbgOrdersClient_history->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dbgOrdersClient_history, &QWidget::customContextMenuRequested, this,
            [this, pm](const QPoint &p) { pm->popup(dbgOrdersClient_history->viewport()->mapToGlobal(p)); });
    qOrdersClient_historyAfterScroll();

    // The card's lists follow the client: chained to the card refresh.
    auto previous = onCardRefresh;
    // The previous card handler runs first, then both order lists are reopened for the new client.
    onCardRefresh = [this, previous](int idClient) {
        if (previous)
            previous(idClient);
        ReopenClientOrders(idClient);
    };
    ApplyOrderGridsEdition();
}

void TMainForm::ApplyOrderGridsEdition()
{
    // For example, CustomerEdition 2 shows the PO column in both grids; any other edition hides
    // it.
    const bool po = PurchaseOrderEdition();
    setColumnVisible(dbgOrdersClient, "PO", po);
    setColumnVisible(dbgOrdersClient_history, "PO", po);
}

void TMainForm::ReopenClientOrders(int idClient)
{
    // Each list is closed before its parameter changes, so the new client id takes effect when it
    // reopens.
    for (fb::DataSet *ds : {&qOrdersClient, &qOrdersClient_history}) {
        ds->close();
        ds->setParam("id_client", idClient);
        ds->open();
    }
}

// Nothing opens without an active, non-empty client card. Key 0 asks for a new order. The list is
// reopened whatever the editor returns.
void TMainForm::AOrderAddExecute()
{
    RequireRefWrite();
    if (!QueryClients_Update.active() || QueryClients_Update.isEmpty())
        return;
    int key = 0;
    ExecuteOrdersEdit(1, key);
    RefReopenDataSet(qOrdersClient, "ID_ORDER");
}

void TMainForm::dbgOrdersClientDblClick()
{
    if (!qOrdersClient.active() || qOrdersClient.isEmpty())
        return;
    int key = qOrdersClient.fieldByName("ID_ORDER").asInteger();
    // Mode 2 opens the current open order for editing.
    ExecuteOrdersEdit(2, key);
    RefReopenDataSet(qOrdersClient, "ID_ORDER");
}

void TMainForm::dbgOrdersClient_historyDblClick()
{
    // The clicked done order, shown as it stands.
    if (!qOrdersClient_history.active() || qOrdersClient_history.isEmpty())
        return;
    int key = qOrdersClient_history.fieldByName("ID_ORDER").asInteger();
    // viewOnly is true and nothing is saved, so the history list is not reopened.
    ExecuteOrdersEdit(2, key, true);
}

void TMainForm::ADoOrderUpdate()
{
    if (!ADoOrder)
        return;
    // The command needs an open, non-empty list with a delete statement and a user who is not
    // read-only.
    ADoOrder->setEnabled(qOrdersClient.active() && !qOrdersClient.deleteSQL().isEmpty() && !RefReadOnlyUser() &&
                         !qOrdersClient.isEmpty());
}

void TMainForm::ADoOrderExecute()
{
    // The state is recomputed because the action may be triggered before the observer has caught
    // up.
    ADoOrderUpdate();
    if (!ADoOrder->isEnabled())
        return;
    if (!dlg::yesNo(QStringLiteral("Вы уверены, что заказ выполнен?")))
        return;
    // Checked again after the question, because the list may have changed while it was being
    // asked.
    if (!qOrdersClient.active() || qOrdersClient.isEmpty())
        return;
    RequireRefWrite();
    const int id = qOrdersClient.fieldByName("ID_ORDER").asInteger();
    try {
        // Setting status 4 and IS_HISTORY moves the order out of the open list's select and into
        // the history's. A failed update is reported, and both lists are still reopened.
        ExecSQLP("update ORDERS set ID_STATUS = ?, IS_HISTORY = 1 where ID_ORDER = ?", {4, id});
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
    RefReopenDataSet(qOrdersClient, "ID_ORDER");
    RefReopenDataSet(qOrdersClient_history, "ID_ORDER");
}

void TMainForm::AOrderDeleteExecute()
{
    // remove() runs qOrdersClientBeforeDelete first, which can stop the delete by throwing.
    if (qOrdersClient.active() && !qOrdersClient.isEmpty())
        qOrdersClient.remove();
}

void TMainForm::qOrdersClientBeforeDelete()
{
    RequireRefWrite();
    EnsureLangStrings();
    // Any answer but Yes, Cancel included, aborts the delete through an AbortError with an empty
    // message.
    if (dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Подтверждение"), LangStrings->value("del-order")) !=
        dlg::Answer::Yes)
        throw AbortError(QString());
}

void TMainForm::Item_menu_Del_order_historyClick()
{
    if (!qOrdersClient_history.active() || qOrdersClient_history.isEmpty())
        return;
    if (!dlg::yesNo(QStringLiteral("Вы уверены, что хотите удалить событие?")))
        return;
    // The history's beforeDelete only checks the write right; confirmation was asked just above.
    qOrdersClient_history.remove();
}

void TMainForm::qOrdersClient_historyAfterScroll()
{
    QAction *item = action(QStringLiteral("Item_menu_Del_order_history"));
    if (!item)
        return;
    // The item is off on an empty list. Otherwise it is enabled unless UsersPrm is 1, in which
    // case only the administrator gets it. For example, UsersPrm 1 with staff 1 named
    // "Администратор" enables it, and UsersPrm 2 enables it for anyone.
    if (!qOrdersClient_history.active() || qOrdersClient_history.isEmpty())
        item->setEnabled(false);
    else
        item->setEnabled(UsersPrm != 1 || isAdministrator());
}
