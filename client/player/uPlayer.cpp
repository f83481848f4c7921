/*
 * Runs a music player panel: it walks a queue of tracks lent by the caller, hands the chosen one
 * to a playback engine and keeps cover, caption, bars and buttons in step. A start goes through
 * PlayByMode and a stepping helper to PlayIndex, which plays a local file or fetches an address
 * first, and puts cover and lyric requests aside for later. The engine reports back through
 * HandleMovieCall, whose status runs the position poll and moves the queue on. m_startNumber ties
 * each fetch to the start that asked for it. InitPlayer must run before anything can sound, since
 * the constructor builds controls and timers but no engine.
 */
#include "uPlayer.h"

#include "Common_Config.h"
#include "Encoding.h"
#include "LocalResourceService.h"
#include "XmlDoc.h"
#include "tool.h"
#include "uApiRequest.h"
#include "uExImage.h"
#include "uFlashCall.h"
#include "uGetMp3Url.h"
#include "uLyranoPO.h"
#include "uMessages.h"
#include "uMpvEngine.h"
#include "uPngButton.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QImageReader>
#include <QRandomGenerator>
#include <QThread>
#include <cmath>

namespace {

const QString PauseHint = QStringLiteral("暂停");
const QString PlayHint = QStringLiteral("播放");
const QString VolumeHint = QStringLiteral("设置音量");
// Artist pictures are kept below temp/ by the artist's identifier.
constexpr qint64 MaxPictureBytes = 16 * 1024 * 1024;

// A directory of that name does not count, and neither does an empty path.
bool fileThere(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// An identifier from the catalogue becomes part of a file name: only its last segment, and
// never a name that points elsewhere.
QString safeFileStem(const QString &id)
{
    // lastIndexOf gives -1 when there is no separator, so adding 1 keeps the whole string. For
    // example "a/b\c" becomes "b\c" and then "c", while "a/" leaves nothing and is refused below.
    QString s = id;
    s = s.mid(s.lastIndexOf(QLatin1Char('/')) + 1);
    s = s.mid(s.lastIndexOf(QLatin1Char('\\')) + 1);
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."))
        return QString();
    return s;
}

// The result is bytes, not a QString: the base address is encoded in code page 936 and the
// filled-in template is appended to it.
QByteArray catalogueAddress(const QString &methodTemplate, const QString &value)
{
    return Encoding::toCp936(ClientConfig().System.url) + FillTemplate(methodTemplate, {ApiValue::Raw(value)});
}

} // namespace

TfraPlayer::TfraPlayer(QWidget *parent) : QWidget(parent)
{
    BuildControls();
    m_timerPosition.setInterval(100);
    // Single shot, because one start needs its delayed requests sent once. PlayIndex restarts the
    // timer, so the 300 ms count from the latest start.
    m_secondaryTimer.setSingleShot(true);
    m_secondaryTimer.setInterval(300);
    connect(&m_secondaryTimer, &QTimer::timeout, this, &TfraPlayer::StartSecondaryRequests);
    connect(&m_timerPosition, &QTimer::timeout, this, &TfraPlayer::TimerPositionTimer);
}

TfraPlayer::~TfraPlayer()
{
    m_timerPosition.stop();
    // Fetches still running end now: their answers have nobody to go to.
    for (const QPointer<THttpFetchThread> &t : std::as_const(m_fetches))
        if (t) {
            // Cancel comes before wait so that the wait is for a fetch already told to stop. The
            // wait must finish before the delete, because a QThread may not be destroyed while it
            // runs.
            t->Cancel();
            t->wait();
            delete t.data();
        }
}

// Creation order matters here: sibling widgets stack in the order they are made, so the background
// comes first and the knobs come after the bars they slide on.
void TfraPlayer::BuildControls()
{
    resize(298, 75);
    setMinimumSize(200, 75);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(43, 130, 217)); // 14254379
    setPalette(pal);
    setAutoFillBackground(true);

    auto image = [this](int l, int t, int w, int h, const QString &file) {
        auto *img = new TSkinImage(this);
        img->SetBounds(l, t, w, h);
        if (!file.isEmpty())
            img->LoadPicture(file);
        return img;
    };
    auto button = [this](int l, int t, int w, int h, const QString &normal, const QString &down,
                         const QString &hint) {
        auto *b = new TPngButton(this);
        b->SetBounds(l, t, w, h);
        b->LoadPictures(normal, down);
        b->setToolTip(hint);
        return b;
    };
    // The three progress bars share one rectangle, 210 pixels wide from x = 75. SetProgressWidth
    // sets how much of it is filled, which is why later code scales positions to the bar's full
    // width.
    auto bar = [this](const QString &stem, int progress) {
        auto *b = new TExImage(this);
        b->SetBounds(75, 29, 210, 9);
        b->LoadPictures(stem + QStringLiteral("_L.png"), stem + QStringLiteral("_M.png"), stem + QStringLiteral("_R.png"));
        b->SetProgressWidth(progress);
        return b;
    };

