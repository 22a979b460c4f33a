#include "dbadmin.h"
#include "serverform.h"

#include "blowfish.h"
#include "cp1251.h"
#include "dialogs.h"
#include "globals.h"
#include "inifile.h"
#include "serverfiles.h"
#include "tempcopies.h"
#include "trace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>

#include <ibase.h>

#include <mutex>

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

FileDialogHooks FileDialogs;

namespace {

// "text (*.ext)|*.ext" -> "text (*.ext)" for the Qt dialogs.
QString qtFilter(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i];
    return out.isEmpty() ? filter : out.join(QStringLiteral(";;"));
}

bool plainName(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$]*$"));
    return re.match(s).hasMatch();
}

}  // namespace

QString AskOpenFileName(QWidget *parent, const QString &title, const QString &folder, const QString &filter)
{
    if (FileDialogs.openFile)
        return FileDialogs.openFile(parent, title, folder, filter);
    return QFileDialog::getOpenFileName(parent, title, folder, qtFilter(filter));
}

QString AskSaveFileName(QWidget *parent, const QString &title, const QString &fileName, const QString &filter)
{
    if (FileDialogs.saveFile)
        return FileDialogs.saveFile(parent, title, fileName, filter);
    // The caller asks about replacing an existing file itself.
    return QFileDialog::getSaveFileName(parent, title, fileName, qtFilter(filter), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

TFileDialog::TFileDialog(QObject *owner, const QString &name, const QString &title, const QString &filter,
                         const QString &defaultExt)
    : QObject(owner), Title(title), Filter(filter), DefaultExt(defaultExt)
{
    setObjectName(name);
}

QString TFileDialog::withExtension(const QString &file) const
{
    if (file.isEmpty() || DefaultExt.isEmpty() || !QFileInfo(file).suffix().isEmpty())
        return file;
    return file + QLatin1Char('.') + DefaultExt;
}

QString TFileDialog::ExecuteOpen(QWidget *parent, const QString &folder) const
{
    return AskOpenFileName(parent, Title, folder, Filter);
}

QString TFileDialog::ExecuteSave(QWidget *parent, const QString &fileName) const
{
    return withExtension(AskSaveFileName(parent, Title, fileName, Filter));
}

bool ReportServerError(const QString &lead, const fb::Error &e)
{
    if (e.gdsCode() == 0)
        return false;
    dlg::error(lead + QStringLiteral("\nIBErrorCode: ") + QString::number(e.gdsCode()) +
                   QStringLiteral("\nIBMessage: ") + e.message(),
               QStringLiteral("Error"));
    return true;
}

QString FileNameOfAnyPath(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

namespace {

QString withoutFdbExtension(QString stem)
{
    if (stem.size() > 4 && stem.right(4).compare(QStringLiteral(".fdb"), Qt::CaseInsensitive) == 0)
        stem.chop(4);
    return stem;
}

}  // namespace

QString DatabaseFileStem(const QString &alias)
{
    QString stem = FileNameOfAnyPath(alias);
    // "host:alias" never reaches here, but a drive letter might.
    stem = stem.mid(stem.lastIndexOf(QLatin1Char(':')) + 1);
    return withoutFdbExtension(stem);
}

QString LocalFileStem(const QString &path)
{
    return withoutFdbExtension(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

QString DatabaseAliasStem(const QString &alias)
{
    return DatabaseMode == QLatin1String("net") ? DatabaseFileStem(alias) : LocalFileStem(alias);
}

QString ServerFilesStem(const QString &alias)
{
    const QString stem = DatabaseAliasStem(alias);
    if (DatabaseMode != QLatin1String("net") && stem.contains(QLatin1Char('\\')))
        throw fb::Error(ServerFilesNameProblem(stem));
    return stem;
}

QString ServerFilesNameProblem(const QString &stem)
{
    return QStringLiteral("В имени базы данных «%1» есть обратная косая черта («\\»), а файловые функции сервера "
                          "читают её как разделитель папок: файлы клиентов, вложения и рисунки рассылок и подписи с "
                          "этой базой данных не работают. Чтобы они работали, переименуйте файл базы данных так, "
                          "чтобы в имени не было «\\», и откройте его снова.")
        .arg(stem);
}

namespace {

// Where the user names the database the start opens.
QString databaseKeyHint()
{
    return QStringLiteral("Базу данных, которую открывает программа, называет ключ Database в разделе [Server] "
                          "файла настроек %1.")
        .arg(ProgramFolder() + QStringLiteral("qz.ini"));
}

}  // namespace

namespace {

// The first page of a database file (the header page): its type (1), the
// page size the engine wrote it with, the on-disk structure's major version
// (with the engine's flag 0x8000), the sequence of the header page (0 in
// the file's first page) and the minor version.
constexpr qsizetype kHeaderPageSizeOffset = 16;
constexpr qsizetype kHeaderOdsOffset = 18;
constexpr qsizetype kHeaderSequenceOffset = 40;
constexpr qsizetype kHeaderOdsMinorOffset = 64;
constexpr qsizetype kHeaderLength = kHeaderOdsMinorOffset + 2;
// The structure this engine reads: 12.0 to 12.2.
constexpr unsigned kOdsFlag = 0x8000, kOdsMajor = 12, kOdsMinorMax = 2;

unsigned headerWord(const QByteArray &head, qsizetype at)
{
    return static_cast<unsigned char>(head[at]) | static_cast<unsigned>(static_cast<unsigned char>(head[at + 1])) << 8;
}

QString notADatabase(const QString &path)
{
    return QStringLiteral("%1 не является файлом базы данных.").arg(path);
}

QString cutShort(const QString &path)
{
    return QStringLiteral("Файл базы данных %1 обрезан: он короче, чем записано в нём самом (его копирование "
                          "прервалось, или на диске не хватило места). Открыть его нельзя: возьмите целую копию "
                          "файла или восстановите базу данных из резервной копии.")
        .arg(path);
}

// What the header page says against the file, in Russian; "" when it reads
// as a database of this engine.
QString headerProblem(const QString &path, const QByteArray &head, qint64 fileSize)
{
    if (head.size() < kHeaderPageSizeOffset + 2 || static_cast<unsigned char>(head[0]) != 1)
        return notADatabase(path);
    const unsigned pageSize = headerWord(head, kHeaderPageSizeOffset);
    bool sizeKnown = false;
    for (unsigned size = 1024; size <= 32768; size *= 2)
        sizeKnown = sizeKnown || size == pageSize;
    // Less than a page is no database, whatever its first bytes.
    if (!sizeKnown || fileSize < pageSize || head.size() < kHeaderLength ||
        headerWord(head, kHeaderSequenceOffset) != 0)
        return notADatabase(path);
    const unsigned ods = headerWord(head, kHeaderOdsOffset), minor = headerWord(head, kHeaderOdsMinorOffset);
    if (!(ods & kOdsFlag))
        return notADatabase(path);
    const unsigned major = ods & ~kOdsFlag;
    if (major != kOdsMajor || minor > kOdsMinorMax) {
        // A minor version past this engine's with a major one of its own is
        // no structure any engine wrote: the page is damaged.
        if (major == kOdsMajor && minor > 99)
            return notADatabase(path);
        const bool newer = major > kOdsMajor || (major == kOdsMajor && minor > kOdsMinorMax);
        return QStringLiteral("Файл базы данных %1 записан %2 версией сервера баз данных Firebird (формат файла "
                              "%3.%4), а программа работает с форматом %5.0–%5.%6: открыть его нельзя. %7")
            .arg(path, newer ? QStringLiteral("более новой") : QStringLiteral("более старой"))
            .arg(major)
            .arg(minor)
            .arg(kOdsMajor)
            .arg(kOdsMinorMax)
            .arg(newer ? QStringLiteral("Откройте его программой с той версией Firebird, которой он записан.")
                       : QStringLiteral("Перенесите его в эту версию через резервную копию: сделайте её программой "
                                        "с той версией Firebird, которой он записан, и восстановите здесь."));
    }
    // The engine writes whole pages: a file that ends inside one was cut.
    if (fileSize % pageSize != 0)
        return cutShort(path);
    return QString();
}

}  // namespace

QString LocalDatabaseKeyHint()
{
    return databaseKeyHint();
}

QString LocalDatabaseRefusal(const fb::Error &e)
{
    if (e.hasCode(isc_wrong_ods))
        return QStringLiteral("файл записан другой версией сервера баз данных Firebird, чем та, с которой работает "
                              "программа, и она его не читает.");
    // A read that found less than the file's own pages promise.
    if (e.hasCode(isc_io_read_err) || (e.hasCode(isc_io_error) && e.message().contains(QLatin1String("\"read\""))))
        return QStringLiteral("файл обрезан или повреждён: его не удалось прочитать целиком (его копирование "
                              "прервалось, на диске не хватило места, или диск повреждён). Возьмите целую копию "
                              "файла или восстановите базу данных из резервной копии.");
    // A page marked encrypted in a file whose header names no encryption:
    // bytes of no page (the flag is one bit of whatever lies there).
    if (e.hasCode(isc_bad_db_format) || e.hasCode(isc_db_corrupt) || e.hasCode(isc_badpagtyp) ||
        e.hasCode(isc_decrypt_error) ||
        e.message().contains(QLatin1String("page appears encrypted"), Qt::CaseInsensitive))
        return QStringLiteral("файл не является файлом базы данных или повреждён. Возьмите целую копию файла или "
                              "восстановите базу данных из резервной копии.");
    return QString();
}

QString LocalDatabaseFileProblem(const QString &path)
{
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) != 0) {
        const int err = errno;
        if (err == ELOOP)
            return QStringLiteral("Путь к базе данных %1 ведёт по кольцу символических ссылок.").arg(path);
        if (err == ENOENT || err == ENOTDIR)
            return QStringLiteral("Файл базы данных %1 не найден: он перемещён, удалён или лежит на диске, "
                                  "который сейчас не подключён.")
                .arg(path);
        if (err == EACCES)
            return QStringLiteral("Нет доступа к файлу базы данных %1: у программы нет права открыть одну из "
                                  "папок на пути к нему.")
                .arg(path);
        return QString();  // the connect says what it is
    }
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 не является файлом базы данных.").arg(path);
    // The engine reads "host:path" in a name (also in the path a link leads
    // to) and looks for that computer; no form of such a path reaches a
    // local file.
    if (path.contains(QLatin1Char(':')) || QFileInfo(path).canonicalFilePath().contains(QLatin1Char(':')))
        return QStringLiteral("Базу данных %1 нельзя открыть: в пути к её файлу есть двоеточие («:»), а сервер баз "
                              "данных читает такой путь как имя компьютера и путь на нём. Переименуйте файл или "
                              "папку так, чтобы в пути не было двоеточия, и откройте базу данных снова.")
            .arg(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return f.error() == QFileDevice::PermissionsError
                   ? QStringLiteral("Нет доступа к файлу базы данных %1: у программы нет права читать его.").arg(path)
                   : QString();  // the connect says what it is
    if (st.st_size == 0)
        return QStringLiteral("Файл %1 пуст: он не является файлом базы данных.").arg(path);
    return headerProblem(path, f.read(kHeaderLength), st.st_size);
}

QString LocalDatabaseFile(const QString &folder, const QString &setting, QString &problem)
{
    problem.clear();
    QString path = QDir::isAbsolutePath(setting) ? setting
                                                 : folder + setting + QString::fromLatin1(kLocalDatabaseExtension);
    const QFileInfo exact(path);
    if (!exact.exists() && !exact.isSymLink()) {
        // The name in another case ("base.fdb", as a restore or another
        // system wrote it).
        const QString wanted = exact.fileName();
        const QStringList names = exact.dir().entryList(QDir::Files | QDir::System | QDir::Hidden);
        for (const QString &n : names)
            if (n.compare(wanted, Qt::CaseInsensitive) == 0) {
                path = exact.dir().filePath(n);
                break;
            }
    }
    problem = LocalDatabaseFileProblem(path);
    if (!problem.isEmpty())
        problem += QLatin1Char('\n') + databaseKeyHint();
    return path;
}

QString LocalDatabaseSetting(const QString &folder, const QString &file)
{
    const QString full = QFileInfo(file).absoluteFilePath();
    const QString stem = LocalFileStem(full);
    // The bare name only where a start would find this same file by it.
    if (!stem.isEmpty() && stem != QFileInfo(full).fileName() && LocalDatabaseSettingStorable(stem)) {
        QString problem;
        const QString byName = LocalDatabaseFile(folder, stem, problem);
        const QFileInfo a(byName), b(full);
        if (problem.isEmpty() && a.exists() && b.exists() && a.canonicalFilePath() == b.canonicalFilePath() &&
            QDir(a.absolutePath()).canonicalPath() == QDir(folder).canonicalPath())
            return stem;
    }
    return full;
}

QString LocalDatabaseAlias(const QString &setting)
{
    return QDir::isAbsolutePath(setting) ? LocalFileStem(setting) : setting;
}

QString DatabaseCaptionOf(const QString &alias)
{
    return alias == QLatin1String("qz") || alias == QLatin1String("qz-demo") ? QStringLiteral("Основная") : alias;
}

bool LocalDatabaseSettingStorable(const QString &setting)
{
    if (setting.contains(QLatin1Char('\n')) || setting.contains(QLatin1Char('\r')) || setting != setting.trimmed())
        return false;
    // A value in matching quotes is read without them.
    return !(setting.size() >= 2 && (setting.front() == u'"' || setting.front() == u'\'') &&
             setting.back() == setting.front());
}

QString ServerPathJoin(const QString &folder, const QString &name)
{
    const QChar sep = folder.contains(QLatin1Char('/')) ? QLatin1Char('/') : QLatin1Char('\\');
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + name;
    return folder + sep + name;
}

QString LocalBackupFolder()
{
    return ProgramFolder() + QStringLiteral("BackUp");
}

bool MakeOwnerOnlyFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()))
        return false;
    // Mode 0700 from its making on (mkdir's own mode), never open to others
    // for a moment.
    return QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) || QFileInfo(folder).isDir();
}

