// The mail and SMS settings window and the SMTP reply-code picker, driven as
// a user drives them: from the main window's menu, by keys and clicks.
#include "clients_fixture.h"
#include "modal_driver.h"

#include "blowfish.h"
#include "dbgrideh.h"
#include "emailhistory.h"
#include "failedmailfilter.h"
#include "fibinifile.h"
#include "globals.h"
#include "inifile.h"
#include "mainform.h"
#include "optionssendform.h"
#include "selectemailerror.h"
#include "smtppeer.h"
#include "startup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Types any text, Cyrillic included, as key events to the widget.
void typeText(QWidget *w, const QString &text)
{
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Clicks a check box or radio button on its indicator, as a user does.
void clickBox(QAbstractButton *b)
{
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
}

class MailSettings : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        const QString db = folder + "/qz-demo.FDB";
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, db));
        QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
        int code = -1;
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        responder.clear();
        SmtpPassword.clear();
        SmsSender.clear();
        SmsLogin = QString();
    }
    void TearDown() override
    {
        FreeOptionsSendForm();
        SelectEmailErrorPicker = nullptr;
        if (form) {
            form->hide();
            form.reset();
        }
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    QVariant option(const QString &column)
    {
        return form->SelectRowP("select first 1 " + column + " from OPTIONS", {});
    }
    // Replaces a field's text by typing.
    static void type(QLineEdit *e, const QString &text)
    {
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        typeText(e, text);
    }
    // Opens the window from the menu item and runs fn inside it.
    void open(const char *item, std::function<void(TOptionsSendForm *)> fn)
    {
        qztest::ModalDriver driver;
        driver.thenAs<TOptionsSendForm>([fn](TOptionsSendForm *w) {
            fn(w);
            if (w->isVisible())
                w->reject();
        });
        QAction *a = form->action(item);
        ASSERT_TRUE(a->isEnabled());
        a->trigger();
        EXPECT_TRUE(driver.done());
    }

    std::unique_ptr<TMainForm> form;
};

