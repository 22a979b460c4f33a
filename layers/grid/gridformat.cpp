/*
 * Turns cell values into shown and edit texts and edit texts back into values, using the decimal
 * comma and dd.MM.yyyy dates. formatValue chooses a rendering by the column's field type; for type
 * Null it uses the type read off the QVariant by typeOfVariant, and numbers with a display pattern
 * go to formatFloat. editText reuses formatValue, except for date-and-time, which never takes a
 * display format. parseEditText goes the other way through the tryParse conversions of gridfilter
 * and throws FilterError naming the column. Absorbed faults go through a process-wide atomic hook
 * that defaults to qWarning.
 */
#include "gridformat.h"

#include "gridfilter.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <atomic>
#include <cmath>

namespace qzgrid {

namespace {
void warnFault(const QString &text)
{
    qWarning("%s", qUtf8Printable(text));
}
// Atomic, so setFaultHook and reportFault may run on different threads without a lock; it never
// holds null because setFaultHook replaces null with warnFault.
std::atomic<FaultHook> faultHook{&warnFault};
}  // namespace

FaultHook setFaultHook(FaultHook hook)
{
    // Returns the previous hook; passing null restores the qWarning default.
    return faultHook.exchange(hook ? hook : &warnFault);
}

void reportFault(const QString &text)
{
    faultHook.load()(text);
}

fb::FieldType typeOfVariant(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
        return fb::FieldType::Integer;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return fb::FieldType::BigInt;
    case QMetaType::Double:
    case QMetaType::Float:
        return fb::FieldType::Float;
    case QMetaType::QDate:
        return fb::FieldType::Date;
    case QMetaType::QDateTime:
        return fb::FieldType::DateTime;
    case QMetaType::QTime:
        return fb::FieldType::Time;
    case QMetaType::Bool:
        return fb::FieldType::Boolean;
    case QMetaType::QByteArray:
        return fb::FieldType::Blob;
    default:
        return fb::FieldType::String;
    }
}

namespace {

QString generalNumber(double x)
{
    // 15 significant digits in 'g' form, so 0.1 shows as "0,1" without a binary tail, while very
    // large or small values take exponent form.
    QString s = QString::number(x, 'g', 15);
    s.replace('.', ',');
    return s;
}

}  // namespace

// Example: "#,##0.00" on -1234.5 gives intPat "#,##0" (thousands on, minInt 1) and fracPat "00"
// (minFrac = maxFrac = 2); digits "1234.50" are grouped to "1 234", the result is "1 234,50", and
// the sign makes it "-1 234,50".
QString formatFloat(double v, const QString &pattern)
{
    QString fmt = pattern.section(';', 0, 0);
    const qsizetype start = [&] {
        for (qsizetype i = 0; i < fmt.size(); ++i)
            if (fmt[i] == '0' || fmt[i] == '#' || fmt[i] == '.')
                return i;
        return qsizetype(-1);
    }();
    if (start < 0)
        return fmt;  // no digits in the pattern: a literal text
    qsizetype end = start;
    // The run may contain ',' only after the first digit character, so a comma before it stays in
    // the prefix.
    while (end < fmt.size() && (fmt[end] == '0' || fmt[end] == '#' || fmt[end] == '.' || fmt[end] == ','))
        ++end;
    const QString prefix = fmt.left(start), suffix = fmt.mid(end), num = fmt.mid(start, end - start);
    const qsizetype dot = num.indexOf('.');
    const QString intPat = dot < 0 ? num : num.left(dot);
    const QString fracPat = dot < 0 ? QString() : num.mid(dot + 1);
    const bool thousands = intPat.contains(',');
    const int minInt = static_cast<int>(intPat.count('0'));
    const int minFrac = static_cast<int>(fracPat.count('0'));
    const int maxFrac = static_cast<int>(fracPat.count('0') + fracPat.count('#'));

    // Rounding to maxFrac places happens here; trailing zeros beyond minFrac are cut next.
    QString digits = QString::number(std::fabs(v), 'f', maxFrac);
    QString ip = digits, fp;
    if (const qsizetype d = digits.indexOf('.'); d >= 0) {
        ip = digits.left(d);
        fp = digits.mid(d + 1);
    }
    while (fp.size() > minFrac && fp.endsWith('0'))
        fp.chop(1);
    // With no '0' in the integer pattern a zero integer part is dropped: "#.##" on 0.5 gives ",5".
    if (ip == "0" && minInt == 0)
        ip.clear();
    while (ip.size() < minInt)
        ip.prepend('0');
    if (thousands && ip.size() > 3) {
        QString grouped;
        for (qsizetype i = 0; i < ip.size(); ++i) {
            if (i > 0 && (ip.size() - i) % 3 == 0)
                grouped += ' ';
            grouped += ip[i];
        }
        ip = grouped;
    }
    QString out = ip;
    if (!fp.isEmpty())
        out += ',' + fp;
    // When both parts end up empty ("#" on 0.3: ip "0" cleared, no fraction) the text falls back
    // to "0".
    if (out.isEmpty())
        out = QStringLiteral("0");
    // The sign is added only if a shown digit is nonzero, so -0.001 with "0.00" gives "0,00", not
    // "-0,00".
    bool zero = true;
    for (QChar c : out)
        if (c.isDigit() && c != '0')
            zero = false;
    if (v < 0 && !zero)
        out.prepend('-');
    return prefix + out + suffix;
}

