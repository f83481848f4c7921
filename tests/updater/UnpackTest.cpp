// Unpacking packages: archives built here with libzip, each hostile one refused with the
// target folder left exactly as it was, a good one unpacked byte for byte.
#include "tests/support/FolderListing.h"
#include "tests/support/ZipWriter.h"
#include "updater/uUnpack.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

namespace {

using quavix::test::FolderListing;
using quavix::test::PatchFile;
using quavix::test::WriteZip;
using quavix::test::ZipEntry;

// Builds ZIP archives in a temporary folder, runs Unpack and CheckArchive on them and compares
// FolderListing snapshots taken before and after. The fixture puts the program folder, an empty
// sibling folder and the archive below one temporary root, so a snapshot of that root also shows
// files landing beside the target. Tests of refused archives expect an unchanged snapshot or no
// target folder at all, while the success test works out the expected listing from the entries it
// packed. The two helpers write files and produce repeatable content for these steps.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A fatal assertion in a helper returns from the helper only, so the calling test goes on
    // after a failure here. gtest allows it just in functions returning void, which is why nothing
    // is returned.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(content), content.size());
}

// The same size and seed give the same bytes on every run. The result looks like noise, which
// deflate can hardly shrink, so entries filled with it stay far from a suspicious compression
// ratio.
QByteArray someBytes(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Unsigned arithmetic wraps at 32 bits by definition, so the sequence does not depend on the
    // platform. Seed 0 would start at 1.
    quint32 x = static_cast<quint32>(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat quickly; with an
        // odd factor and an odd addend the lowest bit merely alternates.
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

class UnpackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come first: the paths below are built from this folder, and without a valid one the
        // files would be written somewhere else.
        ASSERT_TRUE(dir.isValid());
        // The target is a subfolder of the temporary root, so a name climbing out of it by one
        // level still ends where the snapshots look.
        target = dir.filePath(QStringLiteral("Quavix"));
        // This is where "lib/../../outside" leads from the target: lib and the target are each
        // left once, then the sibling is entered.
        outside = dir.filePath(QStringLiteral("outside"));
        // A program folder with content the archives try to reach or replace.
        writeFile(target + QStringLiteral("/Quavix"), someBytes(5000, 1));
        writeFile(target + QStringLiteral("/lib/Download.so"), someBytes(3000, 2));
        writeFile(target + QStringLiteral("/lib/libver.ini"), "[Quavix]\r\nVer=0.1.0\r\n");
        ASSERT_TRUE(QDir().mkpath(outside));
        archive = dir.filePath(QStringLiteral("package.zip"));
    }

    QTemporaryDir dir;
    QString target, outside, archive;
};

