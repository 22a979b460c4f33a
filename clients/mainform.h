// The main window: the hub that holds the database session, the client list
// with its grid and card, the task and user pages, the tool bar, the menus
// and the status bar.
#pragma once

#include <atomic>

#include "dbgrideh.h"
#include "dbsession.h"
#include "elidedlabel.h"

#include <QAction>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QToolButton>
#include <QVariant>
#include <functional>
#include <memory>

class QBoxLayout;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QScrollArea;
class QTabWidget;
class QTableView;
class QTimer;
class QToolBar;
class QToolButton;
class QWidget;
class TIniFile;
class TDBBinder;
class QUrl;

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
    QList<ElidedLabel *> panels_;
};

// A tool button of the main tool bar.  It is only ever enabled while it
// has work to start: a click handler or a drop-down menu.
class TToolButton : public QToolButton {
public:
    using QToolButton::QToolButton;
    bool HasCommand() const;
};

// An item of the main menu: enabled only while it has work to start.
class TMenuAction : public QAction {
public:
    using QAction::QAction;
    bool HasCommand() const;
};

class TMainForm : public QMainWindow, public DbSession {
    Q_OBJECT
public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // ---- Layout --------------------------------------------------------
    QToolBar *ToolBar_Ent = nullptr;
    QWidget *ScrollBox1 = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QWidget *FirmsSheet = nullptr, *TabSheet_Task = nullptr, *TabSheet_Order = nullptr, *TabSheetStaffs = nullptr;
    TStatusBar *StatusBar = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QFrame *Panel1 = nullptr;  // filter panel
    QTabWidget *PageControl3 = nullptr;
    QWidget *TableSheet = nullptr, *BlankSheet = nullptr;
    TDBGridEh *DBGrid1 = nullptr;
    QTabWidget *PageControl2 = nullptr;
    QWidget *TabSheet_Task_NeedDo = nullptr, *TabSheet_Task_OnControl = nullptr;
    TDBGridEh *DBGridEh_tasks = nullptr, *DBGridEh_tasks_for_curator = nullptr, *DBGridEh_staffs = nullptr;
    TStatusBar *StatusBar_tasks = nullptr, *StatusBar1 = nullptr;

    // The client card.
    QScrollArea *ScrollBoxClientDetail = nullptr;
    QFrame *Panel_detail_top = nullptr;
    QTabWidget *PageControl_detail_all = nullptr;
    QWidget *TabSheet_SUMMARY = nullptr;
    QTabWidget *PageControl_History = nullptr;
    QTabWidget *PageControl_Total_Cont_Dop_Attach = nullptr;
    TDBGridEh *DBGrid_contacts = nullptr, *DBGridEh_tasks_in_detail = nullptr, *DBGridEh_history = nullptr,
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
    // Shows or hides a button of the main tool bar.  A widget on a tool bar
    // is shown and hidden through its tool bar action: hiding the widget
    // itself lasts only until the tool bar lays itself out again.
    void SetToolButtonShown(const QString &name, bool shown);
    // The tool bar's captions take a smaller type while the window is too
    // narrow for all of them (called on resize).
    void FitToolBar();
    bool ToolButtonShown(const QString &name) const;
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
    // The card gives way to the list it was opened from (the client list,
    // or the task list for a card opened from the task page), without a
    // word and without reading anything.
    void LeaveCardForList();

    // True when the user may change clients; otherwise says why and returns
    // false.  Every path that inserts, posts or deletes a client asks it.
    bool CheckClientWriteAllowed();
    // A user with viewing rights only leaves the card (or saves it): what he
    // typed into it is dropped, he is told once that nothing was stored
    // (only when something was typed: returns true then) and the card shows
    // what is stored.
    bool DiscardViewOnlyCardInput();
    // The spreadsheet exports need the export right (with logins on); a
    // refusal says so.
    bool CheckExcelAllowed();

