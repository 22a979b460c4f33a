#include "labels.h"

#include "dbsession.h"
#include "dialogs.h"
#include "export.h"
#include "globals.h"
#include "inifile.h"
#include "postaladdress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

const char *kNoInformation = "нет информации";

// A value as it prints (AsPrinted); "нет информации" stands for none.
QString noInfoEmpty(const QString &v)
{
    const QString printed = AsPrinted(v);
    return printed == QString::fromUtf8(kNoInformation) ? QString() : printed;
}

// The values that print, one after another, parted by two blanks: a value
// that prints as nothing leaves no blanks behind.
QString joinedByTwoBlanks(const QStringList &values)
{
    QStringList out;
    for (const QString &v : values)
        if (!v.isEmpty())
            out << v;
    return out.join(QStringLiteral("  "));
}

// A label's lines: the texts in their fonts, each with the rank that tells
// how late it is cut (see fitCell).
struct LabelLine {
    QString text;
    DocxRunStyle style;
    int rank = 0;
};

// One paragraph a line that prints; a line that prints as nothing is no
// line.  A cell holds at least one (empty) paragraph.
QList<DocxParagraph> paragraphsOf(const QList<LabelLine> &lines, DocxAlign align, QList<int> *ranks)
{
    QList<DocxParagraph> out;
    if (ranks)
        ranks->clear();
    for (const LabelLine &l : lines) {
        if (l.text.isEmpty())
            continue;
        DocxParagraph p;
        p.align = align;
        p.runs << DocxRun{l.text, l.style};
        out << p;
        if (ranks)
            *ranks << l.rank;
    }
    if (out.isEmpty()) {
        DocxParagraph p;
        p.align = align;
        out << p;
        if (ranks)
            *ranks << 0;
    }
    return out;
}

DocxRunStyle font(const char *face, int size, bool bold)
{
    DocxRunStyle s;
    s.font = QString::fromLatin1(face);
    s.size = size;
    s.bold = bold;
    return s;
}

QList<DocxParagraph> lines(const QStringList &texts, const DocxRunStyle &style, DocxAlign align)
{
    // One paragraph a line; an empty line stays a line.
    QList<DocxParagraph> out;
    for (const QString &t : texts) {
        DocxParagraph p;
        p.align = align;
        if (!t.isEmpty())
            p.runs << DocxRun{t, style};
        out << p;
    }
    return out;
}

// Advance of a character as a share of the font size, in the faces the
// labels use: Arial and Times New Roman print with the metrics of their
// metric twins (Liberation Sans and Serif), which are measured here, with a
// little to spare.  Without those fonts (or without a window system) a table
// rounded up over both faces stands in: a text measured with it is never
// narrower than it prints.
double advance(QChar c, bool arial, bool bold)
{
    static QHash<quint32, double> cache;  // labels are made on the interface thread only
    const quint32 key = c.unicode() | (arial ? 1u << 16 : 0u) | (bold ? 1u << 17 : 0u);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return it.value();
    double w = -1;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QFont f(arial ? QStringLiteral("Liberation Sans") : QStringLiteral("Liberation Serif"));
        f.setPixelSize(400);
        f.setBold(bold);
        f.setKerning(false);
        f.setHintingPreference(QFont::PreferNoHinting);
        if (QFontInfo(f).family().startsWith(QLatin1String("Liberation")))
            w = QFontMetricsF(f).horizontalAdvance(c) / 400.0 * 1.03;
    }
    if (w < 0) {
        static const QString wide = QStringLiteral("MWmwЖШЩЮМФЫжшщюмфы@%");
        if (wide.contains(c))
            w = 1.0;
        else if (c.isDigit())
            w = arial ? 0.556 : 0.5;
        else if (c.isSpace())
            w = arial ? 0.278 : 0.25;
        else if (c.isUpper())
            w = 0.8;
        else if (c.isLetter())
            w = arial ? 0.62 : 0.6;
        else
            w = 0.6;
        if (bold)
            w *= 1.06;
    }
    cache.insert(key, w);
    return w;
}

