// The order editor.
#include "orders.h"

#include "captions.h"
#include "dbcontrols.h"
#include "dialogs.h"
#include "elidedlabel.h"
#include "globals.h"
#include "mainform.h"
#include "products.h"
#include "reflists.h"
#include "trace.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

// Builds and runs the modal order editor. TwOrdersEdit keeps one order in qOrders and fills three
// combo boxes from lookup datasets: categories, the products of one category, and statuses.
// Changes to the combos, the time and the quantity reach qOrders through setField, which puts the
// row into edit on demand, while the need date, price and note go through a TDBBinder. The
// updating_ flag mutes the widget handlers while code fills or selects items, and showRow copies
// the row back into the widgets after every dataset change. ExecuteOrdersEdit creates the editor,
// prepares it for mode 1 (new order) or mode 2 (existing order), and returns 0 only when the
// dialog is accepted.
QString OrderRowSelect()
{
    return QStringLiteral(
        "select orders.*, products.id_category, products.product_short, products.product,\n"
        " products.price as products_price, products.note as products_note,\n"
        " order_status.status, categor_product.category, staffs.staff, authors.staff author\n"
        "from categor_product\n"
        " inner join products on categor_product.id_category = products.id_category\n"
        " inner join orders on products.id_product = orders.id_product\n"
        " inner join order_status on orders.id_status = order_status.id_status\n"
        " inner join staffs on orders.id_staff = staffs.id_staff\n"
        " inner join staffs authors on orders.id_author = authors.id_staff");
}

namespace {

// These are the stored columns of ORDERS; both the insert and the update statement are built from
// this list, so a column added here is written by both. Joined columns such as CATEGORY or STATUS
// are not listed and are never written.
const char *const kOrderColumns[] = {"ID_ORDER",   "ID_AUTHOR", "ID_STAFF",  "ID_CLIENT",  "ID_CONTACT", "ID_PRODUCT",
                                     "ID_STATUS",  "ORDER_NOTE", "DATE_REG", "TIME_REG",   "DATE_NEED",  "TIME_NEED",
                                     "DATE_DO",    "TIME_DO",   "IS_HISTORY", "QUANTITY",  "PRICE",      "PO",
                                     "SOFTWARE",   "READED",    "REMINDER",  "REMINDER_READED"};

// PO and SOFTWARE are wrapped so that a null parameter stores 0; every other column binds its
// parameter directly. For example, valueOf("PO") gives "coalesce(:PO, 0)" and valueOf("PRICE")
// gives ":PRICE".
QString valueOf(const QString &c)
{
    if (c == QLatin1String("PO") || c == QLatin1String("SOFTWARE"))
        return QStringLiteral("coalesce(:%1, 0)").arg(c);
    return ":" + c;
}

// Column names and values are appended in the same loop, so the two lists always line up: "insert
// into ORDERS (ID_ORDER, ID_AUTHOR, …) values (:ID_ORDER, :ID_AUTHOR, …)".
QString orderInsertSQL()
{
    QStringList cols, vals;
    for (const char *c : kOrderColumns) {
        cols << QString::fromLatin1(c);
        vals << valueOf(QString::fromLatin1(c));
    }
    return "insert into ORDERS (" + cols.join(", ") + ") values (" + vals.join(", ") + ")";
}

// ID_ORDER is left out of the SET list, and the row is matched on OLD_ID_ORDER, the key the row
// was loaded with.
QString orderUpdateSQL()
{
    QStringList sets;
    for (const char *c : kOrderColumns) {
        const QString col = QString::fromLatin1(c);
        if (col != QLatin1String("ID_ORDER"))
            sets << col + " = " + valueOf(col);
    }
    return "update ORDERS set " + sets.join(", ") + " where ID_ORDER = :OLD_ID_ORDER";
}

}  // namespace

