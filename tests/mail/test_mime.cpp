// The message format: encoders against the RFCs' examples, address checks,
// and the HTML letter's layout line by line.
#include "mimecodec.h"
#include "sslhtmlsmtp.h"
#include "cp1251.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <random>

namespace {

// Reverses quoted-printable for the tests. A line ending in "=" is a soft break and joins the next
// line with nothing between them, and every other line boundary becomes one '\n', so the result
// compares directly with the source lines joined by '\n'. Hex digits are not validated.
QByteArray decodeQuotedPrintable(const QList<QByteArray> &lines)
{
    // Soft breaks join lines; every other line end is a hard one.
    QByteArray out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &l = lines[i];
        const bool soft = l.endsWith('=');
        // The trailing "=" is dropped before scanning so it is not taken as the start of an
        // escape.
        const QByteArray body = soft ? l.left(l.size() - 1) : l;
        for (qsizetype k = 0; k < body.size(); ++k) {
            // An escape needs two characters after the "=" (k + 2 must still be inside the line);
            // an "=" with fewer after it is copied as it stands. For example, "=3D" turns into the
            // byte 0x3D, which is '='.
            if (body[k] == '=' && k + 2 < body.size()) {
                out += static_cast<char>(body.mid(k + 1, 2).toInt(nullptr, 16));
                // Skips the two hex digits; the loop's ++k then steps past the second one.
                k += 2;
            } else {
                out += body[k];
            }
        }
        // The last line gets no '\n', which matches QList::join.
        if (!soft && i + 1 < lines.size())
            out += '\n';
    }
    return out;
}

// A rendered message split at its first empty line: the header lines come before it and the body
// after it, including the empty lines inside MIME parts.
struct Message {
    QList<QByteArray> header;
    QList<QByteArray> body;
};

Message render(TSslSmtpCli &cli)
{
    const QList<QByteArray> all = cli.RenderMessage();
    Message m;
    const qsizetype blank = all.indexOf(QByteArray());
    m.header = all.mid(0, blank);
    m.body = all.mid(blank + 1);
    return m;
}

// Returns whatever follows "Name: " on the first header line with that name, or an empty array if
// there is none. Tab-started continuation lines are not joined, so a folded Content-Type gives
// only its first line, such as "multipart/mixed;".
QByteArray headerValue(const Message &m, const QByteArray &name)
{
    for (const QByteArray &h : m.header)
        if (h.startsWith(name + ": "))
            return h.mid(name.size() + 2);
    return {};
}

// Each test gets a fresh temporary directory and a client with a Cyrillic sender name, a plain
// recipient, a subject that is already encoded, and one HTML line that refers to cid:IMAGE1. Tests
// add pictures or files and then render.
class HtmlLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp stops here if the directory could not be made, because file() writes into it.
        ASSERT_TRUE(dir.isValid());
        cli.HdrFrom = EncodeHeaderWord(QStringLiteral("Отдел продаж")) + QStringLiteral(" <sales@qz.test>");
        cli.HdrTo = QStringLiteral("client@qz.test");
        cli.HdrSubject = QStringLiteral("=?windows-1251?B?") + EncodeBase64(QStringLiteral("Предложение")) + QStringLiteral("?=");
        cli.XMailer = QStringLiteral("Tarvolin");
        cli.HtmlText = {QStringLiteral("<p>Привет, <img src=\"cid:IMAGE1\"></p>")};
    }
    // Writes content into the temporary directory and returns the path. EXPECT is used because
    // gtest's ASSERT macros only work in functions returning void.
    QString file(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    // Boundary i of the most recent render. The boundaries change with every message, so tests
    // call it only after render().
    QByteArray b(int i) const { return cli.Boundary(i); }

    QTemporaryDir dir;
    TASSLHtmlSmtpCli cli;
};

}  // namespace

