// The envelope report: a page of named views (memos, ruled lines, a picture,
// one data band) in report units (3.6 units to the millimetre), built from a
// layout and drawn with QPainter once per client row onto a preview, a
// printer or a PDF file.
#pragma once

#include "envelopelayout.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QVector>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QPagedPaintDevice;
namespace fb {
class DataSet;
}

// Millimetres to report units: Round(mm × 3.6).
inline int MmToUnits(int mm) { return qRound(mm * 3.6); }
// Tenths of a millimetre to report units: Round(tenths × 0.36).
inline int TenthsToUnits(int tenths) { return qRound(tenths * 0.36); }

struct ReportView {
    enum Kind { Band, Memo, Line, Picture };
    enum Align { AlignLeft = 0, AlignRight = 1, AlignCenter = 2, AlignVertical = 4, AlignMiddle = 8 };
    QString name;
    Kind kind = Memo;
    int left = 0, top = 0, width = 0, height = 0;
    bool visible = true;
    QString text;
    QFont font;
    int lineSpacing = 0;
    bool frame = false;       // all four sides
    int alignment = 0;        // Align bits
    bool digitFrame = false;  // postal-index digits: draw the cells' frames
    QImage picture;
    QRect rect() const { return QRect(left, top, width, height); }
};

struct ReportPage {
    EnvelopePageSize size;
    std::vector<ReportView> views;
    // By name without regard to case; nullptr when the page has none.
    ReportView *find(const QString &name);
    const ReportView *find(const QString &name) const;
    bool remove(const QString &name);
    int widthUnits() const { return TenthsToUnits(size.widthTenths); }
    int heightUnits() const { return TenthsToUnits(size.heightTenths); }
};

// The envelope template: every view the build places, its memo expressions
// naming the data set "Query1".
ReportPage EnvelopeTemplate();
// Replaces "Query1" by the data set's name in every memo (any case).
void RenameTemplateDataSet(ReportPage &page, const QString &dataSetName);

// Text sizes in pixels at a fixed 96 dpi, one pixel counting as one unit.
// "Arial" and "Times New Roman" resolve to their metric-compatible
// Liberation faces.
class TextMeasure {
public:
    static int width(const QFont &font, const QString &text);
    static int height(const QFont &font, const QString &text);
};
void InstallEnvelopeFontSubstitutes();

struct EnvelopeBuild {
    ReportPage page;
    QString dataSetName;
    QString namePrefix, addressPrefix;
    QString nameFields[2];
    QString addressFields[4];
    bool severalNameLines = false;
    bool rotated = false;
    bool stopped = false;  // the user did not go on after a logo failure
};

struct BuildHooks {
    // Asked when the logo cannot be loaded; true goes on without it.
    std::function<bool(const QString &message)> continueAfterLogoError;
    // Lets pending window events run.
    std::function<void()> pumpEvents;
};

// The page for one layout: the sender and recipient blocks, the unique
// number, the logo, the blank-envelope switches, the offsets and the turn.
EnvelopeBuild BuildEnvelope(const ReportPage &working, const EnvelopeLayout &layout, const EnvelopeSender &sender,
                            const BuildHooks &hooks = {});

// Client rows the pages are made for.
class EnvelopeRows {
public:
    virtual ~EnvelopeRows() = default;
    virtual int count() const = 0;
    // The column's value as text; exists is false when there is no column.
    virtual QString value(int row, const QString &column, bool *exists = nullptr) const = 0;
};
// Rows of a data set, by their index in it.
class DataSetEnvelopeRows : public EnvelopeRows {
public:
    DataSetEnvelopeRows(fb::DataSet &ds, QVector<int> rows) : ds_(ds), rows_(std::move(rows)) {}
    int count() const override { return rows_.size(); }
    QString value(int row, const QString &column, bool *exists) const override;

private:
    fb::DataSet &ds_;
    QVector<int> rows_;
};
// Rows held in memory (column names upper-case).
class TableEnvelopeRows : public EnvelopeRows {
public:
    QVector<QHash<QString, QString>> rows;
    int count() const override { return rows.size(); }
    QString value(int row, const QString &column, bool *exists) const override;
};

// "WHERENAME" and "WHERE" for a row; other names give an invalid value.
QVariant EnvelopeVariable(const EnvelopeBuild &build, const QString &name, const EnvelopeRows &rows, int row);
// A memo's text with its variables and field expressions filled in.
QString EvaluateMemo(const EnvelopeBuild &build, const QString &text, const EnvelopeRows &rows, int row);

// Postal-index digits: segments of the digit cell (points on a 2 × 3 grid,
// x 0..1, y 0..2): 0 top, 1 upper left, 2 upper right, 3 middle, 4 lower
// left, 5 lower right, 6 bottom, 7 upper diagonal, 8 lower diagonal.
QVector<int> PostIndexSegments(QChar digit);
// The six digit cells of a view, in page units (a turned view's cells turn
// with it).
QVector<QRect> PostIndexCells(const ReportView &view);

// Draws one envelope; the painter is set up so that one unit is one report
// unit (see PaintEnvelopePages).
void PaintEnvelope(QPainter &painter, const EnvelopeBuild &build, const EnvelopeRows &rows, int row);
// One page per row onto a paged device (printer, PDF) whose page is set up
// already; false when the painter could not start.  progress (optional) is
// called with each row done.
bool PaintEnvelopePages(QPagedPaintDevice &device, const EnvelopeBuild &build, const EnvelopeRows &rows,
                        const std::function<void(int)> &progress = {});
// Sets the device's page to the build's paper and orientation, no margins.
void SetupEnvelopePage(QPagedPaintDevice &device, const EnvelopeBuild &build);
bool WriteEnvelopesPdf(const QString &path, const EnvelopeBuild &build, const EnvelopeRows &rows);
// One envelope drawn onto an image at the given pixels per millimetre.
QImage RenderEnvelopeImage(const EnvelopeBuild &build, const EnvelopeRows &rows, int row, double pixelsPerMm);

// Turns a bitmap (made 24-bit first) by the angle in degrees on the
// background colour.
QImage RotateBitmap(const QImage &bitmap, QRgb background, double angle);
QImage RotateBitmapByAngle(const QImage &bitmap, QRgb background, double angle);
// The picture of the logo file, read as an image only; empty with the
// reason when it cannot be read.
QImage LoadLogoPicture(const QString &path, QString *error);
