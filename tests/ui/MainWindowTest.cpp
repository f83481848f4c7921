// The main window driven on the offscreen platform against the reference catalogue
// service: the hand-over, the tabs and views, closing, the track list menu and deleting.
#include "client/app/Common_Config.h"
#include "client/app/uMessages.h"
#include "client/p2p/LocalResourceService.h"
#include "client/player/uDefaultList.h"
#include "client/ui/player/uPlayer.h"
#include "client/ui/player/uTreeListRows.h"
#include "client/ui/skin/uEffectImage.h"
#include "client/ui/skin/uExBoolImage.h"
#include "client/ui/skin/uExImage.h"
#include "client/ui/skin/uHintInfo.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/ufrmMusicLibraiy.h"
#include "client/ui/ufrmP2PDownload.h"
#include "client/webapi/uPlayListWorkers.h"
#include "client/webapi/uShowInfoThread.h"
#include "client/webapi/uUserInfo.h"
#include "tests/support/WaitUntil.h"
#include "tests/ui/UiFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace quavix::test;

namespace {

constexpr int Slow = 20000;

// Answers every modal window as it opens: message boxes with Yes (or OK), other dialogs
// with accept; records what it answered.
class Answerer : public QObject {
public:
    Answerer()
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || !w->isVisible())
                return;
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                asked << box->text();
                QAbstractButton *b = box->button(QMessageBox::Yes);
                if (!b)
                    b = box->button(QMessageBox::Ok);
                if (b)
                    b->click();
            } else if (auto *d = qobject_cast<QDialog *>(w)) {
                asked << d->windowTitle();
                d->accept();
            }
        });
        m_timer.start();
    }
    QStringList asked;

private:
    QTimer m_timer;
};

class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        rig = new MusicLibraryRig();
        if (!rig->ok())
            return;
        // The rig's own music library goes: the main window makes its own.
        rig->form.reset();
        rig->topics.reset();
        SetLocalResourceInstance(nullptr);
        rig->local.reset();
        // The user's collections are asked for at the same service.
        ClientConfig().System.userUrl = ClientConfig().System.url;
        ClientConfig().IsFirstRun = false;
        ClientConfig().AutoPlaying = false;
        ClientConfig().AutoLogin = false;
        // Tracks play here, but the tests are not about sound: no sound device is opened.
        ClientConfig().AudioOutput = QStringLiteral("null");
        form = new TfrmP2PDownload();
        form->show();
        if (!QTest::qWaitForWindowExposed(form))
            qWarning("the main window was not exposed");
        // Catalogue tracks for the lists: the demo user's first collected album.
        const int signedIn = UserInfo().Login(QStringLiteral("demo"), QStringLiteral("demo123"));
        if (signedIn != 0)
            qWarning("demo sign-in failed: %d", signedIn);
        if (signedIn == 0) {
            UserInfo().Albums.Load(UserInfo().UserName);
            const auto albums = UserInfo().Albums.Snapshot();
            if (!albums.empty()) {
                // A copy: the user's collections are emptied at sign-out.
                TCollectAlbum *a = albums.front();
                a->LoadTracks(a->AlbumID);
                album = new TCollectAlbum;
                album->AlbumID = a->AlbumID;
                album->AlbumName = a->AlbumName;
                std::vector<std::unique_ptr<TTrack>> copies;
                for (int i = 0; i < a->Tracks.Count(); ++i)
                    copies.push_back(std::make_unique<TTrack>(*a->Tracks.Items(i)));
                album->Tracks.Replace(std::move(copies));
                album->TracksLoaded = true;
            }
            UserInfo().Logout(UserInfo().UserID, UserInfo().Token);
        }
    }
    static void TearDownTestSuite()
    {
        delete panel;
        panel = nullptr;
        delete form;
        form = nullptr;
        if (!QTest::qWaitFor([] { return RunningDetailLoaders() == 0; }, 30000))
            qWarning("record loaders still running after 30 s");
        delete albumCopy;
        albumCopy = nullptr;
        delete album;
        album = nullptr;
        delete rig;
        rig = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(rig->ok()) << rig->error().toStdString();
        ASSERT_TRUE(form);
    }

    static bool settled() { return !form->Sliding(); }
    static void waitSettled()
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return settled(); }, Slow));
    }
    static int rows() { return form->cxTLDLList->topLevelItemCount(); }
    static QPoint rowCentre(int row)
    {
        return form->cxTLDLList->visualItemRect(form->cxTLDLList->topLevelItem(row)).center();
    }
    // The default list filled with the album's tracks the way a worker hands them over.
    static void fillDefaultList()
    {
        ASSERT_TRUE(album && album->Tracks.Count() >= 3) << "the demo album has no tracks";
        if (rows() > 0)
            return;
        for (int i = 0; i < 3; ++i)
            SendMessage(form, UM_ADDDEFAULTTRACK, false, QVariant::fromValue(*album->Tracks.Items(i)));
        ASSERT_EQ(rows(), 3);
    }
    // A tile standing for the collected album, as the album view hands it over.
    static TAlbumPanel *albumPanel()
    {
        if (!panel) {
            albumCopy = new TCollectAlbum;
            albumCopy->AlbumID = album->AlbumID;
            albumCopy->AlbumName = album->AlbumName;
            std::vector<std::unique_ptr<TTrack>> copies;
            for (int i = 0; i < album->Tracks.Count(); ++i)
                copies.push_back(std::make_unique<TTrack>(*album->Tracks.Items(i)));
            albumCopy->Tracks.Replace(std::move(copies));
            albumCopy->TracksLoaded = true;
            panel = new TAlbumPanel(form->AlbumView);
            panel->SetData(albumCopy);
            panel->SetTitle(albumCopy->AlbumName);
        }
        return panel;
    }

    static inline MusicLibraryRig *rig = nullptr;
    static inline TfrmP2PDownload *form = nullptr;
    static inline TCollectAlbum *album = nullptr;
    static inline TCollectAlbum *albumCopy = nullptr;
    static inline TAlbumPanel *panel = nullptr;
};

