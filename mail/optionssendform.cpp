/*
 * Runs the mail and SMS settings dialog, which has four tabs: SMTP server, SMS gateway, message
 * format and signature, and mass sending. One shared instance lives in OptionsSendForm;
 * EnsureOptionsSendForm creates it and FreeOptionsSendForm deletes it. FormShow fills the widgets
 * from qz.ini, the global session values, IniTable and the single OPTIONS row held in row_.
 * Button1Click first validates every field, then posts that row through a changed-row check, and
 * only then writes the ini files, the globals and the staff signature. Connection and login tests
 * run through a TSmtpCheckRun whose callback reports to testFinished, and closing the dialog
 * cancels a running test.
 */
#include "optionssendform.h"

#include "blowfish.h"
#include "cp1251.h"
#include "dbcontrols.h"
#include "dbadmin.h"
#include "dbsession.h"
#include "elidedlabel.h"
#include "textlimit.h"
#include "dialogs.h"
#include "fbdb.h"
#include "fibinifile.h"
#include "globals.h"
#include "inifile.h"
#include "optionsrow.h"
#include "signature.h"
#include "smtpcheck.h"
#include "sslcontext.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QRegularExpressionValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

// The one shared dialog instance. It is null until EnsureOptionsSendForm creates it, and null
// again after FreeOptionsSendForm.
TOptionsSendForm *OptionsSendForm = nullptr;

namespace {

// Characters refused in the SMS sender name, in addition to the code points tested in
// IsSmsSenderCharForbidden. Each character is tested on its own with QString::contains.
const QString kForbiddenAscii = QStringLiteral("{|,;%'#*!^=[]()/~<>}\"");
// Currency captions for ComboBox_valuta. The caption text itself is stored in SMS_VALUTA, and
// showRow finds it again with indexOf. A stored text that matches no caption is therefore shown as
// the first item.
const QStringList kCurrencies = {QStringLiteral("в рублях"), QStringLiteral("в евро"), QStringLiteral("в долларах"),
                                 QStringLiteral("в украинской гривне"), QStringLiteral("в кредитах")};
// Warnings shared by senderChanged, which only warns, and Button1Click, which also refuses to
// save.
const QString kBadChar = QStringLiteral("Недопустимый символ в \"Имени отправителя\"!");
const QString kTooLong = QStringLiteral("Превышено максимально допустимое кол-во символов в \"Имени отправителя\"!");
// Cont_type item texts. The code compares currentText with kHtml to choose between text/plain and
// text/html, so these strings act as keys as well as captions.
const QString kPlain = QStringLiteral("обычный текст");
const QString kHtml = QStringLiteral("формат html");

// The merge-token columns in the order of the sending page, with the
// captions of their client columns (the custom ones come from the user's
// captions).
const char *const kTokenColumns[11] = {"P_IO",     "P_CONTACT", "P_CHIEF",  "P_SNAME",  "P_NAME",  "P_FIELD1",
                                       "P_FIELD2", "P_FIELD3",  "P_FIELD4", "P_FIELD5", "P_FIELD6"};
// Indexed in step with kTokenColumns, for the first five entries only. build uses them, and
// FormShow fills the remaining six labels.
const char *const kTokenCaptions[5] = {"Имя Отчество контактного лица", "ФИО контактного лица", "ФИО руководителя",
                                       "Краткое название организации", "Полное название организации"};

// An empty value is stored empty: there is nothing secret in it, and a
// cipher text of nothing could not be told from a lost secret once its key
// is gone.
QString encipher(const QString &plain)
{
    // Without a Blowfish object the result is also empty, so the ini then receives an empty value
    // rather than the plain text.
    return Blowfish && !plain.isEmpty() ? Blowfish->EncryptString(plain) : QString();
}

// Returns empty when there is no cipher object, when the input is empty, or when TryDecryptString
// cannot read the text. A stored login that no longer deciphers therefore shows as an empty field,
// not an error.
QString decipher(const QString &cipher)
{
    QString plain;
    return Blowfish && !cipher.isEmpty() && Blowfish->TryDecryptString(cipher, plain) ? plain : QString();
}

// Both the staff id and the staff name must match; the id alone does not qualify.
bool isAdministrator()
{
    return CurrentStaffId == 1 && CurrentStaffName == QStringLiteral("Администратор");
}

// An optional whole number within [lo, hi]: empty gives a null value.
bool readNumber(QLineEdit *e, int lo, int hi, bool required, QVariant &value)
{
    const QString t = e->text().trimmed();
    if (t.isEmpty()) {
        value = QVariant();
        return !required;
    }
    bool ok = false;
    const int v = t.toInt(&ok);
    if (!ok || v < lo || v > hi)
        return false;
    value = v;
    return true;
}

// The sender field refuses a forbidden character as it is typed.
class SenderKeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Swallows the key press when any character of its text is forbidden, so that character never
    // reaches the edit. Other events and keys pass on. Text that reaches the edit other than as
    // typed key text is caught later by senderChanged and Button1Click, which check the whole
    // text.
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress) {
            const QString t = static_cast<QKeyEvent *>(e)->text();
            for (QChar c : t)
                if (IsSmsSenderCharForbidden(c)) {
                    dlg::warning(QStringLiteral("Недопустимый символ!"));
                    return true;
                }
        }
        return QObject::eventFilter(o, e);
    }
};

// A handler's database or server failure is shown, not let out of the event
// loop.
template <class F> void guarded(F &&f)
{
    // Wraps the signature handlers connected in build. An fb::Error shows its message and any
    // other std::exception shows its what() text. Exceptions of other types still propagate.
    try {
        f();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    } catch (const std::exception &e) {
        dlg::error(QString::fromUtf8(e.what()));
    }
}

}  // namespace

// Refuses an address that contains whitespace, a control character, or any of / ? # @. An empty
// string passes, because the loop finds nothing to refuse.
bool SmsGatewayAddressValid(const QString &address)
{
    for (const QChar c : address)
        if (c.isSpace() || c == u'/' || c == u'?' || c == u'#' || c == u'@' || c.category() == QChar::Other_Control)
            return false;
    return true;
}

