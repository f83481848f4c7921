#pragma once
// The player engine over libmpv. It reads the movie request texts, drives one mpv instance
// and reports status 1 (playing), 2 (playing, with the length), 3 (finished) and 4 (failed
// to play) through FlashCall.
#include "uPlayerEngine.h"

#include <atomic>
#include <memory>

struct mpv_handle;

class TMpvEngine : public TPlayerEngine {
    Q_OBJECT
public:
    explicit TMpvEngine(const TPlayerEngineSettings &settings = {}, QObject *parent = nullptr);
    ~TMpvEngine() override;

    QString CallFunction(const QString &request) override;
    State CurrentState() const override { return m_state; }
    bool IsRunning() const { return m_mpv != nullptr; }
    QString CurrentSource() const { return m_source; }
    // mpv's own view of volume and pause, for checking what the requests did.
    double VolumeLevel() const { return DoubleProperty("volume", -1); }
    bool IsPaused() const;

private:
    void WakeUp();
    void DrainEvents();
    void PlaySong(int mode, const QString &source);
    void Pause();
    void Seek(qint64 ms);
    void SetVolume(int level);
    qint64 PositionMs() const;
    qint64 LoadedMs() const;
    double DoubleProperty(const char *name, double fallback) const;
    void Report(int status, qint64 lengthMs = -1);
    void SetState(State state);
    void Command(std::initializer_list<const char *> args);

    struct Free {
        void operator()(mpv_handle *h) const;
    };
    std::unique_ptr<mpv_handle, Free> m_holder;
    mpv_handle *m_mpv = nullptr;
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
    // Set by mpv's thread when it has queued a drain onto ours, cleared when the drain starts.
    std::atomic<bool> m_drainQueued{false};
};
