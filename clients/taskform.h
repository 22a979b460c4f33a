// The task card: one task shown for adding, editing, executing, checking or
// viewing.  A new card is made for every opening; TaskForm names the newest.
//
// Panels, top to bottom: the task (always), the result (execution, check and
// view), the repeat box with its date and time (execution and check), the
// buttons.  The openers of the main window set the mode, open the row and
// the contact list, show the card modally and do their follow-up.
#pragma once

#include "fbdb.h"

#include <QDialog>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TDBBinder;

class TTaskForm : public QDialog {
    Q_OBJECT
public:
    explicit TTaskForm(QWidget *parent = nullptr);
    ~TTaskForm() override;

    // The task row, its lookup lists and the contact list of its client.
    fb::DataSet TaskQuery;
    fb::DataSet QueryTaskTypes, QueryTaskGoals, QueryStaffs, QueryTaskStatus, QueryTaskResults, QueryContactList;
    std::unique_ptr<TDBBinder> Binder;

    QFrame *Panel_task, *Panel_result, *Panel_longer, *Panel_buttons;
    // Task panel.
    QLabel *Label_num_task, *Label_name_small;
    QLineEdit *DBEdit_num_task, *DBEdit_name_small, *DBEdit_time_reg;
    QComboBox *DBLookupComboBox_author;
    QDateEdit *DBDateTimeEditEh_date_reg, *DBDateTimeEditEh_date_need;
    QLineEdit *DBEdit_time_need;  // HH:NN
    QComboBox *DBLookupComboBox_staff, *DBLookupComboBox_type, *DBLookupComboBox_goal, *DBLookupComboBox_contact_need;
    QPlainTextEdit *DBMemo_task;
    QToolButton *SpeedButton_contact1;
    // Result panel.
    QDateEdit *DBDateTimeEditEh_date_do;
    QComboBox *DBLookupComboBox_Type_result, *DBLookupComboBox_contact;
    QPlainTextEdit *DBMemo_result;
    QToolButton *SpeedButton_ContactAdd;
    // Repeat panel.
    QCheckBox *CheckBox_longer;
    QLabel *Label_longer_date, *Label_longer_time;
    QDateEdit *DateTimePicker_longer;  // the repeat date; not bound
    QLineEdit *MaskEdit_longer_time;   // the repeat time HH:NN; not bound
    // Buttons.
    QPushButton *BitBtn1;  // "ОК"
    QPushButton *BitBtn2;  // "Отмена"
    QPushButton *BitBtn3;  // "Закрыть окно"

    // ---- handlers ----
    void TaskQueryAfterInsert();
    void FormShow();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void FormClose();
    void CopyTask();
    void DBLookupComboBox_Type_resultClick();
    void CheckBox_longerClick();
    void SpeedButton_contact1Click();
    void SpeedButton_ContactAddClick();

    // ---- used by the openers ----
    // Opens TaskQuery for a client, a task, or both (a null value leaves
    // that condition out), and the lookup lists.
    void OpenTaskQuery(const QVariant &idClient, const QVariant &idTask);
    // Opens the contact list of the client.
    void OpenContactList(const QVariant &idClient);
    // Shows the repeat date and time editors (and their labels).
    void ShowRepeatEditors(bool on);
    // Shows the card modally: FormShow, then ModalRunner or exec().
    int ShowModal();
    // The OK processing of this opening ran to its end.
    bool OkCompleted() const { return okCompleted_; }
    // Shown texts of the card's editors: the repeat date "dd.MM.yyyy" or
    // "  .  .    " when empty, the time editors "HH:NN" or "  :  ".
    QString RepeatDateText() const;
    QString RepeatTimeText() const;
    QString DueTimeText() const;
    bool DueDateEmpty() const;
    // The shown result type's name ("" when none).
    QString ShownResultName() const;
    // The row has a controller.
    bool HasController();
    // The task number of the current row.
    QVariant TaskNumber();
    // Re-shows the fields that are not bound (number, time texts); the due
    // time editor keeps a partly typed text unless the stored time changed
    // or force is set.
    void ShowUnboundFields(bool force = false);

    // Tests drive the card in place of the modal loop: called with the card
    // shown, returns the dialog result.  The card closes when its handlers
    // close it; a card the runner leaves open is closed like "Закрыть окно".
    static std::function<int(TTaskForm &)> ModalRunner;
    // The contact persons window in picking mode: returns the chosen
    // contact's id or -1.  Tests replace it.
    static std::function<int(int idClient)> ContactPicker;

protected:
    void done(int r) override;
    void reject() override;

private:
    void buildLayout();
    void okProcessing();
    void chooseContact(const QString &field);
    void executeParentStatement(const QVariant &idParent);
    QDate repeatDate() const;
    QTime repeatTime() const;
    bool closed_ = false;
    bool okCompleted_ = false;
    bool inHandler_ = false;
    int timeObserver_ = 0;
    QString shownDue_;  // the due time text last shown or written
};

// The newest task card (null once it is gone).
extern TTaskForm *TaskForm;
