/*
 * Builds and runs the program's main window: the tool bar, the menus, the clients, tasks, orders
 * and users pages, the client grid's columns and the status bars. The constructor then wires the
 * data sets, card, task and command handlers. Order matters: the widgets must exist before the
 * Setup and Connect calls look them up by name through controls_, actions_ and toolButtons_.
 * FormCreate restores the saved column order, widths and visibility from the program's ini file,
 * and the first show reads settings, applies the user's rights and lays out the card. Closing asks
 * for confirmation and saves layouts; destruction writes the client columns back.
 */
#include "mainform.h"

#include "activity.h"

#include "aboutbox.h"
#include "captions.h"
#include "closehold.h"
#include "custtableform.h"
#include "dbadmin.h"
#include "dbcontrols.h"
#include "desktopopener.h"
#include "dialogs.h"
#include "fibinifile.h"
#include "fileversion.h"
#include "globals.h"
#include "users.h"
#include "inifile.h"
#include "mailermanager.h"
#include "sendmailstatus.h"
#include "smswork.h"
#include "optionsrow.h"
#include "trace.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

// Set in the constructor. The destructor clears it only while it still points to this window.
TMainForm *MainForm = nullptr;

// The e-mail campaign progress (mainform_mail.cpp).
void InstallMailProgress(TMainForm *form);

// ----------------------------------------------------------------- TStatusBar

TStatusBar::TStatusBar(int panels, QWidget *parent) : QWidget(parent)
{
    // Panel 0 gets the layout's stretch, so it takes whatever width the others leave. Every other
    // panel is given a fixed width by setPanelWidth.
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(2, 1, 2, 1);
    lay->setSpacing(2);
    for (int i = 0; i < panels; ++i) {
        // A panel shows data (the current client's name): a long text is
        // cut, never widening the window.
        auto *l = new ElidedLabel(this);
        l->setObjectName(QStringLiteral("Panel%1").arg(i));
        l->setFrameShape(QFrame::StyledPanel);
        lay->addWidget(l, i == 0 ? 1 : 0);
        panels_ << l;
    }
}

QString TStatusBar::panelText(int i) const
{
    // An index out of range gives an empty text, and setPanelText ignores it.
    return i >= 0 && i < panels_.size() ? panels_[i]->text() : QString();
}

void TStatusBar::setPanelText(int i, const QString &text)
{
    if (i >= 0 && i < panels_.size())
        panels_[i]->setText(text);
}

int TStatusBar::panelWidth(int i) const
{
    // Returns the last width requested, kept as a property, not the width on screen. This matters
    // for panel 0, whose real width follows the layout.
    return i >= 0 && i < panels_.size() ? panels_[i]->property("panelWidth").toInt() : 0;
}

void TStatusBar::setPanelWidth(int i, int width)
{
    if (i < 0 || i >= panels_.size())
        return;
    panels_[i]->setProperty("panelWidth", width);
    // The first panel takes what the others leave: a width fixed from a
    // larger window would keep the window from shrinking again.
    if (i == 0)
        return;
    // A negative width becomes 0.
    panels_[i]->setFixedWidth(std::max(0, width));
}

void TStatusBar::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // Lets the owner place widgets over the bar when it resizes; StatusBarResize places the
    // progress bar this way.
    if (onResize)
        onResize();
}

// ------------------------------------------------------------------ helpers

namespace {

// Fields of the client grid's default layout, in their default order, with
// their default widths.
struct DefaultColumn {
    const char *field;
    int width;
};
// Sets the order written on first start and the widths FitDefaultColumnWidths treats as untouched.
// FormCreate reads saved orders over it, and FormDestroy writes back only these fields.
const DefaultColumn kDefaultColumns[] = {
    {"INN", 90},        {"NAME_SMALL", 185}, {"NAME", 308},      {"PHONE", 96},       {"FAX", 87},
    {"EMAIL", 110},     {"STAFFLINK", 200},  {"POSTINDEX", 60},  {"COUNTRY", 150},    {"REGION", 200},
    {"CITY", 189},      {"ADDRESS", 250},    {"METRO", 150},     {"TYPELINK", 200},   {"LEVELLINK", 200},
    {"LIST1", 189},     {"LIST2", 189},      {"LIST3", 189},     {"CHIEF", 200},      {"CONTACTER", 200},
    {"IO_CONTACT", 170}, {"SITE", 180},      {"FIELD1", 200},    {"FIELD2", 200},     {"FIELD3", 200},
    {"FIELD4", 200},    {"FIELD5", 200},     {"FIELD6", 200},    {"NUMBER1", 100},    {"NUMBER2", 100},
    {"NUMBER3", 100},   {"NUMBER4", 100},    {"NUMBER5", 100},   {"NUMBER6", 100},    {"DATE1", 93},
    {"DATE2", 93},      {"DATE3", 93},       {"DATE4", 93},      {"DATE_REC", 93},
};

// Visibility of a client column and the card and filter-panel controls
// that go with it: shown with the column, hidden with the column.
struct ColumnControls {
    // field is the grid's field name, compared without case. key is the bool under the
    // TableClients section that holds the column's visibility.
    const char *field;
    const char *key;
    // shownWith is made visible when the column is shown, and hiddenWith is hidden when it is
    // hidden. An empty hiddenWith leaves those controls as they were when the column is hidden.
    QStringList shownWith;
    QStringList hiddenWith;
};

const std::vector<ColumnControls> &columnControls()
{
    // Built once, on first use. The loops below add the numbered fields whose names and controls
    // follow a fixed pattern.
    static const std::vector<ColumnControls> table = [] {
        std::vector<ColumnControls> t = {
            {"INN", "INN_Visible", {"Label_INN", "DBEdit_INN"}, {}},
            {"NAME_SMALL", "NAME_SMALL_Visible", {"Label_Short", "DBEdit_Short"}, {"Label_Short", "DBEdit_Short"}},
            {"NAME", "NAME_Visible", {"Label_full", "DBEdit_full"}, {"Label_full", "DBEdit_full"}},
            {"EMAIL", "EMAIL_Visible", {"Label_email", "DBEdit_email"}, {}},
            {"PHONE", "PHONE_Visible", {"Label_phone", "DBEdit_phone"}, {}},
            {"FAX", "FAX_Visible", {"Label_fax", "DBEdit_fax"}, {}},
            {"SITE", "SITE_Visible", {"SpeedButton_site", "Label_site", "DBEdit_site"},
             {"SpeedButton_site", "Label_site", "DBEdit_site"}},
            {"POSTINDEX", "POSTINDEX_Visible", {"Label_index", "DBEdit_index"}, {}},
            {"COUNTRY", "COUNTRY_Visible",
             {"LabelCountryBlank", "DBLookupComboBox_country", "LabelCountryTop", "ComboBox_country"}, {}},
            {"REGION", "REGION_Visible",
             {"LabelRegionBlank", "DBLookupComboBox_region", "LabelRegionTop", "ComboBox_region"}, {}},
            {"CITY", "City_Visible", {"LabelCityBlank", "DBLookupComboBox_city", "LabelCityTop", "ComboBox_City"},
             {"LabelCityBlank", "DBLookupComboBox_city", "LabelCityTop", "ComboBox_City"}},
            {"ADDRESS", "ADDRESS_Visible", {"Label_address", "DBEdit_address"}, {"Label_address", "DBEdit_address"}},
            {"CONTACTER", "CONTACTER_Visible", {"Label_FIO_kontacter", "DBEdit_fio_kontacter"},
             {"Label_FIO_kontacter", "DBEdit_fio_kontacter"}},
            {"IO_CONTACT", "IO_CONTACT_Visible", {"Label_Name_kontacter", "DBEdit_Name_kontacter"}, {}},
            {"CHIEF", "CHIEF_Visible", {"Label_chief", "DBEdit_chief"}, {}},
            {"TYPELINK", "Type_Visible", {"LabelTypeBlank", "DBLookupComboBoxType", "LabelTypeTop", "ComboBox_Type"}, {}},
            {"LEVELLINK", "Level_Visible",
             {"LabelLevelBlank", "DBLookupComboBox_Level", "LabelLevelTop", "ComboBox_Level"},
             {"LabelLevelBlank", "DBLookupComboBox_Level", "LabelLevelTop", "ComboBox_Level"}},
            {"STAFFLINK", "StaffLink_Visible", {"LabelStaffBlank", "DBLookupComboBox_staff"},
             {"LabelStaffBlank", "DBLookupComboBox_staff"}},
            {"LIST1", "LIST1_Visible", {"LabelList1Blank", "DBLookupComboBox_list1", "LabelList1Top", "ComboBox_list1"},
             {"LabelList1Blank", "DBLookupComboBox_list1", "LabelList1Top", "ComboBox_list1"}},
            {"LIST2", "List2_Visible", {"LabelList2Blank", "DBLookupComboBox_list2"},
             {"LabelList2Blank", "DBLookupComboBox_list2", "LabelList2Top", "ComboBox_list2"}},
            {"LIST3", "LIST3_Visible", {"LabelList3Blank", "DBLookupComboBox_list3", "LabelList3Top", "ComboBox_list3"},
             {"LabelList3Blank", "ComboBox_list3"}},
            {"NUMBER2", "NUMBER2_Visible", {"Label_number2", "DBEdit_number2"}, {}},
            {"METRO", "METRO_Visible", {"Label_Metro", "DBEdit_Metro"}, {}},
            {"DATE_REC", "DATE_REC_Visible", {}, {}},
            {"F_METRO", "F_METRO_Visible", {"LMETRO", "EMETRO2", "EU_METRO"}, {}},
        };
        // NUMBER2 is listed above with its own controls and no hidden list, so the loop skips 2.
        for (int n : {1, 3, 4, 5, 6}) {
            QStringList c = {QStringLiteral("Label_number%1").arg(n), QStringLiteral("DBEdit_number%1").arg(n)};
            // strdup gives the generated names storage that lives as long as the static table,
            // which holds raw character pointers.
            t.push_back({strdup(qPrintable(QStringLiteral("NUMBER%1").arg(n))),
                         strdup(qPrintable(QStringLiteral("NUMBER%1_Visible").arg(n))), c, c});
        }
        for (int n = 1; n <= 6; ++n)
            t.push_back({strdup(qPrintable(QStringLiteral("FIELD%1").arg(n))),
                         strdup(qPrintable(QStringLiteral("FIELD%1_Visible").arg(n))),
                         {QStringLiteral("Label_dop%1").arg(n), QStringLiteral("DBEdit_dop%1").arg(n)},
                         {}});
        for (int n = 1; n <= 4; ++n)
            t.push_back({strdup(qPrintable(QStringLiteral("DATE%1").arg(n))),
                         strdup(qPrintable(QStringLiteral("DATE%1_Visible").arg(n))),
                         {QStringLiteral("Label_date%1").arg(n), QStringLiteral("DBDateTimeEditEh%1").arg(n)},
                         {}});
        return t;
    }();
    return table;
}

}  // namespace

