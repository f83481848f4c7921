/*
 * Turns the updater's request into one for the shared CurlTransfer core, runs it, and turns the
 * result back into the updater's own type. The body passes through a wrapper around the caller's
 * sink that also counts bytes for the progress callback. The call returns only when the transfer
 * has ended, which is why the core may be given pointers and references to the request and to
 * locals.
 */
#include "updater/libs/common/TransferHttp.h"

namespace TransferHttp {

namespace {

constexpr CurlTransfer::OutcomeCodes<Result::Outcome> TransferOutcomes{
    .ok = Result::Outcome::Ok,
    .badAddress = Result::Outcome::BadAddress,
    .transport = Result::Outcome::Network,
    .httpError = Result::Outcome::HttpError,
    .sinkFailed = Result::Outcome::SinkFailed,
    .tooLarge = Result::Outcome::TooLarge,
    .timedOut = Result::Outcome::TimedOut,
    .cancelled = Result::Outcome::Cancelled,
};

} // namespace

QString describe(const Proxy &proxy)
{
    switch (proxy.type) {
    case ProxyType::Socks5:
        // With socks5h the proxy resolves host names, not this machine.
        return QStringLiteral("socks5h://%1:%2").arg(QString::fromLatin1(proxy.host)).arg(proxy.port);
    case ProxyType::Http:
        return QStringLiteral("http://%1:%2").arg(QString::fromLatin1(proxy.host)).arg(proxy.port);
    case ProxyType::None:
        break;
    }
    return QStringLiteral("direct");
}

Result perform(const Request &request)
{
    CurlTransfer::Request core;
    core.url = request.url;
    core.userAgent = "Quavix-Update/1.0";
    core.connectTimeoutMs = request.connectTimeoutMs;
    core.stallTimeoutSec = request.stallTimeoutSec;
    core.totalTimeoutMs = request.totalTimeoutMs;
    core.maxBytes = request.maxBytes;
    core.proxy = &request.proxy; // never the environment's: the updater has its own setting
    core.post = request.post;
    core.postBody = request.postBody;
    core.headers = request.headers;
    core.cancel = request.cancel;
    qint64 received = 0;
    core.sink = [&request, &received](const char *data, size_t len) {
        // The sink comes first, so progress counts only bytes it accepted. Without a sink the body
        // is counted and dropped.
        if (request.sink && !request.sink(data, len))
            return false;
        received += qint64(len);
        if (request.progress)
            request.progress(received);
        return true;
    };

    const CurlTransfer::Result t = CurlTransfer::perform(core);
    Result result;
    // The core's outcomes are mapped through the table above, so a new outcome needs an entry
    // there too.
    result.outcome = CurlTransfer::faceOutcome(t.outcome, TransferOutcomes);
    result.httpStatus = t.httpStatus;
    result.curlCode = t.curlCode;
    result.bytes = t.bytes;
    result.errorText = t.errorText;
    return result;
}

} // namespace TransferHttp
