/*
 * Shows a letter merged for the first recipient of the current list in a modal window, without
 * sending or storing anything. RunPreview calls the window's rebuild hook, checks the shared
 * MailRecipientList and reads the mail options. BuildPreview then merges the tokens into the HTML
 * or plain text and, for HTML, writes the page into a file in the program folder.
 * EnsurePreviewForm creates one TPreviewForm and reuses it, and ShowContent switches between its
 * browser and its read-only text box. Database and file errors are caught in RunPreview and shown
 * as dialogs.
 */
#include "mailpreview.h"

#include "dbadmin.h"
#include "dbsession.h"
#include "dialogs.h"
#include "globals.h"

#include <QFile>
#include <QFileInfo>
#include <QTextBrowser>
#include <QTextEdit>
#include <QVBoxLayout>

TPreviewForm *PreviewForm = nullptr;

TPreviewContent BuildPreview(DbSession &session, const TLetter &letter, const TRecipientRow &row,
                             const QString &contType)
{
    TPreviewContent c;
    // Any content type other than exactly "text/plain", an empty setting included, selects HTML.
    c.Html = contType != QLatin1String("text/plain");
    const TMergeTokens tokens = TMergeTokens::Read(session);
    // The merged text is shown also when the letter would not be sent.
    QString merged;
    // The same flag picks the source, so an HTML setting merges HtmlText even when PlainText is
    // filled; row.Values supplies the token values.
    PersonReplace(tokens, c.Html ? letter.HtmlText : letter.PlainText, row.Values, &merged);
    if (c.Html) {
        if (AddSignature) {
            // Its pictures have a folder of their own: a campaign that
            // sends meanwhile keeps its own.
            const QString signature = GetSignature(session, QStringLiteral("text/html"), PreviewSignatureFolder());
            // The signature goes before the last closing body tag, matched in any case, so it
            // stays inside the document: "...<p>Hi</p></BODY></html>" gets it just before
            // "</BODY>". A page without that tag gets the signature at its end.
            const qsizetype end = merged.lastIndexOf(QLatin1String("</body>"), -1, Qt::CaseInsensitive);
            if (end >= 0)
                merged.insert(end, signature);
            else
                merged += signature;
        }
        // The name is fixed, so each HTML preview overwrites the page of the previous one;
        // ShowContent uses this file's folder as the browser's search path.
        c.File = ProgramFolder() + QStringLiteral("HtmlEditDemo.tmp");
        // The page holds the merged letter: the owner's alone.
        if (!WriteOwnerOnlyFile(c.File, merged.toUtf8()))
            throw std::runtime_error(QStringLiteral("Не удалось записать файл %1").arg(c.File).toStdString());
    } else if (AddSignature) {
        // A plain letter takes SIGNATURE_TEXT as stored, after a single newline, without going
        // through GetSignature.
        merged += u'\n' +
                  session
                      .SelectRowP(QStringLiteral("select SIGNATURE_TEXT from STAFFS where ID_STAFF = ?"), {CurrentStaffId})
                      .toString();
    }
    c.Text = merged;
    return c;
}

TPreviewForm::TPreviewForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PreviewForm"));
    setWindowTitle(QStringLiteral("Предварительный просмотр"));
    resize(760, 560);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    WebBrowser1 = new QTextBrowser(this);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    // Clicking a link does not replace the letter in the browser.
    WebBrowser1->setOpenLinks(false);
    box->addWidget(WebBrowser1);
    RichEdit1 = new QTextEdit(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setReadOnly(true);
    // Markup in a plain letter is shown literally, not rendered.
    RichEdit1->setAcceptRichText(false);
    box->addWidget(RichEdit1);
    // Both widgets share the layout, and ShowContent decides on each call which one is visible.
    RichEdit1->hide();
}

void TPreviewForm::ShowContent(const TPreviewContent &c)
{
    if (c.Html) {
        RichEdit1->hide();
        // Pictures are local files; nothing is fetched from the net.
        WebBrowser1->setSearchPaths({QFileInfo(c.File).absolutePath()});
        WebBrowser1->setHtml(c.Text);
        WebBrowser1->show();
    } else {
        WebBrowser1->hide();
        RichEdit1->setPlainText(c.Text);
        RichEdit1->show();
    }
}

TPreviewForm *EnsurePreviewForm(QWidget *parent)
{
    // The form is created with the first caller's parent and kept for the rest of the run; parents
    // passed on later calls are not used.
    if (!PreviewForm)
        PreviewForm = new TPreviewForm(parent);
    return PreviewForm;
}

bool RunPreview(DbSession &session, const std::function<void()> &rebuild, const TLetter &letter, QWidget *parent)
{
    // The rebuild runs first so that the list matches the window's current choices; it may reset
    // MailRecipientList, which is checked only afterwards.
    if (rebuild)
        rebuild();
    if (!MailRecipientsCreated || !MailRecipientList || MailRecipientList->Count() == 0) {
        dlg::information(QStringLiteral("Нет ни одного получателя сообщения!"));
        return false;
    }
    try {
        const TMailOptions options = TMailOptions::Read(session);
        // Only the first row is merged; rows are ordered by id_client.
        const TPreviewContent c = BuildPreview(session, letter, MailRecipientList->Rows.front(), options.ContType);
        TPreviewForm *form = EnsurePreviewForm(parent);
        form->ShowContent(c);
        // This blocks until the user closes the preview; the function then reports true.
        form->exec();
    } catch (const fb::Error &e) {
        dlg::error(e.message());
        return false;
    } catch (const std::exception &e) {
        dlg::error(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}
