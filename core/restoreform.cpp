#include "restoreform.h"

#include "backupcheck.h"
#include "closehold.h"
#include "dbadmin.h"
#include "dbsession.h"
#include "dialogs.h"
#include "elidedlabel.h"
#include "globals.h"
#include "serverfiles.h"
#include "serverform.h"
#include "tempcopies.h"
#include "trace.h"

#include <ibase.h>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextCursor>
#include <QVBoxLayout>

#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Page size of restored databases.
constexpr int kRestorePageSize = 16384;

// The line of the restore service's output that says its database file is
// made: before it the job has made nothing at its name.
constexpr const char *kCreatedLine = "gbak:created database";

struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Whether the connection still works: a server that gave up a restore may
// have dropped it.
bool connectionAlive(fb::Database &db)
{
    if (!db.connected())
        return false;
    try {
        std::lock_guard lock(db.mutex());
        fb::Transaction tr(db, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"});
        fb::Query q(db, tr);
        q.setSQL(QStringLiteral("select 1 from rdb$database"));
        q.execQuery();
        q.close();
        tr.commit();
        return true;
    } catch (const fb::Error &e) {
        return !e.connectionLost();
    }
}

// The name without its last four characters (the extension).
QString withoutExtension(const QString &name)
{
    return name.size() > 4 ? name.left(name.size() - 4) : name;
}

// The name of the database restored from a backup of that file name: the
// backup's name without its extension, a ":" in it as "-" (as the backups'
// own names write the time): the engine reads a name with ":" as a
// computer's name and the path on it, and would not make the file.
QString restoredName(const QString &backupName)
{
    return withoutExtension(backupName).replace(QLatin1Char(':'), QLatin1Char('-'));
}

// The engine's own tables (Firebird 3.0): every new database has them, so
// no table of a backup can bear one of these names but the engine's.  Only
// these names, exactly: a user's table may begin "RDB$" too, and a quoted
// name may be written in small letters.
bool engineSystemTable(const QString &name)
{
    static const QStringList tables{
        "RDB$AUTH_MAPPING", "RDB$BACKUP_HISTORY", "RDB$CHARACTER_SETS", "RDB$CHECK_CONSTRAINTS",
        "RDB$COLLATIONS", "RDB$DATABASE", "RDB$DB_CREATORS", "RDB$DEPENDENCIES", "RDB$EXCEPTIONS",
        "RDB$FIELDS", "RDB$FIELD_DIMENSIONS", "RDB$FILES", "RDB$FILTERS", "RDB$FORMATS", "RDB$FUNCTIONS",
        "RDB$FUNCTION_ARGUMENTS", "RDB$GENERATORS", "RDB$INDEX_SEGMENTS", "RDB$INDICES", "RDB$LOG_FILES",
        "RDB$PACKAGES", "RDB$PAGES", "RDB$PROCEDURES", "RDB$PROCEDURE_PARAMETERS", "RDB$REF_CONSTRAINTS",
        "RDB$RELATIONS", "RDB$RELATION_CONSTRAINTS", "RDB$RELATION_FIELDS", "RDB$ROLES",
        "RDB$SECURITY_CLASSES", "RDB$TRANSACTIONS", "RDB$TRIGGERS", "RDB$TRIGGER_MESSAGES", "RDB$TYPES",
        "RDB$USER_PRIVILEGES", "RDB$VIEW_RELATIONS"};
    return tables.contains(name);
}

// A primary or unique key refused in one of the engine's own tables: the
// backup describes one object twice (two columns of one name in a table,
// say), which a backup the engine wrote never does, since its database could
// not hold them.  A key refused in a user's table proves nothing against the
// file by itself (the database backed up may have held the rows already),
// so it is not counted here.
bool systemTableKeyViolation(const QString &text)
{
    static const QRegularExpression violation(
        QStringLiteral("violation of PRIMARY or UNIQUE KEY constraint \"[^\"]*\" on table \"([^\"]+)\""),
        QRegularExpression::CaseInsensitiveOption);
    for (auto it = violation.globalMatch(text); it.hasNext();)
        if (engineSystemTable(it.next().captured(1)))
            return true;
    return false;
}

// What the restore service says of a file that is no usable backup: not a
// backup at all, one of another version, or one cut short or damaged.
bool notAUsableBackup(const fb::Error &e)
{
    for (long code : {isc_gbak_missing_bkup_desc, isc_gbak_inv_bkup_ver, isc_gbak_inv_bkup_ver2, isc_gbak_unexp_eof,
                      isc_gbak_bkup_corrupt, isc_gbak_unk_rec_type, isc_gbak_exp_data_type, isc_gbak_rec_len_exp,
                      isc_gbak_inv_rec_len, isc_gbak_xdr_len_expected, isc_gbak_decomp_len_error,
                      isc_gbak_invalid_metadata, isc_gbak_invalid_data, isc_gbak_no_db_desc,
                      isc_gbak_db_format_too_old, isc_gbak_db_format_too_old2, isc_gbak_string_trunc, isc_bug_check})
        if (e.hasCode(code))
            return true;
    // Rows and values the engine refuses as it loads the backup's data: a
    // foreign key without its row, a required column without a value, a
    // text longer than its column, a referential constraint the backup
    // names but never defines.  The database a backup was made of held none
    // of these (the engine would not have let it): the file is damaged.
    for (long code : {isc_foreign_key, isc_not_valid, isc_cannot_make_not_null, isc_ref_cnstrnt_notfound,
                      isc_partner_idx_not_found, isc_string_truncation, isc_trunc_limits, isc_arith_except,
                      isc_transliteration_failed})
        if (e.hasCode(code))
            return true;
    const QString text = e.message();
    if (systemTableKeyViolation(text))
        return true;
    for (const char *p : {"expected backup description record", "expected database description record",
                          "unexpected end of file on backup file", "backup file appears corrupted",
                          "don't recognize record type", "expected record length", "wrong length record",
                          "expected data attribute", "unsupported version", "wrong backup", "is not a backup",
                          "Bad attribute", "decompression length error", "string truncated",
                          // a damaged record: a table or column the backup
                          // never described, rows of no table
                          "cannot find table", "cannot find column", "no table name for data",
                          // metadata the engine cannot take (a damaged grant,
                          // a security class or user type out of range)
                          "consistency check", "FIX_FSS_METADATA", "FIX_FSS_DATA", "Illegal user_type",
                          // its rows: a foreign key without its row, a value
                          // missing or longer than its column
                          "violation of FOREIGN KEY constraint", "validation error for column",
                          // a foreign key whose partner key the backup
                          // lost (or gave inactive)
                          "Partner index does not exist",
                          "because there are NULLs present", "Referential Constraint not defined",
                          "string right truncation", "expected length"})
        if (text.contains(QLatin1String(p), Qt::CaseInsensitive))
            return true;
    return false;
}

// The engine's words on a restore as they help a user: without the advice
// for a text typed into a field (the program's lead on a value too long or
// in characters the database cannot keep: nobody typed the backup) and
// without the engine's advice to give gbak a switch, which the user cannot.
QString restoreEngineWords(const QString &message)
{
    static const QStringList typedTextLeads{
        QStringLiteral("Текст длиннее, чем вмещает поле базы данных: сократите его.\n"),
        QStringLiteral("Текст содержит символы, которые нельзя сохранить в базе данных (кодировка Windows-1251).\n")};
    QString text = message;
    for (const QString &lead : typedTextLeads)
        text.replace(lead, QString());
    static const QRegularExpression advice(QStringLiteral("\\s*Use -FIX_FSS_\\w+ option\\.?"),
                                           QRegularExpression::CaseInsensitiveOption);
    text.replace(advice, QString());
    // A line that held nothing but the advice goes with it.
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeIf([](const QString &l) {
        QString t = l.trimmed();
        t.remove(QLatin1Char(' '));
        return t.isEmpty() || t.compare(QLatin1String("gbak:ERROR:"), Qt::CaseInsensitive) == 0 ||
               t == QLatin1String("gbak:");
    });
    return lines.join(QLatin1Char('\n'));
}

// What the engine found wrong in a backup it refused, in Russian, where the
// kind is known; "" otherwise.
QString foundInBackup(const fb::Error &e)
{
    const QString text = e.message();
    if (systemTableKeyViolation(text))
        return QStringLiteral("в копии дважды описан один и тот же объект базы данных");
    if (e.hasCode(isc_foreign_key) || text.contains(QLatin1String("violation of FOREIGN KEY"), Qt::CaseInsensitive) ||
        e.hasCode(isc_ref_cnstrnt_notfound) ||
        text.contains(QLatin1String("Referential Constraint not defined"), Qt::CaseInsensitive) ||
        e.hasCode(isc_partner_idx_not_found) ||
        text.contains(QLatin1String("Partner index does not exist"), Qt::CaseInsensitive))
        return QStringLiteral("связи между таблицами в копии нарушены");
    if (text.contains(QLatin1String("no table name for data"), Qt::CaseInsensitive))
        return QStringLiteral("в копии есть данные, не отнесённые ни к одной таблице");
    if (e.hasCode(isc_not_valid) || e.hasCode(isc_cannot_make_not_null) ||
        text.contains(QLatin1String("because there are NULLs present"), Qt::CaseInsensitive))
        return QStringLiteral("в копии нет значений, обязательных для базы данных");
    if (e.hasCode(isc_string_truncation) || e.hasCode(isc_trunc_limits) ||
        text.contains(QLatin1String("string right truncation"), Qt::CaseInsensitive))
        return QStringLiteral("в копии есть значения длиннее полей, в которые они записаны");
    if (e.hasCode(isc_gbak_invalid_metadata) || e.hasCode(isc_gbak_invalid_data) ||
        text.contains(QLatin1String("FIX_FSS"), Qt::CaseInsensitive))
        return QStringLiteral("в копии есть тексты в испорченной кодировке");
    return QString();
}

// Reads the backup (through the connection for a file on the server) and
// walks it, on a thread of its own: the window keeps painting meanwhile and
// takes no input, as during the restore itself; a window's close is held
// meanwhile.  A file the server cannot give fails with
// fb::Error.
BackupCheckResult checkBackupAside(fb::Database &db, bool onServer, const QString &file)
{
    std::optional<BackupCheckResult> result;
    std::exception_ptr error;
    const CloseRequestHold hold;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            result = onServer ? CheckServerBackup(db, file) : CheckBackupFile(file);
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (error)
        std::rethrow_exception(error);
    return *result;
}

// Writes the log of a run in a file of its own, never over an earlier
// run's: "restore_" + the name of the restored database + "_" + the run's
// start (yyyyMMdd-hhmmss) + ".log", with "-2", "-3"... for further runs in
// the same second.  The owner's alone from its first byte.  The file's
// path, empty when it could not be written.
QString writeRunLog(const QString &folder, const QString &name, const QDateTime &started, const QByteArray &text)
{
    const QString stem = folder + QStringLiteral("/restore_") + name + QLatin1Char('_') +
                         started.toString(QStringLiteral("yyyyMMdd-hhmmss"));
    for (int n = 1; n <= 1000; ++n) {
        const QString path = stem + (n > 1 ? QLatin1Char('-') + QString::number(n) : QString()) + QStringLiteral(".log");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
            if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
                continue;  // an earlier run's
            return QString();
        }
        if (f.setPermissions(QFile::ReadOwner | QFile::WriteOwner) && f.write(text) == text.size() && f.flush())
            return path;
        f.close();
        QFile::remove(path);
        return QString();
    }
    return QString();
}

