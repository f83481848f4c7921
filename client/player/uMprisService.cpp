/*
 * Puts the play queue on the D-Bus session bus as an MPRIS player, so that desktop controls can
 * show and steer it. Two adaptors on one exported object pass property reads and calls to
 * TMprisService, which translates them for TPlayQueue, mostly between the bus's microseconds and
 * the queue's milliseconds. In the other direction, queue signals mark properties as changed, and
 * these go out together in one message from the event loop. Nothing is visible on the bus until
 * Start succeeds, and Stop withdraws it.
 */
#include "client/player/uMprisService.h"

#include "client/player/uPlayQueue.h"
#include "client/webapi/uLyranoPO.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMetaObject>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace {

const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString RootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// The path MPRIS reserves for "no current track"; TrackPath also gives it for an empty identifier.
const QString NoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// Which interface a property belongs to (the root interface's never change at run time).
bool isPlayerProperty(const QString &name)
{
    // Works by exclusion: a name not listed counts as the player's, and FlushChanges then checks
    // that the player adaptor really declares it.
    return name != QLatin1String("CanQuit") && name != QLatin1String("CanRaise") &&
           name != QLatin1String("Identity") && name != QLatin1String("DesktopEntry");
}

} // namespace

// org.mpris.MediaPlayer2: the program as a whole.
class TMprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
public:
    // The holder is the object registered on the bus. As its child the adaptor is exported with it
    // and deleted with it; the service is merely pointed to, and outlives the holder it owns.
    TMprisRootAdaptor(QObject *holder, TMprisService *service) : QDBusAbstractAdaptor(holder), m_s(service) {}
    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const { return QStringLiteral("Quavix"); }
    QString DesktopEntry() const { return QStringLiteral("cn.lyrano.Quavix"); }
    QStringList SupportedUriSchemes() const { return {}; }
    QStringList SupportedMimeTypes() const { return {}; }

public Q_SLOTS:
    void Raise() { m_s->RaiseWindow(); }
    void Quit() { m_s->QuitProgram(); }

private:
    TMprisService *m_s;
};

// org.mpris.MediaPlayer2.Player: the queue being played.
class TMprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPlay)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)
public:
    TMprisPlayerAdaptor(QObject *holder, TMprisService *service) : QDBusAbstractAdaptor(holder), m_s(service)
    {
    }
    QString PlaybackStatus() const { return m_s->PlaybackStatus(); }
    // Also read for MinimumRate and MaximumRate, which tells clients that the speed cannot be
    // changed.
    double Rate() const { return 1.0; }
    void SetRate(double) {} // one speed only; the interface ignores other rates
    QVariantMap Metadata() const { return m_s->Metadata(); }
    double Volume() const { return m_s->Volume(); }
    void SetVolume(double v) { m_s->SetVolume(v); }
    qlonglong Position() const { return m_s->PositionUs(); }
    bool CanGoNext() const { return m_s->CanGoNext(); }
    bool CanGoPrevious() const { return m_s->CanGoPrevious(); }
    // Also answers CanPause, so the two cannot differ.
    bool CanPlay() const { return m_s->CanPlay(); }
    bool CanSeek() const { return m_s->CanSeek(); }
    bool CanControl() const { return true; }

public Q_SLOTS:
    void Next() { m_s->Next(); }
    void Previous() { m_s->Previous(); }
    void Pause() { m_s->Pause(); }
    void PlayPause() { m_s->PlayPause(); }
    void Stop() { m_s->StopPlayback(); }
    void Play() { m_s->Play(); }
    void Seek(qlonglong offset) { m_s->SeekBy(offset); }
    // The track's path travels along so that the service can tell whether the request still
    // concerns the current track.
    void SetPosition(const QDBusObjectPath &trackId, qlonglong position)
    {
        m_s->SetPosition(trackId.path(), position);
    }
    void OpenUri(const QString &) {} // no URI schemes are supported

Q_SIGNALS:
    // Declared as part of the exported interface; EmitSeeked builds the bus message for it
    // directly.
    void Seeked(qlonglong position);

