// The mail and SMS settings window and the SMTP reply-code picker, driven as
// a user drives them: from the main window's menu, by keys and clicks.
#include "clients_fixture.h"
#include "modal_driver.h"

#include "blowfish.h"
#include "cp1251.h"
#include "dbadmin.h"
#include "dbcontrols.h"
#include "dbgrideh.h"
#include "desktopopener.h"
#include "emailhistory.h"
#include "fakeopener.h"
#include "failedmailfilter.h"
#include "fibinifile.h"
#include "globals.h"
#include "inifile.h"
#include "mailermanager.h"
#include "mainform.h"
#include "optionssendform.h"
#include "selectemailerror.h"
#include "serverfiles.h"
#include "signature.h"
#include "smtppeer.h"
#include "startup.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>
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

// PrintTo is declared in Qt's namespace so googletest finds it through argument-dependent lookup
// for QString. A failed comparison of two QStrings then prints both as quoted UTF-8 text instead
// of raw bytes.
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
    // Each UTF-16 unit goes out as its own click with Key_unknown and the character as the event's
    // text. Letters with no key code of their own, such as Cyrillic, still reach the widget's
    // keyPressEvent and any validator on it.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Clicks a check box or radio button on its indicator, as a user does.
void clickBox(QAbstractButton *b)
{
    // The point is 8 pixels in from the left edge at half the height, which lands on the indicator
    // drawn at the left of the button rather than somewhere along its label.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
}

// Base fixture for every test below. Each test gets a fresh program folder from ProgramFolderTest,
// its own copy of the template database and a started main form. Globals that the settings window
// writes are reset here, because they outlive a test within one process.
class MailSettings : public qztest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // Each test works on its own copy of the template database, named as the program expects
        // inside the program folder, so no test sees another's rows.
        const QString db = folder + "/qz-demo.FDB";
        ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, db));
        // QFile::copy keeps the source's permissions. The copy is made readable and writable by
        // the owner so the program can open it for writing.
        QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
        int code = -1;
        // StartUp returns the main form and sets code through its reference. The tests only check
        // that a form came back.
        form.reset(StartUp(code));
        // When StartUp gives no form, the messages it showed through the responder are printed,
        // since they say why.
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        // Messages from the start are dropped so each test's checks see only what its own steps
        // made the program say.
        responder.clear();
        // These globals hold the SMTP password, the SMS sender and the SMS login across windows.
        // Cleared, a read-back check cannot pass on a value left by an earlier test.
        SmtpPassword.clear();
        SmsSender.clear();
        SmsLogin = QString();
    }
    void TearDown() override
    {
        // The order matters: the cached options window and the picker pointer go first, then the
        // main form, then ShutDown, and the base class removes the folder last. This leaves no
        // global pointing into a destroyed form.
        FreeOptionsSendForm();
        SelectEmailErrorPicker = nullptr;
        if (form) {
            form->hide();
            form.reset();
        }
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    // Reads one column of the first OPTIONS row. The column name is pasted into the SQL text, so
    // only literal column names are passed. A SQL NULL comes back as a null QVariant, which
    // BadFieldsWriteNothing relies on.
    QVariant option(const QString &column)
    {
        return form->SelectRowP("select first 1 " + column + " from OPTIONS", {});
    }
    // Replaces a field's text by typing.
    static void type(QLineEdit *e, const QString &text)
    {
        // Focus, select-all and Delete clear the old text through the keyboard. The new text is
        // then typed, so the field's validators and edit handlers see the same events a user's
        // typing makes.
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        typeText(e, text);
    }
    // Opens the window from the menu item and runs fn inside it.
    void open(const char *item, std::function<void(TOptionsSendForm *)> fn)
    {
        // The driver runs the callback once the window is shown modally. If fn left the window
        // open, it is rejected there so the modal loop returns and the test can continue.
        qztest::ModalDriver driver;
        driver.thenAs<TOptionsSendForm>([fn](TOptionsSendForm *w) {
            fn(w);
            if (w->isVisible())
                w->reject();
        });
        QAction *a = form->action(item);
        // QAction::trigger does nothing on a disabled action. Asserting first makes a missing
        // window fail here with a clear cause rather than only at driver.done().
        ASSERT_TRUE(a->isEnabled());
        a->trigger();
        // done() is true only if the callback actually ran inside the window the action opened.
        EXPECT_TRUE(driver.done());
    }

    std::unique_ptr<TMainForm> form;
};

TEST_F(MailSettings, StoredInTheThreeStoresAndReadBack)
{
    open("Config_SMTP", [&](TOptionsSendForm *w) {
        EXPECT_EQ(w->PageControl1->currentWidget(), w->TabSheet_SMTP);
        // The SMTP page is also the first tab when opened from "Config_SMTP".
        // BadFieldsWriteNothing expects the SMS page at index 0 when the window is opened from
        // "Config_SMS", so the menu item decides which page leads.
        EXPECT_EQ(w->PageControl1->indexOf(w->TabSheet_SMTP), 0);
        type(w->Edit_server, "smtp.example.ru");
        type(w->Edit_port, "465");
        clickBox(w->CheckBox_ssl);
        clickBox(w->CheckBox_auth);
        type(w->Edit_user, "sales@example.ru");
        // The login test button stays disabled while authentication is on but no password has been
        // typed yet.
        EXPECT_FALSE(w->SpeedButton3->isEnabled());
        // The password holds both a single and a double quote, and the checks below expect it back
        // unchanged from the ini file and from the global.
        type(w->Edit_password, "pa'ss\"1");
        // The remember-password box is on by default, so this password is stored.
        EXPECT_TRUE(w->CheckBox_savePassword->isChecked());
        EXPECT_TRUE(w->SpeedButton3->isEnabled());
        type(w->Edit_smsSender, "+79001234567");
        type(w->Edit_smsLogin, "gate-login");
        type(w->Edit_smsPassword, "smspw");
        // The combo boxes are set by index. Index 2 of the currency combo is stored as "в доларах"
        // text below, and index 1 of the content type is stored as "text/html".
        w->ComboBox_valuta->setCurrentIndex(2);
        w->Cont_type->setCurrentIndex(1);
        type(w->Edit_threads, "5");
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        EXPECT_FALSE(w->isVisible());
    });
    // A valid OK shows no message at all; any text shown is printed if this fails.
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    // The settings land in three stores: the OPTIONS row for server, port, flags, user, content
    // type and currency; the ini file for passwords, SMS sender and login; and IniTable for the
    // thread count and sending mode.
    EXPECT_EQ(option("SERVER").toString(), "smtp.example.ru");
    EXPECT_EQ(option("PORT").toInt(), 465);
    EXPECT_EQ(option("SEND_SSL").toInt(), 1);
    EXPECT_EQ(option("AUTH_TYPE").toInt(), 1);
    EXPECT_EQ(option("USER_ID").toString(), "sales@example.ru");
    EXPECT_EQ(option("CONT_TYPE").toString(), "text/html");
    EXPECT_EQ(option("SMS_VALUTA").toString(), "в долларах");
    // Passwords are compared through StoredPasswordText, while the SMS sender and login are read
    // back through Blowfish->DecryptString. The two kinds of secret are stored by different
    // routes.
    EXPECT_EQ(StoredPasswordText(iniRead("Options", "Password")), "pa'ss\"1");
    EXPECT_EQ(StoredPasswordText(iniRead("Options", "SMS_Password")), "smspw");
    EXPECT_EQ(Blowfish->DecryptString(iniRead("Names", "SMS_Sender")), "+79001234567");
    EXPECT_EQ(Blowfish->DecryptString(iniRead("Names", "SMS")), "gate-login");
    EXPECT_EQ(SmtpPassword, "pa'ss\"1");
    EXPECT_EQ(SmsSender, "+79001234567");
    // The typed thread count reaches both the MaxEmailThreads global and the EMAIL section of
    // IniTable.
    EXPECT_EQ(MaxEmailThreads, 5);
    EXPECT_EQ(IniTable->ReadInteger("EMAIL", "Max_Email_Threads", 0), 5);
    // The portion-mode key reads "нет" because the portion radio button was never chosen in this
    // window.
    EXPECT_EQ(IniTable->ReadString("EMAIL", "Is_Porcion_Staff_1"), "нет");

    // A later run: the fields start from what is stored.
    FreeOptionsSendForm();
    // With the cached window freed and the global password cleared, the password field in the next
    // window can only be filled from what was stored in the ini file.
    SmtpPassword.clear();
    open("Config_sending", [&](TOptionsSendForm *w) {
        // "Config_sending" opens the same window on the sending page, with every field read back
        // from the stores.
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
        // The portion count field is enabled only once portion mode is chosen.
        EXPECT_TRUE(w->Edit_porcNum->isEnabled());
        type(w->Edit_porcNum, "100");
        type(w->Edit_porcTime, "60");
        clickBox(w->CheckBox_saveSmsPassword);
        // Unticking the SMS remember box empties the SMS password field at once. The SMTP password
        // beside it is untouched.
        EXPECT_TRUE(w->Edit_smsPassword->text().isEmpty());
        EXPECT_EQ(w->Edit_password->text(), "pa'ss\"1");
        QTest::mouseClick(w->Button1, Qt::LeftButton);
    });
    // A password not remembered is stored as the NotRememberedPassword value, both in the ini file
    // and in the SmsPassword global.
    EXPECT_EQ(iniRead("Options", "SMS_Password"), NotRememberedPassword);
    EXPECT_EQ(SmsPassword.get(), NotRememberedPassword);
    // Portion mode chosen in the window is stored as "да" under the same key that read "нет"
    // before.
    EXPECT_EQ(IniTable->ReadString("EMAIL", "Is_Porcion_Staff_1"), "да");
    EXPECT_EQ(option("PORC_NUM").toInt(), 100);
    EXPECT_EQ(option("PORC_TIME").toInt(), 60);
}

