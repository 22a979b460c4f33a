/*
 * Maps field names of the client list to the captions shown to users, in Russian or in English,
 * and writes the English ones onto a dataset's display labels and a grid's column titles. The
 * kCaptions table pairs each fixed column with both texts, and captionIndex gives lookup by
 * upper-cased name. A name missing from the table goes to userFieldCaption, which recognises
 * numbered user fields by prefix; in Russian it uses the caption configured in CustomFieldCaptions
 * for that name. ResetClientDisplayLabels puts the table's labels back to bare field names, and
 * ReadableColumnCaption flattens a two-level grid title.
 */
#include "clientcaptions.h"

#include "dbgrideh.h"
#include "fbdb.h"
#include "globals.h"

#include <QHash>
#include <QStringList>

namespace {

// One table row: the upper-case Latin-1 field name, then the Russian and English texts, which are
// read as UTF-8.
struct Caption {
    const char *field;
    const char *rus;
    const char *eng;
};

// The columns of CLIENTS and of the client list's select.  The Russian
// texts are a fallback only: the user's captions and the caption table win
// where they name a field.
const Caption kCaptions[] = {
    {"INN", "Уникальный номер", "Unique number"},
    {"NAME_SMALL", "Краткое название", "Short Name"},
    {"NAME", "Полное название", "Full Name"},
    {"EMAIL", "E-mail адрес", "Email"},
    {"PHONE", "Телефон", "Phone"},
    {"FAX", "Факс", "Fax"},
    {"SITE", "Сайт", "Web site"},
    {"POSTINDEX", "Почтовый индекс", "Zip code"},
    {"COUNTRY", "Страна", "Country"},
    {"COUNTRYLINK", "Страна", "Country"},
    {"REGION", "Регион", "Region"},
    {"REGIONLINK", "Регион", "Region"},
    {"CITY", "Город", "City"},
    {"CITYLINK", "Город", "City"},
    {"ADDRESS", "Адрес", "Street Address"},
    {"CONTACTER", "ФИО контактного лица (по основному Email)", "Full Name of contact person"},
    {"IO_CONTACT", "Имя Отчество контактного лица (по основному Email)", "Name of contact person"},
    {"CHIEF", "ФИО руководителя", "Chief"},
    {"TYPE", "Вид деятельности", "Organization Type"},
    {"TYPELINK", "Вид деятельности", "Organization Type"},
    {"METRO", "Метро", "Metro"},
    {"LEVEL", "Уровень сотрудничества", "Partnership"},
    {"LEVELLINK", "Уровень сотрудничества", "Partnership"},
    {"STAFF", "Ответственный", "Staff"},
    {"STAFFLINK", "Ответственный", "Staff"},
    {"NOTE", "Примечание", "Note"},
    {"NOTE_DOP_VESKO", "Дополнительное примечание", "Additional note"},
    {"DATE_REC", "Дата обновления", "Date of change"},
    {"RECORD_ADD", "Запись добавлена", "Record added"},
    {"RECORD_UPD", "Запись изменена", "Record changed"},
    {"BAD_EMAIL", "Ошибочный E-mail", "Bad Email"},
    {"BAD_PHONE", "Ошибочный телефон", "Bad phone"},
    {"IS_EXCEL", "Выгружен в Excel", "Exported to Excel"},
    {"IS_WORD", "Письмо Word", "Word letter"},
    {"SMTPREPLYCODE", "Код ошибки рассылки", "Mailing error code"},
    {"SMTPREPLYSTATUS", "Статус ошибки рассылки", "Mailing error status"},
    {"SMTPREPLYMESSAGE", "Ответ почтового сервера", "Mail server reply"},
    {"F_OKRUG", "Фактический адрес: округ", "Actual address: city district"},
    {"F_DISTRICT", "Фактический адрес: район", "Actual address: district"},
    {"F_METRO", "Фактический адрес: метро", "Actual address: metro"},
    {"ID_OKRUG", "Фактический адрес: код округа", "Actual address: city district number"},
    {"ID_DISTRICT", "Фактический адрес: код района", "Actual address: district number"},
    {"ID_METRO", "Фактический адрес: код метро", "Actual address: metro number"},
    {"U_POSTINDEX", "Юридический адрес: индекс", "Legal address: zip code"},
    {"U_CITY", "Юридический адрес: город", "Legal address: city"},
    {"U_OKRUG", "Юридический адрес: округ", "Legal address: city district"},
    {"U_DISTRICT", "Юридический адрес: район", "Legal address: district"},
    {"U_METRO", "Юридический адрес: метро", "Legal address: metro"},
    {"U_ID_CITY", "Юридический адрес: код города", "Legal address: city number"},
    {"U_ID_OKRUG", "Юридический адрес: код округа", "Legal address: city district number"},
    {"U_ID_DISTRICT", "Юридический адрес: код района", "Legal address: district number"},
    {"U_ID_METRO", "Юридический адрес: код метро", "Legal address: metro number"},
    {"U_ADDRESS", "Юридический адрес", "Legal address"},
    {"C_INN", "ИНН", "Taxpayer number"},
    {"C_KPP", "КПП", "KPP"},
    {"C_OGRN", "ОГРН", "OGRN"},
    {"C_OKPO", "ОКПО", "OKPO"},
    {"C_OKATO", "ОКАТО", "OKATO"},
    {"C_OKTMO", "ОКТМО", "OKTMO"},
    {"C_OKVED", "ОКВЭД", "OKVED"},
    {"C_OKFS", "ОКФС", "OKFS"},
    {"C_BANK", "Банк", "Bank"},
    {"C_BIK", "БИК", "Bank code"},
    {"C_RS", "Расчётный счёт", "Account"},
    {"C_KS", "Корр. счёт", "Correspondent account"},
};

// Built once, on the first call, by the lambda in a function-local static. Its pointers stay valid
// because kCaptions has static storage. A field listed twice would keep only its last row.
const QHash<QString, const Caption *> &captionIndex()
{
    static const QHash<QString, const Caption *> index = [] {
        QHash<QString, const Caption *> h;
        for (const Caption &c : kCaptions)
            h.insert(QString::fromLatin1(c.field), &c);
        return h;
    }();
    return index;
}

// The user fields: their own captions in Russian, numbered names otherwise.
QString userFieldCaption(const QString &field, bool rus)
{
    // prefix is the start of the field name, count is the highest number accepted after it, and
    // eng is an English pattern whose %1 takes that number.
    struct Kind {
        const char *prefix;
        int count;
        const char *eng;
    };
    static const Kind kinds[] = {{"FIELD", 6, "Additional field %1"},
                                 {"NUMBER", 6, "Additional number %1"},
                                 {"DATE", 4, "Additional date %1"},
                                 {"LIST", 3, "Additional list %1"}};
    for (const Kind &k : kinds) {
        const QString prefix = QString::fromLatin1(k.prefix);
        if (!field.startsWith(prefix))
            continue;
        // A trailing LINK names the joined text of the same field. For example, "LIST2LINK" leaves
        // "2" and gives "Additional list 2" in English.
        QString rest = field.mid(prefix.size());
        if (rest.endsWith(QLatin1String("LINK")))
            rest.chop(4);
        bool ok = false;
        const int n = rest.toInt(&ok);
        // This rejects names such as "FIELD7" (above the count), "NUMBER0" and "DATE_REC" (no
        // number). The loop then tries the next kind.
        if (!ok || n < 1 || n > k.count)
            continue;
        if (!rus)
            return QString::fromLatin1(k.eng).arg(n);
        // The name is rebuilt from the parsed number, so "FIELD03" and "FIELD3LINK" both look for
        // "FIELD3" among CustomFieldNames.
        const QString name = prefix + QString::number(n);
        for (size_t i = 0; i < CustomFieldNames.size(); ++i)
            if (name == QLatin1String(CustomFieldNames[i]) && !CustomFieldCaptions[i].isEmpty())
                return CustomFieldCaptions[i];
        // In Russian, a user field without a non-empty configured caption gets "". Callers then
        // leave that field's label or title unchanged.
        return QString();
    }
    return QString();
}

}  // namespace