private:
    TMprisService *m_s;
};

TMprisService::TMprisService(TPlayQueue *queue, QObject *parent) : QObject(parent), m_queue(queue)
{
    // Makes a slot that marks the given properties as changed. The names are copied into a QList
    // because the initializer list's array is gone once this call returns; the string literals it
    // points to live on.
    auto changed = [this](std::initializer_list<const char *> names) {
        return [this, names = QList<const char *>(names)] {
            for (const char *n : names)
                Changed(QLatin1String(n));
        };
    };
    // A new track can alter everything derived from the queue, so all of these are announced.
    // Position is left out, as MPRIS has clients work it out themselves and correct it on Seeked.
    connect(queue, &TPlayQueue::TrackStarting, this,
            changed({"Metadata", "PlaybackStatus", "CanGoNext", "CanGoPrevious", "CanPlay", "CanSeek"}));
    connect(queue, &TPlayQueue::PlayStateChanged, this, changed({"PlaybackStatus", "CanSeek"}));
    connect(queue, &TPlayQueue::TrackLengthKnown, this, changed({"Metadata", "CanSeek"}));
    connect(queue, &TPlayQueue::CoverChanged, this, changed({"Metadata"}));
    connect(queue, &TPlayQueue::VolumeChanged, this, changed({"Volume"}));
    connect(queue, &TPlayQueue::Seeked, this, &TMprisService::EmitSeeked);
}

TMprisService::~TMprisService()
{
    // Gives the bus name back while the object behind it still exists.
    Stop();
}

bool TMprisService::Start()
{
    // Calling Start again while registered changes nothing.
    if (m_registered)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The adaptors are made once and kept over Stop and a later Start, so a restart or a retry
    // after a failure does not add a second pair.
    if (!m_root) {
        m_root = new QObject(this);
        new TMprisRootAdaptor(m_root, this);
        new TMprisPlayerAdaptor(m_root, this);
    }
    // The object is registered before the name, so a client that reacts to the name appearing
    // finds something that answers.
    if (!bus.registerObject(QLatin1String(ObjectPath), m_root, QDBusConnection::ExportAdaptors))
        return false;
    m_serviceName = QLatin1String(BusName);
    if (!bus.registerService(m_serviceName)) {
        // The plain name is taken, usually by another running instance. The process number makes
        // this one distinct, for example ".instance1234" after the usual name.
        m_serviceName = QLatin1String(BusName) + QStringLiteral(".instance") +
                        QString::number(QCoreApplication::applicationPid());
        if (!bus.registerService(m_serviceName)) {
            // Undoes the object registration, so that a failed Start leaves nothing behind and can
            // be tried again.
            bus.unregisterObject(QLatin1String(ObjectPath));
            m_serviceName.clear();
            return false;
        }
    }
    m_registered = true;
    return true;
}

void TMprisService::Stop()
{
    if (!m_registered)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The reverse of Start: the name goes first, so clients do not see a name with no object
    // behind it. m_serviceName holds whichever of the two names was obtained.
    bus.unregisterService(m_serviceName);
    bus.unregisterObject(QLatin1String(ObjectPath));
    m_registered = false;
    m_serviceName.clear();
}

// ---- what the interfaces read ---------------------------------------------------------------

const TTrack *TMprisService::CurrentTrack() const
{
    return m_queue->CurrentTrack();
}

QString TMprisService::PlaybackStatus() const
{
    // The queue's state 1 is playing and 2 is paused; any other value is reported as stopped.
    switch (m_queue->PlayState()) {
    case 1:
        return QStringLiteral("Playing");
    case 2:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Stopped");
    }
}

