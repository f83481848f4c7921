#include "updater/uUnpack.h"

#include "updater/uFolderOps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace {

struct Entry {
    zip_uint64_t index = 0;
    QString name; // relative path without a trailing "/"
    bool folder = false;
    bool executable = false;
    zip_uint64_t size = 0;
    zip_uint32_t crc = 0;
};

struct Archive {
    zip_t *zip = nullptr;
    ~Archive()
    {
        if (zip)
            zip_discard(zip);
    }
};

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// A plain relative path: "/"-separated components, none empty, "." or ".."; no backslash,
// no drive or stream colon, no control characters. A folder entry ends in one "/".
bool plainName(const QString &name, bool &folder)
{
    folder = name.endsWith(QLatin1Char('/'));
    const qsizetype end = folder ? name.size() - 1 : name.size();
    if (end <= 0)
        return false;
    // One pass over the characters, component by component (no copies: an archive may hold
    // a great many names).
    qsizetype start = 0;
    for (qsizetype i = 0; i <= end; ++i) {
        const QChar c = i < end ? name.at(i) : QLatin1Char('/');
        if (c == QLatin1Char('/')) {
            const QStringView part = QStringView(name).mid(start, i - start);
            if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
                return false;
            start = i + 1;
            continue;
        }
        if (c.unicode() < 0x20 || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// Every folder on the way from `root` to `path` that already exists must be a real folder,
// not a link that leads elsewhere; the final component must not be a link either.
bool staysInside(const QString &root, const QString &relative)
{
    QString path = root;
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        const QFileInfo info(path);
        if (info.isSymLink())
            return false;
        if (!info.exists())
            return true;
    }
    return true;
}

bool extract(zip_t *zip, const Entry &entry, const QString &path, QString *error, bool &diskFull)
{
    zip_file_t *in = zip_fopen_index(zip, entry.index, 0);
    if (!in)
        return fail(
            error,
            QStringLiteral("cannot read entry %1: %2").arg(entry.name, QString::fromUtf8(zip_strerror(zip))));
    const QByteArray name = QFile::encodeName(path);
    const int out = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        diskFull = IsDiskFullError(errno);
        zip_fclose(in);
        return fail(error, QStringLiteral("cannot write %1").arg(path));
    }
    char buffer[64 * 1024];
    zip_uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const zip_int64_t n = zip_fread(in, buffer, sizeof buffer);
        if (n < 0) {
            ok = fail(error, QStringLiteral("entry %1 is damaged").arg(entry.name));
            break;
        }
        if (n == 0)
            break;
        total += static_cast<zip_uint64_t>(n);
        // Never trust the declared size: more bytes than it announced is a bomb in disguise.
        if (total > entry.size) {
            ok = fail(error, QStringLiteral("entry %1 is larger than it declares").arg(entry.name));
            break;
        }
        for (zip_int64_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                diskFull = w == 0 || IsDiskFullError(errno);
                ok = fail(error,
                          QStringLiteral("cannot write %1: %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(w < 0 ? errno : ENOSPC))));
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    zip_fclose(in);
    if (ok && total != entry.size)
        ok = fail(error, QStringLiteral("entry %1 is shorter than it declares").arg(entry.name));
    if (ok && ::fchmod(out, entry.executable ? 0755 : 0644) != 0)
        ok = fail(error, QStringLiteral("cannot write %1").arg(path));
    if (::close(out) != 0 && ok) {
        diskFull = IsDiskFullError(errno);
        ok = fail(error, QStringLiteral("cannot write %1").arg(path));
    }
    return ok;
}

// The entry count the end of the central directory declares (its Zip64 form too), read from
// the last bytes of the file before the directory itself is: an archive over the limit is
// refused without reading its entries. -1 when the record is not found (the ZIP reader then
// tells what is wrong).
qint64 declaredEntries(const QString &archive)
{
    QFile f(archive);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const qint64 size = f.size();
    const qint64 tail = qMin<qint64>(size, 22 + 65535 + 20);
    if (tail < 22 || !f.seek(size - tail))
        return -1;
    const QByteArray bytes = f.read(tail);
    auto u16 = [](const char *p) { return quint64(uchar(p[0])) | quint64(uchar(p[1])) << 8; };
    auto u32 = [&](const char *p) { return u16(p) | u16(p + 2) << 16; };
    auto u64 = [&](const char *p) { return u32(p) | u32(p + 4) << 32; };
    for (qsizetype at = bytes.size() - 22; at >= 0; --at) {
        const char *p = bytes.constData() + at;
        if (u32(p) != 0x06054b50)
            continue;
        const quint64 count = u16(p + 10);
        if (count != 0xffff)
            return qint64(count);
        // Zip64: its locator stands just before, and points at the Zip64 record.
        if (at < 20 || u32(p - 20) != 0x07064b50)
            return -1;
        const quint64 offset = u64(p - 20 + 8);
        if (offset > quint64(size) - 56 || !f.seek(qint64(offset)))
            return -1;
        const QByteArray record = f.read(56);
        if (record.size() != 56 || u32(record.constData()) != 0x06064b50)
            return -1;
        const quint64 total = u64(record.constData() + 32);
        return total > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                   : qint64(total);
    }
    return -1;
}

// An archive opened and checked: its entries, all of them plain, within the limits, and
// fitting each other and the target folder as it is now.
struct Checked {
    Archive a;
    QList<Entry> entries;
    QString root;
};

// `consistency`: every entry's local header is read and compared with the central directory
// too (what unpacking needs before it trusts the entries' data).
bool readEntries(const QString &archive, const UnpackLimits &limits, Checked &c, QString *error,
                 bool consistency = true)
{
    const QFileInfo archiveInfo(archive);
    if (!archiveInfo.isFile())
        return fail(error, QStringLiteral("archive %1 is missing").arg(archive));
    const qint64 declared = declaredEntries(archive);
    if (declared > limits.maxEntries)
        return fail(error, QStringLiteral("archive has too many entries"));

    int zipError = 0;
    c.a.zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | (consistency ? ZIP_CHECKCONS : 0),
                       &zipError);
    if (!c.a.zip)
        return fail(error, QStringLiteral("archive %1 is not a readable ZIP file").arg(archive));
    const zip_int64_t count = zip_get_num_entries(c.a.zip, 0);
    if (count < 0 || count > limits.maxEntries)
        return fail(error, QStringLiteral("archive has too many entries"));

    QSet<QString> files, folders; // case-folded
    files.reserve(qsizetype(count));
    c.entries.reserve(qsizetype(count));
    qint64 total = 0;
    zip_t *zip = c.a.zip;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, i, 0, &st) != 0)
            return fail(error, QStringLiteral("entry %1 is unreadable").arg(i));
        const zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
        if ((st.valid & needed) != needed)
            return fail(error, QStringLiteral("entry %1 is incomplete").arg(i));
        Entry entry;
        entry.index = i;
        entry.name = QString::fromUtf8(st.name);
        if (!plainName(entry.name, entry.folder))
            return fail(error,
                        QStringLiteral("entry name \"%1\" is not a plain relative path").arg(entry.name));
        if (entry.folder)
            entry.name.chop(1);
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return fail(error, QStringLiteral("entry %1 is encrypted").arg(entry.name));
        if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
            return fail(error, QStringLiteral("entry %1 uses an unknown compression").arg(entry.name));

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip, i, 0, &opsys, &attributes) != 0)
            return fail(error, QStringLiteral("entry %1 is unreadable").arg(entry.name));
        if (opsys == ZIP_OPSYS_UNIX) {
            const mode_t mode = attributes >> 16;
            const mode_t type = mode & S_IFMT;
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
                return fail(error, QStringLiteral("entry %1 is a link or a special file").arg(entry.name));
            if ((type == S_IFDIR) != entry.folder && type != 0)
                return fail(error, QStringLiteral("entry %1 is a link or a special file").arg(entry.name));
            entry.executable = (mode & S_IXUSR) != 0;
        }

        entry.size = st.size;
        entry.crc = st.crc;
        if (entry.folder && st.size != 0)
            return fail(error, QStringLiteral("folder entry %1 has content").arg(entry.name));
        if (st.size > static_cast<zip_uint64_t>(limits.maxTotalSize - total))
            return fail(error,
                        QStringLiteral("archive unpacks to more than %1 bytes").arg(limits.maxTotalSize));
        total += static_cast<qint64>(st.size);
        if (static_cast<qint64>(st.size) > limits.ratioFloor &&
            st.size / qMax<zip_uint64_t>(st.comp_size, 1) > static_cast<zip_uint64_t>(limits.maxRatio))
            return fail(error,
                        QStringLiteral("entry %1 is compressed beyond any real package").arg(entry.name));

        const QString key = entry.name.toCaseFolded();
        if (files.contains(key) || folders.contains(key)) {
            if (!(entry.folder && folders.contains(key)))
                return fail(error, QStringLiteral("entry %1 appears twice").arg(entry.name));
        }
        (entry.folder ? folders : files).insert(key);
        c.entries.append(entry);
    }
    if (total > limits.ratioFloor && total / qMax<qint64>(archiveInfo.size(), 1) > limits.maxRatio)
        return fail(error, QStringLiteral("archive is compressed beyond any real package"));

    // No file may stand where another entry needs a folder ("a" and "a/b"). A parent met once
    // is not walked again, so this stays linear in the entries.
    for (const Entry &entry : std::as_const(c.entries)) {
        QString parent = entry.name.toCaseFolded();
        for (qsizetype slash = parent.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = parent.lastIndexOf(QLatin1Char('/'))) {
            parent.truncate(slash);
            if (files.contains(parent))
                return fail(error, QStringLiteral("entry %1 needs a folder where a file is").arg(entry.name));
            if (folders.contains(parent))
                break;
            folders.insert(parent);
        }
    }
    return true;
}