const QStringList &TMainForm::DefaultLayoutFields()
{
    // Built once from kDefaultColumns: the 39 fields, in their default order.
    static const QStringList fields = [] {
        QStringList l;
        for (const auto &c : kDefaultColumns)
            l << QString::fromLatin1(c.field);
        return l;
    }();
    return fields;
}

// ------------------------------------------------------------------ building

QWidget *TMainForm::named(QWidget *w, const QString &name)
{
    // Registers the widget under its name, so control() finds it without searching the children.
    // The widget is returned for chaining.
    w->setObjectName(name);
    controls_.insert(name, w);
    return w;
}

QAction *TMainForm::addItem(QMenu *menu, const QString &name, const QString &caption, bool visible)
{
    // Each item is registered in actions_, which action() reads; a name never added gives null
    // there. When visible is false the item starts hidden, and FormShow and ApplyRights show it by
    // mode and rights.
    QAction *a = new TMenuAction(caption, menu);
    menu->addAction(a);
    a->setObjectName(name);
    a->setVisible(visible);
    actions_.insert(name, a);
    return a;
}

QAction *TMainForm::action(const QString &name) const
{
    return actions_.value(name);
}

QToolButton *TMainForm::toolButton(const QString &name) const
{
    return toolButtons_.value(name);
}

QWidget *TMainForm::control(const QString &name) const
{
    // Registered controls come first. Otherwise the children are searched by object name, so
    // widgets built in other files are found too.
    if (auto *w = controls_.value(name))
        return w;
    return findChild<QWidget *>(name);
}

void TMainForm::setVisibleByName(const QStringList &names, bool visible)
{
    // Names that match no widget are skipped.
    for (const QString &n : names)
        if (QWidget *w = control(n))
            w->setVisible(visible);
}

TMainForm::TMainForm(QWidget *parent)
    : QMainWindow(parent),
      QueryClients(FIB_DB),
      QueryClients_Update(FIB_DB),
      TableOptions(FIB_DB),
      Query_tasks(FIB_DB),
      Query_tasks_OnControl(FIB_DB),
      Query_Task_cur(FIB_DB),
      VisitsQuery(FIB_DB),
      SessionsQuery(FIB_DB),
      QueryCity(FIB_DB),
      QueryRegions(FIB_DB),
      QueryCountry(FIB_DB),
      QueryType(FIB_DB),
      QueryList1(FIB_DB),
      QueryList2(FIB_DB),
      QueryList3(FIB_DB),
      QueryLevel(FIB_DB),
      QueryStaff(FIB_DB),
      QueryMetro(FIB_DB),
      QueryContacts(FIB_DB)
{
    setObjectName("MainForm");
    MainForm = this;
    SmsDatabase = this;  // the SMS engine writes its works through this session
    QueryClients.objectName = "QueryClients";
    QueryClients_Update.objectName = "QueryClients_Update";
    TableOptions.objectName = "TableOptions";
    Query_tasks.objectName = "Query_tasks";
    Query_tasks_OnControl.objectName = "Query_tasks_OnControl";
    Query_Task_cur.objectName = "Query_Task_cur";
    VisitsQuery.objectName = "VisitsQuery";
    SessionsQuery.objectName = "SessionsQuery";
    // The settings row: its update names every column, found when the row
    // is first opened, and finds the row by its record key.
    OptionsRow::Configure(TableOptions, {}, {});

    // Widgets first: the Setup and Connect calls below look controls up by name, so the pages,
    // card, menus and tool bar must already exist.
    buildToolBar();
    buildMenus();
    buildPages();
    // The client data sets, their handlers (rights are checked where the
    // data changes, not only by the state of the buttons), the card's
    // editors and the commands.
    SetupClientRecords();
    SetupContacts();
    SetupCard();
    ConnectClientCommands();
    SetupTasks();
    SetupReferenceCommands();
    SetupExportCommands();
    ConnectLetterCommands();
    ConnectLabelCommands();
    SetupCardAddressLookups();
    WatchConnection();
    // Runs after the setup calls, because restoring column visibility also shows or hides card
    // controls built by buildPages.
    FormCreate();
    SetupInput();
}

TMainForm::~TMainForm()
{
    // Unhooked first, so a lost connection during teardown calls nothing on this half-destroyed
    // window.
    fb::setConnectionLostHook(nullptr);
    // The views of the current client go first: the data sets close after
    // the window's controls.
    QueryClients_Update.removeObserver(cardHeadingObserver_);
    QueryClients.removeObserver(clientNameObserver_);
    // The activity thread reports through this window's connection: it ends
    // first (also when start-up gives up after the login).
    FreeActivityThread();
    // Errors while writing the column layout are dropped: a destructor must not throw.
    try {
        FormDestroy();
    } catch (...) {
    }
    // Grids are detached before the data-set members are destroyed with the window.
    for (TDBGridEh *g : findChildren<TDBGridEh *>())
        g->SetDataSet(nullptr);
    DS_ClientsUpdate.reset();
    if (MainForm == this)
        MainForm = nullptr;
    if (SmsDatabase == this)
        SmsDatabase = nullptr;
}

void TMainForm::buildToolBar()
{
    ToolBar_Ent = addToolBar(QStringLiteral("ToolBar_Ent"));
    ToolBar_Ent->setObjectName("ToolBar_Ent");
    ToolBar_Ent->setMovable(false);
    if (ToolBar_Ent->layout()) {
        ToolBar_Ent->layout()->setSpacing(1);
        ToolBar_Ent->layout()->setContentsMargins(1, 1, 1, 1);
    }
    struct B {
        const char *name;
        const char *hint;
        bool check;
        const char *text;  // the button's own short caption (the tool bar has no pictures)
    };
    // Each button is registered three times: its tool bar action in toolButtonActions_ (used to
    // show or hide it), the button itself in toolButtons_, and in controls_.
    static const B buttons[] = {
        {"ToolButton_view", "Детальный просмотр", true, "Карточка"},
        {"ToolButton_add", "Добавить клиента", false, "Добавить"},
        {"ToolButton_prev", "Перейти к предыдущему клиенту", false, "◀"},
        {"ToolButton_next", "Перейти к следующему клиенту", false, "▶"},
        {"ToolButton_del", "Удалить клиента", false, "Удалить"},
        {"ToolButton_refresh", "Обновить", false, "Обновить"},
        {"ToolButton_find", "Поиск", false, "Поиск"},
        {"ToolButton_EhlibFilter", "Простой фильтр", true, "Фильтр-строка"},
        {"ToolButton_filter", "Фильтрация", false, "Фильтр"},
        {"ToolButton_Letter", "Печать писем по шаблону", false, "Письма"},
        {"ToolButton_PostAddress", "Печать почтового адреса на наклейки", false, "Наклейки"},
        {"ToolButton_Envelop", "Напечатать конверты", false, "Конверты"},
        {"ToolButton_SMS", "СМС рассылка", false, "СМС"},
        {"ToolButton_sms_history", "История СМС-рассылок", false, "История СМС"},
        {"ToolButton_BadPhone",
         "Показать организации с неверными номерами телефонов (по результатам СМС-рассылки)", true, "Неверные тел."},
        {"ToolButton_SendPost", "Email рассылка", false, "Email"},
        {"ToolButton_Email_history", "", false, "История Email"},
        {"BErrorsEMail", "Отключить фильтрацию по неотправленным письмам", false, "Сброс ошибок"},
        {"ToolButton_ExportToExcel", "Экспорт в Excel для печати", false, "Excel"},
    };
    for (const B &b : buttons) {
        auto *tb = new TToolButton(ToolBar_Ent);
        tb->setObjectName(QString::fromLatin1(b.name));
        tb->setToolTip(QString::fromUtf8(b.hint));
        tb->setText(QString::fromUtf8(b.text));
        tb->setCheckable(b.check);
        toolButtonActions_.insert(tb->objectName(), ToolBar_Ent->addWidget(tb));
        toolButtons_.insert(tb->objectName(), tb);
        controls_.insert(tb->objectName(), tb);
    }
    // Enabled only while a mailing filter is on; SetMailErrorFilter manages it.
    toolButtons_["BErrorsEMail"]->setEnabled(false);
    connect(toolButtons_["ToolButton_view"], &QToolButton::clicked, this, [this] { ToolButton_viewClick(); });
}