    imgPlayerBG = image(0, 0, 298, 75, QStringLiteral("Player_BG.png"));
    imgPlayerBG->SetStretch(true);
    ImgMuiscCoverBG = image(5, 7, 62, 62, QStringLiteral("Player_CoverBG.png"));
    ImgMusicCover = image(6, 8, 60, 60, QStringLiteral("Player_DefaultCD.png"));
    ImgMusicCover->SetStretch(true);

    labMusicName = new QLabel(this);
    labMusicName->setGeometry(73, 9, 210, 15);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(15);
    labMusicName->setFont(f);
    labMusicName->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    imgPlayerProgress_BG = bar(QStringLiteral("PlayerProgress_BG"), 210);
    imgPlayerProgress_Loaded = bar(QStringLiteral("PlayerProgress_Loaded"), 0);
    // Made last of the three, so it lies on top and is the one that receives clicks meant for the
    // progress bar.
    imgPlayerProgress_Playing = bar(QStringLiteral("PlayerProgress_Playing"), 0);
    imgPlayerProgress_Playing->setCursor(Qt::PointingHandCursor);

    btnPlayerProgress = image(70, 27, 12, 14, QStringLiteral("PlayerProgress_Btn.png"));
    btnPlayerProgress->SetTag(1);
    btnPlayerProgress->setCursor(Qt::PointingHandCursor);

    btnPlayerBtn_Pre = button(73, 48, 15, 16, QStringLiteral("PlayerBtn_Pre.png"), QStringLiteral("PlayerBtn_Pre_Down.png"),
                              QStringLiteral("上一首"));
    btnPlayerBtn_Play = button(112, 48, 15, 16, QStringLiteral("PlayerBtn_Play.png"),
                               QStringLiteral("PlayerBtn_Play_Down.png"), PlayHint);
    btnPlayerBtn_Next = button(155, 48, 15, 16, QStringLiteral("PlayerBtn_Next.png"),
                               QStringLiteral("PlayerBtn_Next_Down.png"), QStringLiteral("下一首"));
    btnPlayerBtn_Volum = button(199, 48, 14, 17, QStringLiteral("PlayerBtn_Volum.png"),
                                QStringLiteral("PlayerBtn_Volum_Down.png"), VolumeHint);
    imgPlayerVolum_BG = image(219, 53, 40, 5, QStringLiteral("PlayerVolum_BG.png"));
    imgPlayerVolum_BG->setToolTip(VolumeHint);
    // The level is kept as the width of this picture over its background: 20 of 40 pixels means
    // the player starts at volume 50.
    imgPlayerVolum = image(219, 53, 20, 5, QStringLiteral("PlayerVolum.png"));
    imgPlayerVolumBtn = image(237, 50, 12, 11, QStringLiteral("PlayerVolum_Btn.png"));
    imgPlayerVolumBtn->SetTag(2);
    imgPlayerVolumBtn->setToolTip(VolumeHint);
    imgPlayerVolumBtn->setCursor(Qt::PointingHandCursor);
    btnPlayerMode = button(266, 46, 20, 20, QStringLiteral("PlayerBtn_ListLoop.png"),
                           QStringLiteral("PlayerBtn_ListLoop_Down.png"), QStringLiteral("顺序播放"));

    connect(btnPlayerBtn_Pre, &TSkinImage::Click, this, &TfraPlayer::btnPlayerBtn_PreClick);
    connect(btnPlayerBtn_Next, &TSkinImage::Click, this, &TfraPlayer::btnPlayerBtn_NextClick);
    connect(btnPlayerBtn_Play, &TSkinImage::Click, this, &TfraPlayer::btnPlayerBtn_PlayClick);
    connect(btnPlayerMode, &TSkinImage::Click, this, &TfraPlayer::btnPlayerModeClick);
    connect(btnPlayerBtn_Volum, &TSkinImage::Click, this, &TfraPlayer::btnPlayerBtn_VolumClick);
    // The background and the level picture both start at x = 219, so a click position means the
    // same level whichever of the two receives it.
    connect(imgPlayerVolum_BG, &TSkinImage::MouseUp, this, &TfraPlayer::imgPlayerVolum_BGMouseUp);
    connect(imgPlayerVolum, &TSkinImage::MouseUp, this, &TfraPlayer::imgPlayerVolum_BGMouseUp);
    connect(imgPlayerVolumBtn, &TSkinImage::MouseDown, this, &TfraPlayer::imgPlayerVolumBtnMouseDown);
    connect(btnPlayerProgress, &TSkinImage::MouseDown, this, &TfraPlayer::btnPlayerProgressMouseDown);
    connect(imgPlayerProgress_Playing, &TSkinImage::MouseUp, this, &TfraPlayer::imgPlayerProgress_PlayingMouseUp);
    // Both knobs share the move and release handlers; their Tag tells them apart.
    for (TSkinImage *knob : {btnPlayerProgress, imgPlayerVolumBtn}) {
        connect(knob, &TSkinImage::MouseMove, this,
                [this, knob](Qt::MouseButtons, QPoint pos) { btnPlayerProgressMouseMove(knob, pos); });
        connect(knob, &TSkinImage::MouseUp, this, [this, knob](Qt::MouseButton, QPoint) { btnPlayerProgressMouseUp(knob); });
    }
}

