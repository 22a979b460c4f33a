// The client list: its select text and filter markers, the filter boxes and
// the note filter, the bad-phone filter, the grid's filter row, selection and
// the client count.
#include "captions.h"
#include "dbgrideh.h"
#include "dmref.h"
#include "dialogs.h"
#include "globals.h"
#include "mainform.h"
#include "cp1251.h"
#include "termsignals.h"
#include "trace.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>

namespace {

// The order matters: ComboBox_CityChange records the boxes' indices in this order, and
// FilterBoxChanged restores them by the same index.
const char *const kFilterBoxes[] = {"ComboBox_City",  "ComboBox_region", "ComboBox_country",
                                    "ComboBox_Type",  "ComboBox_list1",  "ComboBox_list2",
                                    "ComboBox_list3", "ComboBox_Level",  "ComboBox_staff"};

// Restores the cursor, the list's controls and its scroll handlers however
// the filter work ends.
struct ListWorkGuard {
    TMainForm &f;
    // Sets the wait cursor and removes the list's scroll handlers, so reopening the list does not
    // refresh the card or status bar for each row move.
    explicit ListWorkGuard(TMainForm &form) : f(form)
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        f.DetachClientScrollHandlers();
    }
    ~ListWorkGuard()
    {
        // Pairs with the disableControls that callers make near the end of their work, so the
        // views are redrawn once, here.
        f.QueryClients.enableControls();
        QCoreApplication::processEvents();
        // NAME_SMALL is read only from an open, non-empty list; otherwise the panel is cleared.
        fb::Field *small = f.QueryClients.active() && !f.QueryClients.isEmpty() ? f.QueryClients.findField("NAME_SMALL")
                                                                                : nullptr;
        f.StatusBar->setPanelText(0, small ? small->asString() : QString());
        QApplication::restoreOverrideCursor();
        // The handlers come back last, after the events queued during the work have been
        // processed.
        f.AttachClientScrollHandlers();
    }
};

}  // namespace

// An outer select over a derived table, so conditions can name both CLIENTS columns and joined
// names. Left outer joins keep clients that have no reference row. MyFilter replaces each
// comment-marker line with the marker plus a condition starting with " and", which chains after
// "1=1".
QString TMainForm::ClientsSelectSQL()
{
    return QStringLiteral(
        "select * from (select clients.*, levels.name as levellink, staffs.staff as stafflink,\n"
        " types.\"TYPE2\" as typelink, cities.city, country.country, regions.region,\n"
        " list1.name as list1, list2.name as list2, list3.name as list3,\n"
        " o.okrug as f_okrug, d.district as f_district, m.metro as f_metro,\n"
        " ou.okrug as u_okrug, du.district as u_district, mu.metro as u_metro, ucities.city as u_city\n"
        "from clients\n"
        " left outer join types on clients.id_type = types.id_type\n"
        " left outer join list3 on clients.id_list3 = list3.id_name\n"
        " left outer join cities on clients.id_city = cities.id_city\n"
        " left outer join cities ucities on clients.u_id_city = ucities.id_city\n"
        " left outer join country on clients.id_country = country.id_country\n"
        " left outer join levels on clients.id_level = levels.id_level\n"
        " left outer join list1 on clients.id_list1 = list1.id_name\n"
        " left outer join list2 on clients.id_list2 = list2.id_name\n"
        " left outer join regions on clients.id_region = regions.id_region\n"
        " left outer join staffs on clients.id_staff = staffs.id_staff\n"
        " left outer join okrug o on clients.id_okrug = o.id_okrug\n"
        " left outer join district d on clients.id_district = d.id_district\n"
        " left outer join metro m on clients.id_metro = m.id_metro\n"
        " left outer join okrug ou on clients.u_id_okrug = ou.id_okrug\n"
        " left outer join district du on clients.u_id_district = du.id_district\n"
        " left outer join metro mu on clients.u_id_metro = mu.id_metro\n"
        ")\n"
        "Where\n"
        "/*FILTER*/ 1=1\n"
        "/*MyFilter*/\n"
        "/*NoteFilter*/\n"
        "/*mailErrorFilter*/\n"
        "Order By INN");
}

