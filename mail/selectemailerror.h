// The SMTP reply-code picker ("Выбор ошибки"): the codes of EMAILERROR with
// their descriptions, a tick box per row, and editing of the codes on
// request.  The ticked codes become a condition over SMTPREPLYCODE.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class DbSession;
class QAction;
class QCheckBox;
class QMenu;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
namespace fb {
class DataSet;
}

class TWSelectEmailError : public QDialog {
    Q_OBJECT
public:
    TWSelectEmailError(DbSession &session, QWidget *owner);
    ~TWSelectEmailError() override;

    // Reads the codes again (the ticks are kept by code).
    void OpenCodes();
    // "(SMTPREPLYCODE in (550, 553))" over the ticked rows; "" when none.
    QString TickedCondition() const;

    void NEditClick();
    void NAddClick();
    void NDeleteClick();

    QTableWidget *DBGridEh1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *NEdit = nullptr, *NAdd = nullptr, *NDelete = nullptr;
    QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr;
    QCheckBox *CheckBox_AddToFilter = nullptr;  // "Добавить к фильтру"
    std::unique_ptr<fb::DataSet> qEmailError;

private:
    void itemChanged(QTableWidgetItem *item);
    bool postRow(int row);
    void refuse(const QString &text);

    DbSession &session_;
    bool loading_ = false;
    int descLimit_ = 0;  // characters a description holds
};

// The picker's "Добавить к фильтру" box between two showings: each showing
// starts from it and leaves its last state in it, whatever the answer.
extern bool SelectEmailErrorAddToFilter;

// Shows the picker modally: -1 cancelled (condition left as it was), 0 OK
// with ticked codes (condition set), 2 OK with nothing ticked (condition
// empty).
int ExecuteSelectEmailError(DbSession &session, QWidget *owner, QString &condition);