// A key file the program can neither read nor make (a program folder it
// cannot write; here a folder in its place): the start says so once, and a
// save that stores secrets says so again; they serve this run.
TEST_F(MailSettings, KeyThatEndsWithTheRunIsToldAtStartAndAtEachSecretSave)
{
    // The program is stopped completely so the next StartUp meets the key path afresh.
    form->hide();
    form.reset();
    ShutDown();
    QFile::remove(folder + "/qz.key");
    // A directory now stands where the key file would be, so the program can neither read the key
    // nor create it.
    ASSERT_TRUE(QDir().mkpath(folder + "/qz.key"));
    responder.clear();
    int code = -1;
    form.reset(StartUp(code));
    ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
    // The start shows exactly one message, and that message names the key's full path.
    EXPECT_EQ(responder.texts(), QStringList{RunOnlyKeyStartMessage()});
    EXPECT_TRUE(RunOnlyKeyStartMessage().contains(folder + "/qz.key"));
    responder.clear();
    open("Config_SMTP", [&](TOptionsSendForm *w) {
        clickBox(w->CheckBox_auth);
        type(w->Edit_user, "sales@example.ru");
        type(w->Edit_password, "secret");
        EXPECT_TRUE(w->CheckBox_savePassword->isChecked());
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        EXPECT_FALSE(w->isVisible());
    });
    // A save that stores a secret says once more that the key serves only this run. The password
    // is still stored and readable within the same run.
    EXPECT_EQ(responder.texts(), QStringList{RunOnlyKeySaveMessage()});
    EXPECT_EQ(StoredPasswordText(iniRead("Options", "Password")), "secret");
    // Nothing secret stored: nothing to say.
    responder.clear();
    FreeOptionsSendForm();
    open("Config_SMTP", [&](TOptionsSendForm *w) {
        // Unticking the remember box means no secret is written, so the run-only key message is
        // not shown.
        clickBox(w->CheckBox_savePassword);
        EXPECT_FALSE(w->CheckBox_savePassword->isChecked());
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        EXPECT_FALSE(w->isVisible());
    });
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("\n").toStdString();
    // The stored password becomes the NotRememberedPassword value.
    EXPECT_EQ(iniRead("Options", "Password"), NotRememberedPassword);

    // Remembered once more in this run; the next start (the key file now
    // possible) says once that it cannot be read and must be typed again,
    // and the window shows no password.
    FreeOptionsSendForm();
    open("Config_SMTP", [&](TOptionsSendForm *w) {
        clickBox(w->CheckBox_savePassword);
        type(w->Edit_password, "secret2");
        QTest::mouseClick(w->Button1, Qt::LeftButton);
    });
    // Remembering a password again repeats the run-only key message: it comes at each save that
    // stores a secret, not only at the first one.
    EXPECT_EQ(responder.texts(), QStringList{RunOnlyKeySaveMessage()});
    FreeOptionsSendForm();
    form->hide();
    form.reset();
    ShutDown();
    // With the directory gone the next start can make a key file. That new key cannot read the
    // secret stored under the old one, so the start lists the SMTP password as unreadable.
    QDir(folder + "/qz.key").removeRecursively();
    responder.clear();
    SmtpPassword.clear();
    form.reset(StartUp(code));
    ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.texts(), QStringList{UnreadableSecretsMessage({QStringLiteral("пароль сервера SMTP")})});
    EXPECT_TRUE(responder.texts().value(0).contains(QStringLiteral("ввести снова")));
    responder.clear();
    open("Config_SMTP", [&](TOptionsSendForm *w) {
        // The unreadable password is not shown; the field opens empty.
        EXPECT_TRUE(w->Edit_password->text().isEmpty());
    });
}

// Two workstations: a settings window opened before another workstation
// saved the port does not put the old port back when its server name is
// saved; it says so, shows the row as it now is with the typed name kept,
// and a second OK stores both.  Every column that OK writes is checked.
TEST_F(MailSettings, AnotherWorkstationsSaveIsNotOverwritten)
{
    // Plays the other workstation. It opens its own embedded connection to the same database file,
    // runs one statement in a read-committed write transaction that waits on locks, commits, and
    // disconnects. The change is therefore committed before the window's OK is pressed.
    auto otherSaves = [&](const QString &sql) {
        fb::Database other;
        qztest::configure(other, qztest::Mode::Embedded, folder + "/qz-demo.FDB");
        other.connect();
        fb::Transaction tr(other, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version"});
        fb::Query q(other, tr);
        q.setSQL(sql);
        q.execQuery();
        tr.commit();
        other.disconnect();
    };
    open("Config_SMTP", [&](TOptionsSendForm *w) {
        otherSaves("update OPTIONS set PORT = 2525");
        type(w->Edit_server, "smtp.b.example");
        // The OK meets a row changed since the window read it. The window stays open and shows one
        // message mentioning another user.
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        EXPECT_TRUE(w->isVisible());
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        EXPECT_TRUE(responder.texts().join("\n").contains("другой пользователь")) << responder.texts().join("\n").toStdString();
        // The fields are reloaded from the row as it now is: the other port 2525 is shown, while
        // the server name just typed is kept.
        EXPECT_EQ(w->Edit_port->text(), "2525");
        EXPECT_EQ(w->Edit_server->text(), "smtp.b.example");
        responder.clear();
        // The window now holds the current row, so a second OK saves without a message and stores
        // both values.
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        EXPECT_FALSE(w->isVisible());
        EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    });
    EXPECT_EQ(option("PORT").toInt(), 2525);
    EXPECT_EQ(option("SERVER").toString(), "smtp.b.example");

    // Each column the window writes, changed by the other workstation while
    // the window is open, survives the window's OK.
    for (const char *col : {"SERVER", "PORT", "SEND_SSL", "AUTH_TYPE", "USER_ID", "CONT_TYPE", "SEND", "PORC_NUM",
                            "PORC_TIME", "NUM_IN_ONE", "SMS_VALUTA"}) {
        SCOPED_TRACE(col);
        // Text columns get quoted literals of a kind each column takes, such as "text/html" for
        // CONT_TYPE and "да" for SEND. Every other column gets the number 7.
        const QString value = QString(col) == "CONT_TYPE" ? "'text/html'"
                              : QString(col) == "SEND"    ? "'да'"
                              : QString(col) == "SMS_VALUTA" ? "'в долларах'"
                              : QString(col) == "SERVER" || QString(col) == "USER_ID" ? "'other.example'"
                                                                                      : "7";
        const QVariant before = option(col);
        open("Config_SMTP", [&](TOptionsSendForm *w) {
            otherSaves(QString("update OPTIONS set %1 = %2").arg(col, value));
            QTest::mouseClick(w->Button1, Qt::LeftButton);
            // After the refusal the callback returns and open() rejects the still visible window.
            // No second OK is pressed, so the check below sees the other workstation's value.
            EXPECT_TRUE(w->isVisible());
            EXPECT_EQ(responder.shown.size(), 1u);
            responder.clear();
        });
        EXPECT_NE(option(col).toString(), before.toString());
        // The earlier value is restored through a parameter, so a NULL stays NULL rather than
        // turning into text.
        form->ExecSQLP(QString("update OPTIONS set %1 = ?").arg(col), {before});
    }
}

// The token words on the sending page are shown whole.
TEST_F(MailSettings, TokenWordsAreShownWhole)
{
    open("Config_sending", [&](TOptionsSendForm *w) {
        // One pass of the event loop lets layouts settle, so each line edit has its final width
        // before it is measured.
        QCoreApplication::processEvents();
        for (QLineEdit *e : w->TokenEdits) {
            ASSERT_FALSE(e->text().isEmpty()) << e->objectName().toStdString();
            const int frame = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e);
            // The text's advance must fit inside the edit's width minus the style's frame on both
            // sides and 4 more pixels for the edit's inner text margins.
            EXPECT_LE(e->fontMetrics().horizontalAdvance(e->text()), e->width() - 2 * frame - 4)
                << e->text().toStdString() << " in " << e->width();
        }
    });
}

TEST_F(MailSettings, BadFieldsWriteNothing)
{
    // Each case names a field by object name, the text put into it, and the message the OK must
    // show last.
    struct Case {
        const char *field;
        const char *text;
        const char *message;
    } cases[] = {
        {"Edit_threads", "0", "Количество параллельных потоков должно быть целым числом от 1 до 30."},
        {"Edit_threads", "31", "Количество параллельных потоков должно быть целым числом от 1 до 30."},
        {"Edit_threads", "", "Количество параллельных потоков должно быть целым числом от 1 до 30."},
        {"Edit_smsSender", "Привет", "Недопустимый символ в \"Имени отправителя\"!"},
        {"Edit_numInOne", "x", "Число адресатов в письме должно быть целым положительным числом."},
        {"Edit_numInOne", "0", "Число адресатов в письме должно быть целым положительным числом."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field + std::string(" = ") + c.text);
        responder.clear();
        open("Config_SMS", [&](TOptionsSendForm *w) {
            EXPECT_EQ(w->PageControl1->indexOf(w->TabSheet_SMS), 0);
            // The server is changed so that any save would show in OPTIONS.SERVER. The sender is
            // cleared so only the field under test is wrong.
            type(w->Edit_server, "changed.example.ru");
            w->Edit_smsSender->clear();
            // setText skips the key filters, so values typing would refuse, such as "x" or "0" in
            // the addressee count, still reach the checks the OK runs.
            w->findChild<QLineEdit *>(c.field)->setText(QString::fromUtf8(c.text));
            responder.clear();
            QTest::mouseClick(w->Button1, Qt::LeftButton);
            // A refused OK leaves the window open; open() then rejects it.
            EXPECT_TRUE(w->isVisible());
        });
        ASSERT_FALSE(responder.shown.empty());
        EXPECT_EQ(responder.shown.back().text, QString::fromUtf8(c.message));
        // Nothing is written anywhere. The ini file either does not exist or holds no SMS sender,
        // the template's SERVER is still NULL, and IniTable has no thread count key.
        EXPECT_FALSE(QFile::exists(folder + "/qz.ini") && !iniRead("Names", "SMS_Sender").isEmpty());
        EXPECT_TRUE(option("SERVER").isNull());
        EXPECT_EQ(IniTable->ReadString("EMAIL", "Max_Email_Threads", "none"), "none");
    }
}

// "Число адресатов в каждом письме" takes a whole number from 1: letters
// and a leading zero are refused as they are typed.
TEST_F(MailSettings, AddresseesPerLetterRefusesImpossibleKeys)
{
    open("Config_sending", [&](TOptionsSendForm *w) {
        // Each pair is what is typed and what the field keeps. Letters are dropped, a lone "0" is
        // dropped, "05" keeps only "5" since a leading zero is refused, and "1a0" keeps "10"
        // because a zero after a 1 is allowed.
        for (auto [typed, kept] : {std::pair{"abc", ""}, {"0", ""}, {"05", "5"}, {"1a0", "10"}}) {
            type(w->Edit_numInOne, QString::fromLatin1(typed));
            EXPECT_EQ(w->Edit_numInOne->text(), QString::fromLatin1(kept)) << typed;
        }
    });
}

