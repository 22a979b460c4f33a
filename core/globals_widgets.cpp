// The routines of Globals that work on controls.
#include "globals.h"

#include <QAbstractItemModel>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QTableView>
#include <QTreeWidget>
#include <QWidget>

void SetControlsVisible(const QList<QWidget *> &controls, bool visible)
{
    // Null entries in the list are skipped.
    for (QWidget *w : controls)
        if (w)
            w->setVisible(visible);
}

// A null grid or a grid without a model yields an empty name.
QString GridColumnFieldName(const QTableView *grid, int column)
{
    const QAbstractItemModel *model = grid ? grid->model() : nullptr;
    if (!model)
        return QString();
    const QVariant field = model->headerData(column, Qt::Horizontal, GridFieldNameRole);
    // An invalid variant means the model does not answer GridFieldNameRole; the display caption is
    // then taken as the field name.
    if (field.isValid())
        return field.toString();
    return model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

// Every column whose name matches is changed, not only the first. Example: "NAME; city;;" shows or
// hides the NAME and CITY columns and skips the two empty names.
void SetGridColumnsVisible(QTableView *grid, const QString &fieldList, bool visible)
{
    if (!grid || !grid->model())
        return;
    const int columns = grid->model()->columnCount();
    const QStringList names = fieldList.split(u';');
    for (const QString &raw : names) {
        const QString name = raw.trimmed();
        if (name.isEmpty())
            continue;
        for (int c = 0; c < columns; ++c)
            if (GridColumnFieldName(grid, c).compare(name, Qt::CaseInsensitive) == 0)
                grid->setColumnHidden(c, !visible);
    }
}

namespace {

QTreeWidgetItem *addRow(const QString &filePath, const QStringList &texts, QTreeWidget *listView)
{
    if (!listView)
        return nullptr;
    // Updates are switched off while the row is built and then set back to their earlier state, so
    // a caller that already had them off keeps them off.
    const bool updates = listView->updatesEnabled();
    listView->setUpdatesEnabled(false);
    const QFileInfo info(filePath);
    // The first column holds only the file name part of the path, followed by the caller's texts;
    // the list takes ownership of the item once it is added.
    auto *item = new QTreeWidgetItem(QStringList{info.fileName()} + texts);
    const QFileIconProvider icons;
    item->setIcon(0, icons.icon(info));
    listView->addTopLevelItem(item);
    listView->setUpdatesEnabled(updates);
    return item;
}

}  // namespace

QTreeWidgetItem *AddFileListItem(const QString &filePath, const QString &text1, const QString &text2,
                                 QTreeWidget *listView)
{
    // Columns: file name, text1, text2, then the name of the logged-in staff member.
    return addRow(filePath, {text1, text2, CurrentStaffName}, listView);
}

QTreeWidgetItem *AddFileListItemNoUser(const QString &filePath, const QString &text, QTreeWidget *listView)
{
    return addRow(filePath, {text}, listView);
}
