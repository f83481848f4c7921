#pragma once
// Small helpers the fuzz targets share: reading an input as selector bytes and parts, a
// scratch folder for readers that take files, a listing of a folder to show that a refused
// input changed nothing, and the check that turns a broken property into a finding.
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A property that does not hold is a finding like a crash: libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

namespace Fuzz {

// The input, consumed from the front: selector bytes, numbers, then the rest.
class Input {
public:
    Input(const uint8_t *data, size_t size) : m_bytes(reinterpret_cast<const char *>(data), qsizetype(size))
    {
    }
    bool empty() const { return m_pos >= m_bytes.size(); }
    uint8_t byte() { return m_pos < m_bytes.size() ? uint8_t(m_bytes.at(m_pos++)) : 0; }
    template <class T> T number()
    {
        T v{};
        const qsizetype n = std::min<qsizetype>(qsizetype(sizeof v), m_bytes.size() - m_pos);
        if (n > 0)
            std::memcpy(&v, m_bytes.constData() + m_pos, size_t(n));
        m_pos += n;
        return v;
    }
    // Everything up to the next separator (or the end), without it.
    QByteArray part(const QByteArray &separator)
    {
        if (empty())
            return {};
        const qsizetype at = m_bytes.indexOf(separator, m_pos);
        const qsizetype end = at < 0 ? m_bytes.size() : at;
        QByteArray p = m_bytes.mid(m_pos, end - m_pos);
        m_pos = at < 0 ? m_bytes.size() : at + separator.size();
        return p;
    }
    QByteArray rest()
    {
        QByteArray r = m_bytes.mid(m_pos);
        m_pos = m_bytes.size();
        return r;
    }

private:
    QByteArray m_bytes;
    qsizetype m_pos = 0;
};

// One folder for the whole run; targets empty their parts of it per input.
inline QString scratch()
{
    static QTemporaryDir dir;
    return dir.path();
}

inline void resetFolder(const QString &path)
{
    QDir(path).removeRecursively();
    QDir().mkpath(path);
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry below a folder (hidden ones and links included) with a digest of its content:
// two equal listings mean nothing was created, removed or changed there.
inline QMap<QString, QByteArray> listing(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray what;
        if (info.isSymLink())
            what = "link:" + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            what = "dir";
        else
            what = QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
        out.insert(QDir(folder).relativeFilePath(path), what);
    }
    return out;
}

} // namespace Fuzz
