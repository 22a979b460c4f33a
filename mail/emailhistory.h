// The campaign history window ("История Email-рассылок"), the sent-letter
// viewer ("Email сообщение") and the replacement of merge tokens by the
// values stored with a letter.
#pragma once

#include <QDate>
#include <QDialog>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class DbSession;
class QLabel;
class QLineEdit;
class TDateEdit;
class QMenu;
class QPlainTextEdit;
class QTextBrowser;
class QToolButton;
class QTreeWidget;
class TDBGridEh;
namespace fb {
class DataSet;
}

// The merge-token words of OPTIONS and the values stored for one letter, in
// the order P_IO, P_NAME, P_SNAME, P_CHIEF, P_CONTACT, P_FIELD1..P_FIELD6.
struct TStoredMerge {
    QString Tokens[11];
    QString Values[11];
    bool SendOnlyComplete = false;  // OPTIONS.SEND = "да"
};

// Replaces every token word that occurs in text by its stored value
// (case-sensitive; an empty word matches nothing).  Returns the failure
// marker "%@&&&@%" when a token that occurs has an empty value and
// SendOnlyComplete is set, else the replaced text; replaced receives the
// replaced text in both cases.
QString ApplyStoredMergeValues(const QString &text, const TStoredMerge &merge, QString *replaced = nullptr);

// The local folder the shown letter's files are fetched into: in this run's
// folder of the program's "Temp", one folder per database alias.
QString LetterTempFolder();

// The campaigns, the letters of the current campaign and the stored merge
// values of the current letter, as the history window and the client card
// use them.
std::unique_ptr<fb::DataSet> NewMassmailingsDataSet(DbSession &session);
std::unique_ptr<fb::DataSet> NewReplacesWordsDataSet(DbSession &session);
// The widths of a letter list's "Получатель" and "Содержание сообщения"
// columns (the history window's and the client card's): their usual texts
// whole.
void FitLetterColumns(TDBGridEh *grid);
// The letter state that a letter list's "Отправлено" box shows: a letter
// the stop left untried was not sent (an empty box); only a letter whose
// fate is unknown shows the third state.
QString LetterSentColumnSql();

class TEmailHistoryForm : public QDialog {
    Q_OBJECT
public:
    TEmailHistoryForm(DbSession &session, QWidget *parent = nullptr);
    ~TEmailHistoryForm() override;

    // Rewrites the period condition and reopens the campaigns, then the
    // letters.
    void PeriodChange();
    // The failed-addresses button.
    void ToolButton_errorsClick();
    void FormResize();

    std::unique_ptr<fb::DataSet> Query_massmailings, Query_Emails, Query_EmailReplacesWords;
    TDBGridEh *DBGridEh_massmailings = nullptr, *DBGridEh_Emails = nullptr;
    TDateEdit *DateEdit_from = nullptr, *DateEdit_to = nullptr;
    QToolButton *ToolButton_errors = nullptr;
    QLabel *LabelState = nullptr;
    // What the history says of the campaign in the row: cut short (the
    // program that sent it died) or still running, with its letters
    // without a recorded outcome; stopped with its untried letters; letters
    // whose fate is unknown; "" for none of these.
    QString CampaignStateText(int row);

    // The main window's failed-letters filter of the client list.
    std::function<void(const QString &mailingId)> setMailErrorFilter;

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    // Letters of a campaign whose fate is unknown, and letters a stop left
    // untried (counted once per opening of the list).
    struct CampaignState {
        int unknown = 0;
        int notTried = 0;
        int pending = 0;       // letters without a recorded outcome
        bool running = false;  // its end is not written: it runs now
        bool cut = false;      // ... and nothing runs it: cut short
    };
    CampaignState campaignState(int row);
    QHash<int, CampaignState> states_;
    // The campaigns that run now (asked once per opening of the list).
    QSet<int> running_;
    bool runningAsked_ = false, runningKnown_ = false;
    void openLetters();
    DbSession &session_;
};

class TEmailForm : public QDialog {
    Q_OBJECT
public:
    TEmailForm(QWidget *parent = nullptr);

    // Double click on an attachment; "Сохранить как...".
    void ListView1DblClick();
    void N1Click();

    QLineEdit *Edit_from = nullptr, *Edit_to = nullptr, *Edit_theme = nullptr;
    QTextBrowser *WebBrowser1 = nullptr;
    QPlainTextEdit *RichEdit1 = nullptr;
    QWidget *Panel_files = nullptr;
    QTreeWidget *ListView1 = nullptr;
    QMenu *PopupMenu1 = nullptr;

    // Asks for the path to save an attachment to ("" = cancelled).
    static std::function<QString(const QString &suggested)> AskSavePath;
};

// Shows the letter that is current in letters, with the campaign current
// in campaigns and the merge values of values, in a new viewer (modal).
// The viewer is handed to shown before it runs (tests look at it there).
void EmailMessageShow(DbSession &session, fb::DataSet &campaigns, fb::DataSet &letters, fb::DataSet &values,
                      QWidget *parent, const std::function<void(TEmailForm *)> &shown = {});
