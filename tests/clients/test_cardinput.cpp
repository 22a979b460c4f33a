// The main window driven as a person drives it: keys typed into the focused
// editor, the save keys, tool buttons clicked, the wheel, closing the
// window.  The database is made from the template.
#include "cardinput_fixture.h"

namespace {

// Each save path writes what was typed and is still in the editor.
TEST_F(CardInputTest, TypedTextReachesTheDatabaseByEverySavePath)
{
    struct Path {
        const char *name;
        std::function<void(CardInputTest &, QLineEdit *)> save;
        std::vector<dlg::Answer> answers;
    };
    const std::vector<Path> paths = {
        {"Ctrl+S in the editor", [](CardInputTest &t, QLineEdit *e) { t.ctrlS(e); }, {}},
        {"Ctrl+F4 in the editor",
         [](CardInputTest &, QLineEdit *e) { QTest::keyClick(e, Qt::Key_F4, Qt::ControlModifier); }, {}},
        {"Ctrl+S in a drop-down",
         [](CardInputTest &t, QLineEdit *) {
             auto *box = t.ctl<QComboBox>("DBLookupComboBox_city");
             box->setFocus();
             t.ctrlS(box);
         },
         {}},
        {"the detail view switch", [](CardInputTest &t, QLineEdit *) { t.form->toolButton("ToolButton_view")->click(); },
         {dlg::Answer::Yes}},
        {"the next client", [](CardInputTest &t, QLineEdit *) { t.form->toolButton("ToolButton_next")->click(); }, {}},
        {"the previous client", [](CardInputTest &t, QLineEdit *) { t.form->toolButton("ToolButton_prev")->click(); },
         {}},
        {"closing the window", [](CardInputTest &t, QLineEdit *) { EXPECT_TRUE(t.form->close()); },
         {dlg::Answer::Yes, dlg::Answer::Yes}},
    };
    int n = 0;
    for (const Path &p : paths) {
        SCOPED_TRACE(p.name);
        if (!form) {
            int code = -1;
            form.reset(StartUp(code));
            ASSERT_TRUE(form);
            form->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        }
        addClient("A" + QString::number(n), 100 + 3 * n);
        const int id = addClient("B" + QString::number(n), 101 + 3 * n);
        addClient("C" + QString::number(n), 102 + 3 * n);
        form->ComboBox_CityChange();
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {id}));
        form->ToggleClientDetail();
        ASSERT_TRUE(form->CardOnView());
        responder.clear();
        for (dlg::Answer a : p.answers)
            responder.queue(a);
        auto *phone = ctl<QLineEdit>("DBEdit_phone");
        const QString number = QStringLiteral("+7 495 123-45-%1").arg(10 + n);
        type(phone, number);
        p.save(*this, phone);
        EXPECT_EQ(stored(id, "PHONE"), number);
        if (QString(p.name).startsWith("Ctrl")) {
            EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("Данные сохранены!")});
        }
        if (QString(p.name) == "closing the window") {
            EXPECT_EQ(responder.texts().value(0), QStringLiteral("Сохранить изменения"));
            form.reset();
        } else if (form->CardOnView()) {
            form->ToggleClientDetail();
        }
        ++n;
    }
}

TEST_F(CardInputTest, RefusedSaveSaysSoAndKeepsTheInput)
{
    const int a = addClient("Alpha", 500);
    addClient("Beta", 600);
    form->ComboBox_CityChange();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {a}));
    form->ToggleClientDetail();
    responder.clear();
    auto *small = ctl<QLineEdit>("DBEdit_Short");
    small->selectAll();
    type(small, "Beta");
    ctrlS(small);
    // The duplicate name is refused: no "saved", the typed text stays.
    EXPECT_FALSE(responder.texts().contains(QStringLiteral("Данные сохранены!")));
    EXPECT_TRUE(responder.texts().value(0).startsWith(QStringLiteral("В базе уже имеется организация: Beta")));
    EXPECT_EQ(stored(a, "NAME_SMALL"), "Alpha");
    EXPECT_EQ(small->text(), "Beta");
    // Closing asks; a refused save keeps the window open.
    responder.clear();
    responder.queue(dlg::Answer::Yes);
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    // "No" leaves the client as stored and goes on to the exit question.
    responder.clear();
    responder.queue(dlg::Answer::No);
    responder.queue(dlg::Answer::Yes);
    EXPECT_TRUE(form->close());
    EXPECT_EQ(responder.texts(), (QStringList{QStringLiteral("Сохранить изменения"),
                                              QStringLiteral("Вы уверены, что хотите закончить работу в программе Tarvolin?")}));
    EXPECT_EQ(stored(a, "NAME_SMALL"), "Alpha");
    form.reset();
}

TEST_F(CardInputTest, ContactCellBeingTypedIsSavedByCtrlS)
{
    const int a = addClient("Alpha", 500);
    form->ComboBox_CityChange();
    form->ToggleClientDetail();
    // No contact yet: nothing to delete, nothing to post.
    auto *del = qobject_cast<QToolButton *>(form->control("DBNavigator1"));
    auto *post = qobject_cast<QToolButton *>(form->control("DBNavigator2"));
    ASSERT_TRUE(del && post);
    EXPECT_FALSE(del->isEnabled());
    EXPECT_FALSE(post->isEnabled());
    qobject_cast<QToolButton *>(form->control("DBNavigator_contacts_insert"))->click();
    EXPECT_TRUE(post->isEnabled());
    TDBGridEh *grid = form->DBGrid_contacts;
    TColumnEh *fio = grid->FindColumnByName("FIO");
    ASSERT_TRUE(fio);
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, fio->Index()));
    grid->edit(grid->currentIndex());
    QWidget *editor = QApplication::focusWidget();
    ASSERT_TRUE(editor && grid->isAncestorOf(editor));
    typeKeys(editor, QStringLiteral("Иванов Иван"));
    ctrlS(editor);
    EXPECT_EQ(form->SelectStringP("select FIO from CONTACTS where ID_CLIENT = ?", {a}), QStringLiteral("Иванов Иван"));
    EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("Данные сохранены!")});
    // Saved: one to delete, nothing to post.
    EXPECT_TRUE(del->isEnabled());
    EXPECT_FALSE(post->isEnabled());
}

// "+" puts the new contact's name cell into editing: the name typed next
// lands in the new row and is stored by the tick, by Ctrl+S and by the next
// "+"; no blank contact is left behind.
TEST_F(CardInputTest, PlusOpensTheNewContactsNameForTyping)
{
    const int a = addClient("Alpha", 500);
    form->ComboBox_CityChange();
    form->ToggleClientDetail();
    auto *plus = qobject_cast<QToolButton *>(form->control("DBNavigator_contacts_insert"));
    auto *tick = qobject_cast<QToolButton *>(form->control("DBNavigator2"));
    ASSERT_TRUE(plus && tick);
    auto names = [&] {
        return form
            ->SelectStringP("select list(FIO, '|') from (select coalesce(FIO, '<пусто>') as FIO from CONTACTS "
                            "where ID_CLIENT = ? order by ID_CONTACT)",
                            {a})
            .split(QLatin1Char('|'), Qt::SkipEmptyParts);
    };
    auto typeNewName = [&](const QString &name) {
        QTest::mouseClick(plus, Qt::LeftButton);
        QWidget *editor = QApplication::focusWidget();
        ASSERT_TRUE(editor && form->DBGrid_contacts->isAncestorOf(editor));
        typeKeys(editor, name);
    };
    typeNewName(QStringLiteral("Иванов Иван"));
    QTest::mouseClick(tick, Qt::LeftButton);
    EXPECT_EQ(names(), QStringList{QStringLiteral("Иванов Иван")});
    typeNewName(QStringLiteral("Петров Пётр"));
    ctrlS(QApplication::focusWidget());
    typeNewName(QStringLiteral("Сидоров"));
    typeNewName(QStringLiteral("Кузнецов"));
    QTest::mouseClick(tick, Qt::LeftButton);
    EXPECT_EQ(names(), QStringList({QStringLiteral("Иванов Иван"), QStringLiteral("Петров Пётр"),
                                    QStringLiteral("Сидоров"), QStringLiteral("Кузнецов")}));

    EXPECT_EQ(names().size(), 4);
    EXPECT_TRUE(responder.texts().filter(QStringLiteral("ФИО")).isEmpty()) << responder.texts().join("|").toStdString();
}

