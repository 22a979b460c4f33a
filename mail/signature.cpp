/*
 * Imports a user's HTML signature from a file and shows a stored one. ImportHtmlSignature reads
 * the file with ReadHtmlFile and drops picture tags that cannot be stored. It rewrites the
 * remaining picture sources to numbered cid_signature: sources, uploads each picture into the
 * SignatureFolder with a SIGNATURE_FILES row, and only then stores the HTML in STAFFS; a failed
 * upload starts a new pass without that picture. SignatureShow goes the other way: it fetches the
 * rows' files into LocalSignatureFolder, points each numbered source at its local copy and hands
 * the page to the browser. pictureFile decides, for both the drop and the upload, which sources
 * are usable.
 */
#include "signature.h"

#include "cp1251.h"
#include "dbadmin.h"
#include "dbsession.h"
#include "globals.h"
#include "imagescan.h"
#include "serverfiles.h"
#include "tempcopies.h"
#include "trace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QUrl>

#include <stdexcept>

namespace {

// Both are matched literally: a picture is found only when written exactly as <img src=" with a
// double quote, and a source starting with the prefix counts as already stored.
const QString kMarker = QStringLiteral("<img src=\"");
const QString kSignaturePrefix = QStringLiteral("cid_signature:");

// A stored file name as a plain name inside a local folder: no folder part,
// no way up.
QString safeName(const QString &stored)
{
    QString n = FileNameOfAnyPath(stored);
    if (n.isEmpty() || n == QStringLiteral(".") || n == QStringLiteral(".."))
        n = QStringLiteral("file");
    return n;
}

// The local file a picture source names, relative sources taken from the
// HTML file's folder.  Empty with a reason when it names no regular picture
// file of this computer.
QString pictureFile(const QString &source, const QString &htmlFolder, QString &reason)
{
    QString path;
    const QUrl url(source);
    // A file: URL becomes its local path; any scheme of two or more letters (http, cid, data) is
    // refused, while a one-letter scheme, as QUrl reads the drive letter in "C:/a.png", falls to
    // the path branch.
    if (url.scheme().compare(QStringLiteral("file"), Qt::CaseInsensitive) == 0) {
        path = url.toLocalFile();
    } else if (url.scheme().size() > 1) {
        reason = QStringLiteral("не файл на этом компьютере");
        return QString();
    } else {
        path = QDir(htmlFolder).absoluteFilePath(source);
        // A relative source written percent-encoded, such as "my%20logo.png", is tried decoded
        // only when the raw name does not exist.
        if (!QFileInfo::exists(path) && source.contains(u'%'))
            path = QDir(htmlFolder).absoluteFilePath(QUrl::fromPercentEncoding(source.toUtf8()));
    }
    const QFileInfo fi(path);
    // An empty source resolves to the HTML folder itself, which exists, so it is caught here and
    // reported as not found rather than as not a file.
    if (source.isEmpty() || !fi.exists()) {
        reason = QStringLiteral("файл не найден");
        return QString();
    }
    if (!fi.isFile()) {
        reason = QStringLiteral("не файл");
        return QString();
    }
    QImageReader image(path);
    // The format is judged by the bytes, so a picture with a wrong extension is still accepted and
    // a non-picture named .png is not.
    image.setDecideFormatFromContent(true);
    if (!image.canRead()) {
        reason = QStringLiteral("файл не является рисунком");
        return QString();
    }
    return fi.absoluteFilePath();
}

// Takes out the pictures that the scan would handle and that cannot be
// stored: those naming no regular picture file and those already refused.
void dropUnusablePictures(QStringList &lines, const QString &htmlFolder, const QStringList &refused,
                          QStringList &leftOut)
{
    for (QString &line : lines) {
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = line.indexOf(kMarker, from);
            if (at < 0)
                break;
            const qsizetype start = at + kMarker.size();
            // The scan stops at a source already stored.
            if (line.mid(start, kSignaturePrefix.size()) == kSignaturePrefix)
                break;
            const qsizetype quote = line.indexOf(u'"', start);
            const QString source = line.mid(start, quote < 0 ? -1 : quote - start);
            QString reason;
            if (refused.contains(source))
                reason = QStringLiteral("не сохранен на сервере");
            else
                pictureFile(source, htmlFolder, reason);
            if (reason.isEmpty()) {
                // A usable picture stays, and the search goes on after its src, so the next <img
                // on the line is checked.
                from = start;
                continue;
            }
            const QString entry = (source.isEmpty() ? QStringLiteral("\"\"") : source) + QStringLiteral(" — ") + reason;
            // A refused source already got its entry, with the upload error, when it failed, so
            // only other sources add an entry here, each once.
            if (!leftOut.contains(entry) && !refused.contains(source))
                leftOut << entry;
            const qsizetype close = quote < 0 ? -1 : line.indexOf(u'>', quote);
            // The tag is cut from its start to the first > after the source, or to the end of the
            // line when either is missing: a<img src="x.png" alt="">b becomes ab. The search
            // restarts at the cut, where the following text now lies.
            line.remove(at, close < 0 ? line.size() - at : close + 1 - at);
            from = at;
        }
    }
}

