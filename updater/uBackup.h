#pragma once
// The installation's backup of what it replaces (UpdateFile/lastlib.rar). It is a ZIP file, but
// it is the updater's own record of the user's folder, not a download: it keeps whatever that
// folder holds (any name the file system allows, names that differ only in case, symbolic links
// as links, the full mode of every file and folder) and it is restored by its own reader, which
// puts back exactly what was saved. The rules for downloaded archives (uUnpack.h) do not apply
// to it; the reader only refuses a name that would leave the folder it restores into.
#include <QSet>
#include <QString>
#include <QStringList>

// What goes into a backup, as paths relative to the program folder ("/"-separated, any other
// character allowed). Links are never followed; sockets, pipes and devices are left out.
class TBackupList {
public:
    explicit TBackupList(const QString &programFolder);

    // The file or link `relative`, when there is one.
    void addFile(const QString &relative);
    // Every file and link directly inside the folder `relative`, but `excepted` (absolute).
    void addFilesIn(const QString &relative, const QString &excepted);
    // The folder `relative` with everything below it, but the absolute paths in `skip`.
    void addTree(const QString &relative, const QStringList &skip);

    bool contains(const QString &relative) const { return m_seen.contains(relative); }
    const QStringList &paths() const { return m_paths; }
    const QString &root() const { return m_root; }

private:
    void add(const QString &relative);
    void walk(const QString &relative, const QStringList &skip);
    QString m_root;
    QStringList m_paths; // in the order found, folders before what they hold
    QSet<QString> m_seen;
};

// Writes the backup archive of `list`, flushed to the disk. False with a reason in `why`, and
// `diskFull` set when the disk (or the file size limit) was what failed.
bool WriteBackup(const TBackupList &list, const QString &archive, QString *why = nullptr,
                 bool *diskFull = nullptr);

// Puts every path of the backup back into `programFolder` as it was saved, replacing what is
// there. Idempotent: a restore cut off half-way is finished by running it again. False with a
// reason in `why`.
bool RestoreBackup(const QString &archive, const QString &programFolder, QString *why = nullptr);
