// The conversation with the reference update service: failing addresses are passed over, at
// most one attempt more than there are addresses is made, the watchdog stops further
// attempts without cutting a running one, and every chosen address is noted.
#include "platform/XmlDoc.h"
#include "tests/support/CatalogueServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/UpdateServiceProcess.h"
#include "tests/support/UpdaterFolder.h"
#include "updater/UpdateService.h"
#include "updater/uServiceConversation.h"
#include "updater/uUpdateConfig.h"
#include "updater/uWSTimeOutThread.h"

#include <QTemporaryDir>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using quavix::test::ProgramFolder;
using quavix::test::UpdaterLayout;

namespace {

// The release most tests serve. They look for its file version 5 and its component Skin.zip again
// in the manifest that Converse() writes.
const QByteArray Release = "<Release Product=\"Quavix\">"
                           "<Installer Name=\"Setup.run\" Version=\"0.1.0\" UpdateFileVer=\"5\"/>"
                           "<Component Name=\"Skin.zip\" Ver=\"0.2\" Type=\"3\" FileSize=\"12\"/></Release>";

// One update service with a number of listeners, an updater folder and the engine state that
// points at them. The hooks tie Converse() to the real client and capture this, so a Rig has to
// stay where it was built.
struct Rig {
    explicit Rig(int listeners, const QByteArray &release = Release) : folder(UpdaterLayout(false))
    {
        // A fatal assertion cannot be used in a constructor, so a failure here is recorded and the
        // tests check isRunning() themselves.
        EXPECT_TRUE(quavix::test::UpdateService::writeRelease(releaseDir.path(), release));
        service = std::make_unique<quavix::test::UpdateService>(releaseDir.path(), listeners);
        state.ProductName = QStringLiteral("Quavix");
        // Entry i of the list is listener i, which lets calls(i) and address(i) be matched with
        // the list.
        for (int i = 0; i < listeners; ++i)
            state.ServiceUrls.append(TwsUrl{service->address(i), false});
        // Deadline and namespace are read at each call, not when the Rig is built. A test can
        // therefore change deadlineMs or write Install.ini afterwards and still affect the next
        // conversation.
        hooks.call = [this](const QString &address, const QString &product, const QString &fileVer) {
            TProductUpdateService s(address, ServiceNamespace(folder.path()));
            s.setDeadline(deadlineMs);
            return s.getProductUpdateXML(product, fileVer);
        };
        hooks.log = [this](const QString &text) { journal << text; };
        // Always drawing 0 takes chance out of the choice of address and makes the order of
        // attempts repeatable.
        hooks.random = [](int) { return 0; };
    }
    // Runs one conversation under a watchdog that sets state.TimedOut after watchdogMs. The flag
    // is cleared first, or an expiry from an earlier run would stop this one. The rest of the
    // state is kept, so a second call carries on with the same address list.
    bool converse(int watchdogMs = 60000)
    {
        state.TimedOut = false;
        TWSTimeOutThread watchdog(watchdogMs, state.TimedOut);
        watchdog.start();
        const bool ok = Converse(folder.path(), state, hooks);
        watchdog.Stop();
        return ok;
    }
    // Goes by the length of the address list, so it fits only while the list has exactly one entry
    // for each listener, not after other addresses have been added.
    int totalCalls() const
    {
        int n = 0;
        for (int i = 0; i < state.ServiceUrls.size(); ++i)
            n += service->calls(i);
        return n;
    }
    // The note holds the latest address only: after several attempts the tests expect exactly one
    // address here.
    QByteArray noted() const { return folder.readFile(QStringLiteral("log/Update.txt")).trimmed(); }
    // The tests read an empty result as "no manifest was written".
    QByteArray serverXml() const { return folder.readFile(QStringLiteral("UpdateFile/Server.xml")); }

    ProgramFolder folder;
    QTemporaryDir releaseDir;
    // Declared after releaseDir and so destroyed before it: the service is gone before the folder
    // it serves is removed.
    std::unique_ptr<quavix::test::UpdateService> service;
    TUpdateEngineState state;
    TConversationHooks hooks;
    long deadlineMs = 10000;
    QStringList journal;
};

} // namespace

