#include "docx.h"
#include "docximpl.h"

#include "export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <pugixml.hpp>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

namespace {

// The file a long document's body is written to as it is made, compressed
// as it goes (the raw deflate stream the package keeps, with the sizes and
// the check sum the package needs), so that the temporary disk holds about
// what the finished document will take, never the body unpacked.  Plain
// writes to the descriptor: a failure keeps the system's reason.
class DocxSpool {
public:
    DocxSpool() = default;
    DocxSpool(const DocxSpool &) = delete;
    DocxSpool &operator=(const DocxSpool &) = delete;
    ~DocxSpool()
    {
        close();
        if (zOpen_)
            deflateEnd(&z_);
    }

    void open(const QString &path)
    {
        name_ = path;
        const QByteArray n = QFile::encodeName(path);
        fd_ = ::open(n.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            err_ = errno;
            return;
        }
        std::memset(&z_, 0, sizeof z_);
        if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            err_ = ENOMEM;
            return;
        }
        zOpen_ = true;
        buffer_.resize(256 * 1024);
    }
    void write(const char *data, size_t size)
    {
        if (err_ || !zOpen_)
            return;
        written_ += static_cast<qint64>(size);
        while (size > 0) {
            const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
            crc_ = crc32(crc_, reinterpret_cast<const Bytef *>(data), chunk);
            z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
            z_.avail_in = chunk;
            if (!pump(Z_NO_FLUSH))
                return;
            data += chunk;
            size -= chunk;
        }
    }
    // Ends the compressed stream (the spool then takes no more writes).
    void end()
    {
        if (err_ || !zOpen_)
            return;
        z_.next_in = nullptr;
        z_.avail_in = 0;
        pump(Z_FINISH);
        deflateEnd(&z_);
        zOpen_ = false;
    }
    void close()
    {
        if (fd_ >= 0 && ::close(fd_) != 0 && !err_ && errno != EINTR)
            err_ = errno;
        fd_ = -1;
    }
    void remove()
    {
        close();
        if (!name_.isEmpty())
            QFile::remove(name_);
    }
    bool failed() const { return err_ != 0; }
    int error() const { return err_; }
    // Bytes written (before compression), bytes in the file, check sum.
    qint64 written() const { return written_; }
    qint64 compressed() const { return compressed_; }
    quint32 crc() const { return static_cast<quint32>(crc_); }
    const QString &fileName() const { return name_; }

private:
    // Compresses what is waiting, writing each full buffer out.
    bool pump(int flush)
    {
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef *>(buffer_.data());
            z_.avail_out = static_cast<uInt>(buffer_.size());
            const int rc = deflate(&z_, flush);
            if (rc == Z_STREAM_ERROR) {
                err_ = EIO;
                return false;
            }
            if (!put(buffer_.data(), buffer_.size() - z_.avail_out))
                return false;
            if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0))
                return true;
        }
    }
    bool put(const char *data, size_t size)
    {
        while (size > 0 && !err_) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno != EINTR)
                    err_ = errno;
                continue;
            }
            data += n;
            size -= static_cast<size_t>(n);
            compressed_ += n;
        }
        return !err_;
    }

    QString name_;
    int fd_ = -1;
    int err_ = 0;
    qint64 written_ = 0, compressed_ = 0;
    uLong crc_ = 0;
    z_stream z_;
    bool zOpen_ = false;
    std::vector<char> buffer_;
};

// The spool handed to the package as the main part's data, already
// compressed: the package takes the stream as it is (no second pass over
// the body, no unpacked copy on the disk).
struct SpoolSource {
    QByteArray file;
    zip_uint64_t size = 0, compressedSize = 0;
    zip_uint32_t crc = 0;
    int fd = -1;
    zip_error_t error;

