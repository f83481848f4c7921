/*
 * Shows a music player's controls on a strip laid out for 298 by 75 pixels and turns mouse input
 * into calls on m_queue, which holds the playing state. Control runs in a loop: a click or a seek
 * goes to the queue, and the queue's signals come back to the slots wired in the constructor,
 * which redraw buttons, bars, caption and time. The widths of the bars are state as well: the
 * volume is read from the width of imgPlayerVolum, and a released progress knob seeks to the time
 * its bar's width stands for. InitPlayer creates the engine, so it comes before playback.
 */
#include "client/ui/player/uPlayer.h"

#include "client/app/Common_Config.h"
#include "client/app/uMessages.h"
#include "client/app/uTraceM.h"
#include "client/player/uFlashCall.h"
#include "client/player/uMpvEngine.h"
#include "client/ui/player/uEqualizerWindow.h"
#include "client/ui/skin/uExImage.h"
#include "client/ui/skin/uPngButton.h"

#include <QFontMetrics>
#include <QImageReader>
#include <QResizeEvent>
#include <QToolButton>
#include <algorithm>

namespace {

// The play button's hint names what the next click does, so UpdatePlayButton swaps these two
// together with the pictures.
const QString PauseHint = QStringLiteral("暂停");
const QString PlayHint = QStringLiteral("播放");
const QString VolumeHint = QStringLiteral("设置音量");

} // namespace

// The controls are built before the queue is wired up, because the handlers below write to them
// through plain pointers that BuildControls sets.
TfraPlayer::TfraPlayer(QWidget *parent) : QWidget(parent)
{
    BuildControls();
    // The queue offers a file and learns from the result whether it could be shown; on false the
    // old picture is still up.
    m_queue.ShowCover = [this](const QString &file) { return LoadCover(file); };
    connect(&m_queue, &TPlayQueue::TrackStarting, this,
            [this](int, const QString &caption) { ResetBars(caption); });
    // The default picture is put up without CoverChanged, which only LoadCover emits.
    connect(&m_queue, &TPlayQueue::DefaultCover, this,
            [this] { ImgMusicCover->LoadPicture(QStringLiteral("Player_DefaultCD.png")); });
    connect(&m_queue, &TPlayQueue::PlayStateChanged, this, &TfraPlayer::UpdatePlayButton);
    connect(&m_queue, &TPlayQueue::PlayModeChanged, this, &TfraPlayer::UpdateModeButton);
    connect(&m_queue, &TPlayQueue::LoadedPosition, this, &TfraPlayer::ShowLoaded);
    connect(&m_queue, &TPlayQueue::PlayedPosition, this, &TfraPlayer::ShowPlayed);
    // The total stays at 00:00 until this arrives; the label is redrawn at once so that it doesn't
    // wait for the next position report.
    connect(&m_queue, &TPlayQueue::TrackLengthKnown, this, [this] {
        m_lengthKnown = true;
        ShowTime(m_queue.LastPosition());
    });
    connect(&m_queue, &TPlayQueue::Seeked, this, &TfraPlayer::ShowTime);
    connect(&m_queue, &TPlayQueue::ShowLyric, this, &TfraPlayer::ShowLyric);
    connect(&m_queue, &TPlayQueue::LyricPosition, this, &TfraPlayer::LyricPosition);
    connect(&m_queue, &TPlayQueue::TrackInfoHandled, this, &TfraPlayer::TrackInfoHandled);
    connect(&m_queue, &TPlayQueue::VolumeChanged, this, &TfraPlayer::FollowVolume);
    // The reason goes under the full caption in the tooltip and stays there until ResetBars
    // replaces it at the next start.
    connect(&m_queue, &TPlayQueue::TrackFailed, this, [this](int, const QString &, const QString &reason) {
        labMusicName->setToolTip(m_caption + QStringLiteral("\n") + reason);
    });
    // The caption says why nothing plays any more, until the next start.
    connect(&m_queue, &TPlayQueue::QueueFailed, this, [this](const QString &text) {
        // The bar has to be emptied before the knob is placed, as PlaceProgressKnob reads the
        // bar's width.
        imgPlayerProgress_Loaded->SetProgressWidth(0);
        imgPlayerProgress_Playing->SetProgressWidth(0);
        PlaceProgressKnob();
        m_caption = text;
        ShowCaption();
        labMusicName->setToolTip(text);
    });
}

