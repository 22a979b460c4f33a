// The new-record template window and its menu command.
#include "defaultform.h"

#include "dbcontrols.h"
#include "dialogs.h"
#include "elidedlabel.h"
#include "globals.h"
#include "inifile.h"
#include "mainform.h"
#include "optionsrow.h"
#include "reflists.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Builds and runs the window that edits the reference values a new client receives: nine lookup
// combo boxes bound through a TDBBinder to the template columns of the window's own OPTIONS data
// set, plus a check box for the AutoINN switch. CreateDefaultForm makes the window once and keeps
// it in DefaultForm. BD_templateClick makes sure an OPTIONS row exists, then calls FormShow, which
// reopens the lists and the row before the modal run. OK posts the row and writes the switch
// inside RunRefAction, and every close passes through done, which cancels and closes the row.
TDefaultForm *DefaultForm = nullptr;

namespace {

// One lookup of the template: the OPTIONS column it writes, the object name and Russian caption of
// its label, the name of the main window's lookup list, and that list's key and display fields as
// handed to bindLookup.
struct Slot {
    const char *column;
    const char *label;
    const char *caption;
    const char *list;
    const char *key;
    const char *text;
};
// In the order of DBLookupComboBox1 ... 9.
const Slot kSlots[9] = {
    {"DEF_CITY", "Label_city", "Город", "QueryCity", "ID_CITY", "CITY"},
    {"DEF_LEVEL", "Label_list4", "Уровень сотрудничества", "QueryLevel", "ID_LEVEL", "NAME"},
    {"DEF_TYPE", "Label_type", "Вид деятельности", "QueryType", "ID_TYPE", "TYPE"},
    {"DEF_STAFF", "Label_staff", "Ответственный", "QueryStaff", "ID_STAFF", "STAFF"},
    {"DEF_REGION", "Label_region", "Область", "QueryRegions", "ID_REGION", "REGION"},
    {"DEF_COUNTR", "Label_country", "Страна", "QueryCountry", "ID_COUNTRY", "COUNTRY"},
    {"DEF_LIST1", "Label_list1", "Дополнительный лист 1", "QueryList1", "ID_NAME", "NAME"},
    {"DEF_LIST2", "Label_list2", "Дополнительный лист 2", "QueryList2", "ID_NAME", "NAME"},
    {"DEF_LIST3", "Label_list3", "Дополнительный лист 3", "QueryList3", "ID_NAME", "NAME"},
};

}  // namespace

