// The product catalogue, the product editor and the edition option.
#include "products.h"

#include "captions.h"
#include "cp1251.h"
#include "dbcontrols.h"
#include "dbgrideh.h"
#include "dialogs.h"
#include "elidedlabel.h"
#include "globals.h"
#include "inifile.h"
#include "mainform.h"
#include "reflists.h"
#include "textlimit.h"
#include "trace.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

// ------------------------------------------------------------------ edition

void LoadCustomerEdition()
{
    // A missing file or key leaves CustomerEdition at 0.
    TIniFile ini(ProgramFolder() + "qz.ini");
    CustomerEdition = ini.ReadInteger("Options", "CustomerEdition", 0);
    // Captions are applied right after loading, so the language strings match the edition from the
    // start.
    ApplyCustomerEditionCaptions();
}

bool PurchaseOrderEdition()
{
    // Only the value 2 counts; 0, 1 or any other value gives the ordinary captions.
    return CustomerEdition == 2;
}

void ApplyCustomerEditionCaptions()
{
    // In any other edition the language strings are left exactly as loaded.
    if (!PurchaseOrderEdition())
        return;
    EnsureLangStrings();
    static const char *const texts[][2] = {
        {"order-category", "Вендор"},
        {"product-category", "Вендор"},
        {"order-product_short_product", "Код курса --- название курса"},
        {"product-product-caption", "Курс"},
        {"product-product_short", "Код курса"},
        {"product-product", "Наименование курса"},
        {"client--fax", "Рассылка"},
        {"client--metro", "Планы обучения"},
        {"client--postindex", "Статус"},
        {"client--address", "Деятельность"},
    };
    // Only these ten keys are overwritten. Running it again writes the same values, so repeating
    // it changes nothing.
    for (const auto &t : texts)
        LangStrings->setValue(QString::fromLatin1(t[0]), QString::fromUtf8(t[1]));
}

QString POText(const QVariant &value)
{
    // Null gives an empty text. 1 gives "ПО", and any other number, for example 0 or 2, gives "-".
    if (value.isNull())
        return QString();
    return value.toInt() == 1 ? QStringLiteral("ПО") : QStringLiteral("-");
}

// When set, this replaces the input dialog in askText. A false return counts as a cancel, and the
// hook receives no length limit.
std::function<bool(QWidget *, const QString &, const QString &, QString &)> RefInputHook;

namespace {

// The text typed takes no more than max characters (0: any).
// Asks for a text; one that Windows-1251 cannot hold is said, naming the
// field as caption, and asked for again with the text typed.
bool askText(QWidget *parent, const QString &title, const QString &prompt, QString &value, int max,
             const QString &caption)
{
    // Asks again until a text passes the Windows-1251 check or the user cancels. value keeps the
    // last text, so the next round starts from what was typed.
    for (;;) {
        if (RefInputHook) {
            if (!RefInputHook(parent, title, prompt, value))
                return false;
        } else {
            QInputDialog d(parent);
            d.setWindowTitle(title);
            d.setLabelText(prompt);
            d.setInputMode(QInputDialog::TextInput);
            d.setTextValue(value);
            // max 0 or less leaves the length open; the limit is put on the dialog's own line edit
            // when one is found.
            if (auto *e = d.findChild<QLineEdit *>(); e && max > 0)
                e->setMaxLength(max);
            if (d.exec() != QDialog::Accepted)
                return false;
            value = d.textValue();
        }
        // An empty refusal text means the value was accepted.
        const QString refused = cp1251RefusalText(caption, value);
        if (refused.isEmpty())
            return true;
        dlg::error(refused);
    }
}

QString lang(const char *key)
{
    // Makes sure the strings are loaded before each lookup, so it can be called before anything
    // else has loaded them.
    EnsureLangStrings();
    return LangStrings->value(QString::fromLatin1(key));
}

// The catalogue and the product editor both call this, so they use the same category SQL.
// ID_CATEGORY of a new row is taken from SEQ_CATEGOR_PRODUCT.
void setUpCategories(fb::DataSet &ds)
{
    ds.setSelectSQL("select *\nfrom categor_product\norder by category");
    ds.setInsertSQL("insert into CATEGOR_PRODUCT (ID_CATEGORY, CATEGORY) values (:ID_CATEGORY, :CATEGORY)");
    ds.setUpdateSQL("update CATEGOR_PRODUCT set CATEGORY = :CATEGORY where ID_CATEGORY = :OLD_ID_CATEGORY");
    ds.setDeleteSQL("delete from CATEGOR_PRODUCT where ID_CATEGORY = :OLD_ID_CATEGORY");
    ds.setRefreshSQL("select * from CATEGOR_PRODUCT where ID_CATEGORY = :OLD_ID_CATEGORY");
    ds.setGenerator("ID_CATEGORY", "SEQ_CATEGOR_PRODUCT");
    ds.setAutoCommit(true);
}

QToolButton *toolButton(QWidget *parent, QLayout *lay, const char *name, const QString &text)
{
    auto *tb = new QToolButton(parent);
    tb->setObjectName(QString::fromLatin1(name));
    tb->setText(text);
    // The tooltip repeats the text.
    tb->setToolTip(text);
    lay->addWidget(tb);
    return tb;
}

// The qz.ini sections that Prepare restores the grid column layouts from and SaveLayouts writes
// them to.
const QString kCategorySection = QStringLiteral("dbgCategory");
const QString kProductSection = QStringLiteral("dbgPRODUCT");

}  // namespace

