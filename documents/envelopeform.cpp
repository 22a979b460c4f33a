// The envelope window and the report's preview window.
#include "envelopeform.h"

#include "elidedlabel.h"
#include "inifile.h"

#include "dbsession.h"
#include "dialogs.h"
#include "globals.h"
#include "termsignals.h"
#include "users.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontMetrics>
#include <QStyle>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Sets the object name from Latin-1 and returns the same pointer, so a widget is created and named
// in one expression.
template <class T> T *named(T *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The envelope window's size where the screen has room for it.
constexpr int kWindowWidth = 1060, kWindowHeight = 680;

// Pages drawn on the screen: millimetres to pixels at 96 dpi.
constexpr double kScreenPxPerMm = 96.0 / 25.4;

// The first layout is drawn in teal (white while selected), 2 pixels in.
class LayoutListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Lets the style draw the item's background and selection with the text emptied, then draws
    // the text itself 2 pixels in from the left. Row 0 is teal, or white while selected. Other
    // rows use the palette's text colours.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem o(option);
        initStyleOption(&o, index);
        const bool selected = o.state & QStyle::State_Selected;
        // Emptying the text keeps the style from drawing the name a second time under the
        // painter's own text.
        o.text.clear();
        const QWidget *w = o.widget;
        (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &o, p, w);
        QColor c = selected ? o.palette.color(QPalette::HighlightedText) : o.palette.color(QPalette::Text);
        if (index.row() == 0)
            c = selected ? QColor(Qt::white) : QColor(0, 128, 128);
        p->save();
        p->setPen(c);
        p->drawText(o.rect.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
        p->restore();
    }
};

// Draws a 40 × 40 transparent picture of a white page with three gray lines. The page is 20 × 34
// pixels upright for portrait and 34 × 20 lying down for landscape.
QPixmap orientationPicture(bool portrait)
{
    QPixmap pm(40, 40);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    const QRect r = portrait ? QRect(10, 2, 20, 34) : QRect(2, 10, 34, 20);
    p.drawRect(r);
    p.setPen(QPen(Qt::gray, 1));
    for (int i = 1; i <= 3; ++i)
        if (portrait)
            p.drawLine(r.left() + 4, r.top() + 6 * i + 2, r.right() - 4, r.top() + 6 * i + 2);
        else
            p.drawLine(r.left() + 4, r.top() + 4 * i + 1, r.right() - 4, r.top() + 4 * i + 1);
    return pm;
}

// The explanatory picture of the information tab: an envelope with its
// points A, B, C and D and the big index.
QPixmap explanatoryPicture()
{
    // Draws a 460 × 300 picture of the envelope outline, gray lines for the sender and recipient
    // text, a logo box and six index digit boxes. The red named points are drawn last.
    QPixmap pm(460, 300);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    p.drawRect(10, 10, 440, 280);
    QFont f = p.font();
    f.setPointSize(9);
    p.setFont(f);
    // Draws a red dot of radius 3 with its name up and to the right. It then restores the black
    // pen and empty brush that the rest of the drawing expects.
    auto point = [&](int x, int y, const QString &name) {
        p.setBrush(Qt::red);
        p.setPen(Qt::red);
        p.drawEllipse(QPointF(x, y), 3, 3);
        p.drawText(x + 5, y - 4, name);
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
    };
    p.setPen(QPen(Qt::gray, 1));
    for (int i = 0; i < 3; ++i)
        p.drawLine(30, 60 + 22 * i, 200, 60 + 22 * i);
    p.drawRect(150, 118, 50, 16);
    for (int i = 0; i < 5; ++i)
        p.drawLine(230, 170 + 22 * i, 430, 170 + 22 * i);
    p.drawRect(230, 262, 60, 18);
    p.setPen(Qt::black);
    p.drawText(30, 56, QStringLiteral("От кого"));
    p.drawText(30, 78, QStringLiteral("Откуда"));
    p.drawText(230, 166, QStringLiteral("Кому"));
    p.drawText(230, 210, QStringLiteral("Куда"));
    p.drawRect(340, 30, 80, 40);
    p.drawText(QRect(340, 30, 80, 40), Qt::AlignCenter, QStringLiteral("Логотип"));
    p.drawText(30, 40, QStringLiteral("Уникальный номер"));
    for (int k = 0; k < 6; ++k)
        p.drawRect(30 + 22 * k, 240, 12, 24);
    point(30, 26, QStringLiteral("D"));  // the top left corner of the number, its name above the text
    point(30, 104, QStringLiteral("A"));
    point(230, 280, QStringLiteral("B"));
    point(340, 30, QStringLiteral("C"));
    return pm;
}

// Every spin edit is at most 80 pixels wide. The default range −9999..9999 allows negative
// offsets; counts and spacings pass narrower ranges.
QSpinBox *spin(const char *name, int lo = -9999, int hi = 9999)
{
    auto *s = named(new QSpinBox, name);
    s->setRange(lo, hi);
    s->setMaximumWidth(80);
    return s;
}

QLabel *fontLabel(const char *name)
{
    auto *l = named(new QLabel, name);
    // Inset 3 left, 1 top, 4 right, gray one-pixel frame.
    l->setStyleSheet(QStringLiteral("QLabel { border: 1px solid gray; padding: 1px 4px 0px 3px; }"));
    l->setMinimumWidth(200);
    return l;
}

// Auto-default is off so that Enter in the dialog never presses a font button.
QPushButton *fontButton(const char *name)
{
    auto *b = named(new QPushButton(QStringLiteral("Шрифт...")), name);
    b->setAutoDefault(false);
    return b;
}

// Lays the widgets side by side with no margins, so the row lines up with the form's other fields.
// The optional stretch keeps them packed to the left, and the layout reparents the widgets to the
// new container.
QWidget *row(std::initializer_list<QWidget *> widgets, bool stretch = true)
{
    auto *w = new QWidget;
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    for (QWidget *x : widgets)
        h->addWidget(x);
    if (stretch)
        h->addStretch();
    return w;
}

QLabel *label(const QString &text) { return new QLabel(text); }

}  // namespace

// ---- Preview ---------------------------------------------------------------------------

TEnvelopePreview::TEnvelopePreview(QWidget *parent) : QWidget(parent)
{
    // The gray fill around the page makes the white page and its shadow stand out.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(128, 128, 128));
    setPalette(pal);
    setMinimumSize(200, 150);
}

// Shares ownership of the build and the rows for as long as the view shows them. The current page
// is clamped to the new count: index 5 with 3 envelopes becomes 2, and with no rows it becomes 0.
// updateGeometry is needed because sizeHint depends on the page size.
void TEnvelopePreview::SetReport(std::shared_ptr<const EnvelopeBuild> build, std::shared_ptr<const EnvelopeRows> rows)
{
    build_ = std::move(build);
    rows_ = std::move(rows);
    page_ = std::clamp(page_, 0, std::max(0, PageCount() - 1));
    updateGeometry();
    update();
}

// Drops both pointers. paintEvent then draws only the gray background until SetReport is called
// again.
void TEnvelopePreview::Clear()
{
    build_.reset();
    rows_.reset();
    update();
}

// With no rows the count is 0. With rows it is at least 1 even when they hold no records, because
// paintEvent then draws one envelope with empty fields.
int TEnvelopePreview::PageCount() const { return rows_ ? std::max(1, rows_->count()) : 0; }

void TEnvelopePreview::SetPage(int page)
{
    page_ = std::clamp(page, 0, std::max(0, PageCount() - 1));
    update();
}

// adjustSize makes the view take its new size hint at once, which matters when the scroll area has
// stopped resizing it.
void TEnvelopePreview::SetFitPage(bool fit)
{
    fit_ = fit;
    updateGeometry();
    adjustSize();
    update();
}

QSize TEnvelopePreview::sizeHint() const
{
    // Without a build, or while fitting, a small hint lets the scroll area shrink the view.
    // Otherwise the hint is the page at screen scale plus a 10-pixel border on each side. A page
    // 2200 tenths of a millimetre wide gives 220 × 96 / 25.4 = 831.5, rounded to 831, plus 20, so
    // 851 pixels.
    if (!build_ || fit_)
        return QSize(400, 300);
    return QSize(qRound(build_->page.size.widthTenths / 10.0 * kScreenPxPerMm) + 20,
                 qRound(build_->page.size.heightTenths / 10.0 * kScreenPxPerMm) + 20);
}

void TEnvelopePreview::paintEvent(QPaintEvent *)
{
    if (!build_)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double wMm = build_->page.size.widthTenths / 10.0, hMm = build_->page.size.heightTenths / 10.0;
    double pxPerMm = kScreenPxPerMm;
    // Fitting takes the smaller of the horizontal and vertical scales so the whole page shows. The
    // floor of 0.1 keeps a widget narrower than its 20-pixel border from giving a zero or negative
    // scale.
    if (fit_)
        pxPerMm = std::max(0.1, std::min((width() - 20) / wMm, (height() - 20) / hMm));
    // The page is centred in the widget at the chosen scale.
    const QRectF pageRect((width() - wMm * pxPerMm) / 2, (height() - hMm * pxPerMm) / 2, wMm * pxPerMm,
                          hMm * pxPerMm);
    // Painted before the page, the dark rectangle offset by 3 pixels shows as a shadow.
    p.fillRect(pageRect.translated(3, 3), QColor(60, 60, 60));
    p.fillRect(pageRect, Qt::white);
    p.translate(pageRect.topLeft());
    // After this scale, one unit of PaintEnvelope's coordinates is 1/3.6 mm on the page, whatever
    // the screen scale.
    p.scale(pxPerMm / 3.6, pxPerMm / 3.6);
    // A single empty row, made once for the whole run, lets the layout be drawn with empty fields
    // when no client record exists.
    static const TableEnvelopeRows noClient = [] {
        TableEnvelopeRows r;
        r.rows.push_back({});
        return r;
    }();
    // With records, the current page's record is drawn; otherwise the empty row is drawn as page
    // 0.
    if (rows_ && rows_->count() > 0)
        PaintEnvelope(p, *build_, *rows_, page_);
    else
        PaintEnvelope(p, *build_, noClient, 0);
}

