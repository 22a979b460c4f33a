// Letters of the campaign window as files, and the small rules the window
// follows for its attachments and the names it proposes.
//
// A plain letter is a Windows-1251 text with CR LF line ends: the subject
// line "Тема сообщения: ...", when there are attachments the line
// "Вложенные файлы: " with their full paths joined by ", ", an empty line
// and the letter text.  An HTML letter is the editor's document alone.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

class QTextDocument;

// Size of a letter's file in whole kilobytes as the campaign window and
// the letter viewer show it: rounded up, as file managers show sizes (a
// file of a few bytes is 1, an empty one 0), so that a total is never below
// what the letter carries.
int LetterAttachmentKb(qint64 bytes);

// The name proposed when a letter is saved: subject, a blank, the date as
// dd.MM.yyyy and ".html" or ".txt".  "<" becomes "(", ">" becomes ")";
// "/", "\", ":" and control characters are dropped, so the name never
// points into another folder.
QString ProposedLetterFileName(const QString &subject, const QDate &date, bool html);

struct TPlainLetter {
    QString Subject;
    QStringList Attachments;  // full paths, in list order
    QString Text;             // lines joined by "\n"
};

// The bytes of a plain letter file.
QByteArray BuildPlainLetterFile(const TPlainLetter &letter);

// Reads a plain letter file.  A file whose first line is not the subject
// line is all letter text (empty subject, no attachments).
TPlainLetter ParsePlainLetterFile(const QByteArray &bytes);

// The letter as the campaign sends it and as ".html" files keep it: the
// editor's HTML with the page declared as windows-1251 and every character
// that code page lacks written as a character reference.  Each picture is
// written as <img src="local path" ...> with the source first.
QString LetterHtml(const QTextDocument &document);

// The bytes of an ".html" letter file (Windows-1251).
QByteArray BuildHtmlLetterFile(const QTextDocument &document);

// The text of an ".html" file: decoded by the character set it declares,
// else as UTF-8 when it is valid UTF-8, else as Windows-1251.  False when
// the bytes are not an HTML document (a NUL byte, or no tag at all).
bool DecodeHtmlLetterFile(const QByteArray &bytes, QString &html);