TEST_F(MailSettings, SenderNameRules)
{
    struct Case {
        const char *name;
        // CheckSmsSender is a pure function, so the rules are checked directly before the window's
        // own key handling.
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
    // The cases show an empty name is accepted. A name of only "+" and digits may be 12 long, any
    // other name 11. Cyrillic letters, "№", a double quote and a slash are refused. The twelve-"Я"
    // name is both too long and badly formed and reports BadChar.
    for (const Case &c : cases)
        EXPECT_EQ(CheckSmsSender(QString::fromUtf8(c.name)), c.result) << c.name;

    // Typing a forbidden character: refused with a message, not entered.
    open("Config_SMS", [&](TOptionsSendForm *w) {
        w->Edit_smsSender->clear();
        responder.clear();
        w->Edit_smsSender->setFocus();
        // keyClicks sends each key in turn. The semicolon is refused and reported, while the
        // letters around it are entered.
        QTest::keyClicks(w->Edit_smsSender, "Ab;c");
        EXPECT_EQ(w->Edit_smsSender->text(), "Abc");
        EXPECT_EQ(responder.texts(), QStringList{"Недопустимый символ!"});
    });
}

TEST_F(MailSettings, FirstOpeningMakesTheOptionsRow)
{
    // With no OPTIONS row, opening the window must create one.
    form->ExecSQLP("delete from OPTIONS", {});
    open("Config_Messages", [&](TOptionsSendForm *w) {
        EXPECT_EQ(w->PageControl1->currentWidget(), w->TabSheet_Message);
        // A new row has PERSONMAIL "да", which puts the addressee page on index 0.
        EXPECT_EQ(w->Notebook1->currentIndex(), 0);
        EXPECT_EQ(w->Cont_type->currentText(), "обычный текст");
        EXPECT_EQ(w->ComboBox_valuta->currentIndex(), 0);
    });
    // Exactly one row exists afterwards, so opening the window does not add a second row.
    EXPECT_EQ(form->SelectStringP("select count(*) from OPTIONS", {}), "1");
    const QVariantList row =
        form->SelectRowP("select PORT, AUTH_TYPE, TIMEOUT, CONT_TYPE, CHARSET, DEF_CITY, DEF_TYPE, DEF_LEVEL, DEF_STAFF, "
                         "COPY_PATH, PERSONMAIL from OPTIONS",
                         {})
            .toList();
    // These are the defaults the new row gets. COPY_PATH is the Messages folder of the program
    // folder.
    EXPECT_EQ(row, (QVariantList{25, 0, 20, "text/plain", "koi8-r", 1, 1, 1, 1, ProgramFolder() + "Messages", "да"}));

    // PERSONMAIL other than "да" shows the addressees-per-letter page only.
    form->ExecSQLP("update OPTIONS set PERSONMAIL = 'нет', SMS_VALUTA = 'в юанях'", {});
    open("Config_sending", [&](TOptionsSendForm *w) {
        EXPECT_EQ(w->Notebook1->currentIndex(), 1);
        EXPECT_EQ(w->ComboBox_valuta->currentIndex(), 0);
        QTest::mouseClick(w->Button1, Qt::LeftButton);
    });
    // Saving stores index 0's text, "в рублях", in place of the unlisted currency.
    EXPECT_EQ(option("SMS_VALUTA").toString(), "в рублях");
}

TEST_F(MailSettings, OnlyTheAdministratorChangesThemWithLogins)
{
    // With UsersPrm 1 and a current staff member other than the one the tests otherwise use, the
    // window is built and shown directly, without the modal driver.
    UsersPrm = 1;
    CurrentStaffId = 2;
    CurrentStaffName = "Петров";
    TOptionsSendForm *w = EnsureOptionsSendForm(*form, form.get());
    w->FormShow();
    // OK is disabled for this user.
    EXPECT_FALSE(w->Button1->isEnabled());
    // Button1Click is called directly because a disabled button ignores clicks. This checks that
    // the handler refuses by itself, with the message and without writing the SMS sender.
    w->Button1Click();
    EXPECT_EQ(responder.texts(), QStringList{"Изменять эти настройки может только администратор."});
    EXPECT_TRUE(iniRead("Names", "SMS_Sender").isEmpty());
}

int closedPort()
{
    // Binding to port 0 makes the system pick a free loopback port, and getsockname reads that
    // number back.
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
    // TestTimeoutMs bounds each server test to 3 seconds, which is how the silent port case ends.
    iniWrite("SMTP", "TestTimeoutMs", "3000");
    struct Case {
        int port;
        bool ssl;
        bool trusted;
        const char *password;
        bool login;
        // The first line of the result message is compared whole; the reason is only searched for
        // as a piece of text.
        QString first;   // the first line of the message
        QString reason;  // a piece of the second line
    };
    const QString okConn = "Тест на подключение к серверу прошёл успешно!";
    const QString badConn = "Не удалось подключиться к серверу!";
    const QString okLogin = "Проверка аутентификации (на SMTP-сервере) прошла успешно!";
    const QString badLogin = "Проверка аутентификации (на SMTP-сервере) закончилась неудачей!";
    // In order: plain connect succeeds; TLS with a trusted CA succeeds; TLS without the CA fails
    // on the certificate; a closed port is refused; a server that never greets fails on the
    // timeout; login with the peer's password succeeds; a wrong password fails with reply 535.
    const Case cases[] = {
        {peer->Port, false, false, "", false, okConn, ""},
        {peer->TlsPort, true, true, "", false, okConn, ""},
        {peer->TlsPort, true, false, "", false, badConn, "ertificate"},
        {closedPort(), false, false, "", false, badConn, "соединение отвергнуто"},
        {peer->SilentPort, false, false, "", false, badConn, ""},
        {peer->TlsPort, true, true, nullptr, true, okLogin, ""},
        {peer->TlsPort, true, true, "wrong", true, badLogin, "535"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        // An empty CAFile leaves the peer's certificate untrusted.
        iniWrite("SMTP", "CAFile", c.trusted ? peer->CaFile : QString());
        responder.clear();
        open("Config_SMTP", [&](TOptionsSendForm *w) {
            type(w->Edit_server, peer->Host);
            type(w->Edit_port, QString::number(c.port));
            w->CheckBox_ssl->setChecked(c.ssl);
            type(w->Edit_user, peer->User);
            type(w->Edit_password, c.password ? QString::fromUtf8(c.password) : peer->Password);
            // SpeedButton3 runs the login test and SpeedButton1 the connection test.
            QTest::mouseClick(c.login ? w->SpeedButton3 : w->SpeedButton1, Qt::LeftButton);
            // The test runs off the interface thread: the window says so
            // and stays usable until the result comes.
            EXPECT_TRUE(w->isEnabled());
            EXPECT_TRUE(w->TestRunning());
            EXPECT_TRUE(w->Label_test->isVisible());
            EXPECT_TRUE(w->SpeedButton_cancelTest->isVisible());
            EXPECT_FALSE(w->SpeedButton1->isEnabled());
            // QTRY_VERIFY_WITH_TIMEOUT keeps the event loop running for up to 15 seconds until the
            // test ends, so the result can be delivered back to the window.
            QTRY_VERIFY_WITH_TIMEOUT(!w->TestRunning(), 15000);
            EXPECT_FALSE(w->Label_test->isVisible());
            EXPECT_TRUE(w->SpeedButton1->isEnabled());
        });
        // The result arrives as exactly one message once the window is closed.
        ASSERT_EQ(responder.shown.size(), 1u);
        const QStringList lines = responder.shown[0].text.split('\n');
        EXPECT_EQ(lines[0], c.first);
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(responder.shown[0].text.contains(c.reason)) << responder.shown[0].text.toStdString();
        }
        // A failure always carries a second line with its reason.
        if (c.first == badConn || c.first == badLogin) {
            EXPECT_GE(lines.size(), 2) << "the failure says why";
        }
    }
}

TEST_F(MailSettings, ARunningTestCanBeCancelled)
{
    QString why;
    const qztest::SmtpPeer *peer = qztest::SmtpPeer::Get(&why);
    ASSERT_NE(peer, nullptr) << why.toStdString();
    // A server that never greets: only the cancel ends the test early.
    iniWrite("SMTP", "TestTimeoutMs", "60000");
    // The test is cancelled two ways: first with its cancel button, then by closing the window
    // with Button2.
    for (const bool byClosing : {false, true}) {
        SCOPED_TRACE(byClosing);
        responder.clear();
        QElapsedTimer t;
        open("Config_SMTP", [&](TOptionsSendForm *w) {
            type(w->Edit_server, peer->Host);
            type(w->Edit_port, QString::number(peer->SilentPort));
            w->CheckBox_ssl->setChecked(false);
            t.start();
            QTest::mouseClick(w->SpeedButton1, Qt::LeftButton);
            // ASSERT inside the callback returns only from the callback; open() then rejects the
            // window.
            ASSERT_TRUE(w->TestRunning());
            // The window answers keys while the test waits.
            type(w->Edit_user, "someone");
            EXPECT_EQ(w->Edit_user->text(), "someone");
            // After 300 milliseconds against the silent server the test is still running, so it is
            // the cancel that ends it.
            QTest::qWait(300);
            EXPECT_TRUE(w->TestRunning());
            if (byClosing) {
                QTest::mouseClick(w->Button2, Qt::LeftButton);
                EXPECT_FALSE(w->isVisible());
            } else {
                QTest::mouseClick(w->SpeedButton_cancelTest, Qt::LeftButton);
                EXPECT_FALSE(w->Label_test->isVisible());
                EXPECT_TRUE(w->SpeedButton1->isEnabled());
            }
            EXPECT_FALSE(w->TestRunning());
            // A result that arrived after the cancel would show up during this wait. The check
            // after open() expects no message at all.
            QTest::qWait(300);  // a late result is not shown
        });
        // The timer covers both the wait and the cancel.
        EXPECT_LT(t.elapsed(), 30000);
        EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    }
    // A new test after a cancelled one runs and reports.
    open("Config_SMTP", [&](TOptionsSendForm *w) {
        type(w->Edit_server, peer->Host);
        type(w->Edit_port, QString::number(peer->Port));
        QTest::mouseClick(w->SpeedButton1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->TestRunning(), 15000);
    });
    // A fresh test after a cancelled one reports its own result normally.
    EXPECT_EQ(responder.texts(), QStringList{"Тест на подключение к серверу прошёл успешно!"});
}

// ---- The reply-code picker -------------------------------------------------

class ReplyCodePicker : public MailSettings {
protected:
    // Finds the grid row whose first cell holds the code, or -1 if none does.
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
        // The check box in column 0 is set directly; tick asserts the code is present first.
        w->DBGridEh1->item(r, 0)->setCheckState(Qt::Checked);
    }
    // Types into a cell as a user does: the editor opens on a key press.
    void typeCell(TWSelectEmailError *w, int row, int col, const QString &text)
    {
        // F2 opens the cell editor the way a user does. The focus widget must then be the editor,
        // not the grid, or no editor opened.
        w->DBGridEh1->setFocus();
        w->DBGridEh1->setCurrentCell(row, col);
        QTest::keyClick(w->DBGridEh1, Qt::Key_F2);
        QWidget *editor = QApplication::focusWidget();
        ASSERT_NE(editor, w->DBGridEh1);
        // A line-edit editor is selected whole first, so the Delete that follows clears the old
        // value.
        if (auto *e = qobject_cast<QLineEdit *>(editor))
            e->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        typeText(editor, text);
        // Return commits the edit. Two passes of the event loop follow so that handling queued by
        // the commit has run before the caller checks anything.
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

TEST_F(ReplyCodePicker, TwoCodesFilterTheClientList)
{
    // SetUp leaves the picker installed in its global.
    ASSERT_TRUE(static_cast<bool>(SelectEmailErrorPicker));
    // Adds a client with a given reply code. Client 104 has none of its own but one of its
    // contacts has 553.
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
    // Counts the unfiltered client list, so clearing the filter can be checked against it.
    const int all = [&] {
        form->QueryClients.close();
        form->QueryClients.open();
        return form->QueryClients.recordCount();
    }();

    qztest::ModalDriver driver;
    driver.thenAs<TWSelectEmailError>([&](TWSelectEmailError *w) {
        EXPECT_EQ(w->windowTitle(), "Выбор ошибки");
        // The template holds ten codes; EditingChecksTheCode shows them as 500 to 504 and 550 to
        // 554.
        EXPECT_EQ(w->DBGridEh1->rowCount(), 10);
        tick(w, 550);
        tick(w, 553);
        // The ticked codes become a condition in the order of the grid.
        EXPECT_EQ(w->TickedCondition(), "(SMTPREPLYCODE in (550, 553))");
        QTest::mouseClick(w->BitBtn1, Qt::LeftButton);
    });
    form->aSetEmailErrorFilterExecute();
    EXPECT_TRUE(driver.done());
    QStringList ids;
    for (int r = 0; r < form->QueryClients.recordCount(); ++r)
        ids << form->QueryClients.value(r, form->QueryClients.fieldIndex("ID_CLIENT")).toString();
    ids.sort();
    // Clients 101 and 102 match by their own codes, and 104 matches through its contact's 553.
    // Client 103, with 554, is left out.
    EXPECT_EQ(ids, (QStringList{"101", "102", "104"}));

    // OK with nothing ticked clears the filter; Cancel changes nothing.
    QString condition = "x";
    driver.then([](QWidget *w) { static_cast<QDialog *>(w)->reject(); });
    // A rejected picker returns -1.
    EXPECT_EQ(ExecuteSelectEmailError(*form, form.get(), condition), -1);
    // OK with nothing ticked clears the filter, so the list returns to the full count.
    driver.thenAs<TWSelectEmailError>([](TWSelectEmailError *w) { QTest::mouseClick(w->BitBtn1, Qt::LeftButton); });
    form->aSetEmailErrorFilterExecute();
    EXPECT_EQ(form->QueryClients.recordCount(), all);
}

// "Добавить к фильтру" carries its state from one showing to the next,
// whatever the answer; Cancel (button or Esc) keeps the caller's condition.
TEST_F(ReplyCodePicker, AddToFilterBoxIsRememberedAndCancelKeepsTheCondition)
{
    // The box's state is a global shared by every showing of the picker, so it is set to a known
    // value first.
    SelectEmailErrorAddToFilter = false;
    qztest::ModalDriver driver;
    driver.thenAs<TWSelectEmailError>([&](TWSelectEmailError *w) {
        ASSERT_TRUE(w->CheckBox_AddToFilter);
        EXPECT_EQ(w->CheckBox_AddToFilter->text(), QStringLiteral("Добавить к фильтру"));
        EXPECT_FALSE(w->CheckBox_AddToFilter->isChecked());
        tick(w, 550);
        QTest::mouseClick(w->CheckBox_AddToFilter, Qt::LeftButton);
        // BitBtn2 cancels. The condition stays as it was, yet the ticked box is remembered.
        QTest::mouseClick(w->BitBtn2, Qt::LeftButton);
    });
    QString condition = QStringLiteral("(SMTPREPLYCODE in (421))");
    EXPECT_EQ(ExecuteSelectEmailError(*form, form.get(), condition), -1);
    EXPECT_EQ(condition, QStringLiteral("(SMTPREPLYCODE in (421))"));
    EXPECT_TRUE(SelectEmailErrorAddToFilter);
    driver.thenAs<TWSelectEmailError>([&](TWSelectEmailError *w) {
        EXPECT_TRUE(w->CheckBox_AddToFilter->isChecked());
        tick(w, 553);
        QTest::mouseClick(w->CheckBox_AddToFilter, Qt::LeftButton);
        // Escape on the grid cancels too, and the box is remembered as unticked.
        QTest::keyClick(w->DBGridEh1, Qt::Key_Escape);
    });
    EXPECT_EQ(ExecuteSelectEmailError(*form, form.get(), condition), -1);
    EXPECT_EQ(condition, QStringLiteral("(SMTPREPLYCODE in (421))"));
    EXPECT_FALSE(SelectEmailErrorAddToFilter);
    driver.thenAs<TWSelectEmailError>([&](TWSelectEmailError *w) {
        EXPECT_FALSE(w->CheckBox_AddToFilter->isChecked());
        tick(w, 553);
        QTest::mouseClick(w->BitBtn1, Qt::LeftButton);
    });
    // With the box off, OK returns 0 and replaces the condition instead of adding to it: only 553
    // remains.
    EXPECT_EQ(ExecuteSelectEmailError(*form, form.get(), condition), 0);
    EXPECT_EQ(condition, QStringLiteral("(SMTPREPLYCODE in (553))"));
    EXPECT_TRUE(driver.done());
}

TEST_F(ReplyCodePicker, EditingChecksTheCode)
{
    qztest::ModalDriver driver;
    driver.thenAs<TWSelectEmailError>([&](TWSelectEmailError *w) {
        // The add item appears only once "Редактировать" is triggered, and the edit item then
        // hides.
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
        // The first delete is answered No and the second Yes. Each is asked, and only the second
        // removes code 500.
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
    // The messages are, in order: a duplicate code while editing, a code that is not a number, a
    // duplicate code in a new row, and the two delete questions.
    EXPECT_EQ(texts, (QStringList{"Ошибка: Такой код ошибки уже присутствует в списке",
                                  "Ошибка: Укажите код ошибки (число)",
                                  "Ошибка: Такой код ошибки уже присутствует в списке", "Подтверждение: Удалить?",
                                  "Подтверждение: Удалить?"}));
    // Starting from ten codes, 421 is added, 504 becomes 505 and 500 is deleted, which leaves ten
    // codes again.
    EXPECT_EQ(form->SelectStringP("select list(ID_SMTPERROR, ',') from (select ID_SMTPERROR from EMAILERROR order by 1)", {}),
              "421,501,502,503,505,550,551,552,553,554");
    EXPECT_EQ(form->SelectStringP("select ERRORDESCRIPTION from EMAILERROR where ID_SMTPERROR = 554", {}),
              "Передача не удалась");
    EXPECT_EQ(form->SelectStringP("select ERRORDESCRIPTION from EMAILERROR where ID_SMTPERROR = 421", {}),
              "Сервис недоступен");
}

// The codes are shared by every workstation: a user with viewing rights only
// reaches the picker from the client list (to filter by them) but
// "Редактировать", "Добавить", "Удалить" and a changed cell each give the
// read-only message, and the codes stay as stored.
TEST_F(ReplyCodePicker, ReadOnlyUserChangesNoCode)
{
    UsersPrm = 1;
    CurrentStaffId = 5;
    CurrentStaffName = QStringLiteral("Гость");
    RightReadOnly = true;
    RightFullAll = false;
    // ApplyRights applies the read-only rights set in the globals above to the main form.
    form->ApplyRights();
    const QString codes = "select list(ID_SMTPERROR || '=' || ERRORDESCRIPTION, '|') from (select * from EMAILERROR "
                          "order by ID_SMTPERROR)";
    const QString before = form->SelectStringP(codes, {});
    const QString refused = QStringLiteral("У вас есть права только на просмотр данных. Изменения не сохранены.");
    // Right click on the grid, then a click on the menu's item.
    auto menuItem = [](TWSelectEmailError *w, QAction *item) {
        QWidget *v = w->DBGridEh1->viewport();
        // Targets the middle of the first row's description cell.
        const QPoint at = w->DBGridEh1->visualItemRect(w->DBGridEh1->item(0, 1)).center();
        QTest::mouseClick(v, Qt::LeftButton, {}, at);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, v->mapToGlobal(at));
        // QTest's mouse click produces no context menu event, so one is sent to the viewport by
        // hand to open PopupMenu1 at the point.
        QApplication::sendEvent(v, &menu);
        ASSERT_TRUE(w->PopupMenu1->isVisible());
        ASSERT_TRUE(item->isVisible());
        QTest::mouseClick(w->PopupMenu1, Qt::LeftButton, {}, w->PopupMenu1->actionGeometry(item).center());
    };
    qztest::ModalDriver driver;
    driver.thenAs<TWSelectEmailError>([&](TWSelectEmailError *w) {
        menuItem(w, w->NEdit);
        // Triggering "Редактировать" gives one refusal and does not enter edit mode.
        EXPECT_EQ(responder.texts(), QStringList{refused});
        // Still read-only: no editor opens, and the other items stay hidden.
        EXPECT_TRUE(w->NEdit->isVisible());
        EXPECT_FALSE(w->NAdd->isVisible());
        EXPECT_FALSE(w->NDelete->isVisible());
        w->DBGridEh1->setFocus();
        w->DBGridEh1->setCurrentCell(rowOf(w, 554), 1);
        QTest::keyClick(w->DBGridEh1, Qt::Key_F2);
        // F2 opens no editor, so the grid keeps focus, and no message is shown for it.
        EXPECT_EQ(QApplication::focusWidget(), w->DBGridEh1);
        // The commands refuse by themselves too.
        const int rows = w->DBGridEh1->rowCount();
        // The add and delete commands, called directly, refuse with a message each and change no
        // row.
        w->NAddClick();
        EXPECT_EQ(w->DBGridEh1->rowCount(), rows);
        w->DBGridEh1->setCurrentCell(rowOf(w, 500), 0);
        w->NDeleteClick();
        // A cell changed in the model is put back to its stored text, and this also gives a
        // refusal.
        w->DBGridEh1->item(rowOf(w, 554), 1)->setText(QStringLiteral("Другое описание"));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(w->DBGridEh1->item(rowOf(w, 554), 1)->text(), QStringLiteral("Передача данных не удалась"));
        // The filter itself still works.
        tick(w, 550);
        QTest::mouseClick(w->BitBtn1, Qt::LeftButton);
    });
    QString condition;
    EXPECT_EQ(ExecuteSelectEmailError(*form, form.get(), condition), 0);
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(condition, QStringLiteral("(SMTPREPLYCODE in (550))"));
    // Four refusals in all: the menu's edit, add, delete and the changed cell.
    EXPECT_EQ(responder.texts(), (QStringList{refused, refused, refused, refused}));
    EXPECT_EQ(form->SelectStringP(codes, {}), before);
}

}  // namespace

namespace {

// ---- Campaign history and the letter viewer --------------------------------

class CampaignHistory : public MailSettings {
protected:
    // Inserts a finished campaign. The date is given as dd.MM.yyyy, while sender and time are
    // fixed.
    void addCampaign(int id, const QString &date, int total, int sent, const QString &type, const QString &body,
                     const QString &theme)
    {
        form->ExecSQLP("insert into MASSMAILINGS (ID_MAILING, ID_STAFF, SENDER, THEME, DATE_DO, TIME_DO, MESSAGE_TEXT, "
                       "MESSAGE_TYPE, TOTAL, SENDED) values (?, 1, 'sales@qz.test', ?, ?, '10:00:00', ?, ?, ?, ?)",
                       {id, theme, QDate::fromString(date, "dd.MM.yyyy"), body, type, total, sent});
    }
    // Inserts one letter of a campaign. The recipient address is c<client>@qz.test, and status
    // gives the letter's outcome.
    void addLetter(int id, int mailing, int client, int status, const QString &theme)
    {
        form->ExecSQLP("insert into EMAILS (ID_EMAIL, ID_MAILING, ID_CLIENT, ID_STAFF, WHOM, DATE_DO, TIME_DO, THEME, "
                       "EMAIL, STATUS) values (?, ?, ?, 1, 'основной Email-адрес клиента', current_date, '10:00:01', ?, "
                       "?, ?)",
                       {id, mailing, client, theme, QString("c%1@qz.test").arg(client), status});
    }
    // Inserts a client with the mandatory references set to 1.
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
    // Campaign 1 has no letters but stored counts of 10 and 7. Campaign 2 has three letters: one
    // sent and two not.
    addCampaign(1, "10.03.2024", 10, 7, "text", "Здравствуйте!", "Весна");
    addCampaign(2, "15.06.2024", 2, 1, "text", "Лето", "Лето");
    addLetter(11, 2, 201, 1, "Лето");
    addLetter(12, 2, 202, 0, "Лето");
    addLetter(13, 2, 203, 0, "Лето");

    // QPointer because the window may be deleted once it closes itself; the check near the end
    // handles both outcomes.
    QPointer<TEmailHistoryForm> w = new TEmailHistoryForm(*form, form.get());
    // setMailErrorFilter is how the window hands a campaign's failed addresses to the main form's
    // client list.
    w->setMailErrorFilter = [this](const QString &id) { form->SetMailErrorFilter(id); };
    w->show();
    QCoreApplication::processEvents();
    // The window fits a 1280 x 800 screen with room for its frame.
    EXPECT_LE(w->width(), 1240);
    EXPECT_LE(w->height(), 720);
    // Every level of every title is shown whole: a column's own level in
    // its width, a shared upper level across the columns that share it;
    // and every column is in sight without a sideways scroll.
    auto allShownWhole = [&](const char *size) {
        QCoreApplication::processEvents();
        for (TDBGridEh *g : {w->DBGridEh_massmailings, w->DBGridEh_Emails}) {
            SCOPED_TRACE(std::string(size) + " " + g->objectName().toStdString());
            const QHeaderView *h = g->horizontalHeader();
            const int margins = 2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
            const int n = g->Columns().Count();
            int total = 0;
            for (int i = 0; i < n; ++i) {
                if (g->Columns()[i]->Visible())
                    total += g->Columns()[i]->Width();
                const QStringList parts = g->Columns()[i]->Title().Caption().split('|');
                for (int k = 0; k < parts.size(); ++k) {
                    int span = 0;
                    for (int j = 0; j < n; ++j)
                        if (g->Columns()[j]->Title().Caption().split('|').mid(0, k + 1) == parts.mid(0, k + 1) &&
                            (k == parts.size() - 1 ? j == i : true))
                            span += g->Columns()[j]->Width();
                    EXPECT_LE(h->fontMetrics().horizontalAdvance(parts[k]) + margins, span) << parts[k].toStdString();
                }
            }
            // The visible columns fit in the viewport, so there is no horizontal scroll range.
            EXPECT_LE(total, g->viewport()->width());
            EXPECT_EQ(g->horizontalScrollBar()->maximum(), 0);
            // The last column ("Отправлено", "не отправлено") ends inside the grid.
            TColumnEh *last = g->Columns()[n - 1];
            EXPECT_LE(h->sectionViewportPosition(last->LogicalIndex()) + last->Width(), g->viewport()->width());
        }
    };
    allShownWhole("own size");
    const QSize own = w->size();
    // The check is repeated at a smaller size and again at the original size, so the widths follow
    // the window both ways.
    w->resize(960, 600);
    allShownWhole("960 x 600");
    w->resize(own);
    allShownWhole("own size again");
    fb::DataSet &m = *w->Query_massmailings;
    ASSERT_EQ(m.recordCount(), 2);
    // Campaign 2, dated June, comes before campaign 1, dated March.
    EXPECT_EQ(m.fieldByName("ID_MAILING").asInteger(), 2);  // newest first
    // The letter list follows the current campaign, which is 2 with its three letters.
    EXPECT_EQ(w->Query_Emails->recordCount(), 3);
    TColumnEh *notSent = w->DBGridEh_massmailings->FindColumnByName("calc_NoSended");
    ASSERT_NE(notSent, nullptr);
    m.last();
    // For campaign 1, which has no letters, the not-sent count comes from the stored numbers: 10
    // total minus 7 sent gives 3.
    EXPECT_EQ(notSent->DisplayText(m.recNo() - 1), "3");
    // Shown to the right, as the stored counts beside it.
    TColumnEh *sent = w->DBGridEh_massmailings->FindColumnByName("SENDED");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(notSent->EffectiveAlignment(), sent->EffectiveAlignment());
    EXPECT_EQ(notSent->EffectiveAlignment(), Qt::AlignRight);
    // Moving to campaign 1 leaves the letter list empty.
    EXPECT_EQ(w->Query_Emails->recordCount(), 0);

    // The period: a click into an empty box and a date typed bound the
    // campaigns at once; a text that is no date is said and the list keeps
    // its bound; an emptied box is no bound.
    const QString noDate = "«31.02.2024» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.";
    struct Case {
        const char *box, *action, *typed;
        int rows;
        QStringList said;
    } cases[] = {{"from", "click", "01.06.2024", 1, {}},
                 {"from", "ctrl+a", "1.3.2024", 2, {}},
                 {"to", "click", "31032024", 1, {}},
                 {"to", "ctrl+a", "31.02.2024", 1, {noDate}},
                 {"to", "ctrl+a", "", 2, {}},
                 {"from", "ctrl+a", "", 2, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.box) + " " + c.typed);
        TDateEdit *box = QString(c.box) == "from" ? w->DateEdit_from : w->DateEdit_to;
        auto *text = box->findChild<QLineEdit *>();
        responder.clear();
        if (QString(c.action) == "click") {
            // The click lands at the right end of the box's text field.
            QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(text->width() - 4, text->height() / 2));
        } else {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            // For an empty case, select-all and Delete clear the box and nothing is typed.
            if (!*c.typed)
                QTest::keyClick(box, Qt::Key_Delete);
        }
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(c.typed));
        // Tab leaves the box, which is when the bound is applied or the text is refused.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();  // what leaving the box says
        EXPECT_EQ(m.recordCount(), c.rows);
        EXPECT_EQ(responder.texts(), c.said);
        if (!c.said.isEmpty()) {
            // A refused date keeps focus in its box and leaves the typed text in place for
            // correction.
            EXPECT_EQ(QApplication::focusWidget(), box);
            EXPECT_EQ(text->text(), c.typed);
        }
    }
    EXPECT_TRUE(w->DateEdit_from->isEmpty() && w->DateEdit_to->isEmpty());

    // The failed addresses of campaign 2 filter the client list.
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

TEST_F(CampaignHistory, AStoppedCampaignShowsItsUntriedAndUnknownLetters)
{
    // Campaign 3 was stopped after five of its eight letters: one sent, one
    // refused, one whose server never answered after its data (unknown),
    // three untried; campaign 4 went out whole.
    for (int c = 401; c <= 406; ++c)
        addClient(c);
    addCampaign(3, "01.03.2024", 6, 1, "text", "Текст", "Остановленная");
    addCampaign(4, "02.03.2024", 1, 1, "text", "Текст", "Полная");
    // Statuses 1, 0, 2 and 3 are sent, refused, unknown and untried.
    const int statuses[] = {1, 0, 2, 3, 3, 3};
    for (int i = 0; i < 6; ++i)
        addLetter(31 + i, 3, 401 + i, statuses[i], "Остановленная");
    addLetter(41, 4, 401, 1, "Полная");
    QPointer<TEmailHistoryForm> w = new TEmailHistoryForm(*form, form.get());
    w->setMailErrorFilter = [this](const QString &id) { form->SetMailErrorFilter(id); };
    w->show();
    QCoreApplication::processEvents();
    fb::DataSet &m = *w->Query_massmailings;
    ASSERT_EQ(m.recordCount(), 2);
    TColumnEh *notSent = w->DBGridEh_massmailings->FindColumnByName("calc_NoSended");
    // Campaign 4 is newer and so first. Its one letter was sent, so not sent is 0.
    EXPECT_EQ(notSent->DisplayText(0), "0");
    // Campaign 3's not-sent count is 1 refused plus 3 untried, which gives 4.
    EXPECT_EQ(notSent->DisplayText(1), "4");  // the unknown letter is not counted as not sent
    // The label over the letters speaks of the current campaign.
    EXPECT_EQ(w->LabelState->text(), "");
    QTest::keyClick(w->DBGridEh_massmailings, Qt::Key_Down);
    QCoreApplication::processEvents();
    ASSERT_EQ(m.fieldByName("ID_MAILING").asInteger(), 3);
    // The label counts campaign 3's untried letters, 3, and its unknown one, 1.
    EXPECT_EQ(w->LabelState->text(),
              "Рассылка остановлена, не отправлялось писем: 3; писем без ответа сервера (могли быть доставлены): 1");
    EXPECT_EQ(w->Query_Emails->recordCount(), 6);
    // "Отправлено": the untried letters were not sent (an empty box); only
    // the unknown one shows the third state.
    {
        QMap<QString, QString> shown;
        fb::DataSet &e = *w->Query_Emails;
        for (int r = 0; r < e.recordCount(); ++r)
            shown[e.value(r, e.fieldIndex("EMAIL")).toString()] = e.value(r, e.fieldIndex("STATUS")).toString();
        // The map orders the rows by address, c401 to c406. The three untried letters show 0 like
        // the refused one, and only the unknown letter shows 2.
        EXPECT_EQ(shown.values(), (QStringList{"1", "0", "2", "0", "0", "0"}));
        // The usual texts of "Получатель" and "Содержание сообщения" whole.
        const QFontMetrics fm(w->DBGridEh_Emails->font());
        // The columns are wide enough for their usual texts plus 4 pixels.
        EXPECT_GE(w->DBGridEh_Emails->FindColumnByName("WHOM")->Width(), fm.horizontalAdvance("основной Email-адрес клиента") + 4);
        EXPECT_GE(w->DBGridEh_Emails->FindColumnByName("calc_Message")->Width(),
                  fm.horizontalAdvance("Выполните двойной щелчок") + 4);
    }
    QTest::keyClick(w->DBGridEh_massmailings, Qt::Key_Up);
    QCoreApplication::processEvents();
    // Moving back to campaign 4 clears the label.
    EXPECT_EQ(w->LabelState->text(), "");

    // "Неотправленные" reaches the refused and the untried recipients, not
    // the one whose letter may have arrived.
    m.last();
    QTest::mouseClick(w->ToolButton_errors, Qt::LeftButton);
    QCoreApplication::processEvents();
    QStringList ids;
    for (int r = 0; r < form->QueryClients.recordCount(); ++r)
        ids << form->QueryClients.value(r, form->QueryClients.fieldIndex("ID_CLIENT")).toString();
    ids.sort();
    // Client 402 was refused and 404 to 406 were untried. Client 401, whose letter was sent, and
    // 403, whose letter is unknown, are left out.
    EXPECT_EQ(ids, (QStringList{"402", "404", "405", "406"}));
}

TEST_F(CampaignHistory, ACampaignWhoseEndWasNeverSeenShowsTheLettersItRecorded)
{
    // The program was killed while campaign 5 ran: its counts were never
    // written.  Of its five letters (all recorded at its start) one was
    // sent, one refused, one went out without the server's answer, and two
    // were never come to.
    for (int c = 501; c <= 505; ++c)
        addClient(c);
    auto unended = [this](int id, const QString &theme) {
        // Inserts a campaign without TOTAL and SENDED, as a run that never reached its end leaves
        // it.
        form->ExecSQLP("insert into MASSMAILINGS (ID_MAILING, ID_STAFF, SENDER, THEME, DATE_DO, TIME_DO, MESSAGE_TEXT, "
                       "MESSAGE_TYPE) values (?, 1, 'sales@qz.test', ?, current_date, '10:00:00', 'Текст', 'text')",
                       {id, theme});
    };
    unended(5, "Прерванная");
    const int statuses[] = {EmailSent, EmailNotSent, EmailUnknown, EmailPending, EmailPending};
    for (int i = 0; i < 5; ++i)
        addLetter(51 + i, 5, 501 + i, statuses[i], "Прерванная");
    // Campaign 6 runs now, in another program: its own connection names it.
    addClient(601);
    addClient(602);
    unended(6, "Идущая");
    addLetter(61, 6, 601, EmailSent, "Идущая");
    addLetter(62, 6, 602, EmailPending, "Идущая");
    // A second TMailerManager on the same database names campaign 6 as running. While its
    // connection exists, the history treats campaign 6 as still going.
    auto other = std::make_unique<TMailerManager>();
    other->Connect(form->FIB_DB);
    other->NameRunningCampaign(6);

    QPointer<TEmailHistoryForm> w = new TEmailHistoryForm(*form, form.get());
    w->setMailErrorFilter = [this](const QString &id) { form->SetMailErrorFilter(id); };
    w->show();
    QCoreApplication::processEvents();
    ASSERT_EQ(w->Query_massmailings->recordCount(), 2);
    TDBGridEh *g = w->DBGridEh_massmailings;
    auto cells = [g](int row) {
        return QStringList{g->FindColumnByName("TOTAL")->DisplayText(row), g->FindColumnByName("SENDED")->DisplayText(row),
                           g->FindColumnByName("calc_NoSended")->DisplayText(row)};
    };
    // The running one: its letters not come to yet are not counted as not
    // sent.
    EXPECT_EQ(cells(0), (QStringList{"2", "1", "0"}));
    EXPECT_EQ(w->LabelState->text(), "Рассылка ещё идёт; ещё не отправлялось писем: 1");
    // The cut one: all its letters, the refused one and those it never came
    // to not sent; the unknown one neither.
    EXPECT_EQ(cells(1), (QStringList{"5", "1", "3"}));
    EXPECT_EQ(w->CampaignStateText(1),
              "Рассылка прервана: программа, которая её отправляла, завершилась аварийно; писем без записанного "
              "результата (не отправлялись): 2, фильтр «Неотправленные» найдёт их получателей; писем без ответа "
              "сервера (могли быть доставлены): 1");
    QTest::keyClick(w->DBGridEh_massmailings, Qt::Key_Down);
    QCoreApplication::processEvents();
    ASSERT_EQ(w->Query_massmailings->fieldByName("ID_MAILING").asInteger(), 5);
    EXPECT_EQ(w->LabelState->text(), w->CampaignStateText(1));
    {
        // A letter without an outcome shows the third state of "Отправлено".
        QMap<int, QString> shown;
        fb::DataSet &e = *w->Query_Emails;
        for (int r = 0; r < e.recordCount(); ++r)
            shown[e.value(r, e.fieldIndex("ID_CLIENT")).toInt()] = e.value(r, e.fieldIndex("STATUS")).toString();
        // The map orders the rows by client, 501 to 505. Here the two pending letters show 2, the
        // same as the unknown one.
        EXPECT_EQ(shown.values(), (QStringList{"1", "0", "2", "2", "2"}));
    }
    // "Неотправленные": the refused recipient and those never come to.
    QTest::mouseClick(w->ToolButton_errors, Qt::LeftButton);
    QCoreApplication::processEvents();
    QStringList ids;
    for (int r = 0; r < form->QueryClients.recordCount(); ++r)
        ids << form->QueryClients.value(r, form->QueryClients.fieldIndex("ID_CLIENT")).toString();
    ids.sort();
    // The filter finds the refused client 502 and the pending 504 and 505.
    EXPECT_EQ(ids, (QStringList{"502", "504", "505"}));
    // The client filter is cleared so the rest of the test starts from the whole list.
    form->SetMailErrorFilter(QString());

    // The other program ends without its campaign's end: cut short too.
    other.reset();
    w = new TEmailHistoryForm(*form, form.get());
    w->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->CampaignStateText(0).startsWith("Рассылка прервана: ")) << w->CampaignStateText(0).toStdString();
    // Its pending letter now counts as not sent, giving 1.
    EXPECT_EQ(w->DBGridEh_massmailings->FindColumnByName("calc_NoSended")->DisplayText(0), "1");
    delete w;
}

