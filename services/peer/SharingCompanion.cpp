/*
 * Two timers and the replies of asynchronous HTTP requests drive everything here, on the object's
 * event loop. One timer compares the store's stamp with the last registered one and registers or
 * renews; the other, like a call to want(), starts a fill. A fill sends one lookup per track,
 * collects the answers, and merges them into the two list files once the last reply is in. The
 * flags for registering, renewing and filling keep a second request of the same kind from
 * overlapping the first. After start(), finish() should be the last call: it stops both timers and
 * turns later fills into bare notifications.
 */
#include "services/peer/SharingCompanion.h"

#include "client/p2p/t_LocalResource.h"
#include "client/p2p/t_NbResource.h"
#include "client/p2p/t_PeerList.h"
#include "client/p2p/uStoreFrame.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <memory>
#include <utility>

namespace {

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// "key=value" lines of a directory answer.
QHash<QByteArray, QByteArray> fields(const QByteArray &body)
{
    // A line without "=" or with nothing before it is skipped, and a repeated key keeps its last
    // value. Trimming the value also drops a carriage return, so "pid=7\r" gives "7".
    QHash<QByteArray, QByteArray> out;
    for (const QByteArray &line : body.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            out.insert(line.left(eq), line.mid(eq + 1).trimmed());
    }
    return out;
}

constexpr int kMostWanted = 500;

} // namespace

