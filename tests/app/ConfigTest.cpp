/*
 * Tests how the client's settings are loaded, defaulted, repaired and saved, using real files in a
 * temporary program folder and a temporary home. The usual path is to write Install.ini,
 * Config.ini or channel.ini by hand, call LoadConfig, and compare the process-wide ClientConfig()
 * or the bytes on disk. Because that configuration is shared state, ResetClientConfig has to run
 * before a second load; otherwise values left in memory could pass for values read from the file.
 * Other cases put pipes, folders, oversized files or read-only folders where the settings belong.
 */
#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/app/uStartup.h"
#include "platform/Encoding.h"
#include "platform/IniFile.h"
#include "platform/Protect.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// googletest builds a new fixture for each test, so both temporary folders start empty. The
// client's own configuration is global and outlives the fixture, which is why SetUp resets it.
class ConfigTest : public ::testing::Test {
protected:
    ScopedXdgHome home;
    QTemporaryDir folder;

    // Points the client at the new folder and clears what the previous test left in memory. Data
    // is created here because writeFile opens files without making their parent folder.
    void SetUp() override
    {
        SetAppFolder(folder.path());
        ResetClientConfig();
        QDir(folder.path()).mkpath(QStringLiteral("Data"));
    }
    // Names a file in the program folder's Data, wherever ConfigPath() points at the time. The
    // per-user cases rely on that difference.
    QString data(const char *name) const
    {
        return folder.filePath(QStringLiteral("Data/") + QLatin1String(name));
    }
    // Replaces the whole file. A failed ASSERT returns from this helper but not from the calling
    // test, which goes on with the failure recorded.
    void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Decodes as code page 936, so Chinese text in a saved file can be searched for as ordinary
    // strings. A file that does not open reads as empty text.
    QString fileText(const QString &path)
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return Encoding::fromCp936(f.readAll());
    }
};

// Upper-case hexadecimal without braces; the anchors refuse additional text around the identifier.
const QRegularExpression
    kGuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

} // namespace