// Moves a trailing port out of a gateway address. On success, address holds only the host and port
// holds the number in canonical form: "gw:080" gives "gw" and "80", and "[::1]:25" gives "::1" and
// "25". It returns false only when a port part is present but its host is empty or the port is not
// a number from 1 to 65535. Every other shape returns true with port empty.
bool SplitSmsGatewayPort(QString &address, QString &port)
{
    port.clear();
    QString host;
    qsizetype colon = -1;
    if (address.startsWith(u'[')) {
        // "[IPv6]" or "[IPv6]:port"
        const qsizetype close = address.indexOf(u']');
        if (close < 0)
            return true;  // left to the address check
        host = address.mid(1, close - 1);
        // A bracketed address with nothing after it, such as "[::1]", loses its brackets and gets
        // no port.
        if (close + 1 == address.size()) {
            address = host;
            return true;
        }
        // Text after ']' that does not start with ':' is kept as it is, for SmsGatewayAddressValid
        // to judge.
        if (address.at(close + 1) != u':')
            return true;
        colon = close + 1;
    } else {
        colon = address.indexOf(u':');
        // None, or several: a bare IPv6 address.
        if (colon < 0 || address.indexOf(u':', colon + 1) >= 0)
            return true;
        host = address.left(colon);
    }
    const QString digits = address.mid(colon + 1);
    bool ok = false;
    const int value = digits.toInt(&ok);
    // The first-digit test refuses a leading sign that toInt would accept, so "h:+25" fails. ":25"
    // fails too, because its host is empty.
    if (!ok || value < 1 || value > 65535 || host.isEmpty() || !digits.at(0).isDigit())
        return false;
    address = host;
    port = QString::number(value);
    return true;
}

// True for a fixed set of non-ASCII code points and for the characters in kForbiddenAscii. The key
// filter and CheckSmsSender both call it, so they always agree on what is refused.
bool IsSmsSenderCharForbidden(QChar c)
{
    const ushort u = c.unicode();
    if ((u >= 0x0410 && u <= 0x044F) || u == 0x0401 || u == 0x0451 || u == 0x2116)
        return true;
    return kForbiddenAscii.contains(c);
}

// The character check comes first, so a name with a bad character reports BadChar even if it is
// also too long. A name made only of digits and '+' may have 12 characters; any other name may
// have 11. So "+79991234567" (12) is Ok, while "Shop1234567X" (12) is TooLong. The empty name
// counts as phone-like and is Ok.
TSmsSenderCheck CheckSmsSender(const QString &name)
{
    for (QChar c : name)
        if (IsSmsSenderCharForbidden(c))
            return TSmsSenderCheck::BadChar;
    bool phoneLike = true;
    for (QChar c : name)
        if (c != u'+' && !c.isDigit())
            phoneLike = false;
    if (name.size() > (phoneLike ? 12 : 11))
        return TSmsSenderCheck::TooLong;
    return TSmsSenderCheck::Ok;
}

// Only the first call creates the dialog. Later calls return the same instance and ignore the
// session and parent they pass.
TOptionsSendForm *EnsureOptionsSendForm(DbSession &session, QWidget *parent)
{
    if (!OptionsSendForm)
        OptionsSendForm = new TOptionsSendForm(session, parent);
    return OptionsSendForm;
}

// Deleting a null pointer does nothing, so a second call has no effect.
void FreeOptionsSendForm()
{
    delete OptionsSendForm;
    OptionsSendForm = nullptr;
}

namespace {

// The columns of the settings row that OK writes.
const char *const kWrittenColumns[] = {"SERVER",   "PORT",      "SEND_SSL",   "AUTH_TYPE", "USER_ID",   "CONT_TYPE",
                                       "SEND",     "PORC_NUM",  "PORC_TIME",  "NUM_IN_ONE", "SMS_VALUTA"};

}  // namespace

// Binds row_ to the session's database and configures its columns. It turns on autocommit and
// builds the widgets. No data is loaded until FormShow.
TOptionsSendForm::TOptionsSendForm(DbSession &session, QWidget *parent)
    : QDialog(parent), session_(session), row_(std::make_unique<fb::DataSet>(session.FIB_DB))
{
    setObjectName(QStringLiteral("OptionsSendForm"));
    setWindowTitle(QStringLiteral("Настройки"));
    row_->objectName = QStringLiteral("TableOptions");
    QStringList written;
    for (const char *c : kWrittenColumns)
        written << QString::fromLatin1(c);
    // PERSONMAIL and the eleven token columns are read for display only; OK never writes them.
    QStringList read = written;
    read << QStringLiteral("PERSONMAIL");
    for (const char *c : kTokenColumns)
        read << QString::fromLatin1(c);
    OptionsRow::Configure(*row_, read, written);
    row_->setAutoCommit(true);
    build();
}

TOptionsSendForm::~TOptionsSendForm() = default;

