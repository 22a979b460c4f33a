// A word-processor document (".docx", Office Open XML) held in memory: the
// package's parts read with libzip, the main part (word/document.xml)
// worked on with pugixml, written back as a new package.
//
// What the letters, the company card and the labels need of a word
// processor: a new document from a template, the template's body inserted
// again, page breaks, find and replace across the runs a word processor
// splits text into (the replaced text takes the formatting of the run where
// the match starts; a line break, a tab or any other mark of a run that is
// no text separates words, and no match runs across one), and plain
// paragraphs and tables for generated sheets.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace pugi {
class xml_document;
class xml_node;
struct xml_node_struct;
}  // namespace pugi

class DocxError : public std::runtime_error {
public:
    explicit DocxError(const QString &msg) : std::runtime_error(msg.toStdString()), msg_(msg) {}
    QString message() const { return msg_; }

private:
    QString msg_;
};

// How a search compares: case, and whole words only.
struct DocxReplaceOptions {
    bool matchCase = true;
    bool wholeWord = false;
};

// Formatting of a run of text: face, size in points (0 = as the document
// says), weight and style.
struct DocxRunStyle {
    QString font;
    double size = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
};
enum class DocxAlign { Left, Right, Center, Justify };
struct DocxRun {
    QString text;
    DocxRunStyle style;
};
// One paragraph: its runs, its alignment and, when above 0, the exact
// height of each of its lines in twips.
struct DocxParagraph {
    QList<DocxRun> runs;
    DocxAlign align = DocxAlign::Left;
    int lineTwips = 0;
};

// Measures: twentieths of a point ("twips"), as the format keeps them.
int DocxCmToTwips(double cm);
constexpr int DocxSpacerTwips = 20;
int DocxPointsToTwips(double points);

class DocxTable;

// Limits of a document that is read (a template): uncompressed bytes of a
// part and of the whole package, parts in the package, and how strongly a
// part larger than DocxRatioFloor may be compressed.  A real template stays
// far below them; a forged package ("zip bomb") is refused before it is
// unpacked.
constexpr qint64 DocxPartLimit = 32LL * 1024 * 1024;
constexpr qint64 DocxTotalLimit = 64LL * 1024 * 1024;
constexpr int DocxPartCountLimit = 10000;
constexpr qint64 DocxRatioFloor = 1024 * 1024;
constexpr int DocxRatioLimit = 100;
// How deep the elements of a template's main part may nest (the readers of
// these documents stop at the same depth; a real document stays far below).
constexpr int DocxDepthLimit = 256;

class DocxDocument {
public:
    // A range of the body: its top-level blocks [first, first + count).
    struct Range {
        int first = 0;
        int count = 0;
    };
    using ReplaceOptions = DocxReplaceOptions;

    DocxDocument();
    ~DocxDocument();
    DocxDocument(DocxDocument &&) noexcept;
    DocxDocument &operator=(DocxDocument &&) noexcept;

    // A copy of this document as it stands.
    DocxDocument clone() const;
    // An empty document (one empty paragraph).
    static DocxDocument createEmpty();
    // The package at the path, within the limits above.  Throws DocxError.
    static DocxDocument open(const QString &path);

    // The body's blocks (paragraphs and tables, without the section
    // properties).
    int blockCount() const;
    Range wholeBody() const { return {0, blockCount()}; }
    // The text of the body: paragraphs separated by "\n", a line break
    // inside a paragraph shown as "\n" and a tab as "\t".
    QString text() const;
    QString text(const Range &r) const;

    // Appends a copy of another document's body (with ids of its own:
    // drawings, shapes, text boxes, bookmarks with what points at them,
    // notes and comments copied under new ids); returns its range.
    Range appendBody(const DocxDocument &other);
    // Appends the blocks of another document's body without working out
    // their range (no walk over this body: cheap for long documents).
    void appendBodyBlocks(const DocxDocument &other);
    // Removes every block of the body (the section properties stay).
    void clearBody();
    // Appends a paragraph holding a page break.
    void appendPageBreak();
    // Appends a paragraph of plain text (bold when asked).
    void appendParagraph(const QString &text, bool bold = false);
    // Appends an empty paragraph one point high (DocxSpacerTwips), holding a
    // page break when asked: between tables, and after the last one, it
    // takes no room a table row would need.
    void appendSpacer(bool pageBreak);
    // Replaces the empty paragraphs that end the body by one spacer.
    void closeWithSpacer();

    // Page size and margins of the body's section, in centimetres; a margin
    // below 0 is left as it is.
    void setPage(double widthCm, double heightCm, bool landscape, double top = -1, double bottom = -1,
                 double left = -1, double right = -1);
    // Appends a table with the column widths (twips) and no rows yet.
    DocxTable appendTable(const QList<int> &columnWidths);
    // The body's n-th table (0-based), null when there is none.
    DocxTable table(int n) const;

