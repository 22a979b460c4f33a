// The client card's pages, groups and boxes, built with the main window.
#include "mainform.h"

#include "dbcontrols.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOption>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// mainform.cpp
TDBGridEh *makeGrid(QWidget *parent, const QString &name);

namespace {

// The style of the card's tab bar: tabs keep half the usual space around
// their captions.
class NarrowTabStyle : public QProxyStyle {
public:
    // Asks the base style for the metric and halves only the horizontal tab space, with integer
    // division. For example, 24 becomes 12 and 25 also becomes 12. Every other metric passes
    // through unchanged.
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_TabBarTabHSpace ? value / 2 : value;
    }
};

}  // namespace

// Builds the whole client card and returns the scroll area that holds it. The scroll area holds a
// top frame over the tab widget. Widgets get their object names through named(). Those names are
// looked up later, by control() here and by the rights code of the database switch. That code
// skips a name it cannot find, so a renamed widget silently drops out of the rights handling.
QWidget *TMainForm::buildCard(QWidget *parent)
{
    ScrollBoxClientDetail = new QScrollArea(parent);
    named(ScrollBoxClientDetail, "ScrollBoxClientDetail");
    // With a resizable widget, the host follows the viewport's size, so the tab widget (stretch 1
    // below) fills the height left under the top frame.
    ScrollBoxClientDetail->setWidgetResizable(true);
    auto *host = new QWidget;
    auto *hostLay = new QVBoxLayout(host);
    Panel_detail_top = new QFrame(host);
    named(Panel_detail_top, "Panel_detail_top");
    hostLay->addWidget(Panel_detail_top);
    PageControl_detail_all = new QTabWidget(host);
    named(PageControl_detail_all, "PageControl_detail_all");
    {
        // The nine group tabs lie side by side at 1280 pixels: their
        // captions keep a narrower margin than a tab bar's usual one.
        auto *style = new NarrowTabStyle;
        // QWidget::setStyle does not take ownership of the style, so parenting it to the tab bar
        // makes it die with the bar.
        style->setParent(PageControl_detail_all->tabBar());
        PageControl_detail_all->tabBar()->setStyle(style);
    }
    hostLay->addWidget(PageControl_detail_all, 1);
    // Set after the host's layout is filled; from here the scroll area owns the host.
    ScrollBoxClientDetail->setWidget(host);

    // The one-page summary holds every block; the tab layout moves blocks
    // into the group tabs.
    TabSheet_SUMMARY = named(new QWidget, "TabSheet_SUMMARY");
    // The order of the addWidget calls on this layout is the top-to-bottom order of the summary
    // page: main fields, the contacts/requisites/attachments tabs, the attachment label and panel,
    // the history tabs, then tasks, orders and the total label.
    auto *sum = new QVBoxLayout(TabSheet_SUMMARY);
    // Controls that other code addresses by name but the card does not
    // show (copies of shown ones) live in a hidden holder.
    auto *spare = new QWidget(host);
    named(spare, "Panel_spare");
    spare->hide();
    auto *spareLay = new QVBoxLayout(spare);

    // The main fields: the organisation, its fact and legal addresses and
    // the note.  The tab layout moves the whole block onto its first tab.
    auto *panel5 = new QFrame;
    named(panel5, "Panel5");
    auto *p5 = new QGridLayout(panel5);
    p5->setContentsMargins(0, 0, 0, 0);
    // Shared state of the group and pair lambdas. pair writes into whichever grid was set last, at
    // the current row. So group (or the manual reset for the notes frame) must come before its
    // pairs.
    QGridLayout *fields = nullptr;
    int row = 0;
    auto group = [&](const QString &name, const QString &caption) {
        auto *box = new QGroupBox(caption);
        named(box, name);
        fields = new QGridLayout(box);
        // Only the editor column takes extra width; the caption column keeps its size hint.
        fields->setColumnStretch(1, 1);
        row = 0;
        return box;
    };
    auto pair = [&](const QString &label, const QString &caption, QWidget *editor, const QString &editorName) {
        // Caption in column 0 and editor in column 1 of the current row, then the row moves down
        // by one.
        fields->addWidget(named(new ElidedLabel(caption), label), row, 0);
        fields->addWidget(named(editor, editorName), row, 1);
        ++row;
    };
    auto *org = group("GroupBox_main", QStringLiteral("Организация"));
    pair("Label_INN", QStringLiteral("Уникальный номер"), new QLineEdit, "DBEdit_INN");
    pair("Label_Short", QStringLiteral("Короткое название"), new QLineEdit, "DBEdit_Short");
    pair("Label_full", QStringLiteral("Полное название"), new QLineEdit, "DBEdit_full");
    pair("Label_email", QStringLiteral("Основной Email-адрес"), new QLineEdit, "DBEdit_email");
    pair("Label_phone", QStringLiteral("Телефон"), new QLineEdit, "DBEdit_phone");
    pair("Label_fax", QStringLiteral("Факс"), new QLineEdit, "DBEdit_fax");
    {
        // The site row is built by hand because column 1 holds a layout (edit plus button), not
        // one editor. So row is advanced here rather than by pair.
        fields->addWidget(named(new QLabel(QStringLiteral("Адрес сайта")), "Label_site"), row, 0);
        auto *siteRow = new QHBoxLayout;
        siteRow->addWidget(named(new QLineEdit, "DBEdit_site"));
        auto *sb = new QToolButton;
        sb->setText(QStringLiteral("Открыть сайт"));
        sb->setToolTip(QStringLiteral("Открыть сайт"));
        siteRow->addWidget(named(sb, "SpeedButton_site"));
        fields->addLayout(siteRow, row, 1);
        ++row;
    }
    pair("Label_chief", QStringLiteral("ФИО руководителя"), new QLineEdit, "DBEdit_chief");
    pair("Label_FIO_kontacter", QStringLiteral("Контактное лицо (основной Email)"), new QLineEdit,
         "DBEdit_fio_kontacter");
    pair("Label_Name_kontacter", QStringLiteral("Обращение к контактному лицу"), new QLineEdit,
         "DBEdit_Name_kontacter");
    pair("LabelStaffBlank", QStringLiteral("Ответственный"), new ElidedComboBox, "DBLookupComboBox_staff");
    pair("LabelTypeBlank", QStringLiteral("Вид деятельности"), new ElidedComboBox, "DBLookupComboBoxType");
    pair("LabelLevelBlank", QStringLiteral("Уровень сотрудничества"), new ElidedComboBox, "DBLookupComboBox_Level");
    // Makes LabelList1Blank to LabelList3Blank, the names the rights code lists among its
    // clickable labels.
    for (int i = 1; i <= 3; ++i)
        pair(QStringLiteral("LabelList%1Blank").arg(i), QStringLiteral("Доп. список %1").arg(i), new ElidedComboBox,
             QStringLiteral("DBLookupComboBox_list%1").arg(i));
    pair("Label_date", QStringLiteral("Дата изменения"), new QLineEdit, "DBEdit_date");
    // The stretch goes on the first row after the fields. Counting the pairs and the site row,
    // that is row 17. This keeps the fields at the top, since this group spans two grid rows of
    // Panel5 and is taller than its content.
    fields->setRowStretch(row, 1);

    auto *fact = group("GroupBox_fact_address", QStringLiteral("Фактический адрес"));
    pair("Label_index", QStringLiteral("Почтовый индекс"), new QLineEdit, "DBEdit_index");
    pair("LabelCountryBlank", QStringLiteral("Страна"), new ElidedComboBox, "DBLookupComboBox_country");
    pair("LabelRegionBlank", QStringLiteral("Регион"), new ElidedComboBox, "DBLookupComboBox_region");
    pair("LabelCityBlank", QStringLiteral("Город"), new ElidedComboBox, "DBLookupComboBox_city");
    pair("Label_address", QStringLiteral("Адрес"), new QLineEdit, "DBEdit_address");
    pair("LOKRUG", QStringLiteral("Округ"), new ElidedComboBox, "EOKRUG");
    pair("LDISTRICT", QStringLiteral("Район"), new ElidedComboBox, "EDISTRICT");
    pair("LMETRO", QStringLiteral("Метро"), new ElidedComboBox, "EMETRO2");

    auto *legal = group("GroupBox_legal_address", QStringLiteral("Юридический адрес"));
    pair("LU_POSTINDEX", QStringLiteral("Почтовый индекс"), new QLineEdit, "EU_POSTINDEX");
    pair("LU_CITY", QStringLiteral("Город"), new ElidedComboBox, "EU_CITY");
    pair("LU_ADDRESS", QStringLiteral("Адрес"), new QLineEdit, "EU_ADDRESS");
    pair("LU_OKRUG", QStringLiteral("Округ"), new ElidedComboBox, "EU_OKRUG");
    pair("LU_DISTRICT", QStringLiteral("Район"), new ElidedComboBox, "EU_DISTRICT");
    pair("LU_METRO", QStringLiteral("Метро"), new ElidedComboBox, "EU_METRO");

    auto *notes = new QFrame;
    named(notes, "Panel_note");
    // The notes frame is not a group box, so fields and row are reset here by hand, as group would
    // do.
    fields = new QGridLayout(notes);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setColumnStretch(1, 1);
    row = 0;
    pair("Label_note", QStringLiteral("Примечание"), new QPlainTextEdit, "DBMemo_note");
    // The memo has just been named, so it can be found by name at once.
    control("DBMemo_note")->setMinimumHeight(70);
    // The button sits under the memo in the editor column, aligned left so it keeps its own width.
    // row++ keeps the next pair below it.
    fields->addWidget(named(new QPushButton(QStringLiteral("Добавить заметку")), "Button_AddNote"), row++, 1,
                      Qt::AlignLeft);
    pair("Label_memo_dop_vesko", QStringLiteral("Дополнительно"), new QPlainTextEdit, "DBMemo_dop_vesko");
    // The extra memo and its caption are built so they exist under their names, but they stay
    // hidden.
    control("Label_memo_dop_vesko")->hide();
    control("DBMemo_dop_vesko")->hide();

    // The organisation group spans rows 0 and 1 of the left column; the fact address sits over the
    // legal address on the right; the notes span both columns in row 2. Equal stretches split the
    // width in half.
    p5->addWidget(org, 0, 0, 2, 1);
    p5->addWidget(fact, 0, 1);
    p5->addWidget(legal, 1, 1);
    p5->addWidget(notes, 2, 0, 1, 2);
    p5->setColumnStretch(0, 1);
    p5->setColumnStretch(1, 1);

    // The stored copy of the metro name: shown as the metro of the fact
    // address above, so the card has no second "Метро".
    spareLay->addWidget(named(new QLabel(QStringLiteral("Метро")), "Label_Metro"));
    spareLay->addWidget(named(new QLineEdit, "DBEdit_Metro"));

    // The user-defined fields: one block, on the summary's page
    // "Дополнительная информация" or on the tab "Дополнительные данные".
    auto *dop = new QFrame;
    named(dop, "Panel_dop");
    {
        auto *dl = new QGridLayout(dop);
        // Column pair c holds the caption at column 2c and the editor at 2c+1. For example, the
        // dates (c = 2) use columns 4 and 5.
        auto add = [&](const QString &label, const QString &caption, QWidget *editor, const QString &editorName,
                       int r, int c) {
            // Captions the user gives the fields: a long one is cut.
            dl->addWidget(named(new ElidedLabel(caption), label), r, c * 2);
            dl->addWidget(named(editor, editorName), r, c * 2 + 1);
        };
        // Six text fields in pair 0, rows 0 to 5.
        for (int i = 1; i <= 6; ++i)
            add(QStringLiteral("Label_dop%1").arg(i), QStringLiteral("Доп.символьное поле %1").arg(i), new QLineEdit,
                QStringLiteral("DBEdit_dop%1").arg(i), i - 1, 0);
        for (int i = 1; i <= 6; ++i)
            add(QStringLiteral("Label_number%1").arg(i), QStringLiteral("Доп.цифр.поле %1").arg(i), new QLineEdit,
                QStringLiteral("DBEdit_number%1").arg(i), i - 1, 1);
        // Only four dates, so pair 2 fills rows 0 to 3.
        for (int i = 1; i <= 4; ++i) {
            auto *de = new TDateEdit;
            add(QStringLiteral("Label_date%1").arg(i), QStringLiteral("Доп. дата %1").arg(i), de,
                QStringLiteral("DBDateTimeEditEh%1").arg(i), i - 1, 2);
        }
        // Only the editor columns 1, 3 and 5 stretch.
        for (int c : {1, 3, 5})
            dl->setColumnStretch(c, 1);
        // Row 6 is the first empty row under the six-row columns; its stretch keeps the fields at
        // the top.
        dl->setRowStretch(6, 1);
    }

    // The requisites: a page of the summary and the tab "Реквизиты", each
    // with its own controls (the tab's names end in 2).
    auto requisites = [&](const QString &suffix) {
        // Each call builds a fresh page and fresh controls. The empty suffix is used for the
        // summary, "2" for the tab, so the two sets never share names.
        auto *page = new QWidget;
        auto *rl = new QGridLayout(page);
        // Twelve codes, laid out as two columns of six.
        static const std::pair<const char *, const char *> codes[] = {
            {"INN", "ИНН"},     {"KPP", "КПП"},         {"OGRN", "ОГРН"},         {"OKPO", "ОКПО"},
            {"OKATO", "ОКАТО"}, {"OKTMO", "ОКТМО"},     {"OKVED", "ОКВЭД"},       {"OKFS", "ОКФС"},
            {"BANK", "Банк"},   {"BIK", "БИК"},         {"RS", "Расчётный счёт"}, {"KS", "Корр. счёт"},
        };
        int i = 0;
        for (const auto &[code, caption] : codes) {
            const QString c = QString::fromLatin1(code);
            // The summary's INN caption alone is named LC_Inn. Others follow LC_ plus code plus
            // suffix, for example LC_KPP and LC_INN2, while editors are always EC_ plus code plus
            // suffix.
            const QString labelName =
                suffix.isEmpty() && c == QLatin1String("INN") ? QStringLiteral("LC_Inn") : "LC_" + c + suffix;
            // Row is i % 6 and the caption column is (i / 6) * 2. For example, BANK (i = 8) lands
            // at row 2, caption column 2, editor column 3.
            rl->addWidget(named(new QLabel(QString::fromUtf8(caption)), labelName), i % 6, (i / 6) * 2);
            rl->addWidget(named(new QLineEdit, "EC_" + c + suffix), i % 6, (i / 6) * 2 + 1);
            ++i;
        }
        // Only the two editor columns take extra width.
        rl->setColumnStretch(1, 1);
        rl->setColumnStretch(3, 1);
        rl->setRowStretch(6, 1);
        return page;
    };
    sum->addWidget(panel5);

    PageControl_Total_Cont_Dop_Attach = new QTabWidget;
    named(PageControl_Total_Cont_Dop_Attach, "PageControl_Total_Cont_Dop_Attach");
    // Wraps content in a named zero-margin frame, so the block can be found and moved by its panel
    // name.
    auto block = [&](const QString &panel, QWidget *content) {
        auto *p = new QFrame;
        named(p, panel);
        auto *l = new QVBoxLayout(p);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(content);
        return p;
    };
    // Made without a parent; it gets one when the layout below is installed on its widget.
    DBGrid_contacts = makeGrid(nullptr, "DBGrid_contacts");
    auto *contactsBox = new QWidget;
    auto *cl = new QVBoxLayout(contactsBox);
    {
        // The client's main address beside its contact persons: a second
        // edit of the same field, marked like the first one when letters to
        // it failed.
        auto *mailRow = new QHBoxLayout;
        mailRow->addWidget(named(new QLabel(QStringLiteral("Основной Email-адрес")), "Label_email_copy"));
        // Stretch 1 lets the edit take the row's remaining width next to its fixed caption.
        mailRow->addWidget(named(new QLineEdit, "DBEdit6"), 1);
        cl->addLayout(mailRow);
    }
    // A plain placeholder widget. The rights code saves and restores its minimum and maximum width
    // under this name.
    cl->addWidget(named(new QWidget, "DBNavigator_contacts"));
    cl->addWidget(DBGrid_contacts);
    PageControl_Total_Cont_Dop_Attach->addTab(block("Panel_contacts", contactsBox), QStringLiteral("Контактные лица"));
    PageControl_Total_Cont_Dop_Attach->addTab(named(requisites(QString()), "TabSheet_Rekvizit_summary"),
                                              QStringLiteral("Реквизиты"));
    {
        QWidget *dopPage = named(new QWidget, "TabSheet_Dop_summary");
        auto *dpl = new QVBoxLayout(dopPage);
        dpl->setContentsMargins(0, 0, 0, 0);
        // The user-defined fields block is placed only here, on the summary's page.
        dpl->addWidget(dop);
        PageControl_Total_Cont_Dop_Attach->addTab(dopPage, QStringLiteral("Дополнительная информация"));
    }
    auto *attachList = new QTreeWidget;
    named(attachList, "ListBox_attach");
    // Four columns in the attachment list.
    attachList->setColumnCount(4);
    PageControl_Total_Cont_Dop_Attach->addTab(block("Panel15", attachList), QStringLiteral("Вложения"));
    sum->addWidget(PageControl_Total_Cont_Dop_Attach);
    sum->addWidget(named(new QLabel(QStringLiteral("Прикрепленные документы и файлы")), "Label_attach"));
    sum->addWidget(named(new QFrame, "Panel21"));

    PageControl_History = new QTabWidget;
    named(PageControl_History, "PageControl_History");
    // Each history grid becomes one page of the history tab widget, in the order added here.
    DBGridEh_history = makeGrid(nullptr, "DBGridEh_history");
    auto *histTab = named(new QWidget, "TabSheet_HistoryTasks");
    (new QVBoxLayout(histTab))->addWidget(block("Panel_history", DBGridEh_history));
    PageControl_History->addTab(histTab, QStringLiteral("История задач"));
    dbgOrdersClient_history = makeGrid(nullptr, "dbgOrdersClient_history");
    auto *ohTab = named(new QWidget, "TabSheet_OrdersClient_history");
    (new QVBoxLayout(ohTab))->addWidget(dbgOrdersClient_history);
    PageControl_History->addTab(ohTab, QStringLiteral("История заказов"));
    DBGridEh_Emails = makeGrid(nullptr, "DBGridEh_Emails");
    PageControl_History->addTab(block("Panel_Emails", DBGridEh_Emails), QStringLiteral("Email рассылки"));
    DBGridEh_sms = makeGrid(nullptr, "DBGridEh_sms");
    PageControl_History->addTab(block("Panel_sms", DBGridEh_sms), QStringLiteral("СМС-рассылки"));
    sum->addWidget(PageControl_History);

    DBGridEh_tasks_in_detail = makeGrid(nullptr, "DBGridEh_tasks_in_detail");
    auto *tasksBox = new QWidget;
    auto *tb = new QHBoxLayout(tasksBox);
    tb->addWidget(DBGridEh_tasks_in_detail, 1);
    auto *taskButtons = new QFrame;
    named(taskButtons, "Panel_tasks_buttons");
    auto *tbl = new QVBoxLayout(taskButtons);
    // Four task buttons, named as the rights code lists them among the controls it disables.
    for (auto [n, t] : {std::pair{"BitBtn_task_add", "Поставить"}, {"BitBtn_del_task", "Отменить"},
                        {"BitBtn_task_do", "Выполнить"}, {"BitBtn_task_copy", "Дублировать"}})
        tbl->addWidget(named(new QPushButton(QString::fromUtf8(t)), QString::fromLatin1(n)));
    tb->addWidget(taskButtons);
    sum->addWidget(named(new QLabel(QStringLiteral("Задачи")), "Label_tasks"));
    sum->addWidget(block("Panel_tasks", tasksBox));
    dbgOrdersClient = makeGrid(nullptr, "dbgOrdersClient");
    auto *panel6 = block("Panel6", dbgOrdersClient);
    sum->addWidget(panel6);
    // Added without text.
    sum->addWidget(named(new QLabel, "Label_Total"));

    // Added before the group tabs, so the summary is tab 0 of the card.
    PageControl_detail_all->addTab(TabSheet_SUMMARY, QStringLiteral("Сводка"));

    // The group tabs of the tab layout, with the copies of the blocks.
    struct Tab {
        const char *name;
        const char *caption;
        const char *copyPanel;
    };
    // Eleven tabs in order. The six with a copy panel get an empty frame to be filled later; the
    // rest start empty.
    static const Tab tabs[] = {
        {"TabSheet_main", "Основная информация", nullptr},
        {"TabSheet_Rekvizit", "Реквизиты", nullptr},
        {"TabSheet_dop", "Дополнительные данные", nullptr},
        {"TabSheet_contacts", "Контактные лица", "Panel_contacts_copy"},
        {"TabSheet_tasks", "Задачи", "Panel_tasks_copy"},
        {"TabSheet_Orders", "Заказы", nullptr},
        {"TabSheet_history", "История взаимоотношений", "Panel_history_copy"},
        {"TabSheet_OrdersHistory", "История заказов", nullptr},
        {"TabSheet_Emails", "Email-рассылки", "Panel_Emails_copy"},
        {"TabSheet_sms", "СМС-рассылки", "Panel_sms_copy"},
        {"TabSheet_attach", "Прикрепленные файлы", "Panel_attach_copy"},
    };
    // Each page gets a vertical layout. A copy frame is zero-margin, has its own vertical layout
    // and takes stretch 1 so it fills the page.
    for (const Tab &t : tabs) {
        QWidget *page = named(new QWidget, QString::fromLatin1(t.name));
        auto *l = new QVBoxLayout(page);
        if (t.copyPanel) {
            auto *copy = new QFrame;
            named(copy, QString::fromLatin1(t.copyPanel));
            auto *cl2 = new QVBoxLayout(copy);
            cl2->setContentsMargins(0, 0, 0, 0);
            l->addWidget(copy, 1);
        }
        PageControl_detail_all->addTab(page, QString::fromUtf8(t.caption));
    }
    // The tab "Реквизиты" has its own requisites; the main fields and the
    // user-defined fields move onto their tabs in the tab layout.
    control("TabSheet_Rekvizit")->layout()->addWidget(requisites(QStringLiteral("2")));
    // Labels that the caption routines and the reference-list commands
    // address as copies of the card's labels: the card shows each label
    // once, so these stay in the hidden holder.
    for (int i = 1; i <= 3; ++i)
        spareLay->addWidget(named(new ElidedLabel, QStringLiteral("LabelList%1Blank_copy").arg(i)));
    // Copies of the six text field captions.
    for (int i = 1; i <= 6; ++i)
        spareLay->addWidget(named(new ElidedLabel, QStringLiteral("Label_dop%1_copy").arg(i)));
    for (int i = 1; i <= 6; ++i)
        spareLay->addWidget(named(new ElidedLabel, QStringLiteral("Label_number%1_copy").arg(i)));
    for (int i = 1; i <= 4; ++i)
        spareLay->addWidget(named(new ElidedLabel, QStringLiteral("Label_date%1_copy").arg(i)));
    // Copies of the note caption, memo and add-note button, hidden with the rest of the holder.
    spareLay->addWidget(named(new ElidedLabel(QStringLiteral("Примечание")), "Label_Note_copy"));
    spareLay->addWidget(named(new QPlainTextEdit, "DBMemo_note_copy"));
    spareLay->addWidget(named(new QPushButton(QStringLiteral("Добавить заметку")), "Button_AddNote_copy"));
    spareLay->addWidget(named(new ElidedLabel, "Label16"));
    spareLay->addWidget(named(new ElidedLabel, "Label27"));
    {
        // The task buttons of the tab "Задачи".
        auto *tasksCopy = control("Panel_tasks_copy");
        auto *btns = new QHBoxLayout;
        for (auto [n, t] : {std::pair{"BitBtn_task_add_copy", "Новая задача"}, {"BitBtn_del_task_copy", "Отменить задачу"},
                            {"BitBtn_task_do_copy", "Выполнить задачу"}, {"BitBtn_task_dublir_copy", "Дублировать"}})
            btns->addWidget(named(new QPushButton(QString::fromUtf8(t)), QString::fromLatin1(n)));
        // The trailing stretch keeps the buttons packed to the left.
        btns->addStretch();
        // The cast relies on the copy frame's layout being the vertical layout made in the tab
        // loop. Inserting at 0 keeps the buttons above anything added to that frame later.
        qobject_cast<QVBoxLayout *>(tasksCopy->layout())->insertLayout(0, btns);
    }
    // Only the scroll area was given the caller's parent; everything else hangs under it.
    return ScrollBoxClientDetail;
}
