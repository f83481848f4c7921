// The music library window driven with mouse and keys on the offscreen platform, against
// the reference catalogue service.
#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/app/uMessages.h"
#include "client/download/DownloadManagerService.h"
#include "client/download/uDownLoadItem.h"
#include "client/p2p/LocalResourceService.h"
#include "client/ui/skin/uEffectImage.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uActorMusic.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/uListModels.h"
#include "client/ui/ufrmMusicLibraiy.h"
#include "client/webapi/uUserInfo.h"
#include "tests/support/MessageRecorder.h"
#include "tests/ui/UiFixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace quavix::test;

namespace {

constexpr int Slow = 20000;

class MusicLibrary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig->ok()) << rig->error().toStdString(); }

    void showWindow()
    {
        form()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form()));
    }
    TfrmMusicLibraiy *form() { return rig->form.get(); }
    TMusicTopics *topics() { return rig->topics.get(); }
    int panels() { return int(topics()->Panels().size()); }
    int trackRows() { return topics()->TrackModel()->rowCount(); }
    bool waitPanels(int atLeast = 1)
    {
        return QTest::qWaitFor([&] { return panels() >= atLeast; }, Slow);
    }
    bool waitTracks(int atLeast = 1)
    {
        return QTest::qWaitFor([&] { return trackRows() >= atLeast; }, Slow);
    }
    void typeSearch(QLineEdit *edit, const QString &text)
    {
        Click(edit); // a click empties the field
        TypeText(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // Starts a track search from the start page.
    void searchFromStartPage(const QString &text)
    {
        Click(form()->LabSearchMusic);
        ASSERT_TRUE(form()->StartPanel && form()->StartPanel->isVisible());
        typeSearch(form()->StartEdit, text);
    }
    QAction *action(QMenu *menu, const char *name) { return form()->Action(menu, QLatin1String(name)); }
    void selectRows(int from, int to)
    {
        QTreeView *list = form()->cxTLDLList;
        list->setCurrentIndex(list->model()->index(from, 1));
        for (int r = from; r <= to; ++r)
            list->selectionModel()->select(list->model()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QString stateText(int row)
    {
        return topics()->DownloadModel()->index(row, cxc_DLState).data().toString();
    }
    QPoint rowPoint(int row)
    {
        QTreeView *list = form()->cxTLDLList;
        return list->visualRect(list->model()->index(row, cxc_FileName)).center();
    }
    // Rows picked with the mouse: a click on the first, shift-clicks on the others.
    void clickRows(int from, int to)
    {
        QWidget *viewport = form()->cxTLDLList->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, rowPoint(from));
        if (to != from)
            QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, rowPoint(to));
    }
    // A right click at a point of a control, given to the window as the system gives it,
    // so that the window turns it into a context menu request.
    void rightClick(QWidget *w, QPoint at)
    {
        QTest::mouseClick(form()->windowHandle(), Qt::RightButton, {}, w->mapTo(form(), at));
    }
    // A right click on a row opens the list's menu; the command is clicked in it. False
    // when the menu did not open or the command was not offered.
    bool listCommand(int row, QMenu *menu, const char *name)
    {
        rightClick(form()->cxTLDLList->viewport(), rowPoint(row));
        if (!QTest::qWaitFor([&] { return menu->isVisible(); }, Slow))
            return false;
        QAction *a = action(menu, name);
        if (!a->isVisible() || !a->isEnabled()) {
            menu->hide();
            return false;
        }
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        return QTest::qWaitFor([&] { return !menu->isVisible(); }, Slow);
    }
    // Whether the list's menu offers a command at a row.
    bool offers(int row, QMenu *menu, const char *name)
    {
        rightClick(form()->cxTLDLList->viewport(), rowPoint(row));
        if (!QTest::qWaitFor([&] { return menu->isVisible(); }, Slow))
            return false;
        const bool on = action(menu, name)->isVisible();
        menu->hide();
        return on;
    }

    std::unique_ptr<MusicLibraryRig> rig = std::make_unique<MusicLibraryRig>(true);
};

TEST_F(MusicLibrary, BrowsesTopicsChartsAndArtists)
{
    showWindow();
    // Showing ends on the catalogue tab with the topics.
    ASSERT_TRUE(waitPanels()) << "no topic panels";
    EXPECT_TRUE(form()->PnlTop->isVisible());
    EXPECT_EQ(topics()->View, 3);
    const int topicCount = int(UserInfo().Topics.LockedCount());
    EXPECT_EQ(panels(), topicCount);
    TAlbumPanel *first = topics()->Panels().first();
    EXPECT_FALSE(first->FullTitle.isEmpty());
    EXPECT_TRUE(first->Subtitle.startsWith(QStringLiteral("创建时间：")));
    // Covers arrive through the picture loader and replace the default one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->PictureLocation.startsWith(TempFolder()); }, Slow));

    Click(form()->labHotSongs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return topics()->View == 5 && panels() == 4; }, Slow));
    for (TAlbumPanel *p : topics()->Panels())
        EXPECT_EQ(p->Subtitle, QStringLiteral("有300首歌曲"));
    EXPECT_EQ(form()->ImgLyrano->ImageState(), eisUnSelect);
    EXPECT_EQ(form()->imgHotSongs->ImageState(), eisNormal);

    // The artist page: the demo portraits, and a click on one searches for the artist.
    Click(form()->labHotAlbumn);
    TActorMusic *artists = topics()->ArtistPanel();
    ASSERT_TRUE(artists->isVisible());
    EXPECT_FALSE(form()->scrlbxView->isVisible());
    ASSERT_FALSE(artists->Portraits().isEmpty());
    EXPECT_LE(artists->Portraits().size(), TActorMusic::MaxPortraits);
    TSkinImage *portrait = artists->Portraits().first();
    const QString name = portrait->toolTip();
    Click(portrait);
    EXPECT_EQ(artists->SelectedArtist, name);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form()->EdtSearchInfo->text() == name; }, Slow));
    EXPECT_FALSE(artists->isVisible());
    ASSERT_TRUE(waitTracks());
    EXPECT_EQ(topics()->View, 8);
    EXPECT_TRUE(form()->cxTLDLList->isVisible());
}