TEST(Converse, AnswersTheManifestAndSendsTheProduct)
{
    Rig rig(1);
    ASSERT_TRUE(rig.service->isRunning()) << rig.service->errorText().toStdString();
    // The version this installation claims to have; it must turn up in the request, while the
    // manifest carries the release's 5.
    rig.state.UpdateFileVer = QStringLiteral("4");
    ASSERT_TRUE(rig.converse());
    const Xml::Document doc =
        Xml::Document::parseFile(rig.folder.file(QStringLiteral("UpdateFile/Server.xml")));
    // The manifest has its own shape: the release's Component comes back as a libVer element below
    // Product.
    const Xml::Node product = doc.root().firstChild("Product");
    EXPECT_EQ(product.attribute("UpdateFileVer"), QStringLiteral("5"));
    EXPECT_EQ(product.firstChild("libVer").attribute("Name"), QStringLiteral("Skin.zip"));
    EXPECT_TRUE(rig.serverXml().contains("encoding=\"GB2312\""));
    EXPECT_EQ(rig.journal, QStringList{QStringLiteral("连接到WebService服务器")});
    EXPECT_EQ(rig.noted(), rig.service->address(0).toUtf8());
    // RPC style: the operation in the installation's namespace, both parts as strings.
    const QByteArray request = rig.service->lastRequest(0);
    EXPECT_TRUE(request.contains("<product_name xsi:type=\"xsd:string\">Quavix</product_name>"))
        << request.constData();
    EXPECT_TRUE(request.contains("<update_file_version xsi:type=\"xsd:string\">4</update_file_version>"));
    EXPECT_TRUE(request.contains(
        QStringLiteral("xmlns:NS1=\"%1\"").arg(ServiceNamespace(rig.folder.path())).toUtf8()));
}