// Builds a modal viewer with a toolbar for zoom, paging, PDF, printing and closing. Below it is a
// scroll area holding one TEnvelopePreview, which takes over the shared build and rows.
TEnvelopePreviewForm::TEnvelopePreviewForm(QWidget *parent, std::shared_ptr<const EnvelopeBuild> build,
                                           std::shared_ptr<const EnvelopeRows> rows)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frPreviewForm"));
    setWindowTitle(QStringLiteral("Предварительный просмотр"));
    auto *v = new QVBoxLayout(this);
    auto *bar = new QToolBar;
    auto button = [&](const char *name, const QString &text, const QString &hint) {
        auto *b = named(new QToolButton, name);
        b->setText(text);
        b->setToolTip(hint);
        bar->addWidget(b);
        return b;
    };
    BZoom = button("BZoom", QStringLiteral("Масштаб"), QStringLiteral("Страница целиком или 100%"));
    BZoom->setCheckable(true);
    BPrior = button("BPrior", QStringLiteral("◀"), QStringLiteral("Предыдущая страница"));
    LPage = named(new QLabel, "LPage");
    bar->addWidget(LPage);
    BNext = button("BNext", QStringLiteral("▶"), QStringLiteral("Следующая страница"));
    bar->addSeparator();
    BSave = button("BSave", QStringLiteral("Сохранить в PDF..."), QStringLiteral("Сохранить конверты в файл PDF"));
    BPrint = button("BPrint", QStringLiteral("Печать..."), QStringLiteral("Напечатать конверты"));
    bar->addSeparator();
    BClose = button("BClose", QStringLiteral("Закрыть"), QStringLiteral("Закрыть просмотр"));
    v->addWidget(bar);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    View = named(new TEnvelopePreview, "frPreviewPages");
    View->SetReport(std::move(build), std::move(rows));
    scroll->setWidget(View);
    v->addWidget(scroll, 1);
    // Kept as a member so the file question can be swapped. BSave treats a missing function, or an
    // empty answer, as cancelled.
    askPdfName = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить конверты"),
                                            QDir::homePath() + QStringLiteral("/Конверты.pdf"),
                                            QStringLiteral("Документ PDF (*.pdf)"));
    };
    // Checked means 100%: the scroll area stops resizing the view, so scroll bars can appear.
    // Unchecked fits the page into the viewport.
    connect(BZoom, &QToolButton::toggled, this, [this, scroll](bool on) {
        scroll->setWidgetResizable(!on);
        View->SetFitPage(!on);
    });
    // SetPage clamps the index, and showPage then refreshes the counter and which arrows are
    // enabled.
    connect(BPrior, &QToolButton::clicked, this, [this] {
        View->SetPage(View->Page() - 1);
        showPage();
    });
    connect(BNext, &QToolButton::clicked, this, [this] {
        View->SetPage(View->Page() + 1);
        showPage();
    });
    connect(BSave, &QToolButton::clicked, this, [this] {
        const QString path = askPdfName ? askPdfName() : QString();
        if (path.isEmpty())
            return;
        // Success is reported with the path in the platform's own separators, and only when
        // SaveAsPdf confirms a written file.
        if (SaveAsPdf(path))
            dlg::information(QStringLiteral("Конверты сохранены в файл %1").arg(QDir::toNativeSeparators(path)));
        else
            dlg::error(QStringLiteral("Не удалось записать файл %1").arg(path));
    });
    connect(BPrint, &QToolButton::clicked, this, [this] { Print(); });
    connect(BClose, &QToolButton::clicked, this, &QDialog::accept);
    // Sets the counter and arrow states before the dialog is first shown.
    showPage();
    resize(900, 700);
}

void TEnvelopePreviewForm::showPage()
{
    // Pages are shown counted from 1, so page index 0 of 3 reads as page 1 of 3.
    LPage->setText(QStringLiteral(" Страница %1 из %2 ").arg(View->Page() + 1).arg(View->PageCount()));
    // Previous is enabled only after the first page, and next only before the last.
    BPrior->setEnabled(View->Page() > 0);
    BNext->setEnabled(View->Page() + 1 < View->PageCount());
}

// Returns false without writing when the view has no build or no rows. The wait cursor covers only
// the writing.
bool TEnvelopePreviewForm::SaveAsPdf(const QString &path)
{
    if (!View->Build() || !View->Rows())
        return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = WriteEnvelopesPdf(path, *View->Build(), *View->Rows());
    QApplication::restoreOverrideCursor();
    // Done only when the file is there with its pages.
    const QFileInfo written(path);
    // A success reported by the writer also needs an existing, non-empty file; otherwise the save
    // counts as failed.
    return ok && written.isFile() && written.size() > 0;
}

// Starts from the default printer, or Qt's own default when there is none, at high resolution and
// full page. The envelope page is set before the print dialog opens, so the dialog shows it.
// Cancelling prints nothing, and a false result from PaintEnvelopePages names the printer in an
// error.
void TEnvelopePreviewForm::Print()
{
    if (!View->Build() || !View->Rows())
        return;
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    std::unique_ptr<QPrinter> printer = info.isNull() ? std::make_unique<QPrinter>(QPrinter::HighResolution)
                                                      : std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    printer->setFullPage(true);
    printer->setDocName(QStringLiteral("Конверты"));
    SetupEnvelopePage(*printer, *View->Build());
    QPrintDialog dialog(printer.get(), this);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = PaintEnvelopePages(*printer, *View->Build(), *View->Rows());
    QApplication::restoreOverrideCursor();
    if (!ok)
        dlg::error(QStringLiteral("Не удалось начать печать на принтере %1").arg(printer->printerName()));
}

// ---- The envelope window ---------------------------------------------------------------

TWEnvlp::TWEnvlp(QWidget *owner, DbSession &session) : QDialog(owner), session_(session)
{
    // FormCreate.
    setObjectName(QStringLiteral("WEnvlp"));
    setWindowTitle(QStringLiteral("Печать конвертов"));
    // The seven font members take the default layout's fonts before buildUi, because buildBoxes
    // writes their captions into the labels.
    const EnvelopeLayout defaults = EnvelopeLayout::withDefaultFonts();
    FDFrom = defaults.fdFrom;
    FDIndexFrom = defaults.fdIndexFrom;
    FDWhoFrom = defaults.fdWhoFrom;
    FDWhereName = defaults.fdWhereName;
    FDWhere = defaults.fdWhere;
    FDIndexWhere = defaults.fdIndexWhere;
    FDInn = defaults.fdInn;
    // Starts from a fresh report template; SetClients later names the data set in it.
    working_ = EnvelopeTemplate();
    // Controls are built before any signal is connected, so the values buildUi puts into them mark
    // nothing and start no preview.
    buildUi();
    connectControls();
    // envlp.ini on a full disk: said once, like qz.ini; the window still
    // closes (the last layout is then not remembered).
    SayWriteFailuresOnce(ProgramFolder() + QStringLiteral("envlp.ini"));
    // The store needs the session and the program folder. The layout names can be read only once
    // it exists.
    store_ = std::make_unique<EnvelopeStore>(session_, ProgramFolder());
    ReadLayoutNames();
    // A handler in connectControls undoes any collapse, so the settings tree stays fully open.
    TV_Set->expandAll();
    papers_ = DefaultPrinterPapers();
    {
        // Blocking signals keeps each added paper from calling CBPapersChange while the list
        // fills.
        const QSignalBlocker block(CBPapers);
        for (const PaperEntry &p : papers_)
            CBPapers->addItem(p.name, p.code);
    }
    // With the printer's papers known, the current paper code is matched to an entry. An unknown
    // code falls back to A4 and arms the paper warning.
    SyncPaperSize();
    // The window opens with nothing counted as changed, whatever the set-up steps marked.
    setChanged(false);
    // Room for the window's frame and a panel: the window keeps clear of the
    // screen's edges on a 1280 x 800 screen.
    const QRect screen = (owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    // The window is 1060 × 680 where it fits, otherwise 60 pixels narrower and 100 pixels lower
    // than the screen's free area. With 1280 × 760 free, it becomes 1060 × 660.
    resize(std::min(kWindowWidth, screen.width() - 60), std::min(kWindowHeight, screen.height() - 100));
}

TWEnvlp::~TWEnvlp() = default;

// Builds three tabs: set-up, information, and a hidden third tab that holds every settings group
// box not on show. ShowSettingsBox moves one box at a time between the hidden tab and
// PanelSettings on the set-up tab. So the boxes must exist before the settings tree refers to
// them.
void TWEnvlp::buildUi()
{
    auto *v = new QVBoxLayout(this);
    PageControl1 = named(new QTabWidget, "PageControl1");
    v->addWidget(PageControl1);
    TabSheetSetup = buildSetupTab();
    TabSheetInfo = buildInfoTab();
    TabSheetBoxes = named(new QWidget, "TabSheetBoxes");
    // The hidden page only keeps the group boxes that are not on show; its
    // size must not count towards the window's minimum height.
    TabSheetBoxes->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    boxesHome_ = new QVBoxLayout(TabSheetBoxes);
    buildBoxes();
    LTmp = named(new QLabel(TabSheetBoxes), "LTmp");
    boxesHome_->addWidget(LTmp);
    PageControl1->addTab(TabSheetSetup, QStringLiteral("Настройка"));
    PageControl1->addTab(TabSheetInfo, QStringLiteral("Информация"));
    PageControl1->addTab(TabSheetBoxes, QStringLiteral(" Настройки "));
    // Index 2 is the boxes tab. Hiding it leaves the group boxes reachable only through the
    // settings tree.
    PageControl1->setTabVisible(2, false);
}

QWidget *TWEnvlp::buildSetupTab()
{
    auto *tab = named(new QWidget, "TabSheetSetup");
    auto *v = new QVBoxLayout(tab);
    ToolBar1 = named(new QToolBar, "ToolBar1");
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The actions are owned by a plain object named ActionList1, which the window owns in turn.
    auto *actions = named(new QObject(this), "ActionList1");
    struct A {
        QAction **action;
        const char *name;
        const char *button;
        const char *text;
        const char *hint;
    };
    // Each entry gives the member that receives the action, the action's object name, its button's
    // object name, its text and its tooltip. The loop writes each new action through the member
    // pointer.
    const A list[] = {
        {&aSaveProp, "aSaveProp", "BSave", "Сохранить", "Сохранить конверт"},
        {&aNewProp, "aNewProp", "BNew", "Добавить", "Добавить новый конверт"},
        {&aEdit, "aEdit", "ToolButton2", "Переименовать", "Редактировать название конверта"},
        {&aDel, "aDel", "ToolButton1", "Удалить", "Удалить конверт"},
        {&aDoublProp, "aDoublProp", "BDouble", "Дублировать", "Дублировать конверт"},
        {&aPreviewLocal, "aPreviewLocal", "ToolButton10", "Обновить макет", "Обновить макет"},
        {&aPreview, "aPreview", "ToolButton4", "Просмотр конверта", "Предварительный просмотр/печать одного конверта"},
        {&aPreview10, "aPreview10", "ToolButton9", "Просмотр всех",
         "Предварительный просмотр/печать всех конверта"},
    };
    for (const A &a : list) {
        auto *act = new QAction(QString::fromUtf8(a.text), actions);
        act->setObjectName(QString::fromLatin1(a.name));
        act->setToolTip(QString::fromUtf8(a.hint));
        *a.action = act;
        // The separator sets the three preview commands apart from the layout commands before
        // them.
        if (act == aPreviewLocal)
            ToolBar1->addSeparator();
        auto *b = named(new QToolButton, a.button);
        b->setDefaultAction(act);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        ToolBar1->addWidget(b);
    }
    v->addWidget(ToolBar1);

    auto *top = new QHBoxLayout;
    LBEnvlp = named(new QListWidget, "LBEnvlp");
    LBEnvlp->setItemDelegate(new LayoutListDelegate(LBEnvlp));
    LBEnvlp->setFixedWidth(190);
    top->addWidget(LBEnvlp);
    TV_Set = named(new QTreeWidget, "TV_Set");
    TV_Set->setHeaderHidden(true);
    // With expansion off and no root decoration, the tree shows every item at once and nothing can
    // be folded.
    TV_Set->setItemsExpandable(false);
    TV_Set->setRootIsDecorated(false);
    TV_Set->setFixedWidth(200);
    top->addWidget(TV_Set);
    PanelSettings = named(new QWidget, "PanelSettings");
    panelLayout_ = new QVBoxLayout(PanelSettings);
    panelLayout_->setContentsMargins(0, 0, 0, 0);
    PanelSettings->setMinimumHeight(300);
    top->addWidget(PanelSettings, 1);
    v->addLayout(top);

    DBNavigator1 = named(new QWidget, "DBNavigator1");
    auto *nav = new QHBoxLayout(DBNavigator1);
    nav->setContentsMargins(0, 0, 0, 0);
    const struct {
        const char *name, *text, *hint;
    } navs[] = {{"nbFirst", "|◀", "в начало списка"},
                {"nbPrior", "◀", "к предыдущей организации"},
                {"nbNext", "▶", "к следующей организации"},
                {"nbLast", "▶|", "в конец списка"}};
    // The index i passed to navigate picks the move: 0 first, 1 prior, 2 next, 3 last.
    for (int i = 0; i < 4; ++i) {
        auto *b = named(new QToolButton, navs[i].name);
        b->setText(QString::fromUtf8(navs[i].text));
        b->setToolTip(QString::fromUtf8(navs[i].hint));
        nav->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, i] { navigate(i); });
    }
    nav->addStretch();
    v->addWidget(DBNavigator1);

    auto *layoutBox = named(new QGroupBox(QStringLiteral("Макет")), "gbPreview");
    auto *lv = new QVBoxLayout(layoutBox);
    frPreview1 = named(new TEnvelopePreview, "frPreview1");
    lv->addWidget(frPreview1);
    v->addWidget(layoutBox, 1);
    return tab;
}