TEST_F(MailSettings, StoredInTheThreeStoresAndReadBack)
{
    open("Config_SMTP", [&](TOptionsSendForm *w) {
        EXPECT_EQ(w->PageControl1->currentWidget(), w->TabSheet_SMTP);
        EXPECT_EQ(w->PageControl1->indexOf(w->TabSheet_SMTP), 0);
        type(w->Edit_server, "smtp.example.ru");
        type(w->Edit_port, "465");
        clickBox(w->CheckBox_ssl);
        clickBox(w->CheckBox_auth);
        type(w->Edit_user, "sales@example.ru");
        EXPECT_FALSE(w->SpeedButton3->isEnabled());
        type(w->Edit_password, "pa'ss\"1");
        EXPECT_TRUE(w->CheckBox_savePassword->isChecked());
        EXPECT_TRUE(w->SpeedButton3->isEnabled());
        type(w->Edit_smsSender, "+79001234567");
        type(w->Edit_smsLogin, "gate-login");
        type(w->Edit_smsPassword, "smspw");
        w->ComboBox_valuta->setCurrentIndex(2);
        w->Cont_type->setCurrentIndex(1);
        type(w->Edit_threads, "5");
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        EXPECT_FALSE(w->isVisible());
    });
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(option("SERVER").toString(), "smtp.example.ru");
    EXPECT_EQ(option("PORT").toInt(), 465);
    EXPECT_EQ(option("SEND_SSL").toInt(), 1);
    EXPECT_EQ(option("AUTH_TYPE").toInt(), 1);
    EXPECT_EQ(option("USER_ID").toString(), "sales@example.ru");
    EXPECT_EQ(option("CONT_TYPE").toString(), "text/html");
    EXPECT_EQ(option("SMS_VALUTA").toString(), "в долларах");
    EXPECT_EQ(StoredPasswordText(iniRead("Options", "Password")), "pa'ss\"1");
    EXPECT_EQ(StoredPasswordText(iniRead("Options", "SMS_Password")), "smspw");
    EXPECT_EQ(Blowfish->DecryptString(iniRead("Names", "SMS_Sender")), "+79001234567");
    EXPECT_EQ(Blowfish->DecryptString(iniRead("Names", "SMS")), "gate-login");
    EXPECT_EQ(SmtpPassword, "pa'ss\"1");
    EXPECT_EQ(SmsSender, "+79001234567");
    EXPECT_EQ(MaxEmailThreads, 5);
    EXPECT_EQ(IniTable->ReadInteger("EMAIL", "Max_Email_Threads", 0), 5);
    EXPECT_EQ(IniTable->ReadString("EMAIL", "Is_Porcion_Staff_1"), "нет");

    // A later run: the fields start from what is stored.
    FreeOptionsSendForm();
    SmtpPassword.clear();
    open("Config_sending", [&](TOptionsSendForm *w) {
        EXPECT_EQ(w->PageControl1->currentWidget(), w->TabSheet_Sending);
        EXPECT_EQ(w->Edit_server->text(), "smtp.example.ru");
        EXPECT_EQ(w->Edit_port->text(), "465");
        EXPECT_EQ(w->Edit_password->text(), "pa'ss\"1");
        EXPECT_EQ(w->Edit_smsPassword->text(), "smspw");
        EXPECT_EQ(w->Edit_threads->text(), "5");
        EXPECT_EQ(w->ComboBox_valuta->currentText(), "в долларах");
        EXPECT_EQ(w->Cont_type->currentText(), "формат html");
        // Portion mode; a password not remembered is an empty one.
        clickBox(w->RadioButton_porcion);
        EXPECT_TRUE(w->Edit_porcNum->isEnabled());
        type(w->Edit_porcNum, "100");
        type(w->Edit_porcTime, "60");
        clickBox(w->CheckBox_saveSmsPassword);
        EXPECT_TRUE(w->Edit_smsPassword->text().isEmpty());
        EXPECT_EQ(w->Edit_password->text(), "pa'ss\"1");
        QTest::mouseClick(w->Button1, Qt::LeftButton);
    });
    EXPECT_EQ(iniRead("Options", "SMS_Password"), NotRememberedPassword);
    EXPECT_EQ(SmsPassword.get(), NotRememberedPassword);
    EXPECT_EQ(IniTable->ReadString("EMAIL", "Is_Porcion_Staff_1"), "да");
    EXPECT_EQ(option("PORC_NUM").toInt(), 100);
    EXPECT_EQ(option("PORC_TIME").toInt(), 60);
}

TEST_F(MailSettings, BadFieldsWriteNothing)
{
    struct Case {
        const char *field;
        const char *text;
        const char *message;
    } cases[] = {
        {"Edit_threads", "0", "Количество параллельных потоков должно быть целым числом от 1 до 30."},
        {"Edit_threads", "31", "Количество параллельных потоков должно быть целым числом от 1 до 30."},
        {"Edit_threads", "", "Количество параллельных потоков должно быть целым числом от 1 до 30."},
        {"Edit_smsSender", "Привет", "Недопустимый символ в \"Имени отправителя\"!"},
        {"Edit_numInOne", "x", "Число адресатов в письме должно быть целым неотрицательным числом."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field + std::string(" = ") + c.text);
        responder.clear();
        open("Config_SMS", [&](TOptionsSendForm *w) {
            EXPECT_EQ(w->PageControl1->indexOf(w->TabSheet_SMS), 0);
            type(w->Edit_server, "changed.example.ru");
            w->Edit_smsSender->clear();
            w->findChild<QLineEdit *>(c.field)->setText(QString::fromUtf8(c.text));
            responder.clear();
            QTest::mouseClick(w->Button1, Qt::LeftButton);
            EXPECT_TRUE(w->isVisible());
        });
        ASSERT_FALSE(responder.shown.empty());
        EXPECT_EQ(responder.shown.back().text, QString::fromUtf8(c.message));
        EXPECT_FALSE(QFile::exists(folder + "/qz.ini") && !iniRead("Names", "SMS_Sender").isEmpty());
        EXPECT_TRUE(option("SERVER").isNull());
        EXPECT_EQ(IniTable->ReadString("EMAIL", "Max_Email_Threads", "none"), "none");
    }
}

