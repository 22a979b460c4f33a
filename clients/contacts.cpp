// Contact persons of the client card and the contact persons window.
#include "contactsform.h"
#include "dbgrideh.h"
#include "dialogs.h"
#include "globals.h"
#include "mainform.h"
#include "users.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

int ContactPickerClientId = 0;
int PickedContactId = -1;

namespace {

const char *const kContactColumns = "ID_CONTACT, ID_CLIENT, FIO, IO, POST, PHONE_WORK, PHONE_MOB1, PHONE_MOB2, EMAIL, "
                                    "DO_EMAIL, DO_SMS, FAX, DATE_BORN, DATE_HAPPY, ICQ, NOTE, SEX, SMTPREPLYCODE, "
                                    "SMTPREPLYSTATUS, SMTPREPLYMESSAGE";

// The reply columns are written by the mail sender only: the contact's own
// statements leave them out.
void setContactStatements(fb::DataSet &ds, const QString &select)
{
    ds.setSelectSQL(select);
    ds.setInsertSQL("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO, IO, POST, PHONE_WORK, PHONE_MOB1, PHONE_MOB2, "
                    "EMAIL, DO_EMAIL, DO_SMS, FAX, DATE_BORN, DATE_HAPPY, ICQ, NOTE, SEX) values (:ID_CONTACT, "
                    ":ID_CLIENT, :FIO, :IO, :POST, :PHONE_WORK, :PHONE_MOB1, :PHONE_MOB2, :EMAIL, :DO_EMAIL, :DO_SMS, "
                    ":FAX, :DATE_BORN, :DATE_HAPPY, :ICQ, :NOTE, :SEX)");
    ds.setUpdateSQL("update CONTACTS set ID_CLIENT = :ID_CLIENT, FIO = :FIO, IO = :IO, POST = :POST, PHONE_WORK = "
                    ":PHONE_WORK, PHONE_MOB1 = :PHONE_MOB1, PHONE_MOB2 = :PHONE_MOB2, EMAIL = :EMAIL, DO_EMAIL = "
                    ":DO_EMAIL, DO_SMS = :DO_SMS, FAX = :FAX, DATE_BORN = :DATE_BORN, DATE_HAPPY = :DATE_HAPPY, ICQ = "
                    ":ICQ, NOTE = :NOTE, SEX = :SEX where ID_CONTACT = :OLD_ID_CONTACT");
    ds.setDeleteSQL("delete from CONTACTS where ID_CONTACT = :OLD_ID_CONTACT");
    ds.setRefreshSQL(QStringLiteral("select %1 from CONTACTS where ID_CONTACT = :OLD_ID_CONTACT")
                         .arg(QString::fromLatin1(kContactColumns)));
    ds.setGenerator("ID_CONTACT", "SEQ_CONTACTS");
    ds.setAutoCommit(true);
}

void addContactColumns(TDBGridEh *grid, const QString &ioCaption, int postWidth)
{
    struct C {
        const char *field;
        QString caption;
        bool visible;
    };
    const C cols[] = {
        {"FIO", QStringLiteral("ФИО контактного лица"), true},
        {"IO", ioCaption, true},
        {"POST", QStringLiteral("Должность"), true},
        {"PHONE_WORK", QStringLiteral("Телефон (раб.)"), true},
        {"PHONE_MOB1", QStringLiteral("Телефон (моб.)"), true},
        {"PHONE_MOB2", QStringLiteral("Телефон (доп.)"), false},
        {"EMAIL", QStringLiteral("Email"), true},
        {"DO_EMAIL", QStringLiteral("Рассылать"), true},
        {"FAX", QStringLiteral("Skype"), true},
        {"DATE_BORN", QStringLiteral("День рождения"), true},
        {"DATE_HAPPY", QStringLiteral("Дата поздравления"), false},
        {"ICQ", QStringLiteral("ICQ"), true},
        {"NOTE", QStringLiteral("Примечание"), true},
    };
    grid->Columns().Clear();
    for (const C &c : cols) {
        TColumnEh *col = grid->Columns().Add(QString::fromLatin1(c.field), c.caption);
        col->SetVisible(c.visible);
        if (QLatin1String(c.field) == QLatin1String("DO_EMAIL"))
            col->SetCheckboxes(true);
        if (QLatin1String(c.field) == QLatin1String("POST"))
            col->SetWidth(postWidth);
    }
}

// The columns a person fills in a contact's row (the grids' columns).
const char *const kTypedContactColumns[] = {"FIO",   "IO",  "POST",      "PHONE_WORK", "PHONE_MOB1", "PHONE_MOB2",
                                            "EMAIL", "FAX", "DATE_BORN", "DATE_HAPPY", "ICQ",        "NOTE"};

bool blank(const QVariant &v)
{
    return v.isNull() || (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty());
}

// A new contact nobody typed into: it holds only what a new row starts with.
bool untouchedNewContact(const fb::DataSet &ds)
{
    if (ds.state() != fb::DataSet::State::Insert)
        return false;
    for (const char *c : kTypedContactColumns) {
        const int i = ds.fieldIndex(QString::fromLatin1(c));
        if (i >= 0 && !blank(ds.value(i)))
            return false;
    }
    const int mail = ds.fieldIndex(QStringLiteral("DO_EMAIL"));
    return mail < 0 || ds.value(mail).toInt() == 1;
}

}  // namespace

