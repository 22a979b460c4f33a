// Client attachments on the client card: files kept on the database server
// beside the database, one CLIENT_FILES row per file, local copies in this
// run's folder of the program folder's "Temp".
#include "attachments.h"

#include "dbadmin.h"
#include "desktopopener.h"
#include "dialogs.h"
#include "fileversion.h"
#include "longdbwork.h"
#include "globals.h"
#include "mainform.h"
#include "serverfiles.h"
#include "tempcopies.h"
#include "trace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QSaveFile>
#include <QSet>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>

namespace {

// Sets the override cursor on construction and restores it on destruction, so it comes back on
// every exit from the scope, including an exception that reportErrors catches outside.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Item data role under which each list row keeps its CLIENT_FILES.ID_FILE; delete, open and save
// locate the query row by this value.
constexpr int kFileIdRole = Qt::UserRole + 1;
// Server paths longer than this are refused before anything is written or inserted.
constexpr int kMaxStoredPath = kMaxStoredServerPath;  // CLIENT_FILES.PATH

// One column list shared by the select, insert and refresh statements, so their field order always
// matches.
const QString kColumns = QStringLiteral("ID_FILE, ID_CLIENT, ID_STAFF, PATH, FILENAME, SIZE, DATE_ADD, FILE_CHECKSUM, FILE_CHANGE");

// Day.month.year and 24-hour time, the form the list shows for DATE_ADD.
QString timestampText(const QDateTime &t)
{
    return t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

// Fetches the server file into its local copy; the copy is a plain data
// file (never executable), its owner's alone from its creation.
QString fetchAttachment(fb::Database &db, const QString &serverPath, const QString &storedName)
{
    // The local path is worked out first, so a stored name with no usable base name throws before
    // anything is fetched from the server.
    const QString local = AttachmentLocalPath(storedName);
    LoadFileFromServer(db, serverPath, local);
    return local;
}

// Copies a file through a temporary file beside the target, so that a
// failed copy leaves the target as it was.
bool copyFileOver(const QString &from, const QString &to, QString &error)
{
    // The source is opened before the QSaveFile, so a source that cannot be read leaves the target
    // untouched.
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        error = in.errorString();
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only at commit().
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly)) {
        error = out.errorString();
        return false;
    }
    QByteArray buf;
    // Reads 1 MiB (1 << 20 = 1,048,576 bytes) at a time; an empty read ends the loop both at end
    // of file and on a read error, hence the error check after it.
    while (!(buf = in.read(1 << 20)).isEmpty()) {
        // A short write discards the temporary file and leaves the target as it was.
        if (out.write(buf) != buf.size()) {
            error = out.errorString();
            out.cancelWriting();
            return false;
        }
    }
    // Tells a read error apart from end of file, since both end the loop with an empty buffer.
    if (in.error() != QFileDevice::NoError) {
        error = in.errorString();
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        error = out.errorString();
        return false;
    }
    // The new file gets owner read/write and read for group and others.
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

// Runs f and shows an fb::Error by its message and any other std::exception by its what() text;
// exceptions of other types pass on. The fb::Error handler comes first, so its own message is the
// one shown.
template <class F> void reportErrors(F &&f)
{
    try {
        f();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    } catch (const std::exception &e) {
        dlg::error(QString::fromUtf8(e.what()));
    }
}

}  // namespace

// ------------------------------------------------------------ helpers

qint64 AttachmentSizeKb(qint64 bytes)
{
    // Integer kilobytes with the remainder rounded half to even. Example: 1536 bytes gives q=1,
    // r=512, q odd, so 2; 2560 gives q=2, r=512, q even, so 2; 1500 gives r=476, so 1.
    qint64 q = bytes / 1024;
    const qint64 r = bytes % 1024;
    if (r > 512 || (r == 512 && (q % 2) == 1))
        ++q;
    // A zero result, from 0 to 512 bytes, is shown as 1 KB.
    return q == 0 ? 1 : q;
}

QString ClientFolderName(int clientId)
{
    // 42 gives "000042"; longer numbers such as 1234567 are kept whole, because rightJustified
    // does not truncate by default.
    return QString::number(clientId).rightJustified(6, QLatin1Char('0'));
}

