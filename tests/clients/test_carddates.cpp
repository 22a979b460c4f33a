// Dates typed into the card as a person types them: a date typed, picked or
// emptied, and a wrong text mended by every way of editing a line, each
// ending in the database exactly as the box shows it; a text that is no
// date never travels to another client's card.
#include "cardinput_fixture.h"
#include "datevisits.h"

namespace {

class CardDatesTest : public CardInputTest {};

TEST_F(CardDatesTest, TypedAndPickedDatesAndTheCalendarOfAnEmptyDate)
{
    addClient("Alpha", 500);
    form->ComboBox_CityChange();
    form->ToggleClientDetail();
    auto *date = ctl<QDateEdit>("DBDateTimeEditEh1");
    ASSERT_EQ(date->date(), date->minimumDate());  // empty
    // The calendar of an empty date opens on today's month, in Russian.
    date->setFocus();
    QTest::mouseClick(date, Qt::LeftButton, {}, QPoint(date->width() - 6, date->height() / 2));
    QApplication::processEvents();
    QCalendarWidget *cal = date->calendarWidget();
    ASSERT_TRUE(cal && cal->isVisible());
    EXPECT_EQ(cal->monthShown(), QDate::currentDate().month());
    EXPECT_EQ(cal->yearShown(), QDate::currentDate().year());
    EXPECT_EQ(cal->locale().language(), QLocale::Russian);
    QApplication::activePopupWidget()->close();
    // A date typed with dots.
    date->setFocus();
    QTest::keyClick(date, Qt::Key_Home);
    QTest::keyClicks(date, "15.03.2024");
    ctrlS(date);
    const QVariant v = form->SelectRowP("select DATE1 from CLIENTS", {});
    const QDate stored = v.typeId() == QMetaType::QVariantList ? v.toList().value(0).toDate() : v.toDate();
    EXPECT_EQ(stored, QDate(2024, 3, 15));
    // A text that is no date typed over it: said, the card not saved (the
    // phone typed with it neither), the text kept for mending.
    responder.clear();
    type(ctl<QLineEdit>("DBEdit_phone"), "+7 495 000-00-09");
    date->setFocus();
    date->findChild<QLineEdit *>()->selectAll();
    QTest::keyClicks(date, "31.02.2025");
    ctrlS(date);
    EXPECT_EQ(responder.texts(),
              QStringList{QStringLiteral("«31.02.2025» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.")});
    EXPECT_EQ(date->findChild<QLineEdit *>()->text(), "31.02.2025");
    EXPECT_EQ(form->SelectString("select coalesce(PHONE, '-') || cast(DATE1 as varchar(20)) from CLIENTS"), "-2024-03-15");
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(date, Qt::Key_Backspace);
    QTest::keyClicks(date, "28.02.2025");
    ctrlS(date);
    EXPECT_EQ(form->SelectString("select coalesce(PHONE, '-') || cast(DATE1 as varchar(20)) from CLIENTS"),
              "+7 495 000-00-09" "2025-02-28");
    // A day and month typed over a date of another year take the current
    // year, as do eight digits the day, month and year.
    const int year = QDate::currentDate().year();
    const struct {
        const char *typed;
        QDate stored;
    } overHeld[] = {{"5.1.", QDate(year, 1, 5)}, {"5.1", QDate(year, 1, 5)}, {"16122026", QDate(2026, 12, 16)}};
    for (const auto &c : overHeld) {
        responder.clear();
        QTest::keyClick(date, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(date, QDate(year - 7, 3, 9).toString("dd.MM.yyyy"));
        ctrlS(date);
        QTest::keyClick(date, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(date, QString::fromLatin1(c.typed));
        ctrlS(date);
        EXPECT_EQ(responder.texts(), QStringList({QStringLiteral("Данные сохранены!"), QStringLiteral("Данные сохранены!")}))
            << c.typed;
        EXPECT_EQ(form->SelectString("select cast(DATE1 as varchar(20)) from CLIENTS"), c.stored.toString(Qt::ISODate))
            << c.typed;
        EXPECT_EQ(date->findChild<QLineEdit *>()->text(), c.stored.toString("dd.MM.yyyy")) << c.typed;
    }
}

// A date typed wrong into "Доп. дата 2" and mended: while its text is kept
// the box is a plain line of text for the keys and the mouse, and the date
// stored is the one the box shows; a text that is still no date is refused
// and stays.
TEST_F(CardDatesTest, MendedDateIsStoredAsTheBoxShowsIt)
{
    const int id = addClient("Alpha", 500);
    form->ComboBox_CityChange();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {id}));
    form->ToggleClientDetail();
    auto *date = ctl<QDateEdit>("DBDateTimeEditEh2");
    ASSERT_TRUE(qobject_cast<TDateEdit *>(date));
    // Its tab in front, as the user brings it.
    for (QWidget *w = date; w->parentWidget(); w = w->parentWidget())
        if (auto *stack = qobject_cast<QStackedWidget *>(w->parentWidget()))
            stack->setCurrentWidget(w);
    QApplication::processEvents();
    ASSERT_TRUE(date->isVisible());
    QLineEdit *text = date->findChild<QLineEdit *>();
    auto focused = [] { return QApplication::focusWidget(); };
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = {}, int times = 1) {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(focused(), k, m);
        QApplication::processEvents();  // a message posted by leaving
    };
    auto keys = [&](const char *typed) { QTest::keyClicks(focused(), QString::fromLatin1(typed)); };
    // Where the text's n-th character begins.
    auto at = [&](int n) {
        const int left = text->contentsRect().left() + text->textMargins().left() + 2;
        return QPoint(left + text->fontMetrics().horizontalAdvance(text->text().left(n)), text->height() / 2);
    };
    auto stored = [&] { return form->SelectStringP("select coalesce(cast(DATE2 as varchar(10)), '-') from CLIENTS where "
                                                   "ID_CLIENT = ?",
                                                   {id}); };
    auto noDate = [](const QString &t) {
        return QStringLiteral("«%1» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.").arg(t);
    };
    const QString saved = QStringLiteral("Данные сохранены!");
    struct Row {
        const char *name;
        const char *wrong;  // typed into the empty box
        bool leftByTab;     // else Ctrl+S
        std::function<void()> mend;
        const char *shown, *stored;  // the text before the save; "-": nothing stored
    };
    const std::vector<Row> rows = {
        {"Ctrl+A and the date typed again", "5.1.27", false,
         [&] { key(Qt::Key_A, Qt::ControlModifier); keys("05.01.2027"); }, "05.01.2027", "2027-01-05"},
        {"Ctrl+A, the date typed again and Tab", "31.02.2027", true,
         [&] { key(Qt::Key_A, Qt::ControlModifier); keys("20.12.2026"); key(Qt::Key_Tab); }, "20.12.2026",
         "2026-12-20"},
        {"End and the year typed out", "5.1.20", false, [&] { key(Qt::Key_End); keys("27"); }, "5.1.2027",
         "2027-01-05"},
        {"Home, Shift+Right twice and the day typed over", "31.02.2027", true,
         [&] { key(Qt::Key_Home); key(Qt::Key_Right, Qt::ShiftModifier, 2); keys("28"); }, "28.02.2027", "2027-02-28"},
        {"Home, Delete twice and the day typed", "31.02.2027", false,
         [&] { key(Qt::Key_Home); key(Qt::Key_Delete, {}, 2); keys("28"); }, "28.02.2027", "2027-02-28"},
        {"a click behind the month, Backspace and a digit", "31.02.2027", false,
         [&] {
             QTest::mouseClick(text, Qt::LeftButton, {}, at(5));
             key(Qt::Key_Backspace);
             keys("3");
         },
         "31.03.2027", "2027-03-31"},
        {"the month selected by a drag and typed over", "31.02.2027", true,
         [&] {
             QTest::mousePress(text, Qt::LeftButton, {}, at(3));
             QTest::mouseMove(text, at(5));
             QTest::mouseRelease(text, Qt::LeftButton, {}, at(5));
             keys("03");
         },
         "31.03.2027", "2027-03-31"},
        {"a double click on the year and the year typed over", "5.1.27", false,
         [&] {
             QTest::mouseDClick(text, Qt::LeftButton, {}, at(5));
             keys("2027");
         },
         "5.1.2027", "2027-01-05"},
        {"Ctrl+A and a date pasted", "5.1.27", false,
         [&] {
             QApplication::clipboard()->setText("05.01.2027");
             key(Qt::Key_A, Qt::ControlModifier);
             key(Qt::Key_V, Qt::ControlModifier);
         },
         "05.01.2027", "2027-01-05"},
        // Every digit typed lands in the text: a year typed on past four
        // digits is seen, said and never stored as another year.
        {"a fifth digit typed behind the year", "5.1.27", false,
         [&] { key(Qt::Key_A, Qt::ControlModifier); keys("05.01.20275"); }, "05.01.20275", "-"},
        {"End and a whole year typed behind the two digits", "5.1.27", false,
         [&] { key(Qt::Key_End); keys("2027"); }, "5.1.272027", "-"},
        {"the year's last digit selected and a whole year typed over it", "5.1.27", false,
         [&] { key(Qt::Key_End); key(Qt::Key_Left, Qt::ShiftModifier); keys("2028"); }, "5.1.22028", "-"},
        {"the year's two digits selected and the year typed over them", "5.1.27", false,
         [&] { key(Qt::Key_End); key(Qt::Key_Left, Qt::ShiftModifier, 2); keys("2028"); }, "5.1.2028", "2028-01-05"},
        {"a fifth digit put into the year", "5.1.27", false,
         [&] {
             key(Qt::Key_A, Qt::ControlModifier);
             keys("05.01.2027");
             QTest::mouseClick(text, Qt::LeftButton, {}, at(8));
             keys("5");
         },
         "05.01.20527", "-"},
        {"a date typed in front of the text", "5.1.27", false, [&] { key(Qt::Key_Home); keys("05.01.20"); },
         "05.01.205.1.27", "-"},
        {"a day the month lacks typed over the month", "31.01.2027", false,
         [&] { key(Qt::Key_Home); key(Qt::Key_Right, {}, 3); key(Qt::Key_Right, Qt::ShiftModifier, 2); keys("04"); },
         "31.04.2027", "-"},
        {"emptied with Ctrl+A and Delete", "31.02.2027", true,
         [&] { key(Qt::Key_A, Qt::ControlModifier); key(Qt::Key_Delete); }, "", "-"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The box and the stored date empty to begin with.
        date->setFocus();
        key(Qt::Key_A, Qt::ControlModifier);
        key(Qt::Key_Delete);
        ctrlS(date);
        ASSERT_EQ(stored(), "-");
        ASSERT_TRUE(static_cast<TDateEdit *>(date)->isEmpty());
        responder.clear();
        // The wrong text is said once; the box keeps it and the focus.
        keys(r.wrong);
        if (r.leftByTab)
            key(Qt::Key_Tab);
        else
            ctrlS(date);
        if (QString(r.wrong) == "31.01.2027") {
            // A date: stored; the mending makes it wrong.
            EXPECT_EQ(responder.texts(), QStringList{saved});
            EXPECT_EQ(stored(), "2027-01-31");
        } else {
            EXPECT_EQ(responder.texts(), QStringList{noDate(r.wrong)});
            EXPECT_EQ(text->text(), r.wrong);
        }
        ASSERT_EQ(focused(), date);
        responder.clear();
        r.mend();
        // No key or click of the mending says anything.
        EXPECT_EQ(responder.texts(), QStringList{});
        EXPECT_EQ(text->text(), r.shown);
        ctrlS(focused());
        const QString wanted = QString(r.stored) == "-" && QString(r.wrong) == "31.01.2027" ? "2027-01-31" : r.stored;
        if (QString(r.stored) == "-" && QString(r.shown) != "") {
            // Refused: said, kept in the box with the focus, nothing stored.
            EXPECT_EQ(responder.texts(), QStringList{noDate(r.shown)});
            EXPECT_EQ(focused(), date);
            EXPECT_EQ(text->text(), r.shown);
        } else {
            EXPECT_EQ(responder.texts(), QStringList{saved});
            if (QString(r.stored) != "-") {
                EXPECT_EQ(text->text(), QDate::fromString(r.stored, Qt::ISODate).toString("dd.MM.yyyy"));
            }
        }
        EXPECT_EQ(stored(), wanted);
    }
}

// A text that is no date typed into "Доп. дата 4" stays with the card it
// was typed on.  A user with viewing rights only who leaves the client, by
// any road, loses it with the rest of his typing and is told so once (not
// that it is no date); the next client's card shows that client's stored
// date, and nothing is said of the text later.  A user who may write is
// told that it is no date and keeps the card and the text for mending.
TEST_F(CardDatesTest, TextThatIsNoDateNeverReachesAnotherClientsCard)
{
    const int alpha = addClient(QStringLiteral("Альфа"), 500);
    const int beta = addClient(QStringLiteral("Бета"), 600);
    const int gamma = addClient(QStringLiteral("Гамма"), 700);
    form->ExecSQLP("update CLIENTS set DATE4 = '2027-03-01' where ID_CLIENT = ?", {gamma});
    form->ComboBox_CityChange();
    auto *date = static_cast<TDateEdit *>(ctl<QDateEdit>("DBDateTimeEditEh4"));
    ASSERT_TRUE(qobject_cast<TDateEdit *>(date));
    QLineEdit *text = date->findChild<QLineEdit *>();
    const QString wrong = QStringLiteral("31.02.2027");
    const QString refused = QStringLiteral("У вас есть права только на просмотр данных. Изменения не сохранены.");
    const QString exit = QStringLiteral("Вы уверены, что хотите закончить работу в программе Tarvolin?");
    auto current = [&] { return form->QueryClients_Update.fieldByName("ID_CLIENT").asInteger(); };
    auto storedDates = [&] {
        return form->SelectString("select list(coalesce(cast(DATE4 as varchar(10)), '-'), ' ') from (select DATE4 from "
                                  "CLIENTS order by INN)");
    };
    const QString before = storedDates();
    // The card of a client, "Доп. дата 4" in front, the wrong text typed.
    auto typeOnCard = [&](int id) {
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {id}));
        if (!form->CardOnView())
            form->ToggleClientDetail();
        ASSERT_TRUE(form->CardOnView());
        ASSERT_EQ(current(), id);
        for (QWidget *w = date; w->parentWidget(); w = w->parentWidget())
            if (auto *stack = qobject_cast<QStackedWidget *>(w->parentWidget()))
                stack->setCurrentWidget(w);
        QApplication::processEvents();
        ASSERT_TRUE(date->isVisible());
        responder.clear();
        date->setFocus();
        QTest::keyClicks(date, wrong);
        ASSERT_EQ(text->text(), wrong);
    };
    auto click = [](QWidget *b) { QTest::mouseClick(b, Qt::LeftButton); };
    struct Road {
        const char *name;
        int from;  // the client whose card the text is typed on
        std::function<void()> leave;
        int to;            // the client on the card after it, 0: the list is on view
        QStringList said;  // for the reader, after the one message
    };
    const std::vector<Road> roads = {
        {"▶", alpha, [&] { click(form->toolButton("ToolButton_next")); }, beta, {}},
        {"◀", beta, [&] { click(form->toolButton("ToolButton_prev")); }, alpha, {}},
        {"the refresh (mode net)", alpha,
         [&] {
             form->SetToolButtonShown("ToolButton_refresh", true);
             click(form->toolButton("ToolButton_refresh"));
         },
         alpha, {}},
        {"the detail view switch", alpha, [&] { click(form->toolButton("ToolButton_view")); }, 0, {}},
        {"Ctrl+S", beta, [&] { ctrlS(date); }, beta, {}},
        {"closing the window", alpha, [&] { EXPECT_TRUE(form->close()); }, -1, {exit}},
    };
    becomeViewingOnly();
    for (const Road &r : roads) {
        SCOPED_TRACE(r.name);
        typeOnCard(r.from);
        for (int i = 0; i < r.said.size(); ++i)
            responder.queue(dlg::Answer::Yes);
        r.leave();
        QApplication::processEvents();  // a message posted by leaving the editor
        EXPECT_EQ(responder.texts(), QStringList{refused} + r.said);
        EXPECT_EQ(storedDates(), before);
        if (r.to < 0) {
            form.reset();
            break;
        }
        // The card (now or once the user goes back to it) shows what is
        // stored, and the text is gone for good.
        EXPECT_EQ(form->CardOnView(), r.to != 0);
        if (r.to == 0)
            form->ToggleClientDetail();
        EXPECT_EQ(current(), r.to ? r.to : r.from);
        EXPECT_FALSE(date->TypingNoDate());
        EXPECT_TRUE(date->isEmpty());
        EXPECT_EQ(text->text().trimmed(), QString());
        // Nothing comes back on Гамма's card, which shows its own date, nor
        // when the user leaves it.
        responder.clear();
        ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {beta}));
        click(form->toolButton("ToolButton_next"));
        QApplication::processEvents();
        EXPECT_EQ(current(), gamma);
        EXPECT_EQ(text->text(), "01.03.2027");
        click(form->toolButton("ToolButton_prev"));
        click(form->toolButton("ToolButton_view"));
        QApplication::processEvents();
        EXPECT_EQ(responder.texts(), QStringList{});
    }
}