void TMainForm::buildMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName("MainMenu1");
    // A menu's own action is registered under the menu's name, so a whole submenu can be hidden
    // through action(), as ApplyRights does with N_lists.
    auto menu = [&](QMenu *parentMenu, const QString &name, const QString &caption) {
        QMenu *m = parentMenu ? parentMenu->addMenu(caption) : bar->addMenu(caption);
        m->setObjectName(name);
        m->menuAction()->setObjectName(name);
        actions_.insert(name, m->menuAction());
        return m;
    };
    QMenu *bd = menu(nullptr, "BD", QStringLiteral("База данных"));
    addItem(bd, "BD_Create", QStringLiteral("Создать базу данных"), false);
    addItem(bd, "N_OpenOtherDB", QStringLiteral("Открыть другую базу данных"), false);
    addItem(bd, "BD_SaveAs", QStringLiteral("Сделать резервную копию"));
    addItem(bd, "BD_Open", QStringLiteral("Восстановить из резервной копии"));
    addItem(bd, "N_DeleteAll", QStringLiteral("Очистить базу данных"));
    QMenu *lists = menu(bd, "N_lists", QStringLiteral("Справочники"));
    addItem(lists, "N_ListCountry", QStringLiteral("Страны"));
    addItem(lists, "N_ListRegions", QStringLiteral("Регионы"));
    addItem(lists, "N_ListCities", QStringLiteral("Города"));
    addItem(lists, "N_ListTypes", QStringLiteral("Виды деятельности"));
    for (int i = 1; i <= 4; ++i)
        addItem(lists, QStringLiteral("N_List%1").arg(i), QStringLiteral("Список %1").arg(i));
    addItem(lists, "MOKRUG", QStringLiteral("Округ"));
    addItem(lists, "MDISTRICT", QStringLiteral("Район"));
    addItem(lists, "MMETRO", QStringLiteral("Метро"));
    addItem(bd, "BD_template", QStringLiteral("Шаблон новой записи"));
    QMenu *exp = menu(bd, "BD_Export", QStringLiteral("Экспорт"));
    addItem(exp, "N26", QStringLiteral("Основных данных"));
    addItem(exp, "N28", QStringLiteral("Контактных лиц клиентов"));
    addItem(exp, "N30", QStringLiteral("Истории взаимотношений с клиентами"));
    addItem(exp, "NExportKPMainMenu", QStringLiteral("Карточка предприятия"));
    addItem(bd, "BD_Import", QStringLiteral("Импорт"));
    addItem(bd, "BD_Find", QStringLiteral("Поиск"));
    addItem(bd, "BD_Filter", QStringLiteral("Фильтрация"));

    QMenu *tasks = menu(nullptr, "Tasks", QStringLiteral("Задачи"));
    addItem(tasks, "N2", QStringLiteral("Напечатать письма по шаблону"));
    addItem(tasks, "Tasks_envelope", QStringLiteral("Напечатать почтовые адреса"));
    addItem(tasks, "SMS1", QStringLiteral("Выполнить SMS-рассылку"));

    QMenu *config = menu(nullptr, "Config", QStringLiteral("Настройки"));
    addItem(config, "N_Users_PRM", QStringLiteral("Пользователи и их уровни доступа"));
    addItem(config, "N_Change_PWD", QStringLiteral("Сменить пароль"));
    addItem(config, "Config_CustTable", QStringLiteral("Отображение данных"));
    addItem(config, "Config_SMTP", QStringLiteral("Сервер SMTP"));
    addItem(config, "Config_SMS", QStringLiteral("СМС шлюз"));
    addItem(config, "Config_Messages", QStringLiteral("Сообщения"));
    addItem(config, "Config_sending", QStringLiteral("Рассылка"));
    addItem(config, "N9", QStringLiteral("Шаблон письма"));
    addItem(config, "Config_address", QStringLiteral("Настройка печати почтового адреса"));
    addItem(config, "N_Server", QStringLiteral("Расположение базы данных"));

    QMenu *help = menu(nullptr, "Help", QStringLiteral("Справка"));
    connect(addItem(help, "N14", QStringLiteral("Руководство пользователя")), &QAction::triggered, this,
            [this] { N14Click(); });
    connect(addItem(help, "Help_about", QStringLiteral("О программе")), &QAction::triggered, this,
            [this] { Help_aboutClick(); });

    // Commands whose windows come with later work are present but disabled.
    for (const char *n : {"BD_Create", "N_OpenOtherDB", "BD_SaveAs", "BD_Open", "N_DeleteAll", "N_ListCountry",
                          "N_ListRegions", "N_ListCities", "N_ListTypes", "N_List1", "N_List2", "N_List3", "N_List4",
                          "MOKRUG", "MDISTRICT", "MMETRO", "BD_template", "N26", "N28", "N30", "NExportKPMainMenu",
                          "BD_Import", "BD_Find", "BD_Filter", "Config_CustTable", "Config_SMTP", "Config_SMS",
                          "Config_Messages", "Config_sending", "N9", "Config_address", "N_Server", "N2", "Tasks_envelope"})
        actions_[QString::fromLatin1(n)]->setEnabled(false);
}

// A grid of the main window, as every one of them is set up (the card's too:
// mainform_card.cpp).
TDBGridEh *makeGrid(QWidget *parent, const QString &name)
{
    auto *g = new TDBGridEh(parent, name);
    // A minimum of 1 lets saved or default widths as small as 1 pixel be applied as they are.
    g->horizontalHeader()->setMinimumSectionSize(1);
    return g;
}

