// The schema: the template database, the upgrade steps to version 18 and the
// stored procedures, views and rows that the steps leave.
#include "schema_support.h"

#include "dialogs.h"
#include "globals.h"
#include "schemaupgrade.h"
#include "trace.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using qztest::Mode;
using namespace schematest;

namespace {

#define EXPECT_CURRENT_SCHEMA(session)                                                                      \
    do {                                                                                                    \
        const std::string diff = schemaDiff(schemaMetadata(session), expectedSchema(QZ_SCHEMA_EXPECTED)); \
        EXPECT_TRUE(diff.empty()) << "schema differs from schema_v18.txt:\n" << diff;                       \
    } while (0)

void setVersion(DbSession &s, int v)
{
    s.ExecSQLP(QStringLiteral("update BD_VERSION set VERSION = ? where ID = 1"), {v});
}

// Selectable procedures that write run on the write transaction.
QString callWriting(DbSession &s, const QString &sql, const QVariantList &params = {})
{
    std::lock_guard lock(s.FIB_DB.mutex());
    auto q = s.NewWriteQuery();
    q->setSQL(sql);
    if (!params.isEmpty())
        q->setParams(params);
    q->execQuery();
    const QString result = q->eof() ? QString() : q->field(0).asString();
    q->close();
    s.WriteTransaction.commit();
    return result;
}

bool tableExists(DbSession &s, const QString &name)
{
    return !s.SelectStringP(QStringLiteral("select 1 from rdb$relations where rdb$relation_name = ?"), {name}).isEmpty();
}

QStringList g_traced;
void captureTrace(const QString &text, const char *, int, const void *)
{
    g_traced << text;
}

bool columnHas(DbSession &s, const QString &table, const QString &column)
{
    return !s.SelectStringP(QStringLiteral("select 1 from rdb$relation_fields where rdb$relation_name = ? and "
                                           "rdb$field_name = ?"),
                            {table, column})
                .isEmpty();
}

}  // namespace

// ---------------------------------------------------------------------------
// The template, opened for the first time, reaches the current schema.

class SchemaUpgrade : public ::testing::TestWithParam<Mode> {};

TEST_P(SchemaUpgrade, TemplateReachesCurrentSchemaAtFirstConnect)
{
    QZ_REQUIRE_MODE(GetParam());
    const QString path = copyTemplate("tmpl");
    {
        Session raw;
        raw.open(GetParam(), path, false);
        EXPECT_EQ(schemaVersion(raw), 2);
    }
    dlg::ScriptedResponder responder;
    Session s;
    s.open(GetParam(), path, true);
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(schemaVersion(s), kCurrentSchemaVersion);
    // The date of the last step, written as a date value.
    EXPECT_EQ(s.SelectRow(QStringLiteral("select DATE_VERSION from BD_VERSION where ID = 1")).toDate(),
              QDate::currentDate());
    EXPECT_CURRENT_SCHEMA(s);
}

INSTANTIATE_TEST_SUITE_P(Modes, SchemaUpgrade, QZ_BOTH_MODES, qztest::ModeParamName());

// ---------------------------------------------------------------------------
// Older databases reach the same schema as the template does.

struct OlderDatabase {
    const char *name;
    int version;
    bool stoppedStep17;  // left as a failed run of the old step 17 leaves it
    int edition;
};

class SchemaFromOlderVersion : public ::testing::TestWithParam<OlderDatabase> {};

