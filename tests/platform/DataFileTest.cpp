// The data files' safety net: reading never blocks, an unreadable file is moved aside and
// never over an earlier copy, writes end with the mode asked for and leave no temporary
// copy, and what a killed save left is recognised and removed.
#include "platform/AtomicFile.h"
#include "platform/Protect.h"
#include "platform/XmlDoc.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(0);
}

bool isFifo(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace

// A named pipe without a writer, a folder, a device or an oversized file in a list file's
// place gives its own error at once; nothing is opened a second time to choose the error.
TEST(DataFiles, ParsingAFileNeverBlocks)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("DownLoadList.xml"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("PeerList.xml"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString big = dir.filePath(QStringLiteral("NbResource.xml"));
    writeAll(big, "<program>" + QByteArray(2000, ' ') + "</program>");
    const QString good = dir.filePath(QStringLiteral("LocalRecource.xml"));
    writeAll(good, "<program><rool/></program>");
    const struct {
        QString path;
        Xml::Document::Error error;
    } cases[] = {
        {fifo, Xml::Document::Error::NotAFile},
        {folder, Xml::Document::Error::NotAFile},
        {QStringLiteral("/dev/zero"), Xml::Document::Error::NotAFile},
        {big, Xml::Document::Error::TooLarge},
        {dir.filePath(QStringLiteral("missing.xml")), Xml::Document::Error::Missing},
        {good, Xml::Document::Error::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        auto parsed =
            std::async(std::launch::async, [&] { return Xml::Document::parseFile(c.path, 1000).error(); });
        if (parsed.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "parseFile blocked";
            // Let the blocked reader go, so that the test ends.
            const int w = ::open(QFile::encodeName(c.path).constData(), O_WRONLY | O_NONBLOCK);
            if (w >= 0)
                ::close(w);
            parsed.wait();
            continue;
        }
        EXPECT_EQ(parsed.get(), c.error);
    }
}

// Whatever stands in a file's place is moved aside whole, beside the earlier copies.
TEST(DataFiles, MovingAsideNeverReplacesAnEarlierCopy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DefaultPlayList.xml"));
    writeAll(path + QStringLiteral(".bad"), "first copy");
    writeAll(path + QStringLiteral(".bad2"), "second copy");

    writeAll(path, "broken <TrackList");
    EXPECT_EQ(AtomicFile::moveAside(path), path + QStringLiteral(".bad3"));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(readAll(path + QStringLiteral(".bad3")), QByteArray("broken <TrackList"));

    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_EQ(AtomicFile::moveAside(path), path + QStringLiteral(".bad4"));
    EXPECT_TRUE(isFifo(path + QStringLiteral(".bad4")));

    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inner")));
    EXPECT_EQ(AtomicFile::moveAside(path), path + QStringLiteral(".bad5"));
    EXPECT_TRUE(QFileInfo(path + QStringLiteral(".bad5/inner")).isDir());

    // The earlier copies are as they were, and nothing stands at the path any more.
    EXPECT_EQ(readAll(path + QStringLiteral(".bad")), QByteArray("first copy"));
    EXPECT_EQ(readAll(path + QStringLiteral(".bad2")), QByteArray("second copy"));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(AtomicFile::moveAside(path).isEmpty());
}

TEST(DataFiles, WritesEndWithTheModeAskedForAndLeaveNoCopy)
{
    QTemporaryDir dir;
    const mode_t mask = ::umask(022);
    const struct {
        const char *name;
        int before; // -1: no file yet
        int mode;
        int after;
    } cases[] = {
        {"new, default", -1, AtomicFile::KeepMode, 0644},
        {"new, private", -1, 0600, 0600},
        {"readable, made private", 0644, 0600, 0600},
        {"kept as it was", 0640, AtomicFile::KeepMode, 0640},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".ini"));
        if (c.before >= 0) {
            writeAll(path, "old");
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.before)), 0);
        }
        QString error;
        ASSERT_TRUE(AtomicFile::write(path, "[a]\r\nb=1\r\n", &error, c.mode)) << error.toStdString();
        EXPECT_EQ(modeOf(path), mode_t(c.after));
        EXPECT_EQ(readAll(path), QByteArray("[a]\r\nb=1\r\n"));
    }
    ::umask(mask);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4)
        << QDir(dir.path()).entryList().join(' ').toStdString();
}

