// The SMS history window driven as a user drives it: delivery refreshes,
// costs of cut sends, refused passwords and the last rows of long lists.

#include "sms_windows_fixture.h"

#include "datevisits.h"
#include "dbcontrols.h"

#include <QHeaderView>
#include <QProgressBar>
#include <QScrollBar>
#include <QRegularExpression>

#include <algorithm>

using namespace smswin;

namespace {

// The history's "Баланс" button, pressed as a person does: its page first.
void pressHistoryBalance(TwSmsManager *h)
{
    QTabBar *bar = h->PageControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(h->PageControl1->indexOf(h->TabSheet1)).center());
    QWidget *balance = h->findChild<QToolBar *>("ToolBar1")->widgetForAction(h->aBalance);
    ASSERT_TRUE(balance && balance->isVisible());
    QTest::mouseClick(balance, Qt::LeftButton);
}

// A campaign the gateway took whole, one message per price ("" for a
// message it named no price of), with its stored cost.
void writeSentWork(const QString &name, QStringList prices, const QString &total, bool general)
{
    const int n = static_cast<int>(prices.size());
    std::shared_ptr<TWork> w(CreateWork(name, -1, "Shop", {}, QStringList(n, "79161234567"),
                                        general ? QStringList{"Акция"} : QStringList(n, "Акция")));
    for (int i = 0; i < n; ++i) {
        w->smsstatus.Put(i, 2);
        w->ResultCodes.Put(i, 1);
        w->MessageIds.PutStr(i, QString::number(i + 1));
        if (!prices[i].isEmpty())
            w->Prices.PutStr(i, prices[i]);
    }
    w->fGlobalPrice = total;
    WriteWork(w.get());
}

// The costs the history shows: every campaign's, and the footers with the
// first (newest) campaign current and its messages' prices.
struct Shown {
    QStringList costs, prices;
    QString costFooter, priceFooter;
};
Shown openHistoryCosts(TMainForm *form)
{
    Shown shown;
    qztest::ModalDriver driver;
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        TColumnEh *cost = h->dbg_works->FindColumnByName("calc_PriceTotal");
        for (int r = 0; r < h->tblwork->recordCount(); ++r)
            shown.costs << cost->DisplayText(r);
        TColumnEh *price = h->DBGrid2->FindColumnByName("calc_Price");
        for (int r = 0; r < h->tblsms->recordCount(); ++r)
            shown.prices << price->DisplayText(r);
        shown.costFooter = h->dbg_works->FooterText(*cost);
        shown.priceFooter = h->DBGrid2->FooterText(*price);
        h->close();
    });
    QTest::mouseClick(form->toolButton("ToolButton_sms_history"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
    return shown;
}

// What of the grid's figure columns does not show whole: a column not all
// within the rows' width, a cell or the footer whose text is wider than the
// room the grid draws it in (a cell's text 2 pixels in from each side and
// the grid line, the footer's 3).
QStringList cutFigures(TDBGridEh *g, const QStringList &figures)
{
    QStringList cut;
    const QFontMetrics cell(g->font()), footer(g->FooterFont());
    const int rows = g->DataSet()->recordCount();
    for (int i = 0; i < g->Columns().Count(); ++i) {
        TColumnEh *c = g->Columns().ByLogical(i);
        if (!c->Visible() || !figures.contains(c->FieldName()))
            continue;
        const int x = g->horizontalHeader()->sectionViewportPosition(i);
        if (x < 0 || x + c->Width() > g->viewport()->width())
            cut << c->FieldName() + ": out of view";
        for (int r = 0; r < rows; ++r)
            if (cell.horizontalAdvance(c->DisplayText(r)) > c->Width() - 5)
                cut << c->FieldName() + ": " + c->DisplayText(r);
        if (footer.horizontalAdvance(g->FooterText(*c)) > c->Width() - 6)
            cut << c->FieldName() + " footer: " + g->FooterText(*c);
    }
    return cut;
}

}  // namespace


// Messages whose SEND the gateway took without an answer are neither sent
// nor unsent: the campaign list counts them apart (a second send of the
// "unsent" could reach the same people twice) until a delivery refresh
// learns their fate; then the reason of the missing answer no longer stands
// beside the state.
TEST_F(SmsWindows, UnknownFateIsCountedApartUntilARefreshLearnsIt)
{
    const int a = addClient("Alpha", "79161234567");
    const int b = addClient("Beta", "79162222222");
    SmsPassword = Blowfish->EncryptString("secret");
    std::shared_ptr<TWork> whole(CreateWork("Полная", -1, "Shop", {QString::number(a)}, {"79161234567"}, {"Раз"}));
    SendWork1(whole.get());
    ASSERT_EQ(whole->smsstatus.Get(0), 2);
    // The gateway holds the SEND; the stop cuts it off after it went out.
    smspeer::configure(login, {{"delay_ms", 1500}, {"delay_ops", QJsonArray{"SEND"}}});
    std::shared_ptr<TWork> cut(CreateWork("Без ответа", -1, "Shop", {QString::number(a), QString::number(b)},
                                          {"79161234567", "79162222222"}, {"Два"}));
    StartSendWork(cut);
    ASSERT_TRUE(QTest::qWaitFor([&] { return operations().contains("SEND"); }, 10000));
    cut->Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cut->Active.load(); }, 10000));
    ASSERT_EQ(count("select count(*) from SMS where STATUS = 3 and WORK_ID = ?", {cut->WorkId.load()}), 2);

    struct Counts {
        QString total, sent, unsent, unknown, unknownHint;
    };
    auto countsOf = [](TwSmsManager *h, int row) {
        TDBGridEh *g = h->dbg_works;
        TColumnEh *unknown = g->FindColumnByName("FATE_UNKNOWN");
        if (!unknown) {
            ADD_FAILURE() << "no column of unknown fate";
            return Counts{};
        }
        return Counts{g->FindColumnByName("SENDED")->DisplayText(row), g->FindColumnByName("DELIVERED")->DisplayText(row),
                      g->FindColumnByName("calc_bad")->DisplayText(row), unknown->DisplayText(row),
                      hintOf(g, unknown, row)};
    };
    auto footersOf = [](TwSmsManager *h) {
        QStringList f;
        for (const char *field : {"SENDED", "DELIVERED", "calc_bad", "FATE_UNKNOWN"})
            if (TColumnEh *c = h->dbg_works->FindColumnByName(field))
                f << h->dbg_works->FooterText(*c);
        return f;
    };
    Counts cutBefore, wholeBefore, cutAfter;
    QStringList footBefore, footAfter, stateHintsBefore, stateHintsAfter;
    QString unknownTitle;
    bool learned = false, costInView = false;
    qztest::ModalDriver driver;
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        ASSERT_EQ(h->tblwork->recordCount(), 2);
        if (TColumnEh *c = h->dbg_works->FindColumnByName("FATE_UNKNOWN"))
            unknownTitle = c->Title().Caption();
        // The added count leaves the cost, the last column, in view.
        if (TColumnEh *cost = h->dbg_works->FindColumnByName("calc_PriceTotal")) {
            const int c = cost->LogicalIndex();
            costInView = h->dbg_works->columnViewportPosition(c) >= 0 &&
                         h->dbg_works->columnViewportPosition(c) + h->dbg_works->columnWidth(c) <=
                             h->dbg_works->viewport()->width();
        }
        cutBefore = countsOf(h, 0);  // the newest first
        wholeBefore = countsOf(h, 1);
        footBefore = footersOf(h);
        TColumnEh *state = h->DBGrid2->FindColumnByName("STATUS");
        for (int r = 0; r < h->tblsms->recordCount(); ++r)
            stateHintsBefore << hintOf(h->DBGrid2, state, r);
        // The gateway learns of them once it has carried the SEND out
        // (it goes on with it after the stop hung up).
        ASSERT_TRUE(QTest::qWaitFor([&] { return smspeer::busy(login) == 0; }, 60000));
        QTest::mouseClick(h->SpeedButton1, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return h->SpeedButton1->isEnabled(); }, 10000));
        learned = state->DisplayText(0) == "Доставлено";
        cutAfter = countsOf(h, 0);
        footAfter = footersOf(h);
        for (int r = 0; r < h->tblsms->recordCount(); ++r)
            stateHintsAfter << hintOf(h->DBGrid2, state, r);
        h->close();
    });
    QTest::mouseClick(form->toolButton("ToolButton_sms_history"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 30000));
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();

    EXPECT_EQ(unknownTitle, "Количество СМС-сообщений|из них|неизвестно");
    EXPECT_TRUE(costInView);
    const QString hint2 = "Неизвестно, отправлены ли сообщения: 2\nСМС-шлюз принял запрос, но ответа нет. Прежде чем "
                          "отправлять их снова, обновите данные о доставке (кнопка «Обновить»).";
    EXPECT_EQ(QStringList({cutBefore.total, cutBefore.sent, cutBefore.unsent, cutBefore.unknown, cutBefore.unknownHint}),
              QStringList({"2", "0", "0", "2", hint2}));
    EXPECT_EQ(QStringList({wholeBefore.total, wholeBefore.sent, wholeBefore.unsent, wholeBefore.unknown,
                           wholeBefore.unknownHint}),
              QStringList({"1", "1", "0", "0", ""}));
    EXPECT_EQ(footBefore, QStringList({"3", "1", "0", "2"}));
    const QString cutHint = "Неизвестно, отправлено ли\nОтвет шлюза: Запрос к СМС-шлюзу прерван по требованию пользователя";
    EXPECT_EQ(stateHintsBefore, QStringList({cutHint, cutHint}));

    ASSERT_TRUE(learned);
    EXPECT_EQ(QStringList({cutAfter.total, cutAfter.sent, cutAfter.unsent, cutAfter.unknown, cutAfter.unknownHint}),
              QStringList({"2", "2", "0", "0", ""}));
    EXPECT_EQ(footAfter, QStringList({"3", "3", "0", "0"}));
    EXPECT_EQ(stateHintsAfter, QStringList({"Доставлено", "Доставлено"}));
    EXPECT_EQ(count("select count(*) from SMS where WORK_ID = ? and STATUS = 10 and STATUSEX = ?",
                    {cut->WorkId.load(), SmsNoGatewayAnswer}),
              2);
    // The stored columns are what they were: the count of unknown fate is
    // read from the messages.
    EXPECT_EQ(count("select DELIVERED from WORK where WORK_ID = ?", {cut->WorkId.load()}), 2);
}