QWidget *TWEnvlp::buildInfoTab()
{
    auto *tab = named(new QWidget, "TabSheetInfo");
    auto *v = new QVBoxLayout(tab);
    for (const char *t : {"Единицы измерения - мм.", "Погрешность в размерах может составлять около 2 мм.",
                          "Для печати используется принтер по умолчанию (не изменяйте принтер во время работы "
                          "программы)."}) {
        auto *l = new QLabel(QString::fromUtf8(t));
        l->setWordWrap(true);
        v->addWidget(l);
    }
    auto *pic = named(new QLabel, "ImageInfo");
    pic->setPixmap(explanatoryPicture());
    v->addWidget(pic);
    v->addStretch();
    return tab;
}

void TWEnvlp::buildBoxes()
{
    // Each box is first placed in the hidden tab's layout, and ShowSettingsBox later takes it from
    // there.
    auto box = [&](const char *name, const QString &title) {
        auto *g = named(new QGroupBox(title), name);
        boxesHome_->addWidget(g);
        return g;
    };
    // Settings.
    gbSettings = box("gbSettings", QStringLiteral(" Настройки "));
    {
        auto *f = new QFormLayout(gbSettings);
        CPrintOnClearEnvlp = named(new QCheckBox(QStringLiteral("Печать на чистый конверт")), "CPrintOnClearEnvlp");
        CPrintIndex = named(new QCheckBox(QStringLiteral("Печатать большой индекс")), "CPrintIndex");
        EBigIndexLeft = spin("EBigIndexLeft");
        EBigIndexBottom = spin("EBigIndexBottom");
        LFDWhoFrom = fontLabel("LFDWhoFrom");
        BFDWhoFrom = fontButton("BFDWhoFrom");
        EAbsX = spin("EAbsX");
        EAbsY = spin("EAbsY");
        f->addRow(CPrintOnClearEnvlp);
        f->addRow(CPrintIndex);
        f->addRow(QStringLiteral("Большой индекс:"),
                  row({label(QStringLiteral("Слева")), EBigIndexLeft, label(QStringLiteral("Снизу")), EBigIndexBottom}));
        f->addRow(QStringLiteral("Шрифт надписей:"), row({LFDWhoFrom, BFDWhoFrom}));
        auto *abs = new QGroupBox(QStringLiteral("Абсолютное смещение"));
        auto *ah = new QHBoxLayout(abs);
        ah->addWidget(label(QStringLiteral("Слева")));
        ah->addWidget(EAbsX);
        ah->addWidget(label(QStringLiteral("Сверху")));
        ah->addWidget(EAbsY);
        ah->addStretch();
        f->addRow(abs);
    }
    // Size.
    gbSize = box("gbSize", QStringLiteral(" Размер конверта "));
    {
        auto *f = new QFormLayout(gbSize);
        CBPapers = named(new QComboBox, "CBPapers");
        CBPapers->setMinimumWidth(220);
        eSizeHeight = named(new QLineEdit, "eSizeHeight");
        eSizeWidth = named(new QLineEdit, "eSizeWidth");
        for (QLineEdit *e : {eSizeHeight, eSizeWidth})
            e->setMaximumWidth(80);
        f->addRow(QStringLiteral("Бумага:"), CBPapers);
        f->addRow(QStringLiteral("Высота"), eSizeHeight);
        f->addRow(QStringLiteral("Ширина"), eSizeWidth);
        auto *orient = new QGroupBox(QStringLiteral("Ориентация"));
        auto *oh = new QHBoxLayout(orient);
        auto *ov = new QVBoxLayout;
        RB1 = named(new QRadioButton(QStringLiteral("Портретная")), "RB1");
        RB2 = named(new QRadioButton(QStringLiteral("Альбомная")), "RB2");
        ov->addWidget(RB1);
        ov->addWidget(RB2);
        oh->addLayout(ov);
        ImageOrientation = named(new QLabel, "ImageOrientation");
        oh->addWidget(ImageOrientation);
        oh->addStretch();
        f->addRow(orient);
        CBRotate90 = named(new QCheckBox(QStringLiteral("Повернуть на 90 градусов")), "CBRotate90");
        // The box stays hidden, yet RB1Click keeps it in step with the orientation and it is saved
        // with the layout.
        CBRotate90->setVisible(false);
        f->addRow(CBRotate90);
    }
    // Sender block.
    gbFrom = box("gbFrom", QStringLiteral(" \"От кого\" \"Откуда\" (точка A) "));
    {
        auto *f = new QFormLayout(gbFrom);
        EFromTop = spin("EFromTop");
        EFromLeft = spin("EFromLeft");
        EFromHeight = spin("EFromHeight");
        EFromHeight->setToolTip(QStringLiteral("Высота блока (от линии до линии)"));
        EFromWidth = spin("EFromWidth");
        // Line counts are limited to 1..9 and line spacings to 0..100.
        EFromLineCnt = spin("EFromLineCnt", 1, 9);
        EFromLineSpacing = spin("EFromLineSpacing", 0, 100);
        LFDFrom = fontLabel("LFDFrom");
        BFDFrom = fontButton("BFDFrom");
        EIndexFromWidth = spin("EIndexFromWidth");
        EIndexFromHeight = spin("EIndexFromHeight");
        LFDIndexFrom = fontLabel("LFDIndexFrom");
        BFDIndexFrom = fontButton("BFDIndexFrom");
        f->addRow(QStringLiteral("Точка A:"),
                  row({label(QStringLiteral("Сверху")), EFromTop, label(QStringLiteral("Слева")), EFromLeft}));
        auto *h = label(QStringLiteral("Высота"));
        h->setToolTip(EFromHeight->toolTip());
        f->addRow(QStringLiteral("Блок:"),
                  row({h, EFromHeight, label(QStringLiteral("Ширина")), EFromWidth}));
        f->addRow(QStringLiteral("Строк \"Откуда\":"), EFromLineCnt);
        f->addRow(QStringLiteral("Междустр. интервал:"), EFromLineSpacing);
        f->addRow(QStringLiteral("Шрифт:"), row({LFDFrom, BFDFrom}));
        f->addRow(QStringLiteral("Индекс:"), row({label(QStringLiteral("Ширина")), EIndexFromWidth,
                                                  label(QStringLiteral("Высота")), EIndexFromHeight}));
        f->addRow(QStringLiteral("Шрифт индекса:"), row({LFDIndexFrom, BFDIndexFrom}));
    }
    // Recipient block.
    gbWhere = box("gbWhere", QStringLiteral(" \"Кому\" \"Куда\" (точка B) "));
    {
        auto *f = new QFormLayout(gbWhere);
        EWhereTop = spin("EWhereTop");
        EWhereLeft = spin("EWhereLeft");
        EWhereHeight = spin("EWhereHeight");
        EWhereHeight->setToolTip(QStringLiteral("Высота блока (от линии до линии)"));
        EWhereWidth = spin("EWhereWidth");
        EWhoLineCnt = spin("EWhoLineCnt", 1, 9);
        EWhereLineCnt = spin("EWhereLineCnt", 1, 9);
        LFDWhereName = fontLabel("LFDWhereName");
        BFDWhereName = fontButton("BFDWhereName");
        EWhereNameLineSpacing = spin("EWhereNameLineSpacing", 0, 100);
        EIndexWhereWidth = spin("EIndexWhereWidth");
        EIndexWhereHeight = spin("EIndexWhereHeight");
        LFDIndexWhere = fontLabel("LFDIndexWhere");
        BFDIndexWhere = fontButton("BFDIndexWhere");
        f->addRow(QStringLiteral("Точка B:"),
                  row({label(QStringLiteral("Сверху")), EWhereTop, label(QStringLiteral("Слева")), EWhereLeft}));
        f->addRow(QStringLiteral("Блок:"), row({label(QStringLiteral("Высота")), EWhereHeight,
                                                label(QStringLiteral("Ширина")), EWhereWidth}));
        f->addRow(QStringLiteral("Строк:"), row({label(QStringLiteral("\"Кому\"")), EWhoLineCnt,
                                                 label(QStringLiteral("\"Куда\"")), EWhereLineCnt}));
        f->addRow(QStringLiteral("Шрифт \"Кому\":"), row({LFDWhereName, BFDWhereName}));
        f->addRow(QStringLiteral("Междустр. интервал:"), EWhereNameLineSpacing);
        f->addRow(QStringLiteral("Индекс:"), row({label(QStringLiteral("Ширина")), EIndexWhereWidth,
                                                  label(QStringLiteral("Высота")), EIndexWhereHeight}));
        f->addRow(QStringLiteral("Шрифт индекса:"), row({LFDIndexWhere, BFDIndexWhere}));
    }
    // Recipient's name.
    gbWhereName = box("gbWhereName", QStringLiteral("Формат \"Кому\""));
    {
        auto *f = new QFormLayout(gbWhereName);
        RBFirmFIO = named(new QRadioButton(QStringLiteral("Наименование организации и ФИО получателя")), "RBFirmFIO");
        RBFirm = named(new QRadioButton(QStringLiteral("только Наименование организации")), "RBFirm");
        RBFIO = named(new QRadioButton(QStringLiteral("только ФИО получателя")), "RBFIO");
        CBWhereName = named(new ElidedComboBox, "CBWhereName");
        CBWhereName->setMinimumWidth(220);
        f->addRow(RBFirmFIO);
        f->addRow(RBFirm);
        f->addRow(RBFIO);
        f->addRow(QStringLiteral("ФИО получателя"), CBWhereName);
    }
    // Recipient's address.
    gbWhereAddress = box("gbWhereAddress", QStringLiteral("Адрес \"Куда\""));
    {
        auto *f = new QFormLayout(gbWhereAddress);
        CLBWhere = named(new QListWidget, "CLBWhere");
        // Several address parts can be selected and moved together with the arrow buttons.
        CLBWhere->setSelectionMode(QAbstractItemView::ExtendedSelection);
        CLBWhere->setMaximumHeight(90);
        BWhereUp = named(new QToolButton, "BWhereUp");
        BWhereUp->setText(QStringLiteral("▲"));
        BWhereDown = named(new QToolButton, "BWhereDown");
        BWhereDown->setText(QStringLiteral("▼"));
        for (QToolButton *b : {BWhereUp, BWhereDown})
            b->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid gray; padding: 2px; }"));
        auto *buttons = new QWidget;
        auto *bv = new QVBoxLayout(buttons);
        bv->setContentsMargins(0, 0, 0, 0);
        bv->addWidget(BWhereUp);
        bv->addWidget(BWhereDown);
        bv->addStretch();
        auto *lr = new QWidget;
        auto *lh = new QHBoxLayout(lr);
        lh->setContentsMargins(0, 0, 0, 0);
        lh->addWidget(CLBWhere, 1);
        lh->addWidget(buttons);
        f->addRow(lr);
        LFDWhere = fontLabel("LFDWhere");
        BFDWhere = fontButton("BFDWhere");
        EWhereLineSpacing = spin("EWhereLineSpacing", 0, 100);
        f->addRow(QStringLiteral("Шрифт:"), row({LFDWhere, BFDWhere}));
        f->addRow(QStringLiteral("Междустр. интервал:"), EWhereLineSpacing);
    }
    // Logo.
    gbLogo = box("gbLogo", QString());
    {
        auto *f = new QFormLayout(gbLogo);
        CBLogo = named(new QCheckBox(QStringLiteral("Логотип, точка C")), "CBLogo");
        ELogoTop = spin("ELogoTop");
        ELogoLeft = spin("ELogoLeft");
        ELogoPath = named(new QLineEdit, "ELogoPath");
        // The logo path is set only through the browse button.
        ELogoPath->setReadOnly(true);
        ELogoPath->setMinimumWidth(260);
        BBrowse = named(new QPushButton(QStringLiteral("...")), "BBrowse");
        BBrowse->setAutoDefault(false);
        BBrowse->setMaximumWidth(30);
        f->addRow(CBLogo);
        f->addRow(QStringLiteral("Точка C:"),
                  row({label(QStringLiteral("Сверху")), ELogoTop, label(QStringLiteral("Слева")), ELogoLeft}));
        f->addRow(QStringLiteral("Файл:"), row({ELogoPath, BBrowse}, false));
    }
    // Unique number.
    gbInn = box("gbInn", QString());
    {
        auto *f = new QFormLayout(gbInn);
        CBINN = named(new QCheckBox(QStringLiteral("Уникальный номер, точка  D")), "CBINN");
        EInnTop = spin("EInnTop");
        EInnLeft = spin("EInnLeft");
        LFDInn = fontLabel("LFDInn");
        BFDInn = fontButton("BFDInn");
        f->addRow(CBINN);
        f->addRow(QStringLiteral("Точка D:"),
                  row({label(QStringLiteral("Сверху")), EInnTop, label(QStringLiteral("Слева")), EInnLeft}));
        f->addRow(QStringLiteral("Шрифт:"), row({LFDInn, BFDInn}));
    }
    // Sender's own address.
    gbFromAddress = box("gbFromAddress", QStringLiteral(" Обратный адрес "));
    {
        auto *f = new QFormLayout(gbFromAddress);
        EFromFirm = named(new QLineEdit, "EFromFirm");
        MFromAddr = named(new QPlainTextEdit, "MFromAddr");
        MFromAddr->setMaximumHeight(110);
        // Tab moves focus out of the address editor instead of typing a tab into the address.
        MFromAddr->setTabChangesFocus(true);
        EIndexFrom = named(new QLineEdit, "EIndexFrom");
        EIndexFrom->setMaximumWidth(100);
        f->addRow(QStringLiteral(" От кого "), EFromFirm);
        f->addRow(QStringLiteral(" Откуда "), MFromAddr);
        f->addRow(QStringLiteral("Индекс"), EIndexFrom);
    }
    // The captions show the fonts the constructor took from the default layout.
    LFDWhoFrom->setText(FontToCaption(FDWhoFrom));
    LFDFrom->setText(FontToCaption(FDFrom));
    LFDIndexFrom->setText(FontToCaption(FDIndexFrom));
    LFDWhereName->setText(FontToCaption(FDWhereName));
    LFDWhere->setText(FontToCaption(FDWhere));
    LFDIndexWhere->setText(FontToCaption(FDIndexWhere));
    LFDInn->setText(FontToCaption(FDInn));
    // A new window shows a layout's defaults.
    ApplyLayout(EnvelopeLayout::withDefaultFonts());
    // The logo and number controls start disabled, whatever state ApplyLayout's calls to
    // CBLogoClick and CBINNClick left them in.
    SetLogoControlsEnabled(false);
    SetInnControlsEnabled(false);

    // The settings tree.
    auto *root = new QTreeWidgetItem(TV_Set, {QStringLiteral("Настройка")});
    auto child = [&](QTreeWidgetItem *parent, const QString &text, QGroupBox *g) {
        auto *it = new QTreeWidgetItem(parent, {text});
        nodes_.push_back(it);
        nodeBoxes_.push_back(g);
        return it;
    };
    // nodes_ and nodeBoxes_ are parallel lists: the tree item at an index shows the box at the
    // same index, and TV_SetChange relies on this. The root shows gbSettings.
    nodes_.push_back(root);
    nodeBoxes_.push_back(gbSettings);
    child(root, QStringLiteral("Размеры"), gbSize);
    child(root, QStringLiteral("\"От кого\" \"Откуда\""), gbFrom);
    QTreeWidgetItem *where = child(root, QStringLiteral("\"Кому\" \"Куда\""), gbWhere);
    child(where, QStringLiteral("Формат \"Кому\""), gbWhereName);
    child(where, QStringLiteral("Формат \"Куда\""), gbWhereAddress);
    child(root, QStringLiteral("Логотип"), gbLogo);
    child(root, QStringLiteral("Уникальный номер"), gbInn);
    child(root, QStringLiteral("Обратный адрес"), gbFromAddress);
}