TwOrdersEdit::TwOrdersEdit(TMainForm &main, QWidget *parent)
    : QDialog(parent),
      qCATEGOR_PRODUCT(main.FIB_DB),
      qPRODUCT(main.FIB_DB),
      qORDER_STATUS(main.FIB_DB),
      qOrders(main.FIB_DB),
      main_(main)
{
    setObjectName(QStringLiteral("wOrdersEdit"));
    setWindowTitle(QStringLiteral("Заказ"));

    qCATEGOR_PRODUCT.objectName = QStringLiteral("qCATEGOR_PRODUCT");
    qCATEGOR_PRODUCT.setSelectSQL("select *\nfrom categor_product\norder by category");
    qPRODUCT.objectName = QStringLiteral("qPRODUCT");
    // PRODUCTCOMB joins the short name and the full name with " --- ", as the product label shows.
    // syncProducts rebinds id_category and reopens the query.
    qPRODUCT.setSelectSQL("select PRODUCTS.*,\nPRODUCTS.PRODUCT_SHORT || ' --- ' || PRODUCT as PRODUCTCOMB\n"
                          "from PRODUCTS\nwhere id_category = :id_category\norder by PRODUCTS.PRODUCT_SHORT");
    qORDER_STATUS.objectName = QStringLiteral("qORDER_STATUS");
    // The editor's status list leaves out the status with id 4; in view-only mode Prepare swaps in
    // a query without this filter.
    qORDER_STATUS.setSelectSQL("select *\nfrom ORDER_STATUS\nwhere id_status <> 4\norder by id_status");
    qOrders.objectName = QStringLiteral("qOrders");
    const QString row = QStringLiteral(
        "select orders.*, products.id_category, products.product_short, products.product,\n"
        " products.price as products_price,\n"
        " order_status.status, categor_product.category, staffs.staff, authors.staff author\n"
        "from categor_product\n"
        " inner join products on categor_product.id_category = products.id_category\n"
        " inner join orders on products.id_product = orders.id_product\n"
        " inner join order_status on orders.id_status = order_status.id_status\n"
        " inner join staffs on orders.id_staff = staffs.id_staff\n"
        " inner join staffs authors on orders.id_author = authors.id_staff");
    // The row query ends inside the last inner join's on clause, so the appended "and …" narrows
    // that join to one order. The select binds :id_order, while a refresh uses OLD_ID_ORDER.
    qOrders.setSelectSQL(row + " and orders.id_order = :id_order");
    qOrders.setRefreshSQL(row + " and orders.id_order = :OLD_ID_ORDER");
    qOrders.setInsertSQL(orderInsertSQL());
    qOrders.setUpdateSQL(orderUpdateSQL());
    qOrders.setDeleteSQL("delete from ORDERS where ID_ORDER = :OLD_ID_ORDER");
    qOrders.setGenerator("ID_ORDER", "SEQ_ORDERS");
    qOrders.setAutoCommit(true);
    InstallRefWriteGuard(qOrders);
    qOrders.beforePost = [](fb::DataSet &) { RequireRefWrite(); };
    qOrders.beforeDelete = [](fb::DataSet &) { RequireRefWrite(); };

    auto *lay = new QVBoxLayout(this);
    auto *form = new QGridLayout;
    int r = 0;
    // Labels get object names; those starting with LOrder_ are the prefix that Prepare passes to
    // ApplyLabelCaptions.
    auto label = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    EAuthor = new QLineEdit(this);
    EAuthor->setObjectName(QStringLiteral("EAuthor"));
    EAuthor->setReadOnly(true);
    form->addWidget(label("LOrder_author", QStringLiteral("Автор")), r, 0);
    form->addWidget(EAuthor, r++, 1, 1, 3);
    DATE_REG = new QLineEdit(this);
    DATE_REG->setObjectName(QStringLiteral("DATE_REG"));
    DATE_REG->setReadOnly(true);
    TIME_REG = new QLineEdit(this);
    TIME_REG->setObjectName(QStringLiteral("TIME_REG"));
    TIME_REG->setReadOnly(true);
    form->addWidget(label("LabelDateReg", QStringLiteral("Дата")), r, 0);
    form->addWidget(DATE_REG, r, 1);
    form->addWidget(label("LabelTimeReg", QStringLiteral("Время")), r, 2);
    form->addWidget(TIME_REG, r++, 3);
    DATE_NEED = new TDateEdit(this);
    DATE_NEED->setObjectName(QStringLiteral("DATE_NEED"));
    TIME_NEED = new QTimeEdit(this);
    TIME_NEED->setObjectName(QStringLiteral("TIME_NEED"));
    TIME_NEED->setDisplayFormat(QStringLiteral("HH:mm"));
    LabelDateNeed = label("LabelDateNeed", QStringLiteral("Выполнить на дату"));
    LabelTimeNeed = label("LabelTimeNeed", QStringLiteral("Время"));
    form->addWidget(LabelDateNeed, r, 0);
    form->addWidget(DATE_NEED, r, 1);
    form->addWidget(LabelTimeNeed, r, 2);
    form->addWidget(TIME_NEED, r++, 3);

    const QString hint = QStringLiteral("Выбрать из справочника (Редактировать)");
    ID_CATEGORY = new ElidedComboBox(this);
    ID_CATEGORY->setObjectName(QStringLiteral("ID_CATEGORY"));
    BCategoryCatalogue = new QToolButton(this);
    BCategoryCatalogue->setObjectName(QStringLiteral("BCategoryCatalogue"));
    BCategoryCatalogue->setText(QStringLiteral("…"));
    BCategoryCatalogue->setToolTip(hint);
    form->addWidget(label("LOrder_category", QStringLiteral("Категория")), r, 0);
    form->addWidget(ID_CATEGORY, r, 1, 1, 2);
    form->addWidget(BCategoryCatalogue, r++, 3);
    ID_PRODUCT = new ElidedComboBox(this);
    ID_PRODUCT->setObjectName(QStringLiteral("ID_PRODUCT"));
    // The product combo starts disabled; CategoryChanged, or Prepare in mode 2, enables it.
    ID_PRODUCT->setEnabled(false);
    BProductCatalogue = new QToolButton(this);
    BProductCatalogue->setObjectName(QStringLiteral("BProductCatalogue"));
    BProductCatalogue->setText(QStringLiteral("…"));
    BProductCatalogue->setToolTip(hint);
    form->addWidget(label("LOrder_product_short_product",
                          QStringLiteral("Краткое название --- Полное наименование продукта")),
                    r, 0);
    form->addWidget(ID_PRODUCT, r, 1, 1, 2);
    form->addWidget(BProductCatalogue, r++, 3);
    ID_STATUS = new ElidedComboBox(this);
    ID_STATUS->setObjectName(QStringLiteral("ID_STATUS"));
    form->addWidget(label("LOrder_status", QStringLiteral("Статус")), r, 0);
    form->addWidget(ID_STATUS, r++, 1, 1, 3);
    QUANTITY = new QSpinBox(this);
    QUANTITY->setObjectName(QStringLiteral("QUANTITY"));
    // 0 stands for an empty quantity; a quantity is 1 ... 1000000.
    QUANTITY->setRange(0, 1000000);
    // The blank special text shows 0 as an empty field, and the quantity handler stores 0 as null.
    QUANTITY->setSpecialValueText(QStringLiteral(" "));
    form->addWidget(label("LOrder_quantity", QStringLiteral("Количество")), r, 0);
    form->addWidget(QUANTITY, r++, 1);
    PRICE = new QLineEdit(this);
    PRICE->setObjectName(QStringLiteral("PRICE"));
    form->addWidget(label("LOrder_price", QStringLiteral("Цена")), r, 0);
    form->addWidget(PRICE, r++, 1);
    ORDER_NOTE = new QPlainTextEdit(this);
    ORDER_NOTE->setObjectName(QStringLiteral("ORDER_NOTE"));
    form->addWidget(label("LOrder_note", QStringLiteral("Примечание")), r, 0, Qt::AlignTop);
    form->addWidget(ORDER_NOTE, r++, 1, 1, 3);
    lay->addLayout(form);

    AStatus = new QAction(QStringLiteral("OK"), this);
    AStatus->setObjectName(QStringLiteral("AStatus"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    bOK = new QPushButton(QStringLiteral("OK"), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    bOK->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("Отмена"), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);
    buttons->addStretch();
    lay->addLayout(buttons);
    // OK only triggers AStatus. AStatus's enabled state is mirrored onto bOK through changed, and
    // AStatusUpdate also sets both directly.
    connect(bOK, &QPushButton::clicked, AStatus, &QAction::trigger);
    connect(AStatus, &QAction::changed, bOK, [this] { bOK->setEnabled(AStatus->isEnabled()); });
    connect(AStatus, &QAction::triggered, this, [this] { AStatusExecute(); });
    connect(bCancel, &QPushButton::clicked, this, [this] { bCancelClick(); });

    // Every handler returns early while updating_ is set, so filling a combo or having showRow
    // select an item never writes back to the row. After the write, showRow re-syncs the widgets
    // whatever RunRefAction reports; for example, a refused change in view-only mode snaps the
    // combo back to the stored value.
    connect(ID_CATEGORY, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (updating_)
            return;
        RunRefAction([this, i] {
            setField("ID_CATEGORY", ID_CATEGORY->itemData(i));
            CategoryChanged();
        });
        showRow();
    });
    connect(ID_PRODUCT, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (updating_)
            return;
        RunRefAction([this, i] {
            setField("ID_PRODUCT", ID_PRODUCT->itemData(i));
            ProductChanged();
        });
        showRow();
    });
    connect(ID_STATUS, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (updating_)
            return;
        RunRefAction([this, i] { setField("ID_STATUS", ID_STATUS->itemData(i)); });
        showRow();
    });
    // The time and quantity handlers do not call showRow; the observer refreshes the widgets when
    // the field changes.
    connect(TIME_NEED, &QTimeEdit::timeChanged, this, [this](const QTime &t) {
        if (updating_)
            return;
        RunRefAction([this, t] { setField("TIME_NEED", t); });
    });
    connect(QUANTITY, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) {
        if (updating_)
            return;
        RunRefAction([this, v] { setField("QUANTITY", v > 0 ? QVariant(v) : QVariant()); });
    });
    connect(BCategoryCatalogue, &QToolButton::clicked, this, [this] { RunRefAction([this] { ChooseFromCatalogue(); }); });
    connect(BProductCatalogue, &QToolButton::clicked, this, [this] { RunRefAction([this] { ChooseFromCatalogue(); }); });

    binder_ = std::make_unique<TDBBinder>(qOrders);
    binder_->onError = [](const QString &m) {
        if (!m.isEmpty())
            dlg::error(m);
    };
    binder_->bindDate(DATE_NEED, "DATE_NEED");
    binder_->bindEdit(PRICE, "PRICE");
    binder_->bindMemo(ORDER_NOTE, "ORDER_NOTE");
    // Any change to qOrders refreshes the widgets, except while code is filling them or the dialog
    // is closing.
    observer_ = qOrders.addObserver([this](fb::DataSet::Change, int) {
        if (!updating_ && !closing_)
            showRow();
    });
}

