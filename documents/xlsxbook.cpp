#include "xlsxbook.h"
#include "termsignals.h"
#include "docx.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <locale.h>
#include <sys/stat.h>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <xlsxwriter.h>

namespace {

// libxlsxwriter prints numbers with the C library, which follows the
// process's numeric locale: each call runs with the C locale on this thread
// only, so the sheet always holds a point as the decimal separator.
class CNumericLocale {
public:
    CNumericLocale()
    {
        static locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
        old_ = uselocale(c);
    }
    ~CNumericLocale() { uselocale(old_); }

private:
    locale_t old_;
};

bool validXmlChar(char32_t c)
{
    if (c == 0x9 || c == 0xA || c == 0xD)
        return true;
    if (c < 0x20)
        return false;
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    return c != 0xFFFE && c != 0xFFFF;
}

// A spreadsheet keeps a date as a day count from 1900 whose first two
// months are counted with a 29 February 1900 that never was: readers differ
// on those days and nothing before 1900 can be held.  Such dates (and those
// past the year 9999) go into the sheet as text in the cell's date format.
bool sheetHoldsDate(const QDate &d)
{
    return d >= QDate(1900, 3, 1) && d.year() <= 9999;
}

}  // namespace

struct XlsxSheetWriter::Impl {
    lxw_workbook *wb = nullptr;
    lxw_worksheet *ws = nullptr;
    QString tempPath;
    bool finished = false;
    // Formats by kind and border (created when first used).
    enum Kind { General, Integer, Date, DateTime, Time, KindCount };
    lxw_format *formats[KindCount][3] = {};

    lxw_format *format(Kind k, Border b)
    {
        const int bi = static_cast<int>(b);
        if (k == General && b == Border::None)
            return nullptr;
        lxw_format *&f = formats[k][bi];
        if (!f) {
            CNumericLocale loc;
            f = workbook_add_format(wb);
            switch (k) {
            case Integer: format_set_num_format(f, "0"); break;
            case Date: format_set_num_format(f, "dd.mm.yyyy"); break;
            case DateTime: format_set_num_format(f, "dd.mm.yyyy hh:mm:ss"); break;
            case Time: format_set_num_format(f, "hh:mm:ss"); break;
            default: break;
            }
            if (b != Border::None)
                format_set_border(f, b == Border::Thin ? LXW_BORDER_THIN : LXW_BORDER_MEDIUM);
        }
        return f;
    }
};

namespace {

// The workbooks being written: a run ended by force removes their
// unfinished files.
std::mutex g_unfinishedMutex;
std::set<std::string> &unfinished()
{
    static std::set<std::string> files;
    return files;
}

void removeUnfinished()
{
    std::lock_guard lock(g_unfinishedMutex);
    for (const std::string &f : unfinished())
        std::remove(f.c_str());
    unfinished().clear();
}

void noteUnfinished(const QString &path, bool writing)
{
    static std::once_flag cleanup;
    std::call_once(cleanup, [] { AddForcedEndCleanup(&removeUnfinished); });
    std::lock_guard lock(g_unfinishedMutex);
    const std::string name = QFile::encodeName(path).toStdString();
    if (writing)
        unfinished().insert(name);
    else
        unfinished().erase(name);
}

}  // namespace

XlsxSheetWriter::XlsxSheetWriter(const QString &targetPath, const QString &sheetName)
    : d(std::make_unique<Impl>()), target_(targetPath)
{
    const QFileInfo fi(targetPath);
    // Reserve a unique name beside the target: the finished workbook is
    // renamed over the target in one step.
    QTemporaryFile reserve(fi.absolutePath() + "/.~" + fi.completeBaseName() + ".XXXXXX.tmp");
    reserve.setAutoRemove(false);
    if (!reserve.open())
        throw XlsxError(QStringLiteral("Невозможно создать файл %1: %2")
                            .arg(QDir::toNativeSeparators(targetPath), reserve.errorString()));
    d->tempPath = reserve.fileName();
    reserve.close();
    noteUnfinished(d->tempPath, true);
    lxw_workbook_options opts = {};
    opts.constant_memory = LXW_TRUE;
    CNumericLocale loc;
    const QByteArray path = QFile::encodeName(d->tempPath);
    d->wb = workbook_new_opt(path.constData(), &opts);
    if (d->wb)
        d->ws = workbook_add_worksheet(d->wb, sheetName.toUtf8().constData());
    if (!d->wb || !d->ws) {
        noteUnfinished(d->tempPath, false);
        QFile::remove(d->tempPath);
        throw XlsxError(QStringLiteral("Невозможно создать файл %1").arg(QDir::toNativeSeparators(targetPath)));
    }
}

