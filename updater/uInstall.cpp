#include "updater/uInstall.h"

#include "platform/AtomicFile.h"
#include "platform/Encoding.h"
#include "platform/IniFile.h"
#include "platform/XmlDoc.h"
#include "updater/uBackup.h"
#include "updater/uFolderOps.h"
#include "updater/uManifest.h"
#include "updater/uPackageSignature.h"
#include "updater/uUnpack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <algorithm>
#include <limits>

namespace {

const QString NoticeSuffix = QStringLiteral("在线更新提示：");
const QByteArray JournalHeader = "QUAVIX-INSTALL 1";

QString withSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// A target folder of the manifest, relative and "/"-separated; empty for the program folder.
QString relativeFolder(const QString &destFolder)
{
    QString f = destFolder;
    f.replace(QLatin1Char('\\'), QLatin1Char('/'));
    f = QDir::cleanPath(f);
    while (f.startsWith(QLatin1Char('/')))
        f.remove(0, 1);
    if (f == QLatin1String("."))
        f.clear();
    return f;
}

QString join(const QString &folder, const QString &relative)
{
    return relative.isEmpty() ? folder : withSlash(folder) + relative;
}

QString absolutePath(const QString &programFolder, const QString &path)
{
    return QFileInfo(path).isAbsolute() ? path : withSlash(programFolder) + path;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isArchiveType(const QString &type)
{
    return type == QLatin1String("3") || type == QLatin1String("4");
}

// The folders of the program folder that are the updater's own records, never part of a backup
// (absolute, as the backup's walk compares them).
QStringList ownFolders(const QString &folder)
{
    QStringList own;
    for (const char *name : {"UpdateFile", "Log", "log"})
        own << QFileInfo(join(folder, QLatin1String(name))).absoluteFilePath();
    return own;
}

struct Journal {
    QStringList created;        // files, relative to the program folder
    QStringList createdFolders; // folders, parents before children
    QStringList targets;        // folders an archive is unpacked into
    // What the lists hold, for noting an archive's many entries in linear time.
    QSet<QString> noted, notedFolders;

    bool write(const QString &path) const
    {
        QByteArray text = JournalHeader + '\n';
        for (const QString &c : created)
            text += "file\t" + c.toUtf8() + '\n';
        for (const QString &c : createdFolders)
            text += "folder\t" + c.toUtf8() + '\n';
        for (const QString &t : targets)
            text += "target\t" + t.toUtf8() + '\n';
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit())
            return false;
        return SyncPath(QFileInfo(path).absolutePath());
    }

    bool read(const QString &path)
    {
        QByteArray bytes;
        if (!AtomicFile::read(path, bytes, 64 * 1024 * 1024))
            return false;
        const QList<QByteArray> lines = bytes.split('\n');
        if (lines.value(0) != JournalHeader)
            return false;
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype tab = line.indexOf('\t');
            if (tab < 0)
                continue;
            const QByteArray kind = line.left(tab);
            const QString value = relativeFolder(QString::fromUtf8(line.mid(tab + 1)));
            // A journal is ours, but a path in it must still not leave the program folder.
            if (value.startsWith(QLatin1String("../")) || value == QLatin1String(".."))
                continue;
            if (kind == "file")
                created << value;
            else if (kind == "folder")
                createdFolders << value;
            else if (kind == "target")
                targets << value;
        }
        return true;
    }

    // Records `relative` (a file the installation will write) when it does not exist yet,
    // with the folders above it that do not exist either.
    void noteWrite(const QString &folder, const QString &relative)
    {
        if (noted.contains(relative))
            return;
        // Below a folder the installation creates nothing exists yet: no need to look.
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        const bool inNewFolder = slash > 0 && notedFolders.contains(relative.left(slash));
        if (!inNewFolder && QFileInfo::exists(join(folder, relative)))
            return;
        created << relative;
        noted.insert(relative);
        QStringList missing;
        for (QString parent = QFileInfo(relative).path(); !parent.isEmpty() && parent != QLatin1String(".");
             parent = QFileInfo(parent).path()) {
            // A folder noted already has its own missing parents noted with it.
            if (notedFolders.contains(parent) || QFileInfo::exists(join(folder, parent)))
                break;
            missing.prepend(parent);
        }
        for (const QString &m : std::as_const(missing)) {
            createdFolders << m;
            notedFolders.insert(m);
        }
    }
};

// The file entries of each archive row's package, as its check found them.
using ArchiveNames = QHash<QString, QStringList>;

