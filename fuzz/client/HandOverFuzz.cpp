// How another process hands a track to the running client: the start argument, the record
// it becomes, the comma list in it, and the window channel's frames (a 4-byte big-endian
// length, then the record) over a real local socket. The first byte picks the reader.
#include "client/app/uStartup.h"
#include "client/ui/ufrmP2PDownload.h"
#include "platform/Encoding.h"
#include "platform/WindowChannel.h"

#include "fuzz/support/FuzzSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QtEndian>

namespace {

QString quoted(const QString &item)
{
    QString q = item;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

void texts(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    const QStringList items = SplitCommaText(text);
    // Items written back quoted and separated by commas read as the same items.
    QStringList written;
    for (const QString &i : items)
        written << quoted(i);
    FUZZ_CHECK(SplitCommaText(written.join(QLatin1Char(','))) == items);

    const THandOver h = ParseHandOver(text);
    FUZZ_CHECK(h.TrackID == items.value(0));
    if (items.size() != 3)
        FUZZ_CHECK(h.Flag == 0);
    (void)h.StartsDownload();

    const QString handOver = Startup::HandOverText(text);
    FUZZ_CHECK(text.endsWith(handOver));
    // What is cut off ends with the prefix, in any case.
    if (handOver.size() != text.size()) {
        const QString cut = text.left(text.size() - handOver.size());
        FUZZ_CHECK(cut.right(11).toUpper() == QLatin1String("CALLQUAVIX:"));
    }
    // The record carries any text code page 936 can hold, up to its first NUL.
    const QString plain = handOver.left(handOver.indexOf(QChar(0)));
    const QString readBack = Startup::ReadHandOverRecord(Startup::HandOverRecord(plain));
    if (Encoding::fromCp936(Encoding::toCp936(plain)) == plain)
        FUZZ_CHECK(readBack == plain);
    (void)Startup::ReadHandOverRecord(bytes);
}

struct Channel {
    WindowChannelReceiver receiver;
    QList<QByteArray> received;
    QString title = QStringLiteral("Quavix fuzz channel");
    Channel()
    {
        FUZZ_CHECK(receiver.listen(title, [this](const QByteArray &m) { received << m; }));
    }
};

void frames(const QByteArray &bytes)
{
    static Channel *channel = new Channel;
    channel->received.clear();
    QLocalSocket s;
    s.connectToServer(WindowChannel::socketPath(channel->title));
    FUZZ_CHECK(s.waitForConnected(2000));
    s.write(bytes);
    FUZZ_CHECK(s.waitForBytesWritten(2000) || bytes.isEmpty());
    const qint32 len = bytes.size() >= 4 ? qFromBigEndian<qint32>(bytes.constData()) : -1;
    const bool complete = len >= 0 && len <= WindowChannelReceiver::MaxMessageSize && bytes.size() >= 4 + len;
    QElapsedTimer t;
    t.start();
    if (complete) {
        // A whole frame is handed over once, exactly, and acknowledged.
        while (channel->received.isEmpty() && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        FUZZ_CHECK(channel->received.size() == 1);
        FUZZ_CHECK(channel->received.first() == bytes.mid(4, len));
        while (s.bytesAvailable() < 1 && s.state() == QLocalSocket::ConnectedState && t.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            s.waitForReadyRead(5);
        }
        FUZZ_CHECK(s.read(1) == QByteArray("A"));
    } else {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        FUZZ_CHECK(channel->received.isEmpty());
    }
    s.abort();
    QCoreApplication::processEvents();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("XDG_RUNTIME_DIR", Fuzz::scratch().toUtf8());
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    if (in.byte() % 2 == 0)
        texts(in.rest());
    else
        frames(in.rest());
    return 0;
}