TfraPlayer::~TfraPlayer() = default;

void TfraPlayer::BuildControls()
{
    // The children don't exist yet, and resizeEvent uses imgPlayerBG. Qt holds the resize event of
    // a hidden widget back until it is shown, when the controls are there.
    resize(298, 75);
    setMinimumSize(200, 75);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(43, 130, 217)); // 14254379
    setPalette(pal);
    // Without this a child widget doesn't paint its own palette's window colour.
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
    // The three bars lie on the same rectangle, 210 pixels wide from x 75. Siblings made later lie
    // on top, so the order of creation is background, loaded, playing; the playing bar therefore
    // gets the clicks, and the progress width decides how much of each is drawn.
    auto bar = [this](const QString &stem, int progress) {
        auto *b = new TExImage(this);
        b->SetBounds(75, 29, 210, 9);
        b->LoadPictures(stem + QStringLiteral("_L.png"), stem + QStringLiteral("_M.png"),
                        stem + QStringLiteral("_R.png"));
        b->SetProgressWidth(progress);
        return b;
    };

    imgPlayerBG = image(0, 0, 298, 75, QStringLiteral("Player_BG.png"));
    imgPlayerBG->SetStretch(true);
    ImgMuiscCoverBG = image(5, 7, 62, 62, QStringLiteral("Player_CoverBG.png"));
    ImgMusicCover = image(6, 8, 60, 60, QStringLiteral("Player_DefaultCD.png"));
    ImgMusicCover->SetStretch(true);

    // The caption and the time share the line above the progress bar: the time keeps the
    // width its longest usual text needs at the bar's right end, the caption has the rest.
    labTime = new QLabel(this);
    QFont tf = labTime->font();
    tf.setPixelSize(11);
    labTime->setFont(tf);
    labTime->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    labTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const int timeWidth = QFontMetrics(tf).horizontalAdvance(QStringLiteral("00:00 / 00:00")) + 4;
    // 285 is the right end of the progress bar, 75 + 210.
    labTime->setGeometry(285 - timeWidth, 10, timeWidth, 14);
    labTime->setText(TimeText(0) + QStringLiteral(" / ") + TimeText(0));

    labMusicName = new QLabel(this);
    // From x 73 to 4 pixels short of the time label, so the two never overlap.
    labMusicName->setGeometry(73, 9, labTime->x() - 4 - 73, 15);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(15);
    labMusicName->setFont(f);
    labMusicName->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    imgPlayerProgress_BG = bar(QStringLiteral("PlayerProgress_BG"), 210);
    imgPlayerProgress_Loaded = bar(QStringLiteral("PlayerProgress_Loaded"), 0);
    imgPlayerProgress_Playing = bar(QStringLiteral("PlayerProgress_Playing"), 0);
    imgPlayerProgress_Playing->setCursor(Qt::PointingHandCursor);

    btnPlayerProgress = image(70, 27, 12, 14, QStringLiteral("PlayerProgress_Btn.png"));
    // The shared knob handlers take Tag 1 for the progress knob and anything else for the volume
    // knob.
    btnPlayerProgress->SetTag(1);
    btnPlayerProgress->setCursor(Qt::PointingHandCursor);

    btnPlayerBtn_Pre = button(73, 48, 15, 16, QStringLiteral("PlayerBtn_Pre.png"),
                              QStringLiteral("PlayerBtn_Pre_Down.png"), QStringLiteral("上一首"));
    btnPlayerBtn_Play = button(112, 48, 15, 16, QStringLiteral("PlayerBtn_Play.png"),
                               QStringLiteral("PlayerBtn_Play_Down.png"), PlayHint);
    btnPlayerBtn_Next = button(155, 48, 15, 16, QStringLiteral("PlayerBtn_Next.png"),
                               QStringLiteral("PlayerBtn_Next_Down.png"), QStringLiteral("下一首"));
    btnPlayerBtn_Volum = button(199, 48, 14, 17, QStringLiteral("PlayerBtn_Volum.png"),
                                QStringLiteral("PlayerBtn_Volum_Down.png"), VolumeHint);
    imgPlayerVolum_BG = image(219, 53, 40, 5, QStringLiteral("PlayerVolum_BG.png"));
    imgPlayerVolum_BG->setToolTip(VolumeHint);
    // Half of the 40 pixel background, which VolumeFromLevel reads as 50, the value m_volume
    // starts with.
    imgPlayerVolum = image(219, 53, 20, 5, QStringLiteral("PlayerVolum.png"));
    imgPlayerVolumBtn = image(237, 50, 12, 11, QStringLiteral("PlayerVolum_Btn.png"));
    imgPlayerVolumBtn->SetTag(2);
    imgPlayerVolumBtn->setToolTip(VolumeHint);
    imgPlayerVolumBtn->setCursor(Qt::PointingHandCursor);
    btnPlayerMode = button(266, 46, 20, 20, QStringLiteral("PlayerBtn_ListLoop.png"),
                           QStringLiteral("PlayerBtn_ListLoop_Down.png"), QStringLiteral("顺序播放"));

    btnPlayerEqualizer = new QToolButton(this);
    btnPlayerEqualizer->setObjectName(QStringLiteral("btnPlayerEqualizer"));
    btnPlayerEqualizer->setText(QStringLiteral("EQ"));
    btnPlayerEqualizer->setToolTip(QStringLiteral("均衡器"));
    btnPlayerEqualizer->setGeometry(175, 48, 20, 16);
    btnPlayerEqualizer->setCursor(Qt::PointingHandCursor);
    btnPlayerEqualizer->setAutoRaise(true);
    btnPlayerEqualizer->setStyleSheet(QStringLiteral(
        "QToolButton { color: white; background: transparent; border: 1px solid rgba(255,255,255,120);"
        " border-radius: 3px; font-size: 10px; } QToolButton:hover { background: rgba(255,255,255,60); }"));
    connect(btnPlayerEqualizer, &QToolButton::clicked, this, &TfraPlayer::btnPlayerEqualizerClick);
    // Tab walks the buttons as they stand, left to right.
    QWidget *previous = nullptr;
    for (TPngButton *b :
         {btnPlayerBtn_Pre, btnPlayerBtn_Play, btnPlayerBtn_Next, btnPlayerBtn_Volum, btnPlayerMode}) {
        b->SetKeyboardFocusable(true);
        if (previous)
            setTabOrder(previous, b);
        previous = b;
    }

    connect(btnPlayerBtn_Pre, &TSkinImage::Click, this, &TfraPlayer::btnPlayerBtn_PreClick);
    connect(btnPlayerBtn_Next, &TSkinImage::Click, this, &TfraPlayer::btnPlayerBtn_NextClick);
    connect(btnPlayerBtn_Play, &TSkinImage::Click, this, &TfraPlayer::btnPlayerBtn_PlayClick);
    connect(btnPlayerMode, &TSkinImage::Click, this, &TfraPlayer::btnPlayerModeClick);
    connect(btnPlayerBtn_Volum, &TSkinImage::Click, this, &TfraPlayer::btnPlayerBtn_VolumClick);
    // One handler serves both pictures because they share their left edge: a click at x 15 means
    // the same level on either.
    connect(imgPlayerVolum_BG, &TSkinImage::MouseUp, this, &TfraPlayer::imgPlayerVolum_BGMouseUp);
    connect(imgPlayerVolum, &TSkinImage::MouseUp, this, &TfraPlayer::imgPlayerVolum_BGMouseUp);
    connect(imgPlayerVolumBtn, &TSkinImage::MouseDown, this, &TfraPlayer::imgPlayerVolumBtnMouseDown);
    connect(btnPlayerProgress, &TSkinImage::MouseDown, this, &TfraPlayer::btnPlayerProgressMouseDown);
    connect(imgPlayerProgress_Playing, &TSkinImage::MouseUp, this,
            &TfraPlayer::imgPlayerProgress_PlayingMouseUp);
    // Both knobs share the move and release handlers; their Tag tells them apart.
    for (TSkinImage *knob : {btnPlayerProgress, imgPlayerVolumBtn}) {
        connect(knob, &TSkinImage::MouseMove, this,
                [this, knob](Qt::MouseButtons, QPoint pos) { btnPlayerProgressMouseMove(knob, pos); });
        connect(knob, &TSkinImage::MouseUp, this,
                [this, knob](Qt::MouseButton, QPoint) { btnPlayerProgressMouseUp(knob); });
    }
}