TEST_F(UnpackTest, HostileArchivesAreRefusedWithNothingWritten)
{
    // 20 MiB of zeros deflate to roughly a thousandth of their size, so the archive stays small
    // while the entry is large enough for the ratio rule.
    const QByteArray zeros(20 * 1024 * 1024, '\0');
    struct Case {
        const char *what;
        QList<ZipEntry> entries;
        std::function<bool()> patch; // applied to the written archive; may be empty
        // An empty initialiser keeps the defaults of UnpackLimits; only the total size case passes
        // its own.
        UnpackLimits limits;
    };
    UnpackLimits smallTotal;
    // The two entries of that case hold 6,000 bytes each. Either one fits below 10,000, so only
    // their sum of 12,000 can cause the refusal.
    smallTotal.maxTotalSize = 10000;
    // Several cases put a harmless entry before the hostile one. An unpacker that wrote entries as
    // it met them would leave lib/ok.txt behind, and the listing would show it. The patches that
    // edit an archive replace bytes by equally many, so the offsets stored in it stay right.
    const Case cases[] = {
        {"absolute name", {{"lib/ok.txt", "fine"}, {"/tmp/evil.txt", "evil"}}, {}, {}},
        {"dot-dot", {{"lib/ok.txt", "fine"}, {"lib/../../outside/evil.txt", "evil"}}, {}, {}},
        {"dot-dot alone", {{"..", "evil"}}, {}, {}},
        {"dot component", {{"lib/./Download.so", "evil"}}, {}, {}},
        {"empty component", {{"lib//Download.so", "evil"}}, {}, {}},
        {"backslash name", {{"lib/ok.txt", "fine"}, {"..\\outside\\evil.txt", "evil"}}, {}, {}},
        {"drive name", {{"C:/Windows/evil.txt", "evil"}}, {}, {}},
        {"drive-relative name", {{"C:evil.txt", "evil"}}, {}, {}},
        {"control character", {{"lib/evil\n.txt", "evil"}}, {}, {}},
        {"symlink entry", {{"lib/ok.txt", "fine"}, {"lib/link", "../../outside", S_IFLNK | 0777}}, {}, {}},
        {"symlink posing as a folder", {{"lib/link/", "", S_IFLNK | 0777}}, {}, {}},
        {"fifo entry", {{"lib/fifo", "", S_IFIFO | 0644}}, {}, {}},
        {"duplicate",
         {{"lib/a.txt", "first"}, {"lib/b.txt", "second"}},
         [this] { return PatchFile(archive, "lib/b.txt", "lib/a.txt"); },
         {}},
        {"duplicate differing in case", {{"lib/Readme.txt", "first"}, {"lib/README.TXT", "second"}}, {}, {}},
        {"file where a folder is needed", {{"lib/x", "file"}, {"lib/x/y", "below the file"}}, {}, {}},
        {"file over an existing folder", {{"lib", "a file named like a folder"}}, {}, {}},
        {"bomb (ratio)", {{"lib/ok.txt", "fine"}, {"lib/zeros.bin", zeros}}, {}, {}},
        {"total size over the cap",
         {{"lib/a.bin", someBytes(6000, 3)}, {"lib/b.bin", someBytes(6000, 4)}},
         {},
         smallTotal},
        {"entry larger than it declares",
         {{"lib/ok.txt", "fine"}, {"lib/liar.bin", "0123456789ABCDEF", 0, true}},
         // The stored size fields (local header, central directory) say 15 bytes, the data is 16.
         [this] {
             // The pattern is the compressed size followed by the uncompressed one, both 32-bit
             // little-endian and both 16 for data kept uncompressed. Only the second becomes 15.
             return PatchFile(archive, QByteArray("\x10\x00\x00\x00\x10\x00\x00\x00", 8),
                              QByteArray("\x10\x00\x00\x00\x0f\x00\x00\x00", 8));
         },
         {}},
        {"damaged content",
         {{"lib/ok.txt", "fine"}, {"lib/data.bin", "0123456789ABCDEF", 0, true}},
         [this] { return PatchFile(archive, "0123456789ABCDEF", "0123456789ABCDEx"); },
         {}},
        {"not a ZIP file",
         {},
         [this] {
             // This case has no entries, so the loop skips WriteZip and the package of the case
             // before is still there; Truncate empties it first.
             QFile f(archive);
             return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    f.write("PK\x03\x04 not really") > 0;
         },
         {}},
    };
    // Taken of the whole temporary root and before the first archive exists. It is taken only
    // once, so anything a case leaves behind also fails the cases after it.
    const QMap<QString, QByteArray> before = FolderListing(dir.path());
    ASSERT_FALSE(before.isEmpty());
    for (const Case &c : cases) {
        if (!c.entries.isEmpty()) {
            ASSERT_TRUE(WriteZip(archive, c.entries)) << c.what;
        }
        // Runs before the archive is hashed below, so the patched bytes count as part of the
        // starting state. Calling an empty std::function would throw.
        if (c.patch) {
            ASSERT_TRUE(c.patch()) << c.what;
        }
        // The archive itself changes from case to case; everything else must not.
        const QByteArray archiveHash = FolderListing(dir.path()).value(QStringLiteral("package.zip"));
        QMap<QString, QByteArray> expected = before;
        expected[QStringLiteral("package.zip")] = archiveHash;
        QString error;
        EXPECT_FALSE(Unpack(archive, target, &error, c.limits)) << c.what;
        // The string is new for each case, so a message left by an earlier refusal cannot satisfy
        // this.
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_EQ(FolderListing(dir.path()), expected) << c.what;
    }
}

