#include "serverfiles.h"

#include "cp1251.h"
#include "dbadmin.h"
#include "fbstatement.h"
#include "globals.h"
#include "tempcopies.h"

#include <ibase.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

fb::Transaction &defaultTransaction(fb::Database &db)
{
    fb::Transaction *tr = db.defaultTransaction();
    if (!tr)
        throw fb::Error(QStringLiteral("Соединение без транзакции по умолчанию"));
    return *tr;
}

// Runs a one-row select on the connection's default transaction; the row is
// left in q.  Paths go in as bound parameters, never into the text.
void selectRow(fb::Query &q, const QString &sql, const QVariantList &params)
{
    q.setSQL(sql);
    q.setParams(params);
    q.execQuery();
}

}  // namespace

QString ServerFolderOfDatabaseName(const QString &dbName)
{
    const qsizetype cut = std::max({dbName.lastIndexOf(QLatin1Char('\\')), dbName.lastIndexOf(QLatin1Char('/')),
                                    dbName.lastIndexOf(QLatin1Char(':'))});
    QString folder = dbName.left(cut + 1);
    if (!folder.endsWith(QLatin1Char('\\')) && !folder.endsWith(QLatin1Char('/')))
        folder += dbName.contains(QLatin1Char('/')) ? QLatin1Char('/') : QLatin1Char('\\');
    return folder;
}

namespace {

// GetBLOBDirList's lines; nothing for its null.
std::optional<QStringList> dirList(fb::Database &db, const QString &folder, const QString &mask)
{
    CheckServerFilePath(folder);
    QByteArray list;
    {
        std::lock_guard lock(db.mutex());
        fb::Query q(db, defaultTransaction(db));
        selectRow(q,
                  QStringLiteral("select GetBLOBDirList(cast(? as varchar(255)), cast(? as varchar(255))) "
                                 "from RDB$DATABASE"),
                  {folder, mask});
        const bool listed = !q.eof() && !q.field(0).isNull();
        if (listed)
            list = q.field(0).asBytes();
        q.close();
        if (!listed)
            return std::nullopt;
    }
    // The module writes the list in the database's character set.
    QStringList paths;
    for (const QByteArray &line : list.split('\n'))
        if (!line.isEmpty())
            paths << fromCp1251(line);
    return paths;
}

// The path of the database as the connection names it, when that is the
// path the server opened: the local file (mode "loc", links resolved as the
// engine resolves them), or a full path after the server's name; empty for a
// server alias.
QString databasePathOfConnection(fb::Database &db)
{
    const QString name = db.databaseName();
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    if (colon <= 0) {
        const QFileInfo local(name);
        return local.isAbsolute() && local.exists() ? local.canonicalFilePath() : QString();
    }
    const QString onServer = name.mid(colon + 1);
    const bool windowsPath = onServer.size() > 2 && onServer[1] == u':' &&
                             (onServer[2] == u'\\' || onServer[2] == u'/');
    return onServer.startsWith(u'/') || windowsPath ? onServer : QString();
}

}  // namespace

QString GetServerDatabaseFolder(fb::Database &db)
{
    return ServerFolderOfDatabaseName(GetServerDatabaseName(db));
}

QString GetServerDatabaseName(fb::Database &db)
{
    std::lock_guard lock(db.mutex());
    fb::Query q(db, defaultTransaction(db));
    QString name;
    try {
        selectRow(q, QStringLiteral("select rdb$get_context('SYSTEM','DB_NAME') from rdb$database"), {});
        if (q.eof())
            throw fb::Error(QStringLiteral("Ошибка определения имени базы данных"));
        name = q.field(0).asString();
        q.close();
    } catch (const fb::Error &e) {
        // The engine gives the name in at most 255 bytes: a longer path is
        // the one the connection opened, when it names it.
        if (!e.hasCode(isc_string_truncation))
            throw;
        name = databasePathOfConnection(db);
        if (name.isEmpty())
            throw fb::Error(QStringLiteral("Путь к базе данных на сервере длиннее 255 байт, и сервер его не сообщает: "
                                           "файлы клиентов, вложения и рисунки рассылок, подписи и резервные копии "
                                           "на сервере с этой базой данных не работают. Чтобы они работали, "
                                           "переместите базу данных в папку с более коротким путём."));
    }
    return name;
}

QString ClientFilesFolderOf(const QString &databaseFolder, const QString &stem, const QString &clientFolder)
{
    return databaseFolder + stem + QStringLiteral("_Files\\Clients_Files\\") + clientFolder + QLatin1Char('\\');
}