XlsxSheetWriter::~XlsxSheetWriter()
{
    if (!d->finished) {
        if (d->wb) {
            // Freeing the workbook needs a close; its output goes to the
            // temporary name, which is removed.
            CNumericLocale loc;
            workbook_close(d->wb);
        }
        QFile::remove(d->tempPath);
        noteUnfinished(d->tempPath, false);
    }
}

void XlsxSheetWriter::check(int err, int row, int col)
{
    if (err != LXW_NO_ERROR)
        throw XlsxError(QStringLiteral("Ошибка записи ячейки (%1, %2) в файл %3: %4")
                            .arg(row + 1)
                            .arg(col + 1)
                            .arg(QDir::toNativeSeparators(target_), QString::fromUtf8(lxw_strerror(lxw_error(err)))));
}

QString XlsxSheetWriter::cellText(const QString &text)
{
    // Most texts are short and clean: handed back as they are.
    bool clean = text.size() * 3 <= MaxTextLength;
    for (qsizetype i = 0; clean && i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        clean = c >= 0x20 ? (c < 0xD800 || (c > 0xDFFF && c < 0xFFFE)) : (c == 0x9 || c == 0xA || c == 0xD);
    }
    if (clean)
        return text;
    QString out;
    out.reserve(text.size());
    int bytes = 0;
    for (char32_t c : text.toUcs4()) {
        if (!validXmlChar(c))
            continue;
        const int n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + n > MaxTextLength)
            break;
        bytes += n;
        if (c >= 0x10000)
            out += QString::fromUcs4(&c, 1);
        else
            out += QChar(static_cast<char16_t>(c));
    }
    return out;
}

void XlsxSheetWriter::writeText(int row, int col, const QString &text, Border b)
{
    if (text.isEmpty()) {
        writeBlank(row, col, b);
        return;
    }
    CNumericLocale loc;
    const QByteArray u = cellText(text).toUtf8();
    check(worksheet_write_string(d->ws, row, col, u.constData(), d->format(Impl::General, b)), row, col);
}

void XlsxSheetWriter::writeNumber(int row, int col, double v, Border b)
{
    if (!std::isfinite(v)) {
        writeBlank(row, col, b);
        return;
    }
    // Whole numbers of up to 15 digits (a taxpayer number) show every digit.
    const bool whole = v == std::floor(v) && std::fabs(v) >= 1e11 && std::fabs(v) < 1e15;
    CNumericLocale loc;
    check(worksheet_write_number(d->ws, row, col, v, d->format(whole ? Impl::Integer : Impl::General, b)), row, col);
}

void XlsxSheetWriter::writeDate(int row, int col, const QDate &dt, Border b)
{
    if (!dt.isValid()) {
        writeBlank(row, col, b);
        return;
    }
    if (!sheetHoldsDate(dt)) {
        writeText(row, col, dt.toString(QStringLiteral("dd.MM.yyyy")), b);
        return;
    }
    lxw_datetime x = {dt.year(), dt.month(), dt.day(), 0, 0, 0.0};
    CNumericLocale loc;
    check(worksheet_write_datetime(d->ws, row, col, &x, d->format(Impl::Date, b)), row, col);
}

