#include "services/catalogue/CatalogueServer.h"

#include "services/catalogue/AnswerCache.h"

#include "services/catalogue/ByteRange.h"
#include "services/catalogue/CatalogueStore.h"
#include "services/catalogue/Methods.h"
#include "services/catalogue/TextCodec.h"
#include "services/http/HttpFront.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

namespace catalogue {

namespace {

const char *const kApiPath = "/LyranoApis/requestLyrano";
const char *const kRedirectedMark = "__redirected=1";

bool isLoopback(const std::string &address)
{
    return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

const char *mimeOf(const std::filesystem::path &p)
{
    const std::string ext = p.extension().string();
    if (ext == ".mp3")
        return "audio/mpeg";
    if (ext == ".jpg")
        return "image/jpeg";
    if (ext == ".lrc")
        return "text/plain; charset=utf-8";
    if (ext == ".xml")
        return "text/xml";
    return "application/octet-stream";
}

// A NUL decoded from the path or any argument would cut a file name or a keyword short
// wherever it meets a C string, so such a request is refused as a whole.
bool carriesNul(const httplib::Request &req)
{
    return req.target.find('\0') != std::string::npos || req.path.find('\0') != std::string::npos ||
           percentDecode(req.target, false).find('\0') != std::string::npos;
}

// Threads that check passwords, and sign-ins that may wait for them.
constexpr size_t kSignInThreads = 2;
constexpr size_t kSignInQueue = 64;

// From the request line "GET <target> HTTP/1.1", read the way the methods read it.
bool isSignIn(std::string_view requestLine)
{
    const size_t start = requestLine.find(' ');
    if (start == std::string_view::npos)
        return false;
    const size_t end = requestLine.find(' ', start + 1);
    const std::string target(
        requestLine.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
    return QueryParams::parse(target).method() == "Lyrano.User.Login";
}

service::ConnectionLimits limitsFor(const ServerOptions &options)
{
    service::ConnectionLimits limits;
    limits.workers = static_cast<size_t>(std::max(1, options.threads));
    return limits;
}

} // namespace

struct CatalogueServer::Impl {
    explicit Impl(const service::ConnectionLimits &limits) : http(limits) {}

    ServerOptions options;
    std::unique_ptr<CatalogueStore> store;
    service::HttpFront http;
    FaultTable faults;
    std::atomic<bool> gb2312{false};
    int port = -1;
    std::unique_ptr<AnswerCache> answers;
    SignInGuard signIns;

    std::string hostOf(const httplib::Request &req) const
    {
        if (!options.publicUrl.empty())
            return options.publicUrl;
        const std::string host = req.get_header_value("Host");
        if (!host.empty())
            return "http://" + host;
        return "http://" + options.bindAddress + ":" + std::to_string(port);
    }

    // Sends body as the answer, or fails in the way the fault asks for.
    void deliver(const httplib::Request &req, httplib::Response &res, std::string body, const char *mime,
                 const std::optional<Fault> &fault)
    {
        if (fault && fault->kind == FaultKind::Truncate) {
            auto shared = std::make_shared<std::string>(std::move(body));
            // Without an argument the answer announces 1024 bytes more than it has and
            // stops halfway; with one it announces its true length and stops after arg %.
            const bool share = fault->arg >= 0;
            const size_t announced = share ? shared->size() : shared->size() + 1024;
            const size_t sent =
                share ? shared->size() * static_cast<size_t>(std::clamp(fault->arg, 0, 99)) / 100
                      : shared->size() / 2;
            res.set_content_provider(announced, mime,
                                     [shared, sent](size_t offset, size_t, httplib::DataSink &sink) {
                                         if (offset == 0 && sent > 0)
                                             sink.write(shared->data(), sent);
                                         return false; // the connection closes before the announced length
                                     });
            return;
        }
        if (fault && fault->kind == FaultKind::Trickle) {
            auto shared = std::make_shared<std::string>(std::move(body));
            const int pause = fault->arg >= 0 ? fault->arg : 50;
            res.set_content_provider(shared->size(), mime,
                                     [shared, pause](size_t offset, size_t, httplib::DataSink &sink) {
                                         if (offset > 0)
                                             std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                                         const size_t n = std::min<size_t>(16, shared->size() - offset);
                                         return sink.write(shared->data() + offset, n);
                                     });
            return;
        }
        (void)req;
        res.set_content(std::move(body), mime);
    }

    // Faults that replace the answer altogether; true when one did.
    bool answerFault(const httplib::Request &req, httplib::Response &res, const Fault &f)
    {
        switch (f.kind) {
        case FaultKind::Delay:
            std::this_thread::sleep_for(std::chrono::milliseconds(f.arg >= 0 ? f.arg : 1000));
            return false;
        case FaultKind::Empty:
            res.set_content("", "text/xml");
            return true;
        case FaultKind::Malformed:
            res.set_content("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Lyrano><Track><TrackID>1</Track>",
                            "text/xml; charset=utf-8");
            return true;
        case FaultKind::Http500:
            res.status = 500;
            res.set_content("Internal Server Error", "text/plain");
            return true;
        case FaultKind::Redirect:
            if (req.target.find(kRedirectedMark) != std::string::npos)
                return false;
            res.set_redirect(hostOf(req) + req.target +
                                 (req.target.find('?') == std::string::npos ? "?" : "&") + kRedirectedMark,
                             302);
            return true;
        case FaultKind::RedirectLoop:
            res.set_redirect(hostOf(req) + req.target, 302);
            return true;
        case FaultKind::Error:
        case FaultKind::Truncate:
        case FaultKind::Trickle:
        case FaultKind::IgnoreRanges:
            return false;
        }
        return false;
    }

    void api(const httplib::Request &req, httplib::Response &res)
    {
        const QueryParams query = QueryParams::parse(req.target);
        const auto fault = faults.take(query.method());
        if (fault && answerFault(req, res, *fault))
            return;
        const bool gb = gb2312.load();
        const AnswerEncoding encoding = gb ? AnswerEncoding::Gb2312 : AnswerEncoding::Utf8;
        const char *const mime = gb ? "text/xml; charset=GB2312" : "text/xml; charset=utf-8";
        if (fault && fault->kind == FaultKind::Error) {
            deliver(req, res, encodeAnswer(errorAnswer(fault->arg >= 0 ? fault->arg : 105), encoding), mime,
                    fault);
            return;
        }
        const std::string host = hostOf(req);
        // The fault of this request has been taken above, so a kept answer still goes
        // out through it (delay, truncate, trickle).
        if (answers->enabled() && isCacheableMethod(query.method())) {
            const long long version = store->dataVersion();
            const std::string key = cacheKey(query, host, encoding);
            AnswerCache::Body body = answers->find(key, version);
            if (!body) {
                MethodContext ctx{query, *store, host, options.tokenTtl, nullptr, {}};
                body = std::make_shared<const std::string>(encodeAnswer(answerMethod(ctx), encoding));
                answers->store(key, version, body);
            }
            deliver(req, res, *body, mime, fault);
            return;
        }
        MethodContext ctx{query, *store, host, options.tokenTtl, &signIns, req.remote_addr};
        deliver(req, res, encodeAnswer(answerMethod(ctx), encoding), mime, fault);
    }

    // Everything a cacheable answer depends on besides the data.
    static std::string cacheKey(const QueryParams &query, const std::string &host, AnswerEncoding encoding)
    {
        std::string key = encoding == AnswerEncoding::Gb2312 ? "gb2312\n" : "utf-8\n";
        key += host;
        key += '\n';
        key += query.canonical();
        return key;
    }

    void file(const httplib::Request &req, httplib::Response &res)
    {
        // A download address carries ";..." after the file name; the file is what precedes it.
        std::string rel = req.matches[1];
        rel = rel.substr(0, rel.find(';'));
        const std::filesystem::path relPath(rel);
        for (const auto &part : relPath)
            if (part == ".." || part == ".") {
                res.status = 403;
                return;
            }
        const std::string rangeHeader = req.get_header_value("Range");
        // cpp-httplib would cut the answer to the requested ranges once more after the
        // handler (and gets unsatisfiable ones and streamed bodies wrong): the ranges are
        // answered here, so its own reading of them is dropped. The request object is the
        // server's own, not a constant.
        const_cast<httplib::Request &>(req).ranges.clear();
        const auto fault = faults.take("file", false);
        if (fault && answerFault(req, res, *fault)) {
            logFile(rel, rangeHeader, res.status);
            return;
        }
        const std::filesystem::path full = options.dataDir / "files" / relPath;
        std::error_code ec;
        const auto size = std::filesystem::file_size(full, ec);
        const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
        if (ec || fd < 0) {
            if (fd >= 0)
                ::close(fd);
            res.status = 404;
            res.set_content("Not Found", "text/plain");
            logFile(rel, rangeHeader, res.status);
            return;
        }
        const auto file = std::shared_ptr<int>(new int(fd), [](int *p) {
            ::close(*p);
            delete p;
        });
        const bool honour = !(fault && fault->kind == FaultKind::IgnoreRanges);
        const ByteRange range = honour ? parseByteRange(rangeHeader, size) : ByteRange{};
        if (range.unsatisfiable) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            logFile(rel, rangeHeader, res.status);
            return;
        }
        std::uint64_t first = 0, length = size;
        res.status = 200;
        if (honour)
            res.set_header("Accept-Ranges", "bytes");
        if (range.present) {
            first = range.first;
            length = range.last - range.first + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + "/" + std::to_string(size));
        }
        logFile(rel, rangeHeader, res.status);
        if (fault && (fault->kind == FaultKind::Truncate || fault->kind == FaultKind::Trickle)) {
            std::string body(length, '\0');
            const ssize_t got = ::pread(*file, body.data(), length, static_cast<off_t>(first));
            body.resize(got > 0 ? static_cast<size_t>(got) : 0);
            deliver(req, res, std::move(body), mimeOf(relPath), fault);
            return;
        }
        // Sent from the disk as the client takes it: a large file costs no memory of its
        // size per request, and a client that does not read holds no worker.
        res.set_content_provider(length, mimeOf(relPath),
                                 [file, first](size_t offset, size_t want, httplib::DataSink &sink) {
                                     return service::HttpFront::sendFile(sink, *file, first + offset, want);
                                 });
    }