// May be called again: the old engine is deleted, the new one takes its place and the play state
// goes back to its start values. The controls must exist already, because the first volume is read
// from the width of the volume bar.
void TfraPlayer::InitPlayer(QObject *ownerWindow, const TPlayerEngineSettings &engineSettings)
{
    delete m_engine;
    TPlayerEngineSettings settings = engineSettings;
    settings.initialVolume = VolumeFromLevel();
    m_engine = new TMpvEngine(settings, this);
    // Queued, so that a status the engine reports while a request is being sent never
    // re-enters the code that sent it.
    connect(m_engine, &TPlayerEngine::FlashCall, this, &TfraPlayer::HandleMovieCall, Qt::QueuedConnection);
    m_owner = ownerWindow;
    m_ownerHandle = ownerWindow;
    m_currentIndex = 0;
    m_playMode = 0;
    m_playState = 0;
    m_muted = false;
    m_trackLength = 0;
    m_movieStatus = 0;
    m_volume = VolumeFromLevel();
    UpdatePlayButton();
    UpdateModeButton();
    UpdateVolumeButton();
}

// Exact halves go to the even neighbour: 52.5 gives 52 and 53.5 gives 54.
int TfraPlayer::RoundEven(double value)
{
    return int(std::nearbyint(value)); // the default rounding mode: halves to even
}

// Turns a reply such as "<number>1234</number>" into 1234. The text is lowered first so that tags
// in capitals match too. Anything that is not a whole number gives -1, for example "12.5".
int TfraPlayer::ParseNumberReply(const QString &reply)
{
    QString s = reply.trimmed().toLower();
    s.remove(QStringLiteral("<number>"));
    s.remove(QStringLiteral("</number>"));
    bool ok = false;
    const int v = s.toInt(&ok);
    return ok ? v : -1;
}

QString TfraPlayer::CallEngine(const QString &request)
{
    // A failed call is swallowed: the caller sees an empty reply.
    return m_engine ? m_engine->CallFunction(request) : QString();
}

void TfraPlayer::SendPlaySong(int mode, const QString &source)
{
    CallEngine(FlashCall::Invoke(QStringLiteral("playSong"), {mode, source}));
}

void TfraPlayer::SendSetPosition(qint64 ms)
{
    CallEngine(FlashCall::Invoke(QStringLiteral("setPosition"), {ms}));
}

void TfraPlayer::SendSetVolume(int level)
{
    // Volume requests only reach a track that is playing; otherwise only the bars move.
    if (m_movieStatus == 2)
        CallEngine(FlashCall::Invoke(QStringLiteral("setVolume"), {level}));
}

// Asks the engine for a number. An empty reply, which is also what CallEngine gives without an
// engine, counts as 0, while a reply that cannot be read gives -1.
int TfraPlayer::QueryNumber(const char *function)
{
    const QString reply = CallEngine(FlashCall::Invoke(QString::fromLatin1(function)));
    return reply.isEmpty() ? 0 : ParseNumberReply(reply);
}

// Derives a percentage from the two widths: 20 of 40 pixels gives 50. The bar is the record of the
// chosen level, so muting can leave it alone and unmuting can read it back.
int TfraPlayer::VolumeFromLevel() const
{
    return RoundEven(imgPlayerVolum->width() * 100.0 / imgPlayerVolum_BG->width());
}

// Puts the knob at the end of the played part, shifted left by 6 pixels, or by 3 when that part is
// 1 to 9 pixels wide. With the bar at x = 75, a width of 105 puts the knob at 174 and a width of 5
// puts it at 77.
void TfraPlayer::PlaceProgressKnob()
{
    const int w = imgPlayerProgress_Playing->ProgressWidth();
    const int offset = (w >= 1 && w <= 9) ? -3 : -6;
    btnPlayerProgress->move(w + imgPlayerProgress_Playing->x() + offset, btnPlayerProgress->y());
}

