#pragma once
#include <QByteArray>
#include <QString>

namespace AtomicFile {

// Writes the whole file so that a crash leaves either the old content or the new one:
// temporary file beside the target, write, flush to disk, rename. Returns false (and the
// old file stays) when any step fails; `error` then says why.
[[nodiscard]] bool write(const QString &path, const QByteArray &content, QString *error = nullptr);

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
