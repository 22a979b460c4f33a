// The recipient list of an e-mail campaign: the addresses of the chosen
// clients (their own address column, the addresses of their contact persons
// marked for e-mail, or both), with the merge values of every address and
// its stored SMTP reply.  The campaign window rebuilds it whenever the
// choice changes; the preview and the campaign start read it.
//
// The clients are either the rows selected in the client grid (their ids,
// put into the statement as integers, at most RecipientIdGroupSize per
// statement, because the server's "in" list stops at 1,500 items) or the
// filtered client list (its own select text and parameters).
#pragma once

#include "personreplace.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class DbSession;
class TFIBIniFile;
namespace fb {
class DataSet;
}

// Ids per recipient statement.
constexpr int RecipientIdGroupSize = 1500;

// "основной Email-адрес клиента": the Whom text of a client's own address.
extern const QString ClientOwnAddressText;

// The clients a campaign goes to.
struct TClientSet {
    bool ByIds = false;
    QList<qint64> Ids;   // ByIds: the selected clients
    QString Statement;   // otherwise: the client list's select text
    // Values of the named parameters of Statement (null for unknown names).
    std::function<QVariant(const QString &name)> ParamValue;
};

// The selected rows of the client list when there are any, else the list
// itself; a list narrowed by a row filter (one not in its select text) gives
// the ids of the rows it shows.  The list's current row stays where it is.
TClientSet ClientSetFromList(fb::DataSet &clients, const QList<quint64> *selected);

// The recipient check boxes of the campaign window and the address column.
struct TRecipientOptions {
    bool General = true;    // the client's own address
    bool Contacts = false;  // the contact persons' addresses
    bool ExcludeBad = true; // leave out addresses with a stored SMTP reply
    QString EmailToField = QStringLiteral("Email");  // as the settings hold it
};

// The column of a client's own address: "EMAIL" or "FIELD1".."FIELD6"
// (any letter case and blanks around in the setting); any other setting
// gives "EMAIL", so that no stored text ever becomes part of a statement.
QString SafeEmailToColumn(const QString &setting);

// The client statement for a group of ids:
// "Select * from Clients Where ID_CLIENT in ((12),(15),(40))".
QString ClientIdStatement(const QList<qint64> &ids);

// The recipient statement over the client statement (empty when neither
// category is chosen); column is a result of SafeEmailToColumn.
QString RecipientStatement(const TRecipientOptions &options, const QString &column, const QString &clientStatement);

// One address of the list.
struct TRecipientRow {
    QString Email;
    QString Whom;
    QVariant IdContact;  // null for a client's own address
    int IdClient = 0;
    TMergeValues Values;  // io_contact, name, name_small, chief, contacter, Field1..Field6
    QVariant SmtpReplyMessage;  // null when none is stored
};

class TRecipientList {
public:
    std::vector<TRecipientRow> Rows;  // ordered by id_client
    int BadCount = 0;                 // rows with a stored SMTP reply (not null)
    int Count() const { return static_cast<int>(Rows.size()); }
};

// Builds the list: one statement for the client list, one per group of ids
// for a selection (groups in ascending id order, so the rows stay ordered
// by client).  Raises fb::Error when the server refuses a statement.
std::unique_ptr<TRecipientList> BuildRecipientList(DbSession &session, const TRecipientOptions &options,
                                                   const TClientSet &clients);

// The list of the campaign window, null until built (MailRecipientsCreated
// follows it).
extern std::unique_ptr<TRecipientList> MailRecipientList;

// "Количество получателей сообщения: N" and " (Плохих: B)" when B > 0.
QString RecipientCountText(int count, int bad);

// The rebuild of the campaign window: writes the user's keys in section
// EMAIL of IniTable (when given), frees the old list, builds the new one
// into MailRecipientList and sets MailRecipientsCreated and RecipientCount.
// With neither category it says "Не выбрана ни одна из категорий
// получателей!" and leaves no list.  labelText receives the count text.
// A statement the server refuses is shown as an error; no list then.
// Returns whether a list exists now.
bool RebuildRecipients(DbSession &session, TFIBIniFile *ini, const TRecipientOptions &options,
                       const TClientSet &clients, QString *labelText);