    // Replaces every occurrence inside the range, searching on after each
    // inserted value (a value holding the search text is not searched
    // again).  Returns the number replaced.
    int replace(const Range &r, const QString &find, const QString &value, const ReplaceOptions &opt = {});
    int replaceAll(const QString &find, const QString &value, const ReplaceOptions &opt = {})
    {
        return replace(wholeBody(), find, value, opt);
    }
    // The number of occurrences inside the range (nothing is changed).
    int count(const Range &r, const QString &find, const ReplaceOptions &opt = {}) const;

    // Writes the package; the file is written under a temporary name and
    // renamed over the path.  Throws DocxError.
    void save(const QString &path) const;

    // Direct access to the body node for generated content.
    pugi::xml_node body() const;

private:
    friend class DocxBodyWriter;
    friend class DocxCopyPlan;
    friend class DocxTable;
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A table of the body: rows of cells, each cell a list of paragraphs.
class DocxTable {
public:
    DocxTable() = default;
    bool isNull() const;
    int rowCount() const;
    int cellCount(int row) const;
    // Appends a row of cells, one per grid column (or the given spans), with
    // an exact height in twips (0: as the text needs).
    int appendRow(int heightTwips, const QList<int> &spans = {});
    // Appends copies of the rows [first, first + count), with ids of their
    // own (drawings, bookmarks, notes...); returns the first copy.
    int appendCopiesOfRows(int first, int count);
    void removeRows(int first, int count);
    // Replaces the cell's content.
    void setCell(int row, int cell, const QList<DocxParagraph> &paragraphs);
    QString cellText(int row, int cell) const;  // paragraphs joined by "\n"
    QList<int> columnWidths() const;            // twips
    int rowHeight(int row) const;               // twips, 0 when not set

private:
    friend class DocxDocument;
    DocxTable(pugi::xml_node_struct *node, DocxDocument::Impl *doc) : node_(node), doc_(doc) {}
    pugi::xml_node_struct *node_ = nullptr;  // the w:tbl element (owned by the document)
    DocxDocument::Impl *doc_ = nullptr;      // the document (copies of rows take ids of their own)
};

// A document written while it is made: the parts and the closing section of
// a frame document, and a body whose blocks are appended one by one.  Each
// appended body goes to a file beside the target at once, compressed as the
// finished package keeps it, so a long document never stands whole in
// memory and the disk holds about the finished document's size, never the
// body unpacked.  Each appended body is a copy with ids of its own (the
// first keeps the frame's): its notes and comments go into the package's
// notes and comments parts.  Throws DocxError.
class DocxBodyWriter {
public:
    DocxBodyWriter(const DocxDocument &frame, const QString &path);
    // A writer that is not finished leaves no file behind.
    ~DocxBodyWriter();
    DocxBodyWriter(const DocxBodyWriter &) = delete;
    DocxBodyWriter &operator=(const DocxBodyWriter &) = delete;

    // Appends the blocks of the document's body.
    void appendBody(const DocxDocument &doc);
    // Appends a paragraph holding a page break.
    void appendPageBreak();
    // Bytes of the main part written so far.
    qint64 bodyBytes() const;
    // Writes the package at the path.
    void finish();

private:
    friend class DocxCopyPlan;
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A template laid out once for many filled copies of its body.  Only the
// paragraphs in which one of the words occurs, and the blocks holding ids
// (drawings, shapes, bookmarks, notes, comments...), change from copy to
// copy: the other blocks are written into text once and that text goes into
// every copy; a copy copies, fills, renumbers and writes only the blocks
// that change.  A copy thus costs about what writing it costs, however large
// the template is.  The template must outlive the plan.
class DocxCopyPlan {
public:
    DocxCopyPlan(const DocxDocument &templ, const QStringList &words, const DocxReplaceOptions &opt);
    ~DocxCopyPlan();
    DocxCopyPlan(const DocxCopyPlan &) = delete;
    DocxCopyPlan &operator=(const DocxCopyPlan &) = delete;

    // Whether the template holds the n-th word (by the options' rule).
    bool uses(int word) const;
    // Appends a copy of the template's body to the writer with each pair's
    // first text replaced by its second, pair after pair, as replace() of a
    // whole document does.
    void writeFilled(DocxBodyWriter &out, const QList<std::pair<QString, QString>> &replacements);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The text that a document can hold: characters XML 1.0 refuses (control
// characters other than tab, line feed and carriage return, U+FFFE, U+FFFF,
// lone surrogates) are dropped.
QString DocxXmlText(const QString &text);

// The system's reason for a failed write in the user's words ("Нет места на
// диске" for a full disk), and the text of a file that could not be written:
// the file, the reason and its folder.
QString SystemErrorText(int err);
QString DocxWriteFailureText(const QString &path, int err);

// The user's text for a failure of a document command: the message of a
// DocxError, "not enough memory" for an allocation that failed, else the
// exception's own text.
QString DocxFailureText(const std::exception &e);

// A new private folder's file name for a finished document (mode 0600 once
// written): "<temp>/qz-doc-XXXXXX/<name>".  The folder is removed when the
// program ends unless the document is one the user goes on to save himself.
QString NewPrivateDocumentPath(const QString &name, bool removedAtEnd = true);