QString AttachmentPathTooLongText(const QString &fileName, const QString &databaseFolder, int room)
{
    return QStringLiteral("Файл «%1» не прикреплён: путь к нему на сервере длиннее %2 символов, которые вмещает база "
                          "данных. Путь к папке базы данных на сервере (%3) так длинен, что именам файлов клиентов "
                          "остаётся не больше %4 символов. Дайте файлу более короткое имя или переместите базу "
                          "данных в папку с более коротким путём.")
        .arg(fileName)
        .arg(kMaxStoredServerPath)
        .arg(databaseFolder)
        .arg(std::max(room, 0));
}

QString ServerPathInMovedFilesFolder(const QString &storedPath, const QString &databaseFolder,
                                     const QString &filesFolderName)
{
    if (filesFolderName.isEmpty())
        return QString();
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QStringList parts = storedPath.split(separators);
    // The last folder of that name: the file's own name never counts.
    qsizetype at = -1;
    for (qsizetype i = parts.size() - 2; i >= 0 && at < 0; --i)
        if (parts[i].compare(filesFolderName, Qt::CaseInsensitive) == 0)
            at = i;
    if (at < 0)
        return QString();
    const QStringList inside = parts.mid(at + 1);
    for (const QString &part : inside)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
    return databaseFolder + filesFolderName + QLatin1Char('\\') + inside.join(QLatin1Char('\\'));
}

void CheckServerFilePath(const QString &serverPath)
{
    if (toCp1251(serverPath).size() > kMaxServerPath)
        throw fb::Error(QStringLiteral("Путь %1 на сервере длиннее %2 символов, которые принимают файловые функции "
                                       "сервера: с этой базой данных файлы на сервере работают, только пока путь к "
                                       "ним не длиннее. Переместите базу данных в папку с более коротким путём или "
                                       "дайте файлу более короткое имя.")
                            .arg(serverPath)
                            .arg(kMaxServerPath));
}

QString ServerFolderRefusal(fb::Database &db)
{
    QString folder;
    try {
        folder = GetServerDatabaseFolder(db);
        if (toCp1251(folder).size() > kMaxServerPath)
            return QString();  // said by the path's own check
        if (dirList(db, folder, QStringLiteral("*")))
            return QString();
    } catch (const fb::Error &) {
        return QString();  // the caller's own failure says the rest
    }
    return QStringLiteral("Файловые функции сервера не могут работать в папке базы данных %1: эта папка не входит в "
                          "папки, разрешённые модулю файловых функций blobsaveload (файл blobsaveload.conf рядом с "
                          "модулем; при запуске через run.sh разрешена только папка программы), или у сервера нет "
                          "права читать её. Переместите базу данных в разрешённую папку (например, в папку "
                          "программы) или попросите администратора сервера добавить её папку в blobsaveload.conf.")
        .arg(folder);
}

namespace {

// A server path as the user reads it: the separator of the database's
// folder throughout (a stored path joins "\\" to a folder the server gives
// with "/").
QString shownServerPath(const QString &serverPath)
{
    QString shown = serverPath;
    if (shown.startsWith(QLatin1Char('/')))
        shown.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return shown;
}

// The failure of a server file the server did not give: why, where it can
// be told (a folder the file functions may not use, a file that is gone),
// and where else it was looked for (movedPath, when not empty).
fb::Error notGiven(fb::Database &db, const QString &serverPath, const QString &movedPath = QString())
{
    QString text = QStringLiteral("Ошибка получения файла ") + shownServerPath(serverPath);
    if (const QString refusal = ServerFolderRefusal(db); !refusal.isEmpty())
        return fb::Error(text + QStringLiteral(".\n") + refusal);
    try {
        if (!ServerFileExists(db, serverPath)) {
            text += QStringLiteral(": этого файла нет на сервере (его удалили или переместили вместе с папкой "
                                   "базы данных).");
            if (!movedPath.isEmpty())
                text += QStringLiteral(" Нет его и там, где его хранит база данных, перемещённая вместе с папкой "
                                       "своих файлов: %1. Если файл переместили, положите его туда.")
                            .arg(shownServerPath(movedPath));
        }
    } catch (const fb::Error &) {
        // the connection failing meanwhile: the text as it is
    }
    return fb::Error(text);
}

// Where the open database keeps a file of its files folder that is not at
// its stored path (the database moved with the folder); "" when that is the
// same place, or none.
QString movedFilePath(fb::Database &db, const QString &serverPath)
{
    QString moved;
    try {
        moved = ServerPathInMovedFilesFolder(serverPath, GetServerDatabaseFolder(db),
                                             ServerFilesStem(DatabaseAlias) + QStringLiteral("_Files"));
    } catch (const fb::Error &) {
        return QString();  // no folder to look in: the stored path's own failure says it
    }
    auto same = [](QString a, QString b) { return a.replace(u'\\', u'/') == b.replace(u'\\', u'/'); };
    if (moved.isEmpty() || same(moved, serverPath) || toCp1251(moved).size() > kMaxServerPath)
        return QString();
    return moved;
}

// The file's bytes through LoadBlobFromFile; nothing when the server does
// not give it.
std::optional<QByteArray> loadBlob(fb::Database &db, const QString &serverPath)
{
    std::lock_guard lock(db.mutex());
    fb::Query q(db, defaultTransaction(db));
    selectRow(q, QStringLiteral("select LoadBlobFromFile(cast(? as varchar(255))) from RDB$DATABASE"), {serverPath});
    if (q.eof())
        throw fb::Error(QStringLiteral("Ошибка получения файла"));
    // The server gives null when it cannot read the file.
    if (q.field(0).isNull()) {
        q.close();
        return std::nullopt;
    }
    QByteArray data = q.field(0).asBytes();
    q.close();
    return data;
}

}  // namespace