QString AttachmentBaseName(const QString &storedName)
{
    const QString base = FileNameOfAnyPath(storedName);
    // These names would not name a file inside the copies folder, so callers get an empty string
    // and refuse them.
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..") || base.contains(QChar(0)))
        return QString();
    return base;
}

QString AttachmentCopiesFolder()
{
    return RunTempFolder() + QStringLiteral("/Attachments");
}

QString AttachmentLocalPath(const QString &storedName)
{
    const QString base = AttachmentBaseName(storedName);
    if (base.isEmpty())
        throw fb::Error(QStringLiteral("Недопустимое имя файла вложения: ") + storedName);
    // Each run has a folder of its own: two runs on one program folder never
    // share (or remove) each other's copies.  In it the copies have a
    // folder of their own, apart from the folders the run makes there
    // (the signature pictures', the letters'): an attachment may bear any
    // of their names.
    const QString folder = AttachmentCopiesFolder();
    QString why;
    // The copies folder is created with mode 0700 requested; on failure the reason from
    // MakeFolders goes into the error.
    if (!MakeFolders(folder, why, 0700))
        throw fb::Error(QStringLiteral("Ошибка создании директории %1: %2").arg(QDir::toNativeSeparators(folder), why));
    const QString path = folder + QLatin1Char('/') + base;
    const QFileInfo info(path);
    // The link test comes before exists() and isFile(), because those follow links and would judge
    // the target, or report a dangling link as absent.
    if (info.isSymLink()) {
        // Writing through a link would put the copy wherever it leads.
        if (!QFile::remove(path))
            throw fb::Error(QStringLiteral("Не удалось заменить файл ") + QDir::toNativeSeparators(path));
    } else if (info.exists() && !info.isFile()) {
        throw fb::Error(QStringLiteral("Не удалось записать файл ") + QDir::toNativeSeparators(path));
    }
    return path;
}

// ------------------------------------------------------------ the window's part

int TMainForm::CardClientId()
{
    // The update query is tried first; the first active, non-empty dataset with a non-null
    // ID_CLIENT wins. -1 means no client, and callers treat any id <= 0 as none.
    for (fb::DataSet *ds : {&QueryClients_Update, &QueryClients}) {
        if (!ds->active() || ds->isEmpty())
            continue;
        fb::Field *f = ds->findField(QStringLiteral("ID_CLIENT"));
        if (f && !f->isNull())
            return f->asInteger();
    }
    return -1;
}

QString TMainForm::ClientFilesFolder(int clientId)
{
    // The result ends with a separator: the add command appends the file name straight to it, and
    // DeleteClientServerFiles chops that last character.
    return ClientFilesFolderOf(GetServerDatabaseFolder(FIB_DB), ServerFilesStem(DatabaseAlias),
                               ClientFolderName(clientId));
}

