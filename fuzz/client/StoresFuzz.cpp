// The client's list files as it finds them in its Data folder: the three peer stores (local
// resources, neighbour resources, peers), the download list, the default play list and the
// search caches. The first byte picks the file. Whatever a file holds, what the client read
// from it, written and read again, gives the same records.
#include "client/app/Common_Config.h"
#include "client/download/DownloadManagerService.h"
#include "client/p2p/t_LocalResource.h"
#include "client/p2p/t_NbResource.h"
#include "client/p2p/t_PeerList.h"
#include "client/p2p/uStoreFrame.h"
#include "client/player/uDefaultList.h"
#include "client/webapi/uLyranoPO.h"
#include "client/webapi/uSearchMusic.h"
#include "platform/AppFolder.h"

#include "fuzz/support/FuzzSupport.h"

#include <QCoreApplication>

namespace {

using Records = QList<QList<QPair<QByteArray, QString>>>;

// Flattens a store into name/value rows in the order Items() and ToRow() give them, so two stores
// compare with ==. A changed order counts as a difference too.
template <class Store> Records rowsOf(const Store &store)
{
    Records out;
    for (const auto &item : store.Items()) {
        QList<QPair<QByteArray, QString>> row;
        for (const auto &[name, value] : item->ToRow())
            row.append({QByteArray(name), value});
        out.append(row);
    }
    return out;
}

// Loads the file at path, saves it back over the same path and loads it into a second, separate
// store, so the comparison rests on the file and not on state kept in memory.
template <class Store> void storeRoundTrip(const QString &path)
{
    Store first(path);
    const StoreFrame::LoadResult r = first.LoadStore();
    // A load with any other result ends the run, but must leave no half-read items behind.
    if (r != StoreFrame::LoadResult::Loaded) {
        FUZZ_CHECK(first.Items().Count() == 0);
        return;
    }
    // The rows are copied before saving, so the second load is held against what was read.
    const Records records = rowsOf(first);
    FUZZ_CHECK(first.SaveStore());
    Store second(path);
    FUZZ_CHECK(second.LoadStore() == StoreFrame::LoadResult::Loaded);
    FUZZ_CHECK(rowsOf(second) == records);
}

// Only the fields listed here take part in the track comparisons; a new TTrack field stays
// unchecked until it is added.
QStringList fieldsOf(const TTrack &t)
{
    return {t.AlbumID,   t.AlbumName, t.ArtistIDList, t.ArtistNameList, t.Duration, t.Genre,
            t.Lanaguage, t.LyricUrl,  t.ReleaseDate,  t.TrackID,        t.TrackName};
}

// The labels are the same on both sides of a comparison, so only values, item count and order can
// differ.
Records downloads(const TDownloadManagerService &s)
{
    Records out;
    for (const auto &i : s.Items)
        out.append({{"RID", i->RID},
                    {"MName", i->MName},
                    {"AlbumID", i->AlbumID},
                    {"Album", i->Album},
                    {"ArtistID", i->ArtistID},
                    {"Artist", i->Artist},
                    {"AlbumFace", i->AlbumFace},
                    {"LRC", i->LRC},
                    {"Path", i->Path},
                    {"Duration", i->Duration},
                    {"DLFinished", i->DLFinished ? QStringLiteral("1") : QStringLiteral("0")},
                    {"UsedTime", i->UsedTime},
                    {"NeedTime", QString::number(i->NeedTime)},
                    {"beRefuse", QString::number(i->RunState())}});
    return out;
}

// Makes no load call: the records are taken straight after construction, before SaveList() runs.
void downloadList()
{
    Records first;
    {
        // The block destroys the first service before the second is built on the same list.
        TDownloadManagerService s(nullptr, nullptr, nullptr);
        first = downloads(s);
        FUZZ_CHECK(s.SaveList());
    }
    TDownloadManagerService again(nullptr, nullptr, nullptr);
    FUZZ_CHECK(downloads(again) == first);
}

void playList()
{
    TDefaultPalyList list;
    if (!list.LoadPlayList())
        return;
    QList<QStringList> first;
    for (const auto &t : list.Tracks())
        first.append(fieldsOf(*t));
    FUZZ_CHECK(list.SavePlayList());
    TDefaultPalyList again;
    FUZZ_CHECK(again.LoadPlayList());
    QList<QStringList> second;
    for (const auto &t : again.Tracks())
        second.append(fieldsOf(*t));
    FUZZ_CHECK(second == first);
}

void trackCache(const QString &path)
{
    std::vector<std::unique_ptr<TTrack>> tracks;
    int count = 0;
    if (!ReadTrackCache(path, tracks, count))
        return;
    // The count may exceed the tracks read: 50 with 20 tracks passes here. The copy is written
    // from those 20, so its count must then be exactly 20.
    FUZZ_CHECK(count >= int(tracks.size()));
    // These pointers are borrowed; tracks keeps ownership and must outlive the write.
    std::vector<TTrack *> raw;
    for (const auto &t : tracks)
        raw.push_back(t.get());
    const QString copy = path + QStringLiteral(".again");
    FUZZ_CHECK(WriteTrackCache(copy, raw, false));
    std::vector<std::unique_ptr<TTrack>> back;
    int backCount = 0;
    FUZZ_CHECK(ReadTrackCache(copy, back, backCount));
    // Equal sizes are checked first because the loop indexes tracks by the size of back.
    FUZZ_CHECK(back.size() == tracks.size() && backCount == int(tracks.size()));
    for (size_t i = 0; i < back.size(); ++i)
        FUZZ_CHECK(fieldsOf(*back[i]) == fieldsOf(*tracks[i]));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // Replaces the reporter with one that does nothing, as unreadable files are routine here.
    StoreFrame::SetErrorReporter([](const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    // Values 0 to 4 have their own case and 5 falls to default: a first byte of 11 gives 5, the
    // track cache. Empty input reads as 0, so the local resource store gets an empty file.
    const uint8_t which = in.byte() % 6;
    const QByteArray bytes = in.rest();
    const QString prog = Fuzz::scratch() + QStringLiteral("/prog/");
    // Emptied for each input, so no file left by an earlier one is read.
    Fuzz::resetFolder(prog + QStringLiteral("Data"));
    SetAppFolder(prog);
    // The reset comes before SavePath is set, so the assignment is what the readers see.
    ResetClientConfig();
    ClientConfig().SavePath = prog + QStringLiteral("Music/");
    switch (which) {
    case 0:
        Fuzz::writeFile(LocalResourcePath(), bytes);
        storeRoundTrip<Tt_LocalResource>(LocalResourcePath());
        break;
    case 1:
        Fuzz::writeFile(NbResourcePath(), bytes);
        storeRoundTrip<Tt_NbResource>(NbResourcePath());
        break;
    case 2:
        Fuzz::writeFile(PeerListPath(), bytes);
        storeRoundTrip<Tt_PeerList>(PeerListPath());
        break;
    case 3:
        Fuzz::writeFile(DownLoadListPath(), bytes);
        downloadList();
        break;
    case 4:
        Fuzz::writeFile(DefaultPlayListPath(), bytes);
        playList();
        break;
    default:
        Fuzz::writeFile(TrackCachePath(), bytes);
        trackCache(TrackCachePath());
        break;
    }
    return 0;
}