// The card's tab "СМС-рассылки" shows the gateway's answers whole and gives
// every cell its whole text as a hint, the state with the gateway's answer,
// as the history does.
TEST_F(SmsWindows, CardTabShowsAnswersWholeWithHints)
{
    const int a = addClient("Alpha", "79161234567");
    const QString longText = "Скидки до пятницы на всё, что есть в магазине, и ещё немного сверху для постоянных покупателей";
    std::shared_ptr<TWork> w(CreateWork("Карточка", -1, "Shop", {QString::number(a), QString::number(a), QString::number(a)},
                                        {"79161234567", "79161234567", "79161234567"}, {"Раз", "Два", longText}));
    const int states[3] = {SmsFateUnknown, 10, 2}, codes[3] = {SmsStopped, SmsNoGatewayAnswer, 1};
    for (int i = 0; i < 3; ++i) {
        w->smsstatus.Put(i, states[i]);
        w->ResultCodes.Put(i, codes[i]);
    }
    WriteWork(w.get());
    form->show();
    reopen();
    ASSERT_TRUE(form->QueryClients.locate("ID_CLIENT", {a}));
    QTest::mouseClick(form->toolButton("ToolButton_view"), Qt::LeftButton);
    QCoreApplication::processEvents();
    TDBGridEh *grid = form->DBGridEh_sms;
    ASSERT_EQ(form->tblsms.recordCount(), 3);
    TColumnEh *answer = grid->FindColumnByName("STATUSEX");
    TColumnEh *state = grid->FindColumnByName("STATUS");
    TColumnEh *text = grid->FindColumnByName("SMSTEXT");
    ASSERT_TRUE(answer && state && text);
    const QFontMetrics fm(grid->font());
    // Every answer the program can store, whole.
    for (const int code : {SmsStopped, SmsCancelled, SmsNoConnection, -1, -4, 1})
        EXPECT_GT(answer->Width(), fm.horizontalAdvance(SendResultText(code)) + 4) << code;
    EXPECT_EQ(answer->DisplayText(0), "Запрос к СМС-шлюзу прерван по требованию пользователя");
    EXPECT_EQ(answer->DisplayText(1), "");
    EXPECT_EQ(hintOf(grid, state, 0),
              "Неизвестно, отправлено ли\nОтвет шлюза: Запрос к СМС-шлюзу прерван по требованию пользователя");
    EXPECT_EQ(hintOf(grid, state, 1), "Доставлено");
    EXPECT_EQ(hintOf(grid, state, 2), "Отправлено\nОтвет шлюза: Отправлено");
    EXPECT_EQ(hintOf(grid, text, 2), longText);
}

// A run password the gateway refuses at the history's "Обновить" is
// forgotten: the next "Обновить" asks for it instead of sending it again.
TEST_F(SmsWindows, HistoryRefreshAsksAgainForARefusedPassword)
{
    const int a = addClient("Alpha", "79161234567");
    SmsPassword = Blowfish->EncryptString("secret");
    std::shared_ptr<TWork> sent(CreateWork("Тема", -1, "Shop", {QString::number(a)}, {"79161234567"}, {"Текст"}));
    SendWork1(sent.get());
    ASSERT_EQ(sent->smsstatus.Get(0), 2);
    iniWrite("Options", "SMS_Password", NotRememberedPassword);
    SmsRunPassword = Blowfish->EncryptString("wrong");
    QStringList first;
    bool forgotten = false;
    QString state;
    qztest::ModalDriver driver;
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        QTest::mouseClick(h->SpeedButton1, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return h->SpeedButton1->isEnabled(); }, 10000));
        first = responder.texts();
        responder.clear();
        forgotten = SmsRunPassword.get().isEmpty();
        // Asks (the next step) and goes on with the password typed.
        QTest::mouseClick(h->SpeedButton1, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return h->SpeedButton1->isEnabled(); }, 10000));
        state = h->DBGrid2->FindColumnByName("STATUS")->DisplayText(0);
        h->close();
    });
    driver.thenAs<TSmsPasswordForm>(typePasswordAndOk("secret"));
    QTest::mouseClick(form->toolButton("ToolButton_sms_history"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_EQ(first, QStringList{"Статусы сообщений не получены: Неправильный логин и/или пароль"});
    EXPECT_TRUE(forgotten);
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(state, "Доставлено");
    const QList<QByteArray> checks = bodies("GETSTATUS");
    ASSERT_EQ(checks.size(), 2);
    EXPECT_TRUE(checks[0].contains("<password>wrong</password>"));
    EXPECT_TRUE(checks[1].contains("<password>secret</password>"));
    SmsRunPassword = QString();
}

// The gateway refuses the run password in the send window (changed on its
// side since the composer's check): the balance and the cost say so, the
// password is forgotten, and "Разослать" asks for it and prices again
// before anything is sent.
TEST_F(SmsWindows, SendWindowAsksAgainForARefusedPassword)
{
    addClient("Alpha", "89161234567");
    reopen();
    iniWrite("Options", "SMS_Password", NotRememberedPassword);
    SmsRunPassword = Blowfish->EncryptString("secret");
    // The composer's balance passes; the send window's balance is refused,
    // and the price, asked after it, is not asked with the refused password.
    smspeer::configure(login, {{"answers", QJsonArray{gatewayAnswer(0, "100"), gatewayAnswer(-1)}}});
    QStringList opsRefused;
    QString balanceRefused, costRefused, balanceAgain, costAgain;
    bool forgotten = false;
    int sendsBeforeAsking = -1;
    qztest::ModalDriver driver;
    compose(driver, [&](TSendSMSForm *w) {
        writeText(w, "Тема", "Текст");
        click(w->Button1);
    });
    driver.thenAs<TWSendOneSMS>([&](TWSendOneSMS *s) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !s->Working() && s->BSend->isEnabled() && !s->LBalance->text().endsWith("..."); }, 10000));
        balanceRefused = s->LBalance->text();
        costRefused = s->LCost->text();
        opsRefused = operations();
        forgotten = SmsRunPassword.get().isEmpty();
        sendsBeforeAsking = operations().count("SEND");
        click(s->BSend);  // asks (the next step), then prices again
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !s->Working() && s->BSend->isEnabled() && s->PriceKnown() && s->BalanceKnown(); }, 10000));
        balanceAgain = s->LBalance->text();
        costAgain = s->LCost->text();
        EXPECT_EQ(operations().count("SEND"), 0);
        click(s->BSend);
    });
    driver.thenAs<TSmsPasswordForm>(typePasswordAndOk("secret"));
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) { h->close(); });
    pressSms();
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 30000));
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(balanceRefused, "Баланс: неизвестен — СМС-шлюз ответил ошибкой: Неправильный логин и/или пароль");
    EXPECT_EQ(costRefused, "Общая стоимость рассылки: неизвестна — Неправильный логин и/или пароль");
    EXPECT_EQ(opsRefused, QStringList({"BALANCE", "BALANCE"}));
    EXPECT_TRUE(forgotten);
    EXPECT_EQ(sendsBeforeAsking, 0);
    EXPECT_EQ(balanceAgain, "Баланс: 150 руб.");
    EXPECT_EQ(costAgain, "Общая стоимость рассылки: 0.75 руб.");
    const QList<QByteArray> sends = bodies("SEND");
    ASSERT_EQ(sends.size(), 1);
    EXPECT_TRUE(sends[0].contains("<password>secret</password>"));
    EXPECT_EQ(count("select count(*) from SMS where STATUS = 2"), 1);
    SmsRunPassword = QString();
}

