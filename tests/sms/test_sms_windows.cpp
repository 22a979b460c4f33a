// The SMS windows driven as a user drives them: the main window's SMS button,
// the composer, the send window and the history, against a database made
// from the template and the loopback gateway peer.

#include "sms_windows_fixture.h"

#include <QClipboard>
#include <QDir>

using namespace smswin;

// A general campaign: every client with a phone in the list, one text.
TEST_F(SmsWindows, GeneralCampaignFromComposerToHistory)
{
    addClient("Alpha", "8 (916) 123-45-67");
    addClient("Beta", "+7 (495) 111-22-33");
    addClient("Gamma", "");
    addClient("Delta", "8-495-000-00-00");
    addClient("Epsilon", "8.916.123.45.67");  // no gateway delivers it
    reopen();
    ASSERT_EQ(form->QueryClients.recordCount(), 5);

    ASSERT_TRUE(ProgressGeneralFrm);
    ProgressWatch progress(ProgressGeneralFrm);
    bool progressGoneWithCost = false, tabsHidden = false;
    qztest::ModalDriver driver;
    QString costText, sendCaption;
    int historyWorks = -1, historyMessages = -1;
    QStringList statesBefore, statesAfter;
    compose(driver, [&](TSendSMSForm *w) {
        EXPECT_EQ(w->windowTitle(), "Отправка SMS");
        EXPECT_EQ(w->Label_From->text(), "Shop");
        EXPECT_EQ(w->RecipientField(), "PHONE");
        EXPECT_EQ(RecipientCount, 4);
        EXPECT_TRUE(w->Button1->isEnabled());
        // The window opens ready for the subject: what is typed first goes
        // there (a space opens nothing).
        ASSERT_EQ(QApplication::focusWidget(), w->EditSubject);
        typeText(w->EditSubject, "Акция ");
        QTest::keyClick(w->EditSubject, Qt::Key_Backspace);
        EXPECT_EQ(w->EditSubject->text(), "Акция");
        w->Memo1->setFocus();
        typeText(w->Memo1, "Скидки\nдо пятницы");
        EXPECT_EQ(w->NumParts->text(), "1/52");
        click(w->Button1);
    });
    driver.thenAs<TWSendOneSMS>([&](TWSendOneSMS *s) {
        sendCaption = s->LSMS->text();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !s->Working() && s->BSend->isEnabled() && s->BalanceKnown(); }, 10000))
            << s->Working() << s->BSend->isEnabled() << s->LProgress->text().toStdString();
        costText = s->LCost->text();
        progressGoneWithCost = !ProgressGeneralFrm->isVisible();
        EXPECT_FALSE(s->Button1->isVisible());
        click(s->BSend);
    });
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        tabsHidden = !h->PageControl1->tabBar()->isVisible() && h->PageControl1->currentWidget() == h->TabSheet6;
        historyWorks = h->tblwork->recordCount();
        historyMessages = h->tblsms->recordCount();
        // Sums in one format: a campaign's total and the footer's sum alike.
        if (TColumnEh *total = h->dbg_works->FindColumnByName("calc_PriceTotal"); total && historyWorks == 1) {
            EXPECT_FALSE(total->DisplayText(0).isEmpty());
            EXPECT_EQ(h->dbg_works->FooterText(*total), total->DisplayText(0));
        }
        if (TColumnEh *price = h->DBGrid2->FindColumnByName("calc_Price"); price && historyMessages > 0) {
            double sum = 0;
            for (int r = 0; r < historyMessages; ++r)
                sum += CommaToDot(price->DisplayText(r)).toDouble();
            EXPECT_NEAR(CommaToDot(h->DBGrid2->FooterText(*price)).toDouble(), sum, 0.011);
            EXPECT_EQ(price->DisplayText(0).contains(u'.'), h->DBGrid2->FooterText(*price).contains(u'.'));
        }
        for (int r = 0; r < h->tblsms->recordCount(); ++r)
            statesBefore << h->DBGrid2->FindColumnByName("STATUS")->DisplayText(r);
        QTest::mouseClick(h->SpeedButton1, Qt::LeftButton);
        // The refresh waits for the gateway off the interface thread.
        EXPECT_FALSE(h->SpeedButton1->isEnabled());
        EXPECT_TRUE(QTest::qWaitFor([&] { return h->SpeedButton1->isEnabled(); }, 10000));
        for (int r = 0; r < h->tblsms->recordCount(); ++r)
            statesAfter << SmsStatusText(h->tblsms->value(r, h->tblsms->fieldIndex("STATUS")).toInt());
        h->close();
    });
    pressSms();
    ASSERT_TRUE(driver.done() || QTest::qWaitFor([&] { return driver.done(); }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeModalWidget() == nullptr; }, 5000));
    // The walk visited five rows; the send window was made in three steps.
    EXPECT_EQ(progress.shows, 1);
    EXPECT_EQ(progress.hides, QStringList{"Подготовка к СМС-рассылке 5/5 3/3"});
    EXPECT_TRUE(progressGoneWithCost);
    EXPECT_TRUE(tabsHidden);
    EXPECT_EQ(sendCaption, "Получателей: 3 (неверных номеров: 1)");
    // 3 numbers × 0.5 credits × 1.5 roubles.
    EXPECT_EQ(costText, "Общая стоимость рассылки: 2.25 руб.");
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();

    const QStringList ops = operations();
    EXPECT_EQ(ops.count("BALANCE"), 2);  // the send command's check and the send window's
    EXPECT_EQ(ops.count("GETPRICE"), 1);
    EXPECT_EQ(ops.count("SEND"), 1);
    EXPECT_EQ(ops.count("GETSTATUS"), 1);
    const QByteArray send = bodies("SEND").value(0);
    EXPECT_TRUE(send.contains("79161234567")) << send.constData();
    EXPECT_TRUE(send.contains("+74951112233"));
    EXPECT_TRUE(send.contains("84950000000"));
    EXPECT_TRUE(send.contains(QString("Скидки\r\nдо пятницы").toUtf8()));

    EXPECT_EQ(count("select count(*) from WORK"), 1);
    EXPECT_EQ(form->SelectStringP("select WORKNAME from WORK", {}), "Акция");
    EXPECT_EQ(form->SelectStringP("select FROMTEXT from WORK", {}), "Shop");
    EXPECT_EQ(count("select count(*) from SMS"), 3);
    EXPECT_EQ(count("select count(*) from SMS where TEL = '79161234567'"), 1);
    EXPECT_EQ(count("select count(*) from SMS where TEL like '%.%'"), 0);
    EXPECT_EQ(historyWorks, 1);
    EXPECT_EQ(historyMessages, 3);
    ASSERT_EQ(statesAfter.size(), 3);
    EXPECT_NE(statesBefore, statesAfter);
    EXPECT_EQ(statesAfter, QStringList({"Доставлено", "Доставлено", "Доставлено"}));
    EXPECT_EQ(count("select count(*) from SMS where STATUS = 10"), 3);
    // The refresh keeps the campaign's price.
    EXPECT_EQ(CommaToDot(form->SelectStringP("select PRICE from WORK", {})).toDouble(), 1.5);
    EXPECT_EQ(iniRead("SMS", "To"), "PHONE");
}

