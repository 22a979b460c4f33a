// The failed-e-mail filter of the client list, the clearing of stored SMTP
// replies and the marking of a failed address on the client card.
#include "dbgrideh.h"
#include "dialogs.h"
#include "failedmailfilter.h"
#include "globals.h"
#include "longdbwork.h"
#include "mainform.h"
#include "trace.h"

#include <QAction>
#include <QApplication>
#include <QPalette>
#include <QSet>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include <stdexcept>

namespace {

// The placeholder comment in the client query's select text. MyFilter puts the mail filter
// condition at this point, and SetMailErrorFilter throws when the text lacks it.
const QString kMarker = QStringLiteral("/*mailErrorFilter*/");

// Wraps the button and menu handlers. Database errors and standard exceptions become an error box
// here; AbortError and any other type pass on to the application object.
template <class F> void reportErrors(F &&f)
{
    try {
        f();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    } catch (const std::exception &e) {
        dlg::error(QString::fromUtf8(e.what()));
    }
}

}  // namespace

void TMainForm::SetMailErrorFilter(const QString &mailingId)
{
    // 1.
    QToolButton *button = toolButton(QStringLiteral("BErrorsEMail"));
    // The button is reset first, so an empty mailing id or a failure further on leaves it disabled
    // and unchecked.
    button->setEnabled(false);
    button->setChecked(false);
    MailErrorFilterMailing = mailingId;
    // 2.
    if (!QueryClients.selectSQL().contains(kMarker, Qt::CaseInsensitive))
        throw fb::Error(QStringLiteral("/*mailErrorFilter*/ not found in QueryClients"));
    // 3.  The failed letters as a subselect: the statement stays small for
    // any number of them.
    QString condition;
    // An empty id clears the filter: the marker receives an empty condition, and the button stays
    // off.
    if (!mailingId.isEmpty()) {
        try {
            condition = FailedMailingCondition(mailingId);
        } catch (const std::invalid_argument &) {
            throw fb::Error(QStringLiteral("Неверный номер рассылки: ") + mailingId);
        }
        button->setEnabled(true);
        button->setChecked(true);
    }
    // 4.
    RereadClientList([&] {
        // Close, refilter and reopen run inside RereadClientList. The client count in the status
        // bar is refreshed after the reopen.
        QueryClients.close();
        MyFilter(QueryClients, kMarker, condition);
        QueryClients.open();
        ShowClientCount();
    });
}

void TMainForm::BErrorsEMailClick()
{
    // The button can only turn the filter off. It is enabled only while a mailing filter is on.
    SetMailErrorFilter(QString());
}

void TMainForm::NClientClearFilterClick()
{
    SetMailErrorFilter(QString());
}

void TMainForm::aSetEmailErrorFilterExecute()
{
    if (!SelectEmailErrorPicker)
        return;
    QString condition;
    // The picker returns 0 for a chosen condition and 2 for clearing the filter. Any other result
    // leaves the filter as it is.
    const int result = SelectEmailErrorPicker(this, condition);
    if (result == 2) {
        NClientClearFilterClick();
        return;
    }
    if (result != 0)
        return;
    QString filter;
    try {
        filter = ReplyCodeFilterCondition(condition);
    } catch (const std::invalid_argument &) {
        throw fb::Error(QStringLiteral("Неверное условие выбора ошибки рассылки"));
    }
    // Unlike SetMailErrorFilter, this reopens the query directly and leaves the button's enabled
    // and checked state unchanged.
    QueryClients.close();
    MyFilter(QueryClients, kMarker, filter);
    QueryClients.open();
    ShowClientCount();
}

void TMainForm::aSetEmailErrorFilterUpdate()
{
    TColumnEh *col = DBGrid1 ? DBGrid1->SelectedColumn() : nullptr;
    // The three commands show only while the grid's selected column is the email field, compared
    // without case. With no grid or no column, all three are hidden.
    const bool visible = col && col->FieldName().compare(QStringLiteral("email"), Qt::CaseInsensitive) == 0;
    for (const char *n : {"aSetEmailErrorFilter", "aNEmailFilterLineBottom", "aClearEmailError"})
        if (QAction *a = action(QString::fromLatin1(n)))
            a->setVisible(visible);
}

