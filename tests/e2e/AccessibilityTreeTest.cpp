// The client as a screen reader sees it: the real program on a virtual X display with the
// desktop's accessibility bus (at-spi2-core), read from outside through AT-SPI by
// atspi_tree.py (python3-pyatspi). Every control a user can reach is named, the panels say
// what they hold, and the play button can be pressed from the assistive side and says what
// it does next.
#include "tests/support/CatalogueServer.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/WaitUntil.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace quavix::test;

namespace {

constexpr int Slow = 30000;
const QString Python = QStringLiteral("/usr/bin/python3");
const QString Script = QStringLiteral(QUAVIX_SOURCE_DIR "/tests/e2e/atspi_tree.py");
const QString BusLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");

struct Node {
    int depth = 0;
    QString role, name;
    bool showing = false;
    bool hasValue = false;
    double value = 0;
};

struct Process {
    QProcess p;
    ~Process()
    {
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            if (!p.waitForFinished(5000)) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    }
};

bool pyatspiThere()
{
    QProcess p;
    p.start(Python, {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The tree of the program's windows, as the script prints it.
QList<Node> dump(QString *error)
{
    QProcess p;
    p.start(Python, {Script, QStringLiteral("dump"), QStringLiteral("Quavix"), QStringLiteral("20")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    QList<Node> nodes;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty())
            continue;
        Node n;
        n.depth = o.value(QLatin1String("depth")).toInt();
        n.role = o.value(QLatin1String("role")).toString();
        n.name = o.value(QLatin1String("name")).toString();
        n.showing = o.value(QLatin1String("showing")).toBool();
        n.hasValue = o.contains(QLatin1String("value"));
        n.value = o.value(QLatin1String("value")).toDouble();
        nodes.append(n);
    }
    return nodes;
}

bool press(const QString &button, const QString &expect, QString *error)
{
    QProcess p;
    p.start(Python, {Script, QStringLiteral("press"), QStringLiteral("Quavix"), button, expect,
                     QStringLiteral("20")});
    const bool ok = p.waitForFinished(60000) && p.exitCode() == 0;
    *error = QString::fromUtf8(p.readAllStandardError());
    return ok;
}

// The showing nodes below the top-level window named `window` (a frame or a dialog).
QList<Node> windowNodes(const QList<Node> &all, const QString &window)
{
    QList<Node> out;
    bool inside = false;
    for (const Node &n : all) {
        if (n.depth == 1)
            inside = n.name == window;
        else if (inside && n.showing)
            out.append(n);
    }
    return out;
}

// The controls a user reaches and that a screen reader must be able to name.
QStringList unnamedControls(const QList<Node> &nodes)
{
    static const QSet<QString> controls = {
        QStringLiteral("push button"),  QStringLiteral("toggle button"), QStringLiteral("check box"),
        QStringLiteral("radio button"), QStringLiteral("page tab"),      QStringLiteral("slider"),
        QStringLiteral("progress bar"), QStringLiteral("text"),          QStringLiteral("combo box"),
        QStringLiteral("tree"),         QStringLiteral("table"),         QStringLiteral("table cell")};
    QStringList unnamed;
    for (const Node &n : nodes)
        if (controls.contains(n.role) && n.name.trimmed().isEmpty())
            unnamed << n.role;
    return unnamed;
}

bool has(const QList<Node> &nodes, const QString &role, const QString &name)
{
    return std::any_of(nodes.begin(), nodes.end(),
                       [&](const Node &n) { return n.role == role && n.name == name; });
}

} // namespace

TEST(AccessibilityTree, BothWindowsAndTheSignInDialogAreNamedAndThePlayButtonWorks)
{
    if (!QFile::exists(BusLauncher) || !pyatspiThere())
        GTEST_SKIP() << "needs at-spi2-core and python3-pyatspi (scripts/setup installs them)";
    ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "run under xvfb-run dbus-run-session";

    CatalogueServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    const ProgramFolder program(ProgramFolderOptions().withWholeBuild().notCurrent().withConfigIni(
        "[webServices]\nurl=" + QByteArray::fromStdString(server.baseUrl()) +
        "\n[BaseSet]\nIsFirstRun=1\nAutoPlaying=1\nAutoLogin=0\n[Player]\nAudioOutput=null\n"));
    ASSERT_TRUE(program.isValid()) << program.errorText().toStdString();

    // The desktop's accessibility bus, as a session starts it.
    Process bus;
    bus.p.start(BusLauncher, {QStringLiteral("--launch-immediately")});
    ASSERT_TRUE(bus.p.waitForStarted(5000));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // As when a screen reader runs: Qt serves its tree on the bus.
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    Process client;
    client.p.setProcessEnvironment(env);
    client.p.setProcessChannelMode(QProcess::MergedChannels);
    client.p.start(program.file(QStringLiteral("Quavix")), {});
    ASSERT_TRUE(client.p.waitForStarted(5000));

    // A first start plays by itself: the play button then pauses.
    QList<Node> tree;
    QString error;
    const bool playing = waitUntil(
        [&] {
            tree = dump(&error);
            return has(tree, QStringLiteral("push button"), QStringLiteral("暂停")) ||
                   client.p.state() == QProcess::NotRunning;
        },
        Slow);
    ASSERT_EQ(client.p.state(), QProcess::Running) << client.p.readAll().toStdString();
    ASSERT_TRUE(playing) << "no pause button in the tree: " << error.toStdString();

    const QList<Node> main = windowNodes(tree, QStringLiteral("Lyrano P2P DownLoad"));
    const QList<Node> box = windowNodes(tree, QStringLiteral("LYRANO音乐盒"));
    ASSERT_FALSE(main.isEmpty()) << "the main window is not in the tree";
    ASSERT_FALSE(box.isEmpty()) << "the music box is not in the tree";
    EXPECT_EQ(unnamedControls(main), QStringList()) << "unnamed in the main window";
    EXPECT_EQ(unnamedControls(box), QStringList()) << "unnamed in the music box";
    for (const char *panel : {"标题栏", "播放器", "列表选项卡", "搜索栏", "列表", "底栏"})
        EXPECT_TRUE(has(main, QStringLiteral("filler"), QString::fromUtf8(panel))) << panel;
    EXPECT_TRUE(has(box, QStringLiteral("filler"), QStringLiteral("音乐盒")));
    for (const char *control : {"上一首", "下一首", "登录", "最小化"})
        EXPECT_TRUE(has(main, QStringLiteral("push button"), QString::fromUtf8(control))) << control;
    for (const char *tab : {"默认列表", "我的音乐"})
        EXPECT_TRUE(has(main, QStringLiteral("page tab"), QString::fromUtf8(tab))) << tab;
    for (const char *tab : {"正在播放", "音乐库", "下载管理"})
        EXPECT_TRUE(has(box, QStringLiteral("page tab"), QString::fromUtf8(tab))) << tab;
    EXPECT_TRUE(has(main, QStringLiteral("text"), QStringLiteral("搜索歌曲，歌手或专辑")));
    const auto slider = std::find_if(main.begin(), main.end(), [](const Node &n) {
        return n.role == QLatin1String("slider") && n.name == QStringLiteral("音量");
    });
    ASSERT_NE(slider, main.end()) << [&] {
        std::string seen;
        for (const Node &n : main)
            seen += n.role.toStdString() + " \"" + n.name.toStdString() + "\"; ";
        return seen;
    }();
    EXPECT_TRUE(slider->hasValue && slider->value > 0 && slider->value <= 100) << slider->value;
    // The list reads its rows with what their status picture says.
    EXPECT_TRUE(has(main, QStringLiteral("table cell"), QStringLiteral("正在播放")));

    // Pressed from the assistive side, the play button pauses and now offers to play.
    ASSERT_TRUE(press(QStringLiteral("暂停"), QStringLiteral("播放"), &error)) << error.toStdString();

    // The sign-in dialog, opened the same way.
    ASSERT_TRUE(press(QStringLiteral("登录"), QStringLiteral("用户名"), &error)) << error.toStdString();
    const QList<Node> dialog = windowNodes(dump(&error), QStringLiteral("登录"));
    ASSERT_FALSE(dialog.isEmpty()) << error.toStdString();
    EXPECT_EQ(unnamedControls(dialog), QStringList()) << "unnamed in the sign-in dialog";
    for (const char *field : {"用户名", "密码"})
        EXPECT_TRUE(has(dialog, QStringLiteral("text"), QString::fromUtf8(field))) << field;
    for (const char *button : {"登录", "关闭"})
        EXPECT_TRUE(has(dialog, QStringLiteral("push button"), QString::fromUtf8(button))) << button;

    client.p.terminate();
    EXPECT_TRUE(client.p.waitForFinished(Slow));
}