// A general campaign the gateway accepts without naming what it cost (it
// named a price when asked before): the campaign is sent, of unknown cost;
// the history shows no cost and no total, not "0".
TEST_F(SmsWindows, GeneralCampaignTheGatewayNamesNoCostFor)
{
    addClient("Alpha", "79161234567");
    addClient("Beta", "79162222222");
    reopen();
    smspeer::configure(login, {{"credits_for", QJsonObject{{"*", QJsonValue::Null}}},
                               {"credits_for_ops", QJsonArray{"SEND"}}});
    qztest::ModalDriver driver;
    QString estimate, cost = "?", costFooter = "?";
    compose(driver, [&](TSendSMSForm *w) {
        writeText(w, "Без цены", "Скидки");
        click(w->Button1);
    });
    driver.thenAs<TWSendOneSMS>([&](TWSendOneSMS *s) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !s->Working() && s->BSend->isEnabled() && s->BalanceKnown(); }, 10000));
        estimate = s->LCost->text();
        click(s->BSend);
    });
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        TColumnEh *total = h->dbg_works->FindColumnByName("calc_PriceTotal");
        if (total && h->tblwork->recordCount() == 1) {
            cost = total->DisplayText(0);
            costFooter = h->dbg_works->FooterText(*total);
        }
        h->close();
    });
    pressSms();
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(estimate, "Общая стоимость рассылки: 1.5 руб.");
    EXPECT_EQ(operations().count("SEND"), 1);
    EXPECT_EQ(count("select count(*) from SMS where STATUS = 2"), 2);
    EXPECT_EQ(count("select count(*) from WORK where PRICE is null"), 1);
    EXPECT_EQ(cost, "");
    EXPECT_EQ(costFooter, "");
}

// A personal campaign on two selected rows: merge tokens, a client without
// the token's value left out, characters replaced before packing.
TEST_F(SmsWindows, PersonalCampaignOnTheSelection)
{
    form->ExecSQLP("update OPTIONS set SEND = 'да', SMS_VALUTA = 'в долларах'", {});
    const int a = addClient("Alpha", "89161234567", "Иван Петрович", "x");
    const int b = addClient("Beta", "89162222222", "Анна", "");
    const int c = addClient("Gamma", "89163333333", "Олег", "y");
    reopen();
    form->QueryClients.locate("ID_CLIENT", {a});
    form->DBGrid1->SelectedRows().Select(form->QueryClients.bookmark(), true);
    form->QueryClients.locate("ID_CLIENT", {b});
    form->DBGrid1->SelectedRows().Select(form->QueryClients.bookmark(), true);
    form->QueryClients.locate("ID_CLIENT", {c});
    form->DBGrid1->SelectedRows().Select(form->QueryClients.bookmark(), true);

    ProgressWatch progress(ProgressGeneralFrm);
    qztest::ModalDriver driver;
    int costRows = -1;
    QString firstPrice;
    compose(driver, [&](TSendSMSForm *w) {
        EXPECT_EQ(RecipientCount, 3);
        w->EditSubject->setFocus();
        typeText(w->EditSubject, "Личное");
        w->Memo1->setFocus();
        typeText(w->Memo1, "Привет, ");
        click(w->SpeedButton_io);
        typeText(w->Memo1, " & <друг> '[ПОЛЕ3]'\nпока");
        EXPECT_EQ(w->Memo1->toPlainText(), "Привет, [ИМЯ ОТЧЕСТВО] & <друг> '[ПОЛЕ3]'\nпока");
        click(w->Button1);
    });
    driver.thenAs<TWSendOneSMS>([&](TWSendOneSMS *s) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !s->Working() && s->BSend->isEnabled() && s->BalanceKnown(); }, 10000))
            << s->Working() << s->BSend->isEnabled() << s->LProgress->text().toStdString();
        EXPECT_TRUE(s->Button1->isVisible());
        EXPECT_EQ(s->LCost->text(), "Общая стоимость рассылки: $ 0.05");
        click(s->Button1);
        click(s->BSend);
    });
    driver.thenAs<TWSMSCost>([&](TWSMSCost *w) {
        costRows = w->SG1->rowCount();
        firstPrice = w->SG1->item(0, 2)->text();
        EXPECT_EQ(w->SG1->horizontalHeaderItem(2)->text(), "Цена, $");
        click(w->BClose);
    });
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        EXPECT_EQ(h->tblsms->recordCount(), 2);
        h->close();
    });
    pressSms();
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
    // The walk of the three selected rows, then the fill of the cost window
    // (its bar from 1 to the two messages, the second bar hidden).
    EXPECT_EQ(progress.hides, QStringList({"Подготовка к СМС-рассылке 3/3 3/3", "Подготовка к СМС-рассылке 2/2 -"}));
    EXPECT_TRUE(ProgressGeneralFrm->ProgressBar1->isVisibleTo(ProgressGeneralFrm));
    EXPECT_EQ(costRows, 2);
    EXPECT_EQ(firstPrice, "0.03");  // 0.5 credits × 0.05, "0.##"

    const QList<QByteArray> sends = bodies("SEND");
    ASSERT_EQ(sends.size(), 2);
    const QString first = QString::fromUtf8(sends[0]) + QString::fromUtf8(sends[1]);
    EXPECT_TRUE(first.contains("Привет, Иван Петрович  and  {друг} \"x\"\r\nпока")) << first.toStdString();
    EXPECT_TRUE(first.contains("Привет, Олег  and  {друг} \"y\"\r\nпока"));
    EXPECT_FALSE(first.contains("79162222222"));
    EXPECT_EQ(count("select count(*) from SMS"), 2);
    EXPECT_EQ(count("select count(*) from SMS where SMSTEXT = ?", {"Привет, Олег  and  {друг} \"y\"!#пока"}), 1);
    EXPECT_EQ(count("select count(*) from SMS where ID_CLIENT = ?", {b}), 0);
}