// BoxCondition and ToStart_ComboBox find the "all" item by comparing against this text. A box
// filled in one language is therefore read correctly only while CurrentLang is the same.
QString TMainForm::AllItemText()
{
    return CurrentLang == QLatin1String("rus") ? QStringLiteral("------------------ по всем ------------------")
                                              : QStringLiteral("-------------------  ( all )  -------------------");
}

void TMainForm::MyFilter(fb::DataSet &ds, const QString &marker, const QString &condition)
{
    QStringList lines = ds.selectSQL().split('\n');
    const QString m = marker.toUpper();
    for (QString &line : lines) {
        // Only the marker's length is compared, so a condition written by an earlier call does not
        // stop the match.
        if (line.size() >= marker.size() && line.left(marker.size()).toUpper() == m) {
            line = marker + " " + condition;
            ds.setSelectSQL(lines.join('\n'));
            return;
        }
    }
}

// Signals stay blocked while the box is cleared and refilled, so no filter change fires. Each
// row's id is stored as the item data. The "all" item has no data, which BoxCondition reads as no
// restriction. If either field is missing, the box holds only the "all" item.
void TMainForm::FillComboFromDataSet(QComboBox *box, fb::DataSet &ds, const QString &idField, const QString &nameField)
{
    box->blockSignals(true);
    box->clear();
    ds.fullRefresh();
    const int id = ds.fieldIndex(idField), name = ds.fieldIndex(nameField);
    for (int r = 0; id >= 0 && name >= 0 && r < ds.recordCount(); ++r)
        box->addItem(ds.value(r, name).toString(), ds.value(r, id).toInt());
    box->addItem(AllItemText());
    // Sorting by text may move the "all" item anywhere; ToStart_ComboBox finds it by text, not by
    // position.
    box->model()->sort(0);
    box->blockSignals(false);
    ToStart_ComboBox(box);
}

// Selects the last item with the "all" text, else the first item, else nothing. Signals are
// blocked, so the list is not read again.
void TMainForm::ToStart_ComboBox(QComboBox *box)
{
    const QString all = AllItemText();
    int found = -1;
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i) == all)
            found = i;
    box->blockSignals(true);
    box->setCurrentIndex(found >= 0 ? found : (box->count() > 0 ? 0 : -1));
    box->blockSignals(false);
}

// Throws when the box is null. Restore's destructor sets the chosen index and unblocks signals
// even if the dataset fails to open. The selection ends on the last added of: the "all" item, the
// clear item, or a row whose "def" column is 1.
void TMainForm::FillComboFromSQL(QComboBox *box, const QString &sql, const QString &idField, const QString &nameField,
                                 bool addAll, bool addClear)
{
    if (!box)
        throw fb::Error(QStringLiteral("Combobox не определён!"));
    EnsureLangStrings();
    auto ds = NewDataSet(sql);
    int selected = -1;
    box->blockSignals(true);
    struct Restore {
        QComboBox *b;
        int *sel;
        ~Restore()
        {
            b->setCurrentIndex(*sel >= 0 ? *sel : (b->count() > 0 ? 0 : -1));
            b->blockSignals(false);
        }
    } restore{box, &selected};
    ds->open();
    box->clear();
    if (addAll) {
        box->addItem(LangStrings->value("filter-all"));
        selected = box->count() - 1;
    }
    if (addClear) {
        box->addItem(LangStrings->value("s-clear"), 98769876);
        selected = box->count() - 1;
    }
    // An empty field name means a fixed column: 0 for the id, 1 for the text.
    const int id = idField.isEmpty() ? 0 : ds->fieldIndex(idField);
    const int name = nameField.isEmpty() ? 1 : ds->fieldIndex(nameField);
    // The "def" column is optional; without it, no row becomes the default.
    const int def = ds->fieldIndex("def");
    for (int r = 0; r < ds->recordCount(); ++r) {
        box->addItem(ds->value(r, name).toString(), ds->value(r, id));
        if (def >= 0 && ds->value(r, def).toInt() == 1)
            selected = box->count() - 1;
    }
}

