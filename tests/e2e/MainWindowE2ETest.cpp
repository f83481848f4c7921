// The client end to end on the offscreen platform: the real main window and music box in a
// program folder of their own against the reference catalogue service, driven through their
// widgets and dialogs the way a user drives them, a real second start of the Quavix program
// handing its argument over, and the service's own database as the judge of what reached it.
#include "client/app/Common_Config.h"
#include "client/app/uStartup.h"
#include "client/download/DownloadManagerService.h"
#include "client/download/uDownLoadItem.h"
#include "client/player/uDefaultList.h"
#include "client/player/uMpvEngine.h"
#include "client/ui/player/uPlayer.h"
#include "client/ui/player/uTreeListRows.h"
#include "client/ui/skin/uEffectImage.h"
#include "client/ui/skin/uHintInfo.h"
#include "client/ui/skin/uSkinImage.h"
#include "client/ui/topics/uMusicTopics.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/uListModels.h"
#include "client/ui/ufrmAlbumView.h"
#include "client/ui/ufrmDelConfirm.h"
#include "client/ui/ufrmLogin.h"
#include "client/ui/ufrmMusicLibraiy.h"
#include "client/ui/ufrmP2PDownload.h"
#include "client/ui/ufrmPlayListInfo.h"
#include "client/webapi/uPalyList.h"
#include "client/webapi/uSearchMusic.h"
#include "client/webapi/uShowInfoThread.h"
#include "client/webapi/uUserInfo.h"
#include "platform/NamedMutex.h"
#include "tests/support/CatalogueServer.h"
#include "tests/support/PulseServer.h"
#include "tests/support/WaitUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <deque>
#include <gtest/gtest.h>
#include <sqlite3.h>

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

// The service's own database, read as it stands (a fresh connection for every question).
class ServiceData {
public:
    explicit ServiceData(const QString &dataDir) : m_path(dataDir + QStringLiteral("/catalogue.db")) {}

    // The rows of a query with text parameters, each row's columns as texts.
    QList<QStringList> rows(const char *sql, const QStringList &args = {}) const
    {
        QList<QStringList> out;
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
            sqlite3_close(db);
            ADD_FAILURE() << "cannot open " << m_path.toStdString();
            return out;
        }
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db);
            sqlite3_close(db);
            return out;
        }
        for (int i = 0; i < args.size(); ++i) {
            const QByteArray utf8 = args.at(i).toUtf8();
            sqlite3_bind_text(st, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                row << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
            out << row;
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    QStringList column(const char *sql, const QStringList &args = {}) const
    {
        QStringList out;
        for (const QStringList &r : rows(sql, args))
            out << r.value(0);
        return out;
    }

    // What the service keeps for the demo user.
    QList<QStringList> playLists() const
    {
        return rows("SELECT p.id, p.title, p.description FROM playlists p JOIN users u ON u.id = p.user_id "
                    "WHERE u.name = 'demo' ORDER BY p.id");
    }
    QStringList playListTracks(const QString &id) const
    {
        return column("SELECT track_id FROM playlist_tracks WHERE playlist_id = ?1 ORDER BY pos", {id});
    }
    QStringList collectedAlbums() const
    {
        return column("SELECT c.album_id FROM collected_albums c JOIN users u ON u.id = c.user_id "
                      "WHERE u.name = 'demo'");
    }
    bool tokenValid(const QString &token) const
    {
        return !column("SELECT token FROM tokens WHERE token = ?1", {token}).isEmpty();
    }

private:
    QString m_path;
};

// Types text the way a keyboard does, one character at a time (Chinese included).
void typeText(QWidget *w, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void click(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Works the modal windows as they open: message boxes are recorded and answered Yes (or
// OK); each other dialog is handed to the next step queued for it, in order. A dialog with
// no step waiting is recorded and cancelled, so a surprise fails the test instead of hanging.
class Hand : public QObject {
public:
    Hand()
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, &Hand::look);
        m_timer.start();
    }
    template <class Dialog> void next(std::function<void(Dialog *)> step)
    {
        m_steps.push_back([step](QWidget *w) {
            auto *d = qobject_cast<Dialog *>(w);
            if (!d)
                return false;
            step(d);
            return true;
        });
    }
    bool stepsDone() const { return m_steps.empty(); }
    QStringList messages;
    QStringList surprises;

private:
    void look()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (m_handled && !m_handled->isVisible())
            m_handled = nullptr;
        if (!w || !w->isVisible() || w == m_handled)
            return;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            messages << box->text();
            QAbstractButton *b = box->button(QMessageBox::Yes);
            if (!b)
                b = box->button(QMessageBox::Ok);
            if (b)
                b->click();
            return;
        }
        // A message box that a step's click brings up is answered above; a dialog that
        // comes up while a step runs waits for it.
        if (m_busy)
            return;
        // A user's click lands in an active window; a click into one that is still being
        // activated gives no focus-in, and the dialog would not see what a user's would.
        if (!w->isActiveWindow()) {
            w->activateWindow();
            return;
        }
        m_handled = w;
        m_busy = true;
        const bool handled = !m_steps.empty() && m_steps.front()(w);
        if (handled)
            m_steps.pop_front();
        m_busy = false;
        if (!handled) {
            surprises << w->metaObject()->className();
            if (auto *d = qobject_cast<QDialog *>(w))
                d->reject();
        }
    }
    QTimer m_timer;
    std::deque<std::function<bool(QWidget *)>> m_steps;
    QPointer<QWidget> m_handled;
    bool m_busy = false;
};

