// The restore window: makes a new database file from a backup through the
// database server's restore service.  It never touches the open database
// and never replaces a database file that is there.
#pragma once

#include <QDialog>

class DbSession;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TRestoreDBForm : public QDialog {
    Q_OBJECT
public:
    explicit TRestoreDBForm(DbSession &session, QWidget *parent = nullptr);

    QLabel *Label1;
    QComboBox *ComboBox1;             // backups on the server (mode "net")
    QLineEdit *Edit_BackUpFileName;   // a backup file (mode "loc")
    QPushButton *Button2;             // "Обзор"
    QLabel *Label2;
    QPlainTextEdit *mRestore;
    QPushButton *Button1;

    void FormShow();
    void Button2Click();
    void Button1Click();

    // What the last run made.
    QString RestoredFile;
    QString LogFile;
    bool Succeeded = false;

protected:
    void showEvent(QShowEvent *e) override;

private:
    void addLine(const QString &line);
    void showEnd();
    DbSession &session_;
};
