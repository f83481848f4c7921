/*
 * Checks the small helpers that turn catalogue data into what a download stores: cleaned file
 * names, duration text, rounded seconds, the save path and the play-list track. Each test calls
 * its helper directly with fixed inputs, so no server takes part. The save-path test works on real
 * folders and first points the program folder at a temporary one.
 */
#include "client/app/Common_Config.h"
#include "client/download/uDownLoadItem.h"
#include "client/webapi/uLyranoPO.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(CleanFileName, RemovesBlanksAndCharactersNoFileNameHolds)
{
    // Blanks go from the middle as well as the ends, and full-width signs and curly quotes go like
    // their ASCII forms, while dots and parentheses stay.
    const std::pair<QString, QString> cases[] = {
        {"A/B: C?", "ABC"},
        {QStringLiteral("“E”"), "E"},
        {"  lots   of  blanks ", "lotsofblanks"},
        {QStringLiteral("全角／＊？：《书》｜、"), QStringLiteral("全角书")},
        {"a\\b*c\"d<e>f|g:h", "abcdefgh"},
        {"..", ".."},
        {"", ""},
        {QStringLiteral("夜曲 (Live)"), QStringLiteral("夜曲(Live)")},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(CleanFileName(in), out) << in.toStdString();
}

TEST(FormatDuration, MinutesAndHours)
{
    // The pairs straddle each change of form: 3599 is still "59:59", 3600 gains an unpadded hour.
    // 3725 is 3600 + 2 * 60 + 5, hence "1:02:05".
    const std::pair<qint64, const char *> cases[] = {
        {0, "00:00"},      {7, "00:07"},        {59, "00:59"},       {60, "01:00"},
        {125, "02:05"},    {3599, "59:59"},     {3600, "1:00:00"},   {3605, "1:00:05"},
        {3725, "1:02:05"}, {36000, "10:00:00"}, {86399, "23:59:59"},
    };
    for (const auto &[secs, text] : cases)
        EXPECT_EQ(FormatDuration(secs), QLatin1String(text)) << secs;
}

TEST(RoundedSeconds, HalvesGoToEven)
{
    const QDateTime t0 = QDateTime::currentDateTime();
    // 2.5 s goes down to 2 but 3.5 s up to 4; rounding halves up would give 3 here.
    EXPECT_EQ(RoundedSeconds(t0, t0.addMSecs(2500)), 2);
    EXPECT_EQ(RoundedSeconds(t0, t0.addMSecs(3500)), 4);
    EXPECT_EQ(RoundedSeconds(t0, t0.addMSecs(3499)), 3);
    EXPECT_EQ(RoundedSeconds(t0, t0), 0);
}

TEST(SaveFolderPath, RelativeAbsoluteAndUncreatableFolders)
{
    QTemporaryDir dir;
    SetAppFolder(dir.path());
    // Read back after SetAppFolder, because the expected paths are made by appending to it and so
    // count on its trailing separator.
    const QString app = AppFolder();
    // Relative: below the program folder, not created.
    EXPECT_EQ(SaveFolderPath("a.mp3", "Music"), app + "Music/a.mp3");
    EXPECT_EQ(SaveFolderPath("a.mp3", "Music\\"), app + "Music/a.mp3");
    EXPECT_FALSE(QDir(app + "Music").exists());
    // Absolute: created with its parents.
    const QString deep = dir.path() + "/x/y/z";
    EXPECT_EQ(SaveFolderPath("a.mp3", deep), deep + "/a.mp3");
    EXPECT_TRUE(QDir(deep).exists());
    // Absolute but cannot be created (a file is in the way): below the program folder,
    // where the file cannot be created either.
    QFile blocker(dir.path() + "/file");
    // Opening for writing creates the file, which then blocks a folder of that path.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString bad = SaveFolderPath("a.mp3", dir.path() + "/file/sub");
    EXPECT_TRUE(bad.startsWith(app));
    EXPECT_TRUE(bad.endsWith("/file/sub/a.mp3"));
    QFile f(bad);
    // Opening creates a missing file but no missing folders, so an unusable save folder shows up
    // here, not in SaveFolderPath.
    EXPECT_FALSE(f.open(QIODevice::WriteOnly));
}

} // namespace

// The default play list gets a finished download as a track: every catalogue detail the
// item holds lands in the field the play list writes and the player reads.
TEST(DownloadItemTrack, CarriesTheCatalogueDetails)
{
    // Every field gets a different value, so two swapped fields would fail.
    TDLItem item;
    item.RID = QStringLiteral("9");
    item.MName = QStringLiteral("Downloaded");
    item.Duration = QStringLiteral("03:20");
    item.LRC = QStringLiteral("/music/x.lrc");
    item.AlbumID = QStringLiteral("7");
    item.Album = QStringLiteral("Alb");
    item.ArtistID = QStringLiteral("55");
    item.Artist = QStringLiteral("Who");
    const TTrack t = DownloadItemTrack(item);
    EXPECT_EQ(t.TrackID, QStringLiteral("9"));
    EXPECT_EQ(t.TrackName, QStringLiteral("Downloaded"));
    EXPECT_EQ(t.Duration, QStringLiteral("03:20"));
    EXPECT_EQ(t.LyricUrl, QStringLiteral("/music/x.lrc"));
    EXPECT_EQ(t.AlbumID, QStringLiteral("7"));
    EXPECT_EQ(t.AlbumName, QStringLiteral("Alb"));
    EXPECT_EQ(t.ArtistIDList, QStringLiteral("55"));
    EXPECT_EQ(t.ArtistNameList, QStringLiteral("Who"));
    EXPECT_TRUE(t.Genre.isEmpty());
}
