// A letterhead template of the kind users bring (a logo picture, a text box
// as drawing and as its older shape, a footnote, an endnote, a bookmark
// with a field and a link pointing at it, a comment, a range only one may
// edit, a moved line, revisions of custom markup), and the checks that a
// document of many copies of it gives every copy ids of its own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace qztest {

// Writes the template; word is the merge word in its greeting (and in its
// footnote, where a word processor's search of the body leaves it).
bool writeLetterhead(const QString &path, const QString &word);
// The texts of the template's notes and comment.
QString letterheadFootnote(const QString &word);
QString letterheadEndnote();
QString letterheadComment();

// One part of a package, "" when it is missing.
QByteArray packagePart(const QString &path, const QString &part);

// What the copies in a document hold, per copy (a copy ends where a page
// break stands): the ids and names found and whether each reference
// resolves inside its own copy.
struct CopyIds {
    QStringList problems;           // every id repeated or reference unresolved, in words
    int copies = 0;                 // copies of the letterhead (by their logos)
    QStringList footnoteTexts;      // text of the note each copy's reference reaches
    QStringList endnoteTexts;
    QStringList commentTexts;
    QStringList bookmarkNames;      // per copy
    QStringList moveNames;          // names of the moved texts (each from and to one copy)
    QMap<QString, int> closedRanges;  // ranges (permissions, moves...) opened and closed in one copy, by kind
};
CopyIds checkCopyIds(const QString &docx);

// Converts the document with LibreOffice (headless, a profile of its own in
// work, a time limit) to the format ("odt"); the converted file, or "" with
// why set.  soffice is "" when LibreOffice is not installed.
QString officeProgram();
QString convertWithOffice(const QString &docx, const QString &format, const QString &work, QString *why);

}  // namespace qztest
