// The client import through the main window's command on a database made
// from the template: reference rules, duplicate policies, a hostile file, a
// stop in the middle and files that cannot be imported.
#include "clients_fixture.h"
#include "modal_driver.h"

#include "cp1251.h"
#include "globals.h"
#include "importengine.h"
#include "importform.h"
#include "importprogress.h"
#include "mainform.h"
#include "startup.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>

#include <map>

namespace {

using qztest::ModalDriver;

struct Options {
    bool titleRow = true;
    bool autoNumber = true;
    bool anyField = true;
    bool nameCityAddress = true;
    const char *policy = "RadioButton_no_import";
};

// Each test gets a program folder holding a writable copy of the template database and a main
// window opened through StartUp; TearDown undoes this in reverse order.
class ImportTest : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, folder + "/qz-demo.FDB"));
        // The owner read and write bits are set explicitly, so the copy can be written whatever
        // the template file's permissions were.
        QFile::setPermissions(folder + "/qz-demo.FDB", QFile::ReadOwner | QFile::WriteOwner);
        AutoInn = true;
        // StartUp reports failure through its dialogs rather than through code, so success is
        // judged by a non-null window, and the captured messages are printed when it is null.
        int code = -1;
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        // Messages shown while starting are dropped, so each test indexes responder.shown from its
        // own first message.
        responder.clear();
    }
    void TearDown() override
    {
        // ImportForm is a global, deleted here whether or not the test opened it; deleting a null
        // pointer does nothing.
        delete ImportForm;
        if (form) {
            form->hide();
            form.reset();
        }
        // The global Startup value goes back to its default, so the next test's StartUp does not
        // see this one's.
        Startup = {};
        // The program is shut down before the base fixture's teardown, the reverse of SetUp.
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    // Writes raw bytes. The QFile closes when it leaves scope, so the content is on disk before
    // the path is returned and the import opens it. A failed open is only a non-fatal expectation.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Text goes through toCp1251, the encoding the importer reads; the stray-byte checks in the
    // hostile-file test depend on it.
    QString writeText(const QString &name, const QString &text) { return writeFile(name, toCp1251(text)); }
    // Clicks only when the state differs, so each change runs through the form's own click
    // handlers. The point at x=8 lands on the indicator, not the label. A checked radio button is
    // left alone.
    static void setChecked(QAbstractButton *b, bool on)
    {
        if (b->isChecked() != on)
            QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
    }
    // Runs the menu command: the import window picks the file, maps the
    // keys to columns and sets the options; then the run.
    void runImport(const QString &path, const std::map<QString, int> &mapping, const Options &o = {},
                   const std::function<void(TImportForm *)> &beforeStart = {})
    {
        // The driver is armed before the action fires. done() afterwards checks that the callback
        // ran, so an import window that never opened fails the test.
        ModalDriver driver;
        driver.thenAs<TImportForm>([&](TImportForm *f) {
            // The file chooser is replaced by the given path. Browse reads the file and fills
            // ColumnItems, so the mapping below has to come after it.
            f->chooseFile = [path] { return path; };
            QTest::mouseClick(f->Button_browse, Qt::LeftButton);
            for (const auto &[key, column] : mapping)
                f->SetRowValue(f->RowOfKey(key), f->ColumnItems.value(column));
            setChecked(f->CheckBox1, o.titleRow);
            setChecked(f->CheckBox_inn, o.autoNumber);
            setChecked(f->CheckBox2, o.anyField);
            setChecked(f->CheckBox_Name_City_addr, o.nameCityAddress);
            // The policy's radio button is looked up by its object name.
            setChecked(f->findChild<QRadioButton *>(QString::fromLatin1(o.policy)), true);
            // Runs after every option is set and just before Start; the vanished-file case uses it
            // to delete the chosen file.
            if (beforeStart)
                beforeStart(f);
            QTest::mouseClick(f->Button_start, Qt::LeftButton);
        });
        // Fires the menu action itself, so the run takes the same path as a user's.
        form->action("BD_Import")->trigger();
        EXPECT_TRUE(driver.done());
    }
    QString str(const QString &sql, const QVariantList &params = {}) { return form->SelectStringP(sql, params); }
    // toInt of a NULL or non-numeric result gives 0.
    int num(const QString &sql, const QVariantList &params = {}) { return str(sql, params).toInt(); }
    QVariantList row(const QString &sql, const QVariantList &params = {})
    {
        return form->SelectRowP(sql, params).toList();
    }
    // The id is drawn from SEQ_CLIENTS first and inserted explicitly, so the caller knows it.
    // Staff 1 and type 5 are fixed, and the legal city is set equal to the actual city.
    int addClient(const QString &small, const QString &name, double inn, const QString &email, const QString &phone,
                  int city, const QString &address)
    {
        const int id = num("select next value for SEQ_CLIENTS from rdb$database");
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, EMAIL, PHONE, ID_CITY, ADDRESS, ID_STAFF, "
                       "ID_TYPE, U_ID_CITY) values (?, ?, ?, ?, ?, ?, ?, ?, 1, 5, ?)",
                       {id, small, name, inn, email, phone, city, address, city});
        return id;
    }
    int addCity(const QString &name)
    {
        const int id = num("select next value for SEQ_CITIES from rdb$database");
        form->ExecSQLP("insert into CITIES (ID_CITY, CITY) values (?, ?)", {id, name});
        return id;
    }
    // Empty when nothing was shown; after a run, the last message is the summary or the error.
    QString lastMessage() const { return responder.shown.empty() ? QString() : responder.shown.back().text; }
    // Checks the state the program must get back after any ending of a run: the running flag is
    // down, the window and the import action are enabled, and the progress window is hidden. The
    // global ClientCount and status bar panel 1 must match a fresh count of CLIENTS; the panel
    // text ends in three spaces.
    void expectRestored()
    {
        EXPECT_FALSE(ImportRunning);
        EXPECT_TRUE(form->isEnabled());
        EXPECT_FALSE(ProgressForm && ProgressForm->isVisible());
        EXPECT_TRUE(form->action("BD_Import")->isEnabled());
        const int all = num("select count(*) from CLIENTS");
        EXPECT_EQ(ClientCount, all);
        EXPECT_EQ(form->StatusBar->panelText(1), QStringLiteral("Клиентов: %1   ").arg(all));
    }

    std::unique_ptr<TMainForm> form;
};

