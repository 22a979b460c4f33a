// The reference lists of the client database: the eight simple list windows
// (cities, countries, regions, activity types, co-operation levels and the
// three user lists), the editor and picker of the three address lists
// (okrug, district, metro), and the helpers that the reference, product,
// order and template windows share.
#pragma once

#include "fbdb.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class QPushButton;
class QToolButton;
class TDBGridEh;
class TStatusBar;
class TMainForm;

// ---- Shared by the reference, catalogue, order and template windows -----

// Every modal window of this work is run through here.  The program runs
// the window's own loop; tests replace the hook to drive the window and
// return its result.
extern std::function<int(QDialog &)> RefModalHook;
int RunRefModal(QDialog &dialog);

// True when the logged-in user may only look at the data.
bool RefReadOnlyUser();
// The user's right to change reference rows, products, orders and column
// values: false (after the main window's message) for a read-only user.
bool RefWriteAllowed();
// Throws the silent abort when RefWriteAllowed() refuses.
void RequireRefWrite();
// Makes every insert and edit of the data set pass RequireRefWrite(); posts
// and deletes call it from their own hooks.
void InstallRefWriteGuard(fb::DataSet &ds);

// Runs a user's action: the silent abort ends it without a word, any other
// error is shown in an error box.  True when it ran through.
bool RunRefAction(const std::function<void()> &action);
// The text shown for a database error: a table's check or a doubled value
// in the program's words, anything else as the server put it.
QString RefErrorText(const fb::Error &e);

// Closes and opens the data set with its scroll handlers held back and
// puts it back on the row whose key field holds the same value (without
// regard to case); a closed data set is simply opened.
void RefReopenDataSet(fb::DataSet &ds, const QString &keyField);

// The title of the program's plain message boxes.
QString RefProgramTitle();

// ---- Navigator -------------------------------------------------------------

// A row of buttons over a data set: first, prior, next, last, insert,
// delete, post, cancel and refresh (those asked for).  Button names:
// nbFirst ... nbRefresh.
class TRefNavigator : public QWidget {
    Q_OBJECT
public:
    enum Button { First = 1, Prior = 2, Next = 4, Last = 8, Insert = 16, Delete = 32, Post = 64, Cancel = 128, Refresh = 256 };
    TRefNavigator(fb::DataSet &ds, int buttons, QWidget *parent = nullptr);
    ~TRefNavigator() override;
    QToolButton *button(Button b) const;
    // Runs a button's action; a refusal ends it silently, an error is shown.
    void click(Button b);
    // Asked before a delete; empty: no question of the navigator's own.
    std::function<bool()> confirmDelete;
    // The refresh button's action (default: the data set read again).
    std::function<void()> onRefresh;
    // The grid of the list: a new row goes into editing in its first
    // editable column, so that typing lands in it.
    TDBGridEh *grid = nullptr;
    // Buttons that change data are disabled for good.
    void setReadOnly(bool on);
    void updateButtons();

private:
    void editNewRow();
    fb::DataSet &ds_;
    int observer_ = 0;
    bool readOnly_ = false;
};

// ---- The eight list windows -----------------------------------------------

enum class RefListKind { City, Country, Regions, Type, Level, List1, List2, List3 };

// What tells the list windows apart.
struct RefListDesc {
    RefListKind kind;
    const char *windowName;   // "CityForm"
    const char *dataSetName;  // "QueryCity"
    const char *table;        // "CITIES"
    const char *key;          // "ID_CITY"
    const char *nameField;    // the column the grid shows
    const char *orderField;   // the column the list filters and sorts on
    const char *generator;
    const char *clientColumn;    // the client column that refers to a row
    const char *templateColumn;  // the OPTIONS column of the new-record template
    const char *statusRus;
    const char *statusEng;
    const char *inUseMessage;
    const char *emptyMessage;
    const char *captionRus;  // built caption (the switchers may replace it)
    const char *captionEng;
    const char *titleRus;  // built title of the name column
    const char *titleEng;
};
const RefListDesc &RefListDescription(RefListKind kind);

class TRefListForm : public QDialog {
    Q_OBJECT
public:
    TRefListForm(RefListKind kind, TMainForm &main, QWidget *parent = nullptr);
    ~TRefListForm() override;

