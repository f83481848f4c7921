// Installing downloaded packages: every component type lands where it belongs and is recorded;
// a failure at any step, or an installation cut off half-way, leaves the program folder
// byte for byte as it was.
#include "platform/IniFile.h"
#include "platform/XmlDoc.h"
#include "tests/support/FolderListing.h"
#include "tests/support/UpdateRelease.h"
#include "updater/uFolderOps.h"
#include "updater/uInstall.h"
#include "updater/uManifest.h"
#include "updater/uPackageSignature.h"
#include "updater/uUnpack.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using quavix::test::FolderListing;
namespace release = quavix::test::release;

const QStringList OwnFolders = {QStringLiteral("UpdateFile"), QStringLiteral("Log"), QStringLiteral("log")};
const QString MissingText = QStringLiteral("下载后的更新文件不存在,更新失败。");
const QString FailedText = QStringLiteral("自动更新程序出错，为了确保客户端能正常运行，建议重新安装客户端。");
const QString DiskFullText = QStringLiteral("您的磁盘空间不足，自动更新安装文件时出错。");

class Install : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(keys.isValid() && release.isValid() && dir.isValid());
        QString error;
        publicKey = update::generateKeys(keys.filePath(QStringLiteral("k")), error);
        ASSERT_FALSE(publicKey.isEmpty()) << error.toStdString();
        secret = update::readSecretKey(keys.filePath(QStringLiteral("k")), error);
        ASSERT_TRUE(writeInstalled());
        ASSERT_TRUE(release::WritePackages(release.path(), secret, error)) << error.toStdString();
    }

    QString folder() const { return dir.path() + QLatin1Char('/'); }

    // The installed product with stand-ins of the two programs.
    bool writeInstalled() const
    {
        return release::WriteFiles(folder(), release::InstalledFiles(publicKey)) &&
               release::WriteFiles(folder(), {{QStringLiteral("Update"), "updater program", true},
                                              {QStringLiteral("Quavix"), "client program", true}});
    }

    // The installed product afresh, nothing pending.
    void reset()
    {
        ASSERT_TRUE(DeleteTree(dir.path(), true, false));
        ASSERT_TRUE(writeInstalled());
        logged.clear();
        alerts.clear();
        state.UpdateItem.clear();
    }

    // The packages as the downloads leave them: in UpdateFile with their signatures, recorded
    // as downloaded in the local manifest.
    void downloaded()
    {
        ASSERT_TRUE(release::WriteDownloaded(folder(), release.path()));
        ASSERT_TRUE(release::Put(Manifest::ServicePath(folder()), "<ProductUpdate/>"));
        ASSERT_TRUE(Decide(folder(), state));
        ASSERT_EQ(state.Decision, TUpdateDecision::ComponentsDownloaded);
    }

    TInstallOutcome install()
    {
        state.ProductName = QStringLiteral("Quavix");
        TInstallHooks h;
        h.log = [this](const QString &t) {
            logged << t;
            if (onLog)
                onLog(t);
        };
        h.alert = [this](const QString &header, const QString &text) {
            EXPECT_EQ(header, QStringLiteral("Quavix在线更新提示："));
            alerts << text;
        };
        h.authentic = [this](const QString &file) { return PackageSignatureCheck(file); };
        h.progress = [this](int v) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 100);
        };
        h.info = [this](const QString &t) {
            if (t == QStringLiteral("正在更新系统，请稍候..."))
                backupMade = true;
        };
        backupMade = false;
        return InstallPackages(folder(), state, h, &diskFull);
    }

    bool PackageSignatureCheck(const QString &file);

    // A downloaded package the publisher signed a release for afresh: the local manifest and
    // the work list name its size and digest as they are now.
    void rebind(const QString &name)
    {
        const QString file = folder() + QStringLiteral("UpdateFile/") + name;
        qint64 size = 0;
        QByteArray digest;
        ASSERT_TRUE(PackageSignature::Describe(file, size, digest));
        Xml::Document local = Xml::Document::parseFile(Manifest::LocalPath(folder()));
        for (Xml::Node e : local.root().firstChild("Product").children()) {
            if (e.attribute("Name") == name) {
                e.setAttribute("Size", QString::number(size));
                e.setAttribute("SHA256", QString::fromLatin1(digest));
            }
        }
        ASSERT_TRUE(local.save(Manifest::LocalPath(folder()), "GB2312"));
        for (TUpdateItem &row : state.UpdateItem) {
            if (row.Name == name) {
                row.Size = QString::number(size);
                row.SHA256 = QString::fromLatin1(digest);
            }
        }
    }

    // A package replaced by another file with its own valid signature.
    void replaceDownloaded(const QString &name, const QString &from)
    {
        const QString target = folder() + QStringLiteral("UpdateFile/") + name;
        for (const QString &suffix : {QString(), QStringLiteral(".sig")}) {
            QFile::remove(target + suffix);
            ASSERT_TRUE(QFile::copy(from + suffix, target + suffix)) << from.toStdString();
        }
    }

    QMap<QString, QByteArray> snapshot() const { return FolderListing(dir.path(), OwnFolders, true); }

    QTemporaryDir keys, release, dir;
    QByteArray secret, publicKey;
    TUpdateEngineState state;
    QStringList logged, alerts;
    std::function<void(const QString &)> onLog;
    bool backupMade = false; // the installation went on past its backup
    bool diskFull = false;
};

} // namespace