TEST_F(MailSettings, SenderNameRules)
{
    struct Case {
        const char *name;
        TSmsSenderCheck result;
    } cases[] = {
        {"", TSmsSenderCheck::Ok},
        {"+79001234567", TSmsSenderCheck::Ok},       // 12, all "+" and digits
        {"+790012345678", TSmsSenderCheck::TooLong}, // 13
        {"ABCDEFGHIJK", TSmsSenderCheck::Ok},
        {"ABCDEFGHIJKL", TSmsSenderCheck::TooLong},
        {"Shop-1 & Co", TSmsSenderCheck::Ok},
        {"ёлка", TSmsSenderCheck::BadChar},
        {"Ё", TSmsSenderCheck::BadChar},
        {"No№1", TSmsSenderCheck::BadChar},
        {"a\"b", TSmsSenderCheck::BadChar},
        {"a/b", TSmsSenderCheck::BadChar},
        {"ЯЯЯЯЯЯЯЯЯЯЯЯ", TSmsSenderCheck::BadChar},  // the character rule first
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckSmsSender(QString::fromUtf8(c.name)), c.result) << c.name;

    // Typing a forbidden character: refused with a message, not entered.
    open("Config_SMS", [&](TOptionsSendForm *w) {
        w->Edit_smsSender->clear();
        responder.clear();
        w->Edit_smsSender->setFocus();
        QTest::keyClicks(w->Edit_smsSender, "Ab;c");
        EXPECT_EQ(w->Edit_smsSender->text(), "Abc");
        EXPECT_EQ(responder.texts(), QStringList{"Недопустимый символ!"});
    });
}

TEST_F(MailSettings, FirstOpeningMakesTheOptionsRow)
{
    form->ExecSQLP("delete from OPTIONS", {});
    open("Config_Messages", [&](TOptionsSendForm *w) {
        EXPECT_EQ(w->PageControl1->currentWidget(), w->TabSheet_Message);
        EXPECT_EQ(w->Notebook1->currentIndex(), 0);
        EXPECT_EQ(w->Cont_type->currentText(), "обычный текст");
        EXPECT_EQ(w->ComboBox_valuta->currentIndex(), 0);
    });
    EXPECT_EQ(form->SelectStringP("select count(*) from OPTIONS", {}), "1");
    const QVariantList row =
        form->SelectRowP("select PORT, AUTH_TYPE, TIMEOUT, CONT_TYPE, CHARSET, DEF_CITY, DEF_TYPE, DEF_LEVEL, DEF_STAFF, "
                         "COPY_PATH, PERSONMAIL from OPTIONS",
                         {})
            .toList();
    EXPECT_EQ(row, (QVariantList{25, 0, 20, "text/plain", "koi8-r", 1, 1, 1, 1, ProgramFolder() + "Messages", "да"}));

    // PERSONMAIL other than "да" shows the addressees-per-letter page only.
    form->ExecSQLP("update OPTIONS set PERSONMAIL = 'нет', SMS_VALUTA = 'в юанях'", {});
    open("Config_sending", [&](TOptionsSendForm *w) {
        EXPECT_EQ(w->Notebook1->currentIndex(), 1);
        EXPECT_EQ(w->ComboBox_valuta->currentIndex(), 0);
        QTest::mouseClick(w->Button1, Qt::LeftButton);
    });
    EXPECT_EQ(option("SMS_VALUTA").toString(), "в рублях");
}

TEST_F(MailSettings, OnlyTheAdministratorChangesThemWithLogins)
{
    UsersPrm = 1;
    CurrentStaffId = 2;
    CurrentStaffName = "Петров";
    TOptionsSendForm *w = EnsureOptionsSendForm(*form, form.get());
    w->FormShow();
    EXPECT_FALSE(w->Button1->isEnabled());
    w->Button1Click();
    EXPECT_EQ(responder.texts(), QStringList{"Изменять эти настройки может только администратор."});
    EXPECT_TRUE(iniRead("Names", "SMS_Sender").isEmpty());
}