TEST_F(MusicLibrary, OpensAPanelsTracksAndGoesBack)
{
    showWindow();
    ASSERT_TRUE(waitPanels());
    TAlbumPanel *panel = topics()->Panels().first();
    DoubleClick(panel, QPoint(120, 20));
    ASSERT_TRUE(waitTracks());
    EXPECT_TRUE(form()->cxTLDLList->isVisible());
    EXPECT_FALSE(form()->scrlbxView->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form()->BtnChange->isVisible(); }, Slow));
    auto *topic = static_cast<TTopic *>(panel->Data);
    EXPECT_EQ(trackRows(), topic->Tracks.LockedCount());
    const QModelIndex title = topics()->TrackModel()->index(0, cxc_FileName);
    const TTrack *t = topic->Tracks.Snapshot().front();
    EXPECT_EQ(title.data().toString(), t->TrackName + QStringLiteral(" - ") + t->ArtistNameList);
    EXPECT_EQ(topics()->TrackModel()->index(0, cxc_SPar).data(StatusPictureRole).toString(),
              QStringLiteral("status_online.bmp"));

    Click(form()->BtnChange);
    EXPECT_FALSE(form()->cxTLDLList->isVisible());
    EXPECT_TRUE(form()->scrlbxView->isVisible());
    EXPECT_FALSE(form()->BtnChange->isVisible());

    // A chart's tracks are loaded when its panel is opened.
    Click(form()->labHotSongs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return topics()->View == 5 && panels() == 4; }, Slow));
    DoubleClick(topics()->Panels().at(2), QPoint(120, 20));
    EXPECT_TRUE(waitTracks());
}

