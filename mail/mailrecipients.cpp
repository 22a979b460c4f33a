/*
 * Builds the recipient list of an e-mail campaign from the chosen clients and keeps it in the
 * shared MailRecipientList. ClientSetFromList turns the client grid into either a set of ids or
 * the grid's own select text with a parameter lookup. BuildRecipientList wraps that client
 * statement with RecipientStatement and reads the rows through fetchRecipients, with one statement
 * per group of ids when ids are used. RebuildRecipients is the window's entry point: it saves the
 * user's check boxes, drops the old list, builds the new one and sets MailRecipientsCreated and
 * RecipientCount, which the preview and the send command read later.
 */
#include "mailrecipients.h"

#include "dbsession.h"
#include "dialogs.h"
#include "fibinifile.h"
#include "globals.h"
#include "trace.h"

#include <algorithm>

const QString ClientOwnAddressText = QStringLiteral("основной Email-адрес клиента");

std::unique_ptr<TRecipientList> MailRecipientList;

TClientSet ClientSetFromList(fb::DataSet &clients, const QList<quint64> *selected)
{
    TClientSet set;
    // A non-empty selection wins over any row filter; each value string from
    // BuildInFilterFromGridSelection is parsed with toLongLong.
    if (selected && !selected->isEmpty()) {
        QString condition;
        QStringList values;
        BuildInFilterFromGridSelection(clients, *selected, QStringLiteral("ID_CLIENT"), condition, values);
        set.ByIds = true;
        for (const QString &v : values)
            set.Ids << v.toLongLong();
        return set;
    }
    if (clients.rowFiltered()) {
        // The row filter is not in the select text: take the rows shown.
        set.ByIds = true;
        const int col = clients.fieldIndex(QStringLiteral("ID_CLIENT"));
        // When the data set has no ID_CLIENT column, col is -1 and the loop does not run, which
        // leaves an empty id set.
        for (int r = 0; col >= 0 && r < clients.recordCount(); ++r)
            set.Ids << clients.value(r, col).toLongLong();
        return set;
    }
    set.Statement = clients.selectSQL();
    fb::DataSet *source = &clients;
    // The lambda holds a raw pointer, so parameter values are read when fetchRecipients runs, and
    // the data set must still exist at that point.
    set.ParamValue = [source](const QString &name) { return source->paramValue(name); };
    return set;
}

QString SafeEmailToColumn(const QString &setting)
{
    // Surrounding blanks and letter case are ignored: " field3 " becomes "FIELD3" and is accepted.
    const QString s = setting.trimmed().toUpper();
    if (s == QLatin1String("EMAIL"))
        return s;
    for (int i = 1; i <= 6; ++i)
        if (s == QStringLiteral("FIELD%1").arg(i))
            return s;
    // Any other setting, such as "Phone", falls back to EMAIL, so only these fixed names are ever
    // spliced into a statement.
    QZ_TRACE(QStringLiteral("address column setting is not EMAIL or FIELD1..FIELD6; EMAIL is used"));
    return QStringLiteral("EMAIL");
}

QString ClientIdStatement(const QList<qint64> &ids)
{
    QString list;
    list.reserve(ids.size() * 10);
    for (const qint64 id : ids) {
        if (!list.isEmpty())
            list += u',';
        // Each id is wrapped in parentheses: {12, 15} gives "(12),(15)". BuildRecipientList calls
        // this only with a non-empty group.
        list += u'(' + QString::number(id) + u')';
    }
    return QStringLiteral("Select * from Clients Where ID_CLIENT in (") + list + u')';
}

