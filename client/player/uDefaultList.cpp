/*
 * Keeps the play list's records and its visible rows in step, and stores the records as XML.
 * Adding or loading a track creates an owned record and, when a control is attached, a row tied to
 * it by TrackID only. Playing is delegated to OnPlay, which gets the list itself and the
 * identifier to start with. Row pictures are chosen in one place, from the playing state, the
 * failure text and the local store. Loading sets an unreadable file aside, and saving respects
 * StoreFrame's refusal to write over one that could not be moved.
 */
#include "client/player/uDefaultList.h"

#include "client/app/Common_Config.h"
#include "client/app/tool.h"
#include "client/app/uTraceM.h"
#include "client/p2p/LocalResourceService.h"
#include "client/p2p/uStoreFrame.h"
#include "client/webapi/uLyranoPO.h"
#include "platform/XmlDoc.h"

#include <QFileInfo>

namespace {

// The attributes of a Track element in the order they are written.
const struct {
    // The attribute name as it stands in the file. Saving and loading both use this table, and
    // changing a spelling would leave that value unread in lists already saved.
    const char *name;
    QString TTrack::*field;
} Attributes[] = {
    {"TrackID", &TTrack::TrackID},
    {"TrackName", &TTrack::TrackName},
    {"Genre", &TTrack::Genre},
    {"Duration", &TTrack::Duration},
    {"ReleaseDate", &TTrack::ReleaseDate},
    {"LyricUrl", &TTrack::LyricUrl},
    {"Lanaguage", &TTrack::Lanaguage},
    {"AlbumID", &TTrack::AlbumID},
    {"AlbumName", &TTrack::AlbumName},
    {"ArtistIDList", &TTrack::ArtistIDList},
    {"ArtistNameList", &TTrack::ArtistNameList},
};

QString fullCaption(const TTrack &t)
{
    return t.TrackName + QStringLiteral(" - ") + ArtistsText(t.ArtistNameList);
}

} // namespace

// Taken from a function rather than from another file's global, so the order in which files
// initialise their statics does not matter.
const QString TDefaultPalyList::FormatErrorText = StoreFrame::FormatErrorText();

QString DefaultPlayListPath()
{
    return DataFolder() + QStringLiteral("DefaultPlayList.xml");
}

TDefaultPalyList::TDefaultPalyList() = default;
TDefaultPalyList::~TDefaultPalyList() = default;

// The order of the tests is the priority: a playing track shows as playing even with a failure
// text, and a failed one shows the error even when it is stored locally.
QString TDefaultPalyList::StatusPicture(const QString &trackId, bool playing, const QString &failure) const
{
    if (playing)
        return QStringLiteral("status_playing.bmp");
    if (!failure.isEmpty())
        return QStringLiteral("status_error.bmp");
    if (!trackId.isEmpty() && LocalResources && LocalResources->Store().FindLocal(trackId))
        return QStringLiteral("status_downloaded.bmp");
    return QStringLiteral("status_online.bmp");
}

void TDefaultPalyList::AddRowFor(const TTrack &track, const QString &caption)
{
    if (!TreeList)
        return;
    const int row = TreeList->AddRow(track.TrackID, caption);
    // No failure text is passed, so a new row starts as downloaded or online; MarkPlaying brings
    // in the other pictures.
    TreeList->SetRowPicture(row, StatusPicture(track.TrackID, false));
}

void TDefaultPalyList::AddTrack(const TTrack *track, bool play, TRowCaption caption)
{
    if (!track)
        return;
    auto copy = std::make_unique<TTrack>(*track);
    // Refers to the record on the heap, not to the pointer, so it stays valid after the pointer is
    // moved into the list.
    const TTrack &t = *copy;
    m_tracks.Add(std::move(copy));
    AddRowFor(t, caption == TRowCaption::NameOnly ? t.TrackName : fullCaption(t));
    // Comes last, so that the record and its row are in place when the player receives the list.
    if (play && OnPlay)
        OnPlay(&m_tracks, t.TrackID);
}

bool TDefaultPalyList::Holds(const QString &trackId) const
{
    // Tracks without an identifier are never taken for duplicates, so AddTrackOnce adds each of
    // them.
    if (trackId.isEmpty())
        return false;
    for (const auto &t : m_tracks)
        if (t->TrackID == trackId)
            return true;
    return false;
}

