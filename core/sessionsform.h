// The session window: the work-session log (USER_SESSIONS) of one user,
// newest first, opened from the users window.
#pragma once

#include <QDialog>

#include <memory>

class DbSession;
class QPushButton;
class QTableView;
class TDataSetGrid;
class TDataSetGridModel;
class TDBNavigator;
namespace fb {
class DataSet;
}

class TSessionsForm : public QDialog {
    Q_OBJECT
public:
    explicit TSessionsForm(DbSession &session, QWidget *parent = nullptr);
    ~TSessionsForm() override;

    DbSession &Session;
    std::unique_ptr<fb::DataSet> SessionsQuery;
    TDBNavigator *DBNavigator1 = nullptr;
    QTableView *DBGridEh1 = nullptr;
    TDataSetGridModel *GridModel = nullptr;
    QPushButton *Button1 = nullptr;  // "Закрыть"

    // The user whose log is shown (set by the opener).
    int StaffId = 0;

    // Show handler: reopens the log for StaffId.
    void FormShow();
    void Button1Click();
    // Shows the log of the user modally.
    int ExecuteForStaff(int idStaff);

    // Posts a pending edit before closing.
    void done(int r) override;

protected:
    void showEvent(QShowEvent *e) override;

private:
    std::unique_ptr<TDataSetGrid> grid_;
};

// The program-wide instance, made by start-up.
extern TSessionsForm *SessionsForm;