// ---------------------------------------------------------------- catalogue

TWProduct::TWProduct(TMainForm &main, QWidget *parent)
    : QDialog(parent), qCATEGOR_PRODUCT(main.FIB_DB), qPRODUCT(main.FIB_DB), main_(main)
{
    setObjectName(QStringLiteral("WProduct"));
    setWindowTitle(QStringLiteral("Справочник"));
    setMinimumSize(200, 200);
    resize(900, 500);
    setSizeGripEnabled(true);

    qCATEGOR_PRODUCT.objectName = QStringLiteral("qCATEGOR_PRODUCT");
    setUpCategories(qCATEGOR_PRODUCT);
    InstallRefWriteGuard(qCATEGOR_PRODUCT);
    // Besides the write guard, each post checks the write right again.
    qCATEGOR_PRODUCT.beforePost = [](fb::DataSet &) { RequireRefWrite(); };
    qCATEGOR_PRODUCT.afterInsert = [this](fb::DataSet &) { CategoryAfterInsert(); };
    qCATEGOR_PRODUCT.beforeDelete = [this](fb::DataSet &) { CategoryBeforeDelete(); };
    qCATEGOR_PRODUCT.afterScroll = [this](fb::DataSet &) { CategoryAfterScroll(); };
    // A dropped new row leaves the list on another category.
    qCATEGOR_PRODUCT.afterCancel = [this](fb::DataSet &) { CategoryAfterScroll(); };

    qPRODUCT.objectName = QStringLiteral("qPRODUCT");
    // :id_category is set by CategoryAfterScroll, so the product list always shows the current
    // category's products.
    qPRODUCT.setSelectSQL("select *\nfrom PRODUCTS\nwhere id_category = :id_category\norder by product_short");
    // coalesce stores PO 0 when the field is left null, for instance while the PO box is hidden
    // outside edition 2.
    qPRODUCT.setInsertSQL("insert into PRODUCTS (ID_PRODUCT, ID_CATEGORY, PRODUCT_SHORT, PRODUCT, PRICE, NOTE, PO) "
                          "values (:ID_PRODUCT, :ID_CATEGORY, :PRODUCT_SHORT, :PRODUCT, :PRICE, :NOTE, coalesce(:PO, 0))");
    qPRODUCT.setUpdateSQL("update PRODUCTS set ID_CATEGORY = :ID_CATEGORY, PRODUCT_SHORT = :PRODUCT_SHORT, "
                          "PRODUCT = :PRODUCT, PRICE = :PRICE, NOTE = :NOTE, PO = coalesce(:PO, 0) "
                          "where ID_PRODUCT = :OLD_ID_PRODUCT");
    qPRODUCT.setDeleteSQL("delete from PRODUCTS where ID_PRODUCT = :OLD_ID_PRODUCT");
    qPRODUCT.setRefreshSQL("select * from PRODUCTS where ID_PRODUCT = :OLD_ID_PRODUCT");
    qPRODUCT.setGenerator("ID_PRODUCT", "SEQ_PRODUCTS");
    qPRODUCT.setAutoCommit(true);
    InstallRefWriteGuard(qPRODUCT);
    qPRODUCT.beforePost = [](fb::DataSet &) { RequireRefWrite(); };
    qPRODUCT.beforeDelete = [this](fb::DataSet &) { ProductBeforeDelete(); };

    // Read once, here. Category names can then be edited in the grid only by writers; the product
    // grid is always read-only and products change only through the product editor.
    const bool ro = RefReadOnlyUser();
    auto *lay = new QVBoxLayout(this);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("Splitter1"));
    lay->addWidget(split, 1);

    PageControlCategory = new QTabWidget(split);
    PageControlCategory->setObjectName(QStringLiteral("PageControlCategory"));
    TabSheetCategory = new QWidget;
    TabSheetCategory->setObjectName(QStringLiteral("TabSheetCategory"));
    auto *cl = new QVBoxLayout(TabSheetCategory);
    auto *cbar = new QHBoxLayout;
    TBAddCategory = toolButton(TabSheetCategory, cbar, "TBAddCategory", QStringLiteral("Добавить категорию"));
    TBDelCategory = toolButton(TabSheetCategory, cbar, "TBDelCategory", QStringLiteral("Удалить категорию"));
    TBRefreshCategory =
        toolButton(TabSheetCategory, cbar, "TBRefreshCategory", QStringLiteral("Обновить список категорий"));
    cbar->addStretch();
    cl->addLayout(cbar);
    dbgCategory = new TDBGridEh(TabSheetCategory, QStringLiteral("dbgCategory"));
    dbgCategory->SetDataSet(&qCATEGOR_PRODUCT);
    dbgCategory->Columns().Add("CATEGORY", QStringLiteral("Категория"))->SetWidth(220);
    dbgCategory->SetReadOnly(ro);
    cl->addWidget(dbgCategory, 1);
    PageControlCategory->addTab(TabSheetCategory, QStringLiteral("Категория"));

    PageControlProduct = new QTabWidget(split);
    PageControlProduct->setObjectName(QStringLiteral("PageControlProduct"));
    TabSheetProduct = new QWidget;
    TabSheetProduct->setObjectName(QStringLiteral("TabSheetProduct"));
    auto *pl = new QVBoxLayout(TabSheetProduct);
    auto *pbar = new QHBoxLayout;
    TBAddProduct = toolButton(TabSheetProduct, pbar, "TBAddProduct", QStringLiteral("Добавить продукт"));
    TBDelProduct = toolButton(TabSheetProduct, pbar, "TBDelProduct", QStringLiteral("Удалить продукт"));
    TBRefreshProduct = toolButton(TabSheetProduct, pbar, "TBRefreshProduct", QStringLiteral("Обновить"));
    pbar->addStretch();
    pl->addLayout(pbar);
    dbgProduct = new TDBGridEh(TabSheetProduct, QStringLiteral("dbgProduct"));
    dbgProduct->SetDataSet(&qPRODUCT);
    dbgProduct->SetReadOnly(true);
    dbgProduct->Columns().Add("PRODUCT_SHORT", QStringLiteral("Краткое наименование"))->SetWidth(150);
    // The marker matches the select's order by product_short.
    dbgProduct->Columns()[0]->Title().SetSortMarker(smAscEh);
    dbgProduct->Columns().Add("PRODUCT", QStringLiteral("Полное наименование"))->SetWidth(250);
    dbgProduct->Columns().Add("PRICE", QStringLiteral("Цена"))->SetDisplayFormat(QStringLiteral("#,###.##"));
    dbgProduct->Columns().Add("PO", QStringLiteral("ПО"))->SetWidth(40);
    dbgProduct->Columns().Add("NOTE", QStringLiteral("Примечание"))->SetWidth(200);
    dbgProduct->SetFieldGetText("PO", [](const QVariant &v, int) { return POText(v); });
    pl->addWidget(dbgProduct, 1);
    PageControlProduct->addTab(TabSheetProduct, QStringLiteral("Продукт"));
    split->setStretchFactor(1, 2);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    bOK = new QPushButton(QStringLiteral("ОК"), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    bOK->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("Отмена"), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);
    buttons->addStretch();
    lay->addLayout(buttons);

    // The refresh buttons stay enabled for read-only users.
    for (QToolButton *tb : {TBAddCategory, TBDelCategory, TBAddProduct, TBDelProduct})
        tb->setEnabled(!ro);
    connect(TBAddCategory, &QToolButton::clicked, this, [this] { RunRefAction([this] { AddCategoryClick(); }); });
    connect(TBDelCategory, &QToolButton::clicked, this, [this] { RunRefAction([this] { DelCategoryClick(); }); });
    connect(TBRefreshCategory, &QToolButton::clicked, this,
            [this] { RunRefAction([this] { RefreshCategoryClick(); }); });
    connect(TBAddProduct, &QToolButton::clicked, this, [this] { RunRefAction([this] { AddProductClick(); }); });
    connect(TBDelProduct, &QToolButton::clicked, this, [this] { RunRefAction([this] { DelProductClick(); }); });
    dbgProduct->OnDblClick = [this] { RunRefAction([this] { dbgProductDblClick(); }); };
    connect(bOK, &QPushButton::clicked, this, [this] { accept(); });
    connect(bCancel, &QPushButton::clicked, this, [this] { reject(); });
}

