// Two workstations on the real schema: a save of the client card or of the
// settings row never overwrites a column that the other workstation saved
// meanwhile, whatever expression the update wraps the column's value in.
#include "mainform.h"
#include "optionsrow.h"
#include "schema_support.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using qztest::Mode;

namespace {

// The columns an update text writes, in its order.
QStringList writtenColumns(const QString &update)
{
    const QString sets = update.section(QRegularExpression("\\bset\\b", QRegularExpression::CaseInsensitiveOption), 1)
                             .section(QRegularExpression("\\bwhere\\b", QRegularExpression::CaseInsensitiveOption), 0, 0);
    QStringList cols;
    static const QRegularExpression col("(?:^|,)\\s*([A-Z_0-9]+)\\s*=");
    for (auto it = col.globalMatch(sets); it.hasNext();)
        cols << it.next().captured(1);
    return cols;
}

// A value of the field's kind that differs from what the row holds.
QVariant otherValue(const fb::Field &f)
{
    switch (f.type()) {
    case fb::FieldType::Integer:
    case fb::FieldType::BigInt:
        return f.isNull() || f.asInteger() != 2 ? 2 : 3;
    case fb::FieldType::Float:
    case fb::FieldType::Numeric:
        return f.isNull() || f.asFloat() != 12.5 ? 12.5 : 13.5;
    case fb::FieldType::Date:
    case fb::FieldType::DateTime:
        return QDate(2021, 3, 4);
    case fb::FieldType::Blob:
        return QByteArray("\x01\x02", 2);
    default:
        return f.asString() == QLatin1String("7") ? QStringLiteral("8") : QStringLiteral("7");
    }
}

class RowConflicts : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        QZ_REQUIRE_MODE(GetParam());
        auto setup = schematest::databaseAt(GetParam(), 18, "rowconflict", &path);
        // Every reference that a client column points to gets a second row,
        // so that an id column can change to 2.
        QStringList refs;
        {
        fb::Query fk(setup->FIB_DB, setup->ReadTransaction);
        fk.setSQL(R"(select trim(rc2.rdb$relation_name), trim(s2.rdb$field_name)
                     from rdb$relation_constraints rc
                     join rdb$ref_constraints r on r.rdb$constraint_name = rc.rdb$constraint_name
                     join rdb$relation_constraints rc2 on rc2.rdb$constraint_name = r.rdb$const_name_uq
                     join rdb$index_segments s2 on s2.rdb$index_name = rc2.rdb$index_name
                     where rc.rdb$relation_name = 'CLIENTS' and rc.rdb$constraint_type = 'FOREIGN KEY')");
        fk.execQuery();
        for (; !fk.eof(); fk.next())
            refs << fk.field(0).asString() + "." + fk.field(1).asString();
        fk.close();
        }
        setup->ReadTransaction.commit();
        for (const QString &r : refs) {
            const QString table = r.section('.', 0, 0), key = r.section('.', 1);
            // The table's other required columns get a value of their own.
            QStringList cols{key}, vals{"2"};
            fb::Query req(setup->FIB_DB, setup->ReadTransaction);
            req.setSQL(R"(select trim(rf.rdb$field_name) from rdb$relation_fields rf
                          join rdb$fields f on f.rdb$field_name = rf.rdb$field_source
                          where rf.rdb$relation_name = :T and (rf.rdb$null_flag = 1 or f.rdb$null_flag = 1))");
            req.param(0).setValue(table);
            req.execQuery();
            for (; !req.eof(); req.next())
                if (req.field(0).asString() != key) {
                    cols << req.field(0).asString();
                    vals << "'2'";
                }
            req.close();
            setup->ReadTransaction.commit();
            setup->ExecSQLP(QStringLiteral("update or insert into %1 (%2) values (%3) matching (%4)")
                                .arg(table, cols.join(", "), vals.join(", "), key),
                            {});
        }
        setup->ExecSQLP("insert into CLIENTS (ID_CLIENT, NAME_SMALL, NAME, INN, ID_STAFF, ID_CITY, ID_REGION, "
                        "ID_COUNTRY, ID_TYPE, ID_LIST1, ID_LIST2, ID_LIST3, ID_LEVEL, ID_METRO, ID_DISTRICT, "
                        "ID_OKRUG, U_ID_CITY, U_ID_METRO, U_ID_DISTRICT, U_ID_OKRUG) "
                        "values (1, 'Ромашка', 'ООО Ромашка', 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1)",
                        {});
        setup.reset();
        a = station();
        b = station();
    }
    void TearDown() override
    {
        a.reset();
        b.reset();
        if (!path.isEmpty() && (GetParam() == Mode::Embedded || qztest::serverAvailable())) {
            fb::Database db;
            qztest::configure(db, GetParam(), path);
            db.connect();
            db.dropDatabase();
        }
    }

    struct Station {
        std::unique_ptr<schematest::Session> session;
        std::unique_ptr<fb::DataSet> card, options;
    };
    std::unique_ptr<Station> station()
    {
        auto s = std::make_unique<Station>();
        s->session = std::make_unique<schematest::Session>();
        s->session->open(GetParam(), path, false);
        // The card's data set as the main window sets it up.
        s->card = std::make_unique<fb::DataSet>(s->session->FIB_DB);
        s->card->setSelectSQL("select * from CLIENTS where ID_CLIENT = 1");
        s->card->setRefreshSQL("select * from CLIENTS where ID_CLIENT = :OLD_ID_CLIENT");
        s->card->setUpdateSQL(TMainForm::ClientsUpdateSQL());
        s->card->setAutoCommit(true);
        s->card->open();
        // The settings row as the main window keeps it.
        s->options = std::make_unique<fb::DataSet>(s->session->FIB_DB);
        OptionsRow::Configure(*s->options, {}, {});
        s->options->setAutoCommit(true);
        s->options->open();
        return s;
    }

    // For each written column: B saves a new value of it; A, who read the
    // row before, saves a change of another column and is refused; B's
    // value stays.  Returns the columns that were overwritten.
    QStringList overwritten(std::unique_ptr<fb::DataSet> Station::*ds, const QString &other, const QString &fallback)
    {
        fb::DataSet &da = *(a.get()->*ds), &db = *(b.get()->*ds);
        QStringList lost;
        const QStringList cols = writtenColumns(da.updateSQL());
        EXPECT_GT(cols.size(), 5) << da.updateSQL().toStdString();
        for (const QString &col : cols) {
            SCOPED_TRACE(col.toStdString());
            const QString mine = col == other ? fallback : other;
            db.edit();
            const QVariant theirs = otherValue(db.fieldByName(col));
            db.fieldByName(col).setValue(theirs);
            db.post();
            const QVariant stored = db.fieldByName(col).value();

            da.edit();
            da.fieldByName(mine).setValue(otherValue(da.fieldByName(mine)));
            try {
                da.post();
                lost << col;
                da.fullRefresh();
            } catch (const fb::ConflictError &e) {
                EXPECT_EQ(e.kind(), fb::ConflictError::Changed) << e.message().toStdString();
                // A now sees B's value beside its own edit.
                EXPECT_EQ(da.fieldByName(col).value().toString(), stored.toString());
                da.cancel();
                db.fullRefresh();
                EXPECT_EQ(db.fieldByName(col).value().toString(), stored.toString());
            }
            // A's next save, knowing the row, goes through.
            da.edit();
            da.fieldByName(mine).setValue(otherValue(da.fieldByName(mine)));
            EXPECT_NO_THROW(da.post());
            db.fullRefresh();
        }
        return lost;
    }

    QString path;
    std::unique_ptr<Station> a, b;
};