// The task card's contact window as a person uses it: "+" clicked with the
// mouse puts the new row's name cell into editing, and the name typed next
// is stored by the tick, by the next "+" (Ctrl+S, no save key here, loses
// nothing), by "Выбрать" (which picks that contact) and by closing the
// window; no blank contact is left behind.  The window is wide enough to
// show a contact's main columns.
TEST_F(CardInputTest, ContactWindowPlusOpensTheNewNameForTyping)
{
    const int a = addClient("Alpha", 500);
    auto names = [&] {
        return form
            ->SelectStringP("select list(FIO, '|') from (select coalesce(FIO, '<пусто>') as FIO from CONTACTS "
                            "where ID_CLIENT = ? order by ID_CONTACT)",
                            {a})
            .split(QLatin1Char('|'), Qt::SkipEmptyParts);
    };
    ContactPickerClientId = a;
    auto open = [&](std::unique_ptr<TContactsForm> &w) {
        w = std::make_unique<TContactsForm>(form.get());
        w->show();
        w->activateWindow();
        // (A dialog over the active main window counts as active before it
        // is: wait for the window the keys go to.)
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w.get(); }));
    };
    std::unique_ptr<TContactsForm> w;
    auto typeNewName = [&](const QString &name) {
        QTest::mouseClick(w->DBNavigator->findChild<QToolButton *>("NavInsert"), Qt::LeftButton);
        QWidget *editor = QApplication::focusWidget();
        ASSERT_TRUE(editor && w->DBGrid_contacts->isAncestorOf(editor));
        typeKeys(editor, name);
    };
    open(w);
    // The window shows a contact's name, form of address and position side
    // by side (it showed the name alone).
    {
        TDBGridEh *g = w->DBGrid_contacts;
        const int post = g->FindColumnByName("POST")->LogicalIndex();
        EXPECT_LE(g->columnViewportPosition(post) + g->columnWidth(post), g->viewport()->width());
    }
    auto *tick = w->DBNavigator->findChild<QToolButton *>("NavPost");
    ASSERT_TRUE(tick);
    typeNewName(QStringLiteral("Иванов Иван"));
    QTest::mouseClick(tick, Qt::LeftButton);
    EXPECT_EQ(names(), QStringList{QStringLiteral("Иванов Иван")});
    typeNewName(QStringLiteral("Петров Пётр"));
    ctrlS(QApplication::focusWidget());
    typeNewName(QStringLiteral("Сидоров"));
    EXPECT_EQ(names(), QStringList({QStringLiteral("Иванов Иван"), QStringLiteral("Петров Пётр")}));
    typeNewName(QStringLiteral("Кузнецов"));
    QTest::mouseClick(w->Button1, Qt::LeftButton);
    EXPECT_EQ(names(), QStringList({QStringLiteral("Иванов Иван"), QStringLiteral("Петров Пётр"),
                                    QStringLiteral("Сидоров"), QStringLiteral("Кузнецов")}));
    EXPECT_EQ(PickedContactId,
              form->SelectStringP("select ID_CONTACT from CONTACTS where FIO = ?", {QStringLiteral("Кузнецов")}).toInt());
    EXPECT_FALSE(w->isVisible());

    // Opened again: a name typed and the window closed with its title-bar cross.
    w.reset();
    open(w);
    typeNewName(QStringLiteral("Смирнов"));
    EXPECT_TRUE(w->close());
    EXPECT_EQ(names().size(), 5);
    EXPECT_TRUE(names().contains(QStringLiteral("Смирнов")));
    EXPECT_EQ(PickedContactId, -1);
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
}

// A contact without a name is stored neither by the card nor by the contact
// window.  In both a new row nothing was typed into goes away ("+", "+" and
// the tick leave no blank contact behind, without a word; the window said
// "ФИО не может быть пустым!" twice).  A row with a phone but no name is
// refused with that message in both, and keeps the phone until a name is
// typed.  "Отмена" in the window cancels what is being typed, without a
// word.
TEST_F(CardInputTest, NoContactIsStoredWithoutAName)
{
    const int a = addClient("Alpha", 500);
    addClient("Beta", 600);
    form->ComboBox_CityChange();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {a}));
    form->ToggleClientDetail();
    ContactPickerClientId = a;
    const QString nameless = QStringLiteral("ФИО не может быть пустым!");
    std::unique_ptr<TContactsForm> w;
    struct Place {
        const char *name;
        std::function<TDBGridEh *()> grid;
        std::function<QToolButton *()> plus, tick;
        QStringList untouched;  // the messages of "+", "+" and the tick
    };
    const std::vector<Place> places = {
        {"the card", [&] { return form->DBGrid_contacts; },
         [&] { return qobject_cast<QToolButton *>(form->control("DBNavigator_contacts_insert")); },
         [&] { return qobject_cast<QToolButton *>(form->control("DBNavigator2")); }, {}},
        {"the contact window", [&] { return w->DBGrid_contacts; },
         [&] { return w->DBNavigator->findChild<QToolButton *>("NavInsert"); },
         [&] { return w->DBNavigator->findChild<QToolButton *>("NavPost"); }, {}},
    };
    auto stored = [&] {
        return form->SelectStringP("select count(*) || ':' || coalesce(list(FIO || '/' || coalesce(PHONE_WORK, '')), '') "
                                   "from CONTACTS where ID_CLIENT = ?",
                                   {a});
    };
    for (const Place &p : places) {
        SCOPED_TRACE(p.name);
        form->ExecSQLP("delete from CONTACTS where ID_CLIENT = ?", {a});
        if (QString(p.name) == "the contact window") {
            w = std::make_unique<TContactsForm>(form.get());
            w->show();
            w->activateWindow();
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w.get(); }));
        } else {
            form->QueryContacts.fullRefresh();
        }
        TDBGridEh *grid = p.grid();
        fb::DataSet &ds = *grid->DataSet();
        responder.clear();
        QTest::mouseClick(p.plus(), Qt::LeftButton);
        QTest::mouseClick(p.plus(), Qt::LeftButton);
        QTest::mouseClick(p.tick(), Qt::LeftButton);
        EXPECT_EQ(stored(), "0:");
        EXPECT_EQ(responder.texts(), p.untouched);
        EXPECT_EQ(ds.recordCount(), p.untouched.isEmpty() ? 0 : 1);
        // A phone, no name: refused, and the phone stays in the row.
        responder.clear();
        if (ds.state() != fb::DataSet::State::Insert)
            QTest::mouseClick(p.plus(), Qt::LeftButton);
        QWidget *phone = openCell(grid, "PHONE_WORK");
        ASSERT_TRUE(phone);
        typeKeys(phone, "+7 495 111-22-33");
        QTest::mouseClick(p.tick(), Qt::LeftButton);
        EXPECT_EQ(responder.texts(), QStringList{nameless});
        EXPECT_EQ(stored(), "0:");
        EXPECT_EQ(ds.state(), fb::DataSet::State::Insert);
        EXPECT_EQ(ds.fieldByName("PHONE_WORK").asString(), "+7 495 111-22-33");
        if (QString(p.name) == "the card") {
            // Ctrl+S and the next client are refused the same way.
            ctrlS(grid);
            QTest::mouseClick(form->toolButton("ToolButton_next"), Qt::LeftButton);
            EXPECT_EQ(responder.texts(), (QStringList{nameless, nameless, nameless}));
            EXPECT_EQ(form->QueryClients.fieldByName("ID_CLIENT").asInteger(), a);
        } else {
            // "Выбрать" stays with the row.
            QTest::mouseClick(w->Button1, Qt::LeftButton);
            EXPECT_TRUE(w->isVisible());
            EXPECT_EQ(responder.texts(), (QStringList{nameless, nameless}));
        }
        EXPECT_EQ(stored(), "0:");
        QWidget *name = openCell(grid, "FIO");
        ASSERT_TRUE(name);
        typeKeys(name, QStringLiteral("Иванов"));
        QTest::mouseClick(p.tick(), Qt::LeftButton);
        EXPECT_EQ(stored(), QStringLiteral("1:Иванов/+7 495 111-22-33"));
        EXPECT_EQ(ds.state(), fb::DataSet::State::Browse);
    }
    // The window closed over a new row nothing was typed into: no message.
    responder.clear();
    QTest::mouseClick(w->DBNavigator->findChild<QToolButton *>("NavInsert"), Qt::LeftButton);
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    EXPECT_EQ(stored(), QStringLiteral("1:Иванов/+7 495 111-22-33"));
    // "Отмена" over a new row with a phone and no name, and over a name
    // still being typed: cancelled, nothing stored, no word.
    for (const char *column : {"PHONE_WORK", "FIO"}) {
        SCOPED_TRACE(column);
        w = std::make_unique<TContactsForm>(form.get());
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w.get(); }));
        responder.clear();
        QTest::mouseClick(w->DBNavigator->findChild<QToolButton *>("NavInsert"), Qt::LeftButton);
        QWidget *cell = openCell(w->DBGrid_contacts, column);
        ASSERT_TRUE(cell);
        typeKeys(cell, "+7 495 999-00-00");
        if (QString(column) == "PHONE_WORK")
            QTest::keyClick(cell, Qt::Key_Tab);
        QTest::mouseClick(w->Button2, Qt::LeftButton);
        EXPECT_FALSE(w->isVisible());
        EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
        EXPECT_EQ(stored(), QStringLiteral("1:Иванов/+7 495 111-22-33"));
        EXPECT_EQ(PickedContactId, -1);
    }
}