TEST_F(CampaignHistory, StoredMergeValues)
{
    TStoredMerge merge;
    merge.Tokens[0] = "[ИО]";
    merge.Tokens[1] = "[НАЗВАНИЕ]";
    merge.Values[0] = "Иван Петрович";
    QString body;
    // Every occurrence of a token with a value is replaced.
    EXPECT_EQ(ApplyStoredMergeValues("Уважаемый [ИО]! [ИО]", merge, &body), "Уважаемый Иван Петрович! Иван Петрович");
    merge.SendOnlyComplete = true;
    // With SendOnlyComplete and a token left without a value, the call returns that fixed literal
    // in place of the text, and the merged text goes to body with the token emptied.
    EXPECT_EQ(ApplyStoredMergeValues("Для [НАЗВАНИЕ]", merge, &body), "%@&&&@%");
    EXPECT_EQ(body, "Для ");
    merge.SendOnlyComplete = false;
    // Without SendOnlyComplete, the missing value simply removes the token.
    EXPECT_EQ(ApplyStoredMergeValues("Для [НАЗВАНИЕ]", merge), "Для ");
}

TEST_F(CampaignHistory, ViewerShowsAPersonalisedPlainLetter)
{
    addClient(301);
    // P_IO makes "[ИО]" a merge token for the letters.
    form->ExecSQLP("update OPTIONS set P_IO = '[ИО]', SEND = 'да'", {});
    addCampaign(5, "01.02.2024", 1, 1, "text", "Уважаемый [ИО]!", "Письмо для [ИО]");
    addLetter(51, 5, 301, 1, "Письмо для [ИО]");
    // The letter's stored value for the token is empty.
    form->ExecSQLP("insert into EMAIL_WORDS_REPLACE (ID_EMAIL, IO_CONTACT) values (51, '')", {});
    auto campaigns = NewMassmailingsDataSet(*form);
    // The filter marker is replaced by nothing, so all campaigns are read.
    campaigns->setFilterMarker("/*MyFilter*/", "");
    campaigns->open();
    auto letters = form->NewDataSetP("select * from EMAILS where ID_MAILING = 5", {});
    letters->open();
    auto values = NewReplacesWordsDataSet(*form);
    bool seen = false;
    EmailMessageShow(*form, *campaigns, *letters, *values, form.get(), [&](TEmailForm *v) {
        seen = true;
        EXPECT_EQ(v->Edit_to->text(), "c301@qz.test");
        // The subject, which holds the empty token, shows the same literal StoredMergeValues gets,
        // while the body shows the token removed.
        EXPECT_EQ(v->Edit_theme->text(), "%@&&&@%");
        EXPECT_EQ(v->RichEdit1->toPlainText(), "Уважаемый !");
        EXPECT_FALSE(v->RichEdit1->isHidden());
        EXPECT_TRUE(v->WebBrowser1->isHidden());
        EXPECT_TRUE(v->Panel_files->isHidden());
        // The viewer is closed from a queued call, after this callback has returned.
        QTimer::singleShot(0, v, [v] { v->close(); });
    });
    EXPECT_TRUE(seen);
}

}  // namespace