// The target as it is now must not turn an entry into a write elsewhere, and a file of the
// archive must not meet a folder of the target (or the other way round). A folder found new
// has nothing below it to look at.
bool checkTarget(const QString &targetFolder, Checked &c, QString *error)
{
    c.root = QDir::cleanPath(QDir(targetFolder).absolutePath());
    QSet<QString> absent; // folders (relative) that do not exist in the target
    for (const Entry &entry : std::as_const(c.entries)) {
        const qsizetype slash = entry.name.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash > 0 ? entry.name.left(slash) : QString();
        if (!parent.isEmpty() && absent.contains(parent)) {
            if (entry.folder)
                absent.insert(entry.name);
            continue;
        }
        if (!staysInside(c.root, entry.name))
            return fail(error, QStringLiteral("entry %1 would pass through a link").arg(entry.name));
        const QFileInfo existing(c.root + QLatin1Char('/') + entry.name);
        if (!existing.exists()) {
            if (entry.folder)
                absent.insert(entry.name);
            // Nor does the folder it lies in, perhaps: then its other entries need no look.
            if (!parent.isEmpty() && !QFileInfo::exists(c.root + QLatin1Char('/') + parent))
                absent.insert(parent);
            continue;
        }
        if (existing.isDir() != entry.folder)
            return fail(error,
                        QStringLiteral("entry %1 conflicts with %2").arg(entry.name, existing.filePath()));
    }
    return true;
}

