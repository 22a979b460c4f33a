// The grid over a real Firebird data set, offscreen: the model follows the
// data set, the filter row reopens it with bound conditions, selection by
// bookmarks, sort markers, layouts in an INI file, footers, clipboard,
// check boxes, hooks and a list of 100,000 rows.
#include "dbcontrols.h"
#include "dbgrideh.h"
#include "dbgrideh_p.h"
#include "dialogs.h"
#include "gridformat.h"
#include "inifile.h"
#include "testdb.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QStyleOptionHeader>
#include <QToolTip>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using qztest::Mode;

namespace {

// Makes the one QApplication that every test in the process shares, on first call. Each fixture
// calls it before making any widget, because Qt widgets cannot exist without one.
QApplication &app()
{
    // Kept in static storage because QApplication holds on to argc and argv for as long as it
    // lives.
    static int argc = 1;
    static char arg0[] = "test_grid";
    static char *argv[] = {arg0, nullptr};
    static QApplication *a = [] {
        // Only an unset platform becomes "offscreen", so the tests run without a display. A
        // platform the caller exported for a visible run is left alone.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Made with new and never deleted, so it outlives every test and fixture teardown.
        return new QApplication(argc, argv);
    }();
    return *a;
}

// Reads see only committed rows. With isc_tpb_nowait a lock conflict fails at once instead of
// blocking. With isc_tpb_rec_version a row another transaction is changing is read at its last
// committed version.
const QStringList kRead = {"isc_tpb_read", "isc_tpb_read_committed", "isc_tpb_nowait", "isc_tpb_rec_version"};
// Writes wait on a lock conflict instead of failing. The fixtures make this the default update
// transaction of the database.
const QStringList kWrite = {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_wait", "isc_tpb_no_rec_version"};

// Each row is built for a filter or display case: a quote in row 2's name, a literal % in row 3
// and _ in row 6, double quotes in row 5, nulls spread across amount, dates, flag and qty, a null
// note (row 2) against an empty one (row 5), and a tab in row 6's note. Timestamps sit at day
// edges (00:00:00, 23:59:59). The generator starts at 100, so generated ids stay clear of 1..6.
const char *kSchema = R"(
    create generator seq_t;
    set generator seq_t to 100;
    create table cities (id_city integer not null primary key, city varchar(50));
    insert into cities values (1, 'Москва');
    insert into cities values (2, 'Тверь');
    insert into cities values (3, 'Московская обл.');
    create table t (id integer not null primary key, name varchar(60), id_city integer, amount numeric(15,2),
                    born date, stamp timestamp, note blob sub_type text, flag integer, qty integer);
    insert into t values (1, 'ООО Ромашка', 1, 10.50, '2020-01-02', '2020-01-02 10:00:00', 'примечание один', 1, 5);
    insert into t values (2, 'O''Brien Ltd', 2, 20, '2021-05-06', '2021-05-06 00:00:00', null, 0, 7);
    insert into t values (3, 'Скидка 50% сразу', 1, null, null, null, 'тест_подчёркивание', null, 3);
    insert into t values (4, 'ромашковое поле', 3, 5.25, '2020-01-02', '2020-01-02 23:59:59', 'Примечание', 1, 10);
    insert into t values (5, 'Иванов "И"', null, 100, '2019-12-31', '2020-01-03 00:00:00', '', 0, null);
    insert into t values (6, 'Пётр_1', 2, -3, '2022-02-02', null, 'a' || ascii_char(9) || 'b', 1, 1);
)";

// Each test gets a new embedded database, a data set named QueryT over table t, a cities lookup
// data set and a nine-column grid bound to QueryT, all torn down in reverse order.
class Grid : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        // A new database each time, so edits, deletes and posts in one test never reach another.
        db = qztest::createDb(Mode::Embedded, "grid");
        read = std::make_unique<fb::Transaction>(*db, kRead);
        write = std::make_unique<fb::Transaction>(*db, kWrite);
        // Reads go through the read transaction by default and changes through the write one; both
        // must exist before the script and the data sets use the database.
        db->setDefaultTransaction(read.get());
        db->setDefaultUpdateTransaction(write.get());
        fb::Script::run(*db, kSchema);
        ds = std::make_unique<fb::DataSet>(*db);
        ds->objectName = "QueryT";
        ds->setSelectSQL("select * from t\nWhere\n/*FILTER*/ 1=1\n/*MyFilter*/\norder by id");
        ds->setInsertSQL("insert into t (id, name, id_city, amount, flag, qty) values (:id, :name, :id_city, :amount, :flag, :qty)");
        // Update and delete find the row by :old_id, the key as it was before the edit.
        ds->setUpdateSQL("update t set name = :name, amount = :amount, flag = :flag, qty = :qty where id = :old_id");
        ds->setDeleteSQL("delete from t where id = :old_id");
        // Used to read a single row back by its key.
        ds->setRefreshSQL("select * from t where id = :id");
        // An ID left empty on insert is taken from SEQ_T, whose next value is above 100.
        ds->setGenerator("ID", "SEQ_T");
        // Ordered by city name; it serves as the lookup that turns city text typed into the
        // ID_CITY filter into ids.
        cities = std::make_unique<fb::DataSet>(*db);
        cities->setSelectSQL("select id_city, city from cities order by city");
        cities->open();
        ds->open();
        // Built after both data sets are open, so the columns find their fields when bound.
        grid = makeGrid();
    }
    // Teardown runs in reverse: the grid holds a raw pointer to ds, so it goes first. The data
    // sets go before the transactions, and the transactions before the drop.
    void TearDown() override
    {
        grid.reset();
        ds.reset();
        cities.reset();
        // Only a database still connected is dropped.
        if (db && db->connected()) {
            read.reset();
            write.reset();
            db->dropDatabase();
        }
    }

    // Adds the nine columns without widths, so the grid sizes them from their content. A "|" in a
    // caption splits the title into levels: "Даты" over "Рождение" and "Отметка". It is called
    // again to replace the grid; the old grid is destroyed by the assignment.
    std::unique_ptr<TDBGridEh> makeGrid()
    {
        auto g = std::make_unique<TDBGridEh>(nullptr, "DBGrid1");
        g->resize(700, 300);
        g->Columns().Add("ID", "Код");
        g->Columns().Add("NAME", "Название");
        g->Columns().Add("ID_CITY", "Город");
        g->Columns().Add("AMOUNT", "Сумма");
        g->Columns().Add("BORN", "Даты|Рождение");
        g->Columns().Add("STAMP", "Даты|Отметка");
        g->Columns().Add("NOTE", "Примечание");
        g->Columns().Add("FLAG", "Флаг");
        g->Columns().Add("QTY", "Кол-во");
        g->SetDataSet(ds.get());
        return g;
    }

    // Finds a column by its field name. The callers use the result without a null check, so the
    // field must have a column.
    TColumnEh *col(const char *field) { return grid->FindColumnByName(field); }

    // The ID of each row in the order the data set holds them now, so it shows the effect of
    // sorting and filtering.
    std::vector<int> ids()
    {
        std::vector<int> out;
        const int c = ds->fieldIndex("ID");
        for (int r = 0; r < ds->recordCount(); ++r)
            out.push_back(ds->value(r, c).toInt());
        return out;
    }

    // Model rows are data-set rows counted from 0 (recNo counts from 1). The column is found
    // through its logical index.
    QRect cellRect(int row, const char *field) { return grid->visualRect(grid->model()->index(row, col(field)->LogicalIndex())); }

    // Processing events lets the shown grid lay itself out, so visualRect and the click positions
    // are real.
    void showGrid()
    {
        grid->show();
        QApplication::processEvents();
    }

    // Owned here and handed to the grid and data sets as plain references or pointers; TearDown
    // destroys them in the order they need.
    std::unique_ptr<fb::Database> db;
    std::unique_ptr<fb::Transaction> read, write;
    std::unique_ptr<fb::DataSet> ds, cities;
    std::unique_ptr<TDBGridEh> grid;
};

}  // namespace