TEST_F(MusicLibrary, SearchesTracksAlbumsAndArtistsWithPagingAndShowMore)
{
    // Enough tracks for paging: the demo catalogue gets 120 more whose names match "a".
    rig->server.stop();
    ASSERT_EQ(QProcess::execute(QStringLiteral(QUAVIX_CATALOGUE_EXE),
                                {QStringLiteral("--data"), rig->server.dataDir(),
                                 QStringLiteral("--seed-tracks"), QStringLiteral("120:Lane Echo")}),
              0);
    ASSERT_TRUE(rig->server.restart());
    ClientConfig().System.url = QString::fromStdString(rig->server.baseUrl());
    showWindow();
    ASSERT_TRUE(waitPanels());
    // An empty start page asks for a keyword and searches nothing.
    Click(form()->LabSearchMusic);
    ASSERT_TRUE(form()->StartPanel && form()->StartPanel->isVisible());
    Click(form()->StartEdit);
    QTest::keyClick(form()->StartEdit, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rig->hand.texts.contains(QStringLiteral("请输入关键字进行搜索.")); }, Slow));

    typeSearch(form()->StartEdit, QStringLiteral("a"));
    ASSERT_TRUE(waitTracks()) << "no tracks for the search";
    EXPECT_TRUE(form()->PnlSearchMusic->isVisible());
    EXPECT_TRUE(form()->PnlShowMore->isVisible());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return form()->BtnTrack->text().startsWith(QStringLiteral("歌曲(")); }, Slow));
    const int total = UserInfo().SearchResults.State.TrackTotal;
    const int firstPage = trackRows();
    EXPECT_EQ(firstPage, std::min(total, 50));

    ASSERT_GT(total, 70);
    {
        // The next page grows by 20 (the empty paging entries of each answer are dropped).
        QSignalSpy shown(topics(), &TMusicTopics::ContentShown);
        Click(form()->BtnShowMore);
        ASSERT_TRUE(shown.wait(Slow));
        EXPECT_EQ(SearchPageSize(), 70);
        EXPECT_GT(trackRows(), firstPage);
    }

    // Albums and artists show panels; show-more in artists grows the page by 20, in albums
    // it goes back to 50.
    Click(form()->BtnAlbumn);
    ASSERT_TRUE(QTest::qWaitFor([&] { return topics()->View == 9 && panels() > 0; }, Slow));
    EXPECT_TRUE(form()->scrlbxView->isVisible());
    EXPECT_TRUE(form()->BtnAlbumn->text().startsWith(QStringLiteral("专辑(")));
    Click(form()->BtnShowMore);
    EXPECT_EQ(SearchPageSize(), 50);
    Click(form()->BtnPlayer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return topics()->View == 10 && panels() > 0; }, Slow));
    EXPECT_TRUE(form()->BtnPlayer->text().startsWith(QStringLiteral("歌手(")));
    // An artist hit opens the artist's tracks.
    DoubleClick(topics()->Panels().first(), QPoint(120, 20));
    EXPECT_TRUE(waitTracks());
    Click(form()->BtnChange);
    const int before = SearchPageSize();
    Click(form()->BtnShowMore);
    EXPECT_EQ(SearchPageSize(), before + 20);
}

// A track search says in the list why it shows no tracks, tells the main window of "no
// data" only when nothing matched, and offers "显示更多" only while there is more.
TEST_F(MusicLibrary, ASearchWithoutTracksSaysWhyInTheList)
{
    MessageRecorder mainWindow;
    MainWindowHandle = &mainWindow;
    struct Reset {
        ~Reset() { MainWindowHandle = nullptr; }
    } reset;
    showWindow();
    ASSERT_TRUE(waitPanels());
    const auto note = [&]() -> QString {
        auto *label = form()->cxTLDLList->viewport()->findChild<QLabel *>(QStringLiteral("searchNote"));
        return label && label->isVisible() ? label->text() : QString();
    };
    struct Case {
        const char *what;
        QString keyword;
        bool stopService;
        QString note; // empty: tracks are shown
        bool noDataHint;
    };
    const Case cases[] = {
        {"hits", QStringLiteral("a"), false, {}, false},
        {"no hits", QStringLiteral("zqxjzqxj"), false, QStringLiteral("没有找到相关的歌曲"), true},
        {"service stopped", QStringLiteral("a"), true, QStringLiteral("无法连接到服务器，请检查网络连接"),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stopService)
            rig->server.stop();
        mainWindow.messages.clear();
        QSignalSpy shown(topics(), &TMusicTopics::ContentShown);
        if (form()->StartPanel && form()->StartPanel->isVisible()) {
            searchFromStartPage(c.keyword);
        } else {
            typeSearch(form()->EdtSearchInfo, c.keyword);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() > 0 && topics()->View == 8; }, Slow));
        QCoreApplication::processEvents();
        EXPECT_EQ(note(), c.note);
        EXPECT_EQ(trackRows() == 0, !c.note.isEmpty()) << trackRows();
        EXPECT_EQ(!mainWindow.of(UM_NOSEARCHDATA).isEmpty(), c.noDataHint);
        const bool more = trackRows() > 0 && trackRows() < UserInfo().SearchResults.State.TrackTotal;
        EXPECT_EQ(form()->PnlShowMore->isVisible(), more);
    }
}

TEST_F(MusicLibrary, KeywordsThatNeedCareSearchWithoutHarm)
{
    showWindow();
    ASSERT_TRUE(waitPanels());
    searchFromStartPage(QStringLiteral("的"));
    ASSERT_TRUE(waitTracks());
    const QString keywords[] = {QStringLiteral("\"quoted\" 'x'"), QStringLiteral("100%"),
                                QStringLiteral("a&per_page=1"),   QStringLiteral("#1"),
                                QStringLiteral("张喆"),           QString(10000, QLatin1Char('x'))};
    for (const QString &k : keywords) {
        QSignalSpy shown(topics(), &TMusicTopics::ContentShown);
        form()->EdtSearchInfo->setText(k);
        Click(form()->BtnSearch);
        ASSERT_TRUE(shown.wait(Slow)) << k.left(20).toStdString();
        EXPECT_EQ(topics()->View, 8);
        EXPECT_FALSE(form()->imgLoad->isVisible());
    }
    // Blanks only in the search bar: the window asks for a keyword.
    form()->EdtSearchInfo->setText(QStringLiteral("   "));
    Click(form()->BtnSearch);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return rig->hand.texts.contains(QStringLiteral("请输入关键字进行搜索！")); }, Slow));
}

