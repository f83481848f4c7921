/*
 * Serves the update operation, the package files and a small control interface on several
 * addresses at once. The constructor registers the routes for each address, binding fixes the real
 * ports, and running starts one thread per address and blocks until stopped, so the calls belong
 * in that order. An update request is counted and recorded, then meets the fault set for its
 * address, and if that lets it through gets a manifest built from the release folder. Faults,
 * counters and the last request belong to one address; the options are shared by all of them.
 */
#include "services/update/UpdateServer.h"

#include "services/update/Release.h"
#include "services/update/Soap.h"

#include "services/http/HttpFront.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <mutex>
#include <thread>

namespace update {

namespace {

const char *const kServicePath = "/ProductUpdateService/services/ProductUpdate_v1";

struct KindName {
    FaultKind kind;
    const char *name;
};
// Ties the names used in fault specifications to their kinds. A new FaultKind needs a row here, or
// no text can select it.
const KindName kKinds[] = {
    {FaultKind::None, "none"},     {FaultKind::MinusOne, "minus1"},     {FaultKind::Empty, "empty"},
    {FaultKind::NotXml, "notxml"}, {FaultKind::SoapFault, "soapfault"}, {FaultKind::Http500, "http500"},
    {FaultKind::Delay, "delay"},   {FaultKind::Huge, "huge"},
};

bool isLoopback(const std::string &address)
{
    // The last form is how an IPv4 loopback peer appears on an IPv6 socket that also accepts IPv4.
    // Other 127.x addresses do not match.
    return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

// The SOAP requests are a few kilobytes; nothing else has a body.
service::ConnectionLimits updateLimits()
{
    service::ConnectionLimits limits;
    limits.workers = 4;
    limits.bodyBytes = 64 * 1024;
    return limits;
}

std::string utf8(const QString &s)
{
    return s.toStdString();
}

} // namespace

std::optional<FaultKind> parseFaultKind(const QString &name)
{
    for (const KindName &k : kKinds)
        if (name == QLatin1String(k.name))
            return k.kind;
    return std::nullopt;
}

// Parses "delay:500:2" as a 500 ms delay for two requests. "huge" alone keeps both defaults of -1,
// and "minus1::3" keeps the default argument but stops after three requests.
std::optional<Fault> parseFault(const QString &spec)
{
    const QStringList parts = spec.split(QLatin1Char(':'));
    if (parts.isEmpty() || parts.size() > 3)
        return std::nullopt;
    const auto kind = parseFaultKind(parts[0]);
    if (!kind)
        return std::nullopt;
    Fault f;
    f.kind = *kind;
    bool ok = true;
    // An empty ARG is skipped and keeps its default, whereas an empty TIMES goes to toInt, fails
    // and refuses the whole specification.
    if (parts.size() > 1 && !parts[1].isEmpty())
        f.arg = parts[1].toInt(&ok);
    // Testing `ok` first keeps a valid TIMES from hiding a bad ARG, since toInt would overwrite
    // the flag.
    if (ok && parts.size() > 2)
        f.times = parts[2].toInt(&ok);
    return ok ? std::optional<Fault>(f) : std::nullopt;
}

// One listening address with its own fault switch and counters.
struct Listener {
    QString address;
    int port = 0;
    service::HttpFront http{updateLimits()};
    std::thread thread;
    // Guards `fault` and `lastRequest`, which request handlers on different threads read and
    // write; `calls` is atomic and needs no lock.
    std::mutex mutex;
    Fault fault;
    std::atomic<int> calls{0};
    QByteArray lastRequest;

    // Hands out the fault for one request and counts it down under the same lock, so two requests
    // at once cannot both use up the last turn. With times = 2 the first call leaves 1, and the
    // second resets the listener to no fault but still returns the old one. With -1 nothing is
    // counted and the fault stays until replaced.
    Fault takeFault()
    {
        std::lock_guard lock(mutex);
        const Fault f = fault;
        if (fault.times > 0 && --fault.times == 0)
            fault = Fault();
        return f;
    }
    void setFault(const Fault &f)
    {
        std::lock_guard lock(mutex);
        fault = f;
    }
};

// The constructor fills the options and the list of listeners, and bind sets addresses and ports.
// Handlers read them without a lock, so they must not change once run has started.
struct UpdateServer::Impl {
    ServerOptions options;
    std::vector<std::unique_ptr<Listener>> listeners;

    // Never the request's Host header: a client (or anyone in its path) would choose where
    // the packages of every answer point.
    QString baseUrl(const httplib::Request &, const Listener &l) const
    {
        // The port is the one actually bound, so a listener asked for port 0 still gives out a
        // usable address.
        return packageBase(options.publicUrl, l.address, l.port);
    }