TWProduct::~TWProduct()
{
    // The grids are detached and the handlers that capture this are cleared, so nothing calls back
    // into the form while its members are torn down.
    dbgCategory->SetDataSet(nullptr);
    dbgProduct->SetDataSet(nullptr);
    qCATEGOR_PRODUCT.afterScroll = nullptr;
    qCATEGOR_PRODUCT.afterCancel = nullptr;
    qCATEGOR_PRODUCT.beforeDelete = nullptr;
    qCATEGOR_PRODUCT.afterInsert = nullptr;
}

void TWProduct::Prepare(int mode, int productKey)
{
    // Only stores the mode and key, sets the captions and restores the layouts. The lists are
    // opened later by OpenLists.
    Mode = mode;
    ProductKey = productKey;
    PageControlCategory->setTabText(0, lang("order-category"));
    PageControlProduct->setTabText(0, lang("product-product-caption"));
    const QString ini = ProgramFolder() + "qz.ini";
    const TDBGridEhRestoreParams params = grpColIndexEh | grpColWidthsEh | grpSortMarkerEh;
    dbgCategory->RestoreColumnsLayoutIni(ini, kCategorySection, params);
    dbgProduct->RestoreColumnsLayoutIni(ini, kProductSection, params);
}

void TWProduct::OpenLists()
{
    qCATEGOR_PRODUCT.open();
    // Opening the categories normally opens the products through afterScroll. If that left them
    // closed, the reaction is run here.
    if (!qPRODUCT.active())
        CategoryAfterScroll();
    // Only mode 3 positions the lists on ProductKey.
    if (Mode != 3)
        return;
    const QString category = main_.SelectString("select id_category from products where id_product = %d", {ProductKey});
    // A product key that does not exist gives an empty result and leaves the lists where they
    // opened.
    if (category.isEmpty())
        return;
    // The category is located first. That scroll reopens the products for it, and only then can
    // the product be located.
    if (qCATEGOR_PRODUCT.locate("ID_CATEGORY", {category.toInt()})) {
        qPRODUCT.locate("ID_PRODUCT", {ProductKey});
    } else {
        dlg::warning(lang("e-id_product-not-found"), QStringLiteral("Ошибка"));
    }
}