void XlsxSheetWriter::writeDateTime(int row, int col, const QDateTime &v, Border b)
{
    if (!v.isValid()) {
        writeBlank(row, col, b);
        return;
    }
    const QDate dt = v.date();
    const QTime t = v.time();
    if (!sheetHoldsDate(dt)) {
        writeText(row, col, v.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")), b);
        return;
    }
    lxw_datetime x = {dt.year(), dt.month(), dt.day(), t.hour(), t.minute(), t.second() + t.msec() / 1000.0};
    CNumericLocale loc;
    check(worksheet_write_datetime(d->ws, row, col, &x, d->format(Impl::DateTime, b)), row, col);
}

void XlsxSheetWriter::writeTime(int row, int col, const QTime &t, Border b)
{
    if (!t.isValid()) {
        writeBlank(row, col, b);
        return;
    }
    lxw_datetime x = {0, 0, 0, t.hour(), t.minute(), t.second() + t.msec() / 1000.0};
    CNumericLocale loc;
    check(worksheet_write_datetime(d->ws, row, col, &x, d->format(Impl::Time, b)), row, col);
}

void XlsxSheetWriter::writeBlank(int row, int col, Border b)
{
    if (b == Border::None)
        return;
    CNumericLocale loc;
    check(worksheet_write_blank(d->ws, row, col, d->format(Impl::General, b)), row, col);
}

void XlsxSheetWriter::writeValue(int row, int col, const QVariant &v, Border b)
{
    if (v.isNull() || !v.isValid()) {
        writeBlank(row, col, b);
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        writeNumber(row, col, v.toDouble(), b);
        return;
    case QMetaType::Bool:
        writeNumber(row, col, v.toBool() ? 1 : 0, b);
        return;
    case QMetaType::QDate:
        writeDate(row, col, v.toDate(), b);
        return;
    case QMetaType::QDateTime:
        writeDateTime(row, col, v.toDateTime(), b);
        return;
    case QMetaType::QTime:
        writeTime(row, col, v.toTime(), b);
        return;
    case QMetaType::QByteArray:
        writeBlank(row, col, b);  // binary data has no cell form
        return;
    default:
        writeText(row, col, v.toString(), b);
    }
}

void XlsxSheetWriter::setColumnWidth(int col, double chars)
{
    CNumericLocale loc;
    check(worksheet_set_column(d->ws, col, col, chars, nullptr), 0, col);
}

void XlsxSheetWriter::finish()
{
    if (d->finished)
        return;
    d->finished = true;
    lxw_error err;
    int sys = 0;
    {
        CNumericLocale loc;
        errno = 0;
        err = workbook_close(d->wb);
        sys = errno;
    }
    d->wb = nullptr;
    if (err != LXW_NO_ERROR) {
        QFile::remove(d->tempPath);
        noteUnfinished(d->tempPath, false);
        // The writer names only its own step; a reason of the system's that
        // a user can act on (a full disk) is named with the folder.
        if (sys == ENOSPC || sys == EDQUOT || sys == EFBIG || sys == EIO || sys == EROFS)
            throw XlsxError(DocxWriteFailureText(target_, sys));
        throw XlsxError(QStringLiteral("Ошибка записи файла %1: %2")
                            .arg(QDir::toNativeSeparators(target_), QString::fromUtf8(lxw_strerror(err))));
    }
    const QByteArray from = QFile::encodeName(d->tempPath), to = QFile::encodeName(target_);
    if (std::rename(from.constData(), to.constData()) != 0) {
        const QString why = QString::fromLocal8Bit(strerror(errno));
        QFile::remove(d->tempPath);
        noteUnfinished(d->tempPath, false);
        throw XlsxError(
            QStringLiteral("Невозможно записать файл %1: %2").arg(QDir::toNativeSeparators(target_), why));
    }
    noteUnfinished(d->tempPath, false);
    // The reserved name was private (0600); the document gets the mode a
    // new file gets under the process's mask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(to.constData(), 0666 & ~mask);
}

double XlsxFitWidth(const QString &text)
{
    qsizetype longest = 0;
    for (const QStringView line : QStringView(text).split(u'\n'))
        longest = std::max(longest, line.size());
    return std::clamp(static_cast<double>(longest) + 2.0, 4.0, 80.0);
}
