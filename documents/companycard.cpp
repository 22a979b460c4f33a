/*
 * Builds company cards as a Word document from a template. CompanyCardFields pairs each template
 * placeholder with a column of the query that CompanyCardSQL builds. FillCompanyCard replaces
 * every placeholder within one range of the document by that column's value in the current row.
 * BuildCompanyCards chooses the clients and opens the template twice, once to write into and once
 * as the card to append. It fills one card per row, saves the result in a private folder,
 * restricts its permissions and opens it. WriteCompanyCardTemplate writes a plain template listing
 * each field's meaning and placeholder.
 */
#include "companycard.h"

#include "dbsession.h"
#include "dialogs.h"
#include "export.h"
#include "globals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pugixml.hpp>

// Built once on first call. Its order is also the order of the lines in WriteCompanyCardTemplate.
// Columns such as F_METRO or U_CITY are aliases given in CompanyCardSQL.
const QList<CompanyCardField> &CompanyCardFields()
{
    static const QList<CompanyCardField> fields = {
        {"%NAME%", "NAME", "Полное наименование"},
        {"%SNAME%", "NAME_SMALL", "Краткое наименование"},
        {"%COUNTRY%", "COUNTRY", "Страна"},
        {"%REGION%", "REGION", "Регион"},
        {"%UCITY%", "U_CITY", "Город (юридический адрес)"},
        {"%CITY%", "CITY", "Город (почтовый адрес)"},
        {"%UPOSTINDEX%", "U_POSTINDEX", "Индекс (юридический адрес)"},
        {"%POSTINDEX%", "POSTINDEX", "Индекс (почтовый адрес)"},
        {"%UADDRESS%", "U_ADDRESS", "Юридический адрес"},
        {"%ADDRESS%", "ADDRESS", "Почтовый адрес"},
        {"%METRO%", "F_METRO", "Метро (почтовый адрес)"},
        {"%UMETRO%", "U_METRO", "Метро (юридический адрес)"},
        {"%OKRUG%", "F_OKRUG", "Округ (почтовый адрес)"},
        {"%UOKRUG%", "U_OKRUG", "Округ (юридический адрес)"},
        {"%DISTRICT%", "F_DISTRICT", "Район (почтовый адрес)"},
        {"%UDISTRICT%", "U_DISTRICT", "Район (юридический адрес)"},
        {"%RUK%", "CHIEF", "Руководитель"},
        {"%INN%", "C_INN", "ИНН"},
        {"%KPP%", "C_KPP", "КПП"},
        {"%OGRN%", "C_OGRN", "ОГРН"},
        {"%OKVED%", "C_OKVED", "ОКВЭД"},
        {"%OKPO%", "C_OKPO", "ОКПО"},
        {"%OKATO%", "C_OKATO", "ОКАТО"},
        {"%OKTMO%", "C_OKTMO", "ОКТМО"},
        {"%OKFS%", "C_OKFS", "ОКФС"},
        {"%BANK%", "C_BANK", "Банк"},
        {"%RS%", "C_RS", "Расчётный счёт"},
        {"%KS%", "C_KS", "Корреспондентский счёт"},
        {"%BIK%", "C_BIK", "БИК"},
        {"%TEL%", "PHONE", "Телефон"},
        {"%FAX%", "FAX", "Факс"},
        {"%EMAIL%", "EMAIL", "E-mail"},
        {"%NOTE%", "NOTE", "Примечание"},
    };
    return fields;
}

QString CompanyCardTemplatePath()
{
    return ProgramFolder() + "kp.docx";
}

QString CompanyCardSQL(const QString &condition)
{
    // The condition follows "where" as raw SQL; in this file it comes from a parsed integer or
    // from BuildInFilterFromGridSelection. Left outer joins keep clients whose lookup ids are
    // empty, with those names coming back null.
    return QStringLiteral(
               "select clients.*, levels.name levellink, staffs.staff stafflink, types.\"TYPE2\" typelink, cities.city, "
               "country.country, regions.region, list1.name list1, list2.name list2, list3.name list3, o.okrug f_okrug, "
               "d.district as f_district, m.metro as f_metro, ou.okrug u_okrug, du.district u_district, mu.metro "
               "u_metro, ucities.city u_city\n"
               "from clients\n"
               " left outer join types on clients.id_type = types.id_type\n"
               " left outer join list3 on clients.id_list3 = list3.id_name\n"
               " left outer join cities on clients.id_city = cities.id_city\n"
               " left outer join cities ucities on clients.u_id_city = ucities.id_city\n"
               " left outer join country on clients.id_country = country.id_country\n"
               " left outer join levels on clients.id_level = levels.id_level\n"
               " left outer join list1 on clients.id_list1 = list1.id_name\n"
               " left outer join list2 on clients.id_list2 = list2.id_name\n"
               " left outer join regions on clients.id_region = regions.id_region\n"
               " left outer join staffs on clients.id_staff = staffs.id_staff\n"
               " left outer join okrug o on clients.id_okrug = o.id_okrug\n"
               " left outer join district d on clients.id_district = d.id_district\n"
               " left outer join metro m on clients.id_metro = m.id_metro\n"
               " left outer join okrug ou on clients.u_id_okrug = ou.id_okrug\n"
               " left outer join district du on clients.u_id_district = du.id_district\n"
               " left outer join metro mu on clients.u_id_metro = mu.id_metro\n"
               " where ") +
           condition;
}