bool Install::PackageSignatureCheck(const QString &file)
{
    return PackageSignature::VerifyInstalled(file, folder());
}

TEST_F(Install, EveryComponentTypeLandsWhereItBelongsAndIsRecorded)
{
    downloaded();
    ASSERT_EQ(install(), TInstallOutcome::Installed) << logged.join(QLatin1Char('\n')).toStdString();
    const auto read = [this](const char *relative) {
        QFile f(folder() + QLatin1String(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    EXPECT_EQ(read("Skin/a.png"), "skin a 0.2.0");
    EXPECT_EQ(read("Skin/c.png"), "skin c new");
    EXPECT_EQ(read("Skin/sub/b.png"), "skin b 0.2.0");
    EXPECT_EQ(read("Skin/keep.txt"), "stays");
    EXPECT_EQ(read("Help/x.html"), "help 0.2.0");
    EXPECT_EQ(read("Help/y/z.html"), "new help page");
    EXPECT_FALSE(QFileInfo::exists(folder() + QStringLiteral("lib/Old.so")));
    EXPECT_TRUE(read("lib/Codec.so").startsWith("codec 0.2.0"));
    EXPECT_TRUE(QFileInfo(folder() + QStringLiteral("lib/Codec.so")).permissions() & QFile::ExeOwner);
    EXPECT_EQ(read("Fonts/sub/g.ttf"), "font g");

    const IniFile libver(Manifest::LibVerPath(folder()));
    for (const char *section : {"Skin", "Help", "Old", "Codec", "Fonts"})
        EXPECT_EQ(libver.readString(QLatin1String(section), QStringLiteral("ver")), QStringLiteral("0.2.0"))
            << section;
    const Xml::Document local = Xml::Document::parseFile(Manifest::LocalPath(folder()));
    for (const Xml::Node &e : local.root().firstChild("Product").children())
        EXPECT_EQ(e.attribute("InstallState"), QStringLiteral("1")) << e.attribute("Name").toStdString();
    // The downloads, the backup and the journal are gone.
    EXPECT_FALSE(QFileInfo::exists(folder() + QStringLiteral("UpdateFile/Skin.zip")));
    EXPECT_FALSE(QFileInfo::exists(folder() + QStringLiteral("UpdateFile/Skin.zip.sig")));
    EXPECT_FALSE(QFileInfo::exists(InstallFiles::BackupArchive(folder())));
    EXPECT_FALSE(QFileInfo::exists(InstallFiles::BackupFolder(folder())));
    EXPECT_FALSE(InstallInterrupted(folder()));
    EXPECT_TRUE(logged.contains(QStringLiteral("Codec.so  更新成功")));
    EXPECT_EQ(logged.last(), QStringLiteral("系统升级成功"));
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(Install, APendingDownloadBlocksTheInstallation)
{
    downloaded();
    state.UpdateItem[1].DownState = QStringLiteral("0");
    const auto before = snapshot();
    EXPECT_EQ(install(), TInstallOutcome::NotReady);
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(QFileInfo::exists(InstallFiles::BackupArchive(folder())));
}

// Each failure breaks the last row, so every other type has already been installed when the
// failure strikes: the rollback must take all of it back.
TEST_F(Install, AFailureAtAnyStepLeavesTheFolderAsItWas)
{
    struct Case {
        const char *what;
        std::function<void(Install &)> inject;
        QStringList alerts;
        const char *why = ""; // part of what the log says went wrong
        rlim_t fileSizeLimit = RLIM_INFINITY;
        // Refused before the first package was installed (and before any backup).
        bool refusedFirst = false;
    };
    const QString fonts = QStringLiteral("UpdateFile/Fonts.zip");
    const QList<Case> cases = {
        {"missing downloaded file",
         [&](Install &t) { QFile::remove(t.folder() + fonts); },
         {MissingText, FailedText},
         "",
         RLIM_INFINITY,
         true},
        {"missing signature",
         [&](Install &t) { QFile::remove(t.folder() + fonts + QStringLiteral(".sig")); },
         {MissingText, FailedText},
         "",
         RLIM_INFINITY,
         true},
        {"signature of another package",
         [&](Install &t) {
             QFile::remove(t.folder() + fonts + QStringLiteral(".sig"));
             QFile::copy(t.release.filePath(QStringLiteral("Help.zip.sig")),
                         t.folder() + fonts + QStringLiteral(".sig"));
         },
         {MissingText, FailedText},
         "",
         RLIM_INFINITY,
         true},
        {"one byte altered",
         [&](Install &t) {
             QFile f(t.folder() + fonts);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.seek(40);
             char c = 0;
             f.getChar(&c);
             f.seek(40);
             f.putChar(char(c ^ 1));
         },
         {MissingText, FailedText},
         "",
         RLIM_INFINITY,
         true},
        {"a library of an earlier release, with its own valid signature",
         [&](Install &t) {
             QTemporaryDir earlier;
             ASSERT_TRUE(release::Put(earlier.filePath(QStringLiteral("Codec.so")),
                                      "codec 0.1.5 " + release::Bytes(4000, 5), true));
             QString error;
             ASSERT_TRUE(update::signFile(earlier.filePath(QStringLiteral("Codec.so")), t.secret, error));
             t.replaceDownloaded(QStringLiteral("Codec.so"), earlier.filePath(QStringLiteral("Codec.so")));
         },
         {MissingText, FailedText},
         "not the one the signed release names",
         RLIM_INFINITY,
         true},
        {"another component's archive served under this one's name",
         [&](Install &t) {
             t.replaceDownloaded(QStringLiteral("Fonts.zip"), t.release.filePath(QStringLiteral("Help.zip")));
         },
         {MissingText, FailedText},
         "not the one the signed release names",
         RLIM_INFINITY,
         true},
        {"unpack error: a signed archive with an entry leaving its folder",
         [&](Install &t) {
             const QString path = t.folder() + fonts;
             QList<quavix::test::ZipEntry> entries;
             entries << quavix::test::ZipEntry{"ok.ttf", "fine"}
                     << quavix::test::ZipEntry{"../escape.ttf", "outside"};
             ASSERT_TRUE(quavix::test::WriteZip(path, entries));
             QString error;
             ASSERT_TRUE(update::signFile(path, t.secret, error)) << error.toStdString();
             t.rebind(QStringLiteral("Fonts.zip"));
         },
         {FailedText},
         "not a plain relative path",
         RLIM_INFINITY,
         true},
        {"unpack error: a signed file that is no archive",
         [&](Install &t) {
             const QString path = t.folder() + fonts;
             ASSERT_TRUE(release::Put(path, "PK\x03\x04 truncated"));
             QString error;
             ASSERT_TRUE(update::signFile(path, t.secret, error)) << error.toStdString();
             t.rebind(QStringLiteral("Fonts.zip"));
         },
         {FailedText},
         "not a readable ZIP",
         RLIM_INFINITY,
         true},
        {"disk full while unpacking",
         [&](Install &t) {
             const QString path = t.folder() + fonts;
             // An entry larger than the file size limit set below: its write fails.
             QList<quavix::test::ZipEntry> entries;
             entries << quavix::test::ZipEntry{"f.ttf", "small"}
                     << quavix::test::ZipEntry{"big.ttf", release::Bytes(3 << 20, 9)};
             ASSERT_TRUE(quavix::test::WriteZip(path, entries));
             QString error;
             ASSERT_TRUE(update::signFile(path, t.secret, error)) << error.toStdString();
             t.rebind(QStringLiteral("Fonts.zip"));
         },
         {DiskFullText},
         "cannot write",
         rlim_t(1 << 20)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const auto before = snapshot();
        downloaded();
        c.inject(*this);
        TInstallOutcome outcome;
        {
            struct rlimit old {};
            getrlimit(RLIMIT_FSIZE, &old);
            struct rlimit limit = old;
            limit.rlim_cur = c.fileSizeLimit;
            const auto previous = std::signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &limit);
            outcome = install();
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, previous);
        }
        EXPECT_EQ(outcome, TInstallOutcome::RolledBack);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(alerts, c.alerts);
        EXPECT_FALSE(QFileInfo::exists(Manifest::LocalPath(folder())));
        EXPECT_FALSE(QFileInfo::exists(Manifest::ServicePath(folder())));
        EXPECT_FALSE(InstallInterrupted(folder()));
        EXPECT_TRUE(logged.contains(QStringLiteral("系统更新失败")));
        EXPECT_TRUE(logged.join(QLatin1Char('\n')).contains(QLatin1String(c.why)))
            << logged.join(QLatin1Char('\n')).toStdString();
        if (c.refusedFirst) {
            // The bad package is the last row: not one before it was installed meanwhile.
            EXPECT_TRUE(logged.filter(QStringLiteral("更新成功")).isEmpty())
                << logged.join(QLatin1Char('\n')).toStdString();
            EXPECT_FALSE(backupMade);
        }
        // A failed update leaves none of its downloads on the disk.
        EXPECT_EQ(QDir(folder() + QStringLiteral("UpdateFile"))
                      .entryList({QStringLiteral("*.zip"), QStringLiteral("*.so"), QStringLiteral("*.sig")},
                                 QDir::Files),
                  QStringList());
    }
}

// A kill in the middle of an installation, taken as a copy of the folder at the instant a row
// was done, with the part file that a kill while the next row's version is written leaves.
TEST_F(Install, AKillWhileAVersionIsRecordedIsTakenBackWithTheRest)
{
    const auto before = snapshot();
    downloaded();
    QTemporaryDir cut;
    QString copy;
    onLog = [&](const QString &line) {
        if (line != QStringLiteral("Codec.so  更新成功"))
            return;
        ASSERT_TRUE(CopyTree(dir.path(), cut.path()));
        copy = cut.path() + QLatin1Char('/') + QFileInfo(dir.path()).fileName() + QLatin1Char('/');
        ASSERT_TRUE(release::Put(PartFileOf(Manifest::LibVerPath(copy)), "[Product]\r\n"));
    };
    ASSERT_EQ(install(), TInstallOutcome::Installed);
    ASSERT_FALSE(copy.isEmpty());
    ASSERT_TRUE(InstallInterrupted(copy));
    QString why;
    ASSERT_TRUE(RecoverInterruptedInstall(copy, &why)) << why.toStdString();
    EXPECT_EQ(FolderListing(copy, OwnFolders, true), before);
    EXPECT_FALSE(InstallInterrupted(copy));
    // And the completed installation left no part file of its own.
    EXPECT_FALSE(QFileInfo::exists(PartFileOf(Manifest::LibVerPath(folder()))));
}

TEST(FolderOps, DeleteCopyAndPackKeepWhatTheySay)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/src");
    ASSERT_TRUE(release::Put(root + "/a.txt", "a"));
    ASSERT_TRUE(release::Put(root + "/run", "#!/bin/sh\n", true));
    ASSERT_TRUE(release::Put(root + "/sub/b.txt", "b"));
    ASSERT_TRUE(release::Put(root + "/sub/deeper/c.txt", "c"));

    // CopyFiles takes only the plain files directly inside, minus the excepted one.
    ASSERT_TRUE(CopyFiles(root, dir.path() + QStringLiteral("/flat"), root + QStringLiteral("/a.txt")));
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/flat")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("run")});

    // CopyTree puts the folder itself into the target.
    ASSERT_TRUE(CopyTree(root, dir.path() + QStringLiteral("/tree")));
    EXPECT_EQ(FolderListing(dir.path() + QStringLiteral("/tree/src"), {}, true),
              FolderListing(root, {}, true));

    // PackFolder and Unpack give back the same files with their executable bit; the folder goes.
    const auto before = FolderListing(root, {}, true);
    const QString archive = dir.path() + QStringLiteral("/pack.zip");
    ASSERT_TRUE(PackFolder(root, archive));
    EXPECT_FALSE(QFileInfo::exists(root));
    ASSERT_TRUE(Unpack(archive, root));
    EXPECT_EQ(FolderListing(root, {}, true), before);

    // DeleteTree without recursing leaves the sub-folders; with it, everything goes.
    ASSERT_TRUE(DeleteTree(root, false, false));
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("sub")});
    ASSERT_TRUE(DeleteTree(root, true, true));
    EXPECT_FALSE(QFileInfo::exists(root));
}