// A balance answer with an error status of the gateway is named in the send
// window as the composer names it, not left as "unknown"; credits that are
// no number are no balance, said as "Разослать" says it.
TEST_F(SmsWindows, SendWindowNamesTheBalancesErrorStatus)
{
    const struct {
        int status;
        const char *credits;
        const char *shown;
        bool known;
    } cases[] = {
        {7, "", "Баланс: неизвестен — СМС-шлюз ответил ошибкой: код 7", false},
        {-3, "", "Баланс: неизвестен — СМС-шлюз ответил ошибкой: Недостаточно средств (код -3)", false},
        {0, "abc", "Баланс: неизвестен — СМС-шлюз не сообщил баланс", false},
        // Credits that are no finite number are no balance either.
        {0, "NaN", "Баланс: неизвестен — СМС-шлюз не сообщил баланс", false},
        {0, "inf", "Баланс: неизвестен — СМС-шлюз не сообщил баланс", false},
        {0, "-inf", "Баланс: неизвестен — СМС-шлюз не сообщил баланс", false},
        {0, "+Infinity", "Баланс: неизвестен — СМС-шлюз не сообщил баланс", false},
        {0, "100", "Баланс: 150 руб.", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        smspeer::configure(login, {{"answers", QJsonArray{gatewayAnswer(c.status, c.credits)}}});
        std::shared_ptr<TWork> work(CreateWork("Тема", -1, "Shop", {}, {"79161234567"}, {"Текст"}));
        TWSendOneSMS s(*form, form.get());
        s.show();
        s.SetWork(work, QString());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !s.LBalance->text().endsWith("..."); }, 10000));
        EXPECT_EQ(s.LBalance->text(), c.shown);
        EXPECT_EQ(s.BalanceKnown(), c.known);
        // "Разослать" with the price known: the question says what the
        // gateway answered, not that it said nothing.
        if (!c.known) {
            SmsPassword = Blowfish->EncryptString("secret");
            work->fGlobalPrice = "0.5";
            responder.clear();
            responder.defaultAnswer = dlg::Answer::No;
            click(s.BSend);
            EXPECT_EQ(responder.texts(),
                      QStringList{QString(c.shown).replace("Баланс: неизвестен", "Баланс неизвестен") +
                                  ".\nВсё равно сделать попытку выполнить рассылку?"});
            EXPECT_FALSE(s.Working());
        }
    }
    EXPECT_EQ(operations().count("SEND"), 0);
}

// The history of a general campaign of 6,100 numbers, 1,100 of unknown
// fate, and of a personal one a stop cut short: the cost of the accepted
// part is shown as a part, the untried message as not sent, and Ctrl+End in
// the detail shows its last row above the footer.
TEST_F(SmsWindows, HistoryShowsPartialCostsUntriedMessagesAndTheLastRow)
{
    const int a = addClient("Alpha", "79161234567");
    constexpr int n = 6100;
    QStringList phones;
    for (int i = 0; i < n; ++i)
        phones << QStringLiteral("7916%1").arg(i, 7, 10, QLatin1Char('0'));
    std::shared_ptr<TWork> big(CreateWork("Большая", -1, "Shop", {}, phones, {"Акция"}));
    for (int i = 0; i < n; ++i) {
        big->smsstatus.Put(i, i < 5000 ? 2 : SmsFateUnknown);
        big->ResultCodes.Put(i, i < 5000 ? 5000 : SmsStopped);
        big->MessageIds.PutStr(i, QString::number(i + 1));
    }
    big->fGlobalPrice = "2500";
    WriteWork(big.get());
    std::shared_ptr<TWork> cut(CreateWork("Прерванная", -1, "Shop", QStringList(3, QString::number(a)),
                                          QStringList(3, "79161234567"), {"Раз", "Два", "Три"}));
    const int states[3] = {2, 0, SmsFateUnknown}, codes[3] = {1, SmsNoGatewayAnswer, SmsStopped};
    for (int i = 0; i < 3; ++i) {
        cut->smsstatus.Put(i, states[i]);
        cut->ResultCodes.Put(i, codes[i]);
    }
    cut->Prices.PutStr(0, "0.5");
    cut->SendEnded = true;
    WriteWork(cut.get());

    QStringList costs, costHints, cutCounts, cutStates;
    QString costFooter;
    int current = -1;
    QRect lastRow, smallerRow;
    int limit = 0, smallerLimit = 0;
    bool smaller = false;
    qztest::ModalDriver driver;
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        TDBGridEh *works = h->dbg_works;
        TColumnEh *cost = works->FindColumnByName("calc_PriceTotal");
        ASSERT_EQ(h->tblwork->recordCount(), 2);
        for (int r = 0; r < 2; ++r) {
            costs << cost->DisplayText(r);
            costHints << hintOf(works, cost, r);
        }
        costFooter = works->FooterText(*cost);
        for (const char *f : {"SENDED", "DELIVERED", "calc_bad", "FATE_UNKNOWN"})
            cutCounts << works->FindColumnByName(f)->DisplayText(0);
        TColumnEh *state = h->DBGrid2->FindColumnByName("STATUS");
        for (int r = 0; r < h->tblsms->recordCount(); ++r)
            cutStates << state->DisplayText(r);
        // The big campaign, by a click on its row.
        const QRect row1 = works->visualRect(works->model()->index(1, cost->LogicalIndex()));
        QTest::mouseClick(works->viewport(), Qt::LeftButton, {}, row1.center());
        QApplication::processEvents();
        ASSERT_EQ(h->tblsms->recordCount(), n);
        TDBGridEh *detail = h->DBGrid2;
        detail->setFocus();
        QTest::keyClick(detail, Qt::Key_End, Qt::ControlModifier);
        QApplication::processEvents();
        current = detail->Row();
        lastRow = detail->visualRect(detail->model()->index(n - 1, detail->FindColumnByName("TEL")->LogicalIndex()));
        limit = detail->viewport()->height() - detail->footerHeight();
        // The window made smaller: the last row stays in view.
        const int tall = detail->viewport()->height();
        h->resize(h->width(), h->height() * 2 / 3);
        QApplication::processEvents();
        smaller = detail->viewport()->height() < tall;
        smallerRow = detail->visualRect(detail->model()->index(n - 1, detail->FindColumnByName("TEL")->LogicalIndex()));
        smallerLimit = detail->viewport()->height() - detail->footerHeight();
        h->close();
    });
    QTest::mouseClick(form->toolButton("ToolButton_sms_history"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 60000));
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(costs, QStringList({"не менее 0,75", "не менее 3750"}));
    EXPECT_EQ(costFooter, "не менее 3750,75");
    EXPECT_EQ(costHints[1], SmsPartialCostHint("не менее 3750", 1100));
    EXPECT_EQ(cutCounts, QStringList({"3", "1", "1", "1"}));
    EXPECT_EQ(cutStates, QStringList({"Отправлено", "Не отправлено", "Неизвестно, отправлено ли"}));
    EXPECT_EQ(current, n - 1);
    EXPECT_GE(lastRow.top(), 0);
    EXPECT_LE(lastRow.bottom(), limit);
    EXPECT_TRUE(smaller);
    EXPECT_GE(smallerRow.top(), 0);
    EXPECT_LE(smallerRow.bottom(), smallerLimit);
}