// Creates `path` and what is missing above it, remembering what exists so each folder is
// looked at once.
bool makeFolder(const QString &path, QSet<QString> &made)
{
    if (made.contains(path))
        return true;
    if (!QDir().mkpath(path))
        return false;
    made.insert(path);
    return true;
}

// Unpacks into a private folder inside the target (same file system, so moving is a rename),
// confirms every entry, then moves. A failure before the moves leaves no trace.
bool unpackChecked(Checked &c, QString *error, bool &diskFull)
{
    const QString &root = c.root;
    const bool created = !QFileInfo::exists(root);
    if (created && !QDir().mkpath(root))
        return fail(error, QStringLiteral("cannot create %1").arg(root));
    auto undo = [&](const QString &reason) {
        if (created)
            QDir().rmdir(root);
        return fail(error, reason);
    };
    QTemporaryDir staging(root + QStringLiteral("/.unpack-XXXXXX"));
    if (!staging.isValid())
        return undo(QStringLiteral("cannot write into %1").arg(root));
    auto abandon = [&](const QString &reason) {
        staging.remove();
        return undo(reason);
    };
    QSet<QString> made;
    for (const Entry &entry : std::as_const(c.entries)) {
        const QString path = staging.path() + QLatin1Char('/') + entry.name;
        if (!makeFolder(entry.folder ? path : path.left(path.lastIndexOf(QLatin1Char('/'))), made))
            return abandon(QStringLiteral("cannot create %1").arg(path));
        QString reason;
        if (!entry.folder && !extract(c.a.zip, entry, path, &reason, diskFull))
            return abandon(reason);
    }
    // Into place: a folder the target does not have yet moves as a whole, with everything
    // below it, in one rename; the rest entry by entry.
    made.clear();
    QHash<QString, bool> present; // relative folder -> whether the target has it
    QSet<QString> moved;          // relative folders moved whole
    auto targetHas = [&](const QString &relative) {
        const auto it = present.constFind(relative);
        if (it != present.constEnd())
            return *it;
        const bool exists = QFileInfo::exists(root + QLatin1Char('/') + relative);
        present.insert(relative, exists);
        return exists;
    };
    auto move = [&](const QString &relative) {
        return std::rename(QFile::encodeName(staging.path() + QLatin1Char('/') + relative).constData(),
                           QFile::encodeName(root + QLatin1Char('/') + relative).constData()) == 0;
    };
    for (const Entry &entry : std::as_const(c.entries)) {
        // The first folder on the way that the target lacks, if any.
        QString absentFolder;
        bool done = false;
        for (qsizetype slash = entry.name.indexOf(QLatin1Char('/')); !done;
             slash = entry.name.indexOf(QLatin1Char('/'), slash + 1)) {
            const bool last = slash < 0;
            const QString prefix = last ? entry.name : entry.name.left(slash);
            if (last && !entry.folder)
                break;
            if (moved.contains(prefix)) {
                done = true;
                break;
            }
            if (!targetHas(prefix)) {
                absentFolder = prefix;
                break;
            }
            if (last)
                break;
        }
        if (done)
            continue;
        if (!absentFolder.isEmpty()) {
            if (!move(absentFolder))
                return fail(
                    error,
                    QStringLiteral("cannot move %1 into place").arg(root + QLatin1Char('/') + absentFolder));
            moved.insert(absentFolder);
            present.insert(absentFolder, true);
            continue;
        }
        if (entry.folder)
            continue; // it is there already
        if (!move(entry.name))
            return fail(
                error, QStringLiteral("cannot move %1 into place").arg(root + QLatin1Char('/') + entry.name));
    }
    return true;
}

} // namespace

