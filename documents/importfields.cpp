/*
 * Holds the fixed tables of the client import: 59 field definitions indexed by slot, and the
 * 62-row display order of the mapping list, in which three headings split the fields into groups
 * whose captions are indented. The lookups read these tables by slot, row or key. The same file
 * holds the line splitter. It cuts one line into views of that line, and copies into caller-held
 * strings only the values whose doubled quotes must be collapsed. A thin wrapper turns those views
 * into a string list.
 */
#include "importfields.h"

#include <array>
#include <stdexcept>

namespace {

// Each entry's slot equals its index plus one. ImportField indexes by slot - 1 and ImportSlotOfKey
// returns the stored slot, so an entry moved out of place breaks both. Slots 42-46 repeat the
// captions of slots 7, 8 and 39-41, and only the heading they stand under tells them apart.
const std::array<ImportFieldDef, ImportFieldCount> kFields = {{
    {1, "name_small", "Краткое название организации", "NAME_SMALL"},
    {2, "name", "Полное название организации", "NAME"},
    {3, "email", "Email-адрес", "EMAIL"},
    {4, "tel", "Телефоны", "PHONE"},
    {5, "fax", "Факс", "FAX"},
    {6, "site", "Сайт", "SITE"},
    {7, "postindex", "Индекс", "POSTINDEX"},
    {8, "id_city", "Город", "ID_CITY"},
    {9, "address", "Адрес", "ADDRESS"},
    {10, "Contacter", "ФИО контактного лица", "CONTACTER"},
    {11, "IO_contact", "Имя Отчество контактного лица", "IO_CONTACT"},
    {12, "Chief", "ФИО руководителя", "CHIEF"},
    {13, "ID_Type", "Вид деятельности", "ID_TYPE"},
    {14, "id_list4", "Дополнительный список 4", "ID_LEVEL"},
    {15, "ID_Staff", "Ответственный", "ID_STAFF"},
    {16, "note", "Примечание", "NOTE"},
    {17, "Field1", "Доп.символьное поле 1", "FIELD1"},
    {18, "Field2", "Доп.символьное поле 2", "FIELD2"},
    {19, "id_country", "Страна", "ID_COUNTRY"},
    {20, "id_region", "Регион", "ID_REGION"},
    {21, "id_list1", "Дополнительный список 1", "ID_LIST1"},
    {22, "id_list2", "Дополнительный список 2", "ID_LIST2"},
    {23, "id_list3", "Дополнительный список 3", "ID_LIST3"},
    {24, "Field3", "Доп.символьное поле 3", "FIELD3"},
    {25, "Field4", "Доп.символьное поле 4", "FIELD4"},
    {26, "Field5", "Доп.символьное поле 5", "FIELD5"},
    {27, "Field6", "Доп.символьное поле 6", "FIELD6"},
    {28, "Number1", "Доп.цифровое поле 1", "NUMBER1"},
    {29, "Number2", "Доп.цифровое поле 2", "NUMBER2"},
    {30, "Number3", "Доп.цифровое поле 3", "NUMBER3"},
    {31, "Number4", "Доп.цифровое поле 4", "NUMBER4"},
    {32, "Number5", "Доп.цифровое поле 5", "NUMBER5"},
    {33, "Number6", "Доп.цифровое поле 6", "NUMBER6"},
    {34, "date1", "Дополнительная дата 1", "DATE1"},
    {35, "date2", "Дополнительная дата 2", "DATE2"},
    {36, "date3", "Дополнительная дата 3", "DATE3"},
    {37, "date4", "Дополнительная дата 4", "DATE4"},
    {38, "inn", "Уникальный номер", "INN"},
    {39, "id_okrug", "Округ", "ID_OKRUG"},
    {40, "id_district", "Район", "ID_DISTRICT"},
    {41, "id_metro", "Метро", "ID_METRO"},
    {42, "u_postindex", "Индекс", "U_POSTINDEX"},
    {43, "u_id_city", "Город", "U_ID_CITY"},
    {44, "u_id_okrug", "Округ", "U_ID_OKRUG"},
    {45, "u_id_district", "Район", "U_ID_DISTRICT"},
    {46, "u_id_metro", "Метро", "U_ID_METRO"},
    {47, "u_address", "Адрес", "U_ADDRESS"},
    {48, "C_INN", "ИНН", "C_INN"},
    {49, "C_KPP", "КПП", "C_KPP"},
    {50, "C_OGRN", "ОГРН", "C_OGRN"},
    {51, "C_OKATO", "ОКАТО", "C_OKATO"},
    {52, "C_OKTMO", "ОКТМО", "C_OKTMO"},
    {53, "C_OKVED", "ОКВЭД", "C_OKVED"},
    {54, "C_OKPO", "ОКПО", "C_OKPO"},
    {55, "C_OKFS", "ОКФС", "C_OKFS"},
    {56, "C_KS", "Корреспонденский счет", "C_KS"},
    {57, "C_RS", "Расчетный счет", "C_RS"},
    {58, "C_BANK", "Банк", "C_BANK"},
    {59, "C_BIK", "БИК", "C_BIK"},
}};

// Display order: slots, 0 for the three group headings.
const std::array<int, ImportMappingRowCount> kRowSlots = {
    38, 1,  2,  3,  4,  5,  6,  19, 20,                      // rows 1-9
    0,  7,  8,  39, 40, 41, 9,                               // "Фактический адрес", rows 11-16
    0,  42, 43, 44, 45, 46, 47,                              // "Юридический адрес", rows 18-23
    0,  48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59,      // "Реквизиты", rows 25-36
    10, 11, 12, 13, 15, 16, 21, 22, 23, 14, 17, 18, 24, 25,  // rows 37-50
    26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37,          // rows 51-62
};

// Built once. rows holds the definitions in display order, and captions owns the indented texts
// that the rows' caption pointers refer to, so the two arrays must live together.
struct RowTable {
    std::array<ImportMappingRowDef, ImportMappingRowCount> rows;
    std::array<QByteArray, ImportMappingRowCount> captions;
    RowTable()
    {
        bool indented = false;
        for (int i = 0; i < ImportMappingRowCount; ++i) {
            const int slot = kRowSlots[i];
            const int row = i + 1;
            if (slot == 0) {
                // Rows 11-16, 18-23 and 25-36 stand under a heading.
                indented = true;
                // A heading is recognized by a blank in its key, and the single word of row 24 has
                // none, so its key ends in a blank. Its caption drops that blank, while the other
                // two headings already contain one.
                const char *key = row == 10 ? "Фактический адрес" : row == 17 ? "Юридический адрес" : "Реквизиты ";
                const char *caption = row == 24 ? "Реквизиты" : key;
                rows[i] = {0, key, caption};
                continue;
            }
            // Row 37 is the first field after the last group, so from there on captions are not
            // indented. For example, row 11 (slot 7) gets "   Индекс", while row 37 (slot 10)
            // keeps its caption unchanged.
            if (row == 37)
                indented = false;
            const ImportFieldDef &f = kFields[slot - 1];
            captions[i] = indented ? QByteArray("   ") + f.caption : QByteArray(f.caption);
            rows[i] = {slot, f.key, captions[i].constData()};
        }
    }
};

// A function-local static, so the table is built on the first call. C++ runs that initialization
// once, even with concurrent callers.
const RowTable &rowTable()
{
    static const RowTable t;
    return t;
}

}  // namespace

