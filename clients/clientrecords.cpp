// Client records: the card that follows the list, new clients, the save
// checks, deletion, navigation, notes and the site button.
#include "cp1251.h"
#include "contactsform.h"
#include "dbcontrols.h"
#include "dbgrideh.h"
#include "dialogs.h"
#include "failedmailfilter.h"
#include "globals.h"
#include "longdbwork.h"
#include "mainform.h"
#include "textlimit.h"
#include "trace.h"
#include "users.h"

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTextCursor>
#include <QTimer>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

bool NewClientPending = false;

std::function<bool(const QUrl &)> TMainForm::OpenSiteUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

namespace {

// Stored columns of CLIENTS.  Columns that the schema makes NOT NULL with a
// default keep that default when a new row brings none.
const char *const kClientColumns[] = {
    "ADDRESS", "BAD_EMAIL", "BAD_PHONE", "CHIEF", "CONTACTER", "C_BANK", "C_BIK", "C_INN", "C_KPP", "C_KS",
    "C_OGRN", "C_OKATO", "C_OKFS", "C_OKPO", "C_OKTMO", "C_OKVED", "C_RS", "DATE1", "DATE2", "DATE3", "DATE4",
    "DATE_REC", "EMAIL", "FAX", "FIELD1", "FIELD2", "FIELD3", "FIELD4", "FIELD5", "FIELD6", "ID_CITY",
    "ID_COUNTRY", "ID_DISTRICT", "ID_LEVEL", "ID_LIST1", "ID_LIST2", "ID_LIST3", "ID_METRO", "ID_OKRUG",
    "ID_REGION", "ID_STAFF", "ID_TYPE", "INN", "IO_CONTACT", "IS_EXCEL", "IS_WORD", "METRO", "NAME",
    "NAME_SMALL", "NOTE", "NOTE_DOP_VESKO", "NUMBER1", "NUMBER2", "NUMBER3", "NUMBER4", "NUMBER5", "NUMBER6",
    "PHONE", "POSTINDEX", "RECORD_ADD", "RECORD_UPD", "SITE", "SMTPREPLYCODE", "SMTPREPLYMESSAGE",
    "SMTPREPLYSTATUS", "STAFF", "U_ADDRESS", "U_ID_CITY", "U_ID_DISTRICT", "U_ID_METRO", "U_ID_OKRUG",
    "U_POSTINDEX"};
const char *const kDefaultOneColumns[] = {"ID_DISTRICT", "ID_METRO", "ID_OKRUG", "U_ID_CITY", "U_ID_DISTRICT",
                                          "U_ID_METRO", "U_ID_OKRUG"};

// The name of a reference row written beside its id: the copy's column may
// be narrower than the list's, so the name is cut to what it holds; the
// full name stays in its list.
void setCopiedName(fb::Field &copy, const QString &name)
{
    const QString v = textlimit::cut(name, textlimit::ofField(&copy));
    copy.setValue(v.isEmpty() ? QVariant() : QVariant(v));
}

// What the card's save puts into the row itself besides the user's input.
const char *const kSaveWrittenColumns[] = {"DATE_REC", "STAFF", "METRO", "EMAIL", "BAD_PHONE", "INN",
                                           "SMTPREPLYCODE", "SMTPREPLYSTATUS", "SMTPREPLYMESSAGE"};

bool defaultsToOne(const QString &c)
{
    for (const char *d : kDefaultOneColumns)
        if (c == QLatin1String(d))
            return true;
    return false;
}

}  // namespace

QString TMainForm::ClientsInsertSQL()
{
    QStringList cols{"ID_CLIENT"}, vals{":ID_CLIENT"};
    for (const char *c : kClientColumns) {
        const QString col = QString::fromLatin1(c);
        cols << col;
        vals << (defaultsToOne(col) ? QStringLiteral("coalesce(:%1, 1)").arg(col) : ":" + col);
    }
    return "insert into CLIENTS (" + cols.join(", ") + ") values (" + vals.join(", ") + ")";
}

QString TMainForm::ClientsUpdateSQL()
{
    QStringList sets;
    for (const char *c : kClientColumns) {
        const QString col = QString::fromLatin1(c);
        sets << (defaultsToOne(col) ? QStringLiteral("%1 = coalesce(:%1, 1)").arg(col) : QStringLiteral("%1 = :%1").arg(col));
    }
    return "update CLIENTS set " + sets.join(", ") + " where ID_CLIENT = :OLD_ID_CLIENT";
}