// closing_ is set first so that changes caused during teardown do not reach showRow. The observer
// is removed before the binder is dropped.
TwOrdersEdit::~TwOrdersEdit()
{
    closing_ = true;
    qOrders.removeObserver(observer_);
    binder_.reset();
}

bool TwOrdersEdit::Editing() const
{
    return qOrders.state() == fb::DataSet::State::Edit || qOrders.state() == fb::DataSet::State::Insert;
}

// In view-only mode an AbortError with an empty message stops the write. Otherwise the first
// change of a browsed row starts the edit.
void TwOrdersEdit::setField(const char *name, const QVariant &v)
{
    if (ViewOnly)
        throw AbortError(QString());
    if (!Editing())
        qOrders.edit();
    qOrders.fieldByName(QString::fromLatin1(name)).setValue(v);
}

// Ids are compared as 64-bit integers, and when several items match, the last one wins. A null id,
// or an id with no match, sets index -1, which leaves the combo empty.
bool TwOrdersEdit::selectKey(QComboBox *box, const QVariant &id)
{
    int idx = -1;
    for (int i = 0; !id.isNull() && i < box->count(); ++i)
        if (box->itemData(i).toLongLong() == id.toLongLong())
            idx = i;
    box->setCurrentIndex(idx);
    return idx >= 0;
}