void TfraPlayer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A wider frame (the main window maximised) stretches its background and keeps the
    // controls together in its middle, as the usual 298 pixels lay them out.
    imgPlayerBG->setGeometry(0, 0, width(), height());
    // Half of the extra width, never negative: a 498 pixel frame gives 100, one of 298 or less
    // gives 0.
    const int shift = std::max(0, (width() - 298) / 2);
    if (shift == m_shift)
        return;
    // The controls move by the change in shift and not to fixed places, because the knobs may have
    // been moved since the layout. Going from 498 to 398 pixels changes the shift from 100 to 50
    // and moves each control 50 to the left.
    for (QObject *child : children())
        if (auto *w = qobject_cast<QWidget *>(child); w && w != imgPlayerBG)
            w->move(w->x() + shift - m_shift, w->y());
    m_shift = shift;
}

// Connects the queue to a new engine and to the window that is told of started tracks. The volume
// bar is the source of the first volume, for the engine's settings as well as for the queue, so
// all of them start from the same level.
void TfraPlayer::InitPlayer(QObject *ownerWindow, const TPlayerEngineSettings &engineSettings)
{
    TPlayerEngineSettings settings = engineSettings;
    settings.initialVolume = VolumeFromLevel();
    m_queue.Init(ownerWindow, new TMpvEngine(settings));
    // The owner window marks the playing row when it hears of the track by its message.
    disconnect(m_ownerLink);
    if (ownerWindow)
        m_ownerLink = connect(&m_queue, &TPlayQueue::TrackStarted, ownerWindow,
                              [ownerWindow](int index, const QString &idAndName) {
                                  SendMessage(ownerWindow, UM_TRACKSTARTED, index, idAndName);
                              });
    m_muted = false;
    // Set before the queue is told, so that FollowVolume finds the level it already knows and
    // leaves the bar alone.
    m_volume = VolumeFromLevel();
    m_queue.SetVolume(m_volume);
    UpdateVolumeButton();
}