// A general send whose first packet the gateway accepted and whose second
// it took without an answer: the stored cost is the first packet's only.
// Once a refresh learns that the second packet went out, the count of
// unknown fate is gone, but the cost still reads as a part (the status
// check says nothing of what the messages cost).
TEST_F(SmsWindows, CostStaysPartialAfterARefreshLearnsTheUnknownFate)
{
    constexpr int n = 5010;
    QStringList phones;
    for (int i = 0; i < n; ++i)
        phones << QStringLiteral("7916%1").arg(i, 7, 10, QLatin1Char('0'));
    SmsPassword = Blowfish->EncryptString("secret");
    // The first SEND is answered at once, the second is held and cut off
    // by the stop after it went out.
    smspeer::configure(login, {{"delay_ms", 1500}, {"delay_ops", QJsonArray{"SEND"}}, {"delay_skip", 1}});
    std::shared_ptr<TWork> work(CreateWork("Частичная", -1, "Shop", {}, phones, {"Акция"}));
    StartSendWork(work);
    ASSERT_TRUE(QTest::qWaitFor([&] { return operations().count("SEND") == 2; }, 20000));
    work->Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !work->Active.load(); }, 20000));
    const int id = work->WorkId.load();
    ASSERT_EQ(count("select count(*) from SMS where WORK_ID = ? and STATUS = 3", {id}), 10);
    ASSERT_EQ(count("select count(*) from WORK where WORK_ID = ? and PRICE = 2500", {id}), 1);

    QString costBefore, costAfter, hintAfter, footerAfter, unknownAfter;
    bool learned = false;
    qztest::ModalDriver driver;
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        TDBGridEh *works = h->dbg_works;
        TColumnEh *cost = works->FindColumnByName("calc_PriceTotal");
        TColumnEh *unknown = works->FindColumnByName("FATE_UNKNOWN");
        ASSERT_TRUE(cost && unknown);
        costBefore = cost->DisplayText(0);
        // The gateway knows of the second packet once it has carried it out
        // (it goes on with it after the stop hung up).
        ASSERT_TRUE(QTest::qWaitFor([&] { return smspeer::busy(login) == 0; }, 60000));
        QTest::mouseClick(h->SpeedButton1, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return h->SpeedButton1->isEnabled(); }, 30000));
        learned = unknown->DisplayText(0) == "0";
        unknownAfter = unknown->DisplayText(0);
        costAfter = cost->DisplayText(0);
        hintAfter = hintOf(works, cost, 0);
        footerAfter = works->FooterText(*cost);
        h->close();
    });
    QTest::mouseClick(form->toolButton("ToolButton_sms_history"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 120000));
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(costBefore, "не менее 3750");
    ASSERT_TRUE(learned);
    EXPECT_EQ(count("select count(*) from SMS where WORK_ID = ? and STATUS = 10 and STATUSEX = ?",
                    {id, SmsNoGatewayAnswer}),
              10);
    EXPECT_EQ(unknownAfter, "0");
    EXPECT_EQ(costAfter, "не менее 3750");
    EXPECT_EQ(hintAfter, SmsPartialCostHint("не менее 3750", 10));
    EXPECT_EQ(footerAfter, "не менее 3750");
}

// Campaigns sent through a gateway that accepted messages without naming
// their cost: the history never shows such a cost as 0 or as exact.  A
// general campaign without a cost shows none; a personal one shows the
// prices the gateway named as a part ("не менее"), also after a delivery
// refresh, and so does the footer; campaigns with every cost named are
// exact, as before.
TEST_F(SmsWindows, HistoryShowsCostsTheGatewayDidNotName)
{
    const struct {
        const char *name;
        bool general;
        QList<int> unnamed;  // messages (1-based) the gateway takes without <credits>
        const char *cost;    // as the history shows it (0.5 credits a message, roubles)
        int partOf;          // > 0: the hint names that many messages of unknown cost
    } cases[] = {
        {"Общая без цены", true, {1, 2, 3}, "", 0},
        {"Общая с ценой", true, {}, "2,25", 0},
        {"Личная частично", false, {2}, "не менее 1,5", 1},
        {"Личная без цены", false, {1, 2, 3}, "", 0},
        {"Личная с ценой", false, {}, "2,25", 0},
    };
    auto phoneOf = [](int k, int i) {
        return QStringLiteral("791600%1%2").arg(k, 2, 10, QLatin1Char('0')).arg(i, 3, 10, QLatin1Char('0'));
    };
    QJsonObject unnamed;
    for (int k = 0; k < 5; ++k)
        for (int i : cases[k].unnamed)
            unnamed.insert(phoneOf(k, i), QJsonValue::Null);
    smspeer::configure(login, {{"price", "0.5"}, {"credits_for", unnamed}});
    SmsPassword = Blowfish->EncryptString("secret");
    for (int k = 0; k < 5; ++k) {
        QStringList phones;
        for (int i = 1; i <= 3; ++i)
            phones << phoneOf(k, i);
        std::shared_ptr<TWork> work(CreateWork(cases[k].name, -1, "Shop", {}, phones,
                                               cases[k].general ? QStringList{"Акция"} : QStringList(3, "Акция")));
        StartSendWork(work);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !work->Active.load(); }, 20000)) << cases[k].name;
    }
    ASSERT_EQ(count("select count(*) from SMS where STATUS = 2"), 15);

    QMap<QString, QString> costs, hints, costsAfter;
    QString footer, footerAfter;
    qztest::ModalDriver driver;
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        TDBGridEh *works = h->dbg_works;
        TColumnEh *cost = works->FindColumnByName("calc_PriceTotal");
        ASSERT_TRUE(cost);
        const int name = h->tblwork->fieldIndex("WORKNAME");
        ASSERT_EQ(h->tblwork->recordCount(), 5);
        for (int r = 0; r < 5; ++r) {
            costs.insert(h->tblwork->value(r, name).toString(), cost->DisplayText(r));
            hints.insert(h->tblwork->value(r, name).toString(), hintOf(works, cost, r));
        }
        footer = works->FooterText(*cost);
        // A delivery refresh of the personal campaign with one price
        // unnamed: the check tells no cost, the cost stays a part.
        for (int r = 0; r < 5; ++r)
            if (h->tblwork->value(r, name).toString() == "Личная частично") {
                const QRect row = works->visualRect(works->model()->index(r, cost->LogicalIndex()));
                QTest::mouseClick(works->viewport(), Qt::LeftButton, {}, row.center());
            }
        QApplication::processEvents();
        QTest::mouseClick(h->SpeedButton1, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return h->SpeedButton1->isEnabled(); }, 30000));
        for (int r = 0; r < 5; ++r)
            costsAfter.insert(h->tblwork->value(r, name).toString(), cost->DisplayText(r));
        footerAfter = works->FooterText(*cost);
        h->close();
    });
    QTest::mouseClick(form->toolButton("ToolButton_sms_history"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 60000));
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(costs.value(c.name), c.cost);
        EXPECT_EQ(hints.value(c.name), c.partOf > 0 ? SmsPartialCostHint(c.cost, c.partOf) : QString(c.cost));
        EXPECT_EQ(costsAfter.value(c.name), c.cost);
    }
    EXPECT_EQ(footer, "не менее 6");
    EXPECT_EQ(footerAfter, "не менее 6");
    EXPECT_EQ(count("select count(*) from SMS where STATUS = 10"), 3);
    EXPECT_EQ(count("select count(*) from WORK where PRICE is null"), 2);
}

// A balance whose credits are no number, or no finite one, is unknown in the
// history's caption too, in the words of the send window ("Баланс" with the
// switch "debug").
TEST_F(SmsWindows, HistoryCaptionSaysABalanceThatIsNoNumberIsUnknown)
{
    SmsPassword = Blowfish->EncryptString("secret");
    DebugSwitch = true;
    for (const char *credits : {"abc", "NaN", "-inf", "Infinity"}) {
        SCOPED_TRACE(credits);
        smspeer::configure(login, {{"balance", credits}});
        QString title;
        qztest::ModalDriver driver;
        driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
            ASSERT_NO_FATAL_FAILURE(pressHistoryBalance(h));
            EXPECT_TRUE(QTest::qWaitFor([&] { return h->windowTitle().startsWith("Отправка СМС.  Баланс ["); }, 10000));
            title = h->windowTitle();
            h->close();
        });
        QTest::mouseClick(form->toolButton("ToolButton_sms_history"), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
        EXPECT_EQ(operations(), QStringList{"BALANCE"});
        EXPECT_EQ(title, "Отправка СМС.  Баланс [неизвестен — СМС-шлюз не сообщил баланс]");
    }
    DebugSwitch = false;
}

