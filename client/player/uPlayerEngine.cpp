#include "client/player/uPlayerEngine.h"

QString TPlayerEngine::StatusCall(int status, qint64 lengthMs)
{
    QString args = QStringLiteral("<number>") + QString::number(status) + QStringLiteral("</number>");
    if (lengthMs >= 0)
        args += QStringLiteral("<number>") + QString::number(lengthMs) + QStringLiteral("</number>");
    return QStringLiteral("<invoke name=\"onStatus\" returntype=\"xml\"><arguments>") + args +
           QStringLiteral("</arguments></invoke>");
}