    static zip_int64_t call(void *user, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        auto *s = static_cast<SpoolSource *>(user);
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            s->fd = ::open(s->file.constData(), O_RDONLY | O_CLOEXEC);
            if (s->fd < 0) {
                zip_error_set(&s->error, ZIP_ER_OPEN, errno);
                return -1;
            }
            return 0;
        case ZIP_SOURCE_READ: {
            for (;;) {
                const ssize_t n = ::read(s->fd, data, static_cast<size_t>(std::min<zip_uint64_t>(len, 1u << 30)));
                if (n >= 0)
                    return n;
                if (errno != EINTR) {
                    zip_error_set(&s->error, ZIP_ER_READ, errno);
                    return -1;
                }
            }
        }
        case ZIP_SOURCE_CLOSE:
            if (s->fd >= 0)
                ::close(s->fd);
            s->fd = -1;
            return 0;
        case ZIP_SOURCE_STAT: {
            auto *st = static_cast<zip_stat_t *>(data);
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                        ZIP_STAT_ENCRYPTION_METHOD;
            st->size = s->size;
            st->comp_size = s->compressedSize;
            st->comp_method = ZIP_CM_DEFLATE;
            st->crc = s->crc;
            st->encryption_method = ZIP_EM_NONE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, len);
        case ZIP_SOURCE_FREE:
            if (s->fd >= 0)
                ::close(s->fd);
            s->fd = -1;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

const char *kDocumentPart = "word/document.xml";

// What the XML reader found wrong, in the user's words.
QString XmlParseProblemText(pugi::xml_parse_status status)
{
    switch (status) {
    case pugi::status_out_of_memory:
        return QStringLiteral("не хватило памяти для его разбора");
    case pugi::status_end_element_mismatch:
        return QStringLiteral("закрывающий тег не соответствует открывающему");
    case pugi::status_unrecognized_tag:
    case pugi::status_bad_start_element:
    case pugi::status_bad_attribute:
    case pugi::status_bad_end_element:
        return QStringLiteral("неверно записан тег");
    case pugi::status_bad_pi:
    case pugi::status_bad_comment:
    case pugi::status_bad_cdata:
    case pugi::status_bad_doctype:
    case pugi::status_bad_pcdata:
        return QStringLiteral("неверно записан текст или служебный раздел");
    case pugi::status_no_document_element:
        return QStringLiteral("в нём нет корневого элемента");
    default:
        return QStringLiteral("ошибка разметки XML");
    }
}

const char *kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";

const char *kRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

const char *kEmptyDocument =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<w:body><w:p/><w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
    R"(<w:pgMar w:top="1134" w:right="850" w:bottom="1134" w:left="1701" w:header="708" w:footer="708" w:gutter="0"/>)"
    R"(</w:sectPr></w:body></w:document>)";

using docximpl::isBlock;
using docximpl::nodeText;
using docximpl::setNodeText;

// True when the UTF-8 text holds only characters an XML 1.0 document may
// hold (the common case: nothing to change).
bool xmlSafeUtf8(const char *s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    while (*p) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD)
                return false;
            ++p;
            continue;
        }
        int n = 0;
        char32_t cp = 0;
        if ((c & 0xE0) == 0xC0)
            n = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            n = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            n = 3, cp = c & 0x07;
        else
            return false;
        ++p;
        for (int i = 0; i < n; ++i, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (*p & 0x3F);
        }
        const char32_t least = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return false;
    }
    return true;
}

// Every text and attribute value of the tree made fit for XML 1.0, whatever
// put it there (a value typed into a letter, a character reference of the
// template that the parser turned into a control character).
void makeXmlSafe(pugi::xml_node root)
{
    // The walk is iterative: a deeply nested template cannot exhaust the stack.
    struct Walker : pugi::xml_tree_walker {
        bool for_each(pugi::xml_node &n) override
        {
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
                if (!xmlSafeUtf8(n.value()))
                    n.set_value(DocxXmlText(QString::fromUtf8(n.value())).toUtf8().constData());
            } else {
                for (pugi::xml_attribute a : n.attributes())
                    if (!xmlSafeUtf8(a.value()))
                        a.set_value(DocxXmlText(QString::fromUtf8(a.value())).toUtf8().constData());
            }
            return true;
        }
    } w;
    root.traverse(w);
}

// The paragraphs of the block in document order, the block itself
// included (walked without recursion).
void collectParagraphs(pugi::xml_node root, std::vector<pugi::xml_node> &out)
{
    if (root.type() != pugi::node_element)
        return;
    pugi::xml_node n = root;
    for (;;) {
        if (n.type() == pugi::node_element) {
            if (std::strcmp(n.name(), "w:p") == 0)
                out.push_back(n);
            if (pugi::xml_node c = n.first_child()) {
                n = c;
                continue;
            }
        }
        while (n != root && !n.next_sibling())
            n = n.parent();
        if (n == root)
            return;
        n = n.next_sibling();
    }
}

// How deep the elements of the tree nest (walked without recursion); the
// text an element holds is no level of its own.
int nestingDepth(const pugi::xml_node &root)
{
    struct Walker : pugi::xml_tree_walker {
        int deepest = 0;
        bool for_each(pugi::xml_node &n) override
        {
            if (n.type() == pugi::node_element)
                deepest = std::max(deepest, depth());
            return true;
        }
    } w;
    const_cast<pugi::xml_node &>(root).traverse(w);
    return w.deepest + 1;
}

bool wordChar(QChar c)
{
    return c.isLetterOrNumber() || c == '_';
}

// What an element of a paragraph is to the paragraph's text.
enum class PieceKind {
    Text,       // w:t: characters
    Mark,       // a character of its own that is no text (a line break, a
                // tab, a symbol, a picture, a field's boundary, a note
                // reference...): it separates words and no match crosses it
    Skip,       // nothing of the text (properties, a field's code)
    Container,  // holds runs (a hyperlink, a content control, an insertion)
};

bool named(const pugi::xml_node &n, const char *name)
{
    return std::strcmp(n.name(), name) == 0;
}

PieceKind pieceKind(const pugi::xml_node &n)
{
    if (named(n, "w:t"))
        return PieceKind::Text;
    if (named(n, "w:p") || named(n, "w:pPr") || named(n, "w:rPr"))
        return PieceKind::Skip;
    // Math stands in the text as one object.
    if (named(n, "m:oMath") || named(n, "m:oMathPara"))
        return PieceKind::Mark;
    const pugi::xml_node run = n.parent();
    if (!named(run, "w:r"))
        return PieceKind::Container;
    // The content of a run: only what is no character of the text is left
    // out - the hint where a page ended when the document was last laid
    // out, the optional hyphen (invisible inside its word), the code of a
    // field (between its begin and separate marks) and deleted text.
    static const char *const notCharacters[] = {"w:lastRenderedPageBreak", "w:softHyphen", "w:instrText",
                                                "w:delInstrText", "w:delText"};
    for (const char *name : notCharacters)
        if (named(n, name))
            return PieceKind::Skip;
    return PieceKind::Mark;
}

