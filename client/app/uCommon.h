#pragma once
// The owning object list and the one HTTP fetch of the client.
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// A list that owns its objects. Whenever an entry leaves by deletion (Delete, Clear,
// shrinking the count) the per-entry hook runs first and then the object is freed;
// Extract hands the object out without freeing it.
template <class T> class TObjList {
public:
    TObjList() = default;
    virtual ~TObjList() { Clear(); }
    TObjList(const TObjList &) = delete;
    TObjList &operator=(const TObjList &) = delete;

    int Count() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    T *Items(int i) const { return m_items.at(size_t(i)).get(); }
    T *operator[](int i) const { return Items(i); }
    int Add(T *item)
    {
        m_items.emplace_back(item);
        return Count() - 1;
    }
    int Add(std::unique_ptr<T> item)
    {
        m_items.push_back(std::move(item));
        return Count() - 1;
    }
    void Insert(int index, T *item) { m_items.emplace(m_items.begin() + index, item); }
    int IndexOf(const T *item) const
    {
        for (size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i].get() == item)
                return int(i);
        return -1;
    }
    void Delete(int index)
    {
        std::unique_ptr<T> p = std::move(m_items.at(size_t(index)));
        m_items.erase(m_items.begin() + index);
        BeforeFree(p.get());
    }
    int Remove(T *item)
    {
        const int i = IndexOf(item);
        if (i >= 0)
            Delete(i);
        return i;
    }
    // Takes the object out without freeing it; the caller owns it now.
    std::unique_ptr<T> Extract(int index)
    {
        std::unique_ptr<T> p = std::move(m_items.at(size_t(index)));
        m_items.erase(m_items.begin() + index);
        return p;
    }
    void Clear() { SetCount(0); }
    void SetCount(int count)
    {
        while (Count() > count)
            Delete(Count() - 1);
    }
    void Move(int from, int to)
    {
        auto p = std::move(m_items.at(size_t(from)));
        m_items.erase(m_items.begin() + from);
        m_items.insert(m_items.begin() + to, std::move(p));
    }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

protected:
    // Called for an entry that is about to be freed by the list.
    virtual void BeforeFree(T *) {}

private:
    std::vector<std::unique_ptr<T>> m_items;
};

// How one HTTP GET went. Transport errors, HTTP errors, the size cap and cancellation stay
// apart; callers derive their own result codes from this.
struct HttpResult {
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

// The client's HTTP client: one libcurl handle, used for one transfer and freed.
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
    void *m_curl;
};

// GET into a caller's stream; never raises, the caller finds whatever was written.
// A text address is an ANSI text: its code page 936 bytes go out unchanged.
void HttpGetToStream(const QString &address, QIODevice &stream);
void HttpGetToStream(const QByteArray &address, QIODevice &stream);
HttpResult HttpGet(const QByteArray &address, QIODevice &sink, const HttpOptions &options = HttpDefaults());
// The whole body in memory, empty unless the transfer succeeded within maxBytes.
QByteArray HttpGetBytes(const QByteArray &address, qint64 maxBytes, HttpResult *result = nullptr);