QString formatValue(const QVariant &v, fb::FieldType type, const QString &displayFormat)
{
    // Null and invalid values both show as the empty text, whatever the type.
    if (v.isNull() || !v.isValid())
        return QString();
    if (type == fb::FieldType::Null)
        type = typeOfVariant(v);
    switch (type) {
    case fb::FieldType::Integer:
    case fb::FieldType::BigInt:
        if (!displayFormat.isEmpty())
            return formatFloat(v.toDouble(), displayFormat);
        return QString::number(v.toLongLong());
    case fb::FieldType::Float:
    case fb::FieldType::Numeric:
        if (!displayFormat.isEmpty())
            return formatFloat(v.toDouble(), displayFormat);
        return generalNumber(v.toDouble());
    case fb::FieldType::Date:
        return v.toDate().toString(displayFormat.isEmpty() ? QStringLiteral("dd.MM.yyyy") : displayFormat);
    case fb::FieldType::Time:
        return v.toTime().toString(displayFormat.isEmpty() ? QStringLiteral("hh:mm:ss") : displayFormat);
    case fb::FieldType::DateTime: {
        const QDateTime dt = v.toDateTime();
        if (!displayFormat.isEmpty())
            return dt.toString(displayFormat);
        // Without a format, midnight is read as "no time", so such a value shows as the date
        // alone.
        if (dt.time() == QTime(0, 0))
            return dt.toString(QStringLiteral("dd.MM.yyyy"));
        return dt.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    }
    case fb::FieldType::Boolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case fb::FieldType::Blob:
        // A byte array shows as the placeholder "(BLOB)"; any other variant in a blob column falls
        // back to its string.
        return v.typeId() == QMetaType::QByteArray ? QStringLiteral("(BLOB)") : v.toString();
    default:
        return v.toString();
    }
}

QString editText(const QVariant &v, fb::FieldType type)
{
    if (v.isNull() || !v.isValid())
        return QString();
    switch (type) {
    // No display format is used here, so the editor always starts from a text tryParseDateTime can
    // read back.
    case fb::FieldType::DateTime: {
        const QDateTime dt = v.toDateTime();
        return dt.toString(dt.time() == QTime(0, 0) ? QStringLiteral("dd.MM.yyyy") : QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    }
    default:
        return formatValue(v, type);
    }
}

QVariant parseEditText(const QString &text, fb::FieldType type, const QString &caption)
{
    // fail always throws; its QVariant return type only lets each case write return fail(...).
    auto fail = [&](const QString &what) -> QVariant {
        throw FilterError(QStringLiteral("Столбец \"%1\": \"%2\" %3").arg(caption, text, what));
    };
    const bool isText = type == fb::FieldType::String || type == fb::FieldType::TextBlob;
    // Text columns keep the text untouched, spaces included, so an empty text stays an empty
    // string rather than null.
    if (isText)
        return text;
    // For every other type a blank or whitespace-only text means null.
    if (text.trimmed().isEmpty())
        return QVariant();
    switch (type) {
    case fb::FieldType::Integer:
    case fb::FieldType::BigInt: {
        qint64 v;
        if (!tryParseInteger(text, &v))
            return fail(QStringLiteral("не является целым числом"));
        // Integer and BigInt both come back as qlonglong.
        return QVariant::fromValue<qlonglong>(v);
    }
    case fb::FieldType::Float:
    case fb::FieldType::Numeric: {
        double v;
        if (!tryParseNumber(text, &v))
            return fail(QStringLiteral("не является числом"));
        return v;
    }
    case fb::FieldType::Date: {
        QDate d;
        if (!tryParseDate(text, &d))
            return fail(QStringLiteral("не является датой (дд.мм.гггг)"));
        return d;
    }
    case fb::FieldType::DateTime: {
        QDateTime dt;
        bool dateOnly;
        if (!tryParseDateTime(text, &dt, &dateOnly))
            return fail(QStringLiteral("не является датой (дд.мм.гггг [чч:мм[:сс]])"));
        return dt;
    }
    case fb::FieldType::Time: {
        QTime t;
        if (!tryParseTime(text, &t))
            return fail(QStringLiteral("не является временем (чч:мм[:сс])"));
        return t;
    }
    case fb::FieldType::Boolean: {
        // Accepts 1/0, true/false and the Russian yes/no words, case-insensitively after trimming.
        const QString s = text.trimmed().toLower();
        if (s == "1" || s == "true" || s == QStringLiteral("да"))
            return true;
        if (s == "0" || s == "false" || s == QStringLiteral("нет"))
            return false;
        return fail(QStringLiteral("не является логическим значением (1 или 0)"));
    }
    default:
        // Types without a case above, Blob among them, cannot be entered.
        return fail(QStringLiteral("нельзя ввести в этот столбец"));
    }
}

}  // namespace qzgrid