double textWidthPoints(const QString &text, const DocxRunStyle &st)
{
    const bool arial = st.font.startsWith(QLatin1String("Arial"));
    double w = 0;
    for (QChar c : text)
        w += advance(c, arial, st.bold);
    return w * st.size;
}

// Lines the paragraph takes in the width (points) when its runs are scaled
// to the size factor: words wrap whole, a word longer than a line is broken
// between its characters, as the word processors do.
int wrappedLines(const DocxParagraph &p, double width, double factor)
{
    int lines = 1;
    double x = 0;
    for (const DocxRun &r : p.runs) {
        DocxRunStyle st = r.style;
        st.size *= factor;
        const bool arial = st.font.startsWith(QLatin1String("Arial"));
        const double space = textWidthPoints(QStringLiteral(" "), st);
        // A line break in a value starts a line of its own.
        QStringList words;
        QList<bool> breakBefore;
        const QStringList segments = r.text.split(QLatin1Char('\n'));
        for (int j = 0; j < segments.size(); ++j) {
            const QStringList segmentWords = segments[j].split(' ');
            for (int k = 0; k < segmentWords.size(); ++k) {
                words << segmentWords[k];
                breakBefore << (j > 0 && k == 0);
            }
        }
        for (int i = 0; i < words.size(); ++i) {
            if (breakBefore[i]) {
                ++lines;
                x = 0;
            } else if (i > 0) {
                x += space;
            }
            const double w = textWidthPoints(words[i], st);
            if (x > 0 && x + w > width) {
                ++lines;
                x = 0;
            }
            if (w <= width) {
                x += w;
                continue;
            }
            for (QChar c : words[i]) {  // broken where a character no longer fits
                const double cw = advance(c, arial, st.bold) * st.size;
                if (x > 0 && x + cw > width) {
                    ++lines;
                    x = 0;
                }
                x += cw;
            }
        }
    }
    return lines;
}

qsizetype textLength(const DocxParagraph &p)
{
    qsizetype n = 0;
    for (const DocxRun &r : p.runs)
        n += r.text.size();
    return n;
}

// The paragraph cut after `keep` characters, an ellipsis in place of the rest.
DocxParagraph cutAfter(const DocxParagraph &p, qsizetype keep)
{
    DocxParagraph out = p;
    out.runs.clear();
    for (const DocxRun &r : p.runs) {
        if (keep <= 0)
            break;
        DocxRun c = r;
        c.text = r.text.left(keep);
        keep -= c.text.size();
        out.runs << c;
    }
    while (!out.runs.isEmpty()) {
        QString &t = out.runs.last().text;
        while (!t.isEmpty() && (t.back().isSpace() || t.back().isHighSurrogate()))
            t.chop(1);
        if (!t.isEmpty())
            break;
        out.runs.removeLast();
    }
    if (out.runs.isEmpty() && !p.runs.isEmpty())
        out.runs << DocxRun{QString(), p.runs.first().style};
    if (!out.runs.isEmpty())
        out.runs.last().text += QChar(0x2026);
    return out;
}

// The paragraph cut (with "…") so that it takes at most `lines` lines.
DocxParagraph shortened(const DocxParagraph &p, int lines, double width, double factor)
{
    qsizetype lo = 0, hi = textLength(p) - 1;  // lo always fits
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (wrappedLines(cutAfter(p, mid), width, factor) <= lines)
            lo = mid;
        else
            hi = mid - 1;
    }
    return cutAfter(p, lo);
}

constexpr double kLineFactor = 1.15;  // a line's height to its font size
constexpr double kSmallestFont = 5;