// The pieces of a paragraph's own text in document order: its text elements
// and the marks between them (not those of a paragraph nested in it, as in
// a text box); walked without recursion.  A simple field is bounded by a
// mark on each side, as a field with begin and end marks is.
void ownPieces(pugi::xml_node p, std::vector<pugi::xml_node> &out)
{
    pugi::xml_node n = p.first_child();
    while (n) {
        bool descend = false;
        if (n.type() == pugi::node_element) {
            switch (pieceKind(n)) {
            case PieceKind::Text:
            case PieceKind::Mark:
                out.push_back(n);
                break;
            case PieceKind::Skip:
                break;
            case PieceKind::Container:
                if (named(n, "w:fldSimple"))
                    out.push_back(n);
                descend = static_cast<bool>(n.first_child());
                break;
            }
        }
        if (descend) {
            n = n.first_child();
            continue;
        }
        while (n != p && !n.next_sibling()) {
            n = n.parent();
            if (n != p && named(n, "w:fldSimple"))
                out.push_back(n);
        }
        if (n == p)
            break;
        n = n.next_sibling();
    }
}

// A mark in the joined text of a paragraph: a character no document can
// hold (XML 1.0 refuses it), so neither the text nor a word searched for
// has it, and no match can run across a mark.
constexpr char16_t kMarkChar = 0xFFFF;

// A paragraph's own text, node by node, worked on in memory and written
// back once.  Each mark is one kMarkChar of the joined text.
struct ParagraphText {
    std::vector<pugi::xml_node> nodes;
    std::vector<QString> texts;
    std::vector<char> changed;

    explicit ParagraphText(pugi::xml_node p)
    {
        ownPieces(p, nodes);
        texts.reserve(nodes.size());
        for (auto &n : nodes)
            texts.push_back(named(n, "w:t") ? nodeText(n) : QString(QChar(kMarkChar)));
        changed.assign(nodes.size(), 0);
    }
    QString full() const
    {
        qsizetype size = 0;
        for (const QString &t : texts)
            size += t.size();
        QString f;
        f.reserve(size);
        for (const QString &t : texts)
            f += t;
        return f;
    }
    // The text as a reader sees it: line breaks as "\n", tabs as "\t", the
    // other marks left out.
    QString shown() const
    {
        QString f;
        for (size_t k = 0; k < nodes.size(); ++k) {
            if (named(nodes[k], "w:t"))
                f += texts[k];
            else if (named(nodes[k], "w:br") || named(nodes[k], "w:cr"))
                f += '\n';
            else if (named(nodes[k], "w:tab") || named(nodes[k], "w:ptab"))
                f += '\t';
        }
        return f;
    }
    bool contains(const QString &find, Qt::CaseSensitivity cs) const
    {
        // Most paragraphs are one run: no joined copy for them.
        if (texts.size() == 1)
            return texts[0].contains(find, cs);
        return full().contains(find, cs);
    }

    // Replaces every occurrence (searching on after each inserted value, so
    // a value holding the search text is not searched again) in one pass
    // over the text: the replaced text takes the node where the match
    // starts, the rest of the match leaves the nodes it covered.  A match
    // never covers a mark, so the marks stay where they are.
    int replace(const QString &find, const QString &value, const DocxReplaceOptions &opt, bool countOnly = false)
    {
        if (find.isEmpty() || nodes.empty() || find.contains(QChar(kMarkChar)))
            return 0;
        const QString all = full();
        const Qt::CaseSensitivity cs = opt.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
        const qsizetype len = find.size();
        std::vector<qsizetype> starts;
        // The character before a position right behind a replaced match is
        // what the replacement left there.
        qsizetype lastEnd = -1;
        bool hasLastChar = false;
        QChar lastChar;
        auto charBefore = [&](qsizetype at, QChar &c) {
            if (at == lastEnd && !countOnly) {
                c = lastChar;
                return hasLastChar;
            }
            if (at == 0)
                return false;
            c = all[at - 1];
            return true;
        };
        // A mark is no word character: it separates words as a blank does.
        auto whole = [&](qsizetype at) {
            QChar c;
            if (charBefore(at, c) && wordChar(c))
                return false;
            return !(at + len < all.size() && wordChar(all[at + len]));
        };
        qsizetype from = 0;
        for (;;) {
            qsizetype at = all.indexOf(find, from, cs);
            while (at >= 0 && opt.wholeWord && !whole(at))
                at = all.indexOf(find, at + 1, cs);
            if (at < 0)
                break;
            starts.push_back(at);
            if (!value.isEmpty()) {
                lastChar = value.back();
                hasLastChar = true;
            } else {
                hasLastChar = charBefore(at, lastChar);
            }
            lastEnd = at + len;
            from = lastEnd;
        }
        if (countOnly || starts.empty())
            return static_cast<int>(starts.size());
        size_t m = 0;
        qsizetype nodeStart = 0;
        for (size_t k = 0; k < texts.size(); ++k) {
            const qsizetype nodeEnd = nodeStart + texts[k].size();
            if (m < starts.size() && starts[m] < nodeEnd) {
                QString out;
                qsizetype pos = nodeStart;
                while (m < starts.size() && starts[m] < nodeEnd) {
                    const qsizetype ms = starts[m], me = ms + len;
                    if (ms >= nodeStart) {
                        out += QStringView(all).mid(pos, ms - pos);
                        out += value;
                        pos = ms;
                    }
                    pos = std::max(pos, std::min(me, nodeEnd));
                    if (me > nodeEnd)
                        break;  // the match goes on into the next node
                    ++m;
                }
                out += QStringView(all).mid(pos, nodeEnd - pos);
                texts[k] = out;
                changed[k] = 1;
            }
            nodeStart = nodeEnd;
        }
        return static_cast<int>(starts.size());
    }