QString RecipientStatement(const TRecipientOptions &o, const QString &f, const QString &s)
{
    // The quoted literal becomes the Whom column of every row that holds a client's own address.
    const QString own = QStringLiteral("'") + ClientOwnAddressText + QStringLiteral("'");
    // The tail joins the address rows (table1) to the client statement s (table2) on id_client, so
    // only addresses of clients that s returns remain, ordered by client.
    const QString tail = QStringLiteral("(") + s + QStringLiteral(") as table2 ") +
                         QStringLiteral("where table1.id_client=table2.id_client ") +
                         QStringLiteral("order by table1.id_client");
    QString q;
    // Both categories: a union of each client's own address where the chosen column is not empty,
    // and each contact with a non-empty Email and do_email=1. Both branches yield the same column
    // list in the same order.
    if (o.General && o.Contacts) {
        q = QStringLiteral("select table1.* from (Select ") + f + QStringLiteral(" as email, ") + own +
            QStringLiteral(" as Whom, null as id_contact, id_client, chief, contacter, io_contact, name, "
                           "name_small,Field1,Field2,Field3,Field4,Field5,Field6,  SMTPREPLYMESSAGE, SMTPREPLYCODE, "
                           "SMTPREPLYSTATUS ") +
            QStringLiteral("From clients ") + QStringLiteral("where ") + f + QStringLiteral("<>'' ") +
            QStringLiteral("     union ") +
            QStringLiteral("Select C.email, c.fio as Whom, C.id_contact, C.id_client, A.chief, c.fio as contacter, "
                           "c.io as io_contact, A.Name, A.name_small,A.Field1,A.Field2,A.Field3,A.Field4,A.Field5,"
                           "A.Field6,  c.SMTPREPLYMESSAGE, c.SMTPREPLYCODE, c.SMTPREPLYSTATUS ") +
            QStringLiteral("From Contacts C, clients A ") +
            QStringLiteral("where C.ID_Client=A.ID_CLIENT and c.Email<>'' and c.do_email=1) table1,") + tail;
    } else if (o.General) {
        // Own addresses only; f is spliced in as text, which is why it must come from
        // SafeEmailToColumn.
        q = QStringLiteral("select table1.* from (Select ") + f + QStringLiteral(" as email, ") + own +
            QStringLiteral(" as Whom, null as id_contact, id_client, chief, contacter, io_contact, name, "
                           "name_small,Field1,Field2,Field3,Field4,Field5,Field6,    SMTPREPLYMESSAGE, SMTPREPLYCODE, "
                           "SMTPREPLYSTATUS ") +
            QStringLiteral("From clients ") + QStringLiteral("where  ") + f + QStringLiteral("<>'' ) table1,") + tail;
    } else if (o.Contacts) {
        // Contact addresses only, with the client's name, fields and chief taken from clients A.
        q = QStringLiteral("select table1.* from (Select C.email, c.fio as Whom, C.id_contact, C.id_client, A.chief, "
                           "c.fio as contacter, c.io as io_contact, A.Name, A.name_small,A.Field1,A.Field2,A.Field3,"
                           "A.Field4,A.Field5,A.Field6,   c.SMTPREPLYMESSAGE, c.SMTPREPLYCODE, c.SMTPREPLYSTATUS From "
                           "Contacts C, clients A where C.ID_Client=A.ID_CLIENT and c.Email<>'' and c.do_email=1) "
                           "table1,") +
            tail;
    } else {
        // With neither category there is no statement; RebuildRecipients checks for this before
        // building anything.
        return QString();
    }
    // The outer select keeps only rows whose stored reply is null or empty text.
    if (o.ExcludeBad)
        q = QStringLiteral("select * from ( ") + q +
            QStringLiteral(" ) where smtpreplymessage is null or smtpreplymessage = '' ");
    return q;
}