// Makes the paragraphs of a label cell fit the cell (twips, without its side
// margins): every line gets an exact height of 1.15 times its largest font,
// and the fonts are made smaller until every line fits the cell's height.
// Where the smallest font is reached and the text still does not fit, the
// longest paragraphs are cut (with "…") a line at a time: first the
// ordinary ones, then those of rank 1 (the person), the rank 2 (the postal
// index) only when nothing else is left to cut.  So the index and the
// person always show whole.
void fitCell(QList<DocxParagraph> &paras, int widthTwips, int heightTwips, const QList<int> &ranks = {})
{
    if (widthTwips <= 0 || heightTwips <= 0 || paras.isEmpty())
        return;
    double cellSize = 0;
    for (const DocxParagraph &p : paras)
        for (const DocxRun &r : p.runs)
            cellSize = std::max(cellSize, r.style.size);
    if (cellSize <= 0)
        return;
    const double width = widthTwips / 20.0, height = (heightTwips - 10) / 20.0;
    auto sizeOf = [cellSize](const DocxParagraph &p) {
        double size = 0;
        for (const DocxRun &r : p.runs)
            size = std::max(size, r.style.size);
        return size > 0 ? size : cellSize;  // an empty line is as high as the cell's text
    };
    double factor = 1;
    auto lineHeight = [&](const DocxParagraph &p) { return std::ceil(sizeOf(p) * factor * kLineFactor * 20) / 20.0; };
    QList<int> lineCounts(paras.size());
    double total = 0;
    for (;;) {
        total = 0;
        for (int i = 0; i < paras.size(); ++i) {
            lineCounts[i] = wrappedLines(paras[i], width, factor);
            total += lineCounts[i] * lineHeight(paras[i]);
        }
        if (total <= height || cellSize * factor <= kSmallestFont)
            break;
        factor = std::max(kSmallestFont / cellSize, factor - 0.5 / cellSize);  // half a point at a time
    }
    while (total > height) {
        // The paragraph to lose a line: the lowest rank, then the most lines.
        int victim = -1;
        for (int i = 0; i < paras.size(); ++i) {
            if (lineCounts[i] <= 1)
                continue;
            const int rank = ranks.value(i), best = victim < 0 ? 0 : ranks.value(victim);
            if (victim < 0 || rank < best || (rank == best && lineCounts[i] > lineCounts[victim]))
                victim = i;
        }
        if (victim < 0)
            break;  // one line each: nothing more to cut
        paras[victim] = shortened(paras[victim], lineCounts[victim] - 1, width, factor);
        const int now = wrappedLines(paras[victim], width, factor);
        if (now >= lineCounts[victim])
            break;
        total -= (lineCounts[victim] - now) * lineHeight(paras[victim]);
        lineCounts[victim] = now;
    }
    for (DocxParagraph &p : paras) {
        p.lineTwips = static_cast<int>(std::ceil(sizeOf(p) * factor * kLineFactor * 20));
        for (DocxRun &r : p.runs)
            r.style.size = std::floor(r.style.size * factor * 2 + 1e-6) / 2;
    }
}

// The side margins the label tables give their cells (85 twips each).
constexpr int kCellSideMargins = 2 * 85;

