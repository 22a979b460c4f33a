/*
 * Builds the three ready-made spreadsheet reports over the client list. A single hidden
 * TDBGridsForm, made on first use, owns the contacts and history data sets and the grids whose
 * columns set each report's layout. The history grid derives its task number and its lookup names
 * from id hashes, which are read again before each history report. RunExportReport opens the
 * chosen data set over the client list's own select text, copies the list's parameters and, when
 * the list is row-filtered, keeps only the clients it shows. It then names the file from the
 * server's date and time, writes the grid with ExportGridToXlsx and opens the file; the main-data
 * report writes the client grid itself and opens no data set.
 */
#include "exportreports.h"

#include "dbgrideh.h"
#include "dbsession.h"
#include "dialogs.h"
#include "docx.h"
#include "export.h"
#include "fbstatement.h"
#include "globals.h"
#include "xlsxbook.h"

#include <QApplication>
#include <QDir>
#include <QSet>

// Stays null until EnsureDBGridsForm runs; the form's destructor resets it when it points to that
// form.
TDBGridsForm *DBGridsForm = nullptr;

// The db argument matters only on the first call; later calls return the existing form, whatever
// connection they pass.
TDBGridsForm *EnsureDBGridsForm(fb::Database &db)
{
    if (!DBGridsForm)
        DBGridsForm = new TDBGridsForm(db);
    return DBGridsForm;
}

// Both data sets are bound to db here; each report later gives one of them new select text and
// reopens it, and the grids only read through them.
TDBGridsForm::TDBGridsForm(fb::Database &db, QWidget *parent)
    : QWidget(parent), QueryClients_and_contacts(db), Query_Export_History(db), db_(db)
{
    setObjectName("DBGridsForm");
    QueryClients_and_contacts.objectName = "QueryClients_and_contacts";
    Query_Export_History.objectName = "Query_Export_History";

    // This column list decides which fields the Contacts report writes and in what order; the
    // field names match the aliases of ContactsReportSQL (EMAIL_CONTACT, SKYPE, NOTE_Contact).
    DBGridEh_Clients_and_contacts = new TDBGridEh(this, "DBGridEh_Clients_and_contacts");
    DBGridEh_Clients_and_contacts->SetDataSet(&QueryClients_and_contacts);
    const std::pair<const char *, const char *> contactCols[] = {
        {"NAME_SMALL", "Краткое название"}, {"NAME", "Полное название"},
        {"TYPELINK", "Вид деятельности"},   {"EMAIL", "Специфика работы"},
        {"FIO", "ФИО контактного лица"},    {"POST", "Должность"},
        {"PHONE_WORK", "Телефон рабочий"},  {"PHONE_MOB1", "Телефон мобильный"},
        {"EMAIL_CONTACT", "Email"},         {"SKYPE", "Skype"},
        {"DATE_BORN", "Дата рождения"},     {"ICQ", "ICQ"},
        {"NOTE_Contact", "Примечание"},
    };
    for (const auto &[f, t] : contactCols)
        DBGridEh_Clients_and_contacts->Columns().Add(QString::fromLatin1(f), QString::fromUtf8(t))->SetWidth(120);
    // EMAIL stays in the data set but is left out of the file, since ExportGridToXlsx writes
    // visible columns only.
    DBGridEh_Clients_and_contacts->FindColumnByName("EMAIL")->SetVisible(false);

    DBGridEh_history = new TDBGridEh(this, "DBGridEh_history");
    DBGridEh_history->SetDataSet(&Query_Export_History);
    // The client list brings a STAFF column of its own: the lookup of the
    // task's responsible has a name that does not hide behind it.
    DBGridEh_history->DefineCalcField("calc_num_task", [this](int row) { return Query_Export_HistoryCalcFields(row); });
    // Each lookup column reads a key field of the current row and returns the name from the
    // matching hash, or null when the key is null or not in the hash; true as the third argument
    // picks the task's column where the client list brings a column of the same name.
    DBGridEh_history->DefineCalcField("type_task", [this](int row) { return lookup(types_, "ID_TYPE", true, row); });
    DBGridEh_history->DefineCalcField("goal", [this](int row) { return lookup(goals_, "ID_GOAL", false, row); });
    DBGridEh_history->DefineCalcField("task_staff", [this](int row) { return lookup(staff_, "ID_STAFF", true, row); });
    DBGridEh_history->DefineCalcField("status", [this](int row) { return lookup(status_, "ID_STATUS", false, row); });
    DBGridEh_history->DefineCalcField("contact", [this](int row) { return lookup(contacts_, "ID_CONTACT", false, row); });
    DBGridEh_history->DefineCalcField("type_result", [this](int row) { return lookup(results_, "ID_RESULT", false, row); });
    // The order of this list is the report's column order, with calculated and data columns mixed
    // freely.
    const std::pair<const char *, const char *> historyCols[] = {
        {"NAME_SMALL", "Краткое название"},
        {"NAME", "Полное название"},
        {"DATE_DO", "Дата"},
        {"TTT", "Время"},
        {"task_staff", "Ответственный менеджер"},
        {"calc_num_task", "Номер задачи"},
        {"type_task", "Тип задачи"},
        {"goal", "Цель"},
        {"TASK", "Задача"},
        {"contact", "Контактное лицо"},
        {"type_result", "Тип результата"},
        {"RESULT", "Результат"},
    };
    for (const auto &[f, t] : historyCols)
        DBGridEh_history->Columns().Add(QString::fromLatin1(f), QString::fromUtf8(t))->SetWidth(120);
    // The form is never shown; it only holds the data sets and the grids.
    hide();
}

