// Writes that meet a client another workstation holds (its transaction
// still open) say so in Russian with what was kept, and change nothing; a
// text that Windows-1251 cannot hold is refused naming the field and the
// character (the card, the column editor, the reference lists, the
// settings); a long group change shows its commit as a step of its own and
// leaves the grid in the column and row it stood in.  Both modes: the
// embedded engine and the server.
#include "blowfish.h"
#include "clients_fixture.h"

#include "columneditor.h"
#include "dbcontrols.h"
#include "dbgrideh.h"
#include "globals.h"
#include "mainform.h"
#include "modal_driver.h"
#include "optionssendform.h"
#include "progressgeneral.h"
#include "reflists.h"
#include "russianui.h"
#include "startup.h"
#include "testdb.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using qztest::Mode;

namespace {

QString u(const char *s)
{
    return QString::fromUtf8(s);
}

// Another workstation: a connection of its own with a transaction it keeps
// open until released.
struct OtherStation {
    fb::Database db;
    std::unique_ptr<fb::Transaction> tr;

    explicit OtherStation(const fb::Database &main)
    {
        db.setDatabaseName(main.databaseName());
        db.setUser(main.user());
        db.setPassword(main.password());
        db.connect();
        tr = std::make_unique<fb::Transaction>(
            db, QStringList{"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version"});
        tr->start();
    }
    ~OtherStation()
    {
        release();
        tr.reset();
        db.disconnect();
    }
    // As `update clients set fax='HELD' where id_client=...` typed in isql
    // and not committed.
    void hold(const QString &sql, const QVariantList &params)
    {
        fb::Query q(db, *tr);
        q.setSQL(sql);
        q.setParams(params);
        q.execQuery();
    }
    void release()
    {
        if (tr && tr->active())
            tr->rollback();
    }
};

class HeldRows : public qztest::ProgramFolderTest, public ::testing::WithParamInterface<Mode> {
public:
    void SetUp() override
    {
        QZ_REQUIRE_MODE(GetParam());
        ProgramFolderTest::SetUp();
        path = useTemplateDatabase(GetParam(), "heldrows", QZ_TEMPLATE_DB);
        ASSERT_FALSE(path.isEmpty());
        InstallRussianUi(*QCoreApplication::instance());
        int code = -1;
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        form->SetupReferenceCommands();
        form->resize(1280, 800);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        responder.clear();
    }
    void TearDown() override
    {
        RefModalHook = nullptr;
        other.reset();
        FreeOptionsSendForm();
        if (form) {
            form->hide();
            form.reset();
        }
        Startup = {};
        ShutDown();
        if (GetParam() == Mode::Server && !path.isEmpty())
            QFile::remove(path);
        ProgramFolderTest::TearDown();
    }
    int addClient(const QString &small, double inn)
    {
        const int id = form->SelectString("select next value for SEQ_CLIENTS from rdb$database").toInt();
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, "
                       "ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (?, ?, ?, ?, 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                       {id, small, small + " full", inn});
        return id;
    }
    int count(const QString &sql, const QVariantList &params = {})
    {
        return form->SelectStringP(sql, params).toInt();
    }
    static void typeKeys(QWidget *w, const QString &text)
    {
        for (QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    void selectColumn(const char *field)
    {
        TColumnEh *c = form->DBGrid1->FindColumnByName(QString::fromLatin1(field));
        if (!c)
            c = form->DBGrid1->Columns().Add(QString::fromLatin1(field), QString::fromLatin1(field));
        c->SetVisible(true);
        form->DBGrid1->SetSelectedIndex(c->Index());
        ASSERT_EQ(form->DBGrid1->SelectedColumn(), c);
    }
    void selectAllRows()
    {
        form->DBGrid1->SelectedRows().Clear();
        for (int r = 0; r < form->QueryClients.recordCount(); ++r)
            form->DBGrid1->SelectedRows().Select(form->QueryClients.bookmarkOfRow(r), true);
    }
    // The column editor on a grid column, the value typed into its box.
    void groupChange(const char *field, const QString &typed)
    {
        selectColumn(field);
        RefModalHook = [typed](QDialog &d) {
            auto *w = dynamic_cast<TWColumnEditor *>(&d);
            if (!w) {
                ADD_FAILURE() << "unexpected window " << d.objectName().toStdString();
                return static_cast<int>(QDialog::Rejected);
            }
            typeKeys(w->CBE->lineEdit(), typed);
            return static_cast<int>(QDialog::Accepted);
        };
        form->AClientColumnEditorUpdate();
        ASSERT_TRUE(form->AClientColumnEditor->isEnabled());
        form->AClientColumnEditor->trigger();
        RefModalHook = nullptr;
    }

    QString path;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<OtherStation> other;
};

// A client of the selection held by another workstation: the group change,
// the group deletion and "Очистить информацию об ошибке" each say in
// Russian that it is being changed elsewhere and that nothing was changed,
// and every client stays as it was; once it is let go the same change goes
// through.
TEST_P(HeldRows, GroupWritesOverAHeldClientSayItAndChangeNothing)
{
    QList<int> ids;
    for (int i = 0; i < 3; ++i)
        ids << addClient(QStringLiteral("C%1").arg(i), 500 + i);
    form->ExecSQLP("update CLIENTS set EMAIL = 'x@qz.test', SMTPREPLYCODE = '550'", {});
    form->ComboBox_CityChange();
    ASSERT_EQ(form->QueryClients.recordCount(), 3);
    form->SetLockTimeout(1);
    other = std::make_unique<OtherStation>(form->FIB_DB);
    other->hold("update clients set fax='HELD' where id_client=?", {ids[1]});

    struct Road {
        const char *name;
        std::function<void()> run;
        QString said;
    };
    const std::vector<Road> roads{
        {"group change", [&] { groupChange("FIELD1", u("Да")); },
         u("Один из клиентов списка сейчас изменяется на другом рабочем месте. Ничего не изменено: повторите "
           "групповое изменение чуть позже.")},
        {"group deletion",
         [&] {
             selectAllRows();
             responder.queue(dlg::Answer::Yes);
             responder.queue(dlg::Answer::No);
             QTest::mouseClick(form->toolButton("ToolButton_del"), Qt::LeftButton);
         },
         u("Один из выбранных клиентов (или его данные) сейчас изменяется на другом рабочем месте. Ни один клиент не "
           "удалён: повторите удаление чуть позже.")},
        {"clearing the error information",
         [&] {
             selectColumn("EMAIL");
             selectAllRows();
             form->action("aClearEmailError")->trigger();
         },
         u("Один из выбранных клиентов (или его контактное лицо) сейчас изменяется на другом рабочем месте. "
           "Информация об ошибке не очищена ни у одного клиента: повторите попытку чуть позже.")},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        responder.clear();
        road.run();
        ASSERT_FALSE(responder.shown.empty());
        EXPECT_EQ(responder.shown.back().kind, dlg::Kind::Error);
        EXPECT_EQ(responder.shown.back().text, road.said);
        EXPECT_EQ(count("select count(*) from CLIENTS"), 3);
        EXPECT_EQ(count("select count(*) from CLIENTS where FIELD1 is not null"), 0);
        EXPECT_EQ(count("select count(*) from CLIENTS where SMTPREPLYCODE = '550'"), 3);
    }
    // Let go, the change reaches every listed client.
    other->release();
    responder.clear();
    groupChange("FIELD1", u("Да"));
    EXPECT_EQ(responder.texts().value(1), u("Групповое изменение выполнено. Изменено клиентов: 3."));
    EXPECT_EQ(count("select count(*) from CLIENTS where FIELD1 = ?", {u("Да")}), 3);
}

// A text typed into the card that Windows-1251 cannot hold is refused by
// Ctrl+S naming the field as the card labels it and the character, shown
// and by its code; nothing is stored and the input stays.  The column
// editor refuses such a text by the column's title while it is still open,
// with the text, before it asks anything.
TEST_P(HeldRows, TextOutsideWindows1251IsRefusedNamingFieldAndCharacter)
{
    const int id = addClient("Alpha", 500);
    form->ComboBox_CityChange();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {id}));
    if (!form->CardOnView())
        form->ToggleClientDetail();
    ASSERT_TRUE(form->CardOnView());
    // The short name, the phone and the e-mail are also looked for among
    // the other clients before the save.
    const struct {
        const char *editor, *field, *label;
    } fields[] = {
        {"DBEdit_chief", "CHIEF", "ФИО руководителя"},
        {"DBEdit_Short", "NAME_SMALL", "Короткое название"},
        {"DBEdit_phone", "PHONE", "Телефон"},
        {"DBEdit_email", "EMAIL", "Основной Email-адрес"},
    };
    const QString typed = u("петров → директор ✓");
    for (const auto &f : fields) {
        SCOPED_TRACE(f.field);
        responder.clear();
        auto *edit = form->controlAs<QLineEdit>(f.editor);
        ASSERT_TRUE(edit);
        const QVariant stored =
            form->SelectRowP(QStringLiteral("select %1 from CLIENTS where ID_CLIENT = ?").arg(f.field), {id});
        edit->setFocus();
        edit->selectAll();
        typeKeys(edit, typed);
        QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
        ASSERT_FALSE(responder.shown.empty());
        const QString said = responder.shown.back().text;
        EXPECT_EQ(responder.shown.back().kind, dlg::Kind::Error);
        EXPECT_TRUE(said.startsWith(u("Поле «") + u(f.label) +
                                    u("» содержит знак «→» (U+2192), которого нет в кодировке Windows-1251")))
            << said.toStdString();
        EXPECT_TRUE(said.contains(u("Изменения не сохранены."))) << said.toStdString();
        EXPECT_EQ(form->SelectRowP(QStringLiteral("select %1 from CLIENTS where ID_CLIENT = ?").arg(f.field), {id}),
                  stored);
        EXPECT_EQ(edit->text(), typed);
        form->QueryClients_Update.cancel();
    }