bool DropUntouchedNewContact(fb::DataSet &ds)
{
    if (!untouchedNewContact(ds))
        return false;
    ds.cancel();
    return true;
}

void RequireContactName(fb::DataSet &ds)
{
    if (ds.fieldByName(QStringLiteral("FIO")).asString().trimmed().isEmpty()) {
        dlg::error(QStringLiteral("ФИО не может быть пустым!"));
        throw AbortError(QString());
    }
}

// ---- the card's contact list -----------------------------------------------------

void TMainForm::SetupContacts()
{
    QueryContacts.objectName = "QueryContacts";
    setContactStatements(QueryContacts, QStringLiteral("select %1 from CONTACTS where ID_CLIENT = :ID_CLIENT Order By FIO")
                                            .arg(QString::fromLatin1(kContactColumns)));
    QueryContacts.afterInsert = [this](fb::DataSet &) { QueryContactsAfterInsert(); };
    QueryContacts.beforeDelete = [this](fb::DataSet &) {
        if (!QueryContactsBeforeDelete())
            throw AbortError(QString());
    };
    // A read-only user changes no contact either.
    auto guard = [this](fb::DataSet &) {
        if (!CheckClientWriteAllowed())
            throw AbortError(QString());
    };
    QueryContacts.beforeInsert = guard;
    QueryContacts.beforeEdit = guard;
    // A contact without a name is not stored (the row keeps what was typed).
    QueryContacts.beforePost = [guard](fb::DataSet &ds) {
        guard(ds);
        // An untouched new row reached by a move of the list goes away as
        // it came.
        if (DropUntouchedNewContact(ds))
            throw AbortError(QString());
        RequireContactName(ds);
    };
    DBGrid_contacts->SetDataSet(&QueryContacts);
    addContactColumns(DBGrid_contacts, QStringLiteral("Обращение для рассылки"), 200);
    DBGrid_contacts->OnGetCellParams = [this](TColumnEh &column, int row, TCellParamsEh &params) {
        if (column.FieldName().compare("EMAIL", Qt::CaseInsensitive) != 0 || !QueryClients.active() ||
            QueryClients.isEmpty())
            return;
        if (ContactAddressFailed(row))
            params.Background = QColor(0xFF, 0x80, 0x80);
    };
}