    // The ten grid-layout sections and their grids.
    QList<QPair<QString, TDBGridEh *>> GridLayouts() const;
    void SaveGridLayouts(TIniFile &ini);
    void RestoreGridLayouts(TIniFile &ini);

    // The client grid's designed columns (field name, title).
    static const QStringList &DefaultLayoutFields();

    // ---- Client list, filter boxes, client records and contacts ----------
    fb::DataSet QueryCity, QueryRegions, QueryCountry, QueryType, QueryList1, QueryList2, QueryList3, QueryLevel,
        QueryStaff, QueryMetro;
    fb::DataSet QueryContacts;
    std::unique_ptr<TDBBinder> DS_ClientsUpdate;  // the card's editors
    bool ClientListFiltered = false;
    bool InnConflictReported = false;

    static QString ClientsSelectSQL();
    static QString ClientsInsertSQL();
    static QString ClientsUpdateSQL();
    static QString AllItemText();
    void SetupClientRecords();
    void SetupContacts();
    void SetupCard();
    // The card's requisites, legal address and the address lists' lookups
    // (after the address data module exists).
    void SetupCardAddressLookups();
    // The card's address lookups read their lists again.
    void ReloadAddressLookups();
    void ConnectClientCommands();
    void OpenLookups();
    fb::DataSet *lookupSet(const QString &name);

    void MyFilter(fb::DataSet &ds, const QString &marker, const QString &condition);
    void Fill_ComboBox_Filter();
    void FillComboFromDataSet(QComboBox *box, fb::DataSet &ds, const QString &idField, const QString &nameField);
    void FillComboFromSQL(QComboBox *box, const QString &sql, const QString &idField, const QString &nameField,
                          bool addAll, bool addClear);
    void ToStart_ComboBox(QComboBox *box);
    void ComboBox_CityChange();
    // A filter box chosen by the user: the list read with it, the card
    // shown kept with the list.
    void FilterBoxChanged();
    // The list condition of the nine filter boxes (and the staff limit).
    QString ClientBoxCondition();
    // Start-up opens the list already narrowed by the boxes; the first
    // apply of the boxes then keeps it when nothing changed in between.
    void OpenClientListAtStartup();
    bool KeepStartupClientList = false;
    void Filter_NoteChange();
    // Started again by each key in "Filter_Note"; its time-out reads the
    // list with the typed text (Enter and leaving the box read it at once).
    QTimer *FilterNoteTimer = nullptr;
    void ToolButton_BadPhoneClick();
    void ToolButton_EhlibFilterClick();
    void DBGrid1ApplyFilter();
    int CountFilteredRecords(fb::DataSet &ds);
    void ShowClientCount();
    void SetColumnFilterValue(TColumnEh &column, const QString &value);
    void NClientSetCurrentFilter();
    void NClientSelectAll();
    void NClientSelectionClear();
    void NClientInvertSelect();
    void QueryClientsAfterOpen();
    void DetachClientScrollHandlers();
    void AttachClientScrollHandlers();