TDBGridsForm::~TDBGridsForm()
{
    // The grids are detached first because they are child widgets, which the QWidget base deletes
    // only after the data set members have already been destroyed.
    DBGridEh_Clients_and_contacts->SetDataSet(nullptr);
    DBGridEh_history->SetDataSet(nullptr);
    // The global is cleared only when it points to this form, so the destruction of any other form
    // leaves it alone.
    if (DBGridsForm == this)
        DBGridsForm = nullptr;
}

QVariant TDBGridsForm::Query_Export_HistoryCalcFields(int row) const
{
    const fb::DataSet &ds = Query_Export_History;
    // Both fields come from TASKS in HistoryReportSQL; if either is missing, every row gets null.
    const int task = ds.fieldIndex("ID_TASK"), parent = ds.fieldIndex("ID_PARENT");
    if (task < 0 || parent < 0)
        return QVariant();
    const QVariant p = ds.value(row, parent);
    // A parent id of 1 or more names the chain; otherwise the task is its own chain. Example:
    // ID_TASK 57 with ID_PARENT 12 gives 12, and with ID_PARENT null or 0 gives 57.
    return p.isNull() || p.toLongLong() < 1 ? ds.value(row, task) : p;
}

QVariant TDBGridsForm::lookup(const QHash<qint64, QString> &list, const QString &keyField, bool lastOfName,
                              int row) const
{
    fb::DataSet &ds = const_cast<fb::DataSet &>(Query_Export_History);
    // Starting from fieldIndex's match, the loop keeps the last later field with the same name,
    // ignoring case. With ID_STAFF at positions 5 and 30, col ends at 30.
    int col = ds.fieldIndex(keyField);
    if (lastOfName)  // the task's column follows the client list's one of that name
        for (int i = col + 1; col >= 0 && i < ds.fieldCount(); ++i)
            if (ds.field(i).name().compare(keyField, Qt::CaseInsensitive) == 0)
                col = i;
    if (col < 0)
        return QVariant();
    const QVariant key = ds.value(row, col);
    if (key.isNull())
        return QVariant();
    // Keys are compared as 64-bit integers, the type LoadHistoryLookups stores them under.
    auto it = list.constFind(key.toLongLong());
    return it == list.constEnd() ? QVariant() : QVariant(it.value());
}

