/*
 * Lists the SMTP reply codes of EMAILERROR in a grid with a tick box per row, and builds an IN
 * condition from the ticked codes. A user with write rights can also edit, add and delete codes in
 * place. OpenCodes reloads the grid and keeps ticks by code. Every cell change goes through
 * itemChanged, which queues postRow to insert or update the row; a refused change reloads the
 * grid. Each row keeps its stored values under OldCodeRole: a null code marks a row not yet
 * posted, and edits are detected by comparing against those values.
 */
#include "selectemailerror.h"

#include "dbsession.h"
#include "dialogs.h"
#include "globals.h"
#include "textlimit.h"
#include "users.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

// ExecuteSelectEmailError both reads and writes it at each showing.
bool SelectEmailErrorAddToFilter = false;

namespace {

// Role of a row's stored code (null for a row not yet posted).
constexpr int OldCodeRole = Qt::UserRole + 1;

// Surrounding blanks are allowed. Empty or non-numeric text fails, and code is then 0.
bool readCode(const QString &text, int &code)
{
    bool ok = false;
    code = text.trimmed().toInt(&ok);
    return ok;
}

}  // namespace

TWSelectEmailError::TWSelectEmailError(DbSession &session, QWidget *owner) : QDialog(owner), session_(session)
{
    setObjectName(QStringLiteral("WSelectEmailError"));
    setWindowTitle(QStringLiteral("Выбор ошибки"));
    auto *v = new QVBoxLayout(this);
    auto *caption = new QLabel(QStringLiteral("Отметьте ошибки"));
    caption->setObjectName(QStringLiteral("Label1"));
    v->addWidget(caption);
    DBGridEh1 = new QTableWidget(0, 2, this);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->setHorizontalHeaderLabels({QStringLiteral("Код ошибки"), QStringLiteral("Описание")});
    DBGridEh1->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    DBGridEh1->setColumnWidth(0, 110);
    DBGridEh1->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    DBGridEh1->verticalHeader()->hide();
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A description takes no more than its column holds.
    DBGridEh1->setItemDelegate(new TTextLimitDelegate(DBGridEh1));
    DBGridEh1->setContextMenuPolicy(Qt::CustomContextMenu);
    v->addWidget(DBGridEh1, 1);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    NEdit = PopupMenu1->addAction(QStringLiteral("Редактировать"));
    NEdit->setObjectName(QStringLiteral("NEdit"));
    NAdd = PopupMenu1->addAction(QStringLiteral("Добавить"));
    NAdd->setObjectName(QStringLiteral("NAdd"));
    // Adding and deleting stay hidden until Редактировать turns on editing.
    NAdd->setVisible(false);
    NDelete = PopupMenu1->addAction(QStringLiteral("Удалить"));
    NDelete->setObjectName(QStringLiteral("NDelete"));
    NDelete->setVisible(false);
    auto *b = new QHBoxLayout;
    CheckBox_AddToFilter = new QCheckBox(QStringLiteral("Добавить к фильтру"));
    CheckBox_AddToFilter->setObjectName(QStringLiteral("CheckBox_AddToFilter"));
    b->addWidget(CheckBox_AddToFilter);
    b->addStretch();
    BitBtn1 = new QPushButton(QStringLiteral("ОК"));
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = new QPushButton(QStringLiteral("Отмена"));
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    b->addWidget(BitBtn1);
    b->addWidget(BitBtn2);
    v->addLayout(b);
    resize(620, 420);

    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(NEdit, &QAction::triggered, this, [this] { NEditClick(); });
    connect(NAdd, &QAction::triggered, this, [this] { NAddClick(); });
    connect(NDelete, &QAction::triggered, this, [this] { NDeleteClick(); });
    connect(DBGridEh1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenu1->popup(DBGridEh1->viewport()->mapToGlobal(p)); });
    connect(DBGridEh1, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *i) { itemChanged(i); });

    // The grid reads only ID_SMTPERROR and ERRORDESCRIPTION of this query.
    qEmailError = session_.NewDataSetP(
        QStringLiteral("select ID_SMTPERROR, ID_SMTPERROR as SMTPREPLYCODE, LANG, ERRORDESCRIPTION from EMAILERROR\n"
                       "where\n/*FILTER*/ 1=1\norder by ID_SMTPERROR"),
        {});
    qEmailError->objectName = QStringLiteral("qEmailError");
}

