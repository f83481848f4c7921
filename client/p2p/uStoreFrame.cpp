/*
 * Turns list records into indented XML and back, and remembers for the whole process which list
 * files must not be overwritten. Load parses a file and hands out its records; one it cannot parse
 * goes to SetAside, which moves it away or notes its path, and Save asks MayWrite before building
 * anything. The reporter, the waiting texts and the noted paths share one lock, which is released
 * before a reporter runs. BackgroundWriter runs jobs one at a time on its own thread, with a
 * single waiting slot guarded by its own lock.
 */
#include "client/p2p/uStoreFrame.h"

#include "platform/AtomicFile.h"

#include <sys/stat.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <libxml/xmlwriter.h>
#include <mutex>

namespace StoreFrame {

namespace {
// Guards everything reporting() returns. It is not recursive, so ReportError must not be called
// while it is held; SetAside closes its locked block first for that reason.
std::mutex g_reporterLock;
struct Reporting {
    ErrorReporter reporter;
    QStringList waiting;
    // Absolute paths, so that a relative and an absolute spelling of one file match. Entries are
    // never taken out, so a refusal lasts until the process ends.
    QSet<QString> keptFromWriting;
};
Reporting &reporting()
{
    static Reporting r;
    return r;
}
} // namespace

QString FormatErrorText()
{
    return QStringLiteral("打开文件格式错误！");
}

void SetErrorReporter(ErrorReporter r)
{
    QStringList waiting;
    {
        std::lock_guard<std::mutex> g(g_reporterLock);
        reporting().reporter = r;
        // Installed: the waiting texts go to it. Removed (the window is going): nobody is
        // left to show them, they were logged already.
        waiting.swap(reporting().waiting);
        if (!r)
            waiting.clear();
    }
    // Runs outside the lock: a reporter that itself calls ReportError would otherwise block on it.
    // After a removal the list is empty here, so the empty function is never called.
    for (const QString &text : std::as_const(waiting))
        r(text);
}

void ReportError(const QString &text)
{
    ErrorReporter r;
    {
        std::lock_guard<std::mutex> g(g_reporterLock);
        // Choosing between the reporter and the queue under one lock means a text cannot slip
        // between the two while a reporter is being installed.
        r = reporting().reporter;
        if (!r)
            reporting().waiting << text;
    }
    qWarning().noquote() << text;
    if (r)
        r(text);
}

bool SetAside(const QString &path, const QString &why)
{
    const QString aside = AtomicFile::moveAside(path);
    const QString file = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    qWarning().noquote() << QStringLiteral("cannot read %1 (%2)").arg(file, why);
    if (aside.isEmpty()) {
        {
            std::lock_guard<std::mutex> g(g_reporterLock);
            // Noted before the message goes out, so MayWrite already refuses the path when the
            // reporter runs.
            reporting().keptFromWriting.insert(QFileInfo(path).absoluteFilePath());
        }
        ReportError(
            FormatErrorText() +
            QStringLiteral("\n无法读取文件“%1”，也无法将它改名保留；本次运行不会写入该文件。").arg(file));
        return false;
    }
    ReportError(FormatErrorText() +
                QStringLiteral("\n无法读取文件“%1”，已改名为“%2”保留，列表从空白开始。")
                    .arg(file, QDir::toNativeSeparators(QFileInfo(aside).absoluteFilePath())));
    return true;
}

bool MayWrite(const QString &path)
{
    std::lock_guard<std::mutex> g(g_reporterLock);
    return !reporting().keptFromWriting.contains(QFileInfo(path).absoluteFilePath());
}

LoadResult Load(const QString &path, const std::function<void(const Xml::Node &)> &record)
{
    const Xml::Document doc = Xml::Document::parseFile(path, MaxListSize);
    if (doc.error() == Xml::Document::Error::Missing)
        return LoadResult::Missing;
    // A document without a root element counts as unreadable too. The result is Broken whether or
    // not the file could be moved; MayWrite tells the two apart.
    if (doc.isNull() || doc.root().isNull()) {
        SetAside(path, doc.errorText());
        return LoadResult::Broken;
    }
    const QList<Xml::Node> children = doc.root().children();
    for (const Xml::Node &n : children)
        record(n);
    return LoadResult::Loaded;
}

bool Save(const QString &path, const std::function<void(const std::function<void(const Row &)> &)> &rows,
          QString *error)
{
    if (!MayWrite(path)) {
        if (error)
            *error = QStringLiteral("the unreadable file in its place is kept");
        return false;
    }
    // libxml2 must be set up before its writer looks up an encoding: that lookup sets up
    // the encoding table without a lock, racing worker threads that parse answers.
    Xml::initialise();
    // Streamed through libxml2's writer: a list of ten thousand downloads is written
    // without first building a tree of a hundred thousand nodes.
    xmlBufferPtr buffer = xmlBufferCreate();
    if (buffer) // grow by doubling, not by exact reallocation for every piece written
        xmlBufferSetAllocationScheme(buffer, XML_BUFFER_ALLOC_DOUBLEIT);
    xmlTextWriterPtr w = buffer ? xmlNewTextWriterMemory(buffer, 0) : nullptr;
    if (!w) {
        if (buffer)
            xmlBufferFree(buffer);
        if (error)
            *error = QStringLiteral("out of memory");
        return false;
    }
    auto X = [](const char *s) { return reinterpret_cast<const xmlChar *>(s); };
    bool ok = xmlTextWriterSetIndent(w, 1) >= 0 && xmlTextWriterSetIndentString(w, X("  ")) >= 0 &&
              xmlTextWriterStartDocument(w, "1.0", "utf-8", nullptr) >= 0 &&
              xmlTextWriterStartElement(w, X("program")) >= 0;
    // The caller's loop cannot be stopped from here, so after the first failed step the remaining
    // rows are accepted and ignored.
    rows([&](const Row &row) {
        if (!ok)
            return;
        ok = xmlTextWriterStartElement(w, X("rool")) >= 0;
        // The temporary UTF-8 bytes live until the end of the full expression, long enough for the
        // writer call that reads them.
        for (const auto &[name, value] : row)
            ok = ok && xmlTextWriterWriteAttribute(w, X(name), X(value.toUtf8().constData())) >= 0;
        ok = ok && xmlTextWriterEndElement(w) >= 0;
    });
    ok = ok && xmlTextWriterEndDocument(w) >= 0;
    xmlFreeTextWriter(w); // flushes into the buffer
    // A deep copy, because the buffer is freed below; it is read only after the writer has flushed
    // into it.
    QByteArray bytes = ok ? QByteArray(reinterpret_cast<const char *>(xmlBufferContent(buffer)),
                                       qsizetype(xmlBufferLength(buffer)))
                          : QByteArray();
    // The writer names the encoding "UTF-8"; the files have always said "utf-8".
    const QByteArray upper = "encoding=\"UTF-8\"";
    const qsizetype at = bytes.indexOf(upper);
    // Limits the replacement to the declaration, where the text starts at offset 20, after <?xml
    // version="1.0" and a space.
    if (at >= 0 && at < 64)
        bytes.replace(at, upper.size(), "encoding=\"utf-8\"");
    xmlBufferFree(buffer);
    if (!ok) {
        if (error)
            *error = QStringLiteral("cannot build the document");
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    return AtomicFile::write(path, bytes, error);
}

int IntAttribute(const Xml::Node &node, const char *name)
{
    bool ok = false;
    // Surrounding blanks are allowed, but the rest must be a whole number: " 12 " gives 12, "12
    // MB" gives 0.
    const int v = node.attribute(name).trimmed().toInt(&ok);
    return ok ? v : 0;
}

// m_thread is the last member declared, so the lock, the conditions and the flags exist before Run
// uses them. Keep it last.
BackgroundWriter::BackgroundWriter() : m_thread([this] { Run(); }) {}

BackgroundWriter::~BackgroundWriter()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void BackgroundWriter::Submit(Job job)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        // One slot only: with A running, submitting B and then C runs A and C.
        m_waiting = std::move(job);
    }
    m_wake.notify_all();
}

