// The restore window: makes a new database file from a backup through the
// database server's restore service.  It never touches the open database
// and never replaces a database file that is there.  The backup is read and
// checked whole before the service gets it: a restore that meets the end of
// a file asks the server's console for a next volume, which a server must
// never be made to do.
#pragma once

#include "backupcheck.h"

#include <QDialog>

#include <functional>

class DbSession;
namespace fb {
class Database;
class Error;
struct ServiceLogin;
}

// The one message of a restore that failed: a file that is no usable backup
// (not a backup, another version, cut short or damaged, as the server said)
// said as such, any other failure as a failed restore from that file; then
// that the open database was not changed, and the engine's own text as
// detail (not for a damaged backup: what the engine found in it is said in
// Russian, and the engine's lines are in the restore's log).  A connection
// to the server lost during the restore is said as such, with nothing
// against the file (it may be tried again); a full disk where the new
// database was being written, naming targetFolder, as such.
// `after` (what the program did about it) stands before the engine's text.
QString RestoreFailureText(const QString &backup, const fb::Error &e, bool connectionLost = false,
                           const QString &after = QString(), const QString &targetFolder = QString());
// The message for a file that the check before the restore found to be no
// whole backup (the server never got it), with what the check found.
QString RestoreRefusedText(const QString &backup, const QString &reason);
// The message for a restore whose target name was taken by another (another
// session, another computer, another program) after the window had seen it
// free: while the backup was checked (jobStarted false: no job was started)
// or while the job ran.  What took the name was not touched.
QString RestoreNameTakenText(const QString &backup, const QString &target, bool jobStarted);
// The message for a backup on the server that is larger than the server's
// file functions give through the connection, so that it cannot be checked
// (the server never got it): the limit and what the administrator can do.
QString RestoreTooLargeText(const QString &backup, const QString &serverPath);
// The check of a backup on the server: read through the connection piece by
// piece (see ServerFileReader) and walked to its end record.  Fails as the
// reader does (ServerFileTooLarge for a file over the limit).
BackupCheckResult CheckServerBackup(fb::Database &db, const QString &serverPath);
// Removes what a failed restore job left on the server in the folder, once
// the job's own output says that it made the file (the caller looks): a
// file that is no database, as the engine leaves when it gives up creating
// one, through the server file module (which never deletes a database); a
// database the restore had begun, through the engine.  True when it is
// gone.
bool RemoveUnfinishedServerRestore(fb::Database &db, const fb::ServiceLogin &login, const QString &folder,
                                   const QString &path);
#include <QString>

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

    // Connects the program to its database again after the server dropped
    // the connection (the main window's own reconnect); by default the
    // session's connection is made again as it was.  True when connected.
    std::function<bool()> reconnect;

    // Called as the job starts, once the name was last seen free (tests
    // take the name there, as another session may at that moment).
    std::function<void()> jobStarting;

    // What the last run made.
    QString RestoredFile;
    QString LogFile;
    bool Succeeded = false;

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void addLine(const QString &line);
    void showEnd();
    bool reconnectSession();
    DbSession &session_;
};
