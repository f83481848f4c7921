/*
 * Wraps libxml2 trees in a Document, which owns the tree, and Node handles, which only point into
 * it and must not be used once the tree is freed. Parsing turns away empty, oversized and
 * DOCTYPE-bearing input before libxml2 runs, and failures are reported through an error value and
 * text. Node methods accept a null node and give an empty result, so lookups can be chained. Text
 * crosses to and from libxml2 as UTF-8, its internal encoding.
 */
#include "platform/XmlDoc.h"

#include "platform/AtomicFile.h"

#include <QFile>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <mutex>

namespace Xml {

namespace {

xmlParserInputPtr denyExternalEntities(const char *, const char *, xmlParserCtxtPtr)
{
    // With a null answer libxml2 has no input for the entity, so neither a file nor a network
    // address is read for it.
    return nullptr;
}

// Keeps libxml2's general messages off stderr; parse takes its error text from the parser context
// instead.
void silentErrors(void *, const char *, ...) {}

const xmlChar *X(const char *s)
{
    return reinterpret_cast<const xmlChar *>(s);
}

QString fromXml(const xmlChar *s)
{
    return s ? QString::fromUtf8(reinterpret_cast<const char *>(s)) : QString();
}

// Copies the text and then frees the original, so it is only for strings libxml2 hands over to the
// caller. A name inside a node belongs to the tree and goes through fromXml.
QString takeXml(xmlChar *s)
{
    QString out = fromXml(s);
    xmlFree(s);
    return out;
}

bool hasDoctype(const QByteArray &bytes)
{
    // Only the prolog can hold a DOCTYPE; a cheap scan before the parser ever sees it.
    const qsizetype limit = qMin<qsizetype>(bytes.size(), 64 * 1024);
    const QByteArray head = bytes.left(limit);
    return head.contains("<!DOCTYPE") || head.contains("<!doctype") || head.contains("<!Doctype");
}

} // namespace

void initialise()
{
    // parse and create both call this, possibly from several threads; call_once makes later
    // callers wait until the first has finished the set-up.
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Texts labelled GB2312 often hold GBK-only characters; decode with the superset.
        xmlAddEncodingAlias("GB18030", "GB2312");
        xmlAddEncodingAlias("GB18030", "GBK");
        xmlSetExternalEntityLoader(denyExternalEntities);
        xmlSetGenericErrorFunc(nullptr, silentErrors);
    });
}

// Defined here because the header only forward-declares the libxml2 type.
void Document::Free::operator()(_xmlDoc *d) const
{
    xmlFreeDoc(d);
}

Document::Document() = default;
Document::~Document() = default;
// A move hands over the tree itself, so Nodes taken from the source stay valid. Move assignment
// frees the tree the target held before, which ends the Nodes pointing into that one.
Document::Document(Document &&) noexcept = default;
Document &Document::operator=(Document &&) noexcept = default;

Document Document::parse(const QByteArray &bytes, qsizetype maxSize)
{
    initialise();
    Document d;
    if (bytes.isEmpty()) {
        d.m_error = Error::Empty;
        d.m_errorText = QStringLiteral("empty document");
        return d;
    }
    if (bytes.size() > maxSize) {
        d.m_error = Error::TooLarge;
        d.m_errorText = QStringLiteral("document too large");
        return d;
    }
    if (hasDoctype(bytes)) {
        d.m_error = Error::HasDoctype;
        d.m_errorText = QStringLiteral("document type declarations are not accepted");
        return d;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        d.m_error = Error::Malformed;
        d.m_errorText = QStringLiteral("out of memory");
        return d;
    }
    // Without XML_PARSE_HUGE libxml2 gives up on a document past some tens of megabytes
    // (a long but valid download list). Lifting its limits is safe here: entities are never
    // substituted and documents with a DOCTYPE are refused, and the size is capped above.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    // Smaller documents keep libxml2's own limits, such as the one on nesting depth.
    if (bytes.size() > 8 * 1024 * 1024)
        options |= XML_PARSE_HUGE;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.constData(), int(bytes.size()), nullptr, nullptr, options);
    const bool wellFormed = ctxt->wellFormed != 0;
    xmlErrorPtr err = xmlCtxtGetLastError(ctxt);
    // The error belongs to the parser context, so its text is copied before the context is freed.
    const QString errText = err && err->message ? QString::fromUtf8(err->message).trimmed() : QString();
    xmlFreeParserCtxt(ctxt);
    if (!doc || !wellFormed) {
        if (doc)
            xmlFreeDoc(doc);
        d.m_error = Error::Malformed;
        d.m_errorText = errText.isEmpty() ? QStringLiteral("malformed document") : errText;
        return d;
    }
    // The byte scan misses a DOCTYPE written in UTF-16 or placed beyond the first 64 KB, so the
    // parsed tree is checked as well.
    if (doc->intSubset || doc->extSubset) {
        xmlFreeDoc(doc);
        d.m_error = Error::HasDoctype;
        d.m_errorText = QStringLiteral("document type declarations are not accepted");
        return d;
    }
    d.m_doc.reset(doc);
    // The tree stays in the Document in this case, so isNull() is false although error() is set.
    if (!xmlDocGetRootElement(doc)) {
        d.m_error = Error::NoRoot;
        d.m_errorText = QStringLiteral("no document element");
    }
    return d;
}

