#pragma once
// The HTTP client of the updater's transfer libraries (and of the updater's proxy test):
// one libcurl transfer per call (on the shared core, CurlTransfer), with the proxy kinds the
// updater offers, time-outs, at most 10 redirects, http and https only. An error status
// never reaches the sink.
#include "platform/net/CurlTransfer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>

namespace TransferHttp {

using ProxyType = CurlTransfer::ProxyType;
using Proxy = CurlTransfer::Proxy;

struct Request {
    QByteArray url;
    Proxy proxy;
    long connectTimeoutMs = 10000;
    long stallTimeoutSec = 30; // give up when nothing arrives for this long
    long totalTimeoutMs = 0;   // give up when the whole transfer takes longer (0: no limit)
    bool post = false;
    QByteArray postBody;
    QList<QByteArray> headers;
    qint64 maxBytes = -1; // stop once the body grows past this (-1: no cap)
    // Receives the body as it arrives; returning false stops the transfer.
    std::function<bool(const char *data, size_t len)> sink;
    // Bytes of the body received so far; called often, from the transfer's thread.
    std::function<void(qint64 received)> progress;
    const std::atomic<bool> *cancel = nullptr;
};

struct Result {
    enum class Outcome { Ok, BadAddress, Network, HttpError, SinkFailed, TooLarge, Cancelled, TimedOut };
    Outcome outcome = Outcome::Network;
    long httpStatus = 0;
    int curlCode = 0;
    qint64 bytes = 0;
    QString errorText;
    bool ok() const { return outcome == Outcome::Ok; }
};

Result perform(const Request &request);

// "socks5h://host:port" style text for traces; never holds the credentials.
QString describe(const Proxy &proxy);

} // namespace TransferHttp
