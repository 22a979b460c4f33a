// The campaign window ("Отправка E-mail сообщения"): the letter's subject
// and text (plain, or HTML in our own editor with its tool bar), the merge
// token buttons, the attachments, the recipient categories and count, and
// the commands that load and save a letter, open the settings, preview and
// send.
//
// One instance lives for the whole run (SendMailForm, made on first use):
// the subject, the text, the attachments and the check boxes stay from one
// showing to the next.
//
// The recipient list, the send command and the preview live in
// sendmailform_send.cpp and the files it calls; the window asks it whether
// each of them is there (HasRecipientSelection, HasSendCommand, HasPreview)
// and keeps the controls of a missing one disabled.
#pragma once

#include "elidedlabel.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>

class DbSession;
class QCheckBox;
class QColorDialog;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTextBrowser;
class QTextEdit;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TFileDialog;
class THtmlEdit;
class TInsertImageForm;
namespace fb {
class DataSet;
}

// True while the window edits an HTML letter (follows OPTIONS.CONT_TYPE).
extern bool MailHtmlMode;

class TSendMailForm : public QDialog {
    Q_OBJECT
public:
    TSendMailForm(DbSession &session, QWidget *parent = nullptr);
    ~TSendMailForm() override;

    DbSession &Session() const { return session_; }

    // ---- Opening ----------------------------------------------------------
    // The main window's command: the user's keys, the thread count and the
    // address column, the bad-address box, the recipient list, then the
    // window modally.  clients is the client list the campaign takes its
    // recipients from (the selected rows, SelectedClients, else all).
    void Execute(fb::DataSet &clients);
    // Steps at every showing: captions, count, mode, sender, letter folder.
    void FormShow();
    void LangSendMailForm();
    // The client list of the opening (null before the first one).
    fb::DataSet *ClientList() const { return clientList_; }

    // ---- The letter ---------------------------------------------------------
    QString Subject() const;
    // The letter text without signature: the HTML of the HTML editor (as
    // LetterHtml gives it) in the HTML mode, else the plain text.
    QString LetterText() const;
    bool IsHtmlMode() const { return htmlMode_; }
    void reject() override;  // Esc and the window's close button: asks over a letter
    // Full paths of the listed attachments, in list order.
    QStringList AttachmentPaths() const;
    int AttachmentsKb() const { return FAttachmentsKb; }
    // The sender as the letters give it: the user's name and the account's
    // address (TMailSender).
    QString SenderName() const;
    QString SenderAddress() const;
    // Label_From: the name and the address in angle brackets; either is
    // left out when it is empty (no login, no account set up yet).
    QString SenderLabel() const;
    // A column of the OPTIONS row, read afresh (null when there is no row).
    QVariant Option(const QString &column) const;

    // ---- Modes and settings --------------------------------------------------
    // Sets the mode from OPTIONS.CONT_TYPE ("text/html", "text/plain";
    // anything else keeps the mode).
    void SetModeFromOptions();
    void SetHtmlMode(bool html);
    void Button_optionsClick();

    // ---- Letters --------------------------------------------------------------
    void Button_openClick();
    void Button_saveClick();
    // The letter files (no dialog).  Errors reach the caller as exceptions
    // (std::runtime_error with the message to show).
    void OpenSimple(const QString &path);
    bool OpenHTML(const QString &path);  // false: not an HTML document
    void SaveSimple(const QString &path) const;
    void SaveHTML(const QString &path) const;
    // The folder the letter dialogs open in (made when it is missing).
    QString LetterFolder(bool forSave) const;

    // ---- Attachments ------------------------------------------------------------
    void Button_browse1Click();  // Button_add
    void Button_delClick();
    // Adds a file: false with the reason when it cannot be read or is
    // listed already (the reason then is the message to show).
    bool AddAttachmentFile(const QString &path, QString *reason = nullptr);
    void ShowAttachmentsTotal();

    // ---- Merge tokens -----------------------------------------------------------
    // The token button of each OPTIONS column in the fixed token order.
    void TokenButtonClick(int token);
    void InsertPattern(const QString &word);
    // Merges the letter with the current row of the recipient list into the
    // hidden page; enables the token buttons on the first page only.
    void PageControl1Change();

    // ---- HTML editor --------------------------------------------------------------
    void SyncFontPickers();
    void FocusEditor();
    void ToolButton28Click();   // insert picture
    void btnDeleteImageClick();
    void ChooseColor(bool background);