// The embedded engine gives a new database a mode of its own (0660,
// whatever the umask) when it makes it, so the file is made and written in
// a work folder of the run's own (see MakePrivateWorkFolder), made the
// owner's alone once the engine is done with it and only then put in its
// place.
const QString kWorkFolderPrefix = QStringLiteral(".restore-");

}  // namespace

bool RemoveUnfinishedServerRestore(fb::Database &db, const fb::ServiceLogin &login, const QString &folder,
                                   const QString &path)
{
    if (db.connected()) {
        try {
            if (ServerDeleteFile(db, path) && !ServerFileListed(db, folder, FileNameOfAnyPath(path)))
                return true;
        } catch (const fb::Error &e) {
            QZ_TRACE(e.message());
        }
    }
    return DropUnfinishedDatabase(login, path);
}

bool TRestoreDBForm::reconnectSession()
{
    if (reconnect)
        return reconnect();
    WaitCursor wait;
    try {
        session_.FIB_DB.abandon();
        return ConnectAskingServerPassword(session_.FIB_DB, this);
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
        if (session_.FIB_DB.connected())
            session_.FIB_DB.abandon();
        return false;
    }
}

QString RestoreFailureText(const QString &backup, const fb::Error &e, bool connectionLost, const QString &after,
                           const QString &targetFolder)
{
    QString text;
    bool damaged = false;
    const bool net = DatabaseMode == QLatin1String("net");
    if (!connectionLost && !targetFolder.isEmpty() && SaysNoRoomOnDisk(e.message()))
        text = (net ? QStringLiteral("Восстановить базу данных из файла %1 не удалось: на диске сервера нет места для "
                                     "восстановленной базы данных (папка %2 на сервере).")
                    : QStringLiteral("Восстановить базу данных из файла %1 не удалось: на диске папки %2 нет места "
                                     "для восстановленной базы данных."))
                   .arg(backup, targetFolder) +
               QStringLiteral(" Освободите место на этом диске и повторите восстановление.");
    else if (connectionLost)
        // Nothing is known against the file: it may be tried again.
        text = QStringLiteral("Связь с сервером базы данных потеряна во время восстановления базы данных из файла %1: "
                              "восстановление не завершено. Файл резервной копии не изменялся, восстановление из "
                              "него можно повторить.")
                   .arg(backup);
    else if (notAUsableBackup(e)) {
        damaged = true;
        text = QStringLiteral("Файл %1 не является пригодной резервной копией базы данных (это не резервная "
                              "копия, или она повреждена или обрезана): восстановить из него базу данных нельзя.")
                   .arg(backup);
        if (const QString found = foundInBackup(e); !found.isEmpty())
            text += QStringLiteral(" Ядро базы данных нашло в ней повреждение: %1.").arg(found);
    }
    else
        text = QStringLiteral("Ошибка при восстановлении базы данных из файла %1.").arg(backup);
    text += QStringLiteral(" Открытая база данных не изменялась.");
    if (!after.isEmpty())
        text += QStringLiteral("\n\n") + after;
    // What the engine found in a damaged backup is said above in Russian;
    // its own lines (the names of its tables and keys, in English) stay in
    // the restore's log.
    if (!damaged)
        text += EngineMessageDetail(restoreEngineWords(e.message()));
    return text;
}

