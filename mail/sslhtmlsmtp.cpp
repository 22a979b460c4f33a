/*
 * Extends the SMTP client for HTML letters by overriding its header and body hooks.
 * TriggerProcessHeader resets the streaming state, collects the attachments, makes new boundaries
 * and rewrites the Content-Type line. TriggerGetData then hands DATA one line per call from a
 * small state machine: queued lines first, then Base64 lines of an open picture or attachment.
 * With the plain-text content type, every hook defers to the base client.
 */
#include "sslhtmlsmtp.h"

#include <QFileInfo>

namespace {
const QString kDefaultCharset = QStringLiteral("windows-1251");
}

// CharSet belongs to the base, which is built before this initializer runs, so htmlCharSet_ starts
// as the base's default.
TASSLHtmlSmtpCli::TASSLHtmlSmtpCli() : htmlCharSet_(CharSet)
{
    ContentType = TSmtpContentType::Html;
}

TASSLHtmlSmtpCli::~TASSLHtmlSmtpCli() = default;

void TASSLHtmlSmtpCli::SetEmailImages(const QStringList &paths)
{
    // The list is built first and assigned only at the end, so a missing file throws and leaves
    // images_ unchanged.
    QStringList list;
    for (const QString &p : paths) {
        const QString path = p.trimmed();
        if (path.isEmpty())
            continue;
        if (!QFileInfo::exists(path))
            throw ESmtpException(QStringLiteral("File not found '") + Printable(path) + u'\'');
        list << path;
    }
    images_ = list;
}

void TASSLHtmlSmtpCli::SetHtmlCharSet(const QString &charset)
{
    const QString name = charset.trimmed().toLower();
    if (name.isEmpty()) {
        htmlCharSet_ = kDefaultCharset;
        return;
    }
    if (!IsCharsetSupported(name)) {
        htmlCharSet_ = kDefaultCharset;
        throw ESmtpException(QStringLiteral("Charset \"") + Printable(charset) + QStringLiteral("\" is not supported"));
    }
    htmlCharSet_ = name;
}

QStringList TASSLHtmlSmtpCli::FilesToSend() const
{
    if (ContentType != TSmtpContentType::Html)
        return EmailFiles;
    // Pictures come before the attachments in the list that the base client checks before MAIL
    // FROM.
    return images_ + EmailFiles;
}

void TASSLHtmlSmtpCli::PrepareEMail()
{
    // HTML letters take their text from PlainText and HtmlText in TriggerGetData; only a
    // plain-text letter copies PlainText into MailMessage.
    if (ContentType != TSmtpContentType::PlainText)
        return;
    MailMessage = PlainText;
    TSslSmtpCli::PrepareEMail();
}

void TASSLHtmlSmtpCli::GenerateBoundaries()
{
    // The three boundaries share one prefix and one random tail and differ only in the level
    // digit.
    const QByteArray prefix = "----=_NextPart_000_" + TickCountHex();
    const QByteArray tail = NewBoundaryTail();
    boundaries_[0] = prefix + "_0." + tail;
    boundaries_[1] = prefix + "_1." + tail;
    boundaries_[2] = prefix + "_2." + tail;
}

void TASSLHtmlSmtpCli::TriggerProcessHeader(QList<QByteArray> &lines)
{
    if (ContentType != TSmtpContentType::Html) {
        TSslSmtpCli::TriggerProcessHeader(lines);
        return;
    }
    // The state is reset for each message, because one client sends many letters; a file left open
    // by a broken-off letter is closed.
    partState_ = 0;
    partIndex_ = 0;
    queue_.clear();
    queuePos_ = 0;
    if (partFile_.isOpen())
        partFile_.close();
    attachments_.clear();
    for (const QString &f : EmailFiles)
        if (!f.trimmed().isEmpty())
            attachments_ << f.trimmed();
    GenerateBoundaries();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Only the first Content-Type line is replaced, and its boundary goes on a folded line
        // right after it.
        if (lines[i].left(13).compare("Content-Type:", Qt::CaseInsensitive) != 0)
            continue;
        lines[i] = attachments_.isEmpty()
                       ? QByteArray("Content-Type: multipart/related; type=\"multipart/alternative\";")
                       : QByteArray("Content-Type: multipart/mixed;");
        lines.insert(i + 1, "\tboundary=\"" + boundaries_[0] + '"');
        break;
    }
    TSslSmtpCli::TriggerProcessHeader(lines);
}

