// Database administration shared by the maintenance commands of the main
// window and the backup, restore and new-database windows: names of backup
// files and folders, the service login, clearing the working data with the
// generators brought back in line, checks of new database names, and the
// file dialogs that tests replace.
#pragma once

#include "dbsession.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QTime>

#include <functional>
#include <vector>

class QWidget;

// ---- File dialogs ----------------------------------------------------------------
// The program shows the standard dialogs; tests set these to give the file
// name (an empty result is a cancelled dialog).  The filter is in the
// "text (*.ext)|*.ext" form.
struct FileDialogHooks {
    std::function<QString(QWidget *parent, const QString &title, const QString &folder, const QString &filter)> openFile;
    std::function<QString(QWidget *parent, const QString &title, const QString &fileName, const QString &filter)> saveFile;
};
extern FileDialogHooks FileDialogs;

QString AskOpenFileName(QWidget *parent, const QString &title, const QString &folder, const QString &filter);
QString AskSaveFileName(QWidget *parent, const QString &title, const QString &fileName, const QString &filter);

// A file dialog component of a window: the title, filter and default
// extension its owner sets, shown on demand through the hooks above.
class TFileDialog : public QObject {
public:
    TFileDialog(QObject *owner, const QString &name, const QString &title, const QString &filter,
                const QString &defaultExt = QString());
    QString Title, Filter, DefaultExt;
    // The chosen file, empty when cancelled.  A name typed without an
    // extension gets DefaultExt.
    QString ExecuteOpen(QWidget *parent, const QString &folder) const;
    QString ExecuteSave(QWidget *parent, const QString &fileName) const;

private:
    QString withExtension(const QString &file) const;
};

// The box the backup and restore windows show for an error of the database
// server (one that carries the server's error code): the lead line
// ("Ошибка создания резервной копии" or "Ошибка восстановления базы данных
// из резервной копии"), the code and the server's message, titled "Error".
// Returns false, showing nothing, for an error without a server code.
bool ReportServerError(const QString &lead, const fb::Error &e);

// ---- Names ----------------------------------------------------------------

// The database alias as a file stem for the names of backups and attachment
// folders: a server alias stays as it is; a path loses its folders and a
// ".fdb" extension (any letter case).
QString DatabaseFileStem(const QString &alias);

// A local file's name without its folders and a ".fdb" extension (any
// letter case): only "/" separates folders here, a "\" is part of the name.
QString LocalFileStem(const QString &path);

// The open database's alias as a file stem in its mode: a server alias as
// DatabaseFileStem reads it, a local one (mode "loc") as LocalFileStem does.
// The names of backups and of the folders beside the database.
QString DatabaseAliasStem(const QString &alias);

// The stem that names the folders beside the database on the server (files
// of clients, campaigns, signatures, backups).  The server's file functions
// read "\" as a folder separator: a local database with one in its name
// would share those folders with another database, so they are refused,
// with ServerFilesNameProblem as the message (fb::Error).
QString ServerFilesStem(const QString &alias);
QString ServerFilesNameProblem(const QString &stem);

// ---- The local database (mode "loc") ----------------------------------------------
// qz.ini [Server] Database names it in one of two ways: a bare name is the
// file "<name>.FDB" in the program folder (in any letter case), as every
// qz.ini written before holds it; a full path is that file wherever it lies
// (the restore's BackUp folder, another folder).

// The file a setting names, in the program folder for a bare name: its own
// name, or the file of that name in another case.  problem says, in Russian,
// why the program cannot open it (LocalDatabaseFileProblem); "" otherwise.  The qz.ini key is named where the user changes it.
QString LocalDatabaseFile(const QString &folder, const QString &setting, QString &problem);

// Why the engine cannot open the file at the path as a database, in
// Russian, naming the file: missing, a link loop, no right to reach or read
// it, not a regular file, empty or not a database file, or a ":" in its
// path (which the engine reads as "host:path").  "" when nothing is known
// against it (the connect then says what it finds).
QString LocalDatabaseFileProblem(const QString &path);

// Why the engine refused to open a local database file when the file itself
// is at fault (another version's structure, cut short, no database or
// damaged), in Russian, beginning in small letters to follow "Не удалось
// открыть базу данных <path>:"; "" for any other failure.  The caller adds
// the engine's words as detail.
QString LocalDatabaseRefusal(const fb::Error &e);