bool TMainForm::ContactAddressFailed(int row) const
{
    const int replyCol = QueryContacts.fieldIndex("SMTPREPLYMESSAGE");
    const bool contactFailed = replyCol >= 0 && !QueryContacts.value(row, replyCol).toString().isEmpty();
    bool clientFailed = false;
    if (QueryClients_Update.active() && !QueryClients_Update.isEmpty()) {
        const int c = QueryClients_Update.fieldIndex("SMTPREPLYMESSAGE");
        clientFailed = c >= 0 && !QueryClients_Update.value(c).toString().isEmpty();
    }
    bool mailingFailed = false;
    if (failedMailingAddress) {
        const int idCol = QueryContacts.fieldIndex("ID_CONTACT"), emailCol = QueryContacts.fieldIndex("EMAIL");
        const QString failed = failedMailingAddress(QueryContacts.value(row, idCol).toInt());
        mailingFailed = !failed.isEmpty() && failed == QueryContacts.value(row, emailCol).toString();
    }
    return contactFailed || clientFailed || mailingFailed;
}

void TMainForm::QueryContactsAfterInsert()
{
    const QVariant id = QueryClients_Update.active() && !QueryClients_Update.isEmpty()
                            ? QueryClients_Update.fieldByName("ID_CLIENT").value()
                            : QueryContacts.paramValue("ID_CLIENT");
    QueryContacts.fieldByName("ID_CLIENT").setValue(id);
    QueryContacts.fieldByName("DO_EMAIL").setValue(1);
    QueryContacts.fieldByName("DO_SMS").setValue(1);
}

bool TMainForm::QueryContactsBeforeDelete()
{
    if (!CheckClientWriteAllowed())
        return false;
    if (!dlg::yesNo(QStringLiteral("Вы действительно уверены, что хотите удалить контактное лицо?")))
        return false;
    const QVariant id = QueryContacts.fieldByName("ID_CONTACT").value();
    try {
        ExecSQLP("update EMAILS set ID_CONTACT=null WHERE ID_CONTACT=?", {id});
        ExecSQLP("update TASKS set ID_CONTACT=null WHERE ID_CONTACT=?", {id});
        ExecSQLP("update TASKS set ID_CONTACT_NEED=null WHERE ID_CONTACT_NEED=?", {id});
    } catch (const fb::Error &) {
        // The references stay; the delete itself then tells what still
        // refers to the contact.
    }
    return true;
}

// ---- the contact persons window -----------------------------------------------------