// Turns the bar's width into 0 to 100 by its share of the background: 20 of 40 pixels give 50, and
// one pixel is worth 2.5.
int TfraPlayer::VolumeFromLevel() const
{
    return RoundEven(imgPlayerVolum->width() * 100.0 / imgPlayerVolum_BG->width());
}

// Runs for each starting track. The knob is placed after the played bar is emptied, and
// m_lengthKnown is cleared before ShowTime, or the new caption would stand beside a total taken
// from the queue too early.
void TfraPlayer::ResetBars(const QString &caption)
{
    imgPlayerProgress_Loaded->SetProgressWidth(0);
    imgPlayerProgress_Playing->SetProgressWidth(0);
    PlaceProgressKnob();
    m_caption = caption;
    m_lengthKnown = false;
    ShowCaption();
    labMusicName->setToolTip(caption);
    ShowTime(0);
}

// Needs no repeat after a resize, as resizeEvent moves the label but keeps its width.
void TfraPlayer::ShowCaption()
{
    // A long title ends in an ellipsis rather than being cut mid-word at the label's edge;
    // the whole caption is in the tooltip.
    labMusicName->setText(
        labMusicName->fontMetrics().elidedText(m_caption, Qt::ElideRight, labMusicName->width()));
}

// Drops the fraction of a second and counts negative times as 0: 65999 ms gives 01:05, and 3725000
// ms gives 1:02:05.
QString TfraPlayer::TimeText(qint64 ms)
{
    const qint64 total = std::max<qint64>(ms, 0) / 1000;
    const qint64 h = total / 3600, m = total / 60 % 60, sec = total % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h > 0)
        return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(sec);
    return two(m) + QLatin1Char(':') + two(sec);
}