TWSelectEmailError::~TWSelectEmailError() = default;

void TWSelectEmailError::OpenCodes()
{
    // Ticks are gathered by stored code before the reload, so each tick follows its code to
    // wherever the new order puts it.
    QSet<int> ticked;
    for (int r = 0; r < DBGridEh1->rowCount(); ++r)
        if (DBGridEh1->item(r, 0)->checkState() == Qt::Checked)
            ticked.insert(DBGridEh1->item(r, 0)->data(OldCodeRole).toInt());
    // loading_ keeps the itemChanged calls made while filling from being taken as user edits.
    loading_ = true;
    qEmailError->close();
    qEmailError->open();
    DBGridEh1->setRowCount(0);
    const int codeCol = qEmailError->fieldIndex(QStringLiteral("ID_SMTPERROR"));
    const int textCol = qEmailError->fieldIndex(QStringLiteral("ERRORDESCRIPTION"));
    // The limit is kept for rows that NAddClick adds later.
    descLimit_ = textlimit::ofField(qEmailError->findField(QStringLiteral("ERRORDESCRIPTION")));
    for (int r = 0; r < qEmailError->recordCount(); ++r) {
        const int code = qEmailError->value(r, codeCol).toInt();
        auto *c = new QTableWidgetItem(QString::number(code));
        c->setData(OldCodeRole, code);
        c->setFlags(c->flags() | Qt::ItemIsUserCheckable);
        c->setCheckState(ticked.contains(code) ? Qt::Checked : Qt::Unchecked);
        DBGridEh1->insertRow(r);
        DBGridEh1->setItem(r, 0, c);
        auto *d = new QTableWidgetItem(qEmailError->value(r, textCol).toString());
        // The description's stored text is kept too, so itemChanged can tell whether it really
        // changed.
        d->setData(OldCodeRole, d->text());
        d->setData(textlimit::Role, descLimit_);
        DBGridEh1->setItem(r, 1, d);
    }
    // Once the rows are copied, the data set is closed; the grid alone holds them until the next
    // reload.
    qEmailError->close();
    loading_ = false;
}

QString TWSelectEmailError::TickedCondition() const
{
    QStringList codes;
    for (int r = 0; r < DBGridEh1->rowCount(); ++r) {
        const QTableWidgetItem *c = DBGridEh1->item(r, 0);
        // A ticked row that was never posted has no stored code and is left out.
        if (c->checkState() == Qt::Checked && !c->data(OldCodeRole).isNull())
            codes << QString::number(c->data(OldCodeRole).toInt());
    }
    return BuildInCondition(QStringLiteral("SMTPREPLYCODE"), codes);
}

// The codes are shared by every workstation: a user with viewing rights
// only is refused at each command that would change them.
void TWSelectEmailError::NEditClick()
{
    if (!CheckWriteAllowed())
        return;
    // From here on, a double click or a key press edits a cell. For the rest of the dialog's life
    // the menu offers Добавить and Удалить instead of Редактировать.
    DBGridEh1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
    NAdd->setVisible(true);
    NDelete->setVisible(true);
    NEdit->setVisible(false);
}

void TWSelectEmailError::NAddClick()
{
    if (!CheckWriteAllowed())
        return;
    // The row is built under loading_, so its empty items are not posted. The code cell's editor
    // then opens at once.
    loading_ = true;
    const int r = DBGridEh1->rowCount();
    DBGridEh1->insertRow(r);
    auto *c = new QTableWidgetItem;
    c->setFlags(c->flags() | Qt::ItemIsUserCheckable);
    c->setCheckState(Qt::Unchecked);
    DBGridEh1->setItem(r, 0, c);
    auto *d = new QTableWidgetItem;
    d->setData(textlimit::Role, descLimit_);
    DBGridEh1->setItem(r, 1, d);
    loading_ = false;
    DBGridEh1->setCurrentCell(r, 0);
    DBGridEh1->editItem(c);
}