void FillCompanyCard(DocxDocument &doc, const DocxDocument::Range &range, fb::DataSet &row)
{
    for (const CompanyCardField &f : CompanyCardFields())
        doc.replace(range, QString::fromLatin1(f.placeholder), DataSetFieldAsString(row, QString::fromLatin1(f.column)));
}

QString BuildCompanyCards(DbSession &session, fb::DataSet &list, const QList<quint64> &selected,
                          const QString &clientId)
{
    // 1. The rows: the given client, else the selection, else the current row.
    QString condition;
    // A client id that is not a whole number gives no card: "12a" fails toLongLong and returns an
    // empty path, while "12" gives the condition " id_client = 12".
    if (!clientId.trimmed().isEmpty()) {
        bool ok = false;
        const qint64 id = clientId.trimmed().toLongLong(&ok);
        if (!ok)
            return QString();
        condition = " id_client = " + QString::number(id);
    } else {
        if (!list.active() || list.isEmpty())
            return QString();  // nothing to make a card of
        QStringList values;
        // An empty condition means the selection gave nothing usable, so the list's current row is
        // used instead.
        BuildInFilterFromGridSelection(list, selected, "id_client", condition, values);
        if (condition.isEmpty())
            condition = " id_client = " + QString::number(list.fieldByName("ID_CLIENT").asInt64());
    }
    const QString templatePath = CompanyCardTemplatePath();
    try {
        if (!QFileInfo::exists(templatePath))
            throw DocxError(QStringLiteral("Не найден шаблон карточки предприятия %1")
                                .arg(QDir::toNativeSeparators(templatePath)));
        std::unique_ptr<fb::DataSet> rows = session.NewDataSet(CompanyCardSQL(condition));
        rows->open();
        if (rows->isEmpty())
            return QString();
        // card stays untouched as the source of copies; doc gets the first card in place and the
        // copies after it.
        const DocxDocument card = DocxDocument::open(templatePath);
        DocxDocument doc = DocxDocument::open(templatePath);
        // The first card's range is taken before anything is appended, so it covers only the
        // template body.
        const DocxDocument::Range first = doc.wholeBody();
        // Each further row: a page break, a copy of the card, filled.
        rows->first();
        // The loop starts at the second row, and the first row fills the first card afterwards.
        // With a single row nothing is appended and the document holds just that card.
        for (rows->next(); !rows->eof(); rows->next()) {
            doc.appendPageBreak();
            const DocxDocument::Range r = doc.appendBody(card);
            FillCompanyCard(doc, r, *rows);
        }
        rows->first();
        FillCompanyCard(doc, first, *rows);
        rows->close();
        const QString path = NewPrivateDocumentPath(QStringLiteral("Карточка предприятия.docx"));
        try {
            doc.save(path);
        } catch (const DocxError &e) {
            // No card: its folder goes, and a full disk is named by the
            // folder that held it.
            RemovePrivateFolder(QFileInfo(path).absolutePath());
            throw DocxError(FolderToFreeText(e.message(), QFileInfo(path).absolutePath()));
        } catch (...) {
            RemovePrivateFolder(QFileInfo(path).absolutePath());
            throw;
        }
        // Only the owner may read or write the saved card.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        OpenSavedFile(path);
        return path;
    } catch (const fb::Error &e) {
        dlg::error(e.message());
    } catch (const std::exception &e) {
        dlg::error(DocxFailureText(e));
    }
    return QString();
}

void WriteCompanyCardTemplate(const QString &path)
{
    DocxDocument doc = DocxDocument::createEmpty();
    doc.appendParagraph(QStringLiteral("Карточка предприятия"), true);
    // One line per field in CompanyCardFields order, such as "ИНН: %INN%", so every placeholder
    // FillCompanyCard looks for is present once.
    for (const CompanyCardField &f : CompanyCardFields())
        doc.appendParagraph(QString::fromUtf8(f.meaning) + ": " + QString::fromLatin1(f.placeholder));
    doc.save(path);
}
