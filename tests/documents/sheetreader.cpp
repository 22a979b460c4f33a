/*
 * Reads the first worksheet of a workbook by running an embedded openpyxl script under python3,
 * which prints every row's cells as JSON; readSheet parses that output into rows of SheetCell.
 * Each cell carries a kind letter, its text or number, and its left border style, and Sheet::at
 * and rowTexts read those rows with bounds checks.
 */
#include "sheetreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace qztest {

namespace {

// Booleans are tested before numbers because a Python bool is also an int; they come out as 1 or
// 0.
const char *kScript = R"PY(
import sys, json, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
rows = []
for row in ws.iter_rows():
    cells = []
    for c in row:
        v = c.value
        b = c.border.left.style if c.border is not None and c.border.left is not None else None
        if v is None:
            cells.append({"k": "", "b": b or ""})
        elif isinstance(v, bool):
            cells.append({"k": "n", "n": 1 if v else 0, "b": b or ""})
        elif isinstance(v, (int, float)):
            cells.append({"k": "n", "n": v, "b": b or ""})
        elif isinstance(v, datetime.datetime):
            cells.append({"k": "d", "s": v.isoformat(), "b": b or ""})
        elif isinstance(v, datetime.time):
            cells.append({"k": "t", "s": v.isoformat(), "b": b or ""})
        else:
            cells.append({"k": "s", "s": str(v), "b": b or ""})
    rows.append(cells)
print(json.dumps({"rows": rows}))
)PY";

}  // namespace

const SheetCell &Sheet::at(int row, int col) const
{
    // A static empty cell lets an out-of-range position return a valid reference.
    static const SheetCell empty;
    if (row < 0 || row >= rows.size() || col < 0 || col >= rows[row].size())
        return empty;
    return rows[row][col];
}

QStringList Sheet::rowTexts(int row) const
{
    QStringList out;
    if (row < 0 || row >= rows.size())
        return out;
    for (const SheetCell &c : rows[row])
        out << (c.kind == 'n' ? QString::number(c.number, 'g', 15) : c.text);
    return out;
}

Sheet readSheet(const QString &path)
{
    Sheet sheet;
    QProcess p;
    p.start("/usr/bin/python3", {"-c", QString::fromUtf8(kScript), path});
    // On a timeout after 60 seconds or a nonzero exit, rows stay empty and error holds stderr or a
    // fixed message.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        sheet.error = QString::fromUtf8(p.readAllStandardError());
        if (sheet.error.isEmpty())
            sheet.error = "python3 did not finish";
        return sheet;
    }
    // Output that is not a JSON object gives no rows and no error.
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    for (const QJsonValue &r : root["rows"].toArray()) {
        QList<SheetCell> row;
        for (const QJsonValue &cv : r.toArray()) {
            const QJsonObject o = cv.toObject();
            SheetCell c;
            const QString k = o["k"].toString();
            // An empty "k" gives kind 0, the empty cell.
            c.kind = k.isEmpty() ? 0 : k[0].toLatin1();
            c.text = o["s"].toString();
            c.number = o["n"].toDouble();
            c.border = o["b"].toString();
            row << c;
        }
        sheet.rows << row;
    }
    return sheet;
}

}  // namespace qztest
