#include "client/app/uCommon.h"

#include "client/app/Common_Config.h"
#include "platform/Encoding.h"

#include <QBuffer>

namespace {

// A sink that could not take the bytes, and the deadline, are transport errors to the client.
constexpr CurlTransfer::OutcomeCodes<HttpResult::Outcome> ClientOutcomes{
    .ok = HttpResult::Outcome::Ok,
    .badAddress = HttpResult::Outcome::BadAddress,
    .transport = HttpResult::Outcome::TransportError,
    .httpError = HttpResult::Outcome::HttpError,
    .sinkFailed = HttpResult::Outcome::TransportError,
    .tooLarge = HttpResult::Outcome::TooLarge,
    .timedOut = HttpResult::Outcome::TransportError,
    .cancelled = HttpResult::Outcome::Cancelled,
};

} // namespace

HttpOptions &HttpDefaults()
{
    static HttpOptions defaults;
    return defaults;
}

TURLHTTP::TURLHTTP() = default;

TURLHTTP::~TURLHTTP() = default;

HttpResult TURLHTTP::Get(const QByteArray &address, QIODevice &sink, const HttpOptions &options)
{
    CurlTransfer::Request request;
    request.url = address;
    request.userAgent = "Mozilla/3.0 (compatible; Indy Library)";
    request.version = options.http10 ? CurlTransfer::HttpVersion::Http10 : CurlTransfer::HttpVersion::Http11;
    request.maxRedirects = options.maxRedirects;
    request.connectTimeoutMs = options.connectTimeoutSec * 1000;
    request.stallTimeoutSec = options.stallTimeoutSec;
    const long total =
        options.totalTimeoutSec < 0 ? long(ClientConfig().RequestTimeout) : options.totalTimeoutSec;
    request.totalTimeoutMs = total > 0 ? total * 1000 : 0;
    request.maxBytes = options.maxBytes;
    request.refuseAnnouncedOverCap = true;
    request.resumeFrom = options.resumeFrom;
    request.range = options.range;
    // Larger reads mean fewer write calls on big files (the curl tool reads 100 KiB at a time).
    request.bufferSize = 100L * 1024L;
    request.cancel = options.cancel;
    request.beforeBody = options.beforeBody;
    request.progress = options.progress;
    request.sink = [&sink](const char *data, size_t len) {
        return sink.write(data, qint64(len)) == qint64(len);
    };

    const CurlTransfer::Result t = m_session.perform(request);
    HttpResult result;
    result.outcome = CurlTransfer::faceOutcome(t.outcome, ClientOutcomes);
    result.httpStatus = t.httpStatus;
    result.curlCode = t.curlCode;
    result.bytesWritten = t.bytes;
    // A sink that could not take the bytes is libcurl's write error to the callers here.
    result.errorText = t.outcome == CurlTransfer::Result::Outcome::SinkFailed
                           ? CurlTransfer::codeText(t.curlCode)
                           : t.errorText;
    result.headers = t.headers;
    return result;
}

HttpResult HttpGet(const QByteArray &address, QIODevice &sink, const HttpOptions &options)
{
    try {
        TURLHTTP client;
        return client.Get(address, sink, options);
    } catch (...) {
        HttpResult r;
        r.errorText = QStringLiteral("unexpected failure");
        return r;
    }
}

void HttpGetToStream(const QByteArray &address, QIODevice &stream)
{
    // The callers judge by what reached the stream; a failure leaves it short or empty.
    (void)HttpGet(address, stream, HttpDefaults());
}

void HttpGetToStream(const QString &address, QIODevice &stream)
{
    HttpGetToStream(Encoding::toCp936(address), stream);
}

QByteArray HttpGetBytes(const QByteArray &address, qint64 maxBytes, HttpResult *result)
{
    QByteArray body;
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
    HttpOptions opts = HttpDefaults();
    opts.maxBytes = maxBytes;
    const HttpResult r = HttpGet(address, buffer, opts);
    if (result)
        *result = r;
    if (!r.ok())
        body.clear();
    return body;
}