SharingCompanion::SharingCompanion(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_net(new QNetworkAccessManager(this)),
      m_poll(new QTimer(this)), m_fill(new QTimer(this))
{
    // Paths and request addresses are later built by plain appending, so both bases must end in a
    // slash.
    if (!m_options.dataFolder.endsWith(QLatin1Char('/')))
        m_options.dataFolder += QLatin1Char('/');
    if (!m_options.directoryUrl.endsWith(QLatin1Char('/')))
        m_options.directoryUrl += QLatin1Char('/');
    m_poll->setInterval(m_options.pollMs);
    connect(m_poll, &QTimer::timeout, this, &SharingCompanion::poll);
    m_fill->setInterval(m_options.fillIntervalMs);
    connect(m_fill, &QTimer::timeout, this, [this] { fill({}); });
}

// Destruction sends no withdrawal; only finish() does. The network manager and timers are children
// of this object and go with it.
SharingCompanion::~SharingCompanion() = default;

void SharingCompanion::start()
{
    m_poll->start();
    m_fill->start();
    // A timer first fires after a full interval, so the first round is run by hand.
    poll();
    fill({});
}

QString SharingCompanion::url(const QString &what) const
{
    return m_options.directoryUrl + what;
}

QNetworkReply *SharingCompanion::post(const QString &what, const QByteArray &body)
{
    QNetworkRequest req{QUrl(url(what))};
    // A request that stalls is aborted and still emits finished. The handlers rely on that to
    // clear their flags, else one dead connection would block that kind of request for good.
    req.setTransferTimeout(m_options.requestMs);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
    req.setRawHeader("X-Peer-Secret", m_options.secret.toUtf8());
    return m_net->post(req, body);
}

// Returns each track number once, in store order, up to mostTracks. The set is there because
// searching the growing list for every entry would be slow with thousands of tracks.
QStringList SharingCompanion::sharedTracks() const
{
    QStringList rids;
    Tt_LocalResource store(m_options.dataFolder + QStringLiteral("LocalRecource.xml"));
    QSet<QString> seen;
    for (const auto &r : store.Items()) {
        if (r->RID.isEmpty() || seen.contains(r->RID))
            continue;
        seen.insert(r->RID);
        rids << r->RID;
        if (rids.size() >= m_options.mostTracks)
            break;
    }
    return rids;
}

QStringList SharingCompanion::downloadListTracks() const
{
    QStringList rids;
    StoreFrame::Load(m_options.dataFolder + QStringLiteral("DownLoadList.xml"), [&](const Xml::Node &n) {
        const QString rid = n.attribute("RID");
        if (!rid.isEmpty() && rids.size() < m_options.mostLookups)
            rids << rid;
    });
    return rids;
}

// Does nothing when nothing is shared or the end has begun. A missing registration or a changed
// store leads to registering, which also restarts the renewal clock, so renewal is considered only
// when neither applies. With a lifetime of 90000 ms, renewal is due 30000 ms after the last
// success.
void SharingCompanion::poll()
{
    if (m_options.servePort <= 0 || m_finishing)
        return;
    const QByteArray stamp =
        StoreFrame::FileStamp(m_options.dataFolder + QStringLiteral("LocalRecource.xml"));
    if (m_pid == 0 || stamp != m_storeStamp) {
        if (now() >= m_retryAt)
            registerNow();
        return;
    }
    // Renewed at a third of the time the registration lives, so one lost request does not
    // let it expire.
    if (m_ttlMs > 0 && now() - m_renewedAt >= m_ttlMs / 3)
        renewNow();
}

void SharingCompanion::registerNow()
{
    if (m_registering)
        return;
    m_registering = true;
    // The stamp is taken before the store is read. If the store changes in between, the remembered
    // stamp is the older one and the next poll registers again; taken afterwards, it could hide
    // that change.
    const QByteArray stamp =
        StoreFrame::FileStamp(m_options.dataFolder + QStringLiteral("LocalRecource.xml"));
    const QStringList rids = sharedTracks();
    QByteArray body;
    for (const QString &rid : rids)
        body += rid.toUtf8() + '\n';
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("id"), m_options.peerId);
    q.addQueryItem(QStringLiteral("port"), QString::number(m_options.servePort));
    QNetworkReply *reply = post(QStringLiteral("register?") + q.toString(QUrl::FullyEncoded), body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, stamp, count = rids.size()] {
        reply->deleteLater();
        // Cleared ahead of every return below, since a flag left set would stop all later
        // registrations.
        m_registering = false;
        if (m_finishing) {
            // The end came meanwhile: the withdrawal goes after the registration, never
            // before it (which would leave the registration standing until it expires).
            if (m_afterRegistration)
                std::exchange(m_afterRegistration, nullptr)();
            return;
        }
        // The status is 0 when no HTTP answer arrived at all; the log then shows the network error
        // instead of the body.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        if (status != 200) {
            Q_EMIT log(QStringLiteral("directory registration refused (%1): %2")
                           .arg(status)
                           .arg(status ? QString::fromUtf8(body.trimmed()) : reply->errorString()));
            // Tried again later, not at every poll: a directory that refuses or is away is
            // not asked once a second by every installation.
            m_retryPauseMs = std::clamp<qint64>(m_retryPauseMs * 2, 2000, 60000);
            // From a pause of 0, successive failures wait 2000, 4000, 8000, 16000, 32000 and then
            // 60000 ms. A success resets the pause.
            m_retryAt = now() + m_retryPauseMs;
            return;
        }
        const auto f = fields(body);
        m_retryPauseMs = 0;
        m_retryAt = 0;
        m_pid = f.value("pid").toInt();
        m_ttlMs = f.value("ttl-ms").toLongLong();
        m_renewedAt = now();
        m_storeStamp = stamp;
        Q_EMIT log(QStringLiteral("registered %1 tracks as peer %2").arg(count).arg(m_pid));
        Q_EMIT registered(m_pid);
    });
}

void SharingCompanion::renewNow()
{
    if (m_renewing)
        return;
    m_renewing = true;
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("id"), m_options.peerId);
    QNetworkReply *reply = post(QStringLiteral("renew?") + q.toString(QUrl::FullyEncoded), {});
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_renewing = false;
        // Any other outcome, such as a timeout, leaves m_renewedAt as it was, so the next poll
        // tries the renewal again.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200)
            m_renewedAt = now();
        else if (status == 404 || status == 403)
            m_pid = 0; // expired meanwhile (or taken over after expiry): register afresh
    });
}

