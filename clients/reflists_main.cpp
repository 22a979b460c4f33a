// The main window's side of the reference lists: the card labels and the
// "Справочники" items that open the list windows and the address editor,
// and the refill of the filter boxes afterwards.
#include "dbcontrols.h"
#include "dialogs.h"
#include "dmref.h"
#include "globals.h"
#include "mainform.h"
#include "reflists.h"
#include "staffform.h"
#include "termsignals.h"
#include "trace.h"

#include <QComboBox>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

namespace {

// Turns a left click on a label into its handler, unless the label's
// "clickAction" property has been set false (the rights of the user).
class LabelClickFilter : public QObject {
public:
    // The caller passes the watched label as parent, so the filter is deleted together with the
    // label it serves.
    LabelClickFilter(QObject *parent, std::function<void()> fn) : QObject(parent), fn_(std::move(fn)) {}

protected:
    // Acts on the release, not the press, of the left button. A label without a "clickAction"
    // property counts as allowed; one set false lets the event through untouched. Returning true
    // keeps a handled click from also reaching the label.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *me = static_cast<QMouseEvent *>(event);
            const QVariant allowed = watched->property("clickAction");
            if (me->button() == Qt::LeftButton && (!allowed.isValid() || allowed.toBool())) {
                fn_();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> fn_;
};

// Links a list kind to the main window's filter box, the lookup data set it is refilled from, and
// the name and key fields that FillComboFromDataSet reads.
struct ListBox {
    RefListKind kind;
    const char *box;
    const char *lookup;
    const char *name;
    const char *key;
};

// The filter box and the main window's lookup list refilled after each
// list window.  The types lookup names TYPE2 "TYPE".
const ListBox kBoxes[] = {
    {RefListKind::City, "ComboBox_City", "QueryCity", "City", "ID_City"},
    {RefListKind::Type, "ComboBox_Type", "QueryType", "Type", "ID_Type"},
    {RefListKind::Level, "ComboBox_Level", "QueryLevel", "Name", "ID_Level"},
    {RefListKind::Country, "ComboBox_country", "QueryCountry", "Country", "ID_Country"},
    {RefListKind::Regions, "ComboBox_region", "QueryRegions", "Region", "ID_Region"},
    {RefListKind::List1, "ComboBox_list1", "QueryList1", "Name", "ID_Name"},
    {RefListKind::List2, "ComboBox_list2", "QueryList2", "Name", "ID_Name"},
    {RefListKind::List3, "ComboBox_list3", "QueryList3", "Name", "ID_Name"},
};

}  // namespace

// Runs once per window because of the flag. It binds the reference data module to this window's
// connection, then routes every label click and menu item through RunRefAction, so a refusal ends
// quietly and any other error is shown instead of escaping a slot.
void TMainForm::SetupReferenceCommands()
{
    if (referenceCommandsReady_)
        return;
    referenceCommandsReady_ = true;
    // A module that is missing, or that was made for another connection, is replaced by one on
    // FIB_DB.
    if (!DMref || &DMref->qOkrug.database() != &FIB_DB) {
        CreateDMref(FIB_DB);
        // Frees the module only if it still uses this window's database, so a module created later
        // for another connection survives this window's end.
        connect(this, &QObject::destroyed, [db = &FIB_DB] {
            if (DMref && &DMref->qOkrug.database() == db)
                FreeDMref();
        });
    }

    // Labels the form does not have are skipped. Each label that is found gets its own filter and
    // a pointing cursor.
    auto onLabels = [this](std::initializer_list<const char *> names, std::function<void()> fn) {
        for (const char *n : names) {
            QWidget *w = control(QString::fromLatin1(n));
            if (!w)
                continue;
            w->installEventFilter(new LabelClickFilter(w, [fn] { RunRefAction(fn); }));
            w->setCursor(Qt::PointingHandCursor);
        }
    };
    onLabels({"LabelCityBlank", "Label4", "LU_CITY"}, [this] { LabelCityTopClick(); });
    onLabels({"LabelTypeBlank", "Label16"}, [this] { LabelTypeTopClick(); });
    onLabels({"LabelLevelBlank", "Label27"}, [this] { LabelLevelTopClick(); });
    onLabels({"LabelCountryBlank", "Label20"}, [this] { LabelCountryBlankClick(); });
    onLabels({"LabelRegionBlank", "Label18"}, [this] { LabelRegionBlankClick(); });
    onLabels({"LabelList1Blank", "LabelList1Blank_copy"}, [this] { LabelList1BlankClick(); });
    onLabels({"LabelList2Blank", "LabelList2Blank_copy"}, [this] { LabelList2BlankClick(); });
    onLabels({"LabelList3Blank", "LabelList3Blank_copy"}, [this] { LabelList3BlankClick(); });
    onLabels({"LabelStaffBlank", "Label25"}, [this] { LabelStaffBlankClick(); });
    onLabels({"LOKRUG"}, [this] { LOKRUGClick(); });
    onLabels({"LDISTRICT"}, [this] { LDISTRICTClick(); });
    onLabels({"LMETRO"}, [this] { LMETROClick(); });
    onLabels({"LU_OKRUG"}, [this] { LU_OKRUGClick(); });
    onLabels({"LU_DISTRICT"}, [this] { LU_DISTRICTClick(); });
    onLabels({"LU_METRO"}, [this] { LU_METROClick(); });

    // An action the menu lacks is skipped. One that is found is enabled here, whatever state it
    // had before.
    auto onItem = [this](const char *name, std::function<void()> fn) {
        QAction *a = action(QString::fromLatin1(name));
        if (!a)
            return;
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [fn] { RunRefAction(fn); });
    };
    onItem("N_ListCountry", [this] { N_ListCountryClick(); });
    onItem("N_ListRegions", [this] { N_ListRegionsClick(); });
    onItem("N_ListCities", [this] { N_ListCitiesClick(); });
    onItem("N_ListTypes", [this] { N_ListTypesClick(); });
    onItem("N_List1", [this] { N_List1Click(); });
    onItem("N_List2", [this] { N_List2Click(); });
    onItem("N_List3", [this] { N_List3Click(); });
    onItem("N_List4", [this] { N_List4Click(); });
    onItem("MOKRUG", [this] { MOKRUGClick(); });
    onItem("MDISTRICT", [this] { MDISTRICTClick(); });
    onItem("MMETRO", [this] { MMETROClick(); });
    onItem("BD_template", [this] { BD_templateClick(); });