void TDBGridsForm::LoadHistoryLookups()
{
    // Each hash is rebuilt from scratch, with column 0 as the id and column 1 as the name. Rows
    // with a null id are skipped, and a repeated id keeps the last name read.
    auto load = [this](QHash<qint64, QString> &to, const QString &sql) {
        to.clear();
        fb::DataSet ds(db_);
        ds.setSelectSQL(sql);
        ds.open();
        for (int r = 0; r < ds.recordCount(); ++r)
            if (!ds.value(r, 0).isNull())
                to.insert(ds.value(r, 0).toLongLong(), ds.value(r, 1).toString());
        ds.close();
    };
    // Called before every history report, so names edited since the last report show up.
    load(types_, "select ID_TYPE, TYPE_TASK from TASK_TYPES");
    load(goals_, "select ID_GOAL, GOAL from TASK_GOALS");
    load(staff_, "select ID_STAFF, STAFF from STAFFS");
    load(status_, "select ID_STATUS, STATUS from TASK_STATUS");
    load(results_, "select ID_RESULT, RESULT from TASK_RESULTS");
    // Only contact persons named in history tasks are read, which keeps the contacts hash to the
    // ones the report can show.
    load(contacts_, "select C.ID_CONTACT, C.FIO from CONTACTS C where C.ID_CONTACT in "
                    "(select T.ID_CONTACT from TASKS T where T.IS_HISTORY = 1)");
}

// ------------------------------------------------------------------ names

QString ExportReportFolder()
{
    return ProgramFolder() + "QZ_Export_Files";
}

QString SafeFileNamePart(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Example: "A/B\C" becomes "ABC". A colon is kept, which is why ExportReportFileName replaces
    // the colons of the time first.
    for (QChar c : text)
        if (c != '/' && c != '\\' && c.category() != QChar::Other_Control)
            out += c;
    return out;
}

QString ExportReportFileName(ExportReport kind, const QString &alias, const QString &dateText, const QString &timeText)
{
    QString prefix;
    switch (kind) {
    case ExportReport::MainData: prefix = QStringLiteral("Основные данные_"); break;
    case ExportReport::Contacts: prefix = QStringLiteral("Контакты_"); break;
    case ExportReport::History: prefix = QStringLiteral("История взаимоотношений_"); break;
    }
    // Example: for Contacts, time "14:05:09" and alias "crm" give "<folder>/Контакты_crm_<date>
    // (14-05-09).xlsx".
    QString time = timeText;
    time.replace(':', '-');
    return ExportReportFolder() + "/" + prefix + SafeFileNamePart(alias) + "_" + SafeFileNamePart(dateText) + " (" +
           SafeFileNamePart(time) + ").xlsx";
}

QString ContactsReportSQL(const QString &listSelect)
{
    // The list's select becomes derived table A. The left join keeps a client without contacts as
    // one row with empty contact columns, while a client with three contacts yields three rows.
    return "Select A.*, Contacts.FIO, Contacts.Post, Contacts.Phone_Work, Contacts.Phone_Mob1, Contacts.Email as "
           "Email_Contact, Contacts.Fax as Skype, Contacts.DATE_BORN, Contacts.ICQ, Contacts.NOTE as NOTE_Contact from (" +
           listSelect + ") as A left outer join contacts on (A.id_client = contacts.id_client)";
}

QString HistoryReportSQL(const QString &listSelect)
{
    // TTT pads a TIME_DO of 4 or 7 characters with a leading zero ("9:30" becomes "09:30",
    // "9:30:00" becomes "09:30:00"), so the text sorts like a time in the ORDER BY. The WHERE on
    // TASKS.IS_HISTORY drops joined rows without a history task, so only clients that have one
    // appear.
    return "Select A.*, TASKS.ID_TASK, TASKS.ID_PARENT, TASKS.ID_STAFF, TASKS.ID_CLIENT, TASKS.ID_CONTACT,TASKS.ID_TYPE, "
           "TASKS.ID_STATUS, TASKS.ID_GOAL, TASKS.ID_RESULT, TASKS.TASK, TASKS.DATE_REG, TASKS.DATE_NEED, TASKS.DATE_DO, "
           "TASKS.TIME_DO, TASKS.RESULT, TASKS.NOTE as Task_NOTE, TASKS.IS_HISTORY, "
           "CASE WHEN CHAR_LENGTH(TIME_DO) = 4 THEN '0'||TIME_DO\n"
           "WHEN CHAR_LENGTH(TIME_DO) = 7 THEN '0'||TIME_DO\n"
           "ELSE TIME_DO END AS TTT"
           ", TASKS.RESULT_NUM from (" +
           listSelect +
           ") as A left outer join TASKS on (A.id_client = TASKS.id_client) Where TASKS.IS_HISTORY=1 ORDER BY "
           "A.id_client, TASKS.DATE_DO DESC, TTT DESC";
}

