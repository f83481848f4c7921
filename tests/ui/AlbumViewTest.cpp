// The album view hosted by a plain window, against the reference catalogue service: the
// sign-in and empty states, the user's lists, the panel widths, the menu and its commands.
#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/ufrmAlbumView.h"
#include "client/ui/ufrmPlayListInfo.h"
#include "client/webapi/uShowInfoThread.h"
#include "client/webapi/uUserInfo.h"
#include "tests/support/CatalogueServer.h"
#include "tests/ui/AlbumViewRig.h"
#include "tests/ui/UiFixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace quavix::test;

namespace {

constexpr int Slow = 20000;

// Answers the modal windows as they open: message boxes get OK or Yes (No when asked),
// any other dialog goes to `onDialog`.
class Hand : public QObject {
public:
    Hand()
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, &Hand::look);
        m_timer.start();
    }
    QStringList texts;
    bool answerNo = false;
    std::function<void(QWidget *)> onDialog;

private:
    void look()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w == m_handled)
            return;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            texts << box->text();
            QAbstractButton *b = box->button(answerNo ? QMessageBox::No : QMessageBox::Yes);
            if (!b)
                b = box->button(QMessageBox::Ok);
            if (b)
                b->click();
            return;
        }
        if (onDialog) {
            m_handled = w;
            onDialog(w);
        }
    }
    QTimer m_timer;
    QPointer<QWidget> m_handled;
};

class AlbumView : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.ok) << rig.error.toStdString();
        rig.host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.host.get()));
    }
    TfrmAlbumView *view() { return rig.view; }
    void signIn() { ASSERT_EQ(UserInfo().Login(QStringLiteral("demo"), QStringLiteral("demo123")), 0); }
    // Shows a kind and waits until its grid (or state) is on screen.
    bool show(int kind)
    {
        QSignalSpy shown(view(), &TfrmAlbumView::GridShown);
        view()->ShowAlbumKind(kind, true);
        return QTest::qWaitFor(
            [&] {
                for (const auto &args : shown)
                    if (args.at(0).toInt() == kind)
                        return true;
                return false;
            },
            Slow);
    }
    // Runs a menu command on a panel as the user does: the menu opens over it, then the item.
    int command(TAlbumPanel *panel, QAction *item)
    {
        view()->pmAlbPopup(panel);
        EXPECT_TRUE(item->isVisible()) << item->objectName().toStdString();
        QSignalSpy done(view(), &TfrmAlbumView::CommandFinished);
        item->trigger();
        if (!QTest::qWaitFor([&] { return !done.isEmpty(); }, Slow))
            return -1000;
        return done.first().at(1).toInt();
    }
    // The play lists of the demo user as the service has them.
    QByteArray servicePlayLists()
    {
        return rawGet(rig.server.port(),
                      "/LyranoApis/requestLyrano?method=Lyrano.User.GetPalyList&u_name=demo")
            .body;
    }
    QList<int> panelKinds()
    {
        QList<int> kinds;
        for (TAlbumPanel *p : view()->Panels())
            kinds << p->PanelKind;
        return kinds;
    }

    AlbumViewRig rig;
    Hand hand;
};

TEST_F(AlbumView, SignedOutTheUserKindsAskForASignIn)
{
    int logins = 0;
    view()->SetLoginHandler([&] { ++logins; });
    const struct {
        int kind;
        QString picture;
    } cases[] = {{1, QStringLiteral("text_listLogin.png")}, {2, QStringLiteral("text_albumLogin.png")}};
    for (const auto &c : cases) {
        ASSERT_TRUE(show(c.kind)) << c.kind;
        EXPECT_EQ(view()->StatePicture(), c.picture);
        EXPECT_TRUE(view()->Panels().isEmpty());
        EXPECT_FALSE(view()->imgLoad->Picture().isNull()) << "the picture is drawn by the skin";
        EXPECT_TRUE(view()->btnLogin->isVisible());
        EXPECT_TRUE(view()->btnNoUse->isVisible());
        EXPECT_FALSE(view()->btnViewHotalbum->isVisible());
        EXPECT_FALSE(view()->btnViewhotmusic->isVisible());
        // Both buttons are on screen side by side, inside the view.
        EXPECT_FALSE(view()->btnLogin->geometry().intersects(view()->btnNoUse->geometry()));
        EXPECT_TRUE(view()->rect().contains(view()->pnlCC->geometry()));
    }
    Click(view()->btnLogin);
    EXPECT_EQ(logins, 1);

    // Another view number of the main window leaves the view empty.
    view()->ShowAlbumKind(12, false);
    EXPECT_EQ(view()->View(), 12);
    EXPECT_TRUE(view()->StatePicture().isEmpty());
    EXPECT_TRUE(view()->Panels().isEmpty());
}