// The picture shows what a click will do, not the current state: while m_playState is 1 the button
// offers pause, otherwise play.
void TfraPlayer::UpdatePlayButton()
{
    if (m_playState == 1) {
        btnPlayerBtn_Play->LoadPictures(QStringLiteral("PlayerBtn_Pause.png"), QStringLiteral("PlayerBtn_Pause_Down.png"));
        btnPlayerBtn_Play->setToolTip(PauseHint);
    } else {
        btnPlayerBtn_Play->LoadPictures(QStringLiteral("PlayerBtn_Play.png"), QStringLiteral("PlayerBtn_Play_Down.png"));
        btnPlayerBtn_Play->setToolTip(PlayHint);
    }
    btnPlayerBtn_Play->update();
}

void TfraPlayer::UpdateModeButton()
{
    // The order of the rows must match the values PlayByMode switches on: 0 goes through the list,
    // 1 draws at random, 2 repeats the current entry. The hints hold Chinese text, hence fromUtf8
    // for them below.
    static const struct {
        const char *normal, *down, *hint;
    } modes[] = {{"PlayerBtn_ListLoop.png", "PlayerBtn_ListLoop_Down.png", "顺序播放"},
                 {"PlayerBtn_Random.png", "PlayerBtn_Random_Down.png", "随机播放"},
                 {"PlayerBtn_Loop.png", "PlayerBtn_Loop_down.png", "单曲循环"}};
    const auto &m = modes[m_playMode % 3];
    btnPlayerMode->LoadPictures(QString::fromLatin1(m.normal), QString::fromLatin1(m.down));
    btnPlayerMode->setToolTip(QString::fromUtf8(m.hint));
}

void TfraPlayer::UpdateVolumeButton()
{
    if (m_muted)
        btnPlayerBtn_Volum->LoadPictures(QStringLiteral("PlayerBtn_NoVolum.png"), QStringLiteral("PlayerBtn_NoVolum_Down.png"));
    else
        btnPlayerBtn_Volum->LoadPictures(QStringLiteral("PlayerBtn_Volum.png"), QStringLiteral("PlayerBtn_Volum_Down.png"));
    btnPlayerBtn_Volum->update();
}

bool TfraPlayer::LoadCover(const QString &file)
{
    QImageReader reader(file);
    // Downloaded artist pictures are stored with a .jpg ending whatever their format, so the bytes
    // decide and not the name.
    reader.setDecideFormatFromContent(true);
    const QImage cover = reader.read();
    if (cover.isNull())
        return false;
    // Reached only with a readable picture. On failure the old cover stays and no signal goes out,
    // which lets PlayIndex fall back to the default picture.
    ImgMusicCover->SetPicture(QPixmap::fromImage(cover));
    Q_EMIT CoverChanged(file);
    return true;
}

// ---- queue and starting --------------------------------------------------------------

void TfraPlayer::PlayQueue(const TTrackQueue *list, const QString &trackId)
{
    // The pointer is kept but not owned. Whoever destroys the list must call ForgetQueue first, or
    // later steps would read a dead queue.
    m_trackQueue = list;
    m_failedInRow = 0;
    if (!trackId.isEmpty())
        PlayTrackId(trackId);
    else
        PlayNext();
}

void TfraPlayer::ForgetQueue(const TTrackQueue *list)
{
    // Compared first, so that a list which has already been replaced does not take the current
    // queue away.
    if (m_trackQueue == list)
        m_trackQueue = nullptr;
}

// Starts the first entry that carries this identifier; if it cannot start, the entries after it
// are tried. An identifier that is not in the queue changes nothing.
void TfraPlayer::PlayTrackId(const QString &trackId)
{
    if (!m_trackQueue)
        return;
    for (int i = 0; i < m_trackQueue->Count(); ++i) {
        const TTrack *t = m_trackQueue->Items(i);
        if (t && t->TrackID == trackId) {
            StartStepping(i, +1);
            return;
        }
    }
}

// Tries entries from index on in the direction of step until PlayIndex accepts one or the queue
// runs out at either end. It does not wrap round; that is left to PlayByMode. The short sleep
// between tries blocks the calling thread.
void TfraPlayer::StartStepping(int index, int step)
{
    m_currentIndex = index;
    while (!PlayIndex(m_currentIndex)) {
        QThread::msleep(10);
        m_currentIndex += step;
        if (!m_trackQueue || m_currentIndex >= m_trackQueue->Count() || m_currentIndex < 0)
            break;
    }
}

void TfraPlayer::StartRandom()
{
    // The count must be above zero for the draw and the modulo below; PlayByMode checks this
    // before calling.
    const int count = m_trackQueue->Count();
    const int drawn = int(QRandomGenerator::global()->bounded(count));
    // A drawn entry that cannot start hands over to the entries after it, once round the
    // queue at most, so a queue of broken entries never keeps the player drawing.
    for (int i = 0; i < count; ++i) {
        // With 5 entries and 3 drawn, the tries go 3, 4, 0, 1, 2.
        m_currentIndex = (drawn + i) % count;
        if (PlayIndex(m_currentIndex))
            return;
    }
}

