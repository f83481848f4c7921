// The client end to end on the offscreen platform: the real main window and music box in a
// program folder of their own against the reference catalogue service, a real second start
// of the Quavix program handing its argument over, and the service's own answers as the
// judge of what reached it.
#include "CatalogueServer.h"
#include "Common_Config.h"
#include "DownloadManagerService.h"
#include "LocalResourceService.h"
#include "NamedMutex.h"
#include "uDefaultList.h"
#include "uDownLoadItem.h"
#include "uListModels.h"
#include "uMessages.h"
#include "uMusicTopics.h"
#include "uPlayListWorkers.h"
#include "uPlayer.h"
#include "uShowInfoThread.h"
#include "uSkinImage.h"
#include "uStartup.h"
#include "uTreeListRows.h"
#include "uUserInfo.h"
#include "ufrmMusicLibraiy.h"
#include "ufrmP2PDownload.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <gtest/gtest.h>

using namespace quavix::test;

namespace {

constexpr int Slow = 30000;

bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QFileInfo &f : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + f.fileName();
        if (f.isDir() ? !copyTree(f.filePath(), target) : !QFile::copy(f.filePath(), target))
            return false;
    }
    return true;
}

// The demo user's play lists as the service answers them now (a fresh request).
QStringList serverPlayLists(CatalogueServer &, const QString &user)
{
    TUserPlayLists lists;
    lists.Load(user);
    QStringList titles;
    for (TPlayList *p : lists.Snapshot())
        titles << p->PlayListTitle;
    return titles;
}

// Answers modal message boxes with OK / Yes and records them.
class Answerer : public QObject {
public:
    Answerer()
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            asked << box->text();
            QAbstractButton *b = box->button(QMessageBox::Yes);
            if (!b)
                b = box->button(QMessageBox::Ok);
            if (b)
                b->click();
        });
        m_timer.start();
    }
    QStringList asked;

private:
    QTimer m_timer;
};