void fill3x6(DocxTable &t, int label, const LabelSettings &s, const LabelAddress &a, bool sender)
{
    const int band = label / 3, column = label % 3;
    const int row = band * kBandRows;
    const DocxRunStyle caption = font("Arial", sender ? 8 : 9, true);
    const DocxRunStyle text = font("Arial", s.size3x6, s.bold3x6);
    const DocxRunStyle index = font("Arial", 18, false);
    auto captionCell = [&](const QString &c) { return lines({c}, caption, DocxAlign::Left); };
    // Each value as it prints; one that prints as nothing (and a city or
    // region of "нет информации") takes no line of its cell.
    const QString name = AsPrinted(a.name), person = AsPrinted(a.person), street = AsPrinted(a.address);
    const QString city = noInfoEmpty(a.city), region = noInfoEmpty(a.region);
    // The person's line is cut last; so is the index in its own cell.
    QList<LabelLine> names;
    if (s.toWhom == QLatin1String("Firm&FIO"))
        names = {{name, text, 0}, {person, text, 1}};
    else if (s.toWhom == QLatin1String("Firm"))
        names = {{name, text, 0}};
    else if (s.toWhom == QLatin1String("FIO"))
        names = {{person, text, 1}};
    QList<DocxParagraph> nameLines = lines(QStringList(), text, DocxAlign::Center);
    QList<int> nameRanks;
    if (!names.isEmpty()) {
        nameLines = paragraphsOf(names, DocxAlign::Center, &nameRanks);
        // A single name keeps the cell's second line.
        if (s.toWhom != QLatin1String("Firm&FIO"))
            nameLines << lines({QString()}, text, DocxAlign::Center);
    }
    QStringList address;
    if (s.newStandard)
        address = {street, city, region};
    else
        address = {region, city, street};
    address.removeAll(QString());
    // Each text made to fit its cell: the sheet's columns per label are the
    // caption, the phone and the index; name and address span the last two.
    const QList<int> cols = t.columnWidths();
    auto width = [&cols](int first, int count) {
        int w = 0;
        for (int i = first; i < first + count && i < cols.size(); ++i)
            w += cols[i];
        return w - kCellSideMargins;
    };
    auto put = [&t](int r, int c, QList<DocxParagraph> paras, int w, const QList<int> &ranks = {}) {
        fitCell(paras, w, t.rowHeight(r), ranks);
        t.setCell(r, c, paras);
    };
    const int c0 = column * 3;
    put(row, column * 2, captionCell(sender ? QStringLiteral("От кого") : QStringLiteral("Кому")), width(c0, 1));
    put(row, column * 2 + 1, nameLines, width(c0 + 1, 2), nameRanks);
    put(row + 1, column * 2, captionCell(sender ? QStringLiteral("Откуда") : QStringLiteral("Куда")), width(c0, 1));
    put(row + 1, column * 2 + 1, lines(address, text, DocxAlign::Center), width(c0 + 1, 2));
    put(row + 2, column * 3 + 1, lines({AsPrinted(a.phone)}, text, DocxAlign::Center), width(c0 + 1, 1));
    put(row + 2, column * 3 + 2, lines({AsPrinted(a.index)}, index, DocxAlign::Center), width(c0 + 2, 1), {2});
}

}  // namespace

LabelSettings LabelSettings::Read(const QString &iniPath)
{
    const TIniFile ini(iniPath);
    const QString sec = QStringLiteral("PrintAddress");
    LabelSettings s;
    s.typePaper = ini.ReadString(sec, "TypePaper", s.typePaper);
    s.format = ini.ReadString(sec, "Format", s.format);
    s.backAddress = ini.ReadBool(sec, "BackAddress", true);
    s.size3x6 = ini.ReadInteger(sec, "3x6_size", 13);
    s.bold3x6 = ini.ReadBool(sec, "3x6_bold", true);
    s.size3x8 = ini.ReadInteger(sec, "3x8_size", 13);
    s.bold3x8 = ini.ReadBool(sec, "3x8_bold", true);
    s.size3x11 = ini.ReadInteger(sec, "3x11_size", 11);
    s.bold3x11 = ini.ReadBool(sec, "3x11_bold", true);
    s.newStandard = ini.ReadBool(sec, "NewStandart", true);
    s.toWhom = ini.ReadString(sec, "ToWhome", s.toWhom);
    s.fioColumn = ini.ReadString(sec, "FIO_ToWhom", s.fioColumn);
    s.country = ini.ReadBool(sec, "Country", false);
    return s;
}

LabelSheet LabelSheetFor(const LabelSettings &s)
{
    const bool sticker = s.typePaper == QLatin1String("Stiker"), usual = s.typePaper == QLatin1String("Usual");
    if (!sticker && !usual)
        return LabelSheet::None;
    if (s.format == QLatin1String("3x6"))
        return LabelSheet::Sheet3x6;
    if (s.format == QLatin1String("3x8"))
        return sticker ? LabelSheet::Sheet3x8 : LabelSheet::Sheet3x7;
    if (s.format == QLatin1String("3x11"))
        return sticker ? LabelSheet::Sheet3x11 : LabelSheet::Sheet3x10;
    return LabelSheet::None;
}