TEST_F(AlbumView, SignedInShowsTheUsersListsAndAlbums)
{
    signIn();
    ASSERT_TRUE(show(1));
    EXPECT_TRUE(view()->StatePicture().isEmpty());
    const auto lists = UserInfo().PlayLists.Snapshot();
    ASSERT_EQ(view()->Panels().size(), 2);
    ASSERT_EQ(lists.size(), 2u);
    const QByteArray service = servicePlayLists();
    for (int i = 0; i < 2; ++i) {
        TAlbumPanel *p = view()->Panels().at(i);
        EXPECT_EQ(p->FullTitle, lists[size_t(i)]->PlayListTitle);
        EXPECT_TRUE(service.contains(p->FullTitle.toUtf8())) << p->FullTitle.toStdString();
        EXPECT_EQ(p->InfoText,
                  QStringLiteral("有") + lists[size_t(i)]->PlayListSize + QStringLiteral("首歌曲"));
        EXPECT_EQ(p->y(), i * TfrmAlbumView::RowHeight);
        EXPECT_FALSE(p->Cover()->Picture().isNull());
    }

    ASSERT_TRUE(show(2));
    EXPECT_EQ(panelKinds(), QList<int>(3, 2));
    for (TAlbumPanel *p : view()->Panels()) {
        EXPECT_TRUE(p->Subtitle.startsWith(QStringLiteral("表演者：")));
        EXPECT_TRUE(p->InfoText.startsWith(QStringLiteral("发行时间：")));
    }
    // Covers arrive through the picture loader.
    TAlbumPanel *first = view()->Panels().first();
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->PictureLocation.startsWith(TempFolder()); }, Slow));

    // Catalogue kinds are built the same way.
    ASSERT_TRUE(show(5));
    ASSERT_EQ(view()->Panels().size(), 4);
    for (TAlbumPanel *p : view()->Panels())
        EXPECT_EQ(p->Subtitle, QStringLiteral("有300首歌曲"));
}

TEST_F(AlbumView, AFailedLoadSaysSoRatherThanLookingEmpty)
{
    signIn();
    ASSERT_TRUE(rig.server.setFault("Lyrano.User.GetCollectedAlbums", "error", 10, 1));
    ASSERT_TRUE(show(2));
    ASSERT_EQ(hand.texts.size(), 1);
    EXPECT_TRUE(hand.texts.first().startsWith(QStringLiteral("加载时错误： ")))
        << hand.texts.first().toStdString();
    EXPECT_TRUE(view()->StatePicture().isEmpty());
    EXPECT_FALSE(view()->btnViewHotalbum->isVisible());
    // Synchronising asks again and the albums come.
    QSignalSpy shown(view(), &TfrmAlbumView::GridShown);
    view()->pmAlbPopup(nullptr);
    ASSERT_TRUE(view()->miReload->isVisible());
    view()->miReload->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, Slow));
    EXPECT_EQ(view()->Panels().size(), 3);
    EXPECT_EQ(hand.texts.size(), 1);

    // Cleared (a sign-out): nothing is left on screen.
    view()->Clear();
    EXPECT_TRUE(view()->Panels().isEmpty());
    EXPECT_TRUE(view()->StatePicture().isEmpty());
}

