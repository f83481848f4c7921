#pragma once
// The lyric panel of the music library window. It takes the two request texts the player
// sends it: `playSong` with the TrackID, the ArtistIDList and a lyric file or address, and
// `setPosition` in milliseconds; it loads the LRC, highlights the line being sung and
// scrolls it to the middle.
#include "client/player/uLyric.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class THttpFetchThread;

class TLyricPanel : public QWidget {
    Q_OBJECT
public:
    enum class LoadState { NoTrack, Loading, Loaded, NoLyric };
    Q_ENUM(LoadState)

    // Lyrics larger than this are not lyrics.
    static constexpr qint64 MaxLyricBytes = 1024 * 1024;

    explicit TLyricPanel(QWidget *parent = nullptr);
    ~TLyricPanel() override;

    // The movie's function-call method: the reply text, empty when the call failed.
    QString CallFunction(const QString &request);

    // The same two requests as plain calls.
    void PlaySong(const QString &trackId, const QString &artistIds, const QString &lyricLocation);
    void SetPosition(qint64 ms);

    LoadState State() const { return m_state; }
    const TLyric &Lyric() const { return m_lyric; }
    QString TrackID() const { return m_trackId; }
    QString ArtistIDList() const { return m_artistIds; }
    int CurrentLine() const { return m_current; }
    qint64 Position() const { return m_position; }
    QSize sizeHint() const override { return {480, 360}; }

Q_SIGNALS:
    // The lyric of the track given by PlaySong has been read (ok) or cannot be had.
    void LyricLoaded(bool ok);
    void CurrentLineChanged(int index);
    // A lyric arrived for a track that is no longer playing and was thrown away.
    void LyricDropped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void Loaded(quint64 generation, const QByteArray &bytes, bool ok);
    void ScrollToCurrent(bool animate);
    int LineHeight() const;

    TLyric m_lyric;
    LoadState m_state = LoadState::NoTrack;
    QString m_trackId;
    QString m_artistIds;
    int m_current = -1;
    qint64 m_position = 0;
    // Raised with every new track so a late download of an older lyric is dropped.
    quint64 m_generation = 0;
    double m_scroll = 0; // the y of the text block's top, animated
    QVariantAnimation m_scrollAnimation;
    QList<QPointer<THttpFetchThread>> m_fetches;
};