const LabelSheetLayout &LabelLayoutOf(LabelSheet sheet)
{
    static const LabelSheetLayout l3x6{"1.2", "0.9", "0.8", "0.5", {"", "", ""}, "", false};
    static const LabelSheetLayout l3x8{"0,6", "0,65", "0,9", "0,7", {"6.3", "7", "6.3"}, "88,19362", false};
    static const LabelSheetLayout l3x11{"0,6", "0,65", "0,9", "0,7", {"6.3", "7", "6.3"}, "77", true};
    static const LabelSheetLayout l3x7{"1,5", "1,5", "0,9", "0,7", {"6.5", "6.5", "6.5"}, "105", false};
    static const LabelSheetLayout l3x10{"0,6", "0,65", "0,9", "0,7", {"6.5", "6.5", "6.5"}, "77", true};
    switch (sheet) {
    case LabelSheet::Sheet3x8:
        return l3x8;
    case LabelSheet::Sheet3x11:
        return l3x11;
    case LabelSheet::Sheet3x7:
        return l3x7;
    case LabelSheet::Sheet3x10:
        return l3x10;
    default:
        return l3x6;
    }
}

double LabelMeasure(const char *text)
{
    return QString::fromLatin1(text).replace(',', '.').toDouble();
}

LabelSheetGeometry LabelGeometryOf(LabelSheet sheet)
{
    const LabelSheetLayout &l = LabelLayoutOf(sheet);
    LabelSheetGeometry g;
    switch (sheet) {
    case LabelSheet::Sheet3x6: g.rowsPerPage = 6; break;
    case LabelSheet::Sheet3x7: g.rowsPerPage = 7; break;
    case LabelSheet::Sheet3x8: g.rowsPerPage = 8; break;
    case LabelSheet::Sheet3x10: g.rowsPerPage = 10; break;
    case LabelSheet::Sheet3x11: g.rowsPerPage = 11; break;
    default: return g;
    }
    g.usableTwips = DocxCmToTwips(29.7) - DocxCmToTwips(LabelMeasure(l.top)) - DocxCmToTwips(LabelMeasure(l.bottom));
    if (sheet != LabelSheet::Sheet3x6) {
        // The rows and the one-point paragraphs before and after a page's
        // table stay within the page.
        const int fit = (g.usableTwips - 2 * DocxSpacerTwips - 20) / g.rowsPerPage;
        g.rowTwips = std::min(DocxPointsToTwips(LabelMeasure(l.rowHeight)), fit);
    }
    return g;
}

QString LabelCountQuestion(int n, bool russian)
{
    if (n <= 0)
        return QString();
    if (n == 1)
        return russian ? QStringLiteral("Вы действительно хотите напечатать почтовый адрес?")
                       : QStringLiteral("Are you really want print the postal address?");
    if (!russian)
        return QStringLiteral("Are you really want print the postal addresses for %1 organizations?").arg(n);
    QString ending;
    const int last = n % 10, lastTwo = n % 100;
    if (lastTwo >= 11 && lastTwo <= 19)
        ending = QStringLiteral("-ти клиентов?");
    else if (last == 1)
        ending = QStringLiteral("-й организации?");
    else if (last >= 2 && last <= 4)
        ending = QStringLiteral("-х клиентов?");
    else if (last == 7 || last == 8)
        ending = QStringLiteral("-ми клиентов?");
    else
        ending = QStringLiteral("-ти клиентов?");
    return QStringLiteral("Вы действительно хотите вывести в MS Word почтовые адреса для ") + QString::number(n) + ending;
}

QList<DocxParagraph> TableLabelParagraphs(const LabelSettings &s, bool small, const LabelAddress &a, QList<int> *ranks)
{
    const int size = small ? s.size3x11 : s.size3x8;
    const bool bold = small ? s.bold3x11 : s.bold3x8;
    const DocxRunStyle addressFont = font("Times New Roman", size, bold);
    const DocxRunStyle recipientFont = font("Times New Roman", size, true);
    // Each value as it prints: one that prints as nothing, and a city or
    // region of "нет информации", takes no line; a country of
    // "нет информации" is Russia.
    const QString name = AsPrinted(a.name), person = AsPrinted(a.person), street = AsPrinted(a.address),
                  index = AsPrinted(a.index), city = noInfoEmpty(a.city), region = noInfoEmpty(a.region);
    QString country;
    if (s.country) {
        country = AsPrinted(a.country);
        if (country == QString::fromUtf8(kNoInformation))
            country = QStringLiteral("Россия");
    }
    // The person's line is cut late, the index's line last.
    QList<LabelLine> recipient;
    if (s.toWhom == QLatin1String("Firm&FIO"))
        recipient = {{person, recipientFont, 1}, {name, recipientFont, 0}};
    else if (s.toWhom == QLatin1String("Firm"))
        recipient = {{name, recipientFont, 0}};
    else if (s.toWhom == QLatin1String("FIO"))
        recipient = {{person, recipientFont, 1}};
    QList<LabelLine> label;
    if (s.newStandard) {
        // The recipient; the address, city, region; country and index share
        // the last line.
        label << recipient << LabelLine{street, addressFont, 0} << LabelLine{city, addressFont, 0}
              << LabelLine{region, addressFont, 0} << LabelLine{joinedByTwoBlanks({country, index}), addressFont, 2};
    } else {
        // Index and country, region, city, address; then the recipient, the
        // name before the person.
        std::reverse(recipient.begin(), recipient.end());
        label << LabelLine{joinedByTwoBlanks({index, country}), addressFont, 2} << LabelLine{region, addressFont, 0}
              << LabelLine{city, addressFont, 0} << LabelLine{street, addressFont, 0} << recipient;
    }
    return paragraphsOf(label, DocxAlign::Left, ranks);
}