QString TMprisService::TrackPath(const QString &trackId)
{
    // An object path allows [A-Za-z0-9_] in its elements; anything else is written as _XX
    // of its UTF-8 bytes (and "_" itself as _5F), so different identifiers stay different.
    QString element;
    // "a-1" becomes "a_2D1" and "é" becomes "_C3_A9". The cast to quint8 matters because a char
    // may be signed, and a byte from 0x80 up would otherwise widen to a huge number.
    for (const char c : trackId.toUtf8()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain)
            element += QLatin1Char(c);
        else
            element += QStringLiteral("_%1").arg(uint(quint8(c)), 2, 16, QLatin1Char('0')).toUpper();
    }
    if (element.isEmpty())
        return NoTrack;
    return QStringLiteral("/org/quavix/track/t") + element;
}

QString TMprisService::TrackObjectPath() const
{
    const TTrack *t = CurrentTrack();
    return t ? TrackPath(t->TrackID) : NoTrack;
}

QVariantMap TMprisService::Metadata() const
{
    QVariantMap m;
    const TTrack *t = CurrentTrack();
    // The track identifier is given even when nothing is current, with the reserved path; the
    // other entries need a track.
    m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(TrackObjectPath())));
    if (!t)
        return m;
    m.insert(QStringLiteral("xesam:title"), t->TrackName);
    QStringList artists;
    // One comma-separated text becomes the list that MPRIS expects: "A, B" gives "A" and "B".
    for (const QString &a : t->ArtistNameList.split(QLatin1Char(','), Qt::SkipEmptyParts))
        artists.append(a.trimmed());
    if (!artists.isEmpty())
        m.insert(QStringLiteral("xesam:artist"), artists);
    if (!t->AlbumName.isEmpty())
        m.insert(QStringLiteral("xesam:album"), t->AlbumName);
    // The length is known once the engine has it; before that it is left out.
    if (m_queue->MovieStatus() == 2 && m_queue->TrackLength() > 0)
        m.insert(QStringLiteral("mpris:length"), qlonglong(m_queue->TrackLength()) * 1000);
    // The cover is a local file, while the entry has to be a URL, hence the conversion.
    const QString cover = m_queue->CoverFile();
    if (!cover.isEmpty())
        m.insert(QStringLiteral("mpris:artUrl"), QUrl::fromLocalFile(cover).toString());
    return m;
}

double TMprisService::Volume() const
{
    // The queue counts from 0 to 100 and MPRIS from 0.0 to 1.0, so 45 is reported as 0.45.
    return m_queue->Volume() / 100.0;
}

qint64 TMprisService::PositionUs() const
{
    if (m_queue->PlayState() == 0 || m_queue->MovieStatus() != 2)
        return 0;
    // A negative answer counts as the start. The value is widened before multiplying: 3000000 ms,
    // fifty minutes, would overflow 32 bits as microseconds.
    return qint64(std::max(m_queue->QueryNumber("getPosition"), 0)) * 1000;
}

bool TMprisService::CanGoNext() const
{
    // The play modes go round the list, so any entry has a next and a previous one.
    return m_queue->TrackQueue() && m_queue->TrackQueue()->Count() > 0;
}

bool TMprisService::CanGoPrevious() const
{
    return CanGoNext();
}

bool TMprisService::CanPlay() const
{
    return CanGoNext();
}

bool TMprisService::CanSeek() const
{
    // The same conditions under which PositionUs asks for a real position, so SeekBy has a sound
    // starting point.
    return m_queue->PlayState() != 0 && m_queue->MovieStatus() == 2;
}

// ---- the requests ---------------------------------------------------------------------------

void TMprisService::Play()
{
    m_queue->Play();
}

void TMprisService::Pause()
{
    // TogglePause would resume a track that is already paused, while a Pause request must leave it
    // paused.
    if (m_queue->PlayState() == 1)
        m_queue->TogglePause();
}

void TMprisService::PlayPause()
{
    // When stopped there is nothing to toggle, so playing is started instead.
    if (m_queue->PlayState() == 0)
        m_queue->Play();
    else
        m_queue->TogglePause();
}

void TMprisService::StopPlayback()
{
    m_queue->Stop();
}

void TMprisService::Next()
{
    m_queue->PlayNext();
}

