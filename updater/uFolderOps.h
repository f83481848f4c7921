#pragma once
// Folder operations of the installation: emptying, copying and packing folders of the
// program folder. Every operation reports a failure instead of stopping half-way silently.
#include <QFile>
#include <QString>
#include <QStringList>

// Deletes every file below `folder` (into sub-folders only with `recurse`; sub-folders
// emptied that way are removed) and the folder itself with `removeFolder`. False when
// something could not be deleted.
bool DeleteTree(const QString &folder, bool recurse, bool removeFolder);

// Copies the folder `source` with all its contents into `target` (as target/<name of
// source>). Links are copied as the files they are, never followed out of the folder.
// `skip` lists absolute paths left out (with everything below them).
bool CopyTree(const QString &source, const QString &target, const QStringList &skip = {});

// Copies every plain file directly inside `source` into `target`, overwriting, except the
// file whose full path is `excepted`.
bool CopyFiles(const QString &source, const QString &target, const QString &excepted);

// Copies one file, overwriting: written beside the target as PartFileOf(target) and renamed
// over it, so a failed copy leaves the old file in place. Keeps the executable bits.
bool CopyFileOver(const QString &source, const QString &target);
// The same, the copy getting `permissions`; `error` gets the system's error number of a
// failed read or write (0 when there was none).
bool CopyFileOver(const QString &source, const QString &target, QFile::Permissions permissions,
                  int *error = nullptr);

// Whether a system error number means the disk (or the file size limit) is what failed.
bool IsDiskFullError(int error);
QString PartFileOf(const QString &target);

// Writes a ZIP archive of every file below `folder`, with paths relative to it and their
// executable bits, then deletes the folder. The archive is flushed to the disk before the
// folder goes. False on any failure (the folder then stays).
bool PackFolder(const QString &folder, const QString &archive);

// Flushes a file, or a folder's entries, to the disk.
bool SyncPath(const QString &path);
