// The envelope report: template, build, variables and drawing.
#include "envelopereport.h"

#include "fbdb.h"
#include "postaladdress.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QImageReader>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QtMath>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>

namespace {

// A value equal to this text counts as empty in EnvelopeVariable: it is dropped from WHERENAME and
// WHERE together with its ", " separator. A field read directly through EvaluateMemo is not
// filtered this way.
const QString kNoInfo = QStringLiteral("нет информации");
// BuildEnvelope gives this text to every spare line it hides. The blank-envelope switch leaves
// lines carrying it hidden. A spare that is put to use is overwritten with a copy of a real line,
// so it loses the mark and follows printOnClear like the others.
const QString kEmptyLineMark = QStringLiteral("h");

// Only the name, kind, text and size are set here. Position, font and flags keep the ReportView
// defaults until BuildEnvelope lays the page out. The name is read as Latin-1.
ReportView view(const char *name, ReportView::Kind kind, const QString &text = QString(), int width = 0,
                int height = 0)
{
    ReportView v;
    v.name = QString::fromLatin1(name);
    v.kind = kind;
    v.text = text;
    v.width = width;
    v.height = height;
    return v;
}

// A negative or zero count gives an empty string.
QString blanks(int n) { return QString(std::max(0, n), QLatin1Char(' ')); }

// A paint device of 96 dpi for measuring.
const QImage &measureDevice()
{
    // The image is built once on first use. TextMeasure and PaintEnvelope both measure against it,
    // so line breaks at drawing time match the sizes computed during the build. 3780 dots per
    // metre is about 96 dots per inch.
    static const QImage img = [] {
        QImage i(1, 1, QImage::Format_RGB32);
        i.setDotsPerMeterX(3780);
        i.setDotsPerMeterY(3780);
        return i;
    }();
    return img;
}

}  // namespace

// ---- Pages ------------------------------------------------------------------------

ReportView *ReportPage::find(const QString &name)
{
    // Returns the first view whose name matches regardless of case, or null when none does.
    for (ReportView &v : views)
        if (v.name.compare(name, Qt::CaseInsensitive) == 0)
            return &v;
    return nullptr;
}

// Reuses the non-const lookup. The cast is only there to share code; nothing is changed.
const ReportView *ReportPage::find(const QString &name) const { return const_cast<ReportPage *>(this)->find(name); }

// Erases only the first view whose name matches regardless of case. Returns false when no view has
// that name.
bool ReportPage::remove(const QString &name)
{
    for (auto it = views.begin(); it != views.end(); ++it)
        if (it->name.compare(name, Qt::CaseInsensitive) == 0) {
            views.erase(it);
            return true;
        }
    return false;
}

// Builds the views of an unplaced envelope page in a fixed order, all at position zero.
// BuildEnvelope sizes and places them later. Memo texts in square brackets are resolved per row by
// EvaluateMemo.
ReportPage EnvelopeTemplate()
{
    ReportPage p;
    using K = ReportView::Kind;
    p.views.push_back(view("MasterData1", K::Band));
    for (const char *n : {"MFromNameText", "MFromText", "MWhereNameText", "MWhereText"}) {
        // The caption table is static, so it is built on the first pass of the loop only.
        static const QHash<QString, QString> captions{{"MFromNameText", QStringLiteral("От кого")},
                                                      {"MFromText", QStringLiteral("Откуда")},
                                                      {"MWhereNameText", QStringLiteral("Кому")},
                                                      {"MWhereText", QStringLiteral("Куда")}};
        p.views.push_back(view(n, K::Memo, captions.value(QString::fromLatin1(n))));
    }
    p.views.push_back(view("MFromName", K::Memo));
    p.views.push_back(view("MFrom", K::Memo));
    ReportView indexFrom = view("MIndexFrom", K::Memo);
    indexFrom.alignment = ReportView::AlignCenter | ReportView::AlignMiddle;
    p.views.push_back(indexFrom);
    for (const char *n : {"LFromName", "LFrom", "LFromDown"})
        p.views.push_back(view(n, K::Line));
    // LFrom1 to LFrom7 are made here. BuildEnvelope looks up LFrom1 to LFrom9 and simply does not
    // find the last two.
    for (int i = 1; i <= 7; ++i)
        p.views.push_back(view(QStringLiteral("LFrom%1").arg(i).toLatin1().constData(), K::Line));
    p.views.push_back(view("MWhereName", K::Memo, QStringLiteral("[WHERENAME]")));
    p.views.push_back(view("MWhere", K::Memo, QStringLiteral("[WHERE]")));
    // "Query1" is a placeholder data-set name. RenameTemplateDataSet replaces it with the real
    // one.
    ReportView indexWhere = view("MIndexWhere", K::Memo, QStringLiteral("[Query1.\"POSTINDEX\"]"));
    indexWhere.alignment = ReportView::AlignCenter | ReportView::AlignMiddle;
    p.views.push_back(indexWhere);
    for (const char *n : {"LWhereName", "LWhere"})
        p.views.push_back(view(n, K::Line));
    // A spare line for every line the line-count edits can ask for.
    for (int i = 1; i <= 8; ++i)
        p.views.push_back(view(QStringLiteral("LWhereName%1").arg(i).toLatin1().constData(), K::Line));
    for (int i = 1; i <= 9; ++i)
        p.views.push_back(view(QStringLiteral("LWhere%1").arg(i).toLatin1().constData(), K::Line));
    // MInn starts 250 units wide with no height. BuildEnvelope sets the height from the INN font
    // and leaves the width.
    ReportView inn = view("MInn", K::Memo, QStringLiteral("[Query1.\"INN\"]"), 250, 0);
    p.views.push_back(inn);
    // The big index: six digit cells 5 × 10 mm, 9 mm apart.
    p.views.push_back(view("MIndex", K::Memo, QStringLiteral("postindex[Query1.\"POSTINDEX\"]"), 6 * MmToUnits(9),
                           MmToUnits(10)));
    p.views.push_back(view("Logo", K::Picture));
    p.views.push_back(view("MIndexFromR", K::Memo));
    p.views.push_back(view("MIndexWhereR", K::Memo));
    return p;
}