int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST_F(MailSettings, ConnectionAndLoginTestsAgainstTheServer)
{
    QString why;
    const qztest::SmtpPeer *peer = qztest::SmtpPeer::Get(&why);
    ASSERT_NE(peer, nullptr) << why.toStdString();
    iniWrite("SMTP", "TestTimeoutMs", "3000");
    struct Case {
        int port;
        bool ssl;
        bool trusted;
        const char *password;
        bool login;
        QString first;   // the first line of the message
        QString reason;  // a piece of the second line
    };
    const QString okConn = "Тест на подключение к серверу прошёл успешно!";
    const QString badConn = "Не удалось подключиться к серверу!";
    const QString okLogin = "Проверка аутентификации (на SMTP-сервере) прошла успешно!";
    const QString badLogin = "Проверка аутентификации (на SMTP-сервере) закончилась неудачей!";
    const Case cases[] = {
        {peer->Port, false, false, "", false, okConn, ""},
        {peer->TlsPort, true, true, "", false, okConn, ""},
        {peer->TlsPort, true, false, "", false, badConn, "ertificate"},
        {closedPort(), false, false, "", false, badConn, "efused"},
        {peer->SilentPort, false, false, "", false, badConn, ""},
        {peer->TlsPort, true, true, nullptr, true, okLogin, ""},
        {peer->TlsPort, true, true, "wrong", true, badLogin, "535"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        iniWrite("SMTP", "CAFile", c.trusted ? peer->CaFile : QString());
        responder.clear();
        open("Config_SMTP", [&](TOptionsSendForm *w) {
            type(w->Edit_server, peer->Host);
            type(w->Edit_port, QString::number(c.port));
            w->CheckBox_ssl->setChecked(c.ssl);
            type(w->Edit_user, peer->User);
            type(w->Edit_password, c.password ? QString::fromUtf8(c.password) : peer->Password);
            QTest::mouseClick(c.login ? w->SpeedButton3 : w->SpeedButton1, Qt::LeftButton);
            EXPECT_TRUE(w->isEnabled());
        });
        ASSERT_EQ(responder.shown.size(), 1u);
        const QStringList lines = responder.shown[0].text.split('\n');
        EXPECT_EQ(lines[0], c.first);
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(responder.shown[0].text.contains(c.reason)) << responder.shown[0].text.toStdString();
        }
        if (c.first == badConn || c.first == badLogin) {
            EXPECT_GE(lines.size(), 2) << "the failure says why";
        }
    }
}

// ---- The reply-code picker -------------------------------------------------

