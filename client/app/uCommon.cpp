#include "uCommon.h"

#include "Common_Config.h"
#include "Encoding.h"

#include <QBuffer>
#include <curl/curl.h>
#include <mutex>

namespace {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL *curl;
    QIODevice *sink;
    const HttpOptions *options;
    HttpResult *result;
    bool tooLarge = false;
    bool httpError = false;
    bool writeFailed = false;
    bool bodyStarted = false;
    bool refused = false;
};

size_t onWrite(char *data, size_t size, size_t n, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t len = size * n;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
        t->httpError = true;
        return 0; // an error page is never handed to the caller
    }
    if (!t->bodyStarted) {
        t->bodyStarted = true;
        if (t->options->beforeBody && !t->options->beforeBody(status, t->result->headers)) {
            t->refused = true;
            return 0;
        }
    }
    if (t->options->maxBytes >= 0 && t->result->bytesWritten + qint64(len) > t->options->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    const qint64 w = t->sink->write(data, qint64(len));
    if (w != qint64(len)) {
        t->writeFailed = true;
        return 0;
    }
    t->result->bytesWritten += w;
    return len;
}

size_t onHeader(char *data, size_t size, size_t n, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t len = size * n;
    // Each answer (a redirect, then the final one) starts with its status line.
    if (len >= 5 && qstrncmp(data, "HTTP/", 5) == 0)
        t->result->headers.clear();
    if (t->result->headers.size() + qsizetype(len) <= 64 * 1024)
        t->result->headers.append(data, qsizetype(len));
    return len;
}

int onProgress(void *user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto *t = static_cast<Transfer *>(user);
    if (t->options->cancel && t->options->cancel->load())
        return 1;
    if (t->options->progress)
        t->options->progress(qint64(now), qint64(total));
    return 0;
}

} // namespace

HttpOptions &HttpDefaults()
{
    static HttpOptions defaults;
    return defaults;
}

TURLHTTP::TURLHTTP()
{
    globalInit();
    m_curl = curl_easy_init();
}

TURLHTTP::~TURLHTTP()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL *>(m_curl));
}

HttpResult TURLHTTP::Get(const QByteArray &address, QIODevice &sink, const HttpOptions &options)
{
    HttpResult result;
    CURL *curl = static_cast<CURL *>(m_curl);
    if (!curl) {
        result.errorText = QStringLiteral("no HTTP client");
        return result;
    }
    const QByteArray lower = address.left(8).toLower();
    if (!lower.startsWith("http://") && !lower.startsWith("https://")) {
        result.outcome = HttpResult::Outcome::BadAddress;
        result.errorText = QStringLiteral("only http and https addresses are fetched");
        return result;
    }
    Transfer t{curl, &sink, &options, &result};
    const QByteArray addr = address; // keeps the bytes alive for the transfer
    curl_easy_setopt(curl, CURLOPT_URL, addr.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                     options.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSec);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stallTimeoutSec);
    const long total =
        options.totalTimeoutSec < 0 ? long(ClientConfig().RequestTimeout) : options.totalTimeoutSec;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, total > 0 ? total : 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Larger reads mean fewer write calls on big files (the curl tool reads 100 KiB at a time).
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 100L * 1024L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    if (options.resumeFrom > 0)
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(options.resumeFrom));
    if (!options.range.isEmpty())
        curl_easy_setopt(curl, CURLOPT_RANGE, options.range.constData());
    if (options.maxBytes >= 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBytes));

    const CURLcode rc = curl_easy_perform(curl);
    result.curlCode = int(rc);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    if (rc == CURLE_OK && result.httpStatus < 400) {
        result.outcome = HttpResult::Outcome::Ok;
    } else if (t.httpError || (rc == CURLE_OK && result.httpStatus >= 400)) {
        result.outcome = HttpResult::Outcome::HttpError;
        result.errorText = QStringLiteral("HTTP status %1").arg(result.httpStatus);
    } else if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        result.outcome = HttpResult::Outcome::TooLarge;
        result.errorText = QStringLiteral("answer larger than %1 bytes").arg(options.maxBytes);
    } else if (rc == CURLE_ABORTED_BY_CALLBACK || t.refused) {
        result.outcome = HttpResult::Outcome::Cancelled;
        result.errorText = QStringLiteral("cancelled");
    } else {
        result.outcome = HttpResult::Outcome::TransportError;
        result.errorText = QString::fromUtf8(curl_easy_strerror(rc));
    }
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
    HttpGet(address, stream, HttpDefaults());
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
