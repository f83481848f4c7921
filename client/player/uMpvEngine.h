#pragma once
// The player engine over libmpv. It reads the movie request texts, drives one mpv instance
// (started with the first track, see uMpvLibrary.h) and reports status 1 (playing), 2 (playing, with the
// length), 3 (finished) and 4 (failed to play) through FlashCall.
#include "client/player/uPlayerEngine.h"

#include <QElapsedTimer>

#include <atomic>
#include <memory>

struct mpv_handle;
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
    // mpv's own view of volume and pause, for checking what the requests did.
    // Before mpv starts: the level it will start with.
    double VolumeLevel() const;
    bool IsPaused() const;
    // The audio output mpv has open ("pulse", "null", ...); empty while none is.
    QString CurrentOutput() const;
    // The hint given when no audio output could be opened.
    static QString NoDeviceHint();

private:
    void WakeUp();
    void DrainEvents();
    void PlaySong(int mode, const QString &source);
    void Pause();
    void StopSong();
    void Seek(qint64 ms);
    void SetVolume(int level);
    qint64 PositionMs() const;
    qint64 LoadedMs() const;
    double DoubleProperty(const char *name, double fallback) const;
    void Report(int status, qint64 lengthMs = -1);
    void ReportEnd();
    void SetState(State state);
    void Command(std::initializer_list<const char *> args);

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
    // The position as mpv last gave it, and the clock since: see PositionMs.
    static constexpr qint64 ClockTrustMs = 1000;
    mutable qint64 m_clockBaseMs = 0;
    mutable QElapsedTimer m_clock;
    mutable bool m_clockValid = false;
    qint64 m_lengthMs = -1;
    // mpv's core stands still (paused, waiting for data, at the end).
    bool m_coreIdle = true;
    // Set by mpv's thread when it has queued a drain onto ours, cleared when the drain starts.
    std::atomic<bool> m_drainQueued{false};
};
