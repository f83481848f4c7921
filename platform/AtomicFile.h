#pragma once
#include <QByteArray>
#include <QString>

namespace AtomicFile {

// Writes the whole file so that a crash leaves either the old content or the new one:
// temporary file beside the target, write, flush to disk, rename. Returns false (and the
// old file stays) when any step fails; `error` then says why.
bool write(const QString &path, const QByteArray &content, QString *error = nullptr);

// Reads at most `maxBytes` of a file. Returns false when it cannot be opened or is larger.
bool read(const QString &path, QByteArray &content, qint64 maxBytes);

} // namespace AtomicFile
