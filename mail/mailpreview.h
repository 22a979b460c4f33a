// The letter preview: the letter as the first recipient of the list would
// get it (tokens replaced by that recipient's values, the signature
// appended when the user sends one), in the preview window.  Nothing is
// sent or stored.
#pragma once

#include "mailstart.h"

#include <QDialog>

class QTextBrowser;
class QTextEdit;

struct TPreviewContent {
    bool Html = false;
    QString Text;  // the merged letter (HTML document or plain text)
    QString File;  // HTML: the file written ("HtmlEditDemo.tmp" in the program folder)
};

// The merged letter for the row; the HTML form is written to its file.
// contType is OPTIONS.CONT_TYPE: anything but "text/plain" is HTML.
TPreviewContent BuildPreview(DbSession &session, const TLetter &letter, const TRecipientRow &row,
                             const QString &contType);

// "Предварительный просмотр": a browser for HTML letters and a text box for
// plain ones, in the same place.  One instance for the run (PreviewForm).
class TPreviewForm : public QDialog {
public:
    explicit TPreviewForm(QWidget *parent);
    QTextBrowser *WebBrowser1 = nullptr;
    QTextEdit *RichEdit1 = nullptr;
    void ShowContent(const TPreviewContent &content);
};

TPreviewForm *EnsurePreviewForm(QWidget *parent);
extern TPreviewForm *PreviewForm;

// The preview command: rebuilds the list (the window's hook), says "Нет ни
// одного получателя сообщения!" when it is empty, else fills the preview
// window and shows it modally.  Errors are shown; returns whether the
// window was shown.
bool RunPreview(DbSession &session, const std::function<void()> &rebuild, const TLetter &letter, QWidget *parent);