// The previous updating_ value is restored rather than cleared, so a call made while the flag is
// already set leaves it set. clear() fires currentIndexChanged(-1), which the flag mutes. If the
// query has no ID_CATEGORY field, the list stays empty.
void TwOrdersEdit::fillCategories()
{
    const bool was = updating_;
    updating_ = true;
    ID_CATEGORY->clear();
    const int k = qCATEGOR_PRODUCT.fieldIndex("ID_CATEGORY"), t = qCATEGOR_PRODUCT.fieldIndex("CATEGORY");
    for (int i = 0; k >= 0 && i < qCATEGOR_PRODUCT.recordCount(); ++i)
        ID_CATEGORY->addItem(qCATEGOR_PRODUCT.value(i, t).toString(), qCATEGOR_PRODUCT.value(i, k));
    updating_ = was;
}

void TwOrdersEdit::fillStatuses()
{
    const bool was = updating_;
    updating_ = true;
    ID_STATUS->clear();
    const int k = qORDER_STATUS.fieldIndex("ID_STATUS"), t = qORDER_STATUS.fieldIndex("STATUS");
    for (int i = 0; k >= 0 && i < qORDER_STATUS.recordCount(); ++i)
        ID_STATUS->addItem(qORDER_STATUS.value(i, t).toString(), qORDER_STATUS.value(i, k));
    updating_ = was;
}