TEST(MimeCodec, Base64OfTheRfcVectors)
{
    // Input lengths 1, 2 and 0 mod 3 give two, one and no '=' padding characters, so every padding
    // case is covered.
    const std::pair<const char *, const char *> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto &[in, out] : cases)
        EXPECT_EQ(EncodeBase64(QByteArray(in)), QByteArray(out)) << in;
    // Subjects go as Windows-1251 bytes.
    EXPECT_EQ(EncodeBase64(QStringLiteral("Тема")), QStringLiteral("0uXs4A=="));
    // The QString overload encodes the Windows-1251 bytes. The same four letters take 4 bytes
    // there and 8 chars of base64, but 8 bytes and 12 chars in UTF-8.
    EXPECT_EQ(EncodeHeaderWord(QStringLiteral("Тема")), QStringLiteral("=?windows-1251?B?0uXs4A==?="));
    EXPECT_EQ(EncodeHeaderWord(QStringLiteral("Тема"), QStringLiteral("utf-8")), QStringLiteral("=?utf-8?B?0KLQtdC80LA=?="));
}

TEST(MimeCodec, QuotedPrintableCases)
{
    const struct {
        QByteArray in;
        QList<QByteArray> out;
    } cases[] = {
        {"Now's the time =", {"Now's the time =3D"}},
        {"trailing blank ", {"trailing blank=20"}},
        {"trailing tab\t", {"trailing tab=09"}},
        {"inner blank stays", {"inner blank stays"}},
        {toCp1251(QStringLiteral("Привет")), {"=CF=F0=E8=E2=E5=F2"}},
        {"", {""}},
        {QByteArray(76, 'a'), {QByteArray(76, 'a')}},
        {QByteArray(77, 'a'), {QByteArray(75, 'a') + "=", "aa"}},
        // An encoded triple is never split by a soft break.
        {QByteArray(74, 'a') + "\xE9", {QByteArray(74, 'a') + "=", "=E9"}},
        {QByteArray(73, 'a') + "\xE9", {QByteArray(73, 'a') + "=E9"}},
    };
    // Each case is one input line against the expected encoded lines. "=" becomes "=3D", a
    // trailing blank or tab is escaped, and inner blanks stay literal. With 77 'a', the first line
    // holds 75 'a' plus the soft-break "=", which makes 76. With 74 'a' and 0xE9, adding "=E9"
    // would reach 77, so the break comes first; with 73 'a' it fits in 76.
    for (const auto &c : cases)
        EXPECT_EQ(EncodeQuotedPrintable({c.in}), c.out) << c.in.toStdString();
}

TEST(MimeCodec, QuotedPrintableRoundTripsAnyBytesInShortLines)
{
    // The fixed seed makes every run produce the same 300 rounds of three lines.
    std::mt19937 gen(7);
    // Lengths from 0 to 400 produce empty lines as well as lines that need several soft breaks.
    std::uniform_int_distribution<int> byte(0, 255), len(0, 400);
    for (int round = 0; round < 300; ++round) {
        QList<QByteArray> lines;
        for (int l = 0; l < 3; ++l) {
            QByteArray line;
            const int n = len(gen);
            for (int i = 0; i < n; ++i) {
                char c = static_cast<char>(byte(gen));
                // CR and LF would become line ends after decoding and break the comparison with
                // the joined lines, so they are replaced by a blank.
                if (c == '\n' || c == '\r')
                    c = ' ';
                line += c;
            }
            lines << line;
        }
        const QList<QByteArray> enc = EncodeQuotedPrintable(lines);
        for (const QByteArray &e : enc) {
            // Every encoded line must stay within 76 characters, must not end in a blank or tab,
            // and may hold only printable ASCII or tab.
            ASSERT_LE(e.size(), 76);
            ASSERT_FALSE(e.endsWith(' ') || e.endsWith('\t'));
            for (char c : e)
                ASSERT_TRUE((c >= 32 && c <= 126) || c == '\t') << int(c);
        }
        // Decoding must give back exactly the input. ASSERT stops at the first round that fails.
        ASSERT_EQ(decodeQuotedPrintable(enc), lines.join('\n'));
    }
}