namespace {

// ---- Staff signatures ------------------------------------------------------

void writePicture(const QString &path, Qt::GlobalColor colour)
{
    // The folder is made first so pictures can be written into subfolders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A small 6 by 6 PNG of one colour is enough for a picture that can be loaded.
    QImage image(6, 6, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path, "PNG"));
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // Gives empty bytes when the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Brings the tab holding the widget to the front by clicking its tabs, from
// the outermost in.
void showTabOf(QWidget *w)
{
    QList<std::pair<QTabWidget *, int>> clicks;
    // A tab page's parent is the tab widget's internal stack, so the tab widget is two levels up.
    // Prepending puts the outermost tabs first in the click list.
    for (QWidget *p = w; p && p->parentWidget(); p = p->parentWidget())
        if (auto *tabs = qobject_cast<QTabWidget *>(p->parentWidget()->parentWidget()))
            if (tabs->indexOf(p) >= 0)
                clicks.prepend({tabs, tabs->indexOf(p)});
    for (auto [tabs, i] : clicks) {
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
        QCoreApplication::processEvents();
    }
}

// The image sources of an HTML text, in the order they stand.
QStringList imageSources(const QString &html)
{
    // Captures each img tag's src between double quotes. A src in single quotes is not matched.
    static const QRegularExpression re(QStringLiteral("<img[^>]*src=\"([^\"]*)\""));
    QStringList out;
    for (auto it = re.globalMatch(html); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

// The picture a browser shows for a source, loaded as the browser loads it.
bool browserShowsPicture(QTextBrowser *b, const QString &source)
{
    // The browser may give a QImage or raw bytes for a resource. Both are turned into an image,
    // and a null image means nothing would be shown.
    const QVariant v = b->loadResource(QTextDocument::ImageResource, QUrl(source));
    QImage image;
    if (v.canConvert<QImage>() && v.typeId() == QMetaType::QImage)
        image = v.value<QImage>();
    else
        image.loadFromData(v.toByteArray());
    return !image.isNull();
}

class Signatures : public MailSettings {
protected:
    void SetUp() override
    {
        MailSettings::SetUp();
        // HTML content makes the window offer the signature file button instead of the text memo.
        form->ExecSQLP("update OPTIONS set CONT_TYPE = 'text/html'", {});
        AddSignature = true;
        // Two pictures on the first line and one on the second (in a
        // folder beside the page); a missing one, a file that is no
        // picture and a web address are left out.
        html = folder + "/Messages/подпись.html";
        writePicture(folder + "/Messages/a.png", Qt::red);
        writePicture(folder + "/Messages/b'1.png", Qt::green);
        writePicture(folder + "/Messages/sig_files/c.png", Qt::blue);
        writeBytes(folder + "/Messages/notes.png", "not a picture");
        writeBytes(html, toCp1251("<html><body><p><img src=\"a.png\"> и <img src=\"b'1.png\" width=\"6\"></p>\n"
                                  "<p><img src=\"missing.png\"><img src=\"sig_files/c.png\"><img src=\"notes.png\">"
                                  "<img src=\"http://example.ru/x.png\"></p>\n"
                                  "<p>С уважением, Иван</p></body></html>\n"));
        // The file dialog hook records the folder and filter it was asked for, and returns
        // whatever chosen holds. An empty chosen acts as a cancelled dialog.
        FileDialogs.openFile = [this](QWidget *, const QString &, const QString &from, const QString &filter) {
            asked << from << filter;
            return chosen;
        };
        chosen = html;
    }
    void TearDown() override
    {
        FileDialogs.openFile = nullptr;
        AddSignature = false;
        MailSettings::TearDown();
    }
    QStringList rows()
    {
        QStringList out;
        // Lists staff 1's signature pictures as "number filename", ordered by number.
        auto ds = form->NewDataSetP("select IMAGE_EMBEDED, FILENAME, PATH from SIGNATURE_FILES where ID_STAFF = 1 "
                                    "order by IMAGE_EMBEDED",
                                    {});
        ds->open();
        for (int r = 0; r < ds->recordCount(); ++r)
            out << ds->value(r, 0).toString() + " " + ds->value(r, 1).toString();
        return out;
    }
    QString storedHtml() { return form->SelectStringP("select SIGNATURE_HTML from STAFFS where ID_STAFF = 1", {}); }
    // SignatureFolder gives staff 1's folder on the server, ending with a separator, since file
    // names are appended to it directly.
    QString serverFolder() { return SignatureFolder(form->FIB_DB, 1); }

    QString html, chosen;
    QStringList asked;
};

TEST_F(Signatures, HtmlSignatureWithPicturesImportedAndShown)
{
    open("Config_Messages", [&](TOptionsSendForm *w) {
        EXPECT_EQ(w->PageControl1->currentWidget(), w->TabSheet_Message);
        EXPECT_TRUE(w->CheckBox_add_signature->isChecked());
        EXPECT_FALSE(w->Button_sign_file->isHidden());
        EXPECT_TRUE(w->Memo_signature->isHidden());
        responder.clear();
        QTest::mouseClick(w->Button_sign_file, Qt::LeftButton);
        // The dialog starts in the program's Messages folder and offers only HTML pages.
        EXPECT_EQ(asked, (QStringList{ProgramFolder() + "Messages", "Веб-страница (*.html)|*.html"}));
        // The pane shows the stored signature, its pictures fetched.
        const QStringList shown = imageSources(w->WebBrowser_signature->toHtml());
        // Three of the six sources are imported. Each is shown from a local copy of the signature
        // folder and can be loaded.
        ASSERT_EQ(shown.size(), 3);
        for (const QString &s : shown) {
            EXPECT_TRUE(s.startsWith(QUrl::fromLocalFile(LocalSignatureFolder()).toString())) << s.toStdString();
            EXPECT_TRUE(browserShowsPicture(w->WebBrowser_signature, s)) << s.toStdString();
        }
        EXPECT_TRUE(w->WebBrowser_signature->toPlainText().contains("С уважением, Иван"));
    });
    // What was left out is said, with the reason.
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].text, "Рисунки, не добавленные в подпись:\n"
                                       "missing.png — файл не найден\n"
                                       "notes.png — файл не является рисунком\n"
                                       "http://example.ru/x.png — не файл на этом компьютере");
    // Numbered by the passes of the scan: line 1 holds 1 and 3, line 2 holds 2.
    const QStringList lines = storedHtml().split('\n');
    EXPECT_EQ(imageSources(lines[0]), (QStringList{"cid_signature:IMAGE1", "cid_signature:IMAGE3"}));
    EXPECT_EQ(imageSources(lines[1]), (QStringList{"cid_signature:IMAGE2"}));
    EXPECT_TRUE(lines[2].contains("С уважением, Иван"));
    // The stored names are cid_signature<number>_<original name>. The picture from the first
    // line's second image, b'1.png, gets number 3.
    EXPECT_EQ(rows(), (QStringList{"1 cid_signature1_a.png", "2 cid_signature2_c.png", "3 cid_signature3_b'1.png"}));
    EXPECT_EQ(form->SelectStringP("select PATH from SIGNATURE_FILES where IMAGE_EMBEDED = 2", {}),
              serverFolder() + "cid_signature2_c.png");
    QStringList onServer = QDir(serverFolder()).entryList(QDir::Files);
    // The server folder holds exactly the three stored files.
    EXPECT_EQ(onServer, (QStringList{"cid_signature1_a.png", "cid_signature2_c.png", "cid_signature3_b'1.png"}));

    // A second import replaces the files and rows; the text signature is
    // kept for plain letters.
    writeBytes(folder + "/Messages/one.html", "<p><img src=\"a.png\"></p>");
    chosen = folder + "/Messages/one.html";
    open("Config_Messages", [&](TOptionsSendForm *w) { QTest::mouseClick(w->Button_sign_file, Qt::LeftButton); });
    // The new import replaces the old rows and files with its single picture.
    EXPECT_EQ(rows(), QStringList{"1 cid_signature1_a.png"});
    EXPECT_EQ(QDir(serverFolder()).entryList(QDir::Files), QStringList{"cid_signature1_a.png"});
    EXPECT_EQ(storedHtml(), "<p><img src=\"cid_signature:IMAGE1\"></p>");

    // A stored name never leads the fetched copy out of its folder.
    form->ExecSQLP("update SIGNATURE_FILES set FILENAME = '..\\..\\..\\evil.png'", {});
    open("Config_Messages", [&](TOptionsSendForm *w) {
        const QStringList shown = imageSources(w->WebBrowser_signature->toHtml());
        ASSERT_EQ(shown.size(), 1);
        // The local copy is made under the last part of the name only, inside the signature
        // folder, and nothing is written outside it.
        EXPECT_EQ(shown[0], QUrl::fromLocalFile(LocalSignatureFolder() + "/evil.png").toString());
        EXPECT_TRUE(browserShowsPicture(w->WebBrowser_signature, shown[0]));
    });
    EXPECT_FALSE(QFile::exists(folder + "/evil.png"));

    // Cancel of the dialog, and a file that cannot be read.
    chosen.clear();
    // A cancelled dialog changes nothing.
    open("Config_Messages", [&](TOptionsSendForm *w) { QTest::mouseClick(w->Button_sign_file, Qt::LeftButton); });
    // A folder chosen as the file cannot be read as a page and is reported. The stored row keeps
    // its last name.
    chosen = folder + "/Messages";
    responder.clear();
    open("Config_Messages", [&](TOptionsSendForm *w) { QTest::mouseClick(w->Button_sign_file, Qt::LeftButton); });
    EXPECT_EQ(responder.texts(), QStringList{"Формат имеет некорректную структуру документа"});
    EXPECT_EQ(rows(), QStringList{"1 ..\\..\\..\\evil.png"});
}

TEST_F(Signatures, AFailedUploadLeavesNoPictureWithoutARow)
{
    // The server cannot store the second picture: a folder stands where
    // its file would go.
    ASSERT_TRUE(QDir().mkpath(serverFolder() + "cid_signature2_c.png"));
    open("Config_Messages", [&](TOptionsSendForm *w) {
        responder.clear();
        QTest::mouseClick(w->Button_sign_file, Qt::LeftButton);
    });
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.contains("sig_files/c.png — ")) << responder.shown[0].text.toStdString();
    // The rest keeps numbers that agree with the rows.
    const QString stored = storedHtml();
    EXPECT_EQ(imageSources(stored), (QStringList{"cid_signature:IMAGE1", "cid_signature:IMAGE2"}));
    // The failed picture gets no row and no number. b'1.png moves from 3 to 2, so the numbers in
    // the page and the rows still match.
    EXPECT_EQ(rows(), (QStringList{"1 cid_signature1_a.png", "2 cid_signature2_b'1.png"}));
    EXPECT_FALSE(stored.contains("c.png"));
}