void TMainForm::ConnectAttachmentCommands()
{
    Query_Client_FILES.objectName = QStringLiteral("Query_Client_FILES");
    // The list is this client's rows in ID_FILE order.
    Query_Client_FILES.setSelectSQL(QStringLiteral("select ") + kColumns +
                                    QStringLiteral(" from CLIENT_FILES where ID_CLIENT = :ID_CLIENT order by ID_FILE"));
    Query_Client_FILES.setInsertSQL(
        QStringLiteral("insert into CLIENT_FILES (") + kColumns +
        QStringLiteral(") values (:ID_FILE, :ID_CLIENT, :ID_STAFF, :PATH, :FILENAME, :SIZE, :DATE_ADD, "
                       ":FILE_CHECKSUM, :FILE_CHANGE)"));
    // Update, delete and refresh key on :OLD_ID_FILE, the row's ID_FILE as it was before editing.
    Query_Client_FILES.setUpdateSQL(QStringLiteral(
        "update CLIENT_FILES set ID_CLIENT = :ID_CLIENT, ID_STAFF = :ID_STAFF, PATH = :PATH, FILENAME = :FILENAME, "
        "SIZE = :SIZE, DATE_ADD = :DATE_ADD, FILE_CHECKSUM = :FILE_CHECKSUM, FILE_CHANGE = :FILE_CHANGE "
        "where ID_FILE = :OLD_ID_FILE"));
    Query_Client_FILES.setDeleteSQL(QStringLiteral("delete from CLIENT_FILES where ID_FILE = :OLD_ID_FILE"));
    Query_Client_FILES.setRefreshSQL(QStringLiteral("select ") + kColumns +
                                     QStringLiteral(" from CLIENT_FILES where ID_FILE = :OLD_ID_FILE"));
    // On insert ID_FILE is taken from SEQ_CLIENT_FILES; the add command reads it back after
    // post().
    Query_Client_FILES.setGenerator(QStringLiteral("ID_FILE"), QStringLiteral("SEQ_CLIENT_FILES"));
    // Reads go through ReadTransaction and writes through WriteTransaction; with auto-commit each
    // post() or remove() is committed at once.
    Query_Client_FILES.setTransaction(&ReadTransaction);
    Query_Client_FILES.setUpdateTransaction(&WriteTransaction);
    Query_Client_FILES.setAutoCommit(true);

    auto *list = controlAs<QTreeWidget>(QStringLiteral("ListBox_attach"));
    if (list) {
        list->setColumnCount(4);
        list->setHeaderLabels({QStringLiteral("Наименование"), QStringLiteral("Размер (kb)"), QStringLiteral("Дата"),
                               QStringLiteral("Ответственный")});
        const int widths[] = {260, 90, 140, 200};
        for (int i = 0; i < 4; ++i)
            list->setColumnWidth(i, widths[i]);
        list->setRootIsDecorated(false);
        // Single selection: every command acts on selectedItems().value(0).
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { SpeedButton_FileOpenClick(); });

        // The menu is parented to the window and registered in controls_ under its name, and its
        // item in actions_, like the form's other controls.
        auto *pm = new QMenu(this);
        pm->setObjectName(QStringLiteral("PopupMenu_ClientFiles"));
        controls_.insert(pm->objectName(), pm);
        QAction *save = pm->addAction(QStringLiteral("Сохранить как..."));
        save->setObjectName(QStringLiteral("MenuItem1"));
        actions_.insert(save->objectName(), save);
        connect(save, &QAction::triggered, this, [this] { MenuItem1Click(); });
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        // The requested point is in viewport coordinates, so it is mapped to global coordinates
        // before the popup.
        connect(list, &QWidget::customContextMenuRequested, this,
                [list, pm](const QPoint &p) { pm->popup(list->viewport()->mapToGlobal(p)); });
    }
    // The buttons are built only when SpeedButton_FileAdd does not exist yet, so a second call
    // adds no duplicates.
    if (QWidget *panel = control(QStringLiteral("Panel15")); panel && !control(QStringLiteral("SpeedButton_FileAdd"))) {
        auto *row = new QHBoxLayout;
        // Each button is parented to the panel, registered through named() and placed in the row.
        auto button = [&](const char *name, const QString &hint, std::function<void()> fn) {
            auto *b = new QToolButton(panel);
            b->setText(hint);
            b->setToolTip(hint);
            named(b, QString::fromLatin1(name));
            connect(b, &QToolButton::clicked, this, [fn] { fn(); });
            row->addWidget(b);
        };
        button("SpeedButton_FileAdd", QStringLiteral("Добавить файл"), [this] { SpeedButton_FileAddClick(); });
        button("SpeedButton_FileDelete", QStringLiteral("Удалить файл"), [this] { SpeedButton_FileDeleteClick(); });
        row->addStretch();
        // The row goes to the top of the panel only when the panel's layout is a box layout;
        // otherwise the buttons stay parented to the panel without a layout.
        if (auto *v = qobject_cast<QBoxLayout *>(panel->layout()))
            v->insertLayout(0, row);
        // "Удалить файл" is offered only while there is a file to delete.
        // The connections live with the button (the list's model may still
        // signal while the window is taken down).
        if (QWidget *del = control(QStringLiteral("SpeedButton_FileDelete")); list && del) {
            QAbstractItemModel *model = list->model();
            // Enabled only without RightReadOnly and with at least one row. It is run once at once
            // for the initial state, then on each row change; del is the connections' context, so
            // they end when the button goes.
            auto follow = [del, model] { del->setEnabled(!RightReadOnly && model->rowCount() > 0); };
            connect(model, &QAbstractItemModel::rowsInserted, del, follow);
            connect(model, &QAbstractItemModel::rowsRemoved, del, follow);
            connect(model, &QAbstractItemModel::modelReset, del, follow);
            follow();
        }
    }

    // The list follows the card while the attachments panel shows: on the
    // card's refresh and when its page comes on view.
    auto showing = [this] {
        QWidget *panel = control(QStringLiteral("Panel15"));
        if (!panel)
            return false;
        const int i = PageControl_Total_Cont_Dop_Attach->indexOf(panel);
        // True when the panel is the current page, or when it is not a page of that tab widget at
        // all (indexOf < 0).
        return i < 0 || PageControl_Total_Cont_Dop_Attach->currentIndex() == i;
    };
    // Each hook keeps the handler installed before it and calls it first, so earlier card-refresh
    // and client-delete handlers keep working.
    auto previousRefresh = onCardRefresh;
    onCardRefresh = [this, previousRefresh, showing](int id) {
        if (previousRefresh)
            previousRefresh(id);
        if (showing())
            reportErrors([this] { LoadClientFilesList(); });
    };
    // A page switch reloads the list only while the card is on view.
    connect(PageControl_Total_Cont_Dop_Attach, &QTabWidget::currentChanged, this, [this, showing] {
        if (showing() && CardOnView())
            reportErrors([this] { LoadClientFilesList(); });
    });
    auto previousDelete = onDeleteClientFiles;
    onDeleteClientFiles = [this, previousDelete](const QList<int> &ids) {
        if (previousDelete)
            previousDelete(ids);
        // Once the previous handler has run, the deleted clients' server files are removed.
        DeleteClientsServerFiles(ids);
    };
}

