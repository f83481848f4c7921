#pragma once
// The player frame at the top of the main window: cover, caption, progress bar with its
// knob, previous / play-pause / next, mute with a small volume bar, and the play mode.
// It drives its audio engine only through the engine's request texts and follows the
// engine's status call-backs.
#include "Messages.h"
#include "uCommon.h"
#include "uPlayerEngine.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class TTrack;
class TSkinImage;
class TPngButton;
class TExImage;
class TGetMp3Url;
class THttpFetchThread;

class TfraPlayer : public QWidget {
    Q_OBJECT
public:
    using TTrackQueue = TObjList<TTrack>;

    explicit TfraPlayer(QWidget *parent = nullptr);
    ~TfraPlayer() override;

    // Creates the engine, remembers the window that hears of every started track and puts
    // the player in its first state.
    void InitPlayer(QObject *ownerWindow, const TPlayerEngineSettings &engineSettings = {});

    // Plays a list the caller keeps (the player never owns it), from the TrackID or, with an
    // empty TrackID, from the next entry by the play mode. A caller that frees a list it has
    // handed over calls ForgetQueue first.
    void PlayQueue(const TTrackQueue *list, const QString &trackId);
    void ForgetQueue(const TTrackQueue *list);
    void PlayTrackId(const QString &trackId);
    bool PlayIndex(int index);
    void PlayNext();
    void PlayPrevious();

    // The engine's call-back text (also reachable for a window that forwards it).
    void HandleMovieCall(const QString &request);

    // Reply text to number: trimmed, lower case, without <number> tags; -1 when the rest is
    // not an integer.
    static int ParseNumberReply(const QString &reply);
    // Rounding to the nearest integer, halves to even.
    static int RoundEven(double value);

    // State, for the windows around the player.
    const TTrackQueue *TrackQueue() const { return m_trackQueue; }
    int CurrentIndex() const { return m_currentIndex; }
    int PlayMode() const { return m_playMode; }
    int PlayState() const { return m_playState; }
    bool Muted() const { return m_muted; }
    int Volume() const { return m_volume; }
    int TrackLength() const { return m_trackLength; }
    int MovieStatus() const { return m_movieStatus; }
    int LastPosition() const { return m_lastPosition; }
    bool Dragging() const { return m_dragging; }
    TPlayerEngine *Engine() const { return m_engine; }
    QTimer *TimerPosition() { return &m_timerPosition; }

    // The controls, by their names.
    TSkinImage *imgPlayerBG;
    TSkinImage *ImgMuiscCoverBG;
    TSkinImage *ImgMusicCover;
    QLabel *labMusicName;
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
    void TimerPositionTimer();

private:
    void BuildControls();
    QString CallEngine(const QString &request);
    void SendPlaySong(int mode, const QString &source);
    void SendSetPosition(qint64 ms);
    void SendSetVolume(int level);
    int QueryNumber(const char *function);
    void PlaceProgressKnob();
    void UpdatePlayButton();
    void UpdateModeButton();
    void UpdateVolumeButton();
    void RequestTrackInfo(const QByteArray &url, int kind);
    void SecondaryRequest(const QByteArray &url, int kind);
    void StartSecondaryRequests();
    void TrackInfoArrived(TGetMp3Url *fetch);
    void DownloadArtistImage(const QString &artistId, const QString &imageUrl);
    bool LoadCover(const QString &file);
    int VolumeFromLevel() const;
    // Starting from `index`, tries entries one after the other in the direction until one
    // starts or the queue's bound is reached.
    void StartStepping(int index, int step);
    void StartRandom();
    // Next (+1) or previous (-1) by the play mode; in order, out of range means the first.
    void PlayByMode(int step);

    QObject *m_owner = nullptr;
    MessageHandle m_ownerHandle;
    const TTrackQueue *m_trackQueue = nullptr;
    int m_currentIndex = 0;
    quint8 m_playMode = 0;
    quint8 m_playState = 0;
    bool m_muted = false;
    int m_volume = 50;
    int m_trackLength = 240000;
    int m_movieStatus = 0;
    bool m_dragging = false;
    int m_dragStartX = 0;
    int m_lastPosition = 0;
    // Tracks that failed to play in a row; once every entry of the queue has failed the
    // player stops instead of cycling through them for ever.
    int m_failedInRow = 0;
    // Counts track starts; fetches remember the start that asked for them.
    quint64 m_startNumber = 0;

    TPlayerEngine *m_engine = nullptr;
    QTimer m_timerPosition;
    // Cover and lyric requests of the current start, held until the engine reports.
    QList<QPair<QByteArray, int>> m_secondary;
    QTimer m_secondaryTimer;
    QList<QPointer<THttpFetchThread>> m_fetches;
};
