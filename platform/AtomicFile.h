#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace AtomicFile {

// The file mode write() gives when told none: the old file's, or for a new file what the
// process's umask lets through of 0666.
constexpr int KeepMode = -1;

// Writes the whole file so that a crash leaves either the old content or the new one:
// temporary file "<name>.XXXXXX" beside the target (created 0600, so even a private file
// is never readable by others while it is written), write, flush to disk, rename. Returns
// false (and the old file stays, the temporary copy is removed) when any step fails;
// `error` then says why. `mode` (e.g. 0600) is the mode the file ends with.
[[nodiscard]] bool write(const QString &path, const QByteArray &content, QString *error = nullptr,
                         int mode = KeepMode);

// The temporary copies that saves through write() (or QSaveFile) killed half-way leave in
// `folder`: "<name>.XXXXXX" beside a file name of `names`. Removes them; the names removed.
QStringList removeLeftovers(const QString &folder, const QStringList &names);

// Moves a file (or whatever stands at `path`) aside as "<name>.bad", "<name>.bad2", ...:
// an earlier copy is never replaced. The new path, or empty when nothing could be moved.
QString moveAside(const QString &path);

// As write(), but through a temporary file of a known name, `partPath`, in the target's
// folder: a writer that must be able to clean up after a kill records that name first. Only
// one writer may use a given `partPath` at a time.
[[nodiscard]] bool writeThrough(const QString &path, const QString &partPath, const QByteArray &content,
                                QString *error = nullptr);

enum class [[nodiscard]] ReadResult{
    Read,
    Missing,    // no such file
    NotAFile,   // a folder, named pipe, device or socket stands in its place
    TooLarge,   // more than maxBytes
    Unreadable, // no permission, or a read error
};

// Reads a whole regular file of at most `maxBytes`. Never blocks on a named pipe or a
// device: only regular files are read.
[[nodiscard]] ReadResult readFile(const QString &path, QByteArray &content, qint64 maxBytes);

// readFile() == ReadResult::Read.
[[nodiscard]] bool read(const QString &path, QByteArray &content, qint64 maxBytes);

} // namespace AtomicFile
