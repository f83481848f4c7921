// quavix-update: the reference update service, serving the manifest and the packages of a
// release folder.
#include "platform/XmlDoc.h"
#include "services/update/Release.h"
#include "services/update/UpdateServer.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <thread>

namespace {

// The raw string is closed and reopened around QUAVIX_UPDATE_NAMESPACE, so the compiler joins the
// pieces and the help shows the built-in default. The macro must therefore stay a string literal.
const char *const kUsage = R"(usage: quavix-update --release DIR [options]
  --release DIR        folder with release.xml and the package files
  --listen ADDR:PORT   a listening address (repeatable; port 0 for any free one; default 127.0.0.1:0);
                       the ports are printed as "port=N", one line each, in the order given
  --fault N:KIND[:ARG[:TIMES]]
                       switch listener N (0-based, "*" for all) to misbehave from the start:
                       minus1, empty, notxml, soapfault, http500, delay (ARG ms), huge (ARG bytes)
  --namespace URI      namespace of the operation (default )" QUAVIX_UPDATE_NAMESPACE R"()
  --public-url URL     public address of the release: host part of package addresses
                       (default: the listening address)
  --check              read the release, print its manifest and exit
Control (loopback only), on each listener for itself:
  GET /__control/fault?kind=K[&arg=A][&times=T]   /__control/reset   /__control/calls   /__control/last-request
)";

// Returns the exit status as well as printing, so that main can end with "return fail(...)"; 2 is
// also the status for wrong usage.
int fail(const QString &message)
{
    std::cerr << "quavix-update: " << message.toStdString() << "\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Xml::initialise();
    update::ServerOptions options;
    options.ns = QStringLiteral(QUAVIX_UPDATE_NAMESPACE);
    bool check = false;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString arg = args[i];
        // Takes the argument after the current option by moving the loop's own i forward, so the
        // next pass starts behind the value: with --release at 1, the folder is read at 2 and the
        // loop goes on at 3. An option in last place ends the program with status 2.
        auto value = [&]() -> QString {
            if (i + 1 >= args.size()) {
                std::cerr << "quavix-update: " << arg.toStdString() << " needs a value\n" << kUsage;
                std::exit(2);
            }
            return args[++i];
        };
        if (arg == QLatin1String("--release")) {
            options.releaseFolder = value();
        } else if (arg == QLatin1String("--listen")) {
            options.listen << value();
        } else if (arg == QLatin1String("--fault")) {
            const QString spec = value();
            // The first colon splits off the listener: "0:delay:500:2" gives index "0" and leaves
            // "delay:500:2" to parseFault. With no colon, left(-1) and mid(0) both yield the whole
            // text, which is why colon < 0 is tested below.
            const qsizetype colon = spec.indexOf(QLatin1Char(':'));
            const QString index = spec.left(colon);
            const auto fault = update::parseFault(spec.mid(colon + 1));
            bool ok = index == QLatin1String("*");
            // "*" becomes -1; otherwise toInt overwrites ok, so one flag covers both forms.
            const int n = ok ? -1 : index.toInt(&ok);
            if (colon < 0 || !ok || !fault)
                return fail(QStringLiteral("bad fault ") + spec);
            options.faults.append({n, *fault});
        } else if (arg == QLatin1String("--namespace")) {
            options.ns = value();
        } else if (arg == QLatin1String("--public-url")) {
            options.publicUrl = value();
            while (options.publicUrl.endsWith(QLatin1Char('/')))
                options.publicUrl.chop(1);
        } else if (arg == QLatin1String("--check")) {
            check = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "quavix-update: unknown option " << arg.toStdString() << "\n" << kUsage;
            return 2;
        }
    }
    if (options.releaseFolder.isEmpty())
        return fail(QStringLiteral("--release DIR is required"));
    update::Release release;
    QString error;
    // Loading here makes an unusable folder fail before a port is bound. The loaded release serves
    // --check; the server is given the options.
    if (!update::loadRelease(options.releaseFolder, release, error))
        return fail(error);
    if (check) {
        std::cout << update::manifestText(release, options.publicUrl).toStdString();
        return 0;
    }
    if (options.listen.isEmpty())
        options.listen << QStringLiteral("127.0.0.1:0");

    // The signals are blocked before the stopper thread starts, because a new thread inherits the
    // mask. Otherwise SIGINT or SIGTERM could end the process by default action instead of waiting
    // for sigwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    update::UpdateServer server(options);
    const QList<int> ports = server.bind(error);
    if (ports.isEmpty())
        return fail(error);
    std::thread stopper([&server, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        server.stop();
    });
    // Destroying a joinable std::thread calls std::terminate, so main could not return after run()
    // without this or a join.
    stopper.detach();
    for (int port : ports)
        std::printf("port=%d\n", port);
    // Output to a pipe is held in a buffer, and a parent process waiting for the port lines would
    // not see them while run() is busy.
    std::fflush(stdout);
    server.run();
    return 0;
}