TEST(Converse, FailingAddressesArePassedOver)
{
    // Random choice pinned to the first address, so the order is the list's.
    struct Case {
        const char *name;
        // The position in this list is the listener's number, and its length decides how many
        // listeners the Rig starts.
        QList<QPair<QString, int>> faults; // kind and arg per listener; "" for none
        bool ok;
        int calls;
        int answeredBy; // the listener whose address is noted last
    };
    // In the first case three addresses answer -1 and a fourth attempt is allowed, 3 + 1 = 4
    // calls, the last of them expected at listener 1. In the second, listener 0 gives an HTTP
    // error, listener 1 a SOAP fault and listener 2 the manifest: 3 calls, with listener 2 noted
    // last.
    const QList<Case> cases = {
        {"all -1: one attempt more than addresses",
         {{QStringLiteral("minus1"), -1}, {QStringLiteral("minus1"), -1}, {QStringLiteral("minus1"), -1}},
         false,
         4,
         1},
        {"500, fault, then a good one",
         {{QStringLiteral("http500"), -1}, {QStringLiteral("soapfault"), -1}, {QString(), -1}},
         true,
         3,
         2},
        {"an answer over the size cap",
         {{QStringLiteral("huge"), 6 * 1024 * 1024}, {QString(), -1}},
         true,
         2,
         1},
        {"over the request deadline", {{QStringLiteral("delay"), 3000}, {QString(), -1}}, true, 2, 1},
        // Text that is no XML ends the conversation: the loop only goes on while the answer is "-1".
        {"not XML", {{QStringLiteral("notxml"), -1}, {QString(), -1}}, false, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(int(c.faults.size()));
        ASSERT_TRUE(rig.service->isRunning()) << rig.service->errorText().toStdString();
        // Well below the 3000 ms of the delay case, so that the attempt is given up after one
        // second and the next address gets its turn.
        rig.deadlineMs = 1000;
        for (int i = 0; i < c.faults.size(); ++i) {
            if (!c.faults[i].first.isEmpty()) {
                // A fault that was not set would leave a healthy listener and make the case prove
                // nothing, so this stops the test.
                ASSERT_TRUE(rig.service->setFault(i, c.faults[i].first, c.faults[i].second));
            }
        }
        EXPECT_EQ(rig.converse(), c.ok);
        EXPECT_EQ(rig.totalCalls(), c.calls);
        // Compared for the failed conversations too, because an address is noted when it is chosen
        // and not when it answers.
        EXPECT_EQ(rig.noted(), rig.service->address(c.answeredBy).toUtf8());
        // A manifest exists exactly when the conversation succeeded; a failed one must not leave a
        // file behind.
        EXPECT_EQ(!rig.serverXml().isEmpty(), c.ok);
    }
}

TEST(Converse, DeadAddressesAndTheWholeListTried)
{
    Rig rig(1);
    ASSERT_TRUE(rig.service->isRunning());
    // Two addresses nothing listens on before the service.
    rig.state.ServiceUrls.prepend(
        TwsUrl{QStringLiteral("http://127.0.0.1:%1/ws").arg(quavix::test::net::deadPort()), false});
    // Also goes to the front, so with the draw fixed at 0 both dead addresses come before the
    // service.
    rig.state.ServiceUrls.prepend(
        TwsUrl{QStringLiteral("http://127.0.0.1:%1/ws").arg(quavix::test::net::deadPort()), false});
    // Three addresses would allow four attempts; the third already reaches the service and ends
    // the conversation.
    EXPECT_TRUE(rig.converse());
    EXPECT_EQ(rig.noted(), rig.service->address(0).toUtf8());
    EXPECT_EQ(rig.journal.size(), 1) << "only an answer counts as a connection";
    // All three had to be tried to get to the answer, so each must carry its mark.
    for (const TwsUrl &u : rig.state.ServiceUrls)
        EXPECT_TRUE(u.Used);
}

TEST(Converse, WatchdogStopsFurtherAttemptsButNotTheRunningOne)
{
    {
        // Each attempt takes 400 ms and fails; after the limit of 600 ms no new one starts.
        Rig rig(3);
        ASSERT_TRUE(rig.service->isRunning());
        rig.deadlineMs = 400;
        // The answer would take 1500 ms, so the 400 ms deadline is what ends each attempt.
        for (int i = 0; i < 3; ++i)
            rig.service->setFault(i, QStringLiteral("delay"), 1500);
        // The first attempt runs from 0 to 400 ms and the second from 400 to 800 ms. The limit
        // passes at 600 ms, during the second, so no third begins. On a slow machine the first
        // alone may use up the time, which is why one call is enough below.
        EXPECT_FALSE(rig.converse(600));
        EXPECT_TRUE(rig.state.TimedOut);
        // Without the watchdog there would be four attempts; two fit before the limit at most.
        EXPECT_GE(rig.totalCalls(), 1);
        EXPECT_LE(rig.totalCalls(), 2);
    }
    {
        // A slow answer that arrives after the limit still counts.
        Rig rig(1);
        ASSERT_TRUE(rig.service->isRunning());
        // The answer needs 800 ms: longer than the watchdog's 200 ms, but well within the Rig's
        // default deadline of 10000 ms, so only the watchdog runs out.
        rig.service->setFault(0, QStringLiteral("delay"), 800);
        EXPECT_TRUE(rig.converse(200));
        EXPECT_TRUE(rig.state.TimedOut);
        EXPECT_FALSE(rig.serverXml().isEmpty());
    }
}

TEST(Converse, EmptyAnswerKeepsThePreviousManifest)
{
    Rig rig(1);
    ASSERT_TRUE(rig.service->isRunning());
    ASSERT_TRUE(rig.converse());
    const QByteArray previous = rig.serverXml();
    // The first conversation has left a manifest in place, and from here on the same listener
    // answers with nothing.
    rig.service->setFault(0, QStringLiteral("empty"));
    // An empty answer counts as success although nothing is written; a caller cannot tell from the
    // result alone that there is a new manifest.
    EXPECT_TRUE(rig.converse());
    EXPECT_EQ(rig.serverXml(), previous);
    // One call for each conversation: the empty answer is not tried again.
    EXPECT_EQ(rig.service->calls(0), 2);
}

TEST(Converse, UnknownProductOrNamespaceIsNoManifest)
{
    Rig rig(1);
    ASSERT_TRUE(rig.service->isRunning());
    rig.state.ProductName = QStringLiteral("Other");
    EXPECT_FALSE(rig.converse()) << "another product's service answers -1";
    // One address plus the one extra attempt makes two calls, both to the same listener.
    EXPECT_EQ(rig.service->calls(0), 2);

    Rig wrongNs(1);
    // Written after the Rig was built, yet in time, since the call hook looks the namespace up
    // when it sends.
    EXPECT_TRUE(wrongNs.folder.writeFile(QStringLiteral("Install.ini"),
                                         "[update]\r\nServiceNamespace=urn:elsewhere\r\n"));
    EXPECT_FALSE(wrongNs.converse()) << "the service refuses an operation of another namespace";
    EXPECT_TRUE(wrongNs.serverXml().isEmpty());
}

TEST(Converse, UnwritableNoteEndsTheConversation)
{
    Rig rig(1);
    ASSERT_TRUE(rig.service->isRunning());
    // With a plain file named log, the path log/Update.txt cannot be created, so noting the
    // address must fail.
    EXPECT_TRUE(rig.folder.writeFile(QStringLiteral("log"), "a file where the folder belongs"));
    EXPECT_FALSE(rig.converse());
    // No call at all shows the order of steps: the address is noted before the service is
    // contacted, and a failed note ends the conversation there.
    EXPECT_EQ(rig.service->calls(0), 0);
    EXPECT_TRUE(rig.serverXml().isEmpty());
}

TEST(UpdateServicePackages, ServedFromTheReleaseFolderOnly)
{
    // The release is a subfolder, so that secret.txt can lie next to it: within reach of a path
    // that climbs one level, but outside what is served.
    QTemporaryDir root;
    const QString release = root.filePath(QStringLiteral("release"));
    ASSERT_TRUE(quavix::test::UpdateService::writeRelease(
        release, "<Release Product=\"Quavix\"><Component Name=\"Skin.zip\" Ver=\"1\" Type=\"3\" "
                 "File=\"pkg/Skin.zip\"/>"
                 "</Release>"));
    QDir().mkpath(release + QStringLiteral("/pkg"));
    QFile package(release + QStringLiteral("/pkg/Skin.zip"));
    ASSERT_TRUE(package.open(QIODevice::WriteOnly));
    package.write(QByteArray(3000, 'z'));
    package.close();
    QFile secret(root.filePath(QStringLiteral("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("outside");
    secret.close();
    // A link inside the release whose target lies outside; its own path looks like an ordinary
    // package.
    QFile::link(root.filePath(QStringLiteral("secret.txt")), release + QStringLiteral("/pkg/link.txt"));

    quavix::test::UpdateService service(release);
    ASSERT_TRUE(service.isRunning()) << service.errorText().toStdString();
    const auto get = [&](const QByteArray &target) { return quavix::test::rawGet(service.port(0), target); };
    const quavix::test::RawResponse ok = get("/packages/pkg/Skin.zip");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, QByteArray(3000, 'z'));
    // Ways out of the folder, written differently: plain dots, dots as %2e, slashes as %2f, a
    // symbolic link and an encoded absolute path. The last one names the real package with a
    // backslash (%5c) as separator, which must not be served either.
    for (const QByteArray &target :
         {QByteArray("/packages/../secret.txt"), QByteArray("/packages/%2e%2e/secret.txt"),
          QByteArray("/packages/pkg/..%2f..%2fsecret.txt"), QByteArray("/packages/pkg/link.txt"),
          QByteArray("/packages/%2fetc%2fpasswd"), QByteArray("/packages/pkg%5cSkin.zip")}) {
        const quavix::test::RawResponse r = get(target);
        // Any status but 200 will do, and the body is checked separately so that an error page
        // cannot carry the content.
        EXPECT_NE(r.status, 200) << target.constData();
        EXPECT_FALSE(r.body.contains("outside")) << target.constData();
    }
    // The manifest gives the package's address and its size in kilobytes, rounded up.
    ProgramFolder folder{UpdaterLayout(false)};
    TUpdateEngineState state;
    state.ProductName = QStringLiteral("Quavix");
    state.ServiceUrls = {TwsUrl{service.address(0), false}};
    TConversationHooks hooks;
    // No deadline is set here, so the client's default applies; the log hook is left unset, and
    // the conversation is expected to succeed without it.
    hooks.call = [&](const QString &address, const QString &product, const QString &fileVer) {
        return TProductUpdateService(address, ServiceNamespace(folder.path()))
            .getProductUpdateXML(product, fileVer);
    };
    hooks.random = [](int) { return 0; };
    ASSERT_TRUE(Converse(folder.path(), state, hooks));
    const Xml::Document doc = Xml::Document::parseFile(folder.file(QStringLiteral("UpdateFile/Server.xml")));
    const Xml::Node skin = doc.root().firstChild("Product").firstChild("libVer");
    // The package has 3000 bytes, about 2.93 KiB; rounding up gives 3, where cutting off would
    // give 2.
    EXPECT_EQ(skin.attribute("FileSize"), QStringLiteral("3"));
    EXPECT_EQ(skin.attribute("Path"),
              QStringLiteral("http://127.0.0.1:%1/packages/pkg/Skin.zip").arg(service.port(0)));
}

// The package addresses of an answer are the release's configured public address, or the
// service's own listening address: never what the request's Host header claims.
TEST(UpdateServicePackages, AddressesComeFromTheConfigurationNeverTheRequest)
{
    QTemporaryDir release;
    ASSERT_TRUE(quavix::test::UpdateService::writeRelease(
        release.path(), "<Release Product=\"Quavix\"><Component Name=\"Skin.zip\" Ver=\"1\" Type=\"3\" "
                        "File=\"Skin.zip\"/></Release>"));
    QFile package(release.filePath(QStringLiteral("Skin.zip")));
    ASSERT_TRUE(package.open(QIODevice::WriteOnly));
    package.write("zip");
    package.close();
    ProgramFolder folder{UpdaterLayout(false)};
    // The same envelope the client would send. It goes out over a bare socket below because the
    // test has to choose the Host header itself.
    const QByteArray body = TProductUpdateService::RequestEnvelope(
        ServiceNamespace(folder.path()), QStringLiteral("Quavix"), QStringLiteral("0"));
    struct Case {
        const char *what;
        QStringList args;
        QString base; // empty: the listening address
    };
    // The configured address ends in a slash and the expected base does not: the answer must join
    // it to /packages with a single slash.
    const QList<Case> cases = {
        {"no public address configured", {}, QString()},
        {"a public address configured",
         {QStringLiteral("--public-url"), QStringLiteral("https://updates.example.com:8443/")},
         QStringLiteral("https://updates.example.com:8443")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        quavix::test::UpdateService service(release.path(), 1, c.args);
        ASSERT_TRUE(service.isRunning()) << service.errorText().toStdString();
        const QString base =
            c.base.isEmpty() ? QStringLiteral("http://127.0.0.1:%1").arg(service.port(0)) : c.base;
        // The first host is the service's real address, the second a foreign one. Both must lead
        // to the same package address.
        for (const QByteArray &host :
             {QByteArray(QByteArray("127.0.0.1:") + QByteArray::number(service.port(0))),
              QByteArray("evil.example:666")}) {
            SCOPED_TRACE(host.constData());
            const int fd = quavix::test::net::connectTo("127.0.0.1", quint16(service.port(0)));
            ASSERT_GE(fd, 0);
            const timeval limit{10, 0}; // every wait ends
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            // HTTP/1.0 with Connection: close makes the server end the connection after its
            // answer, which is how the loop below knows that it has everything. Content-Length
            // counts the bytes of the encoded body.
            const QByteArray request =
                "POST /ProductUpdateService/services/ProductUpdate_v1 HTTP/1.0\r\nHost: " + host +
                "\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: \"\"\r\n"
                "Content-Length: " +
                QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            ASSERT_TRUE(quavix::test::net::sendAll(fd, request));
            QByteArray answer;
            char buffer[16384];
            // Ends on 0, when the peer has closed, or on a negative value, which is an error or
            // the receive limit set above. Whatever has arrived by then is judged.
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, n);
            ::close(fd);
            ASSERT_TRUE(answer.startsWith("HTTP/1.")) << answer.constData();
            EXPECT_TRUE(answer.contains((base + QStringLiteral("/packages/Skin.zip")).toUtf8()))
                << answer.constData();
            // Looks through the whole answer, headers included, so the foreign host may not be
            // echoed anywhere.
            EXPECT_FALSE(answer.contains("evil.example")) << answer.constData();
        }
    }
}