// The cost footers say "не менее" whenever a listed cost is a part: beside a
// campaign whose messages went out at a cost the gateway never named (its
// own row shows no cost), and under a campaign whose cost is a part (the
// sum of its messages' prices).  Exact costs stay exact.
TEST_F(SmsWindows, CostFootersSayWhenACostIsAPart)
{
    auto write = writeSentWork;
    auto open = [&] { return openHistoryCosts(form.get()); };
    // Roubles: 1.5 a credit.
    write("Личная", {"3", "3"}, "6", false);
    Shown exact = open();
    EXPECT_EQ(exact.costs, QStringList{"9"});
    EXPECT_EQ(exact.costFooter, "9");
    EXPECT_EQ(exact.priceFooter, "9");

    write("Общая без цены", {"", ""}, "", true);
    Shown beside = open();
    EXPECT_EQ(beside.costs, QStringList({"", "9"}));
    EXPECT_EQ(beside.costFooter, "не менее 9");
    EXPECT_EQ(beside.priceFooter, "");

    write("Личная частично", {"4", ""}, "4", false);
    Shown part = open();
    EXPECT_EQ(part.costs, QStringList({"не менее 6", "", "9"}));
    EXPECT_EQ(part.costFooter, "не менее 15");
    EXPECT_EQ(part.priceFooter, "не менее 6");
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
}

// With the switch "debug": "Обновить" pressed while the balance asked by
// "Баланс" is on its way follows the balance's answer. A password the
// gateway refuses goes out once: the refresh is not sent with it, and the
// next "Обновить" asks for the password.
TEST_F(SmsWindows, HistoryRefreshFollowsTheBalanceRequest)
{
    const int a = addClient("Alpha", "79161234567");
    SmsPassword = Blowfish->EncryptString("secret");
    std::shared_ptr<TWork> sent(CreateWork("Тема", -1, "Shop", {QString::number(a)}, {"79161234567"}, {"Текст"}));
    SendWork1(sent.get());
    ASSERT_EQ(sent->smsstatus.Get(0), 2);
    smspeer::configure(login, {{"delay_ms", 1500}, {"delay_ops", QJsonArray{"BALANCE"}}, {"keep_ids", true}});
    iniWrite("Options", "SMS_Password", NotRememberedPassword);
    SmsRunPassword = Blowfish->EncryptString("wrong");
    DebugSwitch = true;
    QStringList opsWhileWaiting, refused;
    QString title, state;
    qztest::ModalDriver driver;
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        ASSERT_NO_FATAL_FAILURE(pressHistoryBalance(h));
        QTabBar *bar = h->PageControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(h->PageControl1->indexOf(h->TabSheet6)).center());
        QTest::mouseClick(h->SpeedButton1, Qt::LeftButton);
        opsWhileWaiting = operations();
        ASSERT_TRUE(QTest::qWaitFor([&] { return h->SpeedButton1->isEnabled(); }, 20000));
        title = h->windowTitle();
        refused = responder.texts();
        responder.clear();
        // The password is asked (the next step) and the refresh goes out.
        QTest::mouseClick(h->SpeedButton1, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return h->SpeedButton1->isEnabled(); }, 10000));
        state = h->DBGrid2->FindColumnByName("STATUS")->DisplayText(0);
        h->close();
    });
    driver.thenAs<TSmsPasswordForm>(typePasswordAndOk("secret"));
    QTest::mouseClick(form->toolButton("ToolButton_sms_history"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 30000));
    DebugSwitch = false;
    SmsRunPassword = QString();
    EXPECT_TRUE(opsWhileWaiting.count("GETSTATUS") == 0) << opsWhileWaiting.join(",").toStdString();
    // The refusal is said in Russian, as the send window says it.
    EXPECT_EQ(title, "Отправка СМС.  Баланс [неизвестен — СМС-шлюз ответил ошибкой: Неправильный логин и/или пароль]");
    EXPECT_EQ(refused, QStringList{"Статусы сообщений не получены: Неправильный логин и/или пароль"});
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(state, "Доставлено");
    // The refused password went out once, in the balance request.
    int withWrong = 0;
    for (const QString &op : {QStringLiteral("BALANCE"), QStringLiteral("GETSTATUS")})
        for (const QByteArray &body : bodies(op))
            withWrong += body.contains("<password>wrong</password>") ? 1 : 0;
    EXPECT_EQ(withWrong, 1);
    const QList<QByteArray> checks = bodies("GETSTATUS");
    ASSERT_EQ(checks.size(), 1);
    EXPECT_TRUE(checks[0].contains("<password>secret</password>"));
}

// "Стоп" during a personal send: the message after the send counts the
// messages never tried beside the one of unknown fate, and every one is
// recorded (those never tried as not sent).
TEST_F(SmsWindows, StopCountsTheMessagesNeverTried)
{
    SmsPassword = Blowfish->EncryptString("secret");
    gw.timeoutMs = 60000;
    SetSmsGatewaySettingsOverride(&gw);
    smspeer::configure(login, {{"delay_ms", 30000}, {"delay_ops", QJsonArray{"SEND"}}});
    QStringList texts;
    for (int i = 1; i <= 10; ++i)
        texts << QStringLiteral("Текст %1").arg(i);
    std::shared_ptr<TWork> work(CreateWork("Тема", -1, "Shop", {}, QStringList(10, "79161234567"), texts));
    work->fGlobalPrice = "5";
    responder.defaultAnswer = dlg::Answer::Yes;
    TWSendOneSMS s(*form, form.get());
    s.show();
    s.SetWork(work, "100");
    s.ShowCost();
    click(s.BSend);
    ASSERT_TRUE(QTest::qWaitFor([&] { return operations().contains("SEND"); }, 10000));
    click(s.BStop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.Working() && !responder.shown.empty(); }, 20000));
    EXPECT_EQ(responder.texts(),
              QStringList{"Не отправлялись (отправка прекращена): 9 из 10\r\r"
                          "Неизвестно, отправлены ли сообщения: 1 из 10\r"
                          "Запрос передан СМС-шлюзу, но ответа нет (Запрос к СМС-шлюзу прерван по требованию "
                          "пользователя).\r"
                          "Прежде чем отправлять их снова, обновите данные о доставке в истории рассылок."});
    EXPECT_EQ(operations().count("SEND"), 1);
    EXPECT_EQ(count("select count(*) from SMS where WORK_ID = ?", {work->WorkId.load()}), 10);
    EXPECT_EQ(count("select count(*) from SMS where WORK_ID = ? and STATUS = 0 and STATUSEX = ?",
                    {work->WorkId.load(), SmsNoGatewayAnswer}),
              9);
}

// With no campaign stored there is no cost to sum: the cost footers stay
// empty, not "0".
TEST_F(SmsWindows, HistoryWithoutCampaignsShowsNoCost)
{
    QString costFooter, priceFooter;
    int campaigns = -1;
    qztest::ModalDriver driver;
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        campaigns = h->tblwork->recordCount();
        costFooter = h->dbg_works->FooterText(*h->dbg_works->FindColumnByName("calc_PriceTotal"));
        priceFooter = h->DBGrid2->FooterText(*h->DBGrid2->FindColumnByName("calc_Price"));
        h->close();
    });
    QTest::mouseClick(form->toolButton("ToolButton_sms_history"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(campaigns, 0);
    EXPECT_EQ(costFooter, "");
    EXPECT_EQ(priceFooter, "");
}

// The period boxes of the history: a click into an empty box and a date
// typed bound the campaigns at once ("5.1.2027" as well as "01.12.2026");
// a text that is no date is said and the list keeps the bound it had; an
// emptied box is no bound.
TEST_F(SmsWindows, HistoryPeriodTakesTypedDatesAndSaysAWrongOne)
{
    const struct {
        const char *name;
        QDate done;
    } works[] = {{"Ноябрь", {2026, 11, 20}}, {"Декабрь", {2026, 12, 10}}, {"Январь", {2027, 1, 10}}};
    for (const auto &w : works) {
        std::shared_ptr<TWork> work(CreateWork(w.name, -1, "Shop", {}, {"79161234567"}, {"Текст"}));
        WriteWork(work.get());
        form->ExecSQLP("update WORK set DATE_DO = ? where WORK_ID = ?", {w.done, work->WorkId.load()});
    }
    struct Step {
        const char *box;     // "from" or "to"
        const char *action;  // "click" into the box or "ctrl+a" over it
        const char *typed;
        const char *shown;   // after Tab
        QStringList listed;
        QStringList said;
    };
    const QString noDate = "«31.02.2027» — не дата. Введите дату в виде ДД.ММ.ГГГГ, например 20.12.2026.";
    const std::vector<Step> steps = {
        {"from", "click", "01.12.2026", "01.12.2026", {"Январь", "Декабрь"}, {}},
        {"to", "click", "5.1.2027", "05.01.2027", {"Декабрь"}, {}},
        {"to", "ctrl+a", "31.02.2027", "31.02.2027", {"Декабрь"}, {noDate}},
        {"to", "ctrl+a", "", "", {"Январь", "Декабрь"}, {}},
        {"from", "ctrl+a", "20112026", "20.11.2026", {"Январь", "Декабрь", "Ноябрь"}, {}},
    };
    QStringList opening;
    std::vector<QStringList> listed, said;
    std::vector<QString> shown;
    qztest::ModalDriver driver;
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        auto names = [&] {
            QStringList n;
            for (int r = 0; r < h->tblwork->recordCount(); ++r)
                n << h->tblwork->value(r, h->tblwork->fieldIndex("WORKNAME")).toString();
            return n;
        };
        opening = names();
        for (const Step &s : steps) {
            TDateEdit *box = QString(s.box) == "from" ? h->DBDateTimeEditEh_from : h->DBDateTimeEditEh_to;
            auto *text = box->findChild<QLineEdit *>();
            responder.clear();
            if (QString(s.action) == "click") {
                // Far to the right of where a date begins.
                QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(text->width() - 4, text->height() / 2));
            } else {
                box->setFocus();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
                if (!*s.typed)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
            }
            QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(s.typed));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QApplication::processEvents();  // what leaving the box says
            listed.push_back(names());
            said.push_back(responder.texts());
            shown.push_back(text->text().trimmed());
            // A wrong text keeps the box and the focus.
            if (!said.back().isEmpty() && QApplication::focusWidget() != box)
                ADD_FAILURE() << "the box with the wrong text lost the focus";
        }
        h->close();
    });
    QTest::mouseClick(form->toolButton("ToolButton_sms_history"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 30000));
    EXPECT_EQ(opening, QStringList({"Январь", "Декабрь", "Ноябрь"}));
    ASSERT_EQ(listed.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(std::string(steps[i].box) + " " + steps[i].typed);
        EXPECT_EQ(shown[i], steps[i].shown);
        EXPECT_EQ(listed[i], steps[i].listed);
        EXPECT_EQ(said[i], steps[i].said);
    }
}

