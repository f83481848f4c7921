// quavix-peer: serves the tracks of a program folder to other clients.
//   quavix-peer --folder PROGRAM_FOLDER [--port N] [--save-folder DIR]
//               [--idle-timeout MS] [--max-connections N]
//               [--die-after-blocks N] [--silent-after-blocks N] [--flood-bytes N]
// Prints the port it listens on as the first line of its output.
#include "platform/AppFolder.h"
#include "platform/IniFile.h"
#include "services/peer/PeerFileService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>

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
    PeerFileService service(options);
    QObject::connect(&service, &PeerFileService::died, [] { std::_Exit(3); });
    if (!service.listen(quint16(parser.value(QStringLiteral("port")).toUInt()))) {
        std::fprintf(stderr, "quavix-peer: cannot listen\n");
        return 1;
    }
    std::printf("%u\n", unsigned(service.port()));
    std::fflush(stdout);
    return app.exec();
}