void SharingCompanion::want(const QString &rid)
{
    if (rid.isEmpty())
        return;
    // Removing before appending moves a repeated request to the newest end, so the trimming below
    // drops the tracks asked for longest ago.
    m_wanted.removeAll(rid);
    m_wanted.append(rid);
    while (m_wanted.size() > kMostWanted)
        m_wanted.removeFirst();
    fill({rid});
}

void SharingCompanion::fill(const QStringList &asked)
{
    // Whoever asked is answered at once without a lookup, so nobody is left waiting during
    // shutdown.
    if (m_finishing) {
        for (const QString &rid : asked)
            Q_EMIT filled(rid);
        return;
    }
    if (m_filling) {
        // One fill at a time; what is asked meanwhile goes with the next.
        m_pending += asked;
        return;
    }
    m_filling = true;
    QStringList rids = downloadListTracks();
    for (const QString &rid : m_wanted)
        if (!rids.contains(rid))
            rids << rid;
    rids.removeDuplicates();
    // The tail is kept because wanted tracks missing from the download list stand there. With a
    // limit of 500, 498 listed and 5 such wanted tracks make 503, and the first 3 listed ones are
    // left out.
    if (rids.size() > m_options.mostLookups)
        rids = rids.mid(rids.size() - m_options.mostLookups);
    // Both are shared by all reply handlers of this fill and live until the last handler is gone.
    // The handlers run one after another on the event loop, so the counter needs no lock.
    auto answers = std::make_shared<QHash<QString, QList<QByteArray>>>();
    auto left = std::make_shared<int>(int(rids.size()));
    // The order matters: the files are written before filled() is emitted, so a listener can read
    // them straight away. The flag is cleared before that, so a listener may call want() from its
    // slot.
    auto complete = [this, answers, asked] {
        write(*answers);
        m_filling = false;
        for (const QString &rid : asked)
            Q_EMIT filled(rid);
        if (!m_pending.isEmpty()) {
            // Copied before clearing, because the fill started next may itself add to m_pending.
            const QStringList next = m_pending;
            m_pending.clear();
            fill(next);
        }
    };
    if (rids.isEmpty()) {
        complete();
        return;
    }
    for (const QString &rid : rids) {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("rid"), rid);
        QNetworkRequest req{QUrl(url(QStringLiteral("holders?") + q.toString(QUrl::FullyEncoded)))};
        req.setTransferTimeout(m_options.requestMs);
        QNetworkReply *reply = m_net->get(req);
        connect(reply, &QNetworkReply::finished, this, [reply, rid, answers, left, complete] {
            reply->deleteLater();
            // A failed lookup adds no entry, and write() then keeps the track's old holders. A 200
            // with an empty body adds an empty list, which removes them.
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
                QList<QByteArray> lines;
                for (const QByteArray &line : reply->readAll().split('\n'))
                    if (!line.isEmpty())
                        lines << line;
                answers->insert(rid, lines);
            }
            // Failures count down too; otherwise one of them would keep the fill from ever
            // completing.
            if (--*left == 0)
                complete();
        });
    }
}