// "Обновить" (mode net) saves what the card holds first, as the moves
// between clients do, and the card stays on its client also when another
// workstation added a client before it; a refused save keeps the typing
// and reads nothing.
TEST_F(CardInputTest, RefreshSavesTheCardAndStaysOnItsClient)
{
    addClient("Alpha", 500);
    const int b = addClient("Beta", 600);
    addClient("Gamma", 700);
    form->ComboBox_CityChange();
    form->SetToolButtonShown("ToolButton_refresh", true);
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {b}));
    form->ToggleClientDetail();
    ASSERT_TRUE(form->CardOnView());
    type(ctl<QLineEdit>("DBEdit_phone"), "+7 495 000-00-03");
    // Meanwhile another workstation adds a client listed before it.
    addClient("Aardvark", 100);
    QTest::mouseClick(form->toolButton("ToolButton_refresh"), Qt::LeftButton);
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    EXPECT_EQ(stored(b, "PHONE"), "+7 495 000-00-03");
    EXPECT_FALSE(form->CardEditing());
    EXPECT_EQ(form->QueryClients.recordCount(), 4);
    EXPECT_EQ(form->QueryClients.fieldByName("ID_CLIENT").asInteger(), b);
    EXPECT_EQ(form->QueryClients_Update.fieldByName("ID_CLIENT").asInteger(), b);
    EXPECT_EQ(ctl<QLineEdit>("DBEdit_phone")->text(), "+7 495 000-00-03");
    // A contact row with a phone and no name: refused, kept, nothing read.
    QTest::mouseClick(qobject_cast<QToolButton *>(form->control("DBNavigator_contacts_insert")), Qt::LeftButton);
    QWidget *phone = openCell(form->DBGrid_contacts, "PHONE_WORK");
    ASSERT_TRUE(phone);
    typeKeys(phone, "+7 495 111-22-33");
    addClient("Aaron", 50);
    QTest::mouseClick(form->toolButton("ToolButton_refresh"), Qt::LeftButton);
    EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("ФИО не может быть пустым!")});
    EXPECT_EQ(form->QueryContacts.state(), fb::DataSet::State::Insert);
    EXPECT_EQ(form->QueryContacts.fieldByName("PHONE_WORK").asString(), "+7 495 111-22-33");
    EXPECT_EQ(form->QueryClients.recordCount(), 4);
}

// The contact window of the task card closed by its title bar (or Esc)
// over a row with a phone and no name says why and stays open with the
// phone, as its tick does.  "+" over a new row nothing was typed into opens
// one new row for typing.
TEST_F(CardInputTest, ContactWindowKeepsANamelessRowWhenClosed)
{
    const int a = addClient("Alpha", 500);
    ContactPickerClientId = a;
    auto w = std::make_unique<TContactsForm>(form.get());
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w.get(); }));
    fb::DataSet &ds = w->QueryContacts;
    auto *plus = w->DBNavigator->findChild<QToolButton *>("NavInsert");
    QTest::mouseClick(plus, Qt::LeftButton);
    QTest::mouseClick(plus, Qt::LeftButton);
    EXPECT_EQ(ds.state(), fb::DataSet::State::Insert);
    EXPECT_EQ(ds.recordCount(), 1);
    QWidget *editor = QApplication::focusWidget();
    EXPECT_TRUE(editor && w->DBGrid_contacts->isAncestorOf(editor));
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();

    QWidget *phone = openCell(w->DBGrid_contacts, "PHONE_WORK");
    ASSERT_TRUE(phone);
    typeKeys(phone, "+7 495 111-22-33");
    const QString nameless = QStringLiteral("ФИО не может быть пустым!");
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(responder.texts(), (QStringList{nameless, nameless}));
    EXPECT_EQ(ds.state(), fb::DataSet::State::Insert);
    EXPECT_EQ(ds.fieldByName("PHONE_WORK").asString(), "+7 495 111-22-33");
    EXPECT_EQ(form->SelectStringP("select count(*) from CONTACTS where ID_CLIENT = ?", {a}), "0");
    // Named, it is stored when the window closes.
    QWidget *name = openCell(w->DBGrid_contacts, "FIO");
    ASSERT_TRUE(name);
    typeKeys(name, QStringLiteral("Иванов"));
    EXPECT_TRUE(w->close());
    EXPECT_EQ(form->SelectStringP("select FIO || '/' || PHONE_WORK from CONTACTS where ID_CLIENT = ?", {a}),
              QStringLiteral("Иванов/+7 495 111-22-33"));
}

// Esc pressed where the focus is (in the cell being typed, then over the
// list) closes the contact window as its title bar does: the grid cancels
// no row on its own.  A nameless row is said and kept with what was typed,
// a named one is saved as the window closes.
TEST_F(CardInputTest, ContactWindowEscNeverDropsATypedRow)
{
    const int a = addClient("Alpha", 500);
    ContactPickerClientId = a;
    auto w = std::make_unique<TContactsForm>(form.get());
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w.get(); }));
    fb::DataSet &ds = w->QueryContacts;
    QTest::mouseClick(w->DBNavigator->findChild<QToolButton *>("NavInsert"), Qt::LeftButton);
    QWidget *phone = openCell(w->DBGrid_contacts, "PHONE_WORK");
    ASSERT_TRUE(phone);
    typeKeys(phone, "+7 495 111-22-33");
    const QString nameless = QStringLiteral("ФИО не может быть пустым!");
    auto stored = [&] {
        return form->SelectStringP("select FIO || '/' || PHONE_WORK from CONTACTS where ID_CLIENT = ?", {a});
    };
    auto kept = [&] {
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(ds.state(), fb::DataSet::State::Insert);
        EXPECT_EQ(ds.fieldByName("PHONE_WORK").asString(), "+7 495 111-22-33");
        EXPECT_EQ(stored(), "");
    };
    // In the cell: its text goes into the row, and the window says why it
    // stays.
    ASSERT_EQ(QApplication::focusWidget(), phone);
    QTest::keyClick(phone, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !responder.texts().isEmpty(); }));
    EXPECT_EQ(responder.texts(), QStringList{nameless});
    kept();
    // Over the list, no cell open.
    QWidget *focus = QApplication::focusWidget();
    ASSERT_EQ(focus, w->DBGrid_contacts);
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_EQ(responder.texts(), (QStringList{nameless, nameless}));
    kept();
    // Named, Esc in the name's cell saves the row and closes the window.
    QWidget *name = openCell(w->DBGrid_contacts, "FIO");
    ASSERT_TRUE(name);
    typeKeys(name, QStringLiteral("Иванов"));
    QTest::keyClick(name, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }));
    EXPECT_EQ(responder.texts().size(), 2);
    EXPECT_EQ(stored(), QStringLiteral("Иванов/+7 495 111-22-33"));
}

