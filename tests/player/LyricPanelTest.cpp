// The lyric panel behind its two request texts: files, addresses, broken input, and the
// line that is highlighted as the position moves.
#include "client/player/uFlashCall.h"
#include "client/ui/player/uLyricPanel.h"
#include "tests/support/HttpServer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Four timed lines; the title tag is not one of them. The wide gap between 3 s and 10 s lets a
// test check that a line stays current until the next one starts.
const QByteArray Lrc = "[ti:Song]\n[00:01.00]first\n[00:02.00]second\n[00:03.00]third\n[00:10.00]last\n";

QString playSong(const QString &track, const QString &artists, const QString &location)
{
    return FlashCall::Invoke(QStringLiteral("playSong"), {track, artists, location});
}

QString setPosition(qint64 ms)
{
    return FlashCall::Invoke(QStringLiteral("setPosition"), {ms});
}

// Each test gets a fresh panel with no track and its own copy of the lyric on disk. The file is
// closed, and so flushed, when SetUp returns, before a test body reads it.
class LyricPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("song.lrc"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Lrc);
    }
    QTemporaryDir dir;
    QString file;
    TLyricPanel panel;
};

} // namespace

TEST_F(LyricPanelTest, LocalFileFollowsThePosition)
{
    // Spied on from before the load, so the count at the end also shows that loading alone
    // announces no line.
    QSignalSpy lines(&panel, &TLyricPanel::CurrentLineChanged);
    EXPECT_EQ(panel.CallFunction(playSong(QStringLiteral("T1"), QStringLiteral("A1,A2"), file)),
              QStringLiteral("<undefined/>"));
    // Checked without turning the event loop: a local file is loaded by the time the call returns.
    EXPECT_EQ(panel.State(), TLyricPanel::LoadState::Loaded);
    EXPECT_EQ(panel.TrackID(), QStringLiteral("T1"));
    EXPECT_EQ(panel.ArtistIDList(), QStringLiteral("A1,A2"));
    EXPECT_EQ(panel.Lyric().Lines().size(), 4);
    EXPECT_EQ(panel.CurrentLine(), -1);

    const struct {
        qint64 ms;
        int line;
    } steps[] = {{500, -1}, {1000, 0}, {1900, 0}, {2100, 1}, {3000, 2}, {9999, 2}, {12000, 3}, {1500, 0}};
    for (const auto &s : steps) {
        EXPECT_FALSE(panel.CallFunction(setPosition(s.ms)).isEmpty());
        EXPECT_EQ(panel.CurrentLine(), s.line) << s.ms;
    }
    // Only real changes of the line are announced.
    EXPECT_EQ(lines.count(), 5);
}

TEST_F(LyricPanelTest, AddressIsFetchedInTheBackground)
{
    quavix::test::HttpServer http;
    ASSERT_TRUE(http.isListening());
    http.answer("/lrc/T2.lrc", quavix::test::HttpAnswer::ok(Lrc, "text/plain"));
    QSignalSpy loaded(&panel, &TLyricPanel::LyricLoaded);
    panel.CallFunction(
        playSong(QStringLiteral("T2"), QStringLiteral("A9"), http.url(QStringLiteral("/lrc/T2.lrc"))));
    // The answer can't have been taken in yet, as the event loop first turns in the wait below.
    EXPECT_EQ(panel.State(), TLyricPanel::LoadState::Loading);
    // A position that comes before the lyric is applied when it arrives.
    panel.CallFunction(setPosition(2500));
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_EQ(panel.State(), TLyricPanel::LoadState::Loaded);
    // 2500 ms lies between the second line at 2000 and the third at 3000.
    EXPECT_EQ(panel.CurrentLine(), 1);
}