// Rebuilds both lists from the fresh answers plus the holders still kept, then compares them with
// what was loaded.
void SharingCompanion::write(const QHash<QString, QList<QByteArray>> &answers)
{
    const QString peerPath = m_options.dataFolder + QStringLiteral("PeerList.xml");
    const QString resPath = m_options.dataFolder + QStringLiteral("NbResource.xml");
    Tt_PeerList peers(peerPath);
    Tt_NbResource res(resPath);
    // What the files said before, to write only a change.
    auto peerRows = [&] {
        QStringList rows;
        for (const auto &p : peers.Items())
            rows << QStringLiteral("%1 %2 %3").arg(p->PID).arg(p->ipv4_wan).arg(p->port);
        return rows;
    };
    auto resRows = [&] {
        QStringList rows;
        for (const auto &r : res.Items())
            rows << r->pid + QLatin1Char(' ') + r->rid;
        return rows;
    };
    // Must be taken before the lists are cleared below, as the lambdas read their current content.
    const QStringList peersBefore = peerRows(), resBefore = resRows();
    // A track the directory did not answer for this time keeps the holders it had.
    QHash<QString, QStringList> keptHolders;
    // This covers failed lookups and also tracks that were not looked up in this fill.
    for (const auto &r : res.Items())
        if (!answers.contains(r->rid))
            keptHolders[r->rid] << r->pid;
    QHash<int, std::pair<QString, int>> known;
    for (const auto &p : peers.Items())
        known.insert(p->PID, {p->ipv4_wan, p->port});

    // Only peers that hold at least one track get in here, so a peer without any drops out of the
    // neighbour file. A kept holder whose peer has no known address is dropped as well.
    QHash<int, std::pair<QString, int>> used;
    QList<std::pair<QString, QString>> holds; // pid, rid
    for (auto it = keptHolders.begin(); it != keptHolders.end(); ++it)
        for (const QString &pid : it.value())
            if (known.contains(pid.toInt())) {
                used.insert(pid.toInt(), known.value(pid.toInt()));
                holds.append({pid, it.key()});
            }
    // Runs after the kept holders so that a peer named in both gets the address and port just
    // received.
    for (auto it = answers.begin(); it != answers.end(); ++it) {
        for (const QByteArray &line : it.value()) {
            // A line must have exactly three tab-separated parts: peer number, address, port. A
            // port of 70000 or a peer number of 0 skips that line alone, not the whole answer.
            const QList<QByteArray> parts = line.split('\t');
            if (parts.size() != 3)
                continue;
            bool okPid = false, okPort = false;
            const int pid = parts[0].toInt(&okPid);
            const int port = parts[2].toInt(&okPort);
            if (!okPid || !okPort || pid <= 0 || port <= 0 || port > 65535)
                continue;
            if (pid == m_pid)
                continue; // this installation itself
            used.insert(pid, {QString::fromLatin1(parts[1]), port});
            holds.append({QString::number(pid), it.key()});
        }
    }
    // Hash order is arbitrary, so without sorting the same content could look changed and be saved
    // again. Peer numbers compare as text here, which puts "10" before "9"; any fixed order will
    // do.
    std::sort(holds.begin(), holds.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    QList<int> pids = used.keys();
    std::sort(pids.begin(), pids.end());
    peers.Items().Clear();
    for (int pid : pids) {
        auto *p = new TPeerPO;
        p->PID = pid;
        p->ipv4_wan = used.value(pid).first;
        p->port = used.value(pid).second;
        peers.Items().Add(p);
    }
    res.Items().Clear();
    for (const auto &[pid, rid] : holds) {
        auto *r = new TNResPO;
        r->pid = pid;
        r->rid = rid;
        res.Items().Add(r);
    }
    // The neighbour file last: a reader that sees a new holder finds its peer already.
    if (peerRows() != peersBefore && !peers.SaveStore())
        Q_EMIT log(QStringLiteral("cannot write ") + peerPath);
    if (resRows() != resBefore && !res.SaveStore())
        Q_EMIT log(QStringLiteral("cannot write ") + resPath);
}

void SharingCompanion::finish(const std::function<void()> &done)
{
    m_finishing = true;
    m_poll->stop();
    m_fill->stop();
    // Checked before m_pid, which is still 0 during a first registration; testing that first would
    // end without withdrawing what the directory is about to record.
    if (m_registering) {
        m_afterRegistration = [this, done] { withdraw(done); };
        return;
    }
    // With nothing registered, done runs inside this call, before finish() returns.
    if (m_pid == 0) {
        done();
        return;
    }
    withdraw(done);
}

void SharingCompanion::withdraw(const std::function<void()> &done)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("id"), m_options.peerId);
    QNetworkReply *reply = post(QStringLiteral("withdraw?") + q.toString(QUrl::FullyEncoded), {});
    // The outcome is not examined: done runs after a refusal or timeout too, so an unreachable
    // directory cannot hold up the shutdown indefinitely.
    connect(reply, &QNetworkReply::finished, this, [this, reply, done] {
        reply->deleteLater();
        m_pid = 0;
        done();
    });
}