// A null category binds -1. The query is reopened only when its bound id_category differs: showing
// the same category twice, say 7 and then 7, returns early on the second call without refilling
// the product combo. This is why ChooseFromCatalogue closes qPRODUCT to force a refill.
void TwOrdersEdit::syncProducts()
{
    // The product list follows the order's category.
    QVariant cat;
    if (qOrders.active() && !qOrders.isEmpty())
        cat = qOrders.fieldByName("ID_CATEGORY").value();
    const QVariant param = cat.isNull() ? QVariant(-1) : cat;
    if (qPRODUCT.active() && qPRODUCT.paramValue("id_category").toLongLong() == param.toLongLong())
        return;
    qPRODUCT.close();
    qPRODUCT.setParam("id_category", param);
    qPRODUCT.open();
    // The category dataset's cursor is moved to the order's category as well.
    if (!cat.isNull())
        qCATEGOR_PRODUCT.locate("ID_CATEGORY", {cat});
    const bool was = updating_;
    updating_ = true;
    ID_PRODUCT->clear();
    const int k = qPRODUCT.fieldIndex("ID_PRODUCT"), t = qPRODUCT.fieldIndex("PRODUCTCOMB");
    for (int i = 0; k >= 0 && i < qPRODUCT.recordCount(); ++i)
        ID_PRODUCT->addItem(qPRODUCT.value(i, t).toString(), qPRODUCT.value(i, k));
    updating_ = was;
}