    void AllRefresh(fb::DataSet &ds);
    void QueryClientsBeforeScroll();
    void QueryClientsAfterScroll();
    // The status bar's first panel names the list's current client (as
    // stored); the card's heading the card's client, as stored.
    void ShowCurrentClientName();
    void ShowCardHeading();
    int cardHeadingObserver_ = 0, clientNameObserver_ = 0;
    void ToolButton_addClick();
    void QueryClientsBeforeInsert();
    void QueryClientsAfterInsert();
    // A new client clears the note, failed-mail, bad-phone and filter-row
    // filters of the list (the boxes and the universal filter separately).
    void ClearListFiltersForNewClient();
    void QueryClientsBeforePost();
    bool QueryClients_updateBeforePost();
    void QueryClients_updateAfterPost();
    void CreateDefaultOptionsRow(bool templateVariant);
    void ToolButton_delClick();
    // Deletes the selected clients; the number the database deleted.
    int GroupDelete();
    // The same for the clients of the ids.
    int GroupDelete(const QList<QVariant> &ids);
    // The clients and every row that refers to them, all or none (fb::Error
    // then); the number of clients deleted.
    int DeleteClients(const QList<QVariant> &ids);
    void ToolButton_prevClick();
    void ToolButton_nextClick();
    // Before the list shows another client: what the card holds is saved,
    // as the moves to the next or previous client save it (a reader's
    // typing is dropped with his message).  False when the save was refused
    // (said): the card stays with what was typed, and the road goes no
    // further.
    bool SaveCardBeforeLeaving();
    // Every road to another client saves the card first; what one did not
    // save is met where the card would follow the list.  A reader's typing
    // goes with his message; anyone else's stays on the card for mending,
    // the list back on the card's client.  True when the card may follow.
    bool CardMayFollowList();
    // Drops what the card holds unsaved (the user chose not to save it, or
    // its client went): the card shows what is stored.
    void DropCardEdits();
    // The client the commands on "the current client" act on: the card's
    // while the card of a list client is shown, else the list's current
    // row (null when there is none).
    QVariant CurrentClientId();
    // Runs read, which reads the list again (a filter, a refresh, a
    // deletion), so that the card shown and the list stay on one client: the
    // list comes back to the card's client when it still lists it; else the
    // card shows the list's client, what it holds saved first.  When that
    // save is refused, undo (when given) takes the list back to what it was
    // and the list stands on the card's client again.
    void RereadClientList(const std::function<void()> &read, const std::function<void()> &undo = {});
    // The filter boxes as last applied to the list, to go back to.
    QList<int> appliedBoxes_;
    void ToolButton_refreshClick();
    void Button_AddNoteClick();
    void Button_AddNote_copyClick();
    bool SpeedButton_siteClick();
    bool CardEditing() const;
    void PostCardEdits();
    // Posts the card's pending edits; a save that does not go through puts
    // back what the save itself had written into the row.
    void PostClientCard();
    void QueryContactsAfterInsert();
    bool QueryContactsBeforeDelete();
    bool ContactAddressFailed(int row) const;
    void ToolButton_findClick();
    void BD_FindClick();

    // Opens a web address with the desktop's browser; tests replace it.
    static std::function<bool(const QUrl &)> OpenSiteUrl;
    // Hooks of the neighbouring work: the universal filter's row test (set
    // while it is on), clearing it, the visit rows, the client's server
    // files, the card's other lists, the task boxes.
    std::function<bool(int row)> clientRowFilter;
    std::function<void()> onClearClientRowFilter;
    std::function<void(const QString &)> onVisit;
    // The server files of deleted clients (the group delete); fails with
    // fb::Error.
    std::function<void(const QList<int> &clientIds)> onDeleteClientFiles;
    std::function<void(int idClient)> onCardRefresh;
    std::function<QString(int idContact)> failedMailingAddress;
    std::function<void()> onFillTaskBoxes;
    std::function<void()> onOwnOnlyTaskFilter;

    // ---- Universal filter and the filter dialogs --------------------------
    // (declarations of the universal filter work go here)
    // (clients/mainform_filter.cpp)  Builds ClientSortDesc and
    // ClientFilterDesc from QueryClients; conditions set before are dropped.
    void aFiltCreate();
    // Frees both descriptors (the close handler).
    void FreeFilterDescriptors();
    // Binds ToolButton_filter, BD_Filter and Config_CustTable and the
    // new-client hook onClearClientRowFilter; called once by the constructor.
    void ConnectFilterCommands();
    void ToolButton_filterClick();
    void BD_FilterClick();
    void Config_CustTableClick();
    // The client list's row filter: the row passes ClientFilterDesc.
    bool QueryClients_UpdateFilterRecord(int row);
    // Switches the client-side filter (clientRowFilter) off and on again
    // with the descriptor as it stands.
    void ReapplyClientFilter();
    // The display label of a client-list field: its grid title, else its name.
    QString ClientFieldLabel(const QString &fieldName) const;
    std::shared_ptr<class TFilterEvaluator> clientFilterEval_;
    int clientFilterEvalFields_ = -1;