TEST(HandOver, ParsesItemsAndFlag)
{
    const struct {
        const char *text;
        const char *trackId;
        int flag;
        bool download;
    } cases[] = {
        {"12345", "12345", 0, true},
        {"12345,7,1", "12345", 1, false},
        {"12345,7,0", "12345", 0, true},
        {"12345,7,2", "12345", 2, true},
        {"12345,7,x", "12345", 0, true},   // a flag that is not a number reads as 0
        {"12345,1", "12345", 0, true},     // two items: the identifier alone
        {"12345,7,1,9", "12345", 0, true}, // four items: the same
        {"12345 7 1", "12345", 1, false},  // unquoted blanks separate too
        {"\"12 345\",7,1", "12 345", 1, false},
        {" 12345 , 7 , 0 ", "12345", 0, true},
        {"", "", 0, false},
        {",7,0", "", 0, false},
    };
    for (const auto &c : cases) {
        const THandOver h = ParseHandOver(QString::fromUtf8(c.text));
        EXPECT_EQ(h.TrackID, QString::fromUtf8(c.trackId)) << c.text;
        EXPECT_EQ(h.Flag, c.flag) << c.text;
        EXPECT_EQ(h.StartsDownload(), c.download) << c.text;
    }
}

TEST_F(MainWindow, StartsInTheDefaultList)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Lyrano P2P DownLoad"));
    EXPECT_EQ(form->size(), QSize(300, 510));
    EXPECT_EQ(form->CurrentView(), 12);
    EXPECT_TRUE(form->TopLevel());
    EXPECT_EQ(SendMessage(form, UM_GETVIEW), 12);
    EXPECT_TRUE(form->cxTLDLList->isVisible());
    EXPECT_FALSE(form->AlbumView->isVisible());
    EXPECT_EQ(form->glsTabPage->height(), 26);
    EXPECT_FALSE(form->btnMyPlayList->isVisible());
    // Signed out: the sign-in button, no user name.
    EXPECT_TRUE(form->btnLogin->isVisible());
    EXPECT_FALSE(form->lblName->isVisible());
    // The music box opened beside the main window.
    ASSERT_TRUE(MusicLibrary());
    EXPECT_TRUE(MusicLibrary()->isVisible());
    EXPECT_TRUE(form->imgMusicBoxBtn->PictureValue());
}

