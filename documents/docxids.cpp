#include "docxids.h"

#include "docx.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <array>
#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

namespace {

// The parts a copy may add to: the notes, the comments and the parts that
// extend the comments (replies and their state, durable ids).
enum Kind { Footnotes, Endnotes, Comments, CommentsEx, CommentsIds, CommentsExt, KindCount };
const char *const kRelType[KindCount] = {"footnotes",        "endnotes",    "comments",
                                         "commentsExtended", "commentsIds", "commentsExtensible"};
// The element of each part that carries an id of its own.
const char *const kEntry[KindCount] = {"w:footnote", "w:endnote", "w:comment", "w15:commentEx", "w16cid:commentId",
                                       "w16cex:commentExtensible"};

bool named(const pugi::xml_node &n, const char *name)
{
    return std::strcmp(n.name(), name) == 0;
}

const char *localName(const char *name)
{
    const char *c = std::strchr(name, ':');
    return c ? c + 1 : name;
}

QString attr(const pugi::xml_node &n, const char *name)
{
    return QString::fromUtf8(n.attribute(name).value());
}

void setAttr(pugi::xml_node n, const char *name, const QString &value)
{
    n.attribute(name).set_value(value.toUtf8().constData());
}

// The kind of a range mark: a range's start and end ("w:permStart" and
// "w:permEnd", "w:moveFromRangeStart" and "w:moveFromRangeEnd") are of one
// kind and share one id.
QString rangeKind(const char *name)
{
    QString kind = QString::fromUtf8(name);
    if (kind.endsWith(QLatin1String("Start")))
        kind.chop(5);
    else if (kind.endsWith(QLatin1String("End")))
        kind.chop(3);
    return kind;
}

// The marks that open a moved text's two places; one name pairs them.
bool moveStart(const pugi::xml_node &n)
{
    return named(n, "w:moveFromRangeStart") || named(n, "w:moveToRangeStart");
}

// An id as its number: "007", "+7" and "7" are one id, and a range's
// start and end that write it so are one range.  A text that is no number
// stays as it is.
QString idKey(const QString &id)
{
    bool ok = false;
    const qint64 n = id.trimmed().toLongLong(&ok);
    return ok ? QString::number(n) : id;
}

// The largest id the word processors take (they read ids as signed 32-bit
// numbers).
constexpr qint64 kLargestId = 2147483647;

// The numbers of one kind of id: those the document holds and those given
// so far.  A new one is one more than the largest; when that would pass
// the limit, the lowest number from the first one up that no id of the
// kind uses.
class IdNumbers {
public:
    explicit IdNumbers(qint64 start = 0, qint64 limit = kLargestId)
        : last_(start), first_(start + 1), free_(start + 1), limit_(limit)
    {
    }
    // A number the document holds; the count goes on from the largest.
    void use(qint64 n)
    {
        used_.insert(n);
        last_ = std::max(last_, n);
    }
    // A number that is taken without moving the count (an id that only
    // refers to one: a range's end, a note's reference).
    void reserve(qint64 n) { used_.insert(n); }
    qint64 next()
    {
        if (last_ < 0)
            last_ = 0;
        while (last_ < limit_)
            if (take(++last_))
                return last_;
        for (; free_ <= limit_; ++free_)
            if (take(free_))
                return free_++;
        throw DocxError(QStringLiteral("Документ не может быть составлен: все номера от %1 до %2 для его закладок, "
                                       "примечаний или рисунков уже заняты")
                            .arg(first_)
                            .arg(limit_));
    }

private:
    bool take(qint64 n)
    {
        if (used_.contains(n))
            return false;
        used_.insert(n);
        return true;
    }
    qint64 last_, first_, free_, limit_;
    QSet<qint64> used_;
};

bool load(pugi::xml_document &doc, const QByteArray &bytes)
{
    return doc.load_buffer(bytes.constData(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata);
}

// The package's parts that the main part relates to, by the last word of the
// relation's type.
QMultiHash<QString, QString> relatedParts(const QMap<QString, QByteArray> &parts)
{
    QMultiHash<QString, QString> out;
    pugi::xml_document rels;
    if (!load(rels, parts.value(QStringLiteral("word/_rels/document.xml.rels"))))
        return out;
    for (pugi::xml_node r : rels.child("Relationships").children("Relationship")) {
        if (QString::fromUtf8(r.attribute("TargetMode").value()).compare("External", Qt::CaseInsensitive) == 0)
            continue;
        const QString type = attr(r, "Type").section('/', -1);
        const QString target = attr(r, "Target");
        out.insert(type, target.startsWith('/') ? target.mid(1) : QDir::cleanPath("word/" + target));
    }
    return out;
}

// Field keywords: a field made of one of them is no reference to a
// bookmark of that name.
bool fieldKeyword(const QString &word)
{
    static const QSet<QString> words = {
        "PAGE",      "NUMPAGES", "DATE",     "TIME",     "MERGEFIELD", "SEQ",       "TOC",          "IF",
        "SET",       "ASK",      "FILLIN",   "QUOTE",    "AUTHOR",     "TITLE",     "FILENAME",     "DOCPROPERTY",
        "SECTION",   "SECTIONPAGES", "NUMWORDS", "EQ",   "PRINT",      "STYLEREF",  "LISTNUM",      "SYMBOL",
        "FORMTEXT",  "FORMCHECKBOX", "FORMDROPDOWN", "INCLUDEPICTURE", "INCLUDETEXT", "CREATEDATE", "SAVEDATE",
        "PRINTDATE", "USERNAME", "INDEX",    "XE",       "TC",         "TA",        "TOA",          "ADVANCE",
        "AUTONUM",   "AUTONUMLGL", "AUTONUMOUT", "BARCODE", "CITATION", "BIBLIOGRAPHY", "COMMENTS", "COMPARE",
        "DOCVARIABLE", "EDITTIME", "KEYWORDS", "LASTSAVEDBY", "LINK",  "MACROBUTTON", "MERGEREC",  "MERGESEQ",
        "NEXT",      "NEXTIF",   "NOTEREF",  "NUMCHARS", "PAGEREF",    "PRIVATE",   "REF",          "REVNUM",
        "SKIPIF",    "SUBJECT",  "TEMPLATE", "USERADDRESS", "USERINITIALS", "HYPERLINK", "GOTOBUTTON", "EMBED",
        "DDE",       "DDEAUTO",  "DATABASE", "GREETINGLINE", "ADDRESSBLOCK", "INFO", "SHAPE", "FORMULA"};
    return words.contains(word.toUpper());
}

}  // namespace

// A field's instruction with the bookmark it points at renamed: REF,
// PAGEREF, NOTEREF and GOTOBUTTON name it first, HYPERLINK after "\l", and
// a field of a bookmark's name alone shows that bookmark.  rename gives the
// new name, or "" for a name that is no bookmark of the copy.
static QString rewriteInstruction(const QString &instr, const std::function<QString(const QString &)> &rename)
{
    struct Token {
        qsizetype start, length;
        QString text;
    };
    std::vector<Token> tokens;
    for (qsizetype i = 0; i < instr.size();) {
        if (instr[i].isSpace()) {
            ++i;
            continue;
        }
        if (instr[i] == '"') {
            const qsizetype end = instr.indexOf('"', i + 1);
            const qsizetype stop = end < 0 ? instr.size() : end;
            tokens.push_back({i + 1, stop - i - 1, instr.mid(i + 1, stop - i - 1)});
            i = stop + 1;
            continue;
        }
        qsizetype j = i;
        while (j < instr.size() && !instr[j].isSpace() && instr[j] != '"')
            ++j;
        tokens.push_back({i, j - i, instr.mid(i, j - i)});
        i = j;
    }
    if (tokens.empty())
        return instr;
    const QString keyword = tokens[0].text.toUpper();
    size_t target = tokens.size();
    if (keyword == "REF" || keyword == "PAGEREF" || keyword == "NOTEREF" || keyword == "GOTOBUTTON")
        target = 1;
    else if (keyword == "HYPERLINK") {
        for (size_t k = 1; k + 1 < tokens.size(); ++k)
            if (tokens[k].text.compare("\\l", Qt::CaseInsensitive) == 0)
                target = k + 1;
    } else if (!keyword.startsWith('\\') && !keyword.startsWith('=') && !fieldKeyword(keyword))
        target = 0;
    if (target >= tokens.size())
        return instr;
    const QString renamed = rename(tokens[target].text);
    if (renamed.isEmpty())
        return instr;
    QString out = instr;
    out.replace(tokens[target].start, tokens[target].length, renamed);
    return out;
}

struct DocxIdSpace::Impl {
    // The receiving document's parts of each kind, and the source's.
    QString targetName[KindCount];
    pugi::xml_document target[KindCount];
    bool targetOk[KindCount] = {};
    bool changed[KindCount] = {};
    const QMap<QString, QByteArray> *sourceParts = nullptr;
    pugi::xml_document source[KindCount];
    QHash<QString, pugi::xml_node> sourceEntry[KindCount];  // by id (extensions: by paragraph or durable id)
    QSet<QString> sourceBookmarks;