TEST_F(MusicLibrary, ASearchWhileTopicsLoadShowsOnlyTheSearch)
{
    ASSERT_TRUE(rig->server.setFault("Lyrano.Topic.GetTopicForPaging", "delay", 1500, 1));
    showWindow();
    TShowInfoThread *topicLoader = topics()->Loaders().Running(3);
    ASSERT_NE(topicLoader, nullptr);
    searchFromStartPage(QStringLiteral("的"));
    EXPECT_TRUE(topicLoader->Gate().IsPaused());
    ASSERT_TRUE(waitTracks());
    // The topic answer arrives meanwhile; the held loader publishes nothing and builds nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return topicLoader->Gate().IsHolding(); }, Slow));
    EXPECT_EQ(UserInfo().Topics.LockedCount(), 0);
    EXPECT_EQ(panels(), 0);
    EXPECT_EQ(topics()->View, 8);
    EXPECT_TRUE(form()->cxTLDLList->isVisible());
    const std::vector<TTrack *> page = UserInfo().SearchResults.PageTracks.Snapshot();
    ASSERT_EQ(trackRows(), int(page.size()));
    for (int r = 0; r < trackRows(); ++r)
        EXPECT_EQ(topics()->TrackModel()->Row(r)->Track.TrackID, page[size_t(r)]->TrackID);

    // Back on the topics the held loader goes on and its panels come.
    Click(form()->labLyrano);
    EXPECT_TRUE(waitPanels());
    EXPECT_FALSE(form()->cxTLDLList->isVisible());
}