    SetupOrderCommands();
    // The column editor's action lives in the client grid's pop-up menu.
    AClientColumnEditor = new QAction(QStringLiteral("Групповые изменения..."), this);
    AClientColumnEditor->setObjectName(QStringLiteral("AClientColumnEditor"));
    connect(AClientColumnEditor, &QAction::triggered, this, [this] { RunRefAction([this] { AClientColumnEditorExecute(); }); });
    if (auto *pm = controlAs<QMenu>(QStringLiteral("PMClients"))) {
        pm->addSeparator();
        pm->addAction(AClientColumnEditor);
        // The action's enabled state is recomputed when the pop-up opens and when the grid's
        // current cell moves, so it follows the current client.
        connect(pm, &QMenu::aboutToShow, this, [this] { AClientColumnEditorUpdate(); });
    }
    if (QItemSelectionModel *sm = DBGrid1->selectionModel())
        connect(sm, &QItemSelectionModel::currentChanged, this, [this] { AClientColumnEditorUpdate(); });
    // Sets the starting state before any menu is shown or any row is moved to.
    AClientColumnEditorUpdate();
}

// Saves the card when called from it, remembers the client, and runs the list window modally. It
// then refills that list's filter box and every lookup of the window, re-applies the filter and
// returns to the client. The Restore guard gives the card its detail lists and scroll handling
// back on every exit path.
void TMainForm::RunReferenceListWindow(int kindValue, bool fromCard)
{
    const auto kind = static_cast<RefListKind>(kindValue);
    // What the card holds is saved first, as a move to another client saves
    // it (a date typed that is no date is said); a refusal ends the click.
    if (fromCard && !SaveCardBeforeLeaving())
        return;
    // The client to come back to (the card's, when the card is shown).
    const QVariant id = CurrentClientId();
    // The card's lists and the card come back whatever happens on the way.
    fb::DataSet *details[] = {&Query_tasks, &Query_Task_cur, &Query_task_history, &QueryContacts};
    // Its destructor runs on normal return, on the early returns and during exception unwinding.
    // The `disabled` flag makes enableControls match a disableControls call that actually
    // happened.
    struct Restore {
        TMainForm *f;
        bool fromCard;
        fb::DataSet **details;
        bool disabled = false;
        ~Restore()
        {
            // The run ends by a signal: the connection's reads are cut, and
            // nothing is shown again.
            if (!fromCard || TerminationSignal())
                return;
            if (disabled)
                for (int i = 0; i < 4; ++i)
                    details[i]->enableControls();
            ClientScrollEventsOn = true;
            // The after-scroll refresh is wrapped because an exception leaving a destructor would
            // call std::terminate.
            RunRefAction([this] { f->QueryClientsAfterScroll(); });
        }
    } restore{this, fromCard, details};
    // Held off only for a card call, because only that call's Restore turns them back on.
    if (fromCard)
        ClientScrollEventsOn = false;
    {
        // Frees the window when the inner block closes, even if the modal run throws, and before
        // the boxes are refilled from the main window's lookups.
        struct Free {
            RefListKind kind;
            ~Free() { FreeRefListForm(kind); }
        } freeForm{kind};
        RunRefModal(*CreateRefListForm(kind, *this));
    }
    // After a termination signal nothing is refilled, and Restore also returns at once.
    if (TerminationSignal())
        return;
    // The detail data sets stay disabled while the boxes and lookups are reloaded. The flag is set
    // only after all four are disabled, so Restore enables exactly those.
    if (fromCard) {
        for (fb::DataSet *d : details)
            d->disableControls();
        restore.disabled = true;
    }
    // kBoxes has one row for each of the eight RefListKind values, so lb is set for any kind the
    // click handlers pass.
    const ListBox *lb = nullptr;
    for (const ListBox &b : kBoxes)
        if (b.kind == kind)
            lb = &b;
    FillComboFromDataSet(controlAs<QComboBox>(QString::fromLatin1(lb->box)), *lookupSet(QString::fromLatin1(lb->lookup)),
                         QString::fromLatin1(lb->key), QString::fromLatin1(lb->name));
    // Every combo box of the window reloads its lookup, not just the one for this kind.
    if (DS_ClientsUpdate)
        for (QComboBox *box : findChildren<QComboBox *>())
            DS_ClientsUpdate->reloadLookup(box);
    // Not run while a new client row is being inserted.
    if (QueryClients.state() != fb::DataSet::State::Insert)
        ComboBox_CityChange();
    // A null id (no client was current) skips the return to the remembered row.
    if (!id.isNull() && QueryClients.active())
        QueryClients.locate("ID_CLIENT", {id});
}

