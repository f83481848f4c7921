/*
 * Builds and reads the XML texts that cross the boundary between the engine and its host. The two
 * device-list functions mirror each other: names and descriptions travel as alternating strings,
 * so only their order pairs them.
 */
#include "client/player/uPlayerEngine.h"

#include "platform/XmlDoc.h"

QString TPlayerEngine::StatusCall(int status, qint64 lengthMs)
{
    QString args = QStringLiteral("<number>") + QString::number(status) + QStringLiteral("</number>");
    // A negative length, the default, leaves the second number out; a length of 0 is still sent.
    if (lengthMs >= 0)
        args += QStringLiteral("<number>") + QString::number(lengthMs) + QStringLiteral("</number>");
    return QStringLiteral("<invoke name=\"onStatus\" returntype=\"xml\"><arguments>") + args +
           QStringLiteral("</arguments></invoke>");
}

QString TPlayerEngine::DeviceListReply(const QList<TAudioDevice> &devices)
{
    QString out = QStringLiteral("<array>");
    for (const TAudioDevice &d : devices)
        out += QStringLiteral("<string>") + d.name.toHtmlEscaped() + QStringLiteral("</string><string>") +
               d.description.toHtmlEscaped() + QStringLiteral("</string>");
    return out + QStringLiteral("</array>");
}

QList<TAudioDevice> TPlayerEngine::ParseDeviceList(const QString &reply)
{
    QList<TAudioDevice> devices;
    const Xml::Document doc = Xml::Document::parse(reply.toUtf8(), 1024 * 1024);
    const Xml::Node root = doc.root();
    if (!root)
        return devices;
    const QList<Xml::Node> texts = root.children();
    // Steps by pairs and stops while a partner is left: of 5 texts, 0-1 and 2-3 are read and the
    // last is ignored. A pair without a name is skipped.
    for (qsizetype i = 0; i + 1 < texts.size(); i += 2)
        if (!texts[i].text().isEmpty())
            devices.append({texts[i].text(), texts[i + 1].text()});
    return devices;
}