TEST_P(RowConflicts, EveryColumnTheCardWritesIsChecked)
{
    const QStringList cols = writtenColumns(TMainForm::ClientsUpdateSQL());
    for (const char *c : {"ID_METRO", "ID_DISTRICT", "ID_OKRUG", "U_ID_CITY", "U_ID_METRO", "U_ID_DISTRICT",
                          "U_ID_OKRUG", "NOTE", "NAME_SMALL"})
        EXPECT_TRUE(cols.contains(c)) << c;
    EXPECT_EQ(overwritten(&Station::card, "FIELD1", "PHONE"), QStringList());
}

// The smallest change of the unique number or of a number field, and a
// look-up emptied (stored as its default), saved on one card: the other
// workstation's later save of another field, on its card or in its list, is
// refused, shows the stored value (the list also the looked-up name), and
// its second save keeps it.
TEST_P(RowConflicts, SmallestChangesOnOneCardAreNotRevertedByTheOther)
{
    struct Case {
        const char *column;
        QVariant before, theirs, stored;
    };
    const Case cases[] = {
        {"INN", 7712345678.0, 7712345679.0, 7712345679.0},
        {"NUMBER1", 12345678.90, 12345678.91, 12345678.91},
        {"ID_METRO", 2, QVariant(), 1},
        {"U_ID_METRO", 2, QVariant(), 1},
    };
    // B's list as the main window sets it up.
    fb::DataSet list(b->session->FIB_DB);
    list.objectName = "QueryClients";
    list.setSelectSQL(TMainForm::ClientsSelectSQL());
    {
        QString refresh = TMainForm::ClientsSelectSQL();
        refresh = refresh.left(refresh.indexOf("Where\n")) + "Where ID_CLIENT = :OLD_ID_CLIENT";
        list.setRefreshSQL(refresh);
    }
    list.setUpdateSQL(TMainForm::ClientsUpdateSQL());
    list.setAutoCommit(true);
    list.setCp1251TextBlobs(true);
    list.open();
    int round = 0;
    for (fb::DataSet *other : {b->card.get(), &list})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.column) + (other == &list ? " list" : " card"));
            a->card->edit();
            a->card->fieldByName(c.column).setValue(c.before);
            a->card->post();
            other->fullRefresh();
            a->card->edit();
            a->card->fieldByName(c.column).setValue(c.theirs);
            a->card->post();

            const QString field1 = QString("поле %1").arg(++round);
            other->edit();
            other->fieldByName("FIELD1").setString(field1);
            EXPECT_THROW(other->post(), fb::ConflictError);
            EXPECT_EQ(other->fieldByName(c.column).value().toString(), c.stored.toString());
            EXPECT_EQ(other->fieldByName("FIELD1").asString(), field1);
            if (other == &list && QString(c.column) == "ID_METRO")
                EXPECT_EQ(list.fieldByName("F_METRO").asString(), b->session->SelectString("select METRO from METRO where ID_METRO = 1"));
            if (other->state() == fb::DataSet::State::Edit)
                EXPECT_NO_THROW(other->post());
            a->card->fullRefresh();
            EXPECT_EQ(a->card->fieldByName(c.column).value().toString(), c.stored.toString());
            EXPECT_EQ(a->card->fieldByName("FIELD1").asString(), field1);
        }
}