void TMainForm::SetupClientRecords()
{
    QueryClients.setSelectSQL(ClientsSelectSQL());
    QueryClients.setInsertSQL(ClientsInsertSQL());
    QueryClients.setUpdateSQL(ClientsUpdateSQL());
    QueryClients.setDeleteSQL("delete from CLIENTS where ID_CLIENT = :OLD_ID_CLIENT");
    {
        // The single-row refresh repeats the derived table; its marker lines
        // are never rewritten.
        QString refresh = ClientsSelectSQL();
        refresh = refresh.left(refresh.indexOf("Where\n"));
        refresh += "Where (\n/*FILTER*/ 1=1\n/*MyFilter*/\n/*NoteFilter*/\n/*mailErrorFilter*/\n) and ID_CLIENT = :OLD_ID_CLIENT";
        QueryClients.setRefreshSQL(refresh);
    }
    QueryClients.setGenerator("ID_CLIENT", "SEQ_CLIENTS");
    QueryClients.setAutoCommit(true);
    // The notes are read when shown, not converted for every client at the
    // open of the list.
    QueryClients.setCp1251TextBlobs(true);

    QueryClients_Update.setSelectSQL("select * from CLIENTS where ID_CLIENT = :ID_CLIENT");
    QueryClients_Update.setRefreshSQL("select * from CLIENTS where ID_CLIENT = :OLD_ID_CLIENT");
    QueryClients_Update.setInsertSQL(ClientsInsertSQL());
    QueryClients_Update.setUpdateSQL(ClientsUpdateSQL());
    QueryClients_Update.setDeleteSQL("delete from CLIENTS where ID_CLIENT = :OLD_ID_CLIENT");
    QueryClients_Update.setGenerator("ID_CLIENT", "SEQ_CLIENTS");
    QueryClients_Update.setAutoCommit(true);

    // Every change of client data passes the rights check first.
    QueryClients.beforeInsert = [this](fb::DataSet &) {
        guardClientWrite();
        QueryClientsBeforeInsert();
    };
    QueryClients.afterInsert = [this](fb::DataSet &) { QueryClientsAfterInsert(); };
    QueryClients.beforeEdit = [this](fb::DataSet &) { guardClientWrite(); };
    QueryClients.beforePost = [this](fb::DataSet &) {
        guardClientWrite();
        QueryClientsBeforePost();
    };
    QueryClients.beforeDelete = [this](fb::DataSet &) { guardClientWrite(); };
    QueryClients.afterOpen = [this](fb::DataSet &) { QueryClientsAfterOpen(); };
    AttachClientScrollHandlers();

    QueryClients_Update.beforeInsert = [this](fb::DataSet &) { guardClientWrite(); };
    QueryClients_Update.beforeEdit = [this](fb::DataSet &) { guardClientWrite(); };
    QueryClients_Update.beforeDelete = [this](fb::DataSet &) { guardClientWrite(); };
    QueryClients_Update.beforePost = [this](fb::DataSet &) {
        guardClientWrite();
        if (!QueryClients_updateBeforePost())
            throw AbortError(QString());
    };
    QueryClients_Update.afterPost = [this](fb::DataSet &) { QueryClients_updateAfterPost(); };
    // The heading follows every reading and every save of the card's row
    // (what is being typed is not the name yet); the status bar follows the
    // list's current row whenever the list's views are told, also when the
    // row moved or was read again without a scroll event.
    cardHeadingObserver_ = QueryClients_Update.addObserver([this](fb::DataSet::Change c, int) {
        if (c != fb::DataSet::Change::State)
            ShowCardHeading();
    });
    clientNameObserver_ = QueryClients.addObserver([this](fb::DataSet::Change c, int row) {
        if (QueryClients.controlsDisabled() || c == fb::DataSet::Change::State ||
            (c == fb::DataSet::Change::Row && row != QueryClients.recNo() - 1))
            return;
        ShowCurrentClientName();
    });

    for (auto [name, table, id, text, order] :
         {std::tuple{"QueryCity", "CITIES", "ID_CITY", "CITY", "CITY"},
          {"QueryRegions", "REGIONS", "ID_REGION", "REGION", "REGION"},
          {"QueryCountry", "COUNTRY", "ID_COUNTRY", "COUNTRY", "COUNTRY"},
          {"QueryType", "TYPES", "ID_TYPE", "TYPE2 as TYPE", "TYPE2"},
          {"QueryList1", "LIST1", "ID_NAME", "NAME", "NAME"},
          {"QueryList2", "LIST2", "ID_NAME", "NAME", "NAME"},
          {"QueryList3", "LIST3", "ID_NAME", "NAME", "NAME"},
          {"QueryLevel", "LEVELS", "ID_LEVEL", "NAME", "NAME"},
          {"QueryStaff", "STAFFS", "ID_STAFF", "STAFF", "STAFF"},
          {"QueryMetro", "METRO", "ID_METRO", "METRO", "METRO"}}) {
        fb::DataSet *ds = lookupSet(QString::fromLatin1(name));
        ds->objectName = QString::fromLatin1(name);
        ds->setSelectSQL(QStringLiteral("select %1, %2 from %3 order by %4").arg(id, text, table, order));
    }
}

fb::DataSet *TMainForm::lookupSet(const QString &name)
{
    static const QStringList names = {"QueryCity", "QueryRegions", "QueryCountry", "QueryType", "QueryList1",
                                      "QueryList2", "QueryList3", "QueryLevel", "QueryStaff", "QueryMetro"};
    fb::DataSet *sets[] = {&QueryCity, &QueryRegions, &QueryCountry, &QueryType, &QueryList1,
                           &QueryList2, &QueryList3, &QueryLevel, &QueryStaff, &QueryMetro};
    const int i = names.indexOf(name);
    return i >= 0 ? sets[i] : nullptr;
}