    void soap(Listener &l, const httplib::Request &req, httplib::Response &res)
    {
        // Counted before any fault or check, so refused and deliberately spoiled requests are
        // included.
        ++l.calls;
        {
            // The lock has its own block because takeFault locks the same mutex; holding it across
            // that call would deadlock.
            std::lock_guard lock(l.mutex);
            l.lastRequest = QByteArray::fromStdString(req.body);
        }
        const Fault f = l.takeFault();
        auto answer = [&](const QString &value) {
            res.set_content(answerEnvelope(options.ns, value).toStdString(), "text/xml; charset=utf-8");
        };
        // Delay and None leave the switch and get a normal answer. The other kinds return from
        // here, without parsing the request or loading the release.
        switch (f.kind) {
        case FaultKind::MinusOne:
            return answer(QStringLiteral("-1"));
        case FaultKind::Empty:
            return answer(QString());
        case FaultKind::NotXml:
            return answer(QStringLiteral("Service temporarily unavailable <"));
        case FaultKind::SoapFault:
            res.status = 500;
            res.set_content(
                faultEnvelope(QStringLiteral("Server"), QStringLiteral("the release is being published"))
                    .toStdString(),
                "text/xml; charset=utf-8");
            return;
        case FaultKind::Http500:
            res.status = 500;
            res.set_content("Internal Server Error", "text/plain");
            return;
        case FaultKind::Huge:
            // Without an argument this gives 8 * 1024 * 1024 = 8388608 characters; an argument of
            // 0 gives an empty text.
            return answer(QString(f.arg >= 0 ? f.arg : 8 * 1024 * 1024, QLatin1Char('x')));
        case FaultKind::Delay:
            // Sleeps in the thread that handles the request, so a delayed call keeps one of the
            // few workers busy for the whole wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(f.arg >= 0 ? f.arg : 1000));
            break;
        case FaultKind::None:
            break;
        }

        const SoapCall call = readCall(QByteArray::fromStdString(req.body), options.ns);
        if (!call.ok) {
            // SOAP 1.1 over HTTP sends faults with status 500, even when the client's request is
            // to blame.
            res.status = 500;
            res.set_content(faultEnvelope(QStringLiteral("Client"), call.error).toStdString(),
                            "text/xml; charset=utf-8");
            return;
        }
        // The release is read at every call, so a publisher's change applies at once.
        Release release;
        QString error;
        if (!loadRelease(options.releaseFolder, release, error)) {
            res.status = 500;
            res.set_content(faultEnvelope(QStringLiteral("Server"), error).toStdString(),
                            "text/xml; charset=utf-8");
            return;
        }
        // A product this service does not publish: ask another one.
        if (call.productName != release.product)
            return answer(QStringLiteral("-1"));
        answer(manifestText(release, baseUrl(req, l)));
    }

    void package(const httplib::Request &req, httplib::Response &res)
    {
        const QString relative = QUrl::fromPercentEncoding(QByteArray::fromStdString(req.matches[1]));
        const QString path = packagePath(options.releaseFolder, relative);
        // A refused name, a missing file and one that cannot be opened all end with fd = -1 and
        // the same 404, so the client cannot tell them apart.
        const int fd =
            path.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        // The size is taken from the open descriptor and not from the path, so it belongs to the
        // file that is sent even if a publisher replaces the path meanwhile.
        const off_t size = fd < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
        if (size < 0) {
            if (fd >= 0)
                ::close(fd);
            res.status = 404;
            res.set_content("Not Found", "text/plain");
            return;
        }
        // Sent from the disk as the client takes it, not read into memory whole.
        const auto file = std::shared_ptr<int>(new int(fd), [](int *p) {
            ::close(*p);
            delete p;
        });
        // The callback holds a copy of the shared pointer, which keeps the descriptor open after
        // this function returns. It is closed when the last copy goes, whether the transfer
        // finished or was broken off.
        res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                                 [file](size_t offset, size_t want, httplib::DataSink &sink) {
                                     return service::HttpFront::sendFile(sink, *file, offset, want);
                                 });
    }