TEST_F(AlbumView, PanelsAreNarrowOnlyWhenTheyDoNotAllFit)
{
    signIn();
    // Room for one row only: the two play lists need the scroll bar.
    rig.view->resize(300, 100);
    ASSERT_TRUE(show(1));
    EXPECT_EQ(RowsThatFit(), 1);
    EXPECT_EQ(NarrowWidth(), 300 - 18);
    for (TAlbumPanel *p : view()->Panels())
        EXPECT_EQ(p->width(), NarrowWidth());
    EXPECT_LE(view()->Panels().first()->width(), view()->scrlbxView->viewport()->width());

    // Room for five: both fit, wide.
    rig.view->resize(300, 330);
    ASSERT_TRUE(show(1));
    EXPECT_EQ(RowsThatFit(), 5);
    EXPECT_EQ(WideWidth(), 300 - 2);
    for (TAlbumPanel *p : view()->Panels())
        EXPECT_EQ(p->width(), WideWidth());

    // Made smaller afterwards: the panels make room for the scroll bar and stay inside.
    rig.view->resize(300, 100);
    for (TAlbumPanel *p : view()->Panels()) {
        EXPECT_LT(p->width(), WideWidth());
        EXPECT_LE(p->width(), view()->scrlbxView->viewport()->width());
    }
    // A wheel step pages down.
    QCoreApplication::processEvents();
    view()->ScrollPage(-1);
    EXPECT_GT(view()->scrlbxView->verticalScrollBar()->value(), 0);
}

TEST_F(AlbumView, DeletingTheLastPlayListShowsTheEmptyState)
{
    signIn();
    ASSERT_TRUE(show(1));
    ASSERT_EQ(view()->Panels().size(), 2);
    const QString firstId = static_cast<TPlayList *>(view()->Panels().first()->Data)->PlayListID;

    // Answered no: nothing changes, here or on the service.
    hand.answerNo = true;
    view()->pmAlbPopup(view()->Panels().first());
    view()->miDel->trigger();
    EXPECT_EQ(hand.texts.value(0), QStringLiteral("确定要删除选中的条目吗？"));
    EXPECT_EQ(view()->Panels().size(), 2);
    hand.answerNo = false;

    QList<TTrackList *> removed;
    QObject::connect(view(), &TfrmAlbumView::ListRemoving, [&](int kind, TTrackList *list) {
        EXPECT_EQ(kind, 1);
        removed << list;
    });
    ASSERT_EQ(command(view()->Panels().first(), view()->miDel), 0);
    ASSERT_EQ(view()->Panels().size(), 1);
    // The one below moved up into the freed row.
    EXPECT_EQ(view()->Panels().first()->y(), 0);
    EXPECT_FALSE(servicePlayLists().contains(("<PlayListID>" + firstId + "</PlayListID>").toUtf8()));
    EXPECT_EQ(UserInfo().PlayLists.LockedCount(), 1);

    ASSERT_EQ(command(view()->Panels().first(), view()->miDel), 0);
    EXPECT_TRUE(view()->Panels().isEmpty());
    EXPECT_EQ(removed.size(), 2);
    EXPECT_EQ(view()->StatePicture(), QStringLiteral("text_nocollection.png"));
    EXPECT_TRUE(view()->btnViewhotmusic->isVisible());
    EXPECT_FALSE(view()->btnViewHotalbum->isVisible());
    EXPECT_FALSE(view()->btnLogin->isVisible());
    EXPECT_FALSE(servicePlayLists().contains("<PlayList>"));
}

TEST_F(AlbumView, RenameShowsWhenAndHowBigTheListIs)
{
    signIn();
    ASSERT_TRUE(show(1));
    TAlbumPanel *panel = view()->Panels().first();
    auto *list = static_cast<TPlayList *>(panel->Data);
    // As the service would describe an older list.
    list->PlayListCreateDate = QStringLiteral("2009-5-1 10:00:00");
    list->PlayListSize = QStringLiteral("12");

    const QString oldTitle = list->PlayListTitle;
    QString info, titleShown;
    hand.onDialog = [&](QWidget *dialog) {
        auto *f = qobject_cast<TfrmPlayListInfo *>(dialog);
        ASSERT_NE(f, nullptr);
        info = f->lblInfo->text();
        // The field starts with the list's title.
        titleShown = f->edtTitle->text();
        f->edtTitle->setText(QStringLiteral("夜里听的歌"));
        Click(f->btnOK);
    };
    ASSERT_EQ(command(panel, view()->miRNMyPL), 0);
    EXPECT_EQ(info, QStringLiteral("2009-5-1创建，共有12首歌曲"));
    EXPECT_EQ(titleShown, oldTitle);
    EXPECT_EQ(panel->FullTitle, QStringLiteral("夜里听的歌"));
    EXPECT_EQ(list->PlayListTitle, QStringLiteral("夜里听的歌"));
    EXPECT_TRUE(servicePlayLists().contains(QStringLiteral("夜里听的歌").toUtf8()));
}

