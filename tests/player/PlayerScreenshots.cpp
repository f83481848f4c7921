// Draws the player frame and the lyric panel as a user sees them, for the documentation:
//   player_screenshots <output folder>
// Run under a display (xvfb-run) so the pictures come from the real platform.
#include "client/app/Common_Config.h"
#include "client/p2p/LocalResourceService.h"
#include "client/ui/player/uLyricPanel.h"
#include "client/ui/player/uPlayer.h"
#include "client/webapi/uLyranoPO.h"
#include "tests/support/Mp3Maker.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <clocale>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (argc < 2) {
        std::fprintf(stderr, "usage: player_screenshots <output folder> [cover picture]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    quavix::test::LayOutProgramFolder(folder, quavix::test::ProgramFolderOptions().withSkinPictures());
    ClientConfig().System.url = QStringLiteral("http://127.0.0.1:9/?method=");

    const QString audio = folder + QStringLiteral("song.mp3");
    quavix::test::WriteMp3(audio, 20.0);
    const QString lrc = folder + QStringLiteral("song.lrc");
    QFile l(lrc);
    l.open(QIODevice::WriteOnly);
    l.write(
        QStringLiteral(
            "[ti:海上的风]\n[ar:林晓]\n[00:00.50]海上的风 吹过了黄昏\n[00:02.00]远方的灯 一盏一盏地亮\n"
            "[00:03.50]你说过的话 还在耳边\n[00:05.00]潮水退去 留下了贝壳\n[00:06.50]我把思念 写在沙滩上\n"
            "[00:08.00]等一阵风 把它带给你\n[00:09.50]夜色温柔 星光闪烁\n[00:11.00]歌声飘过 整个海岸线\n"
            "[00:12.50]海上的风 吹过了黄昏\n[00:14.00]远方的你 是否也在听\n")
            .toUtf8());
    l.close();
    LResourceService local(folder + QStringLiteral("Data/LocalRecource.xml"));
    local.Store().AddLocal(QStringLiteral("1001"), {}, {}, {}, {}, {},
                           argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString(), lrc, audio, {}, 0);
    SetLocalResourceInstance(&local);

    TObjList<TTrack> queue;
    auto *t = new TTrack;
    t->TrackID = QStringLiteral("1001");
    t->TrackName = QStringLiteral("海上的风");
    t->ArtistNameList = QStringLiteral("林晓");
    queue.Add(t);

    TPlayerEngineSettings settings;
    settings.audioOutput = QStringLiteral("null");
    QObject owner;
    TfraPlayer player;
    player.InitPlayer(&owner, settings);
    TLyricPanel panel;
    panel.resize(480, 330);
    QObject::connect(&player, &TfraPlayer::ShowLyric, &panel, &TLyricPanel::PlaySong);
    QObject::connect(&player, &TfraPlayer::LyricPosition, &panel, &TLyricPanel::SetPosition);
    player.show();
    panel.show();
    player.PlayQueue(&queue, QStringLiteral("1001"));

    // Let it play a while, so the bars, the knob and the lyric are where a listener sees them.
    QElapsedTimer clock;
    clock.start();
    (void)quavix::test::waitUntil([&] { return player.LastPosition() >= 6800; }, 20000);
    (void)quavix::test::waitUntil([&] { return clock.elapsed() >= 7400 + 300; }, 7400 + 300);
    QDir().mkpath(out);
    bool ok = player.grab().save(out + QStringLiteral("/player.png")) &&
              panel.grab().save(out + QStringLiteral("/player_lyric.png"));
    // The equaliser's window, opened from the player's EQ button, on the rock preset.
    ClientConfig().EqualizerGains =
        Equalizer::GainsText(Equalizer::FindPreset(QStringLiteral("摇滚"))->gains);
    player.btnPlayerEqualizer->click();
    if (TfrmEqualizer *eq = player.Equalizer()) {
        (void)quavix::test::waitUntil([eq] { return eq->isVisible(); }, 5000);
        ok = eq->grab().save(out + QStringLiteral("/player_equalizer.png")) && ok;
        eq->hide(); // not closed: the picture's run keeps the settings file as it was
    } else {
        ok = false;
    }
    SetLocalResourceInstance(nullptr);
    return ok ? 0 : 1;
}