QByteArray LoadServerFileBytes(fb::Database &db, const QString &serverPath)
{
    CheckServerFilePath(serverPath);
    std::lock_guard lock(db.mutex());
    if (std::optional<QByteArray> data = loadBlob(db, serverPath))
        return *data;
    // Not where it was stored: where the database keeps it after a move
    // with its files folder.  A file still at its stored path is that one.
    const QString moved = ServerFileExists(db, serverPath) ? QString() : movedFilePath(db, serverPath);
    if (!moved.isEmpty())
        if (std::optional<QByteArray> data = loadBlob(db, moved))
            return *data;
    throw notGiven(db, serverPath, moved);
}

ServerFileTooLarge::ServerFileTooLarge(const QString &serverPath)
    : fb::Error(QStringLiteral("Файл %1 больше %2 Мб: через соединение с базой данных передаются файлы не больше "
                               "%2 Мб.")
                    .arg(serverPath)
                    .arg(kMaxServerFileSize / 1048576)),
      path_(serverPath)
{
}

struct ServerFileReader::Impl {
    explicit Impl(fb::Database &database)
        : db(database), lock(database.mutex()),
          tr(database, {QStringLiteral("isc_tpb_read"), QStringLiteral("isc_tpb_read_committed"),
                        QStringLiteral("isc_tpb_rec_version"), QStringLiteral("isc_tpb_nowait")}),
          st(database)
    {
    }
    ~Impl()
    {
        if (blob) {
            ISC_STATUS_ARRAY status;
            isc_close_blob(status, &blob);
        }
    }
    fb::Database &db;
    std::unique_lock<std::recursive_mutex> lock;
    fb::Transaction tr;  // its end drops the server's copy of the file
    fb::Statement st;
    isc_blob_handle blob = 0;
    bool end = false;
};

ServerFileReader::ServerFileReader(fb::Database &db, const QString &serverPath)
    : d((CheckServerFilePath(serverPath), std::make_unique<Impl>(db)))
{
    d->tr.start();
    d->st.setSQL(QStringLiteral("select LoadBlobFromFile(cast(? as varchar(255))) from RDB$DATABASE"), false);
    d->st.prepare(d->tr);
    d->st.params().at(0).setValue(serverPath);
    d->st.execute(d->tr);
    if (!d->st.fetch())
        throw fb::Error(QStringLiteral("Ошибка получения файла"));
    if (d->st.isNull(0)) {
        // The module gives nothing of a file it may read when the file is
        // larger than it moves.
        d->st.closeCursor();
        if (ServerFileExists(db, serverPath))
            throw ServerFileTooLarge(serverPath);
        throw notGiven(db, serverPath);
    }
    ISC_QUAD id;
    std::memcpy(&id, d->st.outVar(0).sqldata, sizeof id);
    ISC_STATUS_ARRAY status;
    fb::check((isc_open_blob2(status, db.handlePtr(), d->tr.handlePtr(), &d->blob, &id, 0, nullptr), status));
}

ServerFileReader::~ServerFileReader() = default;

qint64 ServerFileReader::read(char *buffer, qint64 max)
{
    // The client asks the server for as much as the buffer holds (up to
    // 64 KB) in one round trip.
    const auto size = static_cast<unsigned short>(std::min<qint64>(max, 65535));
    while (!d->end && size > 0) {
        unsigned short got = 0;
        ISC_STATUS_ARRAY status;
        const ISC_STATUS rc = isc_get_segment(status, &d->blob, &got, size, buffer);
        if (rc == isc_segstr_eof) {
            d->end = true;
            return got;
        }
        if (rc && rc != isc_segment)
            fb::check(status);
        if (got > 0)
            return got;
    }
    return 0;
}