    // The changed nodes written back; the line breaks of the values ("\n",
    // "\r\n" or "\r") become breaks inside their run and their tabs become
    // tabs, as the word processor writes them.
    void writeBack()
    {
        for (size_t k = 0; k < nodes.size(); ++k) {
            if (!changed[k])
                continue;
            changed[k] = 0;
            const QString &s = texts[k];
            if (!s.contains('\n') && !s.contains('\r') && !s.contains('\t')) {
                setNodeText(nodes[k], s);
                continue;
            }
            pugi::xml_node run = nodes[k].parent();
            pugi::xml_node after = nodes[k];
            bool first = true;
            qsizetype from = 0;
            for (qsizetype i = 0; i <= s.size(); ++i) {
                const QChar c = i < s.size() ? s[i] : QChar();
                const bool end = i == s.size();
                if (!end && c != '\n' && c != '\r' && c != '\t')
                    continue;
                const QString piece = s.mid(from, i - from);
                if (first)
                    setNodeText(nodes[k], piece);
                else if (!piece.isEmpty())
                    setNodeText(after = run.insert_child_after("w:t", after), piece);
                first = false;
                if (end)
                    break;
                after = run.insert_child_after(c == '\t' ? "w:tab" : "w:br", after);
                if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
                    ++i;  // "\r\n" is one break
                from = i + 1;
            }
        }
    }
};

// Replaces in one paragraph; the text nodes are the paragraph's own.
int replaceInParagraph(pugi::xml_node p, const QString &find, const QString &value,
                       const DocxDocument::ReplaceOptions &opt, bool countOnly = false)
{
    ParagraphText t(p);
    const int n = t.replace(find, value, opt, countOnly);
    if (n > 0 && !countOnly)
        t.writeBack();
    return n;
}

}  // namespace

