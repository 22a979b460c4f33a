// Envelope layouts and their stores.
#include "envelopelayout.h"

#include "dbsession.h"
#include "fibinifile.h"
#include "inifile.h"

#include <QHash>
#include <QPageSize>
#include <QPrinterInfo>

namespace {

// Section of the ENVLP store that holds the list of layout names as item0, item1, … keys.
const QString kNames = QStringLiteral("Names");
// Section of the INITABLE store that holds the sender's firm, address and index.
const QString kProperty = QStringLiteral("Property");

// Parses the trimmed text as an int. When that fails it throws EnvelopeConversionError quoting the
// untrimmed text, so " 12 " gives 12 but "" or "1.5" throws.
int toWhole(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok)
        throw EnvelopeConversionError(QStringLiteral("\"%1\" не является целым числом").arg(text));
    return v;
}

// Paper codes of the printer drivers and the page sizes they stand for.
// The list shows each paper under a Russian name with its size.
struct PaperCode {
    int code;
    QPageSize::PageSizeId id;
    const char *name;
};
// Each code maps to one Qt page size. codeOfPageSize, PaperDisplayName and StandardPaperSize all
// scan this table linearly and take the first match.
const PaperCode kPaperCodes[] = {
    {1, QPageSize::Letter, "Letter (США)"},
    {5, QPageSize::Legal, "Legal (США)"},
    {8, QPageSize::A3, "A3"},
    {9, QPageSize::A4, "A4"},
    {11, QPageSize::A5, "A5"},
    {13, QPageSize::JisB5, "B5 (JIS)"},
    {20, QPageSize::Envelope10, "Конверт №10"},
    {27, QPageSize::EnvelopeDL, "Конверт DL"},
    {28, QPageSize::EnvelopeC5, "Конверт C5"},
    {29, QPageSize::EnvelopeC3, "Конверт C3"},
    {30, QPageSize::EnvelopeC4, "Конверт C4"},
    {31, QPageSize::EnvelopeC6, "Конверт C6"},
    {32, QPageSize::EnvelopeC65, "Конверт C6/C5"},
    {33, QPageSize::EnvelopeB4, "Конверт B4"},
    {34, QPageSize::EnvelopeB5, "Конверт B5"},
    {35, QPageSize::EnvelopeB6, "Конверт B6"},
    {37, QPageSize::EnvelopeMonarch, "Конверт Monarch"},
    {70, QPageSize::A6, "A6"},
};

// Returns the code of the first entry with this Qt size, or 0 when the size is not in the table.
// DefaultPrinterPapers relies on that 0 to skip printer sizes it cannot name.
int codeOfPageSize(QPageSize::PageSizeId id)
{
    for (const PaperCode &p : kPaperCodes)
        if (p.id == id)
            return p.code;
    return 0;
}

// The same text serves as the caption for kPaperCustom and as the custom entry of both paper
// lists.
QString customPaperName() { return QStringLiteral("Пользовательский размер"); }

}  // namespace

// kPaperCustom gets the custom caption. A tabled code gets its name plus the rounded size with the
// shorter side first, so A4 reads "A4 (210 x 297 мм)" whichever way Qt orients it. Any other code
// gives an empty string.
QString PaperDisplayName(int code)
{
    if (code == kPaperCustom)
        return customPaperName();
    for (const PaperCode &p : kPaperCodes)
        if (p.code == code) {
            const QSizeF mm = QPageSize::size(p.id, QPageSize::Millimeter);
            return QStringLiteral("%1 (%2 x %3 мм)")
                .arg(QString::fromUtf8(p.name))
                .arg(qRound(std::min(mm.width(), mm.height())))
                .arg(qRound(std::max(mm.width(), mm.height())));
        }
    return QString();
}

// ---- Fonts ---------------------------------------------------------------------

int FontPoints(const QFont &font)
{
    // A set point size is used first. Otherwise a pixel size is converted at 96 pixels per inch,
    // so 16 px gives 12 points. A font with neither counts as 10 points.
    if (font.pointSizeF() > 0)
        return qRound(font.pointSizeF());
    if (font.pixelSize() > 0)
        return qRound(font.pixelSize() * 72.0 / 96.0);
    return 10;
}