QList<QByteArray> TASSLHtmlSmtpCli::textPart(const QByteArray &boundary, const QByteArray &type,
                                             const QString &charset, const QStringList &lines,
                                             bool htmlReferences) const
{
    QList<QByteArray> raw;
    raw.reserve(lines.size());
    for (const QString &l : lines) {
        QString line = l;
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Each line is converted to the part's charset, and then the whole block is made
        // quoted-printable below the part headers.
        raw << EncodeCharset(line, charset, htmlReferences);
    }
    QList<QByteArray> out;
    out << "--" + boundary << "Content-Type: " + type + "; charset=\"" + charset.toLatin1() + '"'
        << "Content-Transfer-Encoding: quoted-printable" << QByteArray();
    out += EncodeQuotedPrintable(raw);
    return out;
}

QList<QByteArray> TASSLHtmlSmtpCli::imageHeaders(const QString &path, int n) const
{
    const QByteArray name = MimeFileName(QFileInfo(path).fileName(), CharSet).toLatin1();
    QList<QByteArray> h;
    h << "Content-Type: " + MimeContentType(path).toLatin1() + ";";
    h << "\tname=\"" + name + '"';
    h << "Content-Transfer-Encoding: base64";
    h << "Content-Disposition: inline;";
    h << "\tfilename=\"" + name + '"';
    // n counts from 1, so picture 2 with an empty suffix gets <IMAGE2>.
    h << "Content-ID: <IMAGE" + QByteArray::number(n) + HtmlImageCidSuffix.toLatin1() + '>';
    return h;
}

void TASSLHtmlSmtpCli::TriggerGetData(int lineNum, QByteArray &line, bool &more)
{
    if (ContentType != TSmtpContentType::Html) {
        TSslSmtpCli::TriggerGetData(lineNum, line, more);
        return;
    }
    more = true;
    const bool mixed = !attachments_.isEmpty();
    const QByteArray &b0 = boundaries_[0];
    const QByteArray &b1 = boundaries_[1];
    // The alternative part uses B2 in a mixed message and B1 otherwise, and pictures sit under B1
    // or B0 in the same way.
    const QByteArray &alt = mixed ? boundaries_[2] : boundaries_[1];
    for (;;) {
        // Queued lines go out first, then the open file's Base64 lines; only when both are used up
        // does the switch queue the next part.
        if (queuePos_ < queue_.size()) {
            line = queue_[queuePos_++];
            return;
        }
        if (partFile_.isOpen()) {
            if (NextBase64Line(partFile_, line))
                return;
            // After a file's last Base64 line, an empty line separates it from the next boundary.
            queue_ = {QByteArray()};
            queuePos_ = 0;
            continue;
        }
        queue_.clear();
        queuePos_ = 0;
        switch (partState_) {
        case 0:
            queue_ << "This is a multipart MIME formatted message." << QByteArray() << "--" + b0;
            if (mixed)
                queue_ << "Content-Type: multipart/related;" << "\ttype=\"multipart/alternative\";"
                       << "\tboundary=\"" + b1 + '"' << QByteArray() << "--" + b1;
            queue_ << "Content-Type: multipart/alternative;" << "\tboundary=\"" + alt + '"' << QByteArray();
            queue_ += textPart(alt, "text/plain", CharSet, PlainText, false);
            partState_ = 2;
            break;
        case 2:
            queue_ << QByteArray();
            queue_ += textPart(alt, "text/html", htmlCharSet_, HtmlText, true);
            queue_ << QByteArray() << "--" + alt + "--" << QByteArray();
            partState_ = 3;
            partIndex_ = 0;
            break;
        case 3:
            // One picture per pass: its boundary and headers are queued and its file opened, and
            // those lines go out before the file's data.
            if (partIndex_ < images_.size()) {
                const QString &path = images_[partIndex_];
                queue_ << "--" + (mixed ? b1 : b0);
                queue_ += imageHeaders(path, partIndex_ + 1);
                queue_ << QByteArray();
                OpenPartFile(partFile_, path);
                ++partIndex_;
            } else {
                if (mixed)
                    queue_ << "--" + b1 + "--" << QByteArray();
                partState_ = 4;
                partIndex_ = 0;
            }
            break;
        case 4:
            if (partIndex_ < attachments_.size()) {
                queue_ << "--" + b0;
                queue_ += AttachmentHeaders(attachments_[partIndex_], partIndex_ + 1);
                queue_ << QByteArray();
                OpenPartFile(partFile_, attachments_[partIndex_]);
                ++partIndex_;
            } else {
                queue_ << "--" + b0 + "--";
                partState_ = 5;
            }
            break;
        // Trace for one picture and no attachments: state 0 queues the preamble and the plain
        // part, state 2 the HTML part, state 3 picture 1, a second pass of state 3 moves to 4,
        // state 4 queues "--B0--" and moves to 5, and the next call ends the body here.
        default:
            more = false;
            return;
        }
    }
}