TEST_F(UnpackTest, AnExistingLinkInTheTargetIsNotFollowed)
{
    // Makes skin inside the target a link to the sibling folder. The entry name skin/evil.txt has
    // no dot-dot and no absolute part, so only a look at the disk can reveal that it leads
    // outside.
    ASSERT_TRUE(QFile::link(outside, target + QStringLiteral("/skin")));
    ASSERT_TRUE(WriteZip(archive, {{"skin/evil.txt", "evil"}}));
    const QMap<QString, QByteArray> before = FolderListing(dir.path());
    QString error;
    EXPECT_FALSE(Unpack(archive, target, &error));
    EXPECT_EQ(FolderListing(dir.path()), before);
    EXPECT_TRUE(QDir(outside).isEmpty());
}

TEST_F(UnpackTest, AGoodArchiveIsUnpackedByteForByte)
{
    // The entries cover a replaced file, a new folder given as an entry, folders implied only by a
    // file's path, a UTF-8 name and an empty file.
    const QList<ZipEntry> entries = {
        {"Quavix", someBytes(200000, 5), S_IFREG | 0755},
        {"lib/Download.so", someBytes(70000, 6), S_IFREG | 0644},
        {"lib/new/", "", S_IFDIR | 0755},
        {"lib/deep/er/Read me.txt", "text\r\n", 0},
        {"images/\xe5\x9b\xbe\xe7\x89\x87.png", someBytes(1000, 7), 0, true},
        {"lib/empty.dat", "", 0},
        // Highly compressible but small: below the floor where the ratio counts.
        {"lib/zeros.bin", QByteArray(512 * 1024, '\0'), 0},
    };
    ASSERT_TRUE(WriteZip(archive, entries));
    // Starting from the present content keeps lib/libver.ini in the expectation: it is not in the
    // archive and has to survive.
    QMap<QString, QByteArray> expected = FolderListing(target);
    for (const ZipEntry &e : entries) {
        QString name = QString::fromUtf8(e.name);
        // A folder entry ends in a slash, while the listing names folders without one and gives
        // them the value "folder" in place of a hash.
        if (name.endsWith(QLatin1Char('/'))) {
            name.chop(1);
            expected[name] = "folder";
        } else {
            expected[name] = QCryptographicHash::hash(e.content, QCryptographicHash::Sha256).toHex();
        }
        // Adds every parent folder of the entry. For "lib/deep/er/Read me.txt" that is
        // lib/deep/er, then lib/deep, then lib; the next search finds no slash, returns -1 and
        // ends the loop.
        for (qsizetype slash = name.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = name.lastIndexOf(QLatin1Char('/'))) {
            name.truncate(slash);
            expected[name] = "folder";
        }
    }
    QString error;
    ASSERT_TRUE(Unpack(archive, target, &error)) << error.toStdString();
    EXPECT_EQ(FolderListing(target), expected); // replaced, added, kept; no staging folder left
    // The fixture's file was created without execute permission, so the bit can only come from the
    // mode 0755 of the entry. The library with 0644 must not get it.
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/Quavix")).isExecutable());
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/lib/Download.so")).isExecutable());

    // Into a folder that does not exist yet.
    const QString fresh = dir.filePath(QStringLiteral("fresh/Quavix"));
    // Both fresh and the Quavix folder below it are missing, so two levels have to be created.
    ASSERT_TRUE(Unpack(archive, fresh, &error)) << error.toStdString();
    EXPECT_EQ(FolderListing(fresh).value(QStringLiteral("lib/Download.so")),
              expected.value(QStringLiteral("lib/Download.so")));
}