// Follows one first start from an Install.ini alone, through the derived addresses and the
// defaults, to the order of sections in the saved Config.ini.
TEST_F(ConfigTest, FirstRunGivesTheDefaultsAndWritesTheExpectedFile)
{
    // The installation settings decide every host.
    writeFile(
        folder.filePath(QStringLiteral("Install.ini")),
        "[hosts]\ncatalogue=http://127.0.0.1:8123\naccount=http://acc.test/\nsoftware=http://soft.test:8000\n"
        "statistics=http://stat.test:8080\noperator=http://op.test\nquestionnaire=http://q.test/x.html\n"
        "p2p=http://p2p.test\n");
    LoadConfig();
    const TClientConfig &c = ClientConfig();
    EXPECT_EQ(c.System.url, QStringLiteral("http://127.0.0.1:8123/LyranoApis/requestLyrano?method="));
    EXPECT_EQ(c.System.userUrl, c.System.url);
    // The %s and %d marks must come through untouched, since these strings are templates to be
    // filled in later.
    EXPECT_EQ(c.System.login, QStringLiteral("Lyrano.User.Login&u_pwd=%s&u_name=%s"));
    EXPECT_EQ(c.System.GetByArtistID,
              QStringLiteral("Lyrano.Track.GetByArtistID&artistID=%s&per_page=%d&page=%d"));
    EXPECT_EQ(c.System.GetNewHotTrack10, QStringLiteral("Lyrano.Track.GetNewHotTrack"));
    EXPECT_EQ(c.System.userRegister, QStringLiteral("http://acc.test/reg/first.aspx"));
    EXPECT_EQ(c.System.forgetPassword, QStringLiteral("http://acc.test/recover.aspx"));
    EXPECT_EQ(c.System.feedbackUrl, QStringLiteral("http://soft.test:8000/Question.aspx"));
    EXPECT_EQ(c.System.homePageUrl, QStringLiteral("http://127.0.0.1:8123/"));
    EXPECT_EQ(c.System.Statistics,
              QStringLiteral("http://stat.test:8080/datastatics.php?mode=%s&modu=%s&opr=%s&"
                             "macAddress=%s&user=%s&channel=%s"));
    EXPECT_EQ(c.System.musicboxad, QStringLiteral("http://q.test/x.html"));
    EXPECT_EQ(c.System.p2purl, QStringLiteral("http://p2p.test/P2PWeb/rest/peer/"));
    EXPECT_EQ(c.System.localchannel, QStringLiteral("001"));
    // AppFolder() ends with a slash; this and later comparisons append names to it directly.
    EXPECT_EQ(c.SavePath, AppFolder() + QStringLiteral("Music/"));
    EXPECT_TRUE(c.AutoPlaying);
    EXPECT_TRUE(c.IsFirstRun);
    EXPECT_FALSE(c.AutoLogin);
    EXPECT_EQ(c.SongNum, 5);
    EXPECT_EQ(c.NamingStyle, 2);
    EXPECT_EQ(c.FileDirStyle, 2);
    EXPECT_EQ(c.UploadLimit, 300);
    EXPECT_EQ(c.DownloadLimt, 200);
    EXPECT_TRUE(kGuid.match(c.System.localPeerId).hasMatch());

    // The first write is the new peer identifier; the first-start flag is then read.
    IniFile afterLoad(ConfigPath());
    // Reads the file through a separate IniFile, so the identifier is proven to be on disk and not
    // just in memory.
    EXPECT_EQ(afterLoad.readString(QStringLiteral("peerInfo"), QStringLiteral("localPeerId")),
              c.System.localPeerId);
    EXPECT_EQ(ReadFirstAct(), QStringLiteral("1"));
    // Writing the flag before SaveSettings puts [ActOnLine] between [peerInfo] and [BaseSet], the
    // order checked below.
    ASSERT_TRUE(WriteFirstAct(QStringLiteral("0")));
    ASSERT_TRUE(SaveSettings());

    const QString text = fileText(ConfigPath());
    const QStringList expectedOrder = {QStringLiteral("[peerInfo]"),      QStringLiteral("localPeerId="),
                                       QStringLiteral("[ActOnLine]"),     QStringLiteral("FirstAct=0"),
                                       QStringLiteral("[BaseSet]"),       QStringLiteral("AutoRun=0"),
                                       QStringLiteral("SavePath="),       QStringLiteral("DLCRL=0"),
                                       QStringLiteral("DLFace=0"),        QStringLiteral("FileDirStyle=2"),
                                       QStringLiteral("NamingStyle=2"),   QStringLiteral("AutoPlaying=1"),
                                       QStringLiteral("AutoLogin=0"),     QStringLiteral("IsFirstRun=1"),
                                       QStringLiteral("[DLSet]"),         QStringLiteral("SongNum=5"),
                                       QStringLiteral("UploadLimit=300"), QStringLiteral("DownloadLimt=200")};
    // Each search starts where the last match ended, so a piece that exists but stands too early
    // counts as missing. With "[peerInfo]" found at 0, the search for "localPeerId=" starts at 10.
    qsizetype at = 0;
    for (const QString &piece : expectedOrder) {
        const qsizetype found = text.indexOf(piece, at);
        ASSERT_GE(found, 0) << piece.toStdString() << " missing or out of order in\n" << text.toStdString();
        at = found + piece.size();
    }
    // Web-service and link settings are never written by the client.
    EXPECT_FALSE(text.contains(QStringLiteral("[webServices]")));
    EXPECT_FALSE(text.contains(QStringLiteral("[linkurl]")));
    EXPECT_FALSE(text.contains(QStringLiteral("[userInfo]")));
}

