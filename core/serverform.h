// The server window: names the database server of mode "net" (and, from the
// menu, the database alias).
#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

class TServerForm : public QDialog {
    Q_OBJECT
public:
    explicit TServerForm(QWidget *parent = nullptr);

    QLabel *Label1;
    QLineEdit *Edit1;  // server host
    QLabel *Label2;
    QLineEdit *Edit2;  // database alias
    QPushButton *BitBtn1;  // OK
    QPushButton *BitBtn2;  // Cancel

    // Prepares the window for start-up: no alias row.
    void PrepareForStartup();
    // Shows the alias row again (the menu command).
    void PrepareForMenu();

    void FormShow();
    void BitBtn1Click();
    void BitBtn2Click();
    bool FormCloseQuery() const { return FAllowClose; }

    // Called when Cancel at start-up tells the program to end.
    static std::function<void()> TerminateApplication;

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void reject() override;

private:
    bool FAllowClose = false;
};

extern TServerForm *ServerForm;

// The width a window needs to show its whole title beside the title bar's
// buttons.
int TitleWidthNeeded(const QString &title);

namespace fb {
class Database;
class Error;
}  // namespace fb

// The server refused the login (a wrong or missing password, an unknown
// user), as opposed to a server that cannot be reached.
bool ServerLoginRefused(const fb::Error &e);

// The server password window: says that the server refused the login and
// asks for the password.
class TServerPasswordForm : public QDialog {
    Q_OBJECT
public:
    // typedRefused: the server refused the password the user had just
    // typed (said as such, not as a missing stored password).
    TServerPasswordForm(const QString &host, const QString &user, bool typedRefused = false, QWidget *parent = nullptr);

    QLabel *Label_text;
    QLineEdit *Edit_password;
    QPushButton *BOk;
    QPushButton *BCancel;
};

// Connects db; a login the server refuses is said and the password asked
// for, until the server takes one or the user cancels.  A password the
// server took is used for the rest of the run and kept in qz.ini [Server]
// Password, enciphered like the other secrets.  Returns false when the
// user cancelled (the connection is not made); any other failure throws.
// A password the server refused in this run is not sent again (the window
// asks at once) unless the user types it.
bool ConnectAskingServerPassword(fb::Database &db, QWidget *parent = nullptr);
// The logins ConnectAskingServerPassword has sent to a server in this run.
extern int ServerLoginAttempts;
// The password the server at `host` took after it was asked for in this
// run ("" when none was asked there): the services (backup, restore) log
// in with it too, also when qz.ini could not keep it.
QString ServerPasswordOfRun(const QString &host);
