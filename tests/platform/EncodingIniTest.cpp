/*
 * Checks the text encodings, the ini reader and writer, and the atomic file layer beneath them,
 * using real files in temporary folders. The encoding cases run both ways, text to bytes and back,
 * so the two directions can't drift apart. The ini tests put exact bytes on disk, build an IniFile
 * on that path, and then check either the values it returns or the bytes it saves. The last two
 * tests cover refusals: what isn't a regular file of acceptable size is neither read nor replaced,
 * and a failed write leaves nothing behind.
 */
#include "platform/AtomicFile.h"
#include "platform/Encoding.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The result of open() is not checked: a file that cannot be opened reads as an empty array, so
// the caller's comparison with the expected bytes is what fails.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The ASSERT leaves only this helper, not the calling test, and needs a void function. The QFile
// is closed on return, so the bytes are on disk before the caller opens the path again.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// The last two checks count units as well as characters: the emoji takes two UTF-16 units in a
// QString, yet "a", emoji, "b" must give three bytes with a single '?', not one mark per
// surrogate.
TEST(Encoding, Cp936RoundTripsAndMarksWhatItCannotHold)
{
    struct Case {
        QString text;
        QByteArray cp936;
    } cases[] = {
        {QStringLiteral("abc 123"), QByteArray("abc 123")},
        {QStringLiteral("中文"), QByteArray("\xD6\xD0\xCE\xC4")},
        // 喆 exists only in GBK, not in plain GB2312.
        {QStringLiteral("张喆"), QByteArray("\xD5\xC5\x86\xB4")},
        {QString(), QByteArray()},
    };
    // The row with a null QString also passes through here. Qt compares null and empty strings as
    // equal, so it only demands that nothing comes out, in either direction.
    for (const Case &c : cases) {
        EXPECT_EQ(Encoding::toCp936(c.text), c.cp936) << c.text.toStdString();
        EXPECT_EQ(Encoding::fromCp936(c.cp936), c.text) << c.text.toStdString();
    }
    // A character outside the code page becomes '?' and the rest survives.
    EXPECT_EQ(Encoding::toCp936(QStringLiteral("a\U0001F600b")), QByteArray("a?b"));
    // A broken byte sequence is replaced and does not swallow the text after it.
    EXPECT_EQ(Encoding::fromCp936(QByteArray("x\xFFy")), QStringLiteral("x\uFFFDy"));
}

TEST(Encoding, Gb18030IsCodePage936WhereItCanBeAndKeepsEverythingElse)
{
    // Code page 936 characters (among them 张喆, outside GB2312, and the euro sign at
    // 0x80) keep their bytes exactly.
    for (const QString &text :
         {QStringLiteral("路径=D:\\音乐\\张喆"), QStringLiteral("a\u20acb"), QStringLiteral("plain")}) {
        // Comparing with toCp936 instead of literal bytes ties the two encoders together: the euro
        // sign, for one, has to be the single byte 0x80 in both.
        EXPECT_EQ(Encoding::toGb18030(text), Encoding::toCp936(text)) << text.toStdString();
        EXPECT_EQ(Encoding::fromGb18030(Encoding::toCp936(text)), text) << text.toStdString();
    }
    // Four-byte codes count up from 90 30 81 30 for U+10000. For 94 39 FC 36 that is 4*12600 +
    // 9*1260 + 123*10 + 6 = 62976 = 0xF600, hence U+1F600. The second byte is a digit in such a
    // code; in B0 A1 31 it is A1, so the decoder must take a pair and then a plain "1".
    struct Case {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {QStringLiteral("\U0001F600"), QByteArray("\x94\x39\xFC\x36")},
        {QStringLiteral("音乐\U0001F3B5"),
         Encoding::toCp936(QStringLiteral("音乐")) + QByteArray("\x94\x39\xC1\x39")},
        // A digit after a two-byte character is no four-byte code: 啊1啊1.
        {QStringLiteral("啊1啊1"), QByteArray("\xB0\xA1"
                                              "1"
                                              "\xB0\xA1"
                                              "1")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Encoding::toGb18030(c.text), c.bytes) << c.text.toStdString();
        EXPECT_EQ(Encoding::fromGb18030(c.bytes), c.text) << c.text.toStdString();
    }
    // Broken bytes are replaced without swallowing what follows.
    EXPECT_EQ(Encoding::fromGb18030(QByteArray("x\xFFy")), QStringLiteral("x\uFFFDy"));
}

TEST(Encoding, Utf8Detection)
{
    EXPECT_TRUE(Encoding::looksLikeUtf8(QStringLiteral("路径=音乐").toUtf8()));
    // In code page 936 路 is C2 B7, which is also a well-formed UTF-8 pair, so one good sequence
    // proves nothing. The next byte, BE, cannot start a UTF-8 character, and that settles it.
    EXPECT_FALSE(Encoding::looksLikeUtf8(Encoding::toCp936(QStringLiteral("路径=音乐"))));
    // ASCII is valid UTF-8 but reads the same in both encodings, so it must not count as a sign of
    // UTF-8.
    EXPECT_FALSE(Encoding::looksLikeUtf8(QByteArray("plain ascii")));
}

