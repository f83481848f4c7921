#pragma once
// The player engine over libmpv. It reads the movie request texts, drives one mpv instance
// (started with the first track, see uMpvLibrary.h) and reports status 1 (playing), 2 (playing, with the
// length), 3 (finished) and 4 (failed to play) through FlashCall.
#include "client/player/uPlayerEngine.h"

#include <QElapsedTimer>
#include <QPointer>

#include <atomic>
#include <memory>

struct mpv_handle;
struct mpv_event;
struct mpv_node;
class TLoudnessCache;
class TLoudnessMeasure;
struct TMpvApi;

class TMpvEngine : public TPlayerEngine {
    Q_OBJECT
public:
    explicit TMpvEngine(const TPlayerEngineSettings &settings = {}, QObject *parent = nullptr);
    ~TMpvEngine() override;

    QString CallFunction(const QString &request) override;
    State CurrentState() const override { return m_state; }
    // Starts mpv when it has not started yet (the first track does that too); false when
    // libmpv is missing or refused to start.
    bool Start();
    bool IsRunning() const { return m_mpv != nullptr; }
    QString CurrentSource() const { return m_source; }
    // mpv's own view of volume and pause, for checking what the requests did: the values mpv
    // last reported, so they follow a request once mpv has carried it out. Before mpv
    // starts: the level it will start with.
    double VolumeLevel() const;
    bool IsPaused() const;
    // The audio output mpv has open ("pulse", "null", ...); empty while none is.
    QString CurrentOutput() const;
    // The hint given when no audio output could be opened.
    static QString NoDeviceHint();
    // The hint given when the chosen device cannot be used and the default plays instead.
    static QString DeviceGoneHint();
    // libmpv's devices as it last listed them (mpv starts for it when it has not yet).
    QList<TAudioDevice> AudioDevices();
    // The device the sound goes to now: the chosen one, or "" for the default.
    QString CurrentDevice() const { return m_deviceFallenBack ? QString() : m_settings.audioDevice; }

private:
    void WakeUp();
    void DrainEvents();
    void PlaySong(int mode, const QString &source);
    void Pause();
    void StopSong();
    void Seek(qint64 ms);
    void SetVolume(int level);
    qint64 PositionMs();
    qint64 LoadedMs();
    // Asks mpv for a value without waiting: the answer comes as an event, and until then
    // the engine answers from what it last heard. One request of each kind at a time.
    // Asks mpv for a property without waiting; false when one is on its way already.
    bool AskOnce(quint64 &request, quint64 kind, const char *name, int format);
    void AskPosition();
    void AskDuration();
    void AskCache();
    void TakeReply(const mpv_event *ev);
    // The position runs on with the clock from mpv's last word while the sound runs on.
    bool ClockRunning() const;
    // The clock stops (pause, stall, new state): its guess becomes the last known position
    // until mpv's word comes, so the bar does not jump back meanwhile.
    void StopClock();
    void ReportLength(double seconds);
    void Report(int status, qint64 lengthMs = -1);
    void ReportEnd();
    void SetState(State state);
    void Command(std::initializer_list<const char *> args);

    // The track after the current one, handed to mpv ahead of time so that its sound
    // follows the current track's without a gap (see PrepareNext in the source).
    void SetJoinOptions(mpv_handle *h);
    void PrepareNext(const QString &source, const QString &key = QString());
    void DropNext();
    void AppendNext();
    void ForgetNext();
    void BeginNext(qint64 entryId);
    void NextReply(quint64 token, int error, const mpv_node *result);
    void LoadReplacing(const QByteArray &path);
    static qint64 EntryIdOf(int error, const mpv_node *result);
    bool NextPending() const { return m_nextToken != 0 || m_nextEntryId >= 0; }

    // The device of the user's choice, and the default in its place while it is missing.
    void SetDeviceOptions(mpv_handle *h);
    void SetAudioDevice(const QString &name);
    bool FallBackToDefaultDevice();
    void DevicesChanged(const mpv_node *list);
    void UseDevice(const QString &name);
    void WatchDevices();