TContactsForm::TContactsForm(QWidget *parent) : QDialog(parent), QueryContacts(MainForm->FIB_DB)
{
    setObjectName("ContactsForm");
    setWindowTitle(QStringLiteral("Контактные лица"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *lay = new QVBoxLayout(this);
    DBNavigator = new QWidget(this);
    DBNavigator->setObjectName("DBNavigator");
    auto *nav = new QHBoxLayout(DBNavigator);
    nav->setContentsMargins(0, 0, 0, 0);
    for (auto [name, text] : {std::pair{"NavInsert", "+"}, {"NavDelete", "-"}, {"NavPost", "✓"}, {"NavCancel", "✗"}}) {
        auto *b = new QToolButton(DBNavigator);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(QString::fromUtf8(text));
        nav->addWidget(b);
    }
    nav->addStretch();
    lay->addWidget(DBNavigator);
    DBGrid_contacts = new TDBGridEh(this, "DBGrid_contacts");
    lay->addWidget(DBGrid_contacts, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    Button1 = new QPushButton(QStringLiteral("Выбрать"), this);
    Button1->setObjectName("Button1");
    Button2 = new QPushButton(QStringLiteral("Отмена"), this);
    Button2->setObjectName("Button2");
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    lay->addLayout(buttons);

    QueryContacts.objectName = "QueryContacts";
    setContactStatements(QueryContacts, "select * from CONTACTS where ID_CLIENT = :ID_CLIENT Order By FIO");
    // The contacts are the clients' data: viewing rights only change none.
    auto guard = [](fb::DataSet &) {
        if (!CheckWriteAllowed())
            throw AbortError(QString());
    };
    QueryContacts.beforeInsert = guard;
    QueryContacts.beforeEdit = guard;
    QueryContacts.afterInsert = [this](fb::DataSet &) { QueryContactsAfterInsert(); };
    QueryContacts.beforePost = [this](fb::DataSet &) {
        if (!QueryContactsBeforePost())
            throw AbortError(QString());
    };
    QueryContacts.beforeDelete = [this](fb::DataSet &) {
        if (!QueryContactsBeforeDelete())
            throw AbortError(QString());
    };
    QueryContacts.afterDelete = [this](fb::DataSet &) { QueryContactsAfterDelete(); };
    DBGrid_contacts->SetDataSet(&QueryContacts);
    addContactColumns(DBGrid_contacts, QStringLiteral("Обращение в рассылке"), 120);
    // Wide enough to show a contact's columns side by side (as far as the
    // screen allows), not one column at a time.
    {
        QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
        const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        int wanted = DBGrid_contacts->verticalHeader()->width() + 2 * DBGrid_contacts->frameWidth() + 40;
        for (int c = 0; c < DBGrid_contacts->Columns().Count(); ++c)
            if (DBGrid_contacts->Columns()[c]->Visible())
                wanted += DBGrid_contacts->Columns()[c]->Width();
        resize(std::min(wanted, avail.width() * 9 / 10), std::min(420, avail.height() * 9 / 10));
    }

    auto run = [this](const std::function<void()> &fn) {
        try {
            fn();
        } catch (const AbortError &) {
        } catch (const fb::Error &e) {
            dlg::error(e.message());
        }
    };
    connect(DBNavigator->findChild<QToolButton *>("NavInsert"), &QToolButton::clicked, this, [this, run] {
        run([this] {
            // A name still being typed belongs to the row before; a new row
            // nothing was typed into makes room for this one, whose name is
            // typed straight into it.
            DBGrid_contacts->CommitEdit();
            DropUntouchedNewContact(QueryContacts);
            QueryContacts.append();
            DBGrid_contacts->EditCurrentRow(QStringLiteral("FIO"));
        });
    });
    connect(DBNavigator->findChild<QToolButton *>("NavDelete"), &QToolButton::clicked, this,
            [this, run] { run([this] { QueryContacts.remove(); }); });
    connect(DBNavigator->findChild<QToolButton *>("NavPost"), &QToolButton::clicked, this, [this, run] {
        run([this] {
            DBGrid_contacts->CommitEdit();
            if (QueryContacts.state() != fb::DataSet::State::Browse)
                QueryContacts.post();
        });
    });
    connect(DBNavigator->findChild<QToolButton *>("NavCancel"), &QToolButton::clicked, this,
            [this, run] { run([this] { QueryContacts.cancel(); }); });
    // Esc closes the window as its title bar does, with what was typed: the
    // cell being typed goes into the row first, and the grid's own Esc (it
    // would drop the row being typed) is not used here.
    DBGrid_contacts->OnEditorEscape = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isVisible())
                    reject();
            },
            Qt::QueuedConnection);
    };
    DBGrid_contacts->installEventFilter(this);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    FormCreate();
}

TContactsForm::~TContactsForm()
{
    DBGrid_contacts->SetDataSet(nullptr);
}

void TContactsForm::FormCreate()
{
    QueryContacts.close();
    QueryContacts.setParam("ID_CLIENT", ContactPickerClientId);
    QueryContacts.open();
}

void TContactsForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    FormShow();
}

void TContactsForm::FormShow()
{
    PickedContactId = -1;
}

void TContactsForm::Button1Click()
{
    DBGrid_contacts->CommitEdit();
    // A new row nothing was typed into is no choice: it goes, and the row
    // it was added under, the one the user stood on, is picked.
    DropUntouchedNewContact(QueryContacts);
    try {
        if (QueryContacts.state() != fb::DataSet::State::Browse)
            QueryContacts.post();
    } catch (const AbortError &) {
        return;
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return;
    }
    if (!QueryContacts.isEmpty())
        PickedContactId = QueryContacts.fieldByName("ID_CONTACT").asInteger();
    accept();
}

