// The new-database window (mode "loc"): copies the template database
// "NewBase.arh" under the name the user gives and opens the copy.
#pragma once

#include <QDialog>
#include <functional>

class DbSession;
class QLabel;
class QLineEdit;
class QPushButton;

class TNewDatabaseForm : public QDialog {
    Q_OBJECT
public:
    explicit TNewDatabaseForm(DbSession &session, QWidget *parent = nullptr);

    QLabel *Label1;
    QLineEdit *Edit1;
    QPushButton *BitBtn1;  // OK
    QPushButton *BitBtn2;  // Cancel

    void FormShow();
    void BitBtn1Click();
    void BitBtn2Click();

    // The main window's refresh after the new database is open.
    std::function<void()> onReconnected;
    // Opens the new file in place of the open database (the main window's
    // switch, with the new database's login); false when it was not entered,
    // with failure saying why (empty: its login was cancelled).  Without it
    // the window connects the session itself.
    std::function<bool(const QString &file, const QString &alias, QString &failure)> openDatabase;

    // The file the last OK made (empty when it made none).
    QString CreatedFile;

protected:
    void showEvent(QShowEvent *e) override;

private:
    DbSession &session_;
};

// The one instance, made with the main window.
extern TNewDatabaseForm *NewDatabaseForm;