    // ---- Tasks, task control, staff statistics, visits, detail switch -----
    // (clients/tasks.cpp, taskform.cpp, taskcontrol.cpp, visits.cpp,
    // detailswitch.cpp; the card's state and the shared rules: tasks.h)
    // Select texts, grids, filter controls and handlers of the task lists,
    // the controller's list, the statistics page and the visit log, and the
    // task window of each connect.  Once; later calls do nothing.
    void SetupTasks();
    // Show-time part: hides the designed task and users grid columns, opens
    // the controller's list and applies the task filter boxes.
    void TasksFormShow();
    // Close-time part: the "Выход" visit row when the card is shown (not for
    // the administrator); an error is ignored.
    void TasksFormClose();
    fb::DataSet Query_task_history{FIB_DB};
    fb::DataSet Query_type_task{FIB_DB}, Query_goal{FIB_DB}, Query_status{FIB_DB};
    fb::DataSet qErrorEmailsContact{FIB_DB};
    fb::DataSet TableStaffs_analytic{FIB_DB}, Qu_Active_Status{FIB_DB}, Qu_Clients_Created{FIB_DB},
        Qu_Tasks_Total{FIB_DB}, Qu_Tasks_plan{FIB_DB}, Qu_tasks_exec{FIB_DB}, Qu_Tasks_Prolong{FIB_DB},
        Qu_tasks_dolg{FIB_DB}, Qu_tasks_noexec{FIB_DB}, Qu_views_total{FIB_DB}, Qu_sessions_total{FIB_DB};
    // The card's task panel, the history and the tasks page.
    void BitBtn_task_addClick();
    void BitBtn_task_copyClickClick();
    void BitBtn_task_doClick();
    void OpenTaskForExecution(const QString &idTask, const QString &role);
    void DBGridEh_tasks_in_detailDblClick();
    void OpenTaskForEditing(const QString &idTask, const QString &idClient, const QString &role);
    void BitBtn_del_taskClick();
    void DBGridEh_historyDblClick();
    void Item_menu_Del_task_historyClick();
    void Query_task_historyAfterScroll();
    void ComboBox_Tasks();
    void FillTaskFilterBoxes();
    // The task button rule: 'A' after a cancel, 'B' after the card closed,
    // 'R' as the client card refresh applies it.
    void ApplyTaskButtonRule(char variant);
    // The card refresh's task part for the client (lists, buttons).
    void RefreshCardTasks(int idClient);
    void DBGridEh_tasksApplyFilter();
    void DBGridEh_tasksDblClick();
    // Task control and the users page.
    void OpenControllerList();
    void DBGridEh_tasks_for_curatorDblClick();
    void OpenTaskForCheck(const QString &idTask, bool prolongation);
    void RadioButton_ToDayClick();
    void RadioButton_yesterdayClick();
    void RadioButton_monthClick();
    void RadioButton_YearClick();
    void RadioButton_CustomPeriodClick();
    void DBDateTimeEditEh_taskanalytic1Change();
    // Runs the ticked period button again (the users page became active).
    void RunCheckedStatPeriod();
    void LoadStaffStatistics();
    // A figure of the users page: the lookup field (e.g. "Tasks_Total",
    // "Online") of a staff member; null when its data set has no row.
    QVariant StaffStatistic(int idStaff, const QString &field) const;
    // The visit log.
    void VisitsInsert(fb::DataSet &ds, const QString &type);
    void VisitsQueryAfterInsert();
    // Inserts and posts one visit row (the after-insert handler fills it).
    void RecordCardView();
    // The "Создание" row after a new client's first save.
    void WriteCreationVisit();
    bool tasksSetUp_ = false;
    QHash<QString, QHash<int, QVariant>> staffFigures_;
    void statPeriodChosen(int choice);
    // (declarations of the task work go here)