// The session section goes through a save and a load whole, apart from the preferences:
// each save writes its own section only, and values no client writes fall back.
TEST_F(ConfigTest, SessionStateRoundTripsInItsOwnSection)
{
    LoadConfig();
    // The reference is kept across ResetClientConfig below, which therefore has to refill the same
    // object rather than replace it.
    TClientConfig &c = ClientConfig();
    EXPECT_EQ(c.SessionVolume, 50);
    EXPECT_FALSE(c.SessionMuted);
    EXPECT_TRUE(c.SessionMusicBox);
    EXPECT_TRUE(c.SessionScreen.isEmpty());
    // The new values differ from the defaults checked above, so a field that is not saved or
    // loaded shows up. The X of -1200 also proves that the sign survives the text form.
    c.SessionVolume = 73;
    c.SessionMuted = true;
    c.SessionPlayMode = 2;
    c.SessionScreen = QStringLiteral("HDMI-1");
    c.SessionWindowX = -1200;
    c.SessionWindowY = 40;
    c.SessionMusicBox = false;
    c.SessionTrackID = QStringLiteral("T42");
    c.SessionPosition = 61500;
    // A preference changed in memory just before SaveSession; its absence from the file afterwards
    // shows that the session save leaves preferences out.
    c.AutoPlaying = false;
    ASSERT_TRUE(SaveSession());
    const QString afterSession = fileText(ConfigPath());
    EXPECT_TRUE(afterSession.contains(QStringLiteral("[Session]")));
    EXPECT_FALSE(afterSession.contains(QStringLiteral("AutoPlaying"))) << afterSession.toStdString();
    ASSERT_TRUE(SaveSettings());
    // The session section must still be there after the preferences have been saved over the same
    // file.
    EXPECT_TRUE(fileText(ConfigPath()).contains(QStringLiteral("Position=61500")));

    ResetClientConfig();
    // Proves that the reset took effect; without it the 73 expected after loading could be left
    // over from before.
    EXPECT_EQ(c.SessionVolume, 50);
    LoadConfig();
    EXPECT_EQ(c.SessionVolume, 73);
    EXPECT_TRUE(c.SessionMuted);
    EXPECT_EQ(c.SessionPlayMode, 2);
    EXPECT_EQ(c.SessionScreen, QStringLiteral("HDMI-1"));
    EXPECT_EQ(c.SessionWindowX, -1200);
    EXPECT_EQ(c.SessionWindowY, 40);
    EXPECT_FALSE(c.SessionMusicBox);
    EXPECT_EQ(c.SessionTrackID, QStringLiteral("T42"));
    EXPECT_EQ(c.SessionPosition, 61500);
    EXPECT_FALSE(c.AutoPlaying);

    // Volume is held within 0 to 100, so 250 gives 100 and -4 gives 0, while text gives the
    // default 50. A play mode of 7 or -1 falls back to 0 instead of the nearest mode, and a
    // negative or non-numeric position becomes 0.
    const struct {
        const char *text;
        int volume, mode, position;
    } odd[] = {{"Volume=250\nPlayMode=7\nPosition=-3\n", 100, 0, 0},
               {"Volume=-4\nPlayMode=-1\nPosition=abc\n", 0, 0, 0},
               {"Volume=x\nPlayMode=1\nPosition=9000\n", 50, 1, 9000}};
    for (const auto &o : odd) {
        writeFile(ConfigPath(), QByteArray("[Session]\n") + o.text);
        ResetClientConfig();
        LoadConfig();
        EXPECT_EQ(c.SessionVolume, o.volume) << o.text;
        EXPECT_EQ(c.SessionPlayMode, o.mode) << o.text;
        EXPECT_EQ(c.SessionPosition, o.position) << o.text;
    }
}