// The day, month or year of the history's "по" selected by a double click
// stays selected through the calendar and another window, whether the
// typing of the date had ended or not: what is typed then replaces that part
// alone.
TEST_F(SmsWindows, HistoryPeriodKeepsTheSelectedPartThroughAVisit)
{
    using qztest::DateVisit;
    const qztest::DateVisitCase cases[] = {
        {DateVisit::Calendar, false, 1, "27", "27.02.2028"},
        {DateVisit::Calendar, true, 4, "03", "28.03.2028"},
        {DateVisit::OtherWindow, false, 1, "27", "27.02.2028"},
        {DateVisit::OtherWindow, true, 8, "2027", "28.02.2027"},
    };
    std::vector<QString> shown;
    std::vector<QDate> taken;
    std::vector<QStringList> said;
    qztest::ModalDriver driver;
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        for (const auto &c : cases) {
            responder.clear();
            shown.push_back(qztest::typeOverPartAfterVisit(h->DBDateTimeEditEh_to, "28.02.2028", c.at, c.visit,
                                                           c.ended, c.typed));
            h->DBDateTimeEditEh_to->CommitTyping();
            taken.push_back(h->DBDateTimeEditEh_to->date());
            said.push_back(responder.texts());
        }
        h->close();
    });
    QTest::mouseClick(form->toolButton("ToolButton_sms_history"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 30000));
    ASSERT_EQ(shown.size(), std::size(cases));
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(qztest::dateVisitCaseName(c));
        EXPECT_EQ(shown[i], c.shown);
        EXPECT_EQ(taken[i], QDate::fromString(c.shown, "dd.MM.yyyy"));
        EXPECT_EQ(said[i], QStringList{});
    }
}

// After a send the cost label says what the send cost, not the estimate
// asked before it: what the gateway took at its prices, nothing when it took
// nothing, "не менее" while something it took has no price, unknown when
// nothing it took has one.
TEST_F(SmsWindows, SendWindowShowsWhatTheSendCost)
{
    SmsPassword = Blowfish->EncryptString("secret");
    QStringList ten;
    for (int i = 1; i <= 10; ++i)
        ten << QStringLiteral("Текст %1").arg(i);
    const struct {
        const char *name;
        QStringList phones, texts;
        QJsonObject gateway;
        const char *estimate, *cost;
        bool failures;  // the send says what it did not send
    } cases[] = {
        {"every message refused", QStringList(10, "79160000001"), ten,
         {{"refuse", QJsonObject{{"79160000001", -3}}}}, "7.5 руб.", "0 руб.", true},
        {"some refused", {"79160000001", "79160000002", "79160000003", "79160000004"}, {"Раз", "Два", "Три", "Четыре"},
         {{"refuse", QJsonObject{{"79160000002", -4}}}}, "3 руб.", "2.25 руб.", true},
        {"one taken without its price", {"79160000001", "79160000002"}, {"Раз", "Два"},
         {{"credits_for", QJsonObject{{"79160000002", QJsonValue::Null}}}, {"credits_for_ops", QJsonArray{"SEND"}}},
         "1.5 руб.", "не менее 0.75 руб.", false},
        {"general, taken without a price", {"79160000001", "79160000002"}, {"Акция"},
         {{"credits_for", QJsonObject{{"*", QJsonValue::Null}}}, {"credits_for_ops", QJsonArray{"SEND"}}},
         "1.5 руб.", "неизвестна", false},
        {"general, every message taken", {"79160000001", "79160000002", "79160000003"}, {"Акция"}, {}, "2.25 руб.",
         "2.25 руб.", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        smspeer::configure(login, c.gateway);
        responder.clear();
        std::shared_ptr<TWork> work(CreateWork("Тема", -1, "Shop", {}, c.phones, c.texts));
        TWSendOneSMS s(*form, form.get());
        s.show();
        s.SetWork(work, QString());
        s.RequestPrice();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !s.Working() && s.BSend->isEnabled() && s.BalanceKnown() && s.PriceKnown(); }, 10000));
        const QString estimate = s.LCost->text();
        click(s.BSend);
        // The send has ended: the window is idle, and sends no more.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !s.Working() && !s.BStop->isVisible() && !s.BSend->isEnabled(); }, 20000));
        EXPECT_EQ(estimate, QStringLiteral("Общая стоимость рассылки: ") + c.estimate);
        EXPECT_EQ(s.LCost->text(), QStringLiteral("Общая стоимость рассылки: ") + c.cost);
        EXPECT_EQ(!responder.shown.empty(), c.failures) << responder.texts().join("\n").toStdString();
    }
}

// A general send of 10,100 numbers (packets of 5,000) whose third packet the
// gateway refuses: the window counts the messages as the packets go, however
// quickly they go, and afterwards says what the two packets taken cost.
TEST_F(SmsWindows, GeneralSendShowsItsProgressAndWhatItCost)
{
    SmsPassword = Blowfish->EncryptString("secret");
    // Packets of 5,000 numbers: the loopback gateway may take seconds over
    // one on a busy machine, and this send is not about a gateway's silence.
    gw.timeoutMs = 60000;
    SetSmsGatewaySettingsOverride(&gw);
    smspeer::configure(login, {{"balance", "10000"}, {"refuse_sends", QJsonObject{{"3", -3}}}});
    constexpr int n = 10100;
    QStringList phones;
    for (int i = 0; i < n; ++i)
        phones << QStringLiteral("7916%1").arg(i, 7, 10, QLatin1Char('0'));
    std::shared_ptr<TWork> work(CreateWork("Общая", -1, "Shop", {}, phones, {"Акция"}));
    TWSendOneSMS s(*form, form.get());
    s.show();
    s.SetWork(work, QString());
    s.RequestPrice();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !s.Working() && s.BSend->isEnabled() && s.BalanceKnown() && s.PriceKnown(); }, 20000));
    const QString estimate = s.LCost->text();
    // Every move of the bar while it counts the send, with the label beside it.
    QStringList seen;
    QObject::connect(s.PB, &QProgressBar::valueChanged, &s, [&] {
        if (s.LProgress->text().startsWith("Отправка СМС "))
            seen << QStringLiteral("%1 — %2/%3").arg(s.LProgress->text()).arg(s.PB->value()).arg(s.PB->maximum());
    });
    click(s.BSend);
    // The send has ended: the window is idle, and sends no more.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !s.Working() && !s.BStop->isVisible() && !s.BSend->isEnabled(); }, 60000));
    EXPECT_EQ(operations().count("SEND"), 3);
    // The count after each packet is shown, the label saying what the bar
    // shows, and the count never goes back.  (The window's own look once a
    // second may fall while a packet's answers are being taken in, and show
    // a count between two packets; the last may give way to the write.)
    static const QRegularExpression entry(QStringLiteral("^Отправка СМС (\\d+) из 10100 — (\\d+)/10100$"));
    QList<int> counts;
    for (const QString &line : seen) {
        const QRegularExpressionMatch m = entry.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        EXPECT_EQ(m.captured(1), m.captured(2)) << line.toStdString();
        counts << m.captured(1).toInt();
    }
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << seen.join("\n").toStdString();
    EXPECT_TRUE(counts.contains(5000)) << seen.join("\n").toStdString();
    EXPECT_TRUE(counts.contains(10000)) << seen.join("\n").toStdString();
    // 10,100 numbers × 0.5 credits × 1.5 roubles asked; 10,000 taken.
    EXPECT_EQ(estimate, "Общая стоимость рассылки: 7575 руб.");
    EXPECT_EQ(s.LCost->text(), "Общая стоимость рассылки: 7500 руб.");
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(responder.shown[0].text.startsWith("Не отправлено сообщений: 100 из 10100\r"))
        << responder.shown[0].text.toStdString();
}