void TMainForm::buildPages()
{
    // The pages fill the window; the card scrolls inside itself.
    ScrollBox1 = new QWidget(this);
    named(ScrollBox1, "ScrollBox1");
    auto *box1 = new QVBoxLayout(ScrollBox1);
    box1->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(ScrollBox1);
    PageControl1 = new QTabWidget;
    named(PageControl1, "PageControl1");
    box1->addWidget(PageControl1);

    // Clients page.
    FirmsSheet = named(new QWidget, "FirmsSheet");
    auto *firms = new QVBoxLayout(FirmsSheet);
    // Creates Panel1, which the next line adds to the page's layout.
    buildFilterPanel(FirmsSheet);
    firms->addWidget(Panel1);
    PageControl3 = new QTabWidget(FirmsSheet);
    named(PageControl3, "PageControl3");
    TableSheet = named(new QWidget, "TableSheet");
    auto *tl = new QVBoxLayout(TableSheet);
    tl->setContentsMargins(0, 0, 0, 0);
    // Registered by hand because makeGrid only sets the object name.
    DBGrid1 = makeGrid(TableSheet, "DBGrid1");
    controls_.insert("DBGrid1", DBGrid1);
    tl->addWidget(DBGrid1);
    BlankSheet = named(new QWidget, "BlankSheet");
    auto *bl = new QVBoxLayout(BlankSheet);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->addWidget(buildCard(BlankSheet));
    PageControl3->addTab(TableSheet, QStringLiteral("Таблица"));
    PageControl3->addTab(BlankSheet, QStringLiteral("Бланк"));
    firms->addWidget(PageControl3, 1);
    StatusBar = new TStatusBar(3, FirmsSheet);
    named(StatusBar, "StatusBar");
    firms->addWidget(StatusBar);
    // The progress bar is a child of the status bar but is not in its layout. StatusBarResize
    // places it over the right-hand panels, and it starts hidden.
    ProgressBar1 = new QProgressBar(StatusBar);
    named(ProgressBar1, "ProgressBar1");
    ProgressBar1->hide();
    StatusBar->onResize = [this] { StatusBarResize(); };
    PageControl1->addTab(FirmsSheet, QStringLiteral("Клиенты"));

    // Tasks page.
    TabSheet_Task = named(new QWidget, "TabSheet_Task");
    auto *tasks = new QVBoxLayout(TabSheet_Task);
    PageControl2 = new QTabWidget(TabSheet_Task);
    named(PageControl2, "PageControl2");
    TabSheet_Task_NeedDo = named(new QWidget, "TabSheet_Task_NeedDo");
    (new QVBoxLayout(TabSheet_Task_NeedDo))->addWidget(DBGridEh_tasks = makeGrid(TabSheet_Task_NeedDo, "DBGridEh_tasks"));
    TabSheet_Task_OnControl = named(new QWidget, "TabSheet_Task_OnControl");
    (new QVBoxLayout(TabSheet_Task_OnControl))
        ->addWidget(DBGridEh_tasks_for_curator = makeGrid(TabSheet_Task_OnControl, "DBGridEh_tasks_for_curator"));
    PageControl2->addTab(TabSheet_Task_NeedDo, QStringLiteral("Выполнить"));
    PageControl2->addTab(TabSheet_Task_OnControl, QStringLiteral("Проверить"));
    tasks->addWidget(PageControl2, 1);
    auto *taskFilters = new QHBoxLayout;
    auto *lts = new QLabel(QStringLiteral("Ответственный"));
    named(lts, "Label_TaskStaff");
    taskFilters->addWidget(lts);
    taskFilters->addWidget(named(new ElidedComboBox, "ComboBox_TaskStaff"));
    taskFilters->addStretch();
    tasks->insertLayout(0, taskFilters);
    StatusBar_tasks = new TStatusBar(2, TabSheet_Task);
    named(StatusBar_tasks, "StatusBar_tasks");
    tasks->addWidget(StatusBar_tasks);
    PageControl1->addTab(TabSheet_Task, QStringLiteral("Задачи"));

    // Orders page (not used; its tab is hidden at show).
    TabSheet_Order = named(new QWidget, "TabSheet_Order");
    (new QVBoxLayout(TabSheet_Order))->addWidget(dbgOrders = makeGrid(TabSheet_Order, "dbgOrders"));
    PageControl1->addTab(TabSheet_Order, QStringLiteral("Заказы"));

    // Users page.
    TabSheetStaffs = named(new QWidget, "TabSheetStaffs");
    auto *staffs = new QVBoxLayout(TabSheetStaffs);
    auto *period = new QHBoxLayout;
    // The five period buttons of the users page; today is checked at start.
    for (auto [n, t] : {std::pair{"RadioButton_ToDay", "Сегодня"}, {"RadioButton_yesterday", "Вчера"},
                        {"RadioButton_month", "Месяц"}, {"RadioButton_Year", "Год"},
                        {"RadioButton_CustomPeriod", "в период с"}}) {
        auto *rb = new QRadioButton(QString::fromUtf8(t));
        named(rb, QString::fromLatin1(n));
        period->addWidget(rb);
    }
    // controlAs finds the button because named registered it above.
    controlAs<QRadioButton>("RadioButton_ToDay")->setChecked(true);
    period->addStretch();
    staffs->addLayout(period);
    staffs->addWidget(DBGridEh_staffs = makeGrid(TabSheetStaffs, "DBGridEh_staffs"), 1);
    StatusBar1 = new TStatusBar(2, TabSheetStaffs);
    named(StatusBar1, "StatusBar1");
    staffs->addWidget(StatusBar1);
    PageControl1->addTab(TabSheetStaffs, QStringLiteral("Пользователи"));

    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });
    // Columns last, because DBGrid1 and the card exist only now.
    buildClientColumns();
}

void TMainForm::buildFilterPanel(QWidget *parent)
{
    Panel1 = new QFrame(parent);
    named(Panel1, "Panel1");
    auto *g = new QGridLayout(Panel1);
    struct F {
        const char *box;
        const char *label;
        const char *caption;
    };
    static const F boxes[] = {
        {"ComboBox_City", "LabelCityTop", "Город"},
        {"ComboBox_region", "LabelRegionTop", "Область"},
        {"ComboBox_country", "LabelCountryTop", "Страна"},
        {"ComboBox_Type", "LabelTypeTop", "Вид деятельности"},
        {"ComboBox_list1", "LabelList1Top", "Дополнительный список1"},
        {"ComboBox_list2", "LabelList2Top", "Дополнительный список2"},
        {"ComboBox_list3", "LabelList3Top", "Дополнительный список3"},
        {"ComboBox_Level", "LabelLevelTop", "Сотрудничество"},
        {"ComboBox_staff", "LabelStaffTop", "Ответственный"},
    };
    g->setContentsMargins(4, 2, 4, 2);
    g->setVerticalSpacing(1);
    for (const F &f : boxes) {
        // The lists' captions are the user's: a long one is cut.
        named(new ElidedLabel(QString::fromUtf8(f.caption), Panel1), QString::fromLatin1(f.label));
        // The boxes share the row; a long item is cut and does not widen
        // its box.
        auto *cb = new ElidedComboBox(Panel1);
        // A minimum of eight characters keeps a box from shrinking to nothing when the row is
        // narrow.
        cb->setMinimumContentsLength(8);
        cb->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        named(cb, QString::fromLatin1(f.box));
    }
    named(new QLabel(QStringLiteral("Заметки"), Panel1), "Label_Filter_Note");
    named(new QLineEdit(Panel1), "Filter_Note")->setMinimumWidth(80);
    // Places the labels and boxes in the grid layout. FormResize calls it again when the window's
    // width changes.
    LayOutFilterPanel();
}

void TMainForm::buildClientColumns()
{
    // The designed columns of the client grid, in their designed order.
    DBGrid1->SetDataSet(&QueryClients);
    // Multi-selection feeds the commands that act on selected rows. The grid itself is read-only;
    // editing happens on the card.
    DBGrid1->SetMultiSelect(true);
    DBGrid1->SetReadOnly(true);
    // The grid's filter row writes its condition at this marker in the query's text.
    DBGrid1->SetFilterMarker("/*FILTER*/");
    // The 39 fields of the default layout, then the fact and legal
    // addresses and the requisites (these have two-level titles).
    static const std::pair<const char *, const char *> more[] = {
        {"F_OKRUG", "Фактический адрес|Округ"},       {"F_DISTRICT", "Фактический адрес|Район"},
        {"F_METRO", "Фактический адрес|Метро"},       {"U_POSTINDEX", "Юридический адрес|Индекс"},
        {"U_CITY", "Юридический адрес|Город"},        {"U_OKRUG", "Юридический адрес|Округ"},
        {"U_DISTRICT", "Юридический адрес|Район"},    {"U_METRO", "Юридический адрес|Метро"},
        {"U_ADDRESS", "Юридический адрес|Адрес"},     {"C_INN", "Реквизиты|ИНН"},
        {"C_OGRN", "Реквизиты|ОГРН"},                 {"C_KPP", "Реквизиты|КПП"},
        {"C_OKATO", "Реквизиты|ОКАТО"},               {"C_OKPO", "Реквизиты|ОКПО"},
        {"C_OKVED", "Реквизиты|ОКВЭД"},               {"C_OKTMO", "Реквизиты|ОКТМО"},
        {"C_OKFS", "Реквизиты|ОКФС"},                 {"C_BIK", "Банк|БИК"},
        {"C_KS", "Банк|Корр. счёт"},                  {"C_RS", "Банк|Расчётный счёт"},
        {"C_BANK", "Банк|Банк"},
    };
    // After the loop, fields holds the 39 default fields followed by the 21 extra ones.
    // clientFieldOrder_ then maps each column's designed index to its field, and FormCreate uses
    // it to read saved orders.
    QStringList fields = DefaultLayoutFields();
    for (const QString &f : fields)
        DBGrid1->Columns().Add(f, f == QLatin1String("EMAIL") ? QStringLiteral("Email") : f);
    for (const auto &[f, title] : more) {
        const QString field = QString::fromLatin1(f);
        TColumnEh *c = DBGrid1->Columns().Add(field, QString::fromUtf8(title));
        // Wide enough for the title and a typical value.
        c->SetWidth(field.endsWith("ADDRESS") || field == "C_BANK"                  ? 220
                    : field == "C_KS" || field == "C_RS"                            ? 180
                    : field.endsWith("POSTINDEX") || field == "C_BIK"               ? 80
                    : field.startsWith("C_")                                        ? 110
                                                                                    : 130);
        fields << field;
    }
    clientFieldOrder_ = fields;
}

// ----------------------------------------------------------------- life cycle

