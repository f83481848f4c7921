/*
 * Sets up the hit lists as records that pair a title with a configured method, and fills the
 * tracks of each later through THotSongs::Load. Build sends nothing itself; it can hand the first
 * records to background loaders.
 */
#include "client/webapi/uHotSongs.h"

#include "client/app/Common_Config.h"
#include "client/webapi/uShowInfoThread.h"

QString THotSongs::AreaID() const
{
    QMutexLocker l(&m_fieldLock);
    return m_areaID;
}

bool THotSongs::Load(int areaID)
{
    if (Loaded)
        return true;
    const QString area = QString::number(areaID);
    {
        // Held for the assignment only, so AreaID() never waits for the request below.
        QMutexLocker l(&m_fieldLock);
        m_areaID = area;
    }
    return FetchTracks({&Tracks, &Loaded, &ErrorCode}, Method, area, false);
}

void THotSongList::Build(bool startEarlyLoaders)
{
    if (Loaded)
        return;
    Cancelled = false;
    Replace({});
    const TSystemConfig &sys = ClientConfig().System;
    const std::pair<const char *, QString> charts[] = {
        {"热门单曲", sys.GetHotTrack},
        {"排名上升最快单曲", sys.GetRaiseTrack},
        {"新歌排行", sys.GetNewHotTrack},
        {"下载排行", sys.GetHotDownload},
    };
    int index = 0;
    for (const auto &[title, method] : charts) {
        auto record = std::make_unique<THotSongs>(QString::fromUtf8(title), method);
        // Taken before the move, as the list owns the record by the time its loader starts.
        THotSongs *added = record.get();
        {
            std::vector<std::unique_ptr<THotSongs>> one;
            one.push_back(std::move(record));
            Append(std::move(one));
        }
        if (startEarlyLoaders && index < 2)
            StartDetailLoader(5, added);
        ++index;
        // Loaded stays clear after a cancel; the next Build empties the list first, so no chart
        // appears twice.
        if (Cancelled)
            return;
    }
    Loaded = true;
}
