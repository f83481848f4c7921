// Downloads that continue from their part file against the reference catalogue service:
// where it honours ranges the missing bytes come with a range request, where it does not,
// or where its copy changed, the file starts over; the result is the server's file, byte
// for byte, either way.
#include "client/app/Common_Config.h"
#include "client/download/uDownLoadItem.h"
#include "client/download/uHTTPDownLoadThread.h"
#include "client/download/uResumePart.h"
#include "tests/support/CatalogueServer.h"
#include "tests/support/ProgramFolder.h"

#include "tests/support/WaitUntil.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using quavix::test::CatalogueServer;

namespace {

QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

class Resume : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        ASSERT_TRUE(app.isValid()) << app.errorText().toStdString();
        ClientConfig().System.url = QString::fromStdString(server.baseUrl());
        ClientConfig().SavePath = AppFolder() + QStringLiteral("Music/");
        ClientConfig().NamingStyle = 0; // the file takes the address's name: "<rid>.mp3"
        HttpDefaults().connectTimeoutSec = 5;
    }

    // The track's details and its audio as the catalogue serves it.
    void probe(const QString &rid, TDLItem &item, QByteArray &audio)
    {
        item.RID = rid;
        ASSERT_TRUE(item.FetchInfo());
        audio = HttpGetBytes(item.Path.toUtf8(), 64 << 20);
        ASSERT_GT(audio.size(), 1000);
        ASSERT_TRUE(server.reset()); // also forgets the requests so far
    }

    // The audio requests the service saw since the last reset, as "range|status" lines
    // joined by blanks.
    std::string audioRequests(const QString &rid)
    {
        const QByteArray all =
            HttpGetBytes(QByteArray::fromStdString(server.hostUrl()) + "/__control/file-log", 1 << 20);
        QStringList out;
        const QString prefix = QStringLiteral("audio/") + rid + QStringLiteral(".mp3|");
        for (const QString &line : QString::fromUtf8(all).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (line.startsWith(prefix))
                out << line.mid(prefix.size());
        return out.join(QLatin1Char(' ')).toStdString();
    }

    void run(TDLItem &item)
    {
        bool ended = false;
        item.OnHttpFinished = [&ended] { ended = true; };
        item.StartHttp(false);
        WAIT_UNTIL(ended, 30000);
    }

    QStringList saved() const
    {
        return QDir(ClientConfig().SavePath).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QString target(const QString &rid) const
    {
        return ClientConfig().SavePath + rid + QStringLiteral(".mp3");
    }

    CatalogueServer server;
    quavix::test::ProgramFolder app; // the client's, with its configuration loaded
};

} // namespace

TEST(RangeAnswer, WhatAnAnswerMeansForThePartFile)
{
    struct Case {
        const char *label;
        qint64 from, expected;
        long status;
        const char *headers;
        TRangeVerdict verdict;
        qint64 total;
    };
    const Case cases[] = {
        {"the missing bytes", 400, 1000, 206, "HTTP/1.1 206 Partial\r\nContent-Range: bytes 400-999/1000\r\n",
         TRangeVerdict::Continue, 1000},
        {"header name in any case", 400, 1000, 206, "content-range:bytes 400-999/1000\r\n",
         TRangeVerdict::Continue, 1000},
        {"ranges ignored", 400, 1000, 200, "Content-Length: 1000\r\n", TRangeVerdict::StartOver, 1000},
        {"a plain request", 0, 0, 200, "Content-Length: 77\r\n", TRangeVerdict::StartOver, 77},
        {"no length given", 0, 0, 200, "", TRangeVerdict::StartOver, -1},
        {"the server copy grew", 400, 1000, 206, "Content-Range: bytes 400-1199/1200\r\n",
         TRangeVerdict::AskAgain, 1200},
        {"another start", 400, 1000, 206, "Content-Range: bytes 0-999/1000\r\n", TRangeVerdict::AskAgain,
         1000},
        {"only a piece", 400, 1000, 206, "Content-Range: bytes 400-499/1000\r\n", TRangeVerdict::AskAgain,
         1000},
        {"unknown total", 400, 1000, 206, "Content-Range: bytes 400-999/*\r\n", TRangeVerdict::AskAgain, -1},
        {"no Content-Range", 400, 1000, 206, "Content-Length: 600\r\n", TRangeVerdict::AskAgain, -1},
        {"garbage", 400, 1000, 206, "Content-Range: bytes 400-99x/1000\r\n", TRangeVerdict::AskAgain, -1},
        {"a part that is the whole file", 1000, 1000, 416, "Content-Range: bytes */1000\r\n",
         TRangeVerdict::Complete, 1000},
        {"a part longer than the server copy", 1000, 1000, 416, "Content-Range: bytes */900\r\n",
         TRangeVerdict::AskAgain, 900},
        {"a piece nobody asked for", 0, 0, 206, "Content-Range: bytes 0-9/10\r\n", TRangeVerdict::Unusable,
         -1},
        {"no file", 0, 0, 204, "", TRangeVerdict::Unusable, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const TRangeAnswer a = JudgeRangeAnswer(c.from, c.expected, c.status, QByteArray(c.headers));
        EXPECT_EQ(int(a.verdict), int(c.verdict));
        EXPECT_EQ(a.total, c.total);
    }
}

// Track names hold whatever a file name can: wildcard characters and line breaks must not
// hide a target's part from the next transfer, nor make another target's part look like it.
TEST(ResumePart, FoundWhateverTheTrackIsCalled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString names[] = {QStringLiteral("歌[Live].mp3"), QStringLiteral("a*b?.mp3"),
                             QStringLiteral("[ab].mp3"), QStringLiteral("two\nlines.mp3"),
                             QStringLiteral("plain.mp3")};
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString target = dir.filePath(name);
        const QString part = ResumePartName(target, 1000);
        ASSERT_TRUE(write(part, QByteArray(300, 'p')));
        // A part of a name the wildcard would have matched instead.
        const QString lookalike = dir.filePath(QStringLiteral("a.mp3.1000.http.part"));
        ASSERT_TRUE(write(lookalike, QByteArray(10, 'o')));
        QString of;
        EXPECT_TRUE(IsResumePartName(QFileInfo(part).fileName(), &of));
        EXPECT_EQ(of, name);
        const TResumePart found = FindResumePart(target);
        EXPECT_EQ(found.path, part);
        EXPECT_EQ(found.size, 300);
        EXPECT_EQ(found.total, 1000);
        EXPECT_TRUE(QFileInfo::exists(lookalike)) << "another target's part stays";
        DiscardResumeParts(target);
        EXPECT_FALSE(QFileInfo::exists(part));
        QFile::remove(lookalike);
    }
}