// Produces five '|'-separated fields: family, whole points, style bits (bold 1, italic 2,
// underline 4, strike-out 8), colour and character set. For example, bold 14-point Arial gives
// "Arial|14|1|0|204".
QString FontToText(const QFont &font)
{
    int style = 0;
    if (font.bold())
        style |= 1;
    if (font.italic())
        style |= 2;
    if (font.underline())
        style |= 4;
    if (font.strikeOut())
        style |= 8;
    // Envelope fonts are always black; 204 is the Cyrillic character set.
    return QStringList{font.family(), QString::number(FontPoints(font)), QString::number(style), QStringLiteral("0"),
                       QStringLiteral("204")}
        .join(QLatin1Char('|'));
}

// Applies the fields in order onto the font passed in, so absent fields keep its current values.
// Empty text changes nothing and the first empty field stops reading. A non-numeric size, style,
// colour or set throws from toWhole after earlier fields were already applied. Sizes below 1
// become 1, and fields after the fifth are ignored.
void FontFromText(const QString &text, QFont &font)
{
    if (text.isEmpty())
        return;
    const QStringList parts = text.split(QLatin1Char('|'));
    for (int i = 0; i < parts.size() && i < 5; ++i) {
        const QString &p = parts[i];
        if (p.isEmpty())
            return;
        switch (i) {
        case 0:
            font.setFamily(p);
            break;
        case 1:
            font.setPointSize(std::max(1, toWhole(p)));
            break;
        case 2: {
            const int style = toWhole(p);
            font.setBold(style & 1);
            font.setItalic(style & 2);
            font.setUnderline(style & 4);
            font.setStrikeOut(style & 8);
            break;
        }
        default:
            toWhole(p);  // colour and character set: checked, not used
        }
    }
}

// Builds the human-readable caption shown next to a font button: family, points via FontPoints,
// then the Russian style words in a fixed order.
QString FontToCaption(const QFont &font)
{
    QString s = font.family() + QStringLiteral(", ") + QString::number(FontPoints(font));
    if (font.bold())
        s += QStringLiteral(", жирный");
    if (font.italic())
        s += QStringLiteral(", курсив");
    if (font.underline())
        s += QStringLiteral(", подчёркнутый");
    if (font.strikeOut())
        s += QStringLiteral(", зачёркнутый");
    return s;
}

// ---- Address parts -----------------------------------------------------------------

const QStringList &AddressPartTexts()
{
    // A text's index is the part number stored in layouts (0 to 3) and also indexes the column
    // table in AddressPartColumn, so both lists must keep the same order.
    static const QStringList texts{QStringLiteral("Адрес (улица, дом, квартира)"), QStringLiteral("Населенный пункт"),
                                   QStringLiteral("Область"), QStringLiteral("Страна")};
    return texts;
}