// Where the start's database is named: the qz.ini key and its file.
QString LocalDatabaseKeyHint();

// What qz.ini keeps for a database file the user opened: the bare name
// when that name leads back to this very file, else its full path.
QString LocalDatabaseSetting(const QString &folder, const QString &file);

// The database's alias for a setting (its name in the window title, the
// backups and the attachment folders): a path's file stem, a bare name as
// it stands.
QString LocalDatabaseAlias(const QString &setting);

// The name the window title gives a database alias: "Основная" for the
// program's own ("qz", "qz-demo"), else the alias.
QString DatabaseCaptionOf(const QString &alias);

// Whether qz.ini reads the setting back as it was written (no line break,
// no blank or quote it would trim away).
bool LocalDatabaseSettingStorable(const QString &setting);

// Folder and name joined with the separator the folder already uses ("/"
// when it has one, else "\").
QString ServerPathJoin(const QString &folder, const QString &name);

// The file name part of a path that may use "/" or "\".
QString FileNameOfAnyPath(const QString &path);

// "BackUp" in the program folder (no trailing separator).
QString LocalBackupFolder();

// Backups, their logs and copies of a database hold every client and the
// staff's password hashes: they are readable by their owner alone, as the
// database and qz.ini are.
// Creates the folder (mode 0700) when it is missing; a folder that is
// there is left as it is.  False when it cannot be made.
bool MakeOwnerOnlyFolder(const QString &folder);
// Mode 0600 for a file the program wrote.
bool MakeOwnerOnly(const QString &file);
// Writes the file anew with mode 0600 (also one that was there); false
// when it cannot be written whole.
bool WriteOwnerOnlyFile(const QString &file, const QByteArray &data);

// Copies the file to a new file of that name (never over or through a file
// or link that lies there), the owner's alone (mode 0600) from its first
// moment.  False when it cannot, with why in Russian (what failed in the
// copy: "на диске нет места", "не удалось прочитать файл ...: ...") and
// taken set when something bore the name; nothing of the copy is left then.
bool CopyOwnerOnlyFile(const QString &from, const QString &to, QString &why, bool *taken = nullptr);

// A folder of a run's own (mode 0700) in a local folder, for a file the
// engine writes that nobody else may reach or place anything at while it is
// written: the run holds the lock (LockRunFile) of a file in it until the
// folder is gone, so that what a run cut short (killed, the computer
// switched off) left there can be told from the work of a run still going,
// here or on another computer sharing the program folder, whatever its
// process id.  Its name starts with the prefix (".restore-", ".backup-").
struct PrivateWorkFolder {
    QString path;
    int lock = -1;
    PrivateWorkFolder() = default;
    PrivateWorkFolder(const PrivateWorkFolder &) = delete;
    PrivateWorkFolder &operator=(const PrivateWorkFolder &) = delete;
    ~PrivateWorkFolder() { release(); }
    void release();
};
bool MakePrivateWorkFolder(const QString &parent, const QString &prefix, PrivateWorkFolder &work);
// Removes the work folders of runs cut short: only a folder whose lock this
// run can take goes (nobody holds it: its run has ended); one of a run still
// going, or one whose end cannot be proven (no lock file, a file system
// without locks), stays.
void RemoveAbandonedWorkFolders(const QString &parent, const QString &prefix);
// Puts a finished file in its place, never over or through anything that
// bears the name (taken says that something did); why in the system's words.
bool MoveIntoPlace(const QString &from, const QString &to, QString &why, bool &taken);

// What keeps the files beside the open database on the server (files of
// clients, campaigns, signatures, the server's backups) from working, known
// as soon as it is open: a "\" in a local database's name, or a path to its
// folder so long that the paths of its files do not fit in what the file
// functions take.  The message (Russian) says what will not work, why and
// what to do; "" when nothing is known against them.
QString ServerFilesProblem(fb::Database &db, const QString &alias);

// The backup folder beside the connected database on the server: the
// database's folder, the alias's file stem and "_BackUp".
QString ServerBackupFolder(fb::Database &db, const QString &alias);