void TMainForm::SpeedButton_FileAddClick()
{
    // Permission is checked before anything else, and no client on the card (id <= 0) ends the
    // command silently.
    if (!CheckClientWriteAllowed())
        return;
    auto *list = controlAs<QTreeWidget>(QStringLiteral("ListBox_attach"));
    const int clientId = CardClientId();
    if (clientId <= 0)
        return;
    // 1.-2.
    const QString local = AskOpenFileName(this, QString(), QDir::homePath(), QStringLiteral("Все файлы (*.*)|*.*"));
    if (local.isEmpty())
        return;
    // Every step from here on runs inside reportErrors: a thrown error is shown, and WaitCursor's
    // destructor restores the cursor.
    reportErrors([&] {
        // 3.
        WaitCursor wait;
        // 4.
        const QString name = AttachmentBaseName(QFileInfo(local).fileName());
        if (name.isEmpty())
            throw fb::Error(QStringLiteral("Недопустимое имя файла: ") + local);
        const QString folder = ClientFilesFolder(clientId);
        const QString serverPath = folder + name;
        // A folder that leaves no room for a name is the database's path.
        if (folder.size() >= kMaxStoredPath)
            throw fb::Error(QStringLiteral("Путь к папке файлов клиента на сервере (%1) длиннее %2 символов, которые "
                                           "вмещает база данных: файлы к клиентам этой базы данных не прикрепляются. "
                                           "Чтобы они прикреплялись, переместите базу данных в папку с более "
                                           "коротким путём.")
                                .arg(folder)
                                .arg(kMaxStoredPath));
        // Example: with the folder 10 characters under the limit and a 12-character name, the path
        // is 2 over, and the message offers room for 10 characters.
        if (serverPath.size() > kMaxStoredPath)
            throw fb::Error(AttachmentPathTooLongText(name, GetServerDatabaseFolder(FIB_DB),
                                                      kMaxStoredPath - int(folder.size())));
        // 5.
        if (SaveFileToServer(FIB_DB, local, serverPath) == 0) {
            // Why, where it can be told: a folder the server's file
            // functions may not use.
            const QString refusal = ServerFolderRefusal(FIB_DB);
            dlg::error(QStringLiteral("Не удалось записать файл в базу данных!") +
                       (refusal.isEmpty() ? QString() : QLatin1Char('\n') + refusal));
            return;
        }
        // 6.
        const qint64 kb = AttachmentSizeKb(QFileInfo(local).size());
        // 7.
        QDateTime now;
        {
            // DATE_ADD is read from the server's clock, under the database mutex, through the
            // shared Query_tmp, which is closed before its SQL is replaced.
            std::lock_guard lock(FIB_DB.mutex());
            Query_tmp.close();
            Query_tmp.setSelectSQL(QStringLiteral("Select CURRENT_TIMESTAMP as curDate FROM RDB$DATABASE"));
            Query_tmp.open();
            now = Query_tmp.fieldByName(QStringLiteral("curDate")).asDateTime();
        }
        // 8.
        if (!Query_Client_FILES.active() || Query_Client_FILES.paramValue(QStringLiteral("ID_CLIENT")).toInt() != clientId) {
            Query_Client_FILES.close();
            Query_Client_FILES.setParam(QStringLiteral("ID_CLIENT"), clientId);
            Query_Client_FILES.open();
        }
        Query_Client_FILES.insert();
        Query_Client_FILES.fieldByName(QStringLiteral("ID_CLIENT")).setInteger(clientId);
        Query_Client_FILES.fieldByName(QStringLiteral("ID_STAFF")).setInteger(CurrentStaffId);
        Query_Client_FILES.fieldByName(QStringLiteral("DATE_ADD")).setDateTime(now);
        Query_Client_FILES.fieldByName(QStringLiteral("PATH")).setString(serverPath);
        Query_Client_FILES.fieldByName(QStringLiteral("FILENAME")).setString(name);
        Query_Client_FILES.fieldByName(QStringLiteral("SIZE")).setInteger(kb);
        Query_Client_FILES.fieldByName(QStringLiteral("FILE_CHECKSUM"))
            .setString(QString::number(FileCRC32(local), 16).toUpper());
        // A failed post cancels the pending insert, so the dataset is not left in insert mode; the
        // error is then rethrown to reportErrors. The file already written to the server remains
        // there.
        try {
            Query_Client_FILES.post();
        } catch (...) {
            Query_Client_FILES.cancel();
            throw;
        }
        // ID_FILE has its generated value only after post(), so it is read here.
        const QVariant fileId = Query_Client_FILES.fieldByName(QStringLiteral("ID_FILE")).value();
        // 9.
        Query_tmp.close();
        // 10.
        if (QTreeWidgetItem *item = AddFileListItem(local, QString::number(kb), timestampText(now), list))
            item->setData(0, kFileIdRole, fileId);
    });
}

