/*
 * Keeps a filter description, a list of captioned TFilterField conditions on data set fields, and
 * applies it to rows. TFilterEvaluator turns the active conditions into prepared Cond entries
 * once, converting literals by field kind; Accept then tests one row, where every condition must
 * pass, and FilterDataSetRows and AcceptFilterRecord run it over a set. The Russian helpers,
 * upper-casing, code page 1251 order, day.month.year dates and a lenient number reader, give
 * literals and row values the same reading. ShowFilterDialog edits clones in TFilterDlg and takes
 * the edited conditions back only when the dialog is accepted.
 */
#include "filterdesc.h"

#include "cp1251.h"
#include "fbdb.h"
#include "filterdlg.h"

#include <QVariant>

#include <array>
#include <cmath>

// ====================================================================== fields

TFilterField::TFilterField(const QString &fieldName, quint8 kind, const QString &displayLabel)
    : FieldName(fieldName), DisplayLabel(displayLabel), Kind(kind)
{
}

// Copies the condition only; FieldName, DisplayLabel and Kind stay as they are.
void TFilterField::AssignCondition(const TFilterField &o)
{
    Active = o.Active;
    Cmp1 = o.Cmp1;
    Cmp2 = o.Cmp2;
    Value1 = o.Value1;
    Value2 = o.Value2;
    Join = o.Join;
    Substring1 = o.Substring1;
    Substring2 = o.Substring2;
}

// A deep copy: the identity through the constructor, the condition through AssignCondition.
std::unique_ptr<TFilterField> TFilterField::Clone() const
{
    auto f = std::make_unique<TFilterField>(FieldName, Kind, DisplayLabel);
    f->AssignCondition(*this);
    return f;
}

// ================================================================= descriptor

TFilterField *TFilterDesc::AddField(const QString &fieldName, const QString &displayLabel, quint8 kind)
{
    return AddObject(displayLabel, std::make_unique<TFilterField>(fieldName, kind, displayLabel));
}

// The descriptor owns each field; as the field sits behind a unique_ptr, the returned pointer
// stays valid when the vector grows, until the item is removed or the list replaced.
TFilterField *TFilterDesc::AddObject(const QString &text, std::unique_ptr<TFilterField> field)
{
    items_.push_back({text, std::move(field)});
    return items_.back().field.get();
}

// Strings map to fkString, integers and floats to fkNumber, dates and date-times to fkDate; any
// other type gives -1, and BuildFromDataSet leaves such fields out.
int FilterKindOfFieldType(int fieldType)
{
    switch (static_cast<fb::FieldType>(fieldType)) {
    case fb::FieldType::String:
        return fkString;
    case fb::FieldType::Integer:
    case fb::FieldType::Float:
        return fkNumber;
    case fb::FieldType::Date:
    case fb::FieldType::DateTime:
        return fkDate;
    default:
        return -1;
    }
}

// An open set lists its own fields. A closed one with a select on a connected database prepares
// that select on the set's transaction to learn the result columns without opening the set; a
// failing prepare leaves the descriptor empty. Captions come from label, falling back to the field
// name when label is null or returns empty.
void TFilterDesc::BuildFromDataSet(const fb::DataSet &dataSet, const std::function<QString(const QString &)> &label)
{
    Clear();
    std::vector<std::pair<QString, fb::FieldType>> fields;
    if (dataSet.active()) {
        auto &ds = const_cast<fb::DataSet &>(dataSet);
        for (int i = 0; i < ds.fieldCount(); ++i)
            fields.emplace_back(ds.field(i).name(), ds.field(i).type());
    } else if (!dataSet.selectSQL().trimmed().isEmpty() && dataSet.database().connected()) {
        // Closed: the fields the select would give.
        try {
            fb::Transaction *tr = dataSet.transaction();
            tr->startIfNeeded();
            fb::Query q(dataSet.database(), *tr);
            q.setSQL(dataSet.selectSQL());
            for (int i = 0; i < q.fieldCount(); ++i)
                fields.emplace_back(q.field(i).name(), q.field(i).type());
        } catch (const fb::Error &) {
            fields.clear();
        }
    }
    for (const auto &[name, type] : fields) {
        const int kind = FilterKindOfFieldType(static_cast<int>(type));
        if (kind < 0)
            continue;
        QString text = label ? label(name) : QString();
        if (text.isEmpty())
            text = name;
        AddField(name, text, static_cast<quint8>(kind));
    }
}

