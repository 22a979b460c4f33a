// A database from the template, the engine bound to it, the gateway account
// set to one of the peer's accounts.
#pragma once

#include "schema_support.h"
#include "sms_peer.h"
#include "smsengine.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// Prepares each SMS engine test: it skips when the gateway peer is absent and creates a
// QCoreApplication if there is none. It then builds a database, points SmsDatabase at it and moves
// QZ_HOME to a temporary folder before CreateBlowfish. Next it encrypts a fresh login and a fixed
// password, installs gateway settings aimed at the peer and only then calls SmsEngineStart.
// TearDown undoes this in reverse: it removes the settings override, clears SmsDatabase, drops the
// database and restores QZ_HOME. The helpers give an account on the peer, clients with ids 1..n,
// matching phone and id lists, and integer query results.
class SmsEngineDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!smspeer::available())
            GTEST_SKIP() << "SMS gateway peer not started (run ./test.sh)";
        static int argc = 1;
        static char arg0[] = "test";
        static char *argv[] = {arg0, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        db = schematest::databaseAt(qztest::Mode::Embedded, 2, "sms");
        SmsDatabase = db.get();
        // The cipher's key file is made in a program folder of the case's own,
        // not beside the test program.
        savedHome_ = qgetenv("QZ_HOME");
        // A failed ASSERT here returns from SetUp before QZ_HOME, the cipher or the engine are
        // touched.
        ASSERT_TRUE(home_.isValid());
        qputenv("QZ_HOME", QFile::encodeName(home_.path()));
        CreateBlowfish();
        login = smspeer::uniqueLogin("eng");
        SmsLogin = Blowfish->EncryptString(login);
        SmsPassword = Blowfish->EncryptString("secret");
        gw = smspeer::settings(5000);
        // The override holds the address of the member gw, so TearDown clears it first, before the
        // fixture and gw go away.
        SetSmsGatewaySettingsOverride(&gw);
        SmsEngineStart();
    }
    void TearDown() override
    {
        SetSmsGatewaySettingsOverride(nullptr);
        SmsDatabase = nullptr;
        if (db && db->FIB_DB.connected()) {
            db->FIB_DB.dropDatabase();
        }
        if (savedHome_.isNull())
            qunsetenv("QZ_HOME");
        else
            qputenv("QZ_HOME", savedHome_);
    }
    QTemporaryDir home_;
    QByteArray savedHome_;
    // An empty object configures the account with only its login, since configure adds the login
    // key itself.
    void account(QJsonObject o = {}) { smspeer::configure(login, o); }

    // n clients 1..n with phones 7900000xxxx.
    void addClients(int n)
    {
        // All n inserts run in one write transaction committed at the end, so the rows use ids
        // 1..n and must not collide with clients already in the template.
        fb::Transaction tr(db->FIB_DB, {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait"});
        tr.start();
        fb::Query q(db->FIB_DB, tr);
        q.setSQL("insert into clients (id_client, name_small) values (?, ?)");
        for (int i = 1; i <= n; ++i) {
            q.setParams({i, QStringLiteral("Клиент %1").arg(i)});
            q.execQuery();
        }
        q.close();
        tr.commit();
    }
    // The index is zero-padded to seven digits, so phone(42) gives "7900" + "0000042" =
    // "79000000042".
    static QString phone(int i) { return QStringLiteral("7900%1").arg(i, 7, 10, QLatin1Char('0')); }
    static QStringList phones(int n)
    {
        QStringList l;
        for (int i = 1; i <= n; ++i)
            l << phone(i);
        return l;
    }
    static QStringList ids(int n)
    {
        QStringList l;
        for (int i = 1; i <= n; ++i)
            l << QString::number(i);
        return l;
    }
    int count(const QString &sql, const QVariantList &params = {})
    {
        return db->SelectStringP(sql, params).toInt();
    }

    std::unique_ptr<schematest::Session> db;
    QString login;
    TSmsGatewaySettings gw;
};