    // ---- Reference lists, products and orders, new-record template -------
    // (declarations of the reference list work go here)
    // (clients/reflists_main.cpp, orders_main.cpp, defaultform.cpp,
    // columneditor.cpp)  Makes the address data module DMref and binds the
    // card's reference labels, the "Справочники" items, the template item,
    // the card's order commands and the column editor.  Runs once; later
    // calls do nothing.
    void SetupReferenceCommands();
    bool referenceCommandsReady_ = false;
    // A reference-list window (RefListKind) from the card (the card is posted
    // first and reloaded after) or from the menu; its filter box is refilled.
    void RunReferenceListWindow(int kind, bool fromCard);
    void LabelCityTopClick();
    void LabelTypeTopClick();
    void LabelLevelTopClick();
    void LabelCountryBlankClick();
    void LabelRegionBlankClick();
    void LabelList1BlankClick();
    void LabelList2BlankClick();
    void LabelList3BlankClick();
    void LabelStaffBlankClick();
    void N_ListCountryClick();
    void N_ListRegionsClick();
    void N_ListCitiesClick();
    void N_ListTypesClick();
    void N_List1Click();
    void N_List2Click();
    void N_List3Click();
    void N_List4Click();
    void MOKRUGClick();
    void MDISTRICTClick();
    void MMETROClick();
    void LOKRUGClick();
    void LDISTRICTClick();
    void LMETROClick();
    void LU_OKRUGClick();
    void LU_DISTRICTClick();
    void LU_METROClick();
    // Shows the users window for the staff label (tests replace it).
    std::function<void()> runStaffWindow;
    // The card's open and done orders.
    fb::DataSet qOrdersClient{FIB_DB};
    fb::DataSet qOrdersClient_history{FIB_DB};
    QAction *AOrderAdd = nullptr, *ADoOrder = nullptr, *AOrderDelete = nullptr;
    void SetupOrderCommands();
    void ReopenClientOrders(int idClient);
    void AOrderAddExecute();
    void dbgOrdersClientDblClick();
    void dbgOrdersClient_historyDblClick();
    void ADoOrderExecute();
    void ADoOrderUpdate();
    void AOrderDeleteExecute();
    void qOrdersClientBeforeDelete();
    void Item_menu_Del_order_historyClick();
    void qOrdersClient_historyAfterScroll();
    // The PO columns of the order grids by CustomerEdition.
    void ApplyOrderGridsEdition();
    // The new-record template and the client grid's column editor.
    void BD_templateClick();
    QAction *AClientColumnEditor = nullptr;
    void AClientColumnEditorUpdate();
    void AClientColumnEditorExecute();