namespace {

// Every path below `folder` but the updater's records with its full mode (links: their own).
QMap<QString, uint> modesOf(const QString &folder)
{
    QMap<QString, uint> result;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (OwnFolders.contains(relative.section(QLatin1Char('/'), 0, 0)))
            continue;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            result[relative] = uint(st.st_mode);
    }
    return result;
}

// Runs `body` with the process's file size limit at `limit` (writes beyond it fail with EFBIG,
// as on a full disk).
template <typename F> auto withFileSizeLimit(rlim_t limit, F body)
{
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit lowered = old;
    lowered.rlim_cur = limit;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &lowered);
    auto result = body();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    return result;
}

} // namespace

// The folders the components replace hold what a user's folder may hold and no downloaded
// archive may: the rollback must put all of it back, exactly.
TEST_F(Install, TheRollbackPutsBackEveryNameAndLinkTheFolderHeld)
{
    struct Case {
        const char *what;
        std::function<void(const QString &)> shape; // given the program folder
    };
    const auto put = [](const QString &path, const QByteArray &content) {
        ASSERT_TRUE(release::Put(path, content));
    };
    const auto link = [](const QString &target, const QString &path) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
    };
    const QList<Case> cases = {
        {"a name with a colon",
         [&](const QString &f) {
             put(f + "Help/a:b.html", "colon");
             put(f + "Skin/c:d.png", "colon skin");
         }},
        {"a name with a backslash",
         [&](const QString &f) {
             put(f + "Help/back\\slash.html", "backslash");
             put(f + "Skin/x\\y.png", "backslash skin");
         }},
        {"two names that differ only in case",
         [&](const QString &f) {
             put(f + "Help/Readme.txt", "mixed");
             put(f + "Help/README.TXT", "upper");
             put(f + "Help/X.html", "upper X beside x.html");
         }},
        {"symbolic links to a file, to a folder and to nowhere",
         [&](const QString &f) {
             link(QStringLiteral("x.html"), f + "Help/link.html");
             link(f + "Skin", f + "Help/skins");
             link(QStringLiteral("gone.html"), f + "Help/dangling.html");
             link(QStringLiteral("a.png"), f + "Skin/alias.png");
         }},
        {"files and folders of unusual modes",
         [&](const QString &f) {
             put(f + "Help/private.html", "private");
             ASSERT_EQ(::chmod(QFile::encodeName(f + "Help/private.html").constData(), 0600), 0);
             put(f + "Help/tool.sh", "#!/bin/sh\n");
             ASSERT_EQ(::chmod(QFile::encodeName(f + "Help/tool.sh").constData(), 0750), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(f + "Help").constData(), 0750), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        c.shape(folder());
        const auto before = snapshot();
        const auto beforeModes = modesOf(folder());
        downloaded();
        // The last row's archive does not fit on the disk: every other row is in by then, and
        // the rollback has to take it all back.
        const QString path = folder() + QStringLiteral("UpdateFile/Fonts.zip");
        ASSERT_TRUE(
            quavix::test::WriteZip(path, {{"f.ttf", "small"}, {"big.ttf", release::Bytes(3 << 20, 9)}}));
        QString error;
        ASSERT_TRUE(update::signFile(path, secret, error)) << error.toStdString();
        rebind(QStringLiteral("Fonts.zip"));

        const TInstallOutcome outcome = withFileSizeLimit(rlim_t(1 << 20), [this] { return install(); });
        EXPECT_EQ(outcome, TInstallOutcome::RolledBack);
        EXPECT_TRUE(logged.contains(QStringLiteral("Help.zip  更新成功")));
        EXPECT_FALSE(InstallInterrupted(folder())) << logged.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(modesOf(folder()), beforeModes);
        ::chmod(QFile::encodeName(folder() + "Help").constData(), 0755);
    }
}

// A single file keeps the mode of the file it replaces (an updated client still starts, though
// the download wrote it as an ordinary file); a new one gets the mode the release gives it.
TEST_F(Install, ASingleFileKeepsItsModeOrGetsTheReleasesOne)
{
    ASSERT_TRUE(release::Put(folder() + "Quavix", "#!/bin/sh\necho old client\n", true));
    struct Row {
        const char *name, *mode, *content;
        QFile::Permissions expected;
    };
    const QFile::Permissions ordinary = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                        QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions program =
        ordinary | QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
    const QList<Row> rows = {
        {"Quavix", "", "#!/bin/sh\necho new client\n", program}, // replaces the client
        {"Helper", "755", "#!/bin/sh\necho helper\n", program},  // new, a program
        {"Notes.txt", "", "notes", ordinary},                    // new, nothing said
        {"Data.bin", "644", "data", ordinary},                   // new, an ordinary file
    };
    QByteArray manifest = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<ProductUpdate><Product Name=\"\" "
                          "Version=\"0.1.0\">\n";
    for (const Row &r : rows) {
        const QString file = folder() + QStringLiteral("UpdateFile/") + QLatin1String(r.name);
        // As the download library leaves a package: an ordinary file.
        ASSERT_TRUE(release::Put(file, r.content));
        ASSERT_TRUE(QFile::setPermissions(file, ordinary));
        QString error;
        ASSERT_TRUE(update::signFile(file, secret, error)) << error.toStdString();
        qint64 size = 0;
        QByteArray digest;
        ASSERT_TRUE(PackageSignature::Describe(file, size, digest));
        manifest += "<libVer Name=\"" + QByteArray(r.name) +
                    "\" Ver=\"0.2.0\" Type=\"2\" Priority=\"0\" Path=\"UpdateFile/" + r.name +
                    "\" DestFolder=\"\" DownState=\"1\" InstallState=\"0\" Size=\"" +
                    QByteArray::number(size) + "\" SHA256=\"" + digest + "\"" +
                    (*r.mode ? " Mode=\"" + QByteArray(r.mode) + "\"" : QByteArray()) + "/>\n";
    }
    ASSERT_TRUE(release::Put(Manifest::LocalPath(folder()), manifest + "</Product></ProductUpdate>\n"));
    ASSERT_TRUE(Decide(folder(), state));
    ASSERT_EQ(install(), TInstallOutcome::Installed) << logged.join(QLatin1Char('\n')).toStdString();
    for (const Row &r : rows)
        EXPECT_EQ(QFile::permissions(folder() + QLatin1String(r.name)), r.expected) << r.name;

    QProcess client;
    client.start(folder() + QStringLiteral("Quavix"), {});
    ASSERT_TRUE(client.waitForFinished(10000)) << client.errorString().toStdString();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.readAllStandardOutput(), "new client\n");
}