// A user who may write: the text that is no date is said once, and every
// road off the card stops there, the card and the text kept for mending.
TEST_F(CardDatesTest, TextThatIsNoDateKeepsAWritersCard)
{
    const int alpha = addClient(QStringLiteral("Альфа"), 500);
    addClient(QStringLiteral("Бета"), 600);
    form->ComboBox_CityChange();
    auto *date = static_cast<TDateEdit *>(ctl<QDateEdit>("DBDateTimeEditEh4"));
    QLineEdit *text = date->findChild<QLineEdit *>();
    const QString wrong = QStringLiteral("31.02.2027");
    const QString noDate = QStringLiteral("«31.02.2027» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.");
    auto click = [](QWidget *b) { QTest::mouseClick(b, Qt::LeftButton); };
    const std::pair<const char *, std::function<void()>> roads[] = {
        {"▶", [&] { click(form->toolButton("ToolButton_next")); }},
        {"the detail view switch", [&] { click(form->toolButton("ToolButton_view")); }},
        {"Добавить", [&] { click(form->toolButton("ToolButton_add")); }},
        {"closing the window", [&] { EXPECT_FALSE(form->close()); }},
    };
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {alpha}));
    form->ToggleClientDetail();
    for (QWidget *w = date; w->parentWidget(); w = w->parentWidget())
        if (auto *stack = qobject_cast<QStackedWidget *>(w->parentWidget()))
            stack->setCurrentWidget(w);
    QApplication::processEvents();
    date->setFocus();
    QTest::keyClicks(date, wrong);
    for (const auto &[name, leave] : roads) {
        SCOPED_TRACE(name);
        responder.clear();
        leave();
        QApplication::processEvents();
        EXPECT_EQ(responder.texts(), QStringList{noDate});
        EXPECT_TRUE(form->CardOnView());
        EXPECT_EQ(form->QueryClients_Update.fieldByName("ID_CLIENT").asInteger(), alpha);
        EXPECT_EQ(form->QueryClients.recordCount(), 2);
        EXPECT_EQ(text->text(), wrong);
        EXPECT_EQ(QApplication::focusWidget(), date);
    }
    EXPECT_EQ(form->SelectString("select count(*) from CLIENTS where DATE4 is not null"), "0");
}