// Slot 1 is kFields[0]. A slot outside 1..59 throws std::out_of_range instead of reading outside
// the array.
const ImportFieldDef &ImportField(int slot)
{
    if (slot < 1 || slot > ImportFieldCount)
        throw std::out_of_range("import field slot");
    return kFields[slot - 1];
}

const ImportMappingRowDef &ImportMappingRow(int row)
{
    if (row < 1 || row > ImportMappingRowCount)
        throw std::out_of_range("import mapping row");
    return rowTable().rows[row - 1];
}

// A linear search with a case-insensitive comparison, so "EMAIL" and "email" both give 3. An
// unknown key gives 0, which no field uses.
int ImportSlotOfKey(const QString &key)
{
    for (const auto &f : kFields)
        if (key.compare(QLatin1String(f.key), Qt::CaseInsensitive) == 0)
            return f.slot;
    return 0;
}

// NUL counts as a character to trim here, unlike in skipBlanks below. For example, " \tabc\r"
// gives a view of "abc" in the same buffer, and an all-control text gives an empty view.
QStringView TrimControls(QStringView text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b).unicode() <= 32)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 32)
        --e;
    return text.mid(b, e - b);
}

QString TrimControls(const QString &text)
{
    const QStringView t = TrimControls(QStringView(text));
    // When nothing was trimmed, the argument itself is returned and no new string is built.
    return t.size() == text.size() ? text : t.toString();
}