// Reference datasets are opened through DMref when it exists. Each filter box is then refilled,
// which also puts every box back on "all".
void TMainForm::Fill_ComboBox_Filter()
{
    if (DMref)
        DMref->OpenAll();
    struct Box {
        const char *box;
        fb::DataSet *ds;
        const char *id;
        const char *name;
    };
    const Box boxes[] = {
        {"ComboBox_staff", &QueryStaff, "ID_STAFF", "STAFF"},   {"ComboBox_City", &QueryCity, "ID_City", "City"},
        {"ComboBox_region", &QueryRegions, "ID_Region", "Region"}, {"ComboBox_country", &QueryCountry, "ID_Country", "Country"},
        {"ComboBox_Type", &QueryType, "ID_Type", "Type"},         {"ComboBox_list1", &QueryList1, "ID_Name", "Name"},
        {"ComboBox_list2", &QueryList2, "ID_Name", "Name"},       {"ComboBox_list3", &QueryList3, "ID_Name", "Name"},
        {"ComboBox_Level", &QueryLevel, "ID_Level", "Name"},
    };
    for (const Box &b : boxes)
        FillComboFromDataSet(controlAs<QComboBox>(QString::fromLatin1(b.box)), *b.ds, QString::fromLatin1(b.id),
                             QString::fromLatin1(b.name));
    if (auto *ts = controlAs<QComboBox>("ComboBox_TaskStaff"))
        FillComboFromDataSet(ts, QueryStaff, "ID_Staff", "Staff");
    if (onFillTaskBoxes)
        onFillTaskBoxes();
    ReloadAddressLookups();
}

// Paired with AttachClientScrollHandlers. Work that moves through the list in bulk calls this
// first so the card does not follow every row.
void TMainForm::DetachClientScrollHandlers()
{
    QueryClients.beforeScroll = nullptr;
    QueryClients.afterScroll = nullptr;
}

void TMainForm::AttachClientScrollHandlers()
{
    QueryClients.beforeScroll = [this](fb::DataSet &) { QueryClientsBeforeScroll(); };
    // Before each move, beforeScroll decides from ClientScrollEventsOn or ImportRunning whether
    // this move's afterScroll reaches the card.
    QueryClients.afterScroll = [this](fb::DataSet &) {
        if (clientAfterScrollOn_)
            QueryClientsAfterScroll();
    };
}

// Returns the SQL tail for one box's column. It gives " is not null" when the box is missing, has
// no current item, shows "all" or has an item without data; otherwise "=" and the item's id. For
// example, a city item with data 12 gives "=12". With "all", rows whose column is null are still
// excluded.
QString TMainForm::BoxCondition(const char *boxName) const
{
    auto *box = controlAs<QComboBox>(QString::fromLatin1(boxName));
    if (!box || box->currentIndex() < 0 || box->currentText() == AllItemText() || !box->currentData().isValid())
        return QStringLiteral(" is not null");
    return QStringLiteral("=%1").arg(box->currentData().toLongLong());
}

void TMainForm::ComboBox_CityChange()
{
    QCoreApplication::processEvents();
    ListWorkGuard guard(*this);
    ClientListFiltered = true;
    // The card dataset's beforePost is taken off while the list is reopened and put back on both
    // the success and the exception path.
    auto beforePost = QueryClients_Update.beforePost;
    QueryClients_Update.beforePost = nullptr;
    const QString condition = ClientBoxCondition();
    // The start-up flag is read and cleared before any reopen, so only the first apply after
    // start-up can skip the fetch.
    const bool keep = KeepStartupClientList;
    KeepStartupClientList = false;
    MyFilter(QueryClients, "/*MyFilter*/", condition);
    // The list that start-up opened with this very text and these
    // parameters is not fetched a second time.
    if (!keep || !QueryClients.sameAsOpened()) {
        QueryClients.close();
        try {
            QueryClients.open();
        } catch (...) {
            QueryClients_Update.beforePost = beforePost;
            throw;
        }
    }
    // Only users limited to their own clients run the task-filter callback.
    if (RightOwnOnly && onOwnOnlyTaskFilter)
        onOwnOnlyTaskFilter();
    QueryClients_Update.beforePost = beforePost;
    // Pairs with the guard's enableControls, so the views are redrawn once when the guard ends.
    QueryClients.disableControls();
    ShowClientCount();
    // Records each box's index (-1 for a missing box) as the state the list was last read with.
    appliedBoxes_.clear();
    for (const char *n : kFilterBoxes) {
        auto *box = controlAs<QComboBox>(QString::fromLatin1(n));
        appliedBoxes_ << (box ? box->currentIndex() : -1);
    }
}

