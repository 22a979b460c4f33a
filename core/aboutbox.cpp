/*
 * Builds the About dialog, which start-up also shows as a borderless splash. The constructor lays
 * out a sunken panel holding the icon, the product name, the version, two clickable labels for the
 * contact and web addresses, and a rights notice. Below the panel sit a hidden wait label and an
 * OK button. FormShow fills the texts that depend on the program file and the language each time
 * the dialog is shown. Clicks on the two link labels reach eventFilter, which sends them through
 * the replaceable OpenUrl hook.
 */
#include "aboutbox.h"

#include "fileversion.h"
#include "globals.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TAboutBox *AboutBox = nullptr;

// Label2Click and Label7Click test the hook for null, so emptying it turns link clicks into
// no-ops.
std::function<bool(const QUrl &)> TAboutBox::OpenUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

QString TAboutBox::ContactAddress()
{
    // The label text and the mailto link are both built from this value, so they match.
    return QStringLiteral("info@tarvolin.example");
}

QString TAboutBox::WebAddress()
{
    return QStringLiteral("https://www.tarvolin.example");
}

namespace {

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text = QString())
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

// Makes the label look like a link only: underline, pointing-hand cursor and pure blue text. The
// clicks themselves are caught by the dialog's event filter.
void makeLink(QLabel *l)
{
    QFont f = l->font();
    f.setUnderline(true);
    l->setFont(f);
    l->setCursor(Qt::PointingHandCursor);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 0xFF));
    l->setPalette(p);
}

}  // namespace

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("О программе"));
    // Fixed dialog border without system buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::StyledPanel);
    Panel1->setFrameShadow(QFrame::Sunken);

    ProgramIcon = makeLabel(Panel1, "ProgramIcon");
    // Without an application object, or without its window icon, the style's computer icon is
    // used. Either icon is drawn at 48 by 48 pixels.
    const QIcon icon = qApp && !qApp->windowIcon().isNull() ? qApp->windowIcon()
                                                            : style()->standardIcon(QStyle::SP_ComputerIcon);
    ProgramIcon->setPixmap(icon.pixmap(48, 48));

    ProductName = makeLabel(Panel1, "ProductName");
    QFont bold = ProductName->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    ProductName->setFont(bold);
    Version = makeLabel(Panel1, "Version");
    Label1 = makeLabel(Panel1, "Label1", QStringLiteral("Email: "));
    Label2 = makeLabel(Panel1, "Label2");
    Label6 = makeLabel(Panel1, "Label6", QStringLiteral("Сайт: "));
    Label7 = makeLabel(Panel1, "Label7");
    Label3 = makeLabel(Panel1, "Label3");
    Label3->setWordWrap(true);
    makeLink(Label2);
    makeLink(Label7);
    // QLabel has no click signal, so the dialog filters the events of these two labels instead.
    Label2->installEventFilter(this);
    Label7->installEventFilter(this);

    // This label is parented to the dialog, not the panel, drawn in dark red and hidden; only the
    // splash shows it.
    Label5 = makeLabel(this, "Label5", QStringLiteral("Открытие базы данных - пожалуйста, подождите..."));
    QPalette red = Label5->palette();
    red.setColor(QPalette::WindowText, QColor(0x80, 0, 0));
    Label5->setPalette(red);
    Label5->hide();

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    // As the default button, it lets Enter accept the dialog.
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto *head = new QHBoxLayout;
    head->addWidget(ProgramIcon, 0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->addWidget(ProductName);
    names->addWidget(Version);
    head->addLayout(names, 1);
    auto *mail = new QHBoxLayout;
    mail->addWidget(Label1);
    mail->addWidget(Label2);
    mail->addStretch();
    auto *site = new QHBoxLayout;
    site->addWidget(Label6);
    site->addWidget(Label7);
    site->addStretch();
    auto *panel = new QVBoxLayout(Panel1);
    panel->addLayout(head);
    panel->addLayout(mail);
    panel->addLayout(site);
    panel->addWidget(Label3);

    auto *root = new QVBoxLayout(this);
    root->addWidget(Panel1);
    root->addWidget(Label5, 0, Qt::AlignHCenter);
    root->addWidget(OKButton, 0, Qt::AlignHCenter);
    // The dialog takes the layout's size hint and cannot be resized, so it grows to fit the texts
    // that FormShow sets.
    root->setSizeConstraint(QLayout::SetFixedSize);
}

TAboutBox *TAboutBox::CreateSplash()
{
    auto *splash = new TAboutBox(nullptr);
    // Replacing the flags drops the title bar; this is done before show().
    splash->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    splash->OKButton->hide();
    splash->Label5->show();
    splash->show();
    // Processes pending events so the splash is painted before the caller goes on with its
    // start-up work.
    QCoreApplication::processEvents();
    return splash;
}

void TAboutBox::FormShow()
{
    ProductName->setText(QStringLiteral("Tarvolin Veltrane"));
    TFileVersionInfo info;
    ReadFileVersionInfo(ProgramFilePath(), info);
    // The version line in the window's language (its switcher has run).
    const bool rus = CurrentLang.isEmpty() || CurrentLang == QLatin1String("rus");
    // An empty CurrentLang counts as Russian. Any value other than "rus", e.g. "eng", gives
    // "Version " followed by the file version.
    Version->setText((rus ? QStringLiteral("Версия ") : QStringLiteral("Version ")) + info.FileVersion);
    Label3->setText(rus ? QStringLiteral("Все права защищены.") : QStringLiteral("All rights reserved."));
    Label2->setText(ContactAddress());
    Label7->setText(WebAddress());
}

void TAboutBox::Label2Click()
{
    QUrl url(QStringLiteral("mailto:") + ContactAddress());
    // The new letter opens with a preset subject line.
    url.setQuery(QStringLiteral("subject=Программа Tarvolin"));
    if (OpenUrl)
        OpenUrl(url);
}

void TAboutBox::Label7Click()
{
    if (OpenUrl)
        OpenUrl(QUrl(WebAddress()));
}

void TAboutBox::showEvent(QShowEvent *event)
{
    // The texts are filled before the base handler runs, so they are current at the first paint
    // and at every later show.
    FormShow();
    QDialog::showEvent(event);
}

bool TAboutBox::eventFilter(QObject *watched, QEvent *event)
{
    // Only a left-button release counts as a click. It is consumed; every other event goes on to
    // the base filter.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (watched == Label2) {
            Label2Click();
            return true;
        }
        if (watched == Label7) {
            Label7Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