TEST_F(Grid, ModelReadsTheDataSetAndFollowsItsChanges)
{
    QAbstractItemModel *m = grid->model();
    EXPECT_EQ(grid->objectName(), "DBGrid1");
    // Six rows from the schema and nine columns, one for each column added by makeGrid.
    ASSERT_EQ(m->rowCount(), 6);
    ASSERT_EQ(m->columnCount(), 9);
    const int amount = col("AMOUNT")->LogicalIndex();
    EXPECT_EQ(m->headerData(amount, Qt::Horizontal, qzgrid::FieldNameRole).toString(), "AMOUNT");
    EXPECT_EQ(m->headerData(amount, Qt::Horizontal).toString(), "Сумма");
    // Numbers use a comma as decimal separator and drop trailing zeros: 10.50 is shown as "10,5".
    EXPECT_EQ(m->data(m->index(0, amount)).toString(), "10,5");
    EXPECT_EQ(m->data(m->index(0, col("BORN")->LogicalIndex())).toString(), "02.01.2020");
    EXPECT_EQ(m->data(m->index(0, col("STAMP")->LogicalIndex())).toString(), "02.01.2020 10:00:00");
    // A timestamp at exactly midnight (row 2, 2021-05-06 00:00:00) is shown as its date alone; row
    // 1's 10:00:00 keeps its time.
    EXPECT_EQ(m->data(m->index(1, col("STAMP")->LogicalIndex())).toString(), "06.05.2021");
    EXPECT_EQ(m->data(m->index(1, col("NAME")->LogicalIndex())).toString(), "O'Brien Ltd");
    // A null number shows as an empty cell, not "0".
    EXPECT_EQ(m->data(m->index(2, amount)).toString(), "");
    EXPECT_EQ(m->data(m->index(0, amount), Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // Columns given no width show their dates and times whole.
    const QFontMetrics fm(grid->font());
    // Width from content: at least the text's advance plus 6 pixels, so the whole date fits.
    EXPECT_GE(col("BORN")->Width(), fm.horizontalAdvance(QStringLiteral("02.01.2020")) + 6);
    EXPECT_GE(col("STAMP")->Width(), fm.horizontalAdvance(QStringLiteral("02.01.2020 10:00:00")) + 6);

    // The helpers of the program work on any QTableView through these.
    m->setHeaderData(amount, Qt::Horizontal, "Итог");
    // Header data set through the model writes the column's title caption, and hiding a view
    // column clears the column's Visible.
    EXPECT_EQ(col("AMOUNT")->Title().Caption(), "Итог");
    grid->setColumnHidden(col("NOTE")->LogicalIndex(), true);
    EXPECT_FALSE(col("NOTE")->Visible());

    // Insert, cancel, delete, edit: the row count and cells follow.
    ds->insert();
    // Insert adds a row to the model at once, before anything is posted.
    EXPECT_EQ(m->rowCount(), 7);
    ds->fieldByName("NAME").setValue("Новый");
    // recNo counts from 1 and model rows from 0, hence the -1.
    EXPECT_EQ(m->data(m->index(ds->recNo() - 1, col("NAME")->LogicalIndex())).toString(), "Новый");
    ds->cancel();
    EXPECT_EQ(m->rowCount(), 6);
    // Record 6 is the last row; removing it leaves 5 rows.
    ds->setRecNo(6);
    ds->remove();
    EXPECT_EQ(m->rowCount(), 5);
    // A closed data set gives an empty model, and an index outside it yields an empty QVariant
    // rather than throwing.
    ds->close();
    EXPECT_EQ(m->rowCount(), 0);
    EXPECT_EQ(m->data(m->index(0, 0)), QVariant());
    // Reopened, the select returns 5 rows, so the delete of record 6 reached the database.
    ds->open();
    EXPECT_EQ(m->rowCount(), 5);
}

namespace {
// Collects what the fault hook reports; it is a free function because the hook is set with a
// function's address.
QStringList g_faults;
void recordFault(const QString &text)
{
    g_faults << text;
}
}  // namespace

// The data set reopened with other fields, fewer or in another order: the
// columns find their fields again, a column without its field shows empty
// cells, cannot be edited and is reported once in the trace; nothing the
// model is asked (also while the grid is painted and focused) throws.
TEST_F(Grid, ColumnsWithoutTheirFieldShowEmptyCellsAndAreTraced)
{
    QAbstractItemModel *m = grid->model();
    const int name = col("NAME")->LogicalIndex(), amount = col("AMOUNT")->LogicalIndex();
    showGrid();
    grid->setFocus();
    const QString firstName = m->data(m->index(0, name)).toString();
    ASSERT_FALSE(firstName.isEmpty());
    // The previous hook is kept and put back at the end, so later tests report as before.
    const qzgrid::FaultHook prev = qzgrid::setFaultHook(&recordFault);
    g_faults.clear();

    ds->close();
    // The same fields in another order: each column finds its field by name, so the texts are
    // unchanged.
    ds->setSelectSQL("select amount, name, id from t order by id");
    ds->open();
    EXPECT_EQ(m->data(m->index(0, name)).toString(), firstName);
    EXPECT_EQ(m->data(m->index(0, amount)).toString(), "10,5");

    ds->close();
    // Only ID is left, so every other column loses its field.
    ds->setSelectSQL("select id from t order by id");
    ds->open();
    // Every cell and every role the view asks for must answer without throwing, missing field or
    // not.
    for (int r = 0; r < m->rowCount(); ++r)
        for (int c = 0; c < m->columnCount(); ++c)
            for (int role : {int(Qt::DisplayRole), int(Qt::EditRole), int(Qt::ToolTipRole), int(Qt::TextAlignmentRole)})
                EXPECT_NO_THROW(m->data(m->index(r, c), role));
    // A column without its field shows an empty cell, is not editable and rejects setData, while
    // ID stays editable.
    EXPECT_EQ(m->data(m->index(0, name)).toString(), "");
    EXPECT_FALSE(m->flags(m->index(0, name)) & Qt::ItemIsEditable);
    EXPECT_TRUE(m->flags(m->index(0, col("ID")->LogicalIndex())) & Qt::ItemIsEditable);
    EXPECT_FALSE(m->setData(m->index(0, name), "x"));
    // Painting and focus ask the model again.
    grid->viewport()->repaint();
    grid->clearFocus();
    grid->setFocus();
    QApplication::processEvents();
    // Restored before counting, so an expectation failing below still leaves the hook as it was.
    qzgrid::setFaultHook(prev);
    // Of all the many lookups of NAME above, exactly one report names it: each missing column is
    // reported once.
    int nameFaults = 0;
    for (const QString &f : g_faults)
        if (f.contains("'NAME'"))
            ++nameFaults;
    EXPECT_EQ(nameFaults, 1) << g_faults.join("\n").toStdString();
}

// A data hint for a cell comes from the grid's hook; none without it.
TEST_F(Grid, CellHintsComeFromTheHook)
{
    QAbstractItemModel *m = grid->model();
    const int name = col("NAME")->LogicalIndex();
    EXPECT_FALSE(m->data(m->index(0, name), Qt::ToolTipRole).isValid());
    // The hook receives the column and the model row. An empty string means no hint, which the
    // model gives as an invalid variant.
    grid->OnDataHint = [](const TColumnEh &c, int row) {
        return c.FieldName() == "NAME" && row == 1 ? QStringLiteral("550 no such user") : QString();
    };
    // Only the NAME cell of row 1 gets the hook's text; row 0 and the ID column of row 1 get none.
    EXPECT_EQ(m->data(m->index(1, name), Qt::ToolTipRole).toString(), "550 no such user");
    EXPECT_FALSE(m->data(m->index(0, name), Qt::ToolTipRole).isValid());
    EXPECT_FALSE(m->data(m->index(1, col("ID")->LogicalIndex()), Qt::ToolTipRole).isValid());
}

TEST_F(Grid, CurrentRowIsTheDataSetsCurrentRow)
{
    showGrid();
    int scrolls = 0;
    // Counts the scrolls the grid causes, to show one cell move makes one data-set move.
    ds->afterScroll = [&](fb::DataSet &) { ++scrolls; };
    // Record 4 is model row 3.
    ds->setRecNo(4);
    QApplication::processEvents();
    EXPECT_EQ(grid->Row(), 3);
    // The current row's vertical header carries a decoration, the row indicator.
    EXPECT_EQ(grid->model()->headerData(3, Qt::Vertical, Qt::DecorationRole).isNull(), false);  // indicator

    scrolls = 0;
    // Making model row 1 current moves the data set to record 2, firing afterScroll exactly once.
    grid->setCurrentIndex(grid->model()->index(1, col("NAME")->LogicalIndex()));
    EXPECT_EQ(ds->recNo(), 2);
    EXPECT_EQ(scrolls, 1);
    EXPECT_EQ(grid->SelectedColumn(), col("NAME"));
    EXPECT_EQ(grid->SelectedIndex(), 1);

    grid->setFocus();
    // The arrow key goes through the data set: record 2 to 3.
    QTest::keyClick(grid.get(), Qt::Key_Down);
    EXPECT_EQ(ds->recNo(), 3);

    // A scroll hook that refuses keeps the data set where it was, and the
    // grid goes back to it.
    dlg::ScriptedResponder responder;
    // A refusing hook throws; the grid shows its text and moves the cursor back to where the data
    // set stayed (model row 2, record 3).
    ds->beforeScroll = [](fb::DataSet &) { throw fb::Error("Нельзя уйти с записи"); };
    grid->setCurrentIndex(grid->model()->index(5, col("NAME")->LogicalIndex()));
    QApplication::processEvents();
    EXPECT_EQ(ds->recNo(), 3);
    EXPECT_EQ(grid->Row(), 2);
    EXPECT_EQ(responder.texts(), QStringList{"Нельзя уйти с записи"});
    // Cleared so the search below can move the data set.
    ds->beforeScroll = nullptr;

    // The search behind a find dialog.
    ds->setRecNo(1);
    // From record 1, the next name containing "ромаш" is record 4 ("ромашковое поле").
    EXPECT_TRUE(grid->FindNext("ромаш"));
    EXPECT_EQ(ds->recNo(), 4);
    EXPECT_EQ(grid->SelectedColumn(), col("NAME"));
    // No match after record 4: the search does not wrap around, and the data set stays put.
    EXPECT_FALSE(grid->FindNext("ромаш"));
    EXPECT_EQ(ds->recNo(), 4);
    // With the NAME column and these flags, the whole name "ООО Ромашка" is found at record 1,
    // before the current record 4.
    EXPECT_TRUE(grid->FindNext("ООО Ромашка", col("NAME")->Index(), true, true, false));
    EXPECT_EQ(ds->recNo(), 1);
    // The amount 20 is found at record 2, looking only in AMOUNT.
    EXPECT_TRUE(grid->FindNext("20", col("AMOUNT")->Index(), false, true));
    EXPECT_EQ(ds->recNo(), 2);

    // A title click does not move the current row.
    ds->setRecNo(5);
    QApplication::processEvents();
    // A click on a title must not move the cursor; the bookmark before and after proves it.
    const fb::DataSet::Bookmark b = ds->bookmark();
    QHeaderView *h = grid->horizontalHeader();
    const int x = h->sectionViewportPosition(col("QTY")->LogicalIndex()) + 5;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
    EXPECT_EQ(ds->bookmark(), b);
}

TEST_F(Grid, FilterRowBindsEveryValueAndReopens)
{
    // Filter text for ID_CITY is matched against CITY in cities and turned back into ids. "моск"
    // matches cities 1 and 3 ("Москва", "Московская обл."), so rows 1, 3 and 4.
    col("ID_CITY")->STFilter().SetLookup("ID_CITY", "ID_CITY", "CITY", cities.get());
    // Each case lists column/filter-text pairs and the ids expected, in select order. The cases
    // pin the prefixes: plain text is a case-insensitive contains ("!~ром" drops row 1's
    // "Ромашка"). ~ treats % and _ as literal characters. "=" compares whole values, and an
    // unquoted O'Brien never matches. <> keeps nulls (row 3 for "<>20", row 5 for "<>Москва"). A
    // date against a timestamp covers the whole day. A bare "=" finds both the null and the empty
    // note.
    struct Case {
        std::vector<std::pair<const char *, const char *>> filters;
        std::vector<int> expected;
    } cases[] = {
        {{{"NAME", "ромаш"}}, {1, 4}},
        {{{"NAME", "='O'Brien Ltd'"}}, {2}},
        {{{"NAME", "=O'Brien"}}, {}},
        {{{"NAME", "~50%"}}, {3}},
        {{{"NAME", "~_"}}, {6}},
        {{{"NAME", "^ром"}}, {4}},
        {{{"NAME", "!~ром"}}, {2, 3, 5, 6}},
        {{{"NAME", "~\"И\""}}, {5}},
        {{{"NAME", "') or 1=1 --"}}, {}},
        {{{"AMOUNT", ">10"}}, {1, 2, 5}},
        {{{"AMOUNT", "<=5,25"}}, {4, 6}},
        {{{"AMOUNT", "null"}}, {3}},
        {{{"AMOUNT", "<>20"}}, {1, 3, 4, 5, 6}},
        {{{"BORN", "02.01.2020"}}, {1, 4}},
        {{{"BORN", ">31.12.2019"}}, {1, 2, 4, 6}},
        {{{"STAMP", "02.01.2020"}}, {1, 4}},
        {{{"STAMP", "<03.01.2020"}}, {1, 4}},
        {{{"STAMP", ">=03.01.2020"}}, {2, 5}},
        {{{"NOTE", "ПРИМЕЧАНИЕ"}}, {1, 4}},
        {{{"NOTE", "~_"}}, {3}},
        {{{"NOTE", "="}}, {2, 5}},
        {{{"FLAG", "1"}}, {1, 4, 6}},
        {{{"QTY", ">=5"}}, {1, 2, 4}},
        {{{"ID_CITY", "моск"}}, {1, 3, 4}},
        {{{"ID_CITY", "='Тверь'"}}, {2, 6}},
        {{{"ID_CITY", "<>Москва"}}, {2, 4, 5, 6}},
        {{{"NAME", "ром"}, {"AMOUNT", ">6"}}, {1}},
    };
    // Each case starts from a cleared filter row, so conditions never carry over between cases.
    for (const Case &c : cases) {
        grid->ClearFilter();
        std::string label;
        for (const auto &[field, text] : c.filters) {
            col(field)->STFilter().SetExpressionStr(QString::fromUtf8(text));
            label += std::string(field) + " " + text + "; ";
        }
        // The label names the filters, so a failed expectation shows which case it came from.
        SCOPED_TRACE(label);
        grid->DefaultApplyFilter();
        // An injected text such as "') or 1=1 --" matches no row: it is compared as a value, not
        // run as SQL.
        EXPECT_EQ(ids(), c.expected);
        for (const auto &[field, text] : c.filters) {
            // The operand is the typed value without its prefix. Anything longer than one
            // character must not appear in the select text, so it went in as a bound parameter.
            // Single characters are skipped because "_" or "1" can occur in the SQL anyway.
            const QString operand = qzgrid::parseFilterText(QString::fromUtf8(text)).operand;
            if (operand.size() > 1) {
                EXPECT_FALSE(ds->selectSQL().contains(operand)) << ds->selectSQL().toStdString();
            }
        }
        // The conditions go in at the marker, and the text after it is kept as it was.
        EXPECT_TRUE(ds->selectSQL().contains("/*MyFilter*/\norder by id"));
    }
    // A cleared filter brings back all six rows and the original "1=1" condition at the marker.
    grid->ClearFilter();
    grid->DefaultApplyFilter();
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(ds->selectSQL().contains("Where\n/*FILTER*/ 1=1\n/*MyFilter*/"));
}

TEST_F(Grid, AFilterThatFailsLeavesTheListAsItWas)
{
    // A filter that works first, so the failures below have a state to keep.
    col("NAME")->STFilter().SetExpressionStr("ром");
    grid->DefaultApplyFilter();
    const QString sql = ds->selectSQL();
    ASSERT_EQ(ids(), (std::vector<int>{1, 4}));

    // Refused before anything runs.
    col("AMOUNT")->STFilter().SetExpressionStr("abc");
    // "abc" is not a number for a numeric column: the error comes from checking the text, before
    // any SQL changes.
    try {
        grid->DefaultApplyFilter();
        ADD_FAILURE();
    } catch (const qzgrid::FilterError &e) {
        // The message names the column by its caption and quotes the value.
        EXPECT_EQ(e.message(), QStringLiteral("Фильтр столбца \"Сумма\": \"abc\" не является числом"));
    }
    // The select text, the open state and the rows are those of the last good filter.
    EXPECT_EQ(ds->selectSQL(), sql);
    EXPECT_TRUE(ds->active());
    EXPECT_EQ(ids(), (std::vector<int>{1, 4}));

    // Refused by the server (no such character in the database's set): the
    // old condition is back in force.
    col("AMOUNT")->STFilter().Clear();
    // A character outside the database's character set passes the client's checks, and only the
    // server refuses it.
    col("NAME")->STFilter().SetExpressionStr(QString::fromUtf8("=\xF0\x9F\x98\x80"));
    // The server's error comes out as fb::Error, and the old condition is put back and the list
    // read again.
    EXPECT_THROW(grid->DefaultApplyFilter(), fb::Error);
    EXPECT_EQ(ds->selectSQL(), sql);
    EXPECT_TRUE(ds->active());
    EXPECT_EQ(ids(), (std::vector<int>{1, 4}));

    // A column without a field of the data set, a data set without the marker.
    grid->ClearFilter();
    // A column whose field is not in the data set cannot take a condition: BuildFilter refuses it
    // with FilterError.
    TColumnEh *calc = grid->Columns().Add("CALC_X", "Расчёт");
    calc->STFilter().SetExpressionStr("1");
    EXPECT_THROW(grid->BuildFilter(), qzgrid::FilterError);
    calc->STFilter().Clear();
    ds->setSelectSQL("select * from t order by id");
    col("NAME")->STFilter().SetExpressionStr("x");
    EXPECT_THROW(grid->DefaultApplyFilter(), qzgrid::FilterError);
}

TEST_F(Grid, FilterRowIsTypedIntoAndAppliedOnEnter)
{
    showGrid();
    TDBGridEhHeader *h = grid->gridHeader();
    // The header's height with titles only, to measure what the filter row adds.
    const int titleOnly = h->sizeHint().height();
    grid->SetFilterRowVisible(true);
    QApplication::processEvents();
    // Showing the filter row adds exactly filterHeight to the header, and hiding it takes that
    // away again.
    EXPECT_EQ(h->sizeHint().height(), titleOnly + h->filterHeight());
    EXPECT_GT(h->filterHeight(), 0);

    int applied = 0;
    // Replaces the apply step; it counts calls and then does what the grid does by default.
    grid->OnApplyFilter = [&] {
        ++applied;
        grid->DefaultApplyFilter();
    };
    // Clicks the filter band of the column: halfway across the section and 3 pixels below the
    // titles. That opens the header's line editor, where the text is typed and applied with
    // Return.
    auto typeInto = [&](const char *field, const QString &text) {
        const int lg = col(field)->LogicalIndex();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(lg) + h->sectionSize(lg) / 2, h->titleHeight() + 3));
        auto *ed = qobject_cast<QLineEdit *>(h->editor());
        EXPECT_TRUE(ed != nullptr);
        if (!ed)
            return;
        ed->selectAll();
        ed->insert(text);  // typed as a whole: the test keyboard is ASCII only
        QTest::keyClick(ed, Qt::Key_Return);
        QApplication::processEvents();
    };
    // One Return applies once, keeps the text on the column and narrows the list to rows 1 and 4.
    typeInto("NAME", QStringLiteral("ром"));
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(col("NAME")->STFilter().ExpressionStr(), "ром");
    EXPECT_EQ(ids(), (std::vector<int>{1, 4}));

    // A bad value is reported and changes nothing.
    dlg::ScriptedResponder responder;
    // "пять" is not an integer for QTY: the message is shown and the list stays at rows 1 and 4.
    typeInto("QTY", QStringLiteral(">пять"));
    EXPECT_EQ(responder.texts(), QStringList{"Фильтр столбца \"Кол-во\": \"пять\" не является целым числом"});
    EXPECT_EQ(ids(), (std::vector<int>{1, 4}));

    // Escape leaves the text as it was.
    const int lg = col("NAME")->LogicalIndex();
    // Opened by code this time; the typed "zzz" is then dropped by Escape.
    h->editFilter(lg);
    auto *ed = qobject_cast<QLineEdit *>(h->editor());
    ASSERT_TRUE(ed);
    QTest::keyClicks(ed, "zzz");
    QTest::keyClick(ed, Qt::Key_Escape);
    // Escape keeps the text from the last apply.
    EXPECT_EQ(col("NAME")->STFilter().ExpressionStr(), "ром");

    // The header shrinks back to the titles-only height.
    grid->SetFilterRowVisible(false);
    EXPECT_EQ(h->sizeHint().height(), titleOnly);
}

