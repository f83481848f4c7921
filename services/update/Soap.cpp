/*
 * Reads the one SOAP request the update service understands and builds its answers. A request is
 * checked from the outside in, envelope, operation, then namespace, and the first mismatch yields
 * a refused call with a reason instead of the parameters. Answers and faults share one envelope
 * builder, which hands back the body for the caller to fill before the document is turned into
 * bytes.
 */
#include "services/update/Soap.h"

#include "platform/XmlDoc.h"

#include <libxml/tree.h>

namespace update {

namespace {

const QString EnvelopeNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");

// Reads the namespace from the underlying libxml2 node; a null node or one without a namespace
// gives an empty string.
QString nsOf(const Xml::Node &n)
{
    const xmlNs *ns = n.raw() ? n.raw()->ns : nullptr;
    return ns && ns->href ? QString::fromUtf8(reinterpret_cast<const char *>(ns->href)) : QString();
}

SoapCall refuse(const QString &why)
{
    SoapCall c;
    c.error = why;
    return c;
}

Xml::Document envelope(Xml::Node &body)
{
    Xml::Document doc = Xml::Document::create("soapenv:Envelope");
    Xml::Node root = doc.root();
    // Declares the prefixes that element and attribute names here and in the callers use; a
    // receiver would reject the envelope if one were unbound.
    root.setAttribute("xmlns:soapenv", EnvelopeNs);
    root.setAttribute("xmlns:xsd", QStringLiteral("http://www.w3.org/2001/XMLSchema"));
    root.setAttribute("xmlns:xsi", QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"));
    body = root.appendChild("soapenv:Body");
    return doc;
}

} // namespace

SoapCall readCall(const QByteArray &body, const QString &ns)
{
    const Xml::Document doc = Xml::Document::parse(body, 1024 * 1024);
    if (doc.isNull() || doc.root().isNull())
        return refuse(QStringLiteral("the request is no XML document"));
    const Xml::Node env = doc.root();
    // Local name and namespace are compared, so the client may pick its own prefix for the
    // envelope.
    if (env.name() != QLatin1String("Envelope") || nsOf(env) != EnvelopeNs)
        return refuse(QStringLiteral("the request is no SOAP 1.1 envelope"));
    // The first element in the body decides the operation; an empty body ends in the same refusal
    // as an unknown name.
    const Xml::Node op = env.firstChild("Body").firstChild();
    if (op.isNull() || op.name() != QLatin1String("getProductUpdateXML"))
        return refuse(QStringLiteral("unknown operation"));
    if (nsOf(op) != ns)
        return refuse(QStringLiteral("unknown namespace ") + nsOf(op));
    SoapCall c;
    c.ok = true;
    c.productName = op.childText("product_name");
    c.updateFileVersion = op.childText("update_file_version");
    return c;
}

QByteArray answerEnvelope(const QString &ns, const QString &value)
{
    Xml::Node body;
    Xml::Document doc = envelope(body);
    Xml::Node response = body.appendChild("ns1:getProductUpdateXMLResponse");
    response.setAttribute("soapenv:encodingStyle",
                          QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/"));
    // Declares ns1 on the very element that uses it, which XML allows because a declaration covers
    // its own element.
    response.setAttribute("xmlns:ns1", ns);
    Xml::Node ret = response.appendChild("getProductUpdateXMLReturn");
    ret.setAttribute("xsi:type", QStringLiteral("xsd:string"));
    // The value is typed as a string, so a manifest travels as text inside this element and the
    // client parses it in a second step.
    ret.setText(value);
    return doc.toBytes("UTF-8", false);
}

QByteArray faultEnvelope(const QString &code, const QString &text)
{
    Xml::Node body;
    Xml::Document doc = envelope(body);
    Xml::Node fault = body.appendChild("soapenv:Fault");
    // `code` comes without a prefix: "Client" is sent as "soapenv:Client", a fault code of SOAP
    // 1.1.
    fault.appendTextChild("faultcode", QStringLiteral("soapenv:") + code);
    fault.appendTextChild("faultstring", text);
    return doc.toBytes("UTF-8", false);
}

} // namespace update
