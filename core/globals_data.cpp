// The routines of Globals that work on data sets.
#include "globals.h"

#include "fbdb.h"

namespace {

// A null data source raises fb::Error, the same error type that a missing field raises, so the
// DataSource* routines fail the way the DataSet* ones do.
fb::DataSet &sourceSet(fb::DataSet *dataSource)
{
    if (!dataSource)
        throw fb::Error(QStringLiteral("Источник данных не связан с набором данных"));
    return *dataSource;
}

// Remembers the current row and detaches the controls; puts both back when
// it goes, also while an error passes.
class WalkGuard {
public:
    // A bookmark is taken only from an open data set that has a row; disableControls keeps the
    // walk from redrawing bound controls on every step.
    explicit WalkGuard(fb::DataSet &ds) : ds_(ds)
    {
        hadRow_ = ds_.active() && !ds_.isEmpty();
        if (hadRow_)
            bookmark_ = ds_.bookmark();
        ds_.disableControls();
    }
    // Runs while an error unwinds, so a throw from gotoBookmark is swallowed here because a second
    // exception would terminate the program; enableControls is called whether or not the position
    // came back.
    ~WalkGuard()
    {
        try {
            // The position is restored only while the bookmark is still valid; a row deleted
            // meanwhile leaves the data set wherever the walk stopped.
            if (hadRow_ && ds_.bookmarkValid(bookmark_))
                ds_.gotoBookmark(bookmark_);
        } catch (...) {
            // The walk's own error (if any) is the one the caller gets.
        }
        ds_.enableControls();
    }
    WalkGuard(const WalkGuard &) = delete;
    WalkGuard &operator=(const WalkGuard &) = delete;

private:
    fb::DataSet &ds_;
    bool hadRow_ = false;
    fb::DataSet::Bookmark bookmark_ = 0;
};

}  // namespace

// The field is looked up before fieldByName so the error carries the data set's name, e.g.
// "Query_staff: Поле 'X' не найдено".
fb::Field &DataSetField(fb::DataSet &dataSet, const QString &fieldName)
{
    if (!dataSet.findField(fieldName))
        throw fb::Error((dataSet.objectName.isEmpty() ? QString() : dataSet.objectName + QStringLiteral(": ")) +
                        QStringLiteral("Поле '") + fieldName + QStringLiteral("' не найдено"));
    return dataSet.fieldByName(fieldName);
}

fb::Field &DataSourceField(fb::DataSet *dataSource, const QString &fieldName)
{
    return DataSetField(sourceSet(dataSource), fieldName);
}

int DataSetFieldAsInteger(fb::DataSet &dataSet, const QString &fieldName)
{
    fb::Field &f = DataSetField(dataSet, fieldName);
    // A null value reads as 0.
    return f.isNull() ? 0 : f.asInteger();
}

int DataSourceFieldAsInteger(fb::DataSet *dataSource, const QString &fieldName)
{
    return DataSetFieldAsInteger(sourceSet(dataSource), fieldName);
}

QString DataSetFieldAsString(fb::DataSet &dataSet, const QString &fieldName)
{
    fb::Field &f = DataSetField(dataSet, fieldName);
    // A null value reads as an empty text, which BuildInCondition later refuses.
    return f.isNull() ? QString() : f.asString();
}

QString DataSourceFieldAsString(fb::DataSet *dataSource, const QString &fieldName)
{
    return DataSetFieldAsString(sourceSet(dataSource), fieldName);
}

bool IsDataSetEmpty(const fb::DataSet &dataSet)
{
    // Both bof and eof hold only when there is no row.
    return dataSet.bof() && dataSet.eof();
}

// The condition is cleared first, so it stays empty when the walk or the builder raises. The
// guard's block ends before BuildInCondition runs, so the row and the controls are back even when
// a value is not an integer.
int BuildInFilterFromDataSet(fb::DataSet &dataSet, const QString &fieldName, QString &condition)
{
    condition.clear();
    QStringList values;
    {
        WalkGuard guard(dataSet);
        dataSet.first();
        while (!dataSet.eof()) {
            values << DataSetFieldAsString(dataSet, fieldName);
            dataSet.next();
        }
    }
    condition = BuildInCondition(fieldName, values);
    return static_cast<int>(values.size());
}

// Each bookmark is visited in selection order, so values follows the selection order. The count is
// that of selected; after an error neither list is partly filled for the condition.
int BuildInFilterFromGridSelection(fb::DataSet &dataSet, const QList<quint64> &selected, const QString &fieldName,
                                   QString &condition, QStringList &values)
{
    condition.clear();
    values.clear();
    {
        WalkGuard guard(dataSet);
        for (const quint64 b : selected) {
            dataSet.gotoBookmark(b);
            values << DataSetFieldAsString(dataSet, fieldName);
        }
    }
    condition = BuildInCondition(fieldName, values);
    return static_cast<int>(selected.size());
}