TEST_F(MusicLibrary, ServerFaultsWhileClickingThroughTheTabsEndInAMessageOrAnEmptyGrid)
{
    ASSERT_TRUE(rig->server.setFault("Lyrano.Topic.GetTopicForPaging", "http500"));
    ASSERT_TRUE(rig->server.setFault("Lyrano.Album.GetHotAlbum", "malformed"));
    showWindow();
    for (int i = 0; i < 3; ++i) {
        Click(form()->labHotSongs);
        Click(form()->labLyrano);
    }
    Click(form()->labHotSongs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return topics()->View == 5 && panels() == 4; }, Slow));
    Click(form()->labLyrano);
    EXPECT_TRUE(QTest::qWaitFor([&] { return topics()->Loaders().Running(3) == nullptr; }, Slow));
    QTest::qWait(50);
    EXPECT_EQ(panels(), 0);
    EXPECT_FALSE(form()->imgLoad->isVisible());
    // Topics answered with an error code get the message; a dead answer an empty grid.
    ASSERT_TRUE(rig->server.reset());
    ASSERT_TRUE(rig->server.setFault("Lyrano.Topic.GetTopicForPaging", "error", 9));
    Click(form()->labHotSongs);
    Click(form()->labLyrano);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QString &t : rig->hand.texts)
                if (t.startsWith(QStringLiteral("加载时错误： ")))
                    return true;
            return false;
        },
        Slow))
        << rig->hand.texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(MusicLibrary, DownloadsGoFromWaitingThroughDownloadingToFinished)
{
    // The track details come late, so the rows arrive in the shown download list waiting;
    // the files come in slowly enough to be seen downloading.
    ASSERT_TRUE(rig->server.setFault("Lyrano.Track.GetTrack", "delay", 1500, 3));
    ASSERT_TRUE(rig->server.setFault("file", "trickle", 4));
    showWindow();
    ASSERT_TRUE(waitPanels());
    DoubleClick(topics()->Panels().first(), QPoint(120, 20));
    ASSERT_TRUE(waitTracks(3));

    // Every state text a row shows on the way.
    QMap<QString, QStringList> seen;
    QObject::connect(topics()->DownloadModel(), &QAbstractItemModel::dataChanged, form(),
                     [&](const QModelIndex &from) {
                         TDownloadRow *row = topics()->DownloadModel()->Row(from.row());
                         if (!row || row->StateText.isEmpty())
                             return;
                         QStringList &s = seen[row->Item->RID];
                         if (s.isEmpty() || s.last() != row->StateText)
                             s << row->StateText;
                     });
    clickRows(0, 2);
    ASSERT_TRUE(listCommand(1, form()->pmMusicList, "mniDownload"));
    EXPECT_TRUE(rig->hints.contains(QStringLiteral("下载音乐")));
    Click(form()->BtnDownManager);
    EXPECT_FALSE(form()->PnlTop->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return topics()->DownloadModel()->rowCount() == 3; }, Slow));
    EXPECT_TRUE(form()->cxTLDLList->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateText(0).endsWith(QStringLiteral("b/s")); }, Slow))
        << stateText(0).toStdString();

    // Pause the first, then let it go on; the others finish meanwhile.
    TDLItem *item = topics()->DownloadModel()->Row(0)->Item;
    const QString rid = item->RID;
    clickRows(0, 0);
    EXPECT_FALSE(offers(0, form()->pmDownload, "mniContinue"));
    ASSERT_TRUE(listCommand(0, form()->pmDownload, "mniStop"));
    EXPECT_EQ(stateText(0), QStringLiteral("暂停下载"));
    EXPECT_EQ(item->RunState(), 1);
    EXPECT_FALSE(offers(0, form()->pmDownload, "mniStop"));
    ASSERT_TRUE(rig->server.reset());
    ASSERT_TRUE(listCommand(0, form()->pmDownload, "mniContinue"));
    const auto allFinished = [&] {
        for (int r = 0; r < topics()->DownloadModel()->rowCount(); ++r)
            if (stateText(r) != QStringLiteral("下载完成"))
                return false;
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(allFinished, 60000))
        << stateText(0).toStdString() << " " << stateText(1).toStdString() << " "
        << stateText(2).toStdString();
    ASSERT_EQ(seen.size(), 3);
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        // Waiting, then speed texts while downloading, then finished.
        const QStringList &s = it.value();
        const QString all = s.join(QLatin1Char('|'));
        EXPECT_EQ(s.first(), QStringLiteral("等待下载")) << all.toStdString();
        EXPECT_EQ(s.last(), QStringLiteral("下载完成")) << all.toStdString();
        bool speed = false;
        for (const QString &t : s)
            speed = speed || t.endsWith(QStringLiteral("b/s"));
        EXPECT_TRUE(speed) << it.key().toStdString() << ": " << all.toStdString();
    }
    EXPECT_TRUE(seen[rid].contains(QStringLiteral("暂停下载")));

    // "打开所在文件夹" with no file manager to take the folder says so; with one it is quiet.
    {
        const QString opener = QDir(AppFolder()).filePath(QStringLiteral("opener.sh"));
        auto openerEnds = [&](int code) {
            QFile f(opener);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\nexit " + QByteArray::number(code) + "\n");
            f.close();
            QFile::setPermissions(opener,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        };
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        qputenv("QUAVIX_URL_OPENER", opener.toUtf8());
        auto noManager = [&] {
            for (const QString &h : rig->hints)
                if (h.startsWith(QStringLiteral("没有文件管理器响应")))
                    return true;
            return false;
        };
        openerEnds(3);
        clickRows(0, 0);
        ASSERT_TRUE(listCommand(0, form()->pmDownload, "mniOpenFolder"));
        EXPECT_TRUE(QTest::qWaitFor(noManager, Slow)) << rig->hints.join(QLatin1Char('|')).toStdString();
        rig->hints.clear();
        openerEnds(0);
        ASSERT_TRUE(listCommand(0, form()->pmDownload, "mniOpenFolder"));
        EXPECT_FALSE(QTest::qWaitFor(noManager, 1500)) << rig->hints.join(QLatin1Char('|')).toStdString();
        qunsetenv("QUAVIX_URL_OPENER");
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    }
    EXPECT_EQ(topics()->DownloadModel()->index(0, cxc_SPar).data(StatusPictureRole).toString(),
              QStringLiteral("status_downloaded.bmp"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return topics()->CheckDownloads(); }, Slow));

    // Back in the topic, the tracks now on disk show so.
    Click(form()->BtnMusicBase);
    ASSERT_TRUE(waitPanels());
    DoubleClick(topics()->Panels().first(), QPoint(120, 20));
    ASSERT_TRUE(waitTracks(4));
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(topics()->TrackModel()->index(r, cxc_SPar).data(StatusPictureRole).toString(),
                  r < 3 ? QStringLiteral("status_downloaded.bmp") : QStringLiteral("status_online.bmp"))
            << r;
    Click(form()->BtnDownManager);
    ASSERT_EQ(topics()->DownloadModel()->rowCount(), 3);

    // Re-download of a finished row fetches it again under the same RID, from waiting on.
    const QString audio = topics()->DownloadModel()->Row(0)->Item->Path;
    ASSERT_TRUE(QFile::exists(audio));
    seen.clear();
    clickRows(0, 0);
    ASSERT_TRUE(listCommand(0, form()->pmDownload, "mniReDownload"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            TDownloadRow *last = topics()->DownloadModel()->Row(2);
            return last && last->Item->RID == rid && last->StateText == QStringLiteral("下载完成");
        },
        60000));
    EXPECT_TRUE(QFile::exists(audio));
    EXPECT_EQ(seen[rid].first(), QStringLiteral("等待下载"))
        << seen[rid].join(QLatin1Char('|')).toStdString();

    // Delete without the box: the row goes, the file stays; with it, the file goes too.
    auto *model = topics()->DownloadModel();
    const QString keptFile = model->Row(0)->Item->Path;
    clickRows(0, 0);
    rig->hand.tickCheckBox = false;
    ASSERT_TRUE(listCommand(0, form()->pmDownload, "mniDeleteTasks"));
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_TRUE(QFile::exists(keptFile));
    EXPECT_TRUE(rig->hand.texts.contains(QStringLiteral("是否删除这首歌？")));
    const QString goneFile = model->Row(0)->Item->Path;
    clickRows(0, 0);
    rig->hand.tickCheckBox = true;
    ASSERT_TRUE(listCommand(0, form()->pmDownload, "mniDeleteTasks"));
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_FALSE(QFile::exists(goneFile));
    // Cancelling keeps the row.
    clickRows(0, 0);
    rig->hand.cancel = true;
    ASSERT_TRUE(listCommand(0, form()->pmDownload, "mniDeleteTasks"));
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(topics()->Manager()->Items.Count(), 1);
    // The list file holds what is left.
    QFile list(DownLoadListPath());
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll().count("<rool "), 1);
}

