#pragma once
// The one libcurl core under both programs' HTTP clients: the client's HttpGet family and
// the transfer libraries' TransferHttp each put their own face on it. One call is one
// transfer: http and https only (redirects too), connect, stall and total time-outs, a
// redirect limit, an optional proxy, a size cap, cancellation, and a result that keeps
// transport errors, HTTP errors, the size cap, the deadline and cancellation apart. An
// error status never reaches the sink.
#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>

namespace CurlTransfer {

enum class ProxyType { None = 0, Socks5 = 1, Http = 2 };

struct Proxy {
    ProxyType type = ProxyType::None;
    QByteArray host;
    int port = 0;
    QByteArray user;
    QByteArray password;
};

enum class HttpVersion { Default, Http10, Http11 };

struct Request {
    QByteArray url; // its bytes go out as given
    const char *userAgent = nullptr;
    HttpVersion version = HttpVersion::Default;
    long maxRedirects = 10;
    long connectTimeoutMs = 10000;
    long stallTimeoutSec = 30; // give up when nothing arrives for this long
    long totalTimeoutMs = 0;   // give up when the whole transfer takes longer (0: no limit)
    // Stop once the body grows past this (-1: no cap). With refuseAnnouncedOverCap an
    // answer that announces a larger size is refused before its body.
    qint64 maxBytes = -1;
    bool refuseAnnouncedOverCap = false;
    // Null: libcurl's own choice (the environment's proxy); a proxy of type None: direct.
    const Proxy *proxy = nullptr;
    bool post = false;
    QByteArray postBody;
    QList<QByteArray> headers;
    qint64 resumeFrom = 0; // ask for the body from this offset on
    QByteArray range;      // ask for these bytes only ("N-" or "N-M")
    long bufferSize = 0;   // receive buffer in bytes (0: libcurl's)
    const std::atomic<bool> *cancel = nullptr;
    // Called once before the first body byte of the final answer (status, its header
    // lines); false ends the transfer as cancelled before anything reaches the sink.
    std::function<bool(long status, const QByteArray &headers)> beforeBody;
    // Receives the body as it arrives; false stops the transfer (SinkFailed).
    std::function<bool(const char *data, size_t len)> sink;
    // Body bytes received so far and the announced total (0 when unknown), from libcurl's
    // progress ticks.
    std::function<void(qint64 now, qint64 total)> progress;
};

struct [[nodiscard]] Result {
    enum class Outcome { Ok, BadAddress, Transport, HttpError, SinkFailed, TooLarge, TimedOut, Cancelled };
    Outcome outcome = Outcome::Transport;
    long httpStatus = 0;
    int curlCode = 0;
    qint64 bytes = 0; // body bytes the sink took
    QString errorText;
    QByteArray headers; // header lines of the last answer, status line first (at most 64 KiB)
    bool ok() const { return outcome == Outcome::Ok; }
};

// A face's own codes for the outcomes, one for each: every face states what it makes of
// each outcome once, in a table of these, and converts with faceOutcome().
template <class Code> struct OutcomeCodes {
    Code ok, badAddress, transport, httpError, sinkFailed, tooLarge, timedOut, cancelled;
};

template <class Code> constexpr Code faceOutcome(Result::Outcome outcome, const OutcomeCodes<Code> &codes)
{
    switch (outcome) {
    case Result::Outcome::Ok:
        return codes.ok;
    case Result::Outcome::BadAddress:
        return codes.badAddress;
    case Result::Outcome::HttpError:
        return codes.httpError;
    case Result::Outcome::SinkFailed:
        return codes.sinkFailed;
    case Result::Outcome::TooLarge:
        return codes.tooLarge;
    case Result::Outcome::TimedOut:
        return codes.timedOut;
    case Result::Outcome::Cancelled:
        return codes.cancelled;
    case Result::Outcome::Transport:
        break;
    }
    return codes.transport;
}

// libcurl's text for one of its result codes.
QString codeText(int curlCode);

// One libcurl handle, for transfers one after the other on one thread.
class Session {
public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    Result perform(const Request &request);

private:
    void *m_curl;
};

// One transfer on a handle of its own.
Result perform(const Request &request);

} // namespace CurlTransfer