TEST_F(AlbumView, CreatesSavesAndCollectsOnTheService)
{
    signIn();
    ASSERT_TRUE(show(1));
    // "新建歌单" from the empty part of the box: the new list comes first.
    QString typed = QStringLiteral("跑步歌单");
    hand.onDialog = [&](QWidget *dialog) {
        auto *f = qobject_cast<TfrmPlayListInfo *>(dialog);
        ASSERT_NE(f, nullptr);
        f->edtTitle->setText(typed);
        Click(f->btnOK);
    };
    ASSERT_EQ(command(nullptr, view()->miCreatePL), 0);
    ASSERT_EQ(view()->Panels().size(), 3);
    EXPECT_EQ(view()->Panels().first()->FullTitle, typed);
    EXPECT_EQ(view()->Panels().first()->InfoText, QStringLiteral("有0首歌曲"));
    EXPECT_TRUE(servicePlayLists().contains(typed.toUtf8()));

    // A topic saved as a play list: created and filled on the service, first in the lists.
    ASSERT_TRUE(show(3));
    ASSERT_FALSE(view()->Panels().isEmpty());
    TAlbumPanel *topicPanel = view()->Panels().first();
    auto *topic = static_cast<TTopic *>(topicPanel->Data);
    typed = QStringLiteral("专题收藏");
    ASSERT_EQ(command(topicPanel, view()->miFaivTo), 0);
    EXPECT_FALSE(QApplication::overrideCursor()) << "the hourglass goes with the worker";
    TPlayList *saved = UserInfo().PlayLists.Snapshot().front();
    EXPECT_EQ(saved->PlayListTitle, typed);
    EXPECT_EQ(saved->PlayListSize, QString::number(topic->Tracks.LockedCount()));
    EXPECT_GT(topic->Tracks.LockedCount(), 0);
    const QByteArray tracks =
        rawGet(rig.server.port(),
               "/LyranoApis/requestLyrano?method=Lyrano.User.GetPlayListTracks&u_name=demo&pl_id=" +
                   saved->PlayListID.toUtf8())
            .body;
    EXPECT_EQ(tracks.count("<Track>"), topic->Tracks.LockedCount());

    // A hot album collected, then refused the second time.
    ASSERT_TRUE(show(4));
    ASSERT_FALSE(view()->Panels().isEmpty());
    TAlbumPanel *hot = nullptr;
    for (TAlbumPanel *p : view()->Panels())
        if (!UserInfo().Albums.Find(static_cast<THotAlbum *>(p->Data)->AlbumID))
            hot = p;
    ASSERT_NE(hot, nullptr);
    const QString albumId = static_cast<THotAlbum *>(hot->Data)->AlbumID;
    ASSERT_EQ(command(hot, view()->miFaiva), 0);
    EXPECT_NE(UserInfo().Albums.Find(albumId), nullptr);
    hand.texts.clear();
    command(hot, view()->miFaiva);
    EXPECT_EQ(hand.texts, QStringList{QStringLiteral("该专辑已经被收藏。")});
    ASSERT_TRUE(show(2));
    bool listed = false;
    for (TAlbumPanel *p : view()->Panels())
        listed = listed || static_cast<TCollectAlbum *>(p->Data)->AlbumID == albumId;
    EXPECT_TRUE(listed);
}