// Empties the user's signature folder on the server and drops the user's
// rows; a file that cannot be deleted does not stop the rest.
void clearSignatureFiles(DbSession &session, int staffId, const QString &folder)
{
    QStringList paths;
    try {
        // When the folder cannot be listed no file is deleted, but the rows are still dropped
        // below.
        paths = ServerFileList(session.FIB_DB, folder, QStringLiteral("*.*"));
    } catch (const std::exception &e) {
        QZ_TRACE(QStringLiteral("signature folder not listed: ") + QString::fromUtf8(e.what()));
    }
    for (const QString &path : paths) {
        try {
            if (ServerFileExists(session.FIB_DB, path))
                ServerDeleteFile(session.FIB_DB, path);
        } catch (const std::exception &e) {
            QZ_TRACE(QStringLiteral("signature file not deleted: ") + QString::fromUtf8(e.what()));
        }
    }
    session.ExecSQLP(QStringLiteral("delete from SIGNATURE_FILES where ID_STAFF = ?"), {staffId});
}

}  // namespace

QString SignatureFolder(fb::Database &db, int staffId)
{
    const QString base = GetServerDatabaseFolder(db);
    // The separator follows the base: with a base ending in a backslash, staff 7 gives base + stem
    // + "_Files\Signatures\Staff_7\", otherwise the same with slashes.
    const QChar sep = base.endsWith(u'\\') ? u'\\' : u'/';
    return base + ServerFilesStem(DatabaseAlias) + QStringLiteral("_Files") + sep + QStringLiteral("Signatures") + sep +
           QStringLiteral("Staff_") + QString::number(staffId) + sep;
}

QString LocalSignatureFolder()
{
    return RunTempFolder() + QStringLiteral("/Signature");
}

bool ReadHtmlFile(const QString &path, QString &html)
{
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    static const QRegularExpression utf8(QStringLiteral("charset\\s*=\\s*[\"']?\\s*utf-?8"),
                                         QRegularExpression::CaseInsensitiveOption);
    // A byte-order mark wins and its three bytes are dropped. Otherwise a UTF-8 charset in the
    // first 4096 bytes decides, read as Latin-1 so that every byte maps to one character. Anything
    // else is read as Windows-1251.
    if (data.startsWith("\xEF\xBB\xBF"))
        html = QString::fromUtf8(data.mid(3));
    else if (utf8.match(QString::fromLatin1(data.left(4096))).hasMatch())
        html = QString::fromUtf8(data);
    else
        html = fromCp1251(data);
    return true;
}