void TMainForm::OpenLookups()
{
    for (fb::DataSet *ds : {&QueryCity, &QueryRegions, &QueryCountry, &QueryType, &QueryList1, &QueryList2,
                            &QueryList3, &QueryLevel, &QueryStaff, &QueryMetro})
        ds->open();
    if (DS_ClientsUpdate)
        for (const char *n : {"DBLookupComboBox_country", "DBLookupComboBox_region", "DBLookupComboBox_city",
                              "DBLookupComboBoxType", "DBLookupComboBox_Level", "DBLookupComboBox_staff",
                              "DBLookupComboBox_list1", "DBLookupComboBox_list2", "DBLookupComboBox_list3"})
            DS_ClientsUpdate->reloadLookup(controlAs<QComboBox>(QString::fromLatin1(n)));
}

void TMainForm::guardClientWrite()
{
    if (!CheckClientWriteAllowed())
        throw AbortError(QString());
}

// ---- the card follows the list -------------------------------------------------

void TMainForm::AllRefresh(fb::DataSet &ds)
{
    if (!ds.active() || ds.isEmpty())
        return;
    const QVariant id = ds.fieldByName("ID_CLIENT").value();
    QueryClients_Update.close();
    QueryClients_Update.setParam("ID_CLIENT", id);
    QueryClients_Update.open();
    QueryContacts.close();
    QueryContacts.setParam("ID_CLIENT", id);
    QueryContacts.open();
    // The e-mail marks follow the client the card now shows.
    MarkFailedEmailEdits(QueryClients_Update);
    if (onCardRefresh)
        onCardRefresh(id.toInt());
}

void TMainForm::QueryClientsBeforeScroll()
{
    clientAfterScrollOn_ = ClientScrollEventsOn || ImportRunning;
}

void TMainForm::QueryClientsAfterScroll()
{
    if (PageControl3->currentWidget() == BlankSheet && CardMayFollowList())
        AllRefresh(QueryClients);
    ShowCurrentClientName();
}

bool TMainForm::CardMayFollowList()
{
    if (!QueryClients_Update.active() || QueryClients_Update.isEmpty())
        return true;
    if (ViewingRightsOnly()) {
        DiscardViewOnlyCardInput();
        return true;
    }
    // What is typed and not yet left counts as typed; a date that is no
    // date is said.
    bool typed = !TDateEdit::CheckTypedDates(BlankSheet);
    if (!CommitTypedInput())
        typed = true;
    if (!typed && !CardEditing())
        return true;
    // The list goes back to the card's client (when it still lists it)
    // without the card following it.
    const QVariant id = QueryClients_Update.fieldByName("ID_CLIENT").value();
    if (QueryClients.active() && !QueryClients.isEmpty() &&
        QueryClients.fieldByName("ID_CLIENT").value() != id) {
        QueryClients.disableControls();
        struct Enable {
            fb::DataSet &d;
            ~Enable() { d.enableControls(); }
        } enable{QueryClients};
        // A list that no longer has the card's client takes the card to
        // its own client, what the card holds saved first.
        if (!QueryClients.locate("ID_CLIENT", {id}))
            return SaveCardBeforeLeaving();
    }
    return false;
}

QVariant TMainForm::CurrentClientId()
{
    if (CardOnView() && DetailSource == QLatin1String("firms") && QueryClients_Update.active() &&
        !QueryClients_Update.isEmpty())
        return QueryClients_Update.fieldByName("ID_CLIENT").value();
    if (QueryClients.active() && !QueryClients.isEmpty())
        return QueryClients.fieldByName("ID_CLIENT").value();
    return QVariant();
}

void TMainForm::RereadClientList(const std::function<void()> &read, const std::function<void()> &undo)
{
    if (!CardOnView() || DetailSource != QLatin1String("firms") || !QueryClients_Update.active() ||
        QueryClients_Update.isEmpty()) {
        read();
        return;
    }
    const QVariant id = QueryClients_Update.fieldByName("ID_CLIENT").value();
    // The card does not follow the list while it is read.
    auto quietly = [this](const std::function<void()> &f) {
        QueryClients.disableControls();
        struct Enable {
            fb::DataSet &d;
            ~Enable() { d.enableControls(); }
        } enable{QueryClients};
        f();
    };
    auto backToCard = [&] {
        bool found = false;
        quietly([&] { found = QueryClients.active() && QueryClients.locate("ID_CLIENT", {id}); });
        return found;
    };
    quietly(read);
    // The card's client is still listed, or no client is there to show.
    if (backToCard() || !QueryClients.active() || QueryClients.isEmpty()) {
        ShowCurrentClientName();
        return;
    }
    if (!SaveCardBeforeLeaving()) {
        if (undo) {
            quietly(undo);
            backToCard();
        }
        ShowCurrentClientName();
        return;
    }
    AllRefresh(QueryClients);
    ShowCurrentClientName();
}

void TMainForm::ShowCurrentClientName()
{
    // The panel tells the progress of an import or a mailing meanwhile.
    if (ImportRunning || MailPreparing || !StatusBar)
        return;
    const int col = QueryClients.active() && !QueryClients.isEmpty() ? QueryClients.fieldIndex("NAME_SMALL") : -1;
    StatusBar->setPanelText(0, col >= 0 ? QueryClients.oldValue(col).toString() : QString());
}

void TMainForm::ShowCardHeading()
{
    auto *l = controlAs<ElidedLabel>("Label_NameClient");
    if (!l)
        return;
    fb::DataSet &c = QueryClients_Update;
    const int col = c.active() && !c.isEmpty() ? c.fieldIndex("NAME_SMALL") : -1;
    l->setText(col >= 0 ? c.oldValue(col).toString() : QString());
}