void DocxDocument::Impl::parse(const QString &shown)
{
    const QByteArray xml = parts.value(kDocumentPart);
    const pugi::xml_parse_result r =
        doc.load_buffer(xml.constData(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!r)
        throw DocxError(QStringLiteral("Документ %1 повреждён: %2 (позиция %3)")
                            .arg(shown, XmlParseProblemText(r.status))
                            .arg(r.offset));
    if (!doc.child("w:document").child("w:body"))
        throw DocxError(QStringLiteral("Документ %1 повреждён: в нём нет тела документа").arg(shown));
    // The parser itself keeps no stack, but a tree nested this deep is
    // no real document and the other readers refuse it as well.
    if (nestingDepth(doc) > DocxDepthLimit)
        throw DocxError(QStringLiteral("Документ %1 не может быть прочитан: его элементы вложены друг в друга "
                                       "глубже %2 уровней, так не бывает в настоящих документах")
                            .arg(shown)
                            .arg(DocxDepthLimit));
}

DocxDocument::DocxDocument() : d(std::make_unique<Impl>()) {}
DocxDocument::~DocxDocument() = default;
DocxDocument::DocxDocument(DocxDocument &&) noexcept = default;
DocxDocument &DocxDocument::operator=(DocxDocument &&) noexcept = default;

DocxDocument DocxDocument::createEmpty()
{
    DocxDocument doc;
    doc.d->order = {"[Content_Types].xml", "_rels/.rels", kDocumentPart};
    doc.d->parts["[Content_Types].xml"] = kContentTypes;
    doc.d->parts["_rels/.rels"] = kRels;
    doc.d->parts[kDocumentPart] = kEmptyDocument;
    doc.d->parse(QString());
    // The empty paragraph goes: generated documents start with their first
    // block.
    doc.d->body().remove_child(doc.d->body().child("w:p"));
    return doc;
}

DocxDocument DocxDocument::clone() const
{
    DocxDocument c;
    c.d->order = d->order;
    c.d->parts = d->partsToWrite();
    c.d->doc.reset(d->doc);
    return c;
}

DocxDocument DocxDocument::open(const QString &path)
{
    int err = 0;
    const QByteArray name = QFile::encodeName(path);
    const QString shown = QDir::toNativeSeparators(path);
    zip_t *z = zip_open(name.constData(), ZIP_RDONLY, &err);
    if (!z)
        throw DocxError(QStringLiteral("Невозможно открыть документ %1").arg(shown));
    // The package is closed however the reading ends.
    std::unique_ptr<zip_t, void (*)(zip_t *)> package(z, [](zip_t *p) { zip_discard(p); });
    auto tooBig = [&shown] {
        return DocxError(QStringLiteral("Документ %1 слишком велик: в распакованном виде он занимает больше %2 МБ")
                             .arg(shown)
                             .arg(DocxTotalLimit / (1024 * 1024)));
    };
    DocxDocument doc;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    if (n > DocxPartCountLimit)
        throw DocxError(QStringLiteral("Документ %1 содержит слишком много частей (%2)").arg(shown).arg(n));
    // Every part's sizes are checked before anything is unpacked: no part is
    // given more memory than the limits allow.
    std::vector<zip_stat_t> stats;
    qint64 total = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            continue;
        if (!(st.valid & ZIP_STAT_SIZE))
            throw DocxError(QStringLiteral("Невозможно прочитать документ %1").arg(shown));
        if (st.size > static_cast<zip_uint64_t>(DocxPartLimit) ||
            st.size > static_cast<zip_uint64_t>(DocxTotalLimit - total))
            throw tooBig();
        if (st.size > static_cast<zip_uint64_t>(DocxRatioFloor) && (st.valid & ZIP_STAT_COMP_SIZE) &&
            st.size / std::max<zip_uint64_t>(st.comp_size, 1) > static_cast<zip_uint64_t>(DocxRatioLimit))
            throw DocxError(QStringLiteral("Документ %1 не может быть прочитан: его часть %2 сжата в %3 раз, "
                                           "так сжимаются только поддельные файлы")
                                .arg(shown, QString::fromUtf8(st.name))
                                .arg(st.size / std::max<zip_uint64_t>(st.comp_size, 1)));
        total += static_cast<qint64>(st.size);
        stats.push_back(st);
    }
    for (const zip_stat_t &st : stats) {
        QByteArray data(static_cast<qsizetype>(st.size), Qt::Uninitialized);
        std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> f(zip_fopen_index(z, st.index, 0), zip_fclose);
        char extra = 0;
        // A part that unpacks to more than it declares is refused as well.
        if (!f || (data.size() > 0 && zip_fread(f.get(), data.data(), data.size()) != data.size()) ||
            zip_fread(f.get(), &extra, 1) != 0)
            throw DocxError(QStringLiteral("Невозможно прочитать документ %1").arg(shown));
        const QString part = QString::fromUtf8(st.name);
        doc.d->order << part;
        doc.d->parts[part] = data;
    }
    package.reset();
    if (!doc.d->parts.contains(kDocumentPart))
        throw DocxError(QStringLiteral("Файл %1 не является документом .docx").arg(shown));
    doc.d->parse(shown);
    return doc;
}

int DocxDocument::blockCount() const
{
    return static_cast<int>(d->blocks().size());
}

QString DocxDocument::text() const
{
    return text(wholeBody());
}

QString DocxDocument::text(const Range &r) const
{
    const auto blocks = d->blocks();
    QStringList lines;
    for (int b = r.first; b < r.first + r.count && b < static_cast<int>(blocks.size()); ++b) {
        std::vector<pugi::xml_node> paras;
        collectParagraphs(blocks[b], paras);
        for (auto &p : paras)
            lines << ParagraphText(p).shown();
    }
    return lines.join('\n');
}

DocxDocument::Range DocxDocument::appendBody(const DocxDocument &other)
{
    Range r{blockCount(), 0};
    DocxIdSpace &ids = d->startCopy(*other.d);
    for (const pugi::xml_node &b : other.d->blocks()) {
        ids.renumber(d->appendBlock(b));
        ++r.count;
    }
    return r;
}

void DocxDocument::appendBodyBlocks(const DocxDocument &other)
{
    DocxIdSpace &ids = d->startCopy(*other.d);
    for (pugi::xml_node n : other.d->body().children())
        if (isBlock(n))
            ids.renumber(d->appendBlock(n));
}

void DocxDocument::clearBody()
{
    pugi::xml_node b = d->body();
    for (pugi::xml_node n = b.first_child(); n;) {
        pugi::xml_node next = n.next_sibling();
        if (n.type() != pugi::node_element || std::strcmp(n.name(), "w:sectPr") != 0)
            b.remove_child(n);
        n = next;
    }
}

int DocxDocument::count(const Range &r, const QString &find, const ReplaceOptions &opt) const
{
    if (find.isEmpty())
        return 0;
    const auto blocks = d->blocks();
    int n = 0;
    for (int b = r.first; b < r.first + r.count && b < static_cast<int>(blocks.size()); ++b) {
        std::vector<pugi::xml_node> paras;
        collectParagraphs(blocks[b], paras);
        for (auto &p : paras)
            n += replaceInParagraph(p, find, QString(), opt, true);
    }
    return n;
}

void DocxDocument::appendPageBreak()
{
    pugi::xml_node p = d->appendNewBlock("w:p");
    p.append_child("w:r").append_child("w:br").append_attribute("w:type") = "page";
}