// A text that is no date, left: said once.  A change of the card's page
// says it only when the box is back in view, with the focus in it, never
// over the other page.
TEST_F(CardDatesTest, TextThatIsNoDateIsSaidOnceAndWhereItStands)
{
    const int alpha = addClient(QStringLiteral("Альфа"), 500);
    form->ComboBox_CityChange();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {alpha}));
    form->ToggleClientDetail();
    form->LayOutCard(false);  // the card's groups on tabs of their own
    auto *date = static_cast<TDateEdit *>(ctl<QDateEdit>("DBDateTimeEditEh4"));
    QTabWidget *tabs = form->PageControl_detail_all;
    QWidget *page = date;
    while (page->parentWidget() && page->parentWidget()->parentWidget() != tabs)
        page = page->parentWidget();
    ASSERT_GE(tabs->indexOf(page), 0);
    tabs->setCurrentWidget(page);
    QApplication::processEvents();
    ASSERT_TRUE(date->isVisible());
    const QString noDate = QStringLiteral("«31.02.2027» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.");
    date->setFocus();
    QTest::keyClicks(date, "31.02.2027");
    QTest::keyClick(date, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(responder.texts(), QStringList{noDate});
    ASSERT_EQ(QApplication::focusWidget(), date);

    responder.clear();
    // Another page of the card by its tab, then back.
    int other = 0;
    while (other == tabs->indexOf(page) || !tabs->isTabVisible(other))
        ++other;
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(other).center());
    QApplication::processEvents();
    ASSERT_EQ(tabs->currentIndex(), other);
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
    EXPECT_NE(QApplication::focusWidget(), date);
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(tabs->indexOf(page)).center());
    QApplication::processEvents();
    EXPECT_EQ(responder.texts(), QStringList{noDate});
    EXPECT_EQ(QApplication::focusWidget(), date);
    EXPECT_EQ(date->findChild<QLineEdit *>()->text(), "31.02.2027");
    form->LayOutCard(true);
}