// With the switch "debug" the history carries the engine's pages: a work of
// the engine's list with its messages and numbers, its check and its stop,
// the ring's start and stop, the balance.
TEST_F(SmsWindows, DebugPagesOfTheHistory)
{
    const int a = addClient("Alpha", "79161234567");
    const int b = addClient("Beta", "79162222222");
    std::shared_ptr<TWork> work(CreateWork("Отладка", -1, "Shop", {QString::number(a), QString::number(b)},
                                           {"79161234567", "79162222222"}, {"Привет"}));
    SmsPassword = Blowfish->EncryptString("secret");
    SendWork1(work.get());
    ASSERT_GT(work->WorkId.load(), 0);
    const int sentStatus = work->smsstatus.Get(0);
    ASSERT_EQ(sentStatus, 2);
    SmsWorkList.Add(work.get());
    DebugSwitch = true;

    auto clickTab = [](TwSmsManager *h, QWidget *page) {
        QTabBar *bar = h->PageControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(h->PageControl1->indexOf(page)).center());
        EXPECT_EQ(h->PageControl1->currentWidget(), page);
    };
    auto clickAction = [](TwSmsManager *h, QAction *a) {
        QWidget *b = h->findChild<QToolBar *>("ToolBar1")->widgetForAction(a);
        ASSERT_TRUE(b && b->isVisible() && b->isEnabled()) << a->text().toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    };
    qztest::ModalDriver driver;
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        const QTabWidget *pc = h->PageControl1;
        EXPECT_TRUE(pc->tabBar()->isVisible());
        for (QWidget *page : {h->TabSheet1, h->TabSheet2, h->TabSheet5})
            EXPECT_TRUE(pc->isTabVisible(pc->indexOf(page))) << page->objectName().toStdString();
        EXPECT_FALSE(pc->isTabVisible(pc->indexOf(h->tsLog)));
        // No line chosen: the grid keeps its one empty row.
        EXPECT_EQ(h->SMSGrid->rowCount(), 1);
        EXPECT_EQ(h->LBSMSList->count(), 0);

        clickTab(h, h->TabSheet1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return h->LBWorks->count() == 1; }, 5000));
        EXPECT_EQ(h->LBWorks->item(0)->text(), "Отладка");
        QTest::mouseClick(h->LBWorks->viewport(), Qt::LeftButton, {},
                          h->LBWorks->visualItemRect(h->LBWorks->item(0)).center());
        ASSERT_EQ(h->SMSGrid->rowCount(), 2);
        ASSERT_EQ(h->SMSGrid->columnCount(), 7);
        EXPECT_EQ(h->SMSGrid->horizontalHeaderItem(6)->text(), "код");
        EXPECT_EQ(h->SMSGrid->item(1, 0)->text(), "79162222222");
        EXPECT_EQ(h->SMSGrid->item(1, 1)->text(), "Привет");
        EXPECT_EQ(h->SMSGrid->item(0, 4)->text(), SmsStatusText(sentStatus));
        EXPECT_EQ(h->SMSGrid->item(0, 6)->text(), work->MessageIds.GetStr(0));
        EXPECT_FALSE(h->SMSGrid->item(0, 6)->text().isEmpty());
        ASSERT_EQ(h->LBSMSList->count(), 2);
        EXPECT_EQ(h->LBSMSList->item(1)->text(), "79162222222");
        EXPECT_EQ(h->LBSMSList->item(0)->background().color(), QColor(Qt::green));

        // "Проверить": the gateway's states, in the grid and in the tables.
        clickAction(h, h->aCheck);
        EXPECT_EQ(h->SMSGrid->item(0, 4)->text(), "Доставлено");
        EXPECT_EQ(h->SMSGrid->item(1, 4)->text(), "Доставлено");
        EXPECT_EQ(h->LBSMSList->item(0)->background().color(), QColor(Qt::white));
        EXPECT_EQ(count("select count(*) from SMS where WORK_ID = ? and STATUS = 10", {work->WorkId.load()}), 2);

        // "Стоп текущей": the work's own stop event.
        EXPECT_FALSE(work->StopEvent.IsSet());
        clickAction(h, h->aStopCurrent);
        EXPECT_TRUE(work->StopEvent.IsSet());

        // "Пуск" starts the ring; "stop ring" on the next page stops it.
        clickAction(h, h->aStart);
        EXPECT_TRUE(QTest::qWaitFor([] { return SmsWorkList.RingState.load() != 0; }, 5000));
        clickTab(h, h->TabSheet2);
        EXPECT_FALSE(h->BRing->isEnabled());
        click(h->BStopRing);
        EXPECT_TRUE(QTest::qWaitFor([] { return SmsWorkList.RingState.load() == 0; }, 5000));

        // "Баланс": the answer comes back as the window's caption.
        clickTab(h, h->TabSheet1);
        clickAction(h, h->aBalance);
        EXPECT_TRUE(QTest::qWaitFor([&] { return h->windowTitle().startsWith("Отправка СМС.  Баланс ["); }, 5000))
            << h->windowTitle().toStdString();
        h->close();
    });
    QTest::mouseClick(form->toolButton("ToolButton_sms_history"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
    SmsWorkList.Remove(work.get());
    DebugSwitch = false;
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
}

// Each check of the send command refuses with its own message and leaves
// the composer open with its text.
TEST_F(SmsWindows, SendCommandRefusals)
{
    addClient("Alpha", "89161234567");
    reopen();
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString message;
        QString subject = "Тема", text = "Текст";
    };
    const int closed = closedPort();
    const QString outside = "» содержит знак «→» (U+2192), которого нет в кодировке Windows-1251: база данных не "
                            "может его сохранить. Замените или удалите этот знак.";
    const Case cases[] = {
        // The campaign is stored in Windows-1251: asked before the gateway.
        {"subject outside Windows-1251", [] {}, "Поле «Тема рассылки" + outside, "Тема → 1"},
        {"text outside Windows-1251", [] {}, "Поле «Текст СМС-сообщения" + outside, "Тема", "Текст\n→"},
        {"address", [&] { gw.host.clear(); SetSmsGatewaySettingsOverride(&gw); }, kNoGatewayMessage},
        {"probe", [&] { gw.port = closed; SetSmsGatewaySettingsOverride(&gw); },
         QString("СМС-шлюз недоступен по адресу 127.0.0.1:%1: соединение отклонено.\r\n"
                 "Проверьте адрес и порт СМС-шлюза в настройках СМС-рассылки.").arg(closed)},
        // A refusal is an answer of the gateway's machine: the gateway is
        // named, though its probe host is silent too.
        {"refused, probe host silent",
         [&] {
             gw.host = "127.0.0.2";
             gw.probeHost = "127.0.0.1";
             gw.port = closed;
             SetSmsGatewaySettingsOverride(&gw);
         },
         QString("СМС-шлюз недоступен по адресу 127.0.0.2:%1: соединение отклонено.\r\n"
                 "Проверьте адрес и порт СМС-шлюза в настройках СМС-рассылки.").arg(closed)},
        {"login", [&] { SmsLogin = QString(); }, "Отсутствует регистрация у оператора!"},
        {"sender", [&] { SmsSender.clear(); }, "Не указано имя отправителя!"},
        // The gateway's own error status is named, and nothing is prepared.
        {"gateway error", [&] { smspeer::configure(login, {{"answers", QJsonArray{"<status>-2</status>"}}}); },
         "Ошибка подключения к СМС-шлюзу:\rСМС-шлюз ответил ошибкой: Неправильный формат XML (код -2)"},
        {"gateway error of no meaning", [&] { smspeer::configure(login, {{"answers", QJsonArray{"<status>-9</status>"}}}); },
         "Ошибка подключения к СМС-шлюзу:\rСМС-шлюз ответил ошибкой: код -9"},
        {"auth", [&] { iniWrite("Options", "SMS_Password", Blowfish->EncryptString("wrong")); },
         "Ошибка подключения к СМС-шлюзу:\rневерное имя пользователя или пароль"},
        {"http 500", [&] { smspeer::configure(login, {{"http_status", 500}}); },
         QString("Ошибка подключения к СМС-шлюзу:\rСМС-шлюз ответил ошибкой HTTP (адрес 127.0.0.1:%1)").arg(gw.port)},
        {"garbage", [&] { smspeer::configure(login, {{"answers", QJsonArray{"<html>busy</html>"}}}); },
         QString("Ошибка подключения к СМС-шлюзу:\rОтвет СМС-шлюза не разобран (адрес 127.0.0.1:%1)").arg(gw.port)},
        {"right", [&] { UsersPrm = 1; RightSms = false; CurrentStaffId = 2; },
         "У Вас отсутствуют права на выполнение sms-рассылки"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gw = smspeer::settings(5000);
        SetSmsGatewaySettingsOverride(&gw);
        SmsLogin = Blowfish->EncryptString(login);
        SmsSender = "Shop";
        iniWrite("Options", "SMS_Password", Blowfish->EncryptString("secret"));
        resetGlobals();
        smspeer::configure(login, {});
        c.arrange();
        responder.clear();
        qztest::ModalDriver driver;
        compose(driver, [&](TSendSMSForm *w) {
            writeText(w, c.subject, c.text);
            click(w->Button1);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !responder.shown.empty(); }, 10000));
            EXPECT_TRUE(w->Button1->isEnabled());
            EXPECT_TRUE(w->isVisible());
            EXPECT_EQ(w->EditSubject->text(), c.subject);
            EXPECT_EQ(w->Memo1->toPlainText(), c.text);
            w->reject();
        });
        pressSms();
        EXPECT_TRUE(driver.done());
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(responder.shown[0].text, c.message);
    }
    EXPECT_EQ(count("select count(*) from WORK"), 0);
    resetGlobals();
}