QString RestoreNameTakenText(const QString &backup, const QString &target, bool jobStarted)
{
    if (!jobStarted)
        return QStringLiteral("Восстановить базу данных из файла %1 нельзя: пока проверялась резервная копия, имя "
                              "\"%2\" заняли (там появилась база данных или файл: их создали на другом компьютере "
                              "или другой программой). Восстановление не начиналось, появившийся файл программа не "
                              "трогала. Открытая база данных не изменялась.")
            .arg(backup, target);
    return QStringLiteral("Восстановить базу данных из файла %1 не удалось: пока шло восстановление, имя \"%2\" "
                          "заняли (там появилась база данных или файл: их создали на другом компьютере или другой "
                          "программой). Появившийся файл программа не удаляла и не изменяла. Открытая база данных не "
                          "изменялась.")
        .arg(backup, target);
}

QString RestoreTooLargeText(const QString &backup, const QString &serverPath)
{
    const QString limit = QStringLiteral("%1 Мб (%2 байт)")
                              .arg(kMaxServerFileSize / 1048576)
                              .arg(QLocale(QLocale::Russian).toString(kMaxServerFileSize));
    return QStringLiteral("Файл %1 больше, чем программа может проверить через соединение с сервером: файлы сервера "
                          "она читает через соединение с базой данных, а так сервер передаёт файлы не больше %2. "
                          "Этот файл больше %2. Восстановление из него не начиналось, открытая база данных не "
                          "изменялась.\n\nЧто можно сделать: администратор сервера может восстановить базу данных "
                          "на самом сервере программой gbak сервера Firebird (ключ -c) из файла %3, или скопировать "
                          "этот файл на компьютер с программой, восстановить его в режиме \"loc\" (кнопка \"Обзор\") "
                          "и установить восстановленный файл базы данных на сервер.")
        .arg(backup, limit, serverPath);
}

