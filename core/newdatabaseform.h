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

    // The file the last OK made (empty when it made none).
    QString CreatedFile;

protected:
    void showEvent(QShowEvent *e) override;

private:
    DbSession &session_;
};

// The one instance, made with the main window.
extern TNewDatabaseForm *NewDatabaseForm;