void TWSelectEmailError::NDeleteClick()
{
    const int r = DBGridEh1->currentRow();
    if (r < 0)
        return;
    if (!CheckWriteAllowed())
        return;
    if (dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Подтверждение"), QStringLiteral("Удалить?")) != dlg::Answer::Yes)
        return;
    const QVariant old = DBGridEh1->item(r, 0)->data(OldCodeRole);
    // A row never posted exists only in the grid, and the reload drops it.
    if (!old.isNull())
        session_.ExecSQLP(QStringLiteral("delete from EMAILERROR where ID_SMTPERROR = ?"), {old.toInt()});
    OpenCodes();
}

void TWSelectEmailError::refuse(const QString &text)
{
    dlg::error(text, QStringLiteral("Ошибка"));
    OpenCodes();  // the row's changes are dropped, the others stay
}

void TWSelectEmailError::itemChanged(QTableWidgetItem *item)
{
    if (loading_)
        return;
    const int r = item->row();
    const QTableWidgetItem *c = DBGridEh1->item(r, 0);
    const QTableWidgetItem *d = DBGridEh1->item(r, 1);
    if (!c || !d)
        return;
    const QVariant old = c->data(OldCodeRole);
    // A tick is no edit.
    if (item->column() == 0 && !old.isNull() && c->text() == QString::number(old.toInt()))
        return;
    if (item->column() == 1 && d->text() == d->data(OldCodeRole).toString())
        return;
    // A new row is posted once its code is given.
    if (old.isNull() && c->text().trimmed().isEmpty())
        return;
    // After the editor has let go of the item.
    QMetaObject::invokeMethod(this, [this, r] {
        // The row may be gone by the time this runs, since a refusal or a deletion reloads the
        // grid.
        if (r < DBGridEh1->rowCount())
            postRow(r);
    }, Qt::QueuedConnection);
}

bool TWSelectEmailError::postRow(int r)
{
    const QTableWidgetItem *c = DBGridEh1->item(r, 0);
    const QString text = DBGridEh1->item(r, 1)->text();
    const QVariant old = c->data(OldCodeRole);
    // Rights are checked again at posting. A refusal drops every unposted change in the grid.
    if (!CheckWriteAllowed()) {
        OpenCodes();  // the grid shows the stored codes again
        return false;
    }
    int code = 0;
    // 1.
    if (!readCode(c->text(), code)) {
        refuse(QStringLiteral("Укажите код ошибки (число)"));
        return false;
    }
    // 2. and 3.
    if (old.isNull() || old.toInt() != code) {
        if (session_.SelectStringP(QStringLiteral("select count(*) from EMAILERROR where ID_SMTPERROR = ?"), {code})
                .toInt() > 0) {
            refuse(QStringLiteral("Такой код ошибки уже присутствует в списке"));
            return false;
        }
    }
    // New rows are stored with LANG 'RU'. An update may change the code itself, so it is keyed by
    // the stored old code.
    if (old.isNull())
        session_.ExecSQLP(QStringLiteral("insert into EMAILERROR (ID_SMTPERROR, LANG, ERRORDESCRIPTION) values (?, 'RU', ?)"),
                          {code, text});
    else
        session_.ExecSQLP(
            QStringLiteral("update EMAILERROR set ID_SMTPERROR = ?, ERRORDESCRIPTION = ? where ID_SMTPERROR = ?"),
            {code, text, old.toInt()});
    // The stored values are set under loading_ so their itemChanged calls are ignored. Later edits
    // are then compared against what was just written.
    loading_ = true;
    DBGridEh1->item(r, 0)->setData(OldCodeRole, code);
    DBGridEh1->item(r, 1)->setData(OldCodeRole, text);
    loading_ = false;
    return true;
}

int ExecuteSelectEmailError(DbSession &session, QWidget *owner, QString &condition)
{
    // The dialog lives on the stack for one showing, and the grid and qEmailError go with it.
    TWSelectEmailError w(session, owner);
    w.CheckBox_AddToFilter->setChecked(SelectEmailErrorAddToFilter);
    w.OpenCodes();
    const bool ok = w.exec() == QDialog::Accepted;
    SelectEmailErrorAddToFilter = w.CheckBox_AddToFilter->isChecked();
    if (!ok)
        return -1;  // the caller's condition stays as it was
    const QString built = w.TickedCondition();
    condition = built;
    // On OK the caller's condition is always replaced, even by an empty one; 2 tells the caller it
    // was cleared.
    return condition.isEmpty() ? 2 : 0;
}
