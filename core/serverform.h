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
