// The track list controller's play-list commands: the user play-list submenu, adding the
// selection to a play list, a new play list from the selection or from a panel, and a
// chart appended to the default play list. The service is asked by the play-list
// workers; their results come back in their finished handlers, on this thread.
#include "client/ui/topics/uMusicTopics.h"

#include "client/app/Common_Config.h"
#include "client/app/uMessages.h"
#include "client/download/uDownLoadItem.h"
#include "client/player/uDefaultList.h"
#include "client/ui/uAlbumPanel.h"
#include "client/ui/ufrmPlayListInfo.h"
#include "client/webapi/uApiRequest.h"
#include "client/webapi/uPlayListWorkers.h"
#include "client/webapi/uStatistics.h"
#include "client/webapi/uUserInfo.h"
#include "platform/Worker.h"

#include <QMenu>
#include <QThread>
#include <QTreeView>

namespace {

// The user's play list with that identifier, or null.
TPlayList *userPlayList(const QString &id)
{
    // The search runs over a snapshot of the lists and compares identifiers, so it still finds a
    // list whose position has changed since the caller noted it.
    for (TPlayList *p : UserInfo().PlayLists.Snapshot())
        if (p->PlayListID == id)
            return p;
    return nullptr;
}

// Takes the list over: release() hands the bare pointer to the user's lists, and the caller's
// pointer is empty afterwards. The lock is held around the insertion because a loader thread works
// on the same collection.
void putFirst(std::unique_ptr<TPlayList> list)
{
    TUserPlayLists &lists = UserInfo().PlayLists;
    QMutexLocker l(&lists.Lock());
    lists.Insert(0, list.release());
}

} // namespace

// The AskPlayListInfo hook, when set, answers in place of the dialog. The description goes in and
// out through the reference, while the title is the return value; the callers here take an empty
// title as a cancelled question and stop.
QString TMusicTopics::AskForPlayList(bool isNew, QString &description, const QString &info,
                                     const QString &title)
{
    if (AskPlayListInfo)
        return AskPlayListInfo(isNew, description, info, title);
    return ShowPlayListInfo(m_list ? m_list->window() : nullptr, isNew, description, info, title);
}

// Returns copies, so a worker can keep them after the selection or the rows change. The downloads
// view has rows of its own kind, from whose items the tracks are built; a row number without a row
// is left out.
QList<TTrack> TMusicTopics::SelectedTracks() const
{
    QList<TTrack> out;
    for (int r : SelectedRows()) {
        if (View == ViewDownloads) {
            if (const TDownloadRow *row = m_downloads->Row(r))
                out << DownloadItemTrack(*row->Item);
        } else if (const TTrackRow *row = m_tracks->Row(r)) {
            out << row->Track;
        }
    }
    return out;
}

