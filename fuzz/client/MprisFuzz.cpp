// What the media-player bus hands the player: positions and offsets in microseconds, a
// volume as a double, and track ids as object paths (made from our track identifiers).
// Track paths must be valid object paths, distinct for distinct identifiers; requests with
// any values must leave the queue in a sane state.
#include "client/player/uMprisService.h"
#include "client/player/uPlayQueue.h"

#include "fuzz/support/FuzzSupport.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <cmath>

namespace {

// The identifier's UTF-8 bytes, read back from its path.
QByteArray decode(const QString &path)
{
    const QString prefix = QStringLiteral("/org/quavix/track/t");
    FUZZ_CHECK(path.startsWith(prefix));
    const QString e = path.mid(prefix.size());
    QByteArray out;
    for (qsizetype i = 0; i < e.size(); ++i) {
        if (e.at(i) == QLatin1Char('_')) {
            FUZZ_CHECK(i + 2 < e.size());
            bool ok = false;
            out.append(char(e.mid(i + 1, 2).toUInt(&ok, 16)));
            FUZZ_CHECK(ok);
            i += 2;
        } else {
            out.append(e.at(i).toLatin1());
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    const qint64 position = in.number<qint64>();
    const qint64 offset = in.number<qint64>();
    const double volume = in.number<double>();
    const QString id = QString::fromUtf8(in.rest());

    static const QRegularExpression objectPath(QStringLiteral("^/([A-Za-z0-9_]+(/[A-Za-z0-9_]+)*)?$"));
    const QString path = TMprisService::TrackPath(id);
    FUZZ_CHECK(objectPath.match(path).hasMatch());
    if (!id.isEmpty())
        FUZZ_CHECK(decode(path) == id.toUtf8());

    static TPlayQueue *queue = new TPlayQueue;
    static TMprisService *mpris = new TMprisService(queue);
    mpris->SetVolume(volume);
    const double v = mpris->Volume();
    FUZZ_CHECK(std::isfinite(v) && v >= 0.0 && v <= 1.0);
    if (std::isfinite(volume))
        FUZZ_CHECK(std::abs(v - std::clamp(volume, 0.0, 1.0)) <= 0.005 + 1e-9);
    mpris->SeekBy(offset);
    mpris->SetPosition(path, position);
    mpris->SetPosition(mpris->TrackObjectPath(), position);
    FUZZ_CHECK(mpris->PositionUs() >= 0);
    (void)mpris->Metadata();
    (void)mpris->PlaybackStatus();
    return 0;
}