TEST_F(MusicLibrary, ADownloadWaitingForTheServiceSaysSoAndTakesItsNameWhenItComesBack)
{
    showWindow();
    ASSERT_TRUE(waitPanels());
    DoubleClick(topics()->Panels().first(), QPoint(120, 20));
    ASSERT_TRUE(waitTracks(1));
    QMap<QString, QString> names; // the names the catalogue gives the tracks shown
    for (int r = 0; r < trackRows(); ++r)
        names[topics()->TrackModel()->Row(r)->Track.TrackID] =
            topics()->TrackModel()->Row(r)->Track.TrackName;

    // The service goes away before the download asks for the track's details.
    rig->server.stop();
    clickRows(0, 0);
    ASSERT_TRUE(listCommand(1, form()->pmMusicList, "mniDownload"));
    Click(form()->BtnDownManager);
    ASSERT_TRUE(QTest::qWaitFor([&] { return topics()->DownloadModel()->rowCount() == 1; }, Slow));
    const auto title = [&] { return topics()->DownloadModel()->index(0, cxc_FileName).data().toString(); };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return stateText(0) == QStringLiteral("无法连接服务器，稍后重试"); }, Slow))
        << stateText(0).toStdString();
    EXPECT_EQ(title(), QStringLiteral("未知 - 未知"));

    // Back on the address the client knows: the waiting download goes through and its row
    // names the track.
    ASSERT_TRUE(rig->server.startAgain()) << rig->server.errorText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateText(0) == QStringLiteral("下载完成"); }, 60000))
        << stateText(0).toStdString();
    const TDLItem *item = topics()->DownloadModel()->Row(0)->Item;
    ASSERT_TRUE(names.contains(item->RID));
    EXPECT_EQ(title(), QString(names[item->RID] + QStringLiteral(" - ") + item->Artist));
    EXPECT_FALSE(title().contains(QStringLiteral("未知"))) << title().toStdString();
}