// The send command asks the gateway off the interface thread: while a slow
// gateway keeps it waiting, the composer shows that it waits and goes on
// handling input; a gateway that does not answer in time is named.
TEST_F(SmsWindows, ComposerStaysUsableWhileTheGatewayIsSlow)
{
    addClient("Alpha", "89161234567");
    reopen();
    smspeer::configure(login, {{"delay_ms", 10000}});
    gw.timeoutMs = 3000;
    SetSmsGatewaySettingsOverride(&gw);
    qztest::ModalDriver driver;
    compose(driver, [&](TSendSMSForm *w) {
        writeText(w, "Тема", "Текст ");
        click(w->Button1);
        EXPECT_FALSE(w->Button1->isEnabled());
        EXPECT_TRUE(w->LGatewayWait->isVisible());
        // Events are handled while the gateway has not answered: a queued
        // call runs, a click inserts its token word.
        bool ran = false;
        QTimer::singleShot(0, w, [&] { ran = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 1000));
        QTest::mouseClick(w->SpeedButton_io, Qt::LeftButton);
        EXPECT_TRUE(w->Memo1->toPlainText().startsWith("Текст ") && w->Memo1->toPlainText().size() > 6);
        EXPECT_TRUE(responder.shown.empty());
        EXPECT_TRUE(w->LGatewayWait->isVisible());  // still waiting
        // The time-out ends the wait with its reason.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !responder.shown.empty(); }, 15000));
        EXPECT_FALSE(w->LGatewayWait->isVisible());
        EXPECT_TRUE(w->Button1->isEnabled());
        w->reject();
    });
    pressSms();
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].text,
              QString("Ошибка подключения к СМС-шлюзу:\rСМС-шлюз не ответил за отведённое время (адрес 127.0.0.1:%1)")
                  .arg(gw.port));
    EXPECT_EQ(count("select count(*) from WORK"), 0);
}

namespace {

// The hint where the mouse rests on the cell ("" when none is shown).
QString cellHint(QTableWidget *t, int row, int column)
{
    QTableWidgetItem *item = t->item(row, column);
    if (!item)
        return QStringLiteral("(no cell)");
    t->scrollToItem(item);
    const QPoint at = t->visualItemRect(item).center();
    QHelpEvent ask(QEvent::ToolTip, at, t->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(t->viewport(), &ask);
    const QString text = QToolTip::isVisible() ? QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText() : QString();
    QToolTip::hideText();
    return text;
}

}  // namespace

// "Посмотреть цены": every price is whole in its cell or gives itself whole
// as the hint where the mouse rests on it (9,000,000,000,000 roubles, which
// the program counts, is too long for the price column); an unknown price
// keeps its reason; no figure widens the window or its column.
TEST_F(SmsWindows, CostWindowFiguresAreWholeOrInTheirHint)
{
    addClient("Alpha", "79161234567", "Иван Петрович");
    addClient("Beta", "79162222222", "Анна");
    reopen();
    const QString tooLarge = "число слишком велико для подсчёта";
    const struct {
        const char *credits;  // the gateway's price of a message
        QString shown, hint;
    } cases[] = {
        {"6e12", "9000000000000", "9000000000000"},
        {"0.5", "0.75", ""},
        {"1e308", "?", "Цена неизвестна: " + tooLarge},
    };
    QList<int> widths, priceColumns;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.credits);
        smspeer::configure(login, {{"credits_for", QJsonObject{{"*", c.credits}}}});
        responder.clear();
        QStringList shown, hints;
        int screenWidth = 0;
        TSendSMSForm *composer = nullptr;
        qztest::ModalDriver driver;
        compose(driver, [&](TSendSMSForm *w) {
            composer = w;
            writeText(w, "Тема", "Привет, ");
            click(w->SpeedButton_io);
            click(w->Button1);
        });
        driver.thenAs<TWSendOneSMS>([&](TWSendOneSMS *s) {
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return !s->Working() && s->BSend->isEnabled() && s->BalanceKnown(); }, 10000));
            click(s->Button1);
            click(s->BCancel);
            QTimer::singleShot(0, composer, [w = composer] { w->reject(); });
        });
        driver.thenAs<TWSMSCost>([&](TWSMSCost *w) {
            QCoreApplication::processEvents();
            for (int r = 0; r < w->SG1->rowCount(); ++r) {
                shown << w->SG1->item(r, 2)->text();
                hints << cellHint(w->SG1, r, 2);
            }
            widths << w->frameGeometry().width();
            priceColumns << w->SG1->columnWidth(2);
            screenWidth = w->screen()->availableGeometry().width();
            click(w->BClose);
        });
        pressSms();
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
        EXPECT_EQ(shown, QStringList({c.shown, c.shown}));
        EXPECT_EQ(hints, QStringList({c.hint, c.hint}));
        EXPECT_LE(widths.value(widths.size() - 1), screenWidth);
        EXPECT_EQ(operations().count("SEND"), 0);
    }
    // The window and its price column as wide for the longest figure as
    // for the shortest.
    EXPECT_EQ(widths, QList<int>(std::size(cases), widths.value(0)));
    EXPECT_EQ(priceColumns, QList<int>(std::size(cases), 70));
}

// A price the gateway did not give is shown as unknown with its reason, and
// "Разослать" asks before it sends; "No" sends nothing.
TEST_F(SmsWindows, UnknownPriceIsAskedBeforeSending)
{
    addClient("Alpha", "89161234567");
    reopen();
    smspeer::configure(login, {{"http_status", 500}, {"http_status_ops", QJsonArray{"GETPRICE"}}});
    responder.defaultAnswer = dlg::Answer::No;
    qztest::ModalDriver driver;
    QString cost;
    TSendSMSForm *composer = nullptr;
    compose(driver, [&](TSendSMSForm *w) {
        composer = w;
        writeText(w, "Тема", "Текст");
        click(w->Button1);
    });
    driver.thenAs<TWSendOneSMS>([&](TWSendOneSMS *s) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !s->Working() && s->BSend->isEnabled() && s->BalanceKnown(); }, 10000));
        EXPECT_FALSE(s->PriceKnown());
        cost = s->LCost->text();
        click(s->BSend);
        EXPECT_FALSE(s->Working());
        click(s->BCancel);
        // The composer stays open after a send window closed without a
        // send; it is closed once the send window has gone.
        QTimer::singleShot(0, composer, [c = composer] { c->reject(); });
    });
    pressSms();
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_EQ(cost, QString("Общая стоимость рассылки: неизвестна — СМС-шлюз ответил ошибкой HTTP (адрес 127.0.0.1:%1)")
                        .arg(gw.port));
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(responder.shown[0].text.startsWith("Стоимость рассылки неизвестна"));
    EXPECT_EQ(operations().count("SEND"), 0);
    EXPECT_EQ(count("select count(*) from WORK"), 0);
}