TEST_F(MainWindow, HandOverStartsDownloadsOnlyWhenAsked)
{
    ASSERT_TRUE(album && album->Tracks.Count() >= 2);
    const QString first = album->Tracks.Items(0)->TrackID;
    const QString second = album->Tracks.Items(1)->TrackID;
    auto asked = [](const QString &id) {
        return form->Topics()->Holds(id) || QTest::qWaitFor([&] { return form->Topics()->Holds(id); }, 50);
    };
    form->WMCopyData(QByteArray(first.toLatin1() + ",3,1") + '\0');
    EXPECT_FALSE(asked(first)) << "flag 1 must start nothing";
    // Text that is not an identifier is never sent anywhere.
    form->WMCopyData(QByteArray("1;rm -rf /,0,0") + '\0');
    form->WMCopyData(QByteArray("../../etc/passwd") + '\0');
    EXPECT_EQ(form->HandOverCount(), 3);
    form->WMCopyData(QByteArray(second.toLatin1()) + '\0');
    EXPECT_TRUE(asked(second)) << "one item starts its download";
    form->WMCopyData(QByteArray(first.toLatin1() + ",3,0") + '\0');
    EXPECT_TRUE(asked(first)) << "three items with flag 0 start a download";
}

TEST_F(MainWindow, TabsAndViews)
{
    fillDefaultList();
    Click(form->imgMyMusic);
    EXPECT_EQ(form->CurrentView(), 1);
    EXPECT_EQ(form->glsTabPage->height(), 50);
    waitSettled();
    EXPECT_TRUE(form->btnMyPlayList->isVisible());
    EXPECT_TRUE(form->AlbumView->isVisible());
    EXPECT_FALSE(form->cxTLDLList->isVisible());
    EXPECT_EQ(form->btnMyPlayList->ImageState(), eisNormal);
    EXPECT_EQ(form->btnMyAlbumn->ImageState(), eisUnSelect);

    Click(form->labMenuFav);
    EXPECT_EQ(form->CurrentView(), 2);
    EXPECT_EQ(SendMessage(form, UM_GETVIEW), 2);
    EXPECT_EQ(form->btnMyAlbumn->ImageState(), eisNormal);
    waitSettled();

    // Opening an album slides its tracks in.
    QSignalSpy shown(form, &TfrmP2PDownload::ListShown);
    form->ShowPanel(albumPanel()->TitleLabel());
    EXPECT_FALSE(form->TopLevel());
    waitSettled();
    ASSERT_GE(shown.count(), 1);
    EXPECT_EQ(rows(), album->Tracks.Count());
    EXPECT_TRUE(form->cxTLDLList->isVisible());
    EXPECT_FALSE(form->AlbumView->isVisible());
    EXPECT_TRUE(form->btnTurnBack->isVisible());
    EXPECT_EQ(form->labReturn->text(), QStringLiteral("专辑"));
    EXPECT_EQ(form->lblShowCaption->text(), album->AlbumName);
    EXPECT_FALSE(form->btnMyPlayList->isVisible());
    EXPECT_EQ(form->Rows()->RowCaption(0), album->Tracks.Items(0)->TrackName + QStringLiteral(" - ") +
                                               album->Tracks.Items(0)->ArtistNameList);

    // "返回" goes back to the grid.
    Click(form->btnTurnBack);
    EXPECT_TRUE(form->TopLevel());
    waitSettled();
    EXPECT_TRUE(form->AlbumView->isVisible());
    EXPECT_FALSE(form->cxTLDLList->isVisible());
    EXPECT_FALSE(form->btnTurnBack->isVisible());
    EXPECT_TRUE(form->btnMyPlayList->isVisible());

    // Open again, then change tab while the list is open: the default list comes back.
    form->ShowPanel(albumPanel());
    waitSettled();
    ASSERT_FALSE(form->TopLevel());
    Click(form->imgDefPlayList);
    EXPECT_EQ(form->CurrentView(), 12);
    EXPECT_TRUE(form->TopLevel());
    waitSettled();
    EXPECT_EQ(rows(), 3) << "the default list's rows, not the album's";
    EXPECT_TRUE(form->cxTLDLList->isVisible());
    EXPECT_FALSE(form->AlbumView->isVisible());
    EXPECT_FALSE(form->btnTurnBack->isVisible());
    EXPECT_EQ(form->glsTabPage->height(), 26);
}