TEST(MimeCodec, AddressChecks)
{
    const QString good[] = {QStringLiteral("a@b.ru"), QStringLiteral("first.last+tag@sub.example.com"),
                            QStringLiteral("o'brien@example.org")};
    for (const QString &a : good)
        EXPECT_TRUE(CheckMailAddress(a)) << a.toStdString();
    // Each rejected form has one fault: it is empty, contains a blank, tab, comma, semicolon,
    // angle bracket or control character, has a line break followed by an SMTP command, has no '@'
    // or more than one, has an empty local part or domain, or has a non-ASCII local part.
    const QString bad[] = {QString(),
                           QStringLiteral("a b@c.ru"),
                           QStringLiteral("a@b.ru\r\nRCPT TO:<x@y.ru>"),
                           QStringLiteral("a@b.ru\n"),
                           QStringLiteral("a<b@c.ru"),
                           QStringLiteral("ab@c.ru>"),
                           QStringLiteral("a,b@c.ru"),
                           QStringLiteral("a;b@c.ru"),
                           QStringLiteral("a\t@c.ru"),
                           QStringLiteral("ab.ru"),
                           QStringLiteral("a@b@c.ru"),
                           QStringLiteral("@b.ru"),
                           QStringLiteral("a@"),
                           QStringLiteral("почта@b.ru"),
                           QStringLiteral("a\x01@b.ru")};
    for (const QString &a : bad) {
        QString why;
        EXPECT_FALSE(CheckMailAddress(a, &why)) << Printable(a).toStdString();
        // Every rejection must also fill the reason string.
        EXPECT_FALSE(why.isEmpty());
    }
    // The address is taken from the angle brackets after an encoded name, and surrounding blanks
    // are trimmed.
    EXPECT_EQ(HeaderAddress(QStringLiteral("=?windows-1251?B?0uXs4A==?= <a@b.ru>")), QStringLiteral("a@b.ru"));
    EXPECT_EQ(HeaderAddress(QStringLiteral(" a@b.ru ")), QStringLiteral("a@b.ru"));
}

TEST(MimeCodec, FileNamesNeverBreakAHeader)
{
    // A '"' becomes a single quote, and CR, LF and backslash each become '_', so the name cannot
    // close its quoted parameter or end the header line.
    EXPECT_EQ(MimeFileName(QStringLiteral("a\"b\r\nc\\d.txt")), QStringLiteral("a'b__c_d.txt"));
    EXPECT_EQ(MimeFileName(QStringLiteral("Прайс.xls")), EncodeHeaderWord(QStringLiteral("Прайс.xls")));
    // A name that Windows-1251 cannot hold goes whole in a UTF-8 word.
    EXPECT_EQ(MimeFileName(QStringLiteral("Счёт ₽ 2026.pdf")),
              QStringLiteral("=?utf-8?B?") + QString::fromLatin1(QStringLiteral("Счёт ₽ 2026.pdf").toUtf8().toBase64()) +
                  QStringLiteral("?="));
    // The extension is matched case-insensitively; a name with no known extension gets
    // application/octet-stream.
    EXPECT_EQ(MimeContentType(QStringLiteral("x.JPG")), QStringLiteral("image/jpeg"));
    EXPECT_EQ(MimeContentType(QStringLiteral("x.htm")), QStringLiteral("text/html"));
    EXPECT_EQ(MimeContentType(QStringLiteral("x")), QStringLiteral("application/octet-stream"));
}

TEST(MimeCodec, HtmlKeepsCharactersTheCharsetLacks)
{
    // A character Windows-1251 cannot hold is written as an HTML reference
    // in HTML and as "?" in plain text: nothing is garbled.
    const QString text = QStringLiteral("Цена 5 € — ✓");
    // € and — exist in Windows-1251 and stay as bytes. ✓ is U+2713, which is 10003 in decimal, so
    // HTML gets "&#10003;" and plain text gets "?".
    EXPECT_EQ(EncodeCharset(text, QStringLiteral("windows-1251"), true), toCp1251(QStringLiteral("Цена 5 € — ")) + "&#10003;");
    EXPECT_EQ(EncodeCharset(text, QStringLiteral("windows-1251"), false), toCp1251(QStringLiteral("Цена 5 € — ")) + "?");
    // An unknown charset name throws instead of giving back bytes.
    EXPECT_THROW(EncodeCharset(text, QStringLiteral("x-unknown")), ESmtpException);
}