TEST_F(Grid, SelectedRowsAreBookmarksInSelectionOrder)
{
    showGrid();
    grid->SetMultiSelect(true);
    // The selection holds bookmarks, not row numbers, so it can survive sorting.
    TBMListEh &sel = grid->SelectedRows();
    auto bm = [&](int row) { return ds->bookmarkOfRow(row); };
    auto click = [&](int row, Qt::KeyboardModifiers mods) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, mods, cellRect(row, "NAME").center());
    };
    // Ctrl+clicks add rows in click order: [1, 3].
    click(1, Qt::ControlModifier);
    click(3, Qt::ControlModifier);
    EXPECT_EQ(sel.List(), (QList<quint64>{bm(1), bm(3)}));
    // A second Ctrl+click on row 1 takes it out, leaving [3].
    click(1, Qt::ControlModifier);
    EXPECT_EQ(sel.List(), (QList<quint64>{bm(3)}));
    click(5, Qt::ShiftModifier);  // from the last Ctrl+click (row 1) to row 5
    // The range 1..5 is appended after row 3 without repeating it: [3, 1, 2, 4, 5]. Row 4's
    // bookmark is at position 3.
    EXPECT_EQ(sel.List(), (QList<quint64>{bm(3), bm(1), bm(2), bm(4), bm(5)}));
    EXPECT_EQ(sel.IndexOf(bm(4)), 3);
    // A plain click drops the whole selection.
    click(0, {});
    EXPECT_EQ(sel.Count(), 0);

    // Shift+Down from row 0 selects rows 0 and 1.
    QTest::keyClick(grid.get(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(sel.List(), (QList<quint64>{bm(0), bm(1)}));
    // Ctrl+A selects all six rows.
    QTest::keyClick(grid.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(sel.Count(), 6);

    // The walk of the pop-up command: toggle every row through the data set.
    ds->disableControls();
    // Controls are off around the walk, so the grid does not follow each step. All six rows were
    // selected, so toggling each one leaves none.
    ds->first();
    while (!ds->eof()) {
        sel.SetCurrentRowSelected(!sel.CurrentRowSelected());
        ds->next();
    }
    ds->enableControls();
    EXPECT_EQ(sel.Count(), 0);
    // Records 3 and 6 (model rows 2 and 5) are selected; Invert gives the other four, and Invert
    // again gives these two back.
    ds->setRecNo(3);
    sel.SetCurrentRowSelected(true);
    ds->setRecNo(6);
    sel.SetCurrentRowSelected(true);
    sel.Invert();
    EXPECT_EQ(sel.Count(), 4);
    sel.Invert();
    const QList<quint64> chosen = sel.List();

    // Bookmarks survive sorting; a reopen makes them stale.
    ds->sortRows({{ds->fieldIndex("NAME"), true}});
    // Sorting by name moves the rows, but both bookmarks still lead to ids 3 and 6.
    ASSERT_EQ(sel.Count(), 2);
    EXPECT_EQ(ds->value(ds->rowOfBookmark(chosen[0]), ds->fieldIndex("ID")).toInt(), 3);
    EXPECT_EQ(ds->value(ds->rowOfBookmark(chosen[1]), ds->fieldIndex("ID")).toInt(), 6);
    // A reopen reads new rows, so old bookmarks are dropped and the selection empties.
    ds->open();
    EXPECT_EQ(sel.Count(), 0);
}

TEST_F(Grid, TitleClicksSetSortMarkersAndSortInMemory)
{
    showGrid();
    std::vector<QString> clicked;
    // Records every title click, to show the handler also runs where no marker is set.
    grid->OnTitleClick = [&](TColumnEh &c) { clicked.push_back(c.FieldName()); };
    QHeaderView *h = grid->horizontalHeader();
    // Clicks the middle of the title, 5 pixels from the top, where a click sets a sort marker.
    auto clickTitle = [&](const char *field, Qt::KeyboardModifiers mods = {}) {
        const int lg = col(field)->LogicalIndex();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, mods, QPoint(h->sectionViewportPosition(lg) + h->sectionSize(lg) / 2, 5));
    };
    clickTitle("NAME");
    EXPECT_EQ(col("NAME")->Title().SortMarker(), smAscEh);
    EXPECT_EQ(ids(), (std::vector<int>{2, 5, 1, 6, 4, 3}));  // case-insensitive; Latin before Cyrillic
    clickTitle("NAME");
    EXPECT_EQ(col("NAME")->Title().SortMarker(), smDescEh);
    EXPECT_EQ(ids(), (std::vector<int>{3, 4, 6, 1, 5, 2}));
    // Without multi-sort, clicking another title clears NAME's marker; FLAG becomes the only sort
    // key (index 1).
    clickTitle("FLAG");
    EXPECT_EQ(col("NAME")->Title().SortMarker(), smNoneEh);
    EXPECT_EQ(col("FLAG")->Title().SortIndex(), 1);

    // Now a Ctrl+click adds a key. FLAG is clicked again (descending) and ID joins as key 2. The
    // order puts flag 1 first (1, 4, 6), then flag 0 (2, 5), then the null flag (3): nulls go
    // last.
    grid->SetMultiSortMarking(true);
    clickTitle("FLAG");                          // FLAG descending
    clickTitle("ID", Qt::ControlModifier);       // then ID ascending
    EXPECT_EQ(col("ID")->Title().SortIndex(), 2);
    EXPECT_EQ(ids(), (std::vector<int>{1, 4, 6, 2, 5, 3}));
    // The marked columns come back in key order.
    EXPECT_EQ(grid->SortMarkedColumns(), (std::vector<TColumnEh *>{col("FLAG"), col("ID")}));

    // A column without a field gets no marker, but the handler runs.
    grid->Columns().Add("CALC_X", "Расчёт");
    clickTitle("CALC_X");
    // CALC_X has no field in the data set, so it gets no marker, but OnTitleClick still ran for it
    // (last entry below).
    EXPECT_EQ(col("CALC_X")->Title().SortMarker(), smNoneEh);
    EXPECT_EQ(clicked, (std::vector<QString>{"NAME", "NAME", "FLAG", "FLAG", "ID", "CALC_X"}));

    // Markers set by the program sort when asked.
    grid->ClearSortMarks();
    // A marker set by the program does nothing until ApplySorting. QTY descending gives 10, 7, 5,
    // 3, 1, then the null qty of id 5 last.
    col("QTY")->Title().SetSortMarker(smDescEh);
    grid->ApplySorting();
    EXPECT_EQ(ids(), (std::vector<int>{4, 2, 1, 3, 6, 5}));
}

// Rows read again (the filter row, a refresh, a reopen, a row filter) come
// in the order the markers show, or the markers go.
TEST_F(Grid, RowsReadAgainFollowTheSortMarkers)
{
    // Sorts by NAME with a title click; each way of reading the rows again below must keep that
    // order.
    showGrid();
    QHeaderView *h = grid->horizontalHeader();
    const int lg = col("NAME")->LogicalIndex();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(lg) + h->sectionSize(lg) / 2, 5));
    // NAME ascending, case ignored, Latin before Cyrillic.
    const std::vector<int> byName{2, 5, 1, 6, 4, 3};
    ASSERT_EQ(ids(), byName);
    const int qty = ds->fieldIndex("QTY");
    // Six ways the rows get read again: the filter row set and cleared, a full refresh, a reopen,
    // and a row filter set and cleared.
    const std::pair<const char *, std::function<void()>> readings[] = {
        {"filter row applied", [&] { col("QTY")->STFilter().SetExpressionStr(">2"); grid->ApplyFilter(); }},
        {"filter row cleared", [&] { grid->ClearFilter(); grid->ApplyFilter(); }},
        {"full refresh", [&] { ds->fullRefresh(); }},
        {"reopen", [&] { ds->close(); ds->open(); }},
        {"row filter set", [&] { ds->setRowFilter([&](int r) { return ds->value(r, qty).toInt() > 2; }); }},
        {"row filter cleared", [&] { ds->setRowFilter(nullptr); }},
    };
    for (const auto &[what, read] : readings) {
        SCOPED_TRACE(what);
        read();
        QApplication::processEvents();
        std::vector<int> want;
        // The QTY>2 filters keep ids 1, 2, 3 and 4 (qty 5, 7, 3, 10). Id 5's null qty and id 6's 1
        // fail, so "id <= 4" picks the same rows, still in NAME order: 2, 1, 4, 3.
        for (int id : byName)
            if ((!grid->HasFilter() && !ds->rowFiltered()) || id <= 4)  // the rows with more than 2
                want.push_back(id);
        EXPECT_EQ(ids(), want);
        // The marker stays too, so what the header shows matches the rows.
        EXPECT_EQ(col("NAME")->Title().SortMarker(), smAscEh);
        // The view shows them so.
        EXPECT_EQ(grid->model()->data(grid->model()->index(0, col("ID")->LogicalIndex())).toInt(), want.front());
    }

    // Markers the program sets (a restored layout) hold for the next reading.
    grid->ClearSortMarks();
    col("QTY")->Title().SetSortMarker(smDescEh);
    // Setting a marker alone does not sort: the rows keep the NAME order until the next reading.
    EXPECT_EQ(ids(), byName);
    ds->fullRefresh();
    // A full refresh sorts by the new marker: QTY descending.
    EXPECT_EQ(ids(), (std::vector<int>{4, 2, 1, 3, 6, 5}));
    // A marker on a column without a field goes when the rows are read.
    grid->DefineCalcField("CALC_X", [](int row) { return QVariant(row); });
    // A calculated column has no field in the data set, so its marker cannot sort the rows read
    // from it.
    TColumnEh *calc = grid->Columns().Add("CALC_X", "Расчёт");
    calc->Title().SetSortMarker(smAscEh);
    ds->open();
    // A reopen drops that marker, while QTY keeps sort index 1 and its order.
    EXPECT_EQ(calc->Title().SortMarker(), smNoneEh);
    EXPECT_EQ(col("QTY")->Title().SortIndex(), 1);
    EXPECT_EQ(ids(), (std::vector<int>{4, 2, 1, 3, 6, 5}));
    // No markers: the select's order again; a detached grid leaves the data
    // set to it as well.
    grid->ClearSortMarks();
    // With no markers, a reopen leaves the rows in the select's "order by id".
    ds->open();
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    col("NAME")->Title().SetSortMarker(smDescEh);
    grid->ApplySorting();
    EXPECT_EQ(ids(), (std::vector<int>{3, 4, 6, 1, 5, 2}));
    // With the grid detached, its NAME marker no longer reorders the rows; the reopen gives the
    // select's order.
    grid->SetDataSet(nullptr);
    ds->open();
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Grid, LayoutsGoToAnIniSectionAndComeBack)
{
    // Its own temporary folder, removed at the end, so the INI file never meets another test's.
    const QString dir = qztest::makeTempDir("grid-ini");
    const QString file = dir + "/qz.ini";
    col("NAME")->SetIndex(0);
    col("AMOUNT")->SetWidth(123);
    col("NOTE")->SetVisible(false);
    col("BORN")->Title().SetSortMarker(smDescEh);
    // A second FLAG column, to see how duplicate field names are stored.
    TColumnEh *flag2 = grid->Columns().Add("FLAG", "Флаг ещё раз");
    flag2->SetWidth(77);
    grid->SetRowHeight(33);
    grid->SaveColumnsLayoutIni(file, "DBGrid_Main");

    TIniFile ini(file);
    // A column's value is "index,width,visible,..." with five comma-separated fields. NAME was
    // moved to index 0, is visible, and has no marker.
    EXPECT_EQ(ini.ReadString("DBGrid_Main", "NAME"), "0,"+ QString::number(col("NAME")->Width()) + ",1,0,0");
    EXPECT_EQ(ini.ReadString("DBGrid_Main", "AMOUNT").section(',', 1, 1), "123");
    EXPECT_EQ(ini.ReadString("DBGrid_Main", "NOTE").section(',', 2, 2), "0");
    // The fourth and fifth fields carry the sort marker; BORN, the only marked column, has "2,1".
    EXPECT_EQ(ini.ReadString("DBGrid_Main", "BORN").section(',', 3, 4), "2,1");
    // The second column with the same field is stored under the name with "#2" added.
    EXPECT_EQ(ini.ReadString("DBGrid_Main", "FLAG#2").section(',', 1, 1), "77");
    // Grid-wide settings go under "(Default)", and the row height of 33 comes first.
    EXPECT_EQ(ini.ReadString("DBGrid_Main", "(Default)"), "33,1");

    // A fresh grid: order, widths and markers; visibility only when asked.
    grid = makeGrid();
    // The fresh grid gets its own duplicate FLAG column, so "FLAG#2" has a column to go to.
    TColumnEh *other = grid->Columns().Add("FLAG", "Флаг ещё раз");
    // A value that does not parse leaves QTY where it was instead of failing the whole restore.
    ini.WriteString("DBGrid_Main", "QTY", "abc");  // damaged: the column stays as it is
    const int qtyIndex = col("QTY")->Index();
    // Only the groups asked for are restored: index, width and markers. NOTE stays visible and the
    // row height stays the default.
    grid->RestoreColumnsLayoutIni(file, "DBGrid_Main", grpColIndexEh | grpColWidthsEh | grpSortMarkerEh);
    EXPECT_EQ(col("NAME")->Index(), 0);
    EXPECT_EQ(col("ID")->Index(), 1);
    EXPECT_EQ(col("AMOUNT")->Width(), 123);
    EXPECT_EQ(other->Width(), 77);
    EXPECT_EQ(col("BORN")->Title().SortMarker(), smDescEh);
    EXPECT_TRUE(col("NOTE")->Visible());
    EXPECT_EQ(col("QTY")->Index(), qtyIndex);
    EXPECT_NE(grid->RowHeight(), 33);
    // A second restore with the other groups brings back NOTE's hiding and the 33-pixel rows.
    grid->RestoreColumnsLayoutIni(file, "DBGrid_Main", grpColVisibleEh | grpRowHeightEh);
    EXPECT_FALSE(col("NOTE")->Visible());
    EXPECT_EQ(grid->RowHeight(), 33);
    grid->ApplySorting();
    // BORN descending: 2022 (6), 2021 (2), the two 02.01.2020 rows (1, 4), 2019 (5), and the null
    // date (3) last.
    EXPECT_EQ(ids(), (std::vector<int>{6, 2, 1, 4, 5, 3}));  // born descending, nulls last

    // Order and widths alone leave the markers alone.
    grid->ClearSortMarks();
    // Without grpSortMarkerEh the markers cleared just before stay cleared.
    grid->RestoreColumnsLayoutIni(file, "DBGrid_Main", grpColIndexEh | grpColWidthsEh);
    EXPECT_EQ(col("BORN")->Title().SortMarker(), smNoneEh);
    QDir(dir).removeRecursively();
}

