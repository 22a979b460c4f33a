// The SMS composer ("Отправка SMS"): sender, recipients column, subject and
// text with merge tokens, the live part counter, ".sms" files, the send
// command's checks and the preparation that turns the text and the client
// selection into one work for the send window.
#pragma once

#include "elidedlabel.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class DbSession;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TDBGridEh;
class TWSendOneSMS;
class TwSmsManager;
namespace fb {
class DataSet;
}

// What the SMS windows take of the main window's client list.
struct TSmsClientList {
    fb::DataSet *clients = nullptr;  // the filtered client list
    TDBGridEh *grid = nullptr;       // its grid: columns and selected rows
    // True when the list is narrowed (its size is ClientCount).
    std::function<bool()> narrowed;
};

// The recipients columns the composer offers, by field name.
bool IsSmsRecipientField(const QString &fieldName);
// A number as the work takes it: without blanks, brackets and hyphens, a
// leading "89" becoming "79", at most 60 characters.
QString NormalizeSmsPhone(const QString &phone);
// The message of a send command without a gateway address.
extern const QString kNoGatewayMessage;
// A normalised number the gateway can deliver: digits, optionally after one
// leading "+".  Any other is left out of the work as a bad number.
bool SmsPhoneDeliverable(const QString &phone);
// The name proposed for saving: subject, blank, date (dd.MM.yyyy), ".sms";
// "<" and ">" become "(" and ")", and "/", "\", ":" and control characters
// are dropped, so the name stays one name in the chosen folder.
QString ProposedSmsFileName(const QString &subject, const QDate &date);
// A text whose first six lines are all empty counts as no text.
bool SmsTextIsEmpty(const QString &text);
// The ".sms" file format: subject line, empty line, text; CR LF line ends.
QByteArray SmsFileBytes(const QString &subject, const QString &text);
// Reads a ".sms" file's lines into subject and text (the subject is cleared
// when the first line is not a subject line).
void ParseSmsFile(const QByteArray &bytes, QString &subject, QString &text);

class TSendSMSForm : public QDialog {
    Q_OBJECT
public:
    TSendSMSForm(DbSession &session, const TSmsClientList &list, QWidget *parent = nullptr);
    ~TSendSMSForm() override;

    // Counts the recipients of the selection (or the list) in the column.
    // walkMessage: say so when a walk found none.
    void CountRecipients(bool walkMessage);

    void FormShow();
    void Memo1Change();
    static bool Russian_SMS(const QString &text);
    void InsertPattern(const QString &word);
    void ComboBox1Change();
    void Button_openClick();
    void Button_saveClick();
    void Button_optionsClick();
    void SpeedButton_SendClick();
    void DrawBalance();

    // The preparation.
    void PrepareOptions();
    void HTTP_SMS();
    // values in the order IO_CONTACT, NAME, NAME_SMALL, CHIEF, CONTACTER,
    // FIELD1..FIELD6; the client's text or the failure marker.
    QString PersonReplace(const QString &text, const QStringList &values) const;
    // The rule: a token word in the subject or the text makes it personal.
    bool IsPersonalText(const QString &subject, const QString &text) const;
    // The field name of the chosen recipients column ("" when none).
    QString RecipientField() const;
    // The editor's text with CR LF line breaks.
    QString EnteredText() const;

    ElidedLabel *Label_From = nullptr;
    QLabel *Label_sender = nullptr, *Label_whom = nullptr, *Label_subject = nullptr,
           *Label_text = nullptr, *Label1 = nullptr, *LBalanceCaption = nullptr, *LBalance = nullptr,
           *Label2 = nullptr, *NumParts = nullptr;
    QToolButton *Button_options = nullptr, *Button_open = nullptr, *Button_save = nullptr;
    QToolButton *SpeedButton_short = nullptr, *SpeedButton_name = nullptr, *SpeedButton_chief = nullptr,
                *SpeedButton_io = nullptr, *SpeedButton_fio = nullptr, *SpeedButton_field[6] = {};
    QComboBox *ComboBox1 = nullptr;
    QLineEdit *EditSubject = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QPushButton *Button1 = nullptr;
    // Shown while the send command waits for the gateway.
    QLabel *LGatewayWait = nullptr;

    bool Personal = false;
    // The working lists of the last preparation.
    QStringList ClientIds, Names, Phones, Texts;
    // Numbers of the last preparation left out because the gateway cannot
    // deliver them.
    int BadNumbers = 0;

    // Hooks of the main window: the settings window on its SMS page, and the
    // settings row made when the table has none.
    std::function<void()> openSettings;
    std::function<void()> ensureOptionsRow;
    // File choice (tests replace them); "" means cancelled.
    static std::function<QString(const QString &folder)> AskOpenPath;
    static std::function<QString(const QString &folder, const QString &proposed)> AskSavePath;

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void done(int r) override;

private:
    void readOptions();
    QString option(const char *column) const;
    QString messagesFolder() const;
    void setRecipientButton();
    void formClose();
    void setGatewayWait(bool waiting);
    // Keeps the cursor of the accepted text (the text within the limit).
    void noteCursor();
    // The send command once the gateway's probe and balance are in.
    // unreachable: empty when the gateway answered the probe, else what the
    // user is told.
    // balanceCode: the gateway's status of the balance request.
    void gatewayChecked(bool completed, const QString &unreachable, bool asked, const QString &balance,
                        int balanceCode);

    DbSession &session_;
    TSmsClientList list_;
    QStringList optionValues_;
    bool counting_ = false;
    // The text as it was after its last change within the limit, and the
    // cursor in it: a change over the limit goes back to them.
    QString acceptedText_;
    int acceptedPosition_ = 0, acceptedAnchor_ = 0;
    bool checking_ = false;
    bool closed_ = false;
};

// The main window's SMS entry: SmsPassword from qz.ini, the composer made,
// the recipients counted, the composer shown modally.  prepare runs on the
// made composer before it is shown (the main window sets its hooks there).
void OpenSmsComposer(DbSession &session, const TSmsClientList &list, QWidget *parent,
                     const std::function<void(TSendSMSForm *)> &prepare);
