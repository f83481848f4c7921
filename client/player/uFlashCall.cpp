/*
 * Turns calls into the movies' XML request texts and back, holding no state between calls. Invoke
 * writes a request, Parse takes one apart with one pattern for the enclosing element and another
 * stepped along its arguments, and NumberReply wraps a numeric answer.
 */
#include "client/player/uFlashCall.h"

#include <QRegularExpression>

namespace FlashCall {

QString Invoke(const QString &name, const QList<QVariant> &arguments)
{
    QString args;
    for (const QVariant &a : arguments) {
        // Just these four integer types are tagged as numbers; a double or a bool goes out as a
        // string with its usual text form.
        const bool number = a.typeId() == QMetaType::Int || a.typeId() == QMetaType::LongLong ||
                            a.typeId() == QMetaType::UInt || a.typeId() == QMetaType::ULongLong;
        const QString tag = number ? QStringLiteral("number") : QStringLiteral("string");
        args += QLatin1Char('<') + tag + QLatin1Char('>') + a.toString() + QStringLiteral("</") + tag +
                QLatin1Char('>');
    }
    return QStringLiteral("<invoke name=\"") + name + QStringLiteral("\" returntype=\"xml\"><arguments>") +
           args + QStringLiteral("</arguments></invoke>");
}

static QString decodeEntities(QString s)
{
    if (!s.contains(QLatin1Char('&')))
        return s;
    s.replace(QLatin1String("&lt;"), QLatin1String("<"));
    s.replace(QLatin1String("&gt;"), QLatin1String(">"));
    s.replace(QLatin1String("&quot;"), QLatin1String("\""));
    s.replace(QLatin1String("&apos;"), QLatin1String("'"));
    // The ampersand comes last so that text is decoded once: "&amp;lt;" ends as "&lt;", whereas
    // decoding it first would go on to "<".
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return s;
}

Call Parse(const QString &request)
{
    static const QRegularExpression invoke(
        QStringLiteral(
            R"re(^\s*<invoke\s+name\s*=\s*"([^"]*)"[^>]*>\s*<arguments\s*(?:/>|>(.*)</arguments>)\s*</invoke>\s*$)re"),
        QRegularExpression::DotMatchesEverythingOption);
    // \G ties each match to the given position, so stray text between elements stops the walk
    // instead of being skipped. The lazy body ends at the first closing tag of the same name.
    static const QRegularExpression argument(QStringLiteral(R"(\G\s*<(\w+)\s*(?:/>|>(.*?)</\1>))"),
                                             QRegularExpression::DotMatchesEverythingOption);
    Call call;
    const QRegularExpressionMatch m = invoke.match(request);
    if (!m.hasMatch())
        return call;
    call.name = m.captured(1);
    const QString args = m.captured(2);
    qsizetype pos = 0;
    while (pos < args.size()) {
        const QRegularExpressionMatch a = argument.match(args, pos);
        if (!a.hasMatch()) {
            if (args.mid(pos).trimmed().isEmpty())
                break;
            // A fresh Call also drops the name and the arguments gathered so far.
            return Call{}; // something that is not an argument element
        }
        call.kinds.append(a.captured(1));
        call.values.append(decodeEntities(a.captured(2)));
        pos = a.capturedEnd();
    }
    call.valid = true;
    return call;
}

QString NumberReply(qint64 value)
{
    return QStringLiteral("<number>") + QString::number(value) + QStringLiteral("</number>");
}

} // namespace FlashCall
