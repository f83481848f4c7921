// The built client killed in the middle of a transfer. Over HTTP the track it was fetching
// finishes by itself after the next start, going on from the bytes already there (a Range
// request the catalogue service saw), and what lies on disk is the source byte for byte. A
// track asked for in the killed run is in the list on disk, so the next start knows it.
#include "tests/download/PeerProcess.h"
#include "tests/support/CatalogueServer.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using quavix::test::CatalogueServer;
using quavix::test::waitUntil;

namespace {

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A program folder of its own with the built client, its services on loopback and one
// unfinished track in its download list.
class ClientFolder {
public:
    ClientFolder(const CatalogueServer &catalogue, const QString &rid)
    {
        const QString f = folder();
        m_ok = QFile::copy(QStringLiteral(QUAVIX_PROGRAM_DIR "/Quavix"), f + QStringLiteral("Quavix"));
        const QByteArray host = QByteArray::fromStdString(catalogue.hostUrl());
        writeAll(f + QStringLiteral("Install.ini"),
                 "[hosts]\ncatalogue=" + host + "\naccount=" + host +
                     "\nsoftware=http://127.0.0.1:9\nstatistics=http://"
                     "127.0.0.1:9\noperator=http://127.0.0.1:9\n"
                     "questionnaire=http://127.0.0.1:9/\np2p=http://127.0.0.1:9\n");
        writeAll(f + QStringLiteral("Update"), "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(f + QStringLiteral("Update"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        for (const QString &sub :
             {QStringLiteral("Data"), QStringLiteral("Music"), QStringLiteral("home/config"),
              QStringLiteral("home/data"), QStringLiteral("home/run")})
            m_ok = m_ok && QDir().mkpath(f + sub);
        QFile::setPermissions(f + QStringLiteral("home/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_ok =
            m_ok &&
            writeAll(f + QStringLiteral("Data/Config.ini"),
                     "[webServices]\nurl=" + QByteArray::fromStdString(catalogue.baseUrl()) +
                         "\n[BaseSet]\nIsFirstRun=0\nAutoPlaying=0\nAutoLogin=0\nSavePath=" +
                         QFile::encodeName(music()) +
                         "\n[ActOnLine]\nFirstAct=0\n[Player]\nAudioOutput="
                         "null\n") &&
            writeAll(f + QStringLiteral("Data/DownLoadList.xml"),
                     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<program>\n  <rool RID=\"" + rid.toUtf8() +
                         "\" MName=\"\" AlbumID=\"\" Album=\"\" ArtistID=\"\" Artist=\"\" AlbumFace=\"\" "
                         "LRC=\"\" Path=\"\" Duration=\"\" DLFinished=\"False\" UsedTime=\"---\" "
                         "NeedTime=\"0\" beRefuse=\"0\"/>\n</program>\n");
    }
    ~ClientFolder() { stop(); }

    bool ok() const { return m_ok; }
    QString folder() const { return m_dir.path() + QLatin1Char('/'); }
    QString music() const { return folder() + QStringLiteral("Music/"); }

    // The peer that holds the track, as the client's peer lists name it (and no other).
    bool namePeer(int port, const QString &rid)
    {
        QFile::remove(folder() + QStringLiteral("Data/PeerList.xml"));
        QFile::remove(folder() + QStringLiteral("Data/NbResource.xml"));
        return QProcess::execute(QStringLiteral(QUAVIX_PEERLIST_EXE),
                                 {QStringLiteral("--data"), folder() + QStringLiteral("Data"),
                                  QStringLiteral("--peer"), QStringLiteral("77=127.0.0.1:%1").arg(port),
                                  QStringLiteral("--holds"), QStringLiteral("77=") + rid}) == 0;
    }

    void start(const QStringList &arguments = {})
    {
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder() + QStringLiteral("home/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), folder() + QStringLiteral("home/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder() + QStringLiteral("home/run"));
        for (const char *name : {"PULSE_SERVER", "PIPEWIRE_REMOTE", "ALSA_CONFIG_PATH"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
        m_process->setProcessEnvironment(env);
        // Kept for a failure's message: what the client said.
        m_process->setStandardOutputFile(folder() + QStringLiteral("out.txt"), QIODevice::Append);
        m_process->setStandardErrorFile(folder() + QStringLiteral("err.txt"), QIODevice::Append);
        m_process->start(folder() + QStringLiteral("Quavix"), arguments);
    }
    // Ends the client as a kill does: no saving, no clean-up.
    void kill()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(10000);
        m_process.reset();
    }
    void stop()
    {
        if (!m_process)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(10000))
            kill();
        m_process.reset();
    }

    // The files in the save folder whose names end so, with their sizes.
    QList<QFileInfo> saved(const QString &ending) const
    {
        QList<QFileInfo> out;
        for (const QFileInfo &i : QDir(music()).entryInfoList(QDir::Files | QDir::Hidden))
            if (i.fileName().endsWith(ending))
                out << i;
        return out;
    }
    QString listing() const
    {
        QStringList names;
        for (const QFileInfo &i : QDir(music()).entryInfoList(QDir::Files | QDir::Hidden))
            names << i.fileName() + QLatin1Char(' ') + QString::number(i.size());
        return names.join(QStringLiteral(", ")) + QStringLiteral("; the client said: ") +
               QString::fromUtf8(readAll(folder() + QStringLiteral("out.txt")).right(2000)) +
               QString::fromUtf8(readAll(folder() + QStringLiteral("err.txt")).right(2000));
    }
    // The finished track: one audio file, no part left.
    QByteArray finishedAudio() const
    {
        const QList<QFileInfo> audio = saved(QStringLiteral(".mp3"));
        if (audio.size() != 1 || !saved(QStringLiteral(".part")).isEmpty())
            return {};
        return readAll(audio.first().filePath());
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    bool m_ok = false;
};

} // namespace

TEST(DownloadRestart, AnHttpTransferCutByAKillResumesAfterTheNextStart)
{
    CatalogueServer catalogue;
    ASSERT_TRUE(catalogue.isRunning()) << catalogue.errorText().toStdString();
    const QString rid = QStringLiteral("300001");
    const QByteArray source = readAll(catalogue.dataDir() + QStringLiteral("/files/audio/") + rid + ".mp3");
    ASSERT_GT(source.size(), 20000);
    ClientFolder client(catalogue, rid);
    ASSERT_TRUE(client.ok());

    // The audio comes slowly: the client is killed with part of it on disk.
    ASSERT_TRUE(catalogue.setFault("file", "trickle", 20));
    client.start();
    qint64 cutAt = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QList<QFileInfo> parts = client.saved(QStringLiteral(".part"));
            cutAt = parts.size() == 1 ? parts.first().size() : 0;
            return cutAt >= 4096;
        },
        30000))
        << "saw: " << client.listing().toStdString();
    client.kill();
    const QList<QFileInfo> parts = client.saved(QStringLiteral(".part"));
    ASSERT_EQ(parts.size(), 1) << client.listing().toStdString();
    cutAt = parts.first().size();
    ASSERT_LT(cutAt, source.size());