TEST_F(MainWindow, PlayingMarksFollowThePlayer)
{
    fillDefaultList();
    const QString id = form->Rows()->RowTrackID(1);
    form->cxTLDLList->setCurrentItem(form->cxTLDLList->topLevelItem(1));
    form->pmMPlayingClick();
    EXPECT_EQ(form->PlayingView(), 12);
    EXPECT_EQ(form->Player()->TrackQueue(), &form->DefaultList()->Tracks());
    // The player tells which entry started.
    SendMessage(form, UM_TRACKSTARTED, 1, QString(id + QStringLiteral("|name")));
    EXPECT_EQ(form->PlayingRow(), 1);
    EXPECT_EQ(form->Rows()->RowPicture(1), QStringLiteral("status_playing.bmp"));
    EXPECT_NE(form->Rows()->RowPicture(0), QStringLiteral("status_playing.bmp"));
    EXPECT_TRUE(form->imgMenuPlayingIcon->isVisible());
}

// A track whose play address does not come in time is marked in its row with the reason,
// the hint bar says which track and why, and the list goes on to the next row; with no row
// able to start, the player stops, says so, and every row shows why.
TEST_F(MainWindow, ATrackThatCannotStartIsMarkedInItsRow)
{
    fillDefaultList();
    // The list holds the album's tracks that are not on disk (a track on disk needs no
    // address and plays): two or three.
    ASSERT_EQ(form->CurrentView(), 12);
    form->cxTLDLList->selectAll();
    while (form->DefaultList()->Tracks().Count() > 0) {
        const QString id = form->DefaultList()->Tracks().Items(0)->TrackID;
        form->DefaultList()->RemoveTrack(id);
    }
    for (int i = 0; i < album->Tracks.Count() && rows() < 3; ++i)
        if (!LocalResourceInstance()->Store().FindLocal(album->Tracks.Items(i)->TrackID))
            SendMessage(form, UM_ADDDEFAULTTRACK, false, QVariant::fromValue(*album->Tracks.Items(i)));
    ASSERT_GE(rows(), 2) << "the demo album has too few tracks that are not on disk";
    const int bound = ClientConfig().StartTimeoutSec;
    ClientConfig().StartTimeoutSec = 2;
    TPlayQueue *queue = form->Player()->Queue();
    QSignalSpy stopped(queue, &TPlayQueue::QueueFailed);
    ASSERT_TRUE(rig->server.reset());
    ASSERT_TRUE(rig->server.setFault("Lyrano.Track.GetTrackPlayUrl", "delay", 6000));
    const QString name = form->DefaultList()->Tracks().Items(0)->TrackName;
    {
        // Played as a user plays a row: a double-click on it.
        QWidget *viewport = form->cxTLDLList->viewport();
        const QPoint at = form->cxTLDLList->visualItemRect(form->cxTLDLList->topLevelItem(0)).center();
        Click(viewport, at);
        DoubleClick(viewport, at);
    }
    WAIT_UNTIL(form->Rows()->RowPicture(0) == QStringLiteral("status_error.bmp"), Slow)
        << "row 0 shows " << form->Rows()->RowPicture(0).toStdString() << ", playing row "
        << form->PlayingRow() << " status " << form->Player()->MovieStatus() << " state "
        << form->Player()->PlayState() << " local "
        << bool(LocalResourceInstance()->Store().FindLocal(form->Rows()->RowTrackID(0))) << " queue ours "
        << (form->Player()->TrackQueue() == &form->DefaultList()->Tracks()) << " index "
        << form->Player()->CurrentIndex() << " bound " << ClientConfig().StartTimeoutSec;
    const QString late = QStringLiteral("播放地址迟迟没有取到");
    EXPECT_EQ(form->Rows()->RowNote(0), late);
    EXPECT_TRUE(form->cxTLDLList->topLevelItem(0)->text(1).startsWith(name));
    EXPECT_TRUE(form->cxTLDLList->topLevelItem(0)->text(1).contains(late))
        << form->cxTLDLList->topLevelItem(0)->text(1).toStdString();
    EXPECT_EQ(form->Hint()->Label()->text(), name + QStringLiteral(" 无法播放：") + late);
    // The next row is being started and carries the playing mark, not a reason.
    EXPECT_EQ(form->PlayingRow(), 1);
    EXPECT_EQ(form->Rows()->RowPicture(1), QStringLiteral("status_playing.bmp"));
    EXPECT_EQ(form->Rows()->RowNote(1), QString());

    // No row gets its address in time: all fail, the player stops and says so.
    WAIT_UNTIL(stopped.count() == 1, Slow)
        << "the player shows " << form->Player()->labMusicName->text().toStdString();
    EXPECT_EQ(form->Player()->PlayState(), 0);
    EXPECT_EQ(form->Player()->Caption(), TPlayQueue::AllFailedText());
    EXPECT_EQ(form->Hint()->Label()->text(), TPlayQueue::AllFailedText());
    for (int r = 0; r < rows(); ++r) {
        EXPECT_EQ(form->Rows()->RowPicture(r), QStringLiteral("status_error.bmp")) << r;
        EXPECT_EQ(form->Rows()->RowNote(r), late) << r;
    }
    ASSERT_TRUE(rig->server.reset());
    ClientConfig().StartTimeoutSec = bound;
}