// A user with viewing rights only who typed into the card (a phone) and
// leaves it, by any way, is told once that it was not stored; the card then
// shows what is stored.  Leaving without typing says nothing.
TEST_F(CardInputTest, ReadOnlyUserIsToldHisTypingIsNotStored)
{
    addClient("Alpha", 500);
    const int b = addClient("Beta", 600);
    addClient("Gamma", 700);
    form->ExecSQLP("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO, DO_EMAIL, DO_SMS) values "
                   "(gen_id(SEQ_CONTACTS, 1), ?, 'Петров', 1, 1)",
                   {b});
    form->ComboBox_CityChange();
    becomeViewingOnly();
    const QString refused = QStringLiteral("У вас есть права только на просмотр данных. Изменения не сохранены.");
    const QString exit = QStringLiteral("Вы уверены, что хотите закончить работу в программе Tarvolin?");
    struct Way {
        const char *name;
        bool contactCell;  // typed into the contact's phone cell, else the card's phone
        std::function<void(CardInputTest &)> leave;
        QStringList extra;  // questions after the message
    };
    const std::vector<Way> ways = {
        {"the detail view switch", false,
         [](CardInputTest &t) { QTest::mouseClick(t.form->toolButton("ToolButton_view"), Qt::LeftButton); }, {}},
        {"the next client", false,
         [](CardInputTest &t) { QTest::mouseClick(t.form->toolButton("ToolButton_next"), Qt::LeftButton); }, {}},
        {"the previous client", false,
         [](CardInputTest &t) { QTest::mouseClick(t.form->toolButton("ToolButton_prev"), Qt::LeftButton); }, {}},
        {"a contact cell and the detail view switch", true,
         [](CardInputTest &t) { QTest::mouseClick(t.form->toolButton("ToolButton_view"), Qt::LeftButton); }, {}},
        {"a contact cell and the next client", true,
         [](CardInputTest &t) { QTest::mouseClick(t.form->toolButton("ToolButton_next"), Qt::LeftButton); }, {}},
        {"the refresh (mode net)", false,
         [](CardInputTest &t) {
             t.form->SetToolButtonShown("ToolButton_refresh", true);
             QTest::mouseClick(t.form->toolButton("ToolButton_refresh"), Qt::LeftButton);
         },
         {}},
        {"closing the window", false, [](CardInputTest &t) { EXPECT_TRUE(t.form->close()); }, {exit}},
    };
    auto storedPhones = [&] {
        return form->SelectStringP("select coalesce(PHONE, '-') || '|' || (select coalesce(list(coalesce(PHONE_WORK, "
                                   "'-')), '') from CONTACTS where ID_CLIENT = ?) from CLIENTS where ID_CLIENT = ?",
                                   {b, b});
    };
    const QString before = storedPhones();
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {b}));
        if (!form->CardOnView())
            form->ToggleClientDetail();
        ASSERT_TRUE(form->CardOnView());
        // Nothing typed: leaving says nothing.
        responder.clear();
        QTest::mouseClick(form->toolButton("ToolButton_view"), Qt::LeftButton);
        EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {b}));
        form->ToggleClientDetail();
        ASSERT_TRUE(form->CardOnView());
        for (const QString &q : way.extra) {
            Q_UNUSED(q);
            responder.queue(dlg::Answer::Yes);
        }
        if (way.contactCell) {
            QWidget *cell = openCell(form->DBGrid_contacts, "PHONE_WORK");
            ASSERT_TRUE(cell);
            typeKeys(cell, "+7 495 000-00-01");
        } else {
            type(ctl<QLineEdit>("DBEdit_phone"), "+7 495 000-00-02");
        }
        way.leave(*this);
        QStringList expected{refused};
        expected += way.extra;
        EXPECT_EQ(responder.texts(), expected);
        // Titled as every read-only refusal is.
        ASSERT_FALSE(responder.shown.empty());
        EXPECT_EQ(responder.shown[0].title, QStringLiteral("Внимание!"));
        EXPECT_EQ(storedPhones(), before);
        if (QString(way.name) == "closing the window") {
            form.reset();
            break;
        }
        // Back on the client: the card shows what is stored.
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {b}));
        if (!form->CardOnView())
            form->ToggleClientDetail();
        EXPECT_EQ(ctl<QLineEdit>("DBEdit_phone")->text(), QString());
        EXPECT_FALSE(form->CardEditing());
    }
}

// A user with viewing rights only writes nothing that other workstations
// share, whatever window he works in: each command that would change the
// database gives the read-only message (or is not on offer), and the shared
// tables stay as they were (his own session and visit log aside).  The
// campaigns, gated by their own rights, are tested with the campaign
// windows; the tasks, reference lists, letters' rule, return address and
// envelope layouts in their own tests.
TEST_F(CardInputTest, ReadOnlyUserWritesNothingShared)
{
    addClient("Alpha", 500);
    const int b = addClient("Beta", 600);
    form->ExecSQLP("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO, DO_EMAIL, DO_SMS) values "
                   "(gen_id(SEQ_CONTACTS, 1), ?, 'Петров', 1, 1)",
                   {b});
    form->ExecSQLP("update CLIENTS set EMAIL = 'b@qz.test', SMTPREPLYCODE = '550', SMTPREPLYMESSAGE = '550 no such "
                   "user' where ID_CLIENT = ?",
                   {b});
    form->ComboBox_CityChange();
    becomeViewingOnly();
    const QString refused = QStringLiteral("У вас есть права только на просмотр данных. Изменения не сохранены.");
    auto onCard = [&] {
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {b}));
        if (!form->CardOnView())
            form->ToggleClientDetail();
        ASSERT_TRUE(form->CardOnView());
    };
    auto onList = [&] {
        if (form->CardOnView())
            form->ToggleClientDetail();
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {b}));
    };
    auto click = [](QWidget *w) {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton);
    };
    auto disabledThen = [&](const char *name, const std::function<void()> &handler) {
        QWidget *w = form->control(QString::fromLatin1(name));
        ASSERT_TRUE(w) << name;
        EXPECT_FALSE(w->isEnabled()) << name;
        handler();
    };
    std::unique_ptr<TContactsForm> contacts;
    struct Command {
        const char *window, *command;
        std::function<void()> setup;  // before the shared data is taken
        std::function<void()> run;
        int messages;  // read-only messages expected
    };
    const std::vector<Command> commands = {
        {"client list", "\"Добавить\"", onList, [&] { click(form->toolButton("ToolButton_add")); }, 1},
        {"client list", "\"Удалить\"", onList, [&] { click(form->toolButton("ToolButton_del")); }, 1},
        {"client list", "\"Очистить информацию об ошибке\"", onList,
         [&] { form->action("aClearEmailError")->trigger(); }, 1},
        {"client card", "name typed, Ctrl+S", onCard,
         [&] {
             auto *small = ctl<QLineEdit>("DBEdit_Short");
             small->selectAll();
             type(small, "Gamma");
             ctrlS(small);
         },
         1},
        {"client card", "phone typed, back to the list", onCard,
         [&] {
             type(ctl<QLineEdit>("DBEdit_phone"), "+7 000");
             click(form->toolButton("ToolButton_view"));
         },
         1},
        {"client card", "\"Добавить примечание\"", onCard, [&] { disabledThen("Button_AddNote", [&] { form->Button_AddNoteClick(); }); }, 1},
        {"client card", "attached file added, deleted", onCard,
         [&] {
             disabledThen("SpeedButton_FileAdd", [&] { form->SpeedButton_FileAddClick(); });
             disabledThen("SpeedButton_FileDelete", [&] { form->SpeedButton_FileDeleteClick(); });
         },
         2},
        {"client card", "task \"Добавить\"", onCard, [&] { disabledThen("BitBtn_task_add", [&] { form->BitBtn_task_addClick(); }); }, 1},
        {"card contacts", "\"+\"", onCard, [&] { click(form->control("DBNavigator_contacts_insert")); }, 1},
        {"card contacts", "\"-\"", onCard, [&] { click(form->control("DBNavigator1")); }, 1},
        {"card contacts", "cell typed, tick", onCard,
         [&] {
             QWidget *cell = openCell(form->DBGrid_contacts, "PHONE_WORK");
             ASSERT_TRUE(cell);
             typeKeys(cell, "+7 000");
             click(form->control("DBNavigator2"));
         },
         1},
        {"reply-code picker", "\"Редактировать\", \"Добавить\", \"Удалить\"", onList,
         [&] {
             qztest::ModalDriver driver;
             driver.thenAs<TWSelectEmailError>([](TWSelectEmailError *w) {
                 w->NEdit->trigger();
                 w->NAddClick();
                 w->DBGridEh1->setCurrentCell(0, 0);
                 w->NDeleteClick();
                 w->reject();
             });
             QString condition;
             ExecuteSelectEmailError(*form, form.get(), condition);
             EXPECT_TRUE(driver.done());
         },
         3},
        {"contact window (task card)", "\"+\", cell typed and tick, \"-\"; \"Выбрать\" picks",
         [&] {
             onList();
             ContactPickerClientId = b;
             contacts = std::make_unique<TContactsForm>(form.get());
             contacts->show();
             contacts->activateWindow();
             ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == contacts.get(); }));
         },
         [&] {
             click(contacts->DBNavigator->findChild<QToolButton *>("NavInsert"));
             QWidget *cell = openCell(contacts->DBGrid_contacts, "PHONE_WORK");
             ASSERT_TRUE(cell);
             typeKeys(cell, "+7 000");
             click(contacts->DBNavigator->findChild<QToolButton *>("NavPost"));
             click(contacts->DBNavigator->findChild<QToolButton *>("NavDelete"));
             click(contacts->Button1);
             EXPECT_EQ(PickedContactId,
                       form->SelectStringP("select ID_CONTACT from CONTACTS where ID_CLIENT = ?", {b}).toInt());
             contacts.reset();
         },
         3},
        {"\"Отображение данных\"", "OK (the settings row changed meanwhile on another workstation)",
         [&] {
             onList();
             form->ExecSQLP("update OPTIONS set CHARSET = 'windows-1251'", {});
         },
         [&] {
             qztest::ModalDriver driver;
             driver.thenAs<TCustTableForm>([](TCustTableForm *w) { QTest::mouseClick(w->BitBtn_Ok, Qt::LeftButton); });
             form->Config_CustTableClick();
             EXPECT_TRUE(driver.done());
         },
         0},
        {"start", "a caption of the additional fields missing in the settings row",
         [&] { form->ExecSQLP("update OPTIONS set FIELD1 = null", {}); },
         [&] {
             form->TableOptions.close();
             LoadUserFieldCaptions(form->TableOptions);
         },
         0},
    };
    for (const Command &c : commands) {
        SCOPED_TRACE(std::string(c.window) + ": " + c.command);
        if (c.setup)
            c.setup();
        const QString before = sharedData();
        responder.clear();
        c.run();  // every question answered Yes
        QApplication::processEvents();
        EXPECT_EQ(responder.texts(), QStringList(c.messages, refused));
        EXPECT_EQ(sharedData(), before);
    }
    // The administrator's commands are not on offer.
    for (const char *n : {"N_DeleteAll", "N_Users_PRM", "N_Server", "Config_SMTP", "Config_SMS", "Config_Messages",
                          "Config_sending", "BD_Import", "N_lists", "BD_template"})
        EXPECT_FALSE(form->action(QString::fromLatin1(n))->isVisible()) << n;
}

