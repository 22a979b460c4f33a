// The universal filter: a descriptor holds one entry per offered column of a
// data set with that column's condition (up to two comparisons joined by AND
// or OR, against a literal or another column of the same row, optionally a
// substring test for texts).  The rows are filtered on the client side, one
// row at a time, after they have been fetched.
//
// Also here: the small locale helpers the filter relies on (upper-casing and
// ordering of texts in code page 1251, the program's date settings and the
// lenient day.month.year reading of dates).
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace fb {
class Database;
class DataSet;
}  // namespace fb

// Kinds of an offered column.
enum TFilterKind : quint8 { fkNumber = 0, fkString = 1, fkDate = 2 };

// Comparison codes; also the item order of the sign lists of the editors.
enum TFilterCmp : int { fcEqual = 0, fcGreater = 1, fcLess = 2, fcNotEqual = 3, fcGreaterEq = 4, fcLessEq = 5 };

// A literal operand that starts with this names another field of the data
// set ("&&NUMBER2").
inline const QString FilterFieldRefPrefix = QStringLiteral("&&");

// One offered column and its condition.
class TFilterField {
public:
    TFilterField(const QString &fieldName, quint8 kind, const QString &displayLabel);

    QString FieldName;
    QString DisplayLabel;
    quint8 Kind = fkString;
    bool Active = false;
    int Cmp1 = fcEqual;
    int Cmp2 = fcEqual;
    QString Value1;
    QString Value2;
    int Join = 0;  // 0 first only, 1 first AND second, 2 (any other) first OR second
    bool Substring1 = false;
    bool Substring2 = false;

    // Copies the condition (comparisons, values, join, substring flags and
    // the active flag), not the name, label or kind.
    void AssignCondition(const TFilterField &other);
    // A new field with the same name, label, kind and condition.
    std::unique_ptr<TFilterField> Clone() const;
};

// A list of fields, each under its display label, in the order they were
// added.  The descriptor owns its fields.
class TFilterDesc {
public:
    TFilterDesc() = default;
    TFilterDesc(const TFilterDesc &) = delete;
    TFilterDesc &operator=(const TFilterDesc &) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    QString Strings(int i) const { return items_.at(i).text; }
    TFilterField *Objects(int i) const { return items_.at(i).field.get(); }
    TFilterField *operator[](int i) const { return Objects(i); }

    // Creates a field and appends it under the label.
    TFilterField *AddField(const QString &fieldName, const QString &displayLabel, quint8 kind);
    // Appends a field under the text; the descriptor takes it.
    TFilterField *AddObject(const QString &text, std::unique_ptr<TFilterField> field);
    void Clear() { items_.clear(); }

    // Clears the descriptor and appends one field per offered field of the
    // data set, in field order: text columns as strings, small integers,
    // integers and floating-point columns as numbers, dates and timestamps
    // as dates; the rest (blobs, times, big integers, scaled numerics,
    // Booleans) are not offered.  A closed data set is described from its
    // select text when it has a connection; otherwise the descriptor stays
    // empty.  label gives a field's display label (default: its name).
    void BuildFromDataSet(const fb::DataSet &dataSet,
                          const std::function<QString(const QString &fieldName)> &label = {});

    // Deletes the first field of that name (case ignored); nothing when none.
    void RemoveField(const QString &fieldName);
    // Every field inactive; the conditions stay.
    void ClearActive();

    // The first field of that name (case ignored), or null.
    TFilterField *FindField(const QString &fieldName) const;
    int IndexOfObject(const TFilterField *field) const;
    bool AnyActive() const;

    // Empties this descriptor and takes every field of the other, in order,
    // under the same texts; the other ends empty.
    void TakeFrom(TFilterDesc &other);
    // Empties this descriptor and fills it with copies of the other's fields.
    void CopyFrom(const TFilterDesc &other);

private:
    struct Item {
        QString text;
        std::unique_ptr<TFilterField> field;
    };
    std::vector<Item> items_;
};

// The kind a data-set field type is offered as; -1 when it is not offered.
int FilterKindOfFieldType(int fieldType);