QString LabelSheet3x6Path()
{
    return ProgramFolder() + "3x6.docx";
}

void WriteLabelSheet3x6(const QString &path)
{
    DocxDocument doc = DocxDocument::createEmpty();
    const LabelSheetLayout &l = LabelLayoutOf(LabelSheet::Sheet3x6);
    doc.setPage(21, 29.7, false, LabelMeasure(l.top), LabelMeasure(l.bottom), LabelMeasure(l.left),
                LabelMeasure(l.right));
    // Per label: caption 1.4 cm, phone 2.5 cm, index 2.5 cm (six digits of
    // the index's 18 points and the cell's margins); the name and the
    // address span the last two.
    QList<int> widths;
    for (int i = 0; i < 3; ++i)
        widths << DocxCmToTwips(1.4) << DocxCmToTwips(2.5) << DocxCmToTwips(2.5);
    DocxTable t = doc.appendTable(widths);
    for (int band = 0; band < 6; ++band) {
        t.appendRow(DocxCmToTwips(1.3), {1, 2, 1, 2, 1, 2});
        t.appendRow(DocxCmToTwips(1.9), {1, 2, 1, 2, 1, 2});
        t.appendRow(DocxCmToTwips(1.3));
    }
    doc.appendSpacer(false);
    doc.save(path);
}

DocxDocument BuildLabelSheet(LabelSheet sheet, const LabelSettings &s, const QList<LabelAddress> &labels, bool sender)
{
    const LabelSheetLayout &l = LabelLayoutOf(sheet);
    if (sheet == LabelSheet::Sheet3x6) {
        const QString path = LabelSheet3x6Path();
        if (!QFileInfo::exists(path))
            throw DocxError(QStringLiteral("Не найден лист наклеек %1").arg(QDir::toNativeSeparators(path)));
        DocxDocument doc = DocxDocument::open(path);
        doc.setPage(21, 29.7, false, LabelMeasure(l.top), LabelMeasure(l.bottom), LabelMeasure(l.left),
                    LabelMeasure(l.right));
        DocxTable t = doc.table(0);
        if (t.isNull() || t.rowCount() < kBandRows || t.cellCount(0) < 6 || t.cellCount(1) < 6 || t.cellCount(2) < 9)
            throw DocxError(QStringLiteral("Лист наклеек %1 не содержит таблицы наклеек")
                                .arg(QDir::toNativeSeparators(path)));
        // Further bands are copies of the sheet's first, still empty band.
        const int bands = (static_cast<int>(labels.size()) + 2) / 3;
        while (t.rowCount() < bands * kBandRows)
            t.appendCopiesOfRows(0, kBandRows);
        for (int i = 0; i < labels.size(); ++i)
            fill3x6(t, i, s, labels[i], sender);
        // An empty paragraph closing the sheet takes one point: a full last
        // page is not followed by an empty one.
        doc.closeWithSpacer();
        return doc;
    }
    DocxDocument doc = DocxDocument::createEmpty();
    doc.setPage(21, 29.7, false, LabelMeasure(l.top), LabelMeasure(l.bottom), LabelMeasure(l.left),
                LabelMeasure(l.right));
    const QList<int> widths = {DocxCmToTwips(LabelMeasure(l.widths[0])), DocxCmToTwips(LabelMeasure(l.widths[1])),
                               DocxCmToTwips(LabelMeasure(l.widths[2]))};
    const LabelSheetGeometry g = LabelGeometryOf(sheet);
    // One table a page, each but the last followed by a page break: a page
    // holds the sheet's rows and never one more.
    const int perPage = g.rowsPerPage * 3;
    DocxTable t = doc.appendTable(widths);
    if (labels.isEmpty())
        t.appendRow(g.rowTwips);
    for (int i = 0; i < labels.size(); ++i) {
        if (i > 0 && i % perPage == 0) {
            doc.appendSpacer(true);
            t = doc.appendTable(widths);
        }
        const int row = i % perPage / 3;
        if (i % 3 == 0)
            t.appendRow(g.rowTwips);
        QList<int> ranks;
        QList<DocxParagraph> paras = TableLabelParagraphs(s, l.small, labels[i], &ranks);
        fitCell(paras, widths[i % 3] - kCellSideMargins, g.rowTwips, ranks);
        t.setCell(row, i % 3, paras);
    }
    doc.appendSpacer(false);
    return doc;
}

