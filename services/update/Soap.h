#pragma once
// The SOAP 1.1 envelopes of the update service (RPC style, UTF-8).
#include <QByteArray>
#include <QString>

namespace update {

struct SoapCall {
    bool ok = false;
    QString error; // why the request is refused
    QString productName;
    QString updateFileVersion;
};

// Reads a getProductUpdateXML request whose operation element is in namespace `ns`.
SoapCall readCall(const QByteArray &body, const QString &ns);

QByteArray answerEnvelope(const QString &ns, const QString &value);
QByteArray faultEnvelope(const QString &code, const QString &text);

} // namespace update
