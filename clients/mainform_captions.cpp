// The main window's menu and caption switchers.
#include "captions.h"
#include "dbadmin.h"
#include "globals.h"
#include "clientcaptions.h"
#include "mainform.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTableView>
#include <QToolButton>

namespace {

// The pictures of the client grid's picture columns (web site, spreadsheet,
// document): a letter on a coloured square.
QIcon pictureIcon(const QColor &color, QChar letter)
{
    // The pixmap is filled transparent first, so the corners outside the rounded square stay
    // see-through in the 16 by 16 icon.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    // The square starts half a pixel in and is 15 pixels wide, so its antialiased edge stays
    // inside the pixmap; the 3-pixel corner radius rounds it.
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(Qt::white);
    // The letter is centred in the whole 16 by 16 box rather than the inset square, in bold white
    // at 12 pixels so it fits inside.
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(letter));
    return QIcon(pm);
}

}  // namespace

// Sets the main menu texts from a table of action names with a Russian and an English text each.
void TMainForm::LangMainMenu()
{
    struct M {
        const char *item;
        const char *rus;
        // An entry with no English text keeps whatever text its action already has when the
        // language is English.
        const char *eng;  // nullptr: not set in English
    };
    static const M items[] = {
        {"BD", "База данных", "Database"},
        {"BD_Create", "Создать новую базу данных", "Create"},
        {"N_OpenOtherDB", "Открыть другую базу данных", nullptr},
        {"BD_Open", "Восстановить из резервной копии", "Open..."},
        {"BD_SaveAs", "Сделать резервную копию", "Save as..."},
        {"N_DeleteAll", "Очистить базу данных", nullptr},
        {"BD_template", "Шаблон новой записи", "New record template"},
        {"BD_Export", "Экспорт", "Export"},
        {"BD_Import", "Импорт", "Import"},
        {"BD_Find", "Поиск", "Find"},
        {"BD_Filter", "Фильтрация", "Filter"},
        {"N_lists", "Справочники", nullptr},
        {"N_ListCountry", "Страны", nullptr},
        {"N_ListRegions", "Регионы", nullptr},
        {"N_ListCities", "Города", nullptr},
        {"N_ListTypes", "Виды деятельности", nullptr},
        {"Config", "Настройки", "Preferences"},
        {"Config_CustTable", "Отображение данных", "Table"},
        {"Config_SMTP", "Сервер SMTP", "SMTP server"},
        {"Config_Messages", "Сообщения", "Messages"},
        {"Config_sending", "Рассылка", "Mass sending"},
        {"Config_address", "Настройка печати почтового адреса", "Printing the postal addresses"},
        {"Help", "Справка", "Help"},
        {"Help_about", "О программе", "About..."},
    };
    // Only the two language codes are handled; any other value of CurrentLang returns at once and
    // leaves every menu text as it is.
    const bool rus = CurrentLang == QLatin1String("rus");
    const bool eng = CurrentLang == QLatin1String("eng");
    if (!rus && !eng)
        return;
    for (const M &m : items) {
        // Table entries whose action name is not found are skipped, so the table may name items
        // that the menu lacks.
        QAction *a = action(QString::fromLatin1(m.item));
        if (!a)
            continue;
        if (rus)
            a->setText(QString::fromUtf8(m.rus));
        else if (m.eng)
            a->setText(QString::fromUtf8(m.eng));
    }
}