    // ---- Attachments, failed-e-mail filter, maintenance, backup ----------
    // (declarations of the maintenance work go here)
    // Binds the database menu commands, the attachment page and the
    // failed-e-mail commands to their handlers; called once by the
    // constructor (clients/mainform_maintenance.cpp).
    void ConnectMaintenanceCommands();
    // Reopens the users' statistics list after the database was cleared;
    // bound by the work that builds that list.
    std::function<void()> onReopenStaffStatistics;
    // Database maintenance.
    void ShowGeneralProgress(const QString &caption, int total);
    void StepGeneralProgress();
    void ResetGenerator(const QString &table, const QString &key, const QString &generator);
    void ClearDatabase();
    void N_DeleteAllClick();
    void N_OpenOtherDBClick();
    // The window's file dialogs (titles and filters set by the caption
    // switcher): choosing another database, archiving, the fax list.
    class TFileDialog *OpenDialog1 = nullptr, *SaveDialog1 = nullptr, *SaveDialog2 = nullptr;
    void N_ServerClick();
    // Filter boxes, client list, visits and status bar after a reconnect;
    // countPrefix precedes the number of clients.
    void RefreshAfterReconnect(const QString &countPrefix);
    void SetDatabaseWindowCaption();
    // A connection that the server dropped: noticed on the first failing
    // statement, said once, with the offer to connect again (the server
    // window in mode "net", the same file in mode "loc").
    void WatchConnection();
    void ConnectionLost();
    // sameServer: mode "net" connects to the same database again (asking
    // for the server password if need be) instead of showing the server
    // window.  quiet: a failure is traced, not shown (the caller says it in
    // its own message).
    bool ReconnectDatabase(bool sameServer = false, bool quiet = false);
    // Switching the open database (another file, another server or alias,
    // a new database): the new one is entered as a start on it enters it,
    // with its own login setting, login window and rights.
    // OPTIONS.USERS_PRM of the open database (0 without a row or value);
    // raises the database's error.
    int ReadLoginSetting();
    enum class TSwitchOutcome {
        Switched,   // the new database is open with its user
        NotOpened,  // it could not be opened (failure says why)
        // Its login was cancelled, or the card's save before leaving was
        // refused (said; the card keeps its text).
        Cancelled,
        // A step of its upgrade failed; the step's message has said so,
        // with the way back (the database is not entered).
        UpgradeFailed,
    };
    // Saves the card first, as a move to another client does (a refused
    // save ends the switch there; a lost connection's typing is dropped).
    // Leaves the open database as the close of the program does (the exit
    // row and the logout with logins on), opens databaseName under alias,
    // reads its login setting and, with logins on, shows its login window.
    // Switched: user, rights and everything derived from them are the new
    // database's, and the window shows its lists.  Otherwise the database
    // that was open is opened again and its user resumes his session, as
    // before the command; when it cannot be opened again that is said.
    // A database below the current version gets a way back made before its
    // upgrade (UpgradeWayBack), except a new one (fromTemplate): a new
    // database that is not entered is taken away.
    TSwitchOutcome SwitchDatabase(const QString &databaseName, const QString &alias, QString *failure = nullptr,
                                  bool fromTemplate = false);
    // The parts of the window that follow the user and his rights, applied
    // again after a switch: the rights (from the designed state), the users
    // page, the user's mailing keys, the task lists and the client filter.
    void ApplyUserState();
    bool connectionLossOpen() const { return lossOpen_; }
    // Backup, restore and new database.
    void BD_SaveAsClick();
    void BD_OpenClick();
    void BD_CreateClick();
    // Client attachments (the card's client).
    fb::DataSet Query_Client_FILES{FIB_DB};
    int CardClientId();
    QString ClientFilesFolder(int clientId);  // on the server, with a trailing "\"
    void SpeedButton_FileAddClick();
    void SpeedButton_FileDeleteClick();
    void SpeedButton_FileOpenClick();
    void MenuItem1Click();
    void LoadClientFilesList();
    void DeleteClientServerFiles(int clientId);
    // The server files of the deleted clients, off the interface thread
    // under the progress window: the clients' folders are listed once, and
    // only the files of the folders that are there are deleted.
    void DeleteClientsServerFiles(const QList<int> &clientIds);
    // Failed-e-mail filter.
    void SetMailErrorFilter(const QString &mailingId);
    void MarkFailedEmailEdits();
    // The same from the row of the given data set (the card's own row).
    void MarkFailedEmailEdits(fb::DataSet &client);
    void BErrorsEMailClick();
    void NClientClearFilterClick();
    void aSetEmailErrorFilterExecute();
    void aSetEmailErrorFilterUpdate();
    void aClearEmailErrorExecute();
    void ConnectAttachmentCommands();
    void ConnectMailErrorCommands();
    // Mail and SMS settings.
    void Config_SMTPClick();
    void Config_SMSClick();
    void Config_MessagesClick();
    void Config_sendingClick();
    void ConnectMailSettingsCommands();
    // E-mail campaign window (clients/mainform_mail.cpp).
    void ToolButton_SendPostClick();
    // The card's tab "Email рассылки" (clients/mainform_emails.cpp): the
    // client's letters, all campaigns (filtered to the letter's on a double
    // click) and the stored merge values of the letter.  Once.
    void SetupCardEmails();
    void DBGridEh_EmailsDblClick();
    std::unique_ptr<fb::DataSet> Query_Emails, Query_massmailings, Query_EmailReplacesWords;