TEST_F(Grid, FootersSumCountAndFollowTheData)
{
    showGrid();
    grid->SetFooterRowCount(1);
    // Footer kinds: AMOUNT and QTY sum, ID counts, NAME shows fixed text, FLAG averages.
    col("AMOUNT")->Footer().SetValueType(fvtSum);
    col("QTY")->Footer().SetValueType(fvtSum);
    col("ID")->Footer().SetValueType(fvtCount);
    col("NAME")->Footer().SetValueType(fvtStaticText);
    col("NAME")->Footer().SetValue("Всего получателей: ");
    col("FLAG")->Footer().SetValueType(fvtAvg);
    col("FLAG")->Footer().SetDisplayFormat("0.00");
    // Nulls are skipped: 10.5 + 20 + 5.25 + 100 - 3 = 132.75, shown with the comma as "132,75".
    EXPECT_EQ(grid->FooterText(*col("AMOUNT")), "132,75");
    // 5 + 7 + 3 + 10 + 1 = 26; id 5's null qty is left out.
    EXPECT_EQ(grid->FooterText(*col("QTY")), "26");
    // All six ids are non-null, so the count is 6.
    EXPECT_EQ(grid->FooterText(*col("ID")), "6");
    EXPECT_EQ(grid->FooterText(*col("NAME")), "Всего получателей: ");
    // The average is over the five known flags: (1+0+1+0+1)/5 = 0.6, shown as "0,60" by the "0.00"
    // format.
    EXPECT_EQ(grid->FooterText(*col("FLAG")), "0,60");
    // A column with no footer kind shows an empty footer.
    EXPECT_EQ(grid->FooterText(*col("NOTE")), "");

    // The footer is a child widget named FooterRow at the bottom of the viewport, so rows scroll
    // above it.
    QWidget *bar = grid->findChild<QWidget *>("FooterRow");
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->geometry().bottom(), grid->viewport()->geometry().bottom());
    EXPECT_GT(bar->height(), 0);

    ds->setRecNo(1);
    ds->edit();
    ds->fieldByName("AMOUNT").setValue(11.5);
    ds->post();
    // Posting an edit updates the sum: 10.5 becomes 11.5, giving 133.75.
    EXPECT_EQ(grid->FooterText(*col("AMOUNT")), "133,75");
    col("AMOUNT")->SetDisplayFormat("#,##0.00 ₽");
    // The column's display format is applied to its footer as well.
    EXPECT_EQ(grid->FooterText(*col("AMOUNT")), "133,75 ₽");
    col("NAME")->STFilter().SetExpressionStr("ром");
    grid->DefaultApplyFilter();
    // With the "ром" filter only rows 1 and 4 are left: count 2, sum 11.5 + 5.25 = 16.75.
    EXPECT_EQ(grid->FooterText(*col("ID")), "2");
    EXPECT_EQ(grid->FooterText(*col("AMOUNT")), "16,75 ₽");

    // A calculated column is summed like any other.
    grid->DefineCalcField("CALC_DOUBLE", [this](int row) {
        // Twice the amount, or null where the amount is null.
        const QVariant a = ds->value(row, ds->fieldIndex("AMOUNT"));
        return a.isNull() ? QVariant() : QVariant(a.toDouble() * 2);
    });
    TColumnEh *calc = grid->Columns().Add("CALC_DOUBLE", "Вдвое");
    calc->Footer().SetValueType(fvtSum);
    // Row 0's amount is 11.5 after the edit, so its doubled value is 23.
    EXPECT_EQ(grid->model()->data(grid->model()->index(0, calc->LogicalIndex())).toString(), "23");
    // The sum covers only the filtered rows: (11.5 + 5.25) × 2 = 33.5.
    EXPECT_EQ(grid->FooterText(*calc), "33,5");
    // A sum of nothing but unknown values is no 0: the footer stays empty;
    // one known value is summed.
    bool oneKnown = false;
    // Null in every row until oneKnown is set; after that row 0 gives 2.5.
    grid->DefineCalcField("CALC_UNKNOWN", [&oneKnown](int row) { return oneKnown && row == 0 ? QVariant(2.5) : QVariant(); });
    TColumnEh *unknown = grid->Columns().Add("CALC_UNKNOWN", "Неизвестно");
    unknown->Footer().SetValueType(fvtSum);
    // A sum made only of nulls is shown empty, not as 0.
    EXPECT_EQ(grid->FooterText(*unknown), "");
    oneKnown = true;
    // Changing the captured flag is no change the grid can see, so the sums are worked out again
    // by hand.
    grid->SumListRecalc();
    EXPECT_EQ(grid->FooterText(*unknown), "2,5");
    // A calculated column given no width shows its title whole.
    grid->DefineCalcField("CALC_HINT", [](int) { return QStringLiteral("Выполните двойной щелчок"); });
    TColumnEh *hint = grid->Columns().Add("CALC_HINT", "Содержание сообщения по письму");
    // Reopening the data set sizes the columns that have no width, including the new calculated
    // one.
    ds->close();
    ds->open();
    // Width from the title: the caption's advance in the title font plus 6 pixels.
    EXPECT_GE(hint->Width(), QFontMetrics(grid->TitleFont()).horizontalAdvance(QStringLiteral("Содержание сообщения по письму")) + 6);

    // The last rows scroll above the footer.
    grid->SetFooterRowCount(0);
    // With no footer rows the footer widget is hidden.
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(Grid, ClipboardGetsTheSelectedRowsAsTabSeparatedText)
{
    showGrid();
    grid->SetMultiSelect(true);
    // Visible columns, left to right: QTY (moved to 0), ID, NAME, AMOUNT, NOTE, FLAG.
    col("STAMP")->SetVisible(false);
    col("BORN")->SetVisible(false);
    col("ID_CITY")->SetVisible(false);
    col("QTY")->SetIndex(0);
    // Records 6, 5 and 2 are selected in that order, but the text below lists them in row order:
    // 2, 5, 6.
    ds->setRecNo(6);
    grid->SelectedRows().SetCurrentRowSelected(true);
    ds->setRecNo(5);
    grid->SelectedRows().SetCurrentRowSelected(true);
    ds->setRecNo(2);
    grid->SelectedRows().SetCurrentRowSelected(true);
    // Cells are joined with tabs and rows end with a newline. A null is an empty field. A value
    // holding a double quote or a tab is wrapped in quotes, with its quotes doubled ("Иванов "И""
    // becomes "Иванов ""И"""). Row 6's note, with a tab in it, is quoted.
    const QString expected = "7\t2\tO'Brien Ltd\t20\t\t0\n"
                             "\t5\t\"Иванов \"\"И\"\"\"\t100\t\t0\n"
                             "1\t6\tПётр_1\t-3\t\"a\tb\"\t1\n";
    EXPECT_EQ(grid->SelectionAsText(), expected);
    grid->setFocus();
    // Ctrl+C puts the same text on the clipboard.
    QTest::keyClick(grid.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);

    // With no selected rows the text is the current cell alone: record 2's name, with no newline.
    grid->SelectedRows().Clear();
    QApplication::processEvents();
    grid->SetSelectedIndex(col("NAME")->Index());
    EXPECT_EQ(grid->SelectionAsText(), "O'Brien Ltd");
}

