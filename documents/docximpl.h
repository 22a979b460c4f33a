// The insides of the document layer that its sources share (not for use
// outside documents/docx*.cpp).
#pragma once

#include "docx.h"
#include "docxids.h"

#include <pugixml.hpp>

#include <cstring>
#include <memory>
#include <vector>

namespace docximpl {

// A block of the body: any element but the closing section properties.
inline bool isBlock(const pugi::xml_node &n)
{
    return n.type() == pugi::node_element && std::strcmp(n.name(), "w:sectPr") != 0;
}

inline QString nodeText(const pugi::xml_node &t)
{
    return QString::fromUtf8(t.text().get());
}

inline void setNodeText(pugi::xml_node t, const QString &s)
{
    t.text().set(DocxXmlText(s).toUtf8().constData());
    if (!t.attribute("xml:space"))
        t.append_attribute("xml:space") = "preserve";
}

}  // namespace docximpl

struct DocxDocument::Impl {
    QStringList order;
    QMap<QString, QByteArray> parts;
    pugi::xml_document doc;
    // The ids of the copies appended to the body (made with the first one).
    std::unique_ptr<DocxIdSpace> ids;

    // Parses the main part; shown names the file in a message.
    void parse(const QString &shown);
    pugi::xml_node body() const { return doc.child("w:document").child("w:body"); }
    std::vector<pugi::xml_node> blocks() const
    {
        std::vector<pugi::xml_node> out;
        for (pugi::xml_node n : body().children())
            if (docximpl::isBlock(n))
                out.push_back(n);
        return out;
    }
    // The body's closing section properties (its last child), if any.
    static pugi::xml_node closingSection(const pugi::xml_node &b)
    {
        pugi::xml_node last = b.last_child();
        while (last && last.type() != pugi::node_element)
            last = last.previous_sibling();
        return last && std::strcmp(last.name(), "w:sectPr") == 0 ? last : pugi::xml_node();
    }
    pugi::xml_node appendBlock(const pugi::xml_node &copyOf)
    {
        pugi::xml_node b = body();
        pugi::xml_node sect = closingSection(b);
        return sect ? b.insert_copy_before(copyOf, sect) : b.append_copy(copyOf);
    }
    pugi::xml_node appendNewBlock(const char *name)
    {
        pugi::xml_node b = body();
        pugi::xml_node sect = closingSection(b);
        return sect ? b.insert_child_before(name, sect) : b.append_child(name);
    }
    // Starts a copy of the source's body among the document's blocks: the
    // copy's blocks then go through ids().renumber.
    DocxIdSpace &startCopy(const DocxDocument::Impl &source)
    {
        if (!ids)
            ids = std::make_unique<DocxIdSpace>(parts, body());
        ids->beginCopy(&source.parts, source.body(), false);
        return *ids;
    }
    // The parts to write: the notes and comments the copies added included.
    QMap<QString, QByteArray> partsToWrite() const
    {
        QMap<QString, QByteArray> out = parts;
        if (ids)
            ids->store(out);
        return out;
    }
};