class ReplyCodePicker : public MailSettings {
protected:
    int rowOf(TWSelectEmailError *w, int code)
    {
        for (int r = 0; r < w->DBGridEh1->rowCount(); ++r)
            if (w->DBGridEh1->item(r, 0)->text() == QString::number(code))
                return r;
        return -1;
    }
    void tick(TWSelectEmailError *w, int code)
    {
        const int r = rowOf(w, code);
        ASSERT_GE(r, 0);
        w->DBGridEh1->item(r, 0)->setCheckState(Qt::Checked);
    }
    // Types into a cell as a user does: the editor opens on a key press.
    void typeCell(TWSelectEmailError *w, int row, int col, const QString &text)
    {
        w->DBGridEh1->setFocus();
        w->DBGridEh1->setCurrentCell(row, col);
        QTest::keyClick(w->DBGridEh1, Qt::Key_F2);
        QWidget *editor = QApplication::focusWidget();
        ASSERT_NE(editor, w->DBGridEh1);
        if (auto *e = qobject_cast<QLineEdit *>(editor))
            e->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        typeText(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

TEST_F(ReplyCodePicker, TwoCodesFilterTheClientList)
{
    ASSERT_TRUE(static_cast<bool>(SelectEmailErrorPicker));
    auto addClient = [&](int id, const QVariant &code) {
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, EMAIL, SMTPREPLYCODE, ID_STAFF, ID_CITY, "
                       "ID_REGION, ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) "
                       "values (?, ?, ?, 'a@b.ru', ?, 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                       {id, QString("К%1").arg(id), QString("Клиент %1").arg(id), code});
    };
    addClient(101, "550");
    addClient(102, "553");
    addClient(103, "554");
    addClient(104, QVariant());
    form->ExecSQLP("insert into CONTACTS (ID_CONTACT, ID_CLIENT, SMTPREPLYCODE) values (1, 104, '553')", {});
    const int all = [&] {
        form->QueryClients.close();
        form->QueryClients.open();
        return form->QueryClients.recordCount();
    }();

    qztest::ModalDriver driver;
    driver.thenAs<TWSelectEmailError>([&](TWSelectEmailError *w) {
        EXPECT_EQ(w->windowTitle(), "Выбор ошибки");
        EXPECT_EQ(w->DBGridEh1->rowCount(), 10);
        tick(w, 550);
        tick(w, 553);
        EXPECT_EQ(w->TickedCondition(), "(SMTPREPLYCODE in (550, 553))");
        QTest::mouseClick(w->BitBtn1, Qt::LeftButton);
    });
    form->aSetEmailErrorFilterExecute();
    EXPECT_TRUE(driver.done());
    QStringList ids;
    for (int r = 0; r < form->QueryClients.recordCount(); ++r)
        ids << form->QueryClients.value(r, form->QueryClients.fieldIndex("ID_CLIENT")).toString();
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"101", "102", "104"}));

    // OK with nothing ticked clears the filter; Cancel changes nothing.
    QString condition = "x";
    driver.then([](QWidget *w) { static_cast<QDialog *>(w)->reject(); });
    EXPECT_EQ(ExecuteSelectEmailError(*form, form.get(), condition), -1);
    driver.thenAs<TWSelectEmailError>([](TWSelectEmailError *w) { QTest::mouseClick(w->BitBtn1, Qt::LeftButton); });
    form->aSetEmailErrorFilterExecute();
    EXPECT_EQ(form->QueryClients.recordCount(), all);
}

TEST_F(ReplyCodePicker, EditingChecksTheCode)
{
    qztest::ModalDriver driver;
    driver.thenAs<TWSelectEmailError>([&](TWSelectEmailError *w) {
        EXPECT_FALSE(w->NAdd->isVisible());
        w->NEdit->trigger();
        EXPECT_TRUE(w->NAdd->isVisible());
        EXPECT_FALSE(w->NEdit->isVisible());
        // A description changed, the code kept: stored.
        typeCell(w, rowOf(w, 554), 1, "Передача не удалась");
        // A code taken by another row, and a code that is no number.
        typeCell(w, rowOf(w, 551), 0, "550");
        typeCell(w, rowOf(w, 551), 0, "5x1");
        // A new row with a code already present, then a good one.
        w->NAddClick();
        typeCell(w, w->DBGridEh1->rowCount() - 1, 0, "550");
        w->NAddClick();
        typeCell(w, w->DBGridEh1->rowCount() - 1, 0, "421");
        typeCell(w, rowOf(w, 421), 1, "Сервис недоступен");
        // A code changed in place.
        typeCell(w, rowOf(w, 504), 0, "505");
        // Deleting asks first.
        w->DBGridEh1->setCurrentCell(rowOf(w, 500), 0);
        responder.queue(dlg::Answer::No);
        w->NDeleteClick();
        w->DBGridEh1->setCurrentCell(rowOf(w, 500), 0);
        responder.queue(dlg::Answer::Yes);
        w->NDeleteClick();
        w->reject();
    });
    QString condition;
    EXPECT_EQ(ExecuteSelectEmailError(*form, form.get(), condition), -1);
    EXPECT_TRUE(driver.done());
    QStringList texts;
    for (const auto &s : responder.shown)
        texts << s.title + ": " + s.text;
    EXPECT_EQ(texts, (QStringList{"Ошибка: Такой код ошибки уже присутствует в списке",
                                  "Ошибка: Укажите код ошибки (число)",
                                  "Ошибка: Такой код ошибки уже присутствует в списке", "Подтверждение: Удалить?",
                                  "Подтверждение: Удалить?"}));
    EXPECT_EQ(form->SelectStringP("select list(ID_SMTPERROR, ',') from (select ID_SMTPERROR from EMAILERROR order by 1)", {}),
              "421,501,502,503,505,550,551,552,553,554");
    EXPECT_EQ(form->SelectStringP("select ERRORDESCRIPTION from EMAILERROR where ID_SMTPERROR = 554", {}),
              "Передача не удалась");
    EXPECT_EQ(form->SelectStringP("select ERRORDESCRIPTION from EMAILERROR where ID_SMTPERROR = 421", {}),
              "Сервис недоступен");
}

}  // namespace