void TMainForm::SpeedButton_FileDeleteClick()
{
    if (!CheckClientWriteAllowed())
        return;
    auto *list = controlAs<QTreeWidget>(QStringLiteral("ListBox_attach"));
    reportErrors([&] {
        // 1.-3.
        if (!list || list->topLevelItemCount() == 0)
            return;
        QTreeWidgetItem *item = list->selectedItems().value(0);
        if (!item) {
            dlg::information(QStringLiteral("Выберите файл, который необходимо удалить"));
            return;
        }
        if (!dlg::yesNo(QStringLiteral("Вы уверены, что хотите удалить файл из списка прикрепленных файлов?")))
            return;
        // 4.-8.
        WaitCursor wait;
        // When the item's ID cannot be located in the open query, only the list item is removed
        // and the server is left alone; the reload at the end then rebuilds the list from the
        // database.
        const QVariant fileId = item->data(0, kFileIdRole);
        if (Query_Client_FILES.active() && fileId.isValid() &&
            Query_Client_FILES.locate(QStringLiteral("ID_FILE"), {fileId})) {
            const QString path = Query_Client_FILES.fieldByName(QStringLiteral("PATH")).asString();
            // Another row of the same name shares the server file: it stays.
            const int sharing = SelectRowP(QStringLiteral("select count(*) from CLIENT_FILES where PATH = ? and ID_FILE <> ?"),
                                           {path, fileId})
                                    .toInt();
            if (sharing == 0 && ServerFileExists(FIB_DB, path)) {
                const bool deleted = ServerDeleteFile(FIB_DB, path);
                QZ_TRACE(path + QStringLiteral("\ndelete result ") + QString::number(deleted ? 1 : 0));
            }
            const QString name = Query_Client_FILES.fieldByName(QStringLiteral("FILENAME")).asString();
            // With auto-commit on, the delete of the row is committed here.
            Query_Client_FILES.remove();
            // Its local copy goes with it.
            if (!AttachmentBaseName(name).isEmpty())
                RemoveTempCopy(AttachmentCopiesFolder() + QLatin1Char('/') + AttachmentBaseName(name));
        }
        // Deleting the item takes it out of the tree, which fires rowsRemoved and so updates the
        // delete button's state.
        delete item;
    });
    // 9.
    reportErrors([this] { LoadClientFilesList(); });
}