// The send window closed by Escape without a send, idle or while the price
// is asked (the stop question answered "Да"), gives the composer back with
// "Подготовить к отправке" enabled and the text kept.
TEST_F(SmsWindows, ComposerIsReadyAgainAfterTheSendWindowClosesWithoutASend)
{
    addClient("Alpha", "89161234567");
    reopen();
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "while the price is asked" : "idle");
        smspeer::configure(login, busy ? QJsonObject{{"delay_ms", 3000}, {"delay_ops", QJsonArray{"GETPRICE"}}}
                                       : QJsonObject{});
        responder.clear();
        responder.defaultAnswer = dlg::Answer::Yes;
        qztest::ModalDriver driver;
        TSendSMSForm *composer = nullptr;
        bool againEnabled = false;
        QString textKept;
        compose(driver, [&](TSendSMSForm *w) {
            composer = w;
            writeText(w, "Тема", "Текст");
            click(w->Button1);
        });
        driver.thenAs<TWSendOneSMS>([&](TWSendOneSMS *s) {
            if (busy)
                ASSERT_TRUE(QTest::qWaitFor([&] { return s->Working() && s->BStop->isVisible(); }, 10000));
            else
                ASSERT_TRUE(QTest::qWaitFor([&] { return !s->Working() && s->BCancel->isEnabled(); }, 10000));
            // Once the composer is the modal window again, look at it and
            // close it.
            auto *check = new QTimer(composer);
            check->setInterval(10);
            QObject::connect(check, &QTimer::timeout, composer, [&, check] {
                if (QApplication::activeModalWidget() != composer)
                    return;
                check->stop();
                check->deleteLater();
                againEnabled = composer->Button1->isEnabled();
                textKept = composer->Memo1->toPlainText();
                composer->reject();
            });
            check->start();
            QWidget *focused = QApplication::focusWidget();
            QTest::keyClick(focused && s->isAncestorOf(focused) ? focused : s, Qt::Key_Escape);
        });
        pressSms();
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
        EXPECT_TRUE(againEnabled);
        EXPECT_EQ(textKept, "Текст");
        EXPECT_EQ(responder.texts(), busy ? QStringList{"Остановить отправку?"} : QStringList{})
            << responder.texts().join("\n").toStdString();
    }
    EXPECT_EQ(operations().count("SEND"), 0);
}

// The gateway goes away between the price and "Разослать": the send says
// how many messages were not sent and names the address it could not reach.
TEST_F(SmsWindows, SendToAGatewayThatWentAwayNamesItsAddress)
{
    addClient("Alpha", "89161234567");
    reopen();
    // A loopback port that was free a moment ago: nothing listens there.
    int closedPort = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                           ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
        ::close(fd);
        ASSERT_TRUE(bound);
        closedPort = ntohs(a.sin_port);
    }
    qztest::ModalDriver driver;
    compose(driver, [&](TSendSMSForm *w) {
        writeText(w, "Тема", "Текст");
        click(w->Button1);
    });
    driver.thenAs<TWSendOneSMS>([&](TWSendOneSMS *s) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !s->Working() && s->BSend->isEnabled() && s->PriceKnown(); }, 10000));
        TSmsGatewaySettings gone = gw;
        gone.host = "127.0.0.1";
        gone.port = closedPort;
        SetSmsGatewaySettingsOverride(&gone);
        click(s->BSend);
    });
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) { h->close(); });
    pressSms();
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 30000));
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(responder.shown[0].text, QStringLiteral("Не отправлено сообщений: 1 из 1\rСМС-шлюз отклонил соединение "
                                                      "(адрес 127.0.0.1:%1)")
                                           .arg(closedPort));
    EXPECT_EQ(operations().count("SEND"), 0);
}

// While the send window waits for the gateway nothing covers it: "Стоп"
// takes a real click during the price request, the send shows its real
// counts, and a history refresh whose answer names a message the campaign
// does not have says so.
TEST_F(SmsWindows, SendWindowStaysWithinReachWhileTheGatewayWaits)
{
    addClient("Alpha", "89161234567");
    addClient("Beta", "89162222222");
    reopen();
    smspeer::configure(login, {{"delay_ms", 3000}, {"delay_ops", QJsonArray{"GETPRICE", "SEND"}}});
    qztest::ModalDriver driver;
    bool progressShown = true, stopUnder = false;
    QString cost, sendProgress, refreshMessage;
    compose(driver, [&](TSendSMSForm *w) {
        writeText(w, "Тема", "Текст");
        click(w->Button1);
    });
    driver.thenAs<TWSendOneSMS>([&](TWSendOneSMS *s) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return s->Working() && s->BStop->isVisible(); }, 10000));
        progressShown = ProgressGeneralFrm && ProgressGeneralFrm->isVisible();
        const QPoint at = s->BStop->mapToGlobal(s->BStop->rect().center());
        stopUnder = QApplication::widgetAt(at) == s->BStop;
        click(s->BStop);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !s->Working() && s->BSend->isEnabled(); }, 15000));
        cost = s->LCost->text();
        // The interrupted price is asked about (Yes); the send then shows
        // how far it is while the gateway holds it.
        click(s->BSend);
        EXPECT_TRUE(QTest::qWaitFor([&] { return s->LProgress->text().startsWith("Отправка СМС "); }, 10000));
        sendProgress = s->LProgress->text();
    });
    driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
        ASSERT_EQ(h->tblsms->recordCount(), 2);
        responder.clear();
        smspeer::configure(login, {{"answers", QJsonArray{"<m id=\"ZZ_9\" sentdate=\"\" donedate=\"\" status=\"SENT\"/>"}}});
        QTest::mouseClick(h->SpeedButton1, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return h->SpeedButton1->isEnabled(); }, 10000));
        if (!responder.shown.empty())
            refreshMessage = responder.shown.back().text;
        EXPECT_EQ(h->tblsms->recordCount(), 2);
        h->close();
    });
    pressSms();
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 30000));
    EXPECT_FALSE(progressShown);
    EXPECT_TRUE(stopUnder);
    EXPECT_TRUE(cost.endsWith("\n(расчет выполнен частично)")) << cost.toStdString();
    EXPECT_EQ(sendProgress, "Отправка СМС 0 из 2");
    EXPECT_EQ(refreshMessage, "Ответ шлюза содержит неизвестный номер сообщения: ZZ_9");
    EXPECT_EQ(count("select count(*) from SMS where STATUS = 2"), 2);
}