void TfraPlayer::ShowTime(qint64 elapsedMs)
{
    // Until the engine knows the length the total shows as 00:00, not the guess the
    // position poll starts from.
    const qint64 length = m_lengthKnown ? m_queue.TrackLength() : 0;
    // A known length caps the elapsed time, so the label can't read 04:13 / 04:12. With no length
    // there is nothing to cap by, and only negative values are cut off.
    const qint64 elapsed = length > 0 ? std::min(elapsedMs, length) : std::max<qint64>(elapsedMs, 0);
    labTime->setText(TimeText(elapsed) + QStringLiteral(" / ") + TimeText(length));
}

// Fills the bar by the share of the track that is loaded: 100000 ms of 200000 fill 105 of 210
// pixels. From the full length on the whole bar is filled, which also keeps a length of 0 away
// from the division.
void TfraPlayer::ShowLoaded(qint64 ms)
{
    TExImage *bar = imgPlayerProgress_Loaded;
    const int length = m_queue.TrackLength();
    bar->SetProgressWidth(ms < length ? RoundEven(double(ms) * bar->width() / length) : bar->width());
}

void TfraPlayer::ShowPlayed(qint64 ms)
{
    TExImage *bar = imgPlayerProgress_Playing;
    const int length = m_queue.TrackLength();
    // While the knob is dragged the time shows where it is, not where the sound is.
    if (!m_dragging)
        ShowTime(ms);
    // Reaching the end fills the bar and leaves the knob where it was last placed. A length of 0
    // ends here too, before the division.
    if (ms >= length) {
        bar->SetProgressWidth(bar->width());
        return;
    }
    bar->SetProgressWidth(RoundEven(double(ms) * bar->width() / length));
    PlaceProgressKnob();
}

// Derives the knob's place from the played bar's width, so the width has to be set first. The 12
// pixel knob is normally centred on the bar's end by an offset of -6; for widths 1 to 9 it is -3.
// With the bar at x 75, width 100 puts the knob at 169 and width 5 at 77. Using the bar's own x
// keeps this right in a shifted layout.
void TfraPlayer::PlaceProgressKnob()
{
    const int w = imgPlayerProgress_Playing->ProgressWidth();
    const int offset = (w >= 1 && w <= 9) ? -3 : -6;
    btnPlayerProgress->move(w + imgPlayerProgress_Playing->x() + offset, btnPlayerProgress->y());
}

void TfraPlayer::UpdatePlayButton()
{
    // State 1 shows the pause picture; any other state shows play.
    if (m_queue.PlayState() == 1) {
        btnPlayerBtn_Play->LoadPictures(QStringLiteral("PlayerBtn_Pause.png"),
                                        QStringLiteral("PlayerBtn_Pause_Down.png"));
        btnPlayerBtn_Play->setToolTip(PauseHint);
    } else {
        btnPlayerBtn_Play->LoadPictures(QStringLiteral("PlayerBtn_Play.png"),
                                        QStringLiteral("PlayerBtn_Play_Down.png"));
        btnPlayerBtn_Play->setToolTip(PlayHint);
    }
    btnPlayerBtn_Play->update();
}

void TfraPlayer::UpdateModeButton()
{
    // The order follows the queue's mode numbers, so a new mode needs its row at the matching
    // place and a new divisor below. The hints hold Chinese text and are read as UTF-8, while the
    // file names are plain Latin-1.
    static const struct {
        const char *normal, *down, *hint;
    } modes[] = {{"PlayerBtn_ListLoop.png", "PlayerBtn_ListLoop_Down.png", "顺序播放"},
                 {"PlayerBtn_Random.png", "PlayerBtn_Random_Down.png", "随机播放"},
                 {"PlayerBtn_Loop.png", "PlayerBtn_Loop_down.png", "单曲循环"}};
    const auto &m = modes[m_queue.PlayMode() % 3];
    btnPlayerMode->LoadPictures(QString::fromLatin1(m.normal), QString::fromLatin1(m.down));
    btnPlayerMode->setToolTip(QString::fromUtf8(m.hint));
}

