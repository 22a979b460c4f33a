// The keyed caption table, the captions of the user-defined client fields and
// the helpers that put captions on labels and grid columns.
#pragma once

#include <QString>
#include <QStringList>

class QTableView;
class QWidget;
namespace fb {
class DataSet;
}

// name=value lines; names compare without regard to case; a missing name
// reads as the empty text.
class TLangStringList {
public:
    QString value(const QString &name) const;
    void setValue(const QString &name, const QString &value);
    int count() const { return lines_.size(); }
    QStringList lines() const { return lines_; }
    void clear() { lines_.clear(); }

private:
    QStringList lines_;
};

// The one program-wide table, filled at start.
extern TLangStringList *LangStrings;

void FillLangStrings();
// Creates and fills LangStrings when it does not exist yet.
void EnsureLangStrings();

// For each column of the grid: when LangStrings has a non-empty value for
// prefix + the column's field name, it becomes the column's title.  Returns
// the number of titles set.
int ApplyGridColumnCaptions(QTableView *grid, const QString &keyPrefix);

// For each label of the window whose lower-cased name begins with the
// lower-cased name prefix: caption := LangStrings value of key prefix + the
// rest of the name (empty when missing).  Returns the number of labels.
int ApplyLabelCaptions(QWidget *window, const QString &namePrefix, const QString &keyPrefix);

// Default captions of the twenty user-defined fields, in the order of
// CustomFieldNames.
QString DefaultCustomFieldCaption(int index);

// Reads CustomFieldCaptions from the settings row (the OPTIONS data set,
// opened when closed) when CurrentLang is "rus"; empty columns get their
// defaults, written back in one post.  Nothing happens without a connection.
void LoadUserFieldCaptions(fb::DataSet &tableOptions);

// Caption switcher of the About window.
void LangAboutBox();
