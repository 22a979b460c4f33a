// The main window's part of the universal filter: the two descriptors of the
// client list, the client-side row filter, the filter commands and the grid
// settings command.
#include "clientcaptions.h"
#include "custtableform.h"
#include "dialogs.h"
#include "filterdesc.h"
#include "globals.h"
#include "mainform.h"

#include <QAction>
#include <QToolButton>

namespace {

// Columns of the client list that the universal filter does not offer: the
// keys and looked-up names are filtered by the filter boxes, the pictures
// are not data.
const char *const kNotFiltered[] = {
    "ID_Client", "ID_CITY",   "ID_LEVEL",   "ID_TYPE",    "ID_STAFF",   "ID_LIST1",   "ID_LIST2",   "ID_LIST3",
    "ID_COUNTRY", "ID_REGION", "COUNTRY",   "REGION",     "CITY",       "LEVEL",      "TYPE",       "STAFF",
    "LIST1",     "LIST2",     "LIST3",      "SITEIMAGE",  "ExcelIMAGE", "WordIMAGE",  "CountryLINK", "RegionLINK",
    "CITYLINK",  "LEVELLINK", "TYPELINK",   "STAFFLINK",  "List1LINK",  "List2LINK",  "List3LINK",
    // The address keys: their names are offered (F_OKRUG, U_CITY ...).
    "ID_OKRUG",  "ID_DISTRICT", "ID_METRO", "U_ID_CITY", "U_ID_OKRUG", "U_ID_DISTRICT", "U_ID_METRO"};

// An address key is left out only where the list offers its name.
const std::pair<const char *, const char *> kKeyTwins[] = {
    {"ID_OKRUG", "F_OKRUG"},     {"ID_DISTRICT", "F_DISTRICT"},     {"ID_METRO", "F_METRO"},
    {"U_ID_CITY", "U_CITY"},     {"U_ID_OKRUG", "U_OKRUG"},         {"U_ID_DISTRICT", "U_DISTRICT"},
    {"U_ID_METRO", "U_METRO"}};

bool keptForLackOfTwin(const fb::DataSet &ds, const QString &field)
{
    for (const auto &[key, twin] : kKeyTwins)
        if (field.compare(QLatin1String(key), Qt::CaseInsensitive) == 0)
            return ds.fieldIndex(QString::fromLatin1(twin)) < 0;
    return false;
}

}  // namespace

QString TMainForm::ClientFieldLabel(const QString &fieldName) const
{
    const QString label = QueryClients.displayLabel(fieldName);
    if (label != fieldName && !label.isEmpty())
        return ReadableColumnCaption(label);
    if (DBGrid1)
        if (TColumnEh *c = DBGrid1->FindColumnByName(fieldName))
            if (!c->Title().Caption().isEmpty() && c->Title().Caption() != fieldName)
                return ReadableColumnCaption(c->Title().Caption());
    // Fields the grid does not show (or shows under their bare name).
    const QString caption = ClientFieldCaption(fieldName);
    return caption.isEmpty() ? fieldName : caption;
}

void TMainForm::aFiltCreate()
{
    auto label = [this](const QString &f) { return ClientFieldLabel(f); };
    auto sort = std::make_unique<TFilterDesc>();
    sort->BuildFromDataSet(QueryClients, label);
    for (const char *n : kNotFiltered) {
        const QString name = QString::fromLatin1(n);
        if (name.compare("ID_COUNTRY", Qt::CaseInsensitive) == 0 || name.endsWith("LINK", Qt::CaseInsensitive) ||
            keptForLackOfTwin(QueryClients, name))
            continue;
        sort->RemoveField(name);
    }
    auto filter = std::make_unique<TFilterDesc>();
    filter->BuildFromDataSet(QueryClients, label);
    for (const char *n : kNotFiltered)
        if (!keptForLackOfTwin(QueryClients, QString::fromLatin1(n)))
            filter->RemoveField(QString::fromLatin1(n));
    FreeFilterDescriptors();
    ClientSortDesc = sort.release();
    ClientFilterDesc = filter.release();
}

void TMainForm::FreeFilterDescriptors()
{
    clientFilterEval_.reset();
    clientFilterEvalFields_ = -1;
    delete ClientSortDesc;
    ClientSortDesc = nullptr;
    delete ClientFilterDesc;
    ClientFilterDesc = nullptr;
}

bool TMainForm::QueryClients_UpdateFilterRecord(int row)
{
    ClientListFiltered = true;
    if (!ClientFilterDesc || !ClientFilterDesc->AnyActive())
        return true;
    // The descriptor is compiled once per opening of the list.
    if (!clientFilterEval_ || clientFilterEvalFields_ != QueryClients.fieldCount()) {
        clientFilterEval_ = std::make_shared<TFilterEvaluator>(QueryClients, *ClientFilterDesc);
        clientFilterEvalFields_ = QueryClients.fieldCount();
    }
    return clientFilterEval_->Accept(row);
}

void TMainForm::ReapplyClientFilter()
{
    clientRowFilter = nullptr;
    clientFilterEval_.reset();
    clientFilterEvalFields_ = -1;
    clientRowFilter = [this](int row) { return QueryClients_UpdateFilterRecord(row); };
    // The list shows only the rows the filter accepts.
    QueryClients.setRowFilter(clientRowFilter);
}

void TMainForm::ToolButton_filterClick()
{
    // The filter may show the card another client: what the card holds is
    // saved first, as on a move to the next client.
    if (CardOnView() && !SaveCardBeforeLeaving())
        return;
    if (!ClientFilterDesc)
        aFiltCreate();
    try {
        if (QueryClients.state() == fb::DataSet::State::Edit || QueryClients.state() == fb::DataSet::State::Insert)
            QueryClients.post();
        RereadClientList([this] {
            ShowFilterDialog(&FIB_DB, QStringLiteral("CLIENTS"), QueryClients, *ClientFilterDesc,
                             [this] { ReapplyClientFilter(); });
            CountFilteredRecords(QueryClients);
        });
    } catch (const AbortError &) {
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
}

void TMainForm::BD_FilterClick()
{
    if (CardOnView() && !SaveCardBeforeLeaving())
        return;
    if (!ClientFilterDesc)
        aFiltCreate();
    try {
        RereadClientList([this] {
            ShowFilterDialog(&FIB_DB, QStringLiteral("CLIENTS"), QueryClients, *ClientFilterDesc,
                             [this] { ReapplyClientFilter(); });
            ComboBox_CityChange();
        });
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
}

void TMainForm::Config_CustTableClick()
{
    if (!CustTableForm)
        CustTableForm = new TCustTableForm(this, this);
    CustTableForm->exec();
    FormResize();
}

void TMainForm::ConnectFilterCommands()
{
    // Bound once, however often this runs.
    if (property("qzFilterCommandsBound").toBool())
        return;
    setProperty("qzFilterCommandsBound", true);
    if (QToolButton *b = toolButton("ToolButton_filter"))
        connect(b, &QToolButton::clicked, this, [this] { ToolButton_filterClick(); });
    if (QAction *a = action("BD_Filter")) {
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [this] { BD_FilterClick(); });
    }
    if (QAction *a = action("Config_CustTable")) {
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [this] { Config_CustTableClick(); });
    }
    // A new client switches the client-side filter off and every condition
    // of the universal filter with it.
    onClearClientRowFilter = [this] {
        clientRowFilter = nullptr;
        QueryClients.setRowFilter(nullptr);
        clientFilterEval_.reset();
        clientFilterEvalFields_ = -1;
        if (ClientFilterDesc)
            ClientFilterDesc->ClearActive();
    };
}