void DocxDocument::appendParagraph(const QString &text, bool bold)
{
    pugi::xml_node p = d->appendNewBlock("w:p");
    pugi::xml_node r = p.append_child("w:r");
    if (bold)
        r.append_child("w:rPr").append_child("w:b");
    setNodeText(r.append_child("w:t"), text);
}

void DocxDocument::appendSpacer(bool pageBreak)
{
    pugi::xml_node p = d->appendNewBlock("w:p");
    pugi::xml_node ppr = p.append_child("w:pPr");
    pugi::xml_node spacing = ppr.append_child("w:spacing");
    spacing.append_attribute("w:before") = "0";
    spacing.append_attribute("w:after") = "0";
    spacing.append_attribute("w:line") = DocxSpacerTwips;
    spacing.append_attribute("w:lineRule") = "exact";
    ppr.append_child("w:rPr").append_child("w:sz").append_attribute("w:val") = "2";
    if (pageBreak) {
        pugi::xml_node r = p.append_child("w:r");
        r.append_child("w:rPr").append_child("w:sz").append_attribute("w:val") = "2";
        r.append_child("w:br").append_attribute("w:type") = "page";
    }
}

void DocxDocument::closeWithSpacer()
{
    for (;;) {
        const auto blocks = d->blocks();
        if (blocks.empty())
            break;
        const pugi::xml_node last = blocks.back();
        if (std::strcmp(last.name(), "w:p") != 0 || last.select_node(".//w:t") || last.select_node(".//w:drawing") ||
            last.select_node(".//w:pict") || last.select_node(".//w:br") || last.select_node(".//w:sectPr"))
            break;
        d->body().remove_child(last);
    }
    appendSpacer(false);
}

int DocxDocument::replace(const Range &r, const QString &find, const QString &value, const ReplaceOptions &opt)
{
    if (find.isEmpty())
        return 0;
    const auto blocks = d->blocks();
    int n = 0;
    for (int b = r.first; b < r.first + r.count && b < static_cast<int>(blocks.size()); ++b) {
        std::vector<pugi::xml_node> paras;
        collectParagraphs(blocks[b], paras);
        for (auto &p : paras)
            n += replaceInParagraph(p, find, value, opt);
    }
    return n;
}

pugi::xml_node DocxDocument::body() const
{
    return d->body();
}

