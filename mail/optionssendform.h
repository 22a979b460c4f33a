// The mail and SMS settings window ("Настройки"): the SMTP account, the SMS
// gateway account and sender name, the message format and signature switch,
// and the way campaigns are sent.  It edits the OPTIONS row, qz.ini beside
// the program and the EMAIL section of the settings table at once, and only
// on OK; every field is checked before anything is written.
//
// One instance lives for the whole run (OptionsSendForm): what was typed
// into the password and SMS fields stays there between openings.  The first
// opening of a run fills those fields from what is stored.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class DbSession;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class QTextBrowser;
class QToolButton;
class TSmtpCheckRun;
namespace fb {
class DataSet;
}

// Result of the sender-name rules: passes, holds a forbidden character, or
// is too long (at most 11 characters, 12 when all are "+" or digits).
enum class TSmsSenderCheck { Ok, BadChar, TooLong };
bool IsSmsSenderCharForbidden(QChar c);
// The port of the SMS gateway when none is set.
constexpr int kSmsGatewayDefaultPort = 80;
// A host name or address for the SMS gateway (empty: none set): no blank
// and nothing that would make it more than a host in the gateway's URL.
bool SmsGatewayAddressValid(const QString &address);
// A port typed into the address field ("host:port", "[IPv6]:port"): the
// address keeps the host and port receives the port.  False for a port
// that is no number from 1 to 65535; a bare IPv6 address stays whole.
bool SplitSmsGatewayPort(QString &address, QString &port);
TSmsSenderCheck CheckSmsSender(const QString &name);

class TOptionsSendForm : public QDialog {
    Q_OBJECT
public:
    TOptionsSendForm(DbSession &session, QWidget *parent = nullptr);
    ~TOptionsSendForm() override;

    // Page order: the SMTP page or the SMS page first; the message and
    // sending pages stay third and fourth.
    enum Page { PageSmtp, PageSms, PageMessage, PageSending };
    void ShowPage(Page first, Page active);

    // Opening steps (also run without showing, to make sure the OPTIONS row
    // exists).
    void FormShow();
    // OK: checks, then writes; closes the window when everything is stored.
    void Button1Click();
    // The connection test and the login test of the SMTP page.  They run
    // on a thread of their own: the window stays usable, "Label_test" says
    // that a test runs, "SpeedButton_cancelTest" cancels it (so does
    // closing the window), and the result comes as a message when it ends.
    void SpeedButton1Click();
    void SpeedButton3Click();
    void SpeedButton_cancelTestClick();
    bool TestRunning() const;
    // Closing the window cancels a running test.
    void done(int result) override;
    // Arranges the signature panes; the HTML signature is shown again
    // unless the opening has just shown it.
    void CheckBox_add_signatureClick(bool showSignature = true);
    // "Вставить из файла": an HTML signature with its pictures, stored at once.
    void Button_sign_fileClick();

    // Hooks of the SMS composer while it is open (SmsFormOpen): the new
    // sender name, and a redraw of its balance after OK.
    std::function<void(const QString &sender)> onSmsSenderChanged;
    std::function<void()> onSmsSettingsSaved;

    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet_SMTP = nullptr, *TabSheet_SMS = nullptr, *TabSheet_Message = nullptr,
            *TabSheet_Sending = nullptr;
    QLineEdit *Edit_server = nullptr, *Edit_port = nullptr, *Edit_user = nullptr, *Edit_password = nullptr;
    QCheckBox *CheckBox_ssl = nullptr, *CheckBox_auth = nullptr, *CheckBox_savePassword = nullptr;
    QToolButton *SpeedButton1 = nullptr, *SpeedButton3 = nullptr, *SpeedButton_cancelTest = nullptr;
    QLabel *Label_test = nullptr;
    QLineEdit *Edit_smsSender = nullptr, *Edit_smsLogin = nullptr, *Edit_smsPassword = nullptr;
    QCheckBox *CheckBox_saveSmsPassword = nullptr;
    // The SMS gateway's address and port (qz.ini [SMS] Gateway, GatewayPort).
    QLineEdit *Edit_smsGateway = nullptr, *Edit_smsGatewayPort = nullptr;
    QComboBox *ComboBox_valuta = nullptr;
    QComboBox *Cont_type = nullptr;
    QCheckBox *CheckBox_add_signature = nullptr;
    QPlainTextEdit *Memo_signature = nullptr;
    QTextBrowser *WebBrowser_signature = nullptr;
    QPushButton *Button_sign_file = nullptr;
    QStackedWidget *Notebook1 = nullptr, *PageControl_mode = nullptr;
    QWidget *TabSheet_threads = nullptr, *TabSheet_porcion = nullptr;
    QLineEdit *TokenEdits[11] = {};
    QLabel *TokenLabels[11] = {};
    QCheckBox *CheckBox_send = nullptr;
    QRadioButton *RadioButton_solid = nullptr, *RadioButton_porcion = nullptr;
    QLineEdit *Edit_threads = nullptr, *Edit_porcNum = nullptr, *Edit_porcTime = nullptr, *Edit_numInOne = nullptr;
    QPushButton *Button1 = nullptr, *Button2 = nullptr;

private:
    void build();
    void fillFromStores();
    // Fills the fields that the settings row holds from row_.
    void showRow();
    void setMode(bool portions);
    void passwordEdited(QLineEdit *edit, QCheckBox *box);
    void rememberClicked(QLineEdit *edit, QCheckBox *box);
    void senderChanged();
    bool mayChange() const;
    void runTest(bool login);
    void testFinished(bool login, bool ok, const QString &why);
    void showTestRunning(bool running, bool login);

    DbSession &session_;
    // The settings row, read at each opening and written by OK.
    std::unique_ptr<fb::DataSet> row_;
    std::unique_ptr<TSmtpCheckRun> check_;
    bool filled_ = false;
    bool showing_ = false;
};

extern TOptionsSendForm *OptionsSendForm;
// Makes OptionsSendForm on first use.
TOptionsSendForm *EnsureOptionsSendForm(DbSession &session, QWidget *parent);
// Frees it (end of the run).
void FreeOptionsSendForm();