// Makes the folder exist on the server (through the server's file module,
// which the database must declare).  True when the folder is there and the
// server wrote a file in it; false when the server could not (no right to
// write there, a file in the folder's place, a folder the module may not
// use).  The file it writes and removes bears a name made new for the call:
// no file that is there is ever written or removed.  Errors of the
// connection reach the caller.
bool MakeServerFolder(fb::Database &db, const QString &folder);

// A name in the server folder for a file the program makes (a backup the
// server writes before it takes its own name): new for the call (random),
// borne by nothing in the folder, and one that ServerMoveFileToNewName can
// still give `finalName` within what the file functions take.  The name
// carries the connection's attachment and a digest of its server user
// (".qz-<attachment>-<user digest>-<random>.part"), so that the file of a
// run cut short can be told from one a run still connected writes.
// Returns the path; fails (fb::Error, in Russian) when no such name can be
// had.
QString NewServerWorkFile(fb::Database &db, const QString &folder, const QString &finalName);
// Removes from the server folder the work files (NewServerWorkFile) of runs
// cut short (killed, their computer switched off): only a name of that form
// whose attachment the server no longer has.  A file of a run still
// connected stays, and so does one whose run cannot be seen (another
// server user's, which the server shows to its administrator only), and
// anything else in the folder.  Returns how many went; a failing connection
// is traced, not thrown (the caller's next step meets it).
int RemoveAbandonedServerWorkFiles(fb::Database &db, const QString &folder);

// Whether the server folder holds a file of that name, in any letter case
// (the server may be a Windows one); false for a folder the server's file
// module cannot list.
bool ServerFileListed(fb::Database &db, const QString &folder, const QString &name);
// Whether anything in the server folder bears that name, in any letter case
// (the server may be a Windows one): a file, a database, a folder, a link
// (dangling or not) or anything else; false as well for a folder the
// server's file module cannot list.  With an older module, which does not
// list every entry, its files and folders only.
bool ServerNameTaken(fb::Database &db, const QString &folder, const QString &name);

// "12.12.2026 (14-05-09)" for that date and time.
QString BackupStamp(const QDate &date, const QTime &time);

// The stamp from the server's CURRENT_DATE and CURRENT_TIME, read through
// the session's Query_tmp.
QString ReadServerBackupStamp(DbSession &s);

// The services' login.  Mode "loc": the embedded engine (no host, no
// password).  Mode "net": the host of qz.ini [Server] IP and the server
// login of [Server] User (default SYSDBA) and Password (enciphered).
fb::ServiceLogin ServiceLoginFromSettings();

// Whether an engine's or the system's message says the disk had no room
// left (or the file grew past what the disk or the user may hold).
bool SaysNoRoomOnDisk(const QString &message);

// Drops a database file that a failed restore left behind (in shutdown
// mode): brings it online through the services manager, attaches and drops
// it.  Returns false (and traces why) when that cannot be done.
bool DropUnfinishedDatabase(const fb::ServiceLogin &login, const QString &path);

// ---- Clearing the database ---------------------------------------------------

struct ClearStep {
    const char *sql;
    const char *table;      // nullptr: no generator to reset
    const char *key;
    const char *generator;
};

// The delete statements in the order the foreign keys allow, each with the
// generator that follows its table.
const std::vector<ClearStep> &ClearDatabaseSteps();

// Sets the generator to the highest key of the table (1 for an empty table),
// through Query_tmp_update.  Table, key and generator must be plain names.
void ResetGeneratorToMax(DbSession &s, const QString &table, const QString &key, const QString &generator);

// Runs the clearing statements, each committed on its own through
// Query_tmp_update, calling step after each statement and resetting its
// generator.  Errors reach the caller; what was cleared before stays cleared.
void ClearDatabaseTables(DbSession &s, const std::function<void()> &step);

// ---- New databases --------------------------------------------------------------

// The extension of local database files: start-up opens alias + ".FDB".
inline constexpr const char *kLocalDatabaseExtension = ".FDB";

// True when the folder holds a file of that name in any letter case.
bool FileExistsAnyCase(const QString &folder, const QString &fileName);

// Checks a name given for a new database in the folder: empty text when it
// may be used, else the message for the user.
QString CheckNewDatabaseName(const QString &folder, const QString &name);