namespace {

// Writes the package: the parts in their order, the main part from the
// source that mainSource makes.  Throws DocxError.
void writePackage(const QString &path, const QStringList &order, const QMap<QString, QByteArray> &parts,
                  const std::function<zip_source_t *(zip_t *)> &mainSource)
{
    int err = 0;
    const QByteArray name = QFile::encodeName(path);
    // libzip builds the package under a temporary name and renames it over
    // the path when it is complete.
    zip_t *z = zip_open(name.constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        throw DocxError(QStringLiteral("Невозможно создать файл %1").arg(QDir::toNativeSeparators(path)));
    for (const QString &part : order) {
        // The buffers stay alive until the package is closed.
        zip_source_t *src = nullptr;
        if (part == QLatin1String(kDocumentPart)) {
            src = mainSource(z);
        } else {
            const QByteArray &data = parts.constFind(part).value();
            src = zip_source_buffer(z, data.constData(), static_cast<size_t>(data.size()), 0);
        }
        if (!src || zip_file_add(z, part.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            if (src)
                zip_source_free(src);
            zip_discard(z);
            throw DocxError(QStringLiteral("Ошибка записи файла %1").arg(QDir::toNativeSeparators(path)));
        }
    }
    if (zip_close(z) != 0) {
        zip_error_t *e = zip_get_error(z);
        const int sys = zip_error_system_type(e) == ZIP_ET_SYS ? zip_error_code_system(e) : 0;
        const QString why = QString::fromUtf8(zip_strerror(z));
        zip_discard(z);
        throw DocxError(sys ? DocxWriteFailureText(path, sys)
                            : QStringLiteral("Ошибка записи файла %1: %2").arg(QDir::toNativeSeparators(path), why));
    }
}

// pugixml's output straight into the spool file.
struct FileXmlWriter : pugi::xml_writer {
    explicit FileXmlWriter(DocxSpool &f) : file(f) {}
    void write(const void *data, size_t size) override
    {
        file.write(static_cast<const char *>(data), size);
    }
    DocxSpool &file;
};

}  // namespace

void DocxDocument::save(const QString &path) const
{
    makeXmlSafe(d->doc);
    std::ostringstream xml;
    d->doc.save(xml, "", pugi::format_raw, pugi::encoding_utf8);
    const std::string main = xml.str();
    writePackage(path, d->order, d->partsToWrite(),
                 [&main](zip_t *z) { return zip_source_buffer(z, main.data(), main.size(), 0); });
}

// ------------------------------------------------------------ body writer

struct DocxBodyWriter::Impl {
    QString path;
    QStringList order;
    QMap<QString, QByteArray> parts;
    std::string tail;
    DocxSpool spool;
    bool finished = false;
    // The ids of the copies of the body written so far; the first copy keeps
    // the template's own.
    std::unique_ptr<DocxIdSpace> ids;
    int copies = 0;
    pugi::xml_document scratch;

    DocxIdSpace &startCopy(const DocxDocument &source)
    {
        ids->beginCopy(&source.d->parts, source.d->body(), copies++ == 0);
        return *ids;
    }
    void check() const
    {
        if (spool.failed())
            throw DocxError(DocxWriteFailureText(path, spool.error()));
    }
    void put(const std::string &text)
    {
        spool.write(text.data(), text.size());
        check();
    }
};

DocxBodyWriter::DocxBodyWriter(const DocxDocument &frame, const QString &path) : d(std::make_unique<Impl>())
{
    d->path = path;
    d->order = frame.d->order;
    d->parts = frame.d->parts;
    d->ids = std::make_unique<DocxIdSpace>(d->parts, frame.d->body());
    if (!d->order.contains(QLatin1String(kDocumentPart)))
        d->order << kDocumentPart;
    // The frame's main part without the body's blocks: the root with its
    // namespaces, whatever the root holds besides the body, and the body's
    // closing section; a marker stands where the blocks go.
    pugi::xml_document head;
    const pugi::xml_node root = frame.d->doc.child("w:document");
    pugi::xml_node newRoot = head.append_child("w:document");
    for (const pugi::xml_attribute a : root.attributes())
        newRoot.append_copy(a);
    for (const pugi::xml_node c : root.children()) {
        if (c == frame.d->body()) {
            pugi::xml_node b = newRoot.append_child("w:body");
            for (const pugi::xml_attribute a : c.attributes())
                b.append_copy(a);
            b.append_child(pugi::node_pi).set_name("qz-body");
            if (pugi::xml_node sect = DocxDocument::Impl::closingSection(c))
                b.append_copy(sect);
        } else {
            newRoot.append_copy(c);
        }
    }
    makeXmlSafe(head);
    std::ostringstream xml;
    head.save(xml, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    const std::string all = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)" + xml.str();
    const std::string marker = "<?qz-body?>";
    const size_t at = all.find(marker);
    if (at == std::string::npos)
        throw DocxError(QStringLiteral("Документ %1 не может быть записан").arg(QDir::toNativeSeparators(path)));
    d->tail = all.substr(at + marker.size());
    d->spool.open(path + ".body");
    try {
        d->check();
        d->put(all.substr(0, at));
    } catch (...) {
        d->spool.remove();
        throw;
    }
}

DocxBodyWriter::~DocxBodyWriter()
{
    d->spool.remove();
}

void DocxBodyWriter::appendBody(const DocxDocument &doc)
{
    FileXmlWriter out(d->spool);
    DocxIdSpace &ids = d->startCopy(doc);
    for (pugi::xml_node n : doc.d->body().children()) {
        if (!isBlock(n))
            continue;
        d->scratch.reset();
        pugi::xml_node copy = d->scratch.append_copy(n);
        ids.renumber(copy);
        makeXmlSafe(copy);
        copy.print(out, "", pugi::format_raw, pugi::encoding_utf8);
    }
    d->scratch.reset();
    d->check();
}

void DocxBodyWriter::appendPageBreak()
{
    d->put(R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)");
}

qint64 DocxBodyWriter::bodyBytes() const
{
    return d->spool.written();
}

void DocxBodyWriter::finish()
{
    if (d->finished)
        return;
    d->put(d->tail);
    d->spool.end();
    d->spool.close();
    d->check();
    // The notes and comments the copies took.
    d->ids->store(d->parts);
    SpoolSource source;
    zip_error_init(&source.error);
    source.file = QFile::encodeName(d->spool.fileName());
    source.size = static_cast<zip_uint64_t>(d->spool.written());
    source.compressedSize = static_cast<zip_uint64_t>(d->spool.compressed());
    source.crc = d->spool.crc();
    try {
        writePackage(d->path, d->order, d->parts,
                     [&source](zip_t *z) { return zip_source_function(z, &SpoolSource::call, &source); });
    } catch (...) {
        zip_error_fini(&source.error);
        throw;
    }
    zip_error_fini(&source.error);
    d->finished = true;
    d->spool.remove();
}

QString DocxXmlText(const QString &text)
{
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 ? (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE : (c != 0x9 && c != 0xA && c != 0xD))
            break;
    }
    if (i == text.size())
        return text;
    QString out = text.left(i);
    out.reserve(text.size());
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            out += text[++i];
            continue;
        }
        if (c >= 0x20 ? (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE : (c != 0x9 && c != 0xA && c != 0xD))
            continue;  // XML 1.0 cannot hold it: dropped
        out += text[i];
    }
    return out;
}

// ------------------------------------------------------------ copy plan

namespace {

// pugixml's output appended to a string.
struct StringXmlWriter : pugi::xml_writer {
    explicit StringXmlWriter(std::string &s) : out(s) {}
    void write(const void *data, size_t size) override { out.append(static_cast<const char *>(data), size); }
    std::string &out;
};

}  // namespace

struct DocxCopyPlan::Impl {
    // The body in order: text written once, or a block that holds a word
    // with the positions (among its paragraphs in document order) of the
    // paragraphs that do.
    struct Piece {
        std::string fixed;
        pugi::xml_node block;
        std::vector<size_t> paragraphs;
    };
    std::vector<Piece> pieces;
    const DocxDocument *templ = nullptr;
    DocxReplaceOptions opt;
    QList<bool> used;
    pugi::xml_document scratch;
};

