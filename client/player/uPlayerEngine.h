#pragma once
// The audio engine the player frame talks to. The frame only ever sends request texts
// (`<invoke name="playSong" ...>`) and reads the reply texts, and the engine calls back with
// `<invoke>` texts whose arguments carry a status number; that text boundary is the
// contract, whatever engine stands behind it.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

struct TPlayerEngineSettings {
    // libmpv's audio outputs in its own list syntax ("pulse", "alsa,pulse"; a trailing comma
    // lets libmpv try the rest after them). Empty leaves the choice to libmpv, which takes
    // PipeWire, PulseAudio or ALSA as the desktop has them. "null" plays in real time
    // without a sound device. When none of the outputs opens, a track plays on "null".
    QString audioOutput;
    // The device of the user's choice, by libmpv's name for it ("pulse/alsa_output.usb-..."
    // from "audio-device-list"); empty for the desktop's default. A device that cannot be
    // opened or goes away gives way to the default, and the user is told.
    QString audioDevice;
    // Give up on a network stream that sends nothing for this long.
    int networkTimeoutSec = 15;
    // Forward cache for network streams, in bytes: a whole track of 8 minutes at 128 kbit/s
    // (4 at 256), so the loaded part of the progress bar reaches the end for most tracks.
    qint64 cacheBytes = 8 * 1024 * 1024;
    // Cache of the part already played, in bytes.
    qint64 backCacheBytes = 1024 * 1024;
    // Volume 0..100 before the first volume request.
    int initialVolume = 100;
    // Loudness levelling: ReplayGain tags where a file has them, else the loudness measured
    // once and kept in loudnessCacheFile (empty: in memory only). Turned on and off live
    // with "setLevelling".
    bool levelLoudness = false;
    QString loudnessCacheFile;
    // The equaliser's ten gains in dB, "g1,...,g10" (see uEqualizer.h); empty or all zero
    // for none. Changed live with "setEqualizer".
    QString equalizerGains;
    // Further libmpv options, set after the engine's own (writing the sound to a file, for
    // measuring what the engine plays).
    QList<QPair<QByteArray, QByteArray>> mpvOptions;
};

// An audio device as libmpv lists it: its name for "audio-device" and its text for people.
struct TAudioDevice {
    QString name;
    QString description;
    bool operator==(const TAudioDevice &) const = default;
};

class TPlayerEngine : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Loading, Playing, Paused, Ended, Failed };
    Q_ENUM(State)

    // The status numbers the engine reports to its host.
    // StatusNextStarted: the track prepared with "prepareNext" has taken over from the one
    // that ended, without a gap and without a "playSong"; 1 and 2 follow for it as usual.
    enum Status {
        StatusPlaying = 1,
        StatusLength = 2,
        StatusFinished = 3,
        StatusFailed = 4,
        StatusNextStarted = 5
    };

    using QObject::QObject;
    ~TPlayerEngine() override = default;

    // One request text in, the reply text out. An empty reply means the call failed
    // (a text that is not a call, an unknown function, an engine that is not running).
    virtual QString CallFunction(const QString &request) = 0;
    virtual State CurrentState() const = 0;

    // Besides the player movie's requests an engine takes `stopSong` (no arguments): the host
    // has given up on the current track; the engine drops it and reports nothing more of it.

    // The call-back texts: `<invoke name="..." returntype="xml"><arguments><number>status
    // </number>[<number>length in ms</number>]</arguments></invoke>`.
    static QString StatusCall(int status, qint64 lengthMs = -1);

    // The reply to "getAudioDevices": `<array><string>name</string><string>description
    // </string>...</array>`, texts escaped; and the devices read back from it.
    static QString DeviceListReply(const QList<TAudioDevice> &devices);
    static QList<TAudioDevice> ParseDeviceList(const QString &reply);

Q_SIGNALS:
    void FlashCall(const QString &request);
    void StateChanged(TPlayerEngine::State state);
    // A short text for the user, for the window's hint bar (no sound device, for one).
    void UserHint(const QString &text);
};
