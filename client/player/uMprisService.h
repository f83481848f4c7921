#pragma once
// The player on the session bus as "org.mpris.MediaPlayer2.quavix": media keys, desktop
// media widgets and tools such as playerctl see the track being played and steer the
// player's queue through the standard media-player interfaces. The queue stays the only
// owner of what is played; this unit only translates.
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

class TPlayQueue;
class TTrack;

class TMprisService : public QObject {
    Q_OBJECT
public:
    explicit TMprisService(TPlayQueue *queue, QObject *parent = nullptr);
    ~TMprisService() override;

    // Registers the object and the bus name. Another player of ours holding the name gets
    // an instance name beside it ("...quavix.instance<pid>"), as the desktop expects. False
    // without a session bus.
    bool Start();
    void Stop();
    QString ServiceName() const { return m_serviceName; }

    static constexpr const char *ObjectPath = "/org/mpris/MediaPlayer2";
    static constexpr const char *BusName = "org.mpris.MediaPlayer2.quavix";

    // What the interfaces read, also for tests.
    QString PlaybackStatus() const;
    QVariantMap Metadata() const;
    double Volume() const;
    qint64 PositionUs() const;
    bool CanGoNext() const;
    bool CanGoPrevious() const;
    bool CanPlay() const;
    bool CanSeek() const;

    // The bus's object path of the entry being played (its track identifier made safe for
    // a path), or the "no track" path.
    QString TrackObjectPath() const;
    static QString TrackPath(const QString &trackId);

    // The requests of the bus.
    void Play();
    void Pause();
    void PlayPause();
    void StopPlayback();
    void Next();
    void Previous();
    void SeekBy(qint64 offsetUs);
    void SetPosition(const QString &trackPath, qint64 positionUs);
    void SetVolume(double volume);
    void RaiseWindow();
    void QuitProgram();

Q_SIGNALS:
    // "Raise": the main window shows itself.
    void RaiseRequested();
    // "Quit": the main window closes the program; without a receiver the application quits.
    void QuitRequested();

private:
    void Changed(const QString &property);
    void FlushChanges();
    void EmitSeeked(qint64 ms);
    const TTrack *CurrentTrack() const;

    TPlayQueue *m_queue;
    QObject *m_root = nullptr;
    QString m_serviceName;
    bool m_registered = false;
    // Properties changed since the last PropertiesChanged; one signal per turn of the
    // event loop carries them all with their values at that time.
    QSet<QString> m_changed;
    bool m_flushQueued = false;
};