TEST_P(SchemaFromOlderVersion, ReachesTheCurrentSchema)
{
    const OlderDatabase &p = GetParam();
    QString path;
    {
        auto s = databaseAt(Mode::Embedded, p.version, "older", &path);
        ASSERT_EQ(schemaVersion(*s), p.version);
        // Data that the steps must carry along.
        s->ExecSQLP(QStringLiteral("insert into TYPES (ID_TYPE, TYPE) values (2, ?)"), {QStringLiteral("Производство")});
        // Rows without a name: TYPE allows any number of NULLs.
        s->ExecSQLP(QStringLiteral("insert into TYPES (ID_TYPE, TYPE) values (3, null)"), {});
        s->ExecSQLP(QStringLiteral("insert into TYPES (ID_TYPE, TYPE) values (4, null)"), {});
        s->ExecSQLP(QStringLiteral("insert into CLIENTS (ID_CLIENT, NAME, INN) values (10, ?, 7701234567)"),
                    {QStringLiteral("ООО Ромашка")});
        if (p.stoppedStep17) {
            // The old step 17 created the address lists with row 1 and then
            // failed on adding TYPES.TYPE2 NOT NULL; the version stayed 17.
            for (const char *t : {"OKRUG", "DISTRICT", "METRO"}) {
                const QString n = QString::fromLatin1(t);
                s->ExecDDL(QStringLiteral("CREATE TABLE %1 (ID_%1 PK_KEY_DOMAIN, %1 VARCHAR(%2) NOT NULL, "
                                          "CONSTRAINT PK_%1 PRIMARY KEY (ID_%1))")
                               .arg(n)
                               .arg(n == "METRO" ? 255 : 512));
                s->ExecDDL("CREATE GENERATOR SEQ_" + n);
                s->SelectString("SELECT NEXT VALUE FOR SEQ_" + n + " FROM RDB$DATABASE");
                s->ExecSQLP("insert into " + n + " values (1, ?)", {QStringLiteral("нет информации")});
            }
            // (Last on this connection: the refused change stays in its
            // metadata cache.)
            EXPECT_THROW(s->ExecDDL(QStringLiteral("ALTER TABLE TYPES ADD TYPE2 varchar(512) not null")), fb::Error);
        }
    }
    const int savedEdition = CustomerEdition;
    CustomerEdition = p.edition;
    dlg::ScriptedResponder responder;
    Session s;
    s.open(Mode::Embedded, path, true);
    CustomerEdition = savedEdition;

    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(schemaVersion(s), kCurrentSchemaVersion);
    EXPECT_CURRENT_SCHEMA(s);

    // Step 17 filled the second type name from the first one and gave the
    // client the no-information rows of the new lookups.
    EXPECT_EQ(s.SelectString(QStringLiteral("select count(*) from TYPES where TYPE is not null and TYPE2 is distinct "
                                            "from TYPE")),
              "0");
    EXPECT_EQ(s.SelectString(QStringLiteral("select list(TYPE2, '|') from (select TYPE2 from TYPES where TYPE is null "
                                            "order by ID_TYPE)")),
              QStringLiteral("Вид деятельности 3|Вид деятельности 4"));
    EXPECT_EQ(s.SelectString(QStringLiteral("select TYPE2 from TYPES where ID_TYPE = 2")), QStringLiteral("Производство"));
    EXPECT_EQ(s.SelectRow(QStringLiteral("select U_ID_CITY, U_ID_OKRUG, U_ID_DISTRICT, U_ID_METRO, ID_OKRUG, ID_DISTRICT, "
                                         "ID_METRO from CLIENTS where ID_CLIENT = 10")),
              QVariant(QVariantList{1, 1, 1, 1, 1, 1, 1}));
    // The address lists hold row 1 once, and the first new row gets id 2.
    for (const char *t : {"OKRUG", "DISTRICT", "METRO"}) {
        const QString n = QString::fromLatin1(t);
        EXPECT_EQ(s.SelectString("select count(*) from " + n + " where ID_" + n + " = 1"), "1") << t;
        EXPECT_EQ(s.SelectString("select NEXT VALUE FOR SEQ_" + n + " from RDB$DATABASE"), "2") << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, SchemaFromOlderVersion,
                         ::testing::Values(OlderDatabase{"At5", 5, false, 0},
                                           OlderDatabase{"At5PurchaseOrderEdition", 5, false, 2},
                                           OlderDatabase{"At17", 17, false, 0},
                                           OlderDatabase{"At17AfterFailedOldStep", 17, true, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The driver and the steps, one at a time.

TEST(SchemaSteps, StepValuesWithoutAStepDoNothing)
{
    auto s = databaseAt(Mode::Embedded, 5, "nostep");
    const QStringList before = schemaMetadata(*s);
    dlg::ScriptedResponder responder;
    for (int v : {0, 1, 5, 18, 19, 20, 21})
        UpgradeSchemaStep(*s, v);
    EXPECT_TRUE(responder.shown.empty());
    EXPECT_EQ(schemaVersion(*s), 5);
    EXPECT_EQ(schemaMetadata(*s), before);
    // The step from 6 serves a database at 5 and writes 7.
    UpgradeSchemaStep(*s, 6);
    EXPECT_EQ(schemaVersion(*s), 7);
    EXPECT_TRUE(responder.shown.empty());
}

// A failed step stops the upgrade: a later step would write a version past
// the one that failed, and the failed step would never run again.
TEST(SchemaSteps, FailedStepIsReportedAndTheUpgradeStopsThere)
{
    QString path;
    {
        auto s = databaseAt(Mode::Embedded, 2, "failstep", &path);
        ASSERT_TRUE(UpgradeSchemaStep(*s, 2));
        // A view over the old text column keeps the step from 3 from
        // dropping it.
        s->ExecDDL(QStringLiteral("CREATE VIEW V_BLOCKER AS SELECT TIME_NEED FROM TASKS"));
    }
    {
        dlg::ScriptedResponder responder;
        Session s;
        s.open(Mode::Embedded, path, true);
        EXPECT_EQ(responder.texts(),
                  QStringList{QStringLiteral("Возникла ошибка при изменении структуры базы данных (до версии 4)")});
        ASSERT_FALSE(responder.shown.empty());
        EXPECT_EQ(responder.shown.front().kind, dlg::Kind::Error);
        EXPECT_EQ(schemaVersion(s), 3);
        // No later step ran.
        EXPECT_TRUE(s.SelectString(QStringLiteral("select STATUS from TASK_STATUS where ID_STATUS = 5")).isEmpty());
        s.ExecDDL(QStringLiteral("DROP VIEW V_BLOCKER"));
    }
    // Repaired, the next connect finishes the step and the rest.
    dlg::ScriptedResponder responder;
    Session s;
    s.open(Mode::Embedded, path, true);
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(schemaVersion(s), kCurrentSchemaVersion);
    EXPECT_CURRENT_SCHEMA(s);
}

// A step cut by a lost connection (the server stopped, the attachment shut
// down) is no failed step: it is said as a lost connection, with no restore
// advice (each statement is committed and passed over when run again), and
// the next connect does go on to the current version.  In both modes.
TEST(SchemaSteps, StepCutByALostConnectionIsSaidAsSuchAndTheNextConnectGoesOn)
{
    for (const Mode mode : {Mode::Embedded, Mode::Server}) {
        if (mode == Mode::Server && !qztest::serverAvailable())
            continue;
        SCOPED_TRACE(mode == Mode::Server ? "server" : "embedded");
        QString path;
        auto s = databaseAt(mode, 2, "loststep", &path);
        const QString next = QStringLiteral("Работать с этой базой данных нельзя, программа будет закрыта.");
        s->upgradeNextNote = next;
        s->upgradeFailureNote = next + QStringLiteral(" Восстановите из неё базу данных на сервере (программой gbak "
                                                      "с ключом -c).");
        // Another attachment shuts this one down: the next statement of the
        // step finds its connection gone.
        {
            fb::Database other;
            qztest::configure(other, mode, path);
            other.connect();
            fb::Transaction tr(other);
            fb::Query q(other, tr);
            q.setSQL("delete from mon$attachments where mon$attachment_id <> current_connection");
            q.execQuery();
            tr.commit();
            other.disconnect();
        }
        dlg::ScriptedResponder responder;
        EXPECT_FALSE(UpgradeSchemaStep(*s, 2));
        EXPECT_EQ(responder.texts(),
                  QStringList{UpgradeConnectionLostText(3, mode == Mode::Server) + QStringLiteral("\n\n") + next});
        ASSERT_FALSE(responder.texts().isEmpty());
        EXPECT_TRUE(responder.texts()[0].startsWith(mode == Mode::Server ? "Связь с сервером базы данных потеряна"
                                                                          : "Связь с базой данных потеряна"));
        EXPECT_FALSE(responder.texts()[0].contains("gbak"));
        s->FIB_DB.abandon();
        s.reset();
        responder.clear();
        Session again;
        again.open(mode, path, true);
        EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(schemaVersion(again), kCurrentSchemaVersion);
    }
}

// Mode "net": the connection lost while the way back is made (the backup on
// the server before the first step): the upgrade does not start, and the
// message says in Russian that the connection was lost, with no English
// server text and no blame on the backup folder.
TEST(SchemaSteps, ConnectionLostBeforeTheServerBackupIsSaidAsSuch)
{
    QZ_REQUIRE_MODE(Mode::Server);
    const QString path = copyTemplate("lostbackup");
    Session s;
    qztest::configure(s.FIB_DB, Mode::Server, path);
    const QString next = QStringLiteral("Работать с этой базой данных нельзя, программа будет закрыта.");
    UpgradeWayBack wayBack;
    wayBack.prepare(s, true, next);
    ASSERT_TRUE(s.beforeUpgrade);
    auto backUp = s.beforeUpgrade;
    s.beforeUpgrade = [&](int version) {
        fb::Database other;
        qztest::configure(other, Mode::Server, path);
        other.connect();
        fb::Transaction tr(other);
        fb::Query q(other, tr);
        q.setSQL("delete from mon$attachments where mon$attachment_id <> current_connection");
        q.execQuery();
        tr.commit();
        other.disconnect();
        return backUp(version);
    };
    dlg::ScriptedResponder responder;
    EXPECT_NO_THROW(s.FIB_DB.connect());
    EXPECT_TRUE(s.schemaUpgradeFailed);
    ASSERT_EQ(responder.texts().size(), 1u) << responder.texts().join("\n").toStdString();
    const QString text = responder.texts()[0];
    EXPECT_TRUE(text.contains(QStringLiteral("Сделать копию не удалось: связь с сервером базы данных потеряна")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(next)) << text.toStdString();
    for (const char *other : {"connection", "error", "shutdown", "Сообщение сервера"})
        EXPECT_FALSE(text.contains(QString::fromUtf8(other), Qt::CaseInsensitive)) << other;
    s.FIB_DB.abandon();
    Session raw;
    raw.open(Mode::Server, path, false);
    EXPECT_EQ(schemaVersion(raw), 2);
}

namespace {

QStringList traced;

void keepTrace(const QString &text, const char *, int, const void *)
{
    traced << text;
}

}  // namespace

// Mode "net": the backup before the first step goes only where the server
// can write it, and the server is never handed a backup job it can be seen
// to fail (a failing service job may take the server down).  Before the
// file functions are declared (version 2) it goes beside the database, at
// a name of the run's own;
// once they are, into the backup folder, made first.  A backup folder that
// cannot be made, or a folder or a link (dangling, or to a file) in the
// backup's place, stops the upgrade before any job with a Russian reason,
// the database as it was and a linked file untouched.
TEST(SchemaSteps, ServerBackupBeforeTheUpgradeGoesOnlyWhereItCanBeWritten)
{
    QZ_REQUIRE_MODE(Mode::Server);
    enum Obstacle { None, FileForTheFolder, FolderForTheBackup, DanglingLinkForTheBackup, LinkForTheBackup };
    const struct {
        int version;
        Obstacle obstacle;
        const char *refusal;  // nullptr: the backup is made
    } cases[] = {
        {2, None, nullptr},
        {3, None, nullptr},
        {3, FileForTheFolder, "Сделать копию не удалось: сервер не может создать папку %1 или записать в неё файл"},
        {3, FolderForTheBackup, "Сделать копию не удалось: на месте файла резервной копии %2 в папке %1 на сервере уже "
                                "есть папка или файл, который нельзя заменить"},
        {3, DanglingLinkForTheBackup, "Сделать копию не удалось: на месте файла резервной копии %2 в папке %1 на "
                                      "сервере уже есть папка или файл, который нельзя заменить"},
        {3, LinkForTheBackup, "Сделать копию не удалось: на месте файла резервной копии %2 в папке %1 на сервере уже "
                              "есть папка или файл, который нельзя заменить"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", obstacle " << c.obstacle);
        QString path;
        databaseAt(Mode::Server, c.version, "waybackplace", &path).reset();
        const QString folder = QFileInfo(path).absolutePath(), stem = QFileInfo(path).completeBaseName();
        const QString backupFolder = folder + "/" + stem + "_BackUp", name = stem + "-before-upgrade.gbk";
        if (c.obstacle == FileForTheFolder) {
            QFile f(backupFolder);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        } else if (c.obstacle == FolderForTheBackup) {
            ASSERT_TRUE(QDir().mkpath(backupFolder + "/" + name));
        } else if (c.obstacle == DanglingLinkForTheBackup || c.obstacle == LinkForTheBackup) {
            ASSERT_TRUE(QDir().mkpath(backupFolder));
            QFile linked(backupFolder + "/linked.txt");
            ASSERT_TRUE(linked.open(QIODevice::WriteOnly));
            linked.write("keep");
            linked.close();
            ASSERT_TRUE(QFile::link(backupFolder + (c.obstacle == LinkForTheBackup ? "/linked.txt" : "/nowhere/x.gbk"),
                                    backupFolder + "/" + name));
        }
        Session s;
        qztest::configure(s.FIB_DB, Mode::Server, path);
        UpgradeWayBack wayBack;
        wayBack.prepare(s, true, QStringLiteral("Работать с этой базой данных нельзя, программа будет закрыта."));
        dlg::ScriptedResponder responder;
        traced.clear();
        const TAssertHook saved = SetAssertHook(&keepTrace);
        EXPECT_NO_THROW(s.FIB_DB.connect());
        SetAssertHook(saved);
        const QString trace = traced.join("\n");
        // No job that failed.
        EXPECT_FALSE(trace.contains("cannot open backup file")) << trace.toStdString();
        EXPECT_FALSE(trace.contains("no backup before the upgrade in")) << trace.toStdString();
        if (!c.refusal) {
            // At version 2 beside the database, at a name of the run's own.
            const QString expected = c.version == 2 ? wayBack.file() : backupFolder + "/" + name;
            if (c.version == 2)
                EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(folder + "/" + stem) +
                                               "-before-upgrade-[0-9a-f]{32}\\.gbk$")
                                .match(expected)
                                .hasMatch())
                    << expected.toStdString();
            EXPECT_TRUE(traced.contains("database backed up before the upgrade: " + expected)) << trace.toStdString();
            EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
            EXPECT_FALSE(s.schemaUpgradeFailed);
            EXPECT_EQ(schemaVersion(s), kCurrentSchemaVersion);
            // The upgrade finished: its way back is no longer needed.
            wayBack.finish(s);
            EXPECT_FALSE(QFileInfo::exists(expected));
        } else {
            EXPECT_FALSE(trace.contains("database backed up before the upgrade")) << trace.toStdString();
            EXPECT_TRUE(s.schemaUpgradeFailed);
            ASSERT_EQ(responder.texts().size(), 1u) << responder.texts().join("\n").toStdString();
            const QString text = responder.texts()[0];
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.refusal).arg(backupFolder, name))) << text.toStdString();
            EXPECT_TRUE(text.contains("Структура базы данных не изменялась")) << text.toStdString();
            EXPECT_FALSE(text.contains("Сообщение сервера")) << text.toStdString();
            s.FIB_DB.abandon();
            Session raw;
            raw.open(Mode::Server, path, false);
            EXPECT_EQ(schemaVersion(raw), c.version);
            if (c.obstacle == DanglingLinkForTheBackup || c.obstacle == LinkForTheBackup) {
                EXPECT_TRUE(QFileInfo(backupFolder + "/" + name).isSymLink());
                QFile linked(backupFolder + "/linked.txt");
                ASSERT_TRUE(linked.open(QIODevice::ReadOnly));
                EXPECT_EQ(linked.readAll(), "keep");
            }
        }
        if (c.obstacle == FileForTheFolder)
            QFile::remove(backupFolder);
        QDir(backupFolder).removeRecursively();
    }
}

