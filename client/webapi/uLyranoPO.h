#pragma once
// Catalogue records and record lists. Loaders fill them on their own threads while the
// UI thread shows them: the flags are atomics, and a fill builds its records aside and
// publishes them in one step under the list's lock before it sets Loaded, so a reader
// that sees Loaded (or the loader's end) sees the whole list.
#include "client/app/uCommon.h"
#include "platform/XmlDoc.h"

#include <QMutex>
#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// The background loader currently filling a record; it may be set from a loader thread
// and read on the UI thread.
class TLoaderRef {
public:
    void set(QThread *thread)
    {
        QMutexLocker l(&m_lock);
        m_thread = thread;
    }
    QPointer<QThread> get() const
    {
        QMutexLocker l(&m_lock);
        return m_thread;
    }
    // A loader has been set and has not finished yet.
    bool running() const
    {
        QMutexLocker l(&m_lock);
        return m_thread && !m_thread->isFinished();
    }

private:
    mutable QMutex m_lock;
    QPointer<QThread> m_thread;
};

// Keeps a record alive while a record loader fills it: a list that drops a record with a
// loader at work retires it instead, and the loader frees it when it is through.
class TRecordLife {
public:
    void Pin()
    {
        QMutexLocker l(&m_lifeLock);
        ++m_busy;
    }
    // True when the record was retired meanwhile and the caller must free it now.
    bool Unpin()
    {
        QMutexLocker l(&m_lifeLock);
        --m_busy;
        return m_retired && m_busy == 0;
    }
    // True when a loader still holds the record: it frees the record when it ends.
    bool Retire()
    {
        QMutexLocker l(&m_lifeLock);
        if (m_busy == 0)
            return false;
        m_retired = true;
        return true;
    }

private:
    QMutex m_lifeLock;
    int m_busy = 0;
    bool m_retired = false;
};

// An owning list whose content a loader replaces in one locked step.
template <class T> class TLockedList : public TObjList<T> {
public:
    ~TLockedList() override { DropAll(); }
    QMutex &Lock() const { return m_lock; }
    // Replaces the whole content.
    void Replace(std::vector<std::unique_ptr<T>> items)
    {
        QMutexLocker l(&m_lock);
        DropAll();
        ++m_replacements;
        for (auto &p : items)
            this->Add(std::move(p));
    }
    // Replaces the whole content only when `stillWanted` answers true; it is asked, and may
    // change flags of the owner, under the lock that guards the content.
    template <class Wanted> bool ReplaceIf(std::vector<std::unique_ptr<T>> items, Wanted stillWanted)
    {
        QMutexLocker l(&m_lock);
        if (!stillWanted())
            return false;
        DropAll();
        ++m_replacements;
        for (auto &p : items)
            this->Add(std::move(p));
        return true;
    }
    void Append(std::vector<std::unique_ptr<T>> items)
    {
        QMutexLocker l(&m_lock);
        for (auto &p : items)
            this->Add(std::move(p));
    }
    // The entries as they are now (the objects stay owned by the list). `replacements`
    // receives how often the whole content was replaced so far: while it stays the same,
    // the list only grew at its end, and what an earlier snapshot held is still its start.
    std::vector<T *> Snapshot(quint64 *replacements = nullptr) const
    {
        QMutexLocker l(&m_lock);
        if (replacements)
            *replacements = m_replacements;
        std::vector<T *> out;
        out.reserve(size_t(this->Count()));
        for (const auto &p : *this)
            out.push_back(p.get());
        return out;
    }
    int LockedCount() const
    {
        QMutexLocker l(&m_lock);
        return this->Count();
    }

private:
    // Frees every entry, except those a loader is still filling (see TRecordLife).
    void DropAll()
    {
        while (this->Count() > 0) {
            std::unique_ptr<T> p = this->Extract(this->Count() - 1);
            if constexpr (std::is_base_of_v<TRecordLife, T>) {
                if (p->Retire())
                    p.release();
            }
        }
    }
    mutable QMutex m_lock;
    quint64 m_replacements = 0;
};

// Base of every catalogue record.
class TLyranoPO : public TRecordLife {
public:
    virtual ~TLyranoPO() = default;
    std::atomic<bool> Loaded{false};
    std::atomic<int> ErrorCode{0};
    TLoaderRef Loader;

protected:
    // Guards the record's text fields while a fetch writes them.
    mutable QMutex m_fieldLock;
};

// Base of every record list.
template <class T> class TLyranoList : public TLockedList<T>, public TRecordLife {
public:
    std::atomic<bool> Loaded{false};
    std::atomic<int> ErrorCode{0};
    TLoaderRef Loader;
};

