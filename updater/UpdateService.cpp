/*
 * Asks the update service for a product's update text in one blocking call. The request envelope
 * is built as an XML tree and posted, and the answer is collected in memory. Only a transfer that
 * succeeded is parsed; a failed one is translated into an outcome with the transfer's error text.
 * Building and parsing are static and keep no state, so they work without a connection.
 */
#include "updater/UpdateService.h"

#include "platform/XmlDoc.h"
#include "updater/libs/common/TransferHttp.h"

namespace {

const QString SoapEnvelopeNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString SoapEncodingNs = QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/");

// The node is passed by value but refers to the same document, so the argument is added to the
// caller's tree. Arguments appear in the order of the calls.
void stringArgument(Xml::Node operation, const char *name, const QString &value)
{
    Xml::Node arg = operation.appendChild(name);
    arg.setAttribute("xsi:type", QStringLiteral("xsd:string"));
    arg.setText(value);
}

} // namespace

TProductUpdateService::TProductUpdateService(const QString &address, const QString &ns)
    : m_address(address), m_ns(ns)
{
}

QByteArray TProductUpdateService::RequestEnvelope(const QString &ns, const QString &productName,
                                                  const QString &updateFileVersion)
{
    Xml::Document doc = Xml::Document::create("SOAP-ENV:Envelope");
    Xml::Node envelope = doc.root();
    envelope.setAttribute("xmlns:SOAP-ENV", SoapEnvelopeNs);
    // The xsd and xsi prefixes have to be declared here because the arguments use them in
    // xsi:type="xsd:string", where xsd occurs inside a value and has to be resolvable by the
    // receiver.
    envelope.setAttribute("xmlns:xsd", QStringLiteral("http://www.w3.org/2001/XMLSchema"));
    envelope.setAttribute("xmlns:xsi", QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"));
    envelope.setAttribute("xmlns:SOAP-ENC", SoapEncodingNs);
    Xml::Node body = envelope.appendChild("SOAP-ENV:Body");
    body.setAttribute("SOAP-ENV:encodingStyle", SoapEncodingNs);
    Xml::Node operation = body.appendChild("NS1:getProductUpdateXML");
    operation.setAttribute("xmlns:NS1", ns);
    stringArgument(operation, "product_name", productName);
    stringArgument(operation, "update_file_version", updateFileVersion);
    return doc.toBytes("UTF-8", false);
}

TSoapResult TProductUpdateService::ReadAnswer(const QByteArray &body)
{
    TSoapResult r;
    // The size cap is applied here as well as in the transfer, since this method can be called
    // directly with a body from elsewhere.
    const Xml::Document doc = Xml::Document::parse(body, MaxAnswerBytes);
    if (doc.isNull() || doc.root().isNull()) {
        r.outcome = TSoapResult::Outcome::BadEnvelope;
        r.errorText = QStringLiteral("the answer is not XML: ") + doc.errorText();
        return r;
    }
    // Element names are read without their prefixes: any prefix may stand for a namespace.
    const Xml::Node envelope = doc.root();
    const Xml::Node soapBody = envelope.firstChild("Body");
    // The lookups are chained without checks between them, so a missing Body and an empty Body
    // both arrive as a null `first` and end as BadEnvelope below.
    const Xml::Node first = soapBody.firstChild();
    if (envelope.name() != QLatin1String("Envelope") || first.isNull()) {
        r.outcome = TSoapResult::Outcome::BadEnvelope;
        r.errorText = QStringLiteral("the answer is no SOAP envelope");
        return r;
    }
    // Checked before the return value is read; otherwise the fault's first child would be taken
    // for the result.
    if (first.name() == QLatin1String("Fault")) {
        r.outcome = TSoapResult::Outcome::Fault;
        r.errorText = first.childText("faultstring");
        if (r.errorText.isEmpty())
            r.errorText = QStringLiteral("SOAP fault");
        return r;
    }
    // RPC style: the response element holds one part, the return value, whatever its name.
    const Xml::Node value = first.firstChild();
    // A response element without children is an error, but one with an empty return element is Ok
    // with an empty value.
    if (value.isNull()) {
        r.outcome = TSoapResult::Outcome::BadEnvelope;
        r.errorText = QStringLiteral("the answer carries no return value");
        return r;
    }
    r.outcome = TSoapResult::Outcome::Ok;
    r.value = value.text();
    return r;
}

TSoapResult TProductUpdateService::getProductUpdateXML(const QString &productName,
                                                       const QString &updateFileVersion) const
{
    QByteArray answer;
    TransferHttp::Request request;
    request.url = m_address.toUtf8();
    request.post = true;
    request.postBody = RequestEnvelope(m_ns, productName, updateFileVersion);
    request.headers = {QByteArrayLiteral("Content-Type: text/xml; charset=utf-8"),
                       QByteArrayLiteral("SOAPAction: \"\"")};
    request.connectTimeoutMs = m_connectMs;
    request.totalTimeoutMs = m_deadlineMs;
    request.maxBytes = MaxAnswerBytes;
    // The sink appends each chunk and never stops the transfer itself; growth is limited by
    // maxBytes. `answer` is captured by reference and read only after perform has returned.
    request.sink = [&answer](const char *data, size_t len) {
        answer.append(data, qsizetype(len));
        return true;
    };
    const TransferHttp::Result t = TransferHttp::perform(request);

    TSoapResult r;
    r.httpStatus = t.httpStatus;
    using O = TransferHttp::Result::Outcome;
    switch (t.outcome) {
    case O::Ok:
        return ReadAnswer(answer);
    case O::HttpError:
        // SOAP 1.1 sends its faults with status 500; the body is then kept apart by the
        // transfer, so the status alone tells the fault.
        r.outcome = TSoapResult::Outcome::HttpError;
        break;
    case O::TooLarge:
        r.outcome = TSoapResult::Outcome::TooLarge;
        break;
    case O::TimedOut:
        r.outcome = TSoapResult::Outcome::TimedOut;
        break;
    // These four share one outcome, and only errorText tells them apart.
    case O::BadAddress:
    case O::Network:
    case O::SinkFailed:
    case O::Cancelled:
        r.outcome = TSoapResult::Outcome::Transport;
        break;
    }
    r.errorText = t.errorText;
    return r;
}