// "Добавить" under each filter of the list: the card shows the new client,
// and the filter's controls say the filter is off.
TEST_F(CardInputTest, AddUnderEachFilterShowsTheNewClient)
{
    form->ExecSQLP("insert into STAFFS (ID_STAFF, STAFF) values (2, 'Петров')", {});
    form->Fill_ComboBox_Filter();
    struct Filter {
        const char *name;
        std::function<void(CardInputTest &, int alpha)> on;
        std::function<void(CardInputTest &)> offShown;
    };
    const std::vector<Filter> filters = {
        {"note filter",
         [](CardInputTest &t, int alpha) {
             t.form->ExecSQLP("update CLIENTS set NOTE = 'особый' where ID_CLIENT = ?", {alpha});
             t.type(t.ctl<QLineEdit>("Filter_Note"), QStringLiteral("особый"));
             QTest::keyClick(t.ctl<QLineEdit>("Filter_Note"), Qt::Key_Return);
         },
         [](CardInputTest &t) { EXPECT_TRUE(t.ctl<QLineEdit>("Filter_Note")->text().isEmpty()); }},
        {"filter row",
         [](CardInputTest &t, int) {
             t.form->toolButton("ToolButton_EhlibFilter")->click();
             t.form->SetColumnFilterValue(*t.form->DBGrid1->FindColumnByName("NAME_SMALL"), "Alpha");
             t.form->DBGrid1->ApplyFilter();
         },
         [](CardInputTest &t) {
             EXPECT_FALSE(t.form->toolButton("ToolButton_EhlibFilter")->isChecked());
             EXPECT_FALSE(t.form->DBGrid1->FilterRowVisible());
             EXPECT_FALSE(t.form->DBGrid1->HasFilter());
         }},
        {"failed-mail filter",
         [](CardInputTest &t, int alpha) {
             t.form->ExecSQLP("insert into MASSMAILINGS (ID_MAILING) values (77)", {});
             t.form->ExecSQLP("insert into EMAILS (ID_EMAIL, ID_MAILING, ID_CLIENT, STATUS) values (1, 77, ?, 0)",
                              {alpha});
             t.form->SetMailErrorFilter("77");
         },
         [](CardInputTest &t) {
             EXPECT_FALSE(t.form->toolButton("BErrorsEMail")->isEnabled());
             EXPECT_TRUE(MailErrorFilterMailing.isEmpty());
         }},
        {"universal filter",
         [](CardInputTest &t, int) {
             TFilterField *f = ClientFilterDesc->FindField("NAME_SMALL");
             f->Active = true;
             f->Cmp1 = fcEqual;
             f->Value1 = "Alpha";
             t.form->ReapplyClientFilter();
         },
         [](CardInputTest &t) {
             EXPECT_FALSE(t.form->clientRowFilter);
             EXPECT_FALSE(ClientFilterDesc->AnyActive());
         }},
        {"bad-phone filter",
         [](CardInputTest &t, int alpha) {
             t.form->ExecSQLP("update CLIENTS set BAD_PHONE = 1 where ID_CLIENT = ?", {alpha});
             t.form->toolButton("ToolButton_BadPhone")->click();
         },
         [](CardInputTest &t) {
             EXPECT_FALSE(t.form->toolButton("ToolButton_BadPhone")->isChecked());
             EXPECT_FALSE(BadPhoneFilterOn);
         }},
        {"staff box on another user",
         [](CardInputTest &t, int alpha) {
             t.form->ExecSQLP("update CLIENTS set ID_STAFF = 2 where ID_CLIENT = ?", {alpha});
             auto *box = t.ctl<QComboBox>("ComboBox_staff");
             box->setCurrentIndex(box->findData(2));
         },
         [](CardInputTest &t) {
             EXPECT_EQ(t.ctl<QComboBox>("ComboBox_staff")->currentText(), TMainForm::AllItemText());
         }},
    };
    int n = 0;
    for (const Filter &f : filters) {
        SCOPED_TRACE(f.name);
        form->ExecSQLP("delete from EMAILS", {});
        form->ExecSQLP("delete from CLIENTS", {});
        const int alpha = addClient("Alpha", 1000 + n);
        addClient("Gamma", 2000 + n);
        form->ComboBox_CityChange();
        f.on(*this, alpha);
        ASSERT_EQ(form->QueryClients.recordCount(), 1);
        form->toolButton("ToolButton_add")->click();
        const int newest = form->SelectString("select max(ID_CLIENT) from CLIENTS").toInt();
        ASSERT_GT(newest, alpha);
        EXPECT_TRUE(form->CardOnView());
        EXPECT_EQ(form->QueryClients.fieldByName("ID_CLIENT").asInteger(), newest);
        EXPECT_EQ(form->QueryClients_Update.fieldByName("ID_CLIENT").asInteger(), newest);
        EXPECT_EQ(form->QueryClients.recordCount(), 3);
        f.offShown(*this);
        // What is typed now goes to the new client.
        type(ctl<QLineEdit>("DBEdit_Short"), "Новый");
        ctrlS(ctl<QLineEdit>("DBEdit_Short"));
        EXPECT_EQ(stored(newest, "NAME_SMALL"), QStringLiteral("Новый"));
        form->ToggleClientDetail();
        ++n;
    }
}

