// The client card's editors and the client commands of the window.
#include "contactsform.h"
#include "dbcontrols.h"
#include "dbgrideh.h"
#include "dialogs.h"
#include "dmref.h"
#include "loginform.h"
#include "staffform.h"
#include "globals.h"
#include "mainform.h"
#include "users.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

// Binds the card's editors to QueryClients_Update through one TDBBinder, builds the contacts
// navigator and sets the client grid's e-mail marking. SetupCardAddressLookups uses
// DS_ClientsUpdate without checking it, so this must run first.
void TMainForm::SetupCard()
{
    // The binder lives in the form, so later setup and ReloadAddressLookups can reach the same
    // bindings.
    DS_ClientsUpdate = std::make_unique<TDBBinder>(QueryClients_Update);
    TDBBinder &b = *DS_ClientsUpdate;
    // An empty message shows no dialog; only text reaches the user.
    b.onError = [](const QString &message) {
        if (!message.isEmpty())
            dlg::error(message);
    };
    // A reader's typing is refused with one message, and the menu or the
    // window he went to is not taken from him by it: the message comes when
    // he leaves the text within the card or a command takes it.
    b.holdTypingOnLeave = [] { return ViewingRightsOnly(); };
    // Each pair is a control's object name and the field it edits. DBEdit_email and DBEdit6 both
    // edit EMAIL, so typing in one shows in the other.
    const std::pair<const char *, const char *> edits[] = {
        {"DBEdit_INN", "INN"},           {"DBEdit_Short", "NAME_SMALL"},       {"DBEdit_full", "NAME"},
        {"DBEdit_email", "EMAIL"},       {"DBEdit_phone", "PHONE"},            {"DBEdit_fax", "FAX"},
        {"DBEdit_site", "SITE"},         {"DBEdit_index", "POSTINDEX"},        {"DBEdit_address", "ADDRESS"},
        {"DBEdit_Metro", "METRO"},       {"DBEdit_chief", "CHIEF"},            {"DBEdit_fio_kontacter", "CONTACTER"},
        {"DBEdit_Name_kontacter", "IO_CONTACT"}, {"DBEdit_date", "DATE_REC"}, {"DBEdit6", "EMAIL"},
    };
    for (const auto &[w, f] : edits)
        b.bindEdit(controlAs<QLineEdit>(QString::fromLatin1(w)), QString::fromLatin1(f));
    // The record date is bound like the others, so it still shows the field, but it cannot be
    // typed into.
    controlAs<QLineEdit>("DBEdit_date")->setReadOnly(true);
    // For i = 3 this binds DBEdit_dop3 to FIELD3 and DBEdit_number3 to NUMBER3, six of each in
    // all.
    for (int i = 1; i <= 6; ++i) {
        b.bindEdit(controlAs<QLineEdit>(QStringLiteral("DBEdit_dop%1").arg(i)), QStringLiteral("FIELD%1").arg(i));
        b.bindEdit(controlAs<QLineEdit>(QStringLiteral("DBEdit_number%1").arg(i)), QStringLiteral("NUMBER%1").arg(i));
    }
    // Four date editors, DBDateTimeEditEh1..4, edit DATE1..DATE4.
    for (int i = 1; i <= 4; ++i)
        b.bindDate(controlAs<QDateEdit>(QStringLiteral("DBDateTimeEditEh%1").arg(i)), QStringLiteral("DATE%1").arg(i));
    // DBMemo_note and DBMemo_note_copy both edit NOTE, so the note reads the same in both places.
    b.bindMemo(controlAs<QPlainTextEdit>("DBMemo_note"), "NOTE");
    b.bindMemo(controlAs<QPlainTextEdit>("DBMemo_note_copy"), "NOTE");
    b.bindMemo(controlAs<QPlainTextEdit>("DBMemo_dop_vesko"), "NOTE_DOP_VESKO");
    // Each entry gives the combo's name, the client field holding the key, the list data set, that
    // list's key field and the field whose text the combo shows.
    const std::tuple<const char *, const char *, fb::DataSet *, const char *, const char *> lookups[] = {
        {"DBLookupComboBox_country", "ID_COUNTRY", &QueryCountry, "ID_COUNTRY", "COUNTRY"},
        {"DBLookupComboBox_region", "ID_REGION", &QueryRegions, "ID_REGION", "REGION"},
        {"DBLookupComboBox_city", "ID_CITY", &QueryCity, "ID_CITY", "CITY"},
        {"DBLookupComboBoxType", "ID_TYPE", &QueryType, "ID_TYPE", "TYPE"},
        {"DBLookupComboBox_Level", "ID_LEVEL", &QueryLevel, "ID_LEVEL", "NAME"},
        {"DBLookupComboBox_staff", "ID_STAFF", &QueryStaff, "ID_STAFF", "STAFF"},
        {"DBLookupComboBox_list1", "ID_LIST1", &QueryList1, "ID_NAME", "NAME"},
        {"DBLookupComboBox_list2", "ID_LIST2", &QueryList2, "ID_NAME", "NAME"},
        {"DBLookupComboBox_list3", "ID_LIST3", &QueryList3, "ID_NAME", "NAME"},
    };
    for (const auto &[w, key, list, lk, lt] : lookups)
        b.bindLookup(controlAs<QComboBox>(QString::fromLatin1(w)), QString::fromLatin1(key), list,
                     QString::fromLatin1(lk), QString::fromLatin1(lt));

    // The card's contact navigator: insert, delete, post.
    auto *navHost = control("DBNavigator_contacts");
    // The buttons sit in a margin-free row inside the navigator's host widget.
    auto *nav = new QHBoxLayout(navHost);
    nav->setContentsMargins(0, 0, 0, 0);
    // Makes a tool button with a text and hint, gives it its object name and adds it to the row.
    auto navButton = [&](const QString &name, const QString &text, const QString &hint) {
        auto *tb = new QToolButton(navHost);
        tb->setText(text);
        tb->setToolTip(hint);
        named(tb, name);
        nav->addWidget(tb);
        return tb;
    };
    // A deliberate abort ends the command silently and a database error shows its message. Any
    // other exception is not caught here.
    auto run = [this](const std::function<void()> &fn) {
        try {
            fn();
        } catch (const AbortError &) {
        } catch (const fb::Error &e) {
            dlg::error(e.message());
        }
    };
    connect(navButton("DBNavigator_contacts_insert", "+", QStringLiteral("Добавить контактное лицо")),
            &QToolButton::clicked, this, [this, run] {
                run([this] {
                    // With the contacts closed, there is no row to add.
                    if (!QueryContacts.active())
                        return;
                    // A name still being typed belongs to the row before; a
                    // new row nothing was typed into makes room for this one.
                    DBGrid_contacts->CommitEdit();
                    DropUntouchedNewContact(QueryContacts);
                    QueryContacts.append();
                    // The name is typed straight into the new row.
                    DBGrid_contacts->EditCurrentRow(QStringLiteral("FIO"));
                });
            });
    // The delete button has no hint.
    QToolButton *del = navButton("DBNavigator1", "-", QString());
    connect(del, &QToolButton::clicked, this, [this, run] {
        run([this] {
            // Removing is attempted only when there is a current contact.
            if (QueryContacts.active() && !QueryContacts.isEmpty())
                QueryContacts.remove();
        });
    });
    QToolButton *post = navButton("DBNavigator2", QStringLiteral("✓"), QStringLiteral("подтвердить изменения"));
    connect(post, &QToolButton::clicked, this, [this, run] {
        run([this] {
            // The typed name must reach the row before it can be judged untouched or posted.
            DBGrid_contacts->CommitEdit();
            // When this reports that it dropped an empty new row, nothing is left to post.
            if (DropUntouchedNewContact(QueryContacts))
                return;
            // In browse state there are no changes, and the click does nothing.
            if (QueryContacts.state() == fb::DataSet::State::Edit || QueryContacts.state() == fb::DataSet::State::Insert)
                QueryContacts.post();
        });
    });
    // The stretch keeps the three buttons at the left of the host.
    nav->addStretch();
    // As a data-set navigator: delete while there is a contact, post while
    // one is being edited or added.
    auto states = [this, del, post] {
        const auto st = QueryContacts.state();
        del->setEnabled(QueryContacts.active() && !QueryContacts.isEmpty());
        post->setEnabled(st == fb::DataSet::State::Edit || st == fb::DataSet::State::Insert);
    };
    // Every change of the contacts data set re-evaluates both buttons. The call just below sets
    // their state before any change comes.
    QueryContacts.addObserver([states](fb::DataSet::Change, int) { states(); });
    states();

    // The main address of a client whose last letter failed is marked.
    DBGrid1->OnGetCellParams = [this](TColumnEh &column, int row, TCellParamsEh &params) {
        // Only the EMAIL column is coloured, and the field name is compared without case. An empty
        // client list colours nothing.
        if (column.FieldName().compare("EMAIL", Qt::CaseInsensitive) != 0 || QueryClients.isEmpty())
            return;
        // A negative index means the query has no reply column, and the cell keeps its colour.
        const int c = QueryClients.fieldIndex("SMTPREPLYMESSAGE");
        // Any non-empty stored reply marks the cell light red.
        if (c >= 0 && !QueryClients.value(row, c).toString().isEmpty())
            params.Background = QColor(0xFF, 0x80, 0x80);
    };
    // Its hint is the server's reply to the failed letter.
    DBGrid1->OnDataHint = [this](const TColumnEh &column, int row) {
        // Rows past the record count, or a closed query, get no hint.
        if (column.FieldName().compare("EMAIL", Qt::CaseInsensitive) != 0 || !QueryClients.active() ||
            row >= QueryClients.recordCount())
            return QString();
        const int c = QueryClients.fieldIndex("SMTPREPLYMESSAGE");
        return c >= 0 ? QueryClients.value(row, c).toString() : QString();
    };
}