// The program ends while the composer's gateway check waits for a gateway
// that holds it far beyond the end: the end of the run cuts the call off and
// is over within seconds, not at the call's time-out.
TEST_F(SmsWindows, EndOfTheProgramDoesNotWaitForAHangingGateway)
{
    addClient("Alpha", "89161234567");
    reopen();
    smspeer::configure(login, {{"hang_ms", 30000}});
    gw.timeoutMs = 60000;
    SetSmsGatewaySettingsOverride(&gw);
    qztest::ModalDriver driver;
    compose(driver, [&](TSendSMSForm *w) {
        writeText(w, "Тема", "Текст");
        click(w->Button1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return operations().contains("BALANCE"); }, 10000));
        EXPECT_TRUE(w->LGatewayWait->isVisible());
        w->reject();
    });
    pressSms();
    ASSERT_TRUE(driver.done());
    form->hide();
    QElapsedTimer t;
    t.start();
    ShutDown();
    EXPECT_LT(t.elapsed(), 5000);
    QTest::qWait(100);  // whatever the cut-off call posted runs here
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(operations(), QStringList{"BALANCE"});
}

// The gateway's address and port are set on the SMS page of the settings
// window and kept in qz.ini, where the engine reads them.
TEST_F(SmsWindows, GatewayAddressOnTheSettingsPage)
{
    auto retype = [](QLineEdit *e, const QString &text) {
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        typeText(e, text);
    };
    auto openSms = [&](std::function<void(TOptionsSendForm *)> fn) {
        qztest::ModalDriver driver;
        driver.thenAs<TOptionsSendForm>([fn](TOptionsSendForm *w) {
            fn(w);
            if (w->isVisible())
                w->reject();
        });
        form->action("Config_SMS")->trigger();
        EXPECT_TRUE(driver.done());
    };
    openSms([&](TOptionsSendForm *w) {
        EXPECT_EQ(w->PageControl1->currentWidget(), w->TabSheet_SMS);
        EXPECT_EQ(w->Edit_smsGateway->text(), "");
        EXPECT_EQ(w->Edit_smsGatewayPort->text(), "80");
        retype(w->Edit_threads, "5");
        retype(w->Edit_smsGateway, "sms.example.ru/xml.php");
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        EXPECT_TRUE(w->isVisible());  // refused: not a host
        retype(w->Edit_smsGateway, "sms.example.ru");
        retype(w->Edit_smsGatewayPort, "8080");
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        EXPECT_FALSE(w->isVisible());
    });
    ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(responder.shown[0].text.startsWith("Адрес СМС-шлюза"));
    EXPECT_EQ(iniRead("SMS", "Gateway"), "sms.example.ru");
    EXPECT_EQ(iniRead("SMS", "GatewayPort"), "8080");
    SetSmsGatewaySettingsOverride(nullptr);
    const TSmsGatewaySettings read = SmsGatewaySettings();
    SetSmsGatewaySettingsOverride(&gw);
    EXPECT_EQ(read.host, "sms.example.ru");
    EXPECT_EQ(read.port, 8080);
    FreeOptionsSendForm();
    openSms([&](TOptionsSendForm *w) {
        EXPECT_EQ(w->Edit_smsGateway->text(), "sms.example.ru");
        EXPECT_EQ(w->Edit_smsGatewayPort->text(), "8080");
        // A port typed into the address: one that is no port is refused...
        responder.clear();
        retype(w->Edit_smsGateway, "127.0.0.1:gw");
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        EXPECT_TRUE(w->isVisible());
        ASSERT_EQ(responder.shown.size(), 1u) << responder.texts().join("\n").toStdString();
        EXPECT_TRUE(responder.shown[0].text.startsWith("Адрес СМС-шлюза указывается без порта"));
        // ...a port goes to its own field.
        retype(w->Edit_smsGateway, "127.0.0.1:26210");
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(w->Edit_smsGateway->text(), "127.0.0.1");
        EXPECT_EQ(w->Edit_smsGatewayPort->text(), "26210");
    });
    EXPECT_EQ(iniRead("SMS", "Gateway"), "127.0.0.1");
    EXPECT_EQ(iniRead("SMS", "GatewayPort"), "26210");
    // An address kept with its port by an earlier version is read as both.
    iniWrite("SMS", "Gateway", "127.0.0.1:26211");
    SetSmsGatewaySettingsOverride(nullptr);
    const TSmsGatewaySettings kept = SmsGatewaySettings();
    SetSmsGatewaySettingsOverride(&gw);
    EXPECT_EQ(kept.host, "127.0.0.1");
    EXPECT_EQ(kept.port, 26211);
    EXPECT_EQ(kept.probeHost, "127.0.0.1");

    // The forms of an address with and without a port.
    struct Split {
        QString typed, host, port;
        bool ok;
    };
    const Split splits[] = {
        {"sms.example.ru", "sms.example.ru", "", true},  {"sms.example.ru:8080", "sms.example.ru", "8080", true},
        {"::1", "::1", "", true},                        {"[::1]:8443", "::1", "8443", true},
        {"[fe80::1]", "fe80::1", "", true},              {"host:0", "", "", false},
        {"host:65536", "", "", false},                   {"host:", "", "", false},
        {":80", "", "", false},                          {"host:+80", "", "", false},
    };
    for (const Split &c : splits) {
        QString address = c.typed, port;
        EXPECT_EQ(SplitSmsGatewayPort(address, port), c.ok) << c.typed.toStdString();
        if (c.ok) {
            EXPECT_EQ(address, c.host) << c.typed.toStdString();
            EXPECT_EQ(port, c.port) << c.typed.toStdString();
        }
    }
}

// The part counter at its bounds, typed into the editor.
TEST_F(SmsWindows, PartCounterBounds)
{
    addClient("Alpha", "89161234567");
    reopen();
    struct Case {
        QString before;  // set first
        QString typed;   // then typed
        QString parts;
        int length;      // characters left in the editor
        bool message;
    };
    const QString cyr = QString(69, QChar(0x0416));
    const Case cases[] = {
        {cyr, "Ж", "1/0", 70, false},
        {cyr + "Ж", "Ж", "2/63", 71, false},
        {QString(159, 'a'), "a", "1/0", 160, false},
        {QString(160, 'a'), "a", "2/152", 161, false},
        {QString(772, 'a'), "a", "6/152", 773, false},
        {QString(924, 'a'), "a", "6/0", 925, false},
        {QString(925, 'a'), "a", "6/0", 925, true},
        {QString(401, QChar(0x0416)), "Ж", "6/0", 402, false},
        {QString(402, QChar(0x0416)), "Ж", "6/0", 402, true},
        {QString(69, 'a'), "ё", "1/0", 70, false},
        {QString(69, 'a'), "№", "1/0", 70, false},
        {"ab", "\ncd", "1/154", 5, false},
        {"a", QString(), "1/159", 1, false},
    };
    qztest::ModalDriver driver;
    compose(driver, [&](TSendSMSForm *w) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.parts.toStdString() + " " + std::to_string(c.length));
            responder.clear();
            w->Memo1->setPlainText(c.before);
            w->Memo1->setFocus();
            w->Memo1->moveCursor(QTextCursor::End);
            typeText(w->Memo1, c.typed);
            EXPECT_EQ(w->NumParts->text(), c.parts);
            EXPECT_EQ(w->Memo1->toPlainText().size(), c.length);
            EXPECT_EQ(responder.shown.size(), c.message ? 1u : 0u);
            if (c.message && !responder.shown.empty()) {
                EXPECT_EQ(responder.shown[0].text, "Превышена максильно допустимая длина сообщения!");
            }
        }
        w->Memo1->clear();
        EXPECT_EQ(w->NumParts->text(), "0/0");
        w->reject();
    });
    // Opened here from the menu "Задачи".
    QAction *menuItem = form->action("SMS1");
    ASSERT_TRUE(menuItem && menuItem->isEnabled());
    EXPECT_EQ(menuItem->text(), QString::fromUtf8("Выполнить SMS-рассылку"));
    menuItem->trigger();
    EXPECT_TRUE(driver.done());
}

