// Resuming a 200 MB HTTP download cut at 90 % through the download worker against the curl
// program resuming the same cut file ("curl -C -") from the same server, the reference
// catalogue service on a loopback port. The full download is timed beside them.
//
// The file is generated in a temporary folder and served by the catalogue service running
// in this process. Each round times a full download, then a download that finds 90 % of
// the file in its part file (as an interrupted run leaves it); rounds alternate and the
// medians are compared. Every result is checked byte for byte.
#include "client/app/Common_Config.h"
#include "client/download/uDownLoadItem.h"
#include "client/download/uHTTPDownLoadThread.h"
#include "client/download/uResumePart.h"
#include "services/catalogue/CatalogueServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kSize = 200LL * 1000 * 1000;
constexpr qint64 kKept = kSize * 9 / 10;

// Bytes that do not repeat in any way a transfer could profit from.
bool WriteFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ULL;
    for (qint64 done = 0; done < kSize;) {
        auto *p = reinterpret_cast<quint64 *>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            p[i] = x;
        }
        const qint64 n = std::min<qint64>(block.size(), kSize - done);
        if (f.write(block.constData(), n) != n)
            return false;
        done += n;
    }
    return f.flush();
}

QByteArray Hash(const QString &path, qint64 limit = -1)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha1);
    qint64 left = limit < 0 ? f.size() : limit;
    while (left > 0) {
        const QByteArray chunk = f.read(std::min<qint64>(left, 4 << 20));
        if (chunk.isEmpty())
            break;
        h.addData(chunk);
        left -= chunk.size();
    }
    return h.result();
}

bool CopyHead(const QString &from, const QString &to, qint64 bytes)
{
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    while (bytes > 0) {
        const QByteArray chunk = in.read(std::min<qint64>(bytes, 4 << 20));
        if (chunk.isEmpty() || out.write(chunk) != chunk.size())
            return false;
        bytes -= chunk.size();
    }
    return out.flush();
}

// One download of the address into the save folder by the worker; its seconds, or -1.
double Download(const QString &address)
{
    TDLItem item;
    item.RID = QStringLiteral("1");
    item.Path = address;
    bool ended = false;
    item.OnHttpFinished = [&ended] { ended = true; };
    QElapsedTimer t;
    t.start();
    item.StartHttp(false);
    while (!ended) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (t.elapsed() > 600000)
            return -1;
    }
    const double seconds = t.nsecsElapsed() / 1e9;
    return item.RunState() == 0 ? seconds : -1;
}

// The curl program resuming `cut` (the file's head) from the address; its seconds, or -1.
double CurlResume(const QString &address, const QString &cut)
{
    QProcess curl;
    QElapsedTimer t;
    t.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-C"),
                                        QStringLiteral("-"), QStringLiteral("-o"), cut, address});
    if (!curl.waitForFinished(600000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        return -1;
    return t.nsecsElapsed() / 1e9;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/service");
    QDir().mkpath(data + QStringLiteral("/files/big"));
    const QString source = data + QStringLiteral("/files/big/track.mp3");
    if (!WriteFile(source)) {
        std::printf("resume_90pct_vs_full_ratio: failed (cannot write the file)\n");
        return 1;
    }
    const QByteArray sourceHash = Hash(source);

    catalogue::ServerOptions options;
    options.dataDir = data.toStdString();
    options.threads = 2;
    catalogue::CatalogueServer server(options);
    const int port = server.bind();
    if (port <= 0) {
        std::printf("resume_90pct_vs_full_ratio: failed (no port)\n");
        return 1;
    }
    std::thread serving([&server] { server.run(); });

    SetAppFolder(dir.path() + QStringLiteral("/client"));
    ClientConfig().SavePath = dir.path() + QStringLiteral("/client/Music/");
    ClientConfig().NamingStyle = 0;
    QDir().mkpath(ClientConfig().SavePath);
    const QString address = QStringLiteral("http://127.0.0.1:%1/files/big/track.mp3").arg(port);
    const QString target = ClientConfig().SavePath + QStringLiteral("track.mp3");

    const QString curlCut = dir.path() + QStringLiteral("/curl-track.mp3");
    std::vector<double> full, resumed, curled;
    bool ok = true;
    for (int round = 0; round < 3 && ok; ++round) {
        QFile::remove(target);
        const double f = Download(address);
        ok = f > 0 && Hash(target) == sourceHash;
        full.push_back(f);

        // What an interrupted run leaves: 90 % of the file in its part.
        QFile::remove(target);
        ok = ok && CopyHead(source, ResumePartName(target, kSize), kKept);
        const double r = Download(address);
        ok = ok && r > 0 && Hash(target) == sourceHash && !QFile::exists(ResumePartName(target, kSize));
        resumed.push_back(r);

        // The same cut file resumed by curl.
        ok = ok && CopyHead(source, curlCut, kKept);
        const double c = ok ? CurlResume(address, curlCut) : -1;
        ok = ok && c > 0 && Hash(curlCut) == sourceHash;
        curled.push_back(c);
    }
    server.stop();
    serving.join();
    if (!ok) {
        std::printf("resume_90pct_vs_full_ratio: failed (a download went wrong)\n");
        return 1;
    }
    const double fullS = Median(full), resumedS = Median(resumed), curlS = Median(curled);
    std::printf("full_200mb_download_s: %.3f\n", fullS);
    std::printf("resume_90pct_vs_full_ratio: %.3f\n", resumedS / fullS);
    std::printf("resume_90pct_200mb_s: %.3f [yardstick curl -C - %.3f] (goal <= 1.2)\n", resumedS, curlS);
    return 0;
}