    void control(Listener &l, const httplib::Request &req, httplib::Response &res)
    {
        // Tested before the action is looked at, so a remote peer gets 403 for known and unknown
        // actions alike.
        if (!isLoopback(req.remote_addr)) {
            res.status = 403;
            return;
        }
        const std::string action = req.matches[1];
        // Takes the text after '?'. For "/__control/fault?kind=delay&arg=500" that is
        // "kind=delay&arg=500". Without a '?', find returns npos, adding 1 wraps to 0 and the
        // whole target is parsed; it holds no "kind", so a fault request then ends in the 400
        // below.
        const QUrlQuery q(
            QString::fromStdString(req.target.substr(std::min(req.target.size(), req.target.find('?') + 1))));
        if (action == "fault") {
            QString spec = q.queryItemValue(QStringLiteral("kind"));
            // The colon is added even without an argument: kind=delay gives "delay:", whose empty
            // ARG means the default, and times=2 makes it "delay::2".
            spec += QLatin1Char(':') + q.queryItemValue(QStringLiteral("arg"));
            if (q.hasQueryItem(QStringLiteral("times")))
                spec += QLatin1Char(':') + q.queryItemValue(QStringLiteral("times"));
            const auto f = parseFault(spec);
            if (!f) {
                res.status = 400;
                res.set_content("bad fault: " + utf8(spec) + "\n", "text/plain");
                return;
            }
            l.setFault(*f);
        } else if (action == "reset") {
            // Clears the fault and the counter; the last recorded request stays readable.
            l.setFault(Fault());
            l.calls = 0;
        } else if (action == "calls") {
            res.set_content(std::to_string(l.calls.load()) + "\n", "text/plain");
            return;
        } else if (action == "last-request") {
            std::lock_guard lock(l.mutex);
            res.set_content(l.lastRequest.toStdString(), "text/xml; charset=utf-8");
            return;
        } else {
            res.status = 404;
            return;
        }
        // Reached after "fault" and "reset"; the other branches have returned with their own
        // answer.
        res.set_content("ok\n", "text/plain");
    }
};

UpdateServer::UpdateServer(ServerOptions options) : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
    for (int i = 0; i < d->options.listen.size(); ++i) {
        auto l = std::make_unique<Listener>();
        // The handlers keep this plain pointer. It stays valid when the unique_ptr moves into the
        // vector and when the vector grows, because the Listener itself does not move on the heap.
        Listener *raw = l.get();
        raw->http.Post(kServicePath, [this, raw](const httplib::Request &req, httplib::Response &res) {
            d->soap(*raw, req, res);
        });
        raw->http.Get("/packages/(.+)",
                      [this](const httplib::Request &req, httplib::Response &res) { d->package(req, res); });
        raw->http.Get(
            "/__control/([a-z-]+)",
            [this, raw](const httplib::Request &req, httplib::Response &res) { d->control(*raw, req, res); });
        // Later entries win: with {-1, Empty} followed by {1, Delay}, listener 0 answers empty
        // texts and listener 1 delays. No lock is needed, as no thread is running yet.
        for (const auto &[index, fault] : d->options.faults)
            if (index < 0 || index == i)
                raw->fault = fault;
        d->listeners.push_back(std::move(l));
    }
}

// Destroying a std::thread that is still joinable ends the program, so leftover threads are
// stopped and joined. After a completed run they are joined already and the loop does nothing.
UpdateServer::~UpdateServer()
{
    stop();
    for (auto &l : d->listeners)
        if (l->thread.joinable())
            l->thread.join();
}

QList<int> UpdateServer::bind(QString &error)
{
    QList<int> ports;
    for (int i = 0; i < d->options.listen.size(); ++i) {
        const QString spec = d->options.listen[i];
        // Splits at the last colon, so "::1:8080" gives the address "::1" and port 8080. An IPv6
        // address therefore has to be written with its port, or its last group would be taken for
        // one.
        const qsizetype colon = spec.lastIndexOf(QLatin1Char(':'));
        Listener &l = *d->listeners[size_t(i)];
        l.address = colon < 0 ? spec : spec.left(colon);
        // A missing port, or one that is no number, becomes 0 and lets the system choose.
        const int wanted = colon < 0 ? 0 : spec.mid(colon + 1).toInt();
        const std::string host = utf8(l.address);
        l.port = l.http.bindTo(host, wanted);
        // One failure gives up the whole call with an empty list, even if earlier addresses were
        // bound.
        if (l.port < 0) {
            error = QStringLiteral("cannot listen on ") + spec;
            return {};
        }
        ports << l.port;
    }
    return ports;
}

// Needs a successful bind first. All threads are started before the first join, because joining
// inside the first loop would leave the later addresses unserved until the first one stopped.
void UpdateServer::run()
{
    for (auto &l : d->listeners) {
        Listener *raw = l.get();
        raw->thread = std::thread([raw] {
            // Returns once stop() has been called on this listener; the remaining connections are
            // closed afterwards, in the same thread.
            raw->http.listen_after_bind();
            raw->http.closeConnections();
        });
    }
    for (auto &l : d->listeners)
        if (l->thread.joinable())
            l->thread.join();
}

// Tells the listeners to end but does not wait for them; run or the destructor does the joining.
// As run blocks its caller, this has to come from another thread or a handler.
void UpdateServer::stop()
{
    for (auto &l : d->listeners)
        l->http.stop();
}

} // namespace update