void TWProduct::CategoryAfterScroll()
{
    QVariant id;
    // With no category row, the parameter gets -1 rather than null.
    if (qCATEGOR_PRODUCT.active() && !qCATEGOR_PRODUCT.isEmpty())
        id = qCATEGOR_PRODUCT.fieldByName("ID_CATEGORY").value();
    qPRODUCT.close();
    qPRODUCT.setParam("id_category", id.isNull() ? QVariant(-1) : id);
    qPRODUCT.open();
    // The sorting is applied again after every reopen.
    dbgProduct->ApplySorting();
}

void TWProduct::SaveLayouts()
{
    const QString ini = ProgramFolder() + "qz.ini";
    dbgCategory->SaveColumnsLayoutIni(ini, kCategorySection);
    dbgProduct->SaveColumnsLayoutIni(ini, kProductSection);
}

void TWProduct::AddCategoryClick()
{
    // insert() runs CategoryAfterInsert, which asks for the name and posts the row at once.
    qCATEGOR_PRODUCT.insert();
}

void TWProduct::CategoryAfterInsert()
{
    QString name;
    // The typed length is limited to the CATEGORY field's size, and the field caption names the
    // field in a refusal.
    if (!askText(this, lang("categoryname"), lang("entername"), name,
                 textlimit::ofField(qCATEGOR_PRODUCT.findField("CATEGORY")),
                 qCATEGOR_PRODUCT.fieldCaption(QStringLiteral("CATEGORY")))) {
        qCATEGOR_PRODUCT.cancel();
        return;
    }
    name = name.trimmed();
    // Spaces are trimmed off, so a name of spaces only counts as empty: the row is dropped and an
    // error is thrown.
    if (name.isEmpty()) {
        qCATEGOR_PRODUCT.cancel();
        throw fb::Error(lang("e-emptystring"));
    }
    qCATEGOR_PRODUCT.fieldByName("CATEGORY").setValue(name);
    try {
        qCATEGOR_PRODUCT.post();
    } catch (const fb::Error &) {
        // A name the server refuses (too long, a character the database
        // cannot hold) is reported; the unsaved row goes.
        qCATEGOR_PRODUCT.cancel();
        throw;
    }
    // The row is already saved, so a failed reopen is only traced.
    try {
        RefReopenDataSet(qCATEGOR_PRODUCT, "ID_CATEGORY");
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
    }
}