Document Document::parseFile(const QString &path, qsizetype maxSize)
{
    // One non-blocking open decides everything: a second look at the path (to choose the
    // error) would block on a named pipe put in the file's place.
    QByteArray bytes;
    const AtomicFile::ReadResult r = AtomicFile::readFile(path, bytes, maxSize);
    if (r == AtomicFile::ReadResult::Read)
        return parse(bytes, maxSize);
    Document d;
    switch (r) {
    case AtomicFile::ReadResult::TooLarge:
        d.m_error = Error::TooLarge;
        d.m_errorText = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxSize);
        break;
    case AtomicFile::ReadResult::NotAFile:
        d.m_error = Error::NotAFile;
        d.m_errorText = QStringLiteral("%1 is not a regular file").arg(path);
        break;
    case AtomicFile::ReadResult::Missing:
        d.m_error = Error::Missing;
        d.m_errorText = QStringLiteral("%1 does not exist").arg(path);
        break;
    default:
        d.m_error = Error::Io;
        d.m_errorText = QStringLiteral("cannot read %1").arg(path);
        break;
    }
    return d;
}

Document Document::create(const char *rootName)
{
    initialise();
    Document d;
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, X(rootName), nullptr);
    xmlDocSetRootElement(doc, root);
    d.m_doc.reset(doc);
    return d;
}

Node Document::root() const
{
    return Node(m_doc ? xmlDocGetRootElement(m_doc.get()) : nullptr);
}

QByteArray Document::toBytes(const char *encoding, bool indent) const
{
    if (!m_doc)
        return {};
    xmlChar *buf = nullptr;
    int size = 0;
    // For an encoding libxml2 does not know, buf stays null and size zero; the result is then
    // empty, which save takes as a failure.
    xmlDocDumpFormatMemoryEnc(m_doc.get(), &buf, &size, encoding, indent ? 1 : 0);
    QByteArray out(reinterpret_cast<const char *>(buf), size);
    xmlFree(buf);
    return out;
}

bool Document::save(const QString &path, const char *encoding, bool indent, QString *error) const
{
    const QByteArray bytes = toBytes(encoding, indent);
    // Stopping here keeps an existing file from being replaced by an empty one.
    if (bytes.isEmpty()) {
        if (error)
            *error = QStringLiteral("nothing to write");
        return false;
    }
    return AtomicFile::write(path, bytes, error);
}

QString Node::name() const
{
    return m_node ? fromXml(m_node->name) : QString();
}

// Text, blanks and comments between elements are nodes too and are skipped. Names compare without
// a declared namespace prefix, so an element a:item is found under item.
QList<Node> Node::children(const char *name) const
{
    QList<Node> out;
    if (!m_node)
        return out;
    for (xmlNodePtr c = m_node->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (name && xmlStrcmp(c->name, X(name)) != 0)
            continue;
        out.append(Node(c));
    }
    return out;
}

// Matches by the same rule as children, but stops at the first hit and builds no list.
Node Node::firstChild(const char *name) const
{
    if (!m_node)
        return Node();
    for (xmlNodePtr c = m_node->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && (!name || xmlStrcmp(c->name, X(name)) == 0))
            return Node(c);
    }
    return Node();
}

// A missing child needs no check, since firstChild then gives a null Node, whose text is empty.
QString Node::childText(const char *name) const
{
    return firstChild(name).text();
}

// Joins the text of the whole subtree in document order: x, then a child element holding y, then z
// gives xyz.
QString Node::text() const
{
    if (!m_node)
        return {};
    return takeXml(xmlNodeGetContent(m_node));
}

bool Node::hasAttribute(const char *name) const
{
    return m_node && xmlHasProp(m_node, X(name)) != nullptr;
}

// A missing attribute and one with an empty value both come out empty; hasAttribute tells them
// apart.
QString Node::attribute(const char *name) const
{
    if (!m_node)
        return {};
    xmlChar *v = xmlGetProp(m_node, X(name));
    return v ? takeXml(v) : QString();
}

// Attributes form a linked list in document order, so the walk ends at the one written last.
// Namespace declarations are kept elsewhere and do not count.
QString Node::lastAttributeName() const
{
    if (!m_node || !m_node->properties)
        return {};
    xmlAttrPtr a = m_node->properties;
    while (a->next)
        a = a->next;
    return fromXml(a->name);
}

QString Node::lastAttributeValue() const
{
    if (!m_node || !m_node->properties)
        return {};
    xmlAttrPtr a = m_node->properties;
    while (a->next)
        a = a->next;
    // The value is a list of nodes, which this call joins into one new string that takeXml frees.
    return takeXml(xmlNodeListGetString(m_node->doc, a->children, 1));
}

// The tree owns the new element, which goes after the existing children and inherits the parent's
// namespace.
Node Node::appendChild(const char *name)
{
    if (!m_node)
        return Node();
    return Node(xmlNewChild(m_node, nullptr, X(name), nullptr));
}

Node Node::appendTextChild(const char *name, const QString &text)
{
    if (!m_node)
        return Node();
    // xmlNewTextChild takes the text literally, whereas xmlNewChild would read an ampersand in it
    // as the start of an entity reference.
    return Node(xmlNewTextChild(m_node, nullptr, X(name), X(text.toUtf8().constData())));
}

// An existing attribute is changed in place and keeps its position; a new one goes to the end and
// becomes the one lastAttributeName reports.
void Node::setAttribute(const char *name, const QString &value)
{
    if (m_node)
        xmlSetProp(m_node, X(name), X(value.toUtf8().constData()));
}

void Node::setText(const QString &text)
{
    if (!m_node)
        return;
    // xmlNodeSetContent interprets entity references, so special characters are escaped first to
    // keep them literal. It also frees the former children, elements included, and Nodes pointing
    // to those must not be used afterwards.
    xmlChar *escaped = xmlEncodeSpecialChars(m_node->doc, X(text.toUtf8().constData()));
    xmlNodeSetContent(m_node, escaped);
    xmlFree(escaped);
}

} // namespace Xml