// The disk fills up while the backup is written: nothing is installed, the alert can name the
// disk, and the downloads do not stay to keep it full.
TEST_F(Install, AFullDiskAtTheBackupChangesNothingAndFreesTheDownloads)
{
    // Help is backed up whole: a page larger than the limit makes the backup too large.
    ASSERT_TRUE(release::Put(folder() + "Help/big.bin", release::Bytes(3 << 20, 4)));
    const auto before = snapshot();
    downloaded();
    const TInstallOutcome outcome = withFileSizeLimit(rlim_t(2 << 20), [this] { return install(); });
    EXPECT_EQ(outcome, TInstallOutcome::BackupFailed);
    EXPECT_TRUE(diskFull);
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(InstallInterrupted(folder()));
    EXPECT_FALSE(QFileInfo::exists(InstallFiles::BackupArchive(folder())));
    EXPECT_FALSE(QFileInfo::exists(InstallFiles::BackupFolder(folder())));
    EXPECT_FALSE(QFileInfo::exists(Manifest::LocalPath(folder())));
    EXPECT_EQ(QDir(folder() + QStringLiteral("UpdateFile"))
                  .entryList({QStringLiteral("*.zip"), QStringLiteral("*.so"), QStringLiteral("*.sig")},
                             QDir::Files),
              QStringList());
}