void TMainForm::FormCreate()
{
    // 1.
    BadPhoneFilterOn = false;
    PasswordSetMode = false;
    PasswordChangeMode = false;
    MailPreparing = false;
    firstPaint_ = true;
    EnsureMailerManager();
    InstallMailProgress(this);
    // 3.
    PageControl3->tabBar()->hide();
    PageControl3->setCurrentWidget(TableSheet);
    // 4.
    TIniFile ini(ProgramFolder() + "qz.ini");
    AutoInn = ini.ReadBool("Options", "AutoINN", true);
    CurrentLang = ini.ReadString("Lang", "Lang", "rus");
    const QString version = ini.ReadString("Version", "Version", "0");
    // 5.
    if (version == "0") {
        TFileVersionInfo info;
        ReadFileVersionInfo(QCoreApplication::applicationFilePath(), info);
        ini.WriteString("Version", "Version", info.FileVersion.isEmpty() ? QStringLiteral("1.0.0.0") : info.FileVersion);
        int order = 0;
        for (const auto &c : kDefaultColumns) {
            ini.WriteInteger("TableClients", QString::fromLatin1(c.field) + "_Order", order++);
            ini.WriteInteger("TableClients", QString::fromLatin1(c.field) + "_Width", c.width);
        }
    }
    // 6.
    ImportRunning = false;
    ClientScrollEventsOn = true;
    // 7. Column order and widths: each position takes the designed column
    // whose saved order names it (the later one when two do).  A column is
    // never shown twice nor lost: columns that no saved order places fill
    // the remaining positions in their designed order.
    const int n = DBGrid1->Columns().Count();
    // placed maps a position to a designed column index, or -1 while empty. used marks columns
    // that already have a position.
    QVector<int> placed(n, -1);  // position -> designed column
    QVector<bool> used(n, false);
    QVector<int> savedOrder(n);
    for (int q = 0; q < n; ++q)
        savedOrder[q] = ini.ReadInteger("TableClients", clientFieldOrder_[q] + "_Order", 100);
    for (int s = 0; s < n; ++s) {
        for (int q = 0; q < n; ++q) {
            // All columns are scanned, so the last match wins. If designed columns 4 and 9 both
            // saved order 3, column 9 takes position 3.
            if (savedOrder[q] == s)
                placed[s] = q;
        }
        if (placed[s] >= 0) {
            if (used[placed[s]]) {
                // Already placed at an earlier position.
                placed[s] = -1;
            } else {
                used[placed[s]] = true;
            }
        }
    }
    // Worked example with three columns and saved orders 2, 0, 100. The first pass gives position
    // 0 column 1 and position 2 column 0. Position 1 is empty and its own column 1 is used, so
    // next moves to column 2. Result: columns 1, 2, 0.
    int next = 0;
    for (int s = 0; s < n; ++s) {
        if (placed[s] >= 0)
            continue;
        // The position keeps its designed column unless that one moved.
        if (!used[s]) {
            placed[s] = s;
            used[s] = true;
            continue;
        }
        // next only moves forward and used only grows, so no free column is skipped. There are as
        // many positions as columns, so every position ends with a column.
        while (next < n && used[next])
            ++next;
        if (next < n) {
            placed[s] = next;
            used[next] = true;
        }
    }
    for (int s = 0; s < n; ++s) {
        // ByLogical takes the designed index; SetIndex then moves that column to position s.
        TColumnEh *col = DBGrid1->Columns().ByLogical(placed[s]);
        col->SetIndex(s);
        const QString field = clientFieldOrder_[placed[s]];
        // An extra column keeps its designed width until a width has been saved for it. A default
        // field missing from the file reads 1.
        if (DefaultLayoutFields().contains(field) || ini.ValueExists("TableClients", field + "_Width"))
            col->SetWidth(ini.ReadInteger("TableClients", field + "_Width", 1));
    }
    // 8.
    applyColumnVisibility(ini);
    // 9. The grid settings decide the final visibility.
    ApplyClientColumnVisibility();
    // 10.
    StartupDir = QDir::currentPath();
}

void TMainForm::applyColumnVisibility(TIniFile &ini)
{
    // For each listed field, the grid column and its card and filter-panel controls take the saved
    // visibility, shown by default.
    for (const auto &cc : columnControls()) {
        const QString field = QString::fromLatin1(cc.field);
        const bool visible = ini.ReadBool("TableClients", QString::fromLatin1(cc.key), true);
        for (int c = 0; c < DBGrid1->Columns().Count(); ++c)
            if (DBGrid1->Columns()[c]->FieldName().compare(field, Qt::CaseInsensitive) == 0)
                DBGrid1->Columns()[c]->SetVisible(visible);
        if (visible)
            setVisibleByName(cc.shownWith, true);
        else
            setVisibleByName(cc.hiddenWith, false);
    }
}

void TMainForm::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    // FormShow runs once, on the first show, after onFirstShow. Later shows only pass to the base
    // class.
    if (!shown_) {
        shown_ = true;
        if (onFirstShow)
            onFirstShow();
        FormShow();
    }
}

void TMainForm::FormShow()
{
    // 1.
    if (IniTable) {
        // Skipped while there is no settings table. The e-mail keys include the staff id, so each
        // user has their own settings.
        MaxEmailThreads = IniTable->ReadInteger("EMAIL", "Max_Email_Threads", 1);
        IsPorcionKey = QStringLiteral("Is_Porcion_Staff_%1").arg(CurrentStaffId);
        AddSignatureKey = QStringLiteral("Add_Signature_Email_Staff_%1").arg(CurrentStaffId);
        AddSignature = IniTable->ReadBool("EMAIL", AddSignatureKey, false);
    }
    // 2.
    PageControl2->tabBar()->hide();
    // The task pages are switched by code, and the need-to-do list comes first.
    PageControl2->setCurrentWidget(TabSheet_Task_NeedDo);
    // 3. Grid layouts.
    {
        TIniFile ini(ProgramFolder() + "qz.ini");
        RestoreGridLayouts(ini);
    }
    // 4.
    PageControl1Change();
    DetailSource = "firms";
    ClientFilterRowShown = false;
    TaskFilterRowShown = false;
    // 5.
    if (DatabaseMode == "loc") {
        action("BD_Create")->setVisible(true);
        action("N_OpenOtherDB")->setVisible(true);
        SetToolButtonShown("ToolButton_refresh", false);
    }
    // 6.
    control("Panel6")->setMaximumHeight(0);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet_Order), false);
    PageControl_History->setTabVisible(PageControl_History->indexOf(control("TabSheet_HistoryTasks")), false);
    PageControl_History->setTabVisible(PageControl_History->indexOf(control("TabSheet_OrdersClient_history")), false);
    control("Panel21")->setMaximumHeight(0);
    // 7.
    const bool admin = CurrentStaffId == 1 && CurrentStaffName == QStringLiteral("Администратор");
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheetStaffs), UsersPrm != 1 || admin);
    // 8. The task and visit lists open; only those that have
    // a select text.
    for (fb::DataSet *ds : {&Query_tasks, &VisitsQuery}) {
        // Only data sets that have a select text open, and only while connected. A failed open is
        // traced and start-up goes on.
        if (!ds->selectSQL().isEmpty() && FIB_DB.connected()) {
            try {
                ds->open();
            } catch (const fb::Error &e) {
                QZ_TRACE(e.message());
            }
        }
    }
    // 9.
    {
        TIniFile ini(ProgramFolder() + "qz.ini");
        const QString setting = ini.ReadString("Server", "Database", "qz");
        // A local database kept by its path is named by its file.
        DatabaseCaption = DatabaseCaptionOf(DatabaseMode == "net" ? setting : LocalDatabaseAlias(setting));
    }
    // 10.
    ApplyRights();
    // 11.
    {
        TIniFile ini(ProgramFolder() + "qz.ini");
        LetterTemplatePath = ini.ReadString("Letter", "Pattern", QString());
        OneDetailPageOn = ini.ReadBool("Options", "OneDetailPage", true);
        SmsLogin = ini.ReadString("Names", "SMS", QString());
        bool ok1 = false, ok2 = false;
        // Sizes are read as text. If either is not a positive number, both sizes become 8 and both
        // fonts go back to the fallback family.
        const int ds = ini.ReadString("TableClients", "FontSize_Data", "8").toInt(&ok1);
        const int ts = ini.ReadString("TableClients", "FontSize_Title", "8").toInt(&ok2);
        if (ok1 && ok2 && ds > 0 && ts > 0) {
            dataFontSize = ds;
            titleFontSize = ts;
            dataFontName = ini.ReadString("TableClients", "FontName_Data", "Tahoma");
            titleFontName = ini.ReadString("TableClients", "FontName_Title", "Tahoma");
        } else {
            dataFontSize = titleFontSize = 8;
            dataFontName = titleFontName = QStringLiteral("MS Sans Serif");
        }
        DBGrid1->SetDataFont(QFont(dataFontName, dataFontSize));
        DBGrid1->SetTitleFont(QFont(titleFontName, titleFontSize));
    }
    // 12.
    if (FIB_DB.connected()) {
        try {
            // Refills the lists that depend on the city box. A database error is shown and
            // start-up goes on.
            ComboBox_CityChange();
        } catch (const fb::Error &e) {
            dlg::error(e.message());
        }
    }
    // 13.
    LayOutCard(OneDetailPageOn);
    // 14.
    if (DatabaseMode == "loc")
        action("N_Server")->setVisible(false);
    DBGrid1->setFocus();
    // 16.
    ApplyGridColumnCaptions(dbgOrdersClient, "product-");
    ApplyLabelCaptions(this, "LOrder_", "order-");
    ApplyLabelCaptions(this, "LProduct_", "product-");
    // 17.
    const bool po = CustomerEdition == 2;
    control("Label_memo_dop_vesko")->setVisible(po);
    control("DBMemo_dop_vesko")->setVisible(po);
    // The task lists, the controller's list and the task filter boxes.
    TasksFormShow();
    // Whatever the other work bound by now: what starts nothing is off.
    ApplyWheelFocus();
    DisableUnbuiltCommands();
    // Runs after the grid fonts are set, because the wanted widths are measured in those fonts.
    FitDefaultColumnWidths();
}