TfrmAlbumView *albumView(TfrmP2PDownload *form)
{
    return static_cast<TfrmAlbumView *>(form->AlbumView);
}

// The album view's panel for a play list of this title, or for a collected album.
TAlbumPanel *playListPanel(TfrmP2PDownload *form, const QString &title)
{
    for (TAlbumPanel *p : albumView(form)->Panels())
        if (p->PanelKind == 1 && p->Data && static_cast<TPlayList *>(p->Data)->PlayListTitle == title)
            return p;
    return nullptr;
}
TAlbumPanel *albumPanel(TfrmP2PDownload *form, const QString &albumId)
{
    for (TAlbumPanel *p : albumView(form)->Panels())
        if (p->PanelKind == 2 && p->Data && static_cast<TCollectAlbum *>(p->Data)->AlbumID == albumId)
            return p;
    return nullptr;
}

// The centre takes the mouse again: no slide running, nothing being filled.
bool settled(TfrmP2PDownload *form)
{
    return !form->Sliding() && form->pnlCenter->isEnabled();
}

// The track list is settled on one opened list (or the default list) with `rows` rows.
bool listShows(TfrmP2PDownload *form, int rows)
{
    return settled(form) && form->cxTLDLList->isVisible() && form->cxTLDLList->topLevelItemCount() == rows;
}

QTreeWidgetItem *row(TfrmP2PDownload *form, int r)
{
    return form->cxTLDLList->topLevelItem(r);
}

// Selects exactly these rows of the main window's track list, the first one current.
void selectRows(TfrmP2PDownload *form, const QList<int> &rows)
{
    QTreeWidget *list = form->cxTLDLList;
    list->clearSelection();
    list->setCurrentItem(row(form, rows.first()));
    for (int r : rows)
        row(form, r)->setSelected(true);
}

// Opens the track list's menu over a row, as a right-click there does.
void menuOverRow(TfrmP2PDownload *form, int r)
{
    form->PopupAt(form->cxTLDLList->visualItemRect(row(form, r)).center());
    form->pmMusicList->hide();
}

// A double-click on a row as the mouse makes it: press, release, the second press (which
// arrives as the double-click) and its release.
void doubleClickRow(TfrmP2PDownload *form, int r)
{
    QWidget *viewport = form->cxTLDLList->viewport();
    const QPoint at = form->cxTLDLList->visualItemRect(row(form, r)).center();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
}

bool playing(TfrmP2PDownload *form, const QString &trackId)
{
    return !trackId.isEmpty() && form->PlayingText().startsWith(trackId + QLatin1Char('|'));
}

} // namespace

