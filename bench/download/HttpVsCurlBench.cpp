// An HTTP download of a 200 MB file by the download worker against the curl command line
// fetching the same file from the same loopback server, side by side in one run.
#include "client/app/Common_Config.h"
#include "client/download/uDownLoadItem.h"
#include "client/download/uHTTPDownLoadThread.h"
#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>

namespace {
// This is 209,715,200 bytes. The server's body, both size checks and the final rate use it, so
// changing it here keeps them in step.
constexpr qint64 kSize = 200LL * 1024 * 1024;

// The clock covers the whole run of the program, its process start included, because execute
// returns only when curl has exited.
double curlSeconds(const QString &url, const QString &out)
{
    QElapsedTimer t;
    t.start();
    const int rc =
        QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), out, url});
    const double s = t.nsecsElapsed() / 1e9;
    // The size is checked as well as the exit code: without its -f option curl also exits with 0
    // after saving an HTTP error page.
    return rc == 0 && QFileInfo(out).size() == kSize ? s : -1;
}

// Path carries the address into the worker and is read back afterwards as the name of the saved
// file, so the size check and the removal depend on the worker having replaced it. As in
// curlSeconds, -1 means failure.
double workerSeconds(const QString &url)
{
    TDLItem item;
    item.RID = QStringLiteral("1");
    item.Path = url;
    bool ended = false;
    item.OnHttpFinished = [&ended] { ended = true; };
    QElapsedTimer t;
    t.start();
    item.StartHttp(false);
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    const double s = t.nsecsElapsed() / 1e9;
    const bool ok = QFileInfo(item.Path).size() == kSize;
    QFile::remove(item.Path);
    return ok ? s : -1;
}
} // namespace

// The server runs as a process of its own, so neither client shares a process with it.
int serve()
{
    // Both lambdas share this one body through the pointer, so copying them does not copy 200 MB.
    auto body = std::make_shared<std::string>(size_t(kSize), 'b');
    httplib::Server server;
    server.Get("/big.mp3", [body](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(
            body->size(), "audio/mpeg", [body](size_t offset, size_t length, httplib::DataSink &sink) {
                // Each call hands over at most 1 MiB, and the library asks again from the new
                // offset, so a full fetch takes about 200 calls.
                return sink.write(body->data() + offset, std::min<size_t>(length, 1 << 20));
            });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::printf("%d\n", port);
    // Standard output is a pipe here and therefore buffered; without the flush the parent would
    // wait its ten seconds for the port in vain.
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}

int main(int argc, char **argv)
{
    // The program starts itself again with this argument at server.start below, so the check comes
    // before anything of the client is set up.
    if (argc > 1 && std::string(argv[1]) == "--serve")
        return serve();
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SetAppFolder(dir.path());
    ClientConfig().SavePath = dir.path() + QStringLiteral("/Music/");
    ClientConfig().NamingStyle = 0;
    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    if (!server.waitForReadyRead(10000)) {
        std::printf("http_download_vs_curl: failed (no server)\n");
        return 1;
    }
    const QString url =
        QStringLiteral("http://127.0.0.1:%1/big.mp3").arg(server.readLine().trimmed().toInt());

    // Alternate the two, best of three each, so neither gains from running second.
    double curlBest = 1e9, oursBest = 1e9;
    for (int round = 0; round < 3; ++round) {
        const double c = curlSeconds(url, dir.path() + QStringLiteral("/curl.out"));
        QFile::remove(dir.path() + QStringLiteral("/curl.out"));
        const double o = workerSeconds(url);
        if (c < 0 || o < 0) {
            std::printf("http_download_vs_curl: failed (curl %.3f s, worker %.3f s)\n", c, o);
            return 1;
        }
        curlBest = std::min(curlBest, c);
        oursBest = std::min(oursBest, o);
    }
    server.kill();
    server.waitForFinished();
    const double mb = kSize / 1048576.0;
    std::printf("curl: %.1f MB/s, download worker: %.1f MB/s\n", mb / curlBest, mb / oursBest);
    // The times are divided the other way round from the rates, so a higher figure favours the
    // worker: curl at 0.18 s and the worker at 0.20 s give 0.90.
    std::printf("http_download_vs_curl: %.2f (goal >= 0.9)\n", curlBest / oursBest);
    return 0;
}