void TMainForm::FitColumnsToTitles(TDBGridEh *grid)
{
    const QFontMetrics title(grid->TitleFont());
    for (int c = 0; c < grid->Columns().Count(); ++c) {
        TColumnEh *col = grid->Columns()[c];
        // A two-level title such as "A|B" is measured by its lower line, "B". The 24 pixels leave
        // room on either side.
        const int want = title.horizontalAdvance(col->Title().Caption().section('|', -1)) + 24;
        // Only widens: a wider width is never reduced.
        if (col->Width() < want)
            col->SetWidth(want);
    }
}

void TMainForm::FitDefaultColumnWidths()
{
    // A column still at its default width opens wide enough for its title
    // and a typical value; a width the user set is kept as it is.
    const QFontMetrics title(DBGrid1->TitleFont()), data(DBGrid1->DataFont());
    for (int c = 0; c < DBGrid1->Columns().Count(); ++c) {
        TColumnEh *col = DBGrid1->Columns()[c];
        const QString field = col->FieldName().toUpper();
        int def = -1;
        for (const auto &d : kDefaultColumns)
            if (field == QLatin1String(d.field))
                def = d.width;
        // A default field whose width differs from its default was set by the user and is left
        // alone. Extra fields have no default and are always checked.
        if (def >= 0 && col->Width() != def)
            continue;
        const QString caption = col->Title().Caption().section('|', -1);
        int want = title.horizontalAdvance(caption) + 24;
        if (field == "PHONE" || field == "FAX")
            want = std::max(want, data.horizontalAdvance(QStringLiteral("+7 (495) 000-00-00")) + 12);
        else if (field.startsWith("DATE"))
            want = std::max(want, data.horizontalAdvance(QStringLiteral("00.00.0000")) + 16);
        if (col->Width() < want)
            col->SetWidth(want);
    }
}

void TMainForm::ApplyRights()
{
    // Applied again after a switch of database: from the designed state.
    restoreRightsBaseline();
    const bool admin = CurrentStaffId == 1 && CurrentStaffName == QStringLiteral("Администратор");
    // With user rights off, only the title and the password item change, and every command stays
    // as designed.
    if (UsersPrm != 1) {
        setWindowTitle(QStringLiteral("Tarvolin Veltrane"));
        action("N_Change_PWD")->setVisible(false);
        return;
    }
    setWindowTitle(QStringLiteral("Tarvolin Veltrane (База данных: \"%1\"; Пользователь: %2)")
                       .arg(DatabaseCaption, CurrentStaffName));
    action("N_Change_PWD")->setVisible(true);
    if (admin) {
        action("N_DeleteAll")->setVisible(true);
        action("N_Users_PRM")->setVisible(true);
        action("N_Server")->setVisible(DatabaseMode == "net");
        action("N_lists")->setVisible(true);
    } else {
        SetToolButtonShown("ToolButton_ExportToExcel", RightCanExcel);
        action("BD_Export")->setVisible(RightCanExcel);
        action("Config_CustTable")->setVisible(DatabaseMode == "net");
        for (const char *n : {"N_DeleteAll", "N_Users_PRM", "N_Server", "Config_SMTP", "Config_SMS", "Config_Messages",
                              "Config_sending", "BD_Create", "BD_Open", "BD_SaveAs", "BD_Import"})
            action(QString::fromLatin1(n))->setVisible(false);
        control("LabelStaffBlank")->setStyleSheet("color: black");
    }
    static const char *const cardLabels[] = {"LabelCountryBlank", "LabelRegionBlank", "LabelCityBlank",
                                             "LabelTypeBlank",    "LabelList1Blank",  "LabelList2Blank",
                                             "LabelList3Blank",   "LabelLevelBlank",  "LabelStaffBlank"};
    auto dropLabelClicks = [&] {
        for (const char *n : cardLabels)
            if (QWidget *w = control(QString::fromLatin1(n)))
                w->setProperty("clickAction", false);
    };
    // The three right levels are tested in this order, and only the first that holds applies.
    if (RightOwnOnly) {
        action("N_lists")->setVisible(true);
        setVisibleByName({"ComboBox_staff", "LabelStaffTop"}, false);
        control("ComboBox_TaskStaff")->setEnabled(false);
        control("Label_TaskStaff")->setEnabled(false);
        // For staff id 7 this gives "=7". It is appended after ID_STAFF at the marker of the
        // current-task query, so only that user's tasks show.
        StaffCondition = QStringLiteral("=%1").arg(CurrentStaffId);
        Query_Task_cur.setFilterMarker("/*StaffFilter*/", " and ID_STAFF" + StaffCondition);
        dropLabelClicks();
        setVisibleByName({"LabelStaffBlank", "DBLookupComboBox_staff"}, false);
        for (int c = 0; c < DBGrid1->Columns().Count(); ++c)
            if (DBGrid1->Columns()[c]->FieldName().compare("STAFFLINK", Qt::CaseInsensitive) == 0)
                DBGrid1->Columns()[c]->SetVisible(false);
    } else if (RightReadOnly) {
        action("N_lists")->setVisible(false);
        StaffCondition.clear();
        // Without auto-commit, the read-only user's card edits are never written by the data set
        // itself.
        QueryClients_Update.setAutoCommit(false);
        for (const char *n : {"Button_AddNote", "BitBtn_task_add", "BitBtn_del_task", "BitBtn_task_do",
                              "BitBtn_task_copy", "Button_AddNote_copy", "BitBtn_task_add_copy",
                              "BitBtn_del_task_copy", "BitBtn_task_do_copy", "BitBtn_task_dublir_copy"})
            control(QString::fromLatin1(n))->setEnabled(false);
        // Attached files are the client's data as well.
        for (const char *n : {"SpeedButton_FileAdd", "SpeedButton_FileDelete"})
            if (QWidget *w = control(QString::fromLatin1(n)))
                w->setEnabled(false);
        if (DatabaseMode == "net")
            control("DBNavigator_contacts")->setFixedWidth(128);
        dropLabelClicks();
        action("BD_template")->setVisible(false);
    } else if (RightFullAll) {
        action("N_lists")->setVisible(true);
        StaffCondition.clear();
    }
}

bool TMainForm::CheckClientWriteAllowed()
{
    // In quiet mode, a refused write by a view-only user is only counted, with no message.
    // Otherwise CheckWriteAllowed decides.
    if (quietWriteRefusals_ && ViewingRightsOnly()) {
        ++quietRefusedWrites_;
        return false;
    }
    return CheckWriteAllowed();
}

bool TMainForm::CheckExcelAllowed()
{
    const bool admin = CurrentStaffId == 1 && CurrentStaffName == QStringLiteral("Администратор");
    // Refused only when user rights are on, the user is not the administrator and lacks the Excel
    // right.
    if (UsersPrm == 1 && !admin && !RightCanExcel) {
        dlg::warning(QStringLiteral("Экспорт запрещен по текущей политике безопасности!\n\nДля изменения политики "
                                    "обращайтесь к Администратору"),
                     QStringLiteral("Внимание!"));
        return false;
    }
    return true;
}

void TMainForm::moveBlock(const QString &block, const QString &into)
{
    QWidget *b = control(block);
    QWidget *target = control(into);
    // Nothing happens when either widget is missing, the target has no layout or the block is
    // already inside the target, so a second call does not move it again.
    if (!b || !target || !target->layout() || target->isAncestorOf(b))
        return;
    // The home is recorded only on the first move. Later moves keep the one-page position for
    // restoreBlocks.
    if (!blockHomes_.contains(block)) {
        // Where the one-page card holds the block: a page of a tab control
        // or a place in a box layout.
        BlockHome home;
        for (QTabWidget *tw : findChildren<QTabWidget *>()) {
            const int i = tw->indexOf(b);
            if (i >= 0) {
                home.tabs = tw;
                home.index = i;
                home.caption = tw->tabText(i);
                break;
            }
        }
        if (!home.tabs)
            if (QWidget *p = b->parentWidget())
                if (auto *box = qobject_cast<QBoxLayout *>(p->layout()); box && box->indexOf(b) >= 0) {
                    home.box = box;
                    home.index = box->indexOf(b);
                    home.stretch = box->stretch(home.index);
                }
        blockHomes_.insert(block, home);
    }
    target->layout()->addWidget(b);
    b->show();
}