TEST_F(Grid, CheckBoxesCellClicksAndDoubleClicks)
{
    showGrid();
    TColumnEh *flag = col("FLAG");
    // The FLAG column is drawn as check boxes, and clicks change its value.
    flag->SetCheckboxes(true);
    std::vector<QString> cellClicks;
    int dbl = 0;
    grid->OnCellClick = [&](TColumnEh &c) { cellClicks.push_back(c.FieldName()); };
    grid->OnDblClick = [&] { ++dbl; };
    // The data-set field index of FLAG, used to read the values directly.
    const int fi = ds->fieldIndex("FLAG");

    // A click on a check box also makes its row current (record 3), starts editing and turns the
    // null flag into 1.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellRect(2, "FLAG").center());  // null -> 1
    EXPECT_EQ(ds->recNo(), 3);
    EXPECT_EQ(ds->state(), fb::DataSet::State::Edit);
    EXPECT_EQ(ds->value(2, fi).toInt(), 1);
    ds->post();
    // A checked flag is cleared: 1 becomes 0.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellRect(0, "FLAG").center());  // 1 -> 0
    EXPECT_EQ(ds->value(0, fi).toInt(), 0);
    ds->post();
    // After reopening, both posted values are still there, so they reached the database.
    ds->close();
    ds->open();
    EXPECT_EQ(ds->value(2, fi).toInt(), 1);
    EXPECT_EQ(ds->value(0, fi).toInt(), 0);

    // The handler runs first: a value it leaves at 3 (undetermined) ends as 1.
    grid->OnCellClick = [&](TColumnEh &c) {
        // The handler runs before the toggle. It writes 3 and posts; the toggle then turns that 3
        // into 1.
        cellClicks.push_back(c.FieldName());
        ds->edit();
        ds->fieldByName("FLAG").setValue(3);
        ds->post();
    };
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellRect(1, "FLAG").center());
    EXPECT_EQ(ds->value(1, fi).toInt(), 1);
    // Cancel undoes only the toggle's unposted 1, leaving the 3 the handler posted.
    ds->cancel();
    EXPECT_EQ(ds->value(1, fi).toInt(), 3);
    // One entry for each of the three check-box clicks, including both made before the handler
    // changed.
    EXPECT_EQ(cellClicks, (std::vector<QString>{"FLAG", "FLAG", "FLAG"}));

    // The space bar toggles the current check box.
    grid->SetSelectedIndex(flag->Index());
    // Space toggles the current FLAG cell: 3 becomes 1, then 1 becomes 0.
    QTest::keyClick(grid.get(), Qt::Key_Space);
    EXPECT_EQ(ds->value(1, fi).toInt(), 1);
    QTest::keyClick(grid.get(), Qt::Key_Space);
    EXPECT_EQ(ds->value(1, fi).toInt(), 0);
    ds->cancel();

    // A read-only grid does not toggle; other columns do not toggle.
    grid->SetReadOnly(true);
    // In a read-only grid a check-box click starts no edit.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellRect(1, "FLAG").center());
    EXPECT_EQ(ds->state(), fb::DataSet::State::Browse);

    // A double click on a row fires OnDblClick once; one on the empty area below the last row does
    // not.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cellRect(3, "NAME").center());
    EXPECT_EQ(dbl, 1);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, QPoint(10, grid->viewport()->height() - 3));  // below the rows
    EXPECT_EQ(dbl, 1);
}