void TMainForm::SpeedButton_FileOpenClick()
{
    auto *list = controlAs<QTreeWidget>(QStringLiteral("ListBox_attach"));
    QTreeWidgetItem *item = list ? list->selectedItems().value(0) : nullptr;
    if (!item)
        return;
    QString local;
    reportErrors([&] {
        WaitCursor wait;
        const QVariant fileId = item->data(0, kFileIdRole);
        // A row that cannot be located throws; reportErrors shows the error and local stays empty,
        // so nothing is opened.
        if (!Query_Client_FILES.active() || !Query_Client_FILES.locate(QStringLiteral("ID_FILE"), {fileId}))
            throw fb::Error(QStringLiteral("Файл не найден в списке прикрепленных файлов"));
        // The file is fetched from the server into the copies folder each time it is opened.
        local = fetchAttachment(FIB_DB, Query_Client_FILES.fieldByName(QStringLiteral("PATH")).asString(),
                                Query_Client_FILES.fieldByName(QStringLiteral("FILENAME")).asString());
    });
    if (local.isEmpty())
        return;
    // An opener that opens nothing (none started, or one that ends with an
    // error) leaves the user told where the copy is.
    OpenExistingFile(local, QStringLiteral("Не могу выполнить файл!"));
}

void TMainForm::MenuItem1Click()
{
    auto *list = controlAs<QTreeWidget>(QStringLiteral("ListBox_attach"));
    QTreeWidgetItem *item = list ? list->selectedItems().value(0) : nullptr;
    if (!item)
        return;
    // 1.
    QString local, name;
    reportErrors([&] {
        WaitCursor wait;
        const QVariant fileId = item->data(0, kFileIdRole);
        if (!Query_Client_FILES.active() || !Query_Client_FILES.locate(QStringLiteral("ID_FILE"), {fileId}))
            throw fb::Error(QStringLiteral("Файл не найден в списке прикрепленных файлов"));
        // The base name also serves as the name suggested in the save dialog.
        name = AttachmentBaseName(Query_Client_FILES.fieldByName(QStringLiteral("FILENAME")).asString());
        local = fetchAttachment(FIB_DB, Query_Client_FILES.fieldByName(QStringLiteral("PATH")).asString(), name);
    });
    if (local.isEmpty())
        return;
    // 2.
    const QString target = AskSaveFileName(this, QStringLiteral("Сохранить как"), name, QStringLiteral("вложение (*.*)|*.*"));
    if (target.isEmpty())
        return;
    // 3.
    if (QFileInfo::exists(target) &&
        dlg::show(dlg::Kind::YesNo, QStringLiteral("Копирование"),
                  QStringLiteral("Файл с таким названием уже существует. Переписать поверх?")) != dlg::Answer::Yes)
        return;
    QString error;
    // The copy goes through copyFileOver, so a failed save leaves an existing target as it was.
    if (!copyFileOver(local, target, error))
        dlg::error(QStringLiteral("Не удалось сохранить файл ") + QDir::toNativeSeparators(target) +
                   QStringLiteral(": ") + error);
}

void TMainForm::LoadClientFilesList()
{
    auto *list = controlAs<QTreeWidget>(QStringLiteral("ListBox_attach"));
    if (!list)
        return;
    // 1.
    list->clear();
    const int clientId = CardClientId();
    if (clientId <= 0 || !FIB_DB.connected()) {
        // Closing the query makes the other commands' active() checks fail until a client's list
        // is loaded.
        Query_Client_FILES.close();
        return;
    }
    // 2.-3.
    Query_Client_FILES.close();
    Query_Client_FILES.setParam(QStringLiteral("ID_CLIENT"), clientId);
    Query_Client_FILES.open();
    // Field indexes are looked up once, and the values are then read by row and column.
    const int cId = Query_Client_FILES.fieldIndex(QStringLiteral("ID_FILE"));
    const int cPath = Query_Client_FILES.fieldIndex(QStringLiteral("PATH"));
    const int cName = Query_Client_FILES.fieldIndex(QStringLiteral("FILENAME"));
    const int cSize = Query_Client_FILES.fieldIndex(QStringLiteral("SIZE"));
    const int cDate = Query_Client_FILES.fieldIndex(QStringLiteral("DATE_ADD"));
    for (int r = 0; r < Query_Client_FILES.recordCount(); ++r) {
        const QString stored = Query_Client_FILES.value(r, cName).toString();
        QString local;
        try {
            // Listing fetches every row's file into its local copy.
            local = fetchAttachment(FIB_DB, Query_Client_FILES.value(r, cPath).toString(), stored);
        } catch (const fb::Error &e) {
            // The row is listed also when its file cannot be fetched.
            QZ_TRACE(e.message());
            // The fallback label is the base name, or the stored name as it stands when it has no
            // base name.
            local = AttachmentBaseName(stored).isEmpty() ? stored : AttachmentBaseName(stored);
        }
        const QVariant size = Query_Client_FILES.value(r, cSize);
        const QVariant date = Query_Client_FILES.value(r, cDate);
        // A null size or date is shown as an empty cell.
        if (QTreeWidgetItem *item = AddFileListItem(local, size.isNull() ? QString() : size.toString(),
                                                    date.isNull() ? QString() : timestampText(date.toDateTime()), list))
            item->setData(0, kFileIdRole, Query_Client_FILES.value(r, cId));
    }
    // 4.
    Query_tmp.close();
}

