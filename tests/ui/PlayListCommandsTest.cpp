// The track list controller's play-list commands through the music library window,
// checked against what the reference catalogue service then holds.
#include "client/player/uDefaultList.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/uListModels.h"
#include "client/ui/ufrmMusicLibraiy.h"
#include "client/webapi/uUserInfo.h"
#include "tests/ui/UiFixture.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace quavix::test;

namespace {

// Upper limit in milliseconds for waits on the service; a wait ends as soon as its condition
// holds.
constexpr int Slow = 30000;

class PlayListCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig->ok()) << rig->error().toStdString();
        form()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form()));
        // The topic panels arrive some time after the window is shown. The tests take
        // Panels().first(), which is not allowed on an empty list, so none may start before this.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !topics()->Panels().isEmpty(); }, Slow));
        ASSERT_EQ(UserInfo().Login(QStringLiteral("demo"), QStringLiteral("demo123")), 0);
    }
    TfrmMusicLibraiy *form() { return rig->form.get(); }
    TMusicTopics *topics() { return rig->topics.get(); }
    // Opens the first topic's tracks and selects the first `count` rows.
    QStringList openTopicAndSelect(int count)
    {
        TAlbumPanel *panel = topics()->Panels().first();
        topics()->OpenPanelList(panel);
        // The tracks load after the panel is opened, and the rows may only be read once they
        // exist. EXPECT is used because a fatal assertion cannot leave a function that returns a
        // value.
        EXPECT_TRUE(QTest::qWaitFor([&] { return topics()->TrackModel()->rowCount() >= count; }, Slow));
        QTreeView *list = form()->cxTLDLList;
        // The current row is set before the loop, since setting it can replace the selection; the
        // loop then only adds whole rows.
        list->setCurrentIndex(list->model()->index(0, 1));
        QStringList ids;
        for (int r = 0; r < count; ++r) {
            list->selectionModel()->select(list->model()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
            ids << topics()->TrackModel()->Row(r)->Track.TrackID;
        }
        return ids;
    }
    // Loads the list into a fresh object, so the result is what the service holds and not what the
    // client's own copy in UserInfo().PlayLists says.
    static QStringList serverTracks(const QString &id)
    {
        TPlayList list;
        EXPECT_EQ(list.LoadTracks(UserInfo().UserName, id), 0);
        QStringList out;
        for (TTrack *t : list.Snapshot())
            out << t->TrackID;
        return out;
    }
    // The signal may already have come by the time this is called. QSignalSpy::wait() only sees
    // new emissions, so the count is checked first to avoid a pointless timeout.
    bool waitWork(QSignalSpy &spy) { return spy.count() > 0 || spy.wait(Slow); }

    std::unique_ptr<MusicLibraryRig> rig = std::make_unique<MusicLibraryRig>();
};

TEST_F(PlayListCommands, SubmenuListsThePlayListsAndAddsTheSelection)
{
    const QStringList selected = openTopicAndSelect(8);
    QMenu *sub = form()->mniCollectTo;
    // Twice: the items of the last fill are replaced, the two last items stay.
    for (int round = 0; round < 2; ++round) {
        topics()->FillPlayListMenu(sub);
        ASSERT_TRUE(QTest::qWaitFor([&] { return UserInfo().PlayLists.Loaded.load(); }, Slow));
        // The menu holds one item per play list plus the two fixed ones. In the second round
        // Loaded may still be true from the first, so the number of items is checked as well;
        // items left over from the first fill would make it too large.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return sub->actions().size() == UserInfo().PlayLists.Count() + 2; }, Slow));
    }
    const std::vector<TPlayList *> lists = UserInfo().PlayLists.Snapshot();
    ASSERT_GE(lists.size(), 2u);
    // The play lists come first in the menu and in snapshot order, so actions()[1] further down
    // belongs to lists[1].
    for (size_t i = 0; i < lists.size(); ++i)
        EXPECT_EQ(sub->actions()[qsizetype(i)]->text(), lists[i]->PlayListTitle);
    EXPECT_EQ(sub->actions().last()->text(), QStringLiteral("新建歌单"));

    TPlayList *target = lists[1];
    const QString id = target->PlayListID;
    const QStringList before = serverTracks(id);
    const int countBefore = target->PlayListSize.toInt();
    // The spy has to exist before the command is triggered, or a quick answer would be missed.
    QSignalSpy done(topics(), &TMusicTopics::PlayListWorkDone);
    sub->actions()[1]->trigger();
    ASSERT_TRUE(waitWork(done));
    EXPECT_EQ(done.first().first().toInt(), 0);
    // New tracks go to the end in the order of selection, and a track that the list already has is
    // not stored twice.
    QStringList expected = before;
    for (const QString &t : selected)
        if (!expected.contains(t))
            expected << t;
    EXPECT_EQ(serverTracks(id), expected);
    EXPECT_EQ(target->PlayListSize.toInt(), countBefore + 8);
}

