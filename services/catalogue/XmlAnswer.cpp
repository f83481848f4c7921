#include "services/catalogue/XmlAnswer.h"

#include "services/catalogue/TextCodec.h"

#include <libxml/parser.h>
#include <libxml/xmlwriter.h>

#include <stdexcept>

namespace catalogue {

namespace {

const xmlChar *X(const std::string &s)
{
    return reinterpret_cast<const xmlChar *>(s.c_str());
}

const char *messageFor(int code)
{
    switch (code) {
    case 1:
        return "Object not found";
    case 10:
        return "Session Token invalid";
    case 20:
        return "User name or password empty";
    case 96:
        return "Invalid characters in title or description";
    case 99:
        return "User not logged in";
    case 105:
        return "Service currently unavailable";
    case 112:
        return "Method not found";
    case 125:
        return "Missing required argument";
    case 128:
        return "User disabled";
    default:
        return "Error";
    }
}

} // namespace

struct XmlAnswer::Impl {
    xmlBufferPtr buffer = nullptr;
    xmlTextWriterPtr writer = nullptr;
    bool finished = false;
    std::string result;
};

XmlAnswer::XmlAnswer(std::string_view root) : d(std::make_unique<Impl>())
{
    // libxml2 sets up its encoding table on first use without a lock; answers are written
    // on many server threads at once, so the first ones raced and crashed the service.
    // xmlInitParser does the set-up once under libxml2's own lock.
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
    // The default exact-size buffer reallocates and copies on every write, which makes
    // large answers quadratic; grow by doubling instead.
    d->buffer = xmlBufferCreateSize(16384);
    if (d->buffer)
        xmlBufferSetAllocationScheme(d->buffer, XML_BUFFER_ALLOC_DOUBLEIT);
    d->writer = d->buffer ? xmlNewTextWriterMemory(d->buffer, 0) : nullptr;
    if (!d->writer)
        throw std::runtime_error("cannot create XML writer");
    xmlTextWriterSetIndent(d->writer, 1);
    xmlTextWriterSetIndentString(d->writer, reinterpret_cast<const xmlChar *>("  "));
    xmlTextWriterStartDocument(d->writer, "1.0", "UTF-8", nullptr);
    begin(root);
}

XmlAnswer::~XmlAnswer()
{
    if (d->writer)
        xmlFreeTextWriter(d->writer);
    if (d->buffer)
        xmlBufferFree(d->buffer);
}

void XmlAnswer::begin(std::string_view element)
{
    xmlTextWriterStartElement(d->writer, X(std::string(element)));
}

void XmlAnswer::attribute(std::string_view name, std::string_view value)
{
    xmlTextWriterWriteAttribute(d->writer, X(std::string(name)), X(std::string(value)));
}

void XmlAnswer::end()
{
    xmlTextWriterEndElement(d->writer);
}

void XmlAnswer::field(std::string_view name, std::string_view text)
{
    const std::string n(name);
    xmlTextWriterStartElement(d->writer, X(n));
    // Writing an empty string keeps the element as <X></X> rather than <X/>; both read as "".
    xmlTextWriterWriteString(d->writer, X(std::string(text)));
    xmlTextWriterEndElement(d->writer);
}

void XmlAnswer::field(std::string_view name, long long value)
{
    field(name, std::to_string(value));
}

void XmlAnswer::emptyElement(std::string_view name,
                             const std::vector<std::pair<std::string, std::string>> &attributes)
{
    xmlTextWriterStartElement(d->writer, X(std::string(name)));
    for (const auto &[key, value] : attributes)
        xmlTextWriterWriteAttribute(d->writer, X(key), X(value));
    xmlTextWriterEndElement(d->writer);
}

std::string XmlAnswer::finish()
{
    if (!d->finished) {
        // Called once per answer; the text moves out to the caller.
        xmlTextWriterEndDocument(d->writer);
        xmlTextWriterFlush(d->writer);
        d->result.assign(reinterpret_cast<const char *>(xmlBufferContent(d->buffer)),
                         static_cast<size_t>(xmlBufferLength(d->buffer)));
        d->finished = true;
    }
    return std::move(d->result);
}

std::string errorAnswer(int code)
{
    XmlAnswer a;
    a.emptyElement("err", {{"code", std::to_string(code)}, {"msg", messageFor(code)}});
    return a.finish();
}

std::string errorDocument(int code)
{
    XmlAnswer a("err");
    a.attribute("code", std::to_string(code));
    a.attribute("msg", messageFor(code));
    return a.finish();
}

std::string encodeAnswer(std::string doc, AnswerEncoding encoding)
{
    if (encoding == AnswerEncoding::Utf8)
        return doc;
    for (const std::string declared : {"encoding=\"UTF-8\"", "encoding=\"utf-8\""})
        if (const auto at = doc.find(declared); at != std::string::npos && at < 64)
            doc.replace(at, declared.size(), "encoding=\"GB2312\"");
    return utf8ToGb18030(doc);
}

} // namespace catalogue