// Splits on '|', trims each part, drops empty parts, and drops any part equal (ignoring case) to
// the part just kept before it. The kept parts are joined with ": ", so "A| |a|B" gives "A: B".
QString ReadableColumnCaption(const QString &title)
{
    QStringList parts;
    for (const QString &p : title.split(QLatin1Char('|'))) {
        const QString t = p.trimmed();
        if (!t.isEmpty() && (parts.isEmpty() || parts.back().compare(t, Qt::CaseInsensitive) != 0))
            parts << t;
    }
    return parts.join(QStringLiteral(": "));
}

// Russian is used only when CurrentLang is exactly "rus"; any other value gives English.
// Upper-casing the name makes the lookup case-insensitive.
QString ClientFieldCaption(const QString &fieldName)
{
    const bool rus = CurrentLang == QLatin1String("rus");
    const QString field = fieldName.toUpper();
    if (const Caption *c = captionIndex().value(field))
        return QString::fromUtf8(rus ? c->rus : c->eng);
    return userFieldCaption(field, rus);
}

// Order of work: the table's English labels, then the English names of user fields, then grid
// titles. The grid titles are looked up per column through ClientFieldCaption.
void ApplyEnglishClientCaptions(fb::DataSet &clients, TDBGridEh &grid)
{
    if (CurrentLang == QLatin1String("rus"))
        return;
    for (const Caption &c : kCaptions)
        clients.setDisplayLabel(QString::fromLatin1(c.field), QString::fromUtf8(c.eng));
    // Entries that do not match a user-field pattern produce "" and are skipped.
    for (const char *n : CustomFieldNames) {
        const QString name = QString::fromLatin1(n);
        const QString caption = userFieldCaption(name, false);
        if (!caption.isEmpty())
            clients.setDisplayLabel(name, caption);
    }
    clients.setDisplayLabel(QStringLiteral("LEVELLINK"), QStringLiteral("Partnership"));
    // A column whose field has no caption (keys, pictures) keeps the title it already has.
    for (int i = 0; i < grid.Columns().Count(); ++i) {
        TColumnEh *col = grid.Columns()[i];
        const QString caption = ClientFieldCaption(col->FieldName());
        if (!caption.isEmpty())
            col->Title().SetCaption(caption);
    }
}

// Only the table's fields are reset; user fields keep whatever label they had.
void ResetClientDisplayLabels(fb::DataSet &clients)
{
    for (const Caption &c : kCaptions)
        clients.setDisplayLabel(QString::fromLatin1(c.field), QString::fromLatin1(c.field));
}