// A change that would take the text over the limit (a token inserted, a
// letter typed, a paste, a file opened) is refused with the length message:
// the text and the cursor stay as they were before it, and the next change
// within the limit is taken.
TEST_F(SmsWindows, ComposerRefusesAChangeOverTheLimitAndKeepsTheText)
{
    addClient("Alpha", "89161234567");
    reopen();
    const QString path = folder + "/long.sms";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(SmsFileBytes("Длинная", QString(926, 'x')));
    }
    TSendSMSForm::AskOpenPath = [&](const QString &) { return path; };
    const QString latin = QString(700, 'a'), cyrillic = QString(400, QChar(0x0416));
    struct Case {
        const char *what;
        QString text;
        int anchor, position;  // the cursor before the change
        std::function<void(TSendSMSForm *)> change;
    };
    const Case cases[] = {
        {"token into a Latin text", latin, 700, 700, [](TSendSMSForm *w) { click(w->SpeedButton_name); }},
        {"Cyrillic letter in the middle", latin, 300, 300, [](TSendSMSForm *w) { typeText(w->Memo1, "ж"); }},
        {"Latin letter at the limit", QString(925, 'a'), 10, 10, [](TSendSMSForm *w) { typeText(w->Memo1, "b"); }},
        {"paste over a selection", cyrillic, 20, 10,
         [](TSendSMSForm *w) {
             QApplication::clipboard()->setText(QString(13, QChar(0x0411)));
             QTest::keyClick(w->Memo1, Qt::Key_V, Qt::ControlModifier);
         }},
        {"file too long", latin, 5, 5, [](TSendSMSForm *w) { click(w->Button_open); }},
    };
    qztest::ModalDriver driver;
    compose(driver, [&](TSendSMSForm *w) {
        w->EditSubject->setText("Тема");
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            w->Memo1->setPlainText(c.text);
            QTextCursor tc = w->Memo1->textCursor();
            tc.setPosition(c.anchor);
            tc.setPosition(c.position, QTextCursor::KeepAnchor);
            w->Memo1->setTextCursor(tc);
            w->Memo1->setFocus();
            const QString parts = w->NumParts->text();
            responder.clear();
            c.change(w);
            EXPECT_EQ(responder.texts(), QStringList{"Превышена максильно допустимая длина сообщения!"});
            EXPECT_EQ(w->Memo1->toPlainText(), c.text);
            EXPECT_EQ(w->Memo1->textCursor().anchor(), c.anchor);
            EXPECT_EQ(w->Memo1->textCursor().position(), c.position);
            EXPECT_EQ(w->NumParts->text(), parts);
            EXPECT_EQ(w->EditSubject->text(), "Тема");
        }
        // Typing goes on where the cursor stood.
        w->Memo1->setFocus();
        responder.clear();
        typeText(w->Memo1, "b");
        EXPECT_TRUE(responder.shown.empty());
        EXPECT_EQ(w->Memo1->toPlainText(), "aaaaab" + QString(695, 'a'));
        EXPECT_EQ(w->NumParts->text(), "5/71");
        w->reject();
    });
    pressSms();
    EXPECT_TRUE(driver.done());
    TSendSMSForm::AskOpenPath = nullptr;
}

// ".sms" files in Windows-1251, the proposed name, and the recipients
// column remembered; no column, no preparation.
TEST_F(SmsWindows, FilesAndRecipientsColumn)
{
    addClient("Alpha", "89161234567");
    reopen();
    const QString path = folder + "/msg.sms";
    QString proposed;
    TSendSMSForm::AskSavePath = [&](const QString &, const QString &name) {
        proposed = name;
        return path;
    };
    TSendSMSForm::AskOpenPath = [&](const QString &) { return path; };
    qztest::ModalDriver driver;
    compose(driver, [&](TSendSMSForm *w) {
        writeText(w, "<Весна>: 1/2\\", "Строка один\nСтрока два");
        click(w->Button_save);
        w->EditSubject->clear();
        w->Memo1->clear();
        click(w->Button_open);
        EXPECT_EQ(w->EditSubject->text(), "<Весна>: 1/2\\");
        EXPECT_EQ(w->Memo1->toPlainText(), "Строка один\nСтрока два");
        w->ComboBox1->setCurrentIndex(-1);
        EXPECT_FALSE(w->Button1->isEnabled());
        w->reject();
    });
    pressSms();
    EXPECT_TRUE(driver.done());
    TSendSMSForm::AskSavePath = nullptr;
    TSendSMSForm::AskOpenPath = nullptr;
    EXPECT_EQ(proposed, "(Весна) 12" + QDate::currentDate().toString(" dd.MM.yyyy") + ".sms");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_EQ(bytes, toCp1251("Тема сообщения: <Весна>: 1/2\\\r\n\r\nСтрока один\r\nСтрока два\r\n"));
    EXPECT_EQ(iniRead("SMS", "To"), "PHONE");
}