void BackgroundWriter::Cancel()
{
    Job dropped;
    std::unique_lock<std::mutex> l(m_lock);
    dropped.swap(m_waiting);
    // Emptying the slot first, under the same lock, means the thread finds nothing new to start
    // once the running job ends.
    m_idle.wait(l, [this] { return !m_busy; });
    l.unlock(); // the dropped copy is freed outside the lock
}

void BackgroundWriter::Wait()
{
    std::unique_lock<std::mutex> l(m_lock);
    m_idle.wait(l, [this] { return !m_busy && !m_waiting; });
}

bool BackgroundWriter::LastFailed() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_lastFailed;
}

void BackgroundWriter::Run()
{
    std::unique_lock<std::mutex> l(m_lock);
    for (;;) {
        m_wake.wait(l, [this] { return m_stop || m_waiting; });
        // The slot is tested rather than m_stop, so a job still waiting at shutdown is run before
        // the loop ends.
        if (!m_waiting)
            break; // stopping with nothing left to write
        Job job;
        job.swap(m_waiting);
        // Set under the same lock that emptied the slot; otherwise Wait could see neither a
        // waiting nor a running job and return too early.
        m_busy = true;
        l.unlock();
        bool ok = false;
        // An exception leaving the thread function would end the process, so it counts as a failed
        // job.
        try {
            ok = job();
        } catch (...) {
            ok = false;
        }
        // Frees the job's captured data before the lock is taken and before m_busy is cleared, so
        // it is gone by the time a waiter returns.
        job = nullptr;
        l.lock();
        m_lastFailed = !ok;
        m_busy = false;
        m_idle.notify_all();
    }
    m_idle.notify_all();
}

} // namespace StoreFrame

QByteArray StoreFrame::FileStamp(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // The nanoseconds are not padded, so stamps can be compared for equality but not for order.
    return QByteArray::number(qulonglong(st.st_ino)) + ':' + QByteArray::number(qlonglong(st.st_size)) + ':' +
           QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}