    const RefListDesc &Desc;
    fb::DataSet Query;  // QueryCity, QueryType ...
    TRefNavigator *DBNavigator1 = nullptr;
    TDBGridEh *DBGrid1 = nullptr;
    TStatusBar *StatusBar1 = nullptr;

    // The second status panel: the table's text and the row count.
    void ShowCount();
    void QueryBeforePost();
    void QueryBeforeDelete();
    void QueryAfterDelete();
    // The status text for the current language.
    QString StatusText() const;

protected:
    void showEvent(QShowEvent *e) override;
    void done(int r) override;

private:
    TMainForm &main_;
};

// One class per window, as the rest of the program names them.
class TCityForm : public TRefListForm {
public:
    TCityForm(TMainForm &m, QWidget *p = nullptr);
};
class TCountryForm : public TRefListForm {
public:
    TCountryForm(TMainForm &m, QWidget *p = nullptr);
};
class TRegionsForm : public TRefListForm {
public:
    TRegionsForm(TMainForm &m, QWidget *p = nullptr);
};
class TTypeForm : public TRefListForm {
public:
    TTypeForm(TMainForm &m, QWidget *p = nullptr);
};
class TLevelForm : public TRefListForm {
public:
    TLevelForm(TMainForm &m, QWidget *p = nullptr);
};
class TList1Form : public TRefListForm {
public:
    TList1Form(TMainForm &m, QWidget *p = nullptr);
};
class TList2Form : public TRefListForm {
public:
    TList2Form(TMainForm &m, QWidget *p = nullptr);
};
class TList3Form : public TRefListForm {
public:
    TList3Form(TMainForm &m, QWidget *p = nullptr);
};

// The instance of each window while it is open (null otherwise).
extern TCityForm *CityForm;
extern TCountryForm *CountryForm;
extern TRegionsForm *RegionsForm;
extern TTypeForm *TypeForm;
extern TLevelForm *LevelForm;
extern TList1Form *List1Form;
extern TList2Form *List2Form;
extern TList3Form *List3Form;

// Creates the window of the kind into its instance variable.
TRefListForm *CreateRefListForm(RefListKind kind, TMainForm &main);
// Frees it and clears the variable.
void FreeRefListForm(RefListKind kind);

// Caption switchers of the list windows: window title and the title of the
// grid's first column, by CurrentLang.
void LangCityForm();
void LangList1Form();
void LangList2Form();
void LangList3Form();
void LangLevelForm();
void LangTypeForm();

// The user's caption of a list ("LIST1" ... "LIST4"), as read at start.
QString UserListCaption(const QString &name);

// ---- The address-list editor ----------------------------------------------

class TWRefEditor : public QDialog {
    Q_OBJECT
public:
    explicit TWRefEditor(TMainForm &main, QWidget *parent = nullptr);
    ~TWRefEditor() override;

    fb::DataSet qOkrug, qDistrict, qMetro;
    TDBGridEh *dbgRef = nullptr;
    TRefNavigator *DBNavigator1 = nullptr;
    QAction *aSelect = nullptr;
    QPushButton *bSelect = nullptr;  // "Выбрать", bound to aSelect
    QPushButton *bClose = nullptr;

    // Sets the editor up for "okrug", "district" or "metro"; false for any
    // other name.
    bool Init(const QString &listName);
    fb::DataSet *List() const { return list_; }
    QString KeyField() const { return keyField_; }
    QString UsageSQL() const { return usage_; }
    bool Chosen() const { return chosen_; }
    void aSelectExecute();
    void aSelectUpdate();
    void ListBeforeDelete();
    // A row without a name is refused with the program's message.
    static void ListBeforePost(fb::DataSet &ds, const QString &nameField);
    // Re-reads the data module's three address lists.
    static void ReopenLookupLists();

protected:
    void done(int r) override;

private:
    TMainForm &main_;
    fb::DataSet *list_ = nullptr;
    int listObserver_ = 0;
    QString keyField_;
    QString usage_;
    bool chosen_ = false;
};

// Shows the address editor for the list; with a target field of the card
// (saved first; a refused save shows nothing) and a choice, writes the
// chosen key into the card and posts it.  The key chosen with "Выбрать",
// or -1.
int ExecuteRefEditor(TMainForm &owner, const QString &listName, const QString &targetField = QString());