void TMainForm::LabelCityTopClick()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::City), true);
}

void TMainForm::LabelTypeTopClick()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::Type), true);
}

void TMainForm::LabelLevelTopClick()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::Level), true);
}

void TMainForm::LabelCountryBlankClick()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::Country), true);
}

void TMainForm::LabelRegionBlankClick()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::Regions), true);
}

void TMainForm::LabelList1BlankClick()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::List1), true);
}

void TMainForm::LabelList2BlankClick()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::List2), true);
}

void TMainForm::LabelList3BlankClick()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::List3), true);
}

void TMainForm::N_ListCountryClick()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::Country), false);
}

void TMainForm::N_ListRegionsClick()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::Regions), false);
}

void TMainForm::N_ListCitiesClick()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::City), false);
}

void TMainForm::N_ListTypesClick()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::Type), false);
}

void TMainForm::N_List1Click()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::List1), false);
}

void TMainForm::N_List2Click()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::List2), false);
}

void TMainForm::N_List3Click()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::List3), false);
}

// This item opens the Level list window, not a fourth user list.
void TMainForm::N_List4Click()
{
    RunReferenceListWindow(static_cast<int>(RefListKind::Level), false);
}

// Works like RunReferenceListWindow for the staff window, always as a call from the card. When the
// database asks for a login (UsersPrm 1), only staff id 1 named "Администратор" may open it;
// anyone else's click does nothing. This Restore has no termination check.
void TMainForm::LabelStaffBlankClick()
{
    const bool admin = CurrentStaffId == 1 && CurrentStaffName == QStringLiteral("Администратор");
    if (UsersPrm == 1 && !admin)
        return;
    if (!SaveCardBeforeLeaving())
        return;
    const QVariant id = CurrentClientId();
    ClientScrollEventsOn = false;
    fb::DataSet *details[] = {&Query_tasks, &Query_Task_cur, &Query_task_history, &QueryContacts};
    struct Restore {
        TMainForm *f;
        fb::DataSet **details;
        bool disabled = false;
        ~Restore()
        {
            if (disabled)
                for (int i = 0; i < 4; ++i)
                    details[i]->enableControls();
            ClientScrollEventsOn = true;
            RunRefAction([this] { f->QueryClientsAfterScroll(); });
        }
    } restore{this, details};
    // When the runStaffWindow hook is set, it replaces the real window.
    if (runStaffWindow)
        runStaffWindow();
    else
        ShowStaffForm(*this, this);
    for (fb::DataSet *d : details)
        d->disableControls();
    restore.disabled = true;
    // Refills the staff filter from QueryStaff; only the card's staff lookup box is reloaded, not
    // every box.
    FillComboFromDataSet(controlAs<QComboBox>(QStringLiteral("ComboBox_staff")), QueryStaff, "ID_Staff", "Staff");
    if (DS_ClientsUpdate)
        DS_ClientsUpdate->reloadLookup(controlAs<QComboBox>(QStringLiteral("DBLookupComboBox_staff")));
    if (QueryClients.state() != fb::DataSet::State::Insert)
        ComboBox_CityChange();
    if (!id.isNull() && QueryClients.active())
        QueryClients.locate("ID_CLIENT", {id});
}