TEST_F(AlbumView, HoveringACoverOffersItsPlayButton)
{
    signIn();
    ASSERT_TRUE(show(1));
    TAlbumPanel *panel = view()->Panels().at(1);
    QTest::mouseMove(panel->Cover(), panel->Cover()->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view()->imgMaskBG->isVisible(); }, Slow));
    EXPECT_EQ(view()->imgMaskBG->parentWidget(), panel);
    EXPECT_EQ(view()->imgMaskBG->geometry(), panel->Cover()->geometry());
    EXPECT_TRUE(view()->btnPL->isVisible());
    EXPECT_EQ(view()->btnPL->mapTo(panel, QPoint(0, 0)), QPoint(24, 22));

    TTrackList *played = nullptr;
    view()->SetPlayCallback([&](int, TTrackList *list, const QString &) { played = list; });
    Click(view()->btnPL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return played != nullptr; }, Slow));
    EXPECT_EQ(played, static_cast<TPlayList *>(panel->Data));
    EXPECT_TRUE(panel->Playing());

    // Leaving the cover takes the pictures back; a rebuild frees the panel, not them.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view()->imgMaskBG, &leave);
    EXPECT_FALSE(view()->imgMaskBG->isVisible());
    QTest::mouseMove(panel->Cover(), panel->Cover()->rect().center() + QPoint(1, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view()->imgMaskBG->isVisible(); }, Slow));
    ASSERT_TRUE(show(2));
    EXPECT_EQ(view()->imgMaskBG->parentWidget(), view());
    EXPECT_FALSE(view()->imgMaskBG->isVisible());
}

TEST(AlbumViewMenu, ItemsShowByPanelKindAndSignIn)
{
    const QStringList always = {QStringLiteral("miAddToPL"), QStringLiteral("N2"),
                                QStringLiteral("miDownLoad")};
    const QStringList onPanel = {QStringLiteral("miViewDetail"), QStringLiteral("N1"),
                                 QStringLiteral("miPlay"), QStringLiteral("N3")};
    const struct {
        bool panel;
        int kind;
        bool signedIn;
        QStringList extra; // visible beyond the panel items
    } cases[] = {
        {true, 1, true, {"miCreatePL", "miRNMyPL", "miDel", "N4", "miReload"}},
        {false, 1, true, {"miCreatePL", "N4", "miReload"}},
        {true, 1, false, {"miDel"}},
        {false, 1, false, {}},
        {true, 2, true, {"miDel", "N4", "miReload"}},
        {false, 2, true, {"N4", "miReload"}},
        {true, 2, false, {"miDel"}},
        {true, 3, true, {"miFaivTo"}},
        {true, 3, false, {}},
        {true, 4, true, {"miFaiva"}},
        {true, 4, false, {}},
        {false, 4, true, {}},
        {true, 5, true, {"miFaivTo"}},
        {false, 5, true, {}},
    };
    for (const auto &c : cases) {
        const QHash<QString, bool> v = TfrmAlbumView::MenuVisibility(c.panel, c.kind, c.signedIn);
        QStringList shown;
        for (auto it = v.cbegin(); it != v.cend(); ++it)
            if (it.value())
                shown << it.key();
        QStringList expected = c.extra;
        if (c.panel)
            expected += onPanel;
        shown.sort();
        expected.sort();
        EXPECT_EQ(shown, expected) << "panel " << c.panel << " kind " << c.kind << " signed in "
                                   << c.signedIn;
        for (const QString &name : always)
            EXPECT_FALSE(v.value(name, true)) << name.toStdString();
    }
}