    // The ids in use so far, by kind.  The numbers of the word processor's
    // shape and move names have at most nine digits (what is read back as
    // such a name); a paragraph's id is below 80000000 hex, a durable id
    // below 7FFFFFFF hex.
    IdNumbers lastDrawing, lastBookmark, lastTextbox, lastOther, lastSpid{1024, 999999999};
    IdNumbers lastNote[3];  // footnotes, endnotes, comments
    IdNumbers lastParaId{0, 0x7FFFFFFF}, lastDurable{0, 0x7FFFFFFE};
    QSet<QString> names;  // bookmark names in use, lower case
    QSet<QString> moveNames;  // names of moved texts in use
    IdNumbers lastMove{0, 999999999};
    int copies = 0;

    // The current copy.
    bool keep = true;
    QHash<QString, QString> drawing, vml, bookmark, bookmarkName, note[3], textbox, other, paraId, durable, move;

    void scan(pugi::xml_node root);
    QString next(IdNumbers &last) { return QString::number(last.next()); }
    QString nextHex(IdNumbers &last) { return QStringLiteral("%1").arg(last.next(), 8, 16, QChar('0')).toUpper(); }
    QString mapped(QHash<QString, QString> &map, const QString &old, IdNumbers &last)
    {
        auto it = map.constFind(old);
        if (it != map.constEnd())
            return it.value();
        return map[old] = next(last);
    }
    // A shape's name: one of the word processor's numbered forms
    // ("_x0000_s1026", "_x0000_i1025") takes a new number, any other name a
    // suffix.
    QString vmlName(const QString &old)
    {
        if (old.isEmpty())
            return old;
        auto it = vml.constFind(old);
        if (it != vml.constEnd())
            return it.value();
        if (spidNumber(old) >= 0)
            return vml[old] = old.left(8) + next(lastSpid);
        return vml[old] = old + QStringLiteral("_c%1").arg(copies);
    }
    static qint64 spidNumber(const QString &name)
    {
        static const QRegularExpression form(QStringLiteral("^_x0000_[si](\\d{1,9})$"));
        const QRegularExpressionMatch m = form.match(name);
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }
    // A moved text's name in the copy: the same for its two places, unique
    // in the document; the word processor's form ("move" and a number)
    // takes a new number, any other name a suffix.
    QString moveName(const QString &old)
    {
        if (old.isEmpty())
            return old;
        auto it = move.constFind(old);
        if (it != move.constEnd())
            return it.value();
        QString name;
        if (moveNumber(old) >= 0) {
            do
                name = QStringLiteral("move") + next(lastMove);
            while (moveNames.contains(name));
        } else {
            name = old + QStringLiteral("_%1").arg(copies);
            for (int k = 2; moveNames.contains(name); ++k)
                name = old + QStringLiteral("_%1_%2").arg(copies).arg(k);
        }
        moveNames.insert(name);
        return move[old] = name;
    }
    static qint64 moveNumber(const QString &name)
    {
        static const QRegularExpression form(QStringLiteral("^move(\\d{1,9})$"));
        const QRegularExpressionMatch m = form.match(name);
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }
    // The copy's name of a bookmark of the source, "" for another name.
    QString renamed(const QString &old)
    {
        const QString key = old.toLower();
        if (!sourceBookmarks.contains(key))
            return QString();
        auto it = bookmarkName.constFind(key);
        if (it != bookmarkName.constEnd())
            return it.value();
        // Names are at most 40 characters; a hidden bookmark's "_" stays first.
        QString suffix = QStringLiteral("_%1").arg(copies);
        QString name = old.left(40 - suffix.size()) + suffix;
        for (int k = 2; names.contains(name.toLower()); ++k) {
            suffix = QStringLiteral("_%1_%2").arg(copies).arg(k);
            name = old.left(40 - suffix.size()) + suffix;
        }
        names.insert(name.toLower());
        return bookmarkName[key] = name;
    }
    void loadSource(const QMap<QString, QByteArray> *parts, pugi::xml_node body);
    QString copyEntry(int kind, const QString &old);
    void renumberTree(pugi::xml_node root, bool inNote);
    void finishCopy();
};

void DocxIdSpace::Impl::scan(pugi::xml_node root)
{
    struct Walker : pugi::xml_tree_walker {
        Impl *d;
        void take(pugi::xml_node n)
        {
            if (n.type() != pugi::node_element)
                return;
            const char *name = n.name();
            const char *local = localName(name);
            auto number = [&n](const char *a) { return n.attribute(a).as_llong(); };
            if ((!std::strcmp(local, "docPr") || !std::strcmp(local, "cNvPr")) && n.attribute("id"))
                d->lastDrawing.use(number("id"));
            if (!std::strncmp(name, "v:", 2))
                for (const char *a : {"id", "o:spid"})
                    if (const qint64 spid = spidNumber(attr(n, a)); spid >= 0)
                        d->lastSpid.use(spid);
            if (moveStart(n)) {
                const QString move = attr(n, "w:name");
                d->moveNames.insert(move);
                if (const qint64 number = moveNumber(move); number >= 0)
                    d->lastMove.use(number);
            }
            // The ids that only refer to a bookmark, a note or a comment
            // keep their numbers from new ones.
            if (named(n, "w:bookmarkEnd"))
                d->lastBookmark.reserve(number("w:id"));
            else if (named(n, "w:footnoteReference"))
                d->lastNote[Footnotes].reserve(number("w:id"));
            else if (named(n, "w:endnoteReference"))
                d->lastNote[Endnotes].reserve(number("w:id"));
            else if (named(n, "w:commentRangeStart") || named(n, "w:commentRangeEnd") || named(n, "w:commentReference"))
                d->lastNote[Comments].reserve(number("w:id"));
            if (named(n, "w:bookmarkStart")) {
                d->lastBookmark.use(number("w:id"));
                d->names.insert(attr(n, "w:name").toLower());
            } else if (named(n, "w:footnote")) {
                d->lastNote[Footnotes].use(number("w:id"));
            } else if (named(n, "w:endnote")) {
                d->lastNote[Endnotes].use(number("w:id"));
            } else if (named(n, "w:comment")) {
                d->lastNote[Comments].use(number("w:id"));
            } else if (named(n, "wps:txbx") || named(n, "wps:linkedTxbx")) {
                d->lastTextbox.use(number("id"));
            } else if (named(n, "w:id") && named(n.parent(), "w:sdtPr")) {
                d->lastOther.use(number("w:val"));
            } else if (n.attribute("w:id") && !named(n, "w:bookmarkEnd")) {
                d->lastOther.use(number("w:id"));
            }
            for (pugi::xml_attribute a : n.attributes()) {
                const char *an = localName(a.name());
                if (!std::strcmp(an, "paraId") || !std::strcmp(an, "textId"))
                    d->lastParaId.use(std::strtoul(a.value(), nullptr, 16) & 0x7FFFFFFF);
                else if (!std::strcmp(an, "durableId"))
                    d->lastDurable.use(std::strtoul(a.value(), nullptr, 16) & 0x7FFFFFFF);
            }
        }
        bool for_each(pugi::xml_node &n) override
        {
            take(n);
            return true;
        }
    } w;
    w.d = this;
    w.take(root);
    root.traverse(w);
}

DocxIdSpace::DocxIdSpace(const QMap<QString, QByteArray> &parts, pugi::xml_node body) : d(std::make_unique<Impl>())
{
    const QMultiHash<QString, QString> related = relatedParts(parts);
    for (int k = 0; k < KindCount; ++k) {
        d->targetName[k] = related.value(QString::fromLatin1(kRelType[k]));
        if (!d->targetName[k].isEmpty() && parts.contains(d->targetName[k]))
            d->targetOk[k] = load(d->target[k], parts.value(d->targetName[k]));
        if (d->targetOk[k])
            d->scan(d->target[k].document_element());
    }
    // Drawings and bookmarks of the headers and footers count as well.
    for (const char *type : {"header", "footer"})
        for (const QString &name : related.values(QString::fromLatin1(type))) {
            pugi::xml_document part;
            if (load(part, parts.value(name)))
                d->scan(part.document_element());
        }
    d->scan(body);
}

DocxIdSpace::~DocxIdSpace() = default;

QSet<QString> DocxIdSpace::BookmarkNames(pugi::xml_node body)
{
    QSet<QString> out;
    for (pugi::xpath_node x : body.select_nodes(".//w:bookmarkStart"))
        out.insert(attr(x.node(), "w:name").toLower());
    if (named(body, "w:bookmarkStart"))
        out.insert(attr(body, "w:name").toLower());
    return out;
}

bool DocxIdSpace::HoldsIds(pugi::xml_node block, const QSet<QString> &bookmarks)
{
    struct Walker : pugi::xml_tree_walker {
        const QSet<QString> *bookmarks = nullptr;
        bool found = false;
        bool holds(pugi::xml_node n)
        {
            if (n.type() != pugi::node_element)
                return false;
            const char *name = n.name();
            const char *local = localName(name);
            if (n.attribute("w:id") || n.attribute("o:spid") || named(n, "wps:txbx") || named(n, "wps:linkedTxbx"))
                return true;
            if ((!std::strcmp(local, "docPr") || !std::strcmp(local, "cNvPr")) && n.attribute("id"))
                return true;
            if (!std::strncmp(name, "v:", 2) && std::strcmp(name, "v:shapetype") != 0 && n.attribute("id"))
                return true;
            if (named(n, "w:id") && named(n.parent(), "w:sdtPr"))
                return true;
            if (bookmarks->isEmpty())
                return false;
            if (named(n, "w:hyperlink") && bookmarks->contains(attr(n, "w:anchor").toLower()))
                return true;
            return named(n, "w:instrText") || named(n, "w:fldSimple");
        }
        bool for_each(pugi::xml_node &n) override
        {
            found = holds(n);
            return !found;
        }
    } w;
    w.bookmarks = &bookmarks;
    if (w.holds(block))
        return true;
    block.traverse(w);
    return w.found;
}

void DocxIdSpace::DropParagraphIds(pugi::xml_node block)
{
    struct Walker : pugi::xml_tree_walker {
        static void drop(pugi::xml_node n)
        {
            if (n.type() != pugi::node_element)
                return;
            for (const char *a : {"w14:paraId", "w14:textId", "wp14:anchorId", "wp14:editId"})
                n.remove_attribute(a);
        }
        bool for_each(pugi::xml_node &n) override
        {
            drop(n);
            return true;
        }
    } w;
    Walker::drop(block);
    block.traverse(w);
}

void DocxIdSpace::Impl::loadSource(const QMap<QString, QByteArray> *parts, pugi::xml_node body)
{
    if (parts == sourceParts)
        return;
    sourceParts = parts;
    sourceBookmarks = DocxIdSpace::BookmarkNames(body);
    const QMultiHash<QString, QString> related = relatedParts(*parts);
    for (int k = 0; k < KindCount; ++k) {
        source[k].reset();
        sourceEntry[k].clear();
        const QString name = related.value(QString::fromLatin1(kRelType[k]));
        if (name.isEmpty() || !parts->contains(name) || !load(source[k], parts->value(name)))
            continue;
        const char *key = k == CommentsEx    ? "w15:paraId"
                          : k == CommentsIds ? "w16cid:paraId"
                          : k == CommentsExt ? "w16cex:durableId"
                                             : "w:id";
        for (pugi::xml_node e : source[k].document_element().children(kEntry[k]))
            sourceEntry[k].insert(k <= Comments ? idKey(attr(e, key)) : attr(e, key), e);
        if (k <= Comments)
            sourceBookmarks.unite(DocxIdSpace::BookmarkNames(source[k].document_element()));
    }
}

// The copy's own entry (a note, a comment) for the source's entry old; the
// old id when the source has none or the document has no such part.
QString DocxIdSpace::Impl::copyEntry(int kind, const QString &old)
{
    const QString key = idKey(old);
    auto it = note[kind].constFind(key);
    if (it != note[kind].constEnd())
        return it.value();
    const pugi::xml_node from = sourceEntry[kind].value(key);
    if (!from || !targetOk[kind])
        return old;
    const QString id = next(lastNote[kind]);
    note[kind][key] = id;
    pugi::xml_node copy = target[kind].document_element().append_copy(from);
    setAttr(copy, "w:id", id);
    changed[kind] = true;
    renumberTree(copy, true);
    return id;
}

void DocxIdSpace::Impl::renumberTree(pugi::xml_node root, bool inNote)
{
    struct Field {
        std::vector<pugi::xml_node> code;
        bool done = false;
    };
    struct Walker : pugi::xml_tree_walker {
        Impl *d;
        bool inNote;
        std::vector<Field> fields;
        std::function<QString(const QString &)> rename;

        void finish(Field &f)
        {
            if (f.done || f.code.empty())
                return;
            f.done = true;
            QString instr;
            for (const pugi::xml_node &t : f.code)
                instr += QString::fromUtf8(t.text().get());
            const QString out = rewriteInstruction(instr, rename);
            if (out == instr)
                return;
            f.code[0].text().set(out.toUtf8().constData());
            for (size_t k = 1; k < f.code.size(); ++k)
                f.code[k].text().set("");
        }
        void take(pugi::xml_node n)
        {
            if (n.type() != pugi::node_element)
                return;
            const char *name = n.name();
            const char *local = localName(name);
            if ((!std::strcmp(local, "docPr") || !std::strcmp(local, "cNvPr")) && n.attribute("id"))
                setAttr(n, "id", d->mapped(d->drawing, attr(n, "id"), d->lastDrawing));
            if (!std::strncmp(name, "v:", 2) && std::strcmp(name, "v:shapetype") != 0) {
                if (n.attribute("id"))
                    setAttr(n, "id", d->vmlName(attr(n, "id")));
                if (n.attribute("o:spid"))
                    setAttr(n, "o:spid", d->vmlName(attr(n, "o:spid")));
            }
            if (named(n, "o:OLEObject") && n.attribute("ShapeID"))
                setAttr(n, "ShapeID", d->vmlName(attr(n, "ShapeID")));
            if (named(n, "w:bookmarkStart") || named(n, "w:bookmarkEnd")) {
                setAttr(n, "w:id", d->mapped(d->bookmark, idKey(attr(n, "w:id")), d->lastBookmark));
                if (n.attribute("w:name")) {
                    const QString name2 = d->renamed(attr(n, "w:name"));
                    if (!name2.isEmpty())
                        setAttr(n, "w:name", name2);
                }
            } else if (named(n, "w:commentRangeStart") || named(n, "w:commentRangeEnd") ||
                       named(n, "w:commentReference")) {
                setAttr(n, "w:id", d->copyEntry(Comments, attr(n, "w:id")));
            } else if (named(n, "w:footnoteReference")) {
                setAttr(n, "w:id", d->copyEntry(Footnotes, attr(n, "w:id")));
            } else if (named(n, "w:endnoteReference")) {
                setAttr(n, "w:id", d->copyEntry(Endnotes, attr(n, "w:id")));
            } else if (named(n, "wps:txbx") || named(n, "wps:linkedTxbx")) {
                if (n.attribute("id"))
                    setAttr(n, "id", d->mapped(d->textbox, idKey(attr(n, "id")), d->lastTextbox));
            } else if (named(n, "w:id") && named(n.parent(), "w:sdtPr")) {
                setAttr(n, "w:val", d->mapped(d->other, "sdt " + attr(n, "w:val"), d->lastOther));
            } else if (n.attribute("w:id")) {
                // Revisions, permission ranges, moves and the like; a
                // range's start and end keep one id.
                setAttr(n, "w:id", d->mapped(d->other, rangeKind(name) + ' ' + idKey(attr(n, "w:id")), d->lastOther));
                if (moveStart(n) && n.attribute("w:name"))
                    setAttr(n, "w:name", d->moveName(attr(n, "w:name")));
            }
            if (named(n, "w:hyperlink") && n.attribute("w:anchor")) {
                const QString to = d->renamed(attr(n, "w:anchor"));
                if (!to.isEmpty())
                    setAttr(n, "w:anchor", to);
            }
            if (named(n, "w:fldSimple")) {
                const QString instr = attr(n, "w:instr");
                const QString out = rewriteInstruction(instr, rename);
                if (out != instr)
                    setAttr(n, "w:instr", out);
            }
            if (named(n, "w:fldChar")) {
                const char *type = n.attribute("w:fldCharType").value();
                if (!std::strcmp(type, "begin")) {
                    fields.emplace_back();
                } else if (!fields.empty()) {
                    finish(fields.back());
                    if (!std::strcmp(type, "end"))
                        fields.pop_back();
                }
            } else if (named(n, "w:instrText")) {
                if (!fields.empty() && !fields.back().done) {
                    fields.back().code.push_back(n);
                } else {
                    Field alone;  // a field begun before this block
                    alone.code.push_back(n);
                    finish(alone);
                }
            }
            // Paragraph ids: dropped from the body's copies (a word
            // processor renews them); in notes and comments new ones, which
            // the comments' extensions refer to.
            for (const char *a : {"wp14:anchorId", "wp14:editId", "w14:textId"})
                n.remove_attribute(a);
            if (pugi::xml_attribute p = n.attribute("w14:paraId")) {
                if (inNote) {
                    const QString old = QString::fromUtf8(p.value());
                    auto it = d->paraId.constFind(old);
                    const QString now = it != d->paraId.constEnd() ? it.value()
                                                                   : (d->paraId[old] = d->nextHex(d->lastParaId));
                    p.set_value(now.toUtf8().constData());
                } else {
                    n.remove_attribute(p);
                }
            }
        }
        bool for_each(pugi::xml_node &n) override
        {
            take(n);
            return true;
        }
    } w;
    w.d = this;
    w.inNote = inNote;
    w.rename = [this](const QString &name) { return renamed(name); };
    if (!inNote)
        w.take(root);
    root.traverse(w);
    for (Field &f : w.fields)
        w.finish(f);
}

// The comments copied by the copy keep their replies and states: the
// entries of the comments' extensions for their paragraphs are copied with
// the paragraphs' new ids.
void DocxIdSpace::Impl::finishCopy()
{
    if (keep || paraId.isEmpty())
        return;
    if (targetOk[CommentsEx])
        for (auto it = paraId.constBegin(); it != paraId.constEnd(); ++it) {
            const pugi::xml_node from = sourceEntry[CommentsEx].value(it.key());
            if (!from)
                continue;
            pugi::xml_node c = target[CommentsEx].document_element().append_copy(from);
            setAttr(c, "w15:paraId", it.value());
            const QString parent = attr(c, "w15:paraIdParent");
            if (!parent.isEmpty() && paraId.contains(parent))
                setAttr(c, "w15:paraIdParent", paraId.value(parent));
            changed[CommentsEx] = true;
        }
    if (targetOk[CommentsIds])
        for (auto it = paraId.constBegin(); it != paraId.constEnd(); ++it) {
            const pugi::xml_node from = sourceEntry[CommentsIds].value(it.key());
            if (!from)
                continue;
            pugi::xml_node c = target[CommentsIds].document_element().append_copy(from);
            setAttr(c, "w16cid:paraId", it.value());
            const QString old = attr(c, "w16cid:durableId");
            const QString now = durable[old] = nextHex(lastDurable);
            setAttr(c, "w16cid:durableId", now);
            changed[CommentsIds] = true;
        }
    if (targetOk[CommentsExt])
        for (auto it = durable.constBegin(); it != durable.constEnd(); ++it) {
            const pugi::xml_node from = sourceEntry[CommentsExt].value(it.key());
            if (!from)
                continue;
            pugi::xml_node c = target[CommentsExt].document_element().append_copy(from);
            setAttr(c, "w16cex:durableId", it.value());
            changed[CommentsExt] = true;
        }
    paraId.clear();
    durable.clear();
}

void DocxIdSpace::beginCopy(const QMap<QString, QByteArray> *sourceParts, pugi::xml_node sourceBody, bool keep)
{
    d->finishCopy();
    d->keep = keep;
    for (auto *m : {&d->drawing, &d->vml, &d->bookmark, &d->bookmarkName, &d->note[0], &d->note[1], &d->note[2],
                    &d->textbox, &d->other, &d->paraId, &d->durable, &d->move})
        m->clear();
    if (keep)
        return;
    ++d->copies;
    d->loadSource(sourceParts, sourceBody);
}

void DocxIdSpace::renumber(pugi::xml_node block)
{
    if (d->keep) {
        DropParagraphIds(block);
        return;
    }
    d->renumberTree(block, false);
}

void DocxIdSpace::store(QMap<QString, QByteArray> &parts)
{
    d->finishCopy();
    for (int k = 0; k < KindCount; ++k) {
        if (!d->changed[k])
            continue;
        std::ostringstream xml;
        d->target[k].save(xml, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        parts[d->targetName[k]] =
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)" + QByteArray::fromStdString(xml.str());
    }
}