void TfraPlayer::UpdateVolumeButton()
{
    if (m_muted)
        btnPlayerBtn_Volum->LoadPictures(QStringLiteral("PlayerBtn_NoVolum.png"),
                                         QStringLiteral("PlayerBtn_NoVolum_Down.png"));
    else
        btnPlayerBtn_Volum->LoadPictures(QStringLiteral("PlayerBtn_Volum.png"),
                                         QStringLiteral("PlayerBtn_Volum_Down.png"));
    btnPlayerBtn_Volum->update();
}

// Puts up a cover for the queue. A file that can't be read returns false, keeps the present
// picture and emits nothing; CoverChanged follows only once the new picture is set.
bool TfraPlayer::LoadCover(const QString &file)
{
    QImageReader reader(file);
    // The image type is found from the data, so a cover with the wrong file extension still loads.
    reader.setDecideFormatFromContent(true);
    const QImage cover = reader.read();
    if (cover.isNull())
        return false;
    ImgMusicCover->SetPicture(QPixmap::fromImage(cover));
    Q_EMIT CoverChanged(file);
    return true;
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
    // The picture isn't touched here; it changes when the queue answers with PlayStateChanged.
    m_queue.TogglePause();
}

void TfraPlayer::btnPlayerModeClick()
{
    // The button's picture and hint follow through PlayModeChanged.
    m_queue.CycleMode();
}

// Toggles mute. Muting silences the queue's output but keeps both m_volume and the bar, so the
// level to go back to stays visible; unmuting reads it from the bar again.
void TfraPlayer::btnPlayerBtn_VolumClick()
{
    m_muted = !m_muted;
    if (!m_muted) {
        m_volume = VolumeFromLevel();
        m_queue.SetVolume(m_volume);
    } else {
        m_queue.SendSetVolume(0);
    }
    UpdateVolumeButton();
}

// ---- volume -----------------------------------------------------------------------------

void TfraPlayer::imgPlayerVolum_BGMouseUp(Qt::MouseButton, QPoint pos)
{
    // Pixels, not percent: the range ends 2 pixels before the 40 pixel background does, so a click
    // at the far right gives 95.
    const int level = std::clamp(pos.x(), 0, 38);
    imgPlayerVolum->resize(level, imgPlayerVolum->height());
    // With the bar at x 219 and a 12 pixel knob, level 20 puts the knob at 20 + 219 - 12 + 5 =
    // 232.
    imgPlayerVolumBtn->move(level + imgPlayerVolum->x() - imgPlayerVolumBtn->width() + 5,
                            imgPlayerVolumBtn->y());
    m_volume = VolumeFromLevel();
    // A level of 0 isn't sent as a volume but goes through the mute button's click.
    if (m_volume != 0)
        m_queue.SetVolume(m_volume);
    else
        btnPlayerBtn_VolumClick();
}

void TfraPlayer::FollowVolume(int level)
{
    // A volume set elsewhere (the desktop's media controls): the bar and the knob show it,
    // and a muted player is heard again. The frame's own changes have set m_volume first.
    if (level == m_volume)
        return;
    // VolumeFromLevel turned round: level 75 makes the bar 30 of 40 pixels wide. Only the knob is
    // held to 38 pixels; the bar may use all 40.
    const int width = RoundEven(level * imgPlayerVolum_BG->width() / 100.0);
    imgPlayerVolum->resize(width, imgPlayerVolum->height());
    imgPlayerVolumBtn->move(std::clamp(width, 0, 38) + imgPlayerVolum->x() - imgPlayerVolumBtn->width() + 5,
                            imgPlayerVolumBtn->y());
    m_volume = level;
    if (m_muted && level > 0) {
        m_muted = false;
        UpdateVolumeButton();
    }
}

