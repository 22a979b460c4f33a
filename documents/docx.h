// A word-processor document (".docx", Office Open XML) held in memory: the
// package's parts read with libzip, the main part (word/document.xml)
// worked on with pugixml, written back as a new package.
//
// What the letters, the company card and the labels need of a word
// processor: a new document from a template, the template's body inserted
// again, page breaks, find and replace across the runs a word processor
// splits text into (the replaced text takes the formatting of the run where
// the match starts), and plain paragraphs and tables for generated sheets.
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

    // An empty document (one empty paragraph).
    static DocxDocument createEmpty();
    // The package at the path.  Throws DocxError.
    static DocxDocument open(const QString &path);

    // The body's blocks (paragraphs and tables, without the section
    // properties).
    int blockCount() const;
    Range wholeBody() const { return {0, blockCount()}; }
    // The text of the body: paragraphs separated by "\n".
    QString text() const;
    QString text(const Range &r) const;

    // Appends a copy of another document's body; returns its range.
    Range appendBody(const DocxDocument &other);
    // Appends a paragraph holding a page break.
    void appendPageBreak();
    // Appends a paragraph of plain text (bold when asked).
    void appendParagraph(const QString &text, bool bold = false);

    // Replaces every occurrence inside the range, searching on after each
    // inserted value (a value holding the search text is not searched
    // again).  Returns the number replaced.
    int replace(const Range &r, const QString &find, const QString &value, const ReplaceOptions &opt = {});
    int replaceAll(const QString &find, const QString &value, const ReplaceOptions &opt = {})
    {
        return replace(wholeBody(), find, value, opt);
    }

    // Writes the package; the file is written under a temporary name and
    // renamed over the path.  Throws DocxError.
    void save(const QString &path) const;

    // Direct access to the body node for generated content.
    pugi::xml_node body() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A new private folder's file name for a finished document (mode 0600 once
// written): "<temp>/qz-doc-XXXXXX/<name>".
QString NewPrivateDocumentPath(const QString &name);