namespace {

// ---- Campaign history and the letter viewer --------------------------------

class CampaignHistory : public MailSettings {
protected:
    void addCampaign(int id, const QString &date, int total, int sent, const QString &type, const QString &body,
                     const QString &theme)
    {
        form->ExecSQLP("insert into MASSMAILINGS (ID_MAILING, ID_STAFF, SENDER, THEME, DATE_DO, TIME_DO, MESSAGE_TEXT, "
                       "MESSAGE_TYPE, TOTAL, SENDED) values (?, 1, 'sales@qz.test', ?, ?, '10:00:00', ?, ?, ?, ?)",
                       {id, theme, QDate::fromString(date, "dd.MM.yyyy"), body, type, total, sent});
    }
    void addLetter(int id, int mailing, int client, int status, const QString &theme)
    {
        form->ExecSQLP("insert into EMAILS (ID_EMAIL, ID_MAILING, ID_CLIENT, ID_STAFF, WHOM, DATE_DO, TIME_DO, THEME, "
                       "EMAIL, STATUS) values (?, ?, ?, 1, 'основной Email-адрес клиента', current_date, '10:00:01', ?, "
                       "?, ?)",
                       {id, mailing, client, theme, QString("c%1@qz.test").arg(client), status});
    }
    void addClient(int id)
    {
        form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, "
                       "ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (?, ?, ?, 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                       {id, QString("К%1").arg(id), QString("Клиент %1").arg(id)});
    }
};

TEST_F(CampaignHistory, CampaignsLettersPeriodAndFailedAddresses)
{
    for (int c : {201, 202, 203})
        addClient(c);
    addCampaign(1, "10.03.2024", 10, 7, "text", "Здравствуйте!", "Весна");
    addCampaign(2, "15.06.2024", 2, 1, "text", "Лето", "Лето");
    addLetter(11, 2, 201, 1, "Лето");
    addLetter(12, 2, 202, 0, "Лето");
    addLetter(13, 2, 203, 0, "Лето");

    QPointer<TEmailHistoryForm> w = new TEmailHistoryForm(*form, form.get());
    w->setMailErrorFilter = [this](const QString &id) { form->SetMailErrorFilter(id); };
    w->show();
    fb::DataSet &m = *w->Query_massmailings;
    ASSERT_EQ(m.recordCount(), 2);
    EXPECT_EQ(m.fieldByName("ID_MAILING").asInteger(), 2);  // newest first
    EXPECT_EQ(w->Query_Emails->recordCount(), 3);
    TColumnEh *notSent = w->DBGridEh_massmailings->FindColumnByName("calc_NoSended");
    ASSERT_NE(notSent, nullptr);
    m.last();
    EXPECT_EQ(notSent->DisplayText(m.recNo() - 1), "3");
    EXPECT_EQ(w->Query_Emails->recordCount(), 0);

    // The period: typed dates bound; a half-typed date is no bound; quotes
    // change nothing.
    struct Case {
        const char *from, *to;
        int rows;
    } cases[] = {{"01.06.2024", "", 1}, {"01.06.20", "", 2}, {"", "31.03.2024", 1}, {"1'.0", "", 2}};
    for (const Case &c : cases) {
        w->DateEdit_from->clear();
        w->DateEdit_to->clear();
        w->DateEdit_from->setFocus();
        typeText(w->DateEdit_from, QString::fromUtf8(c.from).remove('.'));
        w->DateEdit_to->setFocus();
        typeText(w->DateEdit_to, QString::fromUtf8(c.to).remove('.'));
        EXPECT_EQ(m.recordCount(), c.rows) << c.from << " " << c.to;
    }

    // The failed addresses of campaign 2 filter the client list.
    w->DateEdit_from->clear();
    w->DateEdit_to->clear();
    m.first();
    QTest::mouseClick(w->ToolButton_errors, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.isNull() || !w->isVisible());
    EXPECT_EQ(MailErrorFilterMailing, "2");
    QStringList ids;
    for (int r = 0; r < form->QueryClients.recordCount(); ++r)
        ids << form->QueryClients.value(r, form->QueryClients.fieldIndex("ID_CLIENT")).toString();
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"202", "203"}));
}