TEST_F(PlayListCommands, NewPlayListFromTheSelectionHoldsItsFirstTrack)
{
    const QStringList selected = openTopicAndSelect(3);
    // Takes the place of the question to the user: the title is the return value and the
    // description goes out through the reference.
    topics()->AskPlayListInfo = [](bool isNew, QString &description, const QString &, const QString &) {
        EXPECT_TRUE(isNew);
        description = QStringLiteral("路上听");
        return QStringLiteral("通勤 mix");
    };
    QSignalSpy done(topics(), &TMusicTopics::PlayListWorkDone);
    form()->mniCollectTo->actions().last()->trigger();
    ASSERT_TRUE(waitWork(done));
    ASSERT_EQ(done.first().first().toInt(), 0);
    // A new play list is put at the front of the client's lists.
    TPlayList *made = UserInfo().PlayLists.Snapshot().front();
    EXPECT_EQ(made->PlayListTitle, QStringLiteral("通勤 mix"));
    EXPECT_EQ(made->PlayListSize, QStringLiteral("0"));
    // Three rows were selected, but only the first track is expected in the new list.
    EXPECT_EQ(serverTracks(made->PlayListID), QStringList{selected.first()});

    // Cancelled: nothing is asked of the service.
    topics()->AskPlayListInfo = [](bool, QString &description, const QString &, const QString &) {
        // An empty title means that the user cancelled.
        description.clear();
        return QString();
    };
    const int lists = UserInfo().PlayLists.Count();
    form()->mniCollectTo->actions().last()->trigger();
    // Lets queued signals through before the check; the one emission counted below is from the
    // successful creation above.
    QCoreApplication::processEvents();
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(UserInfo().PlayLists.Count(), lists);
}

TEST_F(PlayListCommands, TopicSavedAsPlayList)
{
    TAlbumPanel *panel = topics()->Panels().first();
    // The cast is unchecked. It holds because the window still shows the topics it started with,
    // whose panels carry a TTopic.
    auto *topic = static_cast<TTopic *>(panel->Data);
    QString asked;
    topics()->AskPlayListInfo = [&](bool, QString &, const QString &, const QString &title) {
        asked = title;
        return QStringLiteral("存下的专题");
    };
    QSignalSpy done(topics(), &TMusicTopics::PlayListWorkDone);
    topics()->SavePanelAsPlayList(panel);
    ASSERT_TRUE(waitWork(done));
    ASSERT_EQ(done.first().first().toInt(), 0);
    EXPECT_EQ(asked, topic->Title);
    QStringList ids;
    // This test never opens the topic itself, so its tracks are read only after the work is done.
    for (TTrack *t : topic->Tracks.Snapshot())
        ids << t->TrackID;
    ASSERT_FALSE(ids.isEmpty());
    TPlayList *made = UserInfo().PlayLists.Snapshot().front();
    EXPECT_EQ(made->PlayListTitle, QStringLiteral("存下的专题"));
    EXPECT_EQ(made->PlayListSize, QString::number(ids.size()));
    EXPECT_EQ(serverTracks(made->PlayListID), ids);
}

TEST_F(PlayListCommands, ChartAddedToTheDefaultList)
{
    TDefaultPalyList defaults;
    topics()->DefaultList = &defaults;
    Click(form()->labHotSongs);
    // Both conditions are needed: the view number alone does not show that the four chart panels
    // have replaced the topics.
    ASSERT_TRUE(QTest::qWaitFor([&] { return topics()->View == 5 && topics()->Panels().size() == 4; }, Slow));
    TAlbumPanel *chart = topics()->Panels()[2];
    QSignalSpy done(topics(), &TMusicTopics::PlayListWorkDone);
    topics()->AddPanelToDefault(chart, false, true);
    ASSERT_TRUE(waitWork(done));
    auto *hot = static_cast<THotSongs *>(chart->Data);
    // Checked first, because two lists that were never filled would also have equal counts.
    ASSERT_TRUE(hot->Loaded);
    ASSERT_EQ(defaults.Tracks().Count(), hot->Tracks.Count());
    EXPECT_EQ(defaults.Tracks()[0]->TrackID, hot->Tracks[0]->TrackID);
    EXPECT_TRUE(QFile::exists(DefaultPlayListPath()));
    // The list is local to this test while the controller lives on in the fixture, so the pointer
    // is cleared before the list goes away.
    topics()->DefaultList = nullptr;
}

} // namespace