TEST_F(Signatures, TextSignatureAndPanes)
{
    // With plain-text content the window shows the text memo and hides the file button.
    form->ExecSQLP("update OPTIONS set CONT_TYPE = 'text/plain'", {});
    form->ExecSQLP("update STAFFS set SIGNATURE_TEXT = 'Иван' where ID_STAFF = 1", {});
    open("Config_Messages", [&](TOptionsSendForm *w) {
        EXPECT_EQ(w->Memo_signature->toPlainText(), "Иван");
        EXPECT_FALSE(w->Memo_signature->isHidden());
        EXPECT_TRUE(w->Button_sign_file->isHidden());
        w->Memo_signature->setFocus();
        // Ctrl+End puts the cursor after the stored text, so the typed words are appended to it.
        QTest::keyClick(w->Memo_signature, Qt::Key_End, Qt::ControlModifier);
        typeText(w->Memo_signature, ", отдел продаж");
        QTest::mouseClick(w->Button1, Qt::LeftButton);
    });
    EXPECT_EQ(form->SelectStringP("select SIGNATURE_TEXT from STAFFS where ID_STAFF = 1", {}), "Иван, отдел продаж");
    // Unticked: both panes and the button hidden.
    open("Config_Messages", [&](TOptionsSendForm *w) {
        // Unticking the signature box hides every signature control.
        clickBox(w->CheckBox_add_signature);
        EXPECT_TRUE(w->Memo_signature->isHidden());
        EXPECT_TRUE(w->WebBrowser_signature->isHidden());
        EXPECT_TRUE(w->Button_sign_file->isHidden());
    });
}