// A SEND the gateway holds far beyond its answer: "Стоп", and "Да" to the
// close's "Остановить отправку?", cut the call off (the gateway would have
// answered with success half a minute later), the window closes itself, the
// message is of unknown fate and said so, and the history shows its state
// whole at the window's first size, with a hint.
TEST_F(SmsWindows, StopAndYesCutOffAHangingSend)
{
    addClient("Alpha", "89161234567");
    reopen();
    gw.timeoutMs = 60000;
    SetSmsGatewaySettingsOverride(&gw);
    for (const bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "close, Да" : "Стоп");
        smspeer::configure(login, {{"delay_ms", 30000}, {"delay_ops", QJsonArray{"SEND"}}});
        responder.clear();
        responder.defaultAnswer = dlg::Answer::Yes;
        qztest::ModalDriver driver;
        QString state, hint;
        bool stateWhole = false;
        compose(driver, [&](TSendSMSForm *w) {
            writeText(w, "Тема", "Текст");
            click(w->Button1);
        });
        driver.thenAs<TWSendOneSMS>([&](TWSendOneSMS *s) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !s->Working() && s->BSend->isEnabled() && s->PriceKnown(); },
                                        10000));
            click(s->BSend);
            ASSERT_TRUE(QTest::qWaitFor([&] { return operations().contains("SEND"); }, 10000));
            if (byClose)
                s->close();  // the window stays and asks; "Да"
            else
                click(s->BStop);
            // While the cut-off call ends, the window says it is stopping,
            // "Стоп" done with (the progress tick must not bring the count
            // back), whichever way the stop came.
            const QString said = s->LProgress->text();
            EXPECT_TRUE(said == "Остановка отправки СМС..." || said == "Сохранение") << said.toStdString();
            for (int tick = 0; tick < 12 && s->Working(); ++tick) {
                if (s->BStop->isEnabled())
                    ADD_FAILURE() << "Стоп enabled after the stop";
                QTest::qWait(100);
                if (s->Working() && s->LProgress->text().startsWith("Отправка СМС"))
                    ADD_FAILURE() << s->LProgress->text().toStdString();
            }
            EXPECT_TRUE(s->isVisible());
        });
        driver.thenAs<TwSmsManager>([&](TwSmsManager *h) {
            ASSERT_EQ(h->tblsms->recordCount(), 1);
            QAbstractItemModel *m = h->DBGrid2->model();
            for (int c = 0; c < m->columnCount(); ++c) {
                if (m->headerData(c, Qt::Horizontal).toString() != "Состояние" || h->DBGrid2->isColumnHidden(c))
                    continue;
                state = m->data(m->index(0, c)).toString();
                hint = m->data(m->index(0, c), Qt::ToolTipRole).toString();
                const int widest = h->DBGrid2->fontMetrics().horizontalAdvance("Не получилось отправить абоненту");
                stateWhole = h->DBGrid2->columnWidth(c) > widest &&
                             h->DBGrid2->columnViewportPosition(c) + h->DBGrid2->columnWidth(c) <=
                                 h->DBGrid2->viewport()->width();
            }
            h->close();
        });
        pressSms();
        // Well before the gateway's own answer.
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
        QStringList expected;
        if (byClose)
            expected << "Остановить отправку?";
        expected << "Неизвестно, отправлены ли сообщения: 1 из 1\r"
                    "Запрос передан СМС-шлюзу, но ответа нет (Запрос к СМС-шлюзу прерван по требованию пользователя).\r"
                    "Прежде чем отправлять их снова, обновите данные о доставке в истории рассылок.";
        EXPECT_EQ(responder.texts(), expected);
        EXPECT_EQ(state, "Неизвестно, отправлено ли");
        EXPECT_EQ(hint, "Неизвестно, отправлено ли\nОтвет шлюза: Запрос к СМС-шлюзу прерван по требованию пользователя");
        EXPECT_TRUE(stateWhole);
    }
    EXPECT_EQ(count("select count(*) from SMS where STATUS = 3"), 2);
    EXPECT_EQ(count("select sum(DELIVERED) from WORK"), 0);
}

// A password the settings do not keep ("Запомнить пароль" not ticked) is
// asked for when the send command needs it and serves the rest of the run;
// one the gateway refuses is asked again.
TEST_F(SmsWindows, PasswordNotRememberedIsAskedForTheRun)
{
    addClient("Alpha", "89161234567");
    reopen();
    iniWrite("Options", "SMS_Password", NotRememberedPassword);
    SmsRunPassword = QString();
    auto typePassword = [](const QString &password) {
        return [password](TSmsPasswordForm *f) {
            EXPECT_FALSE(f->BOk->isEnabled());
            f->Edit_smsPassword->setFocus();
            typeText(f->Edit_smsPassword, password);
            EXPECT_EQ(f->Edit_smsPassword->echoMode(), QLineEdit::Password);
            click(f->BOk);
        };
    };
    // A wrong one is refused and forgotten; the next try asks again and
    // goes on with the right one.
    qztest::ModalDriver driver;
    TSendSMSForm *composer = nullptr;
    QString balance;
    compose(driver, [&](TSendSMSForm *w) {
        composer = w;
        writeText(w, "Тема", "Текст");
        click(w->Button1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !responder.shown.empty(); }, 10000));
        EXPECT_EQ(responder.texts(),
                  QStringList{"Ошибка подключения к СМС-шлюзу:\rневерное имя пользователя или пароль"});
        EXPECT_TRUE(SmsRunPassword.get().isEmpty());
        responder.clear();
        click(w->Button1);
    });
    driver.thenAs<TSmsPasswordForm>(typePassword("wrong"));
    driver.thenAs<TSmsPasswordForm>(typePassword("secret"));
    driver.thenAs<TWSendOneSMS>([&](TWSendOneSMS *s) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !s->Working() && s->BCancel->isEnabled() && s->BalanceKnown(); },
                                    10000));
        balance = s->LBalance->text();
        click(s->BCancel);
        QTimer::singleShot(0, composer, [c = composer] { c->reject(); });
    });
    pressSms();
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(balance, "Баланс: 150 руб.");
    const QList<QByteArray> balances = bodies("BALANCE");
    ASSERT_GE(balances.size(), 2);
    EXPECT_TRUE(balances.front().contains("<password>wrong</password>"));
    EXPECT_TRUE(balances.back().contains("<password>secret</password>"));
    // Kept for the run only: the settings still hold no password.
    EXPECT_EQ(iniRead("Options", "SMS_Password"), NotRememberedPassword);
    EXPECT_EQ(SmsPasswordInEffect(), "secret");
    SmsRunPassword = QString();
}


// A sender of 250 characters without a blank: the composer keeps its width,
// the sender cut with the whole of it in the hint.
TEST_F(SmsWindows, LongSenderKeepsTheComposersWidth)
{
    addClient("Alpha", "89161234567");
    reopen();
    const QString sender(250, QChar(u'Ж'));
    SmsSender = sender;
    qztest::ModalDriver driver;
    compose(driver, [&](TSendSMSForm *w) {
        QApplication::processEvents();
        EXPECT_EQ(w->width(), 720);
        EXPECT_LE(w->minimumSizeHint().width(), 720);
        EXPECT_EQ(w->Label_From->text(), sender);
        EXPECT_TRUE(w->Label_From->isElided());
        EXPECT_EQ(w->Label_From->toolTip(), sender);
        w->reject();
    });
    pressSms();
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 20000));
}


// A user with viewing rights only who opens the composer writes no shared
// row: an empty message folder setting stays empty and his run takes the
// default folder.
TEST_F(SmsWindows, ReaderLeavesTheMessageFolderSettingAlone)
{
    addClient("Alpha", "89161234567");
    reopen();
    form->ExecSQLP("update OPTIONS set COPY_PATH = null", {});
    UsersPrm = 1;
    CurrentStaffId = 5;
    CurrentStaffName = QStringLiteral("Гость");
    RightReadOnly = true;
    form->ApplyRights();
    QString shownFolder;
    TSendSMSForm::AskOpenPath = [&](const QString &folder) {
        shownFolder = folder;
        return QString();
    };
    qztest::ModalDriver driver;
    compose(driver, [&](TSendSMSForm *w) {
        click(w->Button_open);
        w->reject();
    });
    pressSms();
    EXPECT_TRUE(driver.done());
    TSendSMSForm::AskOpenPath = nullptr;
    EXPECT_EQ(form->SelectString("select coalesce(COPY_PATH, '-') from OPTIONS"), "-");
    EXPECT_EQ(QDir::cleanPath(shownFolder), QDir::cleanPath(ProgramFolder() + "Messages"));
}