    // ---- Recipients, send and preview (sendmailform_send.cpp) -----------------
    bool HasRecipientSelection() const;
    bool HasSendCommand() const;
    bool HasPreview() const;
    // Rebuilds the recipient list and the count from the check boxes.
    void CheckBox_general_EmailClick();
    void SpeedButton_SendClick();
    void SpeedButton_PreviewClick();
    // The merge values of the recipient list's current (first) row in token
    // order; false when there is no list or it has no row.
    bool CurrentRecipientValues(std::array<QString, 11> &values) const;
    // Enables the recipient boxes, send and preview by what is built and by
    // the running start (SendRunning).
    void UpdateCommands();
    bool SendRunning = false;

    // ---- Controls ---------------------------------------------------------------
    QFrame *Panel_top = nullptr, *Panel_editor = nullptr, *Panel_bottom = nullptr, *Panel_buttons = nullptr;
    QLabel *Label_sender = nullptr, *Label_subject = nullptr, *Label_text = nullptr;
    ElidedLabel *Label_From = nullptr;
    QLineEdit *EditSubject = nullptr;
    QGroupBox *GroupBox_whom = nullptr;
    QCheckBox *CheckBox_general_Email = nullptr, *CheckBox_contacts_email = nullptr,
              *CheckBox_Exclude_Bad_Email = nullptr;
    QLabel *LabelNumber = nullptr;
    QPushButton *Button_open = nullptr, *Button_save = nullptr, *Button_options = nullptr;
    QToolBar *ToolBar1 = nullptr;
    QComboBox *cb_FontPicker = nullptr, *cb_FontSize = nullptr;
    QToolButton *psUndoAction1 = nullptr, *psRedoAction1 = nullptr, *ToolButton25 = nullptr, *ToolButton26 = nullptr,
                *ToolButton28 = nullptr, *btnDeleteImage = nullptr, *psOrderedList1 = nullptr,
                *psUnorderedList1 = nullptr, *psBoldAction1 = nullptr, *psItalicAction1 = nullptr,
                *psUnderlineAction1 = nullptr, *psAlignLeft1 = nullptr, *psAlignCenter1 = nullptr,
                *psAlignRight1 = nullptr, *psAlignJustify1 = nullptr, *psDecreaseListIndent1 = nullptr,
                *psIncreaseListIndent1 = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr;
    THtmlEdit *psHTMLEdit1 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QTextBrowser *psHTMLEdit3 = nullptr;
    QPlainTextEdit *RichEdit3 = nullptr;
    QLabel *Label1 = nullptr;
    // SpeedButton_io, _name, _short, _chief, _fio, _field1.._field6.
    QToolButton *TokenButtons[11] = {};
    QToolButton *SpeedButton_io = nullptr, *SpeedButton_name = nullptr, *SpeedButton_short = nullptr,
                *SpeedButton_chief = nullptr, *SpeedButton_fio = nullptr;
    ElidedToolButton *SpeedButton_field[6] = {};
    QTreeWidget *ListBox_attach = nullptr;
    QLabel *Label_attach = nullptr, *Label_Total = nullptr;
    QPushButton *Button_add = nullptr, *Button_del = nullptr;
    QPushButton *SpeedButton_Preview = nullptr, *SpeedButton_Send = nullptr;
    TFileDialog *OpenDialog1 = nullptr, *OpenDialog2 = nullptr, *SaveDialog1 = nullptr;
    QColorDialog *cd_ColorSelection = nullptr;

    // Running total of the listed attachments in kilobytes.
    int FAttachmentsKb = 0;
    // The listed files' bytes added up, in kilobytes rounded up.
    int listedKb() const;

    // ---- Fields of the send command (sendmailform_send.cpp) -------------------
    // (kept here so that the window's files need not change for it)

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    // A letter not yet sent is in the window: closing asks first.
    bool LetterComposed() const;
    bool ConfirmCloseWithLetter();

private:
    void build();
    QWidget *buildTopPanel();
    QWidget *buildToolBar();
    QWidget *buildEditorPanel();
    QWidget *buildBottomPanel();
    void layOutForMode();
    void applyCharFormat(const class QTextCharFormat &f);
    void toggleList(bool ordered);
    void changeIndent(int delta);
    bool subjectHasFocus() const;

    DbSession &session_;
    fb::DataSet *clientList_ = nullptr;
    bool htmlMode_ = false;
};

extern TSendMailForm *SendMailForm;
// Makes SendMailForm on first use.
TSendMailForm *EnsureSendMailForm(DbSession &session, QWidget *parent);
void FreeSendMailForm();
