// The program's one Windows-1251 codec.  Files that hold single-byte
// Cyrillic text (import files, .sms files, letters, the plain bytes behind
// the shared cipher) are read and written through it.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>

// Encodes the text as Windows-1251.  A character that the code page cannot
// hold becomes "?" (one per character, also for a surrogate pair); when
// firstUnencodable is given it receives the index in the text of the first
// such character, or -1 when every character fits.
QByteArray toCp1251(const QString &text, int *firstUnencodable = nullptr);

// True when every character of the text has a Windows-1251 byte.
bool cp1251CanEncode(const QString &text);

// Index of the first character that Windows-1251 cannot hold, -1 when none.
int cp1251FirstUnencodable(const QString &text);

// The character at index of the text (a surrogate pair taken whole) as the
// user is told of it: «→» (U+2192).
QString describeCharacter(const QString &text, int index);

// The refusal of a text that Windows-1251 cannot hold, naming the field as
// the user sees it and the first character the code page lacks; empty when
// every character fits.
QString cp1251RefusalText(const QString &fieldCaption, const QString &text);

// Decodes Windows-1251 bytes.  Every byte has a character; the one byte the
// code page leaves unassigned (0x98) decodes to U+0098 and encodes back.
QString fromCp1251(const QByteArray &bytes);

// Writes the UTF-8 form of len Windows-1251 bytes to dst, which holds at
// least 3 * len bytes; returns the bytes written.  Decodes as fromCp1251.
size_t cp1251ToUtf8(const char *src, size_t len, char *dst);