TEST_F(HtmlLayout, HeaderLinesInOrder)
{
    const Message m = render(cli);
    // Nine header lines without attachments. The Date value varies, so only its prefix is checked.
    // The Message-ID domain must be the sender's domain, qz.test.
    ASSERT_EQ(m.header.size(), 9);
    EXPECT_EQ(m.header[0], "From: =?windows-1251?B?zvLk5esg7/Du5ODm?= <sales@qz.test>");
    EXPECT_EQ(m.header[1], "To: client@qz.test");
    EXPECT_EQ(m.header[2], "Subject: =?windows-1251?B?z/Dl5Ovu5uXt6OU=?=");
    EXPECT_TRUE(m.header[3].startsWith("Date: ")) << m.header[3].toStdString();
    // A Latin-1 conversion is enough here because header lines hold only ASCII.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Message-ID: <[0-9a-z.]+@qz\\.test>$")).match(QString::fromLatin1(m.header[4])).hasMatch())
        << m.header[4].toStdString();
    EXPECT_EQ(m.header[5], "MIME-Version: 1.0");
    EXPECT_EQ(m.header[6], "X-Mailer: Tarvolin");
    // Without attachments the top level is multipart/related, and its boundary parameter goes on a
    // tab-started continuation line.
    EXPECT_EQ(m.header[7], "Content-Type: multipart/related; type=\"multipart/alternative\";");
    EXPECT_EQ(m.header[8], "\tboundary=\"" + b(0) + '"');
}

TEST_F(HtmlLayout, NoPicturesNoAttachments)
{
    const Message m = render(cli);
    // The related part b0 wraps the alternative part b1 even with no pictures. The plain part
    // comes before the HTML part, and in the HTML the '=' of src becomes "=3D" and each Cyrillic
    // letter becomes one "=XX".
    const QList<QByteArray> expected = {
        "This is a multipart MIME formatted message.",
        "",
        "--" + b(0),
        "Content-Type: multipart/alternative;",
        "\tboundary=\"" + b(1) + '"',
        "",
        "--" + b(1),
        "Content-Type: text/plain; charset=\"windows-1251\"",
        "Content-Transfer-Encoding: quoted-printable",
        "",
        "",  // the empty plain text has no line
        "--" + b(1),
        "Content-Type: text/html; charset=\"windows-1251\"",
        "Content-Transfer-Encoding: quoted-printable",
        "",
        "<p>=CF=F0=E8=E2=E5=F2, <img src=3D\"cid:IMAGE1\"></p>",
        "",
        "--" + b(1) + "--",
        "",
        "--" + b(0) + "--",
    };
    EXPECT_EQ(m.body, expected);
}