// The last `keep` actions of the submenu are its fixed ones and stay; the play lists go in front
// of them. With five actions and keep 2, the actions 0, 1 and 2 are removed, and the new ones are
// inserted before the first of the remaining two.
void TMusicTopics::FillPlayListMenu(QMenu *submenu, int keep)
{
    if (!submenu || !UserInfo().LoggedIn)
        return;
    // A copy of the action list, so that removing actions from the menu does not shift the indexes
    // of the loop.
    const QList<QAction *> actions = submenu->actions();
    for (int i = 0; i < actions.size() - keep; ++i) {
        submenu->removeAction(actions[i]);
        // Deletion waits for the event loop, so an action still busy with its own signal is not
        // destroyed under it.
        actions[i]->deleteLater();
    }
    // The load may finish after the menu has been destroyed. The guarded pointer is then null and
    // the fill does nothing.
    QPointer<QMenu> menu(submenu);
    auto fill = [this, menu, keep] {
        if (!menu)
            return;
        QAction *before =
            menu->actions().size() >= keep ? menu->actions()[menu->actions().size() - keep] : nullptr;
        const std::vector<TPlayList *> lists = UserInfo().PlayLists.Snapshot();
        for (int i = 0; i < int(lists.size()); ++i) {
            auto *a = new QAction(lists[size_t(i)]->PlayListTitle, menu);
            // The action carries the list's position in this snapshot, the same count that
            // AddSelectionToPlayList takes as its index.
            a->setData(i);
            connect(a, &QAction::triggered, this, [this, i] { AddSelectionToPlayList(i); });
            menu->insertAction(before, a);
        }
    };
    TUserPlayLists &lists = UserInfo().PlayLists;
    // Lists already in memory fill the menu before the method returns; otherwise the same fill is
    // run once the loader is through.
    if (lists.Loaded) {
        fill();
        return;
    }
    // Loaded off this thread; the items appear when the lists are there.
    const QString user = UserInfo().UserName;
    // The epoch is read before the thread starts and travels with the user name, so Load is told
    // which state of the lists the request belongs to.
    const quint64 epoch = lists.Epoch();
    QThread *loader = QThread::create([user, epoch] { UserInfo().PlayLists.Load(user, epoch); });
    StartWorker(loader, this, fill);
}

// The index is used at once to read the list's identifier; the handler below works with that
// identifier alone. An index out of range or an empty selection ends the call before a worker is
// made.
void TMusicTopics::AddSelectionToPlayList(int index)
{
    const std::vector<TPlayList *> lists = UserInfo().PlayLists.Snapshot();
    const QList<TTrack> tracks = SelectedTracks();
    if (index < 0 || index >= int(lists.size()) || tracks.isEmpty())
        return;
    // The worker gets its own copies of the identifier, the token and the tracks before it starts,
    // so a selection changed meanwhile does not alter what is added.
    auto *w = new TAddPlayListTracks;
    w->PlayListIndex = index;
    w->PlayListId = lists[size_t(index)]->PlayListID;
    w->Token = UserInfo().Token;
    w->SourceKind = View;
    w->Source = tracks;
    w->StartThen(this, [this, w] {
        // Found again by its identifier: the lists may have been reloaded meanwhile.
        if (TPlayList *list = userPlayList(w->PlayListId); list && !w->Added.isEmpty()) {
            std::vector<std::unique_ptr<TTrack>> copies;
            for (const TTrack &t : std::as_const(w->Added))
                copies.push_back(std::make_unique<TTrack>(t));
            // The size is kept as text: "12" with three added tracks becomes "15", and text that
            // is no number counts as 0. This has to come before Append, because the move leaves
            // nothing in `copies` to count.
            list->PlayListSize = QString::number(list->PlayListSize.toInt() + int(copies.size()));
            list->Append(std::move(copies));
        }
        // Sent for every result, also when the list is gone or no track was added, so a listener
        // can rely on hearing the end of the work.
        Q_EMIT PlayListWorkDone(w->Result);
    });
    // Reported as the request goes out, without waiting for its result.
    ReportStatistics(QStringLiteral("01"), ViewModule(View), QStringLiteral("012"));
}

// Nothing changes locally until the worker reports success; the new list is then built from the
// worker's own fields, since the locals of this method are long gone.
void TMusicTopics::NewPlayListFromSelection()
{
    if (!UserInfo().LoggedIn)
        return;
    QString description;
    const QString title = AskForPlayList(true, description, QString(), QString());
    if (title.isEmpty())
        return;
    const QList<TTrack> tracks = SelectedTracks();
    auto *w = new TAddPlayList;
    w->Origin = 1;
    w->SourceKind = View;
    w->Title = title;
    w->Description = description;
    w->Token = UserInfo().Token;
    // Only the first selected track is passed on, as an identifier. Without a selection the seed
    // is empty and the list is still requested.
    w->Seed = tracks.isEmpty() ? QString() : tracks.first().TrackID;
    w->StartThen(this, [this, w] {
        if (w->Result == 0) {
            auto list = std::make_unique<TPlayList>();
            list->PlayListID = w->NewId;
            list->PlayListTitle = w->Title;
            list->PlayListDesc = w->Description;
            list->PlayListSize = QStringLiteral("0");
            // The list is put in place before UM_LISTCHANGED goes out, so a window that reads the
            // lists on that message finds it at the top.
            putFirst(std::move(list));
            SendMessage(MainWindowHandle, UM_LISTCHANGED, 0, 1);
        } else {
            Message(QStringLiteral("添加歌单失败：") + ApiError(w->Result));
        }
        Q_EMIT PlayListWorkDone(w->Result);
    });
    ReportStatistics(QStringLiteral("01"), ViewModule(View), QStringLiteral("005"));
}