QList<LabelAddress> LabelsOfList(fb::DataSet &list, const QList<quint64> &selected, const LabelSettings &s,
                                 int *leftOut)
{
    QList<LabelAddress> out;
    if (leftOut)
        *leftOut = 0;
    if (!list.active())
        return out;
    const QSet<quint64> chosen(selected.begin(), selected.end());
    auto col = [&list](const char *name) { return list.fieldIndex(QString::fromLatin1(name)); };
    const int cName = col("NAME"), cAddress = col("ADDRESS"), cCity = col("CITY"), cRegion = col("REGION"),
              cCountry = col("COUNTRY"), cIndex = col("POSTINDEX"), cPhone = col("PHONE");
    // The person column is only looked up among the list's fields.
    const int cPerson = list.fieldIndex(s.fioColumn);
    // Each value as it prints (see AsPrinted).
    auto text = [&list](int row, int c) { return c < 0 ? QString() : AsPrinted(list.value(row, c).toString()); };
    for (int row = 0; row < list.recordCount(); ++row) {
        if (!chosen.isEmpty() && !chosen.contains(list.bookmarkOfRow(row)))
            continue;
        LabelAddress a;
        a.address = text(row, cAddress);
        if (!HasPostalAddress(a.address)) {
            if (leftOut)
                ++*leftOut;
            continue;
        }
        a.name = text(row, cName);
        a.person = text(row, cPerson);
        a.city = text(row, cCity);
        a.region = text(row, cRegion);
        a.country = text(row, cCountry);
        a.index = text(row, cIndex);
        a.phone = text(row, cPhone);
        out << a;
    }
    return out;
}

LabelAddress SenderLabel(DbSession &session)
{
    LabelAddress a;
    std::unique_ptr<fb::DataSet> ds =
        session.NewDataSet("select NAME, FIO, REGION, CITY, ADDRESS, POSTINDEX, PHONE from BACK_ADDRESS");
    ds->open();
    if (!ds->isEmpty()) {
        a.name = AsPrinted(DataSetFieldAsString(*ds, "NAME"));
        a.person = AsPrinted(DataSetFieldAsString(*ds, "FIO"));
        a.region = AsPrinted(DataSetFieldAsString(*ds, "REGION"));
        a.city = AsPrinted(DataSetFieldAsString(*ds, "CITY"));
        a.address = AsPrinted(DataSetFieldAsString(*ds, "ADDRESS"));
        a.index = AsPrinted(DataSetFieldAsString(*ds, "POSTINDEX"));
        a.phone = AsPrinted(DataSetFieldAsString(*ds, "PHONE"));
    }
    ds->close();
    return a;
}

QString LabelsNoAddressText(bool selection)
{
    return (selection ? QStringLiteral("Ни у одного из выбранных клиентов не указан почтовый адрес")
                      : QStringLiteral("Ни у одного клиента списка не указан почтовый адрес")) +
           QStringLiteral(": наклейки не сформированы.");
}