// With no row, every value is null: the combos are emptied, the time shows 00:00, the quantity is
// blank and the registration texts are cleared.
void TwOrdersEdit::showRow()
{
    if (closing_)
        return;
    const bool was = updating_;
    updating_ = true;
    const bool has = qOrders.active() && !qOrders.isEmpty();
    auto val = [&](const char *f) { return has ? qOrders.fieldByName(QString::fromLatin1(f)).value() : QVariant(); };
    try {
        // The product list is synced only once Prepare has opened the categories. A failing
        // product query is traced, and the rest of the row is still shown.
        if (qCATEGOR_PRODUCT.active())
            syncProducts();
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
    }
    selectKey(ID_CATEGORY, val("ID_CATEGORY"));
    selectKey(ID_PRODUCT, val("ID_PRODUCT"));
    selectKey(ID_STATUS, val("ID_STATUS"));
    const QVariant tn = val("TIME_NEED");
    TIME_NEED->setTime(tn.isNull() ? QTime(0, 0) : tn.toTime());
    QUANTITY->setValue(val("QUANTITY").isNull() ? 0 : val("QUANTITY").toInt());
    const QVariant dr = val("DATE_REG"), tr = val("TIME_REG");
    DATE_REG->setText(dr.isNull() ? QString() : dr.toDate().toString(QStringLiteral("dd.MM.yyyy")));
    TIME_REG->setText(tr.isNull() ? QString() : tr.toTime().toString(QStringLiteral("hh:mm")));
    updating_ = was;
    // AStatusUpdate runs after the combos are set, so the OK state matches the texts that are now
    // shown.
    AStatusUpdate();
}

void TwOrdersEdit::setDefaults()
{
    // The client and staff come from the main window's client row and are null when that dataset
    // is closed or empty.
    fb::DataSet &card = main_.QueryClients_Update;
    const bool hasCard = card.active() && !card.isEmpty();
    qOrders.fieldByName("ID_CLIENT").setValue(hasCard ? card.fieldByName("ID_CLIENT").value() : QVariant());
    qOrders.fieldByName("ID_STAFF").setValue(hasCard ? card.fieldByName("ID_STAFF").value() : QVariant());
    qOrders.fieldByName("ID_AUTHOR").setValue(CurrentStaffId);
    qOrders.fieldByName("PO").setValue(0);
    // The date and time are read from the database server in a single select, so registration uses
    // the server's clock. If fewer values come back, value() yields null.
    const QVariantList now =
        main_.SelectRow("Select CURRENT_DATE as curDate, CURRENT_TIME as curTime FROM RDB$DATABASE").toList();
    qOrders.fieldByName("DATE_REG").setValue(now.value(0));
    qOrders.fieldByName("TIME_REG").setValue(now.value(1));
    qOrders.fieldByName("TIME_NEED").setValue(QTime(9, 0));
}

bool TwOrdersEdit::Prepare(int mode, int key)
{
    Mode = mode;
    Key = key;
    // Captions, author, and the need date only in the ordinary program.
    ApplyLabelCaptions(this, "LOrder_", "order-");
    EAuthor->setText(CurrentStaffName);
    const bool need = !PurchaseOrderEdition();
    for (QWidget *w : {static_cast<QWidget *>(DATE_NEED), static_cast<QWidget *>(TIME_NEED),
                       static_cast<QWidget *>(LabelDateNeed), static_cast<QWidget *>(LabelTimeNeed)})
        w->setVisible(need);
    // The row: a new one with its defaults, or the order put into editing.
    updating_ = true;
    // Mode 1 opens the query for the key and appends a new row with the defaults. Mode 2 opens the
    // order and edits it unless the editor is view-only or the user is read-only. Any other mode
    // returns false.
    if (mode == 1) {
        qOrders.setParam("id_order", key);
        qOrders.open();
        qOrders.append();
        setDefaults();
    } else if (mode == 2) {
        qOrders.setParam("id_order", key);
        // A failing open in mode 2 is only traced; the editor continues with whatever state the
        // dataset is left in.
        try {
            qOrders.open();
            if (!ViewOnly && !RefReadOnlyUser())
                qOrders.edit();
        } catch (const fb::Error &e) {
            QZ_TRACE(e.message());
        }
        ID_PRODUCT->setEnabled(true);
    } else {
        updating_ = false;
        return false;
    }
    // The lists.  A done order shows its own status, which the editor otherwise
    // does not offer.
    if (ViewOnly)
        qORDER_STATUS.setSelectSQL("select *\nfrom ORDER_STATUS\norder by id_status");
    qCATEGOR_PRODUCT.open();
    fillCategories();
    qORDER_STATUS.open();
    fillStatuses();
    // updating_ stays set until both lists are filled, so their filling never writes to the row;
    // showRow then selects the stored ids.
    updating_ = false;
    showRow();
    // The product's price and PO, as a choice of the product does.
    ProductChanged();
    if (ViewOnly || RefReadOnlyUser()) {
        for (QWidget *w : {static_cast<QWidget *>(DATE_NEED), static_cast<QWidget *>(TIME_NEED),
                           static_cast<QWidget *>(ID_CATEGORY), static_cast<QWidget *>(ID_PRODUCT),
                           static_cast<QWidget *>(ID_STATUS), static_cast<QWidget *>(QUANTITY),
                           static_cast<QWidget *>(PRICE), static_cast<QWidget *>(BCategoryCatalogue),
                           static_cast<QWidget *>(BProductCatalogue)})
            w->setEnabled(false);
        ORDER_NOTE->setReadOnly(true);
    }
    AStatusUpdate();
    return true;
}