bool MakeOwnerOnly(const QString &file)
{
    return QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
}

bool WriteOwnerOnlyFile(const QString &file, const QByteArray &data)
{
    QFile f(file);
    // Never readable by others, not even before the text is in it.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner))
        return false;
    if (!f.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        return false;
    return f.write(data) == data.size() && f.flush();
}

namespace {

// Why a file could not be made, read or written, in words for the user.
QString fileFailureReason(int err)
{
    switch (err) {
    case EEXIST:
        return QStringLiteral("файл с таким именем уже есть");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на доступ к файлу или папке");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("на диске нет места");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("папка не найдена");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода диска");
    case EFBIG:
        return QStringLiteral("файл слишком велик для этого диска");
    default:
        return QStringLiteral("системная ошибка %1 (%2)").arg(err).arg(QString::fromLocal8Bit(std::strerror(err)));
    }
}

}  // namespace

bool CopyOwnerOnlyFile(const QString &from, const QString &to, QString &why, bool *taken)
{
    if (taken)
        *taken = false;
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = QStringLiteral("не удалось прочитать файл %1: %2")
                  .arg(QDir::toNativeSeparators(from), fileFailureReason(errno));
        return false;
    }
    // Made new, never over or through what lies at the name, with the
    // owner's rights alone from its first moment (the umask narrows them,
    // never widens them).
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        if (taken)
            *taken = err == EEXIST;
        why = fileFailureReason(err);
        return false;
    }
    struct stat made {};
    ::fstat(out, &made);
    int err = 0;
    bool reading = false, mode = false;
    // Exactly 0600, so that the owner writes it whatever the umask.
    if (::fchmod(out, S_IRUSR | S_IWUSR) != 0) {
        err = errno;
        mode = true;
    }
    std::vector<char> buffer(1 << 20);
    while (!err) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            reading = true;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n && !err;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                err = w < 0 ? errno : EIO;
            else
                done += w;
        }
    }
    if (::close(out) != 0 && !err)
        err = errno;
    ::close(in);
    if (!err)
        return true;
    // What this call made goes: the file at the name, if it is still the one.
    struct stat there {};
    if (::lstat(target.constData(), &there) == 0 && there.st_dev == made.st_dev && there.st_ino == made.st_ino)
        ::unlink(target.constData());
    why = reading ? QStringLiteral("не удалось прочитать файл %1: %2")
                        .arg(QDir::toNativeSeparators(from), fileFailureReason(err))
          : mode  ? QStringLiteral("не удалось сделать файл доступным только владельцу: ") + fileFailureReason(err)
                  : fileFailureReason(err);
    return false;
}