// The connection breaks after 40 % of the file: the worker's next attempt asks only for
// the rest, and the file is the server's.
TEST_F(Resume, ADownloadCutAt40PercentResumesWithARangeRequest)
{
    const QString rid = QStringLiteral("300010");
    TDLItem item;
    QByteArray audio;
    probe(rid, item, audio);
    ASSERT_TRUE(server.setFault("file", "truncate", 40, 1));
    run(item);
    EXPECT_EQ(item.RunState(), 0);
    EXPECT_EQ(item.Path.toStdString(), target(rid).toStdString());
    EXPECT_EQ(read(item.Path), audio);
    const qint64 cut = audio.size() * 40 / 100;
    EXPECT_EQ(audioRequests(rid), QStringLiteral("|200 bytes=%1-|206").arg(cut).toStdString());
    for (const QString &f : saved())
        EXPECT_FALSE(f.endsWith(QStringLiteral(".part"))) << f.toStdString();
}

// A part file left by an earlier run (the program ended mid-download) meets the server as
// it is now.
TEST_F(Resume, APartFileFromAnEarlierRunMeetsTheServer)
{
    struct Case {
        const char *label;
        const char *rid;
        const char *fault;    // for file requests, or nullptr
        int keptPercent;      // of the server's file in the part
        qint64 nameExtra;     // added to the true size in the part's name (the size it had)
        bool junk;            // the part holds other bytes than the server's
        QStringList requests; // "%1" is the part's size
    };
    const Case cases[] = {
        {"ranges honoured", "300011", nullptr, 40, 0, false, {"bytes=%1-|206"}},
        {"ranges ignored: a fresh download", "300012", "ignoreranges", 40, 0, false, {"bytes=%1-|200"}},
        {"the server copy changed length: starts over",
         "300013",
         nullptr,
         40,
         1000,
         true,
         {"bytes=%1-|206", "|200"}},
        {"the server copy shrank below the part: starts over",
         "300014",
         nullptr,
         100,
         1000,
         true,
         {"bytes=%1-|416", "|200"}},
        {"the part is the whole file", "300015", nullptr, 100, 0, false, {"bytes=%1-|416"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString rid = QLatin1String(c.rid);
        TDLItem item;
        QByteArray audio;
        probe(rid, item, audio);
        QByteArray kept = audio.left(audio.size() * c.keptPercent / 100);
        if (c.junk)
            kept.fill('j');
        const QString part = ResumePartName(target(rid), audio.size() + c.nameExtra);
        ASSERT_TRUE(write(part, kept));
        if (c.fault) {
            ASSERT_TRUE(server.setFault("file", c.fault));
        }
        run(item);
        EXPECT_EQ(item.RunState(), 0);
        EXPECT_EQ(read(target(rid)), audio);
        QStringList expected;
        for (const QString &r : c.requests)
            expected << (r.contains(QLatin1String("%1")) ? r.arg(kept.size()) : r);
        EXPECT_EQ(audioRequests(rid), expected.join(QLatin1Char(' ')).toStdString());
        EXPECT_FALSE(QFile::exists(part));
        for (const QString &f : saved())
            EXPECT_FALSE(f.endsWith(QStringLiteral(".part"))) << f.toStdString();
        ASSERT_TRUE(server.reset());
    }
}

// A stopped download keeps its part; removing the track from the list drops it, whether
// its transfer still runs or not.
TEST_F(Resume, DiscardingThePartsOfATrack)
{
    const QString rid = QStringLiteral("300016");
    TDLItem item;
    QByteArray audio;
    probe(rid, item, audio);
    ASSERT_TRUE(server.setFault("file", "trickle", 20));
    bool ended = false;
    item.OnHttpFinished = [&ended] { ended = true; };
    item.StartHttp(false);
    WAIT_UNTIL(item.HttpThread && item.HttpThread->WorkCount.load() > 0, 20000);
    // While the transfer runs, the part is only marked: the transfer drops it as it ends.
    DiscardResumeParts(target(rid));
    item.SetRunState(1);
    WAIT_UNTIL(ended, 10000);
    EXPECT_EQ(saved().join(QLatin1Char(' ')).toStdString(), "");

    // A part nobody writes goes at once; a file of another track stays.
    const QString part = ResumePartName(target(rid), audio.size());
    const QString other = ResumePartName(target(QStringLiteral("300017")), 10);
    ASSERT_TRUE(write(part, "abc"));
    ASSERT_TRUE(write(other, "abc"));
    DiscardResumeParts(target(rid));
    EXPECT_FALSE(QFile::exists(part));
    EXPECT_TRUE(QFile::exists(other));
}