// A client list sorted by a title click stays in that order whenever its
// rows are read again: the universal filter applied and cleared, the filter
// boxes, "Обновить", a card saved.
TEST_F(CardInputTest, SortedClientListKeepsItsOrderWheneverItIsReadAgain)
{
    // The key order (INN) differs from the order of the names.
    addClient(QStringLiteral("Вишня"), 100);
    addClient(QStringLiteral("Айва"), 300);
    const int pear = addClient(QStringLiteral("Груша"), 200);
    addClient(QStringLiteral("банан"), 400);
    form->ComboBox_CityChange();
    TDBGridEh *grid = form->DBGrid1;
    TColumnEh *small = grid->FindColumnByName("NAME_SMALL");
    ASSERT_TRUE(small);
    QHeaderView *h = grid->horizontalHeader();
    static_cast<QAbstractItemView *>(grid)->scrollTo(grid->model()->index(0, small->LogicalIndex()));
    QApplication::processEvents();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(small->LogicalIndex()) + h->sectionSize(small->LogicalIndex()) / 2,
                             h->height() / 2));
    ASSERT_EQ(small->Title().SortMarker(), smAscEh);
    auto shown = [&] {
        QStringList names;
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            names << grid->model()->data(grid->model()->index(r, small->LogicalIndex())).toString();
        return names;
    };
    ASSERT_EQ(shown(), (QStringList{"Айва", "банан", "Вишня", "Груша"}));

    qztest::ModalDriver driver;
    const QString label = ClientFilterDesc->FindField("NAME_SMALL")->DisplayLabel;
    const std::pair<const char *, std::function<void()>> readings[] = {
        {"universal filter applied",
         [&] {
             driver.thenAs<TFilterDlg>([label](TFilterDlg *d) {
                 d->SrcList->findItems(label, Qt::MatchExactly).value(0)->setSelected(true);
                 d->IncludeBtnClick();
                 d->OKBtn->click();
             });
             driver.thenAs<TSetConditionDlg>([](TSetConditionDlg *ed) {
                 ed->CondCombo1->setEditText(QStringLiteral("а"));
                 ed->SubCheck1->setChecked(true);
                 ed->OKBtnClick();
             });
             form->toolButton("ToolButton_filter")->click();
         }},
        {"universal filter cleared",
         [&] {
             driver.thenAs<TFilterDlg>([](TFilterDlg *d) {
                 d->ExAllBtnClick();
                 d->OKBtn->click();
             });
             form->toolButton("ToolButton_filter")->click();
         }},
        {"filter boxes", [&] { form->ComboBox_CityChange(); }},
        {"Обновить", [&] { form->ToolButton_refreshClick(); }},
        {"card saved",
         [&] {
             ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {pear}));
             form->ToggleClientDetail();
             auto *edit = ctl<QLineEdit>("DBEdit_Short");
             edit->selectAll();
             type(edit, QStringLiteral("Абрикос"));
             ctrlS(edit);
             EXPECT_EQ(stored(pear, "NAME_SMALL"), QStringLiteral("Абрикос"));
             form->ToggleClientDetail();
         }},
    };
    for (const auto &[what, read] : readings) {
        SCOPED_TRACE(what);
        read();
        EXPECT_TRUE(driver.done());
        QApplication::processEvents();
        EXPECT_EQ(small->Title().SortMarker(), smAscEh);
        QStringList want = form->SelectString("select NAME_SMALL from CLIENTS where ID_CLIENT = " + QString::number(pear)) ==
                                   QStringLiteral("Абрикос")
                               ? QStringList{"Абрикос", "Айва", "банан", "Вишня"}
                               : QStringList{"Айва", "банан", "Вишня", "Груша"};
        if (form->clientRowFilter && ClientFilterDesc->AnyActive())
            want.removeAll(QStringLiteral("Вишня"));
        EXPECT_EQ(shown(), want);
    }
}

TEST_F(CardInputTest, WheelScrollsTheCardAndLeavesAnUnclickedDropDown)
{
    addClient("Alpha", 500);
    form->ComboBox_CityChange();
    form->ToggleClientDetail();
    QApplication::processEvents();
    auto *box = ctl<QComboBox>("DBLookupComboBox_country");
    ASSERT_GT(box->count(), 1);
    const int index = box->currentIndex();
    QScrollBar *bar = form->ScrollBoxClientDetail->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const int middle = bar->maximum() / 2;
    bar->setValue(middle);
    // Towards an item that exists.
    const int delta = index + 1 < box->count() ? -120 : 120;
    auto wheel = [&] {
        const QPoint at = box->rect().center();
        QWheelEvent e(at, box->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(box, &e);
    };
    wheel();
    EXPECT_EQ(box->currentIndex(), index);
    if (delta < 0) {
        EXPECT_GT(bar->value(), middle);
    } else {
        EXPECT_LT(bar->value(), middle);
    }
    // A clicked drop-down takes the wheel.
    QTest::mouseClick(box, Qt::LeftButton);
    QApplication::processEvents();
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    ASSERT_TRUE(box->hasFocus());
    wheel();
    EXPECT_NE(box->currentIndex(), index);
}

TEST_F(CardInputTest, CommandsThatStartNothingAreDisabled)
{
    addClient("Alpha", 500);
    form->ComboBox_CityChange();
    auto check = [&](const char *where) {
        SCOPED_TRACE(where);
        for (QToolButton *b : form->ToolBar_Ent->findChildren<QToolButton *>()) {
            auto *tb = dynamic_cast<TToolButton *>(b);
            if (tb && tb->isEnabled()) {
                EXPECT_TRUE(tb->HasCommand()) << tb->objectName().toStdString();
            }
        }
        for (QAction *a : form->menuBar()->findChildren<QAction *>()) {
            auto *ma = dynamic_cast<TMenuAction *>(a);
            if (ma && ma->isEnabled()) {
                EXPECT_TRUE(ma->HasCommand()) << ma->objectName().toStdString();
            }
        }
    };
    check("at start");
    form->PageControl1->setCurrentWidget(form->TabSheet_Task);
    check("tasks page");
    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    check("clients page");
    form->ToggleClientDetail();
    form->ToggleClientDetail();
    check("back from the card");
    EXPECT_TRUE(form->toolButton("ToolButton_add")->isEnabled());
    // Envelopes have their window: the command stays enabled.
    EXPECT_TRUE(form->toolButton("ToolButton_Envelop")->isEnabled());
    EXPECT_TRUE(form->action("Help_about")->isEnabled());
}

TEST_F(CardInputTest, ManualOpensTheFileBesideTheProgramOrSaysThereIsNone)
{
    QStringList opened;
    bool handler = true;
    OpenDocumentFile = [&](const QString &p, std::function<void()>) {
        opened << p;
        return handler;
    };
    form->action("N14")->trigger();
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.startsWith(QStringLiteral("Руководство пользователя не установлено")));
    const QString manual = ProgramFolder() + "qz_help.doc";
    QFile doc(manual);
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.close();
    responder.clear();
    form->action("N14")->trigger();
    EXPECT_EQ(opened, QStringList{manual});
    EXPECT_TRUE(responder.shown.empty());
    // No opener could be started: said at once, naming the file.
    handler = false;
    form->action("N14")->trigger();
    // The wording and the box of every other file nothing opens.
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_EQ(responder.shown[0].kind, dlg::Kind::Information);
    const QString notOpened = responder.shown[0].text;
    EXPECT_EQ(notOpened, QStringLiteral("Не удалось открыть руководство пользователя.\n\n") + FileWhereText(manual, false));
    EXPECT_TRUE(notOpened.contains(QStringLiteral("Нет программы, которая открыла бы его")));
    EXPECT_TRUE(notOpened.contains(QDir::toNativeSeparators(manual)));

    // The desktop's opener that started but opened nothing (it ends with an
    // error, or is killed) brings the same message once it has ended; one
    // that opens the manual leaves nothing to say.
    OpenDocumentFile = [](const QString &p, std::function<void()> n) { return StartDesktopOpener(p, std::move(n)); };
    qztest::FakeOpener opener(folder);
    using End = qztest::FakeOpener::End;
    for (const End end : {End::Fails, End::Crashes, End::Opens}) {
        SCOPED_TRACE(static_cast<int>(end));
        opener.set(end);
        opener.clear();
        responder.clear();
        form->action("N14")->trigger();
        EXPECT_TRUE(WaitForDesktopOpeners(30000));
        EXPECT_EQ(opener.started(), QStringList{QFileInfo(manual).absoluteFilePath()});
        EXPECT_EQ(responder.texts(), end == End::Opens ? QStringList() : QStringList{notOpened});
    }
    OpenDocumentFile = {};
}