TEST(SchemaSteps, FailedStepLeavesTheVersionAndRunsAgainNextTime)
{
    auto s = databaseAt(Mode::Embedded, 16, "retry");
    // A column in the way stops the step at its second statement, after the
    // first one was committed.
    s->ExecDDL(QStringLiteral("ALTER TABLE CONTACTS ADD SMTPREPLYCODE INTEGER"));
    dlg::ScriptedResponder responder;
    UpgradeSchemaStep(*s, 16);
    EXPECT_EQ(responder.texts(), QStringList{QStringLiteral("Возникла ошибка при изменении структуры базы данных (до версии 17)")});
    EXPECT_EQ(schemaVersion(*s), 16);
    EXPECT_FALSE(tableExists(*s, "EMAILERROR"));
    // Repaired by hand, the step runs again from its first statement and
    // passes over what the first run made.
    s->ExecDDL(QStringLiteral("ALTER TABLE CONTACTS DROP SMTPREPLYCODE"));
    responder.clear();
    UpgradeSchemaStep(*s, 16);
    EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
    EXPECT_EQ(schemaVersion(*s), 17);
    EXPECT_EQ(s->SelectString(QStringLiteral("select count(*) from EMAILERROR")), "10");
}

// ---------------------------------------------------------------------------
// A step stopped after any of its statements (a signal, a power cut) runs
// again at the next connect to the same end as a step that ran through.