// ---------------------------------------------------------------- reports

namespace {

// Restores the cursor on every exit from its scope, including an exception thrown by
// ExportGridToXlsx.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Opens the report's data set over the client list: its select text and
// parameters, and only the rows the list shows when a row filter narrows it.
void openOverClientList(fb::DataSet &report, const QString &sql, fb::DataSet &clientList)
{
    report.close();
    report.setSelectSQL(sql);
    // Only named parameters are copied, each taking the client list's value of the same name; the
    // list's select is embedded unchanged, so its parameter names reappear in sql.
    for (const QString &name : fb::parseParams(sql, true).paramNames)
        if (!name.isEmpty())
            report.setParam(name, clientList.paramValue(name));
    // The previous run's filter is dropped before open, so it never applies to the new rows.
    report.setRowFilter(nullptr);
    report.open();
    if (clientList.rowFiltered()) {
        // Collects the ID_CLIENT of every record the list counts. When the list has no ID_CLIENT
        // the set stays empty, and the filter then hides every report row.
        const int listKey = clientList.fieldIndex("ID_CLIENT");
        QSet<qint64> shown;
        for (int r = 0; listKey >= 0 && r < clientList.recordCount(); ++r)
            shown.insert(clientList.value(r, listKey).toLongLong());
        const int key = report.fieldIndex("ID_CLIENT");
        fb::DataSet *ds = &report;
        // The filter holds the data set's address and a copy of the set; RunExportReport removes
        // it again before closing the report.
        report.setRowFilter([ds, key, shown](int row) { return shown.contains(ds->value(row, key).toLongLong()); });
    }
}

}  // namespace

QString RunExportReport(ExportReport kind, DbSession &session, fb::DataSet &clientList, const TDBGridEh &clientGrid)
{
    // Made on the session's connection by the first report of the program's run.
    TDBGridsForm *form = EnsureDBGridsForm(session.FIB_DB);
    fb::DataSet *report = nullptr;
    const TDBGridEh *grid = &clientGrid;
    QString path, failure;
    try {
        // MainData leaves report null and writes the client grid as the user arranged it.
        if (kind == ExportReport::Contacts) {
            report = &form->QueryClients_and_contacts;
            grid = form->DBGridEh_Clients_and_contacts;
            openOverClientList(*report, ContactsReportSQL(clientList.selectSQL()), clientList);
        } else if (kind == ExportReport::History) {
            report = &form->Query_Export_History;
            grid = form->DBGridEh_history;
            // The lookups are loaded before the data set opens, because the calculated columns
            // read them for each row.
            form->LoadHistoryLookups();
            openOverClientList(*report, HistoryReportSQL(clientList.selectSQL()), clientList);
        }
        fb::DataSet &q = session.Query_tmp;
        q.close();
        // The date and time come from the database server, not the local clock, so the file name
        // follows the server.
        q.setSelectSQL("Select CURRENT_DATE as curDate, CURRENT_TIME as curTime FROM RDB$DATABASE");
        q.open();
        const QString date = q.fieldByName("CURDATE").asDate().toString("dd.MM.yyyy");
        const QString time = q.fieldByName("CURTIME").value().toTime().toString("hh:mm:ss");
        q.close();
        QDir().mkpath(ExportReportFolder());  // an error shows when the file is written
        path = ExportReportFileName(kind, DatabaseAlias, date, time);
        // Lets pending events run before the wait cursor is set.
        QCoreApplication::processEvents();
        WaitCursor wait;
        ExportGridToXlsx(*grid, path);
    } catch (const XlsxError &e) {
        failure = e.message();
    } catch (const fb::Error &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = DocxFailureText(e);
    }
    // Runs after success and after failure alike: the row filter is cleared and the data set
    // closed, so the next report starts from a closed data set.
    if (report) {
        report->setRowFilter(nullptr);
        report->close();
    }
    if (!failure.isEmpty()) {
        dlg::error(failure);
        return QString();
    }
    // When no program opens the file, OpenExportedFile says where it was saved itself; the path is
    // returned either way.
    OpenExportedFile(path);
    QCoreApplication::processEvents();
    return path;
}