void TMainForm::restoreBlocks()
{
    // Back in the order of their places, so that each index is right.
    QList<QString> names = blockHomes_.keys();
    // Sorted by ascending index, so each reinsertion fills its place before later ones are
    // counted. Homes at 1 and 3 in one box return to 1 and 3.
    std::sort(names.begin(), names.end(),
              [this](const QString &x, const QString &y) { return blockHomes_[x].index < blockHomes_[y].index; });
    for (const QString &n : names) {
        const BlockHome &h = blockHomes_[n];
        QWidget *b = control(n);
        if (!b)
            continue;
        if (h.tabs && h.tabs->indexOf(b) < 0)
            h.tabs->insertTab(std::min(h.index, h.tabs->count()), b, h.caption);
        else if (h.box && h.box->indexOf(b) < 0)
            h.box->insertWidget(std::min(h.index, h.box->count()), b, h.stretch);
        b->show();
    }
}

void TMainForm::LayOutCard(bool onePage)
{
    auto *pc = PageControl_detail_all;
    auto setTab = [&](const char *name, bool visible) {
        int i = pc->indexOf(control(QString::fromLatin1(name)));
        if (i >= 0)
            pc->setTabVisible(i, visible);
    };
    if (onePage) {
        restoreBlocks();
        // One page: the top panel collapses, and only the summary tab stays, with the tab bar
        // hidden.
        Panel_detail_top->setFixedHeight(0);
        for (int i = 0; i < pc->count(); ++i)
            pc->setTabVisible(i, false);
        pc->setTabVisible(pc->indexOf(TabSheet_SUMMARY), true);
        pc->tabBar()->hide();
        pc->setCurrentWidget(TabSheet_SUMMARY);
        control("Panel_tasks_buttons")->show();
    } else {
        Panel_detail_top->setFixedHeight(25);
        // Tabbed mode: each block moves from the one-page card into its page or copy panel, and
        // its home is recorded first.
        moveBlock("Panel5", "TabSheet_main");
        moveBlock("Panel_dop", "TabSheet_dop");
        moveBlock("Panel15", "Panel_attach_copy");
        moveBlock("Panel_Emails", "Panel_Emails_copy");
        moveBlock("Panel_sms", "Panel_sms_copy");
        moveBlock("Panel_contacts", "Panel_contacts_copy");
        moveBlock("Panel_tasks", "Panel_tasks_copy");
        // The tab "Задачи" has its own row of the four task buttons.
        control("Panel_tasks_buttons")->hide();
        moveBlock("Panel_history", "Panel_history_copy");
        pc->tabBar()->show();
        setTab("TabSheet_SUMMARY", false);
        for (const char *n : {"TabSheet_main", "TabSheet_Rekvizit", "TabSheet_dop", "TabSheet_attach", "TabSheet_sms",
                              "TabSheet_Emails", "TabSheet_contacts", "TabSheet_tasks", "TabSheet_history"})
            setTab(n, true);
        setTab("TabSheet_Orders", false);
        setTab("TabSheet_OrdersHistory", false);
        pc->setCurrentWidget(control("TabSheet_main"));
    }
    // The lower block opens on the contact persons, the history on its
    // first page that has a tab.
    PageControl_Total_Cont_Dop_Attach->setCurrentIndex(0);
    for (int i = 0; i < PageControl_History->count(); ++i)
        if (PageControl_History->isTabVisible(i)) {
            PageControl_History->setCurrentIndex(i);
            break;
        }
}

void TMainForm::FormPaint()
{
    if (firstPaint_) {
        // Only the first paint acts. paintEvent calls this on every paint, so later paints return
        // at once.
        firstPaint_ = false;
        // Without a window manager to maximise it the window still takes
        // the screen's free area.
        if (QScreen *sc = screen())
            setGeometry(sc->availableGeometry());
        showMaximized();
    }
}

void TMainForm::paintEvent(QPaintEvent *e)
{
    QMainWindow::paintEvent(e);
    FormPaint();
}

void TMainForm::resizeEvent(QResizeEvent *e)
{
    QMainWindow::resizeEvent(e);
    // The tool bar is fitted before FormResize lays out the rest for the new width.
    FitToolBar();
    FormResize();
}

void TMainForm::FormResize()
{
    LayOutFilterPanel();
    const int w = width();
    if (auto *lt = control("Label_Total"))
        lt->move(std::max(0, w - 300), lt->y());
}

void TMainForm::StatusBarResize()
{
    // Panels 2 and 1 are fixed at 50 and 150. Panel 0 records the window width minus 250. In a
    // 1000-pixel window the progress bar starts at 750 + 150 = 900 and covers the rest of the bar.
    StatusBar->setPanelWidth(2, 50);
    StatusBar->setPanelWidth(1, 150);
    StatusBar->setPanelWidth(0, std::max(0, width() - 250));
    const int left = StatusBar->panelWidth(0) + StatusBar->panelWidth(1);
    ProgressBar1->setGeometry(left, 2, std::max(0, StatusBar->width() - left), std::max(0, StatusBar->height() - 2));
}

void TMainForm::SetClientCountText(int count)
{
    StatusBar->setPanelText(1, (CurrentLang == "rus" ? QStringLiteral("Клиентов: ") : QStringLiteral("Organizations: ")) +
                                   QString::number(count) + "   ");
}

void TMainForm::PageControl1Change()
{
    // Buttons that act on clients. They are disabled on the tasks and users pages and enabled on
    // the clients page.
    static const char *const clientButtons[] = {
        "ToolButton_add",        "ToolButton_prev",     "ToolButton_next",    "ToolButton_del",
        "ToolButton_refresh",    "ToolButton_sms_history", "ToolButton_Email_history", "ToolButton_filter",
        "ToolButton_SendPost",   "ToolButton_SMS",      "ToolButton_Letter",  "ToolButton_PostAddress",
        "ToolButton_Envelop",    "ToolButton_BadPhone"};
    QWidget *page = PageControl1->currentWidget();
    auto enable = [&](const char *n, bool on) { SetCommandEnabled(QString::fromLatin1(n), on); };
    // DetailSource records which list the view button toggles. The simple-filter button shows that
    // page's own filter-row state.
    if (page == TabSheet_Task) {
        DetailSource = "tasks";
        toolButton("ToolButton_ExportToExcel")->setPopupMode(QToolButton::DelayedPopup);
        toolButton("ToolButton_EhlibFilter")->setChecked(TaskFilterRowShown);
        for (const char *n : clientButtons)
            enable(n, false);
        for (const char *n : {"ToolButton_view", "ToolButton_find", "ToolButton_EhlibFilter", "ToolButton_ExportToExcel"})
            enable(n, true);
        // Shows 0 while the task list is closed.
        StatusBar_tasks->setPanelText(1, QStringLiteral("Задач: %1   ").arg(Query_tasks.active() ? Query_tasks.recordCount() : 0));
    } else if (page == FirmsSheet) {
        DBGrid1->setFocus();
        DetailSource = "firms";
        toolButton("ToolButton_ExportToExcel")->setPopupMode(QToolButton::MenuButtonPopup);
        toolButton("ToolButton_EhlibFilter")->setChecked(ClientFilterRowShown);
        for (const char *n : clientButtons)
            enable(n, true);
        for (const char *n : {"ToolButton_view", "ToolButton_find", "ToolButton_EhlibFilter", "ToolButton_ExportToExcel",
                              "ToolButton_BadPhone"})
            enable(n, true);
    } else if (page == TabSheetStaffs) {
        toolButton("ToolButton_ExportToExcel")->setPopupMode(QToolButton::DelayedPopup);
        toolButton("ToolButton_EhlibFilter")->setChecked(false);
        for (const char *n : clientButtons)
            enable(n, false);
        // The Excel button is left in whatever enabled state it already had.
        for (const char *n : {"ToolButton_view", "ToolButton_find", "ToolButton_EhlibFilter", "ToolButton_BadPhone"})
            enable(n, false);
    }
}

bool TMainForm::CardOnView() const
{
    return PageControl1->currentWidget() == FirmsSheet && PageControl3->currentWidget() == BlankSheet;
}