QString ServerFilesProblem(fb::Database &db, const QString &alias)
{
    try {
        const QString folder = GetServerDatabaseFolder(db);
        // A client's folder with a file name of an ordinary length, in what
        // the file functions take and the tables record.
        const QString clientFolder = ClientFilesFolderOf(folder, ServerFilesStem(alias), QStringLiteral("000000"));
        const QString probe = clientFolder + QString(12, QLatin1Char('x'));
        if (toCp1251(probe).size() > kMaxServerPath)
            return QStringLiteral("Путь к папке базы данных на сервере (%1) так длинен, что пути к её файлам не "
                                  "умещаются в %2 символов, которые принимают файловые функции сервера: файлы "
                                  "клиентов, вложения и рисунки рассылок, подписи и резервные копии на сервере с "
                                  "этой базой данных не работают. Чтобы они работали, переместите базу данных в "
                                  "папку с более коротким путём.")
                .arg(folder)
                .arg(kMaxServerPath);
        // Room for a name of 12 characters, but not for the names files
        // usually bear: said now, not first when a file is refused.
        const int room = kMaxStoredServerPath - int(clientFolder.size());
        if (room < kUsualFileNameRoom)
            return QStringLiteral("Путь к папке базы данных на сервере (%1) так длинен, что в пути к файлу клиента, "
                                  "который вмещает база данных (%2 символов), имени файла остаётся не больше %3 "
                                  "символов: файлы с более длинными именами к клиентам не прикрепятся. Чтобы они "
                                  "прикреплялись, переместите базу данных в папку с более коротким путём.")
                .arg(folder)
                .arg(kMaxStoredServerPath)
                .arg(std::max(room, 0));
    } catch (const fb::Error &e) {
        // The program's own reasons; the server's errors are said where a
        // file is worked on.
        if (e.gdsCode() == 0)
            return e.message();
        QZ_TRACE(e.message());
    }
    return QString();
}

