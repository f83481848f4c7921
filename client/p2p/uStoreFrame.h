#pragma once
// The frame every list file of the client shares (download list, peers, neighbour
// resources, local resources): declaration "1.0"/"utf-8", root "program", one "rool"
// element per record with its values as attributes, written with indentation.
#include "platform/XmlDoc.h"

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace StoreFrame {

// Shown when a list file cannot be parsed.
QString FormatErrorText();

// The largest list file read. Far above any real list (100,000 downloads take some 70 MB):
// a list is never refused for its size in use, only a file no list could grow to.
constexpr qsizetype MaxListSize = 512 * 1024 * 1024;

// Where the messages about list files go. The main window installs one once it is up;
// until then (and in programs without windows) the texts wait, so that a message reported
// while the window is being built is shown, not lost, and a core library never opens a
// window itself. Installing a reporter hands it the waiting texts, in order; removing it
// drops them (they are in the warning log).
using ErrorReporter = std::function<void(const QString &)>;
void SetErrorReporter(ErrorReporter reporter);
void ReportError(const QString &text);

// A list file that could not be read is moved aside ("<name>.bad", never over an earlier
// copy) before anything is written in its place, and the user is told which file it was
// and where it was kept. When it cannot be moved, the path is never written by Save() in
// this process: what the user had stays. `why` is for the trace. True when moved aside.
bool SetAside(const QString &path, const QString &why);
// False for a list file that could not be read and could not be moved aside.
bool MayWrite(const QString &path);

enum class LoadResult { Missing, Loaded, Broken };

// Reads the file and hands every child element of the root, in order, to `record`.
// A missing file is no error; a file that cannot be read (empty, malformed, too large, a
// folder or a named pipe in its place) is set aside (SetAside) and hands out nothing.
LoadResult Load(const QString &path, const std::function<void(const Xml::Node &)> &record);

// One record: attribute names with their values, in the order they are written.
using Row = std::vector<std::pair<const char *, QString>>;

// Builds the document and writes it atomically; the Data folder is created when missing.
// Refused for a path MayWrite() says no to.
// `rows` is called with an append function once; it appends each record in order.
[[nodiscard]] bool Save(const QString &path,
                        const std::function<void(const std::function<void(const Row &)> &)> &rows,
                        QString *error = nullptr);

// What tells one version of a file from the next (inode, size, modification time), empty
// for a missing file: an atomic rewrite always gives a new inode.
QByteArray FileStamp(const QString &path);

// A missing or non-numeric attribute reads as 0.
int IntAttribute(const Xml::Node &node, const char *name);

// Writes a list file on a thread of its own, so that a long list costs the thread that
// changes it only a copy of its values, not the building and writing of the document. A
// job handed over while an earlier one still waits replaces it: only the newest state of
// a list is worth writing. The job owns its copy and touches nothing else.
class BackgroundWriter {
public:
    using Job = std::function<bool()>;
    BackgroundWriter();
    // Writes what waits, then ends the thread.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter &) = delete;
    BackgroundWriter &operator=(const BackgroundWriter &) = delete;

    void Submit(Job job);
    // Drops the waiting job and waits for the one under way: a write made on the owner's
    // thread afterwards is never overtaken by an older state.
    void Cancel();
    // Waits until the waiting job and the one under way are done.
    void Wait();
    // Whether the last job run failed.
    bool LastFailed() const;

private:
    void Run();
    mutable std::mutex m_lock;
    std::condition_variable m_wake, m_idle;
    Job m_waiting;
    bool m_busy = false;
    bool m_stop = false;
    bool m_lastFailed = false;
    std::thread m_thread;
};

} // namespace StoreFrame

// A store of records kept in one list file. The record class supplies
// `static Record *FromNode(const Xml::Node &)` and `StoreFrame::Row ToRow() const`.
// All calls come from the user-interface thread, so the two flags only keep a save from
// starting in the middle of a load or another save of the same store.
template <class List, class Record> class TXmlStore {
public:
    explicit TXmlStore(QString filePath) : m_path(std::move(filePath)) {}
    virtual ~TXmlStore() = default;

    bool Loading = false;
    bool Saving = false;

    List &Items() { return m_items; }
    const List &Items() const { return m_items; }
    const QString &FilePath() const { return m_path; }

    StoreFrame::LoadResult LoadStore()
    {
        Loading = true;
        m_items.Clear();
        const auto r =
            StoreFrame::Load(m_path, [this](const Xml::Node &n) { m_items.Add(Record::FromNode(n)); });
        Loading = false;
        return r;
    }

    // Records the list was changed by this process, so that it is written when the store
    // goes. Callers that edit Items() directly say so here.
    void MarkChanged() { m_changed = true; }
    bool Changed() const { return m_changed; }
    // Writes the file only when this process changed the list: a list left as it was read
    // never overwrites what another program (the peer-list tool, a second client) wrote
    // meanwhile.
    [[nodiscard]] bool SaveIfChanged()
    {
        if (m_writer) {
            m_writer->Wait();
            if (m_writer->LastFailed())
                m_changed = true; // what the writer could not write goes out now
        }
        return !m_changed || SaveStore();
    }

    // A failed save leaves the previous file as it was, keeps the list marked changed and
    // reports false.
    [[nodiscard]] bool SaveStore()
    {
        if (Loading || Saving)
            return false;
        // A copy waiting for the writer is older than the records written here.
        if (m_writer)
            m_writer->Cancel();
        Saving = true;
        bool ok = false;
        try {
            ok = StoreFrame::Save(m_path, [this](const std::function<void(const StoreFrame::Row &)> &add) {
                for (const auto &rec : m_items)
                    add(rec->ToRow());
            });
        } catch (...) {
            ok = false;
        }
        Saving = false;
        if (ok)
            m_changed = false;
        return ok;
    }

    // Hands a copy of the records to a writer thread of the store's own: a long list costs
    // this thread the copy, not the building and writing of the document. For callers that
    // save often (a record per finished download) and at most once a second; SaveStore()
    // and SaveIfChanged() still write at once, and the last copy is written when the store
    // goes.
    void SaveInBackground()
    {
        if (Loading || Saving)
            return;
        if (!m_writer)
            m_writer = std::make_unique<StoreFrame::BackgroundWriter>();
        // Copies of the records (their strings shared, not copied); the rows are built on the
        // writer's thread.
        auto records = std::make_shared<std::vector<Record>>();
        records->reserve(size_t(m_items.Count()));
        for (const auto &rec : m_items)
            records->push_back(*rec);
        m_changed = false;
        m_writer->Submit([path = m_path, records = std::move(records)] {
            return StoreFrame::Save(path,
                                    [&records](const std::function<void(const StoreFrame::Row &)> &add) {
                                        for (const Record &r : *records)
                                            add(r.ToRow());
                                    });
        });
    }

private:
    QString m_path;
    List m_items;
    bool m_changed = false;
    std::unique_ptr<StoreFrame::BackgroundWriter> m_writer;
};