TEST_F(ConfigTest, PeerIdAndChannelEdgeCases)
{
    // An empty config means that no Config.ini is written for the case. newPeerId tells whether
    // the load has to create an identifier, and channelCode is the code expected afterwards.
    struct Case {
        const char *name;
        QByteArray config;
        QByteArray channel; // empty: no channel.ini
        bool newPeerId;
        QString channelCode;
    } cases[] = {
        {"blank peer id", "[peerInfo]\nlocalPeerId=   \n", "", true, QStringLiteral("001")},
        {"kept peer id", "[peerInfo]\nlocalPeerId=ABC\n", "[channelInfo]\nlocalchannel=007\n", false,
         QStringLiteral("007")},
        {"empty channel", "", "[channelInfo]\nlocalchannel=\n", true, QStringLiteral("001")},
        {"channel without key", "", "[channelInfo]\n", true, QStringLiteral("001")},
    };
    for (const Case &c : cases) {
        // Both files are removed first, because a case with empty text writes nothing and would
        // otherwise read the files of the case before.
        QFile::remove(ConfigPath());
        QFile::remove(ChannelPath());
        ResetClientConfig();
        if (!c.config.isEmpty())
            writeFile(ConfigPath(), c.config);
        if (!c.channel.isEmpty())
            writeFile(ChannelPath(), c.channel);
        LoadConfig();
        const QString id = ClientConfig().System.localPeerId;
        if (c.newPeerId) {
            EXPECT_TRUE(kGuid.match(id).hasMatch()) << c.name;
            // A newly made identifier must also be on disk, or the next start would make a
            // different one. An identifier of blanks counts as missing.
            EXPECT_EQ(
                IniFile(ConfigPath()).readString(QStringLiteral("peerInfo"), QStringLiteral("localPeerId")),
                id)
                << c.name;
        } else {
            EXPECT_EQ(id, QStringLiteral("ABC")) << c.name;
        }
        EXPECT_EQ(ClientConfig().System.localchannel, c.channelCode) << c.name;
        // GetChannel() has to agree with the loaded configuration, fallback included: an empty
        // value and a missing key both give "001".
        EXPECT_EQ(GetChannel(), c.channelCode) << c.name;
    }
}

// Saves a password, reads it back through a fresh load, clears it, and then puts a readable one in
// its place.
TEST_F(ConfigTest, RememberedPasswordIsStoredProtectedAndOldPlainValuesStillWork)
{
    LoadConfig();
    ClientConfig().rmPWD = true;
    ASSERT_TRUE(SaveUser(QStringLiteral("张三"), QStringLiteral("secret-密码")));
    const QString text = fileText(ConfigPath());
    // The ASCII half of the password is searched for, so the check does not hinge on how the
    // Chinese half is encoded.
    EXPECT_FALSE(text.contains(QStringLiteral("secret")));
    EXPECT_TRUE(text.contains(QStringLiteral("userId=张三")));
    EXPECT_TRUE(text.contains(QStringLiteral("rmPWD=1")));
    ResetClientConfig();
    LoadConfig();
    EXPECT_EQ(ClientConfig().userId, QStringLiteral("张三"));
    EXPECT_EQ(ClientConfig().password, QStringLiteral("secret-密码"));
    EXPECT_TRUE(ClientConfig().rmPWD);

    // Remember-password unticked: the name stays, the password is empty, rmPWD 0.
    ClientConfig().rmPWD = false;
    ASSERT_TRUE(SaveUser(QStringLiteral("张三"), QString()));
    IniFile ini(ConfigPath());
    // The default "x" tells an empty stored password from a missing key: the key has to be present
    // with nothing in it.
    EXPECT_EQ(ini.readString(QStringLiteral("userInfo"), QStringLiteral("password"), QStringLiteral("x")),
              QString());
    EXPECT_EQ(ini.readString(QStringLiteral("userInfo"), QStringLiteral("rmPWD")), QStringLiteral("0"));

    // A file of an earlier version holds the password readable.
    ASSERT_TRUE(IniFile::write(ConfigPath(), QStringLiteral("userInfo"), QStringLiteral("password"),
                               QStringLiteral("plain123")));
    ResetClientConfig();
    LoadConfig();
    // A value that is not in protected form is taken as it stands, so users upgrading keep their
    // remembered password.
    EXPECT_EQ(ClientConfig().password, QStringLiteral("plain123"));
}