namespace {
const QString kWorkLock = QStringLiteral(".lock");
}  // namespace

void PrivateWorkFolder::release()
{
    if (lock >= 0)
        ::close(lock);
    lock = -1;
}

bool MakePrivateWorkFolder(const QString &parent, const QString &prefix, PrivateWorkFolder &work)
{
    QByteArray pattern = QFile::encodeName(parent + QLatin1Char('/') + prefix + QString::number(::getpid()) +
                                           QStringLiteral("-XXXXXX"));
    // Made with mode 0700 (less under a stricter umask, never more): no one
    // else enters it from its first moment.
    if (!::mkdtemp(pattern.data()))
        return false;
    work.path = QFile::decodeName(pattern);
    // The lock file is locked before it takes its name: a window opened
    // elsewhere meanwhile finds a folder without one (which stays) or one
    // held.
    const QByteArray fresh = QFile::encodeName(work.path + QStringLiteral("/.lock-new")),
                     lock = QFile::encodeName(work.path + QLatin1Char('/') + kWorkLock);
    const int fd = ::open(fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        LockRunFile(fd);  // a file system without locks keeps the folder from every clean-up
        if (::rename(fresh.constData(), lock.constData()) == 0)
            work.lock = fd;
        else
            ::close(fd);
    }
    return true;
}