TEST_P(RowConflicts, EveryColumnOfTheSettingsRowIsChecked)
{
    // The update finds the row by its key and names every column.
    EXPECT_TRUE(a->options->updateSQL().contains("where RDB$DB_KEY = :OLD_DB_KEY")) << a->options->updateSQL().toStdString();
    EXPECT_FALSE(writtenColumns(a->options->updateSQL()).contains("DB_KEY"));
    EXPECT_EQ(overwritten(&Station::options, "FIELD1", "FIELD2"), QStringList());
}

TEST_P(RowConflicts, SettingsWindowsWriteOnlyTheirColumnsOfTheOneRow)
{
    // A window that writes one column of the row: another window's change of
    // that column is seen, a change of any other column is kept.
    fb::DataSet one(a->session->FIB_DB);
    OptionsRow::Configure(one, {"USERS_PRM"}, {"USERS_PRM"});
    one.setAutoCommit(true);
    one.open();
    b->options->edit();
    b->options->fieldByName("SERVER").setString("smtp.example");
    b->options->post();
    one.edit();
    one.fieldByName("USERS_PRM").setInteger(1);
    EXPECT_NO_THROW(one.post());
    // B's copy is older than that save: its own save of the row is refused
    // until it reads the row again.
    b->options->edit();
    b->options->fieldByName("USERS_PRM").setInteger(0);
    EXPECT_THROW(b->options->post(), fb::ConflictError);
    b->options->cancel();
    b->options->fullRefresh();
    b->options->edit();
    b->options->fieldByName("USERS_PRM").setInteger(0);
    b->options->post();
    one.edit();
    one.fieldByName("USERS_PRM").setInteger(1);
    EXPECT_THROW(one.post(), fb::ConflictError);
    // The window shows what B saved (its own value was the one it had read).
    EXPECT_EQ(one.fieldByName("USERS_PRM").asInteger(), 0);
    one.cancel();
    a->options->fullRefresh();
    EXPECT_EQ(a->options->fieldByName("SERVER").asString(), "smtp.example");
    EXPECT_EQ(a->options->fieldByName("USERS_PRM").asInteger(), 0);
    EXPECT_EQ(a->session->SelectString("select count(*) from OPTIONS").toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, RowConflicts, QZ_BOTH_MODES, qztest::ModeParamName());

}  // namespace
