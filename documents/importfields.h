// The client fields an import file can be mapped to, their places in the
// mapping list, and the splitter of one delimited line.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

// Number of client fields of the import (slots 1..ImportFieldCount).
constexpr int ImportFieldCount = 59;
// Rows of the mapping list: the fields and three group headings.
constexpr int ImportMappingRowCount = 62;

// Slots of the fields the row processing treats specially.
enum ImportSlot {
    SlotNameSmall = 1,
    SlotName = 2,
    SlotEmail = 3,
    SlotCity = 8,
    SlotAddress = 9,
    SlotStaff = 15,
    SlotUniqueNumber = 38,
};

struct ImportFieldDef {
    int slot;             // 1..59
    const char *key;      // key in the mapping list and in import.ini
    const char *caption;  // caption in the mapping list (UTF-8)
    const char *column;   // CLIENTS column the value is written to
};

// One row of the mapping list in display order: a field (slot > 0) or a
// group heading (slot 0; its key contains a blank).
struct ImportMappingRowDef {
    int slot;
    const char *key;      // UTF-8
    const char *caption;  // UTF-8, as shown (fields under a group start with three blanks)
};

// The 59 fields by slot (index slot - 1).
const ImportFieldDef &ImportField(int slot);
// The 62 rows in display order (index row - 1).
const ImportMappingRowDef &ImportMappingRow(int row);
// The slot whose key equals the text without regard to case; 0 when none.
int ImportSlotOfKey(const QString &key);

// Splits one line: values separated by the delimiter (a one-character text;
// any other text never matches), values in double quotes may hold the
// delimiter and doubled quotes; characters with codes 1 to 32 around values
// are dropped, blanks inside and at the end of an unquoted value stay, and a
// control character ends an unquoted value.  A NUL character ends the line.
void SetDelimitedText(const QString &line, QStringList &list, const QString &delimiter);
QStringList SplitDelimitedLine(const QString &line, const QString &delimiter);
// The same split as views into the line; a quoted value with doubled quotes
// is built in owned (kept until the next call) and viewed there.
void SplitDelimitedViews(QStringView line, QStringView delimiter, QList<QStringView> &values, std::vector<QString> &owned);

// The text without characters of codes 0 to 32 at both ends.
QString TrimControls(const QString &text);
QStringView TrimControls(QStringView text);