TEST_F(MusicLibrary, DownloadsLeftUnfinishedGoOnAfterAStart)
{
    showWindow();
    ASSERT_TRUE(waitPanels());
    DoubleClick(topics()->Panels().first(), QPoint(120, 20));
    ASSERT_TRUE(waitTracks(2));
    const QStringList rids{topics()->TrackModel()->Row(0)->Track.TrackID,
                           topics()->TrackModel()->Row(1)->Track.TrackID};

    // The last run ended with two tracks in the list, neither through.
    rig->form.reset();
    rig->topics.reset();
    {
        TMusicTopics lastRun(rig->local.get());
        for (const QString &rid : rids) {
            auto *item = new TDLItem;
            item->RID = rid;
            lastRun.Manager()->Items.Add(item);
        }
        ASSERT_TRUE(lastRun.Manager()->SaveList());
    } // the run ends, its list is kept

    // The next start: the music box is built but never shown, and nobody asks for anything.
    rig->topics = std::make_unique<TMusicTopics>(rig->local.get());
    rig->form = std::make_unique<TfrmMusicLibraiy>(rig->topics.get());
    ASSERT_EQ(topics()->Manager()->Items.Count(), 2);
    const auto finished = [&] {
        for (int i = 0; i < topics()->Manager()->Items.Count(); ++i)
            if (!topics()->Manager()->Items[i]->DLFinished)
                return false;
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(finished, 12000));
    for (const QString &rid : rids)
        EXPECT_FALSE(rig->local->FindLocalPath(rid).isEmpty()) << rid.toStdString();
}

TEST_F(MusicLibrary, APortraitAndAnArtistHitShowThatArtistsTracks)
{
    showWindow();
    ASSERT_TRUE(waitPanels());
    // A portrait searches the tracks for the artist's name.
    Click(form()->labHotAlbumn);
    TActorMusic *artists = topics()->ArtistPanel();
    ASSERT_FALSE(artists->Portraits().isEmpty());
    const QString name = artists->Portraits().first()->toolTip();
    ASSERT_FALSE(name.isEmpty());
    Click(artists->Portraits().first());
    ASSERT_TRUE(waitTracks());
    EXPECT_EQ(form()->EdtSearchInfo->text(), name);
    EXPECT_TRUE(form()->PnlSearchMusic->isVisible());
    EXPECT_EQ(form()->ImgSearchMusic->ImageState(), eisNormal);
    int byArtist = 0;
    for (int r = 0; r < trackRows(); ++r) {
        const TTrack &t = topics()->TrackModel()->Row(r)->Track;
        EXPECT_TRUE(t.ArtistNameList.contains(name) || t.TrackName.contains(name) ||
                    t.AlbumName.contains(name))
            << t.TrackName.toStdString();
        byArtist += t.ArtistNameList.contains(name) ? 1 : 0;
    }
    EXPECT_GT(byArtist, 0);

    // The same name among the artist hits: its panel opens exactly that artist's tracks.
    Click(form()->BtnPlayer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return topics()->View == 10 && panels() > 0; }, Slow));
    TAlbumPanel *hitPanel = nullptr;
    for (TAlbumPanel *p : topics()->Panels())
        if (p->FullTitle == name)
            hitPanel = p;
    ASSERT_NE(hitPanel, nullptr) << name.toStdString();
    const auto *hit = static_cast<TSearchMusic *>(hitPanel->Data);
    QSignalSpy shown(topics(), &TMusicTopics::TracksShown);
    DoubleClick(hitPanel, QPoint(120, 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty() && shown.last().at(0).toInt() > 0; }, Slow));
    EXPECT_TRUE(form()->cxTLDLList->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return form()->BtnChange->isVisible(); }, Slow));
    ASSERT_GT(trackRows(), 0);
    for (int r = 0; r < trackRows(); ++r) {
        const TTrack &t = topics()->TrackModel()->Row(r)->Track;
        EXPECT_TRUE(
            t.ArtistIDList.split(QRegularExpression(QStringLiteral("[^0-9]+"))).contains(hit->ArtistID))
            << t.ArtistIDList.toStdString() << " / " << hit->ArtistID.toStdString();
    }
}