// The day, month or year of a card's date selected by a double click stays
// selected through a menu, the calendar and another window, whether the
// typing of the date had ended or not: what is typed then replaces that part
// alone, and the date stored is the one shown.
TEST_F(CardDatesTest, SelectedPartOfADateSurvivesAVisit)
{
    using qztest::DateVisit;
    const int id = addClient("Alpha", 500);
    form->ComboBox_CityChange();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {id}));
    form->ToggleClientDetail();
    auto *date = static_cast<TDateEdit *>(ctl<QDateEdit>("DBDateTimeEditEh1"));
    ASSERT_TRUE(qobject_cast<TDateEdit *>(date));
    // Its tab in front, as the user brings it.
    for (QWidget *w = date; w->parentWidget(); w = w->parentWidget())
        if (auto *stack = qobject_cast<QStackedWidget *>(w->parentWidget()))
            stack->setCurrentWidget(w);
    QApplication::processEvents();
    ASSERT_TRUE(date->isVisible());
    const qztest::DateVisitCase cases[] = {
        {DateVisit::Menu, false, 4, "03", "15.03.2027"},     {DateVisit::Menu, true, 4, "03", "15.03.2027"},
        {DateVisit::Calendar, false, 1, "16", "16.02.2027"}, {DateVisit::Calendar, true, 8, "2028", "15.02.2028"},
        {DateVisit::OtherWindow, false, 4, "03", "15.03.2027"},
        {DateVisit::OtherWindow, true, 1, "16", "16.02.2027"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qztest::dateVisitCaseName(c));
        responder.clear();
        EXPECT_EQ(qztest::typeOverPartAfterVisit(date, "15.02.2027", c.at, c.visit, c.ended, c.typed), c.shown);
        ctrlS(date);
        EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("Данные сохранены!")});
        EXPECT_EQ(form->SelectStringP("select cast(DATE1 as varchar(10)) from CLIENTS where ID_CLIENT = ?", {id}),
                  QDate::fromString(c.shown, "dd.MM.yyyy").toString(Qt::ISODate));
    }
}

}  // namespace
