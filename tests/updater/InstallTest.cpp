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

#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

using quavix::test::FolderListing;
namespace release = quavix::test::release;

const QStringList OwnFolders = {QStringLiteral("UpdateFile"), QStringLiteral("Log"), QStringLiteral("log")};
const QString MissingText = QStringLiteral("下载后的更新文件不存在,更新失败。");
const QString FailedText = QStringLiteral("自动更新程序出错，为了确保客户端能正常运行，建议重新安装客户端。");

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
        return InstallPackages(folder(), state, h);
    }

    bool PackageSignatureCheck(const QString &file);

    QMap<QString, QByteArray> snapshot() const { return FolderListing(dir.path(), OwnFolders, true); }

    QTemporaryDir keys, release, dir;
    QByteArray secret, publicKey;
    TUpdateEngineState state;
    QStringList logged, alerts;
    std::function<void(const QString &)> onLog;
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
    };
    const QString fonts = QStringLiteral("UpdateFile/Fonts.zip");
    const QList<Case> cases = {
        {"missing downloaded file",
         [&](Install &t) { QFile::remove(t.folder() + fonts); },
         {MissingText, FailedText}},
        {"missing signature",
         [&](Install &t) { QFile::remove(t.folder() + fonts + QStringLiteral(".sig")); },
         {MissingText, FailedText}},
        {"signature of another package",
         [&](Install &t) {
             QFile::remove(t.folder() + fonts + QStringLiteral(".sig"));
             QFile::copy(t.release.filePath(QStringLiteral("Help.zip.sig")),
                         t.folder() + fonts + QStringLiteral(".sig"));
         },
         {MissingText, FailedText}},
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
         {MissingText, FailedText}},
        {"unpack error: a signed archive with an entry leaving its folder",
         [&](Install &t) {
             const QString path = t.folder() + fonts;
             QList<quavix::test::ZipEntry> entries;
             entries << quavix::test::ZipEntry{"ok.ttf", "fine"}
                     << quavix::test::ZipEntry{"../escape.ttf", "outside"};
             ASSERT_TRUE(quavix::test::WriteZip(path, entries));
             QString error;
             ASSERT_TRUE(update::signFile(path, t.secret, error)) << error.toStdString();
         },
         {FailedText},
         "not a plain relative path"},
        {"unpack error: a signed file that is no archive",
         [&](Install &t) {
             const QString path = t.folder() + fonts;
             ASSERT_TRUE(release::Put(path, "PK\x03\x04 truncated"));
             QString error;
             ASSERT_TRUE(update::signFile(path, t.secret, error)) << error.toStdString();
         },
         {FailedText},
         "not a readable ZIP"},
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
         },
         {FailedText},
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