// Runs damaged or oddly encoded files through load and save, then blocks the file and finally its
// folder.
TEST_F(ConfigTest, BadConfigFilesGiveDefaultsAndNeverStopTheClient)
{
    // A value of 3 MiB, smaller than the file of more than 5 MiB that a later test expects to be
    // moved aside. This one must still be parsed: its path is dropped for the default, yet
    // SongNum=4 after it is read.
    QByteArray huge = "[BaseSet]\nSavePath=" + QByteArray(3 * 1024 * 1024, 'a') + "\n";
    struct Case {
        const char *name;
        QByteArray bytes;
        int songNum;
        QString savePath; // empty: the default Music folder
    } cases[] = {
        {"garbage lines", "\x01\x02garbage\n[[[\n==\n[DLSet\nSongNum\n[DLSet]\nSongNum=3\n", 3, {}},
        {"wrong types", "[DLSet]\nSongNum=five\n[BaseSet]\nAutoPlaying=yes\n", 5, {}},
        {"megabyte value", huge + "[DLSet]\nSongNum=4\n", 4, {}},
        {"utf-8 file", QStringLiteral("[BaseSet]\nSavePath=/srv/音乐/\n").toUtf8(), 5,
         QStringLiteral("/srv/音乐/")},
        {"cp936 file", Encoding::toCp936(QStringLiteral("[BaseSet]\nSavePath=/srv/歌曲\n")), 5,
         QStringLiteral("/srv/歌曲/")},
        {"windows folder", "[BaseSet]\nSavePath=Music\\Sub\\\n", 5, QStringLiteral("Music/Sub/")},
    };
    for (const Case &c : cases) {
        ResetClientConfig();
        writeFile(ConfigPath(), c.bytes);
        LoadConfig();
        EXPECT_EQ(ClientConfig().SongNum, c.songNum) << c.name;
        // A relative path is taken from the program folder, so "Music\Sub\" ends up as AppFolder()
        // plus "Music/Sub/". An absolute path is kept, and an empty entry stands for the default.
        const QString expected = c.savePath.isEmpty() ? AppFolder() + QStringLiteral("Music/")
                                 : c.savePath.startsWith(QLatin1Char('/')) ? c.savePath
                                                                           : AppFolder() + c.savePath;
        EXPECT_EQ(ClientConfig().SavePath, expected) << c.name;
        EXPECT_TRUE(ClientConfig().AutoPlaying) << c.name;
        EXPECT_TRUE(SaveSettings()) << c.name;
    }

    // Config.ini cannot be read (a folder stands in its place): defaults, no write over it.
    QFile::remove(ConfigPath());
    // A folder in the file's place blocks reading and writing even for root, which removed
    // permission bits would not do.
    QDir().mkpath(ConfigPath());
    ResetClientConfig();
    LoadConfig();
    EXPECT_EQ(ClientConfig().SongNum, 5);
    EXPECT_FALSE(SaveSettings());
    // The client still needs an identifier to work with, so one is made in memory although it
    // cannot be stored.
    EXPECT_FALSE(ClientConfig().System.localPeerId.isEmpty());
    QDir(ConfigPath()).removeRecursively();

    // Data cannot hold files (a file stands where the folder should be): still defaults.
    QDir(folder.filePath(QStringLiteral("Data"))).removeRecursively();
    // With a plain file named Data, a path below it cannot be opened or created, so both kinds of
    // save have to report failure.
    writeFile(folder.filePath(QStringLiteral("Data")), "not a folder");
    ResetClientConfig();
    LoadConfig();
    EXPECT_EQ(ClientConfig().SongNum, 5);
    EXPECT_FALSE(SaveSettings());
    EXPECT_FALSE(SaveUser(QStringLiteral("u"), QStringLiteral("p")));
}