// Chooses the next entry for the current mode. Here step matters only to the list and repeat
// modes; a random draw ignores it, so next and previous do the same there.
void TfraPlayer::PlayByMode(int step)
{
    if (!m_trackQueue || m_trackQueue->Count() == 0)
        return;
    switch (m_playMode) {
    case 1:
        StartRandom();
        break;
    case 2:
        StartStepping(m_currentIndex, step);
        break;
    default: {
        int index = m_currentIndex + step;
        // Leaving the list at either end lands on entry 0. In a queue of 5, going on from 4 starts
        // 0, and going back from 0 starts 0 again.
        if (index >= m_trackQueue->Count() || index < 0)
            index = 0;
        StartStepping(index, step);
        break;
    }
    }
}

void TfraPlayer::PlayNext()
{
    PlayByMode(+1);
}

void TfraPlayer::PlayPrevious()
{
    PlayByMode(-1);
}

// Starts one entry and tells whether the start was made, not whether sound came out; a track that
// cannot play shows up later as status 4 in HandleMovieCall. False means no queue, an index out of
// range, an empty entry or an exception, and the stepping loops then try another entry.
bool TfraPlayer::PlayIndex(int index)
{
    if (!m_trackQueue || index < 0 || index >= m_trackQueue->Count())
        return false;
    const TTrack *track = m_trackQueue->Items(index);
    if (!track)
        return false;
    try {
        imgPlayerProgress_Loaded->SetProgressWidth(0);
        imgPlayerProgress_Playing->SetProgressWidth(0);
        PlaceProgressKnob();
        // Back to 0 so that the new track's first report counts as a change; HandleMovieCall
        // ignores a status equal to the stored one.
        m_movieStatus = 0;
        // A stand-by length, so that the poll has something to scale by until status 2 brings the
        // real one.
        m_trackLength = 240000;
        // Raised before any request is made for this track: new fetches carry the new number, and
        // answers still on their way for the old track no longer match.
        ++m_startNumber;
        // Requests of the previous track that were not sent yet are dropped, or they would go out
        // under the new start number and pass for this track's.
        m_secondary.clear();

        // Copies: the record may go while fetches for it are still running.
        const QString trackId = track->TrackID;
        const QString trackName = track->TrackName;
        const QString artistIds = track->ArtistIDList;
        const QString caption = trackName + QStringLiteral(" - ") + track->ArtistNameList;

        QString music, cover, lyric;
        if (LResourceService *local = LocalResourceInstance())
            if (const TLocalResourceItem *item = local->Store().FindLocal(trackId)) {
                music = fileThere(item->Path) ? item->Path : QString();
                cover = fileThere(item->IconPath) ? item->IconPath : QString();
                lyric = fileThere(item->LrcPath) ? item->LrcPath : QString();
            }

        // A local file plays at once. Otherwise the address is fetched straight away, not put
        // aside like cover and lyric, because the sound depends on it; TrackInfoArrived then sends
        // playSong.
        if (!music.isEmpty())
            SendPlaySong(0, music);
        else
            RequestTrackInfo(catalogueAddress(ClientConfig().System.GetTrackPlayUrl, trackId), TGetMp3Url::PlayUrl);

        labMusicName->setText(caption);
        labMusicName->setToolTip(caption);

        // A local cover that is empty or unreadable is treated like a missing one: the default
        // picture shows until an artist picture arrives.
        if (cover.isEmpty() || QFileInfo(cover).size() <= 0 || !LoadCover(cover)) {
            ImgMusicCover->LoadPicture(QStringLiteral("Player_DefaultCD.png"));
            SecondaryRequest(catalogueAddress(ClientConfig().System.GetArtist, artistIds), TGetMp3Url::Artist);
        }

        if (!lyric.isEmpty())
            Q_EMIT ShowLyric(trackId, artistIds, lyric);
        else
            SecondaryRequest(catalogueAddress(ClientConfig().System.GetTrack, trackId), TGetMp3Url::Track);

        // Upper limit on the wait: the requests put aside go out after 300 ms even if the engine
        // has reported nothing by then.
        m_secondaryTimer.start();
        m_playState = 1;
        UpdatePlayButton();
        // The owner gets the index and one string with identifier and name joined by a bar, such
        // as "17|Song".
        SendMessage(m_ownerHandle, UM_TRACKSTARTED, index, QString(trackId + QLatin1Char('|') + trackName));
        return true;
    } catch (...) {
        return false;
    }
}

// ---- the engine's call-backs and the position poll ---------------------------------------