void TMainForm::ToolButton_viewClick()
{
    // A view-only user's typed input is dropped. A read-only user skips the save question, and
    // anyone else is offered a save of pending card edits first.
    if (ViewingRightsOnly()) {
        DiscardViewOnlyCardInput();
    } else if (!RightReadOnly) {
        // A typed text that was refused (said) keeps the card with it.
        if (!CommitTypedInput())
            return;
        const bool pending = QueryClients_Update.state() == fb::DataSet::State::Edit ||
                             QueryClients_Update.state() == fb::DataSet::State::Insert;
        // The question is asked only when something is pending, and a no answer goes on without
        // saving.
        if ((pending || CardEditing()) && dlg::yesNo(QStringLiteral("Сохранить изменения"))) {
            // A refused save keeps the card open with what was typed.
            try {
                PostCardEdits();
            } catch (const AbortError &) {
                return;
            } catch (const fb::Error &e) {
                dlg::error(e.message());
                return;
            }
            // Still editing after the post means something stayed unsaved, so the card stays open.
            if (CardEditing())
                return;
        }
    }
    if (PageControl1->currentWidget() == FirmsSheet && DetailSource == "firms")
        ToggleClientDetail();
    else if (PageControl1->currentWidget() == TabSheet_Task || DetailSource == "tasks")
        ToggleListDetail();
}

bool TMainForm::FormKeyDown(int key, Qt::KeyboardModifiers mods)
{
    // Only Ctrl+S or Ctrl+F4 with no other modifier, and only on the card. Returning true makes
    // keyPressEvent accept the key.
    if (mods != Qt::ControlModifier || (key != Qt::Key_S && key != Qt::Key_F4))
        return false;
    if (!CardOnView())
        return false;
    // A card with no client has nothing to save, nor to say saved.
    if (QueryClients_Update.state() != fb::DataSet::State::Insert &&
        (!QueryClients_Update.active() || QueryClients_Update.isEmpty()))
        return true;
    if (ViewingRightsOnly()) {
        // Nothing of a read-only user is written: one message says so, and
        // the card shows the stored values again.
        if (!DiscardViewOnlyCardInput())
            CheckClientWriteAllowed();
        return true;
    }
    try {
        // What is being typed first, then the contact, then the card.
        PostCardEdits();
    } catch (const AbortError &) {
        return true;
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return true;
    }
    // Said only when nothing stayed unsaved.
    if (CardEditing())
        return true;
    dlg::information(QStringLiteral("Данные сохранены!"));
    return true;
}

void TMainForm::keyPressEvent(QKeyEvent *e)
{
    if (FormKeyDown(e->key(), e->modifiers())) {
        e->accept();
        return;
    }
    QMainWindow::keyPressEvent(e);
}

void TMainForm::N14Click()
{
    // The manual is the document beside the program, opened by the
    // desktop's handler for its type.
    const QString doc = ProgramFolder() + "qz_help.doc";
    if (!QFileInfo::exists(doc)) {
        dlg::information(QStringLiteral("Руководство пользователя не установлено: нет файла\n%1")
                             .arg(QDir::toNativeSeparators(doc)),
                         QStringLiteral("Руководство пользователя"));
        return;
    }
    // Also when the opener starts but opens nothing (it ends with an error):
    // said as for every other file nothing opens.
    OpenExistingFile(doc, QStringLiteral("Не удалось открыть руководство пользователя."));
}

void TMainForm::Help_aboutClick()
{
    // The global is set while the box is open, so LangAboutBox can set its captions. It is deleted
    // and cleared after exec returns.
    AboutBox = new TAboutBox(this);
    LangAboutBox();
    AboutBox->exec();
    delete AboutBox;
    AboutBox = nullptr;
}

bool TMainForm::FormCloseQuery()
{
    bool answered = false;  // the user agreed to close while the campaign ended
    // MailCloseQuery may refuse to close, or report through answered that the user already agreed
    // while the campaign ended.
    if (!MailCloseQuery(this, &answered))
        return false;
    // Unsaved card or contact edits are offered for saving first.
    if (!SavePendingEditsOnClose())
        return false;
    // In debug mode, or when the user already agreed, no question is asked.
    if (DebugSwitch || answered)
        return true;
    // The default answer is No, so pressing Enter keeps the program open.
    return dlg::show(dlg::Kind::YesNo, QStringLiteral("Подтверждение"),
                     QStringLiteral("Вы уверены, что хотите закончить работу в программе Tarvolin?"),
                     dlg::Answer::No) == dlg::Answer::Yes;
}

void TMainForm::closeEvent(QCloseEvent *e)
{
    // Asked for while the program waits for its work: the question comes
    // once the work is done.
    if (HoldCloseRequest(this, e))
        return;
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    FormClose();
    e->accept();
}

void TMainForm::FormClose()
{
    // closing_ makes a second call return at once, so saving and logout run once.
    if (closing_)
        return;
    closing_ = true;
    // 1.
    delete IniTable;
    IniTable = nullptr;
    // 2. The layouts' values in one write of the file, not one each (a
    // write replaces the file and waits for the disk).
    try {
        // Any error while saving the layouts is dropped, so the rest of the closing still runs.
        TIniFileBatch batch(ProgramFolder() + "qz.ini");
        TIniFile ini(ProgramFolder() + "qz.ini");
        SaveGridLayouts(ini);
        batch.Commit();
    } catch (...) {
    }
    // 4.
    try {
        // A pending client edit is posted. A failure is ignored so closing goes on.
        if (QueryClients.state() == fb::DataSet::State::Edit || QueryClients.state() == fb::DataSet::State::Insert)
            QueryClients.post();
    } catch (...) {
    }
    // 5. The exit visit row while the card is shown.
    TasksFormClose();
    // 6. The exit session row and the logout.
    if (onClose)
        try {
            // A standard exception from the exit work is traced. Any other type passes on to the
            // caller.
            onClose();
        } catch (const std::exception &e) {
            QZ_TRACE(QString::fromUtf8(e.what()));
        }
    // 7.
    try {
        QueryClients.close();
        TableOptions.close();
    } catch (...) {
    }
    FreeFilterDescriptors();
}

void TMainForm::FormDestroy()
{
    // One write of the file for all of them, and none when nothing changed.
    TIniFileBatch batch(ProgramFolder() + "qz.ini");
    TIniFile ini(ProgramFolder() + "qz.ini");
    const QStringList &fields = DefaultLayoutFields();
    auto put = [&ini](const QString &key, int value) {
        // Writes only on a change. If "120" is stored and the width is 120, nothing is written,
        // and when nothing changed the file is not written.
        if (ini.ReadString("TableClients", key) != QString::number(value))
            ini.WriteInteger("TableClients", key, value);
    };
    for (int i = 0; i < DBGrid1->Columns().Count(); ++i) {
        TColumnEh *col = DBGrid1->Columns()[i];
        // Only the 39 default fields are written here, under TableClients, where FormCreate reads
        // them at the next start.
        if (!fields.contains(col->FieldName()))
            continue;
        put(col->FieldName() + "_Order", i);
        put(col->FieldName() + "_Width", col->Width());
    }
}

QList<QPair<QString, TDBGridEh *>> TMainForm::GridLayouts() const
{
    // Each pair is an ini section name and its grid. Callers skip null grids and grids with no
    // columns.
    return {{"DBGrid_Main", DBGrid1},
            {"DBGrid_contacts", DBGrid_contacts},
            {"DBGridEh_tasks_in_detail", DBGridEh_tasks_in_detail},
            {"DBGridEh_history", DBGridEh_history},
            {"DBGridEh_tasks", DBGridEh_tasks},
            {"DBGridEh_tasks_for_curator", DBGridEh_tasks_for_curator},
            {"DBGridEh_staffs", DBGridEh_staffs},
            {"dbgOrders", dbgOrders},
            {"dbgOrdersClient", dbgOrdersClient},
            {"dbgOrdersClient_history", dbgOrdersClient_history}};
}

void TMainForm::SaveGridLayouts(TIniFile &ini)
{
    for (const auto &[section, grid] : GridLayouts())
        if (grid && grid->Columns().Count() > 0)
            grid->SaveColumnsLayout(ini, section);
}

void TMainForm::RestoreGridLayouts(TIniFile &ini)
{
    // Grids in the first list also restore their sort markers. Grids in the second list re-sort
    // their data when their data set is already open.
    const QStringList withMarkers = {"DBGrid_Main", "DBGrid_contacts", "DBGridEh_tasks_in_detail", "DBGridEh_history",
                                     "DBGridEh_tasks", "DBGridEh_tasks_for_curator"};
    const QStringList sorted = {"DBGrid_Main", "DBGrid_contacts", "DBGridEh_tasks", "DBGridEh_tasks_for_curator",
                                "dbgOrders", "dbgOrdersClient", "dbgOrdersClient_history"};
    for (const auto &[section, grid] : GridLayouts()) {
        if (!grid || grid->Columns().Count() == 0)
            continue;
        // Before the user's first layout is saved, the columns open wide
        // enough for their titles (the client grid has its own defaults).
        if (grid != DBGrid1 && !ini.SectionExists(section))
            FitColumnsToTitles(grid);
        int params = grpColIndexEh | grpColWidthsEh;
        if (withMarkers.contains(section))
            params |= grpSortMarkerEh;
        grid->RestoreColumnsLayout(ini, section, params);
        if (sorted.contains(section) && grid->DataSet() && grid->DataSet()->active())
            grid->ApplySorting();
    }
}