TEST_F(ImportTest, ReferenceValuesAreFoundOrAddedByTheirRules)
{
    const int moscow = addCity(QString::fromUtf8("Москва"));
    // Bound to %1 below. Бета's row appends "X", making 31 characters, while Гамма's uses the 30
    // as they are.
    const QString c31 = QString::fromUtf8("Тридцать-один-символ-в-городе1");  // 30 characters
    ASSERT_EQ(c31.size(), 30);
    const QString file = QString::fromUtf8(
        "ИНН;Краткое;Email;Страна;Регион;Город;Адрес;Вид;Уровень;Ответственный;Список1;Список2;Список3;Округ;"
        "Район;Метро;ЮрГород;ЮрОкруг;ЮрМетро;Дата1;Число1;Примечание\r\n"
        "777;Альфа;Info@Mail.RU;Кот-д'Ивуар;Север;москва;Ленина 1;Торговля;Партнер;Иванов И.;Л1;Л2;Л3;ЦАО;"
        "Арбат;Смоленская;москва;цао;Смоленская;01.02.2024;12,5;Заметка\r\n"
        "\r\n"
        ";Бета;;Кот-д'Ивуар;;%1X;;;;;;;;;;;Тверь;;;;;\r\n"
        ";Гамма;;;;%1;;;;;;;;;;;тверь;;;;;\r\n"
        ";Дельта;;;;Тверь;;;;;;;;;;;;;;;;\r\n"
        ";Эпсилон;;;;Тверь;;;;Иванов И.;;;;;;;;;;;;\r\n"
        ";Плохая дата;;;;Псков;;;;;;;;;;;;;;32.13.2020;;\r\n"
        ";Пусто\r\n").arg(c31);
    const QString path = writeText("clients.csv", file);
    std::map<QString, int> mapping;
    // Keys are listed in the file's column order, so key i maps to column i, 22 in all. The
    // Уровень column goes to id_list4, which the checks below read back through LEVELS.
    const char *keys[] = {"inn",     "name_small", "email",   "id_country", "id_region", "id_city",    "address", "ID_Type",
                          "id_list4", "ID_Staff",  "id_list1", "id_list2",  "id_list3",  "id_okrug",   "id_district",
                          "id_metro", "u_id_city", "u_id_okrug", "u_id_metro", "date1",    "Number1",    "note"};
    for (int i = 0; i < static_cast<int>(std::size(keys)); ++i)
        mapping[QString::fromLatin1(keys[i])] = i;
    // Default options: a title row, automatic numbers, both match rules and the skip policy.
    runImport(path, mapping);

    // The close-the-file warning always comes first and the summary last.
    ASSERT_GE(responder.shown.size(), 2u);
    EXPECT_EQ(responder.shown[0].text,
              QString::fromUtf8("Если импортируемый файл сейчас открыт ещё в другой программе, то его необходимо закрыть!"));
    const QString end = lastMessage();
    EXPECT_TRUE(end.startsWith(QString::fromUtf8("Импортирование закончено!\r\nКоличество добавленных клиентов: 6")))
        << end.toStdString();
    // The skipped count is left out of the summary when nothing was skipped.
    EXPECT_FALSE(end.contains(QString::fromUtf8("отброшенных")));
    EXPECT_TRUE(end.contains(QString::fromUtf8("строка 8: значение поля «Дополнительная дата 1» «32.13.2020» не является датой")))
        << end.toStdString();
    expectRestored();

    // Automatic numbers: every unique number is its client's id.
    EXPECT_EQ(num("select count(*) from CLIENTS"), 6);
    // Альфа's file gives 777, yet its INN equals its ID_CLIENT, because automatic numbering
    // overrides the file's number.
    EXPECT_EQ(num("select count(*) from CLIENTS where INN is distinct from ID_CLIENT"), 0);

    // Every join is inner, so a missing reference row yields no row and the size check fails.
    const QVariantList a = row("select c.EMAIL, ci.CITY, c.U_ID_CITY, co.COUNTRY, t.TYPE, t.TYPE2, l.NAME, s.STAFF, c.STAFF, "
                               "c.DATE1, c.NUMBER1, c.NOTE, o.OKRUG, c.U_ID_OKRUG, c.ID_OKRUG, c.DATE_REC, m.METRO, c.U_ID_METRO "
                               "from CLIENTS c join CITIES ci on ci.ID_CITY = c.ID_CITY "
                               "join COUNTRY co on co.ID_COUNTRY = c.ID_COUNTRY join TYPES t on t.ID_TYPE = c.ID_TYPE "
                               "join LEVELS l on l.ID_LEVEL = c.ID_LEVEL join STAFFS s on s.ID_STAFF = c.ID_STAFF "
                               "join OKRUG o on o.ID_OKRUG = c.ID_OKRUG join METRO m on m.ID_METRO = c.ID_METRO "
                               "where c.NAME_SMALL = ?",
                               {QString::fromUtf8("Альфа")});
    ASSERT_EQ(a.size(), 18);
    // Only the Latin letters are lowered.
    EXPECT_EQ(a[0].toString(), QString::fromUtf8("info@mail.ru"));
    EXPECT_EQ(a[1].toString(), QString::fromUtf8("москва"));  // the actual city: exact
    EXPECT_EQ(a[2].toInt(), moscow);                          // the legal city: without regard to case
    EXPECT_EQ(a[3].toString(), QString::fromUtf8("Кот-д'Ивуар"));
    EXPECT_EQ(a[4].toString(), QString::fromUtf8("Торговля"));
    // A type made by the run gets the file's value in both TYPE and TYPE2.
    EXPECT_EQ(a[5].toString(), QString::fromUtf8("Торговля"));
    EXPECT_EQ(a[6].toString(), QString::fromUtf8("Партнер"));
    EXPECT_EQ(a[7].toString(), QString::fromUtf8("Иванов И."));
    EXPECT_EQ(a[8].toString(), QString::fromUtf8("Иванов И."));  // a staff member made by the run
    EXPECT_EQ(a[9].toDate(), QDate(2024, 2, 1));
    EXPECT_DOUBLE_EQ(a[10].toDouble(), 12.5);
    EXPECT_EQ(a[11].toString(), QString::fromUtf8("Заметка"));
    EXPECT_EQ(a[12].toString(), QString::fromUtf8("ЦАО"));
    EXPECT_EQ(a[13].toInt(), a[14].toInt());  // "цао" found "ЦАО"
    // DATE_REC is the day of the run.
    EXPECT_EQ(a[15].toDate(), QDate::currentDate());
    // The legal metro resolves to the same row as the actual metro, since both are named
    // Смоленская.
    EXPECT_EQ(a[17].toInt(), num("select ID_METRO from CLIENTS where NAME_SMALL = ?", {QString::fromUtf8("Альфа")}));

    // A country named twice is made once; a city name of 31 characters is
    // cut to 29, one of 30 stays whole; "Тверь" and "тверь" of the legal
    // city are one row; a city named by several rows is made once.
    EXPECT_EQ(num("select count(*) from COUNTRY where COUNTRY = ?", {QString::fromUtf8("Кот-д'Ивуар")}), 1);
    // "%1X" is 31 characters, and the first 29 are stored.
    EXPECT_EQ(str("select ci.CITY from CLIENTS c join CITIES ci on ci.ID_CITY = c.ID_CITY where c.NAME_SMALL = ?",
                  {QString::fromUtf8("Бета")}),
              c31.left(29));
    EXPECT_EQ(str("select ci.CITY from CLIENTS c join CITIES ci on ci.ID_CITY = c.ID_CITY where c.NAME_SMALL = ?",
                  {QString::fromUtf8("Гамма")}),
              c31);
    // Бета's legal city made "Тверь", Гамма's "тверь" found it without regard to case, and
    // Дельта's actual city found it exactly, so only one row exists.
    EXPECT_EQ(num("select count(*) from CITIES where CITY = ?", {QString::fromUtf8("Тверь")}), 1);
    EXPECT_EQ(num("select count(distinct U_ID_CITY) from CLIENTS where NAME_SMALL in (?, ?)",
                  {QString::fromUtf8("Бета"), QString::fromUtf8("Гамма")}),
              1);
    // Дельта and Эпсилон both name Тверь as their actual city.
    EXPECT_EQ(num("select count(*) from CLIENTS c join CITIES ci on ci.ID_CITY = c.ID_CITY where ci.CITY = ?",
                  {QString::fromUtf8("Тверь")}),
              2);
    // A staff member found, not made: the client's STAFF stays empty.
    EXPECT_EQ(num("select count(*) from STAFFS where STAFF = ?", {QString::fromUtf8("Иванов И.")}), 1);
    // Альфа's row made Иванов И., so for Эпсилон the staff member is found. Compare column 8 of
    // Альфа above, which holds the name because the run made it.
    EXPECT_EQ(str("select coalesce(STAFF, '-') from CLIENTS where NAME_SMALL = ?", {QString::fromUtf8("Эпсилон")}), "-");
    // The row with a bad date is left out; the city it made stays.
    EXPECT_EQ(num("select count(*) from CLIENTS where NAME_SMALL = ?", {QString::fromUtf8("Плохая дата")}), 0);
    // The reference value is added before the row is refused, and it is not taken back.
    EXPECT_EQ(num("select count(*) from CITIES where CITY = ?", {QString::fromUtf8("Псков")}), 1);
    // Empty values point at the no-information rows.
    const QVariantList empty = row("select ID_COUNTRY, ID_REGION, ID_CITY, ID_TYPE, ID_LEVEL, ID_STAFF, ID_LIST1, ID_LIST2, "
                                   "ID_LIST3, ID_OKRUG, ID_DISTRICT, ID_METRO, U_ID_CITY, U_ID_OKRUG, U_ID_DISTRICT, U_ID_METRO "
                                   "from CLIENTS where NAME_SMALL = ?",
                                   {QString::fromUtf8("Пусто")});
    // All 16 reference ids of a row that gives nothing are 1.
    ASSERT_EQ(empty.size(), 16);
    for (const QVariant &v : empty)
        EXPECT_EQ(v.toInt(), 1);
    // The filter boxes know the new city.
    auto *box = form->controlAs<QComboBox>("ComboBox_City");
    ASSERT_TRUE(box);
    EXPECT_GE(box->findText(QString::fromUtf8("Тверь")), 0);
}