// Sets level and mute together, whatever the player is doing. Muted, the bar and m_volume still
// keep the level while the engine is given 0; level 0 counts as muted.
void TfraPlayer::SetVolumeLevel(int level, bool muted)
{
    level = std::clamp(level, 0, 100);
    // The bars follow through the queue's report; the engine is told directly, as the
    // queue only tells an engine that is playing and this comes before the first track.
    m_queue.SetVolume(level);
    // Called directly so the bar is right even if the queue reports nothing; after a report the
    // level already equals m_volume and this returns at once.
    FollowVolume(level);
    m_volume = level;
    // Comes after FollowVolume, which clears m_muted for a level above 0 and would undo a wanted
    // mute.
    m_muted = muted || level == 0;
    if (TPlayerEngine *engine = m_queue.Engine())
        engine->CallFunction(FlashCall::Invoke(QStringLiteral("setVolume"), {m_muted ? 0 : level}));
    UpdateVolumeButton();
}

void TfraPlayer::StepVolume(int delta)
{
    // From the level heard: a muted player steps up from silence.
    const int from = m_muted ? 0 : m_volume;
    const int level = std::clamp(from + delta, 0, 100);
    // Stepping down from 3 by 5 stops at 0 and mutes; stepping a muted player up by 5 gives 5 and
    // ends the mute.
    SetVolumeLevel(level, level == 0);
}

void TfraPlayer::SeekBy(qint64 deltaMs)
{
    // A length of at least 1 is needed below, as std::clamp requires an upper bound that isn't
    // under the lower one.
    if (m_queue.MovieStatus() != 2 || m_queue.TrackLength() <= 0)
        return;
    // Never past the end: the poll moves on to the next entry there.
    const qint64 target = std::clamp<qint64>(m_queue.LastPosition() + deltaMs, 0, m_queue.TrackLength() - 1);
    m_queue.SeekTo(target);
    // Moves the bar and knob at once, without waiting for the next position report.
    ShowPlayed(target);
}

// Starts a volume drag. Unlike the progress knob it needs no playing track, so the level can be
// set beforehand.
void TfraPlayer::imgPlayerVolumBtnMouseDown(Qt::MouseButton button, QPoint pos)
{
    m_dragging = button == Qt::LeftButton;
    m_dragStartX = pos.x();
}

// ---- progress knob and seeking ------------------------------------------------------------

void TfraPlayer::btnPlayerProgressMouseDown(Qt::MouseButton button, QPoint pos)
{
    // Refusing here leaves m_dragging false, which makes the move and release handlers ignore the
    // rest of the gesture.
    if (m_queue.MovieStatus() != 2)
        return;
    m_dragging = button == Qt::LeftButton;
    m_dragStartX = pos.x();
    // A position report during the drag would pull the bar and knob back to where the sound is.
    m_queue.StopPolling();
}

// Moves either knob and resizes its bar by the same distance. This is only a preview: the seek or
// the new volume is sent on release, from the width the bar has then.
void TfraPlayer::btnPlayerProgressMouseMove(TSkinImage *knob, QPoint pos)
{
    if (!m_dragging)
        return;
    const bool progress = knob->Tag() == 1;
    QWidget *bar = progress ? static_cast<QWidget *>(imgPlayerProgress_Playing) : imgPlayerVolum_BG;
    // The position counts from the knob's own left edge. Once the knob has moved by d, the grip is
    // under the pointer again, so m_dragStartX stays as it was for the whole drag.
    const int d = pos.x() - m_dragStartX;
    const int min = bar->x();
    // The knob's left edge stops one knob width before the bar's end: for the progress bar at x 75
    // that is 75 + 210 - 12 = 273.
    const int max = bar->x() + bar->width() - knob->width();
    // A knob already outside its range may only move back towards it.
    if ((knob->x() < min && d < 0) || (knob->x() > max && d > 0))
        return;
    const int newLeft = knob->x() + d;
    int width;
    // At the right end the bar is filled outright, since the knob's left edge can't reach the end
    // and the full value would be out of reach. The left end has no such stop, so a fast move can
    // make the width negative; the uses below cut it to 0 where that matters.
    if (newLeft > max) {
        knob->move(max, knob->y());
        width = bar->width();
    } else {
        knob->move(newLeft, knob->y());
        width = (progress ? imgPlayerProgress_Playing->ProgressWidth() : imgPlayerVolum->width()) + d;
    }
    if (progress) {
        imgPlayerProgress_Playing->SetProgressWidth(width);
        // Shows the time under the knob: width 105 of 210 in a 200000 ms track reads 01:40.
        ShowTime(RoundEven(double(std::clamp(width, 0, imgPlayerProgress_Playing->width())) *
                           m_queue.TrackLength() / imgPlayerProgress_Playing->width()));
    } else {
        imgPlayerVolum->resize(std::max(width, 0), imgPlayerVolum->height());
    }
}

