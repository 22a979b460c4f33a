// The SMTP client of HTML letters: an HTML text with a plain-text
// alternative, pictures embedded by content identifier ("cid:IMAGE" + n in
// the HTML is picture n of EmailImages, from 1) and attached files.  The
// body is produced line by line while DATA sends it:
//
//   without attachments               with attachments
//   multipart/related (B0)            multipart/mixed (B0)
//     multipart/alternative (B1)        multipart/related (B1)
//       text/plain, text/html             multipart/alternative (B2)
//     picture 1..n                          text/plain, text/html
//                                         picture 1..n
//                                       attachment 1..k
//
// Text parts are quoted-printable, files Base64, both in lines of at most 76
// characters.  With the plain-text content type the client sends PlainText
// as an ordinary plain-text letter.
#pragma once

#include "smtpcli.h"

class TASSLHtmlSmtpCli : public TSslSmtpCli {
public:
    TASSLHtmlSmtpCli();
    ~TASSLHtmlSmtpCli() override;

    // Full paths of the pictures; trimmed, empty ones skipped.  A path whose
    // file does not exist raises ESmtpException "File not found '<path>'".
    const QStringList &EmailImages() const { return images_; }
    void SetEmailImages(const QStringList &paths);

    QStringList PlainText;
    QStringList HtmlText;

    // Character set of the HTML part (trimmed, lower case).  Empty selects
    // "windows-1251"; a set the client cannot write raises ESmtpException
    // "Charset "<name>" is not supported" and the default stays.
    QString HtmlCharSet() const { return htmlCharSet_; }
    void SetHtmlCharSet(const QString &charset);
    bool HtmlConvertToCharset = false;
    // Appended to each picture's content identifier.
    QString HtmlImageCidSuffix;

    // The three boundaries of the last message (outer, middle, inner).
    QByteArray Boundary(int level) const { return boundaries_[level]; }

protected:
    void PrepareEMail() override;
    void TriggerProcessHeader(QList<QByteArray> &lines) override;
    void TriggerGetData(int lineNum, QByteArray &line, bool &more) override;
    QStringList FilesToSend() const override;
    // New boundaries for every message: "----=_NextPart_000_" + the tick
    // count as 8 hexadecimal digits + "_0.", "_1." or "_2." + a random
    // number as 8 hexadecimal digits.
    virtual void GenerateBoundaries();

private:
    QList<QByteArray> textPart(const QByteArray &boundary, const QByteArray &type, const QString &charset,
                               const QStringList &lines, bool htmlReferences) const;
    QList<QByteArray> imageHeaders(const QString &path, int n) const;

    QStringList images_;
    QString htmlCharSet_;
    QByteArray boundaries_[3];
    QStringList attachments_;
    // 0 intro and plain text, 2 HTML, 3 pictures, 4 attachments, 5 finished
    int partState_ = 0;
    int partIndex_ = 0;
    QList<QByteArray> queue_;
    qsizetype queuePos_ = 0;
    QFile partFile_;
};