// Where a row writes, relative to the program folder.
QStringList rowWrites(const QString &folder, const TUpdateItem &row, const ArchiveNames &archives)
{
    const QString dest = relativeFolder(row.DestFolder);
    auto inDest = [&dest](const QString &name) {
        return dest.isEmpty() ? name : dest + QLatin1Char('/') + name;
    };
    if (row.Type == QLatin1String("2") || row.Type == QLatin1String("9"))
        return {inDest(row.Name)};
    QStringList out;
    if (isArchiveType(row.Type)) {
        QStringList names;
        const auto known = archives.constFind(row.Name);
        if (known != archives.constEnd())
            names = *known;
        else if (ArchiveFileNames(absolutePath(folder, row.Path), names))
            for (QString &n : names)
                n = relativeFolder(n);
        out.reserve(names.size());
        for (const QString &n : std::as_const(names))
            out << inDest(n);
    }
    return out;
}

bool setManifestInstalled(const QString &folder, const QString &name)
{
    const QString path = Manifest::LocalPath(folder);
    Xml::Document local = Xml::Document::parseFile(path);
    if (local.isNull() || local.root().isNull())
        return false;
    Xml::Node product = local.root().firstChild("Product");
    if (product.isNull())
        return false;
    for (Xml::Node e : product.children()) {
        if (e.name().compare(QLatin1String("libVer"), Qt::CaseInsensitive) == 0 &&
            sameName(e.attribute("Name"), name)) {
            e.setAttribute("InstallState", QStringLiteral("1"));
            break;
        }
    }
    return local.save(path, "GB2312", true, nullptr);
}

// lib/libver.ini, relative to the program folder.
QString libVerRelative(const QString &folder)
{
    return QDir(folder).relativeFilePath(Manifest::LibVerPath(folder));
}

bool recordVersion(const QString &folder, const TUpdateItem &row)
{
    const QString path = Manifest::LibVerPath(folder);
    IniFile ini(path);
    if (!ini.readable())
        return false;
    const qsizetype dot = row.Name.indexOf(QLatin1Char('.'));
    ini.writeString(dot < 0 ? row.Name : row.Name.left(dot), QStringLiteral("ver"), row.Ver);
    // Through the part file the journal lists: a kill in the middle of this write leaves
    // nothing the rollback does not know of.
    return AtomicFile::writeThrough(path, PartFileOf(path), Encoding::toGb18030(ini.text()));
}

// Step 3, first half: what the manifest's entries replace (as the backup rules of each type
// say) and whatever a pending row overwrites, also below the folder a type "3" row backs up.
// What a row creates is noted in the journal instead: the backup cannot bring back absence.
bool collectBackup(const QString &folder, const QList<TUpdateItem> &rows, const ArchiveNames &archives,
                   const TInstallHooks &h, TBackupList &list, Journal &journal)
{
    const Xml::Document local = Xml::Document::parseFile(Manifest::LocalPath(folder));
    if (local.isNull() || local.root().isNull() || local.root().firstChild("Product").isNull())
        return false;
    const QStringList skip = ownFolders(folder);
    list.addFile(libVerRelative(folder));

    const QList<Xml::Node> entries = local.root().firstChild("Product").children();
    const int count = int(entries.size());
    int n = 0;
    const QString updater = join(folder, QStringLiteral("Update"));
    for (const Xml::Node &e : entries) {
        ++n;
        const int percent = n * 100 / qMax(count, 1);
        if (h.progress)
            h.progress(percent);
        if (h.label)
            h.label(QStringLiteral("进度：%1%").arg(n == count ? 100 : percent));
        const QString type = e.attribute("Type");
        const QString dest = relativeFolder(e.attribute("DestFolder"));
        const QString name =
            dest.isEmpty() ? e.attribute("Name") : dest + QLatin1Char('/') + e.attribute("Name");
        if (type == QLatin1String("2"))
            list.addFile(name);
        else if (type == QLatin1String("3"))
            list.addFilesIn(dest, updater);
        else if (type == QLatin1String("4") || type == QLatin1String("9"))
            list.addTree(dest, skip);
    }

    for (const TUpdateItem &row : rows) {
        if (isArchiveType(row.Type))
            journal.targets << relativeFolder(row.DestFolder);
        for (const QString &relative : rowWrites(folder, row, archives)) {
            const QString path = join(folder, relative);
            const QFileInfo existing(path);
            if (existing.isFile() || existing.isSymLink())
                list.addFile(relative);
            else if (row.Type != QLatin1String("9"))
                journal.noteWrite(folder, relative);
            // A copy cut off half-way leaves its part file beside the target.
            if (row.Type == QLatin1String("2"))
                journal.created << PartFileOf(relative);
        }
    }
    journal.created << PartFileOf(libVerRelative(folder));
    return true;
}