void TfraPlayer::HandleMovieCall(const QString &request)
{
    // The engine's report is XML. The first child of "arguments" is the status and, for status 2,
    // the last child is the track length.
    const Xml::Document doc = Xml::Document::parse(request.toUtf8(), 64 * 1024);
    const Xml::Node arguments = doc.root().firstChild("arguments");
    if (!arguments)
        return;
    const QList<Xml::Node> values = arguments.children();
    const int status = values.isEmpty() ? 0 : values.first().text().trimmed().toInt();
    // Read before the check for a repeated status, so a second report of status 2 can still
    // correct the length.
    if (status == 2)
        m_trackLength = values.last().text().trimmed().toInt();
    // Each change of status is acted on once; a repeated end report must not skip a further track.
    if (status == m_movieStatus)
        return;
    m_movieStatus = status;
    // The cover and lyric requests waited for the sound to start (or fail), so that they
    // never slow its start; a slow start holds them up only briefly. They go out one turn of
    // the event loop later: the engine reports "playing" and "length known" together, and
    // starting two threads between the two reports would hold up the second.
    if (!m_secondary.isEmpty()) {
        const quint64 startNumber = m_startNumber;
        QMetaObject::invokeMethod(
            this,
            [this, startNumber] {
                // A newer start has its own requests, which wait for its own sound.
                if (startNumber == m_startNumber && !m_secondary.isEmpty())
                    StartSecondaryRequests();
            },
            Qt::QueuedConnection);
    }
    if (status == 1 || status == 2) {
        if (status == 2)
            m_failedInRow = 0;
        // Runs from status 1 on, so the loading bar can move before the real length is known.
        m_timerPosition.start();
    } else if (status == 3 || status == 4) {
        m_timerPosition.stop();
        if (status == 4) {
            // Every entry of the queue failed in turn: stop rather than go round for ever.
            if (!m_trackQueue || ++m_failedInRow >= m_trackQueue->Count())
                return;
            // Repeating a track that cannot play would retry it without end: move on.
            if (m_playMode == 2) {
                // PlayByMode would start the same entry again in mode 2, so list mode is set just
                // for this one step. The mode button is not refreshed and keeps showing the user's
                // choice.
                m_playMode = 0;
                PlayNext();
                m_playMode = 2;
                return;
            }
        }
        // In repeat mode this starts the same entry again after status 3; a failure in that mode
        // has already returned above.
        PlayNext();
    }
}

// Scales the engine's loading and playing positions to the bars, and moves on to the next track
// when the playing position reaches the length.
void TfraPlayer::TimerPositionTimer()
{
    // Guards the divisions below; a length report that is not a number reads as 0.
    if (m_trackLength <= 0)
        return;
    TExImage *loaded = imgPlayerProgress_Loaded;
    // Once the loading bar is full the engine is no longer asked about it for this track.
    if (loaded->ProgressWidth() < loaded->width()) {
        const int l = QueryNumber("getLoadingPosition");
        loaded->SetProgressWidth(l < m_trackLength ? RoundEven(double(l) * loaded->width() / m_trackLength)
                                                   : loaded->width());
    }
    TExImage *played = imgPlayerProgress_Playing;
    if (played->ProgressWidth() >= played->width())
        return;
    const int p = QueryNumber("getPosition");
    if (p < m_trackLength) {
        // With a length of 240000 and a position of 60000, the 210 pixel bar gets 52.5, which
        // rounds to 52.
        played->SetProgressWidth(RoundEven(double(p) * played->width() / m_trackLength));
    } else {
        played->SetProgressWidth(played->width());
        m_timerPosition.stop();
        // The next track has set the bars and the lyric up for itself by now.
        PlayNext();
        return;
    }
    PlaceProgressKnob();
    m_lastPosition = p;
    Q_EMIT LyricPosition(p);
}

// ---- buttons ----------------------------------------------------------------------------

void TfraPlayer::btnPlayerBtn_PreClick()
{
    PlayPrevious();
}

void TfraPlayer::btnPlayerBtn_NextClick()
{
    PlayNext();
}

void TfraPlayer::btnPlayerBtn_PlayClick()
{
    // m_playState goes between 1, playing, and 2, paused. In state 0 nothing has been started and
    // a click sends nothing.
    if (!m_trackQueue)
        return;
    if (m_playState == 1) {
        CallEngine(FlashCall::Invoke(QStringLiteral("pauseSong")));
        m_playState = 2;
    } else if (m_playState == 2) {
        // Resuming uses playSong with mode 2 and no source, whereas a fresh start uses mode 0 and
        // a path or address.
        SendPlaySong(2, QString());
        m_playState = 1;
    }
    UpdatePlayButton();
}

void TfraPlayer::btnPlayerModeClick()
{
    m_playMode = quint8((m_playMode + 1) % 3);
    UpdateModeButton();
}