void TMainForm::aClearEmailErrorExecute()
{
    // Clearing the reply writes the clients and their contacts.
    if (!CheckClientWriteAllowed())
        return;
    // 1.
    const bool anySelected = DBGrid1->SelectedRows().Count() > 0;
    // 2.
    if (dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Предупреждение"),
                  QStringLiteral("Очистить информацию об ошибке?")) != dlg::Answer::Yes)
        return;
    // 3.
    if (!anySelected)
        DBGrid1->SelectedRows().SetCurrentRowSelected(true);
    // 4.  One statement per group of keys, so that no statement outgrows
    // what the server takes; all of them in one transaction, away from the
    // interface thread, so that a client held at another workstation leaves
    // every client as it was.
    QString all;
    QStringList ids;
    BuildInFilterFromGridSelection(QueryClients, DBGrid1->SelectedRows().List(), QStringLiteral("id_client"), all, ids);
    QVariantList keys;
    for (const QString &id : ids)
        keys << id.toLongLong();
    // Rounded up. For example, 250 keys with a group size of 100 give 3 batches, and that count is
    // passed as the number of progress steps.
    const int batches = static_cast<int>((keys.size() + InFilterGroupSize - 1) / InFilterGroupSize);
    try {
        RunLongDbWork(this, FIB_DB, WriteTransaction.params(), QStringLiteral("Очистка информации об ошибке"), batches,
                      [keys](fb::Database &db, fb::Transaction &tr, const LongDbWorkStep &step) -> qint64 {
                          // Each batch clears the reply fields of both tables with one statement
                          // that has a placeholder per key. It then reports one step of progress.
                          for (int start = 0; start < keys.size(); start += InFilterGroupSize) {
                              const QVariantList batch = keys.mid(start, InFilterGroupSize);
                              QStringList marks;
                              for (int i = 0; i < batch.size(); ++i)
                                  marks << QStringLiteral("?");
                              for (const char *table : {"CLIENTS", "CONTACTS"}) {
                                  fb::Query q(db, tr);
                                  q.setSQL(QStringLiteral("update %1 set SMTPREPLYCODE = null, SMTPREPLYSTATUS = null, "
                                                          "SMTPREPLYMESSAGE = null where ID_CLIENT in (%2)")
                                               .arg(QString::fromLatin1(table), marks.join(QStringLiteral(", "))));
                                  q.setParams(batch);
                                  q.execQuery();
                              }
                              step();
                          }
                          return 0;
                      });
    } catch (const fb::Error &e) {
        // Only a lock conflict is replaced with the explanatory message. Any other error goes on
        // unchanged.
        if (!e.lockConflict())
            throw;
        throw fb::Error(QStringLiteral("Один из выбранных клиентов (или его контактное лицо) сейчас изменяется на "
                                       "другом рабочем месте. Информация об ошибке не очищена ни у одного клиента: "
                                       "повторите попытку чуть позже."));
    }
    // 5.  The same clients stay selected and current.
    const QVariant current = QueryClients.active() && !QueryClients.isEmpty()
                                 ? QueryClients.fieldByName(QStringLiteral("ID_CLIENT")).value()
                                 : QVariant();
    QueryClients.close();
    QueryClients.open();
    // Row bookmarks do not survive the reopen. The selection is rebuilt by matching each row's
    // ID_CLIENT, as text, against the keys that were cleared.
    DBGrid1->SelectedRows().Clear();
    const int idCol = QueryClients.fieldIndex(QStringLiteral("ID_CLIENT"));
    const QSet<QString> wanted(ids.begin(), ids.end());
    for (int r = 0; idCol >= 0 && r < QueryClients.recordCount(); ++r)
        if (wanted.contains(QueryClients.value(r, idCol).toString()))
            DBGrid1->SelectedRows().Select(QueryClients.bookmarkOfRow(r), true);
    if (current.isValid())
        QueryClients.locate(QStringLiteral("ID_CLIENT"), {current});
}

void TMainForm::MarkFailedEmailEdits()
{
    MarkFailedEmailEdits(QueryClients);
}

void TMainForm::MarkFailedEmailEdits(fb::DataSet &client)
{
    QString message;
    // Stays empty when the data set is closed or empty, or when it has no reply message field.
    if (client.active() && !client.isEmpty())
        if (fb::Field *f = client.findField(QStringLiteral("SMTPREPLYMESSAGE")))
            message = f->asString();
    for (const char *n : {"DBEdit_email", "DBEdit6"}) {
        QWidget *w = control(QString::fromLatin1(n));
        if (!w)
            continue;
        QPalette p = w->palette();
        // A stored reply message tints both email edits and becomes their tooltip. An empty
        // message restores the application's base colour for that widget and clears the tooltip.
        p.setColor(QPalette::Base, message.isEmpty() ? QApplication::palette(w).color(QPalette::Base)
                                                     : QColor(0xFF, 0x80, 0x80));  // $8080FF
        w->setPalette(p);
        w->setToolTip(message);
    }
}

void TMainForm::ConnectMailErrorCommands()
{
    QToolButton *button = toolButton(QStringLiteral("BErrorsEMail"));
    // Checkable so that SetMailErrorFilter can show whether the filter is on. It stays disabled
    // until a mailing filter is set.
    button->setCheckable(true);
    button->setEnabled(false);
    connect(button, &QToolButton::clicked, this, [this] { reportErrors([this] { BErrorsEMailClick(); }); });

    auto *pm = controlAs<QMenu>(QStringLiteral("PMClients"));
    // An existing popup registered under this name is reused. Otherwise one is created and
    // registered, so later lookups by name find it.
    if (!pm) {
        pm = new QMenu(this);
        pm->setObjectName(QStringLiteral("PMClients"));
        controls_.insert(pm->objectName(), pm);
    }
    auto item = [&](const char *name, const QString &text, std::function<void()> fn) {
        QAction *a = pm->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        actions_.insert(a->objectName(), a);
        // An item built without a function, the separator, gets no handler.
        if (fn)
            connect(a, &QAction::triggered, this, [fn] { reportErrors(fn); });
        return a;
    };
    pm->addSeparator();
    item("NClientClearFilter", QStringLiteral("Очистить простой фильтр"), [this] { NClientClearFilterClick(); });
    item("aSetEmailErrorFilter", QStringLiteral("Установить фильтр по ошибке рассылки..."),
         [this] { aSetEmailErrorFilterExecute(); });
    QAction *line = item("aNEmailFilterLineBottom", QString(), nullptr);
    line->setSeparator(true);
    item("aClearEmailError", QStringLiteral("Очистить информацию об ошибке"), [this] { aClearEmailErrorExecute(); });
    // Visibility is recomputed each time the popup opens, and once here for the start.
    connect(pm, &QMenu::aboutToShow, this, [this] { aSetEmailErrorFilterUpdate(); });
    aSetEmailErrorFilterUpdate();
}