namespace {

// Deletes every file of a client's server folder (given without its
// trailing separator); the folder stays.
void deleteFolderFiles(fb::Database &db, const QString &folder)
{
    // Every "*.*" entry listed in the folder is deleted if it still exists; each result is traced,
    // and a failure does not stop the loop.
    for (const QString &line : ServerFileList(db, folder, QStringLiteral("*.*"))) {
        const bool deleted = ServerFileExists(db, line) && ServerDeleteFile(db, line);
        QZ_TRACE(line + QStringLiteral("\ndelete result ") + QString::number(deleted ? 1 : 0));
    }
}

}  // namespace

void TMainForm::DeleteClientServerFiles(int clientId)
{
    QString folder = ClientFilesFolder(clientId);
    // Drops the trailing separator that ClientFilesFolder ends with.
    folder.chop(1);
    deleteFolderFiles(FIB_DB, folder);
}

void TMainForm::DeleteClientsServerFiles(const QList<int> &clientIds)
{
    // An empty id list starts no long work.
    if (clientIds.isEmpty())
        return;
    const QString filesFolder = ServerFilesStem(DatabaseAlias) + QStringLiteral("_Files\\Clients_Files");
    // The work has clients + 1 steps: one for the folder listing and one per client.
    RunLongDbWork(
        this, FIB_DB, {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"},
        QStringLiteral("Удаление файлов клиентов"), static_cast<int>(clientIds.size()) + 1,
        [clientIds, filesFolder](fb::Database &db, fb::Transaction &tr, const LongDbWorkStep &step) -> qint64 {
            // The work's transaction is made the database's default, and Reset puts nullptr back
            // on every exit from the lambda.
            db.setDefaultTransaction(&tr);
            struct Reset {
                fb::Database &db;
                ~Reset() { db.setDefaultTransaction(nullptr); }
            } reset{db};
            const QString base = GetServerDatabaseFolder(db);
            const QString clientsFolder = base + filesFolder;
            // The clients' folders, listed once: a client that never had a
            // file has none.  A server module that lists no folders (an
            // older one) leaves each client's folder to be listed.
            std::optional<QSet<QString>> present;
            // A first listing of the database folder shows whether the server module can list
            // folders at all. When it can, present holds the client folder names, and a missing
            // Clients_Files folder gives an empty set, so no client is cleared.
            if (ServerFolderList(db, base, QStringLiteral("*"))) {
                present.emplace();
                for (const QString &path : ServerFolderList(db, clientsFolder, QStringLiteral("*")).value_or(QStringList()))
                    present->insert(FileNameOfAnyPath(path));
            } else {
                QZ_TRACE(QStringLiteral("the server's file module lists no folders: each client's folder is listed"));
            }
            step();
            qint64 cleared = 0;
            for (int id : clientIds) {
                const QString name = ClientFolderName(id);
                // Without present, every client's folder is listed and cleared.
                if (!present || present->contains(name)) {
                    deleteFolderFiles(db, clientsFolder + u'\\' + name);
                    ++cleared;
                }
                step();
            }
            // The result counts the client folders that were processed.
            return cleared;
        });
}