// The figure columns show their whole text, in the rows and the footer,
// within the rows' width at the window's first size: with few campaigns and
// with as many as need a vertical scroll bar beside them; so do the
// messages' figures of a campaign whose messages need one.
TEST_F(SmsWindows, HistoryFigureColumnsShowTheirWholeText)
{
    // 30 messages of 1234567.5 credits (1851851,25 roubles), one without a
    // price: every cost reads "не менее ...".
    QStringList prices(29, "1234567.5");
    prices << QString();
    for (const int campaigns : {1, 12}) {
        SCOPED_TRACE(campaigns);
        form->ExecSQLP("delete from SMS", {});
        form->ExecSQLP("delete from WORK", {});
        for (int k = 0; k < campaigns; ++k)
            writeSentWork(QStringLiteral("Кампания %1").arg(k + 1), prices, "35802457.5", false);
        bool worksBar = false, messagesBar = false;
        QStringList cut;
        QString cost;
        qztest::ModalDriver driver;
        driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
            worksBar = h->dbg_works->verticalScrollBar()->isVisible();
            messagesBar = h->DBGrid2->verticalScrollBar()->isVisible();
            cost = h->dbg_works->FindColumnByName("calc_PriceTotal")->DisplayText(0);
            cut = cutFigures(h->dbg_works, {"SENDED", "DELIVERED", "calc_bad", "FATE_UNKNOWN", "calc_PriceTotal"}) +
                  cutFigures(h->DBGrid2, {"TEL", "calc_Price"});
            h->close();
        });
        QTest::mouseClick(form->toolButton("ToolButton_sms_history"), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
        EXPECT_EQ(worksBar, campaigns > 1);
        EXPECT_TRUE(messagesBar);
        EXPECT_EQ(cost, "не менее 53703686,25");
        EXPECT_EQ(cut, QStringList());
    }
}

// A cost whose amount in the currency is not finite (a finite figure times
// the factor) is unknown in the history: "?" in the campaign's row and the
// message's, and a total over it is a part, or unknown when no cost is
// known; so is a total of costs each shown whose sum is not finite.
TEST_F(SmsWindows, HistoryCostsTooLargeForTheCurrencyAreUnknown)
{
    // Roubles: 1.5 a credit.
    writeSentWork("Огромная", {"1.2e308", "1.2e308"}, "1.2e308", false);
    const Shown alone = openHistoryCosts(form.get());
    EXPECT_EQ(alone.costs, QStringList{"?"});
    EXPECT_EQ(alone.costFooter, "?");
    EXPECT_EQ(alone.prices, QStringList({"?", "?"}));
    EXPECT_EQ(alone.priceFooter, "?");

    writeSentWork("Обычная", {"1", "1"}, "2", false);
    const Shown beside = openHistoryCosts(form.get());
    EXPECT_EQ(beside.costs, QStringList({"3", "?"}));
    EXPECT_EQ(beside.costFooter, "не менее 3");
    EXPECT_EQ(beside.priceFooter, "3");

    // One message of a campaign too large: the others' sum is a part.
    form->ExecSQLP("delete from SMS", {});
    form->ExecSQLP("delete from WORK", {});
    writeSentWork("Смешанная", {"1", "1.2e308"}, "1.2e308", false);
    const Shown mixed = openHistoryCosts(form.get());
    EXPECT_EQ(mixed.prices, QStringList({"1,5", "?"}));
    EXPECT_EQ(mixed.priceFooter, "не менее 1,5");

    // Two costs of 9e12 roubles each: each counts, their sum is beyond the
    // bound of what is counted.
    form->ExecSQLP("delete from SMS", {});
    form->ExecSQLP("delete from WORK", {});
    writeSentWork("Первая", {"6e12"}, "6e12", false);
    writeSentWork("Вторая", {"6e12"}, "6e12", false);
    const Shown sum = openHistoryCosts(form.get());
    EXPECT_EQ(sum.costs, QStringList({"9000000000000", "9000000000000"}));
    EXPECT_EQ(sum.costFooter, "?");
    for (const Shown &shown : {alone, beside, mixed, sum})
        for (const QString &text : shown.costs + shown.prices + QStringList{shown.costFooter, shown.priceFooter})
            EXPECT_FALSE(text.contains("inf", Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
}

// A balance or a price whose amount in the currency is not finite is unknown
// in the send window, with the reason, and "Разослать" asks before it sends;
// a campaign sent at such a price has an unknown cost after the send and in
// the history, and the cost window leaves its price out.
TEST_F(SmsWindows, SendWindowTakesFiguresTooLargeForTheCurrencyAsUnknown)
{
    addClient("Alpha", "79161234567");
    reopen();
    const QString tooLarge = "число слишком велико для подсчёта";
    const QString again = ".\nВсё равно сделать попытку выполнить рассылку?";
    // A balance of 1.7e308 credits (roubles beyond any number): "Нет" to
    // the question sends nothing.
    smspeer::configure(login, {{"balance", "1.7e308"}});
    responder.defaultAnswer = dlg::Answer::No;
    QString balance, cost;
    TSendSMSForm *composer = nullptr;
    {
        qztest::ModalDriver driver;
        compose(driver, [&](TSendSMSForm *w) {
            composer = w;
            writeText(w, "Тема", "Текст");
            click(w->Button1);
        });
        driver.thenAs<TWSendOneSMS>([&](TWSendOneSMS *s) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return !s->Working() && s->BSend->isEnabled() && !s->LBalance->text().endsWith("..."); }, 10000));
            balance = s->LBalance->text();
            cost = s->LCost->text();
            click(s->BSend);
            EXPECT_FALSE(s->Working());
            click(s->BCancel);
            QTimer::singleShot(0, composer, [c = composer] { c->reject(); });
        });
        pressSms();
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
    }
    EXPECT_EQ(balance, "Баланс: неизвестен — " + tooLarge);
    EXPECT_EQ(cost, "Общая стоимость рассылки: 0.75 руб.");
    EXPECT_EQ(responder.texts(), QStringList{"Баланс неизвестен — " + tooLarge + again});
    EXPECT_EQ(operations().count("SEND"), 0);

    // A price of 1.2e308 credits, asked and charged: "Да" sends.
    smspeer::configure(login, {{"credits_for", QJsonObject{{"*", "1.2e308"}}}});
    responder.clear();
    responder.defaultAnswer = dlg::Answer::Yes;
    QString estimate, sentCost;
    QStringList costWindowPrices, footerHints;
    Shown history;
    {
        qztest::ModalDriver driver;
        compose(driver, [&](TSendSMSForm *w) {
            writeText(w, "Тема", "Текст");
            click(w->Button1);
        });
        driver.thenAs<TWSendOneSMS>([&](TWSendOneSMS *s) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !s->Working() && s->BSend->isEnabled() && s->BalanceKnown(); },
                                        10000));
            estimate = s->LCost->text();
            balance = s->LBalance->text();
            click(s->BSend);
            // The send has ended: the window is no longer busy, and waits
            // to close.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return !s->Working() && !s->BStop->isVisible() && !s->BCancel->isEnabled(); }, 10000));
            sentCost = s->LCost->text();
        });
        driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
            TColumnEh *total = h->dbg_works->FindColumnByName("calc_PriceTotal");
            TColumnEh *price = h->DBGrid2->FindColumnByName("calc_Price");
            if (h->tblwork->recordCount() == 1 && h->tblsms->recordCount() == 1) {
                history.costs << total->DisplayText(0);
                history.prices << price->DisplayText(0);
            }
            history.costFooter = h->dbg_works->FooterText(*total);
            history.priceFooter = h->DBGrid2->FooterText(*price);
            // Where the mouse rests on a "?" of a footer, the reason.
            footerHints << footerHintOf(h->dbg_works, total) << footerHintOf(h->DBGrid2, price);
            h->close();
        });
        pressSms();
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
    }
    EXPECT_EQ(footerHints, QStringList({"Итог неизвестен: " + tooLarge, "Итог неизвестен: " + tooLarge}));
    EXPECT_EQ(balance, "Баланс: 150 руб.");
    EXPECT_EQ(estimate, "Общая стоимость рассылки: неизвестна — " + tooLarge);
    EXPECT_EQ(responder.texts(), QStringList{"Стоимость рассылки неизвестна — " + tooLarge + again});
    EXPECT_EQ(operations().count("SEND"), 1);
    EXPECT_EQ(sentCost, "Общая стоимость рассылки: неизвестна — " + tooLarge);
    EXPECT_EQ(history.costs, QStringList{"?"});
    EXPECT_EQ(history.costFooter, "?");
    EXPECT_EQ(history.prices, QStringList{"?"});
    EXPECT_EQ(history.priceFooter, "?");

    // The cost window: a price too large for the currency is unknown, "?"
    // with its reason as the hint; one that cannot be read leaves the cell
    // empty, as a message without a price; the others are shown.
    std::shared_ptr<TWork> work(CreateWork("Тема", -1, "Shop", {"1", "2", "3", "4"},
                                           {"79161234567", "79162222222", "79163333333", "79164444444"},
                                           {"Раз", "Два", "Три", "Четыре"}));
    const QStringList prices = {"1.2e308", "0.5", "цена", ""};
    for (int i = 0; i < prices.size(); ++i)
        work->Prices.PutStr(i, prices[i]);
    TWSMSCost window(*form, form.get());
    window.Names = QStringList{"Alpha", "Beta", "Gamma", "Delta"};
    window.SetWork(work.get());
    QStringList shown, hints;
    for (int i = 0; i < prices.size(); ++i) {
        shown << window.SG1->item(i, 2)->text();
        hints << window.SG1->item(i, 2)->toolTip();
    }
    EXPECT_EQ(shown, QStringList({"?", "0.75", "", ""}));
    EXPECT_EQ(hints, QStringList({"Цена неизвестна: " + tooLarge, "", "", ""}));
}

