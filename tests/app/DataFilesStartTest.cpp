// The built client started over a Data folder in which one file is broken or odd: for each
// data file and each way of being unreadable the client is up at once, says which file it
// could not read and where the copy is, keeps that copy byte for byte, and after a normal
// session and exit every other file still holds what it held.
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using quavix::test::waitUntil;

namespace {

// Each good file, and the text that shows its record survived.
struct GoodFile {
    // The on-disk name exactly as the tests pass it to runAll(). A name that matches no entry
    // would leave layOut() with no good content to damage.
    const char *name;
    // Full file text. "@MUSIC@" in it is a placeholder that layOut() replaces with the real Music
    // folder, whose path is known only once the temporary folder exists.
    QByteArray content;
    // A fragment rather than the whole file, because the client may rewrite a file at exit with
    // other spacing or fields. Only the record itself has to survive.
    QByteArray record;
};

// Built once on first use and returned by reference, so the layout and the final check compare
// against the same records.
const QList<GoodFile> &goodFiles()
{
    static const QList<GoodFile> files = {
        {"DownLoadList.xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<program>\n  <rool RID=\"300001\" MName=\"夜曲\" "
         "AlbumID=\"1\" Album=\"专辑\" ArtistID=\"2\" Artist=\"歌手\" AlbumFace=\"\" LRC=\"\" "
         "Path=\"http://127.0.0.1:9/a.mp3\" Duration=\"03:00\" DLFinished=\"False\" UsedTime=\"---\" "
         "NeedTime=\"0\" beRefuse=\"1\"/>\n</program>\n",
         "RID=\"300001\""},
        {"PeerList.xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<program>\n  <rool PID=\"77\" ipv4_wan=\"127.0.0.1\" "
         "port=\"9\" priority=\"1\" ipv4_lan=\"127.0.0.1\" ipv6_wan=\"\"/>\n</program>\n",
         "PID=\"77\""},
        {"NbResource.xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<program>\n  <rool rid=\"300009\" "
         "pid=\"77\"/>\n</program>\n",
         "rid=\"300009\""},
        {"LocalRecource.xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<program>\n  <rool RID=\"300002\" MName=\"晴天\" "
         "AlbumID=\"\" "
         "Album=\"\" ArtistID=\"\" Artist=\"\" IconPath=\"\" LrcPath=\"\" Path=\"@MUSIC@/晴天.mp3\" "
         "Duration=\"04:00\" iType=\"0\"/>\n</program>\n",
         "RID=\"300002\""},
        {"DefaultPlayList.xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TrackList>\n  <Track TrackID=\"400001\" "
         "TrackName=\"一\" "
         "ArtistNameList=\"甲\"/>\n  <Track TrackID=\"400002\" TrackName=\"二\" ArtistNameList=\"乙\"/>\n"
         "</TrackList>\n",
         "TrackID=\"400002\""},
        {"Config.ini", "[BaseSet]\r\nSongNum=3\r\n[ActOnLine]\r\nFirstAct=0\r\n", "SongNum=3"},
    };
    return files;
}

// Empty to BadUtf8, EntityBomb and OverCap are regular files with bad content or size. Folder and
// Fifo are not regular files at all, so they have no bytes to compare and the checks treat them
// separately.
enum class Kind { Empty, Truncated, Garbage, BadUtf8, EntityBomb, OverCap, Folder, Fifo };

const char *kindName(Kind k)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // out a new kind missing here.
    switch (k) {
    case Kind::Empty:
        return "empty";
    case Kind::Truncated:
        return "truncated";
    case Kind::Garbage:
        return "garbage";
    case Kind::BadUtf8:
        return "invalid UTF-8";
    case Kind::EntityBomb:
        return "entity bomb";
    case Kind::OverCap:
        return "over the cap";
    case Kind::Folder:
        return "a folder";
    case Kind::Fifo:
        return "a named pipe";
    }
    return "?";
}

