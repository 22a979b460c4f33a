// The users window: the list of users with their rights, its guards against
// renaming and deleting, the login mode of the database; and the editable
// grid model over a data set that this window and the session window use.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class DbSession;
class QLabel;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTableView;
class QToolButton;
class QGroupBox;
class QWidget;
class TLoginAppForm;
class TSessionsForm;
namespace fb {
class DataSet;
}

// Thrown by a before-hook that has shown its refusal: the operation is
// abandoned silently and the data set keeps its state.
class EAbortOperation : public std::exception {
public:
    const char *what() const noexcept override { return "operation aborted"; }
};

// ---- Grid over a data set ----------------------------------------------------

struct TGridColumn {
    enum Kind { Text, Check, Date };
    QString field;
    QString title;
    Kind kind = Text;
};

// The rows of the data set as they stand (the current row shows its edit
// buffer).  Text and date cells are edited into the data set's edit buffer;
// check-box cells show "1" as checked, "0" as unchecked and anything else
// (null included) as undetermined, and change only through toggleCheck.
// Dates show as "dd.MM.yyyy".
class TDataSetGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TDataSetGridModel(fb::DataSet &ds, QList<TGridColumn> columns, QObject *parent = nullptr);
    ~TDataSetGridModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    const TGridColumn &column(int i) const { return columns_[i]; }
    // The grid's own toggle of a check-box cell: "1" becomes 0, anything
    // else 1; the value stays in the edit buffer.
    void toggleCheck(int row, int col);
    // Centre the column titles.
    void setTitlesCentred(bool on) { centred_ = on; }

    // Errors of edits made through the view go here (default: error box).
    std::function<void(const QString &)> reportError;

signals:
    // The data set moved to another row (row from 0, -1 for none).
    void currentMoved(int row);

private:
    QVariant cell(int row, int col) const;
    fb::DataSet &ds_;
    QList<TGridColumn> columns_;
    int observer_ = 0;
    int captionSource_ = 0;
    bool centred_ = false;
};

// A grid over a data set: the view follows the data set's current row and
// moving in the view moves the data set (posting a pending edit, which its
// before-post checks may refuse: the view then stays on the row).
class TDataSetGrid {
public:
    TDataSetGrid(QTableView *view, TDataSetGridModel *model, fb::DataSet &ds);
    void syncFromDataSet();

private:
    QTableView *view_;
    TDataSetGridModel *model_;
    fb::DataSet &ds_;
    bool syncing_ = false;
};

// A navigator over a data set: the buttons named nbFirst, nbPrior, nbNext,
// nbLast, nbInsert, nbDelete, nbPost, nbCancel (those asked for).
class QAbstractItemView;

class TDBNavigator : public QWidget {
public:
    enum Button { First = 1, Prior = 2, Next = 4, Last = 8, Insert = 16, Delete = 32, Post = 64, Cancel = 128 };
    TDBNavigator(fb::DataSet &ds, int buttons, QWidget *parent = nullptr);
    QToolButton *button(Button b) const;
    // Runs a button's action (errors reported, refusals silent).
    void click(Button b);
    // Asked before Delete; false cancels.  Default: "Удалить запись??".
    std::function<bool()> confirmDelete;
    // Runs a delete in place of the data set's own (the users window
    // deletes inside one transaction).
    std::function<void()> doDelete;
    // The grid of the data set: "+" puts the new row's cell of editColumn
    // into editing, so that typing lands in it; a text still in a cell
    // editor goes into the row before any other button acts.
    QAbstractItemView *grid = nullptr;
    int editColumn = 0;

private:
    fb::DataSet &ds_;
};

// Puts the text of the cell editor open in the view (if any) into its row.
void CommitGridEditor(QAbstractItemView *view);

// Runs an action of a window: a refusal (EAbortOperation) ends it
// silently, any other error is shown as an error box.  True when it ran
// through.
bool RunGuarded(const std::function<void()> &action);

// ---- Users window ------------------------------------------------------------

class TStaffForm : public QDialog {
    Q_OBJECT
public:
    explicit TStaffForm(DbSession &session, QWidget *parent = nullptr);
    ~TStaffForm() override;

    DbSession &Session;
    std::unique_ptr<fb::DataSet> QueryStaff;
    std::unique_ptr<fb::DataSet> TableOptions;

    QWidget *ToolBar1 = nullptr;
    TDBNavigator *DBNavigator = nullptr;
    QToolButton *ToolButton3 = nullptr;
    QToolButton *SpeedButton_visits = nullptr;
    QTableView *DBGrid1 = nullptr;
    TDataSetGridModel *GridModel = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *StatusPanel0 = nullptr;
    QLabel *StatusPanel1 = nullptr;
    QGroupBox *RadioGroup1 = nullptr;
    QRadioButton *RadioButton1 = nullptr;
    QRadioButton *RadioButton2 = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;

    // Handlers.
    void FormCreate();
    void FormShow();
    // Posts a pending row; false (window stays open) when that is refused.
    bool FormClose();
    void QueryStaffAfterScroll();
    void QueryStaffAfterPost();
    void QueryStaffAfterInsert();
    void QueryStaffBeforePost();    // raises EAbortOperation after a refusal
    void QueryStaffBeforeDelete();  // raises EAbortOperation after a refusal
    void QueryStaffAfterDelete();
    // The access columns exclude each other (positions 1, 2 and 4).
    void DBGrid1CellClick(int column);
    // A single left click in a cell: the handler, then the grid's toggle
    // of a check-box cell.
    void GridCellClicked(int row, int column);
    void ToolButton3Click();
    void SpeedButton_visitsClick();
    void BitBtn1Click();
    void BitBtn2Click();

    // The status text with the row count.
    QString RowCountText() const;
    // Deletes the current user (after the navigator's confirmation): the
    // checks, then his session log and visits and the row, all in one
    // transaction, undone together when the database refuses.
    void DeleteCurrentStaff();

    // The windows the buttons open; default the program-wide instances
    // (a window of its own is made when there is none).
    TLoginAppForm *loginForm();
    TSessionsForm *sessionsForm();

    // Every way of closing (OK, Cancel, Esc, the title bar) ends here: a
    // pending row is posted first, and a refused post keeps the window open.
    void done(int r) override;

protected:
    void showEvent(QShowEvent *e) override;

private:
    int currentStaffId() const;
    std::unique_ptr<TDataSetGrid> grid_;
    std::unique_ptr<TLoginAppForm> ownLogin_;
    std::unique_ptr<TSessionsForm> ownSessions_;
};

// The program-wide instance while the window is open.
extern TStaffForm *StaffForm;

// The caption switcher of the users window: the window keeps its Russian
// texts in both languages.
void LangStaffForm();

// Opens the users window modally and frees it after (main window's users
// command).
void ShowStaffForm(DbSession &session, QWidget *parent = nullptr);
