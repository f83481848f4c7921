// The updater's settings file and its proxy: reading, saving, protection of the password,
// and the proxy test against real proxies on loopback.
#include "platform/Encoding.h"
#include "platform/Protect.h"
#include "platform/XmlDoc.h"
#include "tests/support/HttpServer.h"
#include "tests/support/UpdaterFolder.h"
#include "tests/updater/ProxyServer.h"
#include "updater/uUpdateConfig.h"

#include <QFileInfo>

using quavix::test::ProgramFolder;
using quavix::test::UpdaterLayout;

namespace {

// Tests reading and saving of the updater's settings in lib/UpdateConfig.xml, and the trial
// connection through a proxy. Each test makes its own program folder without the transfer
// libraries and, where it needs settings, writes the XML there before calling the functions with
// the folder's path. Saved proxy settings are checked twice, by reading them back and by looking
// at the file itself. The connection tests use a local web server and local proxies, whose
// counters show which way a request went.
const QByteArray ConfigHead = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n";

// The inner part is joined on as raw bytes under a GB2312 declaration. The callers here pass
// ASCII, which is the same in that encoding.
QByteArray config(const QByteArray &inner)
{
    return ConfigHead + "<Config>" + inner + "</Config>";
}

} // namespace

TEST(UpdateConfig, CheckNewVersionAndTimeOut)
{
    struct Case {
        const char *name;
        QByteArray file; // empty: no file
        int check;
        // What ReadTimeOut returns, kept apart from the value: false means that the file gave no
        // usable number and the default was filled in.
        bool timeOutRead;
        int timeOut;
    };
    // A setting that is missing, not a number or nested one level too deep gives the same as no
    // file: 1 for the version check and 5000 for the time-out.
    const QList<Case> cases = {
        {"no file", {}, 1, false, 5000},
        {"both given", config("<CheckNewVersion>0</CheckNewVersion><WSTimeOut>12000</WSTimeOut>"), 0, true,
         12000},
        {"neither given", config("<Other/>"), 1, false, 5000},
        {"unreadable numbers", config("<CheckNewVersion>yes</CheckNewVersion><WSTimeOut>soon</WSTimeOut>"), 1,
         false, 5000},
        {"not below the document element",
         config("<Resource><CheckNewVersion>0</CheckNewVersion></Resource>"), 1, false, 5000},
        {"broken file", "<Config><WSTimeOut>1", 1, false, 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that the file of one case cannot be read by the next.
        ProgramFolder folder{UpdaterLayout(false)};
        if (!c.file.isEmpty()) {
            EXPECT_TRUE(folder.writeFile(QStringLiteral("lib/UpdateConfig.xml"), c.file));
        }
        EXPECT_EQ(ReadCheckNewVersion(folder.path()), c.check);
        // Starts at a value no case expects, which shows that ReadTimeOut sets the number even
        // when it returns false.
        int timeOut = -1;
        EXPECT_EQ(ReadTimeOut(folder.path(), timeOut), c.timeOutRead);
        EXPECT_EQ(timeOut, c.timeOut);
    }
}

TEST(UpdateConfig, AppIconIsTheApplicationEntryOfTheIconFolder)
{
    ProgramFolder folder{UpdaterLayout(false)};
    // Logo stands before AppIcon, so taking simply the first item would give the wrong file. The
    // folder is written with a backslash and has to be found as images/icons.
    EXPECT_TRUE(folder.writeFile(
        QStringLiteral("lib/UpdateConfig.xml"),
        config("<Resource><Icon Path=\"images\\icons\"><Item Name=\"Logo\" File=\"logo.png\"/>"
               "<Item Name=\"AppIcon\" File=\"app.png\"/></Icon></Resource>")));
    // The entry alone is not enough: the path stays empty until the file exists. This has to be
    // checked before the icon is written.
    EXPECT_TRUE(UpdateConfig::AppIconFile(folder.path()).isEmpty()) << "icon file not there yet";
    EXPECT_TRUE(folder.writeFile(QStringLiteral("images/icons/app.png"), "png"));
    EXPECT_EQ(UpdateConfig::AppIconFile(folder.path()), folder.file(QStringLiteral("images/icons/app.png")));
}

TEST(UpdateConfig, ProxyRoundTripKeepsOtherSettingsAndProtectsThePassword)
{
    ProgramFolder folder{UpdaterLayout(false)};
    EXPECT_TRUE(folder.writeFile(
        QStringLiteral("lib/UpdateConfig.xml"),
        config("<WSTimeOut>8000</WSTimeOut><ProxySet ProxyType=\"\" ProxyHost=\"\" ProxyPort=\"\" "
               "ProxyUser=\"\" ProxyPwd=\"\"/>")));
    TProxySetting none;
    EXPECT_FALSE(ReadProxy(folder.path(), none)) << "an empty type is no proxy";

    // The user name contains a character beyond GB2312 proper, and the password mixes Chinese with
    // ASCII, so both have to survive the encoding of the file.
    const TProxySetting saved{QStringLiteral("2"), QStringLiteral("10.0.0.8"), QStringLiteral("3128"),
                              QStringLiteral("张喆"), QStringLiteral("密码 secret")};
    ASSERT_TRUE(SaveProxy(folder.path(), saved));
    const QByteArray bytes = folder.readFile(QStringLiteral("lib/UpdateConfig.xml"));
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"GB2312\"?>")) << bytes.constData();
    // Only the ASCII part is searched for, as it would look the same in any encoding the file
    // could plausibly have.
    EXPECT_FALSE(bytes.contains("secret"));
    // The user name is not protected; it stands in the file as code page 936 bytes although the
    // declaration says GB2312.
    EXPECT_TRUE(bytes.contains(Encoding::toCp936(QStringLiteral("张喆"))));

    TProxySetting read;
    ASSERT_TRUE(ReadProxy(folder.path(), read));
    EXPECT_EQ(read.Type, saved.Type);
    EXPECT_EQ(read.Host, saved.Host);
    EXPECT_EQ(read.Port, saved.Port);
    EXPECT_EQ(read.User, saved.User);
    EXPECT_EQ(read.Password, saved.Password);
    // The time-out was in the file before the proxy was saved, so reading 8000 shows that saving
    // changed the proxy element and kept the rest.
    int timeOut = 0;
    EXPECT_TRUE(ReadTimeOut(folder.path(), timeOut));
    EXPECT_EQ(timeOut, 8000);

    // Saving "no proxy" empties all five values, so the next start applies none.
    ASSERT_TRUE(SaveProxy(folder.path(),
                          TProxySetting{QStringLiteral("0"), QStringLiteral("1.2.3.4"), QStringLiteral("1"),
                                        QStringLiteral("u"), QStringLiteral("p")}));
    EXPECT_FALSE(ReadProxy(folder.path(), read));
    // ReadProxy only reports that there is no proxy, for which an empty type is enough. The file
    // is parsed again to see the other four values as well.
    const Xml::Document doc = Xml::Document::parseFile(UpdateConfig::Path(folder.path()));
    const Xml::Node set = doc.root().firstChild("ProxySet");
    for (const char *a : {"ProxyType", "ProxyHost", "ProxyPort", "ProxyUser", "ProxyPwd"}) {
        // Being there and being empty are checked separately: the values are cleared, the
        // attributes are not removed.
        EXPECT_TRUE(set.hasAttribute(a)) << a;
        EXPECT_TRUE(set.attribute(a).isEmpty()) << a;
    }
}

