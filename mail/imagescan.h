// The scan of picture sources in HTML lines that signatures and the letter
// viewer share.  Passes run over the lines, first to last, while the last
// pass handled a picture; a pass handles at most one "<img src="..."" a
// line, from the line's search position on.  A source that passes the test
// is numbered (1, 2, ...), and the caller gets the line, the source and its
// number to replace the source's first occurrence in the line; one that
// fails it stops the search of that line.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// At most this many lines and pictures; more raises std::range_error.
constexpr int ImageScanMaxLines = 1001;
constexpr int ImageScanMaxPictures = 200;

// accept(textAfterMarker) decides whether a source is handled; replace
// gives the new source text for picture n.  Returns the sources in order.
QStringList ScanImageSources(QStringList &lines, const std::function<bool(const QString &afterMarker)> &accept,
                             const std::function<QString(int n, const QString &source)> &replace);

// The value of an HTML attribute as the text it stands for: the character
// references "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#NNN;" and
// "&#xHH;" decoded (a picture's file path is written with them in HTML).
// Anything else, a lone "&" included, stays as it is.
QString DecodeHtmlEntities(const QString &value);
