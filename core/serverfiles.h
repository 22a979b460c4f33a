// Files on the database server, moved through the database connection by the
// file functions of the server module "blobsaveload" (declared by the schema
// upgrade).  Server paths are paths as the server process sees them; the
// module accepts "\" or "/" between their parts and refuses any path outside
// the folders of the database.  Every routine makes its own statement on the
// connection's default transaction, and reports a failure by throwing
// fb::Error with a message for the user; none shows anything itself.
#pragma once

#include "fbdb.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The largest file that SaveFileToServer sends: 200 MB.
constexpr qint64 kMaxServerFileSize = 200LL * 1048576;

// The folder of the connected database on the server, with a trailing
// separator ("D:\Data\" for "D:\Data\base.fdb", "/srv/qz/" for
// "/srv/qz/base.fdb").  Fails with "Ошибка определения имени базы данных".
// A path longer than the engine reports (255 bytes) is taken from the
// connection's own name where that is the path (a local file, a full path
// on the server); else it fails saying so in Russian.
QString GetServerDatabaseFolder(fb::Database &db);

// The longest path the file functions take: 255 characters (their
// declarations in the database).
constexpr int kMaxServerPath = 255;

// The longest server path a table of the database records for a file
// (CLIENT_FILES.PATH and the like): 250 characters.
constexpr int kMaxStoredServerPath = 250;

// The name room an attached file needs as a rule: a folder that leaves
// less for the name is said as the database opens.
constexpr int kUsualFileNameRoom = 40;

// The folder of a client's files on the server for a given database folder
// and files stem (with its trailing "\"), for a client id of six digits.
QString ClientFilesFolderOf(const QString &databaseFolder, const QString &stem, const QString &clientFolder);

// The message for a file that cannot be attached because its server path
// would be longer than a table records: the database's folder is the cause
// (it leaves room for names of `room` characters), what to do.
QString AttachmentPathTooLongText(const QString &fileName, const QString &databaseFolder, int room);

// Where a file kept in the database's files folder ("<stem>_Files" beside
// the database) lies once the database has moved together with that
// folder: the part of the stored path under the last folder of that name,
// put under the same folder in the database's current folder (given with
// its trailing separator).  "" when the stored path has no such part, or
// when its part would lead out of the folder (an empty part, "." or "..").
// Stored paths are never rewritten: other workstations compare them.
QString ServerPathInMovedFilesFolder(const QString &storedPath, const QString &databaseFolder,
                                     const QString &filesFolderName);

// Fails (fb::Error, in Russian) for a server path longer than the file
// functions take; every routine below checks its path so.
void CheckServerFilePath(const QString &serverPath);

// Why the server's file functions cannot work in the database's folder
// (not among the folders their module may use, or not readable by the
// server), with what to do, in Russian; "" when they can list it, or when
// it cannot be told (the connection failing meanwhile).
QString ServerFolderRefusal(fb::Database &db);

// The path of the connected database as the server opened it (its
// DB_NAME), or where the engine cannot report it (longer than 255 bytes)
// the path the connection names, as GetServerDatabaseFolder takes it.
QString GetServerDatabaseName(fb::Database &db);

// The folder part of a database file name as the server reports it: up to
// the last "\", "/" or ":", with a separator added when it ends without one.
QString ServerFolderOfDatabaseName(const QString &dbName);

// Writes the server file to the local path, creating the missing local
// folders and replacing a file that is there.  A file not at its path is
// taken from where the database keeps it after a move with its files
// folder (ServerPathInMovedFilesFolder, the open database's files folder).
// A server file that cannot be read fails with "Ошибка получения файла "
// and the path, saying where else it was looked for (nothing is written
// locally); a local folder that cannot be made fails with
// "Ошибка создании директории ", the folder and the system's reason.
void LoadFileFromServer(fb::Database &db, const QString &serverPath, const QString &localPath);

// The bytes of the server file, nothing written locally; looks for it and
// fails as LoadFileFromServer does.
QByteArray LoadServerFileBytes(fb::Database &db, const QString &serverPath);

// A file that the server holds but does not give through the connection:
// the file functions move files of at most kMaxServerFileSize.
class ServerFileTooLarge : public fb::Error {
public:
    explicit ServerFileTooLarge(const QString &serverPath);
    QString serverPath() const { return path_; }

private:
    QString path_;
};

// Reads a server file through the connection in the pieces the server sends
// (at most 64 KB each), so that it is never held whole in memory here.  The
// reader keeps the connection to itself (its lock) and reads on a
// read-only transaction of its own, which ends with the reader and takes the
// server's temporary copy of the file with it.  The constructor fails as
// LoadServerFileBytes does for a file the server cannot give, and with
// ServerFileTooLarge for a file the server has but will not give for its
// size; read() fails with fb::Error when the connection does.
class ServerFileReader {
public:
    ServerFileReader(fb::Database &db, const QString &serverPath);
    ~ServerFileReader();
    ServerFileReader(const ServerFileReader &) = delete;
    ServerFileReader &operator=(const ServerFileReader &) = delete;

    // Puts up to max bytes of what follows into buffer and returns how
    // many; 0 at the end of the file.
    qint64 read(char *buffer, qint64 max);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Stores the local file under the server path (the server creates the
// missing folders and replaces a file that is there) and returns what the
// server reports: the bytes written (1 for an empty file), 0 when the
// server did not store it.  A file over kMaxServerFileSize fails with
// "Файл больше 200 Мб!" before anything is sent; a local file that cannot be
// read fails with the reason.
int SaveFileToServer(fb::Database &db, const QString &localPath, const QString &serverPath);

// The module's other functions, for the callers that list and delete server
// files.
bool ServerFileExists(fb::Database &db, const QString &serverPath);
bool ServerDeleteFile(fb::Database &db, const QString &serverPath);
// Gives the server file a new name (a bare name) in its own folder, never
// over anything that bears that name (a file, a folder, a link, dangling or
// not).  True when moved; false when the name is taken, the file is not one
// the module may touch, or the server's module is older and moves nothing.
// The path and the name together are held to what the functions take.
bool ServerMoveFileToNewName(fb::Database &db, const QString &serverPath, const QString &newName);
// The full paths of the files of a server folder that match the mask
// ("*.gbk", "*.*"), sorted; empty when there are none or the folder is
// refused.
QStringList ServerFileList(fb::Database &db, const QString &folder, const QString &mask);
// The full paths of the subfolders of a server folder that match the mask
// ("*"), sorted; nothing (not an empty list) when the folder is not there or
// is refused, or when the server's module lists no folders (an older one).
std::optional<QStringList> ServerFolderList(fb::Database &db, const QString &folder, const QString &mask);
// The full paths of every entry of a server folder that matches the mask,
// whatever it is (a file, a folder, a link, dangling or not, or anything
// else), sorted: what takes a name.  Nothing (not an empty list) when the
// folder is not there or is refused, or when the server's module does not
// list every entry (an older one).
std::optional<QStringList> ServerEntryList(fb::Database &db, const QString &folder, const QString &mask);