// Accepts topic and chart panels only. The kind decides which type Data is cast to below, so this
// check must stay ahead of the casts.
void TMusicTopics::SavePanelAsPlayList(TAlbumPanel *panel)
{
    const int kind = panel ? panel->PanelKind : 0;
    if (!UserInfo().LoggedIn || (kind != ViewTopics && kind != ViewCharts))
        return;
    QString description;
    QString title;
    if (kind == ViewTopics) {
        auto *topic = static_cast<TTopic *>(panel->Data);
        title = topic->Title;
        description = topic->Description;
    } else {
        // A chart supplies just a title here, so its description starts out empty in the question.
        title = static_cast<THotSongs *>(panel->Data)->Title;
    }
    // The panel's title goes in as the suggestion and is replaced by the answer.
    title = AskForPlayList(true, description, QString(), title);
    if (title.isEmpty())
        return;
    Hint(QStringLiteral("收藏列表"));
    // The rest waits until the panel's tracks are there. Title and description are captured by
    // value because this method may have returned by then.
    WithPanelTracks(panel, [this, panel, title, description] {
        auto *w = new TAddMusicToPlayList;
        w->Title = title;
        w->Description = description;
        w->Token = UserInfo().Token;
        // Each track is copied into the worker, which then no longer depends on the panel's own
        // objects.
        for (TTrack *t : PanelTracks(panel))
            w->Source << *t;
        w->StartThen(this, [this, w] {
            // NewList and Result are looked at separately: a list that was created is shown even
            // when Result reports an error, and the error message still appears.
            if (w->NewList)
                putFirst(std::move(w->NewList));
            if (w->Result != 0)
                Message(QStringLiteral("添加歌单失败：") + ApiError(w->Result));
            SendMessage(MainWindowHandle, UM_LISTCHANGED, 0, 1);
            Q_EMIT PlayListWorkDone(w->Result);
        });
    });
    ReportStatistics(QStringLiteral("01"), ViewModule(kind), QStringLiteral("012"));
}

void TMusicTopics::AddChartToDefault(TAlbumPanel *panel)
{
    // Held until the method returns, so the chart behind Data is not changed by another holder of
    // the lock while the worker is constructed from it.
    QMutexLocker shared(&SharedLock());
    auto *w = new TAddHotSongstoPaly(static_cast<THotSongs *>(panel->Data));
    // Called for each track the worker hands over. DefaultList is tested every time, since it may
    // be null when a track arrives.
    w->Target = {this, [this](const TTrack &track, bool play) {
                     if (DefaultList)
                         DefaultList->AddTrack(&track, play);
                 }};
    // Queued after the tracks the worker handed over, so they are all in when it saves.
    w->StartThen(this, [this] {
        // One save for the whole chart instead of one for each track.
        SaveDefaultList();
        SendMessage(MainWindowHandle, UM_LISTCHANGED, 0, 3);
        Q_EMIT PlayListWorkDone(0);
    });
    Hint(QStringLiteral("添加音乐至默认列表"));
    ReportStatistics(QStringLiteral("01"), ViewModule(ViewCharts), QStringLiteral("003"));
}