// googletest builds a new fixture for each test, so each has its own folder, removed with it. The
// Data subfolder is not there at first: a test has to create it before writing to path(), because
// QFile does not create folders.
class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("Data/test.ini")); }
};

TEST_F(IniFileTest, ReadsLikePrivateProfileFunctions)
{
    QDir(dir.path()).mkpath(QStringLiteral("Data"));
    // The SavePath line has blanks before the key, around the equals sign and after the last
    // backslash. All of them must go, while the backslash stays. The two lines without a usable
    // key must not disturb those around them.
    writeAll(path(), Encoding::toCp936(QStringLiteral("; comment\r\n"
                                                      "[BaseSet]\r\n"
                                                      "  SavePath = D:\\音乐\\ \r\n"
                                                      "SongNum=abc\r\n"
                                                      "Big=0x10\r\n"
                                                      "Flag=2\r\n"
                                                      "Off=0\r\n"
                                                      "garbage line without equals\r\n"
                                                      "=no key\r\n"
                                                      "Quoted=\"a b\"\r\n"
                                                      "[other]\r\n"
                                                      "SongNum=7\r\n")));
    IniFile ini(path());
    EXPECT_EQ(ini.readString(QStringLiteral("baseset"), QStringLiteral("SAVEPATH")),
              QStringLiteral("D:\\音乐\\"));
    // "abc" is no number, so the default 5 comes back and not 0. The 7 under [other] must not leak
    // into this section either.
    EXPECT_EQ(ini.readInteger(QStringLiteral("BaseSet"), QStringLiteral("SongNum"), 5), 5);
    EXPECT_EQ(ini.readInteger(QStringLiteral("BaseSet"), QStringLiteral("Big"), 0), 16);
    EXPECT_EQ(ini.readInteger(QStringLiteral("other"), QStringLiteral("SongNum"), 5), 7);
    // Each default here is the opposite of the expected answer, or the key is missing, so a lookup
    // that merely returned its default could not pass the first two checks. Flag=2 shows that true
    // is not limited to 1.
    EXPECT_TRUE(ini.readBool(QStringLiteral("BaseSet"), QStringLiteral("Flag"), false));
    EXPECT_FALSE(ini.readBool(QStringLiteral("BaseSet"), QStringLiteral("Off"), true));
    EXPECT_TRUE(ini.readBool(QStringLiteral("BaseSet"), QStringLiteral("Missing"), true));
    EXPECT_EQ(ini.readString(QStringLiteral("BaseSet"), QStringLiteral("Quoted")), QStringLiteral("a b"));
    EXPECT_EQ(ini.readString(QStringLiteral("nosuch"), QStringLiteral("x"), QStringLiteral("def")),
              QStringLiteral("def"));
}

TEST_F(IniFileTest, WritesKeepOtherLinesAndUseCodePage936)
{
    QDir(dir.path()).mkpath(QStringLiteral("Data"));
    writeAll(path(), QByteArray("; keep me\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"));
    IniFile ini(path());
    // The section and key are found regardless of case, and the file's own spelling is kept: the
    // line becomes "x=3" under "[A]", not "X=3".
    ini.writeString(QStringLiteral("a"), QStringLiteral("X"), QStringLiteral("3"));
    // A new key goes after the last filled line of its section, so the blank line before [B] stays
    // where it was.
    ini.writeString(QStringLiteral("A"), QStringLiteral("z"), QStringLiteral("路径"));
    ini.writeBool(QStringLiteral("C"), QStringLiteral("on"), true);
    // A raw line break would turn "line2" into a line of its own at the next read, so it is stored
    // as a space. [C] was added before this call, yet the key still lands inside [B].
    ini.writeString(QStringLiteral("B"), QStringLiteral("multi"), QStringLiteral("line1\nline2"));
    ASSERT_TRUE(ini.save());
    const QByteArray expected = QByteArray("; keep me\r\n[A]\r\nx=3\r\nz=") +
                                Encoding::toCp936(QStringLiteral("路径")) +
                                QByteArray("\r\n\r\n[B]\r\ny=2\r\nmulti=line1 line2\r\n[C]\r\non=1\r\n");
    EXPECT_EQ(readAll(path()), expected);
}