// Menu items pass no target field, so nothing is written into the card and the returned key is
// dropped.
void TMainForm::MOKRUGClick()
{
    ExecuteRefEditor(*this, QStringLiteral("okrug"));
}

void TMainForm::MDISTRICTClick()
{
    ExecuteRefEditor(*this, QStringLiteral("district"));
}

void TMainForm::MMETROClick()
{
    ExecuteRefEditor(*this, QStringLiteral("metro"));
}

// The label passes the card field ID_OKRUG, which receives the key chosen with "Выбрать".
void TMainForm::LOKRUGClick()
{
    ExecuteRefEditor(*this, QStringLiteral("okrug"), QStringLiteral("ID_OKRUG"));
}

void TMainForm::LDISTRICTClick()
{
    ExecuteRefEditor(*this, QStringLiteral("district"), QStringLiteral("ID_DISTRICT"));
}

void TMainForm::LMETROClick()
{
    ExecuteRefEditor(*this, QStringLiteral("metro"), QStringLiteral("ID_METRO"));
}

// The U_ variants write into the card's U_-prefixed fields of the same three lists.
void TMainForm::LU_OKRUGClick()
{
    ExecuteRefEditor(*this, QStringLiteral("okrug"), QStringLiteral("U_ID_OKRUG"));
}

void TMainForm::LU_DISTRICTClick()
{
    ExecuteRefEditor(*this, QStringLiteral("district"), QStringLiteral("U_ID_DISTRICT"));
}

void TMainForm::LU_METROClick()
{
    ExecuteRefEditor(*this, QStringLiteral("metro"), QStringLiteral("U_ID_METRO"));
}