TEST_F(CardInputTest, WindowFitsTheScreenAndTheCardShowsEachFieldOnce)
{
    for (bool onePage : {true, false}) {
        SCOPED_TRACE(onePage ? "one page" : "tabs");
        form->LayOutCard(onePage);
        form->PageControl3->setCurrentWidget(form->BlankSheet);
        const QSize min = form->minimumSizeHint().expandedTo(form->minimumSize());
        EXPECT_LE(min.width(), 1280);
        EXPECT_LE(min.height(), 800 - 60);
        // Every editor of the main fields, the addresses and the requisites
        // is on the card once, with one label of its own.
        for (const char *editor : {"DBEdit_INN", "DBEdit_phone", "DBLookupComboBox_city", "EOKRUG", "EDISTRICT", "EMETRO2",
                                   "EU_POSTINDEX", "EU_CITY", "EU_OKRUG", "EU_DISTRICT", "EU_METRO", "EU_ADDRESS",
                                   "DBEdit_dop1", "DBDateTimeEditEh1"})
            EXPECT_FALSE(form->control(QString::fromLatin1(editor))->isHidden()) << editor;
        EXPECT_TRUE(ctl<QWidget>("Panel_spare")->isAncestorOf(ctl<QWidget>("DBEdit_Metro")));
        QStringList metro;
        for (QLabel *l : form->BlankSheet->findChildren<QLabel *>())
            if (l->text() == QStringLiteral("Метро") && !ctl<QWidget>("Panel_spare")->isAncestorOf(l))
                metro << l->objectName();
        EXPECT_EQ(metro, (QStringList{"LMETRO", "LU_METRO"}));
    }
    // The tab layout: the main fields on the first tab, the requisites on
    // theirs.
    EXPECT_EQ(form->PageControl_detail_all->currentWidget(), form->control("TabSheet_main"));
    EXPECT_TRUE(form->control("TabSheet_main")->isAncestorOf(ctl<QWidget>("DBEdit_INN")));
    EXPECT_TRUE(form->control("TabSheet_Rekvizit")->isAncestorOf(ctl<QWidget>("EC_INN2")));
    EXPECT_TRUE(form->control("TabSheet_dop")->isAncestorOf(ctl<QWidget>("DBEdit_dop1")));
    // Back to one page: the blocks are in the summary again.
    form->LayOutCard(true);
    EXPECT_TRUE(form->TabSheet_SUMMARY->isAncestorOf(ctl<QWidget>("DBEdit_INN")));
    EXPECT_TRUE(form->TabSheet_SUMMARY->isAncestorOf(ctl<QWidget>("Panel_contacts")));
    EXPECT_EQ(form->PageControl_Total_Cont_Dop_Attach->currentWidget(), form->control("Panel_contacts"));
    // The history shows the page whose tab is on view.
    EXPECT_TRUE(form->PageControl_History->isTabVisible(form->PageControl_History->currentIndex()));
    // The client grid: every client column once.
    QSet<QString> fields;
    for (int c = 0; c < form->DBGrid1->Columns().Count(); ++c)
        fields.insert(form->DBGrid1->Columns()[c]->FieldName().toUpper());
    EXPECT_EQ(form->DBGrid1->Columns().Count(), 60);
    EXPECT_EQ(fields.size(), 60);
    for (const char *f : {"F_OKRUG", "U_CITY", "U_ADDRESS", "C_INN", "C_BANK", "C_RS"})
        EXPECT_TRUE(fields.contains(QString::fromLatin1(f))) << f;
    // Columns open wide enough for their titles.
    for (auto [grid, field, title] :
         {std::tuple{form->DBGridEh_tasks, "calc_num_task", "Номер задачи"}, {form->DBGrid1, "INN", "Уникальный номер"},
          {form->DBGrid1, "POSTINDEX", "Почтовый индекс"}}) {
        TColumnEh *col = grid->FindColumnByName(QString::fromLatin1(field));
        ASSERT_TRUE(col) << field;
        EXPECT_GE(col->Width(), QFontMetrics(grid->TitleFont()).horizontalAdvance(QString::fromUtf8(title))) << field;
    }
    // No scroll area around the whole window.
    EXPECT_FALSE(qobject_cast<QScrollArea *>(form->centralWidget()));
}

TEST_F(CardInputTest, QtButtonsSpeakRussian)
{
    ASSERT_TRUE(InstallRussianUi(*QCoreApplication::instance()));
    QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), QStringLiteral("Да"));
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), QStringLiteral("Нет"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove('&'), QStringLiteral("Отмена"));
    // The kind of a folder in the file dialogs' lists, which Qt's own
    // catalogue lacks.
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
              QStringLiteral("Папка"));
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Drive"), QStringLiteral("Диск"));
    // What the catalogue has stays its own.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
}

}  // namespace

// A read-only user: Ctrl+S says once that nothing is saved, the attached
// files cannot be added or deleted, and without the export right the
// spreadsheet button is gone.
TEST_F(CardInputTest, ReadOnlyUserMeetsOneTrueMessageOnEveryPath)
{
    const int a = addClient("Alpha", 500);
    form->ComboBox_CityChange();
    UsersPrm = 1;
    CurrentStaffId = 5;
    CurrentStaffName = QStringLiteral("Гость");
    RightReadOnly = true;
    RightCanExcel = false;
    form->ApplyRights();
    QApplication::processEvents();
    form->ToggleClientDetail();
    responder.clear();
    const QString refused = QStringLiteral("У вас есть права только на просмотр данных. Изменения не сохранены.");
    auto *small = ctl<QLineEdit>("DBEdit_Short");
    small->selectAll();
    type(small, "Beta");
    ctrlS(small);
    EXPECT_EQ(responder.texts(), QStringList{refused});
    EXPECT_EQ(stored(a, "NAME_SMALL"), "Alpha");
    EXPECT_EQ(small->text(), "Alpha");  // the card shows what is stored
    // Attachments: the buttons are disabled and the commands refuse.
    for (const char *n : {"SpeedButton_FileAdd", "SpeedButton_FileDelete"}) {
        auto *b = ctl<QToolButton>(n);
        ASSERT_TRUE(b) << n;
        EXPECT_FALSE(b->isEnabled()) << n;
    }
    responder.clear();
    form->SpeedButton_FileAddClick();
    form->SpeedButton_FileDeleteClick();
    EXPECT_EQ(responder.texts(), (QStringList{refused, refused}));
    EXPECT_EQ(form->SelectStringP("select count(*) from CLIENT_FILES", {}).toInt(), 0);
    // The spreadsheet export: hidden on the tool bar and refused elsewhere.
    form->ToggleClientDetail();
    QApplication::processEvents();
    EXPECT_FALSE(form->ToolButtonShown("ToolButton_ExportToExcel"));
    EXPECT_FALSE(form->toolButton("ToolButton_ExportToExcel")->isVisible());
    EXPECT_FALSE(form->action("BD_Export")->isVisible());
    responder.clear();
    form->ToolButton_ExportToExcelClick();
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.startsWith(QStringLiteral("Экспорт запрещен")));
}

// Letters typed into the unique number are refused where they are typed:
// the number saves with the one message that it is saved.
TEST_F(CardInputTest, UniqueNumberTakesDigitsOnly)
{
    const int a = addClient("Alpha", 500);
    form->ComboBox_CityChange();
    form->ToggleClientDetail();
    responder.clear();
    auto *inn = ctl<QLineEdit>("DBEdit_INN");
    ASSERT_FALSE(inn->isReadOnly());
    inn->selectAll();
    type(inn, "12abc");
    EXPECT_EQ(inn->text(), "12");
    ctrlS(inn);
    EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("Данные сохранены!")});
    EXPECT_EQ(stored(a, "INN"), "12");
}