// Step 3: the backup archive of everything the rows will replace. UpdateFile/lastlib exists
// while it is made, as the folder the backup is gathered in.
bool makeBackup(const QString &folder, const QList<TUpdateItem> &rows, const ArchiveNames &archives,
                const TInstallHooks &h, Journal &journal, bool *diskFull)
{
    const QString lastlib = InstallFiles::BackupFolder(folder);
    if (QFileInfo::exists(lastlib) ? !DeleteTree(lastlib, true, false) : !QDir().mkpath(lastlib))
        return false;
    QFile::remove(InstallFiles::BackupArchive(folder));
    TBackupList list(folder);
    if (!collectBackup(folder, rows, archives, h, list, journal))
        return false;
    QString why;
    if (!WriteBackup(list, InstallFiles::BackupArchive(folder), &why, diskFull)) {
        if (h.log)
            h.log(why);
        return false;
    }
    return DeleteTree(lastlib, true, true);
}

// Takes back what an installation wrote: created files and folders, unpacking leftovers, and
// the backup over the rest.
bool rollBack(const QString &folder, const Journal &journal, QString *why)
{
    QStringList targets = journal.targets;
    targets << QString();
    for (const QString &t : std::as_const(targets)) {
        const QFileInfoList leftovers =
            QDir(join(folder, t)).entryInfoList({QStringLiteral(".unpack-*")}, QDir::Dirs | QDir::Hidden);
        for (const QFileInfo &l : leftovers)
            DeleteTree(l.absoluteFilePath(), true, true);
    }
    for (const QString &c : journal.created) {
        const QString path = join(folder, c);
        if (QFileInfo(path).isFile() && !QFileInfo(path).isSymLink() && !QFile::remove(path)) {
            if (why)
                *why = QStringLiteral("cannot remove ") + path;
            return false;
        }
    }
    QStringList folders = journal.createdFolders;
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    for (const QString &f : std::as_const(folders))
        QDir().rmdir(join(folder, f));
    // The backup is the updater's own record of the folder, restored by its own reader: the
    // user's names and links are not a downloaded archive's and must all come back.
    if (!RestoreBackup(InstallFiles::BackupArchive(folder), folder, why))
        return false;
    return SyncPath(folder);
}

// The mode a single file gets: the one of the file it replaces, else the one the release
// gives it, else an ordinary file's.
QFile::Permissions modeFor(const QString &target, const QString &releaseMode)
{
    const QFileInfo existing(target);
    if (existing.isFile())
        return existing.permissions();
    bool ok = false;
    const uint bits = releaseMode.toUInt(&ok, 8);
    const uint mode = ok && bits <= 0777 ? bits : 0644;
    QFile::Permissions p;
    const std::pair<uint, QFile::Permissions> map[] = {{0400, QFile::ReadOwner | QFile::ReadUser},
                                                       {0200, QFile::WriteOwner | QFile::WriteUser},
                                                       {0100, QFile::ExeOwner | QFile::ExeUser},
                                                       {0040, QFile::ReadGroup},
                                                       {0020, QFile::WriteGroup},
                                                       {0010, QFile::ExeGroup},
                                                       {0004, QFile::ReadOther},
                                                       {0002, QFile::WriteOther},
                                                       {0001, QFile::ExeOther}};
    for (const auto &[bit, permission] : map)
        if (mode & bit)
            p |= permission;
    return p;
}

// Every package of the update is checked before the first is installed: its publisher's
// signature, the size and SHA-256 the signed release names for it, and for an archive its
// shape. A false here leaves the folder untouched; `missing` tells a package that is not the
// publisher's (or not this release's) from an archive that is refused.
bool checkPackages(const QString &folder, const QList<TUpdateItem> &rows, const TInstallHooks &h,
                   ArchiveNames &archives, const TUpdateItem **refused, bool &missing, QString &why)
{
    for (const TUpdateItem &row : rows) {
        if (row.Type == QLatin1String("9"))
            continue;
        const QString file = absolutePath(folder, row.Path);
        *refused = &row;
        missing = true;
        if (row.Path.isEmpty() || !QFileInfo(file).isFile() || !h.authentic || !h.authentic(file))
            return false;
        if (!PackageSignature::MatchesRelease(file, row.Size, row.SHA256)) {
            why = row.Name + QStringLiteral(": the package is not the one the signed release names");
            return false;
        }
        missing = false;
        if (isArchiveType(row.Type) && !CheckArchive(file, join(folder, relativeFolder(row.DestFolder)), &why,
                                                     {}, &archives[row.Name])) {
            why = row.Name + QStringLiteral(": ") + why;
            return false;
        }
    }
    *refused = nullptr;
    return true;
}