void TfraPlayer::btnPlayerProgressMouseUp(TSkinImage *knob)
{
    // Only a release that ends a drag does anything: a press the player refused (no track
    // playing yet) must not seek.
    if (!m_dragging)
        return;
    // Cleared before the seek, so that ShowPlayed updates the time label again for the reports
    // that follow.
    m_dragging = false;
    if (knob->Tag() == 1) {
        m_queue.SeekAfterDrag(RoundEven(double(imgPlayerProgress_Playing->ProgressWidth()) *
                                        m_queue.TrackLength() / imgPlayerProgress_Playing->width()));
        return;
    }
    m_volume = VolumeFromLevel();
    if (m_volume != 0)
        m_queue.SetVolume(m_volume);
    else
        btnPlayerBtn_VolumClick();
}

// Seeks to the clicked pixel: x 105 of 210 is the middle of the track. The knob is placed after
// the bar's width is set, and the time label follows through the queue's Seeked signal.
void TfraPlayer::imgPlayerProgress_PlayingMouseUp(Qt::MouseButton, QPoint pos)
{
    if (m_queue.MovieStatus() != 2)
        return;
    imgPlayerProgress_Playing->SetProgressWidth(pos.x());
    PlaceProgressKnob();
    m_queue.SeekTo(RoundEven(double(pos.x()) * m_queue.TrackLength() / imgPlayerProgress_Playing->width()));
}

// ---- equaliser ----------------------------------------------------------------------------

void TfraPlayer::btnPlayerEqualizerClick()
{
    // The window is built on the first click and reused. m_equalizer is a QPointer and turns null
    // if the window is destroyed, so a later click builds a new one.
    if (!m_equalizer) {
        m_equalizer = new TfrmEqualizer(this);
        // The saved gains are set before GainsChanged is connected, so loading them sends nothing
        // to the engine.
        m_equalizer->SetGains(Equalizer::ParseGains(ClientConfig().EqualizerGains));
        // Heard at once; kept when the window closes (one write, not one per slider step).
        connect(m_equalizer, &TfrmEqualizer::GainsChanged, this,
                [this](const QString &gains, const QString &) {
                    m_queue.CallEngine(FlashCall::Invoke(QStringLiteral("setEqualizer"), {gains}));
                });
        connect(m_equalizer, &TfrmEqualizer::Closed, this, [this] {
            const auto gains = m_equalizer->Gains();
            // A flat curve is kept as empty text instead of a row of zeros.
            ClientConfig().EqualizerGains =
                Equalizer::IsFlat(gains) ? QString() : Equalizer::GainsText(gains);
            // A failed write is only traced; the gains stay in the configuration in memory.
            if (!SaveSettings())
                Trace(QStringLiteral("equaliser settings not saved"));
        });
        // The frame's lower left corner in screen coordinates. It is applied only when the window
        // is built, so reopening doesn't move it back there.
        const QPoint below = mapToGlobal(QPoint(0, height()));
        m_equalizer->move(below);
    }
    m_equalizer->show();
    // Brings a window that is already open but covered to the front.
    m_equalizer->raise();
    m_equalizer->activateWindow();
}