void RemoveAbandonedWorkFolders(const QString &parent, const QString &prefix)
{
    const QDir dir(parent);
    for (const QFileInfo &info :
         dir.entryInfoList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (info.isSymLink())
            continue;
        const int lock = TakeLeftRunLock(info.absoluteFilePath() + QLatin1Char('/') + kWorkLock);
        if (lock < 0)
            continue;
        QDir(info.absoluteFilePath()).removeRecursively();
        ::close(lock);
    }
}

bool MoveIntoPlace(const QString &from, const QString &to, QString &why, bool &taken)
{
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    if (::link(f.constData(), t.constData()) != 0) {
        const int err = errno;
        taken = err == EEXIST;
        why = QString::fromLocal8Bit(std::strerror(err));
        return false;
    }
    ::unlink(f.constData());
    return true;
}

QString ServerBackupFolder(fb::Database &db, const QString &alias)
{
    return GetServerDatabaseFolder(db) + ServerFilesStem(alias) + QStringLiteral("_BackUp");
}

// The server's file module creates missing folders when it stores a file,
// so an empty marker file is stored there and removed again: a marker the
// server stored proves the folder is there and the server writes in it.
// The module replaces a file that bears the name it stores: the marker's
// name is one made new for this call (random, and no entry of the folder
// bears it), so that no file of the user's is ever written or removed.
// Nothing of this workstation's settings leaves it.
bool MakeServerFolder(fb::Database &db, const QString &folder)
{
    QTemporaryFile empty;
    if (!empty.open())
        throw fb::Error(QStringLiteral("Не удалось создать временный файл: ") + empty.errorString());
    empty.close();
    QString name;
    for (int attempt = 0; attempt < 8 && name.isEmpty(); ++attempt) {
        quint64 random[2];
        QRandomGenerator::system()->fillRange(random);
        const QString candidate = QStringLiteral("qz-folder-check-%1%2.tmp")
                                      .arg(random[0], 16, 16, QLatin1Char('0'))
                                      .arg(random[1], 16, 16, QLatin1Char('0'));
        // A folder not there yet lists nothing, which leaves every name free.
        if (!ServerNameTaken(db, folder, candidate))
            name = candidate;
    }
    if (name.isEmpty())
        return false;
    const QString marker = ServerPathJoin(folder, name);
    const bool stored = SaveFileToServer(db, empty.fileName(), marker) > 0;
    const bool there = ServerFileExists(db, marker);
    if (there)
        ServerDeleteFile(db, marker);
    return stored && there;
}

namespace {

// A server work file's name: ".qz-", the attachment that made it, a digest
// of that attachment's server user, a random part, ".part".  The server's
// list of attachments tells whether the run that writes it is still
// connected.
const QRegularExpression &serverWorkFileName()
{
    static const QRegularExpression re(QStringLiteral("^\\.qz-([0-9]{1,19})-([0-9a-f]{8})-[0-9a-f]{16}\\.part$"));
    return re;
}

QString userDigest(const QString &user)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(user.trimmed().toUtf8(), QCryptographicHash::Sha256).left(4).toHex());
}

// Runs the select (one row) on a read-only transaction of its own, so that
// the server's monitoring tables show it as they are now.
QVariantList freshRow(fb::Database &db, const QString &sql, const QVariantList &params = {})
{
    std::lock_guard lock(db.mutex());
    fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_concurrency", "isc_tpb_nowait"});
    fb::Query q(db, tr);
    q.setSQL(sql);
    q.setParams(params);
    q.execQuery();
    QVariantList row;
    if (!q.eof())
        row = q.rowValues();
    q.close();
    tr.commit();
    return row;
}

}  // namespace