// Example with the delimiter ";" and the line a;"b;""c"" " ; — the a is cut at the delimiter. The
// quoted value is built in owned from the runs b; and c with a quote after each, then the blank
// before the closing quote, giving b;"c" plus a blank. The delimiter that ends the line adds an
// empty value, so three values come out. A quote left open takes the rest of the line.
void SplitDelimitedViews(QStringView line, QStringView delimiter, QList<QStringView> &list, std::vector<QString> &owned)
{
    list.clear();
    owned.clear();
    const QChar quote = QLatin1Char('"');
    // Only a one-character delimiter can match a character.
    const bool hasDelim = delimiter.size() == 1;
    const QChar delim = hasDelim ? delimiter.at(0) : QChar();
    // Characters after the first NUL are ignored, as if the line ended there.
    qsizetype end = line.indexOf(QChar(0));
    if (end < 0)
        end = line.size();
    const QChar *s = line.data();
    auto isDelim = [&](qsizetype i) { return hasDelim && i < end && s[i] == delim; };
    auto skipBlanks = [&](qsizetype i) {
        while (i < end && s[i].unicode() >= 1 && s[i].unicode() <= 32)
            ++i;
        return i;
    };
    // A view into an owned string points into the string's own buffer,
    // which stays where it is when the vector grows.
    qsizetype p = skipBlanks(0);
    while (p < end) {
        QStringView value;
        if (s[p] == quote) {
            // Taken in runs between quotes; a doubled quote is one quote.
            qsizetype from = ++p;
            QString *built = nullptr;
            for (;;) {
                while (p < end && s[p] != quote)
                    ++p;
                // A quote followed by another quote is one literal quote. The run before it and
                // one quote go into an owned string, and scanning resumes after the pair.
                if (p + 1 < end && s[p + 1] == quote) {
                    if (!built) {
                        owned.emplace_back();
                        built = &owned.back();
                    }
                    built->append(s + from, p - from);
                    *built += quote;
                    p += 2;
                    from = p;
                    continue;
                }
                if (built) {
                    built->append(s + from, p - from);
                    value = *built;
                } else {
                    // With no doubled quote, the value is a plain view into the line and nothing
                    // is copied.
                    value = QStringView(s + from, p - from);
                }
                if (p < end)
                    ++p;  // behind the closing quote
                break;
            }
        } else {
            const qsizetype from = p;
            // Any character below 32 also ends an unquoted value, and skipBlanks then steps over
            // it. So a, tab, b with ";" yields two values, a and b.
            while (p < end && s[p].unicode() >= 32 && !isDelim(p))
                ++p;
            value = QStringView(s + from, p - from);
        }
        list.append(value);
        p = skipBlanks(p);
        if (isDelim(p)) {
            // A delimiter that is the last character of the line still closes a value, so an empty
            // one is added. Without it the loop would end here and the last column would be lost.
            if (p + 1 >= end)
                list.append(QStringView());
            p = skipBlanks(p + 1);
        }
    }
}

// Copies every view into its own string, so the list stays valid after the line and the owned
// buffers are gone.
void SetDelimitedText(const QString &line, QStringList &list, const QString &delimiter)
{
    QList<QStringView> views;
    std::vector<QString> owned;
    SplitDelimitedViews(line, delimiter, views, owned);
    list.clear();
    list.reserve(views.size());
    for (QStringView v : views)
        list.append(v.toString());
}

QStringList SplitDelimitedLine(const QString &line, const QString &delimiter)
{
    QStringList out;
    SetDelimitedText(line, out, delimiter);
    return out;
}