void TMprisService::Previous()
{
    m_queue->PlayPrevious();
}

void TMprisService::SeekBy(qint64 offsetUs)
{
    if (!CanSeek())
        return;
    // Both parts are brought to milliseconds, and a jump back past the beginning stops at 0: from
    // 10 s, an offset of -15 s gives 0 and not -5000.
    const qint64 target = std::max<qint64>(PositionUs() / 1000 + offsetUs / 1000, 0);
    // Past the end counts as the next track.
    if (target >= m_queue->TrackLength())
        m_queue->PlayNext();
    else
        m_queue->SeekTo(target);
}

void TMprisService::SetPosition(const QString &trackPath, qint64 positionUs)
{
    // A request for a track that is no longer current, or outside it, is ignored.
    if (!CanSeek() || trackPath != TrackObjectPath() || positionUs < 0 ||
        positionUs / 1000 > m_queue->TrackLength())
        return;
    // Microseconds to milliseconds, any remainder dropped: 90500999 seeks to 90500.
    m_queue->SeekTo(positionUs / 1000);
}

void TMprisService::SetVolume(double volume)
{
    // NaN would pass through the clamp and has no meaningful rounding, so it is turned away first;
    // infinities go the same way. After that 0.456 becomes 46, and 1.7 is held at 100.
    if (!std::isfinite(volume))
        return;
    m_queue->SetVolume(int(std::lround(std::clamp(volume, 0.0, 1.0) * 100)));
}

void TMprisService::RaiseWindow()
{
    Q_EMIT RaiseRequested();
}

void TMprisService::QuitProgram()
{
    // A connected listener decides how the program closes. With none, the application is ended
    // directly, but queued, so that the bus call being handled can return first.
    if (isSignalConnected(QMetaMethod::fromSignal(&TMprisService::QuitRequested)))
        Q_EMIT QuitRequested();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
}

// ---- signals on the bus -------------------------------------------------------------------

void TMprisService::Changed(const QString &property)
{
    // The set merges repeats, and the flag allows one pending flush at a time. A track start that
    // touches six properties, followed at once by a cover change, thus leads to a single message.
    m_changed.insert(property);
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QMetaObject::invokeMethod(this, &TMprisService::FlushChanges, Qt::QueuedConnection);
}

void TMprisService::FlushChanges()
{
    // The flag and the set are reset before anything is read, so a change reported from here on
    // queues a flush of its own instead of being lost.
    m_flushQueued = false;
    const QSet<QString> names = std::exchange(m_changed, {});
    // The service may not have been started, or may have been stopped since the flush was queued.
    // The collected names are dropped then, as clients read the values afresh when the player
    // appears.
    if (!m_registered || !m_root)
        return;
    QVariantMap values;
    for (const QString &name : names)
        if (isPlayerProperty(name)) {
            // Values are read now through the adaptor's own properties, not stored at the time of
            // the change, so the message carries the latest state in the same form as a direct
            // read.
            const int index =
                TMprisPlayerAdaptor::staticMetaObject.indexOfProperty(name.toLatin1().constData());
            QObject *adaptor = m_root->findChild<TMprisPlayerAdaptor *>();
            if (index >= 0 && adaptor)
                values.insert(name, TMprisPlayerAdaptor::staticMetaObject.property(index).read(adaptor));
        }
    if (values.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(ObjectPath), PropertiesInterface,
                                                     QStringLiteral("PropertiesChanged"));
    // The three arguments PropertiesChanged requires: the interface, the new values, and the names
    // that changed without a value being sent, of which there are none.
    signal << PlayerInterface << values << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

void TMprisService::EmitSeeked(qint64 ms)
{
    if (!m_registered)
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(QLatin1String(ObjectPath), PlayerInterface, QStringLiteral("Seeked"));
    // The queue reports milliseconds and the bus expects a 64-bit count of microseconds: 1500 goes
    // out as 1500000.
    signal << qlonglong(ms * 1000);
    QDBusConnection::sessionBus().send(signal);
}

#include "uMprisService.moc"
