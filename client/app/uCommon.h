#pragma once
// The owning object list (TObjList, from the platform layer) and the one HTTP fetch of the
// client.
#include "platform/ObjList.h"
#include "platform/net/CurlTransfer.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <atomic>
#include <functional>

// How one HTTP GET went. Transport errors, HTTP errors, the size cap and cancellation stay
// apart; callers derive their own result codes from this.
struct [[nodiscard]] HttpResult {
    enum class Outcome { Ok, TransportError, HttpError, TooLarge, Cancelled, BadAddress };
    Outcome outcome = Outcome::TransportError;
    long httpStatus = 0;
    int curlCode = 0;
    qint64 bytesWritten = 0;
    QString errorText;
    QByteArray headers; // header lines of the last answer, status line first
    bool ok() const { return outcome == Outcome::Ok; }
};

struct HttpOptions {
    long connectTimeoutSec = 10; // give up connecting after this
    long stallTimeoutSec = 30;   // give up when nothing arrives for this long
    // Give up when the whole transfer has not ended after this many seconds: 0 never (the
    // downloads, which only have the stall rule), -1 the configured request deadline
    // ([Network] RequestTimeout), so that a server trickling its answer cannot hold a
    // catalogue call for ever.
    long totalTimeoutSec = -1;
    qint64 maxBytes = -1; // abort once the body grows past this (-1: no cap)
    bool http10 = true;
    long maxRedirects = 10;
    const std::atomic<bool> *cancel = nullptr;
    // Called with bytes received so far and the announced total (0 when unknown).
    std::function<void(qint64, qint64)> progress;
    qint64 resumeFrom = 0; // ask for the body from this offset on
    // Ask for these bytes only ("N-" or "N-M"); unlike resumeFrom, an answer that ignores
    // the range is handed over as it is, for the caller to judge.
    QByteArray range;
    // Called once before the first body byte of the final answer (status, its header
    // lines); false ends the transfer as cancelled before anything is written.
    std::function<bool(long, const QByteArray &)> beforeBody;
};

// Process-wide defaults used by HttpGetToStream; tests may shorten the time-outs.
HttpOptions &HttpDefaults();

// The client's HTTP client: one libcurl handle (of the shared core), used for one transfer
// and freed.
class TURLHTTP {
public:
    TURLHTTP();
    ~TURLHTTP();
    TURLHTTP(const TURLHTTP &) = delete;
    TURLHTTP &operator=(const TURLHTTP &) = delete;
    // GET of the address (its bytes go out as given) into the sink. Redirects are followed
    // into the same sink; an HTTP error status writes nothing.
    HttpResult Get(const QByteArray &address, QIODevice &sink, const HttpOptions &options);

private:
    CurlTransfer::Session m_session;
};

// GET into a caller's stream; never raises, the caller finds whatever was written.
// A text address is an ANSI text: its code page 936 bytes go out unchanged.
void HttpGetToStream(const QString &address, QIODevice &stream);
void HttpGetToStream(const QByteArray &address, QIODevice &stream);
HttpResult HttpGet(const QByteArray &address, QIODevice &sink, const HttpOptions &options = HttpDefaults());
// The whole body in memory, empty unless the transfer succeeded within maxBytes.
QByteArray HttpGetBytes(const QByteArray &address, qint64 maxBytes, HttpResult *result = nullptr);