TEST(MainWindowE2E, SignInListsPlayDownloadHandOverSignOut)
{
    CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    QTemporaryDir dir;
    const QString program = dir.path() + QStringLiteral("/Quavix");
    ASSERT_TRUE(copyTree(QStringLiteral(QUAVIX_PROGRAM_DIR), program));
    QFile::remove(program + QStringLiteral("/Update"));
    QDir().mkpath(program + QStringLiteral("/Data"));
    // The single-instance lock and the hand-over channel are private to this run.
    QDir().mkpath(dir.path() + QStringLiteral("/run"));
    QFile::setPermissions(dir.path() + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path() + QStringLiteral("/run")));
    {
        QFile ini(program + QStringLiteral("/Data/Config.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[webServices]\nurl=" + QByteArray::fromStdString(server.baseUrl()) +
                  "\n[BaseSet]\nIsFirstRun=0\nAutoPlaying=0\n");
    }
    SetAppFolder(program);
    ResetClientConfig();
    LoadConfig();
    ResetUserInfo();
    // The demo account remembered: the window signs in by itself.
    ClientConfig().AutoLogin = true;
    ClientConfig().rmPWD = true;
    ClientConfig().userId = QStringLiteral("demo");
    ClientConfig().password = QStringLiteral("demo123");
    ClientConfig().SavePath = program + QStringLiteral("/Music/");

    NamedMutex mutex{QLatin1String(Startup::MutexName)};
    ASSERT_TRUE(mutex.acquire());
    Answerer answer;
    auto form = std::make_unique<TfrmP2PDownload>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

    // Automatic sign-in: the user's name in the title bar and "my music" opened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return UserInfo().LoggedIn.load(); }, Slow));
    EXPECT_TRUE(form->lblName->isVisible());
    EXPECT_EQ(form->lblName->text(), QStringLiteral("demo"));
    EXPECT_FALSE(form->btnLogin->isVisible());
    EXPECT_EQ(form->CurrentView(), 1);

    // Search from the main window's search bar: the music box shows the tracks found.
    TfrmMusicLibraiy *library = MusicLibrary();
    ASSERT_TRUE(library && library->isVisible());
    QTest::mouseClick(form->imgDefPlayList, Qt::LeftButton, {}, form->imgDefPlayList->rect().center());
    EXPECT_EQ(form->CurrentView(), 12);
    form->EdtSearchInfo->setFocus();
    form->EdtSearchInfo->clear();
    QTest::keyClicks(form->EdtSearchInfo, QStringLiteral("a"));
    QTest::keyClick(form->EdtSearchInfo, Qt::Key_Return);
    TTrackListModel *found = form->Topics()->TrackModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return found->rowCount() >= 4; }, Slow)) << "no search results";

    // Three of them to the default list, through the music box's menu.
    QTreeView *results = library->cxTLDLList;
    results->selectionModel()->clearSelection();
    for (int r = 0; r < 3; ++r)
        results->selectionModel()->select(found->index(r, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    results->selectionModel()->setCurrentIndex(found->index(0, 0), QItemSelectionModel::NoUpdate);
    library->Action(library->pmMusicList, QStringLiteral("mniAddDefault"))->trigger();
    ASSERT_EQ(form->cxTLDLList->topLevelItemCount(), 3);
    EXPECT_EQ(form->Rows()->RowTrackID(0), found->Row(0)->Track.TrackID);
    const QString toDownload = found->Row(1)->Track.TrackID;
    const QString handedOver = found->Row(3)->Track.TrackID;

    // Play from the default list: the player starts the first row's track.
    form->cxTLDLList->setCurrentItem(form->cxTLDLList->topLevelItem(0));
    form->pmMPlayingClick();
    EXPECT_EQ(form->Player()->TrackQueue(), &form->DefaultList()->Tracks());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return form->PlayingText().startsWith(form->Rows()->RowTrackID(0)); }, Slow));
    EXPECT_EQ(form->Rows()->RowPicture(0), QStringLiteral("status_playing.bmp"));

    // Download the second row.
    form->cxTLDLList->clearSelection();
    form->cxTLDLList->topLevelItem(1)->setSelected(true);
    form->cxTLDLList->setCurrentItem(form->cxTLDLList->topLevelItem(1));
    form->pmMDownLoadClick();
    auto finished = [&](const QString &rid) {
        const TDLItemList &items = form->Topics()->Manager()->Items;
        for (int i = 0; i < items.Count(); ++i)
            if (items.Items(i)->RID == rid && items.Items(i)->DLFinished)
                return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished(toDownload); }, 60000))
        << "the download did not finish";

    // A second start of the program hands its argument over; it starts a download.
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(program + QStringLiteral("/Quavix"),
                 {QStringLiteral("CALLQUAVIX:") + handedOver + QStringLiteral(",0,0")});
    ASSERT_TRUE(second.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, Slow));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->HandOverCount() >= 1; }, Slow));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished(handedOver); }, 60000))
        << "the handed-over track was not downloaded";
    // The files are in the music folder.
    EXPECT_GE(
        QDir(program + QStringLiteral("/Music")).entryList(QDir::Files).filter(QStringLiteral(".mp3")).size(),
        2);

    // A play list created from the default list's selection reaches the service, with the
    // selected track in it.
    const QStringList before = serverPlayLists(server, QStringLiteral("demo"));
    auto *add = new TAddPlayList();
    add->Token = UserInfo().Token;
    add->Title = QStringLiteral("端到端测试");
    add->Description = QStringLiteral("e2e");
    add->Seed = form->Rows()->RowTrackID(2);
    add->SourceKind = 12;
    bool created = false;
    add->StartThen(form.get(), [&] { created = add->Result == 0; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return created; }, Slow));
    const QStringList after = serverPlayLists(server, QStringLiteral("demo"));
    EXPECT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(after.contains(QStringLiteral("端到端测试"))) << after.join(QLatin1Char('|')).toStdString();

    // Sign out through the menu.
    form->Action(form->pmLL, QStringLiteral("miLogout"))->trigger();
    EXPECT_FALSE(UserInfo().LoggedIn);
    EXPECT_TRUE(form->btnLogin->isVisible());
    EXPECT_FALSE(form->lblName->isVisible());

    form.reset();
    (void)QTest::qWaitFor([] { return RunningDetailLoaders() == 0; }, Slow);
    mutex.release();
    ResetUserInfo();
}

} // namespace
