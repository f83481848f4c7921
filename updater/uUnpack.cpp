#include "updater/uUnpack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/stat.h>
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
bool plainName(QString name, bool &folder)
{
    folder = name.endsWith(QLatin1Char('/'));
    if (folder)
        name.chop(1);
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() == 0x7f)
            return false;
    }
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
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

bool extract(zip_t *zip, const Entry &entry, const QString &path, QString *error)
{
    zip_file_t *in = zip_fopen_index(zip, entry.index, 0);
    if (!in)
        return fail(
            error,
            QStringLiteral("cannot read entry %1: %2").arg(entry.name, QString::fromUtf8(zip_strerror(zip))));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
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
        if (out.write(buffer, n) != n) {
            ok = fail(error, QStringLiteral("cannot write %1").arg(path));
            break;
        }
    }
    zip_fclose(in);
    if (ok && total != entry.size)
        ok = fail(error, QStringLiteral("entry %1 is shorter than it declares").arg(entry.name));
    if (ok && !out.flush())
        ok = fail(error, QStringLiteral("cannot write %1").arg(path));
    out.close();
    if (ok) {
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                         QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
        if (entry.executable)
            permissions |= QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
        out.setPermissions(permissions);
    }
    return ok;
}

} // namespace

bool Unpack(const QString &archive, const QString &targetFolder, QString *error, const UnpackLimits &limits)
{
    const QFileInfo archiveInfo(archive);
    if (!archiveInfo.isFile())
        return fail(error, QStringLiteral("archive %1 is missing").arg(archive));

    Archive a;
    int zipError = 0;
    a.zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &zipError);
    if (!a.zip)
        return fail(error, QStringLiteral("archive %1 is not a readable ZIP file").arg(archive));

    const zip_int64_t count = zip_get_num_entries(a.zip, 0);
    if (count < 0 || count > limits.maxEntries)
        return fail(error, QStringLiteral("archive has too many entries"));

    // Every check first; nothing is written until the whole archive has passed.
    QList<Entry> entries;
    QSet<QString> files, folders; // case-folded
    qint64 total = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(a.zip, i, 0, &st) != 0)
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
        if (zip_file_get_external_attributes(a.zip, i, 0, &opsys, &attributes) != 0)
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
        entries.append(entry);
    }
    if (total > limits.ratioFloor && total / qMax<qint64>(archiveInfo.size(), 1) > limits.maxRatio)
        return fail(error, QStringLiteral("archive is compressed beyond any real package"));

    // No file may stand where another entry needs a folder ("a" and "a/b").
    for (const Entry &entry : std::as_const(entries)) {
        QString parent = entry.name.toCaseFolded();
        for (qsizetype slash = parent.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = parent.lastIndexOf(QLatin1Char('/'))) {
            parent.truncate(slash);
            if (files.contains(parent))
                return fail(error, QStringLiteral("entry %1 needs a folder where a file is").arg(entry.name));
            folders.insert(parent);
        }
    }

    // The target as it is now must not turn an entry into a write elsewhere, and a file of
    // the archive must not meet a folder of the target (or the other way round).
    const QString root = QDir::cleanPath(QDir(targetFolder).absolutePath());
    for (const Entry &entry : std::as_const(entries)) {
        if (!staysInside(root, entry.name))
            return fail(error, QStringLiteral("entry %1 would pass through a link").arg(entry.name));
        const QFileInfo existing(root + QLatin1Char('/') + entry.name);
        if (existing.exists() && existing.isDir() != entry.folder)
            return fail(error,
                        QStringLiteral("entry %1 conflicts with %2").arg(entry.name, existing.filePath()));
    }

    // Unpack into a private folder inside the target (same file system, so moving is a
    // rename), confirm every entry, then move. A failure before the moves leaves no trace.
    const bool created = !QFileInfo::exists(root);
    if (created && !QDir().mkpath(root))
        return fail(error, QStringLiteral("cannot create %1").arg(root));
    auto undo = [&](const QString &reason) {
        if (created)
            QDir().rmdir(root);
        return fail(error, reason);
    };
    {
        QTemporaryDir staging(root + QStringLiteral("/.unpack-XXXXXX"));
        if (!staging.isValid())
            return undo(QStringLiteral("cannot write into %1").arg(root));
        auto abandon = [&](const QString &reason) {
            staging.remove();
            return undo(reason);
        };
        for (const Entry &entry : std::as_const(entries)) {
            const QString path = staging.path() + QLatin1Char('/') + entry.name;
            if (!QDir().mkpath(entry.folder ? path : QFileInfo(path).path()))
                return abandon(QStringLiteral("cannot create %1").arg(path));
            QString reason;
            if (!entry.folder && !extract(a.zip, entry, path, &reason))
                return abandon(reason);
        }
        for (const Entry &entry : std::as_const(entries)) {
            const QString target = root + QLatin1Char('/') + entry.name;
            if (entry.folder) {
                if (!QDir().mkpath(target))
                    return fail(error, QStringLiteral("cannot create %1").arg(target));
                continue;
            }
            if (!QDir().mkpath(QFileInfo(target).path()) ||
                std::rename(QFile::encodeName(staging.path() + QLatin1Char('/') + entry.name).constData(),
                            QFile::encodeName(target).constData()) != 0)
                return fail(error, QStringLiteral("cannot move %1 into place").arg(target));
        }
    }
    return true;
}

bool ArchiveFileNames(const QString &archive, QStringList &names)
{
    names.clear();
    int zipError = 0;
    zip_t *zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &zipError);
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