    // Loudness levelling: the gain of a track without ReplayGain tags, from the cache or
    // from a measurement started for it.
    void SetLevellingOptions(mpv_handle *h);
    void SetLevelling(bool on);
    double TrackGain(const QString &key, const QString &source);
    void ApplyTrackGain();
    void Measured(TLoudnessMeasure *measure);

    // The equaliser, as libmpv's audio filter chain.
    void SetEqualizerOptions(mpv_handle *h);
    void SetEqualizer(const QString &gains);

    struct Free {
        void operator()(mpv_handle *h) const;
    };
    TPlayerEngineSettings m_settings;
    const TMpvApi *m_api = nullptr;
    std::unique_ptr<mpv_handle, Free> m_holder;
    mpv_handle *m_mpv = nullptr;
    bool m_startFailed = false;
    int m_volume = 100;
    void FallBackToSilence();

    // No configured output opened, so "null" stands in until the next track tries again.
    bool m_silent = false;
    // The user has been told about the missing device; told again only after a real
    // output has worked in between.
    bool m_noDeviceTold = false;
    State m_state = State::Idle;
    QString m_source;
    bool m_isStream = false;
    // The playlist entry of the track we started; events of earlier entries are stale.
    qint64 m_entryId = -1;
    bool m_lengthReported = false;
    // Until mpv has landed on a requested position, that position is the answer, so a poll
    // right after a seek does not show the old place.
    qint64 m_seekTarget = -1;
    bool m_playingReported = false;
    bool m_endReported = false;
    // The track asked for has loaded; before that, mpv may still hold the one before it.
    bool m_fileLoaded = false;
    // The position as mpv last gave it (or the clock's guess when the clock stopped), and
    // the clock since: see PositionMs.
    static constexpr qint64 ClockTrustMs = 1000;
    qint64 m_positionMs = 0;
    qint64 m_clockBaseMs = 0;
    QElapsedTimer m_clock;
    bool m_clockValid = false;
    // The requests in flight, by the number they went out with (0: none). A reply that
    // does not carry the number is stale (asked before a seek or a new track) and dropped.
    quint64 m_lastRequest = 0;
    quint64 m_positionRequest = 0;
    quint64 m_durationRequest = 0;
    quint64 m_cacheRequest = 0;
    // How far a stream is loaded, from mpv's cache state, asked at most every CacheAskMs.
    static constexpr qint64 CacheAskMs = 500;
    // How long the options dialog waits for the first list of devices.
    static constexpr int DeviceListWaitMs = 1000;
    qint64 m_loadedMs = 0;
    QElapsedTimer m_cacheAsked;
    // What mpv last reported of the observed properties.
    double m_durationSec = -1;
    double m_mpvVolume = -1;
    bool m_mpvPaused = false;
    QString m_output;
    qint64 m_lengthMs = -1;
    // mpv's core stands still (paused, waiting for data, at the end).
    bool m_coreIdle = true;
    // The prepared next track: its source, the token of its "loadfile append" until mpv has
    // answered, then its playlist entry. Entries appended for tracks dropped since may still
    // start (mpv had moved on before it read the replace); their events are stale.
    QString m_nextSource;
    quint64 m_nextToken = 0;
    quint64 m_nextTokens = 0;
    qint64 m_nextEntryId = -1;
    QList<qint64> m_staleEntries;
    QList<quint64> m_staleTokens;
    // The "loadfile replace" last sent, and the entry mpv answered it with.
    quint64 m_replaceToken = 0;
    qint64 m_replacingEntry = -1;
    // The keys the host gave for the current and the prepared track (their sources when
    // it gave none).
    QString m_trackKey;
    QString m_nextKey;
    std::unique_ptr<TLoudnessCache> m_loudness;
    QList<QPointer<TLoudnessMeasure>> m_measures;
    QList<TAudioDevice> m_devices;
    bool m_devicesKnown = false;
    bool m_watchingDevices = false;
    // The chosen device could not be used: the default plays until it is there again.
    bool m_deviceFallenBack = false;
    // Set by mpv's thread when it has queued a drain onto ours, cleared when the drain starts.
    std::atomic<bool> m_drainQueued{false};
};
