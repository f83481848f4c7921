// The updater. Until the update engine is in, it records how it was started and ends.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/Log");
    QDir().mkpath(folder);
    QFile log(folder + QStringLiteral("/UpdateStarts.log"));
    if (log.open(QIODevice::Append | QIODevice::Text)) {
        QStringList args = QCoreApplication::arguments().mid(1);
        log.write((QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') +
                   args.join(QLatin1Char(' ')) + QLatin1Char('\n'))
                      .toUtf8());
    }
    return 0;
}