// ---- new client ------------------------------------------------------------------

bool TMainForm::CardEditing() const
{
    auto editing = [](const fb::DataSet &d) {
        return d.state() == fb::DataSet::State::Edit || d.state() == fb::DataSet::State::Insert;
    };
    return editing(QueryClients_Update) || editing(QueryContacts);
}

void TMainForm::PostCardEdits()
{
    // A typed date that is no date is said and keeps the card as it is.
    if (!TDateEdit::CheckTypedDates(BlankSheet))
        throw AbortError(QString());
    CommitTypedInput();
    // A new contact nothing was typed into is no change of the card.
    DropUntouchedNewContact(QueryContacts);
    if (QueryContacts.state() == fb::DataSet::State::Edit || QueryContacts.state() == fb::DataSet::State::Insert)
        QueryContacts.post();
    PostClientCard();
}

void TMainForm::PostClientCard()
{
    fb::DataSet &c = QueryClients_Update;
    if (c.state() != fb::DataSet::State::Edit && c.state() != fb::DataSet::State::Insert)
        return;
    // A save that does not go through leaves the card with what the user
    // typed and, for the rest, what is stored: the date of the change, the
    // copied names and the marks the save would have written go back.
    QVariantList before;
    for (const char *col : kSaveWrittenColumns)
        before << c.fieldByName(QString::fromLatin1(col)).value();
    try {
        c.post();
    } catch (...) {
        if (c.state() == fb::DataSet::State::Edit || c.state() == fb::DataSet::State::Insert) {
            // A column that now holds the stored value stays so: a save
            // refused for another user's change has read the row again,
            // and putting the card's earlier value back would write it
            // over that change at the next save.
            int i = 0;
            for (const char *col : kSaveWrittenColumns) {
                const int idx = c.fieldIndex(QString::fromLatin1(col));
                const QVariant &was = before[i++];
                if (idx < 0)
                    continue;
                if (c.state() == fb::DataSet::State::Edit && c.fieldByName(QString::fromLatin1(col)).value() == c.oldValue(idx))
                    continue;
                c.fieldByName(QString::fromLatin1(col)).setValue(was);
            }
        }
        throw;
    }
}

