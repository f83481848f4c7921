/*
 * Runs blocking HTTP and HTTPS transfers through libcurl's easy interface. A Session keeps one
 * curl handle, so it serves one transfer at a time and can reuse connections; each request resets
 * and configures the handle anew. While curl runs, it calls back for headers, progress and body,
 * and these callbacks share a State on the stack of perform. The State records why a body was
 * refused, because curl reports just a general write error for that, and classify turns flags and
 * curl code into one outcome.
 */
#include "platform/net/CurlTransfer.h"

#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace CurlTransfer {

namespace {

void globalInit()
{
    // The global set-up has to come before the first handle, and call_once keeps two threads
    // creating Sessions from running it together.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistFree {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

// Apart from bodyStarted, the flags name the check in onWrite that ended the transfer.
struct State {
    CURL *curl;
    const Request *request;
    Result *result;
    bool httpError = false;
    bool sinkFailed = false;
    bool tooLarge = false;
    bool bodyStarted = false;
    bool refused = false;
};

// Returning 0 for a chunk that holds data makes curl stop with a write error. The order of checks
// matters: beforeBody runs once, before the sink sees a byte, and an oversized chunk is refused
// before it is stored.
size_t onWrite(char *data, size_t size, size_t n, void *user)
{
    auto *s = static_cast<State *>(user);
    const Request &r = *s->request;
    const size_t len = size * n;
    long status = 0;
    curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
        s->httpError = true;
        return 0; // an error page is never handed to the caller
    }
    if (!s->bodyStarted) {
        s->bodyStarted = true;
        if (r.beforeBody && !r.beforeBody(status, s->result->headers)) {
            s->refused = true;
            return 0;
        }
    }
    // A negative maxBytes means no cap. With a cap of 1000 and 900 bytes received, a chunk of 100
    // still fits, while one of 200 is refused whole.
    if (r.maxBytes >= 0 && s->result->bytes + qint64(len) > r.maxBytes) {
        s->tooLarge = true;
        return 0;
    }
    if (r.sink && !r.sink(data, len)) {
        s->sinkFailed = true;
        return 0;
    }
    // Counted only after the sink has accepted the chunk, so a refused one is not included.
    s->result->bytes += qint64(len);
    return len;
}

size_t onHeader(char *data, size_t size, size_t n, void *user)
{
    auto *s = static_cast<State *>(user);
    const size_t len = size * n;
    // Each answer (a redirect, then the final one) starts with its status line.
    if (len >= 5 && qstrncmp(data, "HTTP/", 5) == 0)
        s->result->headers.clear();
    // A line that would take the total past 64 KB is dropped, yet its full length is still
    // returned, since a smaller number would make curl abort.
    if (s->result->headers.size() + qsizetype(len) <= 64 * 1024)
        s->result->headers.append(data, qsizetype(len));
    return len;
}

// curl also calls this while no data arrives, so a cancel takes effect during a stall. A non-zero
// return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which classify reports as Cancelled.
// The total is 0 while the size is unknown.
int onProgress(void *user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto *s = static_cast<State *>(user);
    if (s->request->cancel && s->request->cancel->load())
        return 1;
    if (s->request->progress)
        s->request->progress(qint64(now), qint64(total));
    return 0;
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
    if (p.type == ProxyType::Socks5) {
        // With this type the proxy resolves the host name, so the target is not looked up locally.
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, long(CURLPROXY_SOCKS5_HOSTNAME));
    } else {
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
    }
    // A blank user name means no credentials; otherwise the name is sent as given, not trimmed.
    if (!p.user.trimmed().isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, p.user.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, p.password.constData());
    }
}

long versionOption(HttpVersion v)
{
    switch (v) {
    case HttpVersion::Http10:
        return CURL_HTTP_VERSION_1_0;
    case HttpVersion::Http11:
        return CURL_HTTP_VERSION_1_1;
    case HttpVersion::Default:
        break;
    }
    return CURL_HTTP_VERSION_NONE;
}