// The card's first page after "Добавить"; the tab "Задачи" shows its four
// buttons once.
TEST_F(CardInputTest, AddOpensTheFirstTabAndTaskButtonsShowOnce)
{
    addClient("Alpha", 500);
    form->ComboBox_CityChange();
    form->LayOutCard(false);
    form->ToggleClientDetail();
    form->PageControl_detail_all->setCurrentWidget(form->control("TabSheet_tasks"));
    QApplication::processEvents();
    int shown = 0;
    for (QPushButton *b : form->control("TabSheet_tasks")->findChildren<QPushButton *>())
        if (b->isVisible())
            ++shown;
    EXPECT_EQ(shown, 4);
    form->ToggleClientDetail();
    form->PageControl_detail_all->setCurrentWidget(form->control("TabSheet_contacts"));
    QTest::mouseClick(form->toolButton("ToolButton_add"), Qt::LeftButton);
    EXPECT_TRUE(form->CardOnView());
    EXPECT_EQ(form->PageControl_detail_all->currentWidget(), form->control("TabSheet_main"));
}

// At 1280 pixels every button of the main tool bar is on it (none behind
// the overflow); "Обновить" is not there in mode "loc".
TEST_F(CardInputTest, ToolBarShowsEveryButtonAt1280)
{
    ASSERT_EQ(DatabaseMode, "loc");
    form->resize(1280, 800);
    QApplication::processEvents();
    ASSERT_LE(form->width(), 1280);
    EXPECT_FALSE(form->ToolButtonShown("ToolButton_refresh"));
    EXPECT_FALSE(form->toolButton("ToolButton_refresh")->isVisible());
    QStringList hidden;
    for (QToolButton *b : form->ToolBar_Ent->findChildren<QToolButton *>())
        if (dynamic_cast<TToolButton *>(b) && form->ToolButtonShown(b->objectName()) &&
            (!b->isVisible() || b->geometry().right() >= form->ToolBar_Ent->width()))
            hidden << b->objectName();
    EXPECT_TRUE(hidden.isEmpty()) << hidden.join(", ").toStdString();
    // In mode "net" too, with "Обновить".
    form->SetToolButtonShown("ToolButton_refresh", true);
    QApplication::processEvents();
    hidden.clear();
    for (QToolButton *b : form->ToolBar_Ent->findChildren<QToolButton *>())
        if (dynamic_cast<TToolButton *>(b) && form->ToolButtonShown(b->objectName()) &&
            (!b->isVisible() || b->geometry().right() >= form->ToolBar_Ent->width()))
            hidden << b->objectName();
    EXPECT_TRUE(hidden.isEmpty()) << hidden.join(", ").toStdString();
}

// At 1280 pixels the tasks page's filter boxes show their texts whole (the
// long "all" item included) and the row stays within the window; the card's
// nine group tabs lie side by side, each caption whole, with no scrolling.
TEST_F(CardInputTest, TaskBoxesAndCardTabsShowTheirTextsWholeAt1280)
{
    form->resize(1280, 800);
    form->PageControl1->setCurrentWidget(form->TabSheet_Task);
    QApplication::processEvents();
    ASSERT_LE(form->width(), 1280);
    for (const char *n : {"ComboBox_TaskType", "ComboBox_TaskGoal", "ComboBox_TaskStaff", "ComboBox_TaskStatus"}) {
        auto *box = ctl<QComboBox>(n);
        ASSERT_TRUE(box && box->isVisible()) << n;
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        opt.editable = box->isEditable();
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
        QStringList texts{box->currentText()};
        if (box->findText(TMainForm::AllItemText()) >= 0)
            texts << TMainForm::AllItemText();
        for (const QString &t : texts)
            EXPECT_LE(box->fontMetrics().horizontalAdvance(t), field.width()) << n << ": " << t.toStdString();
        EXPECT_LE(box->mapTo(form.get(), QPoint(box->width(), 0)).x(), form->width()) << n;
    }
    for (const char *n : {"DBDateTimeEditEh_from", "DBDateTimeEditEh_to"}) {
        auto *d = ctl<QWidget>(n);
        ASSERT_TRUE(d && d->isVisible()) << n;
        EXPECT_LE(d->mapTo(form.get(), QPoint(d->width(), 0)).x(), form->width()) << n;
    }

    form->PageControl1->setCurrentWidget(form->FirmsSheet);
    form->LayOutCard(false);
    form->PageControl3->setCurrentWidget(form->BlankSheet);
    QApplication::processEvents();
    QTabBar *bar = form->PageControl_detail_all->tabBar();
    int shown = 0;
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i))
            continue;
        ++shown;
        const QRect r = bar->tabRect(i);
        EXPECT_GE(r.left(), 0) << bar->tabText(i).toStdString();
        EXPECT_LE(r.right(), bar->width()) << bar->tabText(i).toStdString();
        EXPECT_GE(r.width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i))) << bar->tabText(i).toStdString();
    }
    EXPECT_EQ(shown, 9);
    form->LayOutCard(true);
}

// The tasks page's date editors: the calendar marks today, an empty editor
// stays empty until a day is chosen, and the "по" calendar lies wholly on
// the screen.
TEST_F(CardInputTest, TaskDateCalendarsMarkTodayAndStayOnScreen)
{
    form->PageControl1->setCurrentWidget(form->TabSheet_Task);
    QApplication::processEvents();
    auto *to = ctl<QDateEdit>("DBDateTimeEditEh_to");
    ASSERT_EQ(to->date(), to->minimumDate());
    to->setFocus();
    QTest::mouseClick(to, Qt::LeftButton, {}, QPoint(to->width() - 6, to->height() / 2));
    QApplication::processEvents();
    QCalendarWidget *cal = to->calendarWidget();
    ASSERT_TRUE(cal && cal->isVisible());
    const QDate today = QDate::currentDate();
    EXPECT_EQ(cal->selectedDate(), today);
    EXPECT_EQ(cal->dateTextFormat(today).fontWeight(), QFont::Bold);
    EXPECT_EQ(to->date(), to->minimumDate());  // shown, not chosen
    const QRect room = cal->window()->screen()->availableGeometry();
    EXPECT_TRUE(room.contains(cal->window()->frameGeometry()))
        << cal->window()->frameGeometry().x() << "," << cal->window()->frameGeometry().width();
    QApplication::activePopupWidget()->close();
    EXPECT_EQ(to->date(), to->minimumDate());
}

// A client whose name is 250 characters without a blank, made the current
// row with the keyboard, and captions of the user fields as long: the main
// window keeps its width (at most 1280 px) in the list and on the card; the status bar and
// the card show the name cut, the whole of it in their hints.
TEST_F(CardInputTest, LongNamesAndCaptionsKeepTheWindowOnTheScreen)
{
    const QString name = QString(250, QChar(u'Ж'));
    addClient("Alpha", 500);
    const int id = addClient("Beta", 600);
    form->ExecSQLP("update CLIENTS set NAME_SMALL = ?, NAME = ? where ID_CLIENT = ?", {name, name, id});
    form->ComboBox_CityChange();
    QApplication::processEvents();
    const int usual = form->width();
    ASSERT_LE(usual, 1280);
    form->DBGrid1->setFocus();
    QTest::keyClick(form->DBGrid1, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(form->DBGrid1, Qt::Key_Down);
    QApplication::processEvents();
    ASSERT_EQ(form->QueryClients.fieldByName("NAME_SMALL").asString(), name);
    auto *panel = qobject_cast<ElidedLabel *>(form->StatusBar->panel(0));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->text(), name);
    EXPECT_TRUE(panel->isElided());
    EXPECT_EQ(panel->toolTip(), name);
    EXPECT_LE(form->minimumSizeHint().width(), usual);
    EXPECT_EQ(form->width(), usual);

    // The card of that client, and the user fields' captions as long.
    const auto saved = CustomFieldCaptions;
    for (QString &c : CustomFieldCaptions)
        c = name;
    form->ApplyMainFormCaptions();
    form->ToggleClientDetail();
    QApplication::processEvents();
    auto *head = ctl<ElidedLabel>("Label_NameClient");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->text(), name);
    EXPECT_EQ(head->toolTip(), name);
    for (const char *label : {"Label_dop1", "Label_number6", "Label_date4", "LabelList1Blank", "LabelLevelBlank"}) {
        auto *l = ctl<ElidedLabel>(label);
        ASSERT_NE(l, nullptr) << label;
        EXPECT_EQ(l->text(), name) << label;
    }
    EXPECT_LE(form->minimumSizeHint().width(), usual);
    EXPECT_EQ(form->width(), usual);
    form->LayOutCard(true);
    QApplication::processEvents();
    EXPECT_LE(form->minimumSizeHint().width(), usual);
    EXPECT_EQ(form->width(), usual);
    CustomFieldCaptions = saved;
}