// A failed update leaves no packages behind (the disk may be the very thing that is short).
void removeDownloads(const QString &folder, const QList<TUpdateItem> &rows)
{
    for (const TUpdateItem &row : rows) {
        if (row.Path.isEmpty())
            continue;
        const QString file = absolutePath(folder, row.Path);
        // Only what the downloads wrote: files of UpdateFile.
        if (QFileInfo(file).absolutePath() !=
            QFileInfo(join(folder, QStringLiteral("UpdateFile"))).absoluteFilePath())
            continue;
        QFile::remove(file);
        QFile::remove(PackageSignature::SignaturePath(file));
    }
}

} // namespace

namespace InstallFiles {
QString Journal(const QString &programFolder)
{
    return withSlash(programFolder) + QStringLiteral("UpdateFile/Install.journal");
}
QString BackupArchive(const QString &programFolder)
{
    return withSlash(programFolder) + QStringLiteral("UpdateFile/lastlib.rar");
}
QString BackupFolder(const QString &programFolder)
{
    return withSlash(programFolder) + QStringLiteral("UpdateFile/lastlib");
}
} // namespace InstallFiles

bool InstallInterrupted(const QString &programFolder)
{
    return QFileInfo::exists(InstallFiles::Journal(programFolder));
}

bool RecoverInterruptedInstall(const QString &programFolder, QString *why)
{
    const QString journalPath = InstallFiles::Journal(programFolder);
    if (!QFileInfo::exists(journalPath))
        return true;
    Journal journal;
    if (!journal.read(journalPath)) {
        if (why)
            *why = QStringLiteral("the installation journal cannot be read");
        return false;
    }
    if (!rollBack(programFolder, journal, why))
        return false;
    QFile::remove(Manifest::LocalPath(programFolder));
    QFile::remove(Manifest::ServicePath(programFolder));
    QFile::remove(journalPath);
    QFile::remove(InstallFiles::BackupArchive(programFolder));
    DeleteTree(InstallFiles::BackupFolder(programFolder), true, true);
    return SyncPath(QFileInfo(journalPath).path());
}