TEST_F(ImportTest, DuplicatesAreSkippedAskedAboutOrReplaced)
{
    // Two existing clients in Москва, with numbers 500 and 600.
    const int moscow = addCity(QString::fromUtf8("Москва"));
    const int alpha = addClient(QString::fromUtf8("Альфа"), QString::fromUtf8("Альфа ООО"), 500, "a@x.ru", "111", moscow,
                                QString::fromUtf8("Ленина 1"));
    const int vega = addClient(QString::fromUtf8("Вега"), QString(), 600, "v@x.ru", "222", moscow, QString::fromUtf8("Мира 2"));
    const std::map<QString, int> mapping = {{"inn", 0}, {"name_small", 1}, {"name", 2}, {"email", 3}, {"id_city", 4},
                                            {"address", 5}, {"tel", 6}};
    // The title line is shared by every file in this test.
    const QString title = QString::fromUtf8("ИНН;Краткое;Полное;Email;Город;Адрес;Телефон\r\n");

    // Skip: by short name, e-mail (capital letters lowered) and unique
    // number; a row added by the run is found by the next one.
    runImport(writeText("skip.csv", title + QString::fromUtf8(";Альфа;;;;;\r\n"
                                                              ";Новая;;A@X.RU;;;\r\n"
                                                              "500;Другая;;;;;\r\n"
                                                              ";Уникум;;;;;333\r\n"
                                                              ";Уникум;;;;;444\r\n")),
              mapping);
    EXPECT_EQ(lastMessage(), QString::fromUtf8("Импортирование закончено!\r\nКоличество добавленных клиентов: 1\r\n"
                                               "Количество отброшенных клиентов (уже имеются в базе): 4"));
    // The window also keeps the skipped count as ImportSkipped.
    EXPECT_EQ(form->ImportSkipped, 4);
    // The first Уникум's phone stays, since the second row was skipped.
    EXPECT_EQ(str("select PHONE from CLIENTS where NAME_SMALL = ?", {QString::fromUtf8("Уникум")}), "333");

    // Ask: the question names the search that hit.
    responder.clear();
    responder.queue(dlg::Answer::Yes);  // the "close the file" message takes no answer
    responder.queue(dlg::Answer::No);   // unique number 500
    responder.queue(dlg::Answer::Yes);  // e-mail: overwrite Альфа
    responder.queue(dlg::Answer::No);   // short name "Новая", now Альфа's
    // Traced: 500 is asked about and answered No, so it is skipped. The e-mail is answered Yes,
    // turning Альфа into Новая. The later Альфа row finds no such name and is added without a
    // question. The last Новая hits by name and is answered No: 1 added, 2 skipped.
    runImport(writeText("ask.csv", title + QString::fromUtf8("500;Другая;Другая ООО;;;;\r\n"
                                                             ";Новая;;A@X.RU;;;\r\n"
                                                             ";Альфа;;;;;\r\n"
                                                             ";Новая;;;;;\r\n")),
              mapping, Options{.policy = "RadioButton_ask"});
    const QStringList texts = responder.texts();
    // The five messages are the warning, three questions and the summary.
    ASSERT_EQ(texts.size(), 5) << texts.join("\n").toStdString();
    EXPECT_EQ(responder.shown[1].kind, dlg::Kind::YesNo);
    EXPECT_EQ(responder.shown[1].title, QString::fromUtf8("Подтверждение"));
    EXPECT_EQ(texts[1], QString::fromUtf8("Уник. номер 500 уже имеется в базе данных!\rОн соответствует организации  "
                                          "\"Альфа\".\rВ импортируемом файле этому уник.номеру соответствует организация "
                                          "\"Другая\".\rЗаменить данные из импортируемого файла для этой организации?"));
    EXPECT_EQ(texts[2], QString::fromUtf8("Email \"a@x.ru\" уже имеется в базе данных!\rОбновить (заменить) его данные из "
                                          "импортируемого файла?"));
    EXPECT_EQ(texts[3], QString::fromUtf8("Организация \"Новая\" уже имеется в базе данных!\rОбновить (заменить) её данные "
                                          "из импортируемого файла?"));
    EXPECT_EQ(texts[4], QString::fromUtf8("Импортирование закончено!\r\nКоличество добавленных клиентов: 1\r\n"
                                          "Количество отброшенных клиентов (уже имеются в базе): 2"));
    // The overwritten client keeps its id, takes its id as its number, and
    // loses what the file does not give.
    const QVariantList over = row("select NAME_SMALL, NAME, EMAIL, PHONE, ID_CITY, INN, ID_STAFF, ID_TYPE, ADDRESS, U_ID_CITY "
                                  "from CLIENTS where ID_CLIENT = ?",
                                  {alpha});
    ASSERT_EQ(over.size(), 10);
    EXPECT_EQ(over[0].toString(), QString::fromUtf8("Новая"));
    // NAME, PHONE, city, staff, type and legal city were empty in the file, so they become NULL or
    // the id-1 rows. INN is the client's own id because automatic numbers are on.
    EXPECT_TRUE(over[1].isNull());
    EXPECT_EQ(over[2].toString(), "a@x.ru");
    EXPECT_TRUE(over[3].isNull());
    EXPECT_EQ(over[4].toInt(), 1);
    EXPECT_EQ(over[5].toInt(), alpha);
    EXPECT_EQ(over[6].toInt(), 1);
    EXPECT_EQ(over[7].toInt(), 1);
    EXPECT_EQ(over[9].toInt(), 1);
    // "Альфа" is no longer an existing name: that row was added.
    EXPECT_EQ(num("select count(*) from CLIENTS where NAME_SMALL = ?", {QString::fromUtf8("Альфа")}), 1);

    // Ask with only the name, city and address rule: Вега in Москва is found;
    // two new rows with the same name, city and address are both added.
    responder.clear();
    responder.queue(dlg::Answer::Yes);
    responder.queue(dlg::Answer::Yes);
    // With CheckBox2 off only the name-city-address rule applies. It finds Вега but not a row the
    // same run added, so the second Дельта is added too. One question is asked, and the second
    // queued Yes goes unused.
    runImport(writeText("nca.csv", title + QString::fromUtf8(";Вега;;;Москва;Мира 2;999\r\n"
                                                             ";Дельта;;;Тверь;Мира 3;\r\n"
                                                             ";Дельта;;;Тверь;Мира 3;\r\n")),
              mapping, Options{.anyField = false, .policy = "RadioButton_ask"});
    ASSERT_EQ(responder.texts().size(), 3) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.texts()[1], QString::fromUtf8("Организация \"Вега\" по адресу:Москва,Мира 2 уже имеется в базе "
                                                      "данных!\rОбновить (заменить) её данные из импортируемого файла?"));
    EXPECT_EQ(str("select PHONE from CLIENTS where ID_CLIENT = ?", {vega}), "999");
    EXPECT_EQ(num("select count(*) from CLIENTS where NAME_SMALL = ?", {QString::fromUtf8("Дельта")}), 2);

    // Replace, without automatic numbers: no question, the file's number
    // is written and an empty one clears it.
    responder.clear();
    const int before = num("select count(*) from CLIENTS");
    // Without automatic numbers the file's number is written. Уникум gets 4242; Вега's empty
    // number leaves INN NULL. Both are found by name, so nothing is added and only the warning and
    // summary appear.
    runImport(writeText("replace.csv", title + QString::fromUtf8("4242;Уникум;;;;;555\r\n"
                                                                 ";Вега;;;;;\r\n")),
              mapping, Options{.autoNumber = false, .policy = "RadioButton_replace"});
    EXPECT_EQ(responder.texts().size(), 2);
    EXPECT_EQ(num("select count(*) from CLIENTS"), before);
    EXPECT_EQ(str("select PHONE from CLIENTS where NAME_SMALL = ?", {QString::fromUtf8("Уникум")}), "555");
    EXPECT_EQ(num("select INN from CLIENTS where NAME_SMALL = ?", {QString::fromUtf8("Уникум")}), 4242);
    EXPECT_EQ(str("select coalesce(INN, -1) from CLIENTS where ID_CLIENT = ?", {vega}), "-1");

    // Rows that repeat the one the run has just added overwrite it; its
    // number stays its id.
    responder.clear();
    const QString omega = QString::fromUtf8("Омега");
    // With automatic numbers on, the second and third Омега find the row the first added and
    // replace it. The phone ends as 3, and only the one addition is counted.
    runImport(writeText("again.csv", title + QString::fromUtf8(";Омега;;;;;1\r\n;Омега;;;;;2\r\n;Омега;;;;;3\r\n")),
              mapping, Options{.policy = "RadioButton_replace"});
    EXPECT_EQ(lastMessage(), QString::fromUtf8("Импортирование закончено!\r\nКоличество добавленных клиентов: 1"));
    EXPECT_EQ(num("select count(*) from CLIENTS where NAME_SMALL = ?", {omega}), 1);
    EXPECT_EQ(str("select PHONE from CLIENTS where NAME_SMALL = ?", {omega}), "3");
    EXPECT_EQ(str("select INN - ID_CLIENT from CLIENTS where NAME_SMALL = ?", {omega}), "0");
    expectRestored();
}