TEST_F(MainWindow, PopupMenuOverRowAndEmptySpace)
{
    fillDefaultList();
    QAction *play = form->Action(form->pmMusicList, QStringLiteral("pmMPlaying"));
    QAction *download = form->Action(form->pmMusicList, QStringLiteral("pmMDownLoad"));
    QAction *remove = form->Action(form->pmMusicList, QStringLiteral("pmMDelete"));
    QAction *collect = form->Action(form->pmMusicList, QStringLiteral("pmMFavial"));
    ASSERT_TRUE(play && download && remove && collect);

    form->PopupAt(rowCentre(0));
    EXPECT_TRUE(play->isEnabled());
    EXPECT_TRUE(download->isVisible());
    EXPECT_TRUE(remove->isVisible());
    EXPECT_FALSE(collect->isVisible()) << "signed out";
    form->pmMusicList->hide();

    const QPoint below(20, form->cxTLDLList->viewport()->height() - 5);
    ASSERT_EQ(form->cxTLDLList->itemAt(below), nullptr);
    form->PopupAt(below);
    EXPECT_FALSE(play->isEnabled());
    EXPECT_FALSE(download->isVisible());
    EXPECT_FALSE(remove->isVisible());
    EXPECT_FALSE(collect->isVisible());
    form->pmMusicList->hide();

    // Signed in, "收藏至>>" lists the user's play lists above "新建歌单".
    ASSERT_EQ(UserInfo().Login(QStringLiteral("demo"), QStringLiteral("demo123")), 0);
    form->PopupAt(rowCentre(0));
    EXPECT_TRUE(collect->isVisible());
    QStringList items;
    for (QAction *a : form->pmMFavial->actions())
        if (!a->isSeparator())
            items << a->text();
    ASSERT_GE(items.size(), 3) << items.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(items.last(), QStringLiteral("新建歌单"));
    const auto lists = UserInfo().PlayLists.Snapshot();
    ASSERT_EQ(items.size(), int(lists.size()) + 1);
    EXPECT_EQ(items.first(), lists.front()->PlayListTitle);
    form->pmMusicList->hide();
    // Opened twice, the items are not doubled.
    form->PopupAt(rowCentre(0));
    int again = 0;
    for (QAction *a : form->pmMFavial->actions())
        again += a->isSeparator() ? 0 : 1;
    EXPECT_EQ(again, items.size());
    form->pmMusicList->hide();
    UserInfo().Logout(UserInfo().UserID, UserInfo().Token);
}