// Leaving a new row nothing was typed into drops it (as the contact lists
// do), in the middle of the grid's move: the rows after it move up while
// the click is handled.  The row clicked is the row made current, double-
// clicked, typed into and ticked, with the mouse as a person uses it; Esc
// on the new row goes back to the row it was added under.
TEST_F(Grid, TheRowClickedIsTheRowActedOnWhenLeavingANewRowDropsIt)
{
    showGrid();
    // The window must be active for the editor to take focus and keys as it does for a person.
    grid->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(grid.get()));
    col("FLAG")->SetCheckboxes(true);
    dlg::ScriptedResponder responder;
    // Posting a new row with a blank name cancels the insert and throws an error with no text.
    // That drops the row, and shows no message (see the responder check at the end).
    ds->beforePost = [](fb::DataSet &d) {
        if (d.state() == fb::DataSet::State::Insert && d.fieldByName("NAME").asString().trimmed().isEmpty()) {
            d.cancel();
            throw fb::Error(QString());
        }
    };
    // The data-set field index of ID, to find rows by id after the rows shift.
    const int idCol = ds->fieldIndex("ID");
    auto currentId = [&] { return ds->fieldByName("ID").asInteger(); };
    // "+" under the row with that id: a new row, its name cell open.
    auto addUnder = [&](int id) {
        // Makes the row with that id current, then inserts below it and opens the NAME editor on
        // the new row.
        ASSERT_TRUE(ds->locate("ID", {id}));
        QApplication::processEvents();
        ds->insert();
        ASSERT_TRUE(grid->EditCurrentRow("NAME"));
    };
    // Where the row with that id is on the screen now.
    auto cellOf = [&](int id, const char *field) {
        // Looked up again each time, because dropping the new row moves every row after it up by
        // one.
        for (int r = 0; r < ds->recordCount(); ++r)
            if (ds->value(r, idCol).toInt() == id)
                return cellRect(r, field);
        return QRect();
    };
    // One key event for each character, carrying its text, so letters outside ASCII reach the
    // focused editor.
    auto typeHere = [](const QString &text) {
        for (QChar c : text)
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    };
    QWidget *vp = grid->viewport();

    // A click, then keys.
    addUnder(2);
    // The click leaves the new row, which is dropped, and row 4 moves up one place while the click
    // is handled. Yet the row clicked, id 4, is the one made current.
    QTest::mouseClick(vp, Qt::LeftButton, {}, cellOf(4, "NAME").center());
    EXPECT_EQ(ds->recordCount(), 6);
    EXPECT_EQ(currentId(), 4);
    // The grid's current row is the data set's, counted from 0.
    EXPECT_EQ(grid->Row(), ds->recNo() - 1);
    // The keys go to the editor opened on id 4, not to the dropped row.
    typeHere(QStringLiteral("Четвёртый"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();  // the editor hands its text over once it has the key
    EXPECT_EQ(currentId(), 4);
    // Return handed the text to id 4's NAME.
    EXPECT_EQ(ds->fieldByName("NAME").asString(), QStringLiteral("Четвёртый"));
    ds->post();

    // A double click (press, release, press, double click, release): the
    // second press meets the next row where the one clicked was.
    addUnder(4);
    // Taken while the new row is still there; the press sequence then works on the row that was
    // there (id 5).
    const QPoint five = cellOf(5, "NAME").center();
    QTest::mouseClick(vp, Qt::LeftButton, {}, five);
    QTest::mousePress(vp, Qt::LeftButton, {}, five);
    QTest::mouseDClick(vp, Qt::LeftButton, {}, five);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, five);
    // The double click acted on id 5 even though the new row was dropped between its presses.
    EXPECT_EQ(currentId(), 5);
    QWidget *editor = QApplication::focusWidget();
    // The double click opened an editor inside the viewport.
    ASSERT_TRUE(editor && vp->isAncestorOf(editor));
    typeHere(QStringLiteral("Пятый"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    ds->post();
    std::vector<QString> names;
    for (int r = 0; r < ds->recordCount(); ++r)
        names.push_back(ds->value(r, ds->fieldIndex("NAME")).toString());
    // Ids 4 and 5 got their new names, and no empty row was left behind.
    EXPECT_EQ(names, (std::vector<QString>{"ООО Ромашка", "O'Brien Ltd", "Скидка 50% сразу", "Четвёртый", "Пятый",
                                           "Пётр_1"}));

    // A check box clicked.
    addUnder(1);
    // A click on id 3's check box, away from the new row, ticks id 3's flag: null becomes 1.
    QTest::mouseClick(vp, Qt::LeftButton, {}, cellOf(3, "FLAG").center());
    EXPECT_EQ(currentId(), 3);
    EXPECT_EQ(ds->fieldByName("FLAG").asInteger(), 1);
    ds->cancel();

    // The arrow down: the row under the new one.
    addUnder(5);
    // Down from a new row under id 5 drops it and lands on the row below, id 6.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(ds->recordCount(), 6);
    EXPECT_EQ(currentId(), 6);
    QApplication::processEvents();
    EXPECT_EQ(grid->Row(), ds->recNo() - 1);

    // Esc, Esc: the cell, then the new row; back on the row it was added under.
    addUnder(3);
    // The first Escape closes the cell's editor; the second cancels the new row.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(ds->recordCount(), 6);
    // After the cancel, the row the new one was added under (id 3) is current.
    EXPECT_EQ(currentId(), 3);
    QApplication::processEvents();
    EXPECT_EQ(grid->Row(), ds->recNo() - 1);
    // The blank-row refusal threw an error with no text, and no message was shown for it.
    EXPECT_TRUE(responder.texts().isEmpty()) << responder.texts().join("|").toStdString();
}

// A grid made smaller (a window resized, bars shown around it) keeps its
// current row in view, above the footer, also when the smaller grid shows a
// horizontal scroll bar.
TEST_F(Grid, ResizedGridKeepsItsCurrentRowInView)
{
    showGrid();
    grid->setFocus();
    // Once without a footer and once with one, since the footer takes space at the bottom of the
    // viewport.
    for (const int footer : {0, 1}) {
        SCOPED_TRACE(footer);
        grid->SetFooterRowCount(footer);
        for (const Qt::Key key : {Qt::Key_End, Qt::Key_Home}) {
            // Full size, then short, then full size again, then short and narrow (a horizontal
            // scroll bar). Ctrl+End or Ctrl+Home is pressed only at full size; the shrinking must
            // keep that row in view.
            for (const QSize size : {QSize(700, 300), QSize(700, 110), QSize(700, 300), QSize(160, 110)}) {
                grid->resize(size);
                if (size == QSize(700, 300))
                    QTest::keyClick(grid.get(), key, Qt::ControlModifier);
                QApplication::processEvents();
                // Ctrl+End ends on the last row (index 5), Ctrl+Home on the first.
                const int row = key == Qt::Key_End ? 5 : 0;
                ASSERT_EQ(ds->recNo() - 1, row);
                const QRect r = grid->visualRect(grid->model()->index(row, col("ID")->LogicalIndex()));
                // The whole row lies inside the viewport and above the footer.
                EXPECT_GE(r.top(), 0) << size.width() << "x" << size.height();
                EXPECT_LE(r.bottom(), grid->viewport()->height() - grid->footerHeight())
                    << size.width() << "x" << size.height();
            }
        }
    }
}

TEST_F(Grid, EditingGoesThroughTheDataSetWithTypedValues)
{
    QAbstractItemModel *m = grid->model();
    const int amount = col("AMOUNT")->LogicalIndex();
    EXPECT_TRUE(m->flags(m->index(0, amount)) & Qt::ItemIsEditable);
    // The edit text uses the same comma form as the display.
    EXPECT_EQ(m->data(m->index(0, amount), Qt::EditRole).toString(), "10,5");
    // "1 234,5", with a space grouping the thousands and a comma as decimal, is read as 1234.5.
    // setData moves to that row (record 2) and starts editing.
    ASSERT_TRUE(m->setData(m->index(1, amount), "1 234,5"));
    EXPECT_EQ(ds->recNo(), 2);
    EXPECT_EQ(ds->state(), fb::DataSet::State::Edit);
    ds->post();
    EXPECT_DOUBLE_EQ(ds->value(1, ds->fieldIndex("AMOUNT")).toDouble(), 1234.5);

    dlg::ScriptedResponder responder;
    // Text that is not an integer is refused with a message. No edit is left open, and qty 7 is
    // unchanged.
    EXPECT_FALSE(m->setData(m->index(1, col("QTY")->LogicalIndex()), "семь"));
    EXPECT_EQ(responder.texts(), QStringList{"Столбец \"Кол-во\": \"семь\" не является целым числом"});
    EXPECT_EQ(ds->state(), fb::DataSet::State::Browse);
    EXPECT_EQ(ds->value(1, ds->fieldIndex("QTY")).toInt(), 7);

    col("AMOUNT")->SetReadOnly(true);
    // A read-only column is not editable, and setData refuses it.
    EXPECT_FALSE(m->flags(m->index(0, amount)) & Qt::ItemIsEditable);
    EXPECT_FALSE(m->setData(m->index(0, amount), "1"));
}

// Types text as keys, letters outside ASCII included.
static void typeText(QWidget *w, const QString &text)
{
    // One key event for each character, with its text, because the test keyboard sends ASCII only.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Typed keys: a text cell's editor and a bound multi-line editor take no
// more than the column holds; a text blob takes any length.
TEST_F(Grid, TextEditorsTakeNoMoreThanTheColumnHolds)
{
    const QString typed = QString::fromUtf8("Длинное-название-").repeated(6);  // 102 characters
    showGrid();
    // The window must be active for F2 to open an editor that takes the typed keys.
    QApplication::setActiveWindow(grid.get());
    const struct {
        const char *field;
        int kept;
    } cells[] = {{"NAME", 60}, {"NOTE", int(typed.size())}};
    for (const auto &c : cells) {
        SCOPED_TRACE(c.field);
        const QModelIndex at = grid->model()->index(1, col(c.field)->LogicalIndex());
        grid->setFocus();
        grid->setCurrentIndex(at);
        // F2 opens the editor on the current cell.
        QTest::keyClick(grid.get(), Qt::Key_F2);
        auto *ed = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_TRUE(ed && grid->viewport()->isAncestorOf(ed));
        ed->selectAll();
        typeText(ed, typed);
        // The editor stops taking keys at the column's length.
        EXPECT_EQ(ed->text(), typed.left(c.kept));
        QTest::keyClick(ed, Qt::Key_Return);
        QCoreApplication::processEvents();  // the editor's text goes in queued
        // The editor's text reached the field after the queued events ran.
        EXPECT_EQ(ds->fieldByName(c.field).asString(), typed.left(c.kept));
    }
    ds->post();
    EXPECT_EQ(ds->value(1, ds->fieldIndex("NAME")).toString(), typed.left(60));

    QWidget form;
    auto *name = new QPlainTextEdit(&form);
    auto *note = new QPlainTextEdit(&form);
    // Binds the plain text editors to the current row's fields, with the same length limits as the
    // grid's editor.
    TDBBinder binder(*ds);
    binder.bindMemo(name, "NAME");
    binder.bindMemo(note, "NOTE");
    form.show();
    for (QPlainTextEdit *m : {name, note}) {
        m->setFocus();
        m->selectAll();
        typeText(m, typed);
    }
    // The NAME memo stops at 60 characters; the NOTE memo takes everything.
    EXPECT_EQ(name->toPlainText(), typed.left(60));
    EXPECT_EQ(note->toPlainText(), typed);
    // A paste over the limit in the middle keeps the text before and after it.
    name->setPlainText(QStringLiteral("начало|конец"));
    // "начало|конец" has 12 characters, and the cursor goes after "|" at position 7.
    QTextCursor cur = name->textCursor();
    cur.setPosition(7);
    name->setTextCursor(cur);
    name->insertPlainText(typed);
    // Only 60 - 12 = 48 characters of the paste fit, inserted at the cursor; "конец" after it is
    // kept.
    EXPECT_EQ(name->toPlainText(), QStringLiteral("начало|") + typed.left(60 - 12) + QStringLiteral("конец"));
    // The bound editor writes its text straight into the field.
    EXPECT_EQ(ds->fieldByName("NAME").asString(), name->toPlainText());
    ds->cancel();
}

TEST_F(Grid, CellParamsColourRowsAndTextsCanBeReplaced)
{
    showGrid();
    // The getter replaces the display text: 1 is "да", 0 is "нет", null is "?".
    grid->SetFieldGetText("FLAG", [](const QVariant &v, int) { return v.isNull() ? QString("?") : v.toInt() ? QString("да") : QString("нет"); });
    EXPECT_EQ(col("FLAG")->DisplayText(0), "да");
    EXPECT_EQ(col("FLAG")->DisplayText(2), "?");

    const int flagField = ds->fieldIndex("FLAG");
    // Yellow for rows whose flag is 1, except the current cell while the grid has focus, which
    // keeps the highlight.
    grid->OnGetCellParams = [&](TColumnEh &, int row, TCellParamsEh &p) {
        if (p.Selected && p.Focused)
            return;
        if (ds->value(row, flagField).toInt() == 1)
            p.Background = QColor(255, 255, 0);
    };
    // Record 3 is current; its flag is null, so it is not yellow anyway.
    ds->setRecNo(3);
    QApplication::processEvents();
    // The grabbed image is checked by pixel: 3 pixels in from the left and 2 down inside the ID
    // cell.
    const QImage img = grid->viewport()->grab().toImage();
    auto pixel = [&](int row) {
        const QRect r = cellRect(row, "ID");
        return img.pixelColor(r.left() + 3, r.top() + 2);
    };
    // Rows 0 and 3 have flag 1 and are yellow; row 1 has flag 0 and shows the palette's Inactive
    // Base.
    EXPECT_EQ(pixel(0), QColor(255, 255, 0));
    EXPECT_EQ(pixel(3), QColor(255, 255, 0));
    EXPECT_EQ(pixel(1), grid->palette().color(QPalette::Inactive, QPalette::Base));

    // The current cell of the grid without the focus, given the handler's
    // yellow: its text in the ordinary colour (the highlight's white text
    // vanished on a light background).
    grid->clearFocus();
    ASSERT_FALSE(grid->hasFocus());
    ds->setRecNo(1);
    QApplication::processEvents();
    // The grid has no focus now and record 1 (flag 1) is current, so the selected cell gets the
    // handler's yellow.
    ASSERT_EQ(grid->currentIndex().row(), 0);
    QColor currentBackground, currentInk;
    // Records what the selected cell is drawn with, then lets the default drawing do the rest.
    grid->OnDrawColumnCell = [&](QPainter *p, const QRect &r, TColumnEh &c, int row, const TCellParamsEh &params) {
        if (params.Selected) {
            currentBackground = params.Background;
            currentInk = params.TextColor;
        }
        grid->DefaultDrawColumnCell(p, r, c, row, params);
    };
    grid->viewport()->grab();
    // The handler's yellow holds for the current cell, and its text uses the ordinary Inactive
    // Text colour, not the highlight's.
    EXPECT_EQ(currentBackground, QColor(255, 255, 0));
    EXPECT_EQ(currentInk, grid->palette().color(QPalette::Inactive, QPalette::Text));
    grid->OnDrawColumnCell = nullptr;
}

TEST_F(Grid, FontsRowHeightsAndTitleLevels)
{
    showGrid();
    TDBGridEhHeader *h = grid->gridHeader();
    // Two levels, because the BORN and STAMP captions have two parts each.
    EXPECT_EQ(h->levels(), 2);  // "Даты|Рождение", "Даты|Отметка"
    // Each level takes one line, so two levels are two line heights.
    EXPECT_EQ(h->sizeHint().height(), 2 * h->lineHeight());
    col("BORN")->SetVisible(false);
    col("STAMP")->SetVisible(false);
    // With both two-level columns hidden, one level is left.
    EXPECT_EQ(h->levels(), 1);

    QFont data = grid->font();
    data.setPointSize(16);
    const int before = grid->RowHeight();
    // A bigger data font makes taller rows, and titles use it too while they have no font of their
    // own.
    grid->SetDataFont(data);
    EXPECT_GT(grid->RowHeight(), before);
    EXPECT_EQ(grid->TitleFont().pointSize(), 16);  // titles follow until given their own
    QFont title = data;
    title.setPointSize(7);
    // Once titles have their own font, a later data font no longer changes it.
    grid->SetTitleFont(title);
    data.setPointSize(10);
    grid->SetDataFont(data);
    EXPECT_EQ(grid->TitleFont().pointSize(), 7);
    EXPECT_EQ(grid->DataFont().pointSize(), 10);
    // The row height is the vertical header's default section size.
    EXPECT_EQ(grid->verticalHeader()->defaultSectionSize(), grid->RowHeight());
    grid->SetRowHeight(30);
    EXPECT_EQ(grid->RowHeight(), 30);
}

// Records the titles the header hands the style to draw.
class TitleRecorder : public QProxyStyle {
public:
    // Mutable because drawControl is const.
    mutable QStringList titles;
    void drawControl(ControlElement el, const QStyleOption *opt, QPainter *p, const QWidget *w) const override
    {
        // Only header sections are recorded; all drawing still goes to the base style.
        if (el == CE_Header)
            if (auto *h = qstyleoption_cast<const QStyleOptionHeader *>(opt))
                titles << h->text;
        QProxyStyle::drawControl(el, opt, p, w);
    }
};

// A title wider than its column is cut at its end with "…" (it was drawn
// centred and clipped at both ends: "икальный номе"), upper levels too; the
// whole title is the header's hint.
TEST_F(Grid, LongTitlesAreCutAtTheirEndWithTheWholeTitleInTheHint)
{
    const QString longTitle = QStringLiteral("Уникальный номер договора с клиентом");
    const QString longUpper = QStringLiteral("Даты договора, поставки и оплаты");
    col("NAME")->Title().SetCaption(longTitle);
    col("BORN")->Title().SetCaption(longUpper + "|Рождение");
    col("STAMP")->Title().SetCaption(longUpper + "|Отметка");
    // NAME is 70 pixels wide; BORN and STAMP are 90 each, so their shared upper title has 180.
    col("NAME")->SetWidth(70);
    col("BORN")->SetWidth(90);
    col("STAMP")->SetWidth(90);
    showGrid();
    TDBGridEhHeader *h = grid->gridHeader();
    TitleRecorder recorder;
    // The header draws through the recorder until the style is reset at the end.
    h->setStyle(&recorder);
    // Grabbing paints the header, so the recorder sees every title drawn.
    h->grab();
    // Drawn texts ending with the "…" character whose part before it starts the whole title: the
    // title cut at its end.
    auto cut = [&](const QString &whole) {
        QStringList seen;
        for (const QString &t : recorder.titles)
            if (t.size() > 1 && whole.startsWith(t.chopped(1)) && t.endsWith(QChar(0x2026)))
                seen << t;
        return seen;
    };
    const QFontMetrics fm = h->fontMetrics();
    const QStringList name = cut(longTitle);
    ASSERT_FALSE(name.isEmpty()) << recorder.titles.join(" / ").toStdString();
    // The cut title fits its 70-pixel column.
    EXPECT_LE(fm.horizontalAdvance(name.first()), 70);
    // The whole title is never drawn.
    EXPECT_FALSE(recorder.titles.contains(longTitle));
    const QStringList upper = cut(longUpper);
    ASSERT_FALSE(upper.isEmpty()) << recorder.titles.join(" / ").toStdString();
    // The upper title is cut to the 180 pixels its two columns share.
    EXPECT_LE(fm.horizontalAdvance(upper.first()), 180);
    EXPECT_TRUE(recorder.titles.contains(QStringLiteral("Код")));  // a short title stays whole

    const int nameX = h->sectionViewportPosition(col("NAME")->LogicalIndex()) + 10;
    const int bornX = h->sectionViewportPosition(col("BORN")->LogicalIndex()) + 10;
    const int idX = h->sectionViewportPosition(col("ID")->LogicalIndex()) + 10;
    // Near the bottom of NAME's title (3 pixels above the titles' lower edge), the hint is the
    // whole cut title.
    EXPECT_EQ(h->titleHint(QPoint(nameX, h->titleHeight() - 3)), longTitle);
    // At the top of BORN is the cut upper level, so its hint is the whole upper title.
    EXPECT_EQ(h->titleHint(QPoint(bornX, 3)), longUpper);
    // An empty string means no hint: titles that fit get none.
    EXPECT_EQ(h->titleHint(QPoint(bornX, h->titleHeight() - 3)), QString());  // "Рождение" fits
    EXPECT_EQ(h->titleHint(QPoint(idX, 3)), QString());
    // The hint shows when the mouse rests on the title.
    const QPoint at(nameX, h->titleHeight() - 3);
    // A tooltip event at the resting point makes the header show the hint as a tooltip.
    QHelpEvent ask(QEvent::ToolTip, at, h->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(h->viewport(), &ask);
    EXPECT_TRUE(QToolTip::isVisible());
    // The tooltip holds the start of the whole title.
    EXPECT_TRUE(QToolTip::text().contains(longTitle.section(' ', 0, 0)));
    QToolTip::hideText();
    // The recorder is a local object, so the header is given back its own style before the
    // recorder is destroyed.
    h->setStyle(nullptr);
}

TEST(GridBig, HundredThousandRowsWithoutWidgetsPerRow)
{
    app();
    // Its own database, since it fills a large table and uses no fixture.
    auto db = qztest::createDb(Mode::Embedded, "gridbig");
    fb::Transaction read(*db, kRead), write(*db, kWrite);
    db->setDefaultTransaction(&read);
    db->setDefaultUpdateTransaction(&write);
    fb::Script::run(*db, "create table big (id integer not null primary key, name varchar(40), n integer);");
    {
        fb::Query q(*db, write);
        // One server-side block inserts the 100,000 rows.
        q.setSQL("execute block as declare i integer = 0; begin while (i < 100000) do begin "
                 "insert into big values (:i, 'Клиент ' || :i, mod(:i, 7)); i = i + 1; end end");
        // Here :i is a variable inside the block, not a parameter of the query.
        q.setParseParams(false);  // after setSQL, which parses names again
        q.execQuery();
        // Committed, so the read-committed read transaction sees the rows.
        write.commit();
    }
    {
        fb::DataSet ds(*db);
        ds.setSelectSQL("select * from big\nwhere\n/*FILTER*/ 1=1\norder by id");
        ds.open();
        TDBGridEh grid(nullptr, "Big");
        grid.resize(600, 400);
        grid.SetDataSet(&ds);
        grid.Columns().AddAllColumns(false);
        grid.SetMultiSelect(true);
        grid.SetFooterRowCount(1);
        // The third column is n, mod(i, 7).
        grid.Columns()[2]->Footer().SetValueType(fvtSum);
        grid.show();
        QApplication::processEvents();
        EXPECT_EQ(grid.model()->rowCount(), 100000);
        // Fewer than 40 child widgets for 100,000 rows: cells are drawn, not made as widgets.
        EXPECT_LT(grid.findChildren<QWidget *>().size(), 40);
        // Each of 14,285 full cycles of 0..6 sums to 21, giving 299,985. The five left over
        // (99995..99999) give 0+1+2+3+4 = 10. Total 299,995.
        EXPECT_EQ(grid.FooterText(*grid.Columns()[2]), "299995");

        ds.last();
        QApplication::processEvents();
        // Moving the data set to its last record scrolls the grid to row 99999.
        EXPECT_EQ(grid.Row(), 99999);
        const QRect last = grid.visualRect(grid.model()->index(99999, 1));
        EXPECT_TRUE(grid.viewport()->rect().contains(last));
        // The last row is shown whole and not under the footer.
        EXPECT_LE(last.bottom(), grid.viewport()->height() - grid.footerHeight());  // not under the footer
        (void)grid.grab();

        // Ctrl+End and Ctrl+Home as a person presses them: the last row is
        // current and shown whole above the footer, and the scroll bar goes
        // no further; a grid made narrow (a horizontal scroll bar) too.
        for (const int width : {600, 150}) {
            SCOPED_TRACE(width);
            // 600 pixels wide, then 150, narrow enough for a horizontal scroll bar that takes
            // height from the viewport.
            grid.resize(width, 400);
            QApplication::processEvents();
            grid.setFocus();
            QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier);
            QApplication::processEvents();
            EXPECT_EQ(grid.Row(), 0);
            QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
            QApplication::processEvents();
            EXPECT_EQ(grid.Row(), 99999);
            const QRect end = grid.visualRect(grid.model()->index(99999, 0));
            EXPECT_GE(end.top(), 0);
            EXPECT_LE(end.bottom(), grid.viewport()->height() - grid.footerHeight());
            // The vertical bar at its maximum must not scroll past the last row.
            grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
            QApplication::processEvents();
            const QRect bottom = grid.visualRect(grid.model()->index(99999, 0));
            EXPECT_LE(bottom.bottom(), grid.viewport()->height() - grid.footerHeight());
            // The last row ends above the footer, within two rows of it, so no large empty gap is
            // left under it.
            EXPECT_GT(bottom.bottom(), grid.viewport()->height() - grid.footerHeight() - 2 * grid.RowHeight());
            // Made taller at the end (a window enlarged): the last row stays
            // whole above the footer.
            grid.resize(width, 560);
            // After the window grows taller, the last row still ends just above the footer.
            QApplication::processEvents();
            const QRect taller = grid.visualRect(grid.model()->index(99999, 0));
            EXPECT_LE(taller.bottom(), grid.viewport()->height() - grid.footerHeight());
            EXPECT_GT(taller.bottom(), grid.viewport()->height() - grid.footerHeight() - 2 * grid.RowHeight());
            grid.resize(width, 400);
            QApplication::processEvents();
        }
        grid.resize(600, 400);

        grid.SelectedRows().SelectAll();
        // Selecting all holds 100,000 bookmarks.
        EXPECT_EQ(grid.SelectedRows().Count(), 100000);
        // Controls are off, so the 100,000-step walk does not redraw the grid at each row;
        // toggling every selected row leaves none.
        ds.disableControls();
        ds.first();
        while (!ds.eof()) {
            grid.SelectedRows().SetCurrentRowSelected(!grid.SelectedRows().CurrentRowSelected());
            ds.next();
        }
        ds.enableControls();
        EXPECT_EQ(grid.SelectedRows().Count(), 0);

        // An exact match on the name finds the one row.
        grid.Columns()[1]->STFilter().SetExpressionStr("=Клиент 99999");
        grid.DefaultApplyFilter();
        EXPECT_EQ(grid.model()->rowCount(), 1);
        // The grid lets go of the data set before either leaves the block.
        grid.SetDataSet(nullptr);
    }
    // The read transaction is committed before the database is dropped.
    read.commit();
    db->dropDatabase();
}

TEST(GridBig, NotesAreReadOnlyForTheRowsDrawn)
{
    app();
    auto db = qztest::createDb(Mode::Embedded, "gridnotes");
    fb::Transaction read(*db, kRead), write(*db, kWrite);
    db->setDefaultTransaction(&read);
    db->setDefaultUpdateTransaction(&write);
    // 20,000 rows with a text blob each, to count how many blobs the grid reads.
    fb::Script::run(*db, "create table n (id integer not null primary key, name varchar(40), note blob sub_type text);");
    {
        fb::Query q(*db, write);
        q.setSQL("execute block as declare i integer = 0; begin while (i < 20000) do begin "
                 "insert into n values (:i, 'Клиент ' || :i, 'Примечание к клиенту ' || :i); i = i + 1; end end");
        q.setParseParams(false);
        q.execQuery();
        write.commit();
    }
    {
        fb::DataSet ds(*db);
        ds.setSelectSQL("select * from n\nwhere\n/*FILTER*/ 1=1\norder by id");
        ds.open();
        TDBGridEh grid(nullptr, "Notes");
        grid.resize(600, 400);
        grid.SetDataSet(&ds);
        grid.Columns().AddAllColumns(false);
        grid.show();
        QApplication::processEvents();
        (void)grid.grab();
        // The number of blobs read after painting one screen.
        const qint64 drawn = ds.blobReads();
        EXPECT_GT(drawn, 0);
        // Only the rows drawn have their note read, not all 20,000.
        EXPECT_LT(drawn, 60);  // one screen of rows, not the list
        ds.last();
        QApplication::processEvents();
        (void)grid.grab();
        EXPECT_EQ(grid.model()->data(grid.model()->index(19999, 2)).toString(), "Примечание к клиенту 19999");
        // Jumping to the end and painting reads about one more screen of notes: fewer than 2 ×
        // drawn + 2.
        EXPECT_LT(ds.blobReads(), 2 * drawn + 2);
        // The grid's filter row on the note reads what it has to and finds it.
        grid.Columns()[2]->STFilter().SetExpressionStr("Примечание к клиенту 12345");
        grid.DefaultApplyFilter();
        ASSERT_EQ(grid.model()->rowCount(), 1);
        EXPECT_EQ(ds.fieldByName("ID").asInteger(), 12345);
        // Detached before the data set leaves the block, as in the test before.
        grid.SetDataSet(nullptr);
    }
    read.commit();
    db->dropDatabase();
}
