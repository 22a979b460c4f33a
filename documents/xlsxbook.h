// A one-sheet ".xlsx" workbook written row by row (libxlsxwriter in its
// constant-memory mode): text, number, date and time cells, optional thin
// or medium borders, column widths.  The workbook is built under a
// temporary name beside the target and renamed over it only when it is
// complete, so a failed write leaves no partial file and keeps an older
// file of the same name.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>

#include <memory>
#include <stdexcept>
#include <vector>

// A workbook that could not be written; the text is for the user.
class XlsxError : public std::runtime_error {
public:
    explicit XlsxError(const QString &msg) : std::runtime_error(msg.toStdString()), msg_(msg) {}
    QString message() const { return msg_; }

private:
    QString msg_;
};

class XlsxSheetWriter {
public:
    enum class Border { None, Thin, Medium };
    // Rows a sheet can hold.
    static constexpr int MaxRows = 1048576;
    static constexpr int MaxTextLength = 32767;

    // Starts the workbook for the target path (nothing is written there
    // before finish()).  Throws XlsxError when the folder cannot take it.
    explicit XlsxSheetWriter(const QString &targetPath, const QString &sheetName = QStringLiteral("Лист1"));
    ~XlsxSheetWriter();  // an unfinished workbook is discarded
    XlsxSheetWriter(const XlsxSheetWriter &) = delete;
    XlsxSheetWriter &operator=(const XlsxSheetWriter &) = delete;

    // Rows and columns from 0; rows in ascending order.
    void writeText(int row, int col, const QString &text, Border b = Border::None);
    void writeNumber(int row, int col, double v, Border b = Border::None);
    void writeDate(int row, int col, const QDate &d, Border b = Border::None);
    void writeDateTime(int row, int col, const QDateTime &dt, Border b = Border::None);
    void writeTime(int row, int col, const QTime &t, Border b = Border::None);
    // An empty cell; with no border nothing is written.
    void writeBlank(int row, int col, Border b = Border::None);
    // By the value's type: numbers, dates, times and date-times as such,
    // everything else as text; null as an empty cell.
    void writeValue(int row, int col, const QVariant &v, Border b = Border::None);

    // Width in characters of the default font.
    void setColumnWidth(int col, double chars);

    // Completes the file and moves it to the target path.  Throws XlsxError.
    void finish();
    QString targetPath() const { return target_; }

    // The text that the sheet can hold: characters XML refuses are dropped,
    // the length is cut to MaxTextLength.
    static QString cellText(const QString &text);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString target_;
    void check(int err, int row, int col);
};

// Width in characters that fits the text (longest line), within limits.
double XlsxFitWidth(const QString &text);