QString NewServerWorkFile(fb::Database &db, const QString &folder, const QString &finalName)
{
    const QVariantList me =
        freshRow(db, QStringLiteral("select current_connection, current_user from rdb$database"));
    if (me.size() != 2)
        throw fb::Error(QStringLiteral("Не удалось выбрать имя для нового файла в папке %1 на сервере").arg(folder));
    const QString mark = QStringLiteral(".qz-%1-%2-").arg(me[0].toLongLong()).arg(userDigest(me[1].toString()));
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name =
            mark + QStringLiteral("%1.part").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        const QString path = ServerPathJoin(folder, name);
        CheckServerFilePath(path + QLatin1Char('\n') + finalName);
        if (!ServerNameTaken(db, folder, name))
            return path;
    }
    throw fb::Error(QStringLiteral("Не удалось выбрать имя для нового файла в папке %1 на сервере").arg(folder));
}

int RemoveAbandonedServerWorkFiles(fb::Database &db, const QString &folder)
{
    int removed = 0;
    try {
        const QVariantList me = freshRow(db, QStringLiteral("select current_user from rdb$database"));
        if (me.isEmpty())
            return 0;
        const QString user = me[0].toString().trimmed();
        // The server shows every attachment to its administrator, and to
        // another user his own ones only.
        const bool seesAll = user.compare(QLatin1String("SYSDBA"), Qt::CaseInsensitive) == 0;
        for (const QString &path : ServerFileList(db, folder, QStringLiteral(".qz-*.part"))) {
            const QRegularExpressionMatch m = serverWorkFileName().match(FileNameOfAnyPath(path));
            if (!m.hasMatch())
                continue;  // not a name the program gives
            if (!seesAll && m.captured(2) != userDigest(user))
                continue;  // made by another user's attachment, which is not shown here
            bool known = false;
            const qint64 attachment = m.captured(1).toLongLong(&known);
            if (!known)
                continue;
            const QVariantList alive = freshRow(
                db, QStringLiteral("select count(*) from mon$attachments where mon$attachment_id = ?"), {attachment});
            if (alive.isEmpty() || alive[0].toLongLong() != 0)
                continue;  // its run is still connected: it may be writing it
            if (ServerDeleteFile(db, path))
                ++removed;
        }
    } catch (const fb::Error &e) {
        // The next steps of the caller meet a failing connection themselves.
        QZ_TRACE(e.message());
    }
    return removed;
}