DocxCopyPlan::DocxCopyPlan(const DocxDocument &templ, const QStringList &words, const DocxReplaceOptions &opt)
    : d(std::make_unique<Impl>())
{
    d->opt = opt;
    d->templ = &templ;
    for (int i = 0; i < words.size(); ++i)
        d->used << false;
    // Blocks with ids (drawings, bookmarks, notes...) are copied anew for
    // each copy as well: each copy gives them ids of its own.
    const QSet<QString> bookmarks = DocxIdSpace::BookmarkNames(templ.d->body());
    const Qt::CaseSensitivity cs = opt.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    std::vector<pugi::xml_node> paras;
    for (pugi::xml_node block : templ.d->body().children()) {
        if (!isBlock(block))
            continue;
        paras.clear();
        collectParagraphs(block, paras);
        Impl::Piece hot;
        for (size_t k = 0; k < paras.size(); ++k) {
            ParagraphText t(paras[k]);
            bool holds = false;
            for (int w = 0; w < words.size(); ++w) {
                if (words[w].isEmpty() || !t.contains(words[w], cs))
                    continue;
                holds = true;
                if (!d->used[w] && t.replace(words[w], QString(), opt, true) > 0)
                    d->used[w] = true;
            }
            if (holds)
                hot.paragraphs.push_back(k);
        }
        makeXmlSafe(block);
        if (!hot.paragraphs.empty() || DocxIdSpace::HoldsIds(block, bookmarks)) {
            hot.block = block;
            d->pieces.push_back(std::move(hot));
            continue;
        }
        if (d->pieces.empty() || d->pieces.back().block)
            d->pieces.emplace_back();
        StringXmlWriter out(d->pieces.back().fixed);
        // Without the paragraph ids, which would repeat in every copy.
        d->scratch.reset();
        pugi::xml_node copy = d->scratch.append_copy(block);
        DocxIdSpace::DropParagraphIds(copy);
        copy.print(out, "", pugi::format_raw, pugi::encoding_utf8);
        d->scratch.reset();
    }
}

DocxCopyPlan::~DocxCopyPlan() = default;

bool DocxCopyPlan::uses(int word) const
{
    return d->used.value(word);
}

void DocxCopyPlan::writeFilled(DocxBodyWriter &out, const QList<std::pair<QString, QString>> &replacements)
{
    FileXmlWriter writer(out.d->spool);
    DocxIdSpace &ids = out.d->startCopy(*d->templ);
    std::vector<pugi::xml_node> paras;
    for (const Impl::Piece &piece : d->pieces) {
        if (!piece.block) {
            out.d->spool.write(piece.fixed.data(), piece.fixed.size());
            out.d->check();
            continue;
        }
        d->scratch.reset();
        pugi::xml_node copy = d->scratch.append_copy(piece.block);
        paras.clear();
        collectParagraphs(copy, paras);
        for (size_t k : piece.paragraphs) {
            if (k >= paras.size())
                continue;
            ParagraphText t(paras[k]);
            bool changed = false;
            for (const auto &[find, value] : replacements)
                changed = t.replace(find, value, d->opt) > 0 || changed;
            if (changed)
                t.writeBack();
        }
        ids.renumber(copy);
        makeXmlSafe(copy);
        copy.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
        out.d->check();
    }
}

QString SystemErrorText(int err)
{
    switch (err) {
    case ENOSPC: return QStringLiteral("Нет места на диске");
    case EDQUOT: return QStringLiteral("Превышена дисковая квота");
    case EFBIG: return QStringLiteral("Файл больше, чем допускает диск");
    case EROFS: return QStringLiteral("Диск доступен только для чтения");
    case EACCES:
    case EPERM: return QStringLiteral("Нет прав на запись");
    case EIO: return QStringLiteral("Ошибка ввода-вывода диска");
    case ENOENT: return QStringLiteral("Папка не найдена");
    default: return QString::fromLocal8Bit(std::strerror(err));
    }
}

QString DocxWriteFailureText(const QString &path, int err)
{
    return QStringLiteral("Ошибка записи файла %1: %2 (папка %3)")
        .arg(QDir::toNativeSeparators(path), SystemErrorText(err),
             QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
}

QString DocxFailureText(const std::exception &e)
{
    if (const auto *d = dynamic_cast<const DocxError *>(&e))
        return d->message();
    if (dynamic_cast<const std::bad_alloc *>(&e))
        return QStringLiteral("Недостаточно памяти для формирования документа");
    return QStringLiteral("Не удалось сформировать документ: %1").arg(QString::fromLocal8Bit(e.what()));
}

QString NewPrivateDocumentPath(const QString &name, bool removedAtEnd)
{
    QTemporaryDir dir(QDir::tempPath() + "/qz-doc-XXXXXX");
    if (!dir.isValid())
        throw DocxError(QStringLiteral("Невозможно создать временную папку: %1").arg(dir.errorString()));
    dir.setAutoRemove(false);
    if (removedAtEnd)
        RememberPrivateFolder(dir.path());
    return dir.path() + "/" + name;
}
