// quavix-peerlist: writes a client's Data/PeerList.xml and Data/NbResource.xml, the peers
// it may fetch from and which of them holds which track.
//   quavix-peerlist --data DATA_FOLDER
//                   --peer PID=HOST:PORT ...        a peer and its file service
//                   --holds PID=RID[,RID...] ...    tracks a peer holds
//                   --scan PID=PROGRAM_FOLDER ...   every track in that folder's local store
#include "client/app/Common_Config.h"
#include "client/p2p/t_LocalResource.h"
#include "client/p2p/t_NbResource.h"
#include "client/p2p/t_PeerList.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

namespace {
bool fail(const QString &text)
{
    std::fprintf(stderr, "quavix-peerlist: %s\n", qPrintable(text));
    return false;
}

bool addPeer(Tt_PeerList &peers, const QString &spec)
{
    const qsizetype eq = spec.indexOf(QLatin1Char('='));
    const qsizetype colon = spec.lastIndexOf(QLatin1Char(':'));
    bool pidOk = false, portOk = false;
    const int pid = spec.left(eq).toInt(&pidOk);
    const int port = spec.mid(colon + 1).toInt(&portOk);
    if (eq < 0 || colon < eq || !pidOk || !portOk || port <= 0 || port > 65535)
        return fail(QStringLiteral("bad --peer %1 (want PID=HOST:PORT)").arg(spec));
    auto *p = new TPeerPO;
    p->PID = pid;
    p->ipv4_wan = spec.mid(eq + 1, colon - eq - 1);
    p->port = port;
    peers.Items().Add(p);
    return true;
}

bool addHolds(Tt_NbResource &res, const QString &pid, const QStringList &rids)
{
    bool ok = false;
    pid.toInt(&ok);
    if (!ok)
        return fail(QStringLiteral("bad peer number %1").arg(pid));
    for (const QString &rid : rids) {
        if (rid.isEmpty())
            continue;
        auto *r = new TNResPO;
        r->pid = pid;
        r->rid = rid;
        res.Items().Add(r);
    }
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("data"), QStringLiteral("The client's Data folder."), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("peer"), QStringLiteral("PID=HOST:PORT"), QStringLiteral("peer")});
    parser.addOption({QStringLiteral("holds"), QStringLiteral("PID=RID[,RID...]"), QStringLiteral("holds")});
    parser.addOption({QStringLiteral("scan"), QStringLiteral("PID=PROGRAM_FOLDER"), QStringLiteral("scan")});
    parser.process(app);
    if (!parser.isSet(QStringLiteral("data")))
        return fail(QStringLiteral("--data is required")) ? 0 : 2;
    const QString data = QDir(parser.value(QStringLiteral("data"))).absolutePath();

    // Fresh lists: whatever the files held before is replaced. Each file is written
    // atomically, so a client starting meanwhile reads the old list or the new one.
    Tt_PeerList peers(data + QStringLiteral("/PeerList.xml"));
    Tt_NbResource res(data + QStringLiteral("/NbResource.xml"));
    peers.Items().Clear();
    res.Items().Clear();
    for (const QString &spec : parser.values(QStringLiteral("peer")))
        if (!addPeer(peers, spec))
            return 2;
    for (const QString &spec : parser.values(QStringLiteral("holds"))) {
        const qsizetype eq = spec.indexOf(QLatin1Char('='));
        if (eq < 0 || !addHolds(res, spec.left(eq), spec.mid(eq + 1).split(QLatin1Char(','))))
            return 2;
    }
    for (const QString &spec : parser.values(QStringLiteral("scan"))) {
        const qsizetype eq = spec.indexOf(QLatin1Char('='));
        if (eq < 0)
            return fail(QStringLiteral("bad --scan %1").arg(spec)) ? 0 : 2;
        Tt_LocalResource local(QDir(spec.mid(eq + 1)).absolutePath() +
                               QStringLiteral("/Data/LocalRecource.xml"));
        QStringList rids;
        for (const auto &r : local.Items())
            rids << r->RID;
        if (!addHolds(res, spec.left(eq), rids))
            return 2;
    }
    if (!peers.SaveStore() || !res.SaveStore())
        return fail(QStringLiteral("cannot write into %1").arg(data)) ? 0 : 1;
    return 0;
}