namespace {

// Appends the rows of one recipient statement.
void fetchRecipients(DbSession &session, const QString &sql, const TClientSet &clients, TRecipientList &list)
{
    fb::Query q(session.FIB_DB, session.ReadTransaction);
    q.setSQL(sql);
    q.prepare();
    // Each parameter takes its value by name from the client set's lookup; unnamed parameters and
    // id-based sets, which have no lookup, get null.
    for (int i = 0; i < q.paramCount(); ++i) {
        fb::Param &p = q.param(i);
        p.setValue(clients.ParamValue && !p.name().isEmpty() ? clients.ParamValue(p.name()) : QVariant());
    }
    q.execQuery();
    // The order must match the merge token order, because index k here fills Values[k].
    static const char *const valueColumns[kMergeTokenCount] = {"IO_CONTACT", "NAME",   "NAME_SMALL", "CHIEF",
                                                               "CONTACTER",  "FIELD1", "FIELD2",     "FIELD3",
                                                               "FIELD4",     "FIELD5", "FIELD6"};
    // Columns are found by name in any case; a missing one raises fb::Error, which
    // RebuildRecipients shows as an error.
    auto column = [&q](const char *name) {
        for (int i = 0; i < q.fieldCount(); ++i)
            if (q.field(i).name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return i;
        throw fb::Error(QStringLiteral("the recipient statement lacks the column ") + QLatin1String(name));
    };
    // All positions are resolved once, before the first row is read.
    const int cEmail = column("EMAIL"), cWhom = column("WHOM"), cContact = column("ID_CONTACT"),
              cClient = column("ID_CLIENT"), cReply = column("SMTPREPLYMESSAGE");
    int cValues[kMergeTokenCount];
    for (int k = 0; k < kMergeTokenCount; ++k)
        cValues[k] = column(valueColumns[k]);
    while (!q.eof()) {
        TRecipientRow r;
        r.Email = q.field(cEmail).asString();
        r.Whom = q.field(cWhom).asString();
        // Kept as a QVariant so that null still marks a client's own address.
        r.IdContact = q.field(cContact).value();
        r.IdClient = q.field(cClient).asInteger();
        for (int k = 0; k < kMergeTokenCount; ++k)
            r.Values[k] = q.field(cValues[k]).asString();
        r.SmtpReplyMessage = q.field(cReply).value();
        // Any non-null reply counts as bad, including when the statement already filtered replies
        // out.
        if (!r.SmtpReplyMessage.isNull())
            ++list.BadCount;
        list.Rows.push_back(std::move(r));
        q.next();
    }
    q.close();
}

}  // namespace

std::unique_ptr<TRecipientList> BuildRecipientList(DbSession &session, const TRecipientOptions &options,
                                                   const TClientSet &clients)
{
    auto list = std::make_unique<TRecipientList>();
    const QString column = SafeEmailToColumn(options.EmailToField);
    if (!clients.ByIds) {
        fetchRecipients(session, RecipientStatement(options, column, clients.Statement), clients, *list);
        return list;
    }
    // A sorted copy without duplicates: {40, 12, 15, 12} becomes {12, 15, 40}, so groups run in
    // ascending order and no client is fetched twice.
    QList<qint64> ids = clients.Ids;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // For example, 3200 ids give groups starting at 0, 1500 and 3000, with 1500, 1500 and 200 ids.
    // An empty id set runs no statement and returns an empty list.
    for (qsizetype at = 0; at < ids.size(); at += RecipientIdGroupSize) {
        const QList<qint64> group = ids.mid(at, RecipientIdGroupSize);
        fetchRecipients(session, RecipientStatement(options, column, ClientIdStatement(group)), clients, *list);
    }
    return list;
}

QString RecipientCountText(int count, int bad)
{
    QString text = QStringLiteral("Количество получателей сообщения: %1").arg(count);
    // The bad count is added only when it is positive.
    if (bad > 0)
        text += QStringLiteral(" (Плохих: %1)").arg(bad);
    return text;
}

bool RebuildRecipients(DbSession &session, TFIBIniFile *ini, const TRecipientOptions &options,
                       const TClientSet &clients, QString *labelText)
{
    // Keys are per staff member: for staff 7 the first key is "Exclude_Bad_Email_7".
    const QString id = QString::number(CurrentStaffId);
    const QString section = QStringLiteral("EMAIL");
    // ExcludeBad is stored even when no category is chosen; the category flags are stored only
    // after that check.
    if (ini)
        ini->WriteBool(section, QStringLiteral("Exclude_Bad_Email_") + id, options.ExcludeBad);
    // The old list is dropped first, so after any failure no stale list remains and the preview
    // and the send command report no recipients.
    MailRecipientList.reset();
    MailRecipientsCreated = false;
    if (!options.General && !options.Contacts) {
        if (labelText)
            *labelText = RecipientCountText(0, 0);
        dlg::information(QStringLiteral("Не выбрана ни одна из категорий получателей!"));
        return false;
    }
    if (ini) {
        ini->WriteBool(section, QStringLiteral("General_Email_Staff_") + id, options.General);
        ini->WriteBool(section, QStringLiteral("Contacts_Email_Staff_") + id, options.Contacts);
    }
    // Only fb::Error is caught here; other exceptions pass to the caller with the list already
    // cleared.
    try {
        MailRecipientList = BuildRecipientList(session, options, clients);
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return false;
    }
    MailRecipientsCreated = true;
    RecipientCount = MailRecipientList->Count();
    if (labelText)
        *labelText = RecipientCountText(RecipientCount, MailRecipientList->BadCount);
    return true;
}