    // ---- Envelopes ------------------------------------------------------------
    // (clients/mainform_envelope.cpp; the window: documents/envelopeform.*)
    // Binds ToolButton_Envelop and Task_Direct_Envelope; called once by the
    // constructor.
    void ConnectEnvelopeCommands();
    void ToolButton_EnvelopClick();
    // "ФИО руководителя;ФИО контактного лица;" and the captions of FIELD1 to
    // FIELD6.
    static QString EnvelopeRecipientChoices();

    // ---- SMS campaigns (clients/mainform_sms.cpp; the windows: sms/) -------
    void ConnectSmsCommands();
    void ToolButton_SMSClick();
    // Menu "Задачи" -> "Выполнить SMS-рассылку": the same as the tool button.
    void SMS1Click();
    void ToolButton_sms_historyClick();
    static bool IsHostReachable(const QString &host, int port, int timeoutMs);
    // The card's client's messages (tab "СМС-рассылки"), newest campaign first.
    fb::DataSet tblsms{FIB_DB};
    void SetupCardSms();

    // ---- Client import ------------------------------------------------------
    // (clients/mainform_import.cpp; the work itself: documents/import*)
    // Binds BD_Import; called once by the constructor.
    void ConnectImportCommands();
    void BD_ImportClick();
    void SetDelimitedText(const QString &line, QStringList &list, const QString &delimiter);
    // Rows of the last import left out as duplicates.
    int ImportSkipped = 0;
    // Called after every line of an import, before the stop flag is read
    // (tests stop a run through it).
    std::function<void(int lineNo)> onImportLine;

    // ---- Spreadsheet exports (clients/mainform_export.cpp) ----------------
    // Binds the export tool button, its drop-down menu and the "Экспорт"
    // items; called once by the constructor.
    void SetupExportCommands();
    QMenu *PopupMenu_Export_To_Excel = nullptr;
    class QFileDialog *SaveDialog_ToExcel = nullptr;
    void ToolButton_ExportToExcelClick();
    void ExportMainDataToExcel();
    void ExportContactsToExcel();
    void ExportHistoryToExcel();
    void N22Click();
    void N_ExcelExport_contactsClick();
    void N_ExcelExport_historyClick();
    // The company card of the card's client, the selection or the current row.
    void ExportCompanyCard();
    void NExportKPMainMenuClick();
    void NExportKPClick();

    // ---- Letters from a template (clients/mainform_letters.cpp; the work
    // itself: documents/letters*)
    // Binds ToolButton_Letter, N2 and N9; called once by the constructor.
    void ConnectLetterCommands();
    void ToolButton_LetterClick();
    void N2Click();
    void N9Click();
    // Called before each row of a letters run (tests stop a run through it).
    std::function<void(int row)> onLetterRow;

    // ---- Address labels (clients/mainform_labels.cpp; the work itself:
    // documents/labels*)
    // Binds ToolButton_PostAddress, Tasks_envelope and Config_address.
    void ConnectLabelCommands();
    void ToolButton_PostAddressClick();
    void Tasks_envelopeClick();
    void PrintAddressToWord();
    void Config_addressClick();