// Handlers that reach the store, the database or a build are wrapped by guard. It turns a
// conversion error, a database error or any std::exception into an error dialog instead of letting
// it leave the slot. At the end, every spin edit in the window, found after all were built, is
// made to mark the layout as changed.
void TWEnvlp::connectControls()
{
    auto guard = [this](const std::function<void()> &fn) {
        return [this, fn] {
            try {
                fn();
            } catch (const EnvelopeConversionError &e) {
                dlg::error(e.message());
            } catch (const fb::Error &e) {
                dlg::error(e.message());
            } catch (const std::exception &e) {
                dlg::error(QString::fromUtf8(e.what()));
            }
        };
    };
    connect(aSaveProp, &QAction::triggered, this, guard([this] { aSavePropExecute(); }));
    connect(aNewProp, &QAction::triggered, this, guard([this] { aNewPropExecute(); }));
    connect(aEdit, &QAction::triggered, this, guard([this] { aEditExecute(); }));
    connect(aDel, &QAction::triggered, this, guard([this] { aDelExecute(); }));
    connect(aDoublProp, &QAction::triggered, this, guard([this] { aDoublPropExecute(); }));
    connect(aPreviewLocal, &QAction::triggered, this, guard([this] { aPreviewExecute(PreviewKind::Local); }));
    connect(aPreview, &QAction::triggered, this, guard([this] { aPreviewExecute(PreviewKind::One); }));
    connect(aPreview10, &QAction::triggered, this, guard([this] { aPreviewExecute(PreviewKind::All); }));
    // Reloads only for a real change of row and not while a layout loads, so a selection set
    // during loading does not load twice.
    connect(LBEnvlp, &QListWidget::itemSelectionChanged, this, guard([this] {
                if (!loading_ && LBEnvlp->currentRow() != currentIndex_)
                    LBEnvlpClick();
            }));
    connect(TV_Set, &QTreeWidget::currentItemChanged, this, [this] { TV_SetChange(); });
    // Collapsing is undone at once, so every settings item stays visible.
    connect(TV_Set, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *it) { TV_Set->expandItem(it); });
    connect(CBPapers, qOverload<int>(&QComboBox::currentIndexChanged), this, guard([this] { CBPapersChange(); }));
    connect(RB1, &QRadioButton::toggled, this, guard([this] { RB1Click(); }));
    // These handlers only enable controls or mark a change, so they are not wrapped by guard.
    connect(CBLogo, &QCheckBox::toggled, this, [this] { CBLogoClick(); });
    connect(CBINN, &QCheckBox::toggled, this, [this] { CBINNClick(); });
    connect(BBrowse, &QPushButton::clicked, this, [this] { BBrowseClick(); });
    connect(BWhereUp, &QToolButton::clicked, this, [this] { BWhereUpClick(); });
    connect(BWhereDown, &QToolButton::clicked, this, [this] { BWhereDownClick(); });
    // Each font button is paired with the font member it edits and the label that shows its
    // caption. ChooseFont changes the member through the pointer.
    const std::pair<QPushButton *, std::pair<QFont *, QLabel *>> fonts[] = {
        {BFDFrom, {&FDFrom, LFDFrom}},           {BFDIndexFrom, {&FDIndexFrom, LFDIndexFrom}},
        {BFDInn, {&FDInn, LFDInn}},              {BFDWhereName, {&FDWhereName, LFDWhereName}},
        {BFDWhere, {&FDWhere, LFDWhere}},        {BFDIndexWhere, {&FDIndexWhere, LFDIndexWhere}},
        {BFDWhoFrom, {&FDWhoFrom, LFDWhoFrom}},
    };
    for (const auto &[button, pair] : fonts) {
        QFont *font = pair.first;
        QLabel *l = pair.second;
        connect(button, &QPushButton::clicked, this, [this, font, l] { ChooseFont(*font, l); });
    }
    for (QCheckBox *c : {CPrintOnClearEnvlp, CPrintIndex})
        connect(c, &QCheckBox::toggled, this, [this] { ControlChanged(); });
    // toggled also fires for the button being switched off. Only the one switched on marks the
    // change, so one click counts once.
    for (QRadioButton *r : {RBFirmFIO, RBFirm, RBFIO})
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                ControlChanged();
        });
    connect(CBWhereName, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { ControlChanged(); });
    connect(CLBWhere, &QListWidget::itemChanged, this, [this] { ControlChanged(); });
    // textEdited reacts only to typing, so text set by LoadEnvelope marks nothing.
    for (QLineEdit *e : {EFromFirm, EIndexFrom})
        connect(e, &QLineEdit::textEdited, this, [this] { ControlChanged(); });
    // textChanged also fires for setPlainText, hence the check of loading_.
    connect(MFromAddr, &QPlainTextEdit::textChanged, this, [this] {
        if (!loading_)
            ControlChanged();
    });
    // Size edits matter only for a custom paper, and SyncPaperSize then checks both values.
    // updatingPaper_ ignores the signal while SyncPaperSize rewrites the fields itself.
    for (QLineEdit *e : {eSizeHeight, eSizeWidth})
        connect(e, &QLineEdit::editingFinished, this, guard([this] {
                    if (paperCode_ == kPaperCustom && !updatingPaper_)
                        SyncPaperSize();
                }));
    // Every spin edit of the window.
    for (QSpinBox *s : findChildren<QSpinBox *>())
        connect(s, qOverload<int>(&QSpinBox::valueChanged), this, [this] { SpinEditChange(); });
}