// ---- Evaluation ----------------------------------------------------------

// The descriptor compiled against a data set: field positions are resolved
// and literal operands converted once, so that a row costs only the reads of
// the fields of the active conditions.  Build it again after the descriptor
// or the data set's fields changed.
class TFilterEvaluator {
public:
    TFilterEvaluator(const fb::DataSet &dataSet, const TFilterDesc &desc);
    ~TFilterEvaluator();
    TFilterEvaluator(const TFilterEvaluator &) = delete;
    TFilterEvaluator &operator=(const TFilterEvaluator &) = delete;

    // Whether the row (0-based) satisfies every active condition.  A field
    // or reference operand that the data set does not have raises the data
    // set's missing-field error (fb::Error) when its condition is evaluated.
    bool Accept(int row) const;
    bool HasActive() const;

private:
    struct Cond;
    const fb::DataSet &ds_;
    std::vector<Cond> conds_;
};

// Whether the current row of the data set satisfies the descriptor.
bool AcceptFilterRecord(const fb::DataSet &dataSet, const TFilterDesc &desc);
// The same for a given row (0-based).
bool AcceptFilterRecord(const fb::DataSet &dataSet, int row, const TFilterDesc &desc);
// The rows (0-based, ascending) that satisfy the descriptor.
std::vector<int> FilterDataSetRows(const fb::DataSet &dataSet, const TFilterDesc &desc);

// ---- The filter dialog ---------------------------------------------------

// Runs the filter dialog on a copy of the descriptor.  A pending edit of the
// data set is posted first (cancelled when the post fails, silently).  On OK
// the edited conditions replace the descriptor's and refilter (the data
// set's client-side filter switched off and on) is called; returns true.
// On cancel nothing changes and false is returned.  database is the
// connection the value lists read through (may be null: no lists), table the
// table they read.
bool ShowFilterDialog(fb::Database *database, const QString &tableName, fb::DataSet &dataSet, TFilterDesc &desc,
                      const std::function<void()> &refilter = {});

// An opened select on the database's default transaction with sql as its
// only line; any failure raises fb::Error "Ошибка создания запроса".
std::unique_ptr<fb::DataSet> CreateOpenQuery(fb::Database &database, const QString &sql);

// ---- Locale helpers --------------------------------------------------------

// Bytes a-z and а-я of code page 1251 raised to upper case; everything else
// (ё included) unchanged.
QString UpperCase1251(const QString &text);
// Byte-by-byte comparison in code page 1251 order (case counts): <0, 0, >0.
// A character the code page lacks counts as "?".
int CompareStr1251(const QString &a, const QString &b);

// The program-wide date settings.
struct TDateSettings {
    QChar DateSeparator = QLatin1Char('.');
    QString ShortDateFormat = QStringLiteral("DD.MM.YYYY");
    QStringList LongMonthNames;  // January first
    QStringList LongDayNames;    // Sunday first
    QStringList ShortDayNames;   // Sunday first
};
const TDateSettings &DateSettings();
// Separator ".", short date format "DD.MM.YYYY", Russian month and day
// names; stays in force for the rest of the run.
void SetRussianDateFormat();

// Reads a date written day.month[.year] with the date separator, blanks
// allowed around the numbers ("01. 1.2025" is 1 January 2025).  A year of
// one or two digits falls in the fifty years either side of this year; a
// missing year is this year.  Returns an invalid date when the text is not
// a date.
QDate StrToDate1251(const QString &text);
// The short date text "dd.MM.yyyy".
QString DateToStr1251(const QDate &date);
// "mmmm d, yyyy" with the month names in force ("январь 5, 2024").
QString FormatCalendarTitle(const QDate &date);

// A moment as a day number from 30.12.1899 plus the fraction of the day,
// as the filter compares date-times (0 for an invalid value).
double DateTimeToNumber(const QDateTime &dt);
double DateToNumber(const QDate &d);

// A decimal number read as far as it goes ("12abc" is 12, "abc" is 0),
// after the first "," is replaced by ".".
double LenientToNumber(const QString &text);
