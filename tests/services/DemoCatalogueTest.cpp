#include "services/catalogue/DemoMedia.h"
#include "services/catalogue/DemoNames.h"
#include "tests/support/PcmTones.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

#include <regex>
#include <set>

using namespace catalogue;

namespace {

bool hasHan(const std::string &s)
{
    // Every CJK ideograph of the basic block starts with E4..E9 in UTF-8.
    for (unsigned char c : s)
        if (c >= 0xE4 && c <= 0xE9)
            return true;
    return false;
}

} // namespace

TEST(DemoCatalogue, FullSizeHasEveryKindOfRecordWithUniqueIdentifiers)
{
    const DemoCatalogue c = buildDemoCatalogue(DemoSize::full());
    EXPECT_GE(c.artists.size(), 30u);
    EXPECT_GE(c.albums.size(), 60u);
    EXPECT_GE(c.tracks.size(), 300u);
    EXPECT_GE(c.topics.size(), 10u);

    std::set<long long> ids;
    int chineseArtists = 0, latinArtists = 0;
    for (const auto &a : c.artists) {
        EXPECT_TRUE(ids.insert(a.id).second) << a.id;
        (hasHan(a.name) ? chineseArtists : latinArtists)++;
        // The client's artist page takes the portrait's file name up to its first dot.
        EXPECT_EQ(a.name.find_first_of("./\\"), std::string::npos) << a.name;
    }
    EXPECT_GT(chineseArtists, 10);
    EXPECT_GT(latinArtists, 5);
    for (const auto &al : c.albums)
        EXPECT_TRUE(ids.insert(al.id).second) << al.id;
    for (const auto &t : c.tracks) {
        EXPECT_TRUE(ids.insert(t.id).second) << t.id;
        EXPECT_GE(t.seconds, 10);
        EXPECT_LE(t.seconds, 30);
        ASSERT_FALSE(t.artists.empty());
    }
    for (const auto &tp : c.topics) {
        EXPECT_TRUE(ids.insert(tp.id).second) << tp.id;
        EXPECT_TRUE(hasHan(tp.title));
        EXPECT_FALSE(tp.tracks.empty());
    }

    for (const char *chart : {"hot", "raise", "download", "newhot"})
        for (int area = 1; area <= 3; ++area)
            EXPECT_FALSE(c.charts.at({chart, area}).empty()) << chart << " " << area;
    EXPECT_EQ(c.charts.at({"newhot10", 0}).size(), 10u);

    // Some tracks are duets, listed with both artists.
    const auto duet = std::find_if(c.tracks.begin(), c.tracks.end(),
                                   [](const DemoTrack &t) { return t.artists.size() > 1; });
    ASSERT_NE(duet, c.tracks.end());
    EXPECT_NE(c.artistIds(duet->artists).find(','), std::string::npos);

    // The demo accounts: a Latin and a Chinese name, both with play lists.
    ASSERT_GE(c.users.size(), 2u);
    EXPECT_EQ(c.users[0].name, "demo");
    EXPECT_EQ(c.users[0].playLists.size(), 2u);
    EXPECT_FALSE(c.users[0].collectedAlbums.empty());
    EXPECT_TRUE(hasHan(c.users[1].name));
}

TEST(DemoCatalogue, LyricTimesStayInsideTheTrack)
{
    const DemoCatalogue c = buildDemoCatalogue(DemoSize::full());
    const std::regex stamp(R"(^\[(\d\d):(\d\d)\.(\d\d)\](.+)$)");
    for (size_t i = 0; i < c.tracks.size(); i += 37) {
        const auto &t = c.tracks[i];
        const std::string lrc = makeLyric(t.name, c.artistNames(t.artists), "专辑", t.lyricLines, t.seconds);
        SCOPED_TRACE(t.name);
        std::istringstream in(lrc);
        std::string line;
        int timed = 0;
        double last = -1;
        while (std::getline(in, line)) {
            std::smatch m;
            if (!std::regex_match(line, m, stamp))
                continue;
            const double at = std::stoi(m[1]) * 60 + std::stoi(m[2]) + std::stoi(m[3]) / 100.0;
            EXPECT_GT(at, last);
            EXPECT_LT(at, t.seconds);
            // After the title line, the lyric lines are Chinese.
            if (timed > 0) {
                EXPECT_TRUE(hasHan(m[4]));
            }
            last = at;
            ++timed;
        }
        EXPECT_EQ(timed, static_cast<int>(t.lyricLines.size()) + 1);
    }
}