TEST_F(UnpackTest, ARefusedArchiveLeavesNoNewTargetFolderBehind)
{
    // Two refusals of different kinds follow: here the name alone is bad, further down the names
    // are fine and only the content is damaged.
    ASSERT_TRUE(WriteZip(archive, {{"../evil.txt", "evil"}}));
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    EXPECT_FALSE(Unpack(archive, fresh));
    EXPECT_FALSE(QFileInfo::exists(fresh));
    ASSERT_TRUE(WriteZip(archive, {{"ok.txt", "fine"}, {"data.bin", "0123456789ABCDEF", 0, true}}));
    // The last character changes and the length does not, so only the entry's checksum can reveal
    // it. The target must be gone or never made even though ok.txt before it is in order.
    ASSERT_TRUE(PatchFile(archive, "0123456789ABCDEF", "0123456789ABCDEx"));
    EXPECT_FALSE(Unpack(archive, fresh));
    EXPECT_FALSE(QFileInfo::exists(fresh));
}

// An archive over the entry limit is refused from the count its central directory declares,
// before a single entry is read: here the count is all there is, the entries it promises are
// not in the file at all.
TEST_F(UnpackTest, AnArchiveOverTheEntryLimitIsRefusedFromItsDeclaredCount)
{
    struct Case {
        const char *what;
        QByteArray tail; // what follows some bytes of nothing
    };
    // Writes a number lowest byte first, as ZIP does: 0x06054b50 in 4 bytes becomes 50 4b 05 06.
    auto le = [](quint64 v, int bytes) {
        QByteArray b;
        for (int i = 0; i < bytes; ++i)
            b += char((v >> (8 * i)) & 0xff);
        return b;
    };
    // End of central directory: signature, disks, entries here, entries, size, offset, comment.
    auto eocd = [&](quint64 entries) -> QByteArray {
        // The fields add up to 22 bytes, the smallest such record. The entry counts have 2 bytes,
        // enough for 65,000, and the directory's size and offset are 0 because there is none.
        return le(0x06054b50, 4) + le(0, 4) + le(entries, 2) + le(entries, 2) + le(0, 4) + le(0, 4) +
               le(0, 2);
    };
    const qint64 padding = 64;
    // The 44 is the record's length after the size field itself: 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8.
    const QByteArray zip64Record = le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) +
                                   le(0, 4) + le(100001, 8) + le(100001, 8) + le(0, 8) + le(0, 8);
    // The locator holds the file offset of the Zip64 record, which follows directly after the
    // padding. Both uses of padding must therefore agree.
    const QByteArray zip64Locator = le(0x07064b50, 4) + le(0, 4) + le(quint64(padding), 8) + le(1, 4);
    // In the second case 0xffff in the short record means that the real count stands in the Zip64
    // record.
    const QList<Case> cases = {
        {"a plain count of 65,000", eocd(65000)},
        {"a Zip64 count of 100,001", zip64Record + zip64Locator + eocd(0xffff)},
    };
    UnpackLimits limits;
    limits.maxEntries = 60000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = FolderListing(target);
        writeFile(archive, QByteArray(padding, '\0') + c.tail);
        QString error;
        UnpackLimits l = limits;
        // Under the limit of 60,000 the placeholder 65,535 would already be too many. With 100,000
        // it is not, so the refusal proves that the 100,001 was read.
        if (QByteArray(c.what).contains("Zip64"))
            l.maxEntries = 100000;
        EXPECT_FALSE(Unpack(archive, target, &error, l));
        EXPECT_EQ(error, QStringLiteral("archive has too many entries"));
        // Checking without unpacking has to apply the same limit and give the same message.
        EXPECT_FALSE(CheckArchive(archive, target, &error, l));
        EXPECT_EQ(error, QStringLiteral("archive has too many entries"));
        EXPECT_EQ(FolderListing(target), before);
    }
}

} // namespace
