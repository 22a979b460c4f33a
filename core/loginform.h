// The login window in its three modes: logging in at start-up (no flag),
// a user changing his own password (PasswordChangeMode), the administrator
// setting another user's password (PasswordSetMode with PasswordChangeMode).
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class DbSession;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
namespace fb {
class DataSet;
}

class TLoginAppForm : public QDialog {
    Q_OBJECT
public:
    explicit TLoginAppForm(DbSession &session, QWidget *parent = nullptr);
    ~TLoginAppForm() override;

    DbSession &Session;

    QLabel *Label1 = nullptr;  // "Пользователь"
    QComboBox *ComboBox1 = nullptr;
    QLabel *Label4 = nullptr;  // "Старый пароль"
    QLineEdit *MaskEdit3 = nullptr;
    QLabel *Label2 = nullptr;  // "Введите пароль" / "Новый пароль"
    QLineEdit *MaskEdit1 = nullptr;
    QLabel *Label3 = nullptr;  // "Подтверждение нового пароля"
    QLineEdit *MaskEdit2 = nullptr;
    QLabel *Label_Warning = nullptr;
    QPushButton *BitBtn1 = nullptr;  // OK
    QPushButton *BitBtn2 = nullptr;  // Отмена
    std::unique_ptr<fb::DataSet> Query_staff;
    std::unique_ptr<fb::DataSet> SessionsQuery;

    enum class Layout { PasswordEntry, NewPassword, Change };
    void SetLayout(Layout layout);
    Layout CurrentLayout() const { return layout_; }

    // Handlers.
    void FormShow();
    void ComboBox1Change();
    void BitBtn1Click();
    void BitBtn2Click();
    void SessionsQueryAfterInsert();

    // Openers.  Each shows the window modally in its mode and returns the
    // dialog result (QDialog::Accepted when the window closed after
    // success).
    // Start-up, when UsersPrm is 1: Rejected means Cancel, and the program
    // must end without a user (TerminateRequested is then set).
    int ExecuteLogin();
    // Main menu "Сменить пароль" (TMainForm::N_Change_PWDClick).
    int ExecuteChangePassword();
    // Users window: set the password of the named user.
    int ExecuteSetPassword(const QString &staffName);

    // The same preparations without the modal loop (for tests and the
    // openers above).
    void PrepareChangeMode();
    void PrepareSetMode(const QString &staffName);

    // Cancel in login mode: the program is to end.
    bool TerminateRequested = false;

    // The user preselected from qz.ini [Options] Staff.
    static QString LastStaffName();

    // Esc and the title bar act as Cancel.
    void reject() override;
    // Every closing clears both mode flags and the password fields.
    void done(int r) override;

protected:
    void showEvent(QShowEvent *e) override;

private:
    // The first STAFFS row of the name in Query_staff (open); false when
    // there is none (the data set is then closed).
    bool openStaffRow(const QString &name);
    void closeStaffRow();
    void loginOk();
    void changeOk();
    void setOk();
    // "Введены разные пароли!" / "Необходимо ввести подтверждение нового
    // пароля!" when MaskEdit1 and MaskEdit2 differ; true when they agree.
    bool confirmationAgrees();
    void storePassword(const QString &password);
    void writeLastStaffName(const QString &name);

    QGridLayout *grid_ = nullptr;
    Layout layout_ = Layout::PasswordEntry;
};

// The program-wide instance, made by start-up.
extern TLoginAppForm *LoginAppForm;
