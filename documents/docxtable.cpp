// Tables, page set-up and generated paragraphs of the document layer.
#include "docx.h"
#include "docximpl.h"

#include <cmath>
#include <cstring>
#include <vector>

using docximpl::nodeText;
using docximpl::setNodeText;

// ------------------------------------------------------------------ tables

int DocxCmToTwips(double cm)
{
    // A twip is 1/1440 inch and an inch is 2.54 cm, so the value is cm × 1440 / 2.54, rounded to
    // the nearest twip with halves going away from zero. For example, 2 cm gives 1133.86, stored
    // as 1134.
    return static_cast<int>(std::lround(cm * 1440.0 / 2.54));
}

int DocxPointsToTwips(double points)
{
    // A point is 20 twips, so 12 pt gives 240 and 10.5 pt gives 210.
    return static_cast<int>(std::lround(points * 20.0));
}

namespace {

// Collects only the direct children with the given name, in document order, so callers can index
// rows and cells by position. Rows of a table nested inside a cell are not counted.
std::vector<pugi::xml_node> childrenNamed(const pugi::xml_node &n, const char *name)
{
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c : n.children(name))
        out.push_back(c);
    return out;
}

// Fills an empty w:p with its properties first: zero space before and after, an optional exact
// line height and the alignment. It then adds one w:r per non-empty run, with that run's
// formatting and text.
void writeParagraph(pugi::xml_node p, const DocxParagraph &para)
{
    static const char *const aligns[] = {"left", "right", "center", "both"};
    pugi::xml_node ppr = p.append_child("w:pPr");
    pugi::xml_node spacing = ppr.append_child("w:spacing");
    spacing.append_attribute("w:before") = "0";
    spacing.append_attribute("w:after") = "0";
    // Only a positive height gives an exact line rule. Zero or less writes no w:line, which leaves
    // the line height to the paragraph style.
    if (para.lineTwips > 0) {
        spacing.append_attribute("w:line") = para.lineTwips;
        spacing.append_attribute("w:lineRule") = "exact";
    }
    // The alignment enum's value indexes aligns, so the enum must keep the order left, right,
    // center, both.
    ppr.append_child("w:jc").append_attribute("w:val") = aligns[static_cast<int>(para.align)];
    for (const DocxRun &run : para.runs) {
        // A run with no text writes nothing at all, not even its formatting.
        if (run.text.isEmpty())
            continue;
        pugi::xml_node r = p.append_child("w:r");
        pugi::xml_node rpr = r.append_child("w:rPr");
        const DocxRunStyle &st = run.style;
        // The same face goes into all four font slots, so it applies to Latin, complex-script and
        // East Asian characters alike. An empty font name leaves the run on the style's font.
        if (!st.font.isEmpty()) {
            pugi::xml_node f = rpr.append_child("w:rFonts");
            const QByteArray face = DocxXmlText(st.font).toUtf8();
            for (const char *a : {"w:ascii", "w:hAnsi", "w:cs", "w:eastAsia"})
                f.append_attribute(a) = face.constData();
        }
        if (st.bold)
            rpr.append_child("w:b");
        if (st.italic)
            rpr.append_child("w:i");
        if (st.strike)
            rpr.append_child("w:strike");
        if (st.underline)
            rpr.append_child("w:u").append_attribute("w:val") = "single";
        // w:sz counts half-points, so the size is doubled and rounded: 10.5 pt is written as 21
        // and 12 pt as 24. w:szCs gets the same value.
        if (st.size > 0) {
            const QByteArray half = QByteArray::number(static_cast<int>(std::lround(st.size * 2)));
            rpr.append_child("w:sz").append_attribute("w:val") = half.constData();
            rpr.append_child("w:szCs").append_attribute("w:val") = half.constData();
        }
        // A line break of the text ("\n", "\r\n" or "\r") is a break of
        // the line inside the run, as the word processor shows it (a line
        // feed inside a text element prints as a blank).
        QString line;
        // The loop runs one step past the last character so the pending line is flushed. On that
        // step c is a null QChar and end is true. For "a\r\nb" it writes w:t "a", one w:br, then
        // w:t "b".
        for (qsizetype i = 0; i <= run.text.size(); ++i) {
            const QChar c = i < run.text.size() ? run.text[i] : QChar();
            const bool end = i == run.text.size();
            if (!end && c != u'\n' && c != u'\r') {
                line += c;
                continue;
            }
            // An empty piece, as between two breaks in a row, adds no w:t, only the w:br.
            if (!line.isEmpty())
                setNodeText(r.append_child("w:t"), line);
            line.clear();
            if (end)
                break;
            r.append_child("w:br");
            // Only carriage return followed by line feed is merged into one break; "\n\r" counts
            // as two breaks.
            if (c == u'\r' && i + 1 < run.text.size() && run.text[i + 1] == u'\n')
                ++i;  // "\r\n" is one break
        }
    }
}

}  // namespace

