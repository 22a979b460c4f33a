/*
 * Builds and runs the window that sets how the client table looks: which columns show, the
 * captions of the user-defined fields, the header and data fonts, and whether card details sit on
 * one page. It also restores the default column order and widths. Settings go to qz.ini, and
 * captions go to the shared OPTIONS row through the main form's TableOptions. Free functions keep
 * the main grid and the card controls in step: columnTies maps each column to the controls it
 * moves, kColumnLists maps it to the filter-row list it gets, and ApplyClientColumnVisibility
 * re-applies both from the ini file. The window reloads everything in FormShow and writes it back
 * only on OK.
 */
#include "custtableform.h"

#include "clientcaptions.h"

#include "cp1251.h"
#include "dbgrideh.h"
#include "dialogs.h"
#include "globals.h"
#include "windowplace.h"
#include "inifile.h"
#include "mainform.h"
#include "textlimit.h"
#include "users.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

// Cleared by the destructor only while it still points at the window being destroyed.
TCustTableForm *CustTableForm = nullptr;
// Optional hook asked for list sources outside the nine main-form queries. An empty function or a
// null result lets listSource fall through to its own fallback.
std::function<fb::DataSet *(const QString &)> ReferenceListSource;

namespace {

// Section of qz.ini for every setting this file writes except OneDetailPage, which goes under
// Options.
const QString kSection = QStringLiteral("TableClients");

// The card and filter-panel controls tied to a client column: shown with the
// column by the apply routine, hidden with it by the apply routine, and
// toggled both ways by OK.
struct ColumnTie {
    // Grid column name, matched case-insensitively by findTie.
    QString field;
    QStringList shown;
    // Empty for columns whose controls stay as they are when the apply routine finds the column
    // hidden. Those controls change only through the toggled list on OK.
    QStringList hidden;
    QStringList toggled;
};

const std::vector<ColumnTie> &columnTies()
{
    // Built once on first call as a function-local static and only read afterwards. findTie hands
    // out pointers into it, which stay valid for the program's life.
    static const std::vector<ColumnTie> ties = [] {
        std::vector<ColumnTie> t;
        auto add = [&](const QString &f, const QStringList &shown, const QStringList &hidden, const QStringList &toggled) {
            t.push_back({f, shown, hidden, toggled});
        };
        // yes: the apply routine shows and hides the controls with the column. no: the apply
        // routine shows them with the column but never hides them; only OK does.
        auto yes = [&](const QString &f, const QStringList &c) { add(f, c, c, c); };
        auto no = [&](const QString &f, const QStringList &c) { add(f, c, {}, c); };
        yes("INN", {"Label_INN", "DBEdit_INN"});
        yes("NAME_SMALL", {"Label_Short", "DBEdit_Short"});
        yes("NAME", {"Label_full", "DBEdit_full"});
        no("PHONE", {"Label_phone", "DBEdit_phone"});
        no("FAX", {"Label_fax", "DBEdit_fax"});
        no("EMAIL", {"Label_email", "DBEdit_email"});
        yes("STAFFLINK", {"LabelStaffBlank", "DBLookupComboBox_staff"});
        // The postal index also shows the filter-panel pair LPOSTINDEX/EPOSTINDEX, but OK toggles
        // only the card pair and the hidden list is empty, so nothing in this file hides the
        // filter pair again.
        add("POSTINDEX", {"Label_index", "DBEdit_index", "LPOSTINDEX", "EPOSTINDEX"}, {},
            {"Label_index", "DBEdit_index"});
        no("COUNTRY", {"LabelCountryBlank", "DBLookupComboBox_country", "LabelCountryTop", "ComboBox_country"});
        no("REGION", {"LabelRegionBlank", "DBLookupComboBox_region", "LabelRegionTop", "ComboBox_region"});
        add("CITY", {"LCITY", "ECITY", "LabelCityBlank", "DBLookupComboBox_city", "LabelCityTop", "ComboBox_City"}, {},
            {"LabelCityBlank", "DBLookupComboBox_city", "LabelCityTop", "ComboBox_City"});
        add("ADDRESS", {"LAddress", "EADDRESS", "Label_address", "DBEdit_address"}, {},
            {"Label_address", "DBEdit_address"});
        no("METRO", {"Label_Metro", "DBEdit_Metro"});
        no("TYPELINK", {"LabelTypeBlank", "DBLookupComboBoxType", "LabelTypeTop", "ComboBox_Type"});
        yes("LEVELLINK", {"LabelLevelBlank", "DBLookupComboBox_Level", "LabelLevelTop", "ComboBox_Level"});
        yes("LIST1", {"LabelList1Blank", "DBLookupComboBox_list1", "LabelList1Top", "ComboBox_list1"});
        // LIST2 shows only its card label and box, yet hides and toggles the top-panel pair too.
        // LIST3 hides only its blank label and top combo.
        add("LIST2", {"LabelList2Blank", "DBLookupComboBox_list2"},
            {"LabelList2Blank", "DBLookupComboBox_list2", "LabelList2Top", "ComboBox_list2"},
            {"LabelList2Blank", "DBLookupComboBox_list2", "LabelList2Top", "ComboBox_list2"});
        add("LIST3", {"LabelList3Blank", "DBLookupComboBox_list3", "LabelList3Top", "ComboBox_list3"},
            {"LabelList3Blank", "ComboBox_list3"},
            {"LabelList3Blank", "DBLookupComboBox_list3", "LabelList3Top", "ComboBox_list3"});
        no("CHIEF", {"Label_chief", "DBEdit_chief"});
        yes("CONTACTER", {"Label_FIO_kontacter", "DBEdit_fio_kontacter"});
        no("IO_CONTACT", {"Label_Name_kontacter", "DBEdit_Name_kontacter"});
        yes("SITE", {"SpeedButton_site", "Label_site", "DBEdit_site"});
        for (int n = 1; n <= 6; ++n)
            no(QStringLiteral("FIELD%1").arg(n), {QStringLiteral("Label_dop%1").arg(n), QStringLiteral("DBEdit_dop%1").arg(n)});
        for (int n = 1; n <= 6; ++n) {
            const QStringList c = {QStringLiteral("Label_number%1").arg(n), QStringLiteral("DBEdit_number%1").arg(n)};
            // NUMBER2 alone among the number fields keeps its controls when found hidden at
            // startup.
            if (n == 2)
                no(QStringLiteral("NUMBER%1").arg(n), c);
            else
                yes(QStringLiteral("NUMBER%1").arg(n), c);
        }
        for (int n = 1; n <= 4; ++n)
            no(QStringLiteral("DATE%1").arg(n),
               {QStringLiteral("Label_date%1").arg(n), QStringLiteral("DBDateTimeEditEh%1").arg(n)});
        no("DATE_REC", {"Label_date", "DBEdit_date"});
        // The filter-panel pairs of the okrug, district and metro lookups, and those of the U_ and
        // C_ columns below, are shown with their column and never hidden or toggled here.
        add("F_OKRUG", {"LOKRUG", "EOKRUG"}, {}, {});
        add("F_DISTRICT", {"LDISTRICT", "EDISTRICT"}, {}, {});
        add("F_METRO", {"LMETRO", "EMETRO2"}, {}, {});
        for (const char *u : {"POSTINDEX", "CITY", "OKRUG", "DISTRICT", "METRO", "ADDRESS"})
            add(QStringLiteral("U_%1").arg(QString::fromLatin1(u)),
                {QStringLiteral("LU_%1").arg(QString::fromLatin1(u)), QStringLiteral("EU_%1").arg(QString::fromLatin1(u))},
                {}, {});
        add("C_INN", {"LC_Inn", "EC_INN", "LC_INN2", "EC_INN2"}, {}, {});
        // Each code gets two label/edit pairs, the second with a trailing 2: OGRN gives LC_OGRN,
        // EC_OGRN, LC_OGRN2 and EC_OGRN2.
        for (const char *c : {"OGRN", "KPP", "OKATO", "OKPO", "OKVED", "OKTMO", "OKFS", "BIK", "KS", "RS", "BANK"}) {
            const QString code = QString::fromLatin1(c);
            add("C_" + code, {"LC_" + code, "EC_" + code, "LC_" + code + "2", "EC_" + code + "2"}, {}, {});
        }
        return t;
    }();
    return ties;
}

// Linear, case-insensitive search where the first tie wins. Null means the column moves no
// controls, and callers then only touch the grid column.
const ColumnTie *findTie(const QString &field)
{
    for (const ColumnTie &t : columnTies())
        if (t.field.compare(field, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

// The filter-row list of a column.
struct ColumnList {
    const char *column;
    // The three names are passed to SetLookup in this order. F_OKRUG and U_OKRUG share dsOkrug and
    // its id_okrug key but store the value in different client fields.
    const char *dataField;
    const char *keyField;
    const char *listField;
    const char *source;  // data source name
    bool always;         // false: only while the column is shown
};

// Looked up by column name, and only the first match is used. A column absent here gets no list.
const ColumnList kColumnLists[] = {
    {"COUNTRY", "ID_Country", "ID_Country", "Country", "DS_Country", true},
    {"REGION", "ID_Region", "ID_Region", "Region", "DS_Regions", true},
    {"CITY", "ID_City", "ID_City", "City", "DS_City", true},
    {"TYPELINK", "ID_Type", "ID_Type", "Type", "DS_Type", true},
    {"LEVELLINK", "ID_Level", "ID_Level", "NAME", "DS_level", true},
    {"STAFFLINK", "ID_Staff", "ID_Staff", "Staff", "DS_STAFF", false},
    {"LIST1", "ID_List1", "ID_NAME", "NAME", "DS_List1", false},
    {"LIST2", "ID_List2", "ID_NAME", "NAME", "DS_List2", false},
    {"LIST3", "ID_List3", "ID_NAME", "NAME", "DS_List3", false},
    {"F_OKRUG", "id_okrug", "id_okrug", "okrug", "dsOkrug", true},
    {"U_OKRUG", "u_id_okrug", "id_okrug", "okrug", "dsOkrug", true},
    {"F_DISTRICT", "id_district", "id_district", "district", "dsDistrict", true},
    {"U_DISTRICT", "u_id_district", "id_district", "district", "dsDistrict", true},
    {"F_METRO", "id_metro", "id_metro", "metro", "dsMetro", true},
    {"U_METRO", "u_id_metro", "id_metro", "metro", "dsMetro", true},
    {"U_CITY", "U_ID_CITY", "ID_CITY", "CITY", "DS_City", true},
};

// The columns whose lists the restore button rebuilds. For these columns the list is set even
// while the column is hidden.
const char *const kNineListColumns[] = {"COUNTRY", "REGION", "CITY", "TYPELINK", "LEVELLINK",
                                        "STAFFLINK", "LIST1", "LIST2", "LIST3"};

// Lookup order: the nine main-form queries by name, then the ReferenceListSource hook, then
// QueryMetro for dsMetro. Anything else, such as dsOkrug when the hook gives nothing, yields null.
fb::DataSet *listSource(TMainForm &mf, const QString &source)
{
    static const QHash<QString, QString> mainQueries = {
        {"DS_Country", "QueryCountry"}, {"DS_Regions", "QueryRegions"}, {"DS_City", "QueryCity"},
        {"DS_Type", "QueryType"},       {"DS_level", "QueryLevel"},     {"DS_STAFF", "QueryStaff"},
        {"DS_List1", "QueryList1"},     {"DS_List2", "QueryList2"},     {"DS_List3", "QueryList3"},
    };
    if (mainQueries.contains(source))
        return mf.lookupSet(mainQueries.value(source));
    if (ReferenceListSource)
        if (fb::DataSet *ds = ReferenceListSource(source))
            return ds;
    if (source == QLatin1String("dsMetro"))
        return mf.lookupSet(QStringLiteral("QueryMetro"));
    return nullptr;
}

// The current list is always dropped first, so each early return leaves the column with none. That
// happens for a column outside kColumnLists, for an always-false column while hidden, for a source
// that resolves to null, and under nineOnly for any column outside the nine.
void setListFor(TMainForm &mf, TColumnEh &col, bool shown, bool nineOnly)
{
    col.STFilter().ClearLookup();
    const QString field = col.FieldName();
    // nineOnly serves the restore button. It forces shown to true, so a hidden STAFFLINK or LIST
    // column still gets its list back.
    if (nineOnly) {
        bool nine = false;
        for (const char *n : kNineListColumns)
            nine = nine || field.compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
        if (!nine)
            return;
        shown = true;  // whatever the visibility
    }
    for (const ColumnList &l : kColumnLists) {
        if (field.compare(QLatin1String(l.column), Qt::CaseInsensitive) != 0)
            continue;
        if (!l.always && !shown)
            return;
        fb::DataSet *src = listSource(mf, QString::fromLatin1(l.source));
        if (src)
            col.STFilter().SetLookup(QString::fromLatin1(l.dataField), QString::fromLatin1(l.keyField),
                                     QString::fromLatin1(l.listField), src);
        return;
    }
}

// Names the main form cannot resolve are skipped without notice.
void setControlsVisible(TMainForm &mf, const QStringList &names, bool visible)
{
    for (const QString &n : names)
        if (QWidget *w = mf.control(n))
            w->setVisible(visible);
}

// Returns the caption at the same index as name in CustomFieldNames, or an empty string when name
// is not a custom field.
QString captionOf(const char *name)
{
    for (size_t i = 0; i < CustomFieldNames.size(); ++i)
        if (qstrcmp(CustomFieldNames[i], name) == 0)
            return CustomFieldCaptions[i];
    return QString();
}

// Edit box name and label of each user-defined field.
struct CaptionBox {
    // Name of the OPTIONS column and of the CustomFieldNames entry that the edit box is bound to.
    const char *field;  // OPTIONS column
    const char *edit;
    const char *label;
};
// The boxes appear in this row order, dates before lists, with the label text shown as written.
const CaptionBox kCaptionBoxes[] = {
    {"FIELD1", "EditField1", "Доп.символьное поле №1"},   {"FIELD2", "EditField2", "Доп.символьное поле №2"},
    {"FIELD3", "EditField3", "Доп.символьное поле №3"},   {"FIELD4", "EditField4", "Доп.символьное поле №4"},
    {"FIELD5", "EditField5", "Доп.символьное поле №5"},   {"FIELD6", "EditField6", "Доп.символьное поле №6"},
    {"NUMBER1", "EditNumber1", "Доп.цифровое поле №1"},   {"NUMBER2", "EditNumber2", "Доп.цифровое поле №2"},
    {"NUMBER3", "EditNumber3", "Доп.цифровое поле №3"},   {"NUMBER4", "EditNumber4", "Доп.цифровое поле №4"},
    {"NUMBER5", "EditNumber5", "Доп.цифровое поле №5"},   {"NUMBER6", "EditNumber6", "Доп.цифровое поле №6"},
    {"DATE1", "EditDate1", "Дополнительная дата 1"},      {"DATE2", "EditDate2", "Дополнительная дата 2"},
    {"DATE3", "EditDate3", "Дополнительная дата 3"},      {"DATE4", "EditDate4", "Дополнительная дата 4"},
    {"LIST1", "EditList1", "Дополнительный список 1"},    {"LIST2", "EditList2", "Дополнительный список 2"},
    {"LIST3", "EditList3", "Дополнительный список 3"},    {"LIST4", "EditList4", "Дополнительный список 4"},
};

// The order in which OK checks the caption boxes.
const char *const kCheckOrder[] = {"EditField1",  "EditField2",  "EditField3",  "EditField4",  "EditField5",
                                   "EditField6",  "EditNumber1", "EditNumber2", "EditNumber3", "EditNumber4",
                                   "EditNumber5", "EditNumber6", "EditList1",   "EditList2",   "EditList3",
                                   "EditList4",   "EditDate1",   "EditDate2",   "EditDate3",   "EditDate4"};

// Index shared by CustomFieldNames, CustomFieldCaptions and CaptionEdits, which keep one order.
// Returns -1 when the field is absent.
int fieldIndexOf(const char *field)
{
    for (size_t i = 0; i < CustomFieldNames.size(); ++i)
        if (qstrcmp(CustomFieldNames[i], field) == 0)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

// The array order is the restore order. The restore button writes each entry's index as its
// _Order, so INN gets 0 and DATE_REC gets 38, and writes its number as its _Width.
const std::array<ClientColumnDefault, 39> &ClientColumnDefaults()
{
    static const std::array<ClientColumnDefault, 39> d = {{
        {"INN", 90},        {"NAME_SMALL", 185}, {"NAME", 308},     {"PHONE", 96},      {"FAX", 87},
        {"EMAIL", 110},     {"STAFFLINK", 200},  {"POSTINDEX", 60}, {"COUNTRY", 150},   {"REGION", 200},
        {"CITY", 189},      {"ADDRESS", 250},    {"METRO", 150},    {"TYPELINK", 200},  {"LEVELLINK", 200},
        {"LIST1", 189},     {"LIST2", 189},      {"LIST3", 189},    {"CHIEF", 200},     {"CONTACTER", 200},
        {"IO_CONTACT", 170}, {"SITE", 180},      {"FIELD1", 200},   {"FIELD2", 200},    {"FIELD3", 200},
        {"FIELD4", 200},    {"FIELD5", 200},     {"FIELD6", 200},   {"NUMBER1", 100},   {"NUMBER2", 100},
        {"NUMBER3", 100},   {"NUMBER4", 100},    {"NUMBER5", 100},  {"NUMBER6", 100},   {"DATE1", 93},
        {"DATE2", 93},      {"DATE3", 93},       {"DATE4", 93},     {"DATE_REC", 93},
    }};
    return d;
}

// Does nothing when the grid has no column of that name.
void SetClientColumnFilterList(TMainForm &mainForm, const QString &fieldName, bool shown, bool nineOnly)
{
    if (TColumnEh *c = mainForm.DBGrid1->FindColumnByName(fieldName))
        setListFor(mainForm, *c, shown, nineOnly);
}

// Returns at once without the main form or its grid. For each column it reads visibility from
// <field>_Visible (default shown), shows the tie's shown list or hides its hidden list, then
// rebuilds the filter list through setListFor. A hidden column with an empty hidden list leaves
// its controls as they were.
void ApplyClientColumnVisibility()
{
    TMainForm *mf = MainForm;
    if (!mf || !mf->DBGrid1)
        return;
    TIniFile ini(ProgramFolder() + "qz.ini");
    TDBGridEh *g = mf->DBGrid1;
    for (int i = 0; i < g->Columns().Count(); ++i) {
        TColumnEh *c = g->Columns()[i];
        const bool shown = ini.ReadBool(kSection, c->FieldName() + "_Visible", true);
        c->SetVisible(shown);
        c->STFilter().ClearLookup();
        if (const ColumnTie *t = findTie(c->FieldName())) {
            if (shown)
                setControlsVisible(*mf, t->shown, true);
            else
                setControlsVisible(*mf, t->hidden, false);
        }
        setListFor(*mf, *c, shown, false);
    }
}

// ===================================================================== window

TCustTableForm::TCustTableForm(TMainForm *mainForm, QWidget *parent) : QDialog(parent), main_(mainForm)
{
    setObjectName("CustTableForm");
    setWindowTitle(QStringLiteral("Отображение данных"));
    // CustomizeWindowHint with only the title hint leaves the frame without close, minimize or
    // maximize buttons. The window is left through its buttons or Esc.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    // Sets the object name and returns the same widget, so a control can be built and named in one
    // expression and found later by name.
    auto named = [](auto *w, const QString &name) {
        w->setObjectName(name);
        return w;
    };
    // Captions of the user-defined fields.
    GroupBoxCaptions = named(new QGroupBox(QStringLiteral("Наименования дополнительных полей"), this), "GroupBoxCaptions");
    auto *cg = new QGridLayout(GroupBoxCaptions);
    int row = 0;
    for (const CaptionBox &b : kCaptionBoxes) {
        auto *label = new QLabel(QString::fromUtf8(b.label), GroupBoxCaptions);
        // Each label is named after its edit box, for example Label_EditField1.
        label->setObjectName(QStringLiteral("Label_%1").arg(QString::fromLatin1(b.edit)));
        auto *edit = named(new QLineEdit(GroupBoxCaptions), QString::fromLatin1(b.edit));
        // Wide enough for a caption of the 30 characters the column holds
        // (the limit itself is read from the column when the window fills).
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("Дополнительное символьное поле")) +
                              2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) + 12);
        cg->addWidget(label, row, 0);
        cg->addWidget(edit, row, 1);
        // The slot is chosen by the field's place in CustomFieldNames, not by row, so CaptionEdits
        // follows that array's order.
        CaptionEdits[fieldIndexOf(b.field)] = edit;
        ++row;
    }

    // Order and widths, fonts, card layout.
    GroupBoxOrder = named(new QGroupBox(QStringLiteral("Порядок и ширина столбцов"), this), "GroupBoxOrder");
    auto *og = new QVBoxLayout(GroupBoxOrder);
    og->addWidget(named(new QLabel(QStringLiteral("Порядок следования столбцов и их ширину"), GroupBoxOrder), "Label1"));
    og->addWidget(named(new QLabel(QStringLiteral("можно изменить прямо в таблице, перетаскивая"), GroupBoxOrder), "Label2"));
    og->addWidget(named(new QLabel(QStringLiteral("заголовки и границы столбцов мышью."), GroupBoxOrder), "Label3"));
    SpeedButton1 = named(new QPushButton(QStringLiteral("Восстановить исходные настройки"), GroupBoxOrder), "SpeedButton1");
    // Kept from the default role, so Enter in a caption box goes to OK.
    SpeedButton1->setAutoDefault(false);
    og->addWidget(SpeedButton1);
    auto *fontTitle = named(new QGroupBox(QStringLiteral("Шрифт для заголовка таблицы"), GroupBoxOrder), "GroupBoxFontTitle");
    auto *ft = new QHBoxLayout(fontTitle);
    FontName = named(new QComboBox(fontTitle), "FontName");
    // Editable so a family can be typed. NoInsert keeps typed names out of the list, and OK reads
    // the text through currentText.
    FontName->setEditable(true);
    FontName->setInsertPolicy(QComboBox::NoInsert);
    ft->addWidget(FontName, 1);
    FontSize = sizeBox(fontTitle, "FontSize", "UpDown1");
    og->addWidget(fontTitle);
    auto *fontData = named(new QGroupBox(QStringLiteral("Шрифт для данных таблицы"), GroupBoxOrder), "GroupBoxFontData");
    auto *fd = new QHBoxLayout(fontData);
    FontName_data = named(new QComboBox(fontData), "FontName_data");
    FontName_data->setEditable(true);
    FontName_data->setInsertPolicy(QComboBox::NoInsert);
    fd->addWidget(FontName_data, 1);
    FontSize_data = sizeBox(fontData, "FontSize_data", "UpDown2");
    og->addWidget(fontData);
    auto *detail = named(new QGroupBox(QStringLiteral("Отображение детальной информации"), GroupBoxOrder), "GroupBoxDetail");
    auto *dl = new QVBoxLayout(detail);
    RadioButton_one_page = named(new QRadioButton(QStringLiteral("Все группы данных на одной странице"), detail),
                                 "RadioButton_one_page");
    RadioButton_much_pages = named(new QRadioButton(QStringLiteral("Каждая группа на отдельной странице"), detail),
                                   "RadioButton_much_pages");
    dl->addWidget(RadioButton_one_page);
    dl->addWidget(RadioButton_much_pages);
    dl->addWidget(named(new QLabel(QStringLiteral("(для экранов с высоким разрешением)"), detail), "Label_detail_note"));
    og->addWidget(detail);
    og->addStretch();

    // Columns.
    GroupBoxColumns = named(new QGroupBox(QStringLiteral("Отображение столбцов в таблице"), this), "GroupBoxColumns");
    auto *colLay = new QVBoxLayout(GroupBoxColumns);
    CheckListBox1 = named(new QListWidget(GroupBoxColumns), "CheckListBox1");
    colLay->addWidget(CheckListBox1);

    BitBtn_Ok = named(new QPushButton(QStringLiteral("OK"), this), "BitBtn_Ok");
    BitBtn_Ok->setDefault(true);
    Button_cancel = named(new QPushButton(QStringLiteral("Отмена"), this), "Button_cancel");
    Button_cancel->setAutoDefault(false);

    auto *groups = new QHBoxLayout;
    groups->addWidget(GroupBoxCaptions);
    groups->addWidget(GroupBoxOrder);
    groups->addWidget(GroupBoxColumns, 1);
    auto *root = new QVBoxLayout(this);
    root->addLayout(groups, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn_Ok);
    buttons->addWidget(Button_cancel);
    root->addLayout(buttons);

    connect(BitBtn_Ok, &QPushButton::clicked, this, [this] { BitBtn_OkClick(); });
    connect(Button_cancel, &QPushButton::clicked, this, [this] { Button_cancelClick(); });
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
    // Runs last because it fills the font boxes built above.
    FormCreate();
}

TCustTableForm::~TCustTableForm()
{
    if (CustTableForm == this)
        CustTableForm = nullptr;
}

// Appends the edit and two arrow buttons to the box's existing layout. A step reads the trimmed
// text and clamps the result to 0..100: "99" up gives "100" and "100" up stays "100". A typed
// value above 100 is clamped only once it is stepped.
QLineEdit *TCustTableForm::sizeBox(QGroupBox *box, const char *name, const char *upName)
{
    auto *edit = new QLineEdit(box);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaximumWidth(48);
    box->layout()->addWidget(edit);
    // Up-down buttons over 0..100; a text that is not a number is left as
    // it is.
    auto *up = new QToolButton(box);
    up->setObjectName(QString::fromLatin1(upName) + "Up");
    up->setArrowType(Qt::UpArrow);
    auto *down = new QToolButton(box);
    down->setObjectName(QString::fromLatin1(upName) + "Down");
    down->setArrowType(Qt::DownArrow);
    box->layout()->addWidget(up);
    box->layout()->addWidget(down);
    auto step = [edit](int d) {
        bool ok = false;
        const int v = edit->text().trimmed().toInt(&ok);
        if (ok)
            edit->setText(QString::number(std::clamp(v + d, 0, 100)));
    };
    // The edit is the connection context, so the arrow slots are dropped with it.
    connect(up, &QToolButton::clicked, edit, [step] { step(1); });
    connect(down, &QToolButton::clicked, edit, [step] { step(-1); });
    return edit;
}

// Searches by object name, such as EditNumber3, and returns null when no box has that name.
QLineEdit *TCustTableForm::CaptionEdit(const QString &name) const
{
    for (QLineEdit *e : CaptionEdits)
        if (e && e->objectName() == name)
            return e;
    return nullptr;
}

// Installed families sorted ignoring case. FormCreate reads them once, so families installed later
// appear only in a newly built window.
QStringList TCustTableForm::GetFontNames()
{
    QStringList names = QFontDatabase::families();
    names.sort(Qt::CaseInsensitive);
    return names;
}

void TCustTableForm::FormCreate()
{
    const QStringList names = GetFontNames();
    FontName->addItems(names);
    FontName_data->addItems(names);
}

void TCustTableForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Only shows the program asks for reload the settings, so a restore keeps unsaved
    // edits.
    if (!e->spontaneous())
        FormShow();
}

// Field name that FormShow stored in the item's UserRole, or empty past the end of the list.
QString TCustTableForm::ItemField(int i) const
{
    const QListWidgetItem *item = CheckListBox1->item(i);
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// Reloads every control from qz.ini, the globals and the grid, so unsaved changes from an earlier
// showing are dropped.
void TCustTableForm::FormShow()
{
    // 1. The layouts size the window from its three groups.
    adjustSize();
    // 2.
    const bool admin = CurrentStaffId == 1 && CurrentStaffName == QStringLiteral("Администратор");
    // Administrator means staff id 1 with that exact name. With UsersPrm 1, every other user gets
    // read-only caption boxes.
    const bool locked = UsersPrm == 1 && !admin;
    for (QLineEdit *e : CaptionEdits)
        e->setEnabled(!locked);
    // 3.
    TIniFile ini(ProgramFolder() + "qz.ini");
    // When keys are absent the defaults are size 8 and Tahoma for both fonts.
    FontSize->setText(ini.ReadString(kSection, "FontSize_Title", "8"));
    FontName->setCurrentText(ini.ReadString(kSection, "FontName_Title", "Tahoma"));
    FontSize_data->setText(ini.ReadString(kSection, "FontSize_Data", "8"));
    FontName_data->setCurrentText(ini.ReadString(kSection, "FontName_Data", "Tahoma"));
    // 4.
    RadioButton_one_page->setChecked(OneDetailPageOn);
    RadioButton_much_pages->setChecked(!OneDetailPageOn);
    // 5.
    for (size_t i = 0; i < CaptionEdits.size(); ++i) {
        // Each box is limited to its OPTIONS column's length before its text is set, and i indexes
        // CustomFieldNames and CustomFieldCaptions in parallel.
        textlimit::limitToColumn(CaptionEdits[i], main_->FIB_DB, QStringLiteral("OPTIONS"),
                                 QString::fromLatin1(CustomFieldNames[i]));
        CaptionEdits[i]->setText(CustomFieldCaptions[i]);
    }
    // 6.
    CheckListBox1->clear();
    TDBGridEh *g = main_->DBGrid1;
    for (int i = 0; i < g->Columns().Count(); ++i) {
        TColumnEh *c = g->Columns()[i];
        auto *item = new QListWidgetItem(ReadableColumnCaption(c->Title().Caption()), CheckListBox1);
        item->setData(Qt::UserRole, c->FieldName());
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(ini.ReadBool(kSection, c->FieldName() + "_Visible", true) ? Qt::Checked : Qt::Unchecked);
    }
    // The list shows every column's caption whole, beside its check box.
    int widest = 0;
    for (int i = 0; i < CheckListBox1->count(); ++i)
        widest = std::max(widest, CheckListBox1->fontMetrics().horizontalAdvance(CheckListBox1->item(i)->text()));
    const int box = CheckListBox1->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, CheckListBox1);
    // For example, a widest caption of 180 px, a 13 px indicator and a 1 px frame give 180 + 13 +
    // 2 + the scroll bar width + 16.
    CheckListBox1->setMinimumWidth(widest + box + 2 * CheckListBox1->frameWidth() +
                                   CheckListBox1->verticalScrollBar()->sizeHint().width() + 16);
    if (isVisible())
        RecentreGrownWindow(this);
    else
        adjustSize();
}

// Validates the captions, then saves visibility, captions, fonts and page mode and rebuilds the
// main form. Any failure returns before accept, so the window stays open.
void TCustTableForm::BitBtn_OkClick()
{
    // 1. Every caption is required, and the database keeps it in code page
    // 1251.
    for (const char *name : kCheckOrder) {
        // Lists are checked before dates, unlike the box order. With both empty, the list box gets
        // focus first, and nothing is saved until every box passes.
        QLineEdit *e = CaptionEdit(QString::fromLatin1(name));
        if (e->text().isEmpty()) {
            dlg::information(QStringLiteral("Наименование дополнительного поля не может быть пустым!"));
            e->setFocus();
            return;
        }
        // Position of the first character outside code page 1251, or negative when every character
        // fits. The character at that position is quoted alone through mid(bad, 1).
        const int bad = cp1251FirstUnencodable(e->text());
        if (bad >= 0) {
            dlg::warning(QStringLiteral("Наименование дополнительного поля \"%1\" содержит знак \"%2\", который "
                                        "нельзя сохранить в базе данных.")
                             .arg(e->text(), e->text().mid(bad, 1)));
            e->setFocus();
            return;
        }
    }
    try {
        TIniFile ini(ProgramFolder() + "qz.ini");
        TDBGridEh *g = main_->DBGrid1;
        // 2.
        for (int i = 0; i < CheckListBox1->count(); ++i) {
            const QString field = ItemField(i);
            bool shown = CheckListBox1->item(i)->checkState() == Qt::Checked;
            const bool staff = field.compare(QLatin1String("STAFFLINK"), Qt::CaseInsensitive) == 0;
            // With user rights on and own-rows-only access, the staff column is saved hidden
            // whatever its tick.
            if (staff && UsersPrm != 0 && RightOwnOnly)
                shown = false;
            ini.WriteBool(kSection, field + "_Visible", shown);
            // Columns without a tie are not touched here. Step 3 sets every column from the values
            // just written.
            if (const ColumnTie *t = findTie(field)) {
                if (TColumnEh *c = g->FindColumnByName(field))
                    c->SetVisible(shown);
                setControlsVisible(*main_, t->toggled, shown);
            }
            // Written in addition to the _Visible key. Nothing in this file reads these keys back.
            if (field.compare(QLatin1String("TYPELINK"), Qt::CaseInsensitive) == 0)
                ini.WriteBool(kSection, "Type_Visible", shown);
            if (field.compare(QLatin1String("LEVELLINK"), Qt::CaseInsensitive) == 0)
                ini.WriteBool(kSection, "Level_Visible", shown);
        }
        // 3.
        ApplyClientColumnVisibility();
        // 4.
        for (size_t i = 0; i < CaptionEdits.size(); ++i)
            CustomFieldCaptions[i] = CaptionEdits[i]->text();
        // 5. The captions are shared by every workstation: the row is
        // written only when they changed (a user with viewing rights only,
        // whose caption editors are locked, writes nothing).
        fb::DataSet &opt = main_->TableOptions;
        if (!opt.active())
            opt.open();
        // An empty table counts as changed. Otherwise the fields are compared one by one, and the
        // loop stops at the first difference.
        bool changed = opt.isEmpty();
        for (size_t i = 0; !changed && i < CustomFieldNames.size(); ++i)
            changed = opt.fieldByName(QString::fromLatin1(CustomFieldNames[i])).asString() != CustomFieldCaptions[i];
        // When CheckWriteAllowed refuses, the row is skipped but the remaining steps still run.
        if (changed && CheckWriteAllowed()) {
            opt.edit();
            try {
                for (size_t i = 0; i < CustomFieldNames.size(); ++i)
                    opt.fieldByName(QString::fromLatin1(CustomFieldNames[i])).setString(CustomFieldCaptions[i]);
                opt.post();
            } catch (...) {
                if (opt.state() == fb::DataSet::State::Edit)
                    opt.cancel();
                throw;
            }
        }
        // 6.
        auto label = [this](const QString &name, const QString &text) {
            if (auto *l = qobject_cast<QLabel *>(main_->control(name)))
                l->setText(text);
        };
        auto title = [this, g](const char *field, const QString &text) {
            if (TColumnEh *c = g->FindColumnByName(QString::fromLatin1(field)))
                c->Title().SetCaption(text);
            main_->QueryClients.setDisplayLabel(QString::fromLatin1(field), text);
        };
        for (int n = 1; n <= 6; ++n) {
            const QString f = captionOf(qPrintable(QStringLiteral("FIELD%1").arg(n)));
            label(QStringLiteral("Label_dop%1").arg(n), f);
            label(QStringLiteral("Label_dop%1_copy").arg(n), f);
            title(qPrintable(QStringLiteral("FIELD%1").arg(n)), f);
            const QString num = captionOf(qPrintable(QStringLiteral("NUMBER%1").arg(n)));
            label(QStringLiteral("Label_number%1").arg(n), num);
            label(QStringLiteral("Label_number%1_copy").arg(n), num);
            title(qPrintable(QStringLiteral("NUMBER%1").arg(n)), num);
        }
        for (int n = 1; n <= 4; ++n) {
            const QString d = captionOf(qPrintable(QStringLiteral("DATE%1").arg(n)));
            label(QStringLiteral("Label_date%1").arg(n), d);
            label(QStringLiteral("Label_date%1_copy").arg(n), d);
            title(qPrintable(QStringLiteral("DATE%1").arg(n)), d);
        }
        for (int n = 1; n <= 3; ++n) {
            const QString l = captionOf(qPrintable(QStringLiteral("LIST%1").arg(n)));
            label(QStringLiteral("LabelList%1Top").arg(n), l);
            label(QStringLiteral("LabelList%1Blank").arg(n), l);
            label(QStringLiteral("LabelList%1Blank_copy").arg(n), l);
            title(qPrintable(QStringLiteral("LIST%1").arg(n)), l);
        }
        // The fourth list caption names the level column and its labels.
        label("LabelLevelTop", captionOf("LIST4"));
        label("LabelLevelBlank", captionOf("LIST4"));
        title("LEVELLINK", captionOf("LIST4"));
        // 7.
        bool ok1 = false, ok2 = false;
        const int dataSize = FontSize_data->text().trimmed().toInt(&ok1);
        const int titleSize = FontSize->text().trimmed().toInt(&ok2);
        // Both sizes must be positive integers, or both fonts fall back. For example, data "0"
        // with title "10" resets both to MS Sans Serif 8, and that is written to the file.
        if (ok1 && ok2 && dataSize > 0 && titleSize > 0) {
            main_->dataFontName = FontName_data->currentText();
            main_->dataFontSize = dataSize;
            main_->titleFontName = FontName->currentText();
            main_->titleFontSize = titleSize;
            ini.WriteString(kSection, "FontSize_Title", FontSize->text());
            ini.WriteString(kSection, "FontName_Title", FontName->currentText());
            ini.WriteString(kSection, "FontSize_Data", FontSize_data->text());
            ini.WriteString(kSection, "FontName_Data", FontName_data->currentText());
        } else {
            main_->dataFontName = main_->titleFontName = QStringLiteral("MS Sans Serif");
            main_->dataFontSize = main_->titleFontSize = 8;
            for (const char *k : {"FontSize_Title", "FontSize_Data"})
                ini.WriteString(kSection, QString::fromLatin1(k), "8");
            for (const char *k : {"FontName_Title", "FontName_Data"})
                ini.WriteString(kSection, QString::fromLatin1(k), "MS Sans Serif");
        }
        // Applied in both branches from the main form's fields.
        g->SetDataFont(QFont(main_->dataFontName, main_->dataFontSize));
        g->SetTitleFont(QFont(main_->titleFontName, main_->titleFontSize));
        // 8.
        OneDetailPageOn = RadioButton_one_page->isChecked();
        ini.WriteBool("Options", "OneDetailPage", OneDetailPageOn);
        // 9.
        main_->aFiltCreate();
        // 10.
        main_->LayOutCard(OneDetailPageOn);
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return;
    } catch (const EIniFileException &e) {
        dlg::error(e.message());
        return;
    }
    // 11.
    accept();
}

void TCustTableForm::Button_cancelClick()
{
    reject();
}

// Writes the default order and width for the 39 listed columns, then reorders the live grid to
// match. Grid columns outside that list keep whatever keys they already had.
void TCustTableForm::SpeedButton1Click()
{
    // 1.
    if (!dlg::yesNo(QStringLiteral("Внесенные изменения в порядок следования столбцов и размер их ширины будут "
                                   "утеряны!\nВы уверены, что хотите восстановить первоначальные настройки?")))
        return;
    TIniFile ini(ProgramFolder() + "qz.ini");
    // 2.
    int order = 0;
    for (const ClientColumnDefault &d : ClientColumnDefaults()) {
        ini.WriteInteger(kSection, QString::fromLatin1(d.field) + "_Order", order++);
        ini.WriteInteger(kSection, QString::fromLatin1(d.field) + "_Width", d.width);
    }
    // 3. The columns in their current order.
    TDBGridEh *g = main_->DBGrid1;
    const int n = g->Columns().Count();
    // Pointers are taken before any move, so snapshot indices stay fixed while SetIndex reorders
    // the grid.
    std::vector<TColumnEh *> snapshot(n);
    for (int i = 0; i < n; ++i)
        snapshot[i] = g->Columns()[i];
    // 4. Each position takes the column whose order key names it (the later
    // one when two do).  The columns move whole, with their titles, lists
    // and visibility, so a column is never shown twice nor lost: one whose
    // key names a taken position, or no position, keeps its place when that
    // is free and otherwise fills the first free one in its current order.
    std::vector<int> placed(n, -1);  // position -> snapshot entry
    std::vector<bool> used(n, false);
    std::vector<bool> claimed(n, false);
    // First pass. A missing key reads 100, which matches only a position of 100 or more. Take
    // columns A, B, C with keys A=1, B=1 and C missing: position 0 finds none, position 1 takes B
    // (the later match), and position 2 finds none.
    for (int p = 0; p < n; ++p) {
        for (int j = 0; j < n; ++j)
            if (!used[j] && ini.ReadInteger(kSection, snapshot[j]->FieldName() + "_Order", 100) == p)
                placed[p] = j;
        if (placed[p] >= 0) {
            used[placed[p]] = true;
            claimed[p] = true;
        }
    }
    // Second pass: an unclaimed position keeps the column already there if that column is unused.
    // In the example A stays at 0 and C at 2, giving A, B, C.
    for (int p = 0; p < n; ++p)
        if (placed[p] < 0 && !used[p]) {
            placed[p] = p;
            used[p] = true;
        }
    // Third pass: the remaining positions take unused columns in snapshot order. next only moves
    // forward because no used entry is ever cleared.
    int next = 0;
    for (int p = 0; p < n; ++p) {
        if (placed[p] >= 0)
            continue;
        while (next < n && used[next])
            ++next;
        placed[p] = next;
        used[next] = true;
    }
    // Only claimed positions get their stored width (1 if the key is missing) and a rebuilt list.
    // Columns placed by the fallbacks keep their width and list.
    for (int p = 0; p < n; ++p) {
        TColumnEh *c = snapshot[placed[p]];
        c->SetIndex(p);
        if (claimed[p]) {
            c->SetWidth(ini.ReadInteger(kSection, c->FieldName() + "_Width", 1));
            setListFor(*main_, *c, c->Visible(), true);
        }
    }
    // 5.
    main_->ApplyMainFormCaptions();
}