// ---- The letter viewer with pictures and an attachment ---------------------

class LetterViewer : public CampaignHistory {
protected:
    // A campaign stored as the engine stores it: its files on the server.
    void storeHtmlCampaign()
    {
        addClient(401);
        // The HTML body refers to its two pictures as cid:IMAGE1 and cid:IMAGE2.
        addCampaign(7, "01.03.2024", 1, 1, "html",
                    "<p>Добрый день!</p>\n<p><img src=\"cid:IMAGE1\"> <img src=\"cid:IMAGE2\"></p>", "Прайс");
        addLetter(71, 7, 401, 1, "Прайс");
        // Campaign files live in the database's server folder under
        // qz-demo_Files/MassMailings/<campaign id>/.
        const QString server = GetServerDatabaseFolder(form->FIB_DB) + "qz-demo_Files/MassMailings/7/";
        writePicture(folder + "/src/a.png", Qt::red);
        writePicture(folder + "/src/b.png", Qt::blue);
        writeBytes(folder + "/src/прайс 'май'.txt", "цены");
        struct File {
            const char *local, *name;
            int embedded;
        } files[] = {{"a.png", "cid1_a.png", 1}, {"b.png", "cid2_b.png", 2}, {"прайс 'май'.txt", "прайс 'май'.txt", 0}};
        int id = 1;
        for (const File &f : files) {
            const QString path = server + QString::fromUtf8(f.name);
            // SaveFileToServer returns the stored size, and that size is written to the file's
            // row.
            const int size = SaveFileToServer(form->FIB_DB, folder + "/src/" + QString::fromUtf8(f.local), path);
            ASSERT_GT(size, 0);
            form->ExecSQLP("insert into MASSMAILING_FILES (ID_FILE, ID_MAILING, PATH, FILENAME, SIZE, IMAGE_EMBEDED) "
                           "values (?, 7, ?, ?, ?, ?)",
                           {id++, path, QString::fromUtf8(f.name), size, f.embedded});
        }
    }
    void TearDown() override
    {
        // Puts back the save and open hooks recorded when the fixture was built, so later tests
        // use the program's own.
        TEmailForm::AskSavePath = saveHook;
        OpenDocumentFile = openHook;
        CampaignHistory::TearDown();
    }
    // The hooks are copied when the fixture is built, before any test replaces them.
    std::function<QString(const QString &)> saveHook = TEmailForm::AskSavePath;
    std::function<bool(const QString &, std::function<void()>)> openHook = OpenDocumentFile;
};