// The snapshot is taken before the read. If RereadClientList cannot leave the card (its save is
// refused), the undo puts the boxes back and reads the list with them again.
void TMainForm::FilterBoxChanged()
{
    const QList<int> before = appliedBoxes_;
    RereadClientList([this] { ComboBox_CityChange(); },
                     [this, before] {
                         // The boxes go back to what the list was read with.
                         for (int i = 0; i < before.size() && i < int(std::size(kFilterBoxes)); ++i)
                             if (auto *box = controlAs<QComboBox>(QString::fromLatin1(kFilterBoxes[i]))) {
                                 // Blocking signals keeps the restored index from starting another
                                 // FilterBoxChanged.
                                 const QSignalBlocker block(box);
                                 box->setCurrentIndex(before[i]);
                             }
                         ComboBox_CityChange();
                     });
}

// The staff part comes from the box only for users not limited to their own clients; otherwise
// StaffCondition keeps the value set elsewhere. Example, all boxes on "all" except city 5: " and
// ID_CITY=5 and ID_REGION is not null ... and ID_STAFF is not null".
QString TMainForm::ClientBoxCondition()
{
    if (!RightOwnOnly)
        StaffCondition = BoxCondition("ComboBox_staff");
    // The ids come from the boxes' own items, never from typed text.
    return " and ID_CITY" + BoxCondition("ComboBox_City") + " and ID_REGION" + BoxCondition("ComboBox_region") +
           " and ID_COUNTRY" + BoxCondition("ComboBox_country") + " and ID_TYPE" + BoxCondition("ComboBox_Type") +
           " and ID_LIST1" + BoxCondition("ComboBox_list1") + " and ID_LIST2" + BoxCondition("ComboBox_list2") +
           " and ID_List3" + BoxCondition("ComboBox_list3") + " and ID_LEVEL" + BoxCondition("ComboBox_Level") +
           " and ID_STAFF" + StaffCondition;
}

// Does nothing when no select text is set. The scroll handlers are saved and removed for the open,
// and they are put back only when the open succeeds. KeepStartupClientList then lets the first
// ComboBox_CityChange skip a second fetch.
void TMainForm::OpenClientListAtStartup()
{
    if (QueryClients.selectSQL().isEmpty())
        return;
    auto before = QueryClients.beforeScroll;
    auto after = QueryClients.afterScroll;
    QueryClients.beforeScroll = nullptr;
    QueryClients.afterScroll = nullptr;
    // The window's first show applies the filter boxes to the list; opening
    // it with their condition now lets that apply keep these rows.
    MyFilter(QueryClients, "/*MyFilter*/", ClientBoxCondition());
    try {
        QueryClients.open();
        QueryClients.beforeScroll = before;
        QueryClients.afterScroll = after;
        KeepStartupClientList = true;
    } catch (const fb::Error &e) {
        // Said, not passed over: the list stays empty.  A fetch cut by a
        // termination signal needs no word: the run ends.
        QZ_TRACE(e.message());
        if (TerminationSignal())
            return;
        dlg::error(QStringLiteral("Не удалось открыть список клиентов базы данных %1:\n%2")
                       .arg(FIB_DB.databaseName(), e.message()));
    }
}