// Sets the Russian captions of the client list, card, filter panel, tool buttons, file dialogs and
// grid columns; custom field captions come from cap and some shared texts from LangStrings through
// key.
void TMainForm::ApplyMainFormCaptions()
{
    // Any language other than Russian takes only the English grid captions and returns, so the
    // labels, hints, dialogs and picture columns below are not touched in that case.
    if (CurrentLang != QLatin1String("rus")) {
        // The field captions of the list and its grid in English.
        if (DBGrid1)
            ApplyEnglishClientCaptions(QueryClients, *DBGrid1);
        return;
    }
    // key reads LangStrings while the label tables below are built, so this call has to come
    // before them.
    EnsureLangStrings();
    // CustomFieldNames and CustomFieldCaptions are parallel: the first name equal to the given one
    // selects the caption at the same index. For example, if "LIST2" sits at index 5, cap("LIST2")
    // returns CustomFieldCaptions[5]. An unknown name gives an empty string, which then blanks
    // whatever label it is applied to.
    auto cap = [](const char *name) {
        for (size_t i = 0; i < CustomFieldNames.size(); ++i)
            if (qstrcmp(CustomFieldNames[i], name) == 0)
                return CustomFieldCaptions[i];
        return QString();
    };
    auto key = [](const char *k) { return LangStrings->value(QString::fromLatin1(k)); };
    // 1.
    for (int i = 1; i <= 4; ++i)
        if (QAction *a = action(QStringLiteral("N_List%1").arg(i)))
            a->setText(cap(qPrintable(QStringLiteral("LIST%1").arg(i))));
    // 2. Display labels of the client list's fields.
    ResetClientDisplayLabels(QueryClients);
    // Both STAFFLINK and STAFF get the same label, and LEVELLINK takes the caption of the custom
    // field LIST4.
    const std::pair<const char *, QString> labels[] = {
        {"INN", QStringLiteral("Уникал. номер")},
        {"NAME_SMALL", QStringLiteral("Краткое название")},
        {"NAME", QStringLiteral("Полное название")},
        {"EMAIL", QStringLiteral("E-mail адрес")},
        {"PHONE", QStringLiteral("Телефон")},
        {"FAX", QStringLiteral("Факс")},
        {"SITE", QStringLiteral("Сайт")},
        {"POSTINDEX", key("client--postindex")},
        {"COUNTRY", QStringLiteral("Страна")},
        {"REGION", QStringLiteral("Регион")},
        {"CITY", QStringLiteral("Город")},
        {"ADDRESS", key("client--address")},
        {"CONTACTER", QStringLiteral("ФИО контактного лица (по основному Email)")},
        {"IO_CONTACT", QStringLiteral("Имя Отчество контактного лица (по основному Email)")},
        {"CHIEF", QStringLiteral("ФИО руководителя")},
        {"TYPELINK", key("client--type")},
        {"METRO", key("client--metro")},
        {"LEVELLINK", cap("LIST4")},
        {"STAFFLINK", QStringLiteral("Ответственный")},
        {"STAFF", QStringLiteral("Ответственный")},
        {"NOTE", key("client--note")},
        {"DATE_REC", QStringLiteral("Дата обновления")},
    };
    for (const auto &[field, label] : labels)
        QueryClients.setDisplayLabel(QString::fromLatin1(field), label);
    // LIST4 is skipped because its caption is already shown through LEVELLINK above; every other
    // custom field is labelled with its own caption.
    for (const char *n : CustomFieldNames)
        if (qstrcmp(n, "LIST4") != 0)
            QueryClients.setDisplayLabel(QString::fromLatin1(n), cap(n));
    // 3. Labels of the card and the filter panel.
    auto setLabel = [this](const QString &name, const QString &text) {
        // ElidedLabel is tried first and QLabel second. A name whose control is neither type, or
        // is not found, is silently ignored.
        if (auto *e = qobject_cast<ElidedLabel *>(control(name)))
            e->setText(text);
        else if (auto *l = qobject_cast<QLabel *>(control(name)))
            l->setText(text);
    };
    setLabel("Label_Note_copy", key("client--note"));
    setLabel("Label_note", key("client--note"));
    setLabel("Label_Short", QStringLiteral("Короткое название"));
    setLabel("Label_full", QStringLiteral("Полное название организации"));
    setLabel("LabelTypeBlank", key("client--type"));
    setLabel("Label16", key("client--type"));
    setLabel("LabelCityBlank", QStringLiteral("Город"));
    setLabel("Label_index", key("client--postindex"));
    setLabel("Label_Metro", key("client--metro"));
    setLabel("Label_address", key("client--address"));
    setLabel("Label_phone", QStringLiteral("Телефон"));
    setLabel("Label_fax", key("client--fax"));
    setLabel("Label_email", QStringLiteral("Основной Email-адрес"));
    setLabel("Label_site", QStringLiteral("Адрес сайта"));
    setLabel("Label_chief", QStringLiteral("ФИО руководителя"));
    setLabel("Label_FIO_kontacter", QStringLiteral("ФИО контактного лица (по основному Email)"));
    setLabel("Label_Name_kontacter", QStringLiteral("Имя Отчество конт.лица (по основному Email)"));
    setLabel("LabelStaffBlank", QStringLiteral("Ответственный"));
    // For i = 2 this sets LabelList2Blank, LabelList2Blank_copy and LabelList2Top all to
    // cap("LIST2").
    for (int i = 1; i <= 3; ++i) {
        const QString c = cap(qPrintable(QStringLiteral("LIST%1").arg(i)));
        for (const QString &n : {QStringLiteral("LabelList%1Blank"), QStringLiteral("LabelList%1Blank_copy"),
                                 QStringLiteral("LabelList%1Top")})
            setLabel(n.arg(i), c);
    }
    // The level labels use LIST4, matching the LEVELLINK column.
    for (const char *n : {"LabelLevelBlank", "Label27", "LabelLevelTop"})
        setLabel(QString::fromLatin1(n), cap("LIST4"));
    // For i = 3 this sets Label_dop3 and Label_dop3_copy to cap("FIELD3"), and Label_number3 and
    // Label_number3_copy to cap("NUMBER3").
    for (int i = 1; i <= 6; ++i) {
        setLabel(QStringLiteral("Label_dop%1").arg(i), cap(qPrintable(QStringLiteral("FIELD%1").arg(i))));
        setLabel(QStringLiteral("Label_dop%1_copy").arg(i), cap(qPrintable(QStringLiteral("FIELD%1").arg(i))));
        setLabel(QStringLiteral("Label_number%1").arg(i), cap(qPrintable(QStringLiteral("NUMBER%1").arg(i))));
        setLabel(QStringLiteral("Label_number%1_copy").arg(i), cap(qPrintable(QStringLiteral("NUMBER%1").arg(i))));
    }
    for (int i = 1; i <= 4; ++i) {
        setLabel(QStringLiteral("Label_date%1").arg(i), cap(qPrintable(QStringLiteral("DATE%1").arg(i))));
        setLabel(QStringLiteral("Label_date%1_copy").arg(i), cap(qPrintable(QStringLiteral("DATE%1").arg(i))));
    }
    setLabel("Label_date", QStringLiteral("Дата обновления"));
    setLabel("LabelCountryTop", QStringLiteral("Страна"));
    setLabel("LabelRegionTop", QStringLiteral("Регион"));
    setLabel("LabelCityTop", QStringLiteral("Город"));
    setLabel("LabelTypeTop", key("client--type"));
    // This runs after the loop above has already set Label_dop1 from cap("FIELD1"). It therefore
    // changes the label only if that caption is exactly this English text; any other text stays as
    // it is.
    if (auto *l = qobject_cast<QLabel *>(control("Label_dop1")); l && l->text() == "Additional field 1")
        l->setText(QStringLiteral("Дополнительное поле 1"));
    if (auto *l = qobject_cast<QLabel *>(control("Label_dop2")); l && l->text() == "Additional field 2")
        l->setText(QStringLiteral("Дополнительное поле 2"));
    // 4. Hints.
    for (const char *n : {"LabelLevelBlank", "LabelTypeBlank", "LabelCityBlank", "LabelStaffBlank"})
        if (QWidget *w = control(QString::fromLatin1(n)))
            w->setToolTip(QStringLiteral("Дополнить список"));
    // The tool buttons are used directly, without the presence check that control() calls get
    // elsewhere.
    toolButton("ToolButton_view")->setToolTip(QStringLiteral("Показать детальную информацию"));
    toolButton("ToolButton_find")->setToolTip(QStringLiteral("Поиск"));
    toolButton("ToolButton_filter")->setToolTip(QStringLiteral("Универсальный фильтр"));
    toolButton("ToolButton_ExportToExcel")->setToolTip(QStringLiteral("Экспорт в Excel для печати"));
    toolButton("ToolButton_SendPost")->setToolTip(QStringLiteral("Разослать почту"));
    toolButton("ToolButton_PostAddress")->setToolTip(QStringLiteral("Печать почтового адреса"));
    if (QWidget *w = control("SpeedButton_site"))
        w->setToolTip(QStringLiteral("Открыть сайт"));
    // 5. The pop-up items of that list have no menu here (nothing offers
    // them).
    // 6. File dialogs.
    OpenDialog1->Filter = QStringLiteral("База данных (*.fdb)|*.fdb");
    // The filters use the "description|pattern" form of the dialog objects rather than Qt's own
    // filter syntax.
    OpenDialog1->Title = QStringLiteral("Выбор базы данных");
    SaveDialog1->Filter = QStringLiteral("архивные файлы (*.zip)|*.zip");
    SaveDialog1->Title = QStringLiteral("Архивирование базы данных");
    SaveDialog2->Filter = QStringLiteral("текстовые файлы (*.txt)|*.txt");
    SaveDialog2->Title = QStringLiteral("Формирование списка для факс-рассылки");
    // 7. Titles of the client grid by field name.
    QHash<QString, QString> titles = {
        {"LEVELLINK", cap("LIST4")},
        {"INN", QStringLiteral("Уникальный номер")},
        {"NAME_SMALL", QStringLiteral("Краткое название")},
        {"NAME", QStringLiteral("Полное название")},
        {"PHONE", QStringLiteral("Телефон")},
        {"FAX", key("client--fax")},
        {"STAFFLINK", QStringLiteral("Ответственный")},
        {"POSTINDEX", key("client--postindex")},
        {"COUNTRY", QStringLiteral("Страна")},
        {"REGION", QStringLiteral("Регион")},
        {"CITY", QStringLiteral("Город")},
        {"ADDRESS", key("client--address")},
        {"METRO", key("client--metro")},
        {"TYPELINK", key("client--type")},
        {"CHIEF", QStringLiteral("ФИО руководителя")},
        {"CONTACTER", QStringLiteral("ФИО контактного лица (по основному Email)")},
        {"IO_CONTACT", QStringLiteral("Имя Отчество контактного лица (по основному Email)")},
        {"SITE", QStringLiteral("Сайт")},
        {"DATE_REC", QStringLiteral("Дата последнего изменения")},
    };
    // Custom field captions are added by field name, except LIST4, which is already the LEVELLINK
    // title; insert replaces any entry with the same key.
    for (const char *n : CustomFieldNames)
        if (qstrcmp(n, "LIST4") != 0)
            titles.insert(QString::fromLatin1(n), cap(n));
    // The picture columns show the first picture of their list for the
    // value 1 and a picture in the title; no other column has one.
    const QIcon pictures[] = {pictureIcon(QColor(30, 100, 200), u'e'), pictureIcon(QColor(30, 130, 70), u'X'),
                              pictureIcon(QColor(40, 80, 170), u'W')};
    // The title images are given in the order site, spreadsheet, document, so the index chosen for
    // a column below is both its title image index and its position in pictures.
    DBGrid1->SetTitleImages({pictures[0], pictures[1], pictures[2]});
    for (int c = 0; c < DBGrid1->Columns().Count(); ++c) {
        TColumnEh *col = DBGrid1->Columns()[c];
        // The field name is upper-cased so that it matches the upper-case keys of titles and the
        // picture names whatever the case of the column's field.
        const QString field = col->FieldName().toUpper();
        // For example, a column on "SiteImage" becomes "SITEIMAGE" and gets picture 0; any field
        // that is not one of the three gets -1.
        const int picture = field == QLatin1String("SITEIMAGE")    ? 0
                            : field == QLatin1String("EXCELIMAGE") ? 1
                            : field == QLatin1String("WORDIMAGE")  ? 2
                                                                   : -1;
        if (picture >= 0) {
            // The picture column's image list holds just its one picture, which is shown for the
            // key "1".
            col->SetImageList({pictures[picture]});
            // For the site column the key list is replaced by just "1"; for the spreadsheet and
            // document columns "1" is appended to the keys they already have.
            col->SetKeyList((picture == 0 ? QStringList() : col->KeyList()) << QStringLiteral("1"));
        }
        // Columns that are not picture columns get index -1, which leaves their titles with no
        // image.
        col->Title().SetImageIndex(picture);
        // Columns whose field has no entry in titles keep their current caption.
        if (titles.contains(field))
            col->Title().SetCaption(titles.value(field));
    }
}