// The flags are tested before the curl code because those stops all look like the same write
// error. A 404 with a body is stopped in onWrite and found by httpError; a 404 without one ends
// with CURLE_OK and is found by its status.
void classify(CURLcode rc, const State &s, const Request &request, Result &result)
{
    using O = Result::Outcome;
    if (rc == CURLE_OK && result.httpStatus < 400) {
        result.outcome = O::Ok;
    } else if (s.httpError || (rc == CURLE_OK && result.httpStatus >= 400)) {
        result.outcome = O::HttpError;
        result.errorText = QStringLiteral("HTTP status %1").arg(result.httpStatus);
    } else if (s.sinkFailed) {
        result.outcome = O::SinkFailed;
        result.errorText = QStringLiteral("the received data could not be stored");
    } else if (s.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        // Reached in two ways: onWrite counted past the cap, or curl saw an announced length above
        // it.
        result.outcome = O::TooLarge;
        result.errorText = QStringLiteral("answer larger than %1 bytes").arg(request.maxBytes);
    } else if (s.refused) {
        result.outcome = O::Cancelled;
        result.errorText = QStringLiteral("cancelled");
    } else if (rc == CURLE_OPERATION_TIMEDOUT && request.totalTimeoutMs > 0) {
        // curl uses one code for connect, stall and total time-outs. Without a total limit in the
        // request, the code falls through to Transport.
        result.outcome = O::TimedOut;
        result.errorText = codeText(rc);
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
        result.outcome = O::Cancelled;
        result.errorText = QStringLiteral("cancelled");
    } else {
        result.outcome = O::Transport;
        result.errorText = codeText(rc);
    }
}

} // namespace

QString codeText(int curlCode)
{
    return QString::fromUtf8(curl_easy_strerror(CURLcode(curlCode)));
}

Session::Session()
{
    globalInit();
    m_curl = curl_easy_init();
}

Session::~Session()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL *>(m_curl));
}

Result Session::perform(const Request &request)
{
    Result result;
    const QByteArray scheme = request.url.left(8).toLower();
    if (!scheme.startsWith("http://") && !scheme.startsWith("https://")) {
        result.outcome = Result::Outcome::BadAddress;
        result.errorText = QStringLiteral("only http and https addresses are fetched");
        return result;
    }
    CURL *curl = static_cast<CURL *>(m_curl);
    if (!curl) {
        result.errorText = QStringLiteral("no HTTP client");
        return result;
    }
    // Nothing of an earlier transfer on this handle carries over; its connections do.
    curl_easy_reset(curl);
    State state{curl, &request, &result};
    const QByteArray url = request.url; // keeps the bytes alive for the transfer
    QByteArray proxyText;
    std::unique_ptr<curl_slist, SlistFree> headers;
    // Appending returns the head of the list, usually the same pointer, so ownership is released
    // first; otherwise reset would free the list it had just been given.
    for (const QByteArray &h : request.headers)
        headers.reset(curl_slist_append(headers.release(), h.constData()));

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    if (request.version != HttpVersion::Default)
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, versionOption(request.version));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // The check above sees only the first address; this one keeps a redirect from leading to
    // another scheme.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Ends a transfer that stays below one byte per second for this many seconds, so a slow
    // download that keeps moving is not cut off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.stallTimeoutSec);
    if (request.totalTimeoutMs > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.totalTimeoutMs);
    // Keeps curl from using signals for time-outs, which would not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    // curl calls onProgress only with this set to 0, and cancelling depends on it even when the
    // request has no progress function.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    if (request.bufferSize > 0)
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, request.bufferSize);
    if (request.userAgent)
        curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent);
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // curl keeps this pointer without copying the body, so the request must stay unchanged
        // until the transfer ends. The explicit size lets the body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.postBody.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.postBody.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    // maxBytes then applies to what this transfer delivers, not to the part the caller already
    // has.
    if (request.resumeFrom > 0)
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(request.resumeFrom));
    if (!request.range.isEmpty())
        curl_easy_setopt(curl, CURLOPT_RANGE, request.range.constData());
    // Stops before the body when the announced length is over the cap. Answers that announce no
    // length are still held to it by the count in onWrite.
    if (request.maxBytes >= 0 && request.refuseAnnouncedOverCap)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.maxBytes));
    // With no proxy entry curl may take one from the environment; an entry of type None rules that
    // out.
    if (request.proxy)
        applyProxy(curl, *request.proxy, proxyText);

    const CURLcode rc = curl_easy_perform(curl);
    result.curlCode = int(rc);
    // Read before classify, which needs the status of the final answer; it is 0 when no answer
    // came.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    classify(rc, state, request, result);
    // The lists and texts the handle points to end with this call.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    return result;
}

// The connection closes with the temporary Session, so repeated requests to one host gain from
// sharing a Session instead.
Result perform(const Request &request)
{
    Session session;
    return session.perform(request);
}

} // namespace CurlTransfer
