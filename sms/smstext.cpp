#include "smstext.h"

#include <array>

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
    const auto &bounds = HasCyrillic(text) ? cyrillic : other;
    const qsizetype n = text.size();
    for (int i = 0; i < 5; ++i)
        if (n <= bounds[i])
            return i + 1;
    return 6;
}

QString CommaToDot(const QString &number)
{
    QString s = number;
    return s.replace(QLatin1Char(','), QLatin1Char('.'));
}

QString PCharOrDefault(const char *text, const QString &def)
{
    return text ? QString::fromUtf8(text) : def;
}