void TContactsForm::Button2Click()
{
    // "Отмена" cancels what is being typed: the row under edit is not
    // posted (rows already saved stay).
    cancelled_ = true;
    // An open cell editor goes without handing its text over.
    DBGrid_contacts->reset();
    if (QueryContacts.state() != fb::DataSet::State::Browse)
        QueryContacts.cancel();
    reject();
}

bool TContactsForm::SaveTyped()
{
    DBGrid_contacts->CommitEdit();
    // A new row nothing was typed into is nothing to refuse at the close.
    DropUntouchedNewContact(QueryContacts);
    try {
        if (QueryContacts.state() != fb::DataSet::State::Browse)
            QueryContacts.post();
    } catch (const AbortError &) {
        return false;
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return false;
    }
    return true;
}

bool TContactsForm::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == DBGrid_contacts && e->type() == QEvent::KeyPress) {
        const auto *k = static_cast<QKeyEvent *>(e);
        if (k->key() == Qt::Key_Escape && k->modifiers() == Qt::NoModifier) {
            reject();
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void TContactsForm::done(int r)
{
    // Closed by its title bar or Esc: what was typed is saved as by the
    // tick; a refused row keeps the window open with it.
    if (!closed_ && !cancelled_ && QueryContacts.active() && !SaveTyped())
        return;
    FormClose();
    QDialog::done(r);
}

void TContactsForm::FormClose()
{
    if (closed_)
        return;
    closed_ = true;
    if (cancelled_ && QueryContacts.state() != fb::DataSet::State::Browse)
        QueryContacts.cancel();
    DBGrid_contacts->CommitEdit();
    // A new row nothing was typed into is nothing to refuse at the close.
    DropUntouchedNewContact(QueryContacts);
    try {
        if (QueryContacts.state() != fb::DataSet::State::Browse)
            QueryContacts.post();
    } catch (const AbortError &) {
        QueryContacts.cancel();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        QueryContacts.cancel();
    }
    QueryContacts.close();
    if (MainForm && MainForm->QueryContacts.active()) {
        try {
            MainForm->QueryContacts.fullRefresh();
        } catch (const fb::Error &e) {
            dlg::error(e.message());
        }
    }
}

void TContactsForm::QueryContactsAfterInsert()
{
    QueryContacts.fieldByName("DO_EMAIL").setValue(1);
    QueryContacts.fieldByName("DO_SMS").setValue(1);
}

bool TContactsForm::QueryContactsBeforePost()
{
    if (!CheckWriteAllowed())
        return false;
    // An untouched new row left by a second "+" (or a move of the list)
    // goes away as it came, as on the card.
    if (DropUntouchedNewContact(QueryContacts))
        return false;
    QueryContacts.fieldByName("ID_CLIENT").setValue(ContactPickerClientId);
    RequireContactName(QueryContacts);
    return true;
}

bool TContactsForm::QueryContactsBeforeDelete()
{
    if (!CheckWriteAllowed())
        return false;
    fb::DataSet &tasks = MainForm->Query_tasks;
    if (tasks.active()) {
        const int col = tasks.fieldIndex("ID_CONTACT");
        const QVariant id = QueryContacts.fieldByName("ID_CONTACT").value();
        for (int r = 0; col >= 0 && r < tasks.recordCount(); ++r)
            if (!tasks.value(r, col).isNull() && tasks.value(r, col).toLongLong() == id.toLongLong()) {
                dlg::error(QStringLiteral("Контактное лицо удалить невозможно, т.к. на него ссылаются задачи!"));
                return false;
            }
    }
    return true;
}

void TContactsForm::QueryContactsAfterDelete()
{
    QueryContacts.fullRefresh();
}