TEST_F(HtmlLayout, PictureAndAttachments)
{
    // 100 bytes make two base64 lines: 57 bytes give 76 characters, and the remaining 43 bytes
    // give 60.
    const QByteArray picture(100, '\x89');
    cli.SetEmailImages({file(QStringLiteral("logo.gif"), picture)});
    cli.EmailFiles = {file(QStringLiteral("Прайс.txt"), "price"), file(QStringLiteral("b.pdf"), "")};
    cli.PlainText = {QStringLiteral("text")};
    const Message m = render(cli);
    // With attachments the top level becomes multipart/mixed b0, holding related b1, which holds
    // alternative b2.
    EXPECT_EQ(m.header[7], "Content-Type: multipart/mixed;");
    // The header carries the encoded word as Latin-1 bytes, both in name= and in filename=.
    const QByteArray price = EncodeHeaderWord(QStringLiteral("Прайс.txt")).toLatin1();
    // The picture is inline, and its Content-ID <IMAGE1> matches cid:IMAGE1 in the HTML.
    // Attachments are numbered by X-File-ID, and the empty b.pdf leaves one empty content line
    // before the closing boundary.
    const QList<QByteArray> expected = {
        "This is a multipart MIME formatted message.",
        "",
        "--" + b(0),
        "Content-Type: multipart/related;",
        "\ttype=\"multipart/alternative\";",
        "\tboundary=\"" + b(1) + '"',
        "",
        "--" + b(1),
        "Content-Type: multipart/alternative;",
        "\tboundary=\"" + b(2) + '"',
        "",
        "--" + b(2),
        "Content-Type: text/plain; charset=\"windows-1251\"",
        "Content-Transfer-Encoding: quoted-printable",
        "",
        "text",
        "",
        "--" + b(2),
        "Content-Type: text/html; charset=\"windows-1251\"",
        "Content-Transfer-Encoding: quoted-printable",
        "",
        "<p>=CF=F0=E8=E2=E5=F2, <img src=3D\"cid:IMAGE1\"></p>",
        "",
        "--" + b(2) + "--",
        "",
        "--" + b(1),
        "Content-Type: image/gif;",
        "\tname=\"logo.gif\"",
        "Content-Transfer-Encoding: base64",
        "Content-Disposition: inline;",
        "\tfilename=\"logo.gif\"",
        "Content-ID: <IMAGE1>",
        "",
        picture.left(57).toBase64(),
        picture.mid(57).toBase64(),
        "",
        "--" + b(1) + "--",
        "",
        "--" + b(0),
        "Content-Type: text/plain;",
        "\tname=\"" + price + '"',
        "Content-Transfer-Encoding: base64",
        "Content-Disposition: attachment;",
        "\tfilename=\"" + price + '"',
        "X-File-ID: <FILE1>",
        "",
        "cHJpY2U=",
        "",
        "--" + b(0),
        "Content-Type: application/octet-stream;",
        "\tname=\"b.pdf\"",
        "Content-Transfer-Encoding: base64",
        "Content-Disposition: attachment;",
        "\tfilename=\"b.pdf\"",
        "X-File-ID: <FILE2>",
        "",
        "",
        "--" + b(0) + "--",
    };
    EXPECT_EQ(m.body, expected);
}

TEST_F(HtmlLayout, AttachmentsWithoutPicturesCloseTheRelatedPartAtOnce)
{
    cli.EmailFiles = {file(QStringLiteral("a.txt"), "a")};
    const Message m = render(cli);
    // indexOf gives -1 when the boundary is missing, so the ASSERT guards the mid() below.
    const qsizetype altEnd = m.body.indexOf("--" + b(2) + "--");
    ASSERT_GT(altEnd, 0);
    // With no pictures, the close of b2 is followed straight away by the close of related b1 and
    // then the first attachment's b0 boundary.
    EXPECT_EQ(m.body.mid(altEnd, 5), (QList<QByteArray>{"--" + b(2) + "--", "", "--" + b(1) + "--", "", "--" + b(0)}));
}

