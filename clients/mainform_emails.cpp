// The client card's tab "Email рассылки": the letters sent to the card's
// client, and the letter viewer on a double click.
#include "dbgrideh.h"
#include "dialogs.h"
#include "emailhistory.h"
#include "mainform.h"

// Builds the tab's data sets and grid once: a later call finds Query_Emails set and returns at
// once, so no columns or handlers are added twice.
void TMainForm::SetupCardEmails()
{
    if (Query_Emails)
        return;
    Query_massmailings = NewMassmailingsDataSet(*this);
    Query_massmailings->setFilterMarker(QStringLiteral("/*MyFilter*/"), QString());
    Query_EmailReplacesWords = NewReplacesWordsDataSet(*this);
    // Each row joins a letter to its sender's staff name. The STATUS column comes from
    // LetterSentColumnSql and feeds the check box column below. Only letters of the client in the
    // ID_CLIENT parameter are read, highest mailing first.
    Query_Emails = NewDataSetP(
        QStringLiteral("SELECT EMAILS.ID_EMAIL, EMAILS.ID_MAILING, EMAILS.ID_CLIENT, EMAILS.ID_STAFF, EMAILS.ID_CONTACT,\n"
                       "  EMAILS.WHOM, EMAILS.DATE_DO, EMAILS.TIME_DO, EMAILS.THEME, EMAILS.EMAIL, ") +
            LetterSentColumnSql() +
            QStringLiteral(",\n"
                       "  STAFFS.STAFF\n"
                       "FROM EMAILS, STAFFS\n"
                       "WHERE\n"
                       "/*FILTER*/ 1=1\n"
                       "/*MyFilter*/\n"
                       " and STAFFS.ID_STAFF=EMAILS.ID_STAFF \n"
                       " and EMAILS.ID_CLIENT=:ID_CLIENT\n"
                       "ORDER BY EMAILS.ID_MAILING DESC"),
        {});
    Query_Emails->objectName = QStringLiteral("Query_Emails");

    TDBGridEh *g = DBGridEh_Emails;
    // Every row of the message column shows the same hint text; the letter body is opened only by
    // a double click.
    g->DefineCalcField(QStringLiteral("calc_Message"), [](int) -> QVariant { return QStringLiteral("Выполните двойной щелчок"); });
    g->SetDataSet(Query_Emails.get());
    g->SetReadOnly(true);
    g->Columns().Add(QStringLiteral("DATE_DO"), QStringLiteral("Отправлено|Дата"))->SetDisplayFormat("dd.MM.yyyy");
    g->FindColumnByName(QStringLiteral("DATE_DO"))->SetWidth(85);
    g->Columns().Add(QStringLiteral("TIME_DO"), QStringLiteral("Отправлено|Время"));
    g->Columns().Add(QStringLiteral("STAFF"), QStringLiteral("Отправитель"));
    g->Columns().Add(QStringLiteral("WHOM"), QStringLiteral("Получатель"));
    g->Columns().Add(QStringLiteral("EMAIL"), QStringLiteral("Email-адрес"));
    g->Columns().Add(QStringLiteral("THEME"), QStringLiteral("Тема"));
    g->Columns().Add(QStringLiteral("calc_Message"), QStringLiteral("Содержание сообщения"))->SetAlignment(Qt::AlignCenter);
    g->Columns().Add(QStringLiteral("STATUS"), QStringLiteral("Отправлено"))->SetCheckboxes(true);
    FitLetterColumns(g);
    // Database errors from the viewer are shown in an error dialog rather than left to escape the
    // handler.
    g->OnDblClick = [this] {
        try {
            DBGridEh_EmailsDblClick();
        } catch (const fb::Error &e) {
            dlg::error(e.message());
        }
    };

    // The letters follow the card's client.
    auto previous = onCardRefresh;
    // Chains onto any handler already set: the earlier one runs first, then the letter list is
    // reread for the new client. Because setup runs once, this link is added once.
    onCardRefresh = [this, previous](int idClient) {
        if (previous)
            previous(idClient);
        // The query is closed before the parameter changes, so the next open reads the new
        // client's letters.
        Query_Emails->close();
        Query_Emails->setParam(QStringLiteral("ID_CLIENT"), idClient);
        Query_Emails->open();
    };
}

// Gathers the three data sets the letter viewer needs for the current letter row.
void TMainForm::DBGridEh_EmailsDblClick()
{
    // With no open list or no row there is no letter to show.
    if (!Query_Emails->active() || Query_Emails->isEmpty())
        return;
    const QVariant mailing = Query_Emails->fieldByName(QStringLiteral("ID_MAILING")).value();
    // The mailings list is reread in full each time, then narrowed on the client side to the
    // letter's mailing. For example, a letter with ID_MAILING 7 leaves only the rows whose
    // ID_MAILING is 7.
    Query_massmailings->close();
    Query_massmailings->open();
    const int col = Query_massmailings->fieldIndex(QStringLiteral("ID_MAILING"));
    Query_massmailings->setRowFilter(
        [this, col, id = mailing.toLongLong()](int row) { return Query_massmailings->value(row, col).toLongLong() == id; });
    Query_EmailReplacesWords->close();
    // The replace-word rows are reread for this letter's ID_EMAIL.
    Query_EmailReplacesWords->setParam(QStringLiteral("ID_EMAIL"), Query_Emails->fieldByName(QStringLiteral("ID_EMAIL")).value());
    Query_EmailReplacesWords->open();
    EmailMessageShow(*this, *Query_massmailings, *Query_Emails, *Query_EmailReplacesWords, this);
}