// A default-constructed table has no node; table() returns one for an index out of range.
bool DocxTable::isNull() const
{
    return node_ == nullptr;
}

int DocxTable::rowCount() const
{
    return static_cast<int>(childrenNamed(pugi::xml_node(node_), "w:tr").size());
}

int DocxTable::cellCount(int row) const
{
    const auto rows = childrenNamed(pugi::xml_node(node_), "w:tr");
    // A row outside 0..rowCount()-1 gives 0 rather than an error. A cell spanning several grid
    // columns counts once.
    return row < 0 || row >= static_cast<int>(rows.size()) ? 0 : static_cast<int>(childrenNamed(rows[row], "w:tc").size());
}

// Reads each w:gridCol's w:w in order, in twips. A missing attribute reads as 0, and a table
// without w:tblGrid gives an empty list.
QList<int> DocxTable::columnWidths() const
{
    QList<int> out;
    for (pugi::xml_node c : pugi::xml_node(node_).child("w:tblGrid").children("w:gridCol"))
        out << c.attribute("w:w").as_int();
    return out;
}

// Each entry of spans is the number of grid columns one cell covers, and the cell's width is the
// sum of those columns. With widths 1000, 2000, 1500 and spans 2, 1, the cells get 3000 and 1500,
// and the first gets gridSpan 2. Columns past the grid add nothing. Returns the new row's index.
int DocxTable::appendRow(int heightTwips, const QList<int> &spans)
{
    pugi::xml_node tbl(node_);
    const QList<int> widths = columnWidths();
    pugi::xml_node tr = tbl.append_child("w:tr");
    pugi::xml_node trPr = tr.append_child("w:trPr");
    // w:cantSplit keeps the row from being divided between two pages.
    trPr.append_child("w:cantSplit");
    if (heightTwips > 0) {
        pugi::xml_node h = trPr.append_child("w:trHeight");
        h.append_attribute("w:val") = heightTwips;
        h.append_attribute("w:hRule") = "exact";
    }
    // Without spans, the row gets one single-column cell per grid column.
    QList<int> cells = spans;
    if (cells.isEmpty())
        for (int i = 0; i < widths.size(); ++i)
            cells << 1;
    int col = 0;
    for (int span : cells) {
        int w = 0;
        for (int k = col; k < col + span && k < widths.size(); ++k)
            w += widths[k];
        col += span;
        pugi::xml_node tc = tr.append_child("w:tc");
        pugi::xml_node tcPr = tc.append_child("w:tcPr");
        pugi::xml_node tcW = tcPr.append_child("w:tcW");
        tcW.append_attribute("w:w") = w;
        tcW.append_attribute("w:type") = "dxa";
        if (span > 1)
            tcPr.append_child("w:gridSpan").append_attribute("w:val") = span;
        tc.append_child("w:p");  // a cell holds at least one paragraph
    }
    return rowCount() - 1;
}

