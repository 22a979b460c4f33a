#include "docx.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <pugixml.hpp>
#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace {

const char *kDocumentPart = "word/document.xml";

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

bool isBlock(const pugi::xml_node &n)
{
    return n.type() == pugi::node_element && std::strcmp(n.name(), "w:sectPr") != 0;
}

QString nodeText(const pugi::xml_node &t)
{
    return QString::fromUtf8(t.text().get());
}

void setNodeText(pugi::xml_node t, const QString &s)
{
    t.text().set(s.toUtf8().constData());
    if (!t.attribute("xml:space"))
        t.append_attribute("xml:space") = "preserve";
}

// The nearest paragraph that holds the node.
pugi::xml_node owningParagraph(pugi::xml_node n)
{
    for (n = n.parent(); n; n = n.parent())
        if (std::strcmp(n.name(), "w:p") == 0)
            return n;
    return {};
}

void collectParagraphs(pugi::xml_node n, std::vector<pugi::xml_node> &out)
{
    if (n.type() != pugi::node_element)
        return;
    if (std::strcmp(n.name(), "w:p") == 0)
        out.push_back(n);
    for (pugi::xml_node c : n.children())
        collectParagraphs(c, out);
}

bool wordChar(QChar c)
{
    return c.isLetterOrNumber() || c == '_';
}

// Replaces in one paragraph; the text nodes are the paragraph's own.
int replaceInParagraph(pugi::xml_node p, const QString &find, const QString &value,
                       const DocxDocument::ReplaceOptions &opt)
{
    std::vector<pugi::xml_node> nodes;
    for (pugi::xpath_node x : p.select_nodes(".//w:t"))
        if (owningParagraph(x.node()) == p)
            nodes.push_back(x.node());
    if (nodes.empty())
        return 0;
    std::vector<QString> texts;
    texts.reserve(nodes.size());
    for (auto &n : nodes)
        texts.push_back(nodeText(n));
    const Qt::CaseSensitivity cs = opt.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    int replaced = 0;
    qsizetype from = 0;
    for (;;) {
        QString full;
        for (const QString &t : texts)
            full += t;
        qsizetype at = full.indexOf(find, from, cs);
        while (at >= 0 && opt.wholeWord &&
               ((at > 0 && wordChar(full[at - 1])) ||
                (at + find.size() < full.size() && wordChar(full[at + find.size()]))))
            at = full.indexOf(find, at + 1, cs);
        if (at < 0)
            break;
        const qsizetype end = at + find.size();
        // The node where the match starts, and where it ends.
        size_t i = 0, j = 0;
        qsizetype startOff = 0, endOff = 0, pos = 0;
        bool startFound = false;
        for (size_t k = 0; k < texts.size(); ++k) {
            const qsizetype len = texts[k].size();
            if (!startFound && at < pos + len) {
                i = k;
                startOff = at - pos;
                startFound = true;
            }
            if (startFound && end <= pos + len) {
                j = k;
                endOff = end - pos;
                break;
            }
            pos += len;
        }
        if (i == j) {
            texts[i] = texts[i].left(startOff) + value + texts[i].mid(endOff);
        } else {
            texts[i] = texts[i].left(startOff) + value;
            for (size_t k = i + 1; k < j; ++k)
                texts[k].clear();
            texts[j] = texts[j].mid(endOff);
            for (size_t k = i + 1; k <= j; ++k)
                setNodeText(nodes[k], texts[k]);
        }
        setNodeText(nodes[i], texts[i]);
        ++replaced;
        from = at + value.size();  // on after the inserted value
    }
    // Line breaks of the values become breaks inside their run.
    for (size_t k = 0; replaced > 0 && k < nodes.size(); ++k) {
        if (!texts[k].contains('\n'))
            continue;
        const QStringList lines = texts[k].split('\n');
        pugi::xml_node run = nodes[k].parent();
        setNodeText(nodes[k], lines[0]);
        pugi::xml_node after = nodes[k];
        for (qsizetype l = 1; l < lines.size(); ++l) {
            after = run.insert_child_after("w:br", after);
            after = run.insert_child_after("w:t", after);
            setNodeText(after, lines[l]);
        }
    }
    return replaced;
}

}  // namespace

struct DocxDocument::Impl {
    QStringList order;
    QMap<QString, QByteArray> parts;
    pugi::xml_document doc;

