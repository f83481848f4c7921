#pragma once
// The update web service's client: SOAP 1.1 over HTTP POST, interface ProductUpdate_v1 in RPC
// style, UTF-8, an empty SOAP action, one operation getProductUpdateXML. The operation's
// namespace is an installation setting. An answer is read up to a size cap and within a
// total deadline; transport failures, HTTP errors, SOAP faults and answers that are not a
// SOAP envelope stay apart in the result.
#include <QByteArray>
#include <QString>

struct TSoapResult {
    enum class Outcome { Ok, Transport, HttpError, Fault, BadEnvelope, TooLarge, TimedOut };
    Outcome outcome = Outcome::Transport;
    QString value; // the operation's return text when Ok
    long httpStatus = 0;
    QString errorText; // what went wrong otherwise (the fault string for a SOAP fault)
    bool ok() const { return outcome == Outcome::Ok; }
};

class TProductUpdateService {
public:
    static constexpr qint64 MaxAnswerBytes = 4 * 1024 * 1024;
    static constexpr long DefaultDeadlineMs = 60000;
    static constexpr long DefaultConnectTimeoutMs = 10000;

    // `address`: the service's endpoint; `ns`: the operation's namespace URI.
    TProductUpdateService(const QString &address, const QString &ns);

    void setDeadline(long totalMs) { m_deadlineMs = totalMs; }
    void setConnectTimeout(long ms) { m_connectMs = ms; }

    TSoapResult getProductUpdateXML(const QString &productName, const QString &updateFileVersion) const;

    // The request envelope and the reading of an answer envelope, apart from the wire.
    static QByteArray RequestEnvelope(const QString &ns, const QString &productName,
                                      const QString &updateFileVersion);
    static TSoapResult ReadAnswer(const QByteArray &body);

private:
    QString m_address;
    QString m_ns;
    long m_deadlineMs = DefaultDeadlineMs;
    long m_connectMs = DefaultConnectTimeoutMs;
};