void TMainForm::Filter_NoteChange()
{
    // The list read again shows the card its first client: what the card
    // holds is saved first, as on a move to the next client; a refused save
    // leaves the list as it is.
    if (CardOnView() && !SaveCardBeforeLeaving())
        return;
    // R's destructor restores the cursor on every way out, including exceptions.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct R {
        ~R() { QApplication::restoreOverrideCursor(); }
    } r;
    const QString text = controlAs<QLineEdit>("Filter_Note")->text();
    // The notes are kept in Windows-1251: a text beyond it matches nothing
    // and the server refuses it, so the list stays as it was.
    const int bad = cp1251FirstUnencodable(text);
    if (bad >= 0) {
        // The cursor is restored for the dialog and then set again, so R's later restore stays
        // balanced.
        QApplication::restoreOverrideCursor();
        dlg::error(QStringLiteral("Текст фильтра содержит символ «%1», которого нет в кодировке Windows-1251. "
                                  "Список не изменён.")
                       .arg(text.mid(bad, text.at(bad).isHighSurrogate() ? 2 : 1)));
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return;
    }
    // The typed text is a bound value: quotes and percent signs in it are
    // searched for as they stand.
    QString escaped = text;
    // Backslash is escaped first so the escapes added for % and _ are not doubled: "50%_a\b"
    // becomes "50\%\_a\\b" and the parameter becomes "%50\%\_a\\b%".
    escaped.replace('\\', "\\\\").replace('%', "\\%").replace('_', "\\_");
    QueryClients.close();
    MyFilter(QueryClients, "/*NoteFilter*/", text.isEmpty() ? QString() : " and NOTE Like :QZ_NOTE ESCAPE '\\'");
    if (text.isEmpty()) {
        // The bare marker line without a trailing blank.
        QStringList lines = QueryClients.selectSQL().split('\n');
        for (QString &l : lines)
            if (l.startsWith("/*NoteFilter*/"))
                l = "/*NoteFilter*/";
        QueryClients.setSelectSQL(lines.join('\n'));
    }
    QueryClients.setParam("QZ_NOTE", "%" + escaped + "%");
    // No undo is passed: if the card's save is refused here, the list keeps the new note filter.
    RereadClientList([this] {
        QueryClients.open();
        ShowClientCount();
    });
}

void TMainForm::ToolButton_BadPhoneClick()
{
    // All nine boxes go back to "all" with signals blocked, so no reread happens yet.
    for (const char *n : {"ComboBox_City", "ComboBox_region", "ComboBox_country", "ComboBox_Type", "ComboBox_list1",
                          "ComboBox_list2", "ComboBox_list3", "ComboBox_Level", "ComboBox_staff"})
        ToStart_ComboBox(controlAs<QComboBox>(QString::fromLatin1(n)));
    QCoreApplication::processEvents();
    ListWorkGuard guard(*this);
    ClientListFiltered = true;
    auto beforePost = QueryClients_Update.beforePost;
    QueryClients_Update.beforePost = nullptr;
    BadPhoneFilterOn = toolButton("ToolButton_BadPhone")->isChecked();
    QString condition;
    if (BadPhoneFilterOn) {
        // With the button down, the boxes' condition on the MyFilter line is replaced. A limited
        // user's condition then reads, for staff 7, " and BAD_PHONE=1  and ID_STAFF=7 ". With the
        // button up, the line is left with no condition.
        condition = " and BAD_PHONE=1 ";
        // A user limited to own clients keeps that limit here too.
        if (RightOwnOnly)
            condition += QStringLiteral(" and ID_STAFF=%1 ").arg(CurrentStaffId);
    }
    QueryClients.close();
    MyFilter(QueryClients, "/*MyFilter*/", condition);
    try {
        QueryClients.open();
    } catch (...) {
        QueryClients_Update.beforePost = beforePost;
        throw;
    }
    QueryClients_Update.beforePost = beforePost;
    QueryClients.disableControls();
    ShowClientCount();
}

void TMainForm::ShowClientCount()
{
    // With the grid's filter button down or a row filter set, the count comes from
    // CountFilteredRecords, which also moves to the first row. Otherwise it comes from
    // recordCount, or 0 when the list is closed.
    const bool walk = toolButton("ToolButton_EhlibFilter")->isChecked() || ClientFilterActive();
    if (walk)
        CountFilteredRecords(QueryClients);
    else
        SetClientCountText(QueryClients.active() ? QueryClients.recordCount() : 0);
}

bool TMainForm::ClientFilterActive() const
{
    // True when a row-filter function is set.
    return clientRowFilter && static_cast<bool>(clientRowFilter);
}

int TMainForm::CountFilteredRecords(fb::DataSet &ds)
{
    // The handlers are saved and removed so the move to the first row does not refresh the card.
    auto before = ds.beforeScroll;
    auto after = ds.afterScroll;
    ds.beforeScroll = nullptr;
    ds.afterScroll = nullptr;
    int count = 0;
    if (ds.active()) {
        // The rows a row filter refused are not in the list.
        count = ds.recordCount();
        // Without the scroll handlers, but the views (the grid, the status
        // bar) follow the list to its first row.
        ds.first();
    }
    // ClientCount takes the count of whichever dataset was passed, including the task list.
    ClientCount = count;
    if (&ds == &QueryClients) {
        // The client list gets freshly installed handlers, not the saved ones; every other dataset
        // gets its own back.
        AttachClientScrollHandlers();
        SetClientCountText(count);
    } else {
        ds.beforeScroll = before;
        ds.afterScroll = after;
        if (&ds == &Query_tasks)
            StatusBar_tasks->setPanelText(1, QStringLiteral("Задач: %1   ").arg(count));
    }
    return count;
}