// A small, well-formed document that grows when its entities are expanded. Entity a is 10
// characters and each of the nine entities b to j refers four times to the one before, so &j;
// stands for 10 * 4^9 = 2,621,440 characters.
QByteArray entityBomb()
{
    QByteArray b = "<?xml version=\"1.0\"?>\n<!DOCTYPE program [\n <!ENTITY a \"aaaaaaaaaa\">\n";
    for (char c = 'b'; c <= 'j'; ++c)
        b += QByteArray(" <!ENTITY ") + c + " \"" + QByteArray("&") + char(c - 1) + ";" + "&" + char(c - 1) +
             ";&" + char(c - 1) + ";&" + char(c - 1) + ";\">\n";
    return b + "]>\n<program><rool RID=\"&j;\"/></program>\n";
}

// The caps the client reads up to: list files 512 MB, Config.ini 4 MB.
qint64 capOf(const QString &name)
{
    return name == QLatin1String("Config.ini") ? 4 * 1024 * 1024 : qint64(512) * 1024 * 1024;
}

// One client run: its folder, its process and what is known of the bad file. It can be moved but
// not copied, because it owns the folder and the process.
struct Start {
    QString name;
    Kind kind;
    // Declared before the process on purpose. Members are destroyed in reverse order, so the
    // QProcess goes first, killing a client that still runs, and only then is the folder under it
    // deleted.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> process;
    // Everything the client has printed so far. up() and the later wait both append to it, so a
    // message that arrives together with the start line is not lost.
    QByteArray out;
    QByteArray badBytes; // what was put in the file's place (regular files)
    // Identifies the object itself, not its content. A rename within the folder keeps the inode,
    // while a fresh copy of the same bytes would get another one.
    ino_t badInode = 0;
    QString folder() const { return dir->path() + QLatin1Char('/'); }
    QString data(const QString &n) const { return folder() + QStringLiteral("Data/") + n; }
};