TEST_F(ImportTest, HostileFileIsStoredAsWrittenOrReported)
{
    // 120 characters, to be cut to 99.
    const QString long120 = QString(120, QChar(0x0416));  // Ж
    // QString::arg replaces only numbered markers, so "%s" reaches the file as written. The lines
    // are: 1 title, 2 the SQL-like text, 3 the 120-character name, 4 a 61-digit phone, 5 a word as
    // a number, 6 letters as the number, 7 blanks, 8 a two-field row, 9 stray bytes, 10 the
    // unassigned byte, 11 the long note, 12 the unterminated line.
    QByteArray bytes = toCp1251(QString::fromUtf8(
        "Краткое;Полное;Телефон;Email;Примечание;Число1;ИНН;Город;Поле1\r\n"
        "\"Robert'); DROP TABLE CLIENTS;--\";\"Рога; и \"\"копыта\"\"\";+7 (495) 1;x@y.ru;\"'; delete from CLIENTS where 1=1; --\";"
        "1;;O'Hara\"City;%s\r\n"
        "%1;;;;;;;;\r\n"
        "Длинный телефон;;%2;;;;;;\r\n"
        "Не число;;;;;двенадцать;;;\r\n"
        "Буквы в номере;;;;;;abc;;\r\n"
        " \t \r\n"
        "Короткая;Только два\r\n")
                                         .arg(long120, QString(61, QLatin1Char('9'))));
    // Stray bytes: every high byte, a control character inside quotes, the
    // one byte the code page leaves unassigned.
    QByteArray stray = "\"Stray";
    // Appends the 64 bytes 0xC0 through 0xFF.
    for (int b = 0xC0; b <= 0xFF; ++b)
        stray += static_cast<char>(b);
    stray += "\x01\x7f\";";
    // After the name field come five empty fields, then the city column and Field1.
    bytes += stray + "\xA8\xB8\xB9;;;;;;\xC0\xC1\xC2;\xFF\r\n";
    bytes += "Unassigned \x98;;;;;;;;\r\n";
    // A line longer than the reader's block, and a last line without a line feed.
    bytes += toCp1251(QString::fromUtf8("Длинная заметка;;;;")) + QByteArray(300000, 'z') + ";;;;\r\n";
    bytes += toCp1251(QString::fromUtf8("Без перевода строки;;;;;;;;"));
    runImport(writeFile("hostile.csv", bytes),
              {{"name_small", 0}, {"name", 1}, {"tel", 2}, {"email", 3}, {"note", 4}, {"Number1", 5}, {"inn", 6},
               {"id_city", 7}, {"Field1", 8}});
    expectRestored();
    const QString end = lastMessage();

    // The table and every other row are intact; SQL text is just text.
    const QVariantList bobby = row("select NAME, PHONE, NOTE, FIELD1, NUMBER1 from CLIENTS where NAME_SMALL = ?",
                                   {QString::fromUtf8("Robert'); DROP TABLE CLIENTS;--")});
    // A row is found at all only if the table still exists.
    ASSERT_EQ(bobby.size(), 5) << end.toStdString();
    // The quoted value keeps its semicolon, and its doubled quotes become single ones.
    EXPECT_EQ(bobby[0].toString(), QString::fromUtf8("Рога; и \"копыта\""));
    EXPECT_EQ(bobby[1].toString(), "+7 (495) 1");
    EXPECT_EQ(bobby[2].toString(), "'; delete from CLIENTS where 1=1; --");
    EXPECT_EQ(bobby[3].toString(), "%s");
    // An unquoted value with a quote inside is kept as written.
    EXPECT_EQ(str("select ci.CITY from CLIENTS c join CITIES ci on ci.ID_CITY = c.ID_CITY where c.NAME_SMALL like 'Robert%'"),
              "O'Hara\"City");
    // A short name over 100 characters is cut to 99.
    EXPECT_EQ(str("select NAME_SMALL from CLIENTS where NAME_SMALL starting with ?", {QString(5, QChar(0x0416))}),
              long120.left(99));
    // Stray bytes arrive as their Windows-1251 characters.
    QString strayText = QStringLiteral("Stray");
    // Byte b maps to U+0410 + (b - 0xC0), e.g. 0xC0 to U+0410 and 0xFF to U+044F. The control
    // characters inside the quotes are kept.
    for (int b = 0xC0; b <= 0xFF; ++b)
        strayText += QChar(0x0410 + b - 0xC0);
    strayText += QChar(0x01);
    strayText += QChar(0x7F);
    EXPECT_EQ(str("select NAME_SMALL from CLIENTS where NAME_SMALL starting with 'Stray'"), strayText);
    EXPECT_EQ(str("select NAME from CLIENTS where NAME_SMALL starting with 'Stray'"), QString::fromUtf8("Ёё№"));
    EXPECT_EQ(str("select FIELD1 from CLIENTS where NAME_SMALL starting with 'Stray'"), QString::fromUtf8("я"));
    // A short row is imported with empty fields and remarked on.
    EXPECT_EQ(str("select NAME from CLIENTS where NAME_SMALL = ?", {QString::fromUtf8("Короткая")}),
              QString::fromUtf8("Только два"));
    // The short row is imported, so this remark is not one of the refused lines counted below.
    EXPECT_TRUE(end.contains(QString::fromUtf8("строка 8: столбцов 2, сопоставлено столбцов до 9"))) << end.toStdString();

    // Refused rows are reported, never half-made.
    for (const char *why : {"строка 4: значение поля «Телефоны» длиннее 60 символов",
                            "строка 5: значение поля «Доп.цифровое поле 1» «двенадцать» не является числом",
                            "строка 6: уникальный номер «abc» не является числом"})
        EXPECT_TRUE(end.contains(QString::fromUtf8(why))) << why << "\n" << end.toStdString();
    for (const char *name : {"Длинный телефон", "Не число", "Буквы в номере"})
        EXPECT_EQ(num("select count(*) from CLIENTS where NAME_SMALL = ?", {QString::fromUtf8(name)}), 0) << name;
    // Every data line is either a client or a reported line.
    EXPECT_EQ(str("select char_length(NOTE) from CLIENTS where NAME_SMALL = ?", {QString::fromUtf8("Длинная заметка")}),
              "300000");
    EXPECT_EQ(num("select count(*) from CLIENTS where NAME_SMALL = ?", {QString::fromUtf8("Без перевода строки")}), 1);
    const int lines = 12;
    // Counts report lines that start after a line break, and the lookahead leaves out the column
    // remark. The 12 physical lines minus the title and the blank line leave 10, each either a
    // client or a refused line.
    const int reported = end.count(QRegularExpression(QString::fromUtf8("\r\nстрока \\d+: (?!столбцов)")));
    EXPECT_EQ(num("select count(*) from CLIENTS") + reported, lines - 2) << end.toStdString();
}