bool TDefaultPalyList::AddTrackOnce(const TTrack *track, bool play)
{
    if (!track)
        return false;
    if (Holds(track->TrackID)) {
        // Plays the entry already held; the false returned next means only that nothing was added.
        if (play)
            PlayTrack(track->TrackID);
        return false;
    }
    AddTrack(track, play);
    return true;
}

void TDefaultPalyList::RemoveTrack(const QString &trackId)
{
    // A copy: the caller may name the track by its own record's field, which goes below.
    const QString id = trackId;
    for (int i = 0; i < m_tracks.Count(); ++i)
        if (m_tracks[i]->TrackID == id) {
            // Only the first match goes. The search stops right after it, so the shifted indexes
            // are not used again.
            m_tracks.Delete(i);
            RemoveRow(id);
            return;
        }
}

void TDefaultPalyList::RemoveRow(const QString &trackId)
{
    if (!TreeList)
        return;
    if (trackId.isEmpty()) {
        TreeList->Clear();
        return;
    }
    // Only selected rows are looked at, from the last one up, and one row at most is deleted; a
    // matching row outside the selection stays.
    const QList<int> selected = TreeList->SelectedRows();
    for (auto it = selected.crbegin(); it != selected.crend(); ++it)
        if (TreeList->RowHasTrack(*it) && TreeList->RowTrackID(*it) == trackId) {
            TreeList->DeleteRow(*it);
            return;
        }
}

void TDefaultPalyList::SavePlayListOrTrace()
{
    if (!SavePlayList())
        Trace(QStringLiteral("默认列表未能保存"));
}

bool TDefaultPalyList::SavePlayList()
{
    Xml::Document doc = Xml::Document::create("TrackList");
    Xml::Node root = doc.root();
    for (const auto &t : m_tracks) {
        // LoadPlayList skips blank names by the same test, so a name of spaces alone neither
        // reaches the file nor comes back from it.
        if (t->TrackName.trimmed().isEmpty())
            continue; // nameless entries are not kept
        Xml::Node n = root.appendChild("Track");
        for (const auto &a : Attributes)
            n.setAttribute(a.name, (*t).*a.field);
    }
    // A file that could not be read and could not be set aside stays as the user had it.
    if (!StoreFrame::MayWrite(DefaultPlayListPath()))
        return false;
    return doc.save(DefaultPlayListPath(), "utf-8", true);
}

bool TDefaultPalyList::LoadPlayList()
{
    // Records and rows are cleared before the file is looked at, so a missing or unreadable file
    // leaves an empty list rather than the previous one.
    m_tracks.Clear();
    if (TreeList)
        TreeList->Clear();
    const QString path = DefaultPlayListPath();
    const Xml::Document doc = Xml::Document::parseFile(path, StoreFrame::MaxListSize);
    if (doc.error() == Xml::Document::Error::Missing)
        return true;
    if (doc.isNull() || doc.root().isNull()) {
        // Kept aside before the list (now empty) is ever written back; the message waits
        // for the main window.
        StoreFrame::SetAside(path, doc.errorText());
        return false;
    }
    // Children are taken by position whatever their name.
    for (const Xml::Node &child : doc.root().children()) {
        if (child.attribute("TrackName").trimmed().isEmpty())
            continue;
        auto t = std::make_unique<TTrack>();
        // An absent attribute does not reject the entry; only a blank TrackName does.
        for (const auto &a : Attributes)
            (*t).*a.field = child.attribute(a.name);
        // The row is made while t still owns the record; after the move in the next step t is
        // null.
        AddRowFor(*t, fullCaption(*t));
        m_tracks.Add(std::move(t));
    }
    return true;
}

void TDefaultPalyList::MarkPlaying(int index)
{
    PlayingIndex = index;
    if (!TreeList)
        return;
    // Every row with track data is redrawn, so the mark also leaves the row that was playing
    // before. With index 2, row 2 gets the playing picture and an empty note, while the others
    // show their failure or stored state. An index of -1 matches no row and just removes the mark.
    for (int row = 0; row < TreeList->RowCount(); ++row)
        if (TreeList->RowHasTrack(row)) {
            const QString id = TreeList->RowTrackID(row);
            const QString failure = FailureOf ? FailureOf(id) : QString();
            TreeList->SetRowPicture(row, StatusPicture(id, row == index, failure));
            TreeList->SetRowNote(row, row == index ? QString() : failure);
        }
}

void TDefaultPalyList::PlayTrack(const QString &trackId)
{
    // The identifier is passed on without checking that the list holds it, and without a handler
    // nothing happens.
    if (OnPlay)
        OnPlay(&m_tracks, trackId);
}