TEST_F(HtmlLayout, IdentifiersCountPicturesAndAttachmentsApart)
{
    QStringList pictures;
    for (int i = 1; i <= 3; ++i)
        pictures << file(QStringLiteral("p%1.jpg").arg(i), QByteArray(200, char(i)));
    cli.SetEmailImages(pictures);
    cli.EmailFiles = {file(QStringLiteral("a1.doc"), "1"), file(QStringLiteral("a2.doc"), "2")};
    const Message m = render(cli);
    const qsizetype img3 = m.body.indexOf("Content-ID: <IMAGE3>");
    ASSERT_GT(img3, 0);
    // Six lines above Content-ID are the boundary, the type, the name, the encoding, the
    // disposition and the filename, in that order.
    EXPECT_EQ(m.body[img3 - 6], "--" + b(1));
    EXPECT_EQ(m.body[img3 - 5], "Content-Type: image/jpeg;");
    EXPECT_EQ(m.body[img3 - 4], "\tname=\"p3.jpg\"");
    // Picture 3's content, decoded, is the file.
    QByteArray data;
    // The content starts after the empty line following Content-ID and ends at the empty line
    // before the next boundary. 200 bytes make lines of 76, 76 and 116 characters.
    for (qsizetype i = img3 + 2; !m.body[i].isEmpty(); ++i) {
        EXPECT_LE(m.body[i].size(), 76);
        data += QByteArray::fromBase64(m.body[i]);
    }
    EXPECT_EQ(data, QByteArray(200, char(3)));
    const qsizetype file2 = m.body.indexOf("X-File-ID: <FILE2>");
    ASSERT_GT(file2, 0);
    // Attachments sit directly under mixed b0, and they are counted apart from pictures, so the
    // second file is FILE2 even after three images.
    EXPECT_EQ(m.body[file2 - 6], "--" + b(0));
    EXPECT_EQ(m.body[file2 - 1], "\tfilename=\"a2.doc\"");
    // Only two files were given, so no third file identifier may appear.
    EXPECT_EQ(m.body.count("X-File-ID: <FILE3>"), 0);
}

TEST_F(HtmlLayout, EveryMessageGetsNewBoundaries)
{
    // Only the boundaries are kept from each render; a second render must replace b(0).
    render(cli);
    const QByteArray first = b(0);
    render(cli);
    EXPECT_NE(b(0), first);
    for (const QByteArray &bound : {first, b(0), b(1), b(2)}) {
        EXPECT_TRUE(bound.startsWith("----=_NextPart_000_")) << bound.toStdString();
        // Each boundary has 38 characters: the 19-character prefix followed by 8, 3 and 8 more.
        EXPECT_EQ(bound.size(), 19 + 8 + 3 + 8) << bound.toStdString();
    }
    // Nested boundaries share their first 27 characters, and boundary 1 continues with "_1.", so
    // they differ only after the shared part.
    EXPECT_EQ(b(0).mid(0, 27), b(1).mid(0, 27));
    EXPECT_TRUE(b(1).mid(27).startsWith("_1."));
}

TEST_F(HtmlLayout, LongHtmlLinesAreSoftBrokenAt76)
{
    // 300 Ж are 300 Windows-1251 bytes and 900 characters as "=XX". Triples are never split, so a
    // line holds at most 25 of them plus "=", 76 characters.
    cli.HtmlText = {QString(300, QChar(u'Ж')), QStringLiteral("end")};
    const Message m = render(cli);
    // The +3 skips the type line, the encoding line and the blank line, landing on the first line
    // of content.
    const qsizetype start = m.body.indexOf("Content-Type: text/html; charset=\"windows-1251\"") + 3;
    QList<QByteArray> part;
    for (qsizetype i = start; !m.body[i].isEmpty(); ++i) {
        EXPECT_LE(m.body[i].size(), 76);
        part << m.body[i];
    }
    // The soft breaks vanish on decoding and the hard break between the two source lines comes
    // back as '\n'.
    EXPECT_EQ(decodeQuotedPrintable(part), toCp1251(QString(300, QChar(u'Ж')) + QStringLiteral("\nend")));
}

TEST_F(HtmlLayout, SettersRefuseWhatCannotBeSent)
{
    EXPECT_THROW(cli.SetEmailImages({dir.filePath(QStringLiteral("missing.gif"))}), ESmtpException);
    try {
        // The expected message names the second path, so the blank entry is not what raises the
        // exception.
        cli.SetEmailImages({QStringLiteral("  "), dir.filePath(QStringLiteral("none.png"))});
        FAIL();
    } catch (const ESmtpException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("File not found '") + dir.filePath(QStringLiteral("none.png")) + u'\'');
    }
    // The name is trimmed and lower-cased before it is stored.
    cli.SetHtmlCharSet(QStringLiteral(" UTF-8 "));
    EXPECT_EQ(cli.HtmlCharSet(), QStringLiteral("utf-8"));
    try {
        cli.SetHtmlCharSet(QStringLiteral("x-klingon"));
        FAIL();
    } catch (const ESmtpException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Charset \"x-klingon\" is not supported"));
    }
    // After a rejected name the charset reads windows-1251, not the utf-8 set just before it.
    EXPECT_EQ(cli.HtmlCharSet(), QStringLiteral("windows-1251"));
}