    void parse()
    {
        const QByteArray xml = parts.value(kDocumentPart);
        const pugi::xml_parse_result r =
            doc.load_buffer(xml.constData(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);
        if (!r || !doc.child("w:document").child("w:body"))
            throw DocxError(QStringLiteral("Документ повреждён: %1").arg(QString::fromUtf8(r.description())));
    }
    pugi::xml_node body() const { return doc.child("w:document").child("w:body"); }
    std::vector<pugi::xml_node> blocks() const
    {
        std::vector<pugi::xml_node> out;
        for (pugi::xml_node n : body().children())
            if (isBlock(n))
                out.push_back(n);
        return out;
    }
    pugi::xml_node appendBlock(const pugi::xml_node &copyOf)
    {
        pugi::xml_node b = body();
        pugi::xml_node sect = b.child("w:sectPr");
        return sect ? b.insert_copy_before(copyOf, sect) : b.append_copy(copyOf);
    }
    pugi::xml_node appendNewBlock(const char *name)
    {
        pugi::xml_node b = body();
        pugi::xml_node sect = b.child("w:sectPr");
        return sect ? b.insert_child_before(name, sect) : b.append_child(name);
    }
};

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
    doc.d->parse();
    // The empty paragraph goes: generated documents start with their first
    // block.
    doc.d->body().remove_child(doc.d->body().child("w:p"));
    return doc;
}

DocxDocument DocxDocument::open(const QString &path)
{
    int err = 0;
    const QByteArray name = QFile::encodeName(path);
    zip_t *z = zip_open(name.constData(), ZIP_RDONLY, &err);
    if (!z)
        throw DocxError(QStringLiteral("Невозможно открыть документ %1").arg(QDir::toNativeSeparators(path)));
    DocxDocument doc;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            continue;
        QByteArray data;
        if (st.valid & ZIP_STAT_SIZE)
            data.resize(static_cast<qsizetype>(st.size));
        zip_file_t *f = zip_fopen_index(z, i, 0);
        if (!f || (data.size() > 0 && zip_fread(f, data.data(), data.size()) != data.size())) {
            if (f)
                zip_fclose(f);
            zip_discard(z);
            throw DocxError(QStringLiteral("Невозможно прочитать документ %1").arg(QDir::toNativeSeparators(path)));
        }
        zip_fclose(f);
        const QString part = QString::fromUtf8(st.name);
        doc.d->order << part;
        doc.d->parts[part] = data;
    }
    zip_discard(z);
    if (!doc.d->parts.contains(kDocumentPart))
        throw DocxError(QStringLiteral("Файл %1 не является документом .docx").arg(QDir::toNativeSeparators(path)));
    doc.d->parse();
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
        for (auto &p : paras) {
            QString line;
            for (pugi::xpath_node x : p.select_nodes(".//w:t"))
                if (owningParagraph(x.node()) == p)
                    line += nodeText(x.node());
            lines << line;
        }
    }
    return lines.join('\n');
}

DocxDocument::Range DocxDocument::appendBody(const DocxDocument &other)
{
    Range r{blockCount(), 0};
    for (const pugi::xml_node &b : other.d->blocks()) {
        d->appendBlock(b);
        ++r.count;
    }
    return r;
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

void DocxDocument::save(const QString &path) const
{
    std::ostringstream xml;
    d->doc.save(xml, "", pugi::format_raw, pugi::encoding_utf8);
    const std::string main = xml.str();
    int err = 0;
    const QByteArray name = QFile::encodeName(path);
    // libzip builds the package under a temporary name and renames it over
    // the path when it is complete.
    zip_t *z = zip_open(name.constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        throw DocxError(QStringLiteral("Невозможно создать файл %1").arg(QDir::toNativeSeparators(path)));
    for (const QString &part : d->order) {
        // The buffers stay alive until the package is closed.
        const char *bytes = main.data();
        size_t size = main.size();
        if (part != QLatin1String(kDocumentPart)) {
            const QByteArray &data = d->parts.constFind(part).value();
            bytes = data.constData();
            size = static_cast<size_t>(data.size());
        }
        zip_source_t *src = zip_source_buffer(z, bytes, size, 0);
        if (!src || zip_file_add(z, part.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            if (src)
                zip_source_free(src);
            zip_discard(z);
            throw DocxError(QStringLiteral("Ошибка записи файла %1").arg(QDir::toNativeSeparators(path)));
        }
    }
    if (zip_close(z) != 0) {
        const QString why = QString::fromUtf8(zip_strerror(z));
        zip_discard(z);
        throw DocxError(QStringLiteral("Ошибка записи файла %1: %2").arg(QDir::toNativeSeparators(path), why));
    }
}

QString NewPrivateDocumentPath(const QString &name)
{
    QTemporaryDir dir(QDir::tempPath() + "/qz-doc-XXXXXX");
    if (!dir.isValid())
        throw DocxError(QStringLiteral("Невозможно создать временную папку: %1").arg(dir.errorString()));
    dir.setAutoRemove(false);
    return dir.path() + "/" + name;
}