// Loads the recipient choices and the last used layout, then attaches the client data set. The
// current record is remembered only when the set is open and non-empty. Finally the working
// template is told the data set's name.
void TWEnvlp::SetClients(fb::DataSet &clients, const QString &dataSetName, const QString &recipientChoices)
{
    // ShowEnvlpForm steps 2 to 4.
    InitRecipientChoices(recipientChoices);
    clients_ = &clients;
    dataSetName_ = dataSetName;
    // The window opens on the set-up tab.
    PageControl1->setCurrentIndex(0);
    haveBookmark_ = clients.active() && !clients.isEmpty();
    if (haveBookmark_)
        bookmark_ = clients.bookmark();
    RenameTemplateDataSet(working_, dataSetName_);
}

// ---- Stores and layouts ---------------------------------------------------------------

void TWEnvlp::ReadLayoutNames()
{
    // Signals are blocked so that clearing and refilling the list starts no layout load.
    const QSignalBlocker block(LBEnvlp);
    LBEnvlp->clear();
    LBEnvlp->addItems(store_->ReadLayoutNames());
}

// Choices are separated by ';' and empty pieces are skipped, so "a;;b;" gives a and b, with a
// selected. The layout last used is then selected again if its row still exists, and loaded.
void TWEnvlp::InitRecipientChoices(const QString &choices)
{
    recipientChoices_ = choices;
    {
        const QSignalBlocker block(CBWhereName);
        CBWhereName->clear();
        for (const QString &c : choices.split(QLatin1Char(';')))
            if (!c.isEmpty())
                CBWhereName->addItem(c);
        CBWhereName->setCurrentIndex(CBWhereName->count() > 0 ? 0 : -1);
    }
    const int last = store_->ReadLastLayout();
    if (last >= 0 && last < LBEnvlp->count()) {
        const QSignalBlocker block(LBEnvlp);
        LBEnvlp->setCurrentRow(last);
    }
    LBEnvlpClick();
}

