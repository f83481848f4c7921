/*
 * Saves chosen parts of a program folder in a zip archive and puts them back. A TBackupList
 * gathers paths relative to the folder, each once; WriteBackup stores them with their kind and
 * mode and flushes the archive; RestoreBackup recreates them from the archive alone. Symbolic
 * links are examined with lstat and kept as links, never followed to their content. A restore
 * replaces what the backup holds and leaves other files in the folder alone; it stops at the first
 * failure, with the entries before it already back.
 */
#include "updater/uBackup.h"

#include "updater/uFolderOps.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace {

// File names are bytes on this system; the backup keeps them as bytes, so a name that is no
// valid text in any encoding still comes back as it was.
QByteArray bytesOf(const QString &path)
{
    return QFile::encodeName(path);
}

QByteArray joined(const QByteArray &root, const QByteArray &relative)
{
    return relative.isEmpty() ? root : root + '/' + relative;
}

// Returns false so that callers can store the reason and leave in one statement; why may be null.
bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isDiskFullError(int error)
{
    // A file that hits a size limit counts as a full disk too: in each case there is no room for
    // the backup where it was to go.
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// A relative name of the backup that stays inside the folder it is restored into.
bool stays(const QByteArray &name)
{
    if (name.isEmpty() || name.startsWith('/'))
        return false;
    // lib/../../x is refused for its "..", and a//b for the empty part between the slashes; a name
    // such as ..a is allowed because only whole parts are compared.
    for (const QByteArray &part : name.split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

// Creates the folders of `path` that are missing (with the usual mode; the backup's own mode
// of a folder is applied once everything inside it is back).
bool makeFolders(const QByteArray &path)
{
    struct stat st {};
    // An existing folder will do, and so will a link that leads to one. A file or a dangling link
    // in that place is a failure.
    if (::lstat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ||
               (S_ISLNK(st.st_mode) && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode));
    const qsizetype slash = path.lastIndexOf('/');
    // Parents are made first by recursion, up to the first one that exists. Something else may
    // create the folder between the check and mkdir, so EEXIST is no error.
    if (slash > 0 && !makeFolders(path.left(slash)))
        return false;
    return ::mkdir(path.constData(), 0755) == 0 || errno == EEXIST;
}

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // Both /a and a name without a slash give the root.
    return slash > 0 ? path.left(slash) : QByteArray("/");
}

struct ZipReader {
    zip_t *zip = nullptr;
    ~ZipReader()
    {
        // The archive was only read, so it is discarded rather than closed, which would be the
        // call for writing changes.
        if (zip)
            zip_discard(zip);
    }
};

// Writes the entry's content as `target`, through a part file beside it that is renamed over
// it, so an interrupted restore never leaves a half-written file under the real name.
bool restoreFile(zip_t *zip, zip_uint64_t index, const QByteArray &target, mode_t mode, QString *why)
{
    // A part file left by a restore that was cut off must go first, because the O_EXCL below
    // refuses a name that exists.
    const QByteArray part = bytesOf(PartFileOf(QFile::decodeName(target)));
    ::unlink(part.constData());
    zip_file_t *in = zip_fopen_index(zip, index, 0);
    if (!in)
        return fail(why, QStringLiteral("the backup of %1 is unreadable").arg(QFile::decodeName(target)));
    // O_EXCL and O_NOFOLLOW make sure a new file is written, not one reached through a link. It
    // stays private to its owner until the real mode is set at the end.
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int e = errno;
        zip_fclose(in);
        return fail(why, QStringLiteral("cannot write %1: %2").arg(QFile::decodeName(part), systemText(e)));
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    QString reason;
    for (;;) {
        const zip_int64_t n = zip_fread(in, buffer.data(), buffer.size());
        if (n < 0) {
            ok = false;
            reason = QStringLiteral("the backup of %1 is damaged").arg(QFile::decodeName(target));
            break;
        }
        if (n == 0)
            break;
        // A write may take only part of the buffer, so done moves on by what was written. A result
        // of 0 counts as failure, since repeating it could loop forever.
        for (zip_int64_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(fd, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                reason =
                    QStringLiteral("cannot write %1: %2").arg(QFile::decodeName(part), systemText(errno));
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    zip_fclose(in);
    // fchmod sets the saved mode exactly, where the mode given to open would be cut down by the
    // umask.
    ok = ok && ::fchmod(fd, mode & 07777) == 0;
    // close stands on the left so that it runs even after a failure; its own error counts as well,
    // because some file systems report a failed write only then.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(part.constData(), target.constData()) != 0) {
        ok = false;
        reason = QStringLiteral("cannot put back %1: %2").arg(QFile::decodeName(target), systemText(errno));
    }
    if (!ok) {
        ::unlink(part.constData());
        // The reason is still empty when fchmod or close was what failed, so a general text is
        // used.
        return fail(why,
                    reason.isEmpty() ? QStringLiteral("cannot write ") + QFile::decodeName(part) : reason);
    }
    return true;
}

bool restoreLink(zip_t *zip, zip_uint64_t index, zip_uint64_t size, const QByteArray &target, QString *why)
{
    // WriteBackup stores only link texts of 1 to 4095 bytes, so nothing it wrote is turned away
    // here.
    if (size == 0 || size > 4096)
        return fail(why,
                    QStringLiteral("the backup of the link %1 is damaged").arg(QFile::decodeName(target)));
    QByteArray destination(qsizetype(size), Qt::Uninitialized);
    zip_file_t *in = zip_fopen_index(zip, index, 0);
    // A short read counts as damage: a shortened text would make a link to somewhere else.
    const bool read = in && zip_fread(in, destination.data(), size) == zip_int64_t(size);
    if (in)
        zip_fclose(in);
    if (!read)
        return fail(why,
                    QStringLiteral("the backup of the link %1 is damaged").arg(QFile::decodeName(target)));
    const QByteArray part = bytesOf(PartFileOf(QFile::decodeName(target)));
    ::unlink(part.constData());
    // symlink cannot replace an existing name, so the link is made beside the target and renamed
    // over it. The byte array keeps a zero after its content, which symlink needs.
    if (::symlink(destination.constData(), part.constData()) != 0 ||
        ::rename(part.constData(), target.constData()) != 0) {
        const int e = errno;
        ::unlink(part.constData());
        return fail(
            why,
            QStringLiteral("cannot put back the link %1: %2").arg(QFile::decodeName(target), systemText(e)));
    }
    return true;
}

} // namespace

TBackupList::TBackupList(const QString &programFolder) : m_root(QFileInfo(programFolder).absoluteFilePath())
{
    // Paths are later joined with one "/", so trailing slashes go; the length test keeps "/"
    // itself.
    while (m_root.size() > 1 && m_root.endsWith(QLatin1Char('/')))
        m_root.chop(1);
}

void TBackupList::add(const QString &relative)
{
    // The calls may overlap, for example a single file that also lies in an added tree. libzip
    // refuses a second entry of the same name, which would make the whole backup fail.
    if (m_seen.contains(relative))
        return;
    m_seen.insert(relative);
    m_paths << relative;
}

void TBackupList::addFile(const QString &relative)
{
    struct stat st {};
    // A missing file is passed over without an error, so callers may name files that are not
    // always installed. A link is listed even when it leads nowhere.
    if (::lstat(joined(bytesOf(m_root), bytesOf(relative)).constData(), &st) == 0 &&
        (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        add(relative);
}

// Takes only the files and links directly in the folder, since addFile drops subfolders. The
// excepted path is made absolute before it is compared; an empty one excludes nothing.
void TBackupList::addFilesIn(const QString &relative, const QString &excepted)
{
    const QByteArray folder = joined(bytesOf(m_root), bytesOf(relative));
    const QByteArray except =
        excepted.isEmpty() ? QByteArray() : bytesOf(QFileInfo(excepted).absoluteFilePath());
    DIR *d = ::opendir(folder.constData());
    if (!d)
        return;
    QStringList names;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == ".." || folder + '/' + name == except)
            continue;
        names << QFile::decodeName(name);
    }
    ::closedir(d);
    // readdir gives names in no fixed order; sorting makes the list the same on each run.
    names.sort();
    for (const QString &name : std::as_const(names))
        addFile(relative.isEmpty() ? name : relative + QLatin1Char('/') + name);
}

void TBackupList::addTree(const QString &relative, const QStringList &skip)
{
    struct stat st {};
    if (::lstat(joined(bytesOf(m_root), bytesOf(relative)).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    walk(relative, skip);
}

void TBackupList::walk(const QString &relative, const QStringList &skip)
{
    const QString absolute = relative.isEmpty() ? m_root : m_root + QLatin1Char('/') + relative;
    // Skipped paths must be absolute and without a trailing slash. /opt/app/Log leaves out that
    // folder and all below it, but not /opt/app/Logs, because a "/" must follow the match. The
    // test is made for folders, not for single files.
    for (const QString &s : skip)
        if (absolute == s || absolute.startsWith(s + QLatin1Char('/')))
            return;
    // A folder is listed before its contents, so an empty one is kept and its mode is saved. The
    // root itself has no entry.
    if (!relative.isEmpty())
        add(relative);
    DIR *d = ::opendir(bytesOf(absolute).constData());
    if (!d)
        return;
    QList<QByteArray> names;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const QByteArray &name : std::as_const(names)) {
        const QString child = relative.isEmpty() ? QFile::decodeName(name)
                                                 : relative + QLatin1Char('/') + QFile::decodeName(name);
        struct stat st {};
        // Something that vanished since the folder was read is passed over.
        if (::lstat(bytesOf(absolute).append('/').append(name).constData(), &st) != 0)
            continue;
        // lstat reports a link to a folder as a link, so it is listed and not entered; a link back
        // to a parent cannot cause endless recursion.
        if (S_ISDIR(st.st_mode))
            walk(child, skip);
        else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
            add(child);
    }
}

bool WriteBackup(const TBackupList &list, const QString &archive, QString *why, bool *diskFull)
{
    if (diskFull)
        *diskFull = false;
    QFile::remove(archive);
    int error = 0;
    zip_t *zip = zip_open(bytesOf(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return fail(why, QStringLiteral("cannot create the backup ") + archive);
    // Gives up without leaving an archive behind, so a partial backup cannot be taken for a
    // complete one.
    auto abandon = [&](const QString &reason) {
        zip_discard(zip);
        QFile::remove(archive);
        return fail(why, reason);
    };
    const QByteArray root = bytesOf(list.root());
    for (const QString &relative : list.paths()) {
        const QByteArray name = bytesOf(relative);
        const QByteArray path = joined(root, name);
        struct stat st {};
        // A listed path that can no longer be read ends the whole backup, since a restore from it
        // would be incomplete.
        if (::lstat(path.constData(), &st) != 0)
            return abandon(
                QStringLiteral("cannot read %1: %2").arg(QFile::decodeName(path), systemText(errno)));
        zip_int64_t index = -1;
        // Kind and permissions are stored together in the upper 16 bits of the entry's attributes:
        // a regular file with mode 0644 is octal 100644, hex 81A4, and is stored as 81A40000.
        mode_t mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            index = zip_dir_add(zip, name.constData(), ZIP_FL_ENC_GUESS);
            mode |= S_IFDIR;
        } else if (S_ISLNK(st.st_mode)) {
            // Kept as what it is: the link's own text, not the file it leads to.
            char target[4096];
            const ssize_t n = ::readlink(path.constData(), target, sizeof target);
            // readlink cuts off a longer text without saying so, so a completely filled buffer is
            // treated as an error.
            if (n <= 0 || size_t(n) >= sizeof target)
                return abandon(QStringLiteral("cannot read the link ") + QFile::decodeName(path));
            // The last argument of zip_source_buffer hands the memory over to libzip, which
            // releases it with free; that calls for malloc and for a copy that outlives this loop
            // step.
            void *copy = std::malloc(size_t(n));
            std::memcpy(copy, target, size_t(n));
            zip_source_t *src = zip_source_buffer(zip, copy, zip_uint64_t(n), 1);
            if (!src) {
                std::free(copy);
                return abandon(QStringLiteral("cannot back up ") + QFile::decodeName(path));
            }
            index = zip_file_add(zip, name.constData(), src, ZIP_FL_ENC_GUESS);
            // Once added, the source belongs to the archive; after a failed add it is still ours
            // to free.
            if (index < 0)
                zip_source_free(src);
            mode = S_IFLNK | 0777;
        } else {
            // The content is read only in zip_close, so the files must stay in place and unchanged
            // until then. The 0 and -1 mean from the start to the end of the file.
            zip_source_t *src = zip_source_file(zip, path.constData(), 0, -1);
            if (!src)
                return abandon(QStringLiteral("cannot read ") + QFile::decodeName(path));
            index = zip_file_add(zip, name.constData(), src, ZIP_FL_ENC_GUESS);
            if (index < 0)
                zip_source_free(src);
            mode |= S_IFREG;
        }
        // Stored: the backup lives only until the installation ends, and copying beats
        // compressing for the time the program folder is out of use.
        if (index < 0 ||
            (!S_ISDIR(st.st_mode) &&
             zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0) != 0) ||
            zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(mode) << 16) != 0)
            return abandon(QStringLiteral("cannot back up %1: %2")
                               .arg(QFile::decodeName(path), QString::fromUtf8(zip_strerror(zip))));
    }
    // This is where the archive is really written, so a full disk shows up here. After a failure
    // the archive is still open, which lets abandon discard it.
    if (zip_close(zip) != 0) {
        zip_error_t *e = zip_get_error(zip);
        const int system = zip_error_system_type(e) == ZIP_ET_SYS ? zip_error_code_system(e) : 0;
        if (diskFull)
            *diskFull = isDiskFullError(system);
        return abandon(QStringLiteral("cannot write the backup %1: %2")
                           .arg(archive, QString::fromUtf8(zip_error_strerror(e))));
    }
    // First the file is flushed, then the folder that holds its name, so that both survive a power
    // cut. The zip handle is already gone, so abandon must not be used here.
    if (!SyncPath(archive) || !SyncPath(QFileInfo(archive).absolutePath())) {
        QFile::remove(archive);
        return fail(why, QStringLiteral("cannot flush the backup ") + archive);
    }
    return true;
}

bool RestoreBackup(const QString &archive, const QString &programFolder, QString *why)
{
    ZipReader r;
    int error = 0;
    r.zip = zip_open(bytesOf(archive).constData(), ZIP_RDONLY, &error);
    if (!r.zip)
        return fail(why, QStringLiteral("the backup %1 cannot be read").arg(archive));
    QByteArray root = bytesOf(QFileInfo(programFolder).absoluteFilePath());
    while (root.size() > 1 && root.endsWith('/'))
        root.chop(1);
    const zip_int64_t count = zip_get_num_entries(r.zip, 0);
    if (count < 0)
        return fail(why, QStringLiteral("the backup %1 cannot be read").arg(archive));
    QList<QPair<QByteArray, mode_t>> folders;
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // The raw name gives the bytes as they were stored, without a conversion that could change
        // them.
        const char *raw = zip_get_name(r.zip, i, ZIP_FL_ENC_RAW);
        if (!raw || zip_stat_index(r.zip, i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            return fail(why, QStringLiteral("entry %1 of the backup is unreadable").arg(i));
        QByteArray name(raw);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(r.zip, i, 0, &opsys, &attributes);
        // Undoes the shift made when writing: 81A40000 becomes octal 100644. Entries without Unix
        // attributes get their kind from a trailing slash and a usual mode.
        mode_t mode = opsys == ZIP_OPSYS_UNIX ? mode_t(attributes >> 16) : 0;
        if ((mode & S_IFMT) == 0)
            mode |= name.endsWith('/') ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        // This must come after the kind was read from the slash and before the name check, which
        // would take the slash for an empty last part.
        while (name.endsWith('/'))
            name.chop(1);
        if (!stays(name))
            return fail(why, QStringLiteral("the backup names %1, outside the program folder")
                                 .arg(QFile::decodeName(name)));
        const QByteArray target = root + '/' + name;
        // Files can be listed without their folder, so the parent is made when it is missing.
        if (!makeFolders(parentOf(target)))
            return fail(why, QStringLiteral("cannot create the folder of ") + QFile::decodeName(target));
        struct stat now {};
        const bool exists = ::lstat(target.constData(), &now) == 0;
        if (S_ISDIR(mode)) {
            // A file or link standing in the folder's place is removed, even a link that leads to
            // a folder, so a real folder comes back.
            if (exists && !S_ISDIR(now.st_mode) && ::unlink(target.constData()) != 0)
                return fail(why, QStringLiteral("cannot remove ") + QFile::decodeName(target));
            if (!makeFolders(target))
                return fail(why, QStringLiteral("cannot create ") + QFile::decodeName(target));
            // Modes are applied after the loop from last to first, so an inner folder is handled
            // before an outer one whose mode might block the way to it.
            folders.append({target, mode});
            continue;
        }
        // A rename cannot put a file over a folder, and the folder may hold things that are not in
        // the backup, so the restore stops instead of deleting it.
        if (exists && S_ISDIR(now.st_mode))
            return fail(
                why,
                QStringLiteral("a folder stands where the backup has %1").arg(QFile::decodeName(target)));
        if (!S_ISLNK(mode) && !S_ISREG(mode))
            return fail(
                why, QStringLiteral("the backup holds %1 of an unknown kind").arg(QFile::decodeName(target)));
        if (!(S_ISLNK(mode) ? restoreLink(r.zip, i, st.size, target, why)
                            : restoreFile(r.zip, i, target, mode, why)))
            return false;
    }
    // Last, so a folder the user made read-only still took its contents back first.
    for (auto it = folders.crbegin(); it != folders.crend(); ++it)
        ::chmod(it->first.constData(), it->second & 07777);
    return true;
}