TInstallOutcome InstallPackages(const QString &programFolder, TUpdateEngineState &state,
                                const TInstallHooks &h, bool *diskFull)
{
    const QString folder = withSlash(programFolder);
    if (diskFull)
        *diskFull = false;
    auto say = [](const std::function<void(const QString &)> &f, const QString &text) {
        if (f)
            f(text);
    };
    auto bar = [&h](int value) {
        if (h.progress)
            h.progress(value);
    };

    // 2. A row whose package has not arrived blocks everything; a removal has none to wait for.
    for (const TUpdateItem &row : std::as_const(state.UpdateItem))
        if (row.InstallState == QLatin1String("0") && row.DownState == QLatin1String("0") &&
            !(row.Type == QLatin1String("9") && row.Path.isEmpty()))
            return TInstallOutcome::NotReady;

    say(h.info, QStringLiteral("正在备份文件，请稍候..."));
    bar(0);
    QList<TUpdateItem> rows;
    for (const TUpdateItem &row : std::as_const(state.UpdateItem))
        if (row.InstallState == QLatin1String("0"))
            rows << row;

    // A failure that changed nothing: the downloads go, and so do both manifests, so the next
    // start checks afresh.
    auto refuse = [&](const QString &text) {
        say(h.log, QStringLiteral("系统更新失败"));
        if (h.alert)
            h.alert(state.ProductName + NoticeSuffix, text);
        say(h.trayHint, state.ProductName + QStringLiteral(" 系统升级失败"));
        removeDownloads(folder, rows);
        QFile::remove(Manifest::LocalPath(folder));
        QFile::remove(Manifest::ServicePath(folder));
        return TInstallOutcome::RolledBack;
    };

    // Every package before the first is installed: a bad last one must not be found after
    // the others are in.
    ArchiveNames archives;
    {
        const TUpdateItem *refused = nullptr;
        bool missing = false;
        QString why;
        if (!checkPackages(folder, rows, h, archives, &refused, missing, why)) {
            if (!why.isEmpty())
                say(h.log, why);
            if (missing) {
                say(h.log, refused->Path + QStringLiteral("下载后的更新文件不存在,系统将重新升级"));
                if (h.alert)
                    h.alert(state.ProductName + NoticeSuffix,
                            QStringLiteral("下载后的更新文件不存在,更新失败。"));
                say(h.trayHint, state.ProductName + QStringLiteral(" 系统升级失败"));
            }
            return refuse(InstallTexts::Failed);
        }
    }

    // 3. backup
    Journal journal;
    bool backupDiskFull = false;
    if (!QFileInfo::exists(Manifest::LocalPath(folder)) ||
        !makeBackup(folder, rows, archives, h, journal, &backupDiskFull) ||
        !journal.write(InstallFiles::Journal(folder))) {
        QFile::remove(InstallFiles::Journal(folder));
        QFile::remove(InstallFiles::BackupArchive(folder));
        DeleteTree(InstallFiles::BackupFolder(folder), true, true);
        if (diskFull)
            *diskFull = backupDiskFull;
        // The packages stay for the next start unless the disk is what is short of room.
        if (backupDiskFull) {
            removeDownloads(folder, rows);
            QFile::remove(Manifest::LocalPath(folder));
            QFile::remove(Manifest::ServicePath(folder));
        }
        return TInstallOutcome::BackupFailed;
    }

    // 4. the packages
    say(h.info, QStringLiteral("正在更新系统，请稍候..."));
    bar(0);
    const Xml::Document local = Xml::Document::parseFile(Manifest::LocalPath(folder));
    const int entries = qMax(1, int(local.root().firstChild("Product").children().size()));
    const int pending = int(rows.size());
    int processed = 0;
    bool failed = false, full = false;
    for (const TUpdateItem &row : std::as_const(rows)) {
        ++processed;
        const QString dest = join(folder, relativeFolder(row.DestFolder));
        const QString file = absolutePath(folder, row.Path);
        const bool removal = row.Type == QLatin1String("9");
        bool done = false;
        if (row.Type == QLatin1String("2")) {
            const QString target = withSlash(dest) + row.Name;
            int error = 0;
            done = QDir().mkpath(dest) && CopyFileOver(file, target, modeFor(target, row.Mode), &error);
            if (!done) {
                full = full || IsDiskFullError(error);
                failed = true;
                continue;
            }
        } else if (isArchiveType(row.Type)) {
            QString why;
            bool unpackFull = false;
            done = Unpack(file, dest, &why, {}, &unpackFull);
            if (!done) {
                say(h.log, row.Name + QStringLiteral(": ") + why);
                full = full || unpackFull;
                failed = true;
                break;
            }
        } else if (removal) {
            const QString target = withSlash(dest) + row.Name;
            // Recorded like an installed row, or the removal would come back at every start.
            done = !QFileInfo::exists(target) || QFile::remove(target);
            if (!done) {
                failed = true;
                continue;
            }
        }
        if (!done)
            continue;
        if (!setManifestInstalled(folder, row.Name) || !recordVersion(folder, row)) {
            failed = true;
            break;
        }
        if (!removal) {
            QFile::remove(file);
            QFile::remove(PackageSignature::SignaturePath(file));
        }
        say(h.log, row.Name + QStringLiteral("  更新成功"));
        bar(qMin(100, processed * 100 / entries));
        say(h.label, processed >= pending ? QStringLiteral("安装进度：100%")
                                          : QStringLiteral("安装进度：%1%").arg(processed * 100 / pending));
    }

    // 5.
    if (!failed) {
        // The commit point: from here on the new files are the installation.
        QFile::remove(InstallFiles::Journal(folder));
        SyncPath(folder + QStringLiteral("UpdateFile"));
        QFile::remove(InstallFiles::BackupArchive(folder));
        bar(100);
        say(h.log, QStringLiteral("系统升级成功"));
        say(h.label, QStringLiteral("安装进度：100%"));
        say(h.info, QStringLiteral("更新完成"));
        say(h.trayHint, state.ProductName + QStringLiteral(" 更新完成"));
        return TInstallOutcome::Installed;
    }
    if (diskFull)
        *diskFull = full;
    QString why;
    if (!RecoverInterruptedInstall(folder, &why))
        say(h.log, QStringLiteral("备份恢复失败：") + why);
    return refuse(full ? InstallTexts::DiskFullInstall : InstallTexts::Failed);
}
