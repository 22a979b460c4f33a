// The row processing of the client import: each line of a delimited file
// becomes a client, found duplicates are skipped, overwritten or asked
// about, and the reference values a row names are found or added.
//
// One run reads every reference table it needs once and keeps it in memory,
// gaining the rows the run adds, and builds its duplicate index over the
// clients once; every value reaches the database as a bound parameter.
#pragma once

#include "importfields.h"

#include <QDate>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>

class DbSession;

// The choices of the import window.
struct ImportSettings {
    QString delimiter;
    std::array<int, 60> columnMap{};  // slot -> zero-based column, -1 = not mapped
    bool firstRowIsData = false;
    bool autoUniqueNumber = true;
    bool matchAnyField = true;
    bool matchNameCityAddress = true;
    enum class Policy { Skip, Replace, Ask } policy = Policy::Skip;

    ImportSettings() { columnMap.fill(-1); }
    // From the program-wide hand-over variables.
    static ImportSettings FromGlobals();
};

// A line the run could not import, or imported with a remark.
struct ImportIssue {
    int line = 0;
    QString text;
};

// The import file could not be opened or read.
class ImportFileError : public std::runtime_error {
public:
    explicit ImportFileError(const QString &msg) : std::runtime_error(msg.toStdString()), msg_(msg) {}
    QString message() const { return msg_; }

private:
    QString msg_;
};

// Reads a file of single-byte Windows-1251 text line by line.  A line ends
// at a line feed; a carriage return before it is dropped.
class ImportFileReader {
public:
    explicit ImportFileReader(const QString &path);
    ~ImportFileReader();
    // False at the end of the file; throws ImportFileError when it cannot
    // be read.
    bool readLine(QString &line);
    // The number of lines of the file (blank ones included).
    static int CountLines(const QString &path);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

class TClientImporter {
public:
    TClientImporter(DbSession &session, const ImportSettings &settings);
    ~TClientImporter();

    // The question of the ask policy; true overwrites the existing client.
    // Default: a yes/no box titled "Подтверждение".
    std::function<bool(const QString &question)> askReplace;

    // Reads the clients into the duplicate index and prepares the
    // statements.  Database errors propagate.
    void Open();
    // Makes room in the duplicate index for that many more rows.
    void Reserve(int rows);

    // One line of the file, numbered from 1.  Returns true when the line was
    // taken as a row (the progress bar advances), false for a title line or
    // a blank line.
    bool ProcessLine(int lineNo, const QString &line);

    // One row: the 59 values in slot order (index slot - 1).
    void SetCONCFields(QStringList values, int lineNo = 0);

    int Added() const { return added_; }
    int Replaced() const { return replaced_; }
    int Skipped() const { return skipped_; }
    // Rows left out because of their values or a refused write.
    const QList<ImportIssue> &Refused() const { return refused_; }
    // Rows imported with a remark (fewer columns than the mapping uses).
    const QList<ImportIssue> &Remarks() const { return remarks_; }

    // Lower-cases the Latin letters A to Z only.
    static QString LowerLatin(QString text);
    // A number as the program writes it: optional sign, digits and one
    // decimal separator ("," or "."), optional exponent.
    static bool ParseNumber(const QString &text, double *out);
    static bool ParseNumber(QStringView text, double *out);
    // A date d.M.yyyy (or yy), or yyyy-MM-dd.
    static bool ParseDate(const QString &text, QDate *out);
    static bool ParseDate(QStringView text, QDate *out);

private:
    // One row as views (slot order, index slot - 1); the row is trimmed and
    // cut in place.
    using RowValues = std::array<QStringView, ImportFieldCount>;
    void SetRow(RowValues &values, int lineNo);

    struct Impl;
    std::unique_ptr<Impl> d;
    int added_ = 0, replaced_ = 0, skipped_ = 0;
    QList<ImportIssue> refused_, remarks_;
};

// Walks the file through the importer.  total receives the number of lines
// before the first one is processed; step is called for every line taken as
// a row; afterLine after every line (also a skipped one) and returns true to
// stop the run.  Returns false when the run was stopped.
struct ImportRunHooks {
    std::function<void(int total)> start;
    std::function<void()> step;
    std::function<bool(int lineNo)> afterLine;
};
bool RunClientImport(TClientImporter &importer, const QString &path, const ImportRunHooks &hooks);

// Window messages during a run are let through after a line once this much
// time has passed since they last were: a click on the stop button is
// answered as promptly, while a line does not pay for asking the window
// system each time.
class ImportEventThrottle {
public:
    explicit ImportEventThrottle(int intervalMs = 10) : interval_(intervalMs) { timer_.start(); }
    // True (and the time counted again) when messages are due.
    bool due()
    {
        if (timer_.elapsed() < interval_)
            return false;
        timer_.restart();
        return true;
    }

private:
    QElapsedTimer timer_;
    qint64 interval_;
};

// The end message of a run (added clients, left-out duplicates in Russian,
// and the lines left out or remarked on).
QString ImportEndMessage(const TClientImporter &importer, bool russian);
// The lines left out or remarked on, as appended to the end message (empty
// when there are none).
QString ImportIssuesText(const TClientImporter &importer, bool russian);