TEST(UpdateConfig, PasswordsStoredReadableBeforeAreStillRead)
{
    ProgramFolder folder{UpdaterLayout(false)};
    EXPECT_TRUE(folder.writeFile(
        QStringLiteral("lib/UpdateConfig.xml"),
        config("<ProxySet ProxyType=\"1\" ProxyHost=\"127.0.0.1\" ProxyPort=\"\" ProxyUser=\"bob\" "
               "ProxyPwd=\"plain-old\"/>")));
    TProxySetting read;
    // A password that was never protected must come back unchanged and not be taken for a damaged
    // protected one.
    ASSERT_TRUE(ReadProxy(folder.path(), read));
    EXPECT_EQ(read.Password, QStringLiteral("plain-old"));
    EXPECT_EQ(ProxyPortNumber(read.Port), 0) << "an empty port is applied as 0";
}

TEST(UpdateConfig, SavingWithoutAFile)
{
    ProgramFolder folder{UpdaterLayout(false)};
    // "No proxy" needs a file to clear.
    EXPECT_FALSE(SaveProxy(folder.path(), TProxySetting{QStringLiteral("0"), {}, {}, {}, {}}));
    // The refused save must not leave a new file behind either.
    EXPECT_FALSE(QFileInfo::exists(UpdateConfig::Path(folder.path())));

    // A proxy creates the file, and it is read back on the next start.
    const TProxySetting saved{
        QStringLiteral("1"), QStringLiteral("127.0.0.1"), QStringLiteral("1080"), {}, {}};
    ASSERT_TRUE(SaveProxy(folder.path(), saved));
    TProxySetting read;
    ASSERT_TRUE(ReadProxy(folder.path(), read));
    EXPECT_EQ(read.Type, QStringLiteral("1"));
    EXPECT_EQ(read.Port, QStringLiteral("1080"));
    // No password was given, so an empty one has to come back, not some protected form of nothing.
    EXPECT_TRUE(read.Password.isEmpty());
}