TEST(DemoCatalogue, MelodiesDifferAndEncodeToMonoMp3At22050)
{
    const auto a = synthesizeMelody(1, 10);
    const auto b = synthesizeMelody(2, 10);
    ASSERT_EQ(a.size(), static_cast<size_t>(10 * kDemoSampleRate));
    EXPECT_NE(a, b);
    // Not silence.
    const auto peak = *std::max_element(a.begin(), a.end());
    EXPECT_GT(peak, 10000);

    const auto mp3 = encodeMp3(a);
    ASSERT_GT(mp3.size(), 4u);
    // Frame header: sync, MPEG-2 (10), layer III (01); sample rate index 0 of MPEG-2 is
    // 22050 Hz; channel mode 11 is mono.
    EXPECT_EQ(mp3[0], 0xFF);
    EXPECT_EQ(mp3[1] & 0xE0, 0xE0);
    EXPECT_EQ((mp3[1] >> 3) & 0x3, 0x2);
    EXPECT_EQ((mp3[1] >> 1) & 0x3, 0x1);
    EXPECT_EQ((mp3[2] >> 2) & 0x3, 0x0);
    EXPECT_EQ((mp3[3] >> 6) & 0x3, 0x3);
    // 48 kbit/s for ten seconds is about 60 kB.
    EXPECT_NEAR(static_cast<double>(mp3.size()), 60000.0, 6000.0);
}

// The demo's tracks differ in loudness by 6 and 12 dB, and the tagged half carries ReplayGain
// tags that a player reads: the mpv program, told to apply them, plays the three tagged
// levels at one loudness, and without them as far apart as they were made.
TEST(DemoCatalogue, HalfTheTracksCarryReplayGainTagsThatBringThemToOneLevel)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<std::uint32_t> tagged;
    for (std::uint32_t seed = 0; seed < 6; ++seed)
        if (demoTrackTagged(seed))
            tagged.push_back(seed);
    ASSERT_EQ(tagged.size(), 3u);
    // mpv's level of one file, in dB of full scale, with or without the tags.
    auto played = [&dir](const QString &file, bool replayGain) {
        const QString out = dir.filePath(QStringLiteral("out.wav"));
        QProcess mpv;
        mpv.start(QStringLiteral("mpv"), {QStringLiteral("--no-config"), QStringLiteral("--really-quiet"),
                                          QStringLiteral("--ao=pcm"), QStringLiteral("--ao-pcm-file=") + out,
                                          QStringLiteral("--replaygain=") +
                                              (replayGain ? QStringLiteral("track") : QStringLiteral("no")),
                                          file});
        if (!mpv.waitForFinished(30000) || mpv.exitCode() != 0)
            return -200.0;
        const quavix::test::PcmSound s = quavix::test::ReadWav(out);
        double sum = 0;
        for (double v : s.samples)
            sum += v * v;
        return s.samples.empty() ? -200.0 : 10 * std::log10(sum / double(s.samples.size()));
    };
    std::vector<double> levels, withTags;
    for (std::uint32_t seed : tagged) {
        auto pcm = synthesizeMelody(seed, 6);
        applyLevel(pcm, demoTrackLevelDb(seed));
        const auto mp3 = withReplayGainTag(encodeMp3(pcm), replayGainDb(pcm), samplePeak(pcm));
        const QString file = dir.filePath(QStringLiteral("%1.mp3").arg(seed));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char *>(mp3.data()), qint64(mp3.size()));
        f.close();
        levels.push_back(played(file, false));
        withTags.push_back(played(file, true));
    }
    const auto [lo, hi] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_NEAR(*hi - *lo, 12.0, 1.0);
    const auto [tlo, thi] = std::minmax_element(withTags.begin(), withTags.end());
    EXPECT_LE(*thi - *tlo, 1.0);
    EXPECT_NEAR(*tlo, -18.0, 1.0);
}
