#include "imagescan.h"

#include <stdexcept>
#include <vector>

QStringList ScanImageSources(QStringList &lines, const std::function<bool(const QString &)> &accept,
                             const std::function<QString(int, const QString &)> &replace)
{
    if (lines.size() > ImageScanMaxLines)
        throw std::range_error("more than 1001 lines in the picture scan");
    static const QString marker = QStringLiteral("<img src=\"");
    std::vector<qsizetype> pos(lines.size(), 0);
    QStringList sources;
    bool handled = true;
    while (handled) {
        handled = false;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QString &line = lines[i];
            const qsizetype at = line.indexOf(marker, pos[i]);
            if (at < 0)
                continue;
            const qsizetype start = at + marker.size();
            if (!accept(line.mid(start)))
                continue;
            pos[i] = start;
            if (sources.size() >= ImageScanMaxPictures)
                throw std::range_error("more than 200 pictures in the picture scan");
            const qsizetype quote = line.indexOf(u'"', start);
            const QString source = line.mid(start, quote < 0 ? -1 : quote - start);
            sources << source;
            const QString by = replace(static_cast<int>(sources.size()), source);
            const qsizetype first = line.indexOf(source);
            if (first >= 0 && !source.isEmpty())
                line.replace(first, source.size(), by);
            handled = true;
        }
    }
    return sources;
}