    // Who asked for which file, for tests that check how a client fetched: the last few
    // hundred requests as "path|range|status".
    void logFile(const std::string &path, const std::string &range, int status)
    {
        std::lock_guard lock(fileLogMutex);
        if (fileLog.size() >= 256)
            fileLog.pop_front();
        fileLog.push_back(path + "|" + range + "|" + std::to_string(status));
    }

    std::mutex fileLogMutex;
    std::deque<std::string> fileLog;

    void control(const httplib::Request &req, httplib::Response &res)
    {
        if (!isLoopback(req.remote_addr)) {
            res.status = 403;
            return;
        }
        const std::string action = req.matches[1];
        const QueryParams q = QueryParams::parse(req.target);
        if (action == "fault") {
            std::string spec = q.text("method") + ":" + q.text("kind");
            if (q.has("arg")) {
                spec += ':';
                spec += q.text("arg");
            }
            if (q.has("times")) {
                spec += q.has("arg") ? ":" : "::";
                spec += q.text("times");
            }
            const auto parsed = parseFaultSpec(spec);
            if (!parsed) {
                res.status = 400;
                res.set_content("bad fault: " + spec + "\n", "text/plain");
                return;
            }
            faults.set(parsed->first, parsed->second);
        } else if (action == "reset") {
            faults.reset();
            std::lock_guard lock(fileLogMutex);
            fileLog.clear();
            gb2312 = options.encoding == AnswerEncoding::Gb2312;
        } else if (action == "encoding") {
            const std::string name = q.text("name");
            if (name != "utf-8" && name != "gb2312") {
                res.status = 400;
                return;
            }
            gb2312 = name == "gb2312";
        } else if (action == "expire-tokens") {
            store->expireAllTokens();
        } else if (action == "file-log") {
            std::string out;
            {
                std::lock_guard lock(fileLogMutex);
                for (const auto &line : fileLog)
                    out += line + "\n";
            }
            res.set_content(out, "text/plain; charset=utf-8");
            return;
        } else if (action == "statistics") {
            std::string out;
            for (const auto &line : store->statistics())
                out += line + "\n";
            res.set_content(out, "text/plain; charset=utf-8");
            return;
        } else {
            res.status = 404;
            return;
        }
        res.set_content("ok\n", "text/plain");
    }
};

CatalogueServer::CatalogueServer(ServerOptions options) : d(std::make_unique<Impl>(limitsFor(options)))
{
    d->options = std::move(options);
    d->store = std::make_unique<CatalogueStore>(d->options.database, d->options.dataDir / "catalogue.db");
    d->gb2312 = d->options.encoding == AnswerEncoding::Gb2312;
    // A single answer may take a quarter of the budget, so one huge search cannot
    // push out everything else.
    d->answers = std::make_unique<AnswerCache>(d->options.answerCacheBytes, d->options.answerCacheBytes / 4);
    for (const auto &[method, fault] : d->options.faults)
        d->faults.set(method, fault);

    // A sign-in spends about a tenth of a second and 64 MiB hashing its password. They
    // get a lane of their own, so a flood of them leaves every other request its workers
    // (and the hashing its bounded memory).
    d->http.setSlowLane([](std::string_view line) { return isSignIn(line); }, kSignInThreads, kSignInQueue);

    d->http.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        if (!carriesNul(req))
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 400;
        res.set_content("Bad Request: NUL in the address\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    d->http.Get(kApiPath, [this](const httplib::Request &req, httplib::Response &res) { d->api(req, res); });
    d->http.Get("/files/(.+)",
                [this](const httplib::Request &req, httplib::Response &res) { d->file(req, res); });
    d->http.Get("/datastatics.php", [this](const httplib::Request &req, httplib::Response &res) {
        const auto mark = req.target.find('?');
        d->store->recordStatistics(mark == std::string::npos ? std::string() : req.target.substr(mark + 1));
        res.set_content("ok", "text/plain");
    });
    d->http.Get("/__control/([a-z-]+)",
                [this](const httplib::Request &req, httplib::Response &res) { d->control(req, res); });
}

CatalogueServer::~CatalogueServer() = default;

int CatalogueServer::bind()
{
    d->port = d->http.bindTo(d->options.bindAddress, d->options.port);
    return d->port;
}

bool CatalogueServer::run()
{
    const bool ok = d->http.listen_after_bind();
    d->http.closeConnections();
    return ok;
}

void CatalogueServer::stop()
{
    d->http.stop();
}

} // namespace catalogue
