#include "TransferHttp.h"

#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace TransferHttp {

namespace {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlFree {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

struct State {
    CURL *curl;
    const Request *request;
    Result *result;
    bool httpError = false;
    bool sinkFailed = false;
    bool tooLarge = false;
};

size_t onWrite(char *data, size_t size, size_t n, void *user)
{
    auto *s = static_cast<State *>(user);
    const size_t len = size * n;
    long status = 0;
    curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
        s->httpError = true;
        return 0;
    }
    if (s->request->maxBytes >= 0 && s->result->bytes + qint64(len) > s->request->maxBytes) {
        s->tooLarge = true;
        return 0;
    }
    if (s->request->sink && !s->request->sink(data, len)) {
        s->sinkFailed = true;
        return 0;
    }
    s->result->bytes += qint64(len);
    if (s->request->progress)
        s->request->progress(s->result->bytes);
    return len;
}

int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *s = static_cast<State *>(user);
    return (s->request->cancel && s->request->cancel->load()) ? 1 : 0;
}

void applyProxy(CURL *curl, const Proxy &p, QByteArray &proxyText)
{
    const QByteArray host = p.host.trimmed();
    if (p.type == ProxyType::None || host.isEmpty()) {
        // An empty proxy also keeps curl from taking one out of the environment.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        return;
    }
    proxyText = host;
    curl_easy_setopt(curl, CURLOPT_PROXY, proxyText.constData());
    curl_easy_setopt(curl, CURLOPT_PROXYPORT, long(p.port));
    const bool withUser = !p.user.trimmed().isEmpty();
    if (p.type == ProxyType::Socks5) {
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, long(CURLPROXY_SOCKS5_HOSTNAME));
    } else {
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
    }
    if (withUser) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, p.user.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, p.password.constData());
    }
}

} // namespace

QString describe(const Proxy &proxy)
{
    switch (proxy.type) {
    case ProxyType::Socks5:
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
    Result result;
    const QByteArray scheme = request.url.left(8).toLower();
    if (!scheme.startsWith("http://") && !scheme.startsWith("https://")) {
        result.outcome = Result::Outcome::BadAddress;
        result.errorText = QStringLiteral("only http and https addresses are fetched");
        return result;
    }
    globalInit();
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle) {
        result.errorText = QStringLiteral("no HTTP client");
        return result;
    }
    CURL *curl = handle.get();
    State state{curl, &request, &result};
    const QByteArray url = request.url;
    QByteArray proxyText;
    std::unique_ptr<curl_slist, SlistFree> headers;
    for (const QByteArray &h : request.headers)
        headers.reset(curl_slist_append(headers.release(), h.constData()));

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.stallTimeoutSec);
    if (request.totalTimeoutMs > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.totalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quavix-Update/1.0");
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.postBody.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.postBody.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    applyProxy(curl, request.proxy, proxyText);

    const CURLcode rc = curl_easy_perform(curl);
    result.curlCode = int(rc);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    using O = Result::Outcome;
    if (rc == CURLE_OK && result.httpStatus < 400) {
        result.outcome = O::Ok;
    } else if (state.httpError || (rc == CURLE_OK && result.httpStatus >= 400)) {
        result.outcome = O::HttpError;
        result.errorText = QStringLiteral("HTTP status %1").arg(result.httpStatus);
    } else if (state.sinkFailed) {
        result.outcome = O::SinkFailed;
        result.errorText = QStringLiteral("the received data could not be stored");
    } else if (state.tooLarge) {
        result.outcome = O::TooLarge;
        result.errorText = QStringLiteral("answer larger than %1 bytes").arg(request.maxBytes);
    } else if (rc == CURLE_OPERATION_TIMEDOUT && request.totalTimeoutMs > 0) {
        result.outcome = O::TimedOut;
        result.errorText = QString::fromUtf8(curl_easy_strerror(rc));
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
        result.outcome = O::Cancelled;
        result.errorText = QStringLiteral("cancelled");
    } else {
        result.outcome = O::Network;
        result.errorText = QString::fromUtf8(curl_easy_strerror(rc));
    }
    return result;
}

} // namespace TransferHttp