TEST_F(ImportTest, StopKeepsTheRowsBeforeItWholeAndTouchesNoOther)
{
    QString text = QString::fromUtf8("Краткое;Телефон;Город;Примечание\r\n");
    // The file has 40 data lines after the title, 41 in all.
    for (int i = 1; i <= 40; ++i)
        text += QString::fromUtf8("Клиент %1;%1-00;Город %1;Заметка %1\r\n").arg(i);
    bool disabledMeanwhile = false, barMoved = false;
    form->onImportLine = [&](int lineNo) {
        if (lineNo == 12) {
            disabledMeanwhile = !form->isEnabled() && ProgressForm->isVisible() && ImportRunning;
            barMoved = ProgressForm->ProgressBar1->maximum() == 41 && ProgressForm->ProgressBar1->value() == 12;
            QTest::mouseClick(ProgressForm->Button_stop, Qt::LeftButton);
        }
    };
    runImport(writeText("stop.csv", text), {{"name_small", 0}, {"tel", 1}, {"id_city", 2}, {"note", 3}});
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_TRUE(barMoved);
    EXPECT_EQ(lastMessage(), QString::fromUtf8("Процесс импортирования базы данных остановлен!"));
    // Only the first eleven clients exist, and no part of the twelfth.
    EXPECT_EQ(num("select count(*) from CLIENTS"), 11);
    // "Клиент " is 7 characters, so substring from 8 is the client's number. Each kept row has its
    // phone, its note and its own city.
    EXPECT_EQ(num("select count(*) from CLIENTS c join CITIES ci on ci.ID_CITY = c.ID_CITY "
                  "where c.PHONE is not null and c.NOTE is not null and ci.CITY = 'Город ' || substring(c.NAME_SMALL from 8)"),
              11);
    // No city was made for the stopped line.
    EXPECT_EQ(num("select count(*) from CITIES where CITY starting with ?", {QString::fromUtf8("Город ")}), 11);
    expectRestored();
    // The main window's client query was reopened after the stop.
    EXPECT_EQ(form->QueryClients.recordCount(), 11);
}