TSignatureImport ImportHtmlSignature(DbSession &session, int staffId, const QString &htmlFile)
{
    TSignatureImport result;
    QString html;
    // Nothing is cleared or stored when the file cannot be read; Loaded stays false.
    if (!ReadHtmlFile(htmlFile, html))
        return result;
    result.Loaded = true;
    const QString htmlFolder = QFileInfo(htmlFile).absolutePath();
    const QString folder = SignatureFolder(session.FIB_DB, staffId);
    QStringList refused;
    // A picture whose upload fails is taken out and the rest stored again,
    // so that the numbers of the stored pictures stay those of the scan.
    for (;;) {
        // Each pass starts again from the file's HTML, so the rewriting of an earlier pass is not
        // carried over.
        QStringList lines = html.split(u'\n');
        dropUnusablePictures(lines, htmlFolder, refused, result.LeftOut);
        // The scan takes the sources not yet in stored form, in order, and rewrites the n-th to
        // cid_signature:IMAGEn in lines; that n is the one used for the file name and row below.
        const QStringList sources = ScanImageSources(
            lines, [](const QString &after) { return !after.startsWith(kSignaturePrefix); },
            [](int n, const QString &) { return QStringLiteral("cid_signature:IMAGE%1").arg(n); });
        // Every pass clears the user's files and rows first, so those of an earlier failed pass,
        // numbered differently, do not remain.
        clearSignatureFiles(session, staffId, folder);
        bool failed = false;
        for (int n = 1; n <= sources.size(); ++n) {
            QString reason;
            // The file is checked again: when it is no longer usable, local is empty, nothing is
            // uploaded, and pictureFile's reason is the one left out.
            const QString local = pictureFile(sources[n - 1], htmlFolder, reason);
            const QString name = QStringLiteral("cid_signature%1_").arg(n) + QFileInfo(local).fileName();
            const QString serverPath = folder + name;
            int size = 0;
            if (!local.isEmpty()) {
                try {
                    size = SaveFileToServer(session.FIB_DB, local, serverPath);
                    // A size of zero means the server stored nothing; the folder's refusal is
                    // asked for as the reason.
                    if (size == 0) {
                        reason = ServerFolderRefusal(session.FIB_DB);
                        if (reason.isEmpty())
                            reason = QStringLiteral("сервер не сохранил файл");
                    }
                } catch (const fb::Error &e) {
                    reason = e.message();
                } catch (const std::exception &e) {
                    reason = QString::fromUtf8(e.what());
                }
            }
            if (size == 0) {
                result.LeftOut << sources[n - 1] + QStringLiteral(" — ") + reason;
                refused << sources[n - 1];
                failed = true;
                // The remaining pictures are still uploaded in this pass, but the next pass clears
                // them and stores them again under their new numbers.
                continue;
            }
            // IMAGE_EMBEDED holds n, the number in the picture's rewritten source, which
            // SignatureShow matches to find the file.
            const int id =
                session.SelectStringP(QStringLiteral("select gen_id(SEQ_SIGNATURE_FILES, 1) from RDB$DATABASE"), {}).toInt();
            session.ExecSQLP(QStringLiteral("insert into SIGNATURE_FILES (ID_FILE, ID_STAFF, PATH, FILENAME, IMAGE_EMBEDED) "
                                            "values (?, ?, ?, ?, ?)"),
                             {id, staffId, serverPath, name, n});
        }
        // The refused sources are dropped before the next scan, so each failing pass has fewer
        // pictures to store.
        if (failed)
            continue;
        session.ExecSQLP(QStringLiteral("update STAFFS set SIGNATURE_HTML = ? where ID_STAFF = ?"),
                         {lines.join(u'\n'), staffId});
        result.Pictures = static_cast<int>(sources.size());
        return result;
    }
}

void SignatureShow(DbSession &session, int staffId, QTextBrowser *browser)
{
    // The Restore destructor gives the cursor back on every way out, an exception included.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    // 1. and 2.
    const QString page = ProgramFolder() + QStringLiteral("Signature.tmp");
    QFile::remove(page);
    QStringList lines =
        session.SelectStringP(QStringLiteral("select SIGNATURE_HTML from STAFFS where ID_STAFF = ?"), {staffId}).split(u'\n');
    // 3. The copies this run made there go (another run's stay).
    const QString folder = LocalSignatureFolder();
    if (QDir().mkpath(folder))
        RemoveTempCopiesIn(folder);
    // 4.
    auto files = session.NewDataSetP(QStringLiteral("select PATH, FILENAME, IMAGE_EMBEDED from SIGNATURE_FILES "
                                                    "where ID_STAFF = ? order by ID_FILE"),
                                     {staffId});
    files->open();
    // A file that cannot be fetched is only traced; its picture then points at a local file that
    // is missing.
    for (int r = 0; r < files->recordCount(); ++r) {
        try {
            LoadFileFromServer(session.FIB_DB, files->value(r, 0).toString(),
                               folder + u'/' + safeName(files->value(r, 1).toString()));
        } catch (const std::exception &e) {
            QZ_TRACE(QStringLiteral("signature file not fetched: ") + QString::fromUtf8(e.what()));
        }
    }
    // 5.
    try {
        ScanImageSources(
            lines, [](const QString &after) { return after.startsWith(kSignaturePrefix); },
            [&](int n, const QString &) {
                // Picture n gets the file URL of the row whose IMAGE_EMBEDED is n; with no such
                // row the source becomes the folder's URL, and no picture shows.
                for (int r = 0; r < files->recordCount(); ++r)
                    if (files->value(r, 2).toInt() == n)
                        return QUrl::fromLocalFile(folder + u'/' + safeName(files->value(r, 1).toString())).toString();
                return QUrl::fromLocalFile(folder).toString();
            });
    } catch (const std::range_error &e) {
        QZ_TRACE(QString::fromUtf8(e.what()));
    }
    // 6.
    const QString html = lines.join(u'\n');
    // The page holds the user's signature: the owner's alone.
    WriteOwnerOnlyFile(page, html.toUtf8());
    if (browser) {
        browser->setSearchPaths({folder});
        browser->setHtml(html);
    }
}