void TMainForm::ToolButton_addClick()
{
    if (!CheckClientWriteAllowed())
        return;
    try {
        // A typed text that was refused (said) keeps the card with it.
        if (!CommitTypedInput())
            return;
        if (CardEditing()) {
            if (dlg::yesNo(QStringLiteral("Сохранить изменения")))
                PostCardEdits();
            else
                DropCardEdits();  // the card then shows the new client
        }
        if (auto *l = controlAs<ElidedLabel>("Label_NameClient"))
            l->clear();
        QueryClients.insert();
    } catch (const AbortError &) {
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
}

void TMainForm::QueryClientsBeforeInsert()
{
    if (ImportRunning)
        return;
    QToolButton *view = toolButton("ToolButton_view");
    view->setChecked(true);
    view->setToolTip(QStringLiteral("Вернуться в таблицу"));
    for (const char *n : {"ToolButton_ExportToExcel", "ToolButton_sms_history", "ToolButton_Email_history",
                          "ToolButton_find", "ToolButton_EhlibFilter", "ToolButton_filter", "ToolButton_SendPost",
                          "ToolButton_SMS", "ToolButton_Letter", "ToolButton_PostAddress", "ToolButton_Envelop",
                          "ToolButton_BadPhone"})
        toolButton(QString::fromLatin1(n))->setEnabled(false);
    for (int i : {1, 2, 3, 0})
        if (i < PageControl1->count())
            PageControl1->setTabVisible(i, i == 0 ? PageControl1->isTabVisible(0) : false);
    PageControl1->tabBar()->hide();
    StatusBar->hide();
    PageControl1->setCurrentWidget(FirmsSheet);
    PageControl3->setCurrentWidget(BlankSheet);
    // A new client is filled in from the card's first page.
    if (PageControl_detail_all) {
        QTabWidget *pc = PageControl_detail_all;
        for (int i = 0; i < pc->count(); ++i)
            if (pc->isTabVisible(i)) {
                pc->setCurrentIndex(i);
                break;
            }
    }
}

void TMainForm::CreateDefaultOptionsRow(bool templateVariant)
{
    const QVariant one = 1, none;
    const QVariant staff = templateVariant || UsersPrm != 1 ? one : none;
    const QVariant rest = templateVariant ? none : one;
    ExecSQLP("insert into OPTIONS (CONT_TYPE, COPY_PATH, DEF_CITY, DEF_TYPE, DEF_LEVEL, DEF_STAFF, DEF_REGION, "
             "DEF_COUNTR, DEF_LIST1, DEF_LIST2, DEF_LIST3, CHARSET, TIMEOUT, PORT, AUTH_TYPE, PERSONMAIL) "
             "values ('text/plain', ?, 1, 1, 1, ?, ?, ?, ?, ?, ?, 'koi8-r', 20, 25, 0, ?)",
             {ProgramFolder() + "Messages", staff, rest, rest, rest, rest, rest, QStringLiteral("да")});
}

void TMainForm::QueryClientsAfterInsert()
{
    NewClientPending = true;
    InnConflictReported = false;
    if (UsersPrm == 1 && (RightOwnOnly || RightFullAll))
        QueryClients.fieldByName("ID_STAFF").setValue(CurrentStaffId);
    TableOptions.close();
    TableOptions.open();
    if (TableOptions.isEmpty()) {
        CreateDefaultOptionsRow(false);
        TableOptions.close();
        TableOptions.open();
    }
    if (!ImportRunning && !TableOptions.isEmpty()) {
        auto def = [&](const char *c) {
            fb::Field *f = TableOptions.findField(QString::fromLatin1(c));
            return f && !f->isNull() ? f->asInteger() : 0;
        };
        auto set = [&](const char *field, int v) { QueryClients.fieldByName(QString::fromLatin1(field)).setValue(v); };
        set("ID_CITY", def("DEF_CITY"));
        set("U_ID_CITY", def("DEF_CITY"));
        set("ID_TYPE", def("DEF_TYPE"));
        set("ID_LEVEL", def("DEF_LEVEL"));
        if (UsersPrm != 1)
            set("ID_STAFF", def("DEF_STAFF"));
        set("ID_REGION", def("DEF_REGION"));
        set("ID_COUNTRY", def("DEF_COUNTR"));
        set("ID_LIST1", def("DEF_LIST1"));
        set("ID_LIST2", def("DEF_LIST2"));
        set("ID_LIST3", def("DEF_LIST3"));
    }
    QueryClients.post();
    const QVariant newId = QueryClients.fieldByName("ID_CLIENT").value();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QueryClients.disableControls();
    for (const char *n : {"ComboBox_City", "ComboBox_region", "ComboBox_country", "ComboBox_Type", "ComboBox_Level",
                          "ComboBox_list1", "ComboBox_list2", "ComboBox_list3"})
        ToStart_ComboBox(controlAs<QComboBox>(QString::fromLatin1(n)));
    // Every other filter of the list goes as well, before the list is read
    // again: the new client must be in it, and the list's controls show the
    // list as it is.
    ClearListFiltersForNewClient();
    if (onClearClientRowFilter)
        onClearClientRowFilter();
    ComboBox_CityChange();
    ClientListFiltered = false;
    QueryClients.enableControls();
    clientAfterScrollOn_ = true;
    if (!QueryClients.locate("ID_CLIENT", {newId}) && !RightOwnOnly) {
        // Another user's choice in the staff box hides the new client.
        ToStart_ComboBox(controlAs<QComboBox>("ComboBox_staff"));
        ComboBox_CityChange();
        QueryClients.locate("ID_CLIENT", {newId});
    }
    AllRefresh(QueryClients);
    QApplication::restoreOverrideCursor();
    SetClientCountText(QueryClients.recordCount());
}

void TMainForm::ClearListFiltersForNewClient()
{
    // The grid's filter row.
    if (DBGrid1->HasFilter() || DBGrid1->FilterRowVisible() || toolButton("ToolButton_EhlibFilter")->isChecked()) {
        DBGrid1->ClearFilter();
        QueryClients.setFilterMarker(DBGrid1->FilterMarker(), DBGrid1->BuildFilter().condition);
        DBGrid1->SetFilterRowVisible(false);
        toolButton("ToolButton_EhlibFilter")->setChecked(false);
        ClientFilterRowShown = false;
    }
    // The note filter.
    if (auto *note = controlAs<QLineEdit>("Filter_Note")) {
        const QSignalBlocker block(note);
        note->clear();
    }
    // Typing not yet read is dropped with the text.
    if (FilterNoteTimer)
        FilterNoteTimer->stop();
    {
        QStringList lines = QueryClients.selectSQL().split('\n');
        for (QString &l : lines)
            if (l.startsWith("/*NoteFilter*/", Qt::CaseInsensitive))
                l = "/*NoteFilter*/";
            else if (l.startsWith("/*mailErrorFilter*/", Qt::CaseInsensitive))
                l = "/*mailErrorFilter*/";
        QueryClients.setSelectSQL(lines.join('\n'));
    }
    // The failed-mail filter.
    MailErrorFilterMailing.clear();
    if (QToolButton *b = toolButton("BErrorsEMail")) {
        b->setChecked(false);
        b->setEnabled(false);
    }
    // The bad-phone filter (its condition goes with the filter boxes').
    BadPhoneFilterOn = false;
    toolButton("ToolButton_BadPhone")->setChecked(false);
}

void TMainForm::QueryClientsBeforePost()
{
    if (NewClientPending && AutoInn && QueryClients.state() == fb::DataSet::State::Insert)
        QueryClients.fieldByName("INN").setValue(QueryClients.fieldByName("ID_CLIENT").value());
    QueryClients.fieldByName("DATE_REC").setValue(QDate::currentDate());
}

// ---- saving the card ---------------------------------------------------------------

bool TMainForm::QueryClients_updateBeforePost()
{
    fb::DataSet &c = QueryClients_Update;
    c.fieldByName("DATE_REC").setValue(QDate::currentDate());
    {
        QString staff;
        const QVariant idStaff = c.fieldByName("ID_STAFF").value();
        if (!idStaff.isNull() && QueryStaff.active()) {
            const int row = [&] {
                for (int r = 0; r < QueryStaff.recordCount(); ++r)
                    if (QueryStaff.value(r, 0).toLongLong() == idStaff.toLongLong())
                        return r;
                return -1;
            }();
            if (row >= 0)
                staff = QueryStaff.value(row, 1).toString();
        }
        setCopiedName(c.fieldByName("STAFF"), staff);
    }
    const QString email = c.fieldByName("EMAIL").asString().toLower();
    c.fieldByName("EMAIL").setValue(email.isEmpty() ? QVariant() : QVariant(email));
    c.fieldByName("BAD_PHONE").setValue(0);
    const QString oldEmail = c.oldValue(c.fieldIndex("EMAIL")).toString();
    if (oldEmail != email) {
        for (const char *f : {"SMTPREPLYCODE", "SMTPREPLYSTATUS", "SMTPREPLYMESSAGE"})
            c.fieldByName(QString::fromLatin1(f)).setNull();
    }
    // The unique number: required, a number, and nobody else's.
    const QString t = controlAs<QLineEdit>("DBEdit_INN") && controlAs<QLineEdit>("DBEdit_INN")->isVisible()
                          ? controlAs<QLineEdit>("DBEdit_INN")->text().trimmed()
                          : c.fieldByName("INN").asString().trimmed();
    const QString innText = t.isEmpty() ? c.fieldByName("INN").asString().trimmed() : t;
    if (innText.isEmpty()) {
        dlg::error(QStringLiteral("Необходимо указать уникальный номер!"));
        return false;
    }
    double inn = 0;
    // A whole-number identifier: finite and within the digits a double
    // holds exactly.
    if (!TDBBinder::parseNumber(innText, inn) || std::fabs(inn) >= 1e15) {
        dlg::error(QStringLiteral("Уникальный номер должен быть числом: \"%1\"").arg(innText));
        return false;
    }
    c.fieldByName("INN").setValue(inn);
    const QVariant id = c.fieldByName("ID_CLIENT").value();
    if (!ImportRunning) {
        if (!SelectRowP("select INN from CLIENTS where INN = ? and ID_CLIENT <> ?", {inn, id}).isNull()) {
            dlg::error(QStringLiteral("В базе уже имеется организация с таким уникальным номером!"));
            InnConflictReported = true;
            return false;
        }
    }
    // Duplicates: the same value in the column, not empty, another unique
    // number on another client (the client's own row, whatever number it
    // had, is no duplicate), and a responsible user set.  Values are bound, so any text
    // (quotes included) is compared as it stands.
    struct Check {
        const char *column;
        const char *select;
        const char *tail;
    };
    static const Check checks[] = {
        {"NAME_SMALL", "Clients.Name_Small", ""},
        {"NAME", "Clients.Name", ""},
        {"PHONE", "Clients.Name_Small", "\n с таким номером телефона!"},
        {"EMAIL", "Clients.Name_Small", "\n с таким Email!"},
    };
    for (const Check &ch : checks) {
        const QString v = c.fieldByName(QString::fromLatin1(ch.column)).asString();
        // A text that Windows-1251 cannot hold is in no row: the save
        // refuses it, naming the field and the character.
        if (v.isEmpty() || !cp1251CanEncode(v))
            continue;
        const QVariant r = SelectRowP(
            QStringLiteral("select %1, Clients.INN, Staffs.Staff from Clients, Staffs "
                           "where Clients.ID_Staff = Staffs.ID_Staff and Clients.%2 = ? and Clients.%2 <> '' "
                           "and Clients.INN <> ? and Clients.ID_CLIENT is distinct from ?")
                .arg(QString::fromLatin1(ch.select), QString::fromLatin1(ch.column)),
            {v, inn, id});
        const QVariantList row = r.toList();
        if (row.isEmpty() || (row[0].isNull() && row[1].isNull()))
            continue;
        if (!ImportRunning) {
            QString u = row[1].toString();
            if (row[1].typeId() == QMetaType::Double)
                u = QString::number(row[1].toDouble(), 'f', 0);
            QString msg = QStringLiteral("В базе уже имеется организация: %1\r\n (Уник.номер: %2, Ответственный: %3 )")
                              .arg(row[0].toString(), u, row[2].toString());
            msg += QString::fromUtf8(ch.tail).isEmpty() ? QStringLiteral("!")
                                                         : QString::fromUtf8(ch.tail).replace("\n", "\r\n");
            dlg::error(msg);
        }
        QApplication::restoreOverrideCursor();
        return false;
    }
    // The metro name follows the chosen station.
    try {
        const QVariant metro = c.fieldByName("ID_METRO").value();
        if (!metro.isNull() && QueryMetro.active())
            for (int r = 0; r < QueryMetro.recordCount(); ++r)
                if (QueryMetro.value(r, 0).toLongLong() == metro.toLongLong())
                    setCopiedName(c.fieldByName("METRO"), QueryMetro.value(r, 1).toString());
    } catch (...) {
    }
    return true;
}

void TMainForm::QueryClients_updateAfterPost()
{
    try {
        if (NewClientPending && onVisit)
            onVisit(QStringLiteral("Создание"));
        NewClientPending = false;
    } catch (...) {
        if (!InnConflictReported)
            QueryClients.cancel();
        NewClientPending = false;
    }
    AttachClientScrollHandlers();
    const QVariant id = QueryClients_Update.fieldByName("ID_CLIENT").value();
    clientAfterScrollOn_ = false;
    QueryClients.fullRefresh();
    QueryClients.locate("ID_CLIENT", {id});
    clientAfterScrollOn_ = true;
    if (BadPhoneFilterOn)
        SetClientCountText(QueryClients.recordCount());
}

// ---- deletion ----------------------------------------------------------------------

void TMainForm::ToolButton_delClick()
{
    if (!RightCanDel) {
        dlg::error(QStringLiteral("Удаление запрещено по текущей политике безопасности!\r\n\r\nДля изменения политики обращайтесь к Администратору"));
        return;
    }
    if (!CheckClientWriteAllowed())
        return;
    if (!QueryClients.active() || QueryClients.isEmpty())
        return;
    const int k = DBGrid1->SelectedRows().Count();
    // One client: the one the card shows, else the list's current one,
    // named in the question.
    const QVariant one = CurrentClientId();
    if (k == 0 && one.isNull())
        return;
    QString name;
    if (k == 0) {
        fb::DataSet &src = one == QueryClients.fieldByName("ID_CLIENT").value() ? QueryClients : QueryClients_Update;
        name = src.oldValue(src.fieldIndex("NAME_SMALL")).toString().trimmed();
    }
    const QString question = k > 0           ? QStringLiteral("Будет удалено клиентов: %1. Продолжить?").arg(k)
                             : name.isEmpty() ? QStringLiteral("Удалить клиента?")
                                              : QStringLiteral("Удалить клиента «%1»?").arg(name);
    if (dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Предупреждение"), question) != dlg::Answer::Yes)
        return;
    if (dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Предупреждение"),
                  QStringLiteral("Если продолжить, то вся информация о клиенте будет удалена!\rОтменить процесс удаления?")) !=
        dlg::Answer::No)
        return;
    try {
        const int deleted = k == 0 ? GroupDelete({one}) : GroupDelete();
        // A group is told how many went, once the database has let them go
        // (a single client's going shows in the list).
        if (k > 0)
            dlg::information(QStringLiteral("Удалено клиентов: %1.").arg(deleted));
    } catch (const fb::Error &e) {
        // The clients go in one transaction: held, none of them went.
        dlg::error(e.lockConflict() ? QStringLiteral("Один из выбранных клиентов (или его данные) сейчас изменяется на "
                                                     "другом рабочем месте. Ни один клиент не удалён: повторите "
                                                     "удаление чуть позже.")
                                    : e.message());
    }
}

int TMainForm::GroupDelete()
{
    QList<quint64> selected;
    for (int i = 0; i < DBGrid1->SelectedRows().Count(); ++i)
        selected << DBGrid1->SelectedRows()[i];
    QList<QVariant> ids;
    const int idCol = QueryClients.fieldIndex("ID_CLIENT");
    for (quint64 b : selected) {
        const int row = QueryClients.rowOfBookmark(b);
        if (row >= 0)
            ids << QueryClients.value(row, idCol);
    }
    return GroupDelete(ids);
}

int TMainForm::GroupDelete(const QList<QVariant> &ids)
{
    const int deleted = DeleteClients(ids);
    // The card of a client that went has nothing left to save: what was
    // typed into it goes with the client.
    if (QueryClients_Update.active() && !QueryClients_Update.isEmpty()) {
        const qlonglong card = QueryClients_Update.fieldByName("ID_CLIENT").value().toLongLong();
        if (std::any_of(ids.begin(), ids.end(), [card](const QVariant &id) { return id.toLongLong() == card; })) {
            DropCardEdits();
        }
    }
    // The clients' files on the server go after them.  The clients are gone
    // whatever happens to their files: the list shows it in every case.
    QString filesError;
    if (onDeleteClientFiles) {
        QList<int> clientIds;
        for (const QVariant &id : ids)
            clientIds << id.toInt();
        try {
            onDeleteClientFiles(clientIds);
        } catch (const fb::Error &e) {
            filesError = e.message();
        }
    }
    DBGrid1->SelectedRows().Clear();
    // The card of a client that stays stays with the list on it; the card
    // of one that went shows the list's first client.
    RereadClientList([this] {
        QueryClients.close();
        QueryClients.open();
    });
    if (!filesError.isEmpty())
        dlg::error(filesError);
    return deleted;
}

int TMainForm::DeleteClients(const QList<QVariant> &ids)
{
    if (ids.isEmpty())
        return 0;
    // All of the selection goes in one transaction: either every client and
    // every row that refers to them is deleted, or nothing is.  The ids go
    // in as bound values, 250 a statement, on a connection of the work's
    // own while the window shows how far it has come.
    static const char *const statements[] = {
        "delete from TASKS where ID_CLIENT in (%1)",
        "delete from ORDERS where ID_CLIENT in (%1)",
        "delete from EMAIL_WORDS_REPLACE where ID_EMAIL in (select ID_EMAIL from EMAILS where ID_CLIENT in (%1))",
        "delete from EMAILS where ID_CLIENT in (%1)",
        "delete from CONTACTS where ID_CLIENT in (%1)",
        "delete from CLIENTS_VISITS where ID_CLIENT in (%1)",
        "delete from SMS where ID_CLIENT in (%1)",
        "delete from CLIENT_FILES where ID_CLIENT in (%1)",
        "delete from CLIENTS where ID_CLIENT in (%1)",
    };
    const int batches = static_cast<int>((ids.size() + InFilterGroupSize - 1) / InFilterGroupSize);
    const qint64 deleted = RunLongDbWork(
        this, FIB_DB, WriteTransaction.params(), QStringLiteral("Удаление клиентов"), batches,
        [ids](fb::Database &db, fb::Transaction &tr, const LongDbWorkStep &step) {
            qint64 clients = 0;
            for (int start = 0; start < ids.size(); start += InFilterGroupSize) {
                const QVariantList batch = ids.mid(start, InFilterGroupSize);
                QStringList marks;
                for (int i = 0; i < batch.size(); ++i)
                    marks << "?";
                for (const char *s : statements) {
                    fb::Query q(db, tr);
                    q.setSQL(QString::fromLatin1(s).arg(marks.join(", ")));
                    q.setParams(batch);
                    q.execQuery();
                    if (s == statements[std::size(statements) - 1])
                        clients += q.rowsAffected();
                }
                step();
            }
            return clients;
        });
    return static_cast<int>(deleted);
}

// ---- navigation, notes, site -------------------------------------------------------

void TMainForm::DropCardEdits()
{
    for (fb::DataSet *d : {&QueryContacts, &QueryClients_Update})
        if (d->state() == fb::DataSet::State::Edit || d->state() == fb::DataSet::State::Insert)
            d->cancel();
    if (BlankSheet)
        for (TDateEdit *d : BlankSheet->findChildren<TDateEdit *>())
            d->DropTyping();
    if (DS_ClientsUpdate)
        DS_ClientsUpdate->refresh();
}

bool TMainForm::SaveCardBeforeLeaving()
{
    try {
        if (ViewingRightsOnly())
            DiscardViewOnlyCardInput();
        else
            PostCardEdits();
    } catch (const AbortError &) {
        return false;
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return false;
    }
    return true;
}

void TMainForm::moveClient(bool forward)
{
    if (!SaveCardBeforeLeaving())
        return;
    // The step starts from the client the card shows.
    if (const QVariant id = CurrentClientId(); !id.isNull() && QueryClients.active() && !QueryClients.isEmpty() &&
                                               QueryClients.fieldByName("ID_CLIENT").value() != id) {
        QueryClients.disableControls();
        struct Enable {
            fb::DataSet &d;
            ~Enable() { d.enableControls(); }
        } enable{QueryClients};
        QueryClients.locate("ID_CLIENT", {id});
    }
    if (forward)
        QueryClients.next();
    else
        QueryClients.prior();
    if (CardOnView())
        if (auto *l = controlAs<ElidedLabel>("Label_NameClient"))
            l->setText(QueryClients_Update.active() && !QueryClients_Update.isEmpty()
                           ? QueryClients_Update.fieldByName("NAME_SMALL").asString()
                           : QString());
}

void TMainForm::ToolButton_prevClick()
{
    moveClient(false);
}

void TMainForm::ToolButton_nextClick()
{
    moveClient(true);
}

void TMainForm::ToolButton_refreshClick()
{
    // What the card holds is saved first (a reader's typing is dropped with
    // its message), as on a move to another client; a refused save keeps
    // the card as it is and reads nothing.
    if (!SaveCardBeforeLeaving())
        return;
    // The list comes back on the client it showed (the card's, when the
    // card is shown).
    const QVariant id = CurrentClientId();
    RereadClientList([&] {
        QueryClients.fullRefresh();
        if (!id.isNull())
            QueryClients.locate("ID_CLIENT", {id});
    });
}

void TMainForm::addNote(const QString &memoName)
{
    auto *memo = controlAs<QPlainTextEdit>(memoName);
    if (!memo || !QueryClients_Update.active() || QueryClients_Update.isEmpty())
        return;
    const QString date = QDate::currentDate().toString("dd.MM.yyyy");
    // The memo works with line feeds; the stored note keeps CR LF.
    const QString header = UsersPrm == 1 ? date + " (" + CurrentStaffName + ") - \n" : date + " - \n";
    try {
        QueryClients_Update.edit();
    } catch (const AbortError &) {
        return;
    }
    const QString old = QueryClients_Update.fieldByName("NOTE").asString();
    QueryClients_Update.fieldByName("NOTE").setValue(QString(header).replace("\n", "\r\n") + old);
    memo->setPlainText(header + QString(old).replace("\r\n", "\n"));
    QTextCursor cur = memo->textCursor();
    cur.setPosition(header.size() - 1);
    memo->setTextCursor(cur);
    memo->setFocus();
}

void TMainForm::Button_AddNoteClick()
{
    addNote("DBMemo_note");
}

void TMainForm::Button_AddNote_copyClick()
{
    addNote("DBMemo_note_copy");
}

bool TMainForm::SpeedButton_siteClick()
{
    try {
        if (QueryClients.state() == fb::DataSet::State::Edit || QueryClients.state() == fb::DataSet::State::Insert)
            QueryClients.post();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return false;
    }
    fb::DataSet &src = QueryClients_Update.active() && !QueryClients_Update.isEmpty() ? QueryClients_Update : QueryClients;
    if (!src.active() || src.isEmpty())
        return false;
    QString site = src.fieldByName("SITE").asString().trimmed();
    if (site.isEmpty())
        return false;
    // Only web addresses are opened, with the desktop's browser.
    if (!site.contains("://"))
        site = "http://" + site;
    const QUrl url(site, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty()) {
        dlg::error(QStringLiteral("Адрес сайта не является адресом http или https: %1").arg(site));
        return false;
    }
    return OpenSiteUrl(url);
}