TEST_F(ImportTest, EmptyOrVanishedFilesEndWithAMessage)
{
    // An empty file (only a title line here): nothing added.
    runImport(writeText("empty.csv", QString::fromUtf8("Краткое;Город\r\n")), {{"name_small", 0}});
    EXPECT_EQ(lastMessage(), QString::fromUtf8("Импортирование закончено!\r\nКоличество добавленных клиентов: 0"));
    expectRestored();

    // A file that disappears after it was chosen.
    responder.clear();
    const QString path = writeText("gone.csv", QString::fromUtf8("Краткое\r\nА\r\n"));
    // The file is removed after it was read for its columns and before Start. The run then shows
    // the warning and an error naming the path.
    runImport(path, {{"name_small", 0}}, {}, [&](TImportForm *) { QFile::remove(path); });
    ASSERT_EQ(responder.shown.size(), 2u);
    EXPECT_EQ(responder.shown[1].kind, dlg::Kind::Error);
    EXPECT_TRUE(responder.shown[1].text.contains(path));
    EXPECT_EQ(num("select count(*) from CLIENTS"), 0);
    expectRestored();

    // Cancelled: nothing happens at all.
    responder.clear();
    ModalDriver driver;
    driver.thenAs<TImportForm>([](TImportForm *f) { QTest::mouseClick(f->Button_cancel, Qt::LeftButton); });
    // Called directly rather than through the action. Cancel closes the window before the
    // close-the-file warning appears, so no message is shown at all.
    form->BD_ImportClick();
    EXPECT_TRUE(responder.shown.empty());
    EXPECT_FALSE(ImportRunning);
}

}  // namespace
