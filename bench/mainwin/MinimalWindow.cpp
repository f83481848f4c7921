// The smallest Qt Widgets program that shows a window: the yardstick the client's start
// time and memory are compared with.
#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("minimal"));
    window.setWindowTitle(QStringLiteral("minimal Qt window"));
    window.resize(300, 510);
    window.show();
    return QApplication::exec();
}
