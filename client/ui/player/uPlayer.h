#pragma once
// The player frame at the top of the main window: cover, caption, progress bar with its
// knob, previous / play-pause / next, mute with a small volume bar, and the play mode.
// What the player does lives in its TPlayQueue; the frame shows it and forwards the clicks.
#include "client/player/uPlayQueue.h"
#include "client/ui/player/uEqualizerWindow.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class TSkinImage;
class TPngButton;
class TExImage;

class QToolButton;

class TfraPlayer : public QWidget {
    Q_OBJECT
public:
    using TTrackQueue = TPlayQueue::TTrackQueue;

    explicit TfraPlayer(QWidget *parent = nullptr);
    ~TfraPlayer() override;

    // Creates the engine, remembers the window that hears of every started track and puts
    // the player in its first state.
    void InitPlayer(QObject *ownerWindow, const TPlayerEngineSettings &engineSettings = {});

    // Plays a list the caller keeps (the player never owns it), from the TrackID or, with an
    // empty TrackID, from the next entry by the play mode. A caller that frees a list it has
    // handed over calls ForgetQueue first.
    void PlayQueue(const TTrackQueue *list, const QString &trackId) { m_queue.PlayQueue(list, trackId); }
    void ForgetQueue(const TTrackQueue *list) { m_queue.ForgetQueue(list); }
    void PlayTrackId(const QString &trackId) { m_queue.PlayTrackId(trackId); }
    bool PlayIndex(int index) { return m_queue.PlayIndex(index); }
    void PlayNext() { m_queue.PlayNext(); }
    void PlayPrevious() { m_queue.PlayPrevious(); }

    // The state a new start puts back: the volume bar and mute, the play mode, and the
    // track that was playing, going on from `ms` (paused unless `play`).
    void SetVolumeLevel(int level, bool muted);
    void SetPlayMode(int mode) { m_queue.SetPlayMode(mode); }
    // The keyboard's steps: the volume by `delta` (a muted player from 0), the playing
    // track by `deltaMs` (kept inside the track).
    void StepVolume(int delta);
    void SeekBy(qint64 deltaMs);
    void ResumeNextStart(qint64 ms, bool play) { m_queue.ResumeNextStart(ms, !play, m_muted ? 0 : m_volume); }

    // The engine's call-back text (also reachable for a window that forwards it).
    void HandleMovieCall(const QString &request) { m_queue.HandleMovieCall(request); }

    static int ParseNumberReply(const QString &reply) { return TPlayQueue::ParseNumberReply(reply); }
    static int RoundEven(double value) { return TPlayQueue::RoundEven(value); }
    // A time as the player shows it: "mm:ss", or "h:mm:ss" from an hour on.
    static QString TimeText(qint64 ms);
    // The caption as it was given (the label shows it elided when it is too long).
    QString Caption() const { return m_caption; }

    // State, for the windows around the player.
    TPlayQueue *Queue() { return &m_queue; }
    const TTrackQueue *TrackQueue() const { return m_queue.TrackQueue(); }
    int CurrentIndex() const { return m_queue.CurrentIndex(); }
    int PlayMode() const { return m_queue.PlayMode(); }
    int PlayState() const { return m_queue.PlayState(); }
    bool Muted() const { return m_muted; }
    int Volume() const { return m_volume; }
    int TrackLength() const { return m_queue.TrackLength(); }
    int MovieStatus() const { return m_queue.MovieStatus(); }
    int LastPosition() const { return m_queue.LastPosition(); }
    bool Dragging() const { return m_dragging; }
    TPlayerEngine *Engine() const { return m_queue.Engine(); }
    QTimer *TimerPosition() { return m_queue.TimerPosition(); }

    // The controls, by their names.
    TSkinImage *imgPlayerBG;
    TSkinImage *ImgMuiscCoverBG;
    TSkinImage *ImgMusicCover;
    QLabel *labMusicName;
    // Elapsed and total time of the current track, "01:05 / 04:12".
    QLabel *labTime;
    TExImage *imgPlayerProgress_BG;
    TExImage *imgPlayerProgress_Loaded;
    TExImage *imgPlayerProgress_Playing;
    TSkinImage *btnPlayerProgress;
    TPngButton *btnPlayerBtn_Pre;
    TPngButton *btnPlayerBtn_Play;
    TPngButton *btnPlayerBtn_Next;
    TPngButton *btnPlayerBtn_Volum;
    TSkinImage *imgPlayerVolum_BG;
    TSkinImage *imgPlayerVolum;
    TSkinImage *imgPlayerVolumBtn;
    TPngButton *btnPlayerMode;
    // Opens the equaliser's window.
    QToolButton *btnPlayerEqualizer;
    // The equaliser's window once it has been opened.
    TfrmEqualizer *Equalizer() const { return m_equalizer; }

Q_SIGNALS:
    // To the lyric panel of the music library window.
    void ShowLyric(const QString &trackId, const QString &artistIdList, const QString &lyricLocation);
    void LyricPosition(qint64 ms);
    // A cover picture (local, or the artist's) has been put up.
    void CoverChanged(const QString &file);
    // A per-track fetch has ended and been handled: its kind, or 3 for the artist picture
    // (for windows and tests that wait on it).
    void TrackInfoHandled(int answerKind);

public Q_SLOTS:
    void btnPlayerBtn_PreClick();
    void btnPlayerBtn_NextClick();
    void btnPlayerBtn_PlayClick();
    void btnPlayerModeClick();
    void btnPlayerBtn_VolumClick();
    void imgPlayerVolum_BGMouseUp(Qt::MouseButton button, QPoint pos);
    void imgPlayerVolumBtnMouseDown(Qt::MouseButton button, QPoint pos);
    void btnPlayerProgressMouseDown(Qt::MouseButton button, QPoint pos);
    void btnPlayerProgressMouseMove(TSkinImage *knob, QPoint pos);
    void btnPlayerProgressMouseUp(TSkinImage *knob);
    void imgPlayerProgress_PlayingMouseUp(Qt::MouseButton button, QPoint pos);
    void btnPlayerEqualizerClick();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void BuildControls();
    void ResetBars(const QString &caption);
    void ShowLoaded(qint64 ms);
    void ShowPlayed(qint64 ms);
    void ShowTime(qint64 elapsedMs);
    void ShowCaption();
    void PlaceProgressKnob();
    void UpdatePlayButton();
    void UpdateModeButton();
    void UpdateVolumeButton();
    bool LoadCover(const QString &file);
    int VolumeFromLevel() const;
    void FollowVolume(int level);

    TPlayQueue m_queue;
    QMetaObject::Connection m_ownerLink;
    bool m_muted = false;
    int m_volume = 50;
    bool m_dragging = false;
    int m_dragStartX = 0;
    QPointer<TfrmEqualizer> m_equalizer;
    QString m_caption;
    bool m_lengthKnown = false;
    // How far the controls sit right of their places in a frame of the usual width.
    int m_shift = 0;
};
