#pragma once
// The user's default play list: the tracks of Data/DefaultPlayList.xml, shown as rows of
// the main window's track list, and handed to the player as its queue.
//
// Ownership: the list owns its records. A track added from another list is copied, so
// removing or reloading never frees a record another list still holds, and rows carry the
// TrackID of their entry rather than a pointer to it, so a row left behind by a removal
// never points at a freed record.
#include "client/app/uCommon.h"

#include <QString>
#include <functional>

class TTrack;
class LResourceService;

// The track list control the rows are shown in: two columns, a status picture and the caption.
class TPlayListRows {
public:
    virtual ~TPlayListRows() = default;
    virtual int RowCount() const = 0;
    // Adds a row for an entry (an empty TrackID is a row without track data); its index.
    virtual int AddRow(const QString &trackId, const QString &caption) = 0;
    virtual bool RowHasTrack(int row) const = 0;
    virtual QString RowTrackID(int row) const = 0;
    virtual QString RowCaption(int row) const = 0;
    // The picture file (from the images folder) shown in column 0; false when it could not be set.
    virtual bool SetRowPicture(int row, const QString &pictureFile) = 0;
    virtual QString RowPicture(int row) const = 0;
    // A short note shown with the row (why its track failed); empty takes it away.
    virtual void SetRowNote(int row, const QString &note)
    {
        Q_UNUSED(row);
        Q_UNUSED(note);
    }
    virtual QString RowNote(int row) const
    {
        Q_UNUSED(row);
        return QString();
    }
    // Selected rows in list order.
    virtual QList<int> SelectedRows() const = 0;
    virtual void DeleteRow(int row) = 0;
    virtual void Clear() = 0;
};

QString DefaultPlayListPath(); // AppFolder + "Data/DefaultPlayList.xml"

class TDefaultPalyList {
public:
    using TTrackList = TObjList<TTrack>;
    using TPlayEvent = std::function<void(const TTrackList *, const QString &)>;

    TDefaultPalyList();
    ~TDefaultPalyList();

    int PlayingIndex = -1;
    LResourceService *LocalResources = nullptr;
    TPlayListRows *TreeList = nullptr;
    TPlayEvent OnPlay;
    // Why the player gave up on a track of this list (empty: it did not); its row is marked
    // with the error picture and the reason.
    std::function<QString(const QString &trackId)> FailureOf;

    const TTrackList &Tracks() const { return m_tracks; }

    // How a new row is captioned: a catalogue track shows its artists too, a finished
    // download only its name (until the list is read back from its file).
    enum class TRowCaption { NameAndArtists, NameOnly };

    // Appends a copy of the track; plays it when asked and OnPlay is set.
    void AddTrack(const TTrack *track, bool play, TRowCaption caption = TRowCaption::NameAndArtists);
    void RemoveTrack(const QString &trackId);
    void RemoveRow(const QString &trackId);
    // False when the file could not be written.
    [[nodiscard]] bool SavePlayList();
    // For callers with nobody to tell: a failure goes to the trace, and the list in memory
    // stays as it is (only the next start would miss the change).
    void SavePlayListOrTrace();
    // False when the file was there but could not be read to its end: it is then set aside
    // (StoreFrame::SetAside) and the message, which starts with FormatErrorText and names the
    // file and its copy, goes to StoreFrame's reporter.
    bool LoadPlayList();
    // Whether the list holds a track of that identifier.
    bool Holds(const QString &trackId) const;
    // As AddTrack, for the tracks the first start fills in: a track the list holds already
    // is not added again (it is played when asked). True when it was added.
    bool AddTrackOnce(const TTrack *track, bool play);
    void MarkPlaying(int index);
    void PlayTrack(const QString &trackId);

    static const QString FormatErrorText;

private:
    QString StatusPicture(const QString &trackId, bool playing, const QString &failure = {}) const;
    void AddRowFor(const TTrack &track, const QString &caption);

    TTrackList m_tracks;
};