// A save that finds no room fails, keeps the old file and leaves no temporary copy that
// would keep the disk full.
TEST(DataFiles, AFullDiskKeepsTheOldFileAndLeavesNoCopy)
{
    QTemporaryDir dir;
    const QByteArray mountPoint = QFile::encodeName(dir.path());
    const QByteArray mount = "mount -t tmpfs -o size=256k tmpfs '" + mountPoint + "' 2>/dev/null";
    if (std::system(mount.constData()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const QString path = dir.filePath(QStringLiteral("DownLoadList.xml"));
    EXPECT_TRUE(AtomicFile::write(path, "<program/>"));
    QString error;
    EXPECT_FALSE(AtomicFile::write(path, QByteArray(1024 * 1024, 'x'), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(path), QByteArray("<program/>"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("DownLoadList.xml")});
    const QByteArray umount = "umount '" + mountPoint + "'";
    EXPECT_EQ(std::system(umount.constData()), 0);
}

TEST(DataFiles, LeftoversOfKilledSavesAreRemovedAndNothingElse)
{
    QTemporaryDir dir;
    const QStringList names = {QStringLiteral("DefaultPlayList.xml"), QStringLiteral("Config.ini")};
    const struct {
        const char *name;
        bool removed;
    } cases[] = {
        {"DefaultPlayList.xml.cLCied", true}, // QSaveFile's name
        {"Config.ini.a1B2c3", true},
        {"DefaultPlayList.xml", false},
        {"DefaultPlayList.xml.bad", false},
        {"DefaultPlayList.xml.bad2", false},
        {"DefaultPlayList.xml.bad10", false},
        {"DefaultPlayList.xml.abc", false},      // not six characters
        {"DefaultPlayList.xml.ab-def", false},   // not letters and digits
        {"DefaultPlayList.xml.cLCied.x", false}, // something else again
        {"Other.xml.cLCied", false},             // not a file we save
    };
    for (const auto &c : cases)
        writeAll(dir.filePath(QLatin1String(c.name)), "x");
    // A folder of that shape is nobody's temporary copy.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Config.ini.Folder"))));

    const QStringList removed = AtomicFile::removeLeftovers(dir.path(), names);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QFileInfo::exists(dir.filePath(QLatin1String(c.name))), !c.removed);
        EXPECT_EQ(removed.contains(dir.filePath(QLatin1String(c.name))), c.removed);
    }
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("Config.ini.Folder"))).isDir());
}

// The key that protects the remembered password: only its owner may read it, or list
// the folder that holds it, and a pipe in its place blocks nobody.
TEST(DataFiles, TheKeyAndItsFolderArePrivate)
{
    ScopedXdgHome home;
    const QString folder = QFileInfo(Protect::keyPath()).absolutePath();
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(Protect::keyPath()).constData(), 0600), 0);
    auto sealed = std::async(std::launch::async, [] { return Protect::protect(QStringLiteral("secret")); });
    if (sealed.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        const int w = ::open(QFile::encodeName(Protect::keyPath()).constData(), O_WRONLY | O_NONBLOCK);
        if (w >= 0)
            ::close(w);
        sealed.wait();
        FAIL() << "reading the key blocked on a pipe";
    }
    const QString text = sealed.get();
    QString plain;
    EXPECT_TRUE(Protect::unprotect(text, plain));
    EXPECT_EQ(plain, QStringLiteral("secret"));
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    EXPECT_EQ(modeOf(Protect::keyPath()), mode_t(0600));
    EXPECT_TRUE(QFileInfo(Protect::keyPath()).isFile());
}