namespace {

// The rows the steps write, and data they change.
QStringList dataPrint(DbSession &s)
{
    QStringList out;
    for (const char *t : {"TASK_STATUS", "ORDER_STATUS", "EMAILERROR", "OKRUG", "DISTRICT", "METRO", "TYPES", "TASKS",
                          "CONTACTS", "CLIENTS"}) {
        const QString n = QString::fromLatin1(t);
        if (tableExists(s, n))
            out << n + ": " + s.SelectString("select count(*) from " + n);
    }
    for (const char *g : {"SEQ_OKRUG", "SEQ_DISTRICT", "SEQ_METRO"})
        if (!s.SelectStringP(QStringLiteral("select 1 from RDB$GENERATORS where RDB$GENERATOR_NAME = ?"),
                             {QString::fromLatin1(g)})
                 .isEmpty())
            out << QString::fromLatin1(g) + ": " + s.SelectString(QStringLiteral("select gen_id(%1, 0) from RDB$DATABASE").arg(QString::fromLatin1(g)));
    if (tableExists(s, "TASKS") && columnHas(s, "TASKS", "READED"))
        out << "unread tasks: " + s.SelectString(QStringLiteral("select count(*) from TASKS where READED is null"));
    if (columnHas(s, "CONTACTS", "DO_EMAIL"))
        out << "contacts without e-mail mark: " + s.SelectString(QStringLiteral("select count(*) from CONTACTS where DO_EMAIL is null"));
    if (columnHas(s, "TYPES", "TYPE2"))
        out << "types: " + s.SelectString(QStringLiteral("select list(TYPE2, '|') from (select TYPE2 from TYPES order by ID_TYPE)"));
    return out;
}

}  // namespace