TEST_F(MusicLibrary, RightPressesReachNoControlButMenusStillOpen)
{
    showWindow();
    ASSERT_TRUE(waitPanels());
    // Records the presses a control is given.
    struct Presses : QObject {
        int count = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            count += e->type() == QEvent::MouseButtonPress ? 1 : 0;
            return false;
        }
    } presses;
    TAlbumPanel *panel = topics()->Panels().first();
    // Points of the window over a panel, a sub-tab label, a tab, the close button and the
    // empty part of the panel box; each press is watched on the control found there.
    const QPoint points[] = {
        panel->mapTo(form(), QPoint(120, 20)), form()->labHotSongs->mapTo(form(), QPoint(5, 5)),
        form()->BtnDownManager->mapTo(form(), QPoint(5, 15)), form()->imgClose->mapTo(form(), QPoint(5, 5)),
        form()->scrlbxView->mapTo(form(), QPoint(20, form()->scrlbxView->height() - 5))};
    for (const QPoint &at : points) {
        QWidget *w = form()->childAt(at);
        ASSERT_NE(w, nullptr);
        w->installEventFilter(&presses);
        QTest::mouseClick(form()->windowHandle(), Qt::RightButton, {}, at);
        form()->pmAlb->hide();
        w->removeEventFilter(&presses);
        EXPECT_EQ(presses.count, 0) << w->metaObject()->className() << " " << qPrintable(w->objectName());
    }
    EXPECT_EQ(topics()->View, 3);
    EXPECT_TRUE(form()->isVisible());
    // A left press still gets there, and a right click still opens the panel's menu.
    QWidget *onPanel = form()->childAt(points[0]);
    onPanel->installEventFilter(&presses);
    QTest::mouseClick(form()->windowHandle(), Qt::LeftButton, {}, points[0]);
    onPanel->removeEventFilter(&presses);
    EXPECT_EQ(presses.count, 1);
    EXPECT_EQ(panel->Tag(), 1);
    rightClick(panel, QPoint(120, 20));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form()->pmAlb->isVisible(); }, Slow));
    form()->pmAlb->hide();

    // In a track list a right click opens the list's menu over the picked rows.
    DoubleClick(panel, QPoint(120, 20));
    ASSERT_TRUE(waitTracks(3));
    clickRows(0, 2);
    EXPECT_TRUE(offers(1, form()->pmMusicList, "mniDownload"));
    EXPECT_EQ(form()->cxTLDLList->selectionModel()->selectedRows().size(), 3);
}

TEST_F(MusicLibrary, MoreThanAHundredTracksAreRefusedAtOnce)
{
    showWindow();
    ASSERT_TRUE(waitPanels());
    std::vector<std::unique_ptr<TTrack>> owned;
    std::vector<TTrack *> tracks;
    for (int i = 0; i < 101; ++i) {
        owned.push_back(std::make_unique<TTrack>());
        owned.back()->TrackID = QString::number(900000 + i);
        owned.back()->TrackName = QStringLiteral("t%1").arg(i);
        tracks.push_back(owned.back().get());
    }
    form()->cxTLDLList->show();
    topics()->ShowTracks(tracks);
    selectRows(0, 100);
    topics()->DownloadSelected(2);
    EXPECT_TRUE(rig->hand.texts.contains(QStringLiteral("一次性下载歌曲数目不能超过100首.")));
    EXPECT_FALSE(topics()->Holds(QStringLiteral("900000")));
    form()->cxTLDLList->selectionModel()->select(form()->cxTLDLList->model()->index(100, 0),
                                                 QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    topics()->DownloadSelected(2);
    EXPECT_TRUE(topics()->Holds(QStringLiteral("900000")));
    EXPECT_TRUE(topics()->Holds(QStringLiteral("900099")));
    EXPECT_FALSE(topics()->Holds(QStringLiteral("900100")));
}

TEST_F(MusicLibrary, DocksBesideTheMainWindowAndFollowsIt)
{
    QWidget mainWindow;
    CreateMusicLibrary(&mainWindow, topics());
    // Without a main window of its own the rig's form is the one; dock it by the rule.
    TfrmMusicLibraiy *f = ::MusicLibrary();
    ASSERT_NE(f, nullptr);
    const int screen = DockScreenWidth();
    // The pair just fits the screen beside each other.
    ASSERT_GE(screen, 300 + f->width() + 1);
    const int room = screen - 300 - f->width();
    ShowMusicLibrary(0, 50, 300);
    EXPECT_EQ(f->pos(), QPoint(300, 50));
    FollowMainWindow(1, 60, 300); // moved by one pixel: still attached
    EXPECT_EQ(f->pos(), QPoint(301, 60));
    f->move(f->x() + 3, f->y()); // moved away by three pixels: left where it is
    FollowMainWindow(0, 60, 300);
    EXPECT_EQ(f->pos(), QPoint(304, 60));
    ShowMusicLibrary(screen - 300, 0, 300); // near the right edge it goes to the left
    EXPECT_EQ(f->x(), screen - 300 - f->width());
    // Followed towards the left edge it goes over to the right once the left has no room.
    FollowMainWindow(room, 0, 300);
    EXPECT_EQ(f->x(), room - f->width() >= 0 ? room - f->width() : room + 300);
    FollowMainWindow(0, 0, 300);
    EXPECT_EQ(f->x(), 300);
    // With room on neither side (a main window too wide) it stays on the screen, at its
    // right edge over the main window, and goes back beside it when there is room again.
    FollowMainWindow(0, 0, screen);
    EXPECT_EQ(f->x(), screen - f->width());
    FollowMainWindow(0, 0, 300);
    EXPECT_EQ(f->x(), 300);
    FreeMusicLibrary();
}

} // namespace