// Appends copies of rows first..first+count-1 at the end and returns the index of the first copy,
// which is the old row count. Rows past the end are skipped. The row list is taken before copying,
// so no copy is copied again.
int DocxTable::appendCopiesOfRows(int first, int count)
{
    pugi::xml_node tbl(node_);
    const auto rows = childrenNamed(tbl, "w:tr");
    const int at = static_cast<int>(rows.size());
    // The rows copied are one copy of the document's own blocks.
    DocxIdSpace *ids = doc_ ? &doc_->startCopy(*doc_) : nullptr;
    // All rows copied in one call are renumbered through the same id space. A table without a
    // document keeps the copies as they are.
    for (int i = first; i < first + count && i < at; ++i) {
        pugi::xml_node row = tbl.append_copy(rows[i]);
        if (ids)
            ids->renumber(row);
    }
    return at;
}

// The rows are listed before any removal, so first and count refer to the positions at the start
// of the call. Rows past the end are skipped.
void DocxTable::removeRows(int first, int count)
{
    pugi::xml_node tbl(node_);
    const auto rows = childrenNamed(tbl, "w:tr");
    for (int i = first; i < first + count && i < static_cast<int>(rows.size()); ++i)
        tbl.remove_child(rows[i]);
}

// Replaces one cell's contents with the given paragraphs and keeps its properties. A row or cell
// out of range throws DocxError, whose message counts rows and cells from 1.
void DocxTable::setCell(int row, int cell, const QList<DocxParagraph> &paragraphs)
{
    const auto rows = childrenNamed(pugi::xml_node(node_), "w:tr");
    if (row < 0 || row >= static_cast<int>(rows.size()))
        throw DocxError(QStringLiteral("В таблице нет строки %1").arg(row + 1));
    const auto cells = childrenNamed(rows[row], "w:tc");
    if (cell < 0 || cell >= static_cast<int>(cells.size()))
        throw DocxError(QStringLiteral("В строке %1 таблицы нет ячейки %2").arg(row + 1).arg(cell + 1));
    pugi::xml_node tc = cells[cell];
    // Every child except w:tcPr is removed. The next sibling is taken before each removal because
    // a removed node no longer links to it.
    for (pugi::xml_node n = tc.first_child(); n;) {
        pugi::xml_node next = n.next_sibling();
        if (std::strcmp(n.name(), "w:tcPr") != 0)
            tc.remove_child(n);
        n = next;
    }
    for (const DocxParagraph &p : paragraphs)
        writeParagraph(tc.append_child("w:p"), p);
    // A cell needs at least one paragraph, so an empty list still leaves one empty w:p.
    if (paragraphs.isEmpty())
        tc.append_child("w:p");
}

// A row or cell out of range gives an empty string. Paragraphs are joined with "\n", and each w:br
// also becomes "\n". So two paragraphs "a" and "b" read the same as one paragraph "a", break, "b".
QString DocxTable::cellText(int row, int cell) const
{
    const auto rows = childrenNamed(pugi::xml_node(node_), "w:tr");
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return QString();
    const auto cells = childrenNamed(rows[row], "w:tc");
    if (cell < 0 || cell >= static_cast<int>(cells.size()))
        return QString();
    QStringList lines;
    for (pugi::xml_node p : cells[cell].children("w:p")) {
        // The text as it prints: a break inside the paragraph is a line.
        QString line;
        // The descendant search also finds text and breaks in elements nested below the
        // paragraph's direct runs.
        for (pugi::xpath_node x : p.select_nodes(".//*[self::w:t or self::w:br]"))
            line += std::strcmp(x.node().name(), "w:br") == 0 ? QString(u'\n') : nodeText(x.node());
        lines << line;
    }
    return lines.join('\n');
}