// Every occurrence of "Query1" in memo texts is replaced, ignoring case. EvaluateMemo resolves a
// field only when its data-set prefix equals b.dataSetName, so this name and that field must
// agree, or the field prints as nothing.
void RenameTemplateDataSet(ReportPage &page, const QString &dataSetName)
{
    for (ReportView &v : page.views)
        if (v.kind == ReportView::Memo)
            v.text.replace(QStringLiteral("Query1"), dataSetName, Qt::CaseInsensitive);
}

// ---- Measuring --------------------------------------------------------------------

void InstallEnvelopeFontSubstitutes()
{
    // call_once registers the substitutions a single time, even when measuring and drawing start
    // on different threads.
    static std::once_flag once;
    std::call_once(once, [] {
        // The substitutes are used whenever the named family is not installed. This keeps widths
        // measured here equal to those drawn later.
        QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
        QFont::insertSubstitution(QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"));
        QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    });
}

// The width is in pixels of the 96 dpi measuring image. A report unit is sized so that it equals
// one such pixel.
int TextMeasure::width(const QFont &font, const QString &text)
{
    InstallEnvelopeFontSubstitutes();
    return QFontMetrics(font, &measureDevice()).horizontalAdvance(text);
}

// The text is ignored. The result is the font's line height, so every line of a memo uses the same
// pitch.
int TextMeasure::height(const QFont &font, const QString &)
{
    InstallEnvelopeFontSubstitutes();
    return QFontMetrics(font, &measureDevice()).height();
}

// ---- Build ----------------------------------------------------------------------------

EnvelopeBuild BuildEnvelope(const ReportPage &working, const EnvelopeLayout &L, const EnvelopeSender &S,
                            const BuildHooks &hooks)
{
    // The layout works on a copy, so the working page passed in stays untouched.
    EnvelopeBuild b;
    b.page = working;
    ReportPage &p = b.page;
    // A deque keeps references to earlier elements valid when more are added. Several V() results
    // are held at once, so this matters.
    std::deque<ReportView> scratch;  // stands in for views the page lacks
    // Returns the named view, or a fresh scratch view when the page lacks it. The layout code can
    // therefore run unchanged; writes to scratch views are discarded with the deque.
    auto V = [&](const QString &name) -> ReportView & {
        if (ReportView *v = p.find(name))
            return *v;
        scratch.emplace_back();
        return scratch.back();
    };
    // Elsewhere in this file a millimetre counts as 3.6 report units; the logo, the big index and
    // the page scaling use that factor directly.
    auto u = [](int mm) { return MmToUnits(mm); };
    using TM = TextMeasure;

    // The band is sized to cover the whole page.
    if (ReportView *band = p.find(QStringLiteral("MasterData1"))) {
        band->left = band->top = 0;
        band->width = p.widthUnits();
        band->height = p.heightUnits();
    }
    // The absolute offsets are added to every non-band view only after both blocks are placed, so
    // the whole layout shifts together.
    const int ox = u(L.absX), oy = u(L.absY);

    // Sender block (point A).
    {
        ReportView &nameText = V("MFromNameText"), &fromText = V("MFromText");
        ReportView &mName = V("MFromName"), &mFrom = V("MFrom"), &mIndex = V("MIndexFrom");
        ReportView &lName = V("LFromName"), &lFrom = V("LFrom"), &lDown = V("LFromDown");
        nameText.font = fromText.font = L.fdWhoFrom;
        // Both sender captions take the width of the longer one, "От кого", plus 2. Their lines
        // therefore start at the same x.
        nameText.width = fromText.width = TM::width(L.fdWhoFrom, QStringLiteral("От кого")) + 2;
        nameText.height = fromText.height = TM::height(L.fdWhoFrom, QStringLiteral("Тр"));
        // This is the width of a space in the address font, at least 1, so the divisions below
        // cannot divide by zero.
        const int s = std::max(1, TM::width(L.fdFrom, QStringLiteral(" ")));
        const int hLine = TM::height(L.fdFrom, QStringLiteral("Ту"));
        // These are the number of spaces that cover a caption's width. The firm and address texts
        // are prefixed with that many blanks (plus two or one), so their first line starts past
        // the caption printed at the block's left.
        const int nName = nameText.width / s, nAddr = fromText.width / s;
        mName.font = mFrom.font = L.fdFrom;
        mName.left = u(L.fromLeft);
        // fromTop is the bottom of the block, not its top. With the defaults 50 and 35, the block
        // spans 15 mm to 50 mm. The name memo sits one text line above 15 mm.
        mName.top = u(L.fromTop - L.fromHeight) - hLine;
        mName.width = u(L.fromWidth);
        mName.height = hLine;
        mFrom.left = u(L.fromLeft);
        mFrom.top = u(L.fromTop - L.fromHeight);
        mFrom.width = u(L.fromWidth);
        mFrom.height = u(L.fromHeight);
        mFrom.lineSpacing = L.fromLineSpacing;
        mIndex.text = S.index;
        // The index box hangs below the block at its right edge. With the defaults, left is 10 +
        // 105 − 30 = 85 mm and top is 50 mm.
        mIndex.top = mFrom.top + mFrom.height;
        mIndex.left = mFrom.left + u(L.fromWidth - L.indexFromWidth);
        mIndex.width = u(L.indexFromWidth);
        mIndex.height = u(L.indexFromHeight);
        lDown.top = mIndex.top;
        // With a single address line, the bottom line is also the line the caption sits on, so it
        // starts past the caption.
        if (L.fromLineCnt == 1) {
            lDown.left = mFrom.left + nameText.width;
            lDown.width = mFrom.width - nameText.width;
        } else {
            lDown.left = mFrom.left;
            lDown.width = mFrom.width;
        }
        lName.top = lDown.top - u(L.fromHeight);
        lName.left = mFrom.left + nameText.width;
        lName.width = mFrom.left + mFrom.width - lName.left;
        nameText.left = mFrom.left;
        nameText.top = lName.top - nameText.height;
        // The space between the name line and the bottom line is split evenly by the line count.
        // With the defaults, 35 mm over 3 lines gives a pitch of about 11.7 mm, with lFrom one
        // pitch below the name line.
        const int pitch = (lDown.top - lName.top) / std::max(1, L.fromLineCnt);
        lFrom.top = lName.top + pitch;
        fromText.left = mFrom.left;
        fromText.top = lFrom.top - fromText.height;
        lFrom.left = fromText.left + fromText.width;
        lFrom.width = mFrom.width - fromText.width;
        // All sender spares are hidden and marked first. Only those still needed are then turned
        // into copies of the bottom line.
        for (int k = 1; k <= 9; ++k)
            if (ReportView *spare = p.find(QStringLiteral("LFrom%1").arg(k))) {
                spare->visible = false;
                spare->text = kEmptyLineMark;
            }
        // fromLineCnt − 2 spares fill the gaps above the bottom line, one pitch apart. Each keeps
        // its own name, because the copy replaces the whole view. With 3 lines, one spare sits one
        // pitch above lDown.
        for (int k = 1; k <= L.fromLineCnt - 2; ++k)
            if (ReportView *spare = p.find(QStringLiteral("LFrom%1").arg(k))) {
                const QString keep = spare->name;
                *spare = lDown;
                spare->name = keep;
                spare->visible = true;
                spare->top = lDown.top - k * pitch;
            }
        // The memo is moved so its first text line rests on lFrom. It is stretched down to the
        // bottom of the index box plus 4 units, so the spare lines' text fits inside it.
        mFrom.top = lFrom.top - hLine + 1;
        mFrom.height = mIndex.top + mIndex.height - mFrom.top + 4;
        mName.text = blanks(nName + 2) + S.firm;
        // When the sender has more lines than the layout draws, the lines are joined with spaces.
        // PaintEnvelope then wraps them to the block width. Otherwise each line keeps its own row.
        mFrom.text = blanks(nAddr + 1) + (S.addrLines.size() > L.fromLineCnt ? S.addrLines.join(QLatin1Char(' '))
                                                                               : S.addrLines.join(QLatin1Char('\n')));
        mIndex.font = L.fdIndexFrom;
    }

    // Recipient block (point B).
    {
        ReportView &nameText = V("MWhereNameText"), &whereText = V("MWhereText");
        ReportView &mName = V("MWhereName"), &mWhere = V("MWhere"), &mIndex = V("MIndexWhere");
        ReportView &lName = V("LWhereName"), &lWhere = V("LWhere");
        nameText.font = whereText.font = L.fdWhoFrom;
        // The recipient captions are measured separately, so "Кому" and "Куда" each get their own
        // width.
        nameText.width = TM::width(L.fdWhoFrom, QStringLiteral("Кому")) + 2;
        whereText.width = TM::width(L.fdWhoFrom, QStringLiteral("Куда")) + 2;
        nameText.height = TM::height(L.fdWhoFrom, QStringLiteral("Кому"));
        whereText.height = TM::height(L.fdWhoFrom, QStringLiteral("Куда"));
        const int nWho = nameText.width / std::max(1, TM::width(L.fdWhereName, QStringLiteral(" ")));
        const int hName = TM::height(L.fdWhereName, QStringLiteral("Тру"));
        mName.font = L.fdWhereName;
        mName.left = u(L.whereLeft);
        mName.width = u(L.whereWidth);
        nameText.left = mName.left;
        // whereTop is the bottom of the block as well. With the defaults 135 and 50, the name line
        // lies at 85 mm.
        lName.top = u(L.whereTop - L.whereHeight);
        lName.left = mName.left + nameText.width;
        lName.width = mName.width - nameText.width;
        nameText.top = lName.top - nameText.height;
        mName.top = lName.top - hName;
        mName.height = hName;
        mName.lineSpacing = L.whereNameLineSpacing;
        mName.text = QStringLiteral("[WHERENAME]");
        // The blanks are not placed in the memo text. EnvelopeVariable prepends them to the
        // evaluated name for each row.
        b.namePrefix = blanks(nWho + 2);
        // whereName selects the person column. A value outside 0 to 7 gives an empty column, which
        // EnvelopeVariable skips.
        static const char *const persons[] = {"CHIEF",  "CONTACTER", "FIELD1", "FIELD2",
                                              "FIELD3", "FIELD4",    "FIELD5", "FIELD6"};
        const QString person =
            L.whereName >= 0 && L.whereName < 8 ? QString::fromLatin1(persons[L.whereName]) : QString();
        // When several choice flags are set, firm alone wins over firm with person, and that over
        // person alone. With none set, no name field is assigned here.
        if (L.rbFirm) {
            b.nameFields[0] = QStringLiteral("NAME_SMALL");
        } else if (L.rbFirmFIO) {
            b.nameFields[0] = QStringLiteral("NAME_SMALL");
            b.nameFields[1] = person;
            // Only firm-plus-person with more than one name line breaks the name after the firm.
            // EnvelopeVariable then joins the two with ",\r\n" instead of ", ".
            b.severalNameLines = L.whoLineCnt > 1;
        } else if (L.rbFIO) {
            b.nameFields[0] = person;
        }
        mWhere.font = L.fdWhere;
        const int hAddr = TM::height(L.fdWhere, QStringLiteral("Тру"));
        const int nWhere = whereText.width / std::max(1, TM::width(L.fdWhere, QStringLiteral(" ")));
        b.addressPrefix = blanks(nWhere + 2);
        // At most four slots are filled. A slot whose part is unchecked or numbered outside 0 to 3
        // is left unset. A part with no client-list column gives "", which EnvelopeVariable drops.
        for (int i = 0; i < std::min<int>(4, L.address.size()); ++i)
            if (L.address[i].checked && L.address[i].part >= 0 && L.address[i].part < 4)
                b.addressFields[i] = AddressPartColumn(AddressPartTexts()[L.address[i].part]);
        mWhere.text = QStringLiteral("[WHERE]");
        // Name and address lines share one pitch: the block height over the total line count minus
        // one. With the defaults, 50 mm over 2 + 3 − 1 = 4 gaps is 12.5 mm. The lines fall at 85,
        // 97.5, 110, 122.5 and 135 mm, so the last lies on whereTop.
        const int pitch = u(L.whereHeight) / std::max(1, L.whoLineCnt + L.whereLineCnt - 1);
        // LWhereName9 is not in the template, so find skips it. Every spare is hidden and marked
        // before the needed ones are reused.
        for (int k = 1; k <= 9; ++k) {
            for (const QString &n : {QStringLiteral("LWhereName%1").arg(k), QStringLiteral("LWhere%1").arg(k)})
                if (ReportView *spare = p.find(n)) {
                    spare->visible = false;
                    spare->text = kEmptyLineMark;
                }
        }
        // last tracks the lowest line placed so far. The memo heights and the next line's position
        // depend on it.
        int last = lName.top;
        for (int k = 1; k <= L.whoLineCnt - 1; ++k)
            if (ReportView *spare = p.find(QStringLiteral("LWhereName%1").arg(k))) {
                const QString keep = spare->name;
                *spare = lName;
                spare->name = keep;
                spare->visible = true;
                spare->left = mName.left;
                spare->width = mName.width;
                spare->top = lName.top + k * pitch;
                last = spare->top;
            }
        // The name memo reaches from one text line above lName down to its last name line, so
        // several name lines fit in it.
        mName.height = last - mName.top;
        lWhere.top = last + pitch;
        whereText.left = nameText.left;
        whereText.top = last + pitch - whereText.height;
        lWhere.left = whereText.left + whereText.width;
        lWhere.width = mName.width - whereText.width;
        mWhere.left = mName.left;
        mWhere.width = mName.width;
        // The address memo starts one text line above lWhere, so its first line sits on lWhere.
        mWhere.top = lWhere.top - hAddr;
        last = lWhere.top;
        for (int k = 1; k <= L.whereLineCnt - 1; ++k)
            if (ReportView *spare = p.find(QStringLiteral("LWhere%1").arg(k))) {
                const QString keep = spare->name;
                *spare = lWhere;
                spare->name = keep;
                spare->visible = true;
                spare->left = mName.left;
                spare->width = mName.width;
                spare->top = lWhere.top + k * pitch;
                last = spare->top;
            }
        mWhere.height = last - mWhere.top;
        mWhere.lineSpacing = L.whereLineSpacing;
        // The recipient index box hangs from the last address line at the block's left edge.
        mIndex.top = last;
        mIndex.left = mWhere.left;
        mIndex.width = u(L.indexWhereWidth);
        mIndex.height = u(L.indexWhereHeight);
        mIndex.font = L.fdIndexWhere;
    }

    // Unique number (point D).
    {
        ReportView &inn = V("MInn");
        inn.font = L.fdInn;
        inn.visible = L.inn;
        inn.left = u(L.innLeft);
        inn.top = u(L.innTop);
        // Only the height comes from the font. The template's width of 250 units is kept.
        inn.height = TM::height(L.fdInn, QStringLiteral("Wyq"));
    }

    // Logo (point C).
    if (ReportView *logo = p.find(QStringLiteral("Logo"))) {
        logo->visible = L.logo;
        if (!L.logo) {
            // A disabled logo is removed from the page. The logo pointer is not used after this.
            p.remove(QStringLiteral("Logo"));
        } else {
            QString error;
            QImage picture = LoadLogoPicture(L.logoPath, &error);
            if (!picture.isNull() && L.rotate90) {
                // The picture is turned a quarter turn ahead of the page turn below. It then reads
                // the right way once the page is turned onto portrait paper.
                picture = RotateBitmap(picture, qRgb(255, 255, 255), -90);
                if (picture.isNull())
                    error = QStringLiteral("Не удалось повернуть рисунок");
            }
            if (!error.isEmpty()) {
                const QString question = QStringLiteral("Ошибка загрузки логотипа!\r\n") + error +
                                         QStringLiteral("\r\n\r\nПродолжить?");
                // With no hook, or when the hook answers no, the build is marked stopped. When the
                // user goes on, the logo keeps no picture, and PaintEnvelope draws nothing for it.
                if (!hooks.continueAfterLogoError || !hooks.continueAfterLogoError(question))
                    b.stopped = true;
            } else {
                logo->picture = picture;
                // The picture's size in pixels becomes the view's size in units. When turned,
                // width and height are swapped back here. After the page turn swaps them again,
                // the view matches the turned picture.
                if (L.rotate90) {
                    logo->height = picture.width();
                    logo->width = picture.height();
                } else {
                    logo->width = picture.width();
                    logo->height = picture.height();
                }
                if (hooks.pumpEvents)
                    hooks.pumpEvents();
                // Logo places are millimetres times 3.6 units, truncated toward zero.
                logo->left = static_cast<int>(std::trunc(L.logoLeft * 3.6));
                logo->top = static_cast<int>(std::trunc(L.logoTop * 3.6));
            }
        }
    }

    // Blank-envelope switches.
    const bool blank = L.printOnClear;
    // On a blank envelope, every line without the spare mark is shown. Otherwise all lines are
    // hidden, so only the texts print on a preprinted form.
    for (ReportView &v : p.views)
        if (v.kind == ReportView::Line && v.text != kEmptyLineMark)
            v.visible = blank;
    for (const char *n : {"MIndexFrom", "MIndexWhere"})
        if (ReportView *v = p.find(QString::fromLatin1(n)))
            v->frame = blank;
    for (const char *n : {"MFromNameText", "MFromText", "MWhereNameText", "MWhereText"})
        if (ReportView *v = p.find(QString::fromLatin1(n)))
            v->visible = blank;
    if (ReportView *index = p.find(QStringLiteral("MIndex"))) {
        index->digitFrame = blank;
        index->visible = L.printIndex;
        index->left = u(L.bigIndexLeft);
        // The big index is placed from the page's short side: width when portrait, height when
        // landscape. For A4 portrait with bigIndexBottom 30, this gives (210 − 30) × 3.6 = 648
        // units. The tenths are divided by 10 in whole numbers first.
        const int shortSide = p.size.portrait() ? p.size.widthTenths : p.size.heightTenths;
        index->top = qRound((shortSide / 10 - L.bigIndexBottom) * 3.6);
    }

    // Offsets, then the turn onto portrait paper.
    for (ReportView &v : p.views)
        if (v.kind != ReportView::Band) {
            v.left += ox;
            v.top += oy;
        }
    b.rotated = L.rotate90;
    // Each rect is turned a quarter turn inside the page: left becomes the old top, and top
    // becomes the page height minus the old right edge. For example, left 100, top 20, width 50,
    // height 10 on a page 1000 high becomes left 20, top 850, width 10, height 50.
    if (L.rotate90) {
        const int h = TenthsToUnits(p.size.heightTenths);
        for (ReportView &v : p.views) {
            if (v.kind == ReportView::Band)
                continue;
            const int left = v.left, top = v.top, width = v.width, height = v.height;
            v.left = top;
            v.top = h - left - width;
            v.width = height;
            v.height = width;
            if (v.kind == ReportView::Memo)
                v.alignment = (v.alignment & 0xFF) | ReportView::AlignVertical;
        }
    }
    return b;
}

// ---- Rows and variables ---------------------------------------------------------

QString DataSetEnvelopeRows::value(int row, const QString &column, bool *exists) const
{
    // An unknown column reports exists as false. An unknown column, a row out of range or a null
    // value all give an empty string.
    const int col = ds_.fieldIndex(column);
    if (exists)
        *exists = col >= 0;
    if (col < 0 || row < 0 || row >= rows_.size())
        return QString();
    const QVariant v = ds_.value(rows_[row], col);
    return v.isNull() ? QString() : v.toString();
}

QString TableEnvelopeRows::value(int row, const QString &column, bool *exists) const
{
    const QHash<QString, QString> &r = rows.at(row);
    // The column is looked up upper-cased, so the row's keys must be upper-case to be found.
    auto it = r.find(column.toUpper());
    if (exists)
        *exists = it != r.end();
    return it != r.end() ? *it : QString();
}

QVariant EnvelopeVariable(const EnvelopeBuild &b, const QString &name, const EnvelopeRows &rows, int row)
{
    // kept turns an empty column name, a column the rows lack, or the "no information" text into
    // an empty string. Empty values are skipped by the joins below.
    auto kept = [&](const QString &column) {
        if (column.isEmpty())
            return QString();
        bool exists = false;
        // A value as it prints: one that prints as nothing (blanks, control
        // or format characters) is left out as an empty one, with no ", "
        // before it; line breaks at a value's ends go, so the next part
        // follows on the same line, and control characters inside it are
        // left out rather than drawn as blanks.
        const QString v = AsPrinted(rows.value(row, column, &exists));
        return !exists || v == kNoInfo ? QString() : v;
    };
    if (name == QLatin1String("WHERENAME")) {
        QStringList parts;
        for (const QString &f : b.nameFields)
            if (const QString v = kept(f); !v.isEmpty())
                parts << v;
        // For example, with a firm value A and a person value B, the result is the prefix followed
        // by "A, B". With severalNameLines, B moves to the next line.
        return b.namePrefix + parts.join(b.severalNameLines ? QStringLiteral(",\r\n") : QStringLiteral(", "));
    }
    if (name == QLatin1String("WHERE")) {
        QStringList parts;
        for (const QString &f : b.addressFields)
            if (const QString v = kept(f); !v.isEmpty())
                parts << v;
        return b.addressPrefix + parts.join(QStringLiteral(", "));
    }
    // Any other name yields an invalid variant. EvaluateMemo takes that as "not a variable" and
    // tries a field reference instead.
    return QVariant();
}

QString EvaluateMemo(const EnvelopeBuild &b, const QString &text, const EnvelopeRows &rows, int row)
{
    // Texts without brackets, such as the captions, are returned unchanged.
    if (!text.contains(QLatin1Char('[')))
        return text;
    static const QRegularExpression expr(QStringLiteral("\\[([^\\[\\]]*)\\]"));
    static const QRegularExpression field(QStringLiteral("^(.+)\\.\"?([A-Za-z0-9_$]+)\"?$"));
    QString out;
    int pos = 0;
    // Text outside brackets is copied as is. Each bracketed expression, which cannot contain
    // nested brackets, is replaced by a variable, a field of the build's data set, or nothing at
    // all. For example, postindex[Query1."POSTINDEX"] with value 123456 becomes "postindex123456".
    for (auto it = expr.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += text.mid(pos, m.capturedStart() - pos);
        pos = m.capturedEnd();
        const QString inner = m.captured(1).trimmed();
        const QVariant var = EnvelopeVariable(b, inner, rows, row);
        if (var.isValid()) {
            out += var.toString();
            continue;
        }
        const auto f = field.match(inner);
        if (f.hasMatch() && f.captured(1).compare(b.dataSetName, Qt::CaseInsensitive) == 0)
            out += AsPrinted(rows.value(row, f.captured(2)));
    }
    out += text.mid(pos);
    return out;
}

// ---- Postal-index digits -----------------------------------------------------------

QVector<int> PostIndexSegments(QChar digit)
{
    // The numbers index the nine strokes of segmentLine in a cell one wide and two high. For
    // example, '1' draws the upper diagonal and both right-hand strokes. Any other character gives
    // no strokes, so its cell stays empty.
    switch (digit.unicode()) {
    case '0': return {0, 1, 2, 4, 5, 6};
    case '1': return {7, 2, 5};
    case '2': return {0, 2, 8, 6};
    case '3': return {0, 7, 3, 5, 6};
    case '4': return {1, 3, 2, 5};
    case '5': return {0, 1, 3, 5, 6};
    case '6': return {7, 3, 4, 5, 6};
    case '7': return {0, 7, 4};
    case '8': return {0, 1, 2, 3, 4, 5, 6};
    case '9': return {0, 1, 2, 3, 8};
    default: return {};
    }
}

namespace {

// Local frame of a view: a turned memo is drawn in its unturned frame.
QTransform viewTransform(const ReportView &v, int &localWidth, int &localHeight)
{
    QTransform t;
    // A turned memo gets its origin at the bottom-left of its rect, rotated so local x runs
    // upward. Its local width is therefore the view's height.
    if (v.alignment & ReportView::AlignVertical) {
        t.translate(v.left, v.top + v.height);
        t.rotate(-90);
        localWidth = v.height;
        localHeight = v.width;
    } else {
        t.translate(v.left, v.top);
        localWidth = v.width;
        localHeight = v.height;
    }
    return t;
}

QVector<QRect> localCells(int width, int height)
{
    // Each of the six cells takes a sixth of the width. A cell is two-thirds of that share wide,
    // or half the height if that is smaller, and twice as high as it is wide. For width 192 and
    // height 36, the pitch is 32 and each cell is 18 × 36.
    const int pitch = width / 6;
    const int cellW = std::min(pitch * 2 / 3, height / 2);
    QVector<QRect> cells;
    for (int k = 0; k < 6; ++k)
        cells.push_back(QRect(k * pitch, 0, cellW, 2 * cellW));
    return cells;
}

const QLineF &segmentLine(int s)
{
    // The strokes are in cell units, x 0 to 1 and y 0 to 2: top, upper left, upper right, middle,
    // lower left, lower right, bottom, and the two diagonals. Callers pass 0 to 8.
    static const QLineF lines[] = {
        {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {0, 1, 0, 2},
        {1, 1, 1, 2}, {0, 2, 1, 2}, {1, 0, 0, 1}, {1, 1, 0, 2},
    };
    return lines[s];
}

}  // namespace

// The local cells are mapped to page coordinates through the view's transform. For a turned view,
// this gives each cell's bounding rectangle.
QVector<QRect> PostIndexCells(const ReportView &v)
{
    int w = 0, h = 0;
    const QTransform t = viewTransform(v, w, h);
    QVector<QRect> cells;
    for (const QRect &c : localCells(w, h))
        cells.push_back(t.mapRect(QRectF(c)).toRect());
    return cells;
}

// ---- Drawing --------------------------------------------------------------------------

namespace {

// The font as drawn: its size in units equals its 96-dpi pixel size.
QFont deviceFont(const QFont &f, const QPainter &painter)
{
    // The point size is rescaled by 96 / device dpi. Text drawn through the unit-scaled painter
    // then has the same size it was measured at. For example, a 12 pt font on a 600 dpi device is
    // set to 1.92 pt.
    QFont d(f);
    const int dpi = painter.device() ? painter.device()->logicalDpiY() : 96;
    d.setPointSizeF(FontPoints(f) * 96.0 / std::max(1, dpi));
    return d;
}

QStringList wrapParagraph(const QString &para, const QFontMetrics &fm, int width)
{
    // A paragraph that fits, or any paragraph when the width is zero or less, stays one line.
    if (width <= 0 || fm.horizontalAdvance(para) <= width)
        return {para};
    QStringList lines;
    QString line;
    // Each token is a word together with the blanks before it. Blanks at the start of a paragraph
    // therefore stay on its first line; this keeps the caption prefixes working. A word wider than
    // the line stays whole on a line of its own.
    static const QRegularExpression token(QStringLiteral("\\s*\\S+"));
    for (auto it = token.globalMatch(para); it.hasNext();) {
        QString t = it.next().captured(0);
        if (line.isEmpty()) {
            line = t;
        } else if (fm.horizontalAdvance(line + t) <= width) {
            line += t;
        } else {
            lines << line;
            // A word that starts a new line loses its leading blanks.
            line = t.trimmed();
        }
    }
    // An empty paragraph still yields one empty line, so blank lines keep their height.
    if (!line.isEmpty() || lines.isEmpty())
        lines << line;
    return lines;
}

void drawDigits(QPainter &painter, const QString &digits, int w, int h, bool frame)
{
    const QVector<QRect> cells = localCells(w, h);
    for (int k = 0; k < cells.size(); ++k) {
        const QRect &c = cells[k];
        const double unit = c.width();
        auto at = [&](const QLineF &l) {
            return QLineF(c.left() + l.x1() * unit, c.top() + l.y1() * unit, c.left() + l.x2() * unit,
                          c.top() + l.y2() * unit);
        };
        if (frame) {
            // The dotted outline of all nine strokes is drawn in every cell. Its pen width follows
            // the cell size, with a minimum of 0.5.
            QPen pen(Qt::black, std::max(0.5, unit / 25.0), Qt::DotLine);
            painter.setPen(pen);
            for (int s = 0; s < 9; ++s)
                painter.drawLine(at(segmentLine(s)));
        }
        // Only as many cells as there are digits are filled. A shorter index leaves the last cells
        // empty.
        if (k < digits.size()) {
            QPen pen(Qt::black, std::max(1.0, unit / 7.0), Qt::SolidLine, Qt::RoundCap);
            painter.setPen(pen);
            for (int s : PostIndexSegments(digits[k]))
                painter.drawLine(at(segmentLine(s)));
        }
    }
}

}  // namespace

void PaintEnvelope(QPainter &painter, const EnvelopeBuild &b, const EnvelopeRows &rows, int row)
{
    InstallEnvelopeFontSubstitutes();
    for (const ReportView &v : b.page.views) {
        if (!v.visible || v.kind == ReportView::Band)
            continue;
        // Saving and restoring around each view keeps one memo's transform, pen or font from
        // leaking into the next view.
        painter.save();
        switch (v.kind) {
        case ReportView::Line: {
            painter.setPen(QPen(Qt::black, 1));
            // A line is horizontal when it is wider than high. After the page turn its sizes swap,
            // so it draws vertically.
            if (v.width >= v.height)
                painter.drawLine(QPointF(v.left, v.top), QPointF(v.left + v.width, v.top));
            else
                painter.drawLine(QPointF(v.left, v.top), QPointF(v.left, v.top + v.height));
            break;
        }
        case ReportView::Picture:
            if (!v.picture.isNull())
                painter.drawImage(v.rect(), v.picture);
            break;
        case ReportView::Memo: {
            int w = 0, h = 0;
            painter.setTransform(viewTransform(v, w, h), true);
            if (v.frame) {
                painter.setPen(QPen(Qt::black, 1));
                painter.drawRect(QRectF(0, 0, w, h));
            }
            const QString text = EvaluateMemo(b, v.text, rows, row);
            // The 9-letter "postindex" prefix marks the big index. The next six characters are
            // drawn as segment digits instead of text.
            if (text.startsWith(QLatin1String("postindex"))) {
                drawDigits(painter, text.mid(9, 6), w, h, v.digitFrame);
                break;
            }
            if (text.isEmpty())
                break;
            // Metrics come from the 96 dpi measuring image, not the device, so wrapping here
            // matches the sizes BuildEnvelope computed.
            const QFontMetrics fm(v.font, &measureDevice());
            QStringList lines;
            for (const QString &para : QString(text).remove(QLatin1Char('\r')).split(QLatin1Char('\n')))
                lines += wrapParagraph(para, fm, w);
            const int lineH = fm.height() + v.lineSpacing;
            int y = 0;
            if (v.alignment & ReportView::AlignMiddle)
                y = (h - lineH * int(lines.size()) + v.lineSpacing) / 2;
            painter.setFont(deviceFont(v.font, painter));
            painter.setPen(Qt::black);
            for (const QString &line : lines) {
                int x = 0;
                if (v.alignment & ReportView::AlignCenter)
                    x = (w - fm.horizontalAdvance(line)) / 2;
                else if (v.alignment & ReportView::AlignRight)
                    x = w - fm.horizontalAdvance(line);
                // Each line is drawn on its baseline, one ascent below the top of its row.
                painter.drawText(QPointF(x, y + fm.ascent()), line);
                y += lineH;
            }
            break;
        }
        case ReportView::Band:
            break;
        }
        painter.restore();
    }
}

void SetupEnvelopePage(QPagedPaintDevice &device, const EnvelopeBuild &b)
{
    const EnvelopePageSize &s = b.page.size;
    // The paper as it comes out of the printer (portrait), turned by the
    // orientation.
    const int w = s.portrait() ? s.widthTenths : s.heightTenths, h = s.portrait() ? s.heightTenths : s.widthTenths;
    // An exact size with zero margins makes report units count from the paper's own corner.
    const QPageSize size(QSizeF(w / 10.0, h / 10.0), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    device.setPageLayout(QPageLayout(size, s.portrait() ? QPageLayout::Portrait : QPageLayout::Landscape,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
}

bool PaintEnvelopePages(QPagedPaintDevice &device, const EnvelopeBuild &b, const EnvelopeRows &rows,
                        const std::function<void(int)> &progress)
{
    QPainter painter;
    // Returns false when painting cannot start on the device. Otherwise the result is whether the
    // painter ended without error.
    if (!painter.begin(&device))
        return false;
    // Device pixels per report unit, from the page's real size.
    const double scale = device.logicalDpiX() / (25.4 * 3.6);
    // Each row gets its own page, with a new page started before every row but the first. The
    // transform is reset each time, so the scale is not applied twice.
    for (int i = 0; i < rows.count(); ++i) {
        if (i > 0)
            device.newPage();
        painter.resetTransform();
        painter.scale(scale, scale);
        PaintEnvelope(painter, b, rows, i);
        if (progress)
            progress(i);
    }
    return painter.end();
}

bool WriteEnvelopesPdf(const QString &path, const EnvelopeBuild &b, const EnvelopeRows &rows)
{
    QPdfWriter pdf(path);
    pdf.setResolution(600);
    pdf.setCreator(QStringLiteral("qz"));
    pdf.setTitle(QStringLiteral("Конверты"));
    // The page layout is set before painting begins, so the first page already has the envelope
    // size.
    SetupEnvelopePage(pdf, b);
    return PaintEnvelopePages(pdf, b, rows);
}

QImage RenderEnvelopeImage(const EnvelopeBuild &b, const EnvelopeRows &rows, int row, double pixelsPerMm)
{
    // Image size is the page's millimetres times pixelsPerMm, at least one pixel per side. For
    // example, A4 portrait at 2 px/mm gives 420 × 594.
    const QSize size(qMax(1, qRound(b.page.size.widthTenths / 10.0 * pixelsPerMm)),
                     qMax(1, qRound(b.page.size.heightTenths / 10.0 * pixelsPerMm)));
    QImage img(size, QImage::Format_RGB32);
    img.setDotsPerMeterX(qRound(pixelsPerMm * 1000));
    img.setDotsPerMeterY(qRound(pixelsPerMm * 1000));
    img.fill(Qt::white);
    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // A unit is 1/3.6 mm, so pixelsPerMm / 3.6 pixels per unit. A row out of range leaves the
    // white page empty.
    painter.scale(pixelsPerMm / 3.6, pixelsPerMm / 3.6);
    if (row >= 0 && row < rows.count())
        PaintEnvelope(painter, b, rows, row);
    return img;
}

// ---- Pictures --------------------------------------------------------------------------

QImage LoadLogoPicture(const QString &path, QString *error)
{
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("Не задан файл логотипа");
        return QImage();
    }
    // Only a regular file is opened: a pipe, a device or a folder would hang
    // or mislead the reader.  The check is made again on the opened file, so
    // that nothing put in its place meanwhile is read.
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    // The check is made before opening so that a path that is not a regular file is refused at
    // once.
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error)
            *error = QStringLiteral("%1: это не файл рисунка").arg(path);
        return QImage();
    }
    // O_NONBLOCK keeps the open from waiting, should a pipe be swapped in between the stat and the
    // open. The fstat then checks the file that was actually opened.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    QFile file;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = QStringLiteral("%1: это не файл рисунка").arg(path);
        return QImage();
    }
    // Read as a picture only: the reader decides by the content, nothing in
    // the file is ever opened by another program or run.
    QImageReader reader(&file);
    // The pixels are read as stored, with no orientation taken from the file's metadata. Decoding
    // is capped at 256 MB of image memory.
    reader.setAutoTransform(false);
    reader.setAllocationLimit(256);
    QImage img = reader.read();
    if (img.isNull() && error)
        *error = QStringLiteral("%1: %2").arg(path, reader.errorString());
    return img;
}

QImage RotateBitmap(const QImage &bitmap, QRgb background, double angle)
{
    // Every result is 32-bit RGB, including an unturned copy.
    const QImage src = bitmap.convertToFormat(QImage::Format_RGB32);
    const int W = src.width(), H = src.height();
    double whole = 0;
    const double frac = std::modf(angle, &whole);
    const int a = static_cast<int>(whole);
    // Only whole angles of 0, 90, 180, 270, 360, 720 and −360 are turned exactly here. Any other
    // angle, −90 included, goes to RotateBitmapByAngle.
    if (frac != 0 || !(a == 0 || a == 360 || a == 720 || a == -360 || a == 90 || a == 270 || a == 180))
        return RotateBitmapByAngle(src, background, angle);
    if (a == 0 || a == 360 || a == 720 || a == -360)
        return src;
    if (a == 180) {
        // A half turn reverses both the row order and the pixel order within each row.
        QImage dst(W, H, QImage::Format_RGB32);
        for (int r = 0; r < H; ++r) {
            const QRgb *s = reinterpret_cast<const QRgb *>(src.constScanLine(H - 1 - r));
            QRgb *d = reinterpret_cast<QRgb *>(dst.scanLine(r));
            for (int x = 0; x < W; ++x)
                d[x] = s[W - 1 - x];
        }
        return dst;
    }
    // The result is H wide and W high. At 90, source pixel (0, 0) lands at the top-right, a
    // clockwise quarter turn; at 270 it lands at the bottom-left.
    QImage dst(H, W, QImage::Format_RGB32);
    for (int y = 0; y < W; ++y) {
        QRgb *d = reinterpret_cast<QRgb *>(dst.scanLine(y));
        for (int x = 0; x < H; ++x)
            d[x] = a == 90 ? src.pixel(y, H - 1 - x) : src.pixel(W - 1 - y, x);
    }
    return dst;
}

QImage RotateBitmapByAngle(const QImage &bitmap, QRgb background, double angle)
{
    const QImage src = bitmap.convertToFormat(QImage::Format_RGB32);
    const int W = src.width(), H = src.height();
    const double r = qDegreesToRadians(angle), c = std::cos(r), s = std::sin(r);
    const QPoint corners[] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    // The destination is the bounding box of the four turned corners, filled with the background
    // colour wherever no source pixel lands.
    for (const QPoint &p : corners) {
        const int x = qRound(p.x() * c - p.y() * s), y = qRound(p.x() * s + p.y() * c);
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    QImage dst(std::max(1, right - left), std::max(1, bottom - top), QImage::Format_RGB32);
    dst.fill(background);
    for (int j = 0; j < dst.height(); ++j) {
        QRgb *d = reinterpret_cast<QRgb *>(dst.scanLine(j));
        for (int i = 0; i < dst.width(); ++i) {
            // The centre of the pixel, turned back by the angle, lands in
            // the source pixel that holds it.
            const double px = i + left + 0.5, py = j + top + 0.5;
            // Each pixel is picked by nearest neighbour, with no blending, so edges stay hard.
            const int sx = static_cast<int>(std::floor(px * c + py * s)),
                      sy = static_cast<int>(std::floor(-px * s + py * c));
            if (sx >= 0 && sx < W && sy >= 0 && sy < H)
                d[i] = src.pixel(sx, sy);
        }
    }
    return dst;
}
