/*
 * Keeps the client's settings in one process-wide object and moves them between that object and
 * the INI files. LoadConfig first reads the installation's hosts, then walks the kSettings table
 * to fill the fields, corrects values out of range, and last creates the peer identity if it is
 * missing. The save functions each open the settings file anew and write their own group of keys,
 * so a change in memory reaches the disk only when the matching function is called. Code that uses
 * the settings gets them by reference from ClientConfig, which needs a LoadConfig before it holds
 * stored values.
 */
#include "client/app/Common_Config.h"

#include "client/app/tool.h"
#include "client/app/uTraceM.h"
#include "platform/IniFile.h"
#include "platform/Protect.h"
#include "platform/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <variant>

namespace {

// 32 random bytes from the system's generator, in hexadecimal.
QString NewPeerSecret()
{
    // Eight words of 32 bits are 32 bytes, which toHex turns into 64 characters. That is well
    // above the 32 characters LoadConfig asks for, so a secret made here is kept at the next
    // start.
    quint32 words[8];
    QRandomGenerator::system()->generate(std::begin(words), std::end(words));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

// Created by ClientConfig on first use and not freed anywhere here, so references handed out
// earlier stay valid until the process ends.
TClientConfig *g_config = nullptr;
// Holds one message. When a load reports two problems, the later one replaces the earlier, and
// LoadConfig empties it before it looks at the file.
QString g_configProblem;

// Says once per start what the trace and the main window should know about a settings file.
void reportProblem(const QString &problem)
{
    // Set on every call, even for a text already traced: LoadConfig has just cleared it, so a
    // second load with the same problem must store it again. The static set below holds back just
    // the repeated trace line.
    g_configProblem = problem;
    static QSet<QString> reported;
    if (!reported.contains(problem)) {
        reported.insert(problem);
        Trace(problem);
    }
}

// Config.ini holds the remembered password (protected, but with a key beside it in the
// user's folders): only its owner reads it.
constexpr int ConfigMode = 0600;

// Opens the settings file with its owner-only mode already set, so that a later save() cannot
// forget it. The functions that go through IniFile::write instead pass ConfigMode themselves for
// the same reason.
IniFile configFile()
{
    // The path is worked out on each call, and each call gives a separate object. Two of them do
    // not see each other's unsaved changes.
    IniFile ini(ConfigPath());
    ini.setFileMode(ConfigMode);
    return ini;
}

// The hosts of this installation, from Install.ini beside the program, falling back to
// the values the build was configured with.
struct InstallHosts {
    // loadHosts fills these by position. All are of the same type, so a changed order here without
    // the same change there would still compile and swap the hosts.
    QString catalogue, account, software, statistics, operatorSite, questionnaire, p2p;
};

// Reads the hosts afresh on each call, so LoadConfig and ResetClientConfig both see the current
// Install.ini. The returned list must keep the order of the members of InstallHosts.
InstallHosts loadHosts()
{
    const IniFile ini(InstallPath());
    auto get = [&ini](const char *key, const char *built) {
        QString v =
            ini.readString(QStringLiteral("hosts"), QLatin1String(key), QString::fromUtf8(built)).trimmed();
        // The patterns in kSettings bring their own slash after the placeholder, as in
        // "{account}/recover.aspx". A host written as "name//" is cut to "name" here, which leaves
        // one slash in the joined address.
        while (v.endsWith(QLatin1Char('/')))
            v.chop(1);
        return v;
    };
    return {get("catalogue", QUAVIX_CATALOGUE_HOST),
            get("account", QUAVIX_ACCOUNT_HOST),
            get("software", QUAVIX_SOFTWARE_HOST),
            get("statistics", QUAVIX_STATISTICS_HOST),
            get("operator", QUAVIX_OPERATOR_HOST),
            get("questionnaire", QUAVIX_QUESTIONNAIRE_URL),
            get("p2p", QUAVIX_P2P_HOST)};
}

// Puts the hosts into a default from kSettings. Text without a placeholder comes back unchanged,
// and the %s and %d marks of the method templates are not touched, as only the names in braces are
// replaced.
QString expand(const char *pattern, const InstallHosts &h)
{
    QString s = QString::fromUtf8(pattern);
    s.replace(QLatin1String("{catalogue}"), h.catalogue);
    s.replace(QLatin1String("{account}"), h.account);
    s.replace(QLatin1String("{software}"), h.software);
    s.replace(QLatin1String("{statistics}"), h.statistics);
    s.replace(QLatin1String("{operator}"), h.operatorSite);
    s.replace(QLatin1String("{questionnaire}"), h.questionnaire);
    s.replace(QLatin1String("{p2p}"), h.p2p);
    return s;
}

using Field = std::variant<QString TSystemConfig::*, QString TClientConfig::*, int TClientConfig::*,
                           bool TClientConfig::*>;

// Decides which save function writes a setting. SaveSettings takes the Preference rows and
// SaveSession the Session rows, while SaveUser writes the User keys by name because the password
// needs protecting first. Text rows are not saved in bulk: a default address therefore stays out
// of Config.ini, and a changed host in Install.ini takes effect at the next load. The peer
// identifier and secret are Text too and are written one by one.
enum class Kind { Text, Preference, Session, User };

// Every setting of Config.ini, declared once: loading and saving both walk this table.
struct Setting {
    // Section and key together name the entry in the file. Renaming either one leaves the user's
    // stored value behind under the old name, and the default is used instead.
    const char *section;
    const char *key;
    Kind kind;
    // A pointer to a member rather than to a value: it says which field to use, and the object is
    // supplied at load or save. The type of the pointer also selects how the value is parsed and
    // written.
    Field field;
    const char *def; // default; "{host}" placeholders come from the installation settings
};

// SYS names a field of the nested TSystemConfig and CFG one of TClientConfig itself. Both are
// undefined again after the table, so that these short names do not reach the rest of the file.
#define SYS(f) Field(&TSystemConfig::f)
#define CFG(f) Field(&TClientConfig::f)
// A new stored setting needs a member in the header and a row here; its Kind then decides whether
// it is saved. The default in the row wins over the member's initialiser in the header, since a
// load assigns every row, so the two should be changed together. Numbers and switches are given as
// text, with "0" for off and "1" for on. Fields without a row, such as userUrl and localchannel,
// have to be set by hand in LoadConfig and ResetClientConfig.
const Setting kSettings[] = {
    {"linkurl", "userRegister", Kind::Text, SYS(userRegister), "{account}/reg/first.aspx"},
    {"linkurl", "forgetPassword", Kind::Text, SYS(forgetPassword), "{account}/recover.aspx"},
    {"linkurl", "tellune", Kind::Text, SYS(tellune), "{operator}/"},
    {"linkurl", "mainbottomad", Kind::Text, SYS(mainbottomad), "{questionnaire}"},
    {"linkurl", "musicboxad", Kind::Text, SYS(musicboxad), "{questionnaire}"},
    {"webServices", "url", Kind::Text, SYS(url), "{catalogue}/LyranoApis/requestLyrano?method="},
    {"webServices", "login", Kind::Text, SYS(login), "Lyrano.User.Login&u_pwd=%s&u_name=%s"},
    {"webServices", "userInfo", Kind::Text, SYS(userInfo), "Lyrano.User.GetUserInfo&u_name="},
    {"webServices", "logout", Kind::Text, SYS(logout), "Lyrano.User.Logout&u_name=%s&st=%s"},
    {"webServices", "GetTrack", Kind::Text, SYS(GetTrack), "Lyrano.Track.GetTrack&trackID=%s"},
    {"webServices", "GetArtist", Kind::Text, SYS(GetArtist), "Lyrano.Artist.GetArtist&artistID=%s"},
    {"webServices", "GetAlbum", Kind::Text, SYS(GetAlbum), "Lyrano.Album.GetAlbum&albumID=%s"},
    {"webServices", "GetHotAlbum", Kind::Text, SYS(GetHotAlbum), "Lyrano.Album.GetHotAlbum"},
    {"webServices", "GetByAlbumID", Kind::Text, SYS(GetByAlbumID), "Lyrano.Track.GetByAlbumID&albumID=%s"},
    {"webServices", "GetTopic", Kind::Text, SYS(GetTopic),
     "Lyrano.Topic.GetTopicForPaging&per_page=10&page=1"},
    {"webServices", "GetByTopicID", Kind::Text, SYS(GetByTopicID), "Lyrano.Topic.GetByTopicID&TopicID=%s"},
    {"webServices", "GetTrackPlayUrl", Kind::Text, SYS(GetTrackPlayUrl),
     "Lyrano.Track.GetTrackPlayUrl&ProductID=%s"},
    {"webServices", "GetTrackDownUrl", Kind::Text, SYS(GetTrackDownUrl),
     "Lyrano.Track.GetTrackDownUrl&ProductID=%s"},
    {"webServices", "GetByArtistID", Kind::Text, SYS(GetByArtistID),
     "Lyrano.Track.GetByArtistID&artistID=%s&per_page=%d&page=%d"},
    {"webServices", "SearchArtist", Kind::Text, SYS(SearchArtist),
     "Lyrano.Search.SearchArtist&keyword=%s&per_page=%d&page=%d"},
    {"webServices", "SearchAlbum", Kind::Text, SYS(SearchAlbum),
     "Lyrano.Search.SearchAlbum&keyword=%s&per_page=%d&page=%d"},
    {"webServices", "SearchTrack", Kind::Text, SYS(SearchTrack),
     "Lyrano.Search.SearchTrack&keyword=%s&per_page=%d&page=%d"},
    {"webServices", "GetPalyList", Kind::Text, SYS(GetPalyList), "Lyrano.User.GetPalyList&u_name=%s"},
    {"webServices", "AddPlayList", Kind::Text, SYS(AddPlayList),
     "Lyrano.User.AddPlayList&tk=%s&PlayListTitle=%s&PlayListDesc=%s"},
    {"webServices", "DelPlayList", Kind::Text, SYS(DelPlayList), "Lyrano.User.DelPlayList&tk=%s&pl_id=%s"},
    {"webServices", "GetPlayListTracks", Kind::Text, SYS(GetPlayListTracks),
     "Lyrano.User.GetPlayListTracks&u_name=%s&pl_id=%s"},
    {"webServices", "ModifyPlayList", Kind::Text, SYS(ModifyPlayList),
     "Lyrano.User.ModifyPlayList&tk=%s&pl_id=%s&PlayListTitle=%s&PlayListDesc=%s"},
    {"webServices", "AddPlayListTracks", Kind::Text, SYS(AddPlayListTracks),
     "Lyrano.User.AddPlayListTracks&pl_id=%s&song_ids=%s&tk=%s"},
    {"webServices", "DelPlayListTracks", Kind::Text, SYS(DelPlayListTracks),
     "Lyrano.User.DelPlayListTracks&pl_id=%s&song_ids=%s&tk=%s"},
    {"webServices", "GetCollectedAlbums", Kind::Text, SYS(GetCollectedAlbums),
     "Lyrano.User.GetCollectedAlbums&u_name=%s"},
    {"webServices", "AddCollectedAlbum", Kind::Text, SYS(AddCollectedAlbum),
     "Lyrano.User.AddCollectedAlbum&album_ids=%s&tk=%s"},
    {"webServices", "DelCollectedAlbum", Kind::Text, SYS(DelCollectedAlbum),
     "Lyrano.User.DelCollectedAlbum&album_ids=%s&tk=%s"},
    {"webServices", "GetHotTrack", Kind::Text, SYS(GetHotTrack), "Lyrano.Area.GetHotTrack&areaID=%s"},
    {"webServices", "GetRaiseTrack", Kind::Text, SYS(GetRaiseTrack), "Lyrano.Area.GetRaiseTrack&areaID=%s"},
    {"webServices", "GetHotDownload", Kind::Text, SYS(GetHotDownload),
     "Lyrano.Area.GetHotDownload&areaID=%s"},
    {"webServices", "GetNewHotTrack", Kind::Text, SYS(GetNewHotTrack),
     "Lyrano.Area.GetNewHotTrack&areaID=%s"},
    {"webServices", "GetNewHotTrack10", Kind::Text, SYS(GetNewHotTrack10), "Lyrano.Track.GetNewHotTrack"},
    {"webServices", "Statistics", Kind::Text, SYS(Statistics),
     "{statistics}/datastatics.php?mode=%s&modu=%s&opr=%s&macAddress=%s&user=%s&channel=%s"},
    {"peerInfo", "localPeerId", Kind::Text, SYS(localPeerId), ""},
    {"peerInfo", "p2purl", Kind::Text, SYS(p2purl), "{p2p}/P2PWeb/rest/peer/"},
    {"peerInfo", "peerSecret", Kind::Text, SYS(peerSecret), ""},
    {"BaseSet", "AutoRun", Kind::Preference, CFG(AutoRun), "0"},
    {"BaseSet", "SavePath", Kind::Preference, CFG(SavePath), ""},
    {"BaseSet", "DLCRL", Kind::Preference, CFG(DLCRL), "0"},
    {"BaseSet", "DLFace", Kind::Preference, CFG(DLFace), "0"},
    {"BaseSet", "FileDirStyle", Kind::Preference, CFG(FileDirStyle), "2"},
    {"BaseSet", "NamingStyle", Kind::Preference, CFG(NamingStyle), "2"},
    {"BaseSet", "AutoPlaying", Kind::Preference, CFG(AutoPlaying), "1"},
    {"BaseSet", "AutoLogin", Kind::Preference, CFG(AutoLogin), "0"},
    {"BaseSet", "IsFirstRun", Kind::Preference, CFG(IsFirstRun), "1"},
    {"BaseSet", "NotifyTrack", Kind::Preference, CFG(NotifyTrack), "1"},
    {"BaseSet", "NotifyDownload", Kind::Preference, CFG(NotifyDownload), "1"},
    {"DLSet", "SongNum", Kind::Preference, CFG(SongNum), "5"},
    {"DLSet", "UploadLimit", Kind::Preference, CFG(UploadLimit), "300"},
    {"DLSet", "DownloadLimt", Kind::Preference, CFG(DownloadLimt), "200"},
    {"DLSet", "Share", Kind::Preference, CFG(Share), "1"},
    {"DLSet", "SharePort", Kind::Preference, CFG(SharePort), "7510"},
    {"DLSet", "ShareFillSeconds", Kind::Preference, CFG(ShareFillSeconds), "30"},
    {"Network", "RequestTimeout", Kind::Preference, CFG(RequestTimeout), "60"},
    {"Network", "PeerConnectTimeout", Kind::Preference, CFG(PeerConnectTimeout), "5"},
    {"Network", "PeerIdleTimeout", Kind::Preference, CFG(PeerIdleTimeout), "5"},
    {"Network", "PeerMinRate", Kind::Preference, CFG(PeerMinRate), "256"},
    {"Network", "PeerRateWindow", Kind::Preference, CFG(PeerRateWindow), "10"},
    {"Network", "PeerDeadlineRate", Kind::Preference, CFG(PeerDeadlineRate), "4096"},
    {"Network", "PeerMaxFileMB", Kind::Preference, CFG(PeerMaxFileMB), "300"},
    {"Player", "AudioOutput", Kind::Preference, CFG(AudioOutput), ""},
    {"Player", "AudioDevice", Kind::Preference, CFG(AudioDevice), ""},
    {"Player", "LevelLoudness", Kind::Preference, CFG(LevelLoudness), "1"},
    {"Player", "EqualizerGains", Kind::Preference, CFG(EqualizerGains), ""},
    {"Session", "Volume", Kind::Session, CFG(SessionVolume), "50"},
    {"Session", "Muted", Kind::Session, CFG(SessionMuted), "0"},
    {"Session", "PlayMode", Kind::Session, CFG(SessionPlayMode), "0"},
    {"Session", "Screen", Kind::Session, CFG(SessionScreen), ""},
    {"Session", "WindowX", Kind::Session, CFG(SessionWindowX), "0"},
    {"Session", "WindowY", Kind::Session, CFG(SessionWindowY), "0"},
    {"Session", "MusicBox", Kind::Session, CFG(SessionMusicBox), "1"},
    {"Session", "TrackID", Kind::Session, CFG(SessionTrackID), ""},
    {"Session", "Position", Kind::Session, CFG(SessionPosition), "0"},
    {"Player", "StartTimeoutSec", Kind::Preference, CFG(StartTimeoutSec), "8"},
    {"userInfo", "userId", Kind::User, CFG(userId), ""},
    {"userInfo", "password", Kind::User, CFG(password), ""},
    {"userInfo", "rmPWD", Kind::User, CFG(rmPWD), "0"},
};
#undef SYS
#undef CFG

// Fills one field from the file, or from the row's default when the file has no usable value. The
// default is expanded first, because it may name a host, and is then turned into the type of the
// field: "300" becomes the number 300 for UploadLimit, and "1" becomes true for Share.
void loadSetting(TClientConfig &c, const IniFile &ini, const Setting &s, const InstallHosts &hosts)
{
    const QString section = QLatin1String(s.section);
    const QString key = QLatin1String(s.key);
    const QString def = expand(s.def, hosts);
    std::visit(
        [&](auto field) {
            using F = decltype(field);
            // The choice is made at compile time for each type in Field. It has to be "if
            // constexpr", because a plain if would also compile the branches that do not fit, such
            // as assigning a number to a text field. The final else stands for bool, so a further
            // type in Field needs its own branch before it.
            if constexpr (std::is_same_v<F, QString TSystemConfig::*>)
                c.System.*field = ini.readString(section, key, def);
            else if constexpr (std::is_same_v<F, QString TClientConfig::*>)
                c.*field = ini.readString(section, key, def);
            else if constexpr (std::is_same_v<F, int TClientConfig::*>)
                c.*field = ini.readInteger(section, key, def.toInt());
            else
                c.*field = ini.readBool(section, key, def.toInt() != 0);
        },
        s.field);
}

// The counterpart of loadSetting, with the same branches, so that a value is written in the form
// in which it is read. It changes just the IniFile in memory; the caller has to call save().
void saveSetting(const TClientConfig &c, IniFile &ini, const Setting &s)
{
    const QString section = QLatin1String(s.section);
    const QString key = QLatin1String(s.key);
    std::visit(
        [&](auto field) {
            using F = decltype(field);
            // The rows that are saved through here at present are all fields of TClientConfig.
            // This branch is still needed, because std::visit must be able to handle every type in
            // Field.
            if constexpr (std::is_same_v<F, QString TSystemConfig::*>)
                ini.writeString(section, key, c.System.*field);
            else if constexpr (std::is_same_v<F, QString TClientConfig::*>)
                ini.writeString(section, key, c.*field);
            else if constexpr (std::is_same_v<F, int TClientConfig::*>)
                ini.writeInteger(section, key, c.*field);
            else
                ini.writeBool(section, key, c.*field);
        },
        s.field);
}

// Downloads go beside the program, or with per-user folders into the user's music folder.
QString defaultSavePath()
{
    // All three results end with "/", as NativeFolder's do, so a file name can be added directly
    // to SavePath. The music folder comes without that slash and gets it below. No folder is
    // created here.
    if (!PerUserFolders())
        return AppFolder() + QStringLiteral("Music/");
    QString music = SpecialFolders::path(SpecialFolders::CSIDL_MYMUSIC);
    if (music.isEmpty())
        return UserFolder() + QStringLiteral("Music/");
    return music + QStringLiteral("/Quavix/");
}

} // namespace

// Hands out the one configuration object, made on the first call with the initial values of the
// header. It does not load the file: that is left to LoadConfig.
TClientConfig &ClientConfig()
{
    if (!g_config)
        g_config = new TClientConfig;
    return *g_config;
}

// Being recursive, the lock can be taken again by a thread that already holds it. The load and
// save functions of this file do not take it themselves.
QRecursiveMutex &SharedLock()
{
    return ClientConfig().SharedLock;
}

// A reference, so that all callers work on the same atomic value and not on a copy.
std::atomic<quint8> &PeerBusy()
{
    return ClientConfig().PeerBusy;
}

// Returns a copy, so a caller cannot change the stored address through it. LoadConfig leaves this
// value alone, while ResetClientConfig clears it.
QString LocalAddress()
{
    return ClientConfig().LocalAddress;
}

QString ConfigPath()
{
    if (PerUserFolders())
        return SpecialFolders::configFolder() + QStringLiteral("/Config.ini");
    return AppFolder() + QStringLiteral("Data/Config.ini");
}

QString ChannelPath()
{
    return AppFolder() + QStringLiteral("Data/channel.ini");
}

// Works field by field, because the mutex and the atomic make TClientConfig impossible to assign
// as a whole. The mutex is left as it is. Unlike LoadConfig, this does not choose a download
// folder, read the channel or create a peer identity, and it writes nothing to disk.
void ResetClientConfig()
{
    // Every setting back to its default, as a load without Config.ini would give.
    TClientConfig &c = ClientConfig();
    const InstallHosts hosts = loadHosts();
    const IniFile none(QString{});
    for (const Setting &s : kSettings)
        loadSetting(c, none, s, hosts);
    c.System.userUrl = c.System.url;
    c.System.localchannel.clear();
    c.System.feedbackUrl.clear();
    c.System.homePageUrl.clear();
    c.PeerBusy = 0;
    c.LocalAddress.clear();
}

// The order matters. The hosts come first because defaults are built from them, an oversized file
// is moved away before anything is read from it, and the derived values follow the table walk
// because they use its results. Problems do not stop the load: the settings end up usable in
// memory even if nothing can be stored.
void LoadConfig()
{
    TClientConfig &c = ClientConfig();
    AppFolder();
    const InstallHosts hosts = loadHosts();
    g_configProblem.clear();
    IniFile ini = configFile();
    bool fresh = false;
    if (ini.readResult() == AtomicFile::ReadResult::TooLarge) {
        // Nothing of it can be used, but it may be all the user has: it is kept beside.
        const QString aside = AtomicFile::moveAside(ConfigPath());
        if (!aside.isEmpty()) {
            reportProblem(
                QStringLiteral("设置文件“%1”超过 4 MB，无法读取，已改名为“%2”保留，并新建了设置文件。")
                    .arg(QDir::toNativeSeparators(ConfigPath()), QDir::toNativeSeparators(aside)));
            // The object still holds the outcome of reading the file that was moved, so the path
            // is opened again. If the move failed, this is skipped and fresh stays false, and no
            // new file is written at the end.
            ini = configFile();
            fresh = true;
        }
    }
    if (!ini.readable())
        // A folder, pipe or device in its place, or no permission: it is never written over.
        reportProblem(QStringLiteral("无法读取设置文件“%1”，本次使用默认设置，更改的设置不会保存。")
                          .arg(QDir::toNativeSeparators(ConfigPath())));
    for (const Setting &s : kSettings)
        loadSetting(c, ini, s, hosts);
    // Hand-edited or from another version: out-of-range values fall back to a sound state.
    c.SessionVolume = std::clamp(c.SessionVolume, 0, 100);
    // An unknown mode goes back to 0 and is not clamped, since the nearest number would be an
    // arbitrary other mode: 7 becomes 0, not 2. The volume is a scale, so there 150 becomes 100.
    if (c.SessionPlayMode < 0 || c.SessionPlayMode > 2)
        c.SessionPlayMode = 0;
    // There is no upper limit here, because the length of the track is not known at this point.
    c.SessionPosition = std::max(c.SessionPosition, 0);

    // Once chosen, the default folder sits in SavePath like one set by the user, and the next
    // SaveSettings stores it. Later starts then keep that folder even if the user's music folder
    // moves.
    if (c.SavePath.trimmed().isEmpty())
        c.SavePath = defaultSavePath();
    else
        c.SavePath = NativeFolder(c.SavePath);
    // Has no key of its own in the file, so it must be copied after the loop, when url has its
    // final value.
    c.System.userUrl = c.System.url;
    c.System.localchannel = GetChannel();
    c.System.feedbackUrl = hosts.software + QStringLiteral("/Question.aspx");
    c.System.homePageUrl = hosts.catalogue + QStringLiteral("/");

    // Files written by earlier versions hold the password in plain text.
    QString plain;
    // When unprotect fails, the text from the file is kept as it is and taken for the password
    // itself. It is stored in protected form at the next SaveUser, not here.
    if (Protect::unprotect(c.password, plain))
        c.password = plain;

    if (c.System.localPeerId.trimmed().isEmpty()) {
        const QString id = NewGuidText();
        c.System.localPeerId = id;
        // Unstored, the id still serves this session; the next start makes a new one.
        if (!id.isEmpty())
            (void)SavePeerId(id);
    }
    // A secret that is missing or too short is replaced: one of 31 characters is, one of 32 is
    // kept. The new one goes into memory first, so this session has it even when the write fails.
    if (c.System.peerSecret.trimmed().size() < 32) {
        const QString secret = NewPeerSecret();
        c.System.peerSecret = secret;
        if (!secret.isEmpty())
            (void)IniFile::write(ConfigPath(), QStringLiteral("peerInfo"), QStringLiteral("peerSecret"),
                                 secret, ConfigMode);
    }
    // A new configuration that cannot be written keeps its defaults in memory for this
    // session; the next start writes it again.
    if (fresh)
        (void)SaveSettings();
    c.PeerBusy = 0;
}

QString ConfigProblem()
{
    return g_configProblem;
}

// Writes the Preference rows from memory into a newly read file, which means the peer identity
// that LoadConfig may have stored a moment earlier is already in it. False covers both an
// unreadable file, which is left untouched, and a failed save.
bool SaveSettings()
{
    const TClientConfig &c = ClientConfig();
    IniFile ini = configFile();
    if (!ini.readable())
        return false;
    for (const Setting &s : kSettings)
        if (s.kind == Kind::Preference)
            saveSetting(c, ini, s);
    return ini.save();
}

// Kept apart from SaveSettings so that storing the window and player state does not also store
// preferences changed in memory, and the other way round.
bool SaveSession()
{
    const TClientConfig &c = ClientConfig();
    IniFile ini = configFile();
    if (!ini.readable())
        return false;
    for (const Setting &s : kSettings)
        if (s.kind == Kind::Session)
            saveSetting(c, ini, s);
    return ini.save();
}

// Takes the user and password from its arguments but rmPWD from the configuration, so the caller
// has to set rmPWD beforehand. The userId and password in memory are not updated here.
bool SaveUser(const QString &userId, const QString &password)
{
    TClientConfig &c = ClientConfig();
    IniFile ini = configFile();
    if (!ini.readable())
        return false;
    ini.writeString(QStringLiteral("userInfo"), QStringLiteral("userId"), userId);
    // Never fall back to storing the password readable.
    ini.writeString(QStringLiteral("userInfo"), QStringLiteral("password"), Protect::protect(password));
    ini.writeBool(QStringLiteral("userInfo"), QStringLiteral("rmPWD"), c.rmPWD);
    return ini.save();
}

// Changes the file alone; LoadConfig puts the identifier into memory itself before it calls this.
bool SavePeerId(const QString &id)
{
    return IniFile::write(ConfigPath(), QStringLiteral("peerInfo"), QStringLiteral("localPeerId"), id,
                          ConfigMode);
}

QString GetChannel()
{
    const QString v =
        IniFile::read(ChannelPath(), QStringLiteral("channelInfo"), QStringLiteral("localchannel"));
    return v.isEmpty() ? QStringLiteral("001") : v;
}

// Goes to the file on each call, as this value has no field in the configuration. With the key
// missing the answer is "1" whether or not it could be stored, so a write error does not hide a
// first start.
QString ReadFirstAct()
{
    IniFile ini = configFile();
    if (!ini.contains(QStringLiteral("ActOnLine"), QStringLiteral("FirstAct"))) {
        if (ini.readable()) {
            ini.writeString(QStringLiteral("ActOnLine"), QStringLiteral("FirstAct"), QStringLiteral("1"));
            // Unstored, the next start only counts as a first activation once more.
            (void)ini.save();
        }
        return QStringLiteral("1");
    }
    return ini.readString(QStringLiteral("ActOnLine"), QStringLiteral("FirstAct"));
}

// Replaces the value that ReadFirstAct returns from then on. On false the file could not be
// written and the earlier answer remains.
bool WriteFirstAct(const QString &value)
{
    return IniFile::write(ConfigPath(), QStringLiteral("ActOnLine"), QStringLiteral("FirstAct"), value,
                          ConfigMode);
}