// Creates every widget of the four tabs and the OK/Cancel row, then wires their signals; the
// constructor calls it once. The named helper sets the object name and returns the widget, so
// creating and naming fit in one expression.
void TOptionsSendForm::build()
{
    auto named = [](auto *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    auto *root = new QVBoxLayout(this);
    PageControl1 = named(new QTabWidget(this), "PageControl1");
    root->addWidget(PageControl1);

    // SMTP page.
    TabSheet_SMTP = named(new QWidget, "TabSheet_SMTP");
    {
        auto *f = new QFormLayout(TabSheet_SMTP);
        Edit_server = named(new QLineEdit, "Edit_server");
        f->addRow(QStringLiteral("Почтовый сервер SMTP: "), Edit_server);
        Edit_port = named(new QLineEdit, "Edit_port");
        // The validator blocks typing outside 1..65535. An empty entry can still remain, which is
        // why Button1Click checks the text again with readNumber.
        Edit_port->setValidator(new QIntValidator(1, 65535, Edit_port));
        f->addRow(QStringLiteral("Порт:"), Edit_port);
        CheckBox_ssl = named(new QCheckBox(QStringLiteral("Подключаться через безопасное соединение (SSL)")),
                             "CheckBox_ssl");
        f->addRow(CheckBox_ssl);
        auto *tests = new QHBoxLayout;
        SpeedButton1 = named(new QToolButton, "SpeedButton1");
        SpeedButton1->setText(QStringLiteral("Тест подключения"));
        SpeedButton1->setToolTip(QStringLiteral("Тест подключения к серверу"));
        SpeedButton3 = named(new QToolButton, "SpeedButton3");
        SpeedButton3->setText(QStringLiteral("Проверка аутентификации"));
        SpeedButton3->setToolTip(QStringLiteral("Проверка аутентификации"));
        SpeedButton_cancelTest = named(new QToolButton, "SpeedButton_cancelTest");
        SpeedButton_cancelTest->setText(QStringLiteral("Прервать"));
        SpeedButton_cancelTest->setToolTip(QStringLiteral("Прервать проверку"));
        // The cancel button and the status label appear only while a test runs; showTestRunning
        // toggles them.
        SpeedButton_cancelTest->hide();
        Label_test = named(new QLabel, "Label_test");
        Label_test->hide();
        tests->addWidget(SpeedButton1);
        tests->addWidget(SpeedButton3);
        tests->addWidget(Label_test);
        tests->addWidget(SpeedButton_cancelTest);
        tests->addStretch();
        CheckBox_auth = named(new QCheckBox(QStringLiteral("сервер требует проверку подлинности пользователя")),
                              "CheckBox_auth");
        f->addRow(CheckBox_auth);
        Edit_user = named(new QLineEdit, "Edit_user");
        f->addRow(QStringLiteral("Идентификатор отправителя: "), Edit_user);
        Edit_password = named(new QLineEdit, "Edit_password");
        Edit_password->setEchoMode(QLineEdit::Password);
        f->addRow(QStringLiteral("Пароль:"), Edit_password);
        CheckBox_savePassword = named(new QCheckBox(QStringLiteral("Запомнить пароль")), "CheckBox_savePassword");
        f->addRow(CheckBox_savePassword);
        f->addRow(tests);
    }
    // SMS page.
    TabSheet_SMS = named(new QWidget, "TabSheet_SMS");
    {
        auto *f = new QFormLayout(TabSheet_SMS);
        Edit_smsSender = named(new QLineEdit, "Edit_smsSender");
        auto *senderLabel = new QLabel(QStringLiteral("Имя отправителя: "));
        QFont bold = senderLabel->font();
        bold.setBold(true);
        senderLabel->setFont(bold);
        f->addRow(senderLabel, Edit_smsSender);
        Edit_smsLogin = named(new QLineEdit, "Edit_smsLogin");
        f->addRow(QStringLiteral("Идентификатор отправителя: "), Edit_smsLogin);
        Edit_smsPassword = named(new QLineEdit, "Edit_smsPassword");
        Edit_smsPassword->setEchoMode(QLineEdit::Password);
        f->addRow(QStringLiteral("Пароль:"), Edit_smsPassword);
        CheckBox_saveSmsPassword = named(new QCheckBox(QStringLiteral("Запомнить пароль")), "CheckBox_saveSmsPassword");
        f->addRow(CheckBox_saveSmsPassword);
        Edit_smsGateway = named(new QLineEdit, "Edit_smsGateway");
        Edit_smsGateway->setPlaceholderText(QStringLiteral("имя или IP-адрес"));
        f->addRow(QStringLiteral("Адрес СМС-шлюза:"), Edit_smsGateway);
        Edit_smsGatewayPort = named(new QLineEdit, "Edit_smsGatewayPort");
        Edit_smsGatewayPort->setPlaceholderText(QString::number(kSmsGatewayDefaultPort));
        f->addRow(QStringLiteral("Порт СМС-шлюза:"), Edit_smsGatewayPort);
        ComboBox_valuta = named(new QComboBox, "ComboBox_valuta");
        ComboBox_valuta->addItems(kCurrencies);
        f->addRow(QStringLiteral("Валюта отображения цен и баланса:"), ComboBox_valuta);
        // The filter is parented to the edit, so it is deleted along with it.
        Edit_smsSender->installEventFilter(new SenderKeyFilter(Edit_smsSender));
    }
    // Message page.
    TabSheet_Message = named(new QWidget, "TabSheet_Message");
    {
        auto *v = new QVBoxLayout(TabSheet_Message);
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Формат сообщения")));
        Cont_type = named(new QComboBox, "Cont_type");
        Cont_type->addItems({kPlain, kHtml});
        row->addWidget(Cont_type);
        row->addStretch();
        v->addLayout(row);
        CheckBox_add_signature =
            named(new QCheckBox(QStringLiteral("Добавлять подпись ко всем сообщениям")), "CheckBox_add_signature");
        v->addWidget(CheckBox_add_signature);
        Memo_signature = named(new QPlainTextEdit, "Memo_signature");
        v->addWidget(Memo_signature, 1);
        WebBrowser_signature = named(new QTextBrowser, "WebBrowser_signature");
        // Clicking a link in the signature preview does not follow it.
        WebBrowser_signature->setOpenLinks(false);
        v->addWidget(WebBrowser_signature, 1);
        Button_sign_file = named(new QPushButton(QStringLiteral("Вставить из файла")), "Button_sign_file");
        auto *b = new QHBoxLayout;
        b->addWidget(Button_sign_file);
        b->addStretch();
        v->addLayout(b);
        v->addStretch();
    }
    // Sending page: a book of two pages.
    TabSheet_Sending = named(new QWidget, "TabSheet_Sending");
    {
        auto *v = new QVBoxLayout(TabSheet_Sending);
        Notebook1 = named(new QStackedWidget, "Notebook1");
        v->addWidget(Notebook1);
        auto *page1 = named(new QWidget, "Notebook1_1");
        auto *p1 = new QVBoxLayout(page1);
        auto *group = named(new QGroupBox(QStringLiteral("Шаблоны автозамен в заголовке и тексте письма")), "GroupBox1");
        auto *g = new QFormLayout(group);
        // One row per kTokenColumns entry. The edits are read-only because their words come from
        // the OPTIONS row and OK never writes them back.
        for (int i = 0; i < 11; ++i) {
            TokenEdits[i] = new QLineEdit;
            TokenEdits[i]->setObjectName(QStringLiteral("Edit_") + QString::fromLatin1(kTokenColumns[i]));
            TokenEdits[i]->setReadOnly(true);
            TokenEdits[i]->setMaximumWidth(160);
            // A user field's caption may be long: it is cut, whole in the
            // hint.
            TokenLabels[i] = new ElidedLabel;
            TokenLabels[i]->setObjectName(QStringLiteral("Label_") + QString::fromLatin1(kTokenColumns[i]));
            // Labels 5 to 10 stay empty here; FormShow gives them the custom captions.
            if (i < 5)
                TokenLabels[i]->setText(QStringLiteral("=  графа \"%1\"").arg(QString::fromUtf8(kTokenCaptions[i])));
            g->addRow(TokenEdits[i], TokenLabels[i]);
        }
        p1->addWidget(group);
        CheckBox_send = named(new QCheckBox(QStringLiteral("Не отправлять сообщение адресатам, не имеющих информацию для "
                                                           "примененных шаблонов автозамен")),
                              "CheckBox_send");
        p1->addWidget(CheckBox_send);
        RadioButton_solid = named(new QRadioButton(QStringLiteral("Сплошная рассылка")), "RadioButton_solid");
        RadioButton_porcion = named(new QRadioButton(QStringLiteral("Порционная рассылка")), "RadioButton_porcion");
        p1->addWidget(RadioButton_solid);
        p1->addWidget(RadioButton_porcion);
        // Page 0 holds the thread count for solid sending, and page 1 holds the portion settings.
        // setMode switches between them together with the radio buttons.
        PageControl_mode = named(new QStackedWidget, "PageControl_mode");
        TabSheet_threads = named(new QWidget, "TabSheet_threads");
        auto *t = new QFormLayout(TabSheet_threads);
        Edit_threads = named(new QLineEdit, "Edit_threads");
        Edit_threads->setMaximumWidth(80);
        t->addRow(QStringLiteral("Количество параллельных потоков в рассылке"), Edit_threads);
        TabSheet_porcion = named(new QWidget, "TabSheet_porcion");
        auto *pf = new QFormLayout(TabSheet_porcion);
        Edit_porcNum = named(new QLineEdit, "Edit_porcNum");
        Edit_porcNum->setMaximumWidth(80);
        Edit_porcTime = named(new QLineEdit, "Edit_porcTime");
        Edit_porcTime->setMaximumWidth(80);
        pf->addRow(QStringLiteral("Количество писем в одной порции"), Edit_porcNum);
        pf->addRow(QStringLiteral("Время рассылки одной порции, сек"), Edit_porcTime);
        PageControl_mode->addWidget(TabSheet_threads);
        PageControl_mode->addWidget(TabSheet_porcion);
        p1->addWidget(PageControl_mode);
        p1->addStretch();
        auto *page2 = named(new QWidget, "Notebook1_2");
        auto *p2 = new QFormLayout(page2);
        Edit_numInOne = named(new QLineEdit, "Edit_numInOne");
        Edit_numInOne->setMaximumWidth(80);
        // A letter goes to one addressee at least: letters and a leading
        // zero are refused as they are typed.
        Edit_numInOne->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[1-9][0-9]{0,6}")), Edit_numInOne));
        // This page is the current one only when PERSONMAIL is not "да" (showRow, step 7).
        p2->addRow(QStringLiteral("Число адресатов в каждом письме  массовой неперсонифицированной рассылки"),
                   Edit_numInOne);
        Notebook1->addWidget(page1);
        Notebook1->addWidget(page2);
    }
    PageControl1->addTab(TabSheet_SMTP, QStringLiteral("Сервер SMTP"));
    PageControl1->addTab(TabSheet_SMS, QStringLiteral("СМС шлюз"));
    PageControl1->addTab(TabSheet_Message, QStringLiteral("Сообщение"));
    PageControl1->addTab(TabSheet_Sending, QStringLiteral("Рассылка"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    Button1 = named(new QPushButton(QStringLiteral("ОК")), "Button1");
    Button1->setDefault(true);
    Button2 = named(new QPushButton(QStringLiteral("Отмена")), "Button2");
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    root->addLayout(buttons);

    // OK goes through Button1Click, which calls accept only after every write has run. Cancel
    // rejects directly. Both end in done, which stops a running test.
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(SpeedButton_cancelTest, &QToolButton::clicked, this, [this] { SpeedButton_cancelTestClick(); });
    // textEdited fires only for user edits, not for setText in fillFromStores. Loading a stored
    // password therefore leaves the remember box alone here; FormShow sets it instead.
    connect(Edit_password, &QLineEdit::textEdited, this, [this] { passwordEdited(Edit_password, CheckBox_savePassword); });
    connect(Edit_smsPassword, &QLineEdit::textEdited, this,
            [this] { passwordEdited(Edit_smsPassword, CheckBox_saveSmsPassword); });
    connect(CheckBox_savePassword, &QCheckBox::clicked, this,
            [this] { rememberClicked(Edit_password, CheckBox_savePassword); });
    connect(CheckBox_saveSmsPassword, &QCheckBox::clicked, this,
            [this] { rememberClicked(Edit_smsPassword, CheckBox_saveSmsPassword); });
    // textChanged also fires for setText in fillFromStores, so a stored sender that fails the
    // check warns on the first show.
    connect(Edit_smsSender, &QLineEdit::textChanged, this, [this] { senderChanged(); });
    connect(RadioButton_solid, &QRadioButton::clicked, this, [this] { setMode(false); });
    connect(RadioButton_porcion, &QRadioButton::clicked, this, [this] { setMode(true); });
    // The signature box and the format choice both rerun CheckBox_add_signatureClick with no
    // argument. guarded turns a database failure during the signature display into a message box.
    connect(CheckBox_add_signature, &QCheckBox::clicked, this, [this] { guarded([this] { CheckBox_add_signatureClick(); }); });
    connect(Cont_type, &QComboBox::currentIndexChanged, this, [this] { guarded([this] { CheckBox_add_signatureClick(); }); });
    connect(Button_sign_file, &QPushButton::clicked, this, [this] { guarded([this] { Button_sign_fileClick(); }); });
    resize(640, 560);
}

// Puts either the SMS tab or the SMTP tab first, then makes the requested page current. The two
// tabs are removed and reinserted at positions 0 and 1, so Message and Sending keep positions 2
// and 3. active indexes the fixed SMTP, SMS, Message, Sending array below, not the current tab
// order.
void TOptionsSendForm::ShowPage(Page first, Page active)
{
    QWidget *smtp = TabSheet_SMTP, *sms = TabSheet_SMS;
    PageControl1->removeTab(PageControl1->indexOf(smtp));
    PageControl1->removeTab(PageControl1->indexOf(sms));
    const bool smsFirst = first == PageSms;
    PageControl1->insertTab(0, smsFirst ? sms : smtp, smsFirst ? QStringLiteral("СМС шлюз") : QStringLiteral("Сервер SMTP"));
    PageControl1->insertTab(1, smsFirst ? smtp : sms, smsFirst ? QStringLiteral("Сервер SMTP") : QStringLiteral("СМС шлюз"));
    // Any tab hidden earlier is shown again.
    for (int i = 0; i < 4; ++i)
        PageControl1->setTabVisible(i, true);
    QWidget *pages[4] = {TabSheet_SMTP, TabSheet_SMS, TabSheet_Message, TabSheet_Sending};
    PageControl1->setCurrentWidget(pages[active]);
}

// When UsersPrm is anything other than 1, anyone may change the settings; when it is 1, only the
// administrator may.
bool TOptionsSendForm::mayChange() const
{
    return UsersPrm != 1 || isAdministrator();
}

// FormShow calls this once per dialog instance, guarded by filled_.
void TOptionsSendForm::fillFromStores()
{
    // The unbound fields start from the values in effect, so that a first
    // OK stores what is already stored.
    TIniFile ini(ProgramFolder() + QStringLiteral("qz.ini"));
    const QString smtp = ini.ReadString(QStringLiteral("Options"), QStringLiteral("Password"), QString());
    // A password already held in SmtpPassword wins over the stored one. A password typed at an
    // earlier OK but not remembered therefore still fills the field while the global holds it.
    if (SmtpPassword.isEmpty())
        SmtpPassword = StoredPasswordText(smtp);
    Edit_password->setText(SmtpPassword);
    const QString sms = ini.ReadString(QStringLiteral("Options"), QStringLiteral("SMS_Password"), QString());
    Edit_smsPassword->setText(StoredPasswordText(sms));
    Edit_smsLogin->setText(decipher(SmsLogin.get()));
    Edit_smsSender->setText(SmsSender);
    Edit_smsGateway->setText(ini.ReadString(QStringLiteral("SMS"), QStringLiteral("Gateway"), QString()).trimmed());
    // The default port depends on GatewayHttps: 443 when it is set, otherwise
    // kSmsGatewayDefaultPort. A stored GatewayPort overrides both defaults.
    const bool https = ini.ReadBool(QStringLiteral("SMS"), QStringLiteral("GatewayHttps"), false);
    Edit_smsGatewayPort->setText(QString::number(
        ini.ReadInteger(QStringLiteral("SMS"), QStringLiteral("GatewayPort"), https ? 443 : kSmsGatewayDefaultPort)));
}

// Fills the stored secrets and gateway fields only once. The OPTIONS row, sending mode, signature
// and permission are reread on every call.
void TOptionsSendForm::FormShow()
{
    if (!filled_) {
        fillFromStores();
        filled_ = true;
    }
    // 1.
    PageControl_mode->setCurrentWidget(TabSheet_porcion);
    // 2.
    CheckBox_add_signature->setChecked(AddSignature);
    // 3.
    for (int i = 0; i < 6; ++i)
        TokenLabels[5 + i]->setText(QStringLiteral("=  графа \"%1\"").arg(CustomFieldCaptions[i]));
    // 4.
    if (session_.SelectStringP(QStringLiteral("select count(*) from OPTIONS"), {}).toInt() == 0)
        session_.ExecSQLP(QStringLiteral("insert into OPTIONS (PORT, AUTH_TYPE, CONT_TYPE, CHARSET, TIMEOUT, COPY_PATH, "
                                         "DEF_CITY, DEF_TYPE, DEF_LEVEL, DEF_STAFF, PERSONMAIL) "
                                         "values (25, 0, 'text/plain', 'koi8-r', 20, ?, 1, 1, 1, 1, ?)"),
                          {ProgramFolder() + QStringLiteral("Messages"), QStringLiteral("да")});
    // The row is read by its key; OK writes it back through the changed-row
    // check against what was read here.
    row_->close();
    // open reads the single OPTIONS row. The insert just before guarantees that one exists when
    // the table is empty, with PORT 25, AUTH_TYPE 0 and text/plain among its defaults.
    row_->open();
    // showRow also sets text limits from the column sizes, so it must follow open.
    showRow();
    // 8.
    Edit_threads->setText(QString::number(MaxEmailThreads));
    // 9.
    const QString porcion = IniTable ? IniTable->ReadString(QStringLiteral("EMAIL"), IsPorcionKey, QStringLiteral("нет"))
                                     : QStringLiteral("нет");
    // Any stored value other than "нет" selects portion mode. A missing key, or no IniTable at
    // all, gives solid mode.
    setMode(porcion != QStringLiteral("нет"));
    // 10.
    CheckBox_savePassword->setChecked(!Edit_password->text().isEmpty());
    // The login test needs a password, so its button follows whether the password field is empty.
    SpeedButton3->setEnabled(!Edit_password->text().isEmpty());
    CheckBox_saveSmsPassword->setChecked(!Edit_smsPassword->text().isEmpty());
    // 11. and 12.
    if (AddSignature) {
        // With the signature on, both the HTML preview and the plain text are loaded from the
        // staff row, so switching format shows the stored signature in either form.
        SignatureShow(session_, CurrentStaffId, WebBrowser_signature);
        Memo_signature->setPlainText(session_.SelectStringP(
            QStringLiteral("select SIGNATURE_TEXT from STAFFS where ID_STAFF = ?"), {CurrentStaffId}));
    }
    // Here the box's state equals AddSignature, so the preview was loaded above exactly when it
    // could be shown. Passing false therefore only sets visibility.
    CheckBox_add_signatureClick(false);
    // With logins on, only the administrator changes these settings.
    Button1->setEnabled(mayChange());
}

// Copies the current OPTIONS row into the widgets. With no open row, or an empty one, every column
// reads as null: texts clear, boxes uncheck and numbers show empty.
void TOptionsSendForm::showRow()
{
    const bool has = row_->active() && !row_->isEmpty();
    auto v = [&](const char *name) {
        // A column missing from the row also gives a null value instead of failing.
        fb::Field *f = has ? row_->findField(QString::fromLatin1(name)) : nullptr;
        return f ? f->value() : QVariant();
    };
    // The texts take no more than their columns hold.
    if (has) {
        textlimit::apply(Edit_server, textlimit::ofField(row_->findField(QStringLiteral("SERVER"))));
        textlimit::apply(Edit_user, textlimit::ofField(row_->findField(QStringLiteral("USER_ID"))));
    }
    // The sender goes with every SMS mailing into its history.
    textlimit::limitToColumn(Edit_smsSender, session_.FIB_DB, QStringLiteral("WORK"), QStringLiteral("FROMTEXT"));
    Edit_server->setText(v("SERVER").toString());
    // A null PORT shows as an empty field, not "0", and Button1Click writes an empty field back as
    // a null value.
    Edit_port->setText(v("PORT").isNull() ? QString() : v("PORT").toString());
    // Only the value 1 checks these boxes; any other number, or null, unchecks them.
    CheckBox_ssl->setChecked(v("SEND_SSL").toInt() == 1);
    CheckBox_auth->setChecked(v("AUTH_TYPE").toInt() == 1);
    Edit_user->setText(v("USER_ID").toString());
    // SEND and PERSONMAIL count as yes only when they hold exactly the text "да".
    CheckBox_send->setChecked(v("SEND").toString() == QStringLiteral("да"));
    Edit_porcNum->setText(v("PORC_NUM").isNull() ? QString() : v("PORC_NUM").toString());
    Edit_porcTime->setText(v("PORC_TIME").isNull() ? QString() : v("PORC_TIME").toString());
    Edit_numInOne->setText(v("NUM_IN_ONE").isNull() ? QString() : v("NUM_IN_ONE").toString());
    for (int i = 0; i < 11; ++i)
        TokenEdits[i]->setText(v(kTokenColumns[i]).toString());
    // The token words are shown whole: the edits take the widest one.
    {
        // Example: if the widest token text measures 200 px and the frame width is 2, every edit
        // becomes 200 + 4 + 12 = 216 px wide. Edits with narrow texts still get at least 160 px.
        int widest = 0;
        for (QLineEdit *e : TokenEdits)
            widest = std::max(widest, e->fontMetrics().horizontalAdvance(e->text()));
        const int frame = TokenEdits[0]->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, TokenEdits[0]);
        for (QLineEdit *e : TokenEdits) {
            e->setMinimumWidth(std::max(160, widest + 2 * frame + 12));
            e->setMaximumWidth(e->minimumWidth());
        }
    }
    // 5.
    {
        // The blocker keeps currentIndexChanged from rerunning the signature handler while the row
        // is shown. A CONT_TYPE other than the two known types leaves the previous selection
        // unchanged.
        const QSignalBlocker block(Cont_type);
        const QString ct = v("CONT_TYPE").toString();
        if (ct == QStringLiteral("text/plain"))
            Cont_type->setCurrentIndex(0);
        else if (ct == QStringLiteral("text/html"))
            Cont_type->setCurrentIndex(1);
    }
    // 6.
    const int cur = kCurrencies.indexOf(v("SMS_VALUTA").toString());
    ComboBox_valuta->setCurrentIndex(cur < 0 ? 0 : cur);
    // 7.
    Notebook1->setCurrentIndex(v("PERSONMAIL").toString() == QStringLiteral("да") ? 0 : 1);
}

// Keeps the radio pair, the portion edits and the mode page in step. In solid mode the portion
// edits are disabled but not cleared, and Button1Click still validates and saves them.
void TOptionsSendForm::setMode(bool portions)
{
    RadioButton_porcion->setChecked(portions);
    RadioButton_solid->setChecked(!portions);
    Edit_porcNum->setEnabled(portions);
    Edit_porcTime->setEnabled(portions);
    PageControl_mode->setCurrentWidget(portions ? TabSheet_porcion : TabSheet_threads);
}

// Typing into a password field ticks its remember box, and clearing the field unticks it. For the
// SMTP pair, the login test button follows as well.
void TOptionsSendForm::passwordEdited(QLineEdit *edit, QCheckBox *box)
{
    box->setChecked(!edit->text().isEmpty());
    if (edit == Edit_password)
        SpeedButton3->setEnabled(!edit->text().isEmpty());
}

// Remember cannot stay ticked over an empty password. Unticking it clears the typed password, and
// for SMTP it also disables the login test.
void TOptionsSendForm::rememberClicked(QLineEdit *edit, QCheckBox *box)
{
    if (edit->text().isEmpty())
        box->setChecked(false);
    if (!box->isChecked()) {
        edit->clear();
        if (edit == Edit_password)
            SpeedButton3->setEnabled(false);
    }
}

// Warns on every change that leaves the text invalid, for example on each further character past
// the length limit. It never alters the text.
void TOptionsSendForm::senderChanged()
{
    switch (CheckSmsSender(Edit_smsSender->text())) {
    case TSmsSenderCheck::BadChar: dlg::warning(kBadChar); break;
    case TSmsSenderCheck::TooLong: dlg::warning(kTooLong); break;
    case TSmsSenderCheck::Ok: break;
    }
}

// Plain format shows the text editor; HTML shows the preview and its import button. Everything is
// hidden while the signature is off. With showSignature false, the preview is not reloaded from
// the database.
void TOptionsSendForm::CheckBox_add_signatureClick(bool showSignature)
{
    const bool on = CheckBox_add_signature->isChecked();
    const bool html = Cont_type->currentText() == kHtml;
    if (on && html && showSignature)
        SignatureShow(session_, CurrentStaffId, WebBrowser_signature);
    Memo_signature->setVisible(on && !html);
    WebBrowser_signature->setVisible(on && html);
    Button_sign_file->setVisible(on && html);
    Button_sign_file->setEnabled(on && html);
}

// Imports an HTML file as the current staff member's signature, then redisplays what was stored
// and lists any images that were left out.
void TOptionsSendForm::Button_sign_fileClick()
{
    // 1.
    const QString file = AskOpenFileName(this, QStringLiteral("Открыть"), ProgramFolder() + QStringLiteral("Messages"),
                                         QStringLiteral("Веб-страница (*.html)|*.html"));
    if (file.isEmpty())
        return;
    // 2. to 6.
    Memo_signature->hide();
    // The wait cursor is restored on both the normal path and the exception path. The rethrown
    // error reaches guarded, which shows it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TSignatureImport done;
    try {
        done = ImportHtmlSignature(session_, CurrentStaffId, file);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    // When the import fails, the preview is not refreshed and no image list is shown.
    if (!done.Loaded) {
        dlg::error(QStringLiteral("Формат имеет некорректную структуру документа"));
        return;
    }
    // 7. The pane shows the signature as it is stored.
    SignatureShow(session_, CurrentStaffId, WebBrowser_signature);
    if (!done.LeftOut.isEmpty())
        dlg::warning(QStringLiteral("Рисунки, не добавленные в подпись:\n") + done.LeftOut.join(u'\n'));
}

// Saves in a fixed order: permission check, validation, the OPTIONS row, then qz.ini, the globals,
// IniTable and the staff signature, and finally accept. A refused field switches to its tab, takes
// focus and returns before anything is written. A row conflict or database error also returns
// before the ini files are touched.
void TOptionsSendForm::Button1Click()
{
    if (!mayChange()) {
        dlg::warning(QStringLiteral("Изменять эти настройки может только администратор."));
        return;
    }
    // Every field is checked before anything is written.
    const QString sender = Edit_smsSender->text();
    switch (CheckSmsSender(sender)) {
    case TSmsSenderCheck::BadChar: dlg::warning(kBadChar); return;
    case TSmsSenderCheck::TooLong: dlg::warning(kTooLong); return;
    case TSmsSenderCheck::Ok: break;
    }
    QVariant port, porcNum, porcTime, numInOne, threads;
    // Because refuse returns void, each check can end Button1Click in a single return statement.
    auto refuse = [this](QWidget *page, QWidget *e, const QString &text) {
        PageControl1->setCurrentWidget(page);
        e->setFocus();
        dlg::error(text);
        return;
    };
    if (!readNumber(Edit_port, 1, 65535, false, port))
        return refuse(TabSheet_SMTP, Edit_port, QStringLiteral("Порт должен быть целым числом от 1 до 65535."));
    const bool portions = RadioButton_porcion->isChecked();
    // The thread count is required only in solid mode. In portion mode its field is not read, and
    // MaxEmailThreads keeps its value.
    if (!portions && !readNumber(Edit_threads, 1, 30, true, threads))
        return refuse(TabSheet_Sending, Edit_threads,
                      QStringLiteral("Количество параллельных потоков должно быть целым числом от 1 до 30."));
    if (!readNumber(Edit_porcNum, 0, 1000000, false, porcNum))
        return refuse(TabSheet_Sending, Edit_porcNum,
                      QStringLiteral("Количество писем в одной порции должно быть целым неотрицательным числом."));
    if (!readNumber(Edit_porcTime, 0, 1000000, false, porcTime))
        return refuse(TabSheet_Sending, Edit_porcTime,
                      QStringLiteral("Время рассылки одной порции должно быть целым неотрицательным числом."));
    // Unlike the portion fields, zero is refused here.
    if (!readNumber(Edit_numInOne, 1, 1000000, false, numInOne))
        return refuse(TabSheet_Sending, Edit_numInOne,
                      QStringLiteral("Число адресатов в письме должно быть целым положительным числом."));
    QVariant smsPort;
    QString gateway = Edit_smsGateway->text().trimmed();
    // "host:port" in the address field: the port goes to its own field.
    QString portInAddress;
    // Example: "gw:8080" becomes gateway "gw" with port text "8080". "gw:0" or "gw:abc" is
    // refused. A bare IPv6 address with several colons is left whole.
    if (!SplitSmsGatewayPort(gateway, portInAddress))
        return refuse(TabSheet_SMS, Edit_smsGateway,
                      QStringLiteral("Адрес СМС-шлюза указывается без порта; порт - целое число от 1 до 65535 "
                                     "в поле \"Порт СМС-шлюза\"."));
    // A port split out of the address replaces whatever the port field held. That field is then
    // read below like a typed one.
    if (!portInAddress.isEmpty()) {
        Edit_smsGateway->setText(gateway);
        Edit_smsGatewayPort->setText(portInAddress);
    }
    if (!SmsGatewayAddressValid(gateway))
        return refuse(TabSheet_SMS, Edit_smsGateway,
                      QStringLiteral("Адрес СМС-шлюза - имя или IP-адрес узла, без пробелов и знаков \"/\", \"?\", \"#\"."));
    // An empty port field is allowed; kSmsGatewayDefaultPort is then saved.
    if (!readNumber(Edit_smsGatewayPort, 1, 65535, false, smsPort))
        return refuse(TabSheet_SMS, Edit_smsGatewayPort,
                      QStringLiteral("Порт СМС-шлюза должен быть целым числом от 1 до 65535."));
    // Each field that is later enciphered is first trial-enciphered, so text the cipher cannot
    // take is refused here instead of during the writes. Without a Blowfish object nothing is
    // probed.
    for (QLineEdit *e : {Edit_smsSender, Edit_smsLogin, Edit_smsPassword, Edit_password}) {
        QString probe;
        if (Blowfish && !Blowfish->TryEncryptString(e->text(), probe))
            return refuse(e == Edit_password ? TabSheet_SMTP : TabSheet_SMS, e,
                          QStringLiteral("Поле содержит символы, которые нельзя сохранить."));
    }
    // The texts the database keeps are in Windows-1251: a character it
    // lacks is named with the field before anything is written.
    const QString notSaved = QStringLiteral("\nИзменения не сохранены.");
    // cp1251RefusalText returns empty when the whole text fits. Otherwise its message, which names
    // the caption beside the edit, is shown.
    for (QLineEdit *e : {Edit_server, Edit_user})
        if (const QString refused = cp1251RefusalText(CaptionBeside(e), e->text()); !refused.isEmpty())
            return refuse(TabSheet_SMTP, e, refused + notSaved);
    // The plain signature is checked only when it will be saved, that is, when the signature is on
    // and the format is plain.
    if (CheckBox_add_signature->isChecked() && Cont_type->currentText() != kHtml)
        if (const QString refused = cp1251RefusalText(QStringLiteral("Подпись"), Memo_signature->toPlainText());
            !refused.isEmpty())
            return refuse(TabSheet_Message, Memo_signature, refused + notSaved);

    // 3., 6. and 8.: the row first, through the changed-row check; a row
    // that another workstation saved since the window read it is refused
    // before anything else is written, and the window shows that row with
    // the fields changed here kept.
    const QVariantList values = {Edit_server->text(), port, CheckBox_ssl->isChecked() ? 1 : 0,
                                 CheckBox_auth->isChecked() ? 1 : 0, Edit_user->text(),
                                 Cont_type->currentText() == kHtml ? QStringLiteral("text/html")
                                                                   : QStringLiteral("text/plain"),
                                 CheckBox_send->isChecked() ? QStringLiteral("да") : QStringLiteral("нет"), porcNum,
                                 porcTime, numInOne, ComboBox_valuta->currentText()};
    // values is written into kWrittenColumns by position, so both lists must keep the same eleven
    // entries in the same order.
    try {
        // The row is reopened if it is no longer active, before editing.
        if (!row_->active())
            row_->open();
        // A row that has vanished gives an empty set, and nothing is written.
        if (row_->isEmpty()) {
            dlg::error(QStringLiteral("Строка настроек не найдена: откройте окно настроек ещё раз."));
            return;
        }
        row_->edit();
        for (int i = 0; i < values.size(); ++i)
            row_->fieldByName(QString::fromLatin1(kWrittenColumns[i])).setValue(values[i]);
        row_->post();
    } catch (const fb::ConflictError &e) {
        // An edit left open is cancelled, so the dataset is back in browse state before the next
        // OK.
        if (row_->state() != fb::DataSet::State::Browse) {
            showRow();
            row_->cancel();
        }
        dlg::warning(e.message());
        return;
    } catch (const fb::Error &e) {
        // Same reset for any other database error, so a later OK starts from browse state.
        if (row_->state() != fb::DataSet::State::Browse)
            row_->cancel();
        dlg::error(e.message());
        return;
    }
    // 2.
    TIniFile ini(ProgramFolder() + QStringLiteral("qz.ini"));
    // From here on, a failing write does not undo the ones before it; the row has already been
    // posted.
    SmsSender = sender;
    // The sender, like the login, is stored enciphered. SmsSender keeps the plain text, while
    // SmsLogin keeps the cipher text.
    ini.WriteString(QStringLiteral("Names"), QStringLiteral("SMS_Sender"), encipher(sender));
    const QString login = encipher(Edit_smsLogin->text());
    ini.WriteString(QStringLiteral("Names"), QStringLiteral("SMS"), login);
    SmsLogin = login;
    ini.WriteString(QStringLiteral("SMS"), QStringLiteral("Gateway"), gateway);
    ini.WriteInteger(QStringLiteral("SMS"), QStringLiteral("GatewayPort"),
                     smsPort.isNull() ? kSmsGatewayDefaultPort : smsPort.toInt());
    // An open SMS window is told about the new sender only if it registered a callback.
    if (SmsFormOpen && onSmsSenderChanged)
        onSmsSenderChanged(sender);
    // 4.
    if (CheckBox_auth->isChecked()) {
        // Without authentication, the stored SMTP password and SmtpPassword are left as they were.
        ini.WriteString(QStringLiteral("Options"), QStringLiteral("Password"),
                        CheckBox_savePassword->isChecked() ? encipher(Edit_password->text()) : NotRememberedPassword);
        // SmtpPassword keeps the typed password even when it is not remembered, and fillFromStores
        // prefers it later.
        SmtpPassword = Edit_password->text();
    }
    // 5.
    const QString smsPassword =
        CheckBox_saveSmsPassword->isChecked() ? encipher(Edit_smsPassword->text()) : NotRememberedPassword;
    // The SMS password is always written. SmsPassword takes the stored form, either cipher text or
    // NotRememberedPassword, not the typed text.
    ini.WriteString(QStringLiteral("Options"), QStringLiteral("SMS_Password"), smsPassword);
    SmsPassword = smsPassword;
    // 7.
    if (!portions) {
        // Only solid mode writes the thread count; portion mode records just the mode flag.
        MaxEmailThreads = threads.toInt();
        if (IniTable) {
            IniTable->WriteInteger(QStringLiteral("EMAIL"), QStringLiteral("Max_Email_Threads"), MaxEmailThreads);
            IniTable->WriteString(QStringLiteral("EMAIL"), IsPorcionKey, QStringLiteral("нет"));
        }
    } else if (IniTable) {
        IniTable->WriteString(QStringLiteral("EMAIL"), IsPorcionKey, QStringLiteral("да"));
    }
    // 9.
    AddSignature = CheckBox_add_signature->isChecked();
    if (IniTable)
        IniTable->WriteBool(QStringLiteral("EMAIL"), AddSignatureKey, AddSignature);
    // OK writes only a plain text signature; the HTML form is left untouched.
    if (AddSignature && Cont_type->currentText() != kHtml)
        session_.ExecSQLP(QStringLiteral("update STAFFS set SIGNATURE_TEXT = ? where ID_STAFF = ?"),
                          {Memo_signature->toPlainText(), CurrentStaffId});
    // A secret enciphered with a key that ends with this run cannot be read
    // at the next start: the user is told at this save.
    if (CipherKeyForThisRunOnly() && !TIniFile::WriteProtected(ini.FileName())) {
        // A secret counts as saved when the sender or login is nonempty, or when a password is
        // both remembered and nonempty (the SMTP one also needs authentication on). These are
        // exactly the cases where cipher text reaches qz.ini.
        const bool secretSaved = !sender.isEmpty() || !Edit_smsLogin->text().isEmpty() ||
                                 (CheckBox_auth->isChecked() && CheckBox_savePassword->isChecked() &&
                                  !Edit_password->text().isEmpty()) ||
                                 (CheckBox_saveSmsPassword->isChecked() && !Edit_smsPassword->text().isEmpty());
        if (secretSaved)
            dlg::warning(RunOnlyKeySaveMessage());
    }
    // 10.
    accept();
    // This callback runs after accept, so the dialog is already closed when the SMS window is
    // told.
    if (SmsFormOpen && onSmsSettingsSaved)
        onSmsSettingsSaved();
}

// Starts a connection test (login false) or a login test (login true) using the values currently
// typed, not the saved ones. A start while a test is running is ignored. The timeout comes from
// SMTP/TestTimeoutMs in qz.ini, falling back to 15000 ms when the key is absent, zero or negative.
void TOptionsSendForm::runTest(bool login)
{
    if (TestRunning())
        return;
    TSmtpAccount account;
    account.Host = Edit_server->text();
    account.Port = Edit_port->text();
    account.Ssl = CheckBox_ssl->isChecked();
    account.User = Edit_user->text();
    account.Password = Edit_password->text();
    int timeoutMs = 15000;
    {
        TIniFile ini(ProgramFolder() + QStringLiteral("qz.ini"));
        const int t = ini.ReadInteger(QStringLiteral("SMTP"), QStringLiteral("TestTimeoutMs"), 15000);
        if (t > 0)
            timeoutMs = t;
    }
    // One checker is created on first use and reused for later tests.
    if (!check_)
        check_ = std::make_unique<TSmtpCheckRun>();
    showTestRunning(true, login);
    // The callback captures this and reports through testFinished, which restores the controls
    // before showing the result.
    check_->Start(account, login, timeoutMs, TSmtpTransportSettings::Read().CaFile,
                  [this, login](bool ok, const QString &why) { testFinished(login, ok, why); });
}

void TOptionsSendForm::showTestRunning(bool running, bool login)
{
    // When running is false, only visibility and button states matter; the login flag then just
    // picks a hidden caption.
    Label_test->setText(login ? QStringLiteral("Идёт проверка аутентификации...")
                              : QStringLiteral("Идёт проверка подключения к серверу..."));
    Label_test->setVisible(running);
    SpeedButton_cancelTest->setVisible(running);
    SpeedButton1->setEnabled(!running);
    // After a run, the login test stays disabled if the password field is empty.
    SpeedButton3->setEnabled(!running && !Edit_password->text().isEmpty());
    if (running)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TOptionsSendForm::testFinished(bool login, bool ok, const QString &why)
{
    showTestRunning(false, login);
    // A nonempty reason is appended on its own line to the failure messages; success messages
    // ignore it.
    const QString reason = why.isEmpty() ? QString() : QStringLiteral("\n") + why;
    if (login) {
        if (ok)
            dlg::information(QStringLiteral("Проверка аутентификации (на SMTP-сервере) прошла успешно!"));
        else
            dlg::warning(QStringLiteral("Проверка аутентификации (на SMTP-сервере) закончилась неудачей!\n"
                                        "Проверьте правильность введенных значений.") +
                         reason);
    } else if (ok) {
        dlg::information(QStringLiteral("Тест на подключение к серверу прошёл успешно!"));
    } else {
        dlg::warning(QStringLiteral("Не удалось подключиться к серверу!") + reason);
    }
}

bool TOptionsSendForm::TestRunning() const
{
    return check_ && check_->Running();
}

// Cancelling resets the controls at once; login false only picks the hidden label text.
void TOptionsSendForm::SpeedButton_cancelTestClick()
{
    if (!TestRunning())
        return;
    check_->Cancel();
    showTestRunning(false, false);
}

// OK's accept and Cancel's reject both end here, so a running test is cancelled before the dialog
// closes.
void TOptionsSendForm::done(int result)
{
    SpeedButton_cancelTestClick();
    QDialog::done(result);
}

// Connection test without login.
void TOptionsSendForm::SpeedButton1Click()
{
    runTest(false);
}

// Login test; its button is enabled only while a password is typed.
void TOptionsSendForm::SpeedButton3Click()
{
    runTest(true);
}