class SchemaStepCut : public ::testing::TestWithParam<int> {};

TEST_P(SchemaStepCut, RunsAgainToTheSameEnd)
{
    const int step = GetParam();
    QString base;
    {
        auto s = databaseAt(Mode::Embedded, step, QStringLiteral("cut%1").arg(step), &base);
        ASSERT_EQ(schemaVersion(*s), step == 6 ? 5 : step);
        if (step == 6)
            setVersion(*s, 6);
        // Rows for the steps' updates to carry along.
        s->ExecSQLP(QStringLiteral("insert into CLIENTS (ID_CLIENT, NAME) values (10, ?)"), {QStringLiteral("ООО Ромашка")});
        s->ExecSQLP(QStringLiteral("insert into CONTACTS (ID_CONTACT, ID_CLIENT, FIO) values (20, 10, ?)"),
                    {QStringLiteral("Иванов")});
        s->ExecSQLP(QStringLiteral("insert into TYPES (ID_TYPE, TYPE) values (3, null)"), {});
        s->ExecSQLP(QStringLiteral("insert into TASKS (ID_TASK, ID_CLIENT, ID_STAFF, ID_STATUS, ID_PARENT, TASK) "
                                   "values (30, 10, 1, 3, -1, ?)"),
                    {QStringLiteral("Позвонить")});
    }
    const int statements = UpgradeStepStatementCount(step);
    ASSERT_GT(statements, 0);
    // The step run through, for comparison.
    QStringList wantSchema, wantData;
    {
        const QString whole = qztest::uniqueDbPath(QStringLiteral("whole%1").arg(step));
        ASSERT_TRUE(QFile::copy(base, whole));
        Session s;
        s.open(Mode::Embedded, whole, false);
        dlg::ScriptedResponder responder;
        ASSERT_TRUE(UpgradeSchemaStep(s, step)) << responder.texts().join("\n").toStdString();
        wantSchema = schemaMetadata(s);
        wantData = dataPrint(s);
    }
    // Every statement of the step run again after the whole step (a cut
    // just before its version was written): the schema is the same.
    {
        const QString twice = qztest::uniqueDbPath(QStringLiteral("twice%1").arg(step));
        ASSERT_TRUE(QFile::copy(base, twice));
        Session s;
        s.open(Mode::Embedded, twice, false);
        dlg::ScriptedResponder responder;
        ASSERT_TRUE(UpgradeSchemaStep(s, step)) << responder.texts().join("\n").toStdString();
        RunUpgradeStepPart(s, step, statements);
        const std::string diff = schemaDiff(schemaMetadata(s), wantSchema);
        EXPECT_TRUE(diff.empty()) << "step " << step << " run twice:\n" << diff;
        EXPECT_EQ(dataPrint(s), wantData);
    }
    // Cut after 1, 2, ... statements (at most eight points, the last one
    // after every statement but before the version).
    const int points = std::min(statements, 8);
    for (int i = 1; i <= points; ++i) {
        const int cut = statements * i / points;
        SCOPED_TRACE(QStringLiteral("step %1 cut after %2 of %3 statements").arg(step).arg(cut).arg(statements).toStdString());
        const QString path = qztest::uniqueDbPath(QStringLiteral("cut%1_%2").arg(step).arg(cut));
        ASSERT_TRUE(QFile::copy(base, path));
        {
            Session s;
            s.open(Mode::Embedded, path, false);
            RunUpgradeStepPart(s, step, cut);
            EXPECT_EQ(schemaVersion(s), step);
        }
        Session s;
        s.open(Mode::Embedded, path, false);
        dlg::ScriptedResponder responder;
        EXPECT_TRUE(UpgradeSchemaStep(s, step));
        EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(schemaVersion(s), step + 1);
        const std::string diff = schemaDiff(schemaMetadata(s), wantSchema);
        EXPECT_TRUE(diff.empty()) << diff;
        EXPECT_EQ(dataPrint(s), wantData);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, SchemaStepCut, ::testing::Values(2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17));

// A database that reached the current version before the duration
// procedures were mended gets their current bodies at its next connect;
// a current one is not touched.
TEST(SchemaSteps, EarlierDurationProceduresAreReplaced)
{
    const QString path = copyTemplate("mend");
    {
        Session s;
        s.open(Mode::Embedded, path, true);
        ASSERT_EQ(schemaVersion(s), kCurrentSchemaVersion);
        // The bodies of the earlier version: whole seconds, rounded.
        s.ExecDDL(QStringLiteral(R"(CREATE OR ALTER PROCEDURE GET_MY_TIME (BEG TIMESTAMP, ENDS TIMESTAMP)
RETURNS (RTIME VARCHAR(20))
AS
DECLARE VARIABLE TOTAL BIGINT;
BEGIN
  RTIME = NULL;
  IF (BEG IS NOT NULL AND ENDS IS NOT NULL) THEN
  BEGIN
    TOTAL = ROUND(ABS(ENDS - BEG) * 86400);
    RTIME = (TOTAL / 3600) || ':' || LPAD(MOD(TOTAL, 3600) / 60, 2, '0') || ':' || LPAD(MOD(TOTAL, 60), 2, '0');
  END
  SUSPEND;
END)"));
        s.ExecDDL(QStringLiteral(R"(CREATE OR ALTER PROCEDURE GET_MY_TIME_INTERVAL ("INTERVAL" DOUBLE PRECISION)
RETURNS (RTIME VARCHAR(20))
AS
DECLARE VARIABLE TOTAL BIGINT;
BEGIN
  RTIME = NULL;
  IF ("INTERVAL" IS NOT NULL) THEN
  BEGIN
    TOTAL = ROUND(ABS("INTERVAL") * 86400);
    RTIME = (TOTAL / 3600) || ':' || LPAD(MOD(TOTAL, 3600) / 60, 2, '0') || ':' || LPAD(MOD(TOTAL, 60), 2, '0');
  END
  SUSPEND;
END)"));
        EXPECT_EQ(s.SelectString(QStringLiteral("select RTIME from GET_MY_TIME_INTERVAL(0.08333333333333333)")), "2:00:00");
        EXPECT_EQ(s.SelectStringP(QStringLiteral("select RTIME from GET_MY_TIME_INTERVAL(?)"), {59.6 / 86400.0}), "0:01:00");
    }
    auto sourceOf = [](DbSession &s, const char *name) {
        return s.SelectStringP(QStringLiteral("select RDB$PROCEDURE_SOURCE from RDB$PROCEDURES where RDB$PROCEDURE_NAME = ?"),
                               {QString::fromLatin1(name)});
    };
    QString mended;
    {
        dlg::ScriptedResponder responder;
        Session s;
        s.open(Mode::Embedded, path, true);
        EXPECT_TRUE(responder.shown.empty()) << responder.texts().join("\n").toStdString();
        EXPECT_EQ(s.SelectStringP(QStringLiteral("select RTIME from GET_MY_TIME_INTERVAL(?)"), {59.6 / 86400.0}), "0:00:59");
        EXPECT_EQ(s.SelectStringP(QStringLiteral("select RTIME from GET_MY_TIME(cast(? as timestamp), cast(? as timestamp))"),
                                  {QStringLiteral("2024-03-01 10:00:00"), QStringLiteral("2024-03-01 11:59:59.7")}),
                  "1:59:59");
        EXPECT_FALSE(sourceOf(s, "GET_MY_TIME").contains(QStringLiteral("TOTAL")));
        EXPECT_CURRENT_SCHEMA(s);
        mended = sourceOf(s, "GET_MY_TIME");
    }
    // Current bodies are left alone: no change of the metadata at each
    // connect.
    g_traced.clear();
    const TAssertHook prev = SetAssertHook(&captureTrace);
    {
        Session s;
        s.open(Mode::Embedded, path, true);
        EXPECT_EQ(sourceOf(s, "GET_MY_TIME"), mended);
    }
    SetAssertHook(prev);
    EXPECT_FALSE(g_traced.join("\n").contains(QStringLiteral("GET_MY_TIME"))) << g_traced.join("\n").toStdString();
}

class SchemaNewerDatabase : public ::testing::TestWithParam<int> {};

TEST_P(SchemaNewerDatabase, OpensUntouched)
{
    QString path;
    {
        auto s = databaseAt(Mode::Embedded, 2, "newer", &path);
        setVersion(*s, GetParam());
    }
    dlg::ScriptedResponder responder;
    Session s;
    s.open(Mode::Embedded, path, true);
    EXPECT_TRUE(responder.shown.empty());
    EXPECT_EQ(schemaVersion(s), GetParam());
    EXPECT_FALSE(tableExists(s, "MASSMAILINGS"));  // no step ran
}

INSTANTIATE_TEST_SUITE_P(Versions, SchemaNewerDatabase, ::testing::Values(18, 19, 21, 25));

// ---------------------------------------------------------------------------
// What the current schema holds and does.

class CurrentSchema : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        path_ = copyTemplate("current");
        Session s;
        s.open(Mode::Embedded, path_, true);
    }
    void SetUp() override { s.open(Mode::Embedded, path_, false); }
    static QString path_;
    Session s;
};
QString CurrentSchema::path_;

TEST_F(CurrentSchema, ReferenceListsKeepTheirNoInformationRows)
{
    const QString none = QStringLiteral("нет информации");
    const struct {
        const char *table, *key, *name, *generator;
    } lists[] = {
        {"CITIES", "ID_CITY", "CITY", "SEQ_CITIES"},       {"REGIONS", "ID_REGION", "REGION", "SEQ_REGIONS"},
        {"TYPES", "ID_TYPE", "TYPE", "SEQ_TYPES"},         {"LEVELS", "ID_LEVEL", "NAME", "SEQ_LEVELS"},
        {"LIST1", "ID_NAME", "NAME", "SEQ_LIST1"},         {"LIST2", "ID_NAME", "NAME", "SEQ_LIST2"},
        {"LIST3", "ID_NAME", "NAME", "SEQ_LIST3"},         {"OKRUG", "ID_OKRUG", "OKRUG", "SEQ_OKRUG"},
        {"DISTRICT", "ID_DISTRICT", "DISTRICT", "SEQ_DISTRICT"}, {"METRO", "ID_METRO", "METRO", "SEQ_METRO"},
    };
    for (const auto &l : lists) {
        EXPECT_EQ(s.SelectString(QStringLiteral("select %1 from %2 where %3 = 1").arg(l.name, l.table, l.key)), none) << l.table;
        EXPECT_EQ(s.SelectString(QStringLiteral("select count(*) from %1").arg(l.table)), "1") << l.table;
        EXPECT_EQ(s.SelectString(QStringLiteral("select gen_id(%1, 0) from RDB$DATABASE").arg(l.generator)), "1") << l.table;
    }
    EXPECT_EQ(s.SelectString(QStringLiteral("select count(*) from COUNTRY where ID_COUNTRY in (1, 2)")), "2");
    EXPECT_EQ(s.SelectString(QStringLiteral("select gen_id(SEQ_COUNTRY, 0) from RDB$DATABASE")), "2");
    EXPECT_EQ(s.SelectString(QStringLiteral("select STAFF from STAFFS where ID_STAFF = 1")), QStringLiteral("Администратор"));
    EXPECT_EQ(s.SelectString(QStringLiteral("select list(ID_STATUS) from (select ID_STATUS from TASK_STATUS order by 1)")),
              "1,2,3,4,5,100");
    EXPECT_EQ(s.SelectString(QStringLiteral("select RESULT from TASK_RESULTS where ID_RESULT = 1")), QStringLiteral("задача выполнена"));
    EXPECT_EQ(s.SelectString(QStringLiteral("select STATUS from ORDER_STATUS where ID_STATUS = 1")), QStringLiteral("Хотят/Ждут"));
    EXPECT_EQ(s.SelectString(QStringLiteral("select count(*) from EMAILERROR where LANG = 'RU'")), "10");
    EXPECT_EQ(s.SelectString(QStringLiteral("select count(*) from OPTIONS")), "1");
    // The purchase-order catalogue is not seeded in the ordinary edition.
    EXPECT_EQ(s.SelectString(QStringLiteral("select count(*) from PRODUCTS")), "0");
    EXPECT_EQ(s.SelectString(QStringLiteral("select gen_id(SEQ_PRODUCTS, 0) from RDB$DATABASE")), "0");
}

TEST_F(CurrentSchema, ClientsKeepLongNumbersAndGetTheLookupDefaults)
{
    s.ExecSQLP(QStringLiteral("insert into CLIENTS (ID_CLIENT, NAME, INN) values (?, ?, ?)"),
               {501, QStringLiteral("Тест"), 123456789012.0});
    s.ExecSQLP(QStringLiteral("insert into CLIENTS (ID_CLIENT, INN) values (?, ?)"), {502, 999999999999.0});
    EXPECT_EQ(s.SelectRow(QStringLiteral("select INN from CLIENTS where ID_CLIENT = 501")).toDouble(), 123456789012.0);
    EXPECT_EQ(s.SelectRow(QStringLiteral("select INN from CLIENTS where ID_CLIENT = 502")).toDouble(), 999999999999.0);
    EXPECT_EQ(s.SelectRow(QStringLiteral("select U_ID_CITY, U_ID_OKRUG, U_ID_DISTRICT, U_ID_METRO, ID_OKRUG, ID_DISTRICT, "
                                         "ID_METRO from CLIENTS where ID_CLIENT = 501")),
              QVariant(QVariantList{1, 1, 1, 1, 1, 1, 1}));
    // The foreign keys of the address lookups refuse an unknown row.
    EXPECT_THROW(s.ExecSQLP(QStringLiteral("update CLIENTS set ID_METRO = 77 where ID_CLIENT = 501"), {}), fb::Error);
    s.ExecSQLP(QStringLiteral("delete from CLIENTS where ID_CLIENT in (501, 502)"), {});
}

TEST_F(CurrentSchema, TypeNamesAreRequiredAndUnique)
{
    EXPECT_THROW(s.ExecSQLP(QStringLiteral("insert into TYPES (ID_TYPE, TYPE) values (50, ?)"), {QStringLiteral("a")}), fb::Error);
    EXPECT_THROW(s.ExecSQLP(QStringLiteral("insert into TYPES (ID_TYPE, TYPE, TYPE2) values (50, ?, ?)"),
                            {QStringLiteral("a"), QStringLiteral("нет информации")}),
                 fb::Error);
    EXPECT_EQ(s.SelectString(QStringLiteral("select count(*) from TYPES")), "1");
}

TEST_F(CurrentSchema, DurationsAsHoursMinutesSeconds)
{
    const struct {
        const char *beg, *end, *text;
    } cases[] = {
        {"2024-03-01 10:00:00", "2024-03-01 10:00:00", "0:00:00"},
        {"2024-03-01 10:00:00", "2024-03-01 11:10:05", "1:10:05"},
        {"2024-03-01 12:00:00", "2024-03-01 10:00:00", "2:00:00"},  // order does not matter; whole hours stay whole
        {"2024-03-01 10:00:00", "2024-03-03 11:00:59", "49:00:59"},
        {"2024-03-01 10:00:00", "2024-03-01 10:09:59", "0:09:59"},
        // The seconds are rounded; a minute's rest of 59.5 s or more shows 59.
        {"2024-03-01 10:00:00", "2024-03-01 10:00:59.6", "0:00:59"},
        {"2024-03-01 10:00:00", "2024-03-01 11:59:59.7", "1:59:59"},
        {"2024-03-01 10:00:00", "2024-03-01 10:00:01.5", "0:00:02"},
        {"2024-03-01 10:00:00", "2024-03-01 10:00:01.499", "0:00:01"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(s.SelectStringP(QStringLiteral("select RTIME from GET_MY_TIME(cast(? as timestamp), cast(? as timestamp))"),
                                  {QString::fromLatin1(c.beg), QString::fromLatin1(c.end)}),
                  QString::fromLatin1(c.text))
            << c.beg << " .. " << c.end;
    EXPECT_TRUE(s.SelectRow(QStringLiteral("select RTIME from GET_MY_TIME(null, current_timestamp)")).isNull());
    EXPECT_EQ(s.SelectString(QStringLiteral("select RTIME from GET_MY_TIME_INTERVAL(2.5)")), "60:00:00");
    EXPECT_EQ(s.SelectString(QStringLiteral("select RTIME from GET_MY_TIME_INTERVAL(-0.0486689814814815)")), "1:10:05");
    // Two hours as a day fraction (not exact in floating point) and 59.6 s.
    EXPECT_EQ(s.SelectStringP(QStringLiteral("select RTIME from GET_MY_TIME_INTERVAL(?)"), {2.0 / 24.0}), "2:00:00");
    EXPECT_EQ(s.SelectStringP(QStringLiteral("select RTIME from GET_MY_TIME_INTERVAL(?)"), {59.6 / 86400.0}),
              "0:00:59");
    EXPECT_EQ(s.SelectStringP(QStringLiteral("select RTIME from GET_MY_TIME_INTERVAL(?)"), {(7200.0 - 0.2) / 86400.0}),
              "1:59:59");
    EXPECT_TRUE(s.SelectRow(QStringLiteral("select RTIME from GET_MY_TIME_INTERVAL(null)")).isNull());
}

TEST_F(CurrentSchema, LoginActivityLogAndLogout)
{
    s.ExecSQLP(QStringLiteral("update STAFFS set STAFF_PSWD = ? where ID_STAFF = 1"), {QStringLiteral("pbkdf2$stored")});
    // A task set for the administrator by someone else alerts only for a
    // logged-in administrator.
    s.ExecSQLP(QStringLiteral("insert into STAFFS (ID_STAFF, STAFF) values (2, ?)"), {QStringLiteral("Петров")});
    s.ExecSQLP(QStringLiteral("insert into CLIENTS (ID_CLIENT, INN) values (601, 601)"), {});
    s.ExecSQLP(QStringLiteral("insert into TASKS (ID_TASK, ID_PARENT, ID_STAFF, ID_AUTHOR, ID_CLIENT, ID_STATUS, READED) "
                              "values (700, -1, 1, 2, 601, 2, 0)"),
               {});
    auto count = [&](const QString &sql) { return s.SelectString(sql).toInt(); };
    EXPECT_EQ(count(QStringLiteral("select count(*) from V_TASK_ALERT")), 0);

    EXPECT_EQ(callWriting(s, QStringLiteral("select RESULT from DO_LOGIN(?, ?)"), {QStringLiteral("Администратор"), QStringLiteral("wrong")}),
              "0");
    EXPECT_EQ(count(QStringLiteral("select count(*) from USER_ACTIVITY")), 0);
    EXPECT_EQ(callWriting(s, QStringLiteral("select RESULT from DO_LOGIN(?, ?)"),
                              {QStringLiteral("Администратор"), QStringLiteral("pbkdf2$stored")}),
              "1");
    EXPECT_EQ(s.SelectString(QStringLiteral("select rdb$get_context('USER_SESSION', 'ID_STAFF') from RDB$DATABASE")), "1");
    EXPECT_EQ(s.SelectString(QStringLiteral("select ACTIVITY_STATUS from USER_ACTIVITY where ID_STAFF = 1")), "0");
    EXPECT_EQ(count(QStringLiteral("select count(*) from USER_ACTIVITY_LOG")), 1);
    EXPECT_EQ(s.SelectString(QStringLiteral("select ALERT_TYPE from V_TASK_ALERT")), "NEW_TASKS");

    // The same status twice writes one log row; a change closes the open row.
    callWriting(s, QStringLiteral("select RESULT from SET_CURRENT_ACTIVITY_STATUS(1)"));
    callWriting(s, QStringLiteral("select RESULT from SET_CURRENT_ACTIVITY_STATUS(1)"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from USER_ACTIVITY_LOG")), 2);
    EXPECT_EQ(count(QStringLiteral("select count(*) from USER_ACTIVITY_LOG where FINISH_TIME is null")), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from USER_ACTIVITY")), 1);
    s.ExecSQLP(QStringLiteral("execute procedure DO_UA_LOG(1, current_timestamp)"), {});
    EXPECT_EQ(count(QStringLiteral("select count(*) from USER_ACTIVITY_LOG")), 2);
    callWriting(s, QStringLiteral("select RESULT from SET_CURRENT_ACTIVITY_STATUS(2)"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from USER_ACTIVITY_LOG")), 3);
    EXPECT_EQ(count(QStringLiteral("select count(*) from V_USER_ACTIVITY_LOG where ACTIVITY_STATUS = 1 and RTIME is not null")), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from V_USER_ACTIVITY_LOG2 where ACTIVITY_STATUS = 1 and DIF1 >= 0")), 1);

    EXPECT_EQ(callWriting(s, QStringLiteral("select RESULT from DO_LOGOUT")), "1");
    EXPECT_EQ(s.SelectString(QStringLiteral("select ACTIVITY_STATUS from USER_ACTIVITY where ID_STAFF = 1")), "3");
    EXPECT_EQ(count(QStringLiteral("select count(*) from USER_CONNECTED")), 1);
    EXPECT_TRUE(s.SelectRow(QStringLiteral("select rdb$get_context('USER_SESSION', 'ID_STAFF') from RDB$DATABASE")).isNull());
    EXPECT_EQ(count(QStringLiteral("select count(*) from V_TASK_ALERT")), 0);
    // Without a user on the connection the status procedure records nothing.
    EXPECT_EQ(callWriting(s, QStringLiteral("select RESULT from SET_CURRENT_ACTIVITY_STATUS(1)")), "0");
}

TEST_F(CurrentSchema, LoginTakesPasswordsAsLongAsTheStoredOnes)
{
    // A salted hash with its parameters is longer than 100 characters.
    const QString stored = QStringLiteral("pbkdf2-sha256$600000$") + QString(43, QLatin1Char('s')) + QLatin1Char('$') +
                           QString(86, QLatin1Char('h'));
    ASSERT_GT(stored.size(), 100);
    ASSERT_LE(stored.size(), 200);
    s.ExecSQLP(QStringLiteral("insert into STAFFS (ID_STAFF, STAFF, STAFF_PSWD) values (3, ?, ?)"), {QStringLiteral("Сидоров"), stored});
    EXPECT_EQ(callWriting(s, QStringLiteral("select RESULT from DO_LOGIN(?, ?)"), {QStringLiteral("Сидоров"), stored}), "1");
    callWriting(s, QStringLiteral("select RESULT from DO_LOGOUT"));
}
