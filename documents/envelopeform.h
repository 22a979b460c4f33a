// The envelope window "Печать конвертов": the list of envelope layouts, the
// settings of the one shown, a preview of its envelope for the current
// client, and the preview window from which envelopes are printed or saved
// as PDF.
#pragma once

#include "envelopelayout.h"
#include "envelopereport.h"
#include "fbdb.h"

#include <QDialog>
#include <QWidget>

#include <memory>

class DbSession;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

// A page of envelopes drawn to fit the widget.
class TEnvelopePreview : public QWidget {
    Q_OBJECT
public:
    explicit TEnvelopePreview(QWidget *parent = nullptr);
    void SetReport(std::shared_ptr<const EnvelopeBuild> build, std::shared_ptr<const EnvelopeRows> rows);
    void Clear();
    bool HasReport() const { return static_cast<bool>(build_); }
    int PageCount() const;
    int Page() const { return page_; }
    void SetPage(int page);
    // Whole page in the widget, or one millimetre to 96/25.4 pixels.
    void SetFitPage(bool fit);
    bool FitPage() const { return fit_; }
    const EnvelopeBuild *Build() const { return build_.get(); }
    const EnvelopeRows *Rows() const { return rows_.get(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::shared_ptr<const EnvelopeBuild> build_;
    std::shared_ptr<const EnvelopeRows> rows_;
    int page_ = 0;
    bool fit_ = true;
};

// The report's own preview window: pages, zoom, print and save as PDF.
class TEnvelopePreviewForm : public QDialog {
    Q_OBJECT
public:
    TEnvelopePreviewForm(QWidget *parent, std::shared_ptr<const EnvelopeBuild> build,
                         std::shared_ptr<const EnvelopeRows> rows);
    TEnvelopePreview *View;
    QToolButton *BZoom, *BPrior, *BNext, *BSave, *BPrint, *BClose;
    QLabel *LPage;
    // The file name asked for by "Сохранить" (tests replace it).
    std::function<QString()> askPdfName;
    bool SaveAsPdf(const QString &path);
    void Print();

private:
    void showPage();
};

class TWEnvlp : public QDialog {
    Q_OBJECT
public:
    TWEnvlp(QWidget *owner, DbSession &session);
    ~TWEnvlp() override;

    // Binds the window to the client list (before it is shown).
    void SetClients(fb::DataSet &clients, const QString &dataSetName, const QString &recipientChoices);

    // ---- Controls ----
    QTabWidget *PageControl1;
    QWidget *TabSheetSetup, *TabSheetInfo, *TabSheetBoxes;
    QListWidget *LBEnvlp;
    QTreeWidget *TV_Set;
    QToolBar *ToolBar1;
    QWidget *DBNavigator1, *PanelSettings;
    TEnvelopePreview *frPreview1;
    QLabel *LTmp;
    QGroupBox *gbSettings, *gbSize, *gbFrom, *gbWhere, *gbWhereName, *gbWhereAddress, *gbLogo, *gbInn, *gbFromAddress;
    QCheckBox *CPrintOnClearEnvlp, *CPrintIndex, *CBRotate90, *CBLogo, *CBINN;
    QSpinBox *EBigIndexLeft, *EBigIndexBottom, *EAbsX, *EAbsY;
    QComboBox *CBPapers, *CBWhereName;
    QLineEdit *eSizeHeight, *eSizeWidth, *ELogoPath, *EFromFirm, *EIndexFrom;
    QRadioButton *RB1, *RB2, *RBFirmFIO, *RBFirm, *RBFIO;
    QLabel *ImageOrientation;
    QSpinBox *EFromTop, *EFromLeft, *EFromHeight, *EFromWidth, *EFromLineCnt, *EFromLineSpacing, *EIndexFromWidth,
        *EIndexFromHeight;
    QSpinBox *EWhereTop, *EWhereLeft, *EWhereHeight, *EWhereWidth, *EWhoLineCnt, *EWhereLineCnt,
        *EWhereNameLineSpacing, *EIndexWhereWidth, *EIndexWhereHeight, *EWhereLineSpacing;
    QSpinBox *ELogoTop, *ELogoLeft, *EInnTop, *EInnLeft;
    QListWidget *CLBWhere;
    QToolButton *BWhereUp, *BWhereDown;
    QPushButton *BBrowse;
    QPlainTextEdit *MFromAddr;
    QLabel *LFDWhoFrom, *LFDFrom, *LFDIndexFrom, *LFDWhereName, *LFDWhere, *LFDIndexWhere, *LFDInn;
    QPushButton *BFDWhoFrom, *BFDFrom, *BFDIndexFrom, *BFDWhereName, *BFDWhere, *BFDIndexWhere, *BFDInn;
    QAction *aSaveProp, *aNewProp, *aEdit, *aDel, *aDoublProp, *aPreviewLocal, *aPreview, *aPreview10;

    // The fonts of the seven font dialogs.
    QFont FDFrom, FDIndexFrom, FDWhoFrom, FDWhereName, FDWhere, FDIndexWhere, FDInn;

    // ---- Handlers and routines ----
    void LBEnvlpClick();
    void TV_SetChange();
    void CBPapersChange();
    void RB1Click();
    void CBLogoClick();
    void BBrowseClick();
    void CBINNClick();
    void BWhereUpClick();
    void BWhereDownClick();
    void ControlChanged();
    void SpinEditChange();
    void DBNavigator1Click();
    void aSavePropExecute();
    void aNewPropExecute();
    void aEditExecute();
    void aDelExecute();
    void aDoublPropExecute();
    enum class PreviewKind { Local, One, All };
    void aPreviewExecute(PreviewKind kind);

    void ReadLayoutNames();
    void InitRecipientChoices(const QString &choices);
    void LoadEnvelope(const QString &name);
    void SaveEnvelope(const QString &name);
    void SyncPaperSize();
    void ShowPaperWarning();
    void MarkChanged();
    void SelectFirstLayout();
    void ShowSettingsBox(QGroupBox *box);
    void ChooseFont(QFont &font, QLabel *label);
    void SetInnControlsEnabled(bool on);
    void SetLogoControlsEnabled(bool on);
    // Null when the user gave no (new, valid) name.
    QString AskLayoutName(const QString &title, const QString &name);
    // False when saving failed (the error was shown).
    bool AskSaveChanges();

    // The layout as the controls show it, and the other way round.
    EnvelopeLayout LayoutFromControls() const;
    void ApplyLayout(const EnvelopeLayout &layout);
    EnvelopeSender SenderFromControls() const;
    EnvelopePageSize PageSize() const;
    EnvelopeStore &Store() { return *store_; }

    int CurrentIndex() const { return currentIndex_; }
    bool Changed() const { return changed_; }
    bool Building() const { return building_; }
    // The last build of any kind (for tests and the benchmark).
    std::shared_ptr<const EnvelopeBuild> LastBuild() const { return lastBuild_; }
    // The preview window of the last print command, while it is open.
    TEnvelopePreviewForm *PreviewWindow() const { return previewWindow_; }

    void done(int r) override;

protected:
    void showEvent(QShowEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    void buildUi();
    QWidget *buildSetupTab();
    QWidget *buildInfoTab();
    void buildBoxes();
    void connectControls();
    void updateActions();
    void setChanged(bool on);
    void navigate(int button);
    void updateOrientationPicture();
    bool closeQuery();

    DbSession &session_;
    std::unique_ptr<EnvelopeStore> store_;
    fb::DataSet *clients_ = nullptr;
    QString dataSetName_ = QStringLiteral("Query1");
    QString recipientChoices_;
    fb::DataSet::Bookmark bookmark_ = 0;
    bool haveBookmark_ = false;
    int currentIndex_ = -1;
    bool changed_ = false, loading_ = false, building_ = false, updatingPaper_ = false;
    bool warnArmed_ = false, warnShown_ = false, shownJustNow_ = false;
    bool previewAttached_ = false;
    int paperCode_ = kPaperA4, orientation_ = 0;
    QString storedPaperName_ = QStringLiteral("???");
    QVector<PaperEntry> papers_;
    ReportPage working_;
    std::shared_ptr<const EnvelopeBuild> lastBuild_;
    TEnvelopePreviewForm *previewWindow_ = nullptr;
    QGroupBox *shownBox_ = nullptr;
    QVBoxLayout *boxesHome_ = nullptr, *panelLayout_ = nullptr;
    QVector<QTreeWidgetItem *> nodes_;
    QVector<QGroupBox *> nodeBoxes_;
};

// Opens the envelope window modally for the client list; the recipient
// choices are the person fields separated by ";".  Returns 0.
int ShowEnvlpForm(QWidget *owner, DbSession &session, fb::DataSet &clients, const QString &dataSetName,
                  const QString &recipientChoices);
