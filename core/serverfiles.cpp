#include "serverfiles.h"

#include "cp1251.h"
#include "tempcopies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <mutex>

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

QString GetServerDatabaseFolder(fb::Database &db)
{
    std::lock_guard lock(db.mutex());
    fb::Query q(db, defaultTransaction(db));
    selectRow(q, QStringLiteral("select rdb$get_context('SYSTEM','DB_NAME') from rdb$database"), {});
    if (q.eof())
        throw fb::Error(QStringLiteral("Ошибка определения имени базы данных"));
    const QString name = q.field(0).asString();
    q.close();
    return ServerFolderOfDatabaseName(name);
}

QByteArray LoadServerFileBytes(fb::Database &db, const QString &serverPath)
{
    std::lock_guard lock(db.mutex());
    fb::Query q(db, defaultTransaction(db));
    selectRow(q, QStringLiteral("select LoadBlobFromFile(cast(? as varchar(255))) from RDB$DATABASE"), {serverPath});
    if (q.eof())
        throw fb::Error(QStringLiteral("Ошибка получения файла"));
    // The server gives null when it cannot read the file.
    if (q.field(0).isNull())
        throw fb::Error(QStringLiteral("Ошибка получения файла ") + serverPath);
    QByteArray data = q.field(0).asBytes();
    q.close();
    return data;
}

void LoadFileFromServer(fb::Database &db, const QString &serverPath, const QString &localPath)
{
    const QByteArray data = LoadServerFileBytes(db, serverPath);
    const QString folder = QFileInfo(localPath).absolutePath();
    if (!QDir().mkpath(folder))
        throw fb::Error(QStringLiteral("Ошибка создании директории ") + folder);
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
    std::lock_guard lock(db.mutex());
    fb::Query q(db, defaultTransaction(db));
    selectRow(q, QStringLiteral("select ServerFileExists(cast(? as varchar(255))) from RDB$DATABASE"), {serverPath});
    const bool exists = !q.eof() && q.field(0).asInteger() != 0;
    q.close();
    return exists;
}

bool ServerDeleteFile(fb::Database &db, const QString &serverPath)
{
    std::lock_guard lock(db.mutex());
    fb::Query q(db, defaultTransaction(db));
    selectRow(q, QStringLiteral("select ServerDeleteFile(cast(? as varchar(255))) from RDB$DATABASE"), {serverPath});
    const bool deleted = !q.eof() && q.field(0).asInteger() != 0;
    q.close();
    return deleted;
}

QStringList ServerFileList(fb::Database &db, const QString &folder, const QString &mask)
{
    QByteArray list;
    {
        std::lock_guard lock(db.mutex());
        fb::Query q(db, defaultTransaction(db));
        selectRow(q,
                  QStringLiteral("select GetBLOBDirList(cast(? as varchar(255)), cast(? as varchar(255))) "
                                 "from RDB$DATABASE"),
                  {folder, mask});
        if (!q.eof() && !q.field(0).isNull())
            list = q.field(0).asBytes();
        q.close();
    }
    // The module writes the list in the database's character set.
    QStringList paths;
    for (const QByteArray &line : list.split('\n'))
        if (!line.isEmpty())
            paths << fromCp1251(line);
    return paths;
}
