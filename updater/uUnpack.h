#pragma once
// Unpacking a ZIP package into a folder of the installation. An archive comes from outside, so
// every entry is checked before anything is written: names must be plain relative paths
// ("/"-separated, no absolute or drive names, no backslashes, no "." or ".." components), no
// entry may be a link or a special file, no two entries may land on the same path (compared
// without regard to case, since the folder may be copied to a case-insensitive file system),
// no file may sit where another entry needs a folder, and the declared sizes must stay under
// the limits. The entries are then unpacked into a private folder inside the target, their
// sizes and checksums confirmed, and only then moved into place: a refused or broken archive
// leaves the target folder as it was.
#include <QString>
#include <QStringList>

struct UnpackLimits {
    qint64 maxTotalSize = qint64(2) * 1024 * 1024 * 1024; // sum of the unpacked sizes
    qint64 maxEntries = 100000;
    // Unpacked size over packed size, for each entry above ratioFloor bytes and for the whole
    // archive file; real packages stay far below it, a decompression bomb far above.
    qint64 maxRatio = 200;
    qint64 ratioFloor = 1024 * 1024;
};

// Unpacks `archive` into `targetFolder` (created when missing), replacing files of the same
// name. False with a reason in `error` when the archive is refused or unpacking failed; the
// target folder is then unchanged.
// `diskFull` tells whether a failure was the disk's (or the file size limit's). An archive
// with more entries than the limit is refused from the count its central directory declares,
// before any entry is read.
bool Unpack(const QString &archive, const QString &targetFolder, QString *error = nullptr,
            const UnpackLimits &limits = {}, bool *diskFull = nullptr);

// The checks Unpack makes of the names, kinds, sizes and counts of the entries, and of the
// target folder as it is now; nothing is written. (Whether each entry's data matches the
// directory is seen when it is unpacked.) `fileNames` gets the names of the file entries.
bool CheckArchive(const QString &archive, const QString &targetFolder, QString *error = nullptr,
                  const UnpackLimits &limits = {}, QStringList *fileNames = nullptr);

// The names of the file entries of `archive` ("/"-separated, as stored), for knowing which
// paths an unpacking will write. False when the archive cannot be read.
bool ArchiveFileNames(const QString &archive, QStringList &names);