TEST(UpdateConfig, ProxyTestThroughRealProxies)
{
    ProgramFolder folder{UpdaterLayout(false)};
    quavix::test::HttpServer origin;
    // Two addresses with different answers: the service is tried first, the public page only if
    // that fails.
    origin.answer("/ws", quavix::test::HttpAnswer::ok("service"));
    origin.answer("/public", quavix::test::HttpAnswer::ok("public page"));
    const QString service = origin.url(QStringLiteral("/ws"));
    const QString fallback = origin.url(QStringLiteral("/public"));
    using K = TestProxyServer::Kind;

    struct Case {
        const char *name;
        K kind;
        QByteArray proxyUser, proxyPassword; // what the proxy demands
        QString user, password;              // what the test gives
        bool works;
    };
    // A user name of blanks counts as none given. The password with a colon matters because HTTP
    // Basic joins user and password with a colon, so only the first one may separate them.
    const QList<Case> cases = {
        {"SOCKS5 open", K::Socks5, {}, {}, {}, {}, true},
        {"SOCKS5 with user", K::Socks5, "anna", "s3cret", QStringLiteral("anna"), QStringLiteral("s3cret"),
         true},
        {"SOCKS5 wrong password", K::Socks5, "anna", "s3cret", QStringLiteral("anna"), QStringLiteral("nope"),
         false},
        {"SOCKS5 demands a user, none given", K::Socks5, "anna", "s3cret", QStringLiteral("  "), {}, false},
        {"HTTP open", K::Http, {}, {}, {}, {}, true},
        {"HTTP with user", K::Http, "bert", "pa:ss", QStringLiteral("bert"), QStringLiteral("pa:ss"), true},
        {"HTTP wrong password", K::Http, "bert", "pa:ss", QStringLiteral("bert"), QStringLiteral("x"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new proxy for each case starts its counters at 0. The web server is shared, so its
        // requests are compared with the number before the call.
        TestProxyServer proxy(c.kind, c.proxyUser, c.proxyPassword);
        const qsizetype hitsBefore = origin.requests().size();
        // TestProxy takes the kind as a number: 1 for SOCKS5, 2 for HTTP.
        const int type = c.kind == K::Socks5 ? 1 : 2;
        EXPECT_EQ(
            TestProxy(type, QStringLiteral("127.0.0.1"), proxy.port(), c.user, c.password, service, fallback),
            c.works);
        if (c.works) {
            // Exactly one connection, because the service address answered and the public one was
            // not needed.
            EXPECT_EQ(proxy.relayed(), 1) << "went through the proxy";
            EXPECT_EQ(origin.requests().size(), hitsBefore + 1);
        } else {
            EXPECT_EQ(proxy.relayed(), 0);
            // With a refused login nothing may reach the web server, which would also reveal an
            // attempt to go there directly, past the proxy.
            EXPECT_EQ(origin.requests().size(), hitsBefore);
            EXPECT_EQ(proxy.refused(), 2) << "the test address and the public one were both tried";
        }
    }
}

TEST(UpdateConfig, ProxyTestFallsBackAndFailsWithoutAProxy)
{
    ProgramFolder folder{UpdaterLayout(false)};
    quavix::test::HttpServer origin;
    // Only the public page is set up; nothing is registered for /gone, so that address fails
    // although the server is running.
    origin.answer("/public", quavix::test::HttpAnswer::ok("public page"));
    TestProxyServer proxy(TestProxyServer::Kind::Http);
    const QString broken = origin.url(QStringLiteral("/gone"));
    const QString fallback = origin.url(QStringLiteral("/public"));

    // The service address fails; the public address through the proxy decides.
    EXPECT_TRUE(TestProxy(2, QStringLiteral("127.0.0.1"), proxy.port(), {}, {}, broken, fallback));
    // One connection for the failed service address and one for the public page. The count is
    // checked before the next call, which uses the same proxy.
    EXPECT_EQ(proxy.relayed(), 2);
    // With a broken address in both places a working proxy is not enough; some page has to be
    // fetched.
    EXPECT_FALSE(TestProxy(2, QStringLiteral("127.0.0.1"), proxy.port(), {}, {}, broken, broken));

    // Nobody listens at the proxy's port.
    const qsizetype before = origin.requests().size();
    // Both addresses given here work, so only the dead proxy can make the test fail.
    EXPECT_FALSE(
        TestProxy(1, QStringLiteral("127.0.0.1"), quavix::test::net::deadPort(), {}, {}, fallback, fallback));
    EXPECT_FALSE(
        TestProxy(2, QStringLiteral("127.0.0.1"), quavix::test::net::deadPort(), {}, {}, fallback, fallback));
    // No host: no request at all.
    EXPECT_FALSE(TestProxy(2, QStringLiteral("  "), proxy.port(), {}, {}, fallback, fallback));
    // Covers all three calls above: none of them fell back to a direct connection.
    EXPECT_EQ(origin.requests().size(), before);
}

TEST(UpdateConfig, ProxyTestFallbackAddressIsAnInstallationSetting)
{
    ProgramFolder folder{UpdaterLayout(false)};
    EXPECT_TRUE(folder.writeFile(QStringLiteral("Install.ini"),
                                 "[update]\r\nProxyTestAddress= http://www.example.cn/ \r\n"));
    // The blanks around the address in the file are removed.
    EXPECT_EQ(ProxyTestFallbackAddress(folder.path()), QStringLiteral("http://www.example.cn/"));
}