QString LabelsNoSenderText()
{
    return QStringLiteral("Наклейки с обратным адресом не сформированы: не указан обратный почтовый адрес.\n"
                          "Указать его можно в меню \"Настройки - Настройка печати почтового адреса\", "
                          "кнопка \"Обратный адрес\".");
}

QString LabelsLeftOutText(int made, int leftOut)
{
    // The noun and the verb agree with the number: 1, 21, 101... take the
    // singular, 2-4, 22-24... "клиента", the rest (11-14 among them)
    // "клиентов".
    const int last = leftOut % 10, lastTwo = leftOut % 100;
    const bool teens = lastTwo >= 11 && lastTwo <= 14;
    QString who;
    if (last == 1 && !teens)
        who = QStringLiteral("Не вошёл %1 клиент");
    else if (last >= 2 && last <= 4 && !teens)
        who = QStringLiteral("Не вошли %1 клиента");
    else
        who = QStringLiteral("Не вошли %1 клиентов");
    return QStringLiteral("Сделано наклеек: %1. ").arg(made) + who.arg(leftOut) +
           (leftOut == 1 ? QStringLiteral(": у него не указан почтовый адрес.")
                         : QStringLiteral(": у них не указан почтовый адрес."));
}

QStringList PrintAddressLabels(DbSession &session, fb::DataSet &list, const QList<quint64> &selected)
{
    QStringList written;
    const LabelSettings s = LabelSettings::Read(ProgramFolder() + "qz.ini");
    const LabelSheet sheet = LabelSheetFor(s);
    if (sheet == LabelSheet::None)
        return written;
    try {
        int leftOut = 0;
        const QList<LabelAddress> labels = LabelsOfList(list, selected, s, &leftOut);
        if (labels.isEmpty()) {
            dlg::information(LabelsNoAddressText(!selected.isEmpty()));
            return written;
        }
        // Both sheets are made and written before either is opened: a
        // failure leaves no document behind.
        std::vector<std::pair<DocxDocument, QString>> docs;
        docs.emplace_back(BuildLabelSheet(sheet, s, labels, false), QStringLiteral("Почтовые адреса.docx"));
        // The sender's labels need the sender's address, as a client's label
        // needs the client's: without one no sheet of empty labels is made.
        bool noSender = false;
        if (sheet == LabelSheet::Sheet3x6 && s.backAddress) {
            const LabelAddress sender = SenderLabel(session);
            if (HasPostalAddress(sender.address))
                docs.emplace_back(BuildLabelSheet(sheet, s, QList<LabelAddress>(labels.size(), sender), true),
                                  QStringLiteral("Обратный адрес.docx"));
            else
                noSender = true;
        }
        QStringList paths;
        try {
            for (const auto &[doc, name] : docs) {
                paths << NewPrivateDocumentPath(name);
                doc.save(paths.last());
                QFile::setPermissions(paths.last(), QFile::ReadOwner | QFile::WriteOwner);
            }
        } catch (const DocxError &e) {
            // Nothing of sheets not made stays behind; a full disk is named
            // by the folder that held theirs.
            QString text = e.message();
            for (const QString &path : paths) {
                RemovePrivateFolder(QFileInfo(path).absolutePath());
                text = FolderToFreeText(text, QFileInfo(path).absolutePath());
            }
            throw DocxError(text);
        } catch (...) {
            for (const QString &path : paths)
                RemovePrivateFolder(QFileInfo(path).absolutePath());
            throw;
        }
        for (const QString &path : paths) {
            written << path;
            OpenSavedFile(path);
        }
        // Who and what is not in the sheets, once they are made.
        QStringList notMade;
        if (leftOut > 0)
            notMade << LabelsLeftOutText(static_cast<int>(labels.size()), leftOut);
        if (noSender)
            notMade << LabelsNoSenderText();
        if (!notMade.isEmpty())
            dlg::information(notMade.join(QLatin1Char('\n')));
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    } catch (const std::exception &e) {
        dlg::error(DocxFailureText(e));
    }
    return written;
}