TEST_F(HtmlLayout, AttachmentNamesWithQuotesAndLineBreaksStayInTheirHeader)
{
    // The file on disk really has the quote and the line break in its name; only the rendered
    // header must neutralise them.
    const QString path = file(QStringLiteral("bad\"name\r\nX-Evil: 1.txt"), "x");
    cli.EmailFiles = {path};
    const Message m = render(cli);
    // The quote becomes a single quote and CR LF becomes "__", so the whole name stays inside one
    // filename parameter.
    EXPECT_EQ(m.body.count("\tfilename=\"bad'name__X-Evil: 1.txt\""), 1);
    // Header and body are checked together, and no line may begin with the text that came after
    // the line break.
    for (const QByteArray &l : m.header + m.body)
        EXPECT_FALSE(l.startsWith("X-Evil")) << l.toStdString();
}

TEST(PlainLetter, TextAndAttachments)
{
    QTemporaryDir dir;
    TSslSmtpCli cli;
    cli.HdrFrom = QStringLiteral("Отдел <a@qz.test>");
    cli.HdrTo = QStringLiteral("b@qz.test");
    // Unlike the fixture, the sender name and the subject are given raw, so render must encode
    // them itself.
    cli.HdrSubject = QStringLiteral("Счёт");
    cli.MailMessage = {QStringLiteral("Добрый день!"), QStringLiteral(".точка")};
    Message m = render(cli);
    EXPECT_EQ(headerValue(m, "From"), "=?windows-1251?B?zvLk5es=?= <a@qz.test>");
    EXPECT_EQ(headerValue(m, "Subject"), EncodeHeaderWord(QStringLiteral("Счёт")).toLatin1());
    EXPECT_EQ(headerValue(m, "Content-Type"), "text/plain; charset=\"windows-1251\"");
    EXPECT_EQ(headerValue(m, "Content-Transfer-Encoding"), "quoted-printable");
    // Decoding restores both lines, and the line starting with '.' keeps its dot unchanged.
    EXPECT_EQ(decodeQuotedPrintable(m.body), toCp1251(QStringLiteral("Добрый день!\n.точка")));

    const QString path = dir.filePath(QStringLiteral("a.bin"));
    QFile f(path);
    // ASSERT works here because a TEST body returns void, and close() flushes "abc" before render
    // reads the file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    f.close();
    cli.EmailFiles = {path};
    // Adding a file turns the same letter into multipart/mixed. "abc" becomes "YWJj", and the last
    // body line is the closing boundary.
    m = render(cli);
    EXPECT_EQ(headerValue(m, "Content-Type"), "multipart/mixed;");
    EXPECT_TRUE(m.body.contains("Content-Disposition: attachment;"));
    EXPECT_TRUE(m.body.contains("YWJj"));
    EXPECT_TRUE(m.body.last().endsWith("--"));
}

TEST(PlainLetter, HeaderValuesCannotAddHeaderLines)
{
    TSslSmtpCli cli;
    cli.HdrFrom = QStringLiteral("a@qz.test");
    cli.HdrTo = QStringLiteral("b@qz.test");
    // The CR LF in the subject and the lone LF in X-Mailer must not start new header lines.
    cli.HdrSubject = QStringLiteral("Hi\r\nBcc: victim@x.test");
    cli.XMailer = QStringLiteral("Tarvolin\nX-Evil: 1");
    const Message m = render(cli);
    for (const QByteArray &h : m.header) {
        EXPECT_FALSE(h.startsWith("Bcc")) << h.toStdString();
        EXPECT_FALSE(h.startsWith("X-Evil")) << h.toStdString();
    }
}
