// quavix-peer: serves the tracks of a program folder to other clients.
//   quavix-peer --folder PROGRAM_FOLDER [--port N] [--save-folder DIR]
//               [--idle-timeout MS] [--max-connections N]
//               [--die-after-blocks N] [--silent-after-blocks N] [--flood-bytes N]
//               [--data DIR] [--no-serve] [--any-address] [--upload-limit KIB]
//               [--directory URL --peer-id ID [--fill-interval-ms MS] [--companion]]
// Prints the port it listens on (0 with --no-serve) as the first line of its output.
//
// With --directory it also keeps the installation in the peer directory (the secret comes
// in the environment, QUAVIX_PEER_SECRET, never on the command line where any user of the
// computer can read it): it registers what it serves and keeps the folder's peer files
// filled. With --companion it is the client's sharing companion: it reads "want RID"
// lines on its input and answers "filled RID" once the holders of the track are in the
// peer files, and when its input ends (the client quit, or died) it withdraws from the
// directory and ends.
#include "platform/AppFolder.h"
#include "platform/IniFile.h"
#include "services/peer/PeerFileService.h"
#include "services/peer/SharingCompanion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("folder"), QStringLiteral("Program folder whose tracks are served."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port (0 chooses a free one)."),
                      QStringLiteral("n"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("save-folder"),
                      QStringLiteral("Only files inside it are served (default: the folder's SavePath, "
                                     "else its Music folder)."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("idle-timeout"),
                      QStringLiteral("Close a connection whose client says nothing for this long."),
                      QStringLiteral("ms"), QStringLiteral("30000")});
    parser.addOption({QStringLiteral("max-connections"), QStringLiteral("The most connections held at once."),
                      QStringLiteral("n"), QStringLiteral("512")});
    parser.addOption({QStringLiteral("die-after-blocks"),
                      QStringLiteral("Test fault: end abruptly after sending this many blocks."),
                      QStringLiteral("n"), QStringLiteral("-1")});
    parser.addOption({QStringLiteral("silent-after-blocks"),
                      QStringLiteral("Test fault: answer nothing more after sending this many blocks."),
                      QStringLiteral("n"), QStringLiteral("-1")});
    parser.addOption({QStringLiteral("flood-bytes"),
                      QStringLiteral("Test fault: answer every acknowledgement with this many bytes."),
                      QStringLiteral("n"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("data"),
                      QStringLiteral("The folder of the list files (default: the folder's Data)."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("upload-limit"),
                      QStringLiteral("The most all connections together are sent, KiB a second (0: none)."),
                      QStringLiteral("kib"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("any-address"),
                      QStringLiteral("Serve other computers too (default: this computer only).")});
    parser.addOption(
        {QStringLiteral("no-serve"), QStringLiteral("Share nothing; only fill the peer files.")});
    parser.addOption({QStringLiteral("directory"), QStringLiteral("Address of the peer directory."),
                      QStringLiteral("url")});
    parser.addOption(
        {QStringLiteral("peer-id"), QStringLiteral("This installation's peer id."), QStringLiteral("id")});
    parser.addOption({QStringLiteral("fill-interval-ms"),
                      QStringLiteral("How often the peer files are filled from the directory."),
                      QStringLiteral("ms"), QStringLiteral("30000")});
    parser.addOption({QStringLiteral("companion"),
                      QStringLiteral("Take \"want RID\" lines on the input; end when it ends.")});
    parser.process(app);
    if (!parser.isSet(QStringLiteral("folder"))) {
        std::fprintf(stderr, "quavix-peer: --folder is required\n");
        return 2;
    }
    PeerFileService::Options options;
    options.programFolder = QDir(parser.value(QStringLiteral("folder"))).absolutePath();
    SetAppFolder(options.programFolder);
    options.saveFolder = parser.value(QStringLiteral("save-folder"));
    if (options.saveFolder.isEmpty()) {
        // Where the folder's client saves its downloads.
        QString saved = IniFile(options.programFolder + QStringLiteral("/Data/Config.ini"))
                            .readString(QStringLiteral("BaseSet"), QStringLiteral("SavePath"))
                            .trimmed();
        saved.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!saved.isEmpty())
            options.saveFolder =
                QDir::isAbsolutePath(saved) ? saved : options.programFolder + QLatin1Char('/') + saved;
    }
    options.idleTimeoutMs = qMax(1, parser.value(QStringLiteral("idle-timeout")).toInt());
    options.maxConnections = qMax(1, parser.value(QStringLiteral("max-connections")).toInt());
    options.dieAfterBlocks = parser.value(QStringLiteral("die-after-blocks")).toInt();
    options.silentAfterBlocks = parser.value(QStringLiteral("silent-after-blocks")).toInt();
    options.floodBytes = parser.value(QStringLiteral("flood-bytes")).toInt();
    options.dataFolder = parser.value(QStringLiteral("data"));
    const QString dataFolder =
        options.dataFolder.isEmpty() ? options.programFolder + QStringLiteral("/Data") : options.dataFolder;
    const bool serve = !parser.isSet(QStringLiteral("no-serve"));
    options.anyAddress = parser.isSet(QStringLiteral("any-address"));
    options.uploadKiBps = qMax(0, parser.value(QStringLiteral("upload-limit")).toInt());
    PeerFileService service(options);
    QObject::connect(&service, &PeerFileService::died, [] { std::_Exit(3); });
    if (serve) {
        const quint16 wanted = quint16(parser.value(QStringLiteral("port")).toUInt());
        // The port kept in the settings may be taken (another program, a second
        // installation): any free one serves as well, since the directory is told which.
        if (!service.listen(wanted) && (wanted == 0 || !service.listen(0))) {
            std::fprintf(stderr, "quavix-peer: cannot listen\n");
            return 1;
        }
    }
    std::printf("%u\n", serve ? unsigned(service.port()) : 0u);
    std::fflush(stdout);

    std::unique_ptr<SharingCompanion> companion;
    if (parser.isSet(QStringLiteral("directory"))) {
        SharingCompanion::Options c;
        c.directoryUrl = parser.value(QStringLiteral("directory"));
        c.peerId = parser.value(QStringLiteral("peer-id"));
        c.secret = qEnvironmentVariable("QUAVIX_PEER_SECRET");
        c.dataFolder = dataFolder;
        c.servePort = serve ? service.port() : 0;
        c.fillIntervalMs = qMax(100, parser.value(QStringLiteral("fill-interval-ms")).toInt());
        if (c.peerId.isEmpty() || (serve && c.secret.size() < 16)) {
            std::fprintf(stderr, "quavix-peer: --directory needs --peer-id and a secret of 16 or more "
                                 "characters in QUAVIX_PEER_SECRET\n");
            return 2;
        }
        companion = std::make_unique<SharingCompanion>(c);
        QObject::connect(companion.get(), &SharingCompanion::log, [](const QString &line) {
            std::fprintf(stderr, "quavix-peer: %s\n", qPrintable(line));
        });
        QObject::connect(companion.get(), &SharingCompanion::filled, [](const QString &rid) {
            std::printf("filled %s\n", rid.toUtf8().constData());
            std::fflush(stdout);
        });
        companion->start();
    }
    std::unique_ptr<QSocketNotifier> input;
    QByteArray pending;
    if (parser.isSet(QStringLiteral("companion"))) {
        input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(input.get(), &QSocketNotifier::activated, [&] {
            char buf[4096];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                input->setEnabled(false);
                if (companion)
                    companion->finish([] { QCoreApplication::quit(); });
                else
                    QCoreApplication::quit();
                return;
            }
            pending.append(buf, n);
            for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0;) {
                const QByteArray line = pending.left(nl).trimmed();
                pending.remove(0, nl + 1);
                if (line.startsWith("want ")) {
                    const QString rid = QString::fromUtf8(line.mid(5).trimmed());
                    if (companion)
                        companion->want(rid);
                    else {
                        std::printf("filled %s\n", rid.toUtf8().constData());
                        std::fflush(stdout);
                    }
                }
            }
            if (pending.size() > 64 * 1024)
                pending.clear(); // no line of ours is that long
        });
    }
    return app.exec();
}