BackupCheckResult CheckServerBackup(fb::Database &db, const QString &serverPath)
{
    ServerFileReader reader(db, serverPath);
    return CheckBackupSource([&reader](char *buffer, qint64 max) { return reader.read(buffer, max); });
}

QString RestoreRefusedText(const QString &backup, const QString &reason)
{
    QString text = QStringLiteral("Файл %1 не является пригодной резервной копией базы данных (это не резервная копия, "
                                  "или она повреждена или обрезана): восстановить из него базу данных нельзя. "
                                  "Открытая база данных не изменялась.")
                       .arg(backup);
    if (!reason.isEmpty())
        text += QStringLiteral("\n\nПроверка файла: ") + reason;
    return text;
}

TRestoreDBForm::TRestoreDBForm(DbSession &session, QWidget *parent) : QDialog(parent), session_(session)
{
    setObjectName(QStringLiteral("RestoreDBForm"));
    setWindowTitle(QStringLiteral("Восстановление базы данных из резервной копии"));
    auto *lay = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    Label1 = new QLabel(QStringLiteral("Резервная копия:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    ComboBox1 = new ElidedComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(false);
    Edit_BackUpFileName = new QLineEdit(this);
    Edit_BackUpFileName->setObjectName(QStringLiteral("Edit_BackUpFileName"));
    Button2 = new QPushButton(QStringLiteral("Обзор"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setVisible(false);
    top->addWidget(Label1);
    top->addWidget(ComboBox1, 1);
    top->addWidget(Edit_BackUpFileName, 1);
    top->addWidget(Button2);
    Label2 = new QLabel(QStringLiteral("Журнал операций восстановления базы данных из резервной копии:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    mRestore = new QPlainTextEdit(this);
    mRestore->setObjectName(QStringLiteral("mRestore"));
    mRestore->setReadOnly(true);
    // Long lines (the paths of the result) wrap, so they are read whole.
    mRestore->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mRestore->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Button1 = new QPushButton(QStringLiteral("Начать восстановление"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    lay->addLayout(top);
    lay->addWidget(Label2);
    lay->addWidget(mRestore, 1);
    lay->addWidget(Button1);
    resize(680, 440);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TRestoreDBForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    FormShow();
}

void TRestoreDBForm::closeEvent(QCloseEvent *e)
{
    if (HoldCloseRequest(this, e))
        return;
    QDialog::closeEvent(e);
}

void TRestoreDBForm::addLine(const QString &line)
{
    mRestore->appendPlainText(line);
}

void TRestoreDBForm::FormShow()
{
    // 1.
    MakeOwnerOnlyFolder(LocalBackupFolder());
    RemoveAbandonedWorkFolders(LocalBackupFolder(), kWorkFolderPrefix);
    // 2.
    const bool net = DatabaseMode == QLatin1String("net");
    Edit_BackUpFileName->setVisible(!net);
    Button2->setVisible(!net);
    ComboBox1->setVisible(net);
    // 3.-4. The backups in the server backup folder, by file name, sorted.
    QStringList names;
    try {
        for (const QString &path :
             ServerFileList(session_.FIB_DB, ServerBackupFolder(session_.FIB_DB, DatabaseAlias), QStringLiteral("*.gbk"))) {
            const QString name = FileNameOfAnyPath(path);
            if (name.right(3).toUpper() == QLatin1String("GBK"))
                names << name;
        }
    } catch (const fb::Error &e) {
        QZ_TRACE(e.message());
    }
    std::sort(names.begin(), names.end());
    ComboBox1->clear();
    ComboBox1->addItems(names);
}

void TRestoreDBForm::Button2Click()
{
    const QString file = AskOpenFileName(this, QStringLiteral("Выбор резервной копии"), LocalBackupFolder(),
                                         QStringLiteral("резервные копии базы данных (*.gbk)|*.gbk"));
    if (!file.isEmpty())
        Edit_BackUpFileName->setText(file);
}

void TRestoreDBForm::Button1Click()
{
    // The window's close asked for during the restore closes it once the
    // restore is over, not under its work.
    const CloseRequestHold hold;
    // 1.
    const bool net = DatabaseMode == QLatin1String("net");
    const QString chosen = net ? ComboBox1->currentText() : Edit_BackUpFileName->text().trimmed();
    if (chosen.isEmpty()) {
        dlg::warning(QStringLiteral("Укажите файл резервной копии базы данных!"));
        return;
    }
    Button1->setEnabled(false);
    Button2->setEnabled(false);
    Succeeded = false;

    // 2.-4.
    const QString localFolder = LocalBackupFolder();
    MakeOwnerOnlyFolder(localFolder);
    fb::ServiceLogin login;
    QString backupFile, target, serverDbFolder, serverFolder;
    bool exists = false;
    try {
        login = ServiceLoginFromSettings();
        if (net) {
            serverFolder = ServerBackupFolder(session_.FIB_DB, DatabaseAlias);
            serverDbFolder = GetServerDatabaseFolder(session_.FIB_DB);
            backupFile = ServerPathJoin(serverFolder, chosen);
            target = ServerPathJoin(serverFolder, restoredName(chosen));
            exists = ServerNameTaken(session_.FIB_DB, serverFolder, FileNameOfAnyPath(target) + QStringLiteral(".fdb"));
            // The server is handed only a restore it can write (a service
            // job that fails may take the server down with it).
            if (!exists && !MakeServerFolder(session_.FIB_DB, serverFolder)) {
                dlg::error(QStringLiteral("Восстановить базу данных из файла %1 нельзя: сервер %2 не может записать "
                                          "файл в папку %3 (у него нет права на запись туда, или файловым функциям "
                                          "сервера эта папка не разрешена). Восстановление не начиналось, открытая "
                                          "база данных не изменялась.")
                               .arg(chosen, login.host, serverFolder));
                Button1->setEnabled(true);
                Button2->setEnabled(true);
                return;
            }
        } else {
            backupFile = chosen;
            target = localFolder + QLatin1Char('/') + restoredName(QFileInfo(chosen).fileName());
            exists = QFileInfo::exists(target + QStringLiteral(".fdb")) || QFileInfo(target + QStringLiteral(".fdb")).isSymLink();
            if (!QFileInfo(chosen).isFile()) {
                dlg::error(QStringLiteral("Файл резервной копии не найден: ") + QDir::toNativeSeparators(chosen));
                Button1->setEnabled(true);
                Button2->setEnabled(true);
                return;
            }
        }
    } catch (const fb::Error &e) {
        dlg::error(QStringLiteral("Ошибка при восстановлении базы данных:\n") +
                   (e.connectionLost() ? QStringLiteral("связь с сервером базы данных потеряна (сервер остановлен или "
                                                        "сеть недоступна). Восстановление не начиналось, открытая база "
                                                        "данных не изменялась.") +
                                             EngineMessageDetail(e.message())
                                       : e.message()));
        Button1->setEnabled(true);
        Button2->setEnabled(true);
        return;
    }
    RestoredFile = target + QStringLiteral(".fdb");
    const QString shownTarget = net ? RestoredFile : QDir::toNativeSeparators(RestoredFile);

    // 5.  An existing database file is never replaced: a damaged backup
    // would otherwise leave nothing of it.
    if (exists) {
        dlg::warning(QStringLiteral("База данных с именем \"") + shownTarget + QStringLiteral("\" уже существует!"));
        Button1->setEnabled(true);
        Button2->setEnabled(true);
        return;
    }

    // 6.  Each run has a log of its own.
    const QDateTime runStarted = QDateTime::currentDateTime();
    mRestore->clear();
    std::optional<fb::Error> failure;
    std::optional<BackupCheckResult> refused;
    bool tooLarge = false;
    bool started = false;
    addLine(QStringLiteral("**************** Начат процесс восстановления: ") +
            (net ? chosen : QDir::toNativeSeparators(chosen)) + QStringLiteral("****************"));
    addLine(QString());
    PrivateWorkFolder work;
    const QString &workFolder = work.path;
    bool workLeft = false;
    // Whether another took the name since it was seen free; whether this
    // run's job made a database at it.
    bool takenMeanwhile = false, jobMade = false;
    auto nameTaken = [&] {
        return net ? ServerNameTaken(session_.FIB_DB, serverFolder, FileNameOfAnyPath(RestoredFile))
                   : QFileInfo::exists(RestoredFile) || QFileInfo(RestoredFile).isSymLink();
    };
    {
        WaitCursor wait;
        // Only a whole backup goes to the server.
        addLine(QStringLiteral("Проверка файла резервной копии..."));
        try {
            const BackupCheckResult check = checkBackupAside(session_.FIB_DB, net, backupFile);
            if (check.whole()) {
                addLine(QStringLiteral("Файл резервной копии проверен: копия целая."));
            } else if (check.verdict == BackupCheckResult::ReadError) {
                failure = fb::Error(check.reason);
            } else {
                refused = check;
                addLine(check.reason);
            }
        } catch (const ServerFileTooLarge &e) {
            failure = e;
            tooLarge = true;
        } catch (const fb::Error &e) {
            failure = e;
        }
        if (failure)
            addLine(QStringLiteral("Файл резервной копии не удалось прочитать для проверки: ") + failure->message());
        addLine(QString());
        // The name is looked at again as the job starts: another session or
        // another computer may have taken it while the backup was checked,
        // and the server's engine would write through a link put there.
        if (!failure && !refused) {
            try {
                takenMeanwhile = nameTaken();
            } catch (const fb::Error &e) {
                failure = e;
            }
        }
        // The embedded engine writes the new file in a folder of this run's
        // own (see MakePrivateWorkFolder).
        QString engineFile = RestoredFile;
        if (!failure && !refused && !takenMeanwhile && !net) {
            if (!MakePrivateWorkFolder(localFolder, kWorkFolderPrefix, work))
                failure = fb::Error(QStringLiteral("Не удалось создать рабочую папку в ") +
                                    QDir::toNativeSeparators(localFolder));
            else
                engineFile = workFolder + QLatin1Char('/') + QFileInfo(RestoredFile).fileName();
        }
        if (!failure && !refused && !takenMeanwhile) {
            started = true;
            if (jobStarting)
                jobStarting();
            try {
                // Whatever mode the engine gives the file, and whenever, no
                // one else can reach it in the work folder; its mode is set
                // once the engine is done, before it leaves the folder.
                fb::restoreDatabase(
                    login, backupFile, engineFile, false,
                    [&](const QString &line) {
                        jobMade = jobMade || line.contains(QLatin1String(kCreatedLine));
                        addLine(line);
                    },
                    kRestorePageSize);
                if (!net) {
                    QString why;
                    if (!MakeOwnerOnly(engineFile))
                        throw fb::Error(QStringLiteral("Восстановленный файл не удалось сделать доступным только "
                                                       "владельцу: ") +
                                        QDir::toNativeSeparators(engineFile));
                    // Something that took the name while the engine worked
                    // stays as it is.
                    if (!MoveIntoPlace(engineFile, RestoredFile, why, takenMeanwhile))
                        throw fb::Error(QStringLiteral("Восстановленный файл не удалось поместить в %1: %2")
                                            .arg(shownTarget, why));
                }
                addLine(QString());
                addLine(QStringLiteral("**************** Восстановление закончено ****************"));
                addLine(QString());
                addLine(QStringLiteral("Обновленный файл базы данных: "));
                addLine(shownTarget);
                addLine(QString());
                Succeeded = true;
            } catch (const fb::Error &e) {
                addLine(e.message());
                failure = e;
            }
        }
        if (!workFolder.isEmpty() && !QDir(workFolder).removeRecursively())
            workLeft = true;
        work.release();
    }
    // A server that went away during the restore (stopped, or the network
    // lost) took the program's own connection with it: the program connects
    // again.
    bool lost = false, reconnected = false;
    QString leftOver, notKnownOurs;
    bool leftOverUncertain = false;
    if (failure) {
        if (net && (failure->connectionLost() || !connectionAlive(session_.FIB_DB))) {
            lost = true;
            addLine(QStringLiteral("Связь с сервером базы данных потеряна."));
            reconnected = reconnectSession();
            addLine(reconnected ? QStringLiteral("Программа подключилась к базе данных заново.")
                                : QStringLiteral("Подключиться к базе данных заново не удалось."));
        }
        // What a failed job made of the new file is no database, and goes.
        // Only a file the job itself made: the engine says it has made its
        // database ("created database") once the file is there.  A job that
        // never said so found the name taken (the engine's refusal says the
        // database or the file exists), or failed before it made anything,
        // as far as it is known: whatever lies at the name then stays.
        if (started && net && !jobMade) {
            std::optional<bool> there;
            if (session_.FIB_DB.connected()) {
                try {
                    there = ServerNameTaken(session_.FIB_DB, serverFolder, FileNameOfAnyPath(RestoredFile));
                } catch (const fb::Error &e) {
                    QZ_TRACE(e.message());
                }
            }
            const QString said = failure->message();
            if (!lost && there.value_or(false) &&
                (said.contains(QLatin1String("already exists"), Qt::CaseInsensitive) ||
                 said.contains(QLatin1String("File exists"), Qt::CaseInsensitive)))
                takenMeanwhile = true;
            else if (there.value_or(lost))
                notKnownOurs = RestoredFile;
        }
        if (started && net && jobMade) {
            // Whether it is there (unknown without a connection: then it is
            // dropped if it can be).
            std::optional<bool> listed;
            if (session_.FIB_DB.connected()) {
                try {
                    listed = ServerFileListed(session_.FIB_DB, serverFolder, FileNameOfAnyPath(RestoredFile));
                } catch (const fb::Error &e) {
                    QZ_TRACE(e.message());
                }
            }
            if (listed.value_or(true) && !RemoveUnfinishedServerRestore(session_.FIB_DB, login, serverFolder, RestoredFile)) {
                leftOver = RestoredFile;
                leftOverUncertain = !listed.has_value();
            }
        }
        if (!notKnownOurs.isEmpty())
            addLine(QStringLiteral("Файл на месте восстанавливаемой базы данных не удалён (не известно, создан ли он "
                                   "этим восстановлением): ") +
                    notKnownOurs);
        if (workLeft)
            leftOver = QDir::toNativeSeparators(workFolder);
        if (!leftOver.isEmpty())
            addLine((leftOverUncertain ? QStringLiteral("Незавершённый файл базы данных мог остаться на сервере: ")
                                       : QStringLiteral("Незавершённый файл базы данных не удалён: ")) +
                    leftOver);
    }

    if (takenMeanwhile)
        addLine(RestoreNameTakenText(net ? chosen : QDir::toNativeSeparators(chosen), shownTarget, started));

    // 7.
    LogFile = writeRunLog(localFolder, FileNameOfAnyPath(target), runStarted, mRestore->toPlainText().toUtf8());
    if (!LogFile.isEmpty()) {
        addLine(QStringLiteral("Журнал операций записан в файл: "));
        addLine(QDir::toNativeSeparators(LogFile));
        addLine(QString());
    }

    // The window serves another run (another backup, or this one again).
    Button1->setEnabled(true);
    Button2->setEnabled(true);
    const QString shownBackup = net ? chosen : QDir::toNativeSeparators(chosen);
    if (refused) {
        showEnd();
        dlg::error(RestoreRefusedText(shownBackup, refused->reason));
        return;
    }
    if (tooLarge) {
        showEnd();
        dlg::error(RestoreTooLargeText(shownBackup, backupFile));
        return;
    }
    if (takenMeanwhile) {
        showEnd();
        const QString text = RestoreNameTakenText(shownBackup, shownTarget, started);
        // The server's own words on its refusal.
        if (started)
            dlg::error(text + (net && failure ? EngineMessageDetail(failure->message()) : QString()));
        else
            dlg::warning(text);
        return;
    }
    if (!Succeeded) {
        showEnd();
        QStringList after;
        if (lost)
            after << (reconnected ? QStringLiteral("Программа подключилась к базе данных заново.")
                                  : QStringLiteral("Подключиться к базе данных заново не удалось: подключитесь через "
                                                   "пункт меню \"Настройки - Расположение базы данных\"."));
        if (!leftOver.isEmpty())
            after << (leftOverUncertain ? QStringLiteral("Незавершённый файл базы данных %1 мог остаться %2: удалите "
                                                         "его, если он там есть.")
                                        : QStringLiteral("Незавершённый файл базы данных %1 удалить не удалось (он %2): "
                                                         "удалите его."))
                         .arg(leftOver, net ? QStringLiteral("на сервере ") + login.host
                                            : QStringLiteral("на этом компьютере"));
        if (!notKnownOurs.isEmpty())
            after << QStringLiteral("На сервере %1 может быть файл %2, который программа не удаляла: не известно, "
                                    "создан ли он этим восстановлением (его мог создать и другой компьютер). Если это "
                                    "незавершённый файл этого восстановления, удалите его.")
                         .arg(login.host, notKnownOurs);
        dlg::error(RestoreFailureText(shownBackup, failure ? *failure : fb::Error(QString()), lost, after.join(u' '),
                                      net ? serverFolder : QDir::toNativeSeparators(localFolder)));
        return;
    }
    if (net) {
        // 8.
        const QString n = withoutExtension(FileNameOfAnyPath(RestoredFile));
        addLine(QStringLiteral("Для использования восстановленного файла базы данных необходимо:"));
        addLine(QStringLiteral("1) Закрыть программу и убедиться, что нет ни одного подключения к базе данных на других "
                               "компьютерах."));
        addLine(QStringLiteral("2) Остановить сервер Firebird (строго обязательно, иначе база данных может быть "
                               "повреждена!)"));
        addLine(QStringLiteral("    Это делает администратор сервера, в Debian - командой: systemctl stop firebird3.0"));
        addLine(QStringLiteral("3) Скопировать этот файл в папку базы данных на сервере (") + serverDbFolder +
                QStringLiteral("), сохранив владельца файла - пользователя firebird (например, командой cp -p)."));
        addLine(QStringLiteral("4) В файл databases.conf сервера Firebird (в Debian - /etc/firebird/3.0/databases.conf) "
                               "добавить строку: ") +
                n + QStringLiteral(" = ") + serverDbFolder + n + QStringLiteral(".fdb"));
        addLine(QStringLiteral("5) Запустить сервер Firebird (аналогично его остановке, как описано в пункте 2), в "
                               "Debian - командой: systemctl start firebird3.0"));
        addLine(QString());
    } else {
        // 9.
        addLine(QStringLiteral("Для использования восстановленного файла базы данных воспользуйтесь"));
        addLine(QStringLiteral("пунктом меню \"База данных - Открыть другую базу данных\""));
    }
    showEnd();
}

void TRestoreDBForm::showEnd()
{
    // The result is what the user reads last.
    mRestore->moveCursor(QTextCursor::End);
    mRestore->ensureCursorVisible();
}