void TMainForm::ToolButton_EhlibFilterClick()
{
    const bool down = toolButton("ToolButton_EhlibFilter")->isChecked();
    QWidget *page = PageControl1->currentWidget();
    // Button down: shows the filter row on the current page (clients or tasks) and records that.
    // Button up: clears the filter, reapplies it, hides the row and updates the count.
    if (down) {
        if (page == FirmsSheet) {
            DBGrid1->SetFilterRowVisible(true);
            ClientFilterRowShown = true;
        } else if (page == TabSheet_Task) {
            DBGridEh_tasks->SetFilterRowVisible(true);
            TaskFilterRowShown = true;
        }
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct R {
        ~R() { QApplication::restoreOverrideCursor(); }
    } r;
    if (page == FirmsSheet) {
        DBGrid1->ClearFilter();
        DBGrid1->DefaultApplyFilter();
        ShowClientCount();
        DBGrid1->SetFilterRowVisible(false);
        ClientFilterRowShown = false;
    } else if (page == TabSheet_Task) {
        TaskFilterRowShown = false;
        DBGridEh_tasks->ClearFilter();
        // The task filter is reapplied only when the grid's dataset exists and is open.
        if (DBGridEh_tasks->DataSet() && DBGridEh_tasks->DataSet()->active())
            DBGridEh_tasks->DefaultApplyFilter();
        DBGridEh_tasks->SetFilterRowVisible(false);
        StatusBar_tasks->setPanelText(1, QStringLiteral("Задач: %1   ").arg(Query_tasks.active() ? Query_tasks.recordCount() : 0));
    }
    QCoreApplication::processEvents();
}

void TMainForm::DBGrid1ApplyFilter()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        DBGrid1->DefaultApplyFilter();
    } catch (const std::exception &e) {
        QApplication::restoreOverrideCursor();
        dlg::error(QString::fromUtf8(e.what()));
        return;
    }
    QApplication::restoreOverrideCursor();
    CountFilteredRecords(QueryClients);
}

void TMainForm::SetColumnFilterValue(TColumnEh &column, const QString &value)
{
    // Values for lookup columns, or containing a space, are wrapped in single quotes: "Moscow"
    // gives "=Moscow", "New York" gives "='New York'".
    const bool quoted = column.STFilter().HasLookup() || value.contains(' ');
    column.STFilter().SetExpressionStr(quoted ? "='" + value + "'" : "=" + value);
}

void TMainForm::NClientSetCurrentFilter()
{
    TColumnEh *col = DBGrid1->SelectedColumn();
    // This needs a selected column with a field name and an open, non-empty list. The filter uses
    // that column's value in the current row.
    if (!col || col->FieldName().isEmpty() || !QueryClients.active() || QueryClients.isEmpty())
        return;
    fb::Field *f = QueryClients.findField(col->FieldName());
    if (!f)
        return;
    SetColumnFilterValue(*col, f->asString());
    DBGrid1->ApplyFilter();
    DBGrid1->SetFilterRowVisible(true);
}

void TMainForm::NClientSelectAll()
{
    DBGrid1->SelectedRows().SelectAll();
}

void TMainForm::NClientSelectionClear()
{
    DBGrid1->SelectedRows().Clear();
}

void TMainForm::NClientInvertSelect()
{
    try {
        // Controls are disabled so the grid redraws once after the inversion. They are re-enabled
        // on both paths, and any exception is swallowed.
        QueryClients.disableControls();
        DBGrid1->SelectedRows().Invert();
        QueryClients.enableControls();
    } catch (...) {
        QueryClients.enableControls();
    }
}

void TMainForm::QueryClientsAfterOpen()
{
    // Errors while reading the count are ignored, so the open itself still succeeds.
    try {
        SetClientCountText(QueryClients.recordCount());
    } catch (...) {
    }
}