// Prices the gateway names that each count but whose sum does not (two of
// 6e12 credits, 9e12 roubles each), and prices too large to count
// themselves (1e308): the campaign's cost is unknown with its reason on
// every road (the estimate, "Разослать"'s question, the cost after the
// send, the history's row with its hint and the footers), it is stored as
// too large, not as none, and beside a campaign of a known cost the total
// is a part.  No label widens the send window beyond the screen, and no
// price shows hundreds of digits.
TEST_F(SmsWindows, PricesWhoseSumIsTooLargeToCountAreUnknown)
{
    // A personal campaign: a price of each message.
    addClient("Alpha", "79161234567", "Иван Петрович");
    addClient("Beta", "79162222222", "Анна");
    reopen();
    const QString tooLarge = "число слишком велико для подсчёта";
    const QString again = ".\nВсё равно сделать попытку выполнить рассылку?";
    const struct {
        const char *price;
        QStringList prices;  // each message's in the history
    } cases[] = {{"6e12", {"9000000000000", "9000000000000"}}, {"1e308", {"?", "?"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.price);
        form->ExecSQLP("delete from SMS", {});
        form->ExecSQLP("delete from WORK", {});
        writeSentWork("Обычная", {"1", "4"}, "5", false);
        smspeer::configure(login, {{"credits_for", QJsonObject{{"*", c.price}}}});
        responder.clear();
        responder.defaultAnswer = dlg::Answer::Yes;
        QString estimate, sentCost;
        int windowWidth = 0, screenWidth = 0;
        Shown history;
        QString costHint, priceHint, costFooterHint, priceFooterHint;
        {
            qztest::ModalDriver driver;
            compose(driver, [&](TSendSMSForm *w) {
                writeText(w, "Тема", "Привет, ");
                click(w->SpeedButton_io);
                click(w->Button1);
            });
            driver.thenAs<TWSendOneSMS>([&](TWSendOneSMS *s) {
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] { return !s->Working() && s->BSend->isEnabled() && s->BalanceKnown(); }, 10000));
                estimate = s->LCost->text();
                QCoreApplication::processEvents();
                windowWidth = s->frameGeometry().width();
                screenWidth = s->screen()->availableGeometry().width();
                click(s->BSend);
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] { return !s->Working() && !s->BStop->isVisible() && !s->BCancel->isEnabled(); }, 10000));
                sentCost = s->LCost->text();
                windowWidth = std::max(windowWidth, s->frameGeometry().width());
            });
            driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
                TColumnEh *total = h->dbg_works->FindColumnByName("calc_PriceTotal");
                TColumnEh *price = h->DBGrid2->FindColumnByName("calc_Price");
                for (int r = 0; r < h->tblwork->recordCount(); ++r)
                    history.costs << total->DisplayText(r);
                for (int r = 0; r < h->tblsms->recordCount(); ++r)
                    history.prices << price->DisplayText(r);
                history.costFooter = h->dbg_works->FooterText(*total);
                history.priceFooter = h->DBGrid2->FooterText(*price);
                costHint = h->dbg_works->OnDataHint(*total, 0);
                priceHint = h->DBGrid2->OnDataHint(*price, 0);
                    costFooterHint = footerHintOf(h->dbg_works, total);
                priceFooterHint = footerHintOf(h->DBGrid2, price);
                EXPECT_LE(price->Width(), 200);
                EXPECT_LE(total->Width(), 260);
                h->close();
            });
            pressSms();
            EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
        }
        EXPECT_EQ(estimate, "Общая стоимость рассылки: неизвестна — " + tooLarge);
        EXPECT_EQ(responder.texts(), QStringList{"Стоимость рассылки неизвестна — " + tooLarge + again});
        EXPECT_EQ(sentCost, "Общая стоимость рассылки: неизвестна — " + tooLarge);
        EXPECT_LE(windowWidth, screenWidth);
        const QVariant stored = form->SelectRowP("select PRICE from WORK order by WORK_ID desc rows 1", {});
        ASSERT_FALSE(stored.isNull());
        EXPECT_GE(stored.toDouble(), SmsFigureLimit);
        // The newest campaign first, the known one ("Обычная": 7.5 roubles)
        // below it.
        EXPECT_EQ(history.costs, QStringList({"?", "7,5"}));
        EXPECT_EQ(history.costFooter, "не менее 7,5");
        EXPECT_EQ(history.prices, c.prices);
        EXPECT_EQ(history.priceFooter, "?");
        EXPECT_EQ(costHint, "Стоимость неизвестна: " + tooLarge);
        if (c.prices[0] == "?") {
            EXPECT_EQ(priceHint, "Цена неизвестна: " + tooLarge);
        }
        // The sum is too large to count, or every price is: the "?" says
        // why; a footer that is a number says nothing more.
        EXPECT_EQ(priceFooterHint, "Итог неизвестен: " + tooLarge);
        EXPECT_EQ(costFooterHint, QString());
    }
}

// A figure column widened for a campaign's wide texts goes back to its own
// width once the campaign shown has none (the next row chosen with the
// arrow key): the column does not keep the widest width it ever had.
TEST_F(SmsWindows, HistoryFigureColumnsGoBackToTheirWidth)
{
    auto write = [](const QString &name, const QString &phone) {
        std::shared_ptr<TWork> w(CreateWork(name, -1, "Shop", {}, {phone}, {"Акция"}));
        w->smsstatus.Put(0, 2);
        w->ResultCodes.Put(0, 1);
        w->MessageIds.PutStr(0, "1");
        w->Prices.PutStr(0, "1");
        w->fGlobalPrice = "1";
        WriteWork(w.get());
    };
    write("Обычная", "79161234567");
    write("Длинный номер", QString(60, QLatin1Char('7')));  // the newest: the first row
    int wide = 0, back = 0, own = 0;
    qztest::ModalDriver driver;
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        TColumnEh *tel = h->DBGrid2->FindColumnByName("TEL");
        wide = tel->Width();
        own = h->DBGrid2->fontMetrics().horizontalAdvance("79161234567");
        h->dbg_works->setFocus();
        QTest::keyClick(h->dbg_works, Qt::Key_Down);
        EXPECT_TRUE(QTest::qWaitFor([&] { return h->tblsms->active() && h->tblsms->value(0, 3).toString() ==
                                                                             "79161234567"; },
                                    5000));
        back = tel->Width();
        h->close();
    });
    QTest::mouseClick(form->toolButton("ToolButton_sms_history"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_GT(wide, 300);
    EXPECT_EQ(back, 110);
    EXPECT_GT(back, own);
}