// Loads the selected row's layout after asking whether to save the one shown before. A row counts
// only while its item is really selected; with none, nothing loads and currentIndex_ becomes -1.
// Errors are shown after the wait cursor is restored. The paper warning is shown here only if the
// window is already visible; otherwise paintEvent shows it.
void TWEnvlp::LBEnvlpClick()
{
    warnArmed_ = warnShown_ = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int selected = LBEnvlp->currentItem() && LBEnvlp->currentItem()->isSelected() ? LBEnvlp->currentRow() : -1;
    QString failure;
    if (selected >= 0) {
        AskSaveChanges();
        // While loading_ is set, control changes neither mark the layout nor rebuild the preview.
        loading_ = true;
        try {
            // Layouts are looked up by their name in upper case.
            LoadEnvelope(LBEnvlp->item(selected)->text().toUpper());
        } catch (const EnvelopeConversionError &e) {
            failure = e.message();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    loading_ = false;
    currentIndex_ = selected;
    // Called after loading_ is cleared, so an attached preview is rebuilt once for the loaded
    // layout. setChanged(false) at the end then clears the flag this sets.
    MarkChanged();
    QApplication::restoreOverrideCursor();
    if (!failure.isEmpty())
        dlg::error(failure);
    if (warnArmed_ && isVisible() && !warnShown_) {
        warnShown_ = true;
        ShowPaperWarning();
    }
    setChanged(false);
}

void TWEnvlp::LoadEnvelope(const QString &name)
{
    // The controls' current values are the starting point that ReadLayout fills from the store.
    EnvelopeLayout l = LayoutFromControls();
    QString failure;
    try {
        store_->ReadLayout(name, l);
    } catch (const EnvelopeConversionError &e) {
        failure = e.message();
    }
    // The layout is applied even when reading raised a conversion error, so the controls show what
    // was read. The error is thrown afterwards for the caller to report.
    ApplyLayout(l);
    if (!failure.isEmpty())
        throw EnvelopeConversionError(failure);
    const EnvelopeSender s = store_->ReadSender();
    // The sender's lines take no more than a setting holds (the address,
    // kept with CR LF between its lines, is measured when it is saved).
    EFromFirm->setMaxLength(store_->ValueCapacity());
    EIndexFrom->setMaxLength(store_->ValueCapacity());
    EFromFirm->setText(s.firm);
    MFromAddr->setPlainText(s.addrLines.join(QLatin1Char('\n')));
    EIndexFrom->setText(s.index);
}

void TWEnvlp::SaveEnvelope(const QString &name)
{
    const EnvelopeSender sender = SenderFromControls();
    QString reason;
    // The sender is checked first, so that a refused address leaves the
    // stored layout untouched too.
    if (!store_->SenderFits(sender, &reason))
        throw std::runtime_error(reason.toStdString());
    // The layout is written before the sender, so a failed sender write throws with the new layout
    // already stored.
    store_->WriteLayout(name, LayoutFromControls());
    if (!store_->WriteSender(sender, &reason))
        throw std::runtime_error(reason.toStdString());
}

// Collects every control and font member into a layout. The paper name falls back to the stored
// one when the paper list has no selection. Address parts keep the list's order, each with its
// part number and check state.
EnvelopeLayout TWEnvlp::LayoutFromControls() const
{
    EnvelopeLayout l;
    l.sizeHeight = eSizeHeight->text();
    l.sizeWidth = eSizeWidth->text();
    l.paperName = CBPapers->currentIndex() >= 0 ? CBPapers->currentText() : storedPaperName_;
    l.pgSize = paperCode_;
    l.pgOr = orientation_;
    l.rotate90 = CBRotate90->isChecked();
    l.bigIndexLeft = EBigIndexLeft->value();
    l.bigIndexBottom = EBigIndexBottom->value();
    l.absX = EAbsX->value();
    l.absY = EAbsY->value();
    l.whereName = CBWhereName->currentIndex();
    l.rbFirmFIO = RBFirmFIO->isChecked();
    l.rbFirm = RBFirm->isChecked();
    l.rbFIO = RBFIO->isChecked();
    l.address.clear();
    for (int i = 0; i < CLBWhere->count(); ++i) {
        const QListWidgetItem *it = CLBWhere->item(i);
        l.address.push_back({it->data(Qt::UserRole).toInt(), it->checkState() == Qt::Checked});
    }
    l.fromTop = EFromTop->value();
    l.fromLeft = EFromLeft->value();
    l.fromHeight = EFromHeight->value();
    l.fromWidth = EFromWidth->value();
    l.fromLineCnt = EFromLineCnt->value();
    l.indexFromWidth = EIndexFromWidth->value();
    l.indexFromHeight = EIndexFromHeight->value();
    l.fromLineSpacing = EFromLineSpacing->value();
    l.fdFrom = FDFrom;
    l.fdIndexFrom = FDIndexFrom;
    l.fdWhoFrom = FDWhoFrom;
    l.whereTop = EWhereTop->value();
    l.whereLeft = EWhereLeft->value();
    l.whereHeight = EWhereHeight->value();
    l.whereWidth = EWhereWidth->value();
    l.whoLineCnt = EWhoLineCnt->value();
    l.whereLineCnt = EWhereLineCnt->value();
    l.indexWhereWidth = EIndexWhereWidth->value();
    l.indexWhereHeight = EIndexWhereHeight->value();
    l.whereNameLineSpacing = EWhereNameLineSpacing->value();
    l.whereLineSpacing = EWhereLineSpacing->value();
    l.fdWhereName = FDWhereName;
    l.fdWhere = FDWhere;
    l.fdIndexWhere = FDIndexWhere;
    l.logo = CBLogo->isChecked();
    l.logoTop = ELogoTop->value();
    l.logoLeft = ELogoLeft->value();
    l.logoPath = ELogoPath->text();
    l.inn = CBINN->isChecked();
    l.innTop = EInnTop->value();
    l.innLeft = EInnLeft->value();
    l.fdInn = FDInn;
    l.printOnClear = CPrintOnClearEnvlp->isChecked();
    l.printIndex = CPrintIndex->isChecked();
    return l;
}

// Puts a layout into the controls and the font members. Orientation values other than 1 count as
// portrait. The paper is matched only once the paper list is filled, so not while buildUi applies
// the defaults.
void TWEnvlp::ApplyLayout(const EnvelopeLayout &l)
{
    eSizeHeight->setText(l.sizeHeight);
    eSizeWidth->setText(l.sizeWidth);
    storedPaperName_ = l.paperName;
    paperCode_ = l.pgSize;
    orientation_ = l.pgOr == 1 ? 1 : 0;
    EAbsX->setValue(l.absX);
    EAbsY->setValue(l.absY);
    CBRotate90->setChecked(l.rotate90);
    if (CBPapers->count() > 0)
        SyncPaperSize();
    EBigIndexLeft->setValue(l.bigIndexLeft);
    EBigIndexBottom->setValue(l.bigIndexBottom);
    // An index past the end of the list selects no recipient entry.
    CBWhereName->setCurrentIndex(l.whereName < CBWhereName->count() ? l.whereName : -1);
    RBFirmFIO->setChecked(l.rbFirmFIO);
    RBFirm->setChecked(l.rbFirm);
    RBFIO->setChecked(l.rbFIO);
    {
        // Signals are blocked while the list is rebuilt, so no item marks a change. Each item
        // keeps its part number in Qt::UserRole for LayoutFromControls.
        const QSignalBlocker block(CLBWhere);
        CLBWhere->clear();
        for (const AddressPart &p : l.address) {
            auto *it = new QListWidgetItem(AddressPartTexts().value(p.part), CLBWhere);
            it->setData(Qt::UserRole, p.part);
            it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
            it->setCheckState(p.checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    EFromTop->setValue(l.fromTop);
    EFromLeft->setValue(l.fromLeft);
    EFromHeight->setValue(l.fromHeight);
    EFromWidth->setValue(l.fromWidth);
    EFromLineCnt->setValue(l.fromLineCnt);
    EIndexFromWidth->setValue(l.indexFromWidth);
    EIndexFromHeight->setValue(l.indexFromHeight);
    EFromLineSpacing->setValue(l.fromLineSpacing);
    FDFrom = l.fdFrom;
    FDIndexFrom = l.fdIndexFrom;
    FDWhoFrom = l.fdWhoFrom;
    EWhereTop->setValue(l.whereTop);
    EWhereLeft->setValue(l.whereLeft);
    EWhereHeight->setValue(l.whereHeight);
    EWhereWidth->setValue(l.whereWidth);
    EWhoLineCnt->setValue(l.whoLineCnt);
    EWhereLineCnt->setValue(l.whereLineCnt);
    EIndexWhereWidth->setValue(l.indexWhereWidth);
    EIndexWhereHeight->setValue(l.indexWhereHeight);
    EWhereLineSpacing->setValue(l.whereLineSpacing);
    EWhereNameLineSpacing->setValue(l.whereNameLineSpacing);
    FDWhereName = l.fdWhereName;
    FDWhere = l.fdWhere;
    FDIndexWhere = l.fdIndexWhere;
    CBLogo->setChecked(l.logo);
    // Called directly because setChecked emits nothing when the state is unchanged, and the
    // enabled state must still follow the check box.
    CBLogoClick();
    ELogoTop->setValue(l.logoTop);
    ELogoLeft->setValue(l.logoLeft);
    ELogoPath->setText(l.logoPath);
    CBINN->setChecked(l.inn);
    CBINNClick();
    EInnTop->setValue(l.innTop);
    EInnLeft->setValue(l.innLeft);
    FDInn = l.fdInn;
    CPrintOnClearEnvlp->setChecked(l.printOnClear);
    CPrintIndex->setChecked(l.printIndex);
    // The captions are rewritten last, after every font member has its new value.
    for (auto [font, lab] : {std::pair{&FDWhoFrom, LFDWhoFrom}, {&FDFrom, LFDFrom}, {&FDIndexFrom, LFDIndexFrom},
                             {&FDWhereName, LFDWhereName}, {&FDWhere, LFDWhere}, {&FDIndexWhere, LFDIndexWhere},
                             {&FDInn, LFDInn}})
        lab->setText(FontToCaption(*font));
}

// An empty address gives no lines rather than one empty line.
EnvelopeSender TWEnvlp::SenderFromControls() const
{
    EnvelopeSender s;
    s.firm = EFromFirm->text();
    const QString text = MFromAddr->toPlainText();
    if (!text.isEmpty())
        s.addrLines = text.split(QLatin1Char('\n'));
    s.index = EIndexFrom->text();
    return s;
}

EnvelopePageSize TWEnvlp::PageSize() const { return PageSizeOf(LayoutFromControls()); }

// ---- Commands -------------------------------------------------------------------------

void TWEnvlp::aSavePropExecute()
{
    // Layouts, their list and the sender are shared by every workstation.
    if (!CheckWriteAllowed())
        return;
    // The Restore object puts the cursor back on every way out, including an exception from
    // SaveEnvelope.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    // Only the layout on show is saved. The whole list of names is then rewritten in its present
    // order.
    if (currentIndex_ >= 0 && currentIndex_ < LBEnvlp->count())
        SaveEnvelope(LBEnvlp->item(currentIndex_)->text());
    QStringList names;
    for (int i = 0; i < LBEnvlp->count(); ++i)
        names << LBEnvlp->item(i)->text();
    store_->WriteLayoutNames(names);
    setChanged(false);
}

// Returns the typed name trimmed. It returns an empty string on cancel, on an unchanged old name,
// on an empty name, or on a name already listed (compared ignoring letter case). The last two
// cases also show an error.
QString TWEnvlp::AskLayoutName(const QString &title, const QString &name)
{
    QInputDialog input(this);
    input.setObjectName(QStringLiteral("InputQuery"));
    input.setWindowTitle(title);
    input.setLabelText(QStringLiteral("Название конверта"));
    input.setTextValue(name);
    input.setOkButtonText(QStringLiteral("OK"));
    input.setCancelButtonText(QStringLiteral("Отмена"));
    // As wide as its title with room for the title bar's icon and buttons:
    // the title is never cut.
    {
        QFont bold = input.font();
        bold.setBold(true);
        // The dialog sizes itself by its layout: the name field carries the
        // width.
        const int width = QFontMetrics(bold).horizontalAdvance(title) + 150;
        if (QLineEdit *field = input.findChild<QLineEdit *>())
            field->setMinimumWidth(width - 2 * input.style()->pixelMetric(QStyle::PM_LayoutLeftMargin) - 8);
        input.setMinimumWidth(width);
    }
    // Cancel, or an old name kept as it was, is no new name; an empty name
    // is refused below (also when nothing was typed into an empty question).
    if (input.exec() != QDialog::Accepted || (!name.isEmpty() && input.textValue() == name))
        return QString();
    const QString text = input.textValue().trimmed();
    if (text.isEmpty()) {
        dlg::error(QStringLiteral("Пустое название!"), QStringLiteral("Ошибка"));
        return QString();
    }
    for (int i = 0; i < LBEnvlp->count(); ++i)
        if (LBEnvlp->item(i)->text().compare(text, Qt::CaseInsensitive) == 0) {
            dlg::error(QStringLiteral("Такое название уже существует!"), QStringLiteral("Ошибка"));
            return QString();
        }
    return text;
}

// A new name is appended, selected and made current with the change flag cleared. The load that
// follows therefore asks nothing and starts from the controls' present values. Without a name, the
// selected layout is reloaded. Nothing is stored until the next save.
void TWEnvlp::aNewPropExecute()
{
    if (!CheckWriteAllowed())
        return;
    const QString name = AskLayoutName(QStringLiteral("Добавить конверт"), QString());
    if (!name.isEmpty()) {
        const QSignalBlocker block(LBEnvlp);
        LBEnvlp->addItem(name);
        LBEnvlp->setCurrentRow(LBEnvlp->count() - 1);
        setChanged(false);
        currentIndex_ = LBEnvlp->count() - 1;
    }
    LBEnvlpClick();
}

// Copies the stored section of the selected layout under the new name, so unsaved edits are not
// copied. The selection moves to the copy without a reload, and the names list is stored by the
// next save.
void TWEnvlp::aDoublPropExecute()
{
    if (!CheckWriteAllowed())
        return;
    const QString name = AskLayoutName(QStringLiteral("Дублирование"), QString());
    if (name.isEmpty())
        return;
    store_->CopyLayoutSection(LBEnvlp->currentItem()->text(), name);
    const QSignalBlocker block(LBEnvlp);
    LBEnvlp->addItem(name);
    LBEnvlp->setCurrentRow(LBEnvlp->count() - 1);
    currentIndex_ = LBEnvlp->count() - 1;
    updateActions();
}

// A rename copies the stored section under the new name, erases the old section, and rewrites the
// whole names list in its present order.
void TWEnvlp::aEditExecute()
{
    if (!CheckWriteAllowed())
        return;
    QListWidgetItem *item = LBEnvlp->currentItem();
    if (!item)
        return;
    const QString old = item->text();
    const QString name = AskLayoutName(QStringLiteral("Редактирование"), old);
    if (name.isEmpty())
        return;
    store_->CopyLayoutSection(old, name);
    store_->EraseLayout(old);
    item->setText(name);
    QStringList names;
    for (int i = 0; i < LBEnvlp->count(); ++i)
        names << LBEnvlp->item(i)->text();
    store_->WriteLayoutNames(names);
}

void TWEnvlp::aDelExecute()
{
    if (!CheckWriteAllowed())
        return;
    const int row = LBEnvlp->currentRow();
    // Row 0 cannot be deleted, nor can anything when there is no current row. Any answer but Yes
    // keeps the layout.
    if (row <= 0)
        return;
    if (dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Удаление"), QStringLiteral("Удалить конверт?")) !=
        dlg::Answer::Yes)
        return;
    store_->EraseLayout(LBEnvlp->item(row)->text());
    {
        const QSignalBlocker block(LBEnvlp);
        // Signals are blocked so the removal starts no load; SelectFirstLayout loads row 0
        // afterwards.
        delete LBEnvlp->takeItem(row);
    }
    QStringList names;
    for (int i = 0; i < LBEnvlp->count(); ++i)
        names << LBEnvlp->item(i)->text();
    store_->WriteLayoutNames(names);
    setChanged(false);
    SelectFirstLayout();
}

void TWEnvlp::SelectFirstLayout()
{
    {
        const QSignalBlocker block(LBEnvlp);
        LBEnvlp->setCurrentRow(0);
    }
    currentIndex_ = -1;  // nothing to ask about
    setChanged(false);
    LBEnvlpClick();
}

// Returns false only when the user chose to save and saving failed, so the caller stays. In every
// other case, including any answer but Yes, the caller goes on and the change is dropped.
bool TWEnvlp::AskSaveChanges()
{
    if (currentIndex_ < 0 || currentIndex_ >= LBEnvlp->count() || !changed_)
        return true;
    // Viewing rights only: nothing to ask, the change is not kept.
    if (!CheckWriteAllowed())
        return true;
    // The run ends by a signal: no one is there to answer, and a question
    // would hold the end; the change is not kept, as on "Нет".
    if (TerminationSignal())
        return true;
    if (dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Сохранение"), QStringLiteral("Сохранить конверт?")) !=
        dlg::Answer::Yes)
        return true;
    try {
        aSavePropExecute();
    } catch (const fb::Error &e) {
        dlg::error(e.message(), QStringLiteral("Ошибка"));
        return false;
    } catch (const std::exception &e) {
        dlg::error(QString::fromUtf8(e.what()), QStringLiteral("Ошибка"));
        return false;
    }
    return true;
}

// ---- Paper -------------------------------------------------------------------------------

void TWEnvlp::SyncPaperSize()
{
    // updatingPaper_ tells RB1Click, the size edits and MarkChanged that the change comes from
    // here. They then neither call back into this method nor rebuild the preview midway.
    updatingPaper_ = true;
    auto indexOf = [&](int code) {
        for (int i = 0; i < papers_.size(); ++i)
            if (papers_[i].code == code)
                return i;
        return -1;
    };
    // A paper code the printer does not list falls back to A4 and arms the warning that names both
    // papers.
    int idx = indexOf(paperCode_);
    if (idx < 0) {
        paperCode_ = kPaperA4;
        idx = indexOf(kPaperA4);
        warnArmed_ = true;
    }
    {
        const QSignalBlocker block(CBPapers);
        CBPapers->setCurrentIndex(idx);
    }
    {
        const QSignalBlocker b1(RB1), b2(RB2);
        RB2->setChecked(orientation_ == 1);
        RB1->setChecked(orientation_ != 1);
    }
    updateOrientationPicture();
    // A custom paper keeps the typed sizes only if both are whole numbers; otherwise it falls back
    // to A4.
    if (paperCode_ == kPaperCustom) {
        eSizeHeight->setEnabled(true);
        eSizeWidth->setEnabled(true);
        bool okH = false, okW = false;
        eSizeHeight->text().trimmed().toInt(&okH);
        eSizeWidth->text().trimmed().toInt(&okW);
        if (!okH || !okW) {
            paperCode_ = kPaperA4;
            const QSignalBlocker block(CBPapers);
            CBPapers->setCurrentIndex(indexOf(kPaperA4));
        }
    }
    // For a standard paper the fields are locked and show its size in whole millimetres, converted
    // from tenths, so 2970 shows as 297.
    if (paperCode_ != kPaperCustom) {
        int w = 2100, h = 2970;
        StandardPaperSize(paperCode_, w, h);
        eSizeHeight->setEnabled(false);
        eSizeWidth->setEnabled(false);
        eSizeHeight->setText(QString::number(h / 10));
        eSizeWidth->setText(QString::number(w / 10));
    }
    updatingPaper_ = false;
    // The change is marked only after updatingPaper_ is cleared, so an attached preview is rebuilt
    // once.
    MarkChanged();
}

void TWEnvlp::CBPapersChange()
{
    // With no entry selected, the paper code stays as it was.
    if (CBPapers->currentIndex() >= 0)
        paperCode_ = CBPapers->currentData().toInt();
    SyncPaperSize();
}

// RB2 has no handler of its own: choosing it unchecks RB1, whose toggled signal reaches here. The
// hidden rotate box follows portrait, and orientation_ is 0 for portrait and 1 for landscape.
void TWEnvlp::RB1Click()
{
    const bool portrait = RB1->isChecked();
    CBRotate90->setChecked(portrait);
    orientation_ = portrait ? 0 : 1;
    updateOrientationPicture();
    // Inside SyncPaperSize the paper is already being applied, so it is not applied again.
    if (!updatingPaper_)
        CBPapersChange();
}

void TWEnvlp::updateOrientationPicture() { ImageOrientation->setPixmap(orientationPicture(orientation_ == 0)); }

void TWEnvlp::ShowPaperWarning()
{
    dlg::warning(QStringLiteral("Формат бумаги \"%1\" был изменен на \"%2\", так как не поддерживается принтером!")
                         .arg(storedPaperName_, CBPapers->currentText()) +
                     QStringLiteral("\r\nВыберите другой принтер по умолчанию или задайте значения абсолютных "
                                    "смещений для корректной печати конвертов!"),
                 QStringLiteral("Предупреждение"));
}

// ---- Controls ---------------------------------------------------------------------------

void TWEnvlp::TV_SetChange()
{
    // The tree item's index in nodes_ picks the box at the same index in nodeBoxes_.
    const int i = nodes_.indexOf(TV_Set->currentItem());
    if (i >= 0)
        ShowSettingsBox(nodeBoxes_[i]);
}

// The panel shows one box at a time, and asking for the box already shown does nothing.
void TWEnvlp::ShowSettingsBox(QGroupBox *box)
{
    if (shownBox_ == box)
        return;
    // The box shown before goes back to the hidden tab.
    while (QLayoutItem *it = panelLayout_->takeAt(0))
        delete it;
    // Deleting the layout items frees only those items and the stretch, not the widgets. The box
    // shown before goes back to the top of the hidden tab's layout.
    if (shownBox_)
        boxesHome_->insertWidget(0, shownBox_);
    boxesHome_->removeWidget(box);
    shownBox_ = box;
    panelLayout_->addWidget(box);
    panelLayout_->addStretch();
    box->show();
}

// Sets a font member from the font dialog and updates its caption. The size is made a whole point
// size of at least 10, so a chosen 8-point font becomes 10. Cancelling changes nothing.
void TWEnvlp::ChooseFont(QFont &font, QLabel *label)
{
    QFontDialog dialog(font, this);
    dialog.setObjectName(QStringLiteral("FontDialog"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    QFont chosen = dialog.selectedFont();
    // Always black; never smaller than 10 points.
    if (FontPoints(chosen) < 10)
        chosen.setPointSize(10);
    else
        chosen.setPointSize(FontPoints(chosen));
    font = chosen;
    label->setText(FontToCaption(font));
    MarkChanged();
}

void TWEnvlp::SetLogoControlsEnabled(bool on)
{
    for (QWidget *w : {static_cast<QWidget *>(ELogoTop), static_cast<QWidget *>(ELogoLeft),
                       static_cast<QWidget *>(BBrowse)})
        w->setEnabled(on);
}

void TWEnvlp::SetInnControlsEnabled(bool on)
{
    for (QWidget *w : {static_cast<QWidget *>(EInnTop), static_cast<QWidget *>(EInnLeft),
                       static_cast<QWidget *>(BFDInn)})
        w->setEnabled(on);
}

void TWEnvlp::CBLogoClick()
{
    SetLogoControlsEnabled(CBLogo->isChecked());
    MarkChanged();
}

void TWEnvlp::CBINNClick()
{
    SetInnControlsEnabled(CBINN->isChecked());
    MarkChanged();
}

void TWEnvlp::BBrowseClick()
{
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Логотип"), ELogoPath->text(),
        QStringLiteral("All (*.bmp *.ico *.emf *.wmf);;Bitmaps (*.bmp);;Icons (*.ico);;Enhanced Metafiles (*.emf);;"
                       "Metafiles (*.wmf)"));
    if (file.isEmpty())
        return;
    ELogoPath->setText(file);
    MarkChanged();
}

// Moves every selected address part up one place. Nothing moves when nothing is selected or the
// first part is selected. Scanning from the top keeps neighbouring selections in order: with b and
// c selected, a b c d becomes b c a d.
void TWEnvlp::BWhereUpClick()
{
    const int n = CLBWhere->count();
    if (CLBWhere->selectedItems().isEmpty() || CLBWhere->item(0)->isSelected())
        return;
    const QSignalBlocker block(CLBWhere);
    for (int i = 1; i < n; ++i)
        if (CLBWhere->item(i)->isSelected()) {
            // takeItem drops the selection, so it is set again after the insert.
            QListWidgetItem *it = CLBWhere->takeItem(i);
            CLBWhere->insertItem(i - 1, it);
            it->setSelected(true);
        }
    // Signals were blocked during the moves, so the change is marked here.
    MarkChanged();
}

// Mirrors BWhereUpClick, scanning from the bottom: with b and c selected, a b c d becomes a d b c.
// Nothing moves when the last part is selected.
void TWEnvlp::BWhereDownClick()
{
    const int n = CLBWhere->count();
    if (CLBWhere->selectedItems().isEmpty() || CLBWhere->item(n - 1)->isSelected())
        return;
    const QSignalBlocker block(CLBWhere);
    for (int i = n - 2; i >= 0; --i)
        if (CLBWhere->item(i)->isSelected()) {
            QListWidgetItem *it = CLBWhere->takeItem(i);
            CLBWhere->insertItem(i + 1, it);
            it->setSelected(true);
        }
    MarkChanged();
}

void TWEnvlp::ControlChanged() { MarkChanged(); }

void TWEnvlp::SpinEditChange() { MarkChanged(); }

// Once the embedded preview has been shown, every change rebuilds it. The exceptions are while a
// layout loads, a build runs or the paper is being matched.
void TWEnvlp::MarkChanged()
{
    setChanged(true);
    if (!loading_ && !building_ && !updatingPaper_ && previewAttached_)
        aPreviewExecute(PreviewKind::Local);
}

void TWEnvlp::setChanged(bool on)
{
    changed_ = on;
    updateActions();
}

// Save needs a selected layout with changes, and delete also excludes row 0.
void TWEnvlp::updateActions()
{
    const bool selected = LBEnvlp->currentItem() && LBEnvlp->currentItem()->isSelected();
    aSaveProp->setEnabled(selected && changed_);
    aEdit->setEnabled(selected);
    aDel->setEnabled(selected && LBEnvlp->currentRow() > 0);
    aDoublProp->setEnabled(selected);
}

// ---- Navigation and builds -------------------------------------------------------------

void TWEnvlp::navigate(int button)
{
    // DBNavigator1BeforeAction: nothing moves while a build runs.
    if (building_ || !clients_ || !clients_->active())
        return;
    // Button indexes come from buildSetupTab: 0 first, 1 prior, 2 next, anything else last.
    switch (button) {
    case 0: clients_->first(); break;
    case 1: clients_->prior(); break;
    case 2: clients_->next(); break;
    default: clients_->last(); break;
    }
    DBNavigator1Click();
}

// The record reached is remembered, so later preview builds return to it if the data set's cursor
// moves. processEvents lets the new preview paint at once.
void TWEnvlp::DBNavigator1Click()
{
    if (clients_ && !clients_->isEmpty()) {
        bookmark_ = clients_->bookmark();
        haveBookmark_ = true;
    }
    aPreviewExecute(PreviewKind::Local);
    QCoreApplication::processEvents();
}

// Builds the envelope report from the controls and shows it. Local goes to the embedded preview;
// One and All open a modal preview window. building_ stops a second build during pumped events,
// and Done clears it and re-enables the navigator on every way out.
void TWEnvlp::aPreviewExecute(PreviewKind kind)
{
    if (building_)
        return;
    building_ = true;
    DBNavigator1->setEnabled(false);
    struct Done {
        TWEnvlp *w;
        ~Done()
        {
            w->building_ = false;
            w->DBNavigator1->setEnabled(true);
        }
    } done{this};

    // The working template is copied, so each build gets the current page size without changing
    // working_.
    ReportPage working = working_;
    working.size = PageSize();
    BuildHooks hooks;
    hooks.continueAfterLogoError = [](const QString &q) {
        return dlg::show(dlg::Kind::YesNo, QStringLiteral("Логотип"), q) == dlg::Answer::Yes;
    };
    // Pumping skips user input, so clicks and keys wait until the build ends while painting goes
    // on.
    hooks.pumpEvents = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    auto build = std::make_shared<EnvelopeBuild>(BuildEnvelope(working, LayoutFromControls(), SenderFromControls(), hooks));
    build->dataSetName = dataSetName_;
    lastBuild_ = build;

    QVector<int> rows;
    if (clients_ && clients_->active() && !clients_->isEmpty()) {
        // All takes every record by position. The other kinds take only the current record, first
        // returning to the remembered one if the cursor moved. recNo counts from 1, so the row
        // index is recNo - 1.
        if (kind == PreviewKind::All) {
            for (int i = 0; i < clients_->recordCount(); ++i)
                rows << i;
        } else {
            if (haveBookmark_ && clients_->bookmarkValid(bookmark_) &&
                clients_->rowOfBookmark(bookmark_) != clients_->recNo() - 1)
                clients_->gotoBookmark(bookmark_);
            rows << clients_->recNo() - 1;
        }
    }
    std::shared_ptr<const EnvelopeRows> source;
    // Without a data set, the report reads from an empty table and is drawn as one envelope with
    // empty fields.
    if (clients_)
        source = std::make_shared<DataSetEnvelopeRows>(*clients_, rows);
    else
        source = std::make_shared<TableEnvelopeRows>();
    // A build marked as stopped is not shown anywhere.
    if (build->stopped)
        return;
    if (kind == PreviewKind::Local) {
        frPreview1->SetReport(build, source);
        // From now on, MarkChanged rebuilds this preview after each change.
        previewAttached_ = true;
        return;
    }
    TEnvelopePreviewForm preview(this, build, source);
    // previewWindow_ points to the modal window only while it runs.
    previewWindow_ = &preview;
    preview.exec();
    previewWindow_ = nullptr;
}

// ---- Window events ----------------------------------------------------------------------

void TWEnvlp::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Flags the next paint as the first one since showing.
    shownJustNow_ = true;
}

void TWEnvlp::paintEvent(QPaintEvent *e)
{
    QDialog::paintEvent(e);
    // The paper warning is queued so it opens after this paint, over a drawn window. warnShown_
    // keeps it from opening twice for the same load.
    if (shownJustNow_) {
        shownJustNow_ = false;
        if (warnArmed_ && !warnShown_) {
            warnShown_ = true;
            QMetaObject::invokeMethod(this, [this] { ShowPaperWarning(); }, Qt::QueuedConnection);
        }
    }
}

bool TWEnvlp::closeQuery()
{
    // A build in progress ends first.
    QCoreApplication::processEvents();
    // processEvents gives pending events a turn before the save question.
    return AskSaveChanges();
}

void TWEnvlp::done(int r)
{
    // A failed save keeps the window open.
    if (!closeQuery())
        return;
    // FormClose.
    const int selected = LBEnvlp->currentItem() && LBEnvlp->currentItem()->isSelected() ? LBEnvlp->currentRow() : -1;
    // The selected row, or -1 with none, is stored as the layout to reopen next time.
    store_->WriteLastLayout(selected);
    QDialog::done(r);
}

// Creates the window, attaches the clients, builds the embedded preview, opens the settings tree
// at its root and runs the window modally. The preview drops its build and rows before the window
// is deleted. Always returns 0.
int ShowEnvlpForm(QWidget *owner, DbSession &session, fb::DataSet &clients, const QString &dataSetName,
                  const QString &recipientChoices)
{
    auto *w = new TWEnvlp(owner, session);
    w->SetClients(clients, dataSetName, recipientChoices);
    w->aPreviewExecute(TWEnvlp::PreviewKind::Local);
    w->TV_Set->setCurrentItem(w->TV_Set->topLevelItem(0));
    w->exec();
    w->frPreview1->Clear();
    delete w;
    return 0;
}