// Binds the requisites, the legal address and, when DMref exists, the okrug, district and metro
// lists. This adds bindings to the binder SetupCard made.
void TMainForm::SetupCardAddressLookups()
{
    TDBBinder &b = *DS_ClientsUpdate;
    // The requisites, on both of their pages.
    for (const char *code : {"INN", "KPP", "OGRN", "OKPO", "OKATO", "OKTMO", "OKVED", "OKFS", "BANK", "BIK", "RS", "KS"})
        for (const QString &suffix : {QString(), QStringLiteral("2")})
            b.bindEdit(controlAs<QLineEdit>("EC_" + QString::fromLatin1(code) + suffix), "C_" + QString::fromLatin1(code));
    // The legal address.
    b.bindEdit(controlAs<QLineEdit>("EU_POSTINDEX"), "U_POSTINDEX");
    b.bindEdit(controlAs<QLineEdit>("EU_ADDRESS"), "U_ADDRESS");
    // The legal city uses the same city list as the card's main city combo.
    b.bindLookup(controlAs<QComboBox>("EU_CITY"), "U_ID_CITY", &QueryCity, "ID_CITY", "CITY");
    // Okrug, district and metro of both addresses, from the address lists.
    if (!DMref)
        return;
    const std::tuple<const char *, const char *, fb::DataSet *, const char *, const char *> lookups[] = {
        {"EOKRUG", "ID_OKRUG", &DMref->qOkrug, "ID_OKRUG", "OKRUG"},
        {"EDISTRICT", "ID_DISTRICT", &DMref->qDistrict, "ID_DISTRICT", "DISTRICT"},
        {"EMETRO2", "ID_METRO", &DMref->qMetro, "ID_METRO", "METRO"},
        {"EU_OKRUG", "U_ID_OKRUG", &DMref->qOkrug, "ID_OKRUG", "OKRUG"},
        {"EU_DISTRICT", "U_ID_DISTRICT", &DMref->qDistrict, "ID_DISTRICT", "DISTRICT"},
        {"EU_METRO", "U_ID_METRO", &DMref->qMetro, "ID_METRO", "METRO"},
    };
    for (const auto &[w, key, list, lk, lt] : lookups)
        b.bindLookup(controlAs<QComboBox>(QString::fromLatin1(w)), QString::fromLatin1(key), list,
                     QString::fromLatin1(lk), QString::fromLatin1(lt));
}