void TFilterDesc::RemoveField(const QString &fieldName)
{
    // Removes only the first field whose name matches, ignoring case; an unknown name changes
    // nothing.
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (it->field->FieldName.compare(fieldName, Qt::CaseInsensitive) == 0) {
            items_.erase(it);
            return;
        }
}

void TFilterDesc::ClearActive()
{
    for (auto &i : items_)
        i.field->Active = false;
}

TFilterField *TFilterDesc::FindField(const QString &fieldName) const
{
    // The first field whose name matches, ignoring case, or null.
    for (const auto &i : items_)
        if (i.field->FieldName.compare(fieldName, Qt::CaseInsensitive) == 0)
            return i.field.get();
    return nullptr;
}

int TFilterDesc::IndexOfObject(const TFilterField *field) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].field.get() == field)
            return static_cast<int>(i);
    return -1;
}

bool TFilterDesc::AnyActive() const
{
    for (const auto &i : items_)
        if (i.field->Active)
            return true;
    return false;
}

void TFilterDesc::TakeFrom(TFilterDesc &other)
{
    // The items are moved, so the fields keep their addresses and other is left empty; CopyFrom
    // clones each field instead.
    if (&other == this)
        return;
    items_ = std::move(other.items_);
    other.items_.clear();
}

void TFilterDesc::CopyFrom(const TFilterDesc &other)
{
    if (&other == this)
        return;
    std::vector<Item> copy;
    copy.reserve(other.items_.size());
    for (const auto &i : other.items_)
        copy.push_back({i.text, i.field->Clone()});
    items_ = std::move(copy);
}

// ============================================================ locale helpers

namespace {

// Code page 1251 byte of every UTF-16 unit; "?" for the ones it lacks.
const std::array<unsigned char, 65536> &cp1251Table()
{
    // Built once on first use: every unit starts as '?', then all 256 bytes are decoded and each
    // resulting character records its byte. Characters outside the code page therefore compare
    // equal to each other and to '?'.
    static const auto table = [] {
        auto t = std::make_unique<std::array<unsigned char, 65536>>();
        t->fill('?');
        QByteArray all(256, '\0');
        for (int b = 0; b < 256; ++b)
            all[b] = static_cast<char>(b);
        const QString chars = fromCp1251(all);
        for (int b = 0; b < 256 && b < chars.size(); ++b)
            (*t)[chars[b].unicode()] = static_cast<unsigned char>(b);
        return t;
    }();
    return *table;
}

// Only ASCII a-z and Cyrillic а-я, U+0430 to U+044F, are raised by 0x20; ё and every other
// character stay. Example: U+0431 б becomes U+0411 Б.
inline QChar upper1251(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'a' && u <= u'z')
        return QChar(u - 32);
    if (u >= 0x0430 && u <= 0x044F)  // а-я
        return QChar(u - 0x20);
    return c;
}

