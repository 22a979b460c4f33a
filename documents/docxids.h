// Ids of the blocks a document repeats.  A letters document, a run of
// company cards or a label sheet holds many copies of a template's blocks;
// a word processor expects every drawing, shape, text box, bookmark,
// comment, note and revision of a document to carry an id (and a bookmark a
// name) of its own, and a note referenced by many letters is one note, not
// one per letter.  Each copy therefore gets new ids: its bookmarks are
// renamed and the links and fields of the same copy that point at them
// follow; each note and comment it references is copied into the notes or
// comments part under a new id (a note's text as the template has it).
// The document's paragraph ids (an optional hint a word processor renews)
// are left out of the copies.  New ids count up from the largest of their
// kind and never pass 2147483647 (word processors read them as signed
// 32-bit numbers): past it, the lowest numbers no id of the kind uses are
// taken.  An id is its number: a range's start "007" and end "7" stay one
// range in every copy.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

#include <memory>

#include <pugixml.hpp>

class DocxIdSpace {
public:
    // The document that receives the copies: its parts (notes, comments,
    // headers are looked at for the ids in use) and its body.
    DocxIdSpace(const QMap<QString, QByteArray> &parts, pugi::xml_node body);
    ~DocxIdSpace();
    DocxIdSpace(const DocxIdSpace &) = delete;
    DocxIdSpace &operator=(const DocxIdSpace &) = delete;

    // The names (lower case) of the bookmarks of a body.
    static QSet<QString> BookmarkNames(pugi::xml_node body);
    // Whether a copy of the block would take new ids.
    static bool HoldsIds(pugi::xml_node block, const QSet<QString> &bookmarks);
    // Removes the paragraph ids of a block (an optional hint).
    static void DropParagraphIds(pugi::xml_node block);

    // Starts a copy of the source's body (its parts hold the notes and
    // comments its blocks reference; they must live until the next copy
    // starts).  A kept copy keeps the source's ids: the first copy of the
    // document's own template.
    void beginCopy(const QMap<QString, QByteArray> *sourceParts, pugi::xml_node sourceBody, bool keep);
    // Gives the block of the current copy its new ids.
    void renumber(pugi::xml_node block);
    // The parts the copies changed, written into parts.
    void store(QMap<QString, QByteArray> &parts);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