TEST(MainWindowE2E, AUsersSessionReachesTheService)
{
    CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    const ServiceData service(server.dataDir());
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
    const QString configFile = program + QStringLiteral("/Data/Config.ini");
    {
        QFile ini(configFile);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(
            "[webServices]\nurl=" + QByteArray::fromStdString(server.baseUrl()) +
            "\n[BaseSet]\nIsFirstRun=0\nAutoPlaying=0\nAutoLogin=0\nSavePath=" + QFile::encodeName(program) +
            // The session is about the service: whether the machine has a sound
            // device, and the hint that says so, is the next test's.
            "/Music/\n[Player]\nAudioOutput=null\n");
    }
    SetAppFolder(program);
    ResetClientConfig();
    LoadConfig();
    ResetUserInfo();

    NamedMutex mutex{QLatin1String(Startup::MutexName)};
    ASSERT_TRUE(mutex.acquire());
    Hand hand;
    auto form = std::make_unique<TfrmP2PDownload>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    TfrmMusicLibraiy *library = MusicLibrary();
    ASSERT_TRUE(library && library->isVisible());
    EXPECT_TRUE(form->btnLogin->isVisible());
    EXPECT_FALSE(UserInfo().LoggedIn);

    // ---- sign in through the sign-in dialog, remembering the account ----
    hand.next<TfrmLogin>([](TfrmLogin *d) {
        d->edtUsrName->setFocus();
        d->edtUsrName->selectAll();
        typeText(d->edtUsrName, QStringLiteral("demo"));
        click(d->edtPwd); // the prompt gives way to the password
        typeText(d->edtPwd, QStringLiteral("demo123"));
        click(d->lblAutoLogin); // ticks "记住密码" with it
        click(d->imgLogin);
    });
    click(form->btnLogin);
    ASSERT_TRUE(hand.stepsDone());
    WAIT_UNTIL(UserInfo().LoggedIn.load(), Slow);
    EXPECT_EQ(form->lblName->text(), QStringLiteral("demo"));
    EXPECT_TRUE(form->lblName->isVisible());
    EXPECT_FALSE(form->btnLogin->isVisible());
    const QString token = UserInfo().Token;
    EXPECT_TRUE(service.tokenValid(token)) << "the service holds no such sign-in";
    {
        QFile ini(configFile);
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        const QByteArray saved = ini.readAll();
        EXPECT_FALSE(saved.contains("demo123")) << "the remembered password is readable at rest";
        EXPECT_TRUE(saved.contains("AutoLogin=1"));
    }

    // ---- search from the main window; three results to the default list ----
    click(form->EdtSearchInfo); // the prompt gives way
    typeText(form->EdtSearchInfo, QStringLiteral("a"));
    QTest::keyClick(form->EdtSearchInfo, Qt::Key_Return);
    TTrackListModel *found = form->Topics()->TrackModel();
    WAIT_UNTIL(found->rowCount() >= 4, Slow);
    QTreeView *results = library->cxTLDLList;
    results->selectionModel()->clearSelection();
    for (int r = 0; r < 3; ++r)
        results->selectionModel()->select(found->index(r, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    results->selectionModel()->setCurrentIndex(found->index(0, 0), QItemSelectionModel::NoUpdate);
    library->Action(library->pmMusicList, QStringLiteral("mniAddDefault"))->trigger();
    ASSERT_EQ(form->CurrentView(), 12);
    ASSERT_EQ(form->cxTLDLList->topLevelItemCount(), 3);
    QStringList tracks;
    for (int r = 0; r < 3; ++r)
        tracks << form->Rows()->RowTrackID(r);
    EXPECT_EQ(tracks.first(), found->Row(0)->Track.TrackID);
    const QString handedOver = found->Row(3)->Track.TrackID;

    // ---- play from the default list (double-click) ----
    doubleClickRow(form.get(), 0);
    WAIT_UNTIL(playing(form.get(), tracks[0]), Slow);
    EXPECT_EQ(form->PlayingView(), 12);
    EXPECT_EQ(form->Player()->TrackQueue(), &form->DefaultList()->Tracks());
    {
        // The default list is the client's own: it is kept in its data folder.
        QFile saved(DataFolder() + QStringLiteral("DefaultPlayList.xml"));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray xml = saved.readAll();
        for (const QString &id : tracks)
            EXPECT_TRUE(xml.contains(id.toUtf8())) << id.toStdString();
    }

    // ---- a new play list from the second row: "收藏至>>" / "新建歌单" ----
    // A character the service does not take in a title reaches it whole and is refused;
    // the title is not cut at the "&" into a list of another name.
    const int listsBefore = int(service.playLists().size());
    auto createPlayList = [&](const QString &title, const QString &text) {
        selectRows(form.get(), {1});
        menuOverRow(form.get(), 1);
        ASSERT_TRUE(form->Action(form->pmMusicList, QStringLiteral("pmMFavial"))->isVisible());
        hand.next<TfrmPlayListInfo>([&](TfrmPlayListInfo *d) {
            typeText(d->edtTitle, title);
            click(d->mmoDescript); // the prompt gives way to the description
            typeText(d->mmoDescript, text);
            click(d->btnOK);
        });
        form->Action(form->pmMusicList, QStringLiteral("miCreatePL"))->trigger();
        ASSERT_TRUE(hand.stepsDone());
    };
    createPlayList(QStringLiteral("摇滚 & 民谣"), QStringLiteral("e2e"));
    WAIT_UNTIL(form->Hint()->Label()->text().startsWith(QStringLiteral("新建歌单失败：")), Slow)
        << "the hint bar says: " << form->Hint()->Label()->text().toStdString()
        << "; lists on the service: " << service.playLists().size();
    EXPECT_EQ(service.playLists().size(), listsBefore);
    const QString firstTitle = QStringLiteral("端到端 测试 1");
    const QString description = QStringLiteral("e2e, 中文 + 100% = 好");
    createPlayList(firstTitle, description);
    QString listId;
    WAIT_UNTIL(
        [&] {
            for (const QStringList &p : service.playLists())
                if (p.value(1) == firstTitle)
                    listId = p.value(0);
            return !listId.isEmpty();
        }(),
        Slow);
    EXPECT_EQ(service.rows("SELECT description FROM playlists WHERE id = ?1", {listId}).value(0).value(0),
              description);
    // The row that was selected goes in with it.
    WAIT_UNTIL(service.playListTracks(listId) == QStringList{tracks[1]}, Slow);

    // ---- my music: the new list is there; rename it ----
    click(form->imgMyMusic);
    EXPECT_EQ(form->CurrentView(), 1);
    WAIT_UNTIL(playListPanel(form.get(), firstTitle), Slow);
    const QString renamed = QStringLiteral("改名后的歌单");
    QString renameInfo;
    hand.next<TfrmPlayListInfo>([&](TfrmPlayListInfo *d) {
        renameInfo = d->lblInfo->text();
        d->edtTitle->setFocus();
        d->edtTitle->selectAll();
        typeText(d->edtTitle, renamed);
        click(d->btnOK);
    });
    albumView(form.get())->pmAlbPopup(playListPanel(form.get(), firstTitle));
    ASSERT_TRUE(albumView(form.get())->miRNMyPL->isVisible());
    albumView(form.get())->miRNMyPL->trigger();
    ASSERT_TRUE(hand.stepsDone());
    EXPECT_TRUE(renameInfo.endsWith(QStringLiteral("创建，共有0首歌曲"))) << renameInfo.toStdString();
    WAIT_UNTIL(service.rows("SELECT title FROM playlists WHERE id = ?1", {listId}).value(0).value(0) ==
                   renamed,
               Slow);
    WAIT_UNTIL(playListPanel(form.get(), renamed), Slow);

    // ---- the first and third default-list rows to it: "收藏至>>" / its title ----
    click(form->imgDefPlayList);
    ASSERT_EQ(form->CurrentView(), 12);
    WAIT_UNTIL(listShows(form.get(), 3), Slow);
    selectRows(form.get(), {0, 2});
    menuOverRow(form.get(), 0);
    QAction *toList = nullptr;
    for (QAction *a : form->pmMFavial->actions())
        if (a->text() == renamed)
            toList = a;
    ASSERT_TRUE(toList) << "the play list is not offered under 收藏至>>";
    toList->trigger();
    WAIT_UNTIL(service.playListTracks(listId).size() == 3, Slow);
    // The list is out of sight: the hint bar says the tracks went in.
    WAIT_UNTIL(form->Hint()->Label()->text() == QStringLiteral("已收藏2首歌曲至“%1”").arg(renamed), Slow)
        << "the hint bar says: " << form->Hint()->Label()->text().toStdString();
    const QStringList inList = service.playListTracks(listId);
    EXPECT_EQ(QSet<QString>(tracks.begin(), tracks.end()), QSet<QString>(inList.begin(), inList.end()));

    // ---- my music again: synchronise, open the list, play its second track (Enter) ----
    click(form->imgMyMusic);
    TfrmAlbumView *view = albumView(form.get());
    WAIT_UNTIL(view->View() == 1 && view->BuildingKind() == 0 && playListPanel(form.get(), renamed) &&
                   settled(form.get()),
               Slow);
    view->pmAlbPopup(nullptr);
    ASSERT_TRUE(view->miReload->isVisible());
    view->miReload->trigger();
    WAIT_UNTIL(view->BuildingKind() == 0 && playListPanel(form.get(), renamed) && settled(form.get()), Slow);
    QTest::mouseDClick(playListPanel(form.get(), renamed), Qt::LeftButton, {}, QPoint(120, 20));
    WAIT_UNTIL(!form->TopLevel() && listShows(form.get(), 3), Slow);
    EXPECT_EQ(form->lblShowCaption->text(), renamed);
    QStringList shown;
    for (int r = 0; r < 3; ++r)
        shown << form->Rows()->RowTrackID(r);
    EXPECT_EQ(shown, service.playListTracks(listId));
    selectRows(form.get(), {1});
    form->cxTLDLList->setFocus();
    QTest::keyClick(form->cxTLDLList, Qt::Key_Return);
    WAIT_UNTIL(playing(form.get(), shown[1]), Slow);
    EXPECT_EQ(form->PlayingView(), 1);
    EXPECT_EQ(view->MarkedList(), listId);

    // ---- remove its third track (Delete, then the confirmation's "确定") ----
    QString confirmText;
    hand.next<TfrmDelConfirm>([&](TfrmDelConfirm *d) {
        confirmText = d->lbl1->text();
        EXPECT_FALSE(d->chk1->isVisible());
        click(d->btnOK);
    });
    selectRows(form.get(), {2});
    QTest::keyClick(form->cxTLDLList, Qt::Key_Delete);
    ASSERT_TRUE(hand.stepsDone());
    EXPECT_EQ(confirmText, QStringLiteral("是否删除选中条目？"));
    EXPECT_EQ(form->cxTLDLList->topLevelItemCount(), 2);
    WAIT_UNTIL(service.playListTracks(listId) == shown.mid(0, 2), Slow);
    click(form->btnTurnBack);
    WAIT_UNTIL(form->TopLevel() && settled(form.get()), Slow);

    // ---- collect an album from the music box's search results ----
    click(library->BtnAlbumn);
    WAIT_UNTIL(!form->Topics()->Panels().isEmpty() && form->Topics()->Panels().first()->PanelKind == 9, Slow);
    const QStringList collectedBefore = service.collectedAlbums();
    TAlbumPanel *toCollect = nullptr;
    for (TAlbumPanel *p : form->Topics()->Panels())
        if (!collectedBefore.contains(static_cast<TSearchMusic *>(p->Data)->AlbumID))
            toCollect = p;
    ASSERT_TRUE(toCollect) << "every album found is collected already";
    const QString albumId = static_cast<TSearchMusic *>(toCollect->Data)->AlbumID;
    form->Topics()->SelectPanel(toCollect);
    library->Action(library->pmAlb, QStringLiteral("mniCollectAlbum"))->trigger();
    WAIT_UNTIL(service.collectedAlbums().contains(albumId), Slow);

    // ---- "专辑": the collected album is there; open it and play its first track ----
    click(form->btnMyAlbumn);
    EXPECT_EQ(form->CurrentView(), 2);
    WAIT_UNTIL(view->View() == 2 && view->BuildingKind() == 0 && albumPanel(form.get(), albumId) &&
                   settled(form.get()),
               Slow);
    const QStringList albumTracks =
        service.column("SELECT id FROM tracks WHERE album_id = ?1 ORDER BY track_no", {albumId});
    ASSERT_FALSE(albumTracks.isEmpty());
    QTest::mouseDClick(albumPanel(form.get(), albumId), Qt::LeftButton, {}, QPoint(120, 20));
    WAIT_UNTIL(!form->TopLevel() && listShows(form.get(), int(albumTracks.size())), Slow);
    doubleClickRow(form.get(), 0);
    WAIT_UNTIL(playing(form.get(), form->Rows()->RowTrackID(0)), Slow);
    EXPECT_EQ(form->PlayingView(), 2);
    EXPECT_TRUE(albumTracks.contains(form->Rows()->RowTrackID(0)));
    click(form->btnTurnBack);
    WAIT_UNTIL(form->TopLevel() && settled(form.get()), Slow);

    // ---- download the default list's second track ("下载") ----
    click(form->imgDefPlayList);
    WAIT_UNTIL(listShows(form.get(), 3), Slow);
    selectRows(form.get(), {1});
    menuOverRow(form.get(), 1);
    ASSERT_TRUE(form->Action(form->pmMusicList, QStringLiteral("pmMDownLoad"))->isVisible());
    form->Action(form->pmMusicList, QStringLiteral("pmMDownLoad"))->trigger();
    auto finished = [&](const QString &rid) {
        const TDLItemList &items = form->Topics()->Manager()->Items;
        for (int i = 0; i < items.Count(); ++i)
            if (items.Items(i)->RID == rid && items.Items(i)->DLFinished)
                return true;
        return false;
    };
    WAIT_UNTIL(finished(tracks[1]), 60000);

    // ---- a second start of the program hands its argument over; it starts a download ----
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(program + QStringLiteral("/Quavix"),
                 {QStringLiteral("CALLQUAVIX:") + handedOver + QStringLiteral(",0,0")});
    ASSERT_TRUE(second.waitForStarted(10000));
    WAIT_UNTIL(second.state() == QProcess::NotRunning, Slow);
    EXPECT_EQ(second.exitCode(), 0);
    WAIT_UNTIL(form->HandOverCount() >= 1, Slow);
    WAIT_UNTIL(finished(handedOver), 60000);
    EXPECT_GE(
        QDir(program + QStringLiteral("/Music")).entryList(QDir::Files).filter(QStringLiteral(".mp3")).size(),
        2);

    // ---- delete the play list from my music (the question is answered yes) ----
    click(form->imgMyMusic);
    WAIT_UNTIL(view->View() == 1 && view->BuildingKind() == 0 && playListPanel(form.get(), renamed) &&
                   settled(form.get()),
               Slow);
    view->pmAlbPopup(playListPanel(form.get(), renamed));
    ASSERT_TRUE(view->miDel->isVisible());
    view->miDel->trigger();
    EXPECT_TRUE(hand.messages.contains(QStringLiteral("确定要删除选中的条目吗？")));
    WAIT_UNTIL(!playListPanel(form.get(), renamed), Slow);
    EXPECT_TRUE(service.rows("SELECT id FROM playlists WHERE id = ?1", {listId}).isEmpty());

    // ---- sign out through the menu: the service forgets the sign-in ----
    form->Action(form->pmLL, QStringLiteral("miLogout"))->trigger();
    EXPECT_FALSE(UserInfo().LoggedIn);
    EXPECT_TRUE(form->btnLogin->isVisible());
    EXPECT_FALSE(form->lblName->isVisible());
    EXPECT_FALSE(service.tokenValid(token));
    WAIT_UNTIL(view->StatePicture() == QStringLiteral("text_listLogin.png"), Slow);

    // ---- the next start signs in by itself with the remembered account ----
    form.reset();
    ASSERT_TRUE(waitUntil([] { return RunningDetailLoaders() == 0; }, Slow));
    ResetUserInfo();
    ResetClientConfig();
    LoadConfig();
    form = std::make_unique<TfrmP2PDownload>();
    form->show();
    WAIT_UNTIL(UserInfo().LoggedIn.load(), Slow);
    EXPECT_EQ(form->lblName->text(), QStringLiteral("demo"));
    EXPECT_EQ(form->CurrentView(), 1);
    EXPECT_TRUE(service.tokenValid(UserInfo().Token));
    form->Action(form->pmLL, QStringLiteral("miLogout"))->trigger();
    EXPECT_FALSE(UserInfo().LoggedIn);

    EXPECT_TRUE(hand.surprises.isEmpty()) << hand.surprises.join(QLatin1Char(',')).toStdString();
    form.reset();
    (void)waitUntil([] { return RunningDetailLoaders() == 0; }, Slow);
    mutex.release();
    ResetUserInfo();
}

// A new user's first start plays the new hot tracks by itself: with the desktop's sound
// server that is heard there, and without one the hint bar says why nothing is heard while
// the list still goes on. A user's own choice of output ([Player] AudioOutput) is taken.
TEST(MainWindowE2E, TheFirstStartIsHeardOrTheHintBarSaysWhy)
{
    CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    QTemporaryDir dir;
    const QString program = dir.path() + QStringLiteral("/Quavix");
    ASSERT_TRUE(copyTree(QStringLiteral(QUAVIX_PROGRAM_DIR), program));
    QFile::remove(program + QStringLiteral("/Update"));
    QDir().mkpath(program + QStringLiteral("/Data"));
    QDir().mkpath(dir.path() + QStringLiteral("/run"));
    QFile::setPermissions(dir.path() + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path() + QStringLiteral("/run")));
    // No PipeWire, no ALSA card, no JACK: the sound server below is the only way out.
    const QString alsaConf = dir.filePath(QStringLiteral("asound.conf"));
    QFile(alsaConf).open(QIODevice::WriteOnly);
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(alsaConf));
    qputenv("PIPEWIRE_REMOTE", QFile::encodeName(dir.filePath(QStringLiteral("no-pipewire"))));
    qputenv("JACK_NO_START_SERVER", "1");
    NamedMutex mutex{QLatin1String(Startup::MutexName)};
    ASSERT_TRUE(mutex.acquire());
    Hand hand;

    const struct {
        bool withServer;
        QByteArray audioOutput;
        QString output;
        bool told;
    } cases[] = {
        {true, "", QStringLiteral("pulse"), false},
        {false, "", QStringLiteral("null"), true},
        {true, "null", QStringLiteral("null"), false},
    };
    for (const auto &c : cases) {
        const bool withServer = c.withServer;
        SCOPED_TRACE((withServer ? "with a sound server, AudioOutput=" : "without one, AudioOutput=") +
                     c.audioOutput.toStdString());
        std::unique_ptr<PulseServer> pulse;
        if (withServer) {
            pulse = std::make_unique<PulseServer>();
            ASSERT_TRUE(pulse->isRunning()) << pulse->errorText().toStdString();
            qputenv("PULSE_SERVER", pulse->serverAddress());
        } else {
            qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(dir.filePath(QStringLiteral("no-pulse"))));
        }
        {
            QFile ini(program + QStringLiteral("/Data/Config.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write("[webServices]\nurl=" + QByteArray::fromStdString(server.baseUrl()) +
                      "\n[BaseSet]\nIsFirstRun=1\nAutoPlaying=1\nAutoLogin=0\n[Player]\nAudioOutput=" +
                      c.audioOutput + "\n");
        }
        SetAppFolder(program);
        ResetClientConfig();
        LoadConfig();
        ResetUserInfo();
        auto form = std::make_unique<TfrmP2PDownload>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        TfraPlayer *player = form->Player();
        WAIT_UNTIL(player->PlayState() == 1 && player->LastPosition() > 500, Slow);
        auto *engine = qobject_cast<TMpvEngine *>(player->Engine());
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->CurrentOutput(), c.output);
        if (withServer) {
            const std::vector<qint64> streams = pulse->streamProcessIds();
            const bool heard = std::find(streams.begin(), streams.end(),
                                         qint64(QCoreApplication::applicationPid())) != streams.end();
            EXPECT_EQ(heard, c.output == QStringLiteral("pulse"));
        }
        if (c.told)
            WAIT_UNTIL(form->Hint()->Label()->text() == TMpvEngine::NoDeviceHint(), Slow);
        else
            EXPECT_NE(form->Hint()->Label()->text(), TMpvEngine::NoDeviceHint());
        form.reset();
        ASSERT_TRUE(waitUntil([] { return RunningDetailLoaders() == 0; }, Slow));
    }
    EXPECT_TRUE(hand.surprises.isEmpty()) << hand.surprises.join(QLatin1Char(',')).toStdString();
    for (const char *name : {"ALSA_CONFIG_PATH", "PIPEWIRE_REMOTE", "JACK_NO_START_SERVER", "PULSE_SERVER"})
        qunsetenv(name);
    mutex.release();
    ResetUserInfo();
}
