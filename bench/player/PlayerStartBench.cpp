// Time from PlayIndex to the engine's status 2 (playing, length known), for a local file
// and for a file over loopback HTTP, beside a bare libmpv program that loads the same
// file in the same run. Goal: the player takes at most 1.2 times the bare time plus 10 ms.
#include "client/app/Common_Config.h"
#include "client/p2p/LocalResourceService.h"
#include "client/player/uMpvEngine.h"
#include "client/ui/player/uPlayer.h"
#include "client/webapi/uLyranoPO.h"
#include "tests/support/HttpServer.h"
#include "tests/support/Mp3Maker.h"
#include "tests/support/ProgramFolder.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <mpv/client.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Enough rounds that the median holds still while other work shares the machine.
constexpr int Rounds = 41;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The reference: libmpv alone, set up as the player's engine is, told to load the file;
// the clock stops when the file is loaded and its length is known.
double bareMpvMs(mpv_handle *h, const QByteArray &source)
{
    const auto start = Clock::now();
    const char *cmd[] = {"loadfile", source.constData(), "replace", nullptr};
    mpv_command_async(h, 0, cmd);
    for (;;) {
        mpv_event *ev = mpv_wait_event(h, 5.0);
        if (ev->event_id == MPV_EVENT_FILE_LOADED) {
            double d = 0;
            if (mpv_get_property(h, "duration", MPV_FORMAT_DOUBLE, &d) >= 0 && d > 0)
                break;
        }
        if (ev->event_id == MPV_EVENT_END_FILE &&
            static_cast<mpv_event_end_file *>(ev->data)->reason == MPV_END_FILE_REASON_ERROR)
            return -1;
        if (ev->event_id == MPV_EVENT_NONE)
            return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The whole start, and the part of it before the engine was asked to play (PlayIndex's own
// work, and for a catalogue track the fetch of its play address).
double playerMs(TfraPlayer &player, double *beforeEngine)
{
    auto *engine = static_cast<TMpvEngine *>(player.Engine());
    const auto start = Clock::now();
    if (!player.PlayIndex(0))
        return -1;
    *beforeEngine = -1;
    for (;;) {
        if (*beforeEngine < 0 && engine->CurrentState() == TPlayerEngine::State::Loading)
            *beforeEngine = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (player.MovieStatus() == 2)
            break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (Clock::now() - start > std::chrono::seconds(10))
            return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char *name, double player, double bare, double beforeEngine)
{
    const double goal = 1.2 * bare + 10;
    std::printf(
        "player start %s: bare libmpv %.1f ms, player %.1f ms (%.1f ms of it before the engine was asked)\n",
        name, bare, player, beforeEngine);
    std::printf("player_start_%s_ratio: %.2f (goal <= %.2f, i.e. 1.2x + 10 ms) %s\n", name, player / bare,
                goal / bare, player <= goal ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    quavix::test::LayOutProgramFolder(folder, quavix::test::ProgramFolderOptions().withSkinPictures());

    const QString file = folder + QStringLiteral("track.mp3");
    const QByteArray mp3 = quavix::test::MakeMp3(30.0);
    if (!quavix::test::WriteMp3(file, 30.0)) {
        std::fprintf(stderr, "cannot write the test track\n");
        return 1;
    }

    // The loopback catalogue answers the play address with the file on the same server.
    quavix::test::HttpServer http;
    http.answer("/track.mp3", quavix::test::HttpAnswer::ok(mp3, "audio/mpeg"));
    const QString audio = http.url(QStringLiteral("/track.mp3"));
    http.answer("/api/Lyrano.Track.GetTrackPlayUrl&ProductID=HTTP",
                quavix::test::HttpAnswer::ok(
                    "<?xml version=\"1.0\" "
                    "encoding=\"utf-8\"?><Lyrano><TrackUrl><TrackID>HTTP</TrackID><AuditionUrl>" +
                        audio.toUtf8() + "</AuditionUrl></TrackUrl></Lyrano>",
                    "text/xml"));
    ClientConfig().System.url = http.url(QStringLiteral("/api/"));

    LResourceService local(folder + QStringLiteral("Data/LocalRecource.xml"));
    local.Store().AddLocal(QStringLiteral("LOCAL"), {}, {}, {}, {}, {}, {}, {}, file, {}, 0);
    SetLocalResourceInstance(&local);

    TPlayerEngineSettings settings;
    settings.audioOutput = QStringLiteral("null");
    QObject owner;
    TfraPlayer player;
    player.InitPlayer(&owner, settings);

    mpv_handle *bare = mpv_create();
    for (auto [k, v] : {std::pair{"config", "no"},
                        {"terminal", "no"},
                        {"idle", "yes"},
                        {"vo", "null"},
                        {"video", "no"},
                        {"ao", "null"},
                        {"ytdl", "no"},
                        {"load-scripts", "no"},
                        {"cache", "auto"},
                        {"input-default-bindings", "no"},
                        {"audio-display", "no"},
                        {"network-timeout", "15"},
                        {"demuxer-max-bytes", "33554432"},
                        {"volume", "50"}})
        mpv_set_option_string(bare, k, v);
    mpv_initialize(bare);

    for (const auto &[name, id, source] :
         {std::tuple{"local", "LOCAL", file}, std::tuple{"http", "HTTP", audio}}) {
        TObjList<TTrack> queue;
        auto *t = new TTrack;
        t->TrackID = QString::fromLatin1(id);
        t->TrackName = QStringLiteral("bench");
        queue.Add(t);
        player.PlayQueue(&queue, QString()); // warm up both sides once
        double before = 0;
        playerMs(player, &before);
        bareMpvMs(bare, source.toUtf8());
        std::vector<double> mine, ref, pre;
        for (int i = 0; i < Rounds; ++i) {
            // Alternate which side goes first, so neither always follows the other's traffic.
            double b, p;
            if (i % 2) {
                b = bareMpvMs(bare, source.toUtf8());
                p = playerMs(player, &before);
            } else {
                p = playerMs(player, &before);
                b = bareMpvMs(bare, source.toUtf8());
            }
            if (b < 0 || p < 0) {
                std::fprintf(stderr, "%s: a start failed\n", name);
                return 1;
            }
            ref.push_back(b);
            mine.push_back(p);
            pre.push_back(before);
        }
        report(name, median(mine), median(ref), median(pre));
        player.ForgetQueue(&queue);
    }
    mpv_terminate_destroy(bare);
    SetLocalResourceInstance(nullptr);
    return 0;
}