// Matches the item text case-insensitively against the part texts and returns that part's column
// name, or an empty string when nothing matches.
QString AddressPartColumn(const QString &itemText)
{
    static const char *const columns[] = {"ADDRESS", "CITY", "REGION", "COUNTRY"};
    const QStringList &texts = AddressPartTexts();
    for (int i = 0; i < texts.size(); ++i)
        if (texts[i].compare(itemText, Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(columns[i]);
    return QString();
}

// Writes two parallel ';'-joined lists, part numbers in display order and 1/0 check marks. For
// example, part 2 checked followed by part 0 unchecked gives order "2;0" and checked "1;0".
void AddressPartsToText(const AddressParts &parts, QString &order, QString &checked)
{
    QStringList o, c;
    for (const AddressPart &p : parts) {
        o << QString::number(p.part);
        c << (p.checked ? QStringLiteral("1") : QStringLiteral("0"));
    }
    order = o.join(QLatin1Char(';'));
    checked = c.join(QLatin1Char(';'));
}

// Reverses AddressPartsToText. Blank order entries are skipped, and a non-numeric number or one
// outside 0..3 throws. Duplicates are kept. A check mark is taken by the position among kept
// parts, not among raw entries: order "0;;1" with checked "1;0;1" leaves part 1 unchecked. Missing
// marks count as unchecked.
AddressParts AddressPartsFromText(const QString &order, const QString &checked)
{
    AddressParts parts;
    const QStringList c = checked.split(QLatin1Char(';'));
    for (const QString &p : order.split(QLatin1Char(';'))) {
        if (p.trimmed().isEmpty())
            continue;
        bool ok = false;
        const int n = p.trimmed().toInt(&ok);
        if (!ok || n < 0 || n > 3)
            throw EnvelopeConversionError(QStringLiteral("Недопустимы номер элемента адреса"));
        const int pos = parts.size();
        parts.push_back({n, pos < c.size() && c[pos].trimmed() == QLatin1String("1")});
    }
    return parts;
}

// ---- Papers ---------------------------------------------------------------------------

bool StandardPaperSize(int code, int &widthTenths, int &heightTenths)
{
    // For a tabled code, fills the size in tenths of a millimetre, portrait with the shorter side
    // as width, and returns true. For any other code, including kPaperCustom, the outputs stay
    // untouched and it returns false.
    for (const PaperCode &p : kPaperCodes)
        if (p.code == code) {
            const QSizeF mm = QPageSize::size(p.id, QPageSize::Millimeter);
            widthTenths = qRound(std::min(mm.width(), mm.height()) * 10);
            heightTenths = qRound(std::max(mm.width(), mm.height()) * 10);
            return true;
        }
    return false;
}

// A fixed set of common sizes plus the custom entry, used when the printer list yields nothing
// usable.
QVector<PaperEntry> FallbackPaperList()
{
    QVector<PaperEntry> list;
    for (QPageSize::PageSizeId id :
         {QPageSize::A4, QPageSize::A5, QPageSize::A6, QPageSize::Letter, QPageSize::EnvelopeDL, QPageSize::EnvelopeC4,
          QPageSize::EnvelopeC5, QPageSize::EnvelopeC6, QPageSize::EnvelopeC65, QPageSize::EnvelopeB4,
          QPageSize::EnvelopeB5, QPageSize::EnvelopeB6})
        list.push_back({PaperDisplayName(codeOfPageSize(id)), codeOfPageSize(id)});
    list.push_back({customPaperName(), kPaperCustom});
    return list;
}

// Lists the default printer's sizes that the code table knows, once each and in the printer's
// order, then the custom entry if the printer accepts custom sizes. With no default printer, or
// nothing collected, it returns the fallback list.
QVector<PaperEntry> DefaultPrinterPapers()
{
    const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
    if (printer.isNull())
        return FallbackPaperList();
    QVector<PaperEntry> list;
    for (const QPageSize &ps : printer.supportedPageSizes()) {
        const int code = codeOfPageSize(ps.id());
        if (code == 0)
            continue;
        bool seen = false;
        for (const PaperEntry &e : list)
            seen = seen || e.code == code;
        if (!seen)
            list.push_back({PaperDisplayName(code), code});
    }
    if (printer.supportsCustomPageSizes())
        list.push_back({customPaperName(), kPaperCustom});
    return list.isEmpty() ? FallbackPaperList() : list;
}

// Every field but the fonts keeps EnvelopeLayout's own initial value; only the seven fonts are set
// here.
EnvelopeLayout EnvelopeLayout::withDefaultFonts()
{
    EnvelopeLayout l;
    auto font = [](const char *family, int points, bool bold = false) {
        QFont f(QString::fromLatin1(family));
        f.setPointSize(points);
        f.setBold(bold);
        return f;
    };
    l.fdFrom = font("Times New Roman", 12);
    l.fdIndexFrom = font("Arial", 12);
    l.fdWhoFrom = font("Arial", 10);
    l.fdWhereName = font("Times New Roman", 14, true);
    l.fdWhere = font("Times New Roman", 14);
    l.fdIndexWhere = font("Arial", 14, true);
    l.fdInn = font("Arial", 10);
    return l;
}

// Starts from 2100 x 2970 tenths. A custom size in whole millimetres is used only when both
// numbers parse and are positive, and a tabled code uses its standard size. Otherwise paperCode
// keeps EnvelopePageSize's initial value while the size stays 2100 x 2970. Any pgOr but 1 counts
// as 0.
EnvelopePageSize PageSizeOf(const EnvelopeLayout &layout)
{
    EnvelopePageSize p;
    p.orientation = layout.pgOr == 1 ? 1 : 0;
    int w = 2100, h = 2970;
    if (layout.pgSize == kPaperCustom) {
        bool okW = false, okH = false;
        const int mw = layout.sizeWidth.trimmed().toInt(&okW), mh = layout.sizeHeight.trimmed().toInt(&okH);
        if (okW && okH && mw > 0 && mh > 0) {
            p.paperCode = kPaperCustom;
            w = mw * 10;
            h = mh * 10;
        }
    } else if (StandardPaperSize(layout.pgSize, w, h)) {
        p.paperCode = layout.pgSize;
    }
    // Orientation 1 swaps the sides: custom width 110 and height 220 become 1100 x 2200, then 2200
    // x 1100.
    if (p.orientation == 1)
        std::swap(w, h);
    p.widthTenths = w;
    p.heightTenths = h;
    return p;
}

// ---- Stores --------------------------------------------------------------------------

EnvelopeStore::EnvelopeStore(DbSession &session, const QString &programFolder)
    : session_(session),
      envlp_(std::make_unique<TFIBIniFile>(session, QStringLiteral("ENVLP"))),
      initable_(std::make_unique<TFIBIniFile>(session, QStringLiteral("INITABLE"))),
      local_(std::make_unique<TIniFile>(programFolder + QStringLiteral("envlp.ini")))
{
}

EnvelopeStore::~EnvelopeStore() = default;

namespace {
// Turns the section's key=value lines into a map keyed by the upper-cased key. Lines with no '='
// or starting with it are dropped, a later duplicate key overwrites an earlier one, and a value
// keeps everything after the first '='.
QHash<QString, QString> sectionValues(TFIBIniFile &ini, const QString &section)
{
    QStringList lines;
    ini.ReadSectionValues(section, lines);
    QHash<QString, QString> values;
    for (const QString &line : lines) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(line.left(eq).toUpper(), line.mid(eq + 1));
    }
    return values;
}
}  // namespace

// Probes ITEM0 up to ITEM(n-1), where n is the number of keys in the section, and skips empty
// values. An item numbered n or higher is not read. Names come back upper-cased.
QStringList EnvelopeStore::ReadLayoutNames()
{
    const QHash<QString, QString> values = sectionValues(*envlp_, kNames);
    QStringList names;
    for (int i = 0; i < values.size(); ++i) {
        const QString v = values.value(QStringLiteral("ITEM%1").arg(i));
        if (!v.isEmpty())
            names << v.toUpper();
    }
    return names;
}

// Writes all kMaxNames slots and blanks those past the list, so names left from a longer earlier
// list are cleared. Names beyond kMaxNames are not written.
void EnvelopeStore::WriteLayoutNames(const QStringList &names)
{
    for (int i = 0; i < kMaxNames; ++i)
        envlp_->WriteString(kNames, QStringLiteral("item%1").arg(i), i < names.size() ? names[i] : QString());
}

// Keys are looked up upper-cased, matching sectionValues, and a missing or empty key gives the
// default. Numbers go through toWhole, so a non-numeric stored value throws
// EnvelopeConversionError. Line counts are clamped to 1..9 and spacings to 0..100. A font whose
// key is absent keeps the value already in l.
void EnvelopeStore::ReadLayout(const QString &name, EnvelopeLayout &l)
{
    const QHash<QString, QString> v = sectionValues(*envlp_, name);
    auto text = [&](const char *key, const QString &def) {
        const QString s = v.value(QString::fromLatin1(key).toUpper());
        return s.isEmpty() ? def : s;
    };
    auto whole = [&](const char *key, int def) {
        const QString s = v.value(QString::fromLatin1(key).toUpper());
        return s.isEmpty() ? def : toWhole(s);
    };
    auto flag = [&](const char *key, bool def) { return whole(key, def ? 1 : 0) != 0; };
    auto lines = [&](const char *key, int def) { return std::clamp(whole(key, def), 1, 9); };
    // Supplies the default positions, sizes and line counts from EnvelopeLayout's initialisers.
    const EnvelopeLayout d;
    auto spacing = [&](const char *key) { return std::clamp(whole(key, 0), 0, 100); };
    auto font = [&](const char *key, QFont &f) { FontFromText(v.value(QString::fromLatin1(key).toUpper()), f); };

    l.sizeHeight = text("eSizeHeight", QStringLiteral("297"));
    l.sizeWidth = text("eSizeWidth", QStringLiteral("210"));
    l.paperName = text("PaperName", QStringLiteral("???"));
    l.pgSize = whole("pgSize", kPaperA4);
    l.pgOr = whole("pgOr", 0);
    l.absX = whole("EAbsX", 0);
    l.absY = whole("EAbsY", 0);
    // Rotation is taken from the orientation, not from a stored key: pgOr 0 gives true and any
    // other value false.
    l.rotate90 = l.pgOr == 0;
    l.bigIndexLeft = whole("EBigIndexLeft", 10);
    l.bigIndexBottom = whole("EBigIndexBottom", 30);
    l.whereName = whole("CBWhereName", 0);
    l.rbFirmFIO = flag("RBFirmFIO", true);
    l.rbFirm = flag("RBFirm", false);
    l.rbFIO = flag("RBFIO", false);
    // Without stored values, all four address parts appear in table order, all checked.
    l.address = AddressPartsFromText(text("CLBWhere", QStringLiteral("0;1;2;3")),
                                     text("CLBWhereChecked", QStringLiteral("1;1;1;1")));
    l.fromTop = whole("EFromTop", d.fromTop);
    l.fromLeft = whole("EFromLeft", d.fromLeft);
    l.fromHeight = whole("EFromHeight", d.fromHeight);
    l.fromWidth = whole("EFromWidth", d.fromWidth);
    l.fromLineCnt = lines("EFromLineCnt", d.fromLineCnt);
    l.indexFromWidth = whole("EIndexFromWidth", d.indexFromWidth);
    l.indexFromHeight = whole("EIndexFromHeight", d.indexFromHeight);
    l.fromLineSpacing = spacing("EFromLineSpacing");
    font("FDFrom", l.fdFrom);
    font("FDIndexFrom", l.fdIndexFrom);
    font("FDWhoFrom", l.fdWhoFrom);
    l.whereTop = whole("EWhereTop", d.whereTop);
    l.whereLeft = whole("EWhereLeft", d.whereLeft);
    l.whereHeight = whole("EWhereHeight", d.whereHeight);
    l.whereWidth = whole("EWhereWidth", d.whereWidth);
    l.whoLineCnt = lines("EWhoLineCnt", d.whoLineCnt);
    l.whereLineCnt = lines("EWhereLineCnt", d.whereLineCnt);
    l.indexWhereWidth = whole("EIndexWhereWidth", d.indexWhereWidth);
    l.indexWhereHeight = whole("EIndexWhereHeight", d.indexWhereHeight);
    l.whereLineSpacing = spacing("EWhereLineSpacing");
    l.whereNameLineSpacing = spacing("EWhereNameLineSpacing");
    font("FDWhereName", l.fdWhereName);
    font("FDWhere", l.fdWhere);
    font("FDIndexWhere", l.fdIndexWhere);
    l.logo = flag("CBLogo", false);
    l.logoTop = whole("ELogoTop", 0);
    l.logoLeft = whole("ELogoLeft", 0);
    l.logoPath = text("ELogoPath", QString());
    l.inn = flag("CBINN", false);
    l.innTop = whole("EInnTop", 0);
    l.innLeft = whole("EInnLeft", 0);
    font("FDInn", l.fdInn);
    l.printOnClear = flag("CPrintOnClearEnvlp", false);
    l.printIndex = flag("CPrintIndex", false);
}

// Writes each field as a key of the layout's section. It keeps going past failed writes, then
// throws one runtime_error naming every failed key; successful writes stay. Keys keep their mixed
// case here and still read back, since reads compare upper-cased keys.
void EnvelopeStore::WriteLayout(const QString &name, const EnvelopeLayout &l)
{
    QStringList failed;
    auto put = [&](const char *key, const QString &value) {
        if (!envlp_->WriteString(name, QString::fromLatin1(key), value))
            failed << QString::fromLatin1(key);
    };
    auto num = [&](const char *key, int value) { put(key, QString::number(value)); };
    auto flag = [&](const char *key, bool value) { put(key, value ? QStringLiteral("1") : QStringLiteral("0")); };
    QString order, checked;
    AddressPartsToText(l.address, order, checked);

    // Stores the section's own name; ReadLayout does not read this key.
    put("rus_name", name);
    put("eSizeHeight", l.sizeHeight);
    put("eSizeWidth", l.sizeWidth);
    put("PaperName", l.paperName);
    flag("CBRotate90", l.rotate90);
    num("pgSize", l.pgSize);
    num("pgOr", l.pgOr);
    num("EBigIndexLeft", l.bigIndexLeft);
    num("EBigIndexBottom", l.bigIndexBottom);
    num("EAbsX", l.absX);
    num("EAbsY", l.absY);
    num("CBWhereName", l.whereName);
    flag("RBFirmFIO", l.rbFirmFIO);
    flag("RBFirm", l.rbFirm);
    flag("RBFIO", l.rbFIO);
    put("CLBWhere", order);
    put("CLBWhereChecked", checked);
    num("EFromTop", l.fromTop);
    num("EFromLeft", l.fromLeft);
    num("EFromHeight", l.fromHeight);
    num("EFromWidth", l.fromWidth);
    num("EFromLineCnt", l.fromLineCnt);
    num("EIndexFromWidth", l.indexFromWidth);
    num("EIndexFromHeight", l.indexFromHeight);
    num("EFromLineSpacing", l.fromLineSpacing);
    put("FDFrom", FontToText(l.fdFrom));
    put("FDIndexFrom", FontToText(l.fdIndexFrom));
    put("FDWhoFrom", FontToText(l.fdWhoFrom));
    num("EWhereTop", l.whereTop);
    num("EWhereLeft", l.whereLeft);
    num("EWhereHeight", l.whereHeight);
    num("EWhereWidth", l.whereWidth);
    num("EWhoLineCnt", l.whoLineCnt);
    num("EWhereLineCnt", l.whereLineCnt);
    num("EIndexWhereWidth", l.indexWhereWidth);
    num("EIndexWhereHeight", l.indexWhereHeight);
    num("EWhereNameLineSpacing", l.whereNameLineSpacing);
    num("EWhereLineSpacing", l.whereLineSpacing);
    put("FDWhereName", FontToText(l.fdWhereName));
    put("FDWhere", FontToText(l.fdWhere));
    put("FDIndexWhere", FontToText(l.fdIndexWhere));
    flag("CBLogo", l.logo);
    num("ELogoTop", l.logoTop);
    num("ELogoLeft", l.logoLeft);
    put("ELogoPath", l.logoPath);
    flag("CBINN", l.inn);
    num("EInnTop", l.innTop);
    num("EInnLeft", l.innLeft);
    put("FDInn", FontToText(l.fdInn));
    flag("CPrintOnClearEnvlp", l.printOnClear);
    flag("CPrintIndex", l.printIndex);
    if (!failed.isEmpty())
        throw std::runtime_error(
            QStringLiteral("Не удалось сохранить значения: %1").arg(failed.join(QStringLiteral(", "))).toStdString());
}

// Copies each key of one section into another, with keys upper-cased as sectionValues returns
// them. Keys already in the target that the source lacks remain there.
void EnvelopeStore::CopyLayoutSection(const QString &from, const QString &to)
{
    const QHash<QString, QString> values = sectionValues(*envlp_, from);
    for (auto it = values.begin(); it != values.end(); ++it)
        envlp_->WriteString(to, it.key(), it.value());
}

void EnvelopeStore::EraseLayout(const QString &name) { envlp_->EraseSection(name); }

// Splits the address on CRLF, which is how WriteSender joins it, and on lone LF. An empty address
// gives no lines rather than one empty line.
EnvelopeSender EnvelopeStore::ReadSender()
{
    EnvelopeSender s;
    s.firm = initable_->ReadString(kProperty, QStringLiteral("FromFirm"), QString());
    const QString addr = initable_->ReadString(kProperty, QStringLiteral("FromAddr"), QString());
    if (!addr.isEmpty())
        s.addrLines = QString(addr).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(QLatin1Char('\n'));
    s.index = initable_->ReadString(kProperty, QStringLiteral("EIndexFrom"), QString());
    return s;
}

// Asks the Firebird system tables once for the character length of INITABLE.AVALUE and caches it.
// Any exception or non-positive answer leaves 250. capacity_ is set before the query, so a failed
// lookup is not repeated.
int EnvelopeStore::ValueCapacity()
{
    if (capacity_ < 0) {
        capacity_ = 250;
        try {
            const int n = session_
                              .SelectString(QStringLiteral(
                                  "select f.rdb$character_length from rdb$relation_fields rf "
                                  "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
                                  "where rf.rdb$relation_name = 'INITABLE' and rf.rdb$field_name = 'AVALUE'"))
                              .toInt();
            if (n > 0)
                capacity_ = n;
        } catch (const std::exception &) {
        }
    }
    return capacity_;
}

// Checks address, firm and index against the capacity in that order, and the first value that is
// too long fills reason and ends the check. The address is measured joined with CRLF, so each line
// break costs two characters: at capacity 250, three 100-character lines make 304 and do not fit.
bool EnvelopeStore::SenderFits(const EnvelopeSender &s, QString *reason)
{
    const int cap = ValueCapacity();
    const QString addr = s.addrLines.join(QStringLiteral("\r\n"));
    auto tooLong = [&](const QString &what, const QString &value) {
        if (value.size() <= cap)
            return false;
        if (reason)
            *reason = QStringLiteral("%1 (%2 символов) длиннее %3 символов и не может быть сохранено.")
                          .arg(what)
                          .arg(value.size())
                          .arg(cap);
        return true;
    };
    return !(tooLong(QStringLiteral("Поле \"Откуда\" обратного адреса"), addr) ||
             tooLong(QStringLiteral("Поле \"От кого\" обратного адреса"), s.firm) ||
             tooLong(QStringLiteral("Индекс обратного адреса"), s.index));
}

// Writes nothing when any value would not fit. Otherwise the "&& ok" order makes all three writes
// run even after one fails, so a partial save can occur and is reported as a failure.
bool EnvelopeStore::WriteSender(const EnvelopeSender &s, QString *reason)
{
    if (!SenderFits(s, reason))
        return false;
    const QString addr = s.addrLines.join(QStringLiteral("\r\n"));
    bool ok = initable_->WriteString(kProperty, QStringLiteral("FromFirm"), s.firm);
    ok = initable_->WriteString(kProperty, QStringLiteral("FromAddr"), addr) && ok;
    ok = initable_->WriteString(kProperty, QStringLiteral("EIndexFrom"), s.index) && ok;
    if (!ok && reason)
        *reason = QStringLiteral("Не удалось сохранить обратный адрес.");
    return ok;
}

int EnvelopeStore::ReadLastLayout()
{
    // The index of the last chosen layout lives in the local envlp.ini under the program folder,
    // not in the database; it defaults to 0.
    return local_->ReadInteger(QStringLiteral("property"), QStringLiteral("LastEnvlp"), 0);
}

void EnvelopeStore::WriteLastLayout(int index)
{
    local_->WriteInteger(QStringLiteral("property"), QStringLiteral("LastEnvlp"), index);
}