void LoadFileFromServer(fb::Database &db, const QString &serverPath, const QString &localPath)
{
    const QByteArray data = LoadServerFileBytes(db, serverPath);
    const QString folder = QFileInfo(localPath).absolutePath();
    QString why;
    if (!MakeFolders(folder, why))
        throw fb::Error(QStringLiteral("Ошибка создании директории %1: %2").arg(folder, why));
    // A copy in the program's "Temp" is its owner's alone from its first
    // byte and goes at the end of the run; it is listed before it is
    // written, so that a run killed meanwhile leaves nothing unlisted.
    if (InTempCopiesFolder(localPath)) {
        QString error;
        if (!WriteTempCopy(localPath, data, error))
            throw fb::Error(QStringLiteral("Ошибка записи файла %1: %2").arg(localPath, error));
        return;
    }
    QSaveFile f(localPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        throw fb::Error(QStringLiteral("Ошибка записи файла %1: %2").arg(localPath, f.errorString()));
}

int SaveFileToServer(fb::Database &db, const QString &localPath, const QString &serverPath)
{
    CheckServerFilePath(serverPath);
    QFile f(localPath);
    if (!f.open(QIODevice::ReadOnly))
        throw fb::Error(QStringLiteral("Не удалось открыть файл %1: %2").arg(localPath, f.errorString()));
    if (f.size() > kMaxServerFileSize)
        throw fb::Error(QStringLiteral("Файл больше ") + QString::number(kMaxServerFileSize / 1048576) +
                        QStringLiteral(" Мб!"));
    const QByteArray data = f.readAll();
    if (data.size() != f.size())
        throw fb::Error(QStringLiteral("Не удалось прочитать файл %1: %2").arg(localPath, f.errorString()));
    f.close();

    std::lock_guard lock(db.mutex());
    fb::Query q(db, defaultTransaction(db));
    selectRow(q, QStringLiteral("select SAVEBLOBTOFILE(cast(? as blob), cast(? as varchar(255))) from RDB$DATABASE"),
              {data, serverPath});
    if (q.eof())
        throw fb::Error(QStringLiteral("Ошибка выполнения SAVEBLOBTOFILE"));
    const int result = q.field(0).isNull() ? 0 : q.field(0).asInteger();
    q.close();
    return result;
}

bool ServerFileExists(fb::Database &db, const QString &serverPath)
{
    CheckServerFilePath(serverPath);
    std::lock_guard lock(db.mutex());
    fb::Query q(db, defaultTransaction(db));
    selectRow(q, QStringLiteral("select ServerFileExists(cast(? as varchar(255))) from RDB$DATABASE"), {serverPath});
    const bool exists = !q.eof() && q.field(0).asInteger() != 0;
    q.close();
    return exists;
}

bool ServerDeleteFile(fb::Database &db, const QString &serverPath)
{
    CheckServerFilePath(serverPath);
    std::lock_guard lock(db.mutex());
    fb::Query q(db, defaultTransaction(db));
    selectRow(q, QStringLiteral("select ServerDeleteFile(cast(? as varchar(255))) from RDB$DATABASE"), {serverPath});
    const bool deleted = !q.eof() && q.field(0).asInteger() != 0;
    q.close();
    return deleted;
}

bool ServerMoveFileToNewName(fb::Database &db, const QString &serverPath, const QString &newName)
{
    const QString argument = serverPath + QLatin1Char('\n') + newName;
    CheckServerFilePath(argument);
    std::lock_guard lock(db.mutex());
    fb::Query q(db, defaultTransaction(db));
    selectRow(q, QStringLiteral("select ServerDeleteFile(cast(? as varchar(255))) from RDB$DATABASE"), {argument});
    const bool moved = !q.eof() && q.field(0).asInteger() != 0;
    q.close();
    return moved;
}

QStringList ServerFileList(fb::Database &db, const QString &folder, const QString &mask)
{
    return dirList(db, folder, mask).value_or(QStringList());
}

std::optional<QStringList> ServerFolderList(fb::Database &db, const QString &folder, const QString &mask)
{
    return dirList(db, folder, mask + QLatin1Char('\\'));
}

std::optional<QStringList> ServerEntryList(fb::Database &db, const QString &folder, const QString &mask)
{
    return dirList(db, folder, mask + QStringLiteral("\\\\"));
}