TEST_F(AlbumView, TheMenuFollowsTheTableAndPlaysAndMarks)
{
    signIn();
    ASSERT_TRUE(show(1));
    TAlbumPanel *panel = view()->Panels().at(1);
    view()->pmAlbPopup(panel);
    EXPECT_EQ(view()->SelectedPanel(), panel);
    for (QAction *a : view()->pmAlb->actions())
        EXPECT_EQ(a->isVisible(), TfrmAlbumView::MenuVisibility(true, 1, true).value(a->objectName()))
            << a->objectName().toStdString();

    // Play: the list's tracks are loaded, the list is handed over with its first track, and
    // its panel carries the playing mark.
    int playedKind = 0;
    TTrackList *played = nullptr;
    QString firstTrack;
    view()->SetPlayCallback([&](int kind, TTrackList *list, const QString &trackId) {
        playedKind = kind;
        played = list;
        firstTrack = trackId;
    });
    view()->miPlay->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return played != nullptr; }, Slow));
    auto *list = static_cast<TPlayList *>(panel->Data);
    EXPECT_EQ(playedKind, 1);
    EXPECT_EQ(played, list);
    ASSERT_GT(list->LockedCount(), 0);
    EXPECT_EQ(firstTrack, list->Snapshot().front()->TrackID);
    EXPECT_TRUE(panel->Playing());
    EXPECT_FALSE(view()->Panels().first()->Playing());
    EXPECT_EQ(view()->MarkedList(), list->PlayListID);
    // The mark survives a rebuild of the grid, and goes when cleared.
    ASSERT_TRUE(show(1));
    EXPECT_TRUE(view()->Panels().at(1)->Playing());
    view()->MarkPanel(nullptr);
    EXPECT_FALSE(view()->Panels().at(1)->Playing());

    // Double-click opens the panel; so do the keys.
    TAlbumPanel *opened = nullptr;
    view()->SetPanelOpen([&](TAlbumPanel *p) { opened = p; });
    Click(view()->Panels().first(), QPoint(150, 20));
    EXPECT_EQ(view()->SelectedPanel(), view()->Panels().first());
    DoubleClick(view()->Panels().first(), QPoint(150, 20));
    EXPECT_EQ(opened, view()->Panels().first());
    opened = nullptr;
    QTest::keyClick(view(), Qt::Key_Down);
    EXPECT_EQ(view()->SelectedPanel(), view()->Panels().at(1));
    QTest::keyClick(view(), Qt::Key_Return);
    EXPECT_EQ(opened, view()->Panels().at(1));
    QTest::keyClick(view(), Qt::Key_Up);
    EXPECT_EQ(view()->SelectedPanel(), view()->Panels().first());
    // Delete asks first; answered no, the list stays.
    hand.answerNo = true;
    QTest::keyClick(view(), Qt::Key_Delete);
    EXPECT_EQ(hand.texts.value(0), QStringLiteral("确定要删除选中的条目吗？"));
    EXPECT_EQ(view()->Panels().size(), 2);

    // Signed out, only creating is gone and nothing is shown for no panel.
    ASSERT_EQ(UserInfo().Logout(UserInfo().UserID, UserInfo().Token), 0);
    view()->pmAlbPopup(nullptr);
    for (QAction *a : view()->pmAlb->actions())
        EXPECT_FALSE(a->isVisible()) << a->objectName().toStdString();
}

TEST_F(AlbumView, SwitchingKindsWhileLoadingShowsOnlyTheShownKind)
{
    signIn();
    // The play lists take their time; the albums are asked for meanwhile.
    ASSERT_TRUE(rig.server.setFault("Lyrano.User.GetPalyList", "delay", 1500, 1));
    view()->ShowAlbumKind(1, true);
    EXPECT_EQ(view()->StatePicture(), QStringLiteral("loading.png"));
    TShowInfoThread *lists = view()->Loaders().Running(1);
    ASSERT_NE(lists, nullptr);
    ASSERT_TRUE(show(2));
    EXPECT_EQ(panelKinds(), QList<int>(3, 2));
    // The play-list loader is held once its answer is in; the albums stay on screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lists->Gate().IsHolding(); }, Slow));
    QCoreApplication::processEvents();
    EXPECT_FALSE(view()->tmrShowAlbum.isActive());
    EXPECT_EQ(view()->View(), 2);
    EXPECT_EQ(panelKinds(), QList<int>(3, 2));
    EXPECT_TRUE(view()->StatePicture().isEmpty());

    // Back to the play lists: the held loader goes on and its lists alone are shown.
    ASSERT_TRUE(show(1));
    EXPECT_EQ(panelKinds(), QList<int>(2, 1));
    EXPECT_EQ(view()->Loaders().RunningCount(), 0);
}

} // namespace