// When the row is being edited and already has a product, that product is cleared before the list
// resyncs, because it belongs to the old category. ProductChanged then reloads PO for the
// now-empty product.
void TwOrdersEdit::CategoryChanged()
{
    if (Editing() && !qOrders.fieldByName("ID_PRODUCT").isNull()) {
        qOrders.fieldByName("ID_PRODUCT").setNull();
        syncProducts();
        ProductChanged();
    } else {
        syncProducts();
    }
    // The product combo is enabled even when there is no category, unless the editor is view-only
    // or the user is read-only.
    ID_PRODUCT->setEnabled(!ViewOnly && !RefReadOnlyUser());
}

// PO is always overwritten from the product. PRICE is filled only when it is empty, so a price
// already entered survives a change of product. In the selected row, index 0 is the price and
// index 1 is PO, and a missing row yields nulls. A null product id is passed as -111.
void TwOrdersEdit::ProductChanged()
{
    if (!Editing())
        return;
    const QVariant id = qOrders.fieldByName("ID_PRODUCT").value();
    const QVariantList product =
        main_.SelectRow("select price, po from products where id_product = %d", {id.isNull() ? -111 : id.toInt()})
            .toList();
    qOrders.fieldByName("PO").setValue(product.value(1));
    if (qOrders.fieldByName("PRICE").isNull())
        qOrders.fieldByName("PRICE").setValue(product.value(0));
    AStatusUpdate();
}

void TwOrdersEdit::ChooseFromCatalogue()
{
    int key = ID_PRODUCT->currentIndex() >= 0 && !ID_PRODUCT->currentData().isNull() ? ID_PRODUCT->currentData().toInt()
                                                                                      : -111;
    // A result of 0 takes the product the catalogue reports. Any other result only reloads the
    // lists, since the catalogue may have changed them.
    const int r = ExecuteProductCatalogue(this, 3, key);
    if (r == 0) {
        if (!Editing()) {
            if (ViewOnly)
                throw AbortError(QString());
            qOrders.edit();
        }
        // An empty answer becomes a null category.
        const QString category = main_.SelectString("select id_category from products where id_product = %d", {key});
        updating_ = true;
        // The categories are reloaded and qPRODUCT is closed while updating_ is set, so
        // syncProducts refills the product list instead of returning early.
        qCATEGOR_PRODUCT.close();
        qCATEGOR_PRODUCT.open();
        fillCategories();
        qPRODUCT.close();
        updating_ = false;
        // The order matters: CategoryChanged clears the product, so the chosen product is set only
        // after it.
        qOrders.fieldByName("ID_CATEGORY").setValue(category.isEmpty() ? QVariant() : QVariant(category.toInt()));
        CategoryChanged();
        qOrders.fieldByName("ID_PRODUCT").setValue(key);
        ProductChanged();
    } else {
        updating_ = true;
        qCATEGOR_PRODUCT.close();
        qCATEGOR_PRODUCT.open();
        fillCategories();
        qPRODUCT.close();
        updating_ = false;
    }
    showRow();
}