// Refills the address lookup combos from their lists. Before SetupCard there is no binder, and it
// returns at once.
void TMainForm::ReloadAddressLookups()
{
    if (!DS_ClientsUpdate)
        return;
    for (const char *n : {"EU_CITY", "EOKRUG", "EDISTRICT", "EMETRO2", "EU_OKRUG", "EU_DISTRICT", "EU_METRO"})
        DS_ClientsUpdate->reloadLookup(controlAs<QComboBox>(QString::fromLatin1(n)));
}

namespace {

// While typing in the note filter box is not yet read, a click elsewhere in
// the program or a shortcut reads it first, as leaving the box does: a tool
// button takes no focus from the box, and its command works on the list
// the typed text gives.
class PendingNoteFilter : public QObject {
public:
    // Parented to the timer, so it is destroyed together with it.
    PendingNoteFilter(QTimer *timer, QLineEdit *box, std::function<void()> read)
        : QObject(timer), timer_(timer), box_(box), read_(std::move(read))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        // With no typing pending, every event passes without work.
        if (!timer_->isActive())
            return false;
        // As an application-wide filter, it sees the shortcut before its command runs, so the
        // command works on the list the typed text gives.
        if (e->type() == QEvent::Shortcut) {
            read_();
        } else if (e->type() == QEvent::MouseButtonPress) {
            auto *w = qobject_cast<QWidget *>(watched);
            // Clicks inside the filter box or its children leave the typing pending; a click
            // anywhere else reads it.
            if (w && w != box_ && !box_->isAncestorOf(w))
                read_();
        }
        // The event always continues to its target as usual.
        return false;
    }

private:
    QTimer *timer_;
    QLineEdit *box_;
    std::function<void()> read_;
};

