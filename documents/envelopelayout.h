// Envelope layouts: the record that describes one envelope, its font and
// address-part texts, the paper sizes, and the stores that keep layouts
// (table ENVLP), the sender's own address (table INITABLE, section
// Property) and the layout last used on this workstation ("envlp.ini").
// All lengths are whole millimetres.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <stdexcept>

class TFIBIniFile;
class TIniFile;
class DbSession;

// A stored value that cannot be read as a whole number.
class EnvelopeConversionError : public std::runtime_error {
public:
    explicit EnvelopeConversionError(const QString &msg) : std::runtime_error(msg.toStdString()), msg_(msg) {}
    QString message() const { return msg_; }

private:
    QString msg_;
};

// ---- Fonts as texts ---------------------------------------------------------
// "face|size|style|colour|charset"; style 1 bold, 2 italic, 4 underline,
// 8 strike-out; colour as a signed number (negative for system colours).
QString FontToText(const QFont &font);
// Applies the parts in order up to the first missing or empty one; an empty
// text leaves the font as it is.  A part that is not a whole number throws
// EnvelopeConversionError (the parts before it are applied).
void FontFromText(const QString &text, QFont &font);
// "Arial, 14, жирный, курсив".
QString FontToCaption(const QFont &font);
// Point size of a font as whole points (fonts made with a pixel size are
// converted at 96 dpi).
int FontPoints(const QFont &font);

// ---- Address parts -----------------------------------------------------------
// The four parts of the recipient's address in the order of their numbers.
const QStringList &AddressPartTexts();
// Column of the client list that a part's text stands for ("" for none);
// compared without regard to case.
QString AddressPartColumn(const QString &itemText);
struct AddressPart {
    int part = 0;
    bool checked = true;
};
using AddressParts = QVector<AddressPart>;
// Order text ("0;1;2;3") and checked text ("1;1;1;1").
void AddressPartsToText(const AddressParts &parts, QString &order, QString &checked);
// Throws EnvelopeConversionError "Недопустимы номер элемента адреса" for a
// part number other than 0 to 3.
AddressParts AddressPartsFromText(const QString &order, const QString &checked);

// ---- Papers -----------------------------------------------------------------
constexpr int kPaperA4 = 9;
constexpr int kPaperCustom = 256;
struct PaperEntry {
    QString name;
    int code = 0;
};
// Size of a standard paper in tenths of a millimetre (portrait: width <
// height); false for an unknown code or the custom size.
bool StandardPaperSize(int code, int &widthTenths, int &heightTenths);
// The Russian name of a paper with its size, "Конверт C5 (162 x 229 мм)";
// empty for an unknown code.
QString PaperDisplayName(int code);
// The papers offered when no printer is installed.
QVector<PaperEntry> FallbackPaperList();
// The default printer's papers that have a paper code, plus the custom size
// when the printer takes one; the fallback list when there is no printer.
QVector<PaperEntry> DefaultPrinterPapers();

// ---- The layout record --------------------------------------------------------
struct EnvelopeLayout {
    QString sizeHeight = QStringLiteral("297");  // texts of the size edits
    QString sizeWidth = QStringLiteral("210");
    QString paperName = QStringLiteral("???");
    int pgSize = kPaperA4;
    int pgOr = 0;  // 0 portrait, 1 landscape
    bool rotate90 = true;
    int bigIndexLeft = 10, bigIndexBottom = 30;
    int absX = 0, absY = 0;
    int whereName = 0;  // person field: 0 CHIEF, 1 CONTACTER, 2..7 FIELD1..FIELD6
    bool rbFirmFIO = true, rbFirm = false, rbFIO = false;
    AddressParts address{{0, true}, {1, true}, {2, true}, {3, true}};
    // A new layout (and a stored one that lacks a key) starts from the
    // places of a C5 envelope lying across the page: the sender's block at
    // the top left, the recipient's at the bottom right.  Those places lie
    // on every paper from C5 up, A4 included.
    int fromTop = 50, fromLeft = 10, fromHeight = 35, fromWidth = 105, fromLineCnt = 3;
    int indexFromWidth = 30, indexFromHeight = 8, fromLineSpacing = 0;
    QFont fdFrom, fdIndexFrom, fdWhoFrom;
    int whereTop = 135, whereLeft = 110, whereHeight = 50, whereWidth = 110, whoLineCnt = 2, whereLineCnt = 3;
    int indexWhereWidth = 35, indexWhereHeight = 8, whereNameLineSpacing = 0, whereLineSpacing = 0;
    QFont fdWhereName, fdWhere, fdIndexWhere;
    bool logo = false;
    int logoTop = 0, logoLeft = 0;
    QString logoPath;
    bool inn = false;
    int innTop = 0, innLeft = 0;
    QFont fdInn;
    bool printOnClear = false, printIndex = false;

    // The fonts a new window shows before any layout is read.
    static EnvelopeLayout withDefaultFonts();
};

// The sender's own address, shared by every layout.
struct EnvelopeSender {
    QString firm;
    QStringList addrLines;
    QString index;
};

// The page a layout asks for: paper code, orientation and the page's
// width and height in tenths of a millimetre as it lies (landscape: width
// is the long side).
struct EnvelopePageSize {
    int paperCode = kPaperA4;
    int orientation = 0;
    int widthTenths = 2100, heightTenths = 2970;
    bool portrait() const { return orientation == 0; }
};
// Custom paper takes the size edits (tenths = value × 10; a text that is
// not a whole number gives A4); other papers their standard size.
EnvelopePageSize PageSizeOf(const EnvelopeLayout &layout);

// ---- Stores -------------------------------------------------------------------
class EnvelopeStore {
public:
    static constexpr int kMaxNames = 31;

    // Makes the tables ENVLP and INITABLE when they are missing.
    explicit EnvelopeStore(DbSession &session, const QString &programFolder);
    ~EnvelopeStore();

    // Layout names of section Names in slot order, upper-cased.
    QStringList ReadLayoutNames();
    // The 31 slots, empty past the end of the list (names past the 31st are
    // not stored).
    void WriteLayoutNames(const QStringList &names);

    // Reads the section into the layout in the order the keys are applied;
    // a missing key takes its default, a missing font keeps the layout's.
    // Throws EnvelopeConversionError for a value that is not a whole number
    // (the keys before it are applied).
    void ReadLayout(const QString &name, EnvelopeLayout &layout);
    void WriteLayout(const QString &name, const EnvelopeLayout &layout);
    void CopyLayoutSection(const QString &from, const QString &to);
    void EraseLayout(const QString &name);

    EnvelopeSender ReadSender();
    // False with the reason when a value (the address joined with CR LF)
    // is longer than the column that keeps it.
    bool SenderFits(const EnvelopeSender &sender, QString *reason = nullptr);
    // False with the reason when a value does not fit its stored column
    // (nothing is written then); the values go in as they are otherwise.
    bool WriteSender(const EnvelopeSender &sender, QString *reason = nullptr);
    // Longest value the settings table holds.
    int ValueCapacity();

    // "envlp.ini" [property] LastEnvlp.
    int ReadLastLayout();
    void WriteLastLayout(int index);

    TFIBIniFile &Layouts() { return *envlp_; }
    TFIBIniFile &Settings() { return *initable_; }

private:
    DbSession &session_;
    std::unique_ptr<TFIBIniFile> envlp_, initable_;
    std::unique_ptr<TIniFile> local_;
    int capacity_ = -1;
};