// TableOptions runs on the main window's connection, and main_ is a reference, so the window
// depends on the main window staying alive; CreateDefaultForm makes the main window its parent.
TDefaultForm::TDefaultForm(TMainForm &main, QWidget *parent) : QDialog(parent), TableOptions(main.FIB_DB), main_(main)
{
    setObjectName(QStringLiteral("DefaultForm"));
    setWindowTitle(QStringLiteral("Шаблон новой записи"));
    resize(300, 471);
    TableOptions.objectName = QStringLiteral("TableOptions");
    QStringList cols;
    for (const Slot &s : kSlots)
        cols << QString::fromLatin1(s.column);
    // Only the template's own columns are written: the other settings of
    // the row keep what other windows stored meanwhile.
    OptionsRow::Configure(TableOptions, cols, cols);
    // Every post commits on its own, and beforePost runs RequireRefWrite ahead of each post from
    // this window.
    TableOptions.setAutoCommit(true);
    InstallRefWriteGuard(TableOptions);
    TableOptions.beforePost = [](fb::DataSet &) { RequireRefWrite(); };

    auto *lay = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    // Addresses of the label members in kSlots order, so the loop can store each new label in its
    // named member; the level label is Label_list4.
    QLabel **labels[9] = {&Label_city,   &Label_list4,   &Label_type,  &Label_staff, &Label_region,
                          &Label_country, &Label_list1, &Label_list2, &Label_list3};
    for (int i = 0; i < 9; ++i) {
        // The lists' captions are the user's: a long one is cut.
        auto *l = new ElidedLabel(QString::fromUtf8(kSlots[i].caption), this);
        l->setObjectName(QString::fromLatin1(kSlots[i].label));
        *labels[i] = l;
        // Label i goes on grid row 2i and its box on row 2i+1, one column of caption and box
        // pairs; the staff slot, index 3, takes rows 6 and 7.
        auto *box = new ElidedComboBox(this);
        box->setObjectName(QStringLiteral("DBLookupComboBox%1").arg(i + 1));
        DBLookupComboBox[i] = box;
        grid->addWidget(l, 2 * i, 0);
        grid->addWidget(box, 2 * i + 1, 0);
    }
    // The staff slot is built and bound like the others but kept hidden.
    Label_staff->hide();
    DBLookupComboBox[3]->hide();
    lay->addLayout(grid);
    CheckBox_inn = new QCheckBox(QStringLiteral("присваивать организации уникальный номер"), this);
    CheckBox_inn->setObjectName(QStringLiteral("CheckBox_inn"));
    lay->addWidget(CheckBox_inn);
    lay->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    Button1 = new QPushButton(QStringLiteral("ОК"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    Button_cancel->setObjectName(QStringLiteral("Button_cancel"));
    buttons->addWidget(Button1);
    buttons->addWidget(Button_cancel);
    buttons->addStretch();
    lay->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button_cancel, &QPushButton::clicked, this, [this] { reject(); });

    // The binder is made after all nine boxes exist; bindLookup then ties each box to its column
    // and lookup set. An empty error message is dropped instead of showing an empty dialog.
    binder_ = std::make_unique<TDBBinder>(TableOptions);
    binder_->onError = [](const QString &m) {
        if (!m.isEmpty())
            dlg::error(m);
    };
    for (int i = 0; i < 9; ++i)
        binder_->bindLookup(DBLookupComboBox[i], QString::fromLatin1(kSlots[i].column),
                            main_.lookupSet(QString::fromLatin1(kSlots[i].list)), QString::fromLatin1(kSlots[i].key),
                            QString::fromLatin1(kSlots[i].text));
}

TDefaultForm::~TDefaultForm()
{
    // The binder is reset at the start of the destructor, before TableOptions and the child boxes
    // go; DefaultForm is cleared only while it still points at this window.
    binder_.reset();
    if (DefaultForm == this)
        DefaultForm = nullptr;
}

void TDefaultForm::FormShow()
{
    // The check box starts from the global AutoInn rather than from qz.ini, then the captions
    // follow the current language.
    CheckBox_inn->setChecked(AutoInn);
    LangDefaultForm();
    // The lists may have changed since the window was last shown.
    for (const Slot &s : kSlots) {
        fb::DataSet *list = main_.lookupSet(QString::fromLatin1(s.list));
        if (list && !list->active())
            list->open();
    }
    // The row is reopened so the boxes show what is stored now and not what an earlier show read;
    // reloadLookup then refreshes each box against the reopened row and lists.
    TableOptions.close();
    TableOptions.open();
    for (QComboBox *box : DBLookupComboBox)
        binder_->reloadLookup(box);
    // Read-only reference users see the values but cannot change the boxes; the check box and OK
    // stay enabled.
    const bool ro = RefReadOnlyUser();
    for (QComboBox *box : DBLookupComboBox)
        box->setEnabled(!ro);
}

void TDefaultForm::Button1Click()
{
    // The post, the ini write and the main window's reopen all run inside RunRefAction; when it
    // reports failure the window stays open, and accept is reached only on success. The post
    // happens only in Edit or Insert state, so OK without a change skips it.
    if (!RunRefAction([this] {
            if (TableOptions.state() == fb::DataSet::State::Edit || TableOptions.state() == fb::DataSet::State::Insert)
                TableOptions.post();
            TIniFile ini(ProgramFolder() + "qz.ini");
            ini.WriteBool("Options", "AutoINN", CheckBox_inn->isChecked());
            // AutoInn is set after the ini write, and the main window's TableOptions is reopened
            // so it reads the row just posted.
            AutoInn = CheckBox_inn->isChecked();
            main_.TableOptions.close();
            main_.TableOptions.open();
        }))
        return;
    accept();
}

void TDefaultForm::FormClose()
{
    // cancel discards unposted edits, and any exception from it is swallowed so the close still
    // reaches TableOptions.close.
    try {
        TableOptions.cancel();
    } catch (...) {
    }
    TableOptions.close();
}

// OK, Cancel and the window's close button all end in done, so the row is cancelled and closed
// before the dialog finishes.
void TDefaultForm::done(int r)
{
    FormClose();
    QDialog::done(r);
}

TDefaultForm *CreateDefaultForm(TMainForm &main)
{
    // Only the first call constructs; later calls return the same window, whatever main window
    // they pass.
    if (!DefaultForm)
        DefaultForm = new TDefaultForm(main, &main);
    return DefaultForm;
}

void LangDefaultForm()
{
    TDefaultForm *f = DefaultForm;
    if (!f)
        return;
    // Any language but "rus" gets English for a subset of the captions; region, country and lists
    // 1 to 3 keep the text they already had, while the Russian branch takes lists 1 to 4 from
    // UserListCaption.
    if (CurrentLang != QLatin1String("rus")) {
        f->setWindowTitle(QStringLiteral("New record template"));
        f->Label_city->setText(QStringLiteral("City"));
        f->Label_type->setText(QStringLiteral("Organization Type"));
        f->Label_staff->setText(QStringLiteral("Staff"));
        f->Label_list4->setText(QStringLiteral("Additional list4"));
        f->Button_cancel->setText(QStringLiteral("Cancel"));
        return;
    }
    f->setWindowTitle(QStringLiteral("Шаблон новой записи"));
    f->Label_city->setText(QStringLiteral("Город"));
    f->Label_type->setText(QStringLiteral("Вид деятельности"));
    f->Label_staff->setText(QStringLiteral("Ответственный"));
    f->Label_list1->setText(UserListCaption("LIST1"));
    f->Label_list2->setText(UserListCaption("LIST2"));
    f->Label_list3->setText(UserListCaption("LIST3"));
    f->Label_list4->setText(UserListCaption("LIST4"));
    f->Button_cancel->setText(QStringLiteral("Отмена"));
}

void TMainForm::BD_templateClick()
{
    // Without reference-write permission the window does not open. The main window's TableOptions
    // is reopened, and when it holds no row CreateDefaultOptionsRow adds one and the set is
    // reopened, so the template window has a row to edit.
    if (!RefWriteAllowed())
        return;
    TableOptions.close();
    TableOptions.open();
    if (TableOptions.isEmpty()) {
        CreateDefaultOptionsRow(true);
        TableOptions.close();
        TableOptions.open();
    }
    TDefaultForm *f = CreateDefaultForm(*this);
    f->FormShow();
    RunRefModal(*f);
}
