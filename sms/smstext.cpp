/*
 * Converts SMS text between its entered, stored and display forms, counts the parts of a text for
 * sending and for the composer, and reads the gateway's figures into doubles. The figure readers
 * share SmsFigureLimit: SmsReadNumber rejects text that is no finite number, and SmsReadAmount and
 * SmsAmountTooLarge also apply the bound to the figure and to its amount in a currency.
 */
#include "smstext.h"

#include <QRegularExpression>

#include <array>
#include <cmath>

QString PackSmsText(const QString &entered)
{
    QString s = entered;
    return s.replace(QLatin1String("\r\n"), QLatin1String("!#"), Qt::CaseInsensitive);
}

QString UnpackSmsText(const QString &stored)
{
    QString s = stored;
    return s.replace(QLatin1String("!#"), QLatin1String("\r\n"), Qt::CaseInsensitive);
}

QString SmsTextToDisplay(const QString &stored)
{
    QString s = stored;
    return s.replace(QLatin1String("!#"), QLatin1String("  "), Qt::CaseInsensitive);
}

bool HasCyrillic(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x0410 && u <= 0x044F) || u == 0x0401 || u == 0x0451)
            return true;
    }
    return false;
}

int SmsPartCount(const QString &text)
{
    static constexpr std::array<int, 5> cyrillic{70, 134, 201, 268, 335};
    static constexpr std::array<int, 5> other{150, 296, 449, 602, 755};
    // One Cyrillic letter anywhere selects the Cyrillic bounds for the whole text, so 100 Latin
    // letters and one "Ж" count 2 parts, not 1.
    const auto &bounds = HasCyrillic(text) ? cyrillic : other;
    const qsizetype n = text.size();
    for (int i = 0; i < 5; ++i)
        if (n <= bounds[i])
            return i + 1;
    // Past the fifth bound the count stays at 6, e.g. 800 non-Cyrillic characters.
    return 6;
}

QString CommaToDot(const QString &number)
{
    QString s = number;
    return s.replace(QLatin1Char(','), QLatin1Char('.'));
}

bool SmsReadNumber(const QString &text, double &value)
{
    const QString t = CommaToDot(text).trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    const double v = t.toDouble(&ok);
    // The isfinite check rejects text that converts to NaN or an infinity, so such a figure stays
    // unknown.
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool SmsCountable(double value)
{
    return std::isfinite(value) && std::fabs(value) < SmsFigureLimit;
}

bool SmsReadAmount(const QString &credits, double factor, double &amount)
{
    double v = 0;
    if (!SmsReadNumber(credits, v) || !SmsCountable(v))
        return false;
    // A countable figure can still overflow the bound once converted: 1e12 credits at factor 20
    // give 2e13, and the amount is refused.
    const double a = v * factor;
    if (!SmsCountable(a))
        return false;
    amount = a;
    return true;
}

bool SmsAmountTooLarge(const QString &credits, double factor)
{
    // Written in figures: the words "inf" and "NaN" are no number at all.
    static const QRegularExpression figures(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    const QString t = CommaToDot(credits).trimmed();
    if (!figures.match(t).hasMatch())
        return false;
    // A number beyond any double ("1e400") reads as infinite.
    const double v = t.toDouble();
    // "1e400" matches the pattern, reads as infinite and so counts as too large.
    return !SmsCountable(v) || !SmsCountable(v * factor);
}

QString SmsAmountTooLargeText()
{
    return QStringLiteral("число слишком велико для подсчёта");
}

QString PCharOrDefault(const char *text, const QString &def)
{
    return text ? QString::fromUtf8(text) : def;
}

bool ComposerHasCyrillic(const QString &text)
{
    return HasCyrillic(text) || text.contains(QChar(0x2116));
}

TSmsComposerCount SmsComposerCount(const QString &text)
{
    static constexpr std::array<int, 6> cyrillic{70, 134, 201, 268, 335, 402};
    static constexpr std::array<int, 6> other{160, 313, 466, 619, 772, 925};
    TSmsComposerCount c;
    const auto &bounds = ComposerHasCyrillic(text) ? cyrillic : other;
    // The limit is set before the empty check, so an empty text reports it with 0 parts.
    c.limit = bounds[5];
    const int n = static_cast<int>(text.size());
    if (n == 0)
        return c;
    if (n > c.limit) {
        // An over-limit text keeps parts and left at 0.
        c.over = true;
        return c;
    }
    for (int i = 0; i < 6; ++i)
        if (n <= bounds[i]) {
            c.parts = i + 1;
            // 100 non-Cyrillic characters give 1 part with 60 left.
            c.left = bounds[i] - n;
            break;
        }
    return c;
}
