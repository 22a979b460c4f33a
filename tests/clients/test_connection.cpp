// The main window over a connection that goes away: a database server
// stopped and started again under it (mode "net"), an attachment shut down
// by the server (mode "loc").  The loss is said once, the user connects
// again, and the lists work without a restart.
#include "clients_fixture.h"
#include "privateserver.h"

#include "blowfish.h"
#include "globals.h"
#include "mainform.h"
#include "serverform.h"
#include "startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using qztest::Mode;

namespace {

const QString kLossNet = QStringLiteral("Связь с сервером базы данных потеряна");
const QString kLossLoc = QStringLiteral("Связь с базой данных потеряна");

class LostConnection : public qztest::ProgramFolderTest {
protected:
    void TearDown() override
    {
        if (form) {
            form->hide();
            form.reset();
        }
        Startup = {};
        ShutDown();
        ProgramFolderTest::TearDown();
    }
    void startForm()
    {
        int code = -1;
        form.reset(StartUp(code));
        ASSERT_TRUE(form) << responder.texts().join("\n").toStdString();
        for (int id = 1; id <= 3; ++id)
            form->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, ID_STAFF, ID_CITY, ID_REGION, ID_COUNTRY, "
                           "ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL) values (?, ?, ?, 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                           {id, QStringLiteral("К%1").arg(id), QStringLiteral("Клиент %1").arg(id)});
        form->QueryClients.close();
        form->QueryClients.open();
        ASSERT_EQ(form->QueryClients.recordCount(), 3);
        responder.clear();
    }
    // A command of the user that reads the database, as the window runs
    // its commands: the error is reported by the command.
    bool userCommand()
    {
        try {
            form->SelectString("select count(*) from CLIENTS");
            return true;
        } catch (const fb::Error &e) {
            dlg::error(e.message());
            return false;
        }
    }
    int lossMessages(const QString &text)
    {
        int n = 0;
        for (const QString &t : responder.texts())
            if (t.startsWith(text))
                ++n;
        return n;
    }
    void pump(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    std::unique_ptr<TMainForm> form;
};

TEST_F(LostConnection, ServerStoppedAndStartedUnderTheOpenWindow)
{
    QZ_REQUIRE_MODE(Mode::Server);
    PrivateServer server;
    ASSERT_TRUE(server.setUp());
    ASSERT_TRUE(server.start());
    const QString dbPath = server.root + "/qz.fdb";
    ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, dbPath));
    QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
    iniWrite("Server", "Mode", "net");
    iniWrite("Server", "IP", server.host());
    iniWrite("Server", "Database", dbPath);
    iniWrite("Server", "User", qEnvironmentVariable("QZ_TEST_FB_USER"));
    CreateBlowfish();
    iniWrite("Server", "Password", Blowfish->EncryptString(qEnvironmentVariable("QZ_TEST_FB_PASSWORD")));
    FreeBlowfish();
    ASSERT_NO_FATAL_FAILURE(startForm());

    server.stop();
    // The next statements fail; the loss is said once, after the command's
    // own report, and the user declines for now.
    responder.queue(dlg::Answer::Ok);   // the command's error
    responder.queue(dlg::Answer::No);   // connect again?
    EXPECT_FALSE(userCommand());
    pump(300);
    EXPECT_FALSE(userCommand());
    EXPECT_FALSE(userCommand());
    pump(300);
    EXPECT_EQ(lossMessages(kLossNet), 1) << responder.texts().join("\n").toStdString();
    EXPECT_FALSE(form->FIB_DB.connected());
    // The restore window's reconnect shows nothing itself (the window's own
    // one message says whether connecting again worked); the menu's says
    // why it failed.
    responder.clear();
    EXPECT_FALSE(form->ReconnectDatabase(true, true));
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    responder.queue(dlg::Answer::Ok);
    EXPECT_FALSE(form->ReconnectDatabase(true));
    ASSERT_EQ(responder.shown.size(), 1u);
    EXPECT_TRUE(responder.shown[0].text.startsWith("Не удалось открыть базу данных")) << responder.shown[0].text.toStdString();
    responder.clear();

    // The server is back; the server window connects again.
    ASSERT_TRUE(server.start());
    QTimer driver;
    driver.setInterval(20);
    bool answered = false;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (ServerForm && ServerForm->isVisible() && !answered) {
            answered = true;
            ServerForm->Edit1->setText(server.host());
            ServerForm->Edit2->setText(dbPath);
            ServerForm->BitBtn1->click();
        }
    });
    driver.start();
    EXPECT_TRUE(form->ReconnectDatabase());
    EXPECT_TRUE(answered);
    EXPECT_TRUE(form->FIB_DB.connected());
    EXPECT_TRUE(form->QueryClients.active());
    EXPECT_EQ(form->QueryClients.recordCount(), 3);
    EXPECT_TRUE(userCommand());
    EXPECT_EQ(form->SelectString("select count(*) from CLIENTS"), "3");

    // A second loss is said again, and answered yes this time.
    server.stop();
    responder.clear();
    responder.queue(dlg::Answer::Ok);
    responder.queue(dlg::Answer::Yes);
    ASSERT_TRUE(server.start());
    answered = false;
    EXPECT_FALSE(userCommand());
    for (int i = 0; i < 100 && !answered; ++i)
        pump(50);
    pump(200);
    EXPECT_EQ(lossMessages(kLossNet), 1) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(form->FIB_DB.connected());
    EXPECT_EQ(form->QueryClients.recordCount(), 3);
    driver.stop();
    form->FIB_DB.disconnect();
}

TEST_F(LostConnection, LocalAttachmentShutDownIsOpenedAgain)
{
    const QString dbPath = folder + "/qz-demo.FDB";
    ASSERT_TRUE(QFile::copy(QZ_TEMPLATE_DB, dbPath));
    QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_NO_FATAL_FAILURE(startForm());
    // A pending change on the client list is not saved while the
    // connection is gone, and not reported as saved.
    form->QueryClients.first();
    form->QueryClients.edit();
    form->QueryClients.fieldByName("NAME_SMALL").setString("Изменено");

    // Another attachment of the engine shuts this one down.
    {
        fb::Database other;
        other.setDatabaseName(dbPath);
        other.connect();
        fb::Transaction tr(other);
        fb::Query q(other, tr);
        q.setSQL("delete from mon$attachments where mon$attachment_id <> current_connection");
        q.execQuery();
        tr.commit();
        other.disconnect();
    }
    responder.queue(dlg::Answer::Ok);   // the save's error
    responder.queue(dlg::Answer::Yes);  // open the database again
    bool saved = true;
    try {
        form->QueryClients.post();
    } catch (const fb::Error &e) {
        saved = false;
        dlg::error(e.message());
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(form->QueryClients.state(), fb::DataSet::State::Edit);
    for (int i = 0; i < 60 && lossMessages(kLossLoc) == 0; ++i)
        pump(50);
    EXPECT_EQ(lossMessages(kLossLoc), 1) << responder.texts().join("\n").toStdString();
    EXPECT_TRUE(form->FIB_DB.connected());
    EXPECT_EQ(form->SelectString("select count(*) from CLIENTS where NAME_SMALL = 'К1'"), "1");
    EXPECT_EQ(form->QueryClients.recordCount(), 3);
}

}  // namespace