    // Started again with nobody asking: the track finishes, from where it was cut.
    ASSERT_TRUE(catalogue.reset());
    client.start();
    EXPECT_TRUE(waitUntil([&] { return client.finishedAudio().size() == source.size(); }, 30000))
        << "saw: " << client.listing().toStdString();
    {
        const QByteArray got = client.finishedAudio();
        qsizetype first = 0;
        while (first < got.size() && first < source.size() && got[first] == source[first])
            ++first;
        EXPECT_TRUE(got == source) << "the track on disk is not the source: " << got.size()
                                   << " bytes, the first " << first << " equal; cut at " << cutAt << "; "
                                   << client.listing().toStdString();
    }
    const QByteArray log =
        quavix::test::rawGet(catalogue.port(), "/__control/file-log").body; // "path|range|status" a line
    bool resumed = false;
    for (const QByteArray &line : log.split('\n')) {
        const QList<QByteArray> f = line.split('|');
        if (f.size() == 3 && f[0].endsWith(QByteArray(rid.toUtf8() + ".mp3")) && f[1].startsWith("bytes=") &&
            f[2] == "206")
            resumed = resumed || f[1].mid(6).split('-').first().toLongLong() > 0;
    }
    EXPECT_TRUE(resumed) << "no Range request after the restart; the service saw:\n" << log.constData();
    client.stop();
}

// A track asked for in a run (here by a hand-over, as a second start of the program asks)
// is in the list on disk a moment later, while its transfer from a peer is still under way:
// a kill then does not lose it.
TEST(DownloadRestart, ATrackAskedForInARunThatIsKilledStaysInTheList)
{
    CatalogueServer catalogue;
    ASSERT_TRUE(catalogue.isRunning()) << catalogue.errorText().toStdString();
    const QString rid = QStringLiteral("300002");
    QByteArray audio(256 * 1024, Qt::Uninitialized);
    for (char &c : audio)
        c = char(QRandomGenerator::global()->bounded(256));
    ClientFolder client(catalogue, rid);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(QFile::remove(client.folder() + QStringLiteral("Data/DownLoadList.xml")));
    // A peer that goes silent after a few blocks holds the transfer open.
    PeerProcess stalling({QStringLiteral("--silent-after-blocks"), QStringLiteral("3")});
    ASSERT_GT(stalling.port(), 0);
    ASSERT_TRUE(stalling.serve(rid, QStringLiteral("peer-song"), audio));
    ASSERT_TRUE(client.namePeer(stalling.port(), rid));
    client.start({QStringLiteral("CALLQUAVIX:") + rid + QStringLiteral(",0,0")});
    ASSERT_TRUE(waitUntil([&] { return !client.saved(QStringLiteral(".part")).isEmpty(); }, 30000))
        << "saw: " << client.listing().toStdString();
    const QString list = client.folder() + QStringLiteral("Data/DownLoadList.xml");
    const QByteArray record = QByteArray("RID=\"") + rid.toUtf8() + '"';
    EXPECT_TRUE(waitUntil([&] { return readAll(list).contains(record); }, 5000))
        << "the list on disk: " << readAll(list).constData();
    ASSERT_FALSE(client.saved(QStringLiteral(".part")).isEmpty()) << "the transfer ended before the kill";
    client.kill();
    const QByteArray kept = readAll(list);
    EXPECT_TRUE(kept.contains(record) && kept.contains("DLFinished=\"False\"")) << kept.constData();
}
