// The backup window: one backup of the open database per window, through
// the database server's backup service with its verbose output shown line
// by line and kept in a log file beside the local backups.
#pragma once

#include <QDialog>

#include <functional>

class DbSession;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class TBackupForm : public QDialog {
    Q_OBJECT
public:
    explicit TBackupForm(DbSession &session, QWidget *parent = nullptr);

    QLabel *Label1;
    QPlainTextEdit *mBackup;
    QPushButton *Button1;

    void FormShow();
    void Button1Click();

    // Called as the job starts, once the backup's name was last seen free
    // (tests take the name there, as another computer may at that moment).
    std::function<void()> jobStarting;

    // What the last run made: the backup as the server names it, the log
    // file, and whether the backup was completed.
    QString BackupFile;
    QString LogFile;
    bool Succeeded = false;

protected:
    void showEvent(QShowEvent *e) override;

private:
    void addLine(const QString &line);
    DbSession &session_;
};