    // ---- Keyboard, mouse and the window's fit (clients/mainform_input.cpp)
    // The save keys, the wheel rule of the card's drop-downs and date
    // editors, the card's fit; called once by the constructor.
    void SetupInput();
    // Writes what the user typed and has not yet left (a card editor, a
    // cell of a card grid) into its data set.  Every save path calls it
    // first.  False when a text was refused.
    bool CommitTypedInput();
    // Closing with unsaved card or contact edits: asks "Сохранить изменения"
    // and saves on Yes.  False when the window must stay open (the save was
    // refused).
    bool SavePendingEditsOnClose();
    // Enables a tool button only when it has work to start.
    void SetCommandEnabled(const QString &button, bool on);
    // Disables every tool button and menu command that starts nothing.
    void DisableUnbuiltCommands();
    // Drop-downs and date editors take the focus from clicks, not the wheel.
    void ApplyWheelFocus();
    // The filter panel: as many label and box pairs a row as the window's
    // width holds.
    void LayOutFilterPanel();
    // Client columns still at their default widths open wide enough for
    // their titles and typical values.
    void FitDefaultColumnWidths();
    // The columns of a grid at least as wide as their titles.
    void FitColumnsToTitles(TDBGridEh *grid);

    bool firstPaint() const { return firstPaint_; }
    QString dataFontName, titleFontName;
    int dataFontSize = 8, titleFontSize = 8;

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
    // The session a switch leaves, to come back to.
    struct SessionState {
        QString databaseName, alias, caption;
        int usersPrm = 0;
        int staffId = 1;
        QString staffName;
        bool ownOnly = false, readOnly = false, fullAll = false, email = false, sms = false, canDel = false,
             canExcel = false;
        bool loggedIn = false;  // DO_LOGIN accepted the user on the connection
    };
    SessionState captureSession() const;
    void restoreSessionGlobals(const SessionState &s);
    // DO_LOGIN again for the user of the session, on a connection that has
    // just been opened again; with entryRow also the entry row of the
    // session log (after the exit row a switch wrote).
    void resumeLogin(const SessionState &s, bool entryRow);
    // The window over the database just opened (after a switch, or back on
    // the one left): its settings table, lists, captions, and the user's
    // rights and filters.
    void showOpenDatabase();
    // The state the rights change, as the window had it before the first
    // ApplyRights; put back before the rights are applied again.
    void restoreRightsBaseline();
    QHash<QString, QVariant> rightsBaseline_;
    bool rightsBaselineTaken_ = false;
    bool lossOpen_ = false;      // a loss is being reported or was declined
    std::atomic<bool> lossQueued_{false};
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

    // Where the one-page card holds a block that the tab layout moves.
    struct BlockHome {
        QPointer<QTabWidget> tabs;
        QPointer<QBoxLayout> box;
        int index = 0;
        int stretch = 0;
        QString caption;
    };
    QHash<QString, BlockHome> blockHomes_;
    void moveBlock(const QString &block, const QString &into);
    void restoreBlocks();

    QHash<QString, QWidget *> controls_;
    QHash<QString, QAction *> actions_;
    QHash<QString, QToolButton *> toolButtons_;
    QHash<QString, QAction *> toolButtonActions_;
    bool firstPaint_ = true;
    bool shown_ = false;
    bool closing_ = false;
    // While the card's input of a viewing-only user is dropped, the rights
    // check refuses without a word and counts its refusals.
    bool quietWriteRefusals_ = false;
    int quietRefusedWrites_ = 0;
    QStringList clientFieldOrder_;  // field name per designed position
    bool clientAfterScrollOn_ = true;
    void guardClientWrite();
    QString BoxCondition(const char *boxName) const;
    bool ClientFilterActive() const;
    void moveClient(bool forward);
    void addNote(const QString &memoName);
};

extern TMainForm *MainForm;

// The error the data layer raises when a "before" hook refuses a change.
class AbortError : public fb::Error {
public:
    using fb::Error::Error;
};
