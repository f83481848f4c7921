#pragma once
// The client's configuration: Data/Config.ini, Data/channel.ini and the process-wide
// values every part of the client reads. The program folder and the folders derived from it
// (AppFolder, UserFolder, DataFolder, InstallPath) come from the platform layer.
#include "platform/AppFolder.h"

#include <QRecursiveMutex>
#include <QString>
#include <atomic>

// Text settings: link addresses, the web-service base address and method templates,
// the peer identifier and the channel code.
struct TSystemConfig {
    QString userRegister;
    QString forgetPassword;
    QString tellune;
    QString mainbottomad;
    QString musicboxad;
    QString feedbackUrl; // fixed, not read from the file
    QString homePageUrl; // fixed, not read from the file

    QString url;     // base address of catalogue calls
    QString userUrl; // base address of the user-collection calls; same key
    QString login;
    QString userInfo;
    QString logout;
    QString GetTrack;
    QString GetArtist;
    QString GetAlbum;
    QString GetHotAlbum;
    QString GetByAlbumID;
    QString GetTopic;
    QString GetByTopicID;
    QString GetTrackPlayUrl;
    QString GetTrackDownUrl;
    QString GetByArtistID;
    QString SearchArtist;
    QString SearchAlbum;
    QString SearchTrack;
    QString GetPalyList;
    QString AddPlayList;
    QString DelPlayList;
    QString GetPlayListTracks;
    QString ModifyPlayList;
    QString AddPlayListTracks;
    QString DelPlayListTracks;
    QString GetCollectedAlbums;
    QString AddCollectedAlbum;
    QString DelCollectedAlbum;
    QString GetHotTrack;
    QString GetRaiseTrack;
    QString GetHotDownload;
    QString GetNewHotTrack;
    QString GetNewHotTrack10;
    QString Statistics;

    QString localPeerId;
    QString p2purl;
    // Proves to the peer directory that a registration is this installation's own.
    QString peerSecret;
    QString localchannel;
};

struct TClientConfig {
    TSystemConfig System;

    // [BaseSet], [DLSet]
    bool AutoRun = false;
    QString SavePath;
    bool DLCRL = false;
    bool DLFace = false;
    int FileDirStyle = 2;
    int NamingStyle = 2;
    bool AutoPlaying = true;
    bool AutoLogin = false;
    bool IsFirstRun = true;
    int SongNum = 5;
    int UploadLimit = 300;
    int DownloadLimt = 200;
    // Sharing: the tracks on this computer are served to other installations while the
    // client runs, on SharePort; the peer files are filled from the directory every
    // ShareFillSeconds.
    bool Share = true;
    int SharePort = 7510;
    int ShareFillSeconds = 30;
    // Desktop notifications: a track that starts, a download that completes or fails.
    bool NotifyTrack = true;
    bool NotifyDownload = true;

    // [Network], in seconds: the most one catalogue request may take in all, and how long a
    // peer may take to accept a connection and to send its next message.
    int RequestTimeout = 60;
    int PeerConnectTimeout = 5;
    int PeerIdleTimeout = 5;
    // A peer transfer that makes too little progress ends and the track goes elsewhere:
    // fewer than PeerMinRate bytes a second over PeerRateWindow seconds, or a file not
    // through within PeerRateWindow seconds plus its announced size at PeerDeadlineRate
    // bytes a second. A peer may announce at most PeerMaxFileMB megabytes for one file.
    int PeerMinRate = 256;
    int PeerRateWindow = 10;
    int PeerDeadlineRate = 4096;
    int PeerMaxFileMB = 300;

    // [Player] AudioOutput: libmpv's audio outputs in its list syntax ("pulse", "alsa");
    // empty lets libmpv take the desktop's own (PipeWire, PulseAudio or ALSA).
    QString AudioOutput;
    // [Player] AudioDevice: the device of the user's choice by libmpv's name for it
    // ("pulse/alsa_output.usb-..."); empty for the desktop's default.
    QString AudioDevice;
    // [Player] LevelLoudness: tracks play at one loudness (ReplayGain tags, else measured).
    bool LevelLoudness = true;
    // [Player] EqualizerGains: the equaliser's ten gains in dB, "g1,...,g10"; empty for off.
    QString EqualizerGains;

    // [Session]: how the user left the player and the windows, put back at the next start.
    // The window's place counts on the screen it was on (by the screen's name); an empty
    // name means none was kept. LastPosition is in ms of the track LastTrackID.
    int SessionVolume = 50;
    bool SessionMuted = false;
    int SessionPlayMode = 0;
    QString SessionScreen;
    int SessionWindowX = 0;
    int SessionWindowY = 0;
    bool SessionMusicBox = true;
    QString SessionTrackID;
    int SessionPosition = 0;

    // [Player] StartTimeoutSec: a track that has not opened this many seconds after it was
    // asked for (no play address, a stream that sends nothing) is given up and the queue
    // moves on. A stream that has opened is not timed by it: once it plays, a stall is the
    // engine's network timeout.
    int StartTimeoutSec = 8;

    // [userInfo]; password holds the plain text in memory
    QString userId;
    QString password;
    bool rmPWD = false;

    // Process-wide values not stored in a file.
    QRecursiveMutex SharedLock;
    std::atomic<quint8> PeerBusy{0};
    QString LocalAddress;
};

TClientConfig &ClientConfig();

QRecursiveMutex &SharedLock();
std::atomic<quint8> &PeerBusy();
QString LocalAddress();

QString ConfigPath();  // Data/Config.ini, or with per-user folders the XDG config folder's Quavix/Config.ini
QString ChannelPath(); // AppFolder + "Data/channel.ini" (part of the installation, only read)

// Fills ClientConfig from Config.ini and channel.ini, with the defaults of every missing
// or unusable value; gives the installation a peer identifier on first use.
void LoadConfig();
// What went wrong with Config.ini at the last LoadConfig(), naming the file, for the main
// window to show; empty when the file could be used. The same text goes to the trace
// once per start.
QString ConfigProblem();
// Writes the [BaseSet] and [DLSet] preferences back. False when the file could not be written.
[[nodiscard]] bool SaveSettings();
// Writes the [Session] values back. False when the file could not be written.
[[nodiscard]] bool SaveSession();
// Writes [userInfo] userId, the protected password and rmPWD.
[[nodiscard]] bool SaveUser(const QString &userId, const QString &password);
[[nodiscard]] bool SavePeerId(const QString &id);
// [channelInfo] localchannel of channel.ini, "001" when missing or empty.
QString GetChannel();

// [ActOnLine] FirstAct, read and written directly in the file: "1" until the first start
// has been reported. Reading writes "1" when the key is missing.
QString ReadFirstAct();
[[nodiscard]] bool WriteFirstAct(const QString &value);

// Puts every value back to its default (for tests and a fresh load).
void ResetClientConfig();