int DocxTable::rowHeight(int row) const
{
    const auto rows = childrenNamed(pugi::xml_node(node_), "w:tr");
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return 0;
    // A row out of range, or one without w:trHeight, gives 0.
    return rows[row].child("w:trPr").child("w:trHeight").attribute("w:val").as_int();
}

// Sizes and margins are in centimetres. A negative margin leaves that margin as it was, while the
// page size is always rewritten. For example, setPage(21, 29.7, true, ...) writes w:w 16838, w:h
// 11906 and w:orient="landscape".
void DocxDocument::setPage(double widthCm, double heightCm, bool landscape, double top, double bottom, double left,
                           double right)
{
    pugi::xml_node b = d->body();
    pugi::xml_node sect = Impl::closingSection(b);
    // When closingSection finds no section, a new w:sectPr is appended at the body's end.
    if (!sect)
        sect = b.append_child("w:sectPr");
    pugi::xml_node sz = sect.child("w:pgSz");
    if (!sz)
        sz = sect.prepend_child("w:pgSz");
    // Reuses an attribute that is already there, so setting a value again never adds a second
    // attribute of the same name.
    auto set = [](pugi::xml_node n, const char *name, int value) {
        pugi::xml_attribute a = n.attribute(name);
        if (!a)
            a = n.append_attribute(name);
        a = value;
    };
    // Landscape swaps the two given sizes without comparing them.
    const double w = landscape ? heightCm : widthCm, h = landscape ? widthCm : heightCm;
    set(sz, "w:w", DocxCmToTwips(w));
    set(sz, "w:h", DocxCmToTwips(h));
    // w:orient is removed first, so a portrait page carries none and a landscape page carries
    // exactly one.
    sz.remove_attribute("w:orient");
    if (landscape)
        sz.append_attribute("w:orient") = "landscape";
    pugi::xml_node mar = sect.child("w:pgMar");
    if (!mar)
        mar = sect.insert_child_after("w:pgMar", sz);
    if (top >= 0)
        set(mar, "w:top", DocxCmToTwips(top));
    if (bottom >= 0)
        set(mar, "w:bottom", DocxCmToTwips(bottom));
    if (left >= 0)
        set(mar, "w:left", DocxCmToTwips(left));
    if (right >= 0)
        set(mar, "w:right", DocxCmToTwips(right));
}

// Widths are in twips, one grid column per entry, and the table width is their sum. The fixed
// layout keeps these widths, and each cell gets 85 twips of margin left and right. The table
// starts with no rows; appendRow adds them.
DocxTable DocxDocument::appendTable(const QList<int> &columnWidths)
{
    pugi::xml_node tbl = d->appendNewBlock("w:tbl");
    pugi::xml_node pr = tbl.append_child("w:tblPr");
    pugi::xml_node w = pr.append_child("w:tblW");
    int total = 0;
    for (int cw : columnWidths)
        total += cw;
    w.append_attribute("w:w") = total;
    w.append_attribute("w:type") = "dxa";
    pr.append_child("w:tblLayout").append_attribute("w:type") = "fixed";
    pugi::xml_node mar = pr.append_child("w:tblCellMar");
    for (const char *side : {"w:left", "w:right"}) {
        pugi::xml_node m = mar.append_child(side);
        m.append_attribute("w:w") = 85;
        m.append_attribute("w:type") = "dxa";
    }
    pugi::xml_node grid = tbl.append_child("w:tblGrid");
    for (int cw : columnWidths)
        grid.append_child("w:gridCol").append_attribute("w:w") = cw;
    return DocxTable(tbl.internal_object(), d.get());
}

// n counts the body's direct w:tbl children from 0, so tables inside cells are skipped. A negative
// or too large n gives a table whose isNull() is true.
DocxTable DocxDocument::table(int n) const
{
    int i = 0;
    for (pugi::xml_node c : d->body().children("w:tbl"))
        if (i++ == n)
            return DocxTable(c.internal_object(), d.get());
    return DocxTable();
}