// Unlike selectKey, these methods run without updating_, so selecting an item fires the combo's
// handler, which writes the id into the row. The last matching item wins, and a null id compares
// as 0.
void TwOrdersEdit::ChooseCategory(const QVariant &id)
{
    for (int i = 0; i < ID_CATEGORY->count(); ++i)
        if (ID_CATEGORY->itemData(i).toLongLong() == id.toLongLong())
            ID_CATEGORY->setCurrentIndex(i);
}

void TwOrdersEdit::ChooseProduct(const QVariant &id)
{
    for (int i = 0; i < ID_PRODUCT->count(); ++i)
        if (ID_PRODUCT->itemData(i).toLongLong() == id.toLongLong())
            ID_PRODUCT->setCurrentIndex(i);
}

void TwOrdersEdit::ChooseStatus(const QVariant &id)
{
    for (int i = 0; i < ID_STATUS->count(); ++i)
        if (ID_STATUS->itemData(i).toLongLong() == id.toLongLong())
            ID_STATUS->setCurrentIndex(i);
}

// The value goes through the spin box, so its handler writes it, with 0 stored as null.
void TwOrdersEdit::SetQuantity(int quantity)
{
    QUANTITY->setValue(quantity);
}

void TwOrdersEdit::AStatusUpdate()
{
    // In view-only mode OK is always enabled. Otherwise it needs a product and a status that show
    // non-empty text.
    const bool on = ViewOnly || (!ID_PRODUCT->currentText().isEmpty() && !ID_STATUS->currentText().isEmpty());
    AStatus->setEnabled(on);
    bOK->setEnabled(on);
}

void TwOrdersEdit::AStatusExecute()
{
    AStatusUpdate();
    if (!AStatus->isEnabled())
        return;
    if (!ViewOnly) {
        if (!TDateEdit::CheckTypedDates(this))
            return;
        // The editor stays open when the order cannot be stored.
        if (!RunRefAction([this] {
                // editingFinished is emitted by hand so that anything connected to it takes the
                // price still being typed before the post.
                emit PRICE->editingFinished();
                if (Editing())
                    qOrders.post();
            }))
            return;
    }
    // closing_ is set before accept, so the close does not trigger showRow.
    closing_ = true;
    accept();
}

void TwOrdersEdit::bCancelClick()
{
    reject();
}

// Accept, reject and a window close all pass through here. A row still in edit when the dialog is
// not accepted is cancelled; an accepted row was already posted by AStatusExecute. A failing
// cancel is only traced.
void TwOrdersEdit::done(int r)
{
    closing_ = true;
    if (r != QDialog::Accepted && Editing()) {
        try {
            qOrders.cancel();
        } catch (const std::exception &e) {
            QZ_TRACE(QString::fromUtf8(e.what()));
        }
    }
    QDialog::done(r);
}

int ExecuteOrdersEdit(int mode, int &key, bool viewOnly)
{
    // -1 covers every failure: no main window, a mode other than 1 or 2, a Prepare that fails or
    // throws, or a rejected dialog. The editor is owned here and destroyed on return.
    if (!MainForm || (mode != 1 && mode != 2))
        return -1;
    auto editor = std::make_unique<TwOrdersEdit>(*MainForm, MainForm);
    // View-only applies only when editing an existing order; a new order is always editable.
    editor->ViewOnly = viewOnly && mode == 2;
    bool prepared = false;
    if (!RunRefAction([&] { prepared = editor->Prepare(mode, key); }) || !prepared)
        return -1;
    return RunRefModal(*editor) == QDialog::Accepted ? 0 : -1;
}
