/*
 * Keeps a table of Russian captions as name=value lines. The table is created and filled on first
 * use, and its values are put onto grid column titles and window labels, matched by field or
 * object name. Default captions come from here for the user-defined client fields. Their stored
 * captions load from a settings row, with defaults written back into empty columns. The About
 * window's texts switch by the current language.
 */
#include "captions.h"

#include "aboutbox.h"
#include "dbgrideh.h"
#include "fbdb.h"
#include "globals.h"
#include "users.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

TLangStringList *LangStrings = nullptr;

// Scans the lines in order and takes the first one whose text before its first '=' matches name,
// ignoring case. The text after that '=' is returned, so a value may itself contain '='. A missing
// name and a stored empty value both read as empty.
QString TLangStringList::value(const QString &name) const
{
    for (const QString &line : lines_) {
        int eq = line.indexOf('=');
        if (eq >= 0 && line.left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

// A match is rewritten in place with the name spelled as given here, so only the key's case may
// change. Otherwise a line is appended, which keeps names unique while setValue adds every line.
void TLangStringList::setValue(const QString &name, const QString &value)
{
    for (QString &line : lines_) {
        int eq = line.indexOf('=');
        if (eq >= 0 && line.left(eq).compare(name, Qt::CaseInsensitive) == 0) {
            line = name + '=' + value;
            return;
        }
    }
    lines_ << name + '=' + value;
}

void FillLangStrings()
{
    static const char *const entries[][2] = {
        {"filter-all", "------------------ по всем ------------------"},
        {"s-clear", "Очистить"},
        {"s-error", "Ошибка"},
        {"s-confirm", "Подтверждение"},
        {"del-category", "Удалить категорию?"},
        {"del-product", "Удалить продукт?"},
        {"del-order", "Удалить заказ?"},
        {"categoryname", "Наименование категории"},
        {"entername", "Введите наименование"},
        {"e-emptystring", "Пустая строка!"},
        {"e-id_product-not-found", "Код продукта не найден! Сообщите разработчику!"},
        {"e-del-category-product-exist", "В данной категории существуют продукты!"},
        {"e-del-product-order-exist", "Данный продукт используется в заказе!"},
        {"e-no-category", "Добавьте категорию!"},
        {"order-author", "Автор"},
        {"order-category", "Категория"},
        {"order-product_short_product", "Краткое название --- Полное наименование продукта"},
        {"order-status", "Статус"},
        {"order-quantity", "Количество"},
        {"order-price", "Цена"},
        {"order-po", "ПО"},
        {"order-note", "Примечание"},
        {"product-menu-caption", "Продукты"},
        {"product-product-caption", "Продукт"},
        {"product-category", "Категория"},
        {"product-product_short", "Краткое наименование"},
        {"product-product", "Полное наименование"},
        {"product-price", "Цена"},
        {"product-po", "ПО"},
        {"product-note", "Примечание"},
        {"client--fax", "Факс"},
        {"client--metro", "Метро"},
        {"client--postindex", "Почтовый индекс"},
        {"client--address", "Адрес"},
        {"client--type", "Вид деятельности"},
        {"client--note", "Примечание"},
    };
    // Clearing first makes a second fill replace the table instead of adding to it. LangStrings
    // must already exist, since it is used here without a check.
    LangStrings->clear();
    for (const auto &e : entries)
        LangStrings->setValue(QString::fromUtf8(e[0]), QString::fromUtf8(e[1]));
}

void EnsureLangStrings()
{
    // The table is made once and never freed; later calls reuse it.
    if (!LangStrings) {
        LangStrings = new TLangStringList;
        FillLangStrings();
    }
}

int ApplyGridColumnCaptions(QTableView *grid, const QString &keyPrefix)
{
    EnsureLangStrings();
    if (!grid)
        return 0;
    int count = 0;
    // A TDBGridEh keeps titles in its own column objects, so they are set there; any other view
    // gets header data on its model.
    if (auto *g = qobject_cast<TDBGridEh *>(grid)) {
        for (int c = 0; c < g->Columns().Count(); ++c) {
            TColumnEh *col = g->Columns()[c];
            const QString v = LangStrings->value(keyPrefix + col->FieldName());
            // An empty or missing value leaves the column's current title as it is.
            if (!v.isEmpty()) {
                col->Title().SetCaption(v);
                ++count;
            }
        }
        return count;
    }
    QAbstractItemModel *m = grid->model();
    // A view without a model sets nothing and returns 0.
    for (int c = 0; m && c < m->columnCount(); ++c) {
        QString v = LangStrings->value(keyPrefix + GridColumnFieldName(grid, c));
        if (!v.isEmpty()) {
            m->setHeaderData(c, Qt::Horizontal, v, Qt::DisplayRole);
            ++count;
        }
    }
    return count;
}

int ApplyLabelCaptions(QWidget *window, const QString &namePrefix, const QString &keyPrefix)
{
    EnsureLangStrings();
    if (!window)
        return 0;
    // Both prefixes are lowered so object names match without regard to case.
    const QString np = namePrefix.toLower(), kp = keyPrefix.toLower();
    int count = 0;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        const QString name = label->objectName().toLower();
        if (!name.startsWith(np))
            continue;
        // Example: namePrefix "lbl", label "lblNote", keyPrefix "order-" gives "lblnote", then
        // "note", then the key "order-note", which reads "Примечание". A missing key empties the
        // label's text.
        label->setText(LangStrings->value(kp + name.mid(np.size())));
        ++count;
    }
    return count;
}

QString DefaultCustomFieldCaption(int index)
{
    // FIELD1-6, LIST1-4, NUMBER1-6, DATE1-4 in the order of CustomFieldNames.
    const QString name = QString::fromLatin1(CustomFieldNames[index]);
    // Only the last character counts: "FIELD6" gives 6, and a non-digit gives 0.
    const int n = name.right(1).toInt();
    if (name.startsWith("FIELD"))
        return QStringLiteral("Доп.символьное поле %1").arg(n);
    if (name == "LIST1")
        return QStringLiteral("Статус клиента");
    if (name == "LIST2")
        return QStringLiteral("Доп. список 2");
    if (name == "LIST3")
        return QStringLiteral("Доп. список 3");
    if (name == "LIST4")
        return QStringLiteral("Уровень сотрудничества");
    if (name.startsWith("NUMBER"))
        return n <= 4 ? QStringLiteral("Доп.цифр.поле %1").arg(n) : QStringLiteral("Доп.цифр. поле %1").arg(n);
    if (name.startsWith("DATE"))
        return QStringLiteral("Доп. дата %1").arg(n);
    return QString();
}

void LoadUserFieldCaptions(fb::DataSet &tableOptions)
{
    // Without a connection the captions keep their current values.
    if (!tableOptions.database().connected())
        return;
    if (!tableOptions.active())
        tableOptions.open();
    // For other languages the data set is still opened, but the captions stay untouched.
    if (CurrentLang != QLatin1String("rus"))
        return;
    bool changed = false;
    for (int i = 0; i < static_cast<int>(CustomFieldNames.size()); ++i) {
        const QString name = QString::fromLatin1(CustomFieldNames[i]);
        fb::Field *f = tableOptions.findField(name);
        // A missing column or an empty data set reads as empty text, so the default is used.
        QString text = f && !tableOptions.isEmpty() ? f->asString() : QString();
        if (!text.isEmpty()) {
            CustomFieldCaptions[i] = text;
            continue;
        }
        CustomFieldCaptions[i] = DefaultCustomFieldCaption(i);
        // The default is stored for every workstation, though not by a user
        // with viewing rights only (he sees it all the same).
        if (f && !tableOptions.isEmpty() && !ViewingRightsOnly()) {
            tableOptions.edit();
            f->setString(CustomFieldCaptions[i]);
            changed = true;
        }
    }
    // Posting only after a change leaves an untouched row alone; one post covers every default
    // written.
    if (changed)
        tableOptions.post();
}

void LangAboutBox()
{
    if (!AboutBox)
        return;
    // Every language other than "rus" gets the English texts and an empty Label6.
    if (CurrentLang == QLatin1String("rus")) {
        AboutBox->setWindowTitle(QStringLiteral("О программе"));
        AboutBox->Version->setText(QStringLiteral("Версия 3.0"));
        AboutBox->Label6->setText(QStringLiteral("Сайт"));
    } else {
        AboutBox->setWindowTitle(QStringLiteral("About Tarvolin"));
        AboutBox->Version->setText(QStringLiteral("Version 3.0"));
        AboutBox->Label6->setText(QString());
    }
}