namespace {

bool namedIn(const QStringList &paths, const QString &name)
{
    for (const QString &path : paths)
        if (FileNameOfAnyPath(path).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}  // namespace

bool ServerFileListed(fb::Database &db, const QString &folder, const QString &name)
{
    // The listing names every file, database files and files the module's
    // other functions do not touch included.
    return namedIn(ServerFileList(db, folder, QStringLiteral("*")), name);
}

bool ServerNameTaken(fb::Database &db, const QString &folder, const QString &name)
{
    // Whatever lies at the name takes it: a link, dangling or not, as well
    // (the engine would fail on one, or write through it).
    if (const std::optional<QStringList> entries = ServerEntryList(db, folder, QStringLiteral("*")))
        return namedIn(*entries, name);
    // An older module lists no more than the files and the folders.
    return ServerFileListed(db, folder, name) ||
           namedIn(ServerFolderList(db, folder, QStringLiteral("*")).value_or(QStringList()), name);
}

QString BackupStamp(const QDate &date, const QTime &time)
{
    return date.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" (") +
           time.toString(QStringLiteral("hh:mm:ss")).replace(QLatin1Char(':'), QLatin1Char('-')) + QLatin1Char(')');
}

QString ReadServerBackupStamp(DbSession &s)
{
    std::lock_guard lock(s.FIB_DB.mutex());
    s.Query_tmp.close();
    s.Query_tmp.setSelectSQL(
        QStringLiteral("Select CURRENT_DATE as curDate, CURRENT_TIME as curTime FROM RDB$DATABASE"));
    s.Query_tmp.open();
    const QDate date = s.Query_tmp.fieldByName(QStringLiteral("curDate")).asDate();
    const QTime time = s.Query_tmp.fieldByName(QStringLiteral("curTime")).value().toTime();
    s.Query_tmp.close();
    return BackupStamp(date, time);
}

fb::ServiceLogin ServiceLoginFromSettings()
{
    fb::ServiceLogin login;
    if (DatabaseMode != QLatin1String("net"))
        return login;
    TIniFile ini(ProgramFolder() + QStringLiteral("qz.ini"));
    login.host = ini.ReadString(QStringLiteral("Server"), QStringLiteral("IP"), QString());
    login.user = ini.ReadString(QStringLiteral("Server"), QStringLiteral("User"), QStringLiteral("SYSDBA"));
    if (!ReadEncipheredSetting(ini, QStringLiteral("Server"), QStringLiteral("Password"), login.password) &&
        !ini.ReadString(QStringLiteral("Server"), QStringLiteral("Password"), QString()).isEmpty())
        QZ_TRACE("qz.ini [Server] Password cannot be deciphered");
    // A password the server refused and was then given in this run.
    if (const QString asked = ServerPasswordOfRun(login.host); !asked.isEmpty())
        login.password = asked;
    return login;
}

namespace {

void spbString(std::string &b, char code, const QByteArray &v, bool wide)
{
    b.push_back(code);
    if (wide) {
        const auto n = static_cast<unsigned short>(v.size());
        b.push_back(static_cast<char>(n & 0xff));
        b.push_back(static_cast<char>(n >> 8));
    } else {
        b.push_back(static_cast<char>(std::min<qsizetype>(v.size(), 255)));
    }
    b.append(v.constData(), wide ? v.size() : std::min<qsizetype>(v.size(), 255));
}

// Sets the database online (normal mode) through the services manager.
void bringOnline(const fb::ServiceLogin &login, const QString &path)
{
    const QByteArray name = (login.host.isEmpty() ? QStringLiteral("service_mgr")
                                                  : login.host + QStringLiteral(":service_mgr"))
                                .toUtf8();
    std::string spb;
    spb.push_back(isc_spb_version);
    spb.push_back(isc_spb_current_version);
    if (!login.user.isEmpty())
        spbString(spb, isc_spb_user_name, login.user.toUtf8(), false);
    if (!login.password.isEmpty())
        spbString(spb, isc_spb_password, login.password.toUtf8(), false);
    ISC_STATUS_ARRAY st;
    isc_svc_handle h = 0;
    if (isc_service_attach(st, static_cast<unsigned short>(name.size()), name.constData(), &h,
                           static_cast<unsigned short>(spb.size()), spb.data()))
        throw fb::Error(fb::statusText(st));
    struct Detach {
        isc_svc_handle &h;
        ~Detach()
        {
            ISC_STATUS_ARRAY s2;
            if (h)
                isc_service_detach(s2, &h);
        }
    } detach{h};
    std::string req;
    req.push_back(isc_action_svc_properties);
    spbString(req, isc_spb_dbname, path.toUtf8(), true);
    req.push_back(isc_spb_prp_online_mode);
    req.push_back(isc_spb_prp_sm_normal);
    if (isc_service_start(st, &h, nullptr, static_cast<unsigned short>(req.size()), req.data()))
        throw fb::Error(fb::statusText(st));
    // Wait for the end of the service's work.
    char request = isc_info_svc_line;
    char buf[1024];
    for (int guard = 0; guard < 10000; ++guard) {
        if (isc_service_query(st, &h, nullptr, 0, nullptr, 1, &request, sizeof buf, buf))
            throw fb::Error(fb::statusText(st));
        if (buf[0] != isc_info_svc_line || isc_vax_integer(buf + 1, 2) == 0)
            break;
    }
}

}  // namespace

bool SaysNoRoomOnDisk(const QString &message)
{
    for (const char *p : {"No space left on device", "Disk quota exceeded", "File too large", "disk space"})
        if (message.contains(QLatin1String(p), Qt::CaseInsensitive))
            return true;
    return false;
}

bool DropUnfinishedDatabase(const fb::ServiceLogin &login, const QString &path)
{
    auto drop = [&] {
        fb::Database d;
        d.setDatabaseName(login.host.isEmpty() ? path : login.host + QLatin1Char(':') + path);
        d.setUser(login.user);
        d.setPassword(login.password);
        d.connect();
        d.dropDatabase();
    };
    // The server ends a failed restore a moment after its last line: until
    // then the database stays shut down.
    QString last;
    for (int attempt = 0; attempt < 20; ++attempt) {
        try {
            drop();
            return true;
        } catch (const fb::Error &e) {
            last = e.message();
        }
        QThread::msleep(250);
    }
    QZ_TRACE(last);
    try {
        bringOnline(login, path);
        drop();
        return true;
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
        return false;
    }
}

// ----------------------------------------------------------------- clearing

const std::vector<ClearStep> &ClearDatabaseSteps()
{
    // Task files go before their tasks, orders before the contacts they name
    // and other users' signatures before the users: each of these rows would
    // otherwise hold a foreign key against the delete that follows.
    static const std::vector<ClearStep> steps = {
        {"delete from SMS", "SMS", "SMS_ID", "SEQ_SMS"},
        {"delete from WORK", "WORK", "WORK_ID", "SEQ_WORK"},
        {"delete from CLIENTS_VISITS", "CLIENTS_VISITS", "ID_VISIT", "SEQ_VISITS"},
        {"delete from USER_SESSIONS", "USER_SESSIONS", "ID_SESSION", "SEQ_SESSIONS"},
        {"delete from USER_ACTIVITY", "USER_ACTIVITY", "SESSION_ID", "USER_ACTIVITY_SEQ"},
        {"delete from USER_ACTIVITY_LOG", "USER_ACTIVITY_LOG", "UA_LOG_ID", "USER_ACTIVITY_LOG_SEQ"},
        {"delete from TASK_FILES", "TASK_FILES", "ID_FILE", "SEQ_TASK_FILES"},
        {"delete from TASKS", "TASKS", "ID_TASK", "SEQ_TASKS"},
        {"delete from MASSMAILING_FILES", "MASSMAILING_FILES", "ID_FILE", "SEQ_MAILING_FILES"},
        {"delete from EMAIL_WORDS_REPLACE", nullptr, nullptr, nullptr},
        {"delete from EMAILS", "EMAILS", "ID_EMAIL", "SEQ_EMAILS"},
        {"delete from MASSMAILINGS", "MASSMAILINGS", "ID_MAILING", "SEQ_MASSMAILINGS"},
        {"delete from ORDERS", "ORDERS", "ID_ORDER", "SEQ_ORDERS"},
        {"delete from CONTACTS", "CONTACTS", "ID_CONTACT", "SEQ_CONTACTS"},
        {"delete from CLIENT_FILES", "CLIENT_FILES", "ID_FILE", "SEQ_CLIENT_FILES"},
        {"delete from CLIENTS", "CLIENTS", "ID_CLIENT", "SEQ_CLIENTS"},
        {"delete from COUNTRY Where ID_Country>2", "COUNTRY", "ID_COUNTRY", "SEQ_Country"},
        {"delete from REGIONS  Where ID_REGION>1", "REGIONS", "ID_REGION", "SEQ_REGIONS"},
        {"delete from CITIES   Where ID_CITY>1", "CITIES", "ID_CITY", "SEQ_CITIES"},
        {"delete from TYPES   Where ID_TYPE>1", "TYPES", "ID_TYPE", "SEQ_TYPES"},
        {"delete from LIST1 Where ID_NAME>1", "LIST1", "ID_NAME", "SEQ_LIST1"},
        {"delete from LIST2 Where ID_NAME>1", "LIST2", "ID_NAME", "SEQ_LIST2"},
        {"delete from LIST3 Where ID_NAME>1", "LIST3", "ID_NAME", "SEQ_LIST3"},
        {"delete from SIGNATURE_FILES Where ID_STAFF>1", "SIGNATURE_FILES", "ID_FILE", "SEQ_SIGNATURE_FILES"},
        {"delete from STAFFS Where ID_STAFF>1", "STAFFS", "ID_STAFF", "SEQ_STAFFS"},
        {"delete from LEVELS Where ID_LEVEL>1", "LEVELS", "ID_LEVEL", "SEQ_LEVELS"},
    };
    return steps;
}

namespace {

void execUpdate(DbSession &s, const QString &sql)
{
    std::lock_guard lock(s.FIB_DB.mutex());
    s.Query_tmp_update.close();
    s.Query_tmp_update.setParseParams(false);
    s.Query_tmp_update.setSQL(sql);
    s.Query_tmp_update.execQuery();
    s.Query_tmp_update.close();
}

}  // namespace

void ResetGeneratorToMax(DbSession &s, const QString &table, const QString &key, const QString &generator)
{
    if (!plainName(table) || !plainName(key) || !plainName(generator))
        throw fb::Error(QStringLiteral("Недопустимое имя объекта базы данных"));
    qint64 value = 1;
    {
        std::lock_guard lock(s.FIB_DB.mutex());
        auto ds = s.NewDataSet(QStringLiteral("Select Max(") + key + QStringLiteral(") as MaxValue FROM ") + table);
        ds->open();
        fb::Field &f = ds->fieldByName(QStringLiteral("MaxValue"));
        if (!ds->isEmpty() && !f.isNull())
            value = f.asInt64();
        ds->close();
    }
    execUpdate(s, QStringLiteral("SET GENERATOR ") + generator + QStringLiteral(" TO ") + QString::number(value));
}

void ClearDatabaseTables(DbSession &s, const std::function<void()> &step)
{
    for (const ClearStep &c : ClearDatabaseSteps()) {
        execUpdate(s, QString::fromLatin1(c.sql));
        if (step)
            step();
        if (c.table)
            ResetGeneratorToMax(s, QString::fromLatin1(c.table), QString::fromLatin1(c.key),
                                QString::fromLatin1(c.generator));
    }
}

// ------------------------------------------------------------- new databases

bool FileExistsAnyCase(const QString &folder, const QString &fileName)
{
    const QDir dir(folder);
    if (dir.exists(fileName))
        return true;
    for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (entry.compare(fileName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString CheckNewDatabaseName(const QString &folder, const QString &name)
{
    const QString n = name.trimmed();
    if (n.isEmpty())
        return QStringLiteral("Наименование не может быть пустым!");
    static const QRegularExpression bad(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]"));
    if (bad.match(n).hasMatch() || n == QLatin1String(".") || n == QLatin1String(".."))
        return QStringLiteral("Наименование базы данных не может содержать символы / \\ : * ? \" < > |");
    if (FileExistsAnyCase(folder, n + QStringLiteral(".fdb")))
        return QStringLiteral("База данных с таким именем уже существует!");
    return QString();
}