// A menu item that is the tool bar button's command is enabled while the
// button is (the button's own state, not its window's).
class EnabledMirror : public QObject {
public:
    // Parented to the menu item, so the mirror lives exactly as long as the item. It starts by
    // copying the button's current state.
    EnabledMirror(QToolButton *button, QAction *item) : QObject(item), button_(button), item_(item)
    {
        button->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (watched == button_ && e->type() == QEvent::EnabledChange)
            follow();
        return false;
    }

private:
    // WA_ForceDisabled is set only when the button itself was disabled. isEnabled would also turn
    // false when a parent window is disabled, and then the menu item would follow that too.
    void follow() { item_->setEnabled(!button_->testAttribute(Qt::WA_ForceDisabled)); }
    QToolButton *button_;
    QAction *item_;
};

// A missing button or item mirrors nothing.
void MirrorEnabled(QToolButton *button, QAction *item)
{
    if (button && item)
        new EnabledMirror(button, item);
}

}  // namespace

void TMainForm::ConnectClientCommands()
{
    // Unlike the card's navigator wrapper, this one also shows any standard exception's what()
    // text as UTF-8.
    auto run = [this](const std::function<void()> &fn) {
        try {
            fn();
        } catch (const AbortError &) {
        } catch (const fb::Error &e) {
            dlg::error(e.message());
        } catch (const std::exception &e) {
            dlg::error(QString::fromUtf8(e.what()));
        }
    };
    // Connects a named tool button's click to a command run through the wrapper.
    auto onClick = [&](const char *button, std::function<void()> fn) {
        connect(toolButton(QString::fromLatin1(button)), &QToolButton::clicked, this, [run, fn] { run(fn); });
    };
    onClick("ToolButton_add", [this] { ToolButton_addClick(); });
    onClick("ToolButton_prev", [this] { ToolButton_prevClick(); });
    onClick("ToolButton_next", [this] { ToolButton_nextClick(); });
    onClick("ToolButton_del", [this] { ToolButton_delClick(); });
    onClick("ToolButton_refresh", [this] { ToolButton_refreshClick(); });
    onClick("ToolButton_BadPhone", [this] { ToolButton_BadPhoneClick(); });
    onClick("ToolButton_EhlibFilter", [this] { ToolButton_EhlibFilterClick(); });
    onClick("ToolButton_find", [this] { ToolButton_findClick(); });
    connect(action("BD_Find"), &QAction::triggered, this, [this, run] { run([this] { BD_FindClick(); }); });
    // The Find menu item follows the enabled state of the Find tool button.
    MirrorEnabled(toolButton("ToolButton_find"), action("BD_Find"));
    // These three buttons call their handlers without the wrapper, so exceptions are not caught
    // here.
    connect(controlAs<QPushButton>("Button_AddNote"), &QPushButton::clicked, this, [this] { Button_AddNoteClick(); });
    connect(controlAs<QPushButton>("Button_AddNote_copy"), &QPushButton::clicked, this,
            [this] { Button_AddNote_copyClick(); });
    connect(controlAs<QToolButton>("SpeedButton_site"), &QToolButton::clicked, this, [this] { SpeedButton_siteClick(); });
    // Changing the selection in any of the nine filter combos re-reads the list.
    for (const char *n : {"ComboBox_City", "ComboBox_region", "ComboBox_country", "ComboBox_Type", "ComboBox_list1",
                          "ComboBox_list2", "ComboBox_list3", "ComboBox_Level", "ComboBox_staff"})
        connect(controlAs<QComboBox>(QString::fromLatin1(n)), qOverload<int>(&QComboBox::currentIndexChanged), this,
                [this, run] { run([this] { FilterBoxChanged(); }); });
    // The note filter reads the list once the typing pauses (each key starts
    // the wait again), or at once on Enter and when the box is left with
    // typing not yet read.
    auto *note = controlAs<QLineEdit>("Filter_Note");
    // Single-shot and restarted on each text change. Typing "abc" with 100 ms between keys reads
    // the list once, 400 ms after the "c".
    FilterNoteTimer = new QTimer(this);
    FilterNoteTimer->setObjectName("FilterNoteTimer");
    FilterNoteTimer->setSingleShot(true);
    FilterNoteTimer->setInterval(400);
    connect(note, &QLineEdit::textChanged, FilterNoteTimer, qOverload<>(&QTimer::start));
    auto readTyped = [this, run] {
        // Stopping first means the pending timeout cannot read the same text a second time after
        // an explicit read.
        FilterNoteTimer->stop();
        run([this] { Filter_NoteChange(); });
    };
    connect(FilterNoteTimer, &QTimer::timeout, this, readTyped);
    // Reads only while typing is unread. Enter raises both returnPressed and editingFinished, and
    // the first read stops the timer, so the second does nothing.
    auto typedNow = [this, readTyped] {
        if (FilterNoteTimer->isActive())
            readTyped();
    };
    connect(note, &QLineEdit::returnPressed, this, typedNow);
    connect(note, &QLineEdit::editingFinished, this, typedNow);
    // Watches every event of the application; its lifetime follows the timer through its parent.
    qApp->installEventFilter(new PendingNoteFilter(FilterNoteTimer, note, typedNow));
    DBGrid1->OnDblClick = [this] { ToggleClientDetail(); };
    DBGrid1->OnApplyFilter = [this] { DBGrid1ApplyFilter(); };
    // Clicking a column title clears the selected rows.
    DBGrid1->OnTitleClick = [this](TColumnEh &) { DBGrid1->SelectedRows().Clear(); };

    // Registered under its name so later setup can find the menu and add its own items.
    auto *pm = new QMenu(this);
    pm->setObjectName("PMClients");
    controls_.insert("PMClients", pm);
    // Each item is named, registered in actions_ under that name, and runs its command through the
    // wrapper.
    auto item = [&](const char *name, const QString &text, std::function<void()> fn) {
        QAction *a = pm->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        actions_.insert(a->objectName(), a);
        connect(a, &QAction::triggered, this, [run, fn] { run(fn); });
    };
    item("NClientSelectAll", QStringLiteral("Выделить все"), [this] { NClientSelectAll(); });
    item("NClientSelectionClear", QStringLiteral("Снять выделение"), [this] { NClientSelectionClear(); });
    item("NClientInvertSelect", QStringLiteral("Обратить выделение"), [this] { NClientInvertSelect(); });
    item("NClientSetCurrentFilter", QStringLiteral("Установить значение как текущий фильтр"),
         [this] { NClientSetCurrentFilter(); });
    // Without a login form, changing the password does nothing.
    connect(action("N_Change_PWD"), &QAction::triggered, this, [run] {
        run([] {
            if (LoginAppForm)
                LoginAppForm->ExecuteChangePassword();
        });
    });
    // The users command shares the handler of the card's staff label.
    connect(action("N_Users_PRM"), &QAction::triggered, this, [this, run] { run([this] { LabelStaffBlankClick(); }); });
    ConnectFilterCommands();
    // After PMClients exists: the maintenance work adds its items to it.
    ConnectMaintenanceCommands();
    ConnectImportCommands();
    ConnectEnvelopeCommands();
    ConnectMailSettingsCommands();
    SetupCardEmails();
    ConnectSmsCommands();
    // The request reports the point in the viewport's coordinates, so it is mapped from the
    // viewport to place the menu under the mouse.
    DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DBGrid1, &QWidget::customContextMenuRequested, this,
            [this, pm](const QPoint &p) { pm->popup(DBGrid1->viewport()->mapToGlobal(p)); });
}