    // A text for the whole list: "ОК" refuses it by the column's title
    // before it asks anything, and the editor stays with the text typed;
    // mended, it goes on.
    form->QueryClients_Update.cancel();
    form->ToggleClientDetail();
    ASSERT_FALSE(form->CardOnView());
    for (const char *field : {"CHIEF", "FAX"}) {
        SCOPED_TRACE(field);
        selectColumn(field);
        const QString title = form->DBGrid1->FindColumnByName(QString::fromLatin1(field))->Title().Caption();
        responder.clear();
        QStringList refusals;
        QString kept;
        bool stayed = false;
        RefModalHook = [&](QDialog &d) {
            auto *w = dynamic_cast<TWColumnEditor *>(&d);
            if (!w) {
                ADD_FAILURE() << "unexpected window " << d.objectName().toStdString();
                return static_cast<int>(QDialog::Rejected);
            }
            QTimer::singleShot(0, w, [&, w] {
                QLineEdit *edit = w->CBE->lineEdit();
                edit->setFocus();
                typeKeys(edit, u("G→1"));
                QTest::mouseClick(w->BOK, Qt::LeftButton);
                refusals = responder.texts();
                stayed = w->isVisible();
                kept = w->CBE->currentText();
                edit->setFocus();
                QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
                typeKeys(edit, u("G1"));
                QTest::mouseClick(w->BOK, Qt::LeftButton);
                if (w->isVisible())
                    w->reject();
            });
            return w->exec();
        };
        form->AClientColumnEditorUpdate();
        ASSERT_TRUE(form->AClientColumnEditor->isEnabled());
        form->AClientColumnEditor->trigger();
        RefModalHook = nullptr;
        EXPECT_EQ(refusals, QStringList{u("Поле «") + title +
                                        u("» содержит знак «→» (U+2192), которого нет в кодировке Windows-1251: "
                                          "база данных не может его сохранить. Замените или удалите этот "
                                          "знак.\nНичего не изменено.")});
        EXPECT_TRUE(stayed);
        EXPECT_EQ(kept, u("G→1"));
        EXPECT_EQ(responder.texts().mid(1), (QStringList{u("Внимание! Установить значение для 1  записей?"),
                                                         u("Групповое изменение выполнено. Изменено клиентов: 1.")}));
        EXPECT_EQ(form->SelectStringP(QStringLiteral("select %1 from CLIENTS where ID_CLIENT = ?").arg(field), {id}),
                  "G1");
    }
}

// A reference name holding a character that Windows-1251 lacks is refused
// by the tick naming the field by its column's title and the character; the
// row stays in editing with the name typed.
TEST_P(HeldRows, ReferenceListsNameTheFieldOfACharacterOutsideWindows1251)
{
    const QString typed = u("Станция → юг");
    const QString said = u("Поле «%1» содержит знак «→» (U+2192), которого нет в кодировке Windows-1251: база данных "
                           "не может его сохранить. Замените или удалите этот знак.\nИзменения не сохранены.");
    QStringList texts;
    QString kept;
    // "+", the name typed into the cell, the tick; then "Отмена".
    auto drive = [&](QDialog &d, TDBGridEh *g, TRefNavigator *nav, fb::DataSet &ds, const QString &name) {
        QTimer::singleShot(0, &d, [&, g, nav, name] {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
            d.activateWindow();
            QApplication::setActiveWindow(&d);
            QTest::mouseClick(nav->button(TRefNavigator::Insert), Qt::LeftButton);
            QCoreApplication::processEvents();
            QWidget *editor = QApplication::focusWidget();
            // The window may not have the focus yet on the offscreen
            // screen: the editor on view then.
            if (!editor || !g->viewport()->isAncestorOf(editor))
                for (QWidget *w : g->viewport()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                    if (w->isVisible())
                        editor = w;
            if (!editor || !g->viewport()->isAncestorOf(editor)) {
                ADD_FAILURE() << "no cell editor";
                d.QDialog::done(QDialog::Rejected);
                return;
            }
            typeKeys(editor, typed);
            QTest::mouseClick(nav->button(TRefNavigator::Post), Qt::LeftButton);
            QCoreApplication::processEvents();
            texts = responder.texts();
            EXPECT_EQ(ds.state(), fb::DataSet::State::Insert);
            kept = ds.fieldByName(name).asString();
            QTest::mouseClick(nav->button(TRefNavigator::Cancel), Qt::LeftButton);
            d.QDialog::done(QDialog::Rejected);
        });
        return d.exec();
    };
    struct Case {
        const char *what, *table, *name, *title;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"cities", "CITIES", "CITY", "Название города",
         [&] {
             RefModalHook = [&](QDialog &d) {
                 auto *w = dynamic_cast<TRefListForm *>(&d);
                 if (!w)
                     ADD_FAILURE() << "unexpected window " << d.objectName().toStdString();
                 return w ? drive(d, w->DBGrid1, w->DBNavigator1, w->Query, "CITY") : int(QDialog::Rejected);
             };
             form->action("N_ListCities")->trigger();
         }},
        {"metro", "METRO", "METRO", "Метро",
         [&] {
             RefModalHook = [&](QDialog &d) {
                 auto *w = dynamic_cast<TWRefEditor *>(&d);
                 if (!w)
                     ADD_FAILURE() << "unexpected window " << d.objectName().toStdString();
                 return w ? drive(d, w->dbgRef, w->DBNavigator1, *w->List(), "METRO") : int(QDialog::Rejected);
             };
             EXPECT_EQ(ExecuteRefEditor(*form, "metro"), -1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        responder.clear();
        texts.clear();
        kept.clear();
        c.open();
        RefModalHook = nullptr;
        EXPECT_EQ(texts, QStringList{said.arg(u(c.title))});
        EXPECT_EQ(kept, typed);
        EXPECT_EQ(count(QStringLiteral("select count(*) from %1 where %2 like ?").arg(c.table, c.name), {u("Станция%")}),
                  0);
    }
}

// A text the settings window stores in the database, holding a character
// that Windows-1251 lacks, is refused by "ОК" naming the field as the window
// shows it and the character; its page is shown, the text stays and nothing
// is written.
TEST_P(HeldRows, SettingsNameTheFieldOfACharacterOutsideWindows1251)
{
    const struct {
        const char *item, *field, *caption;
    } cases[] = {
        {"Config_SMTP", "Edit_user", "Идентификатор отправителя"},
        {"Config_SMTP", "Edit_server", "Почтовый сервер SMTP"},
        {"Config_Messages", "Memo_signature", "Подпись"},
    };
    const QString typed = u("Иван → отдел");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        responder.clear();
        const bool memo = c.field == std::string("Memo_signature");
        QString kept;
        bool stayed = false, ownPage = false;
        qztest::ModalDriver driver;
        driver.thenAs<TOptionsSendForm>([&](TOptionsSendForm *w) {
            if (memo && !w->CheckBox_add_signature->isChecked())
                QTest::mouseClick(w->CheckBox_add_signature, Qt::LeftButton, {},
                                  QPoint(8, w->CheckBox_add_signature->height() / 2));
            QWidget *field = w->findChild<QWidget *>(QString::fromLatin1(c.field));
            ASSERT_TRUE(field && field->isVisible());
            field->setFocus();
            typeKeys(field, typed);
            // Another page in front: the refusal shows the field's own.
            w->PageControl1->setCurrentWidget(w->TabSheet_SMS);
            QTest::mouseClick(w->Button1, Qt::LeftButton);
            stayed = w->isVisible();
            ownPage = w->PageControl1->currentWidget() == (memo ? w->TabSheet_Message : w->TabSheet_SMTP);
            kept = memo ? w->Memo_signature->toPlainText() : w->findChild<QLineEdit *>(c.field)->text();
            w->reject();
        });
        QAction *a = form->action(c.item);
        ASSERT_TRUE(a && a->isEnabled());
        a->trigger();
        EXPECT_TRUE(driver.done());
        EXPECT_EQ(responder.texts(), QStringList{u("Поле «") + u(c.caption) +
                                                 u("» содержит знак «→» (U+2192), которого нет в кодировке "
                                                   "Windows-1251: база данных не может его сохранить. Замените или "
                                                   "удалите этот знак.\nИзменения не сохранены.")});
        EXPECT_TRUE(stayed);
        EXPECT_TRUE(ownPage);
        EXPECT_TRUE(kept.endsWith(typed)) << kept.toStdString();
        EXPECT_TRUE(form->SelectRowP("select first 1 SERVER from OPTIONS", {}).isNull());
        EXPECT_TRUE(form->SelectRowP("select first 1 USER_ID from OPTIONS", {}).isNull());
        EXPECT_TRUE(form->SelectRowP("select SIGNATURE_TEXT from STAFFS where ID_STAFF = 1", {}).isNull());
        EXPECT_TRUE(iniRead("Options", "SMS_Password").isEmpty());
    }
}

// Where the windows name a field: the card by the label beside its editor
// (a user field by the caption the user gave it), a grid by its column's
// title; a form layout's label and a grid cell's label both count.
TEST_P(HeldRows, FieldsAreNamedAsTheWindowsShowThem)
{
    EXPECT_EQ(form->QueryClients_Update.fieldCaption("CHIEF"), u("ФИО руководителя"));
    EXPECT_EQ(form->QueryClients_Update.fieldCaption("SITE"), u("Адрес сайта"));  // its editor shares a cell
    auto *dop1 = form->controlAs<QLabel>("Label_dop1");
    ASSERT_TRUE(dop1);
    EXPECT_EQ(form->QueryClients_Update.fieldCaption("FIELD1"), dop1->text());
    TColumnEh *fio = form->DBGrid_contacts->FindColumnByName("FIO");
    ASSERT_TRUE(fio);
    EXPECT_EQ(form->QueryContacts.fieldCaption("FIO"), fio->Title().Caption());
    EXPECT_EQ(form->QueryClients_Update.fieldCaption("NO_SUCH"), "NO_SUCH");

    QWidget w;
    auto *formLayout = new QFormLayout(&w);
    auto *price = new QLineEdit;
    formLayout->addRow(new QLabel(u("Цена:")), price);
    auto *grid = new QGridLayout;
    auto *inBox = new QLineEdit;
    auto *box = new QHBoxLayout;
    box->addWidget(inBox);
    grid->addWidget(new QLabel(u("Сайт")), 0, 0);
    grid->addLayout(box, 0, 1);
    formLayout->addRow(grid);
    auto *buddy = new QLineEdit;
    auto *named = new QLabel(u("Имя"), &w);
    named->setBuddy(buddy);
    formLayout->addRow(buddy);
    EXPECT_EQ(CaptionBeside(price), u("Цена"));
    EXPECT_EQ(CaptionBeside(inBox), u("Сайт"));
    EXPECT_EQ(CaptionBeside(buddy), u("Имя"));
}

// The commit of a group change is a step of its own in the progress window
// ("Сохранение изменений в базе данных..." over a busy bar) while it runs
// away from the interface thread; the list read again leaves the grid in
// the column and on the client it stood on.  The commit is made to wait
// here: a trigger on the commit of the change's own transaction writes a
// row that another workstation holds until the window shows the step.
TEST_P(HeldRows, CommitIsAStepAndTheGridKeepsItsColumnAndRow)
{
    fb::Script::run(form->FIB_DB, QStringLiteral(R"(
        create table COMMIT_GATE (ID integer);
        insert into COMMIT_GATE (ID) values (1);
        SET TERM ^ ;
        create trigger COMMIT_GATE_WAIT on transaction commit as
        begin
          if (exists(select 1 from CLIENTS where FIELD1 = 'gate' and rdb$record_version = current_transaction)) then
            update COMMIT_GATE set ID = ID;
        end^
        execute block as
          declare i integer = 0;
        begin
          while (i < 600) do
          begin
            insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, ID_TYPE,
                                 ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL)
            values (next value for SEQ_CLIENTS, 'C' || :i, 'C' || :i, 100000 + :i, 1, 1, 1, 1, 1, 1, 1, 1, 1);
            i = i + 1;
          end
        end^
        SET TERM ; ^
    )"));
    form->ComboBox_CityChange();
    ASSERT_EQ(form->QueryClients.recordCount(), 600);
    form->QueryClients.setRecNo(321);
    const QVariant current = form->QueryClients.fieldByName("ID_CLIENT").value();
    selectColumn("FIELD1");
    const int column = form->DBGrid1->SelectedIndex();
    ASSERT_GT(column, 0);

    form->SetLockTimeout(600);  // the commit waits for the gate
    other = std::make_unique<OtherStation>(form->FIB_DB);
    other->hold("update COMMIT_GATE set ID = ID", {});
    bool stepShown = false, countsBefore = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        TProgressGeneralFrm *p = ProgressGeneralFrm;
        if (stepShown || !p || !p->isVisible())
            return;
        if (p->Label1->text() != u("Сохранение изменений в базе данных...")) {
            // While the rows change, the steps are counted.
            countsBefore = countsBefore || p->MainProgress->maximum() == 100;
            return;
        }
        stepShown = p->MainProgress->maximum() == 0 && p->windowTitle() == u("Групповые изменения");
        other->release();
    });
    timer.start(10);
    groupChange("FIELD1", "gate");
    timer.stop();
    EXPECT_TRUE(stepShown);
    EXPECT_TRUE(countsBefore);
    EXPECT_EQ(responder.texts().value(1), u("Групповое изменение выполнено. Изменено клиентов: 600."));
    EXPECT_EQ(count("select count(*) from CLIENTS where FIELD1 = 'gate'"), 600);
    // The window is as it was for its next user.
    ASSERT_TRUE(ProgressGeneralFrm);
    EXPECT_FALSE(ProgressGeneralFrm->isVisible());
    EXPECT_EQ(ProgressGeneralFrm->MainProgress->maximum(), 100);
    EXPECT_NE(ProgressGeneralFrm->Label1->text(), u("Сохранение изменений в базе данных..."));
    // The grid stands where it stood.
    EXPECT_EQ(form->DBGrid1->SelectedIndex(), column);
    ASSERT_TRUE(form->DBGrid1->SelectedColumn());
    EXPECT_EQ(form->DBGrid1->SelectedColumn()->FieldName().toUpper(), QStringLiteral("FIELD1"));
    EXPECT_EQ(form->QueryClients.fieldByName("ID_CLIENT").value(), current);
    QCoreApplication::processEvents();  // the grid follows the list's row
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), form->QueryClients.recNo() - 1);
    EXPECT_EQ(form->DBGrid1->SelectedIndex(), column);
}

INSTANTIATE_TEST_SUITE_P(Modes, HeldRows, QZ_BOTH_MODES, qztest::ModeParamName());

}  // namespace
