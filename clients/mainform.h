// The main window: the hub that holds the database session, the client list
// with its grid and card, the task and user pages, the tool bar, the menus
// and the status bar.
#pragma once

#include "dbsession.h"

#include <QAction>
#include <QHash>
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QScrollArea;
class QTabWidget;
class QTableView;
class QToolBar;
class QToolButton;
class QWidget;
class TIniFile;

// A status bar of panels with texts and widths.
class TStatusBar : public QWidget {
    Q_OBJECT
public:
    TStatusBar(int panels, QWidget *parent = nullptr);
    int panelCount() const { return panels_.size(); }
    QString panelText(int i) const;
    void setPanelText(int i, const QString &text);
    int panelWidth(int i) const;
    void setPanelWidth(int i, int width);
    QLabel *panel(int i) const { return panels_.value(i); }
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    QList<QLabel *> panels_;
};

class TMainForm : public QMainWindow, public DbSession {
    Q_OBJECT
public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // ---- Layout --------------------------------------------------------
    QToolBar *ToolBar_Ent = nullptr;
    QScrollArea *ScrollBox1 = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QWidget *FirmsSheet = nullptr, *TabSheet_Task = nullptr, *TabSheet_Order = nullptr, *TabSheetStaffs = nullptr;
    TStatusBar *StatusBar = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QFrame *Panel1 = nullptr;  // filter panel
    QTabWidget *PageControl3 = nullptr;
    QWidget *TableSheet = nullptr, *BlankSheet = nullptr;
    QTableView *DBGrid1 = nullptr;
    QTabWidget *PageControl2 = nullptr;
    QWidget *TabSheet_Task_NeedDo = nullptr, *TabSheet_Task_OnControl = nullptr;
    QTableView *DBGridEh_tasks = nullptr, *DBGridEh_tasks_for_curator = nullptr, *DBGridEh_staffs = nullptr;
    TStatusBar *StatusBar_tasks = nullptr, *StatusBar1 = nullptr;

    // The client card.
    QScrollArea *ScrollBoxClientDetail = nullptr;
    QFrame *Panel_detail_top = nullptr;
    QTabWidget *PageControl_detail_all = nullptr;
    QWidget *TabSheet_SUMMARY = nullptr;
    QTabWidget *PageControl_History = nullptr;
    QTabWidget *PageControl_Total_Cont_Dop_Attach = nullptr;
    QTableView *DBGrid_contacts = nullptr, *DBGridEh_tasks_in_detail = nullptr, *DBGridEh_history = nullptr,
               *DBGridEh_sms = nullptr, *DBGridEh_Emails = nullptr, *dbgOrders = nullptr, *dbgOrdersClient = nullptr,
               *dbgOrdersClient_history = nullptr;

    // ---- Data ------------------------------------------------------------
    fb::DataSet QueryClients;
    fb::DataSet QueryClients_Update;
    fb::DataSet TableOptions;
    fb::DataSet Query_tasks;
    fb::DataSet Query_tasks_OnControl;
    fb::DataSet Query_Task_cur;
    fb::DataSet VisitsQuery;
    fb::DataSet SessionsQuery;

    // ---- Lookups by name ---------------------------------------------------
    QAction *action(const QString &name) const;       // menu items
    QToolButton *toolButton(const QString &name) const;
    QWidget *control(const QString &name) const;       // any named widget
    template <class T> T *controlAs(const QString &name) const { return qobject_cast<T *>(control(name)); }

    // ---- Handlers ------------------------------------------------------------
    void FormCreate();
    void FormShow();
    void FormPaint();
    void FormResize();
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    // Ctrl+S / Ctrl+F4 on the card; returns true when it handled the key.
    bool FormKeyDown(int key, Qt::KeyboardModifiers mods);
    void StatusBarResize();
    void PageControl1Change();
    void ToolButton_viewClick();
    void N14Click();
    void Help_aboutClick();

    // Parts applied at show, callable on their own.
    void ApplyRights();
    void LayOutCard(bool onePage);
    void SetClientCountText(int count);

    // Caption switchers of the main window.
    void LangMainMenu();
    void ApplyMainFormCaptions();

    // Switches between the list and the card.
    void ToggleClientDetail();
    void ToggleListDetail();
    bool CardOnView() const;

    // True when the user may change clients; otherwise says why and returns
    // false.  Every path that inserts, posts or deletes a client asks it.
    bool CheckClientWriteAllowed();

    // The ten grid-layout sections and their grids.
    QList<QPair<QString, QTableView *>> GridLayouts() const;
    void SaveGridLayouts(TIniFile &ini);
    void RestoreGridLayouts(TIniFile &ini);

    // The client grid's designed columns (field name, title).
    static const QStringList &DefaultLayoutFields();

    // ---- Client list, filter boxes, client records and contacts ----------
    // (declarations of the client list work go here)

    // ---- Universal filter and the filter dialogs --------------------------
    // (declarations of the universal filter work go here)

    // ---- Tasks, task control, staff statistics, visits, detail switch -----
    // (declarations of the task work go here)

    // ---- Reference lists, products and orders, new-record template -------
    // (declarations of the reference list work go here)

    // ---- Attachments, failed-e-mail filter, maintenance, backup ----------
    // (declarations of the maintenance work go here)

    bool firstPaint() const { return firstPaint_; }
    QString dataFontName, titleFontName;
    int dataFontSize = 8, titleFontSize = 8;

    // Hook for the "Word.Application" start of the user manual; tests set it.
    std::function<bool(const QString &document)> StartWordProcessor;

    // Called by the window when it is about to be shown the first time.
    std::function<void()> onFirstShow;
    // The exit session row and the logout at close (logins on).
    std::function<void()> onClose;

protected:
    void showEvent(QShowEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void buildToolBar();
    void buildMenus();
    void buildPages();
    void buildFilterPanel(QWidget *parent);
    QWidget *buildCard(QWidget *parent);
    void buildClientColumns();
    QWidget *named(QWidget *w, const QString &name);
    QAction *addItem(QMenu *menu, const QString &name, const QString &caption, bool visible = true);
    void setVisibleByName(const QStringList &names, bool visible);
    void applyColumnVisibility(TIniFile &ini);

    QHash<QString, QWidget *> controls_;
    QHash<QString, QAction *> actions_;
    QHash<QString, QToolButton *> toolButtons_;
    bool firstPaint_ = true;
    bool shown_ = false;
    bool closing_ = false;
    QStringList clientFieldOrder_;  // field name per display position
    QStringList clientTitles_;
};

extern TMainForm *MainForm;

// The error the data layer raises when a "before" hook refuses a change.
class AbortError : public fb::Error {
public:
    using fb::Error::Error;
};