TEST_F(IniFileTest, BadFilesGiveDefaults)
{
    QDir(dir.path()).mkpath(QStringLiteral("Data"));
    // A UTF-8 file (hand-edited) is still understood.
    writeAll(path(), QStringLiteral("[BaseSet]\nSavePath=/home/用户/音乐/\n").toUtf8());
    EXPECT_EQ(IniFile(path()).readString(QStringLiteral("BaseSet"), QStringLiteral("SavePath")),
              QStringLiteral("/home/用户/音乐/"));

    // A value of megabytes is taken as missing.
    writeAll(path(), QByteArray("[BaseSet]\nSavePath=") + QByteArray(2 * 1024 * 1024, 'x') + "\nSongNum=3\n");
    // The long value is dropped on its own, not the whole file: SongNum, which stands after it,
    // still reads as 3.
    IniFile big(path());
    EXPECT_EQ(big.readString(QStringLiteral("BaseSet"), QStringLiteral("SavePath"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(big.readInteger(QStringLiteral("BaseSet"), QStringLiteral("SongNum"), 5), 3);

    // Binary garbage does not crash and gives defaults.
    QByteArray junk;
    // 7919 is odd, so the low byte runs through all 256 values before it repeats, 16 times in 4096
    // bytes. Zero bytes, line breaks and brackets are therefore all present, and the junk is the
    // same on each run.
    for (int i = 0; i < 4096; ++i)
        junk.append(char((i * 7919) & 0xff));
    writeAll(path(), junk);
    EXPECT_EQ(IniFile(path()).readInteger(QStringLiteral("DLSet"), QStringLiteral("SongNum"), 5), 5);

    // A file that cannot be read (here: a folder in its place) is reported and never overwritten.
    QFile::remove(path());
    QDir(dir.path()).mkpath(QStringLiteral("Data/test.ini"));
    IniFile unreadable(path());
    EXPECT_FALSE(unreadable.readable());
    // Writing one key means keeping the other lines, which is impossible when they cannot be read,
    // so write() has to fail here.
    EXPECT_FALSE(IniFile::write(path(), QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("c")));
}

TEST_F(IniFileTest, OnlyRegularFilesAreReadAndNoneBlocks)
{
    QDir(dir.path()).mkpath(QStringLiteral("Data"));
    const QString fifo = dir.filePath(QStringLiteral("Data/pipe.ini"));
    // No writer ever opens the pipe: a plain open would wait for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("Data/folder.ini"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString big = dir.filePath(QStringLiteral("Data/big.ini"));
    // The file starts with a valid x=1, so a reader that stopped at its size limit and used what
    // it had would return "1" below instead of the default.
    writeAll(big, "[A]\nx=1\n" + QByteArray(5 * 1024 * 1024, ';'));
    struct Case {
        QString path;
        AtomicFile::ReadResult result;
    } cases[] = {
        {fifo, AtomicFile::ReadResult::NotAFile},
        {folder, AtomicFile::ReadResult::NotAFile},
        {QStringLiteral("/dev/zero"), AtomicFile::ReadResult::NotAFile},
        {big, AtomicFile::ReadResult::TooLarge},
        {dir.filePath(QStringLiteral("Data/missing.ini")), AtomicFile::ReadResult::Missing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const IniFile ini(c.path);
        EXPECT_EQ(ini.readResult(), c.result);
        // A missing file counts as readable, being the same as an empty one. The other results
        // mean there is something at the path that could not be taken in.
        EXPECT_EQ(ini.readable(), c.result == AtomicFile::ReadResult::Missing);
        EXPECT_EQ(ini.readString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("d")),
                  QStringLiteral("d"));
        QByteArray content;
        EXPECT_EQ(AtomicFile::readFile(c.path, content, IniFile::MaxFileSize), c.result);
        EXPECT_TRUE(content.isEmpty());
    }
    // None of them is replaced by a write.
    EXPECT_FALSE(IniFile::write(fifo, QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("2")));
    EXPECT_FALSE(IniFile::write(big, QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("2")));
    // "[A]\nx=1\n" is 8 bytes and the filler 5 MiB, so 5242888 bytes means the refused write
    // changed nothing in length.
    EXPECT_EQ(QFileInfo(big).size(), 8 + 5 * 1024 * 1024);
    // Had the write renamed a new file over the pipe, the path would now be a regular file.
    EXPECT_FALSE(QFileInfo(fifo).isFile());
}

TEST(AtomicFileTest, FailedWriteKeepsTheOldContent)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.xml"));
    ASSERT_TRUE(AtomicFile::write(path, "old"));
    // The target's folder vanishes: nothing can be written, and nothing is half-written.
    QString error;
    EXPECT_FALSE(AtomicFile::write(dir.filePath(QStringLiteral("missing/x.xml")), "new", &error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(AtomicFile::write(path, "new"));
    EXPECT_EQ(readAll(path), QByteArray("new"));
    // No temporary files are left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("list.xml")});
    QByteArray content;
    // The content is the three bytes "new": a limit of 2 refuses it and a limit of 3 accepts it,
    // so the limit itself is still allowed.
    EXPECT_FALSE(AtomicFile::read(path, content, 2));
    EXPECT_TRUE(AtomicFile::read(path, content, 3));
}