TEST_F(CampaignHistory, StoredMergeValues)
{
    TStoredMerge merge;
    merge.Tokens[0] = "[ИО]";
    merge.Tokens[1] = "[НАЗВАНИЕ]";
    merge.Values[0] = "Иван Петрович";
    QString body;
    EXPECT_EQ(ApplyStoredMergeValues("Уважаемый [ИО]! [ИО]", merge, &body), "Уважаемый Иван Петрович! Иван Петрович");
    merge.SendOnlyComplete = true;
    EXPECT_EQ(ApplyStoredMergeValues("Для [НАЗВАНИЕ]", merge, &body), "%@&&&@%");
    EXPECT_EQ(body, "Для ");
    merge.SendOnlyComplete = false;
    EXPECT_EQ(ApplyStoredMergeValues("Для [НАЗВАНИЕ]", merge), "Для ");
    QDate d;
    EXPECT_TRUE(ReadPeriodDate("05.02.2024", d));
    EXPECT_EQ(d, QDate(2024, 2, 5));
    for (const char *bad : {"", "  .  .    ", "05.02.20", "31.02.2024", "05.02.2024' or 1=1"})
        EXPECT_FALSE(ReadPeriodDate(bad, d)) << bad;
}

TEST_F(CampaignHistory, ViewerShowsAPersonalisedPlainLetter)
{
    addClient(301);
    form->ExecSQLP("update OPTIONS set P_IO = '[ИО]', SEND = 'да'", {});
    addCampaign(5, "01.02.2024", 1, 1, "text", "Уважаемый [ИО]!", "Письмо для [ИО]");
    addLetter(51, 5, 301, 1, "Письмо для [ИО]");
    form->ExecSQLP("insert into EMAIL_WORDS_REPLACE (ID_EMAIL, IO_CONTACT) values (51, '')", {});
    auto campaigns = NewMassmailingsDataSet(*form);
    campaigns->setFilterMarker("/*MyFilter*/", "");
    campaigns->open();
    auto letters = form->NewDataSetP("select * from EMAILS where ID_MAILING = 5", {});
    letters->open();
    auto values = NewReplacesWordsDataSet(*form);
    bool seen = false;
    EmailMessageShow(*form, *campaigns, *letters, *values, form.get(), [&](TEmailForm *v) {
        seen = true;
        EXPECT_EQ(v->Edit_to->text(), "c301@qz.test");
        EXPECT_EQ(v->Edit_theme->text(), "%@&&&@%");
        EXPECT_EQ(v->RichEdit1->toPlainText(), "Уважаемый !");
        EXPECT_FALSE(v->RichEdit1->isHidden());
        EXPECT_TRUE(v->WebBrowser1->isHidden());
        EXPECT_TRUE(v->Panel_files->isHidden());
        QTimer::singleShot(0, v, [v] { v->close(); });
    });
    EXPECT_TRUE(seen);
}

}  // namespace