// Puts something other than a regular file at the Config.ini path and checks that loading returns,
// the problem is reported and saving leaves the entry alone.
TEST_F(ConfigTest, UnreadableConfigIsReportedOnceAndNeverWrittenOver)
{
    struct Case {
        const char *name;
        std::function<bool(const QString &)> make;
    } cases[] = {
        // A named pipe with no writer would block a plain open for ever.
        {"named pipe",
         [](const QString &p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
        {"folder", [](const QString &p) { return QDir().mkpath(p); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(ConfigPath());
        // Two removals are needed: QFile::remove takes away a file or pipe, and removeRecursively
        // a folder.
        QDir(ConfigPath()).removeRecursively();
        ASSERT_TRUE(c.make(ConfigPath()));
        const QFileInfo before(ConfigPath());
        ResetClientConfig();
        LoadConfig();
        EXPECT_EQ(ClientConfig().SongNum, 5);
        EXPECT_FALSE(ClientConfig().System.localPeerId.isEmpty());
        EXPECT_TRUE(ConfigProblem().contains(QDir::toNativeSeparators(ConfigPath())))
            << ConfigProblem().toStdString();
        EXPECT_FALSE(SaveSettings());
        EXPECT_FALSE(SaveUser(QStringLiteral("u"), QStringLiteral("p")));
        const QFileInfo after(ConfigPath());
        EXPECT_EQ(after.isDir(), before.isDir());
        // Neither a pipe nor a folder is a regular file, so a regular file here would mean that a
        // save had replaced the entry.
        EXPECT_EQ(after.isFile(), false);
        // Moving aside is for oversized files; an entry that cannot be read stays under its own
        // name.
        EXPECT_FALSE(QFileInfo::exists(ConfigPath() + QStringLiteral(".bad")));
    }
    // Once the file is usable again, nothing is reported.
    QDir(ConfigPath()).removeRecursively();
    ResetClientConfig();
    LoadConfig();
    // The message belongs to the latest load: a good load has to clear what the previous one
    // reported.
    EXPECT_TRUE(ConfigProblem().isEmpty()) << ConfigProblem().toStdString();
}

TEST_F(ConfigTest, OversizedConfigIsMovedAsideAndAFreshOneWritten)
{
    // SongNum=9 is well formed and stands at the start, so the 5 expected below shows that nothing
    // is taken from an oversized file, not even its readable beginning.
    const QByteArray big = "[DLSet]\r\nSongNum=9\r\n;" + QByteArray(5 * 1024 * 1024, 'x') + "\r\n";
    writeFile(ConfigPath(), big);
    // An earlier copy moved aside stays as it is.
    writeFile(ConfigPath() + QStringLiteral(".bad"), "earlier");
    LoadConfig();
    EXPECT_EQ(ClientConfig().SongNum, 5);
    // ".bad" is already taken, so the copy goes to the next free name, ".bad2", and the earlier
    // copy keeps its content.
    const QString aside = ConfigPath() + QStringLiteral(".bad2");
    QFile moved(aside);
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    // The moved copy must match byte for byte, so the user's settings can still be recovered from
    // it.
    EXPECT_EQ(moved.readAll(), big);
    QFile earlier(ConfigPath() + QStringLiteral(".bad"));
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("earlier"));
    EXPECT_TRUE(ConfigProblem().contains(QDir::toNativeSeparators(ConfigPath())))
        << ConfigProblem().toStdString();
    EXPECT_TRUE(ConfigProblem().contains(QDir::toNativeSeparators(aside))) << ConfigProblem().toStdString();

    // The fresh file holds the new peer identifier and the preferences, and is used from now on.
    const QString peer = ClientConfig().System.localPeerId;
    const IniFile fresh(ConfigPath());
    ASSERT_TRUE(fresh.readable());
    EXPECT_EQ(fresh.readString(QStringLiteral("peerInfo"), QStringLiteral("localPeerId")), peer);
    // The fallback here is 0, so a result of 5 can only come from the file.
    EXPECT_EQ(fresh.readInteger(QStringLiteral("DLSet"), QStringLiteral("SongNum"), 0), 5);
    ResetClientConfig();
    LoadConfig();
    EXPECT_TRUE(ConfigProblem().isEmpty());
    // The second load must find the identifier in the fresh file; a new one would mean that it had
    // not been stored.
    EXPECT_EQ(ClientConfig().System.localPeerId, peer);
}

TEST_F(ConfigTest, FolderNamesOutsideCodePage936SurviveASave)
{
    // U+1F3B5 has no code page 936 form, while the two Chinese characters do, so one path needs
    // both ways of storing. The closing slash matters, because loading adds one to a path without
    // it and the comparison would fail.
    const QString folderName = folder.filePath(QStringLiteral("音乐 \U0001F3B5 Música/"));
    ClientConfig().SavePath = folderName;
    ClientConfig().SongNum = 7;
    ASSERT_TRUE(SaveSettings());
    // The Chinese characters keep their code page 936 bytes, so older readers still see them.
    QFile f(ConfigPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.contains(Encoding::toCp936(QStringLiteral("音乐"))));
    // A question mark is the usual substitute for a character that cannot be converted; finding
    // none shows that nothing was replaced.
    EXPECT_FALSE(bytes.contains('?'));
    ResetClientConfig();
    LoadConfig();
    EXPECT_EQ(ClientConfig().SavePath, folderName);
    EXPECT_EQ(ClientConfig().SongNum, 7);
}

// Runs the same first start under three installations and checks where settings, data and music
// folders land. PerUser=1 or an unwritable Data folder moves them to the user's XDG folders.
TEST_F(ConfigTest, SharedInstallationsKeepEachUsersFilesInTheXdgFolders)
{
    // Permission bits do not hold root back, so the read-only case would behave like an ordinary
    // folder.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char *what;
        QByteArray install; // Install.ini's text
        bool readOnlyData;  // the program folder's Data/ is not writable for the user
        bool perUser;
    } cases[] = {
        {"a folder of the user's own", "[hosts]\n", false, false},
        {"installed for every user", "[hosts]\n[folders]\nPerUser=1\n", false, true},
        {"a folder the user may not write to", "[hosts]\n", true, true},
    };
    for (const Case &c : cases) {
        if (c.readOnlyData && root)
            continue; // root writes everywhere; the installed Install.ini covers that case
        writeFile(folder.filePath(QStringLiteral("Install.ini")), c.install);
        QFile::setPermissions(folder.filePath(QStringLiteral("Data")),
                              c.readOnlyData
                                  ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                  : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // With Data read-only this could not delete anything, so the order of cases matters: the
        // per-user case before it leaves no Config.ini there. A new case put between them has to
        // keep to that.
        QFile::remove(data("Config.ini"));
        // Clearing the home means that the DataFolder() found below must have been created by this
        // load.
        QDir(home.path()).removeRecursively();
        // Called again after Install.ini and the permissions have changed, because the choice of
        // folders depends on both.
        SetAppFolder(folder.path());
        ResetClientConfig();
        LoadConfig();

        EXPECT_EQ(PerUserFolders(), c.perUser) << c.what;
        const QString user = home.dataHome() + QStringLiteral("/Quavix/");
        if (c.perUser) {
            EXPECT_EQ(ConfigPath(), home.configHome() + QStringLiteral("/Quavix/Config.ini")) << c.what;
            EXPECT_EQ(DataFolder(), user + QStringLiteral("Data/")) << c.what;
            EXPECT_TRUE(QFileInfo(DataFolder()).isDir()) << c.what;
            EXPECT_EQ(TempFolder(), user + QStringLiteral("temp/")) << c.what;
            EXPECT_FALSE(ClientConfig().SavePath.startsWith(folder.path())) << c.what;
            EXPECT_TRUE(ClientConfig().SavePath.endsWith(QStringLiteral("/Quavix/"))) << c.what;
            // Nothing may be left in the program folder, where another user of the same
            // installation would meet it.
            EXPECT_FALSE(QFileInfo::exists(data("Config.ini"))) << c.what;
            EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("temp")))) << c.what;
        } else {
            EXPECT_EQ(ConfigPath(), data("Config.ini")) << c.what;
            EXPECT_EQ(DataFolder(), AppFolder() + QStringLiteral("Data/")) << c.what;
            EXPECT_EQ(ClientConfig().SavePath, AppFolder() + QStringLiteral("Music/")) << c.what;
        }
        // The peer identifier of the first start went to the settings file in use.
        EXPECT_TRUE(IniFile(ConfigPath()).contains(QStringLiteral("peerInfo"), QStringLiteral("localPeerId")))
            << c.what;
        ASSERT_TRUE(SaveSettings()) << c.what;
    }
    // Removing files needs write permission on their folder, so it is given back before the
    // temporary folder is cleaned up.
    QFile::setPermissions(folder.filePath(QStringLiteral("Data")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::remove(folder.filePath(QStringLiteral("Install.ini")));
    SetAppFolder(folder.path());
}

// Config.ini holds the remembered password: every way the client writes it leaves it
// readable by its owner only, a file an earlier version wrote 0644 included.
TEST_F(ConfigTest, TheSettingsFileIsPrivateWhoeverWritesIt)
{
    // The mask keeps the permission bits and drops the file type. A path that cannot be read gives
    // 0, which matches none of the expected modes.
    auto mode = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    // Under umask 022 a file created with 0666 ends up as 0644, so a result of 0600 has to come
    // from the client itself. The umask belongs to the whole process and is put back after the
    // loop.
    const mode_t mask = ::umask(022);
    const struct {
        const char *name;
        std::function<bool()> write;
    } writers[] = {
        {"first start",
         [] {
             LoadConfig();
             return QFileInfo::exists(ConfigPath());
         }},
        {"preferences", [] { return SaveSettings(); }},
        {"session", [] { return SaveSession(); }},
        {"user", [] { return SaveUser(QStringLiteral("u"), QStringLiteral("p")); }},
        {"peer id", [] { return SavePeerId(QStringLiteral("id")); }},
        {"first activity", [] { return WriteFirstAct(QStringLiteral("0")); }},
    };
    for (const auto &w : writers) {
        SCOPED_TRACE(w.name);
        if (QFileInfo::exists(ConfigPath())) {
            // Opened up again before each further writer, so that none can pass merely because the
            // one before it had set 0600.
            ASSERT_EQ(::chmod(QFile::encodeName(ConfigPath()).constData(), 0644), 0);
        }
        ASSERT_TRUE(w.write());
        EXPECT_EQ(mode(ConfigPath()), 0600u);
    }
    ::umask(mask);
    // The key's folder too.
    EXPECT_EQ(mode(QFileInfo(Protect::keyPath()).absolutePath()), 0700u);
}

// What saves killed half-way left beside the data files goes at start; the copies kept of
// unreadable files, and everything else, stay.
TEST_F(ConfigTest, LeftoversOfKilledSavesGoAtStart)
{
    LoadConfig();
    // These are names of the client's own data files followed by a dot and six letters or digits,
    // the form a temporary save file has.
    const QStringList left = {data("DefaultPlayList.xml.cLCied"), data("DownLoadList.xml.Ab12Cd"),
                              data("Config.ini.x0x0x0"), data("LocalRecource.xml.qwerty")};
    // Each of these fails one part of the pattern: ".bad" is too short, the second has no suffix,
    // and notes.txt is not a data file of the client although its suffix fits.
    const QStringList kept = {data("DefaultPlayList.xml.bad"), data("DefaultPlayList.xml"),
                              data("notes.txt.cLCied")};
    for (const QString &f : left + kept)
        writeFile(f, "x");
    QStringList removed = Startup::RemoveSaveLeftovers();
    // Both lists are sorted, so the comparison does not depend on the order in which the folder is
    // read.
    removed.sort();
    QStringList expected = left;
    expected.sort();
    EXPECT_EQ(removed, expected);
    for (const QString &f : kept)
        EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
}
