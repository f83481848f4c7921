#include "client/p2p/uStoreFrame.h"

#include "platform/AtomicFile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <libxml/xmlwriter.h>
#include <mutex>

namespace StoreFrame {

namespace {
std::mutex g_reporterLock;
ErrorReporter &reporter()
{
    static ErrorReporter r;
    return r;
}
} // namespace

QString FormatErrorText()
{
    return QStringLiteral("打开文件格式错误！");
}

void SetErrorReporter(ErrorReporter r)
{
    std::lock_guard<std::mutex> g(g_reporterLock);
    reporter() = std::move(r);
}

void ReportError(const QString &text)
{
    ErrorReporter r;
    {
        std::lock_guard<std::mutex> g(g_reporterLock);
        r = reporter();
    }
    if (r)
        r(text);
    else
        qWarning().noquote() << text;
}

LoadResult Load(const QString &path, const std::function<void(const Xml::Node &)> &record)
{
    if (!QFileInfo::exists(path))
        return LoadResult::Missing;
    const Xml::Document doc = Xml::Document::parseFile(path);
    if (doc.isNull() || doc.root().isNull()) {
        ReportError(FormatErrorText());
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
    rows([&](const Row &row) {
        if (!ok)
            return;
        ok = xmlTextWriterStartElement(w, X("rool")) >= 0;
        for (const auto &[name, value] : row)
            ok = ok && xmlTextWriterWriteAttribute(w, X(name), X(value.toUtf8().constData())) >= 0;
        ok = ok && xmlTextWriterEndElement(w) >= 0;
    });
    ok = ok && xmlTextWriterEndDocument(w) >= 0;
    xmlFreeTextWriter(w); // flushes into the buffer
    QByteArray bytes = ok ? QByteArray(reinterpret_cast<const char *>(xmlBufferContent(buffer)),
                                       qsizetype(xmlBufferLength(buffer)))
                          : QByteArray();
    // The writer names the encoding "UTF-8"; the files have always said "utf-8".
    const QByteArray upper = "encoding=\"UTF-8\"";
    const qsizetype at = bytes.indexOf(upper);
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
    const int v = node.attribute(name).trimmed().toInt(&ok);
    return ok ? v : 0;
}

} // namespace StoreFrame