// Picks "Сохранить как..." from the attachment's pop-up menu.
void saveAttachmentAs(TEmailForm *v, int row = 0)
{
    // The row is clicked first so the menu acts on the current item.
    QTreeWidgetItem *item = v->ListView1->topLevelItem(row);
    const QPoint at = v->ListView1->visualItemRect(item).center();
    QTest::mouseClick(v->ListView1->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseClick(v->ListView1->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, v->ListView1->viewport()->mapToGlobal(at));
    // As in the picker, the context menu event has to be sent by hand, since a synthetic right
    // click does not open the menu.
    QApplication::sendEvent(v->ListView1->viewport(), &menu);
    ASSERT_TRUE(v->PopupMenu1->isVisible());
    // Down then Return moves through the menu by keyboard and activates the item reached.
    QTest::keyClick(v->PopupMenu1, Qt::Key_Down);
    QTest::keyClick(v->PopupMenu1, Qt::Key_Return);
}

TEST_F(LetterViewer, HtmlLetterWithPicturesAndAnAttachment)
{
    storeHtmlCampaign();
    // Left over from an earlier letter: cleared.
    writeBytes(LetterTempFolder() + "/old.txt", "old");
    auto campaigns = NewMassmailingsDataSet(*form);
    campaigns->setFilterMarker("/*MyFilter*/", "");
    campaigns->open();
    auto letters = form->NewDataSetP("select * from EMAILS where ID_MAILING = 7", {});
    letters->open();
    auto values = NewReplacesWordsDataSet(*form);
    const QString saved = folder + "/out/прайс.txt";
    QDir().mkpath(folder + "/out");
    QString target;
    // The save hook checks the suggested name, the attachment's own, and returns the current
    // target. The target changes between saves.
    TEmailForm::AskSavePath = [&](const QString &suggested) {
        EXPECT_EQ(suggested, "прайс 'май'.txt");
        return target;
    };
    // The desktop's opener is a stand-in that ends with an error, as one
    // that finds no program for the type does.
    qztest::FakeOpener opener(folder);
    // Opening goes through the desktop opener path, which the FakeOpener fixture runs under the
    // test's control.
    OpenDocumentFile = [](const QString &p, std::function<void()> n) { return StartDesktopOpener(p, std::move(n)); };
    bool seen = false;
    EmailMessageShow(*form, *campaigns, *letters, *values, form.get(), [&](TEmailForm *shown) {
      // Driven once the viewer is on the screen.
      QTimer::singleShot(0, shown, [&, v = shown] {
        seen = true;
        EXPECT_EQ(v->Edit_from->text(), "sales@qz.test");
        EXPECT_EQ(v->Edit_theme->text(), "Прайс");
        EXPECT_FALSE(v->WebBrowser1->isHidden());
        EXPECT_TRUE(v->RichEdit1->isHidden());
        EXPECT_TRUE(v->WebBrowser1->toPlainText().contains("Добрый день!"));
        // Both pictures come from the letter folder.
        const QStringList shown = imageSources(v->WebBrowser1->toHtml());
        // The cid sources are replaced by local files in the letter folder, each under its stored
        // name.
        EXPECT_EQ(shown, (QStringList{QUrl::fromLocalFile(LetterTempFolder() + "/cid1_a.png").toString(),
                                      QUrl::fromLocalFile(LetterTempFolder() + "/cid2_b.png").toString()}));
        for (const QString &s : shown)
            EXPECT_TRUE(browserShowsPicture(v->WebBrowser1, s)) << s.toStdString();
        EXPECT_FALSE(QFile::exists(LetterTempFolder() + "/old.txt"));
        // One attachment in the list.
        EXPECT_FALSE(v->Panel_files->isHidden());
        ASSERT_EQ(v->ListView1->topLevelItemCount(), 1);
        EXPECT_EQ(v->ListView1->topLevelItem(0)->text(0), "прайс 'май'.txt");
        EXPECT_EQ(v->ListView1->topLevelItem(0)->text(1), "1");  // 8 bytes are 1 kb

        // "Сохранить как...": a new file; an existing one kept on No and
        // replaced on Yes; a failed copy said.
        target = saved;
        // A new file receives the attachment's contents.
        saveAttachmentAs(v);
        EXPECT_EQ(readAll(saved), "цены");
        writeBytes(saved, "mine");
        responder.clear();
        // Saving over an existing file asks first. No keeps the user's file.
        responder.queue(dlg::Answer::No);
        saveAttachmentAs(v);
        EXPECT_EQ(responder.texts(), QStringList{"Файл с таким названием уже существует. Переписать поверх?"});
        EXPECT_EQ(readAll(saved), "mine");
        responder.queue(dlg::Answer::Yes);
        saveAttachmentAs(v);
        EXPECT_EQ(readAll(saved), "цены");
        responder.clear();
        // A target inside a folder that does not exist fails the copy, and the full target path is
        // reported.
        target = folder + "/no such folder/прайс.txt";
        saveAttachmentAs(v);
        EXPECT_EQ(responder.texts(), QStringList{"Не удалось сохранить файл " + target});

        // A double click opens it with the desktop's opener; when that
        // opens nothing (it ends with an error, or is killed) the user
        // learns where the copy is; when it opens the file nothing is said.
        const QString copy = LetterTempFolder() + "/прайс 'май'.txt";
        const QPoint at = v->ListView1->visualItemRect(v->ListView1->topLevelItem(0)).center();
        using End = qztest::FakeOpener::End;
        // The opener that fails and the one that crashes both lead to one message saying where the
        // temporary copy is. An opener that opens the file leads to none.
        for (const End end : {End::Fails, End::Crashes, End::Opens}) {
            SCOPED_TRACE(static_cast<int>(end));
            opener.set(end);
            opener.clear();
            responder.clear();
            QTest::mouseDClick(v->ListView1->viewport(), Qt::LeftButton, {}, at);
            // WaitForDesktopOpeners waits up to 30 seconds for the started opener to end, so its
            // outcome has been handled before the checks.
            EXPECT_TRUE(WaitForDesktopOpeners(30000));
            EXPECT_EQ(opener.started(), QStringList{copy});
            if (end == End::Opens) {
                EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("\n").toStdString();
                continue;
            }
            ASSERT_EQ(responder.texts().size(), 1);
            // The message is the fixed first line, a blank line, and FileWhereText for the copy.
            EXPECT_EQ(responder.texts()[0], "Не могу выполнить файл!\n\n" + FileWhereText(copy, false));
            EXPECT_TRUE(responder.texts()[0].contains(QDir::toNativeSeparators(copy)));
            EXPECT_TRUE(responder.texts()[0].contains("Это временная копия файла")) << responder.texts()[0].toStdString();
        }
        // A copy the viewer could not fetch is said as such, and no opener
        // is asked to open what is not there.
        ASSERT_TRUE(QFile::remove(copy));
        opener.clear();
        responder.clear();
        QTest::mouseDClick(v->ListView1->viewport(), Qt::LeftButton, {}, at);
        EXPECT_TRUE(WaitForDesktopOpeners(30000));
        EXPECT_TRUE(opener.started().isEmpty());
        EXPECT_EQ(responder.texts(), QStringList{"Файл не получен с сервера базы данных:\nпрайс 'май'.txt"});
        v->close();
      });
    });
    EXPECT_TRUE(seen);
}

TEST_F(LetterViewer, AttachmentsShowTheNamesTheLetterCarriedAndTheirSizesInKb)
{
    addClient(403);
    addCampaign(8, "02.03.2024", 1, 1, "text", "Добрый день!", "Счёт");
    addLetter(81, 8, 403, 1, "Счёт");
    const QString server = GetServerDatabaseFolder(form->FIB_DB) + "qz-demo_Files/MassMailings/8/";
    // Two names Windows-1251 cannot hold, stored apart under substitutes,
    // and one name carried by two files from two folders.
    const struct {
        const char *carried, *stored;
        int bytes;
    } files[] = {{"a😀.pdf", "a_.pdf", 10},
                 {"a✓.pdf", "a_ (2).pdf", 3000},
                 {"отчёт.doc", "отчёт.doc", 1024},
                 {"отчёт.doc", "отчёт (2).doc", 1025}};
    int id = 11;
    for (const auto &f : files) {
        const QString stored = QString::fromUtf8(f.stored);
        writeBytes(folder + "/src/" + stored, QByteArray(f.bytes, 'x'));
        const int size = SaveFileToServer(form->FIB_DB, folder + "/src/" + stored, server + stored);
        ASSERT_GT(size, 0);
        form->ExecSQLP("insert into MASSMAILING_FILES (ID_FILE, ID_MAILING, PATH, FILENAME, SIZE, IMAGE_EMBEDED) "
                       "values (?, 8, ?, ?, ?, 0)",
                       {id++, server + stored, CampaignFileRowName(QString::fromUtf8(f.carried), stored), size});
    }
    auto campaigns = NewMassmailingsDataSet(*form);
    // The filter marker limits the campaigns to campaign 8.
    campaigns->setFilterMarker("/*MyFilter*/", " and MASSMAILINGS.ID_MAILING = 8");
    campaigns->open();
    auto letters = form->NewDataSetP("select * from EMAILS where ID_MAILING = 8", {});
    letters->open();
    auto values = NewReplacesWordsDataSet(*form);
    QStringList opened, suggested;
    // The open hook only records the path it was given and reports success.
    OpenDocumentFile = [&](const QString &path, std::function<void()>) {
        opened << path;
        return true;
    };
    TEmailForm::AskSavePath = [&](const QString &name) {
        suggested << name;
        return QString();
    };
    bool seen = false;
    EmailMessageShow(*form, *campaigns, *letters, *values, form.get(), [&](TEmailForm *shown) {
        QTimer::singleShot(0, shown, [&, v = shown] {
            seen = true;
            QStringList names, sizes;
            for (int i = 0; i < v->ListView1->topLevelItemCount(); ++i) {
                names << v->ListView1->topLevelItem(i)->text(0);
                sizes << v->ListView1->topLevelItem(i)->text(1);
            }
            EXPECT_EQ(names, (QStringList{"a😀.pdf", "a✓.pdf", "отчёт.doc", "отчёт.doc"}));
            // Sizes are whole kilobytes rounded up: 10 bytes give 1, 3000 give 3, 1024 give 1 and
            // 1025 give 2.
            EXPECT_EQ(sizes, (QStringList{"1", "3", "1", "2"}));
            // Each opens its own file: under its own name, or under the
            // stored one where two share a name.
            for (int i = 0; i < v->ListView1->topLevelItemCount(); ++i) {
                const QPoint at = v->ListView1->visualItemRect(v->ListView1->topLevelItem(i)).center();
                QTest::mouseClick(v->ListView1->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(v->ListView1->viewport(), Qt::LeftButton, {}, at);
                saveAttachmentAs(v, i);
            }
            const QString t = LetterTempFolder();
            // Unique carried names are opened as carried. The second "отчёт.doc" is opened under
            // its stored "отчёт (2).doc", so the two copies do not collide.
            EXPECT_EQ(opened, (QStringList{t + "/a😀.pdf", t + "/a✓.pdf", t + "/отчёт.doc", t + "/отчёт (2).doc"}));
            // Each opened copy has its own file's size, so each item opened the right data.
            for (int i = 0; i < opened.size() && i < 4; ++i)
                EXPECT_EQ(QFileInfo(opened[i]).size(), files[i].bytes) << opened[i].toStdString();
            // "Сохранить как..." offers the name the letter carried.
            EXPECT_EQ(suggested, names);
            v->close();
        });
    });
    EXPECT_TRUE(seen);
}

// ---- The card tab "Email рассылки" -----------------------------------------

TEST_F(LetterViewer, CardTabShowsTheClientsLettersAndOpensTheViewer)
{
    storeHtmlCampaign();
    addClient(402);
    addCampaign(8, "02.03.2024", 2, 1, "text", "Текст", "Второе");
    // Client 401 now has two letters: the HTML one in campaign 7 and a plain one in campaign 8.
    addLetter(81, 8, 401, 0, "Второе");
    addLetter(82, 8, 402, 1, "Второе");
    form->show();
    form->QueryClients.close();
    form->QueryClients.open();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {401}));
    // ToolButton_view opens the client card holding the letters tab.
    QTest::mouseClick(form->toolButton("ToolButton_view"), Qt::LeftButton);
    QCoreApplication::processEvents();
    TDBGridEh *grid = form->DBGridEh_Emails;
    // The tab's grid shows the form's own Query_Emails.
    ASSERT_EQ(grid->DataSet(), form->Query_Emails.get());
    fb::DataSet &letters = *form->Query_Emails;
    ASSERT_EQ(letters.recordCount(), 2);
    // Campaign 8 is the newer, so its letter comes first.
    EXPECT_EQ(letters.fieldByName("ID_MAILING").asInteger(), 8);  // newest campaign first
    EXPECT_EQ(grid->FindColumnByName("calc_Message")->DisplayText(0), "Выполните двойной щелчок");
    EXPECT_EQ(grid->FindColumnByName("STAFF")->DisplayText(0), form->SelectStringP("select STAFF from STAFFS where ID_STAFF = 1", {}));

    // The tab follows the client.
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {402}));
    EXPECT_EQ(letters.recordCount(), 1);
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {401}));
    ASSERT_EQ(letters.recordCount(), 2);

    // A double click on the HTML letter opens it in the viewer.
    showTabOf(grid);
    ASSERT_TRUE(grid->isVisible());
    qztest::ModalDriver driver;
    QString to, theme;
    int pictures = -1, attachments = -1;
    driver.thenAs<TEmailForm>([&](TEmailForm *v) {
        to = v->Edit_to->text();
        theme = v->Edit_theme->text();
        pictures = imageSources(v->WebBrowser1->toHtml()).size();
        attachments = v->ListView1->topLevelItemCount();
        v->close();
    });
    // Row 1 is campaign 7's HTML letter.
    const QModelIndex cell = grid->model()->index(1, grid->FindColumnByName("calc_Message")->LogicalIndex());
    // A click first makes it the current row. The double click then opens the viewer modally, and
    // the driver records what it shows.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
    EXPECT_TRUE(driver.done());
    EXPECT_EQ(to, "c401@qz.test");
    EXPECT_EQ(theme, "Прайс");
    // The viewer shows the two pictures and the one attachment stored with campaign 7.
    EXPECT_EQ(pictures, 2);
    EXPECT_EQ(attachments, 1);
    // The campaigns stay filtered to that letter's campaign.
    EXPECT_EQ(form->Query_massmailings->recordCount(), 1);
    EXPECT_EQ(form->Query_massmailings->fieldByName("ID_MAILING").asInteger(), 7);
}

}  // namespace
