#include "uStoreFrame.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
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
    Xml::Document doc = Xml::Document::create("program");
    Xml::Node root = doc.root();
    rows([&root](const Row &row) {
        Xml::Node e = root.appendChild("rool");
        for (const auto &[name, value] : row)
            e.setAttribute(name, value);
    });
    QDir().mkpath(QFileInfo(path).absolutePath());
    return doc.save(path, "utf-8", true, error);
}

int IntAttribute(const Xml::Node &node, const char *name)
{
    bool ok = false;
    const int v = node.attribute(name).trimmed().toInt(&ok);
    return ok ? v : 0;
}

} // namespace StoreFrame