// Whether needle (already upper-cased) occurs in the upper-cased haystack.
bool containsUpper1251(const QString &hay, const QString &needleUpper)
{
    // A plain scan: at each start where the upper-cased character matches the needle's first, the
    // rest is compared. An empty needle matches any text; one longer than hay never matches.
    const qsizetype n = hay.size(), m = needleUpper.size();
    if (m == 0)
        return true;
    const QChar *h = hay.constData();
    const QChar *p = needleUpper.constData();
    const QChar first = p[0];
    for (qsizetype i = 0; i + m <= n; ++i) {
        if (upper1251(h[i]) != first)
            continue;
        qsizetype k = 1;
        while (k < m && upper1251(h[i + k]) == p[k])
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

// Day number 0 of DateToNumber: 1899-12-31 gives 1.
const QDate kDayZero(1899, 12, 30);

}  // namespace

QString UpperCase1251(const QString &text)
{
    QString r = text;
    QChar *d = r.data();
    for (qsizetype i = 0; i < r.size(); ++i)
        d[i] = upper1251(d[i]);
    return r;
}

// Orders by code page 1251 byte, not by UTF-16 code. At the first differing byte the result is
// their difference, so "a" against "b" gives -1; when one string is a prefix of the other, the
// shorter is less.
int CompareStr1251(const QString &a, const QString &b)
{
    const auto &t = cp1251Table();
    const qsizetype n = std::min(a.size(), b.size());
    const QChar *pa = a.constData(), *pb = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const int x = t[pa[i].unicode()], y = t[pb[i].unicode()];
        if (x != y)
            return x - y;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

namespace {

TDateSettings makeRussianSettings()
{
    TDateSettings s;
    s.DateSeparator = QLatin1Char('.');
    s.ShortDateFormat = QStringLiteral("DD.MM.YYYY");
    s.LongMonthNames = {QStringLiteral("январь"), QStringLiteral("февраль"), QStringLiteral("март"),
                        QStringLiteral("апрель"), QStringLiteral("май"),     QStringLiteral("июнь"),
                        QStringLiteral("июль"),   QStringLiteral("август"),  QStringLiteral("сентябрь"),
                        QStringLiteral("октябрь"), QStringLiteral("ноябрь"), QStringLiteral("декабрь")};
    // Day names start with Sunday.
    s.LongDayNames = {QStringLiteral("воскресенье"), QStringLiteral("понедельник"), QStringLiteral("вторник"),
                      QStringLiteral("среда"),       QStringLiteral("четверг"),     QStringLiteral("пятница"),
                      QStringLiteral("суббота")};
    s.ShortDayNames = {QStringLiteral("вс."), QStringLiteral("пн."), QStringLiteral("вт."), QStringLiteral("ср."),
                       QStringLiteral("чт."), QStringLiteral("пт."), QStringLiteral("сб.")};
    return s;
}

// The program follows the Russian conventions from the start; the routine
// below puts them in force again.
TDateSettings &settings()
{
    static TDateSettings s = makeRussianSettings();
    return s;
}

}  // namespace

const TDateSettings &DateSettings()
{
    return settings();
}

void SetRussianDateFormat()
{
    // Drops any change made to the settings and restores the Russian ones; ShowFilterDialog calls
    // this before each run.
    settings() = makeRussianSettings();
}

// Reads day, separator, month and optionally separator and year, each number up to four ASCII
// digits with spaces allowed around; a missing separator after the day or anything after the year
// gives an invalid date. Without a year the current one is used.
QDate StrToDate1251(const QString &text)
{
    const QChar sep = DateSettings().DateSeparator;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    auto blanks = [&] {
        while (pos < n && text[pos] == QLatin1Char(' '))
            ++pos;
    };
    // A number of at most four digits; -1 when none.
    auto number = [&](int *digits) {
        blanks();
        int v = 0, k = 0;
        while (pos < n && text[pos].isDigit() && text[pos].unicode() < 128 && k < 4) {
            v = v * 10 + (text[pos].unicode() - '0');
            ++pos;
            ++k;
        }
        if (digits)
            *digits = k;
        return k == 0 ? -1 : v;
    };
    auto separator = [&] {
        blanks();
        if (pos < n && text[pos] == sep) {
            ++pos;
            return true;
        }
        return false;
    };
    const int day = number(nullptr);
    if (day < 0 || !separator())
        return QDate();
    const int month = number(nullptr);
    if (month < 0)
        return QDate();
    const int thisYear = QDate::currentDate().year();
    int year = thisYear;
    blanks();
    if (pos < n) {
        if (!separator())
            return QDate();
        int digits = 0;
        year = number(&digits);
        if (year < 0)
            return QDate();
        // A one- or two-digit year is put in the hundred years starting 50 before the current one;
        // three or four digits are taken as written. With a current year of 2040, base is 1990: 95
        // gives 1995, while 30 gives 1930, below base, so 2030.
        if (digits <= 2) {
            const int base = thisYear - 50;
            year += base / 100 * 100;
            if (year < base)
                year += 100;
        }
        blanks();
        if (pos < n)
            return QDate();
    }
    // Year 0, written as "0000" or "000", gives an invalid date.
    if (year < 1)
        return QDate();
    return QDate(year, month, day);  // invalid for an impossible day or month
}

QString DateToStr1251(const QDate &date)
{
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

QString FormatCalendarTitle(const QDate &date)
{
    const QStringList &months = DateSettings().LongMonthNames;
    // Month name, day, and the year padded to four digits: the third month, day 5, year 7 gives
    // "март 5, 0007".
    return QStringLiteral("%1 %2, %3").arg(months.value(date.month() - 1)).arg(date.day()).arg(date.year(), 4, 10, QLatin1Char('0'));
}

double DateToNumber(const QDate &d)
{
    // An invalid date gives 0, the same number as kDayZero itself.
    return d.isValid() ? static_cast<double>(d.toJulianDay() - kDayZero.toJulianDay()) : 0.0;
}

double DateTimeToNumber(const QDateTime &dt)
{
    if (!dt.isValid())
        return 0.0;
    // The time adds a fraction of a day: 12:00 adds 0.5.
    return DateToNumber(dt.date()) + dt.time().msecsSinceStartOfDay() / 86400000.0;
}

// Reads the longest number at the start after spaces and tabs, with the first comma as the decimal
// point, and ignores what follows; no digits at all gives 0. " 12,5 kg" gives 12.5, ".5" gives
// 0.5, and "1e" gives 1 since an exponent without digits is dropped.
double LenientToNumber(const QString &text)
{
    QString s = text;
    const qsizetype comma = s.indexOf(QLatin1Char(','));
    if (comma >= 0)
        s[comma] = QLatin1Char('.');
    const QByteArray b = s.toLatin1();
    const char *p = b.constData();
    const char *end = p + b.size();
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    const char *start = p;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    const char *digitsStart = p;
    while (p < end && *p >= '0' && *p <= '9')
        ++p;
    bool any = p > digitsStart;
    if (p < end && *p == '.') {
        const char *q = p + 1;
        while (q < end && *q >= '0' && *q <= '9')
            ++q;
        if (q > p + 1 || any) {
            any = any || q > p + 1;
            p = q;
        }
    }
    if (!any)
        return 0.0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char *q = p + 1;
        if (q < end && (*q == '+' || *q == '-'))
            ++q;
        const char *ed = q;
        while (q < end && *q >= '0' && *q <= '9')
            ++q;
        if (q > ed)
            p = q;
    }
    return std::strtod(std::string(start, p).c_str(), nullptr);
}

// ================================================================= evaluation

namespace {

// Doubles print with up to 15 significant digits and a comma, so 2.5 reads "2,5"; a date-time at
// midnight prints as a date alone.
QString variantText(const QVariant &v)
{
    if (v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Double:
        return QString::number(v.toDouble(), 'g', 15).replace(QLatin1Char('.'), QLatin1Char(','));
    case QMetaType::QDate:
        return DateToStr1251(v.toDate());
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        return dt.time() == QTime(0, 0) ? DateToStr1251(dt.date())
                                        : dt.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    }
    default:
        return v.toString();
    }
}

double variantNumber(const QVariant &v)
{
    // Null reads as 0; dates go through DateToNumber and strings through LenientToNumber, so any
    // value gives a number.
    if (v.isNull())
        return 0.0;
    switch (v.typeId()) {
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::Int:
        return v.toInt();
    case QMetaType::LongLong:
        return static_cast<double>(v.toLongLong());
    case QMetaType::QDate:
        return DateToNumber(v.toDate());
    case QMetaType::QDateTime:
        return DateTimeToNumber(v.toDateTime());
    case QMetaType::QString:
        return LenientToNumber(v.toString());
    default:
        return v.toDouble();
    }
}

// The value as a date-time number; false when a text does not convert.
bool variantDate(const QVariant &v, double *out)
{
    // Null reads as 0 and counts as converted; only a string that is not a date fails.
    if (v.isNull()) {
        *out = 0.0;
        return true;
    }
    switch (v.typeId()) {
    case QMetaType::QDate:
        *out = DateToNumber(v.toDate());
        return true;
    case QMetaType::QDateTime:
        *out = DateTimeToNumber(v.toDateTime());
        return true;
    case QMetaType::QString: {
        const QDate d = StrToDate1251(v.toString());
        if (!d.isValid())
            return false;
        *out = DateToNumber(d);
        return true;
    }
    default:
        *out = variantNumber(v);
        return true;
    }
}

// An unknown comparison code gives false.
template <class T> bool compareOrdered(const T &x, const T &y, int cmp)
{
    switch (cmp) {
    case fcEqual:
        return x == y;
    case fcGreater:
        return x > y;
    case fcLess:
        return x < y;
    case fcNotEqual:
        return x != y;
    case fcGreaterEq:
        return x >= y;
    case fcLessEq:
        return x <= y;
    default:
        return false;
    }
}

QString missingFieldMessage(const fb::DataSet &ds, const QString &name)
{
    return QStringLiteral("%1: поле '%2' не найдено").arg(ds.objectName, name);
}

}  // namespace

// A prepared condition: column indexes are looked up once and literal operands converted once for
// the field kind, so Accept only reads row values.
struct TFilterEvaluator::Cond {
    struct Operand {
        bool ref = false;
        int col = -1;        // the referenced field
        QString name;        // its name, for the error
        QString text;        // literal text
        QString upper;       // literal text upper-cased (substring test)
        double num = 0.0;    // literal as number or date
        bool convFailed = false;  // a date literal that is not a date
    };
    int col = -1;
    QString name;
    quint8 kind = fkString;
    int cmp1 = 0, cmp2 = 0, join = 0;
    bool sub1 = false, sub2 = false;
    Operand op[2];
};

TFilterEvaluator::TFilterEvaluator(const fb::DataSet &dataSet, const TFilterDesc &desc) : ds_(dataSet)
{
    for (int i = 0; i < desc.Count(); ++i) {
        const TFilterField &f = *desc.Objects(i);
        // Inactive fields get no Cond, so HasActive is false when nothing is active.
        if (!f.Active)
            continue;
        Cond c;
        c.name = f.FieldName;
        c.col = dataSet.fieldIndex(f.FieldName);
        c.kind = f.Kind;
        c.cmp1 = f.Cmp1;
        c.cmp2 = f.Cmp2;
        c.join = f.Join;
        c.sub1 = f.Substring1;
        c.sub2 = f.Substring2;
        const QString *values[2] = {&f.Value1, &f.Value2};
        for (int k = 0; k < 2; ++k) {
            Cond::Operand &o = c.op[k];
            const QString &v = *values[k];
            // An operand starting with FilterFieldRefPrefix names another field whose value is
            // compared instead; a missing column stays -1 and is reported by Accept, not here.
            if (v.startsWith(FilterFieldRefPrefix)) {
                o.ref = true;
                o.name = v.mid(FilterFieldRefPrefix.size());
                o.col = dataSet.fieldIndex(o.name);
                continue;
            }
            o.text = v;
            switch (c.kind) {
            case fkNumber:
                o.num = LenientToNumber(v);
                break;
            case fkDate: {
                const QDate d = StrToDate1251(v);
                // A date literal that does not parse is marked convFailed and held as 0.
                o.convFailed = !d.isValid();
                o.num = o.convFailed ? 0.0 : DateToNumber(d);
                break;
            }
            default:
                o.upper = UpperCase1251(v);
                break;
            }
        }
        conds_.push_back(std::move(c));
    }
}

TFilterEvaluator::~TFilterEvaluator() = default;

bool TFilterEvaluator::HasActive() const
{
    return !conds_.empty();
}

bool TFilterEvaluator::Accept(int row) const
{
    bool result = true;
    // The loop does not stop at a failed condition, so a missing field in a later condition still
    // throws; the second operand's column is checked only for a joined condition, as only then is
    // it read.
    for (const Cond &c : conds_) {
        if (c.col < 0)
            throw fb::Error(missingFieldMessage(ds_, c.name));
        for (int k = 0; k < (c.join ? 2 : 1); ++k)
            if (c.op[k].ref && c.op[k].col < 0)
                throw fb::Error(missingFieldMessage(ds_, c.op[k].name));
        const QVariant value = ds_.value(row, c.col);
        bool verdict[2] = {false, false};
        const int n = c.join ? 2 : 1;
        switch (c.kind) {
        case fkNumber: {
            const double x = variantNumber(value);
            for (int k = 0; k < n; ++k) {
                const auto &o = c.op[k];
                const double y = o.ref ? variantNumber(ds_.value(row, o.col)) : o.num;
                verdict[k] = compareOrdered(x, y, k ? c.cmp2 : c.cmp1);
            }
            break;
        }
        case fkDate: {
            // The field, then the operands in order; a text that does not
            // convert ends the conversions and the operands left read 0.
            double x = 0.0;
            double y[2] = {0.0, 0.0};
            bool going = variantDate(value, &x);
            for (int k = 0; k < 2 && going; ++k) {
                const auto &o = c.op[k];
                if (o.ref) {
                    if (k < n)
                        going = variantDate(ds_.value(row, o.col), &y[k]);
                } else if (o.convFailed) {
                    going = false;
                } else {
                    y[k] = o.num;
                }
            }
            for (int k = 0; k < n; ++k)
                verdict[k] = compareOrdered(x, y[k], k ? c.cmp2 : c.cmp1);
            break;
        }
        default: {
            const QString s = variantText(value);
            for (int k = 0; k < n; ++k) {
                const auto &o = c.op[k];
                const int cmp = k ? c.cmp2 : c.cmp1;
                const bool sub = k ? c.sub2 : c.sub1;
                // Equal and not-equal compare exact, case-sensitive text; only equal with
                // substring ignores case, and the ordered comparisons follow code page 1251 order.
                // A field operand's text is upper-cased per row, a literal's once in the
                // constructor.
                if (o.ref) {
                    const QString y = variantText(ds_.value(row, o.col));
                    if (cmp == fcEqual && sub)
                        verdict[k] = containsUpper1251(s, UpperCase1251(y));
                    else if (cmp == fcEqual)
                        verdict[k] = s == y;
                    else if (cmp == fcNotEqual)
                        verdict[k] = s != y;
                    else
                        verdict[k] = compareOrdered(CompareStr1251(s, y), 0, cmp);
                } else if (cmp == fcEqual && sub) {
                    verdict[k] = containsUpper1251(s, o.upper);
                } else if (cmp == fcEqual) {
                    verdict[k] = s == o.text;
                } else if (cmp == fcNotEqual) {
                    verdict[k] = s != o.text;
                } else {
                    verdict[k] = compareOrdered(CompareStr1251(s, o.text), 0, cmp);
                }
            }
            break;
        }
        }
        bool ok;
        // join 0 takes the first verdict alone, 1 needs both, any other value needs either.
        if (c.join == 0)
            ok = verdict[0];
        else if (c.join == 1)
            ok = verdict[0] && verdict[1];
        else
            ok = verdict[0] || verdict[1];
        if (!ok)
            result = false;
    }
    return result;
}

bool AcceptFilterRecord(const fb::DataSet &dataSet, int row, const TFilterDesc &desc)
{
    // With no active field every row passes, and no evaluator is built.
    if (!desc.AnyActive())
        return true;
    return TFilterEvaluator(dataSet, desc).Accept(row);
}

bool AcceptFilterRecord(const fb::DataSet &dataSet, const TFilterDesc &desc)
{
    // recNo counts from 1, the rows from 0.
    return AcceptFilterRecord(dataSet, dataSet.recNo() - 1, desc);
}

// The passing row numbers, from 0 and in order; one evaluator serves all rows. A missing-field
// error escapes the loop, and no list is returned.
std::vector<int> FilterDataSetRows(const fb::DataSet &dataSet, const TFilterDesc &desc)
{
    std::vector<int> rows;
    const int n = dataSet.recordCount();
    if (!desc.AnyActive()) {
        rows.resize(n);
        for (int i = 0; i < n; ++i)
            rows[i] = i;
        return rows;
    }
    TFilterEvaluator ev(dataSet, desc);
    for (int i = 0; i < n; ++i)
        if (ev.Accept(i))
            rows.push_back(i);
    return rows;
}

// ============================================================ the dialog run

std::unique_ptr<fb::DataSet> CreateOpenQuery(fb::Database &database, const QString &sql)
{
    // Any failure frees the set and becomes a general error, so the caller gets either an open set
    // or an exception.
    auto ds = std::make_unique<fb::DataSet>(database);
    try {
        ds->setSelectSQL(sql);
        ds->open();
    } catch (const std::exception &) {
        ds.reset();
        throw fb::Error(QStringLiteral("Ошибка создания запроса"));
    }
    return ds;
}

bool ShowFilterDialog(fb::Database *database, const QString &tableName, fb::DataSet &dataSet, TFilterDesc &desc,
                      const std::function<void()> &refilter)
{
    // 1.
    SetRussianDateFormat();
    // 2.
    if (dataSet.state() == fb::DataSet::State::Edit || dataSet.state() == fb::DataSet::State::Insert) {
        // Pending edits are posted before the dialog; when the post fails they are cancelled and
        // lost, and a failing cancel is ignored.
        try {
            dataSet.post();
        } catch (const std::exception &) {
            try {
                dataSet.cancel();
            } catch (const std::exception &) {
            }
        }
    }
    // 3., 4.
    auto dlg = std::make_unique<TFilterDlg>();
    // FilterDlg is set before LangFilterDialog runs and cleared before dlg frees the dialog on
    // return.
    FilterDlg = dlg.get();
    LangFilterDialog();
    // The dialog works on clones, so a cancelled run leaves desc as it was; on accept desc takes
    // the dialog's items and then refilter runs.
    for (int i = 0; i < desc.Count(); ++i)
        dlg->Desc().AddObject(desc.Strings(i), desc.Objects(i)->Clone());
    dlg->SetDatabase(database);
    dlg->SetTableName(tableName);
    // 5.
    const bool ok = dlg->exec() == QDialog::Accepted;
    if (ok) {
        desc.TakeFrom(dlg->Desc());
        if (refilter)
            refilter();
    }
    // 6.
    FilterDlg = nullptr;
    return ok;
}