// The new track is a local file, so its lyric is in place while the old request is still open.
// When the old answer comes, it must end in LyricDropped and leave the panel as it is.
TEST_F(LyricPanelTest, ALateLyricOfAnEarlierTrackIsDropped)
{
    quavix::test::HttpServer http;
    http.answer("/old.lrc", quavix::test::HttpAnswer::ok("[00:01.00]old song\n"));
    QSignalSpy dropped(&panel, &TLyricPanel::LyricDropped);
    QSignalSpy loaded(&panel, &TLyricPanel::LyricLoaded);
    panel.PlaySong(QStringLiteral("OLD"), QString(), http.url(QStringLiteral("/old.lrc")));
    panel.PlaySong(QStringLiteral("NEW"), QString(), file);
    // The count is looked at first because wait() only returns true for a signal that comes after
    // it is called; one already recorded would make it time out.
    ASSERT_TRUE(dropped.count() == 1 || dropped.wait(5000));
    EXPECT_EQ(loaded.count(), 1); // only the new track's
    EXPECT_EQ(panel.TrackID(), QStringLiteral("NEW"));
    EXPECT_EQ(panel.Lyric().Lines().first().text, QStringLiteral("first"));
}

// LyricLoaded is sent for failures too, with false as its argument, so every location must end in
// one such signal and the NoLyric state.
TEST_F(LyricPanelTest, LyricsThatCannotBeHadShowNoLyric)
{
    quavix::test::HttpServer http;
    http.answer("/garbage.lrc",
                quavix::test::HttpAnswer::ok(QByteArray("<html><body>not found</body></html>")));
    // Ten bytes over the panel's limit, so that the size is reached whatever the limit is set to.
    http.answer("/huge.lrc", quavix::test::HttpAnswer::ok(QByteArray(TLyricPanel::MaxLyricBytes + 10, 'a')));
    const QString binary = dir.filePath(QStringLiteral("binary.lrc"));
    {
        QFile f(binary);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is given because the data starts with a zero byte, at which a plain C string
        // would end.
        f.write(QByteArray("\x00\x01\xff\xfe\x80\x81", 6).repeated(100));
    }
    const QString locations[] = {
        QString(),
        dir.filePath(QStringLiteral("missing.lrc")),
        binary,
        http.url(QStringLiteral("/none.lrc")),
        http.url(QStringLiteral("/garbage.lrc")),
        http.url(QStringLiteral("/huge.lrc")),
        QStringLiteral("http://127.0.0.1:9/closed.lrc"),
    };
    for (const QString &where : locations) {
        // The panel is reused and may still be in NoLyric from the location before, so the state
        // alone would prove nothing; a new spy for each location shows that this load has
        // finished. Some loads may end inside PlaySong, others only once the event loop runs.
        QSignalSpy loaded(&panel, &TLyricPanel::LyricLoaded);
        panel.PlaySong(QStringLiteral("T"), QString(), where);
        ASSERT_TRUE(loaded.count() == 1 || loaded.wait(15000)) << where.toStdString();
        EXPECT_FALSE(loaded.first().first().toBool()) << where.toStdString();
        EXPECT_EQ(panel.State(), TLyricPanel::LoadState::NoLyric) << where.toStdString();
        // A position must not bring up a line when there is no lyric to take it from.
        panel.SetPosition(5000);
        EXPECT_EQ(panel.CurrentLine(), -1);
    }
}

TEST_F(LyricPanelTest, RequestsThatAreNotCallsFail)
{
    // In turn: no XML at all, too few arguments, an argument that is not a number, and a name the
    // panel does not know.
    const QString bad[] = {
        QStringLiteral("hello"),
        QStringLiteral("<invoke name=\"playSong\"><arguments><string>only one</string></arguments></invoke>"),
        QStringLiteral("<invoke name=\"setPosition\"><arguments><number>x</number></arguments></invoke>"),
        QStringLiteral("<invoke name=\"other\"><arguments></arguments></invoke>"),
    };
    // An empty answer marks a refused request; an accepted one returns text, even if only
    // "<undefined/>".
    for (const QString &request : bad)
        EXPECT_TRUE(panel.CallFunction(request).isEmpty()) << request.toStdString();
    // The playSong with one argument must not have started a track halfway.
    EXPECT_EQ(panel.State(), TLyricPanel::LoadState::NoTrack);
}