void TWProduct::DelCategoryClick()
{
    if (qCATEGOR_PRODUCT.active() && !qCATEGOR_PRODUCT.isEmpty())
        qCATEGOR_PRODUCT.remove();
}

void TWProduct::CategoryBeforeDelete()
{
    RequireRefWrite();
    // Only Yes goes on. The products are then counted in the database, not in the list, and any
    // count above 0 stops the delete.
    if (dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Подтверждение"), lang("del-category")) != dlg::Answer::Yes)
        throw AbortError(QString());
    const int id = qCATEGOR_PRODUCT.fieldByName("ID_CATEGORY").asInteger();
    if (main_.SelectString("select count(*) from products where id_category = %d", {id}).toInt() > 0) {
        dlg::error(lang("e-del-category-product-exist"), QStringLiteral("Ошибка"));
        throw AbortError(QString());
    }
}

void TWProduct::RefreshCategoryClick()
{
    RefReopenDataSet(qCATEGOR_PRODUCT, "ID_CATEGORY");
}

void TWProduct::editProduct(int mode)
{
    // Adding or editing needs a current category.
    if (!qCATEGOR_PRODUCT.active() || qCATEGOR_PRODUCT.isEmpty()) {
        dlg::warning(lang("e-no-category"), RefProgramTitle());
        return;
    }
    // Mode 2 needs a current product.
    if (mode == 2 && qPRODUCT.isEmpty())
        return;
    // Only adding checks the write right here; for editing, the editor disables its fields for
    // read-only users.
    if (mode == 1)
        RequireRefWrite();
    const int category = qCATEGOR_PRODUCT.fieldByName("ID_CATEGORY").asInteger();
    // The list is reopened only when the editor returns 0, that is after OK.
    if (ExecuteProductEdit(this, qPRODUCT, mode, category) == 0)
        RefReopenDataSet(qPRODUCT, "ID_PRODUCT");
}

void TWProduct::AddProductClick()
{
    editProduct(1);
}

void TWProduct::dbgProductDblClick()
{
    editProduct(2);
}

void TWProduct::DelProductClick()
{
    if (qPRODUCT.active() && !qPRODUCT.isEmpty())
        qPRODUCT.remove();
}

void TWProduct::ProductBeforeDelete()
{
    RequireRefWrite();
    if (dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Подтверждение"), lang("del-product")) != dlg::Answer::Yes)
        throw AbortError(QString());
    const int id = qPRODUCT.fieldByName("ID_PRODUCT").asInteger();
    // Same rule as for categories: a product that any order refers to is not deleted.
    if (main_.SelectString("select count(*) from orders where id_product = %d", {id}).toInt() > 0) {
        dlg::error(lang("e-del-product-order-exist"), QStringLiteral("Ошибка"));
        throw AbortError(QString());
    }
}

int ExecuteProductCatalogue(QWidget *owner, int mode, int &productKey)
{
    if (!MainForm)
        return -1;
    // The form is made and prepared before the mode is checked. Any mode but 2 or 3 returns -1
    // without showing it.
    auto form = std::make_unique<TWProduct>(*MainForm, owner ? owner : MainForm);
    form->Prepare(mode, productKey);
    if (mode != 2 && mode != 3)
        return -1;
    // A failure while opening the lists returns -1.
    if (!RunRefAction([&] { form->OpenLists(); }))
        return -1;
    ApplyGridColumnCaptions(form->dbgCategory, "product-");
    ApplyGridColumnCaptions(form->dbgProduct, "product-");
    SetGridColumnsVisible(form->dbgProduct, "PO", PurchaseOrderEdition());
    if (RunRefModal(*form) != QDialog::Accepted)
        return -1;
    // Layouts are saved only after OK.
    form->SaveLayouts();
    if (mode == 3) {
        // Nothing is chosen from an empty product list.
        if (!form->qPRODUCT.active() || form->qPRODUCT.isEmpty())
            return -1;
        // Only mode 3 writes productKey; mode 2 leaves it as passed.
        productKey = form->qPRODUCT.fieldByName("ID_PRODUCT").asInteger();
    }
    return 0;
}

// ------------------------------------------------------------ product editor

TWProductEdit::TWProductEdit(TMainForm &main, fb::DataSet &products, QWidget *parent)
    : QDialog(parent), qCategory(main.FIB_DB), Products(products)
{
    setObjectName(QStringLiteral("WProductEdit"));
    setWindowTitle(QStringLiteral("Продукт"));
    qCategory.objectName = QStringLiteral("qCATEGOR_PRODUCT");
    setUpCategories(qCategory);

    auto *lay = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    auto label = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto edit = [this](const char *name) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    ID_CATEGORY = new ElidedComboBox(this);
    ID_CATEGORY->setObjectName(QStringLiteral("ID_CATEGORY"));
    // The category is set by ExecuteProductEdit and shown here only for reading.
    ID_CATEGORY->setEnabled(false);
    form->addRow(label("LProduct_category", QStringLiteral("Категория")), ID_CATEGORY);
    form->addRow(label("LProduct_product_short", QStringLiteral("Краткое наименование")),
                 PRODUCT_SHORT = edit("PRODUCT_SHORT"));
    form->addRow(label("LProduct_product", QStringLiteral("Полное наименование")), PRODUCT = edit("PRODUCT"));
    form->addRow(label("LProduct_price", QStringLiteral("Цена")), PRICE = edit("PRICE"));
    form->addRow(label("LProduct_note", QStringLiteral("Примечание")), NOTE = edit("NOTE"));
    PO = new QComboBox(this);
    PO->setObjectName(QStringLiteral("PO"));
    PO->addItem(QStringLiteral("-"), 0);
    PO->addItem(QStringLiteral("ПО"), 1);
    LProduct_po = label("LProduct_po", QStringLiteral("ПО"));
    form->addRow(LProduct_po, PO);
    lay->addLayout(form);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    bOK = new QPushButton(QStringLiteral("ОК"), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    bOK->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("Отмена"), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);
    buttons->addStretch();
    lay->addLayout(buttons);
    connect(bOK, &QPushButton::clicked, this, [this] { bOKClick(); });
    connect(bCancel, &QPushButton::clicked, this, [this] { bCancelClick(); });

    // The binder works on the catalogue's own product dataset, so the editor changes the
    // catalogue's current row directly.
    binder_ = std::make_unique<TDBBinder>(Products);
    binder_->onError = [](const QString &m) {
        if (!m.isEmpty())
            dlg::error(m);
    };
    // The categories are opened before the lookup is bound, so the box has names to show.
    RunRefAction([this] { qCategory.open(); });
    binder_->bindLookup(ID_CATEGORY, "ID_CATEGORY", &qCategory, "ID_CATEGORY", "CATEGORY");
    binder_->bindEdit(PRODUCT_SHORT, "PRODUCT_SHORT");
    binder_->bindEdit(PRODUCT, "PRODUCT");
    binder_->bindEdit(PRICE, "PRICE");
    binder_->bindEdit(NOTE, "NOTE");
    // PO is not bound through the binder. A choice puts the row into editing and writes the item's
    // data, 0 or 1. updating_ keeps showPO's own writes to the box from being written back.
    connect(PO, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        if (updating_)
            return;
        RunRefAction([this, i] {
            Products.edit();
            Products.fieldByName("PO").setValue(PO->itemData(i));
        });
        showPO();
    });
    // The box follows every change of the row. The observer id is kept so the destructor can
    // remove it.
    observer_ = Products.addObserver([this](fb::DataSet::Change, int) { showPO(); });
    showPO();
    // The category box is already disabled, so read-only users can change nothing.
    if (RefReadOnlyUser())
        for (QWidget *w : {static_cast<QWidget *>(PRODUCT_SHORT), static_cast<QWidget *>(PRODUCT),
                           static_cast<QWidget *>(PRICE), static_cast<QWidget *>(NOTE), static_cast<QWidget *>(PO)})
            w->setEnabled(false);
}

TWProductEdit::~TWProductEdit()
{
    // The observer is removed because the dataset outlives the editor. The binder is released
    // before the other members.
    Products.removeObserver(observer_);
    binder_.reset();
}

void TWProductEdit::showPO()
{
    updating_ = true;
    fb::Field *f = Products.active() && !Products.isEmpty() ? Products.findField("PO") : nullptr;
    // Index 1 for PO 1, index 0 for any other non-null value (PO 2 also shows "-"), and -1, an
    // empty box, for null or no row.
    PO->setCurrentIndex(f && !f->isNull() ? (f->asInteger() == 1 ? 1 : 0) : -1);
    updating_ = false;
}

void TWProductEdit::CommitEditors()
{
    // The binder writes an editor's text when it differs from the field.
    for (QLineEdit *e : {PRODUCT_SHORT, PRODUCT, PRICE, NOTE})
        if (e->isEnabled())
            emit e->editingFinished();
}

void TWProductEdit::bOKClick()
{
    // A failed post keeps the editor open with what the user typed.
    if (!RunRefAction([this] {
            // Committing first makes the text still being typed part of the post.
            CommitEditors();
            Products.post();
        }))
        return;
    accept();
}

void TWProductEdit::bCancelClick()
{
    reject();
}

void TWProductEdit::done(int r)
{
    // Every way of closing runs through here. An edit or insert still pending, as after Cancel or
    // a closed window, is cancelled. A successful post has already left that state.
    if (Products.state() == fb::DataSet::State::Edit || Products.state() == fb::DataSet::State::Insert) {
        try {
            Products.cancel();
        } catch (const std::exception &e) {
            const auto *fe = dynamic_cast<const fb::Error *>(&e);
            // An error from the cancel is shown, and the dialog still closes.
            dlg::error(fe ? fe->message() : QString::fromUtf8(e.what()), QStringLiteral("Error"));
        }
    }
    QDialog::done(r);
}

int ExecuteProductEdit(QWidget *catalogue, fb::DataSet &products, int mode, int categoryKey)
{
    if (!MainForm)
        return -1;
    auto editor = std::make_unique<TWProductEdit>(*MainForm, products, catalogue);
    editor->setWindowTitle(lang("product-product-caption"));
    // Labels named LOrder_ or LProduct_ take their captions from the language keys with the
    // matching prefix.
    ApplyLabelCaptions(editor.get(), "LOrder_", "order-");
    ApplyLabelCaptions(editor.get(), "LProduct_", "product-");
    // The PO box and its label are visible only in edition 2.
    editor->PO->setVisible(PurchaseOrderEdition());
    editor->LProduct_po->setVisible(PurchaseOrderEdition());
    editor->PRODUCT_SHORT->setFocus();
    // Mode 1 appends a row to the catalogue's product list and presets its category. Mode 2 edits
    // the current row, and any other mode returns -1 without showing the editor.
    if (mode == 1) {
        products.append();
        products.fieldByName("ID_CATEGORY").setValue(categoryKey);
    } else if (mode != 2) {
        return -1;
    }
    return RunRefModal(*editor) == QDialog::Accepted ? 0 : -1;
}