void TfraPlayer::btnPlayerBtn_VolumClick()
{
    m_muted = !m_muted;
    if (!m_muted) {
        // Muting sent 0 but left the bar as it was, so the level to restore is read from the bar.
        // If the knob was moved while muted, the new level is used.
        m_volume = VolumeFromLevel();
        SendSetVolume(m_volume);
    } else {
        SendSetVolume(0);
    }
    UpdateVolumeButton();
}

// ---- volume -----------------------------------------------------------------------------

void TfraPlayer::imgPlayerVolum_BGMouseUp(Qt::MouseButton, QPoint pos)
{
    // The click is limited to 0 to 38 of the bar's 40 pixels, so a click reaches at most 95;
    // dragging the knob past its right end gives the full 100.
    const int level = std::clamp(pos.x(), 0, 38);
    imgPlayerVolum->resize(level, imgPlayerVolum->height());
    // Keeps the knob's right edge 5 pixels beyond the end of the level: level 20 puts its left
    // edge at 20 + 219 - 12 + 5 = 232.
    imgPlayerVolumBtn->move(level + imgPlayerVolum->x() - imgPlayerVolumBtn->width() + 5, imgPlayerVolumBtn->y());
    m_volume = VolumeFromLevel();
    if (m_volume != 0)
        SendSetVolume(m_volume);
    else
        btnPlayerBtn_VolumClick();
}

void TfraPlayer::imgPlayerVolumBtnMouseDown(Qt::MouseButton button, QPoint pos)
{
    m_dragging = button == Qt::LeftButton;
    // This is the grab point inside the knob itself, as the mouse positions are relative to the
    // knob.
    m_dragStartX = pos.x();
}

// ---- progress knob and seeking ------------------------------------------------------------

void TfraPlayer::btnPlayerProgressMouseDown(Qt::MouseButton button, QPoint pos)
{
    // Until status 2 the length is only the stand-by value, so a seek would land in the wrong
    // place. The press is refused and m_dragging is left alone.
    if (m_movieStatus != 2)
        return;
    m_dragging = button == Qt::LeftButton;
    m_dragStartX = pos.x();
    // The poll would pull the bar and knob back to the playing position during a drag. The release
    // that ends the drag starts it again after a seek.
    m_timerPosition.stop();
}

void TfraPlayer::btnPlayerProgressMouseMove(TSkinImage *knob, QPoint pos)
{
    if (!m_dragging)
        return;
    const bool progress = knob->Tag() == 1;
    QWidget *bar = progress ? static_cast<QWidget *>(imgPlayerProgress_Playing) : imgPlayerVolum_BG;
    // The knob moves with the mouse, so the distance from the grab point is the step since the
    // last move and m_dragStartX need not be updated. Grabbed at 4 with the mouse now at 9, knob
    // and bar both move 5.
    const int d = pos.x() - m_dragStartX;
    const int min = bar->x();
    const int max = bar->x() + bar->width() - knob->width();
    // A knob already outside the range may only move back towards it. This matters for the
    // progress knob, which PlaceProgressKnob puts at 69 for an empty bar that starts at 75.
    if ((knob->x() < min && d < 0) || (knob->x() > max && d > 0))
        return;
    const int newLeft = knob->x() + d;
    int width;
    if (newLeft > max) {
        knob->move(max, knob->y());
        // The knob stops its own width before the bar's end, at 75 + 210 - 12 = 273 for progress,
        // so going past that point has to fill the bar by hand.
        width = bar->width();
    } else {
        knob->move(newLeft, knob->y());
        width = (progress ? imgPlayerProgress_Playing->ProgressWidth() : imgPlayerVolum->width()) + d;
    }
    if (progress)
        imgPlayerProgress_Playing->SetProgressWidth(width);
    else
        imgPlayerVolum->resize(std::max(width, 0), imgPlayerVolum->height());
}

void TfraPlayer::btnPlayerProgressMouseUp(TSkinImage *knob)
{
    // Only a release that ends a drag does anything: a press the player refused (no track
    // playing yet) must not seek.
    if (!m_dragging)
        return;
    m_dragging = false;
    if (knob->Tag() == 1) {
        // The reverse of the poll's scaling: 105 of 210 pixels in a track of 200000 gives 100000.
        const int p = RoundEven(double(imgPlayerProgress_Playing->ProgressWidth()) * m_trackLength /
                                imgPlayerProgress_Playing->width());
        if (p < m_trackLength) {
            SendSetPosition(p);
            // A paused track is told to pause again after the seek, so that the engine agrees with
            // m_playState.
            if (m_playState == 2)
                CallEngine(FlashCall::Invoke(QStringLiteral("pauseSong")));
            m_timerPosition.start();
        } else {
            // Dragging to the very end counts as finishing the track.
            PlayNext();
        }
        return;
    }
    m_volume = VolumeFromLevel();
    if (m_volume != 0)
        SendSetVolume(m_volume);
    else
        btnPlayerBtn_VolumClick();
}

