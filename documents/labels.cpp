#include "labels.h"

#include "dbsession.h"
#include "dialogs.h"
#include "export.h"
#include "globals.h"
#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

const char *kNoInformation = "нет информации";
const QChar CR('\r');

QString noInfoEmpty(const QString &v)
{
    return v == QString::fromUtf8(kNoInformation) ? QString() : v;
}

// Texts typed into a label one after another, each in its font; a CR starts
// a new paragraph, which keeps the alignment of the one before.
struct Typed {
    QString text;
    DocxRunStyle style;
    DocxAlign align;
};

QList<DocxParagraph> typeOut(const QList<Typed> &parts)
{
    QList<DocxParagraph> out{DocxParagraph{}};
    for (const Typed &t : parts) {
        if (t.text.isEmpty())
            continue;  // an empty text changes nothing at all
        out.last().align = t.align;
        const QStringList pieces = t.text.split(CR);
        for (int i = 0; i < pieces.size(); ++i) {
            if (i > 0) {
                DocxParagraph next;
                next.align = out.last().align;
                out << next;
            }
            if (!pieces[i].isEmpty())
                out.last().runs << DocxRun{pieces[i], t.style};
        }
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

void fill3x6(DocxTable &t, int label, const LabelSettings &s, const LabelAddress &a, bool sender)
{
    const int band = label / 3, column = label % 3;
    const int row = band * kBandRows;
    const DocxRunStyle caption = font("Arial", sender ? 8 : 9, true);
    const DocxRunStyle text = font("Arial", s.size3x6, s.bold3x6);
    const DocxRunStyle index = font("Arial", 18, false);
    auto captionCell = [&](const QString &c) { return lines({c}, caption, DocxAlign::Left); };
    const QString city = noInfoEmpty(a.city), region = noInfoEmpty(a.region);
    QStringList names;
    if (s.toWhom == QLatin1String("Firm&FIO"))
        names = {a.name, a.person};
    else if (s.toWhom == QLatin1String("Firm"))
        names = {a.name, QString()};
    else if (s.toWhom == QLatin1String("FIO"))
        names = {a.person, QString()};
    QStringList address;
    if (s.newStandard)
        address = {a.address, city, region};
    else if (!region.isEmpty())
        address = {region, city, a.address};
    else
        address = {city, a.address};
    t.setCell(row, column * 2, captionCell(sender ? QStringLiteral("От кого") : QStringLiteral("Кому")));
    t.setCell(row, column * 2 + 1, lines(names, text, DocxAlign::Center));
    t.setCell(row + 1, column * 2, captionCell(sender ? QStringLiteral("Откуда") : QStringLiteral("Куда")));
    t.setCell(row + 1, column * 2 + 1, lines(address, text, DocxAlign::Center));
    t.setCell(row + 2, column * 3 + 1, lines({a.phone}, text, DocxAlign::Center));
    t.setCell(row + 2, column * 3 + 2, lines({a.index}, index, DocxAlign::Center));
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

QList<DocxParagraph> TableLabelParagraphs(const LabelSettings &s, bool small, const LabelAddress &a)
{
    const int size = small ? s.size3x11 : s.size3x8;
    const bool bold = small ? s.bold3x11 : s.bold3x8;
    const DocxRunStyle addressFont = font("Times New Roman", size, bold);
    const DocxRunStyle recipientFont = font("Times New Roman", size, true);
    const QString city = a.city == QString::fromUtf8(kNoInformation) ? QString() : a.city + CR;
    const QString region = a.region == QString::fromUtf8(kNoInformation) ? QString() : a.region + CR;
    QString country = a.country == QString::fromUtf8(kNoInformation) ? QStringLiteral("Россия  ") : a.country + "  ";
    if (!s.country)
        country.clear();
    QList<Typed> parts;
    if (s.newStandard) {
        QString recipient;
        if (s.toWhom == QLatin1String("Firm&FIO"))
            recipient = a.person + CR + a.name + CR;
        else if (s.toWhom == QLatin1String("Firm"))
            recipient = a.name + CR;
        else if (s.toWhom == QLatin1String("FIO"))
            recipient = a.person + CR;
        parts << Typed{recipient, recipientFont, DocxAlign::Left}
              << Typed{a.address + CR + city + region + country + a.index, addressFont, DocxAlign::Left};
    } else {
        QString recipient;
        if (s.toWhom == QLatin1String("Firm&FIO"))
            recipient = CR + a.name + CR + a.person;
        else if (s.toWhom == QLatin1String("Firm"))
            recipient = CR + a.name;
        else if (s.toWhom == QLatin1String("FIO"))
            recipient = CR + a.person;
        parts << Typed{a.index + "  " + country + CR + region + city + a.address, addressFont, DocxAlign::Left}
              << Typed{recipient, recipientFont, DocxAlign::Left};
    }
    return typeOut(parts);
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
    // Per label: caption 1.4 cm, phone 3 cm, index 2 cm; the name and the
    // address span the last two.
    QList<int> widths;
    for (int i = 0; i < 3; ++i)
        widths << DocxCmToTwips(1.4) << DocxCmToTwips(3.0) << DocxCmToTwips(2.0);
    DocxTable t = doc.appendTable(widths);
    for (int band = 0; band < 6; ++band) {
        t.appendRow(DocxCmToTwips(1.3), {1, 2, 1, 2, 1, 2});
        t.appendRow(DocxCmToTwips(1.9), {1, 2, 1, 2, 1, 2});
        t.appendRow(DocxCmToTwips(1.3));
    }
    doc.appendParagraph(QString());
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
        return doc;
    }
    DocxDocument doc = DocxDocument::createEmpty();
    doc.setPage(21, 29.7, false, LabelMeasure(l.top), LabelMeasure(l.bottom), LabelMeasure(l.left),
                LabelMeasure(l.right));
    DocxTable t = doc.appendTable({DocxCmToTwips(LabelMeasure(l.widths[0])), DocxCmToTwips(LabelMeasure(l.widths[1])),
                                   DocxCmToTwips(LabelMeasure(l.widths[2]))});
    const int height = DocxPointsToTwips(LabelMeasure(l.rowHeight));
    for (int i = 0; i < labels.size(); ++i) {
        if (i % 3 == 0)
            t.appendRow(height);
        t.setCell(i / 3, i % 3, TableLabelParagraphs(s, l.small, labels[i]));
    }
    if (labels.isEmpty())
        t.appendRow(height);
    doc.appendParagraph(QString());
    return doc;
}

QList<LabelAddress> LabelsOfList(fb::DataSet &list, const QList<quint64> &selected, const LabelSettings &s)
{
    QList<LabelAddress> out;
    if (!list.active())
        return out;
    const QSet<quint64> chosen(selected.begin(), selected.end());
    auto col = [&list](const char *name) { return list.fieldIndex(QString::fromLatin1(name)); };
    const int cName = col("NAME"), cAddress = col("ADDRESS"), cCity = col("CITY"), cRegion = col("REGION"),
              cCountry = col("COUNTRY"), cIndex = col("POSTINDEX"), cPhone = col("PHONE");
    // The person column is only looked up among the list's fields.
    const int cPerson = list.fieldIndex(s.fioColumn);
    auto text = [&list](int row, int c) { return c < 0 ? QString() : list.value(row, c).toString(); };
    for (int row = 0; row < list.recordCount(); ++row) {
        if (!chosen.isEmpty() && !chosen.contains(list.bookmarkOfRow(row)))
            continue;
        LabelAddress a;
        a.address = text(row, cAddress);
        if (a.address.isEmpty())
            continue;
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
        a.name = DataSetFieldAsString(*ds, "NAME");
        a.person = DataSetFieldAsString(*ds, "FIO");
        a.region = DataSetFieldAsString(*ds, "REGION");
        a.city = DataSetFieldAsString(*ds, "CITY");
        a.address = DataSetFieldAsString(*ds, "ADDRESS");
        a.index = DataSetFieldAsString(*ds, "POSTINDEX");
        a.phone = DataSetFieldAsString(*ds, "PHONE");
    }
    ds->close();
    return a;
}

QStringList PrintAddressLabels(DbSession &session, fb::DataSet &list, const QList<quint64> &selected)
{
    QStringList written;
    const LabelSettings s = LabelSettings::Read(ProgramFolder() + "qz.ini");
    const LabelSheet sheet = LabelSheetFor(s);
    if (sheet == LabelSheet::None)
        return written;
    try {
        const QList<LabelAddress> labels = LabelsOfList(list, selected, s);
        if (labels.isEmpty()) {
            dlg::information(QStringLiteral("Подготовка к печати завершена"));
            return written;
        }
        auto writeOut = [&written](const DocxDocument &doc, const QString &name) {
            const QString path = NewPrivateDocumentPath(name);
            doc.save(path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            written << path;
            OpenSavedFile(path);
        };
        writeOut(BuildLabelSheet(sheet, s, labels, false), QStringLiteral("Почтовые адреса.docx"));
        if (sheet == LabelSheet::Sheet3x6 && s.backAddress) {
            const LabelAddress sender = SenderLabel(session);
            writeOut(BuildLabelSheet(sheet, s, QList<LabelAddress>(labels.size(), sender), true),
                     QStringLiteral("Обратный адрес.docx"));
        }
    } catch (const DocxError &e) {
        dlg::error(e.message());
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    }
    return written;
}