// Replaces whatever the file held. Empty bytes also succeed and leave a file of length zero, which
// Kind::Empty relies on.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty result as an empty file, so callers that must
// tell these apart also compare the inode.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// lstat does not follow a symbolic link and does not open the object, so it also works on a pipe,
// where opening for reading would wait for a writer. 0 means nothing is there.
ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Lays the program folder out with every good file, then puts the bad kind in the place of
// `name`. Empty on success, else what went wrong.
QString layOut(Start &s)
{
    s.dir = std::make_unique<QTemporaryDir>();
    const QString f = s.folder();
    // QFile::copy carries the permissions over, so the copy stays executable. Each run has its own
    // program folder and the clients of a batch cannot touch each other's Data.
    if (!QFile::copy(QStringLiteral(QUAVIX_PROGRAM_DIR "/Quavix"), f + QStringLiteral("Quavix")))
        return QStringLiteral("cannot copy the client");
    // Every service on a closed loopback port: nothing leaves the machine.
    writeAll(
        f + QStringLiteral("Install.ini"),
        "[hosts]\ncatalogue=http://127.0.0.1:9\naccount=http://127.0.0.1:9\nsoftware=http://127.0.0.1:9\n"
        "statistics=http://127.0.0.1:9\noperator=http://127.0.0.1:9\nquestionnaire=http://127.0.0.1:9/\n"
        "p2p=http://127.0.0.1:9\n");
    // An updater that does nothing and reports success. It needs the execute permission set
    // explicitly, since a newly written file does not have it.
    writeAll(f + QStringLiteral("Update"), "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(f + QStringLiteral("Update"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(f + QStringLiteral("Data"));
    QDir().mkpath(f + QStringLiteral("Music"));
    writeAll(f + QStringLiteral("Music/晴天.mp3"), "not really audio");
    for (const QString &home :
         {QStringLiteral("home/config"), QStringLiteral("home/data"), QStringLiteral("home/run")})
        QDir().mkpath(f + home);
    // The XDG runtime directory has to belong to the user and be closed to everyone else, hence
    // owner-only permissions.
    QFile::setPermissions(f + QStringLiteral("home/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const GoodFile &g : goodFiles()) {
        QByteArray content = g.content;
        // Makes the local record point at the Music file written above, by its absolute path in
        // this run's folder.
        content.replace("@MUSIC@", QFile::encodeName(f + QStringLiteral("Music")));
        if (!writeAll(s.data(QLatin1String(g.name)), content))
            return QStringLiteral("cannot write ") + QLatin1String(g.name);
    }
    const QString path = s.data(s.name);
    // Read back after the placeholder was replaced, so the damaged variants derive from exactly
    // what the client would have found on disk.
    const QByteArray good = readAll(path);
    // The name must be free first: mkfifo fails on an existing path, and a folder cannot be
    // created where a file stands.
    QFile::remove(path);
    switch (s.kind) {
    case Kind::Empty:
        s.badBytes = "";
        break;
    case Kind::Truncated:
        // Half of the file still starts with a valid XML declaration but breaks off before the
        // closing tag of the root.
        s.badBytes = good.left(good.size() / 2);
        break;
    case Kind::Garbage:
        // The explicit length of 11 covers the two control bytes, the seven letters and the two
        // high bytes. 300 more bytes of 0x7f follow, so the file is not merely short.
        s.badBytes = QByteArray("\x01\x02garbage\xfe\xff", 11) + QByteArray(300, '\x7f');
        break;
    case Kind::BadUtf8: {
        s.badBytes = good;
        const qsizetype at = s.badBytes.indexOf("\">") - 1; // inside the first record's last value
        s.badBytes.insert(at > 0 ? at : 0, "\xff\xfe");
        break;
    }
    case Kind::EntityBomb:
        s.badBytes = entityBomb();
        break;
    case Kind::OverCap:
        break;
    case Kind::Folder:
        // The inner folder makes the folder non-empty, so its survival can be checked later and a
        // plain rmdir could not remove it.
        if (!QDir().mkpath(path + QStringLiteral("/inner")))
            return QStringLiteral("cannot make the folder");
        break;
    case Kind::Fifo:
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            return QStringLiteral("cannot make the pipe");
        break;
    }
    if (s.kind == Kind::OverCap) {
        // Sparse beyond the cap for the lists: costs no disk.
        QFile big(path);
        // The file starts with the good content and is one byte longer than the cap, for
        // Config.ini 4,194,305 bytes. Its size is what puts it out of reach, not its beginning.
        if (!big.open(QIODevice::WriteOnly) || !big.write(good) || !big.resize(capOf(s.name) + 1))
            return QStringLiteral("cannot make the large file");
        big.close();
        // Only the 4 MB file is read back for a byte comparison. For the 512 MB lists badBytes
        // stays empty and the size is checked instead.
        if (s.name == QLatin1String("Config.ini"))
            s.badBytes = readAll(path);
    } else if (s.kind != Kind::Folder && s.kind != Kind::Fifo) {
        if (!writeAll(path, s.badBytes))
            return QStringLiteral("cannot write the bad file");
    }
    // Taken last, when the bad object has its final form, and before the client starts.
    s.badInode = inodeOf(path);
    return {};
}

void start(Start &s)
{
    s.process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the client run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // These folders keep the user's own settings and data out of the test, and keep clients that
    // run at the same time apart.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), s.folder() + QStringLiteral("home/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), s.folder() + QStringLiteral("home/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), s.folder() + QStringLiteral("home/run"));
    s.process->setProcessEnvironment(env);
    s.process->setProcessChannelMode(QProcess::SeparateChannels);
    // Standard error is discarded, so only standard output is searched for the marker lines.
    s.process->setStandardErrorFile(QProcess::nullDevice());
    // The argument makes the client print its "hand-over: " line, which up() takes as the sign
    // that it has started.
    s.process->start(s.folder() + QStringLiteral("Quavix"), {QStringLiteral("CALLQUAVIX:1,0,0")});
}

// Collects new output on each call, so it can be polled. The search covers all output so far, so a
// marker that arrives in two pieces is still found.
bool up(Start &s)
{
    s.out += s.process->readAllStandardOutput();
    return s.out.contains("hand-over: ");
}

QString messages(const Start &s)
{
    // Picks the lines that begin with "message: " and cuts off those nine characters. A line still
    // being received may come out incomplete, which is harmless while the caller keeps polling.
    QStringList out;
    for (const QByteArray &line : s.out.split('\n'))
        if (line.startsWith("message: "))
            out << QString::fromUtf8(line.mid(9));
    return out.join(QLatin1Char('\n'));
}

// The message for `s` names its file and, for what was moved aside, the copy.
bool told(const Start &s, const QString &copy)
{
    const QString text = messages(s);
    const QString file = QDir::toNativeSeparators(s.data(s.name));
    // The quotation marks are part of the search. Without the closing one, the path of the copy,
    // which is the file's path plus ".bad", would also count as naming the file itself.
    return text.contains(QStringLiteral("“") + file + QStringLiteral("”")) &&
           (copy.isEmpty() ||
            text.contains(QStringLiteral("“") + QDir::toNativeSeparators(copy) + QStringLiteral("”")));
}

// Works in phases over the whole batch: lay out all, start all, wait for all, check the messages
// and kept objects, end all, check again. The clients run side by side, so the slow waits overlap
// instead of adding up.
void runBatch(std::vector<Start> &batch)
{
    for (Start &s : batch) {
        SCOPED_TRACE(s.name.toStdString() + " " + kindName(s.kind));
        const QString error = layOut(s);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }
    // Taken after the layout, so preparing the folders does not count against the five seconds.
    const auto begun = std::chrono::steady_clock::now();
    for (Start &s : batch)
        start(s);
    for (Start &s : batch) {
        SCOPED_TRACE(s.name.toStdString() + " " + kindName(s.kind));
        // Up within five seconds of its start, whatever the file is.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            begun + std::chrono::seconds(5) - std::chrono::steady_clock::now());
        // All clients share one deadline. If the first needed 1200 ms, the second has 3800 ms left
        // from here. At least 1 ms is passed, so a client whose turn comes late is still looked
        // at.
        EXPECT_TRUE(waitUntil([&] { return up(s); }, int(std::max<qint64>(left.count(), 1))))
            << "not up within 5 s: " << s.out.constData();
    }
    for (Start &s : batch) {
        SCOPED_TRACE(s.name.toStdString() + " " + kindName(s.kind));
        const QString path = s.data(s.name);
        const QString copy = path + QStringLiteral(".bad");
        // Config.ini is moved aside only when too large; a folder or pipe in its place is
        // left alone and never written over.
        const bool movedAside = s.name != QLatin1String("Config.ini") || s.kind == Kind::OverCap;
        EXPECT_TRUE(waitUntil(
            [&] {
                s.out += s.process->readAllStandardOutput();
                // An empty copy name asks only that the file is named, for the cases where nothing
                // is moved.
                return told(s, movedAside ? copy : QString());
            },
            10000))
            << "messages: " << messages(s).toStdString();
        // For the list files the first message has to be the format error. The second condition
        // exempts Config.ini from that wording.
        EXPECT_TRUE(messages(s).startsWith(movedAside ? QStringLiteral("打开文件格式错误！") : QString()) ||
                    s.name == QLatin1String("Config.ini"))
            << messages(s).toStdString();
        const QString kept = movedAside ? copy : path;
        // The very thing that stood there is kept: same file, same bytes.
        EXPECT_EQ(inodeOf(kept), s.badInode);
        if (s.kind == Kind::Folder) {
            EXPECT_TRUE(QFileInfo(kept + QStringLiteral("/inner")).isDir());
        } else if (s.kind == Kind::Fifo) {
            // Only the type is checked, because opening a pipe for reading would block. That it is
            // the same pipe follows from the inode above.
            EXPECT_FALSE(QFileInfo(kept).isFile());
        } else if (s.kind == Kind::OverCap && s.name != QLatin1String("Config.ini")) {
            EXPECT_EQ(QFileInfo(kept).size(), capOf(s.name) + 1);
        } else {
            EXPECT_EQ(readAll(kept), s.badBytes);
        }
    }
    // A normal session's end: the saves at exit run.
    for (Start &s : batch)
        s.process->terminate();
    for (Start &s : batch) {
        SCOPED_TRACE(s.name.toStdString() + " " + kindName(s.kind));
        const bool ended = s.process->waitForFinished(20000);
        EXPECT_TRUE(ended) << "the client ignored SIGTERM";
        if (!ended) {
            // Without this a client that did not end would keep running while the other results
            // are checked.
            s.process->kill();
            s.process->waitForFinished(5000);
        }
        // A process ended by a signal reports CrashExit, so this holds only if the client handled
        // SIGTERM and left by itself.
        EXPECT_EQ(s.process->exitStatus(), QProcess::NormalExit);
        const QString path = s.data(s.name);
        const bool movedAside = s.name != QLatin1String("Config.ini") || s.kind == Kind::OverCap;
        const QString kept = movedAside ? path + QStringLiteral(".bad") : path;
        // Checked again after exit because the saves run then: they may write a new list file, but
        // not replace the copy.
        EXPECT_EQ(inodeOf(kept), s.badInode) << "the unreadable copy was replaced";
        // Skips folders, pipes and the oversized lists, for which no bytes were recorded. An empty
        // file also has no bytes but is still compared.
        if (!s.badBytes.isEmpty() || s.kind == Kind::Empty) {
            EXPECT_EQ(readAll(kept), s.badBytes);
        }
        for (const GoodFile &g : goodFiles()) {
            // The broken file has lost its record by design, so only the others must still hold
            // theirs.
            if (s.name == QLatin1String(g.name))
                continue;
            EXPECT_TRUE(readAll(s.data(QLatin1String(g.name))).contains(g.record))
                << g.name
                << " lost its data: " << readAll(s.data(QLatin1String(g.name))).left(400).constData();
        }
        // No temporary copy of a save is left.
        const QStringList left = QDir(s.folder() + QStringLiteral("Data"))
                                     .entryList({QStringLiteral("*.??????")}, QDir::Files | QDir::Hidden);
        // The pattern wants exactly six characters after a dot, the form of QSaveFile's temporary
        // names. Config.ini.AbCdEf would match, while Config.ini and Config.ini.bad do not.
        for (const QString &l : left)
            EXPECT_TRUE(l.contains(QStringLiteral(".bad"))) << l.toStdString();
    }
}

// Builds one run per kind for a single data file. All of them form one batch, so up to eight
// clients run at the same time.
void runAll(const QString &name, const QList<Kind> &kinds)
{
    std::vector<Start> batch;
    for (Kind k : kinds) {
        Start s;
        s.name = name;
        s.kind = k;
        batch.push_back(std::move(s));
    }
    runBatch(batch);
}

const QList<Kind> allKinds = {Kind::Empty,      Kind::Truncated, Kind::Garbage, Kind::BadUtf8,
                              Kind::EntityBomb, Kind::OverCap,   Kind::Folder,  Kind::Fifo};

} // namespace

TEST(DataFilesAtStart, DownloadList)
{
    runAll(QStringLiteral("DownLoadList.xml"), allKinds);
}

TEST(DataFilesAtStart, PeerList)
{
    runAll(QStringLiteral("PeerList.xml"), allKinds);
}

TEST(DataFilesAtStart, NeighbourResources)
{
    runAll(QStringLiteral("NbResource.xml"), allKinds);
}

TEST(DataFilesAtStart, LocalResources)
{
    runAll(QStringLiteral("LocalRecource.xml"), allKinds);
}

TEST(DataFilesAtStart, DefaultPlayList)
{
    runAll(QStringLiteral("DefaultPlayList.xml"), allKinds);
}

// An INI file has no malformed form: only what cannot be read at all counts.
TEST(DataFilesAtStart, Settings)
{
    runAll(QStringLiteral("Config.ini"), {Kind::OverCap, Kind::Folder, Kind::Fifo});
}