TEST_F(MainWindow, DeleteInAnAlbumAsksAndDeletesNothing)
{
    fillDefaultList();
    Click(form->imgMyMusic);
    waitSettled();
    Click(form->labMenuFav);
    waitSettled();
    form->ShowPanel(albumPanel());
    waitSettled();
    const int before = rows();
    ASSERT_GT(before, 0);
    // Over a row of an album "删除" is not offered.
    form->PopupAt(rowCentre(0));
    EXPECT_FALSE(form->Action(form->pmMusicList, QStringLiteral("pmMDelete"))->isVisible());
    form->pmMusicList->hide();

    Answerer answer;
    QSignalSpy confirm(form, &TfrmP2PDownload::DeleteConfirmAsked);
    form->cxTLDLList->setFocus();
    form->cxTLDLList->setCurrentItem(form->cxTLDLList->topLevelItem(0));
    form->cxTLDLList->topLevelItem(0)->setSelected(true);
    QTest::keyClick(form->cxTLDLList, Qt::Key_Delete);
    EXPECT_EQ(confirm.count(), 1) << "the confirmation is asked all the same";
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(albumCopy->Tracks.Count(), before);

    // In the default list the same key removes the selected row, after the question.
    Click(form->imgDefPlayList);
    waitSettled();
    const int defaults = rows();
    const QString gone = form->Rows()->RowTrackID(0);
    form->cxTLDLList->setFocus();
    form->cxTLDLList->clearSelection();
    form->cxTLDLList->setCurrentItem(form->cxTLDLList->topLevelItem(0));
    form->cxTLDLList->topLevelItem(0)->setSelected(true);
    QTest::keyClick(form->cxTLDLList, Qt::Key_Delete);
    EXPECT_EQ(confirm.count(), 2);
    // The confirmation dialog was answered yes (the answerer accepts it).
    EXPECT_EQ(rows(), defaults - 1);
    for (int i = 0; i < form->DefaultList()->Tracks().Count(); ++i)
        EXPECT_NE(form->DefaultList()->Tracks().Items(i)->TrackID, gone);
}

TEST_F(MainWindow, EmptySearchAsksForAKeyword)
{
    QSignalSpy messages(form, &TfrmP2PDownload::MessageShown);
    Answerer answer;
    form->EdtSearchInfo->setFocus();
    QTest::keyClick(form->EdtSearchInfo, Qt::Key_Return);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("请输入关键字进行搜索！"));
}

// Last: closing hides (or minimises where there is no notification area); only "退出" ends.
TEST_F(MainWindow, CloseHidesOnlyExitEnds)
{
    QSignalSpy exit(form, &TfrmP2PDownload::ExitRequested);
    form->showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    EXPECT_FALSE(form->close()) << "the close is refused";
    EXPECT_TRUE(form->isHidden() || form->isMinimized());
    EXPECT_FALSE(MusicLibrary()->isVisible());
    EXPECT_EQ(exit.count(), 0);
    Click(form->btnClose);
    EXPECT_EQ(exit.count(), 0);
    form->showNormal();
    form->Action(form->pmLL, QStringLiteral("miExit"))->trigger();
    EXPECT_EQ(exit.count(), 1);
    EXPECT_FALSE(MusicLibrary()) << "the music box is freed on the way out";
}

} // namespace
