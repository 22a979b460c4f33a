/*
 * Turns campaign letters into file bytes and back. A plain letter becomes header lines, an empty
 * line and its text, encoded in Windows-1251 with CR LF after every line, and ParsePlainLetterFile
 * undoes that layout through the same line splitting. HTML letters pass through LetterHtml on the
 * way out and through DecodeHtmlLetterFile on the way in.
 */
#include "letterfile.h"

#include "cp1251.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextDocument>

#include <algorithm>
#include <limits>

namespace {

// Parsing depends on these lengths: it compares the first 15 or 16 characters with a label and
// takes the value after the label and one blank.
const QString kSubjectLine = QStringLiteral("Тема сообщения:");     // 15 characters
const QString kAttachLine = QStringLiteral("Вложенные файлы:");     // 16 characters
const QString kCharsetMeta =
    QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\" />");

// Lines as a text list reads them: CR LF, LF or CR end a line; a break at
// the end does not start another line.
QStringList splitLines(const QString &text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    if (t.isEmpty())
        return {};
    // Example: "a\r\nb\n" becomes "a\nb\n", loses its final break and gives ["a", "b"]; a text of
    // just "\n" gives one empty line.
    if (t.endsWith(u'\n'))
        t.chop(1);
    return t.split(u'\n');
}

}  // namespace

int LetterAttachmentKb(qint64 bytes)
{
    if (bytes <= 0)
        return 0;
    // Rounds up: 1 byte gives 1, 1024 bytes give 1, 1025 give 2; very large sizes stop at the
    // largest int.
    return static_cast<int>(std::min<qint64>((bytes + 1023) / 1024, std::numeric_limits<int>::max()));
}

QString ProposedLetterFileName(const QString &subject, const QDate &date, bool html)
{
    QString name = subject + u' ' + date.toString(QStringLiteral("dd.MM.yyyy")) +
                   (html ? QStringLiteral(".html") : QStringLiteral(".txt"));
    name.replace(u'<', u'(');
    name.replace(u'>', u')');
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c.category() == QChar::Other_Control)
            continue;
        out += c;
    }
    return out;
}

QByteArray BuildPlainLetterFile(const TPlainLetter &letter)
{
    QStringList lines;
    lines << kSubjectLine + u' ' + letter.Subject;
    if (!letter.Attachments.isEmpty())
        lines << kAttachLine + u' ' + letter.Attachments.join(QStringLiteral(", "));
    lines << QString();
    lines << splitLines(letter.Text);
    QString text;
    for (const QString &l : lines)
        text += l + QStringLiteral("\r\n");
    return toCp1251(text);
}

TPlainLetter ParsePlainLetterFile(const QByteArray &bytes)
{
    TPlainLetter letter;
    const QStringList lines = splitLines(fromCp1251(bytes));
    if (lines.isEmpty())
        return letter;
    // Only a first line that starts with the subject label makes a header; otherwise every line,
    // the first included, is text.
    if (lines[0].left(15) != kSubjectLine) {
        letter.Text = lines.join(u'\n');
        return letter;
    }
    letter.Subject = lines[0].mid(16);
    qsizetype next = 1;
    if (next < lines.size()) {
        const QString &second = lines[next];
        if (second.left(16) == kAttachLine) {
            const QStringList names = second.mid(17).split(u',');
            for (qsizetype i = 0; i < names.size(); ++i)
                letter.Attachments << (i == 0 ? names[i] : names[i].mid(1));
            ++next;  // the empty line after it
        }
        // Passes the separator; with no attachment line, the second line is taken as the separator
        // without being checked.
        ++next;
    }
    letter.Text = lines.mid(next).join(u'\n');
    return letter;
}

QString LetterHtml(const QTextDocument &document)
{
    QString html = document.toHtml();
    static const QRegularExpression meta(QStringLiteral("<meta\\s+charset=\"[^\"]*\"\\s*/?>"),
                                         QRegularExpression::CaseInsensitiveOption);
    // Qt's own charset meta is replaced; without one, the declaration goes right after "<head>" (6
    // characters); with neither, the page stays undeclared.
    if (html.contains(meta))
        html.replace(meta, kCharsetMeta);
    else if (const qsizetype head = html.indexOf(QStringLiteral("<head>")); head >= 0)
        html.insert(head + 6, kCharsetMeta);
    // Characters outside the code page as references, so that the letter
    // loses nothing when it is written as windows-1251.
    if (!cp1251CanEncode(html)) {
        QString out;
        out.reserve(html.size());
        for (qsizetype i = 0; i < html.size(); ++i) {
            const QChar c = html[i];
            // A surrogate pair becomes one reference to the full code point, so U+1F600 is written
            // "&#128512;" rather than as two halves.
            if (c.isHighSurrogate() && i + 1 < html.size() && html[i + 1].isLowSurrogate()) {
                out += QStringLiteral("&#%1;").arg(QChar::surrogateToUcs4(c, html[i + 1]));
                ++i;
            } else if (!cp1251CanEncode(QString(c))) {
                out += QStringLiteral("&#%1;").arg(c.unicode());
            } else {
                out += c;
            }
        }
        html = out;
    }
    return html;
}

QByteArray BuildHtmlLetterFile(const QTextDocument &document)
{
    return toCp1251(LetterHtml(document));
}

bool DecodeHtmlLetterFile(const QByteArray &bytes, QString &html)
{
    if (bytes.contains('\0'))
        return false;
    static const QRegularExpression charset(QStringLiteral("<meta[^>]*charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_:.-]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Only the first 4096 bytes are searched. Latin-1 maps each byte to one character, so an ASCII
    // meta tag matches whatever the real encoding is.
    const QString ascii = QString::fromLatin1(bytes.left(4096));
    const QString declared = charset.match(ascii).captured(1).toLower();
    if (declared == QLatin1String("windows-1251") || declared == QLatin1String("cp1251") ||
        declared == QLatin1String("win-1251")) {
        html = fromCp1251(bytes);
    } else if (declared == QLatin1String("utf-8") || declared == QLatin1String("utf8")) {
        html = QString::fromUtf8(bytes);
    } else {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(bytes);
        // An invalid UTF-8 sequence sets the error flag, and the bytes are then read as
        // Windows-1251; plain ASCII passes as UTF-8.
        html = utf8.hasError() ? fromCp1251(bytes) : text;
    }
    static const QRegularExpression tag(QStringLiteral("<[A-Za-z!/]"));
    // A "<" followed by a letter, "!" or "/" counts as a tag.
    return html.contains(tag);
}