void TfraPlayer::imgPlayerProgress_PlayingMouseUp(Qt::MouseButton, QPoint pos)
{
    // The same rule as for the knob: without status 2 the real length is not known and the click
    // cannot be turned into a position.
    if (m_movieStatus != 2)
        return;
    imgPlayerProgress_Playing->SetProgressWidth(pos.x());
    PlaceProgressKnob();
    SendSetPosition(RoundEven(double(pos.x()) * m_trackLength / imgPlayerProgress_Playing->width()));
}

// ---- per-track fetches --------------------------------------------------------------------

void TfraPlayer::SecondaryRequest(const QByteArray &url, int kind)
{
    m_secondary.append({url, kind});
}

void TfraPlayer::StartSecondaryRequests()
{
    // Both the timer and a status report can lead here. Whichever comes first stops the timer and
    // empties the list, so the requests are not sent twice.
    m_secondaryTimer.stop();
    const QList<QPair<QByteArray, int>> requests = std::exchange(m_secondary, {});
    for (const auto &r : requests)
        RequestTrackInfo(r.first, r.second);
}

void TfraPlayer::RequestTrackInfo(const QByteArray &url, int kind)
{
    auto *fetch = new TGetMp3Url(url, kind);
    fetch->StartNumber = m_startNumber;
    // Finished fetches delete themselves and leave null pointers behind; they are cleared out here
    // so that the list does not grow with every track.
    m_fetches.removeIf([](const QPointer<THttpFetchThread> &t) { return t.isNull(); });
    m_fetches.append(fetch);
    connect(fetch, &QThread::finished, this, [this, fetch] {
        // deleteLater only marks the object; it goes once control is back in the event loop, so
        // the uses of fetch below are still valid.
        fetch->deleteLater();
        TrackInfoArrived(fetch);
        Q_EMIT TrackInfoHandled(fetch->AnswerKind);
    });
    fetch->start();
}

void TfraPlayer::TrackInfoArrived(TGetMp3Url *fetch)
{
    // An answer for a track that is no longer the current one would play, show or sing the
    // wrong track.
    if (fetch->StartNumber != m_startNumber)
        return;
    const QByteArray answer = fetch->Answer();
    if (answer.isEmpty())
        return;
    const Xml::Document doc = Xml::Document::parse(answer, TGetMp3Url::MaxAnswerBytes);
    const Xml::Node root = doc.root();
    if (!root)
        return;
    switch (fetch->AnswerKind) {
    case TGetMp3Url::PlayUrl: {
        const Xml::Node trackUrl = root.firstChild("TrackUrl");
        if (!trackUrl)
            return;
        const QString audition = trackUrl.childText("AuditionUrl").trimmed();
        if (!audition.isEmpty())
            SendPlaySong(0, audition);
        break;
    }
    case TGetMp3Url::Artist: {
        const Xml::Node artist = root.firstChild("Artist");
        if (!artist)
            return;
        const QString imageUrl = artist.childText("ImageUrl");
        // Takes a second fetch: the artist answer holds only the picture's address, and the
        // picture itself is loaded when that download ends.
        if (!imageUrl.isEmpty())
            DownloadArtistImage(artist.childText("ArtistID"), imageUrl);
        break;
    }
    case TGetMp3Url::Track: {
        const Xml::Node track = root.firstChild("Track");
        if (!track)
            return;
        Q_EMIT ShowLyric(track.childText("TrackID"), track.childText("ArtistIDList"), track.childText("LyricUrl"));
        break;
    }
    default:
        break;
    }
}

void TfraPlayer::DownloadArtistImage(const QString &artistId, const QString &imageUrl)
{
    // An identifier with no usable last segment has no file name to store under, so the picture is
    // not fetched.
    const QString stem = safeFileStem(artistId);
    if (stem.isEmpty())
        return;
    const QString target = TempFolder() + stem + QStringLiteral(".jpg");
    // Each fetch writes its own temporary file and swaps it in whole, so two fetches of the
    // same artist never mix their bytes and a reader never sees half a picture.
    auto *fetch = new THttpFetchThread(Encoding::toCp936(imageUrl), MaxPictureBytes, target);
    // Captured by value, because m_startNumber may have moved on by the time the download ends.
    // The file is then still stored, but the cover on show is left alone.
    const quint64 startNumber = m_startNumber;
    m_fetches.append(fetch);
    connect(fetch, &QThread::finished, this, [this, fetch, target, startNumber] {
        fetch->deleteLater();
        if (fetch->Succeeded() && startNumber == m_startNumber && QFileInfo::exists(target))
            LoadCover(target);
        Q_EMIT TrackInfoHandled(3);
    });
    fetch->start();
}