bool CheckArchive(const QString &archive, const QString &targetFolder, QString *error,
                  const UnpackLimits &limits, QStringList *fileNames)
{
    Checked c;
    // The local headers are compared with the directory when the archive is unpacked.
    if (!readEntries(archive, limits, c, error, false) || !checkTarget(targetFolder, c, error))
        return false;
    if (fileNames) {
        fileNames->clear();
        fileNames->reserve(c.entries.size());
        for (const Entry &e : std::as_const(c.entries))
            if (!e.folder)
                fileNames->append(e.name);
    }
    return true;
}

bool Unpack(const QString &archive, const QString &targetFolder, QString *error, const UnpackLimits &limits,
            bool *diskFull)
{
    bool full = false;
    Checked c;
    const bool ok = readEntries(archive, limits, c, error) && checkTarget(targetFolder, c, error) &&
                    unpackChecked(c, error, full);
    if (diskFull)
        *diskFull = !ok && full;
    return ok;
}

bool ArchiveFileNames(const QString &archive, QStringList &names)
{
    names.clear();
    int zipError = 0;
    // Opened as Unpack opens it: an archive with more than one directory record is read
    // the same way by both, so the names are those that are unpacked.
    zip_t *zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &zipError);
    if (!zip)
        return false;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(zip, zip_uint64_t(i), 0);
        if (!name) {
            zip_discard(zip);
            return false;
        }
        const QString n = QString::fromUtf8(name);
        if (!n.endsWith(QLatin1Char('/')))
            names << n;
    }
    zip_discard(zip);
    return count >= 0;
}