class TTrack {
public:
    QString AlbumID;
    QString AlbumName;
    QString ArtistIDList;
    QString ArtistNameList;
    QString Duration;
    QString Genre;
    QString Lanaguage;
    QString LyricUrl;
    QString ReleaseDate;
    QString TrackID;
    QString TrackName;
};

using TTrackList = TLockedList<TTrack>;

// Reads the named child elements of a record in one pass over its children; the first
// element of each name counts, a missing one leaves the text empty.
void ReadFields(const Xml::Node &record, std::initializer_list<std::pair<const char *, QString *>> fields);

// TrackID, TrackName, AlbumID, AlbumName, ArtistIDList, ArtistNameList (and Duration).
std::unique_ptr<TTrack> ReadTrack(const Xml::Node &record, bool withDuration);
// One track per child of the document element, in document order.
std::vector<std::unique_ptr<TTrack>> ReadTracks(const Xml::Node &root, bool withDuration);

// The pause gate of the list loader running on this thread (see TLoaderGate): waits while
// the loader is held; false when it was stopped. True on any other thread.
bool PassLoaderGate();

// The owner clears a list's Loaded flag and stops a fill with Cancelled.
template <class T> class TCancellableList : public TLyranoList<T> {
public:
    std::atomic<bool> Cancelled{false};

    // Every emptying of the list starts a new epoch. A loader notes the epoch when it is
    // created; what it read is thrown away when the list was emptied meanwhile (a sign-out
    // or a new sign-in), so it never fills a list that belongs to another session.
    quint64 Epoch() const { return m_epoch.load(); }
    // Empties the list, clears Loaded and starts a new epoch, in one step.
    void ResetList()
    {
        this->ReplaceIf({}, [this] {
            ++m_epoch;
            this->Loaded = false;
            return true;
        });
    }

protected:
    // Replaces the records with one read from each element (`read` returns false to skip
    // one). A cancel stops the fill: what was read is kept, but the list is not Loaded.
    // Returns false, leaving the list alone, when the list was emptied since `epoch`.
    template <class Read> bool FillFrom(const QList<Xml::Node> &elements, Read read, quint64 epoch)
    {
        std::vector<std::unique_ptr<T>> records;
        bool cancelled = false;
        for (const Xml::Node &e : elements) {
            if (Cancelled) {
                cancelled = true;
                break;
            }
            // Records are built aside; a held loader waits here without the list's lock.
            if (!PassLoaderGate())
                return false;
            auto record = std::make_unique<T>();
            if (read(e, *record))
                records.push_back(std::move(record));
        }
        // A loader stopped at its gate leaves the list as it is.
        if (!PassLoaderGate())
            return false;
        return this->ReplaceIf(std::move(records), [&] {
            if (m_epoch.load() != epoch)
                return false;
            if (!cancelled)
                this->Loaded = true;
            return true;
        });
    }
    template <class Read> bool FillFrom(const QList<Xml::Node> &elements, Read read)
    {
        return FillFrom(elements, read, Epoch());
    }

private:
    std::atomic<quint64> m_epoch{0};
};

class TCollectAlbum : public TLyranoPO {
public:
    QString AlbumID;
    QString AlbumName;
    QString ArtistIDList;
    QString ArtistNameList;
    QString MiddleImageUrl;
    QString SmallImageUrl;
    QString ReleaseDate;
    QString Description;
    std::atomic<bool> TracksLoaded{false};
    TTrackList Tracks;

    // GetAlbum. Leaves ErrorCode alone: an error or empty answer leaves the album empty and
    // not Loaded; an unreadable answer marks it Loaded with empty fields.
    void LoadDetails(const QString &albumID);
    // GetByAlbumID with Duration; returns the result code. Guarded by TracksLoaded, which
    // every answer that arrived sets, an error answer included.
    int LoadTracks(const QString &albumID);

    // The fields as one consistent copy, for readers on another thread.
    void CopyFieldsTo(TCollectAlbum &target) const;
};

class TTopic : public TLyranoPO {
public:
    QString CreateDate;
    QString Description;
    QString ImageUrl;
    QString Title;
    QString TopicID;
    TTrackList Tracks;

    // GetByTopicID. Returns false when the answer could not be read (the object is unchanged).
    bool LoadTracks();
};

class TTopicList : public TCancellableList<TTopic> {
public:
    // GetTopic: at most the first 11 children, only those named "Topic".
    bool Load();
};

// Fills a track list from a method answer with the common frame of every fetch: returns
// false (object unchanged) when the answer could not be read; otherwise sets ErrorCode
// and, for a data answer, replaces the tracks and sets Loaded.
struct TrackFetchTarget {
    TTrackList *tracks;
    std::atomic<bool> *loaded;
    std::atomic<int> *errorCode;
};
bool FetchTracks(const TrackFetchTarget &target, const QString &methodTemplate, const QString &parameter,
                 bool withDuration);
