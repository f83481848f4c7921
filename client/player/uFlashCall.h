#pragma once
// The request texts of the player and lyric movies, built and read in one place.
#include <QList>
#include <QString>
#include <QVariant>

namespace FlashCall {

// `<invoke name="NAME" returntype="xml"><arguments>...</arguments></invoke>` with the
// given arguments; integers become `<number>`, texts `<string>`. Texts are inserted as they
// are, as the movies expect (paths and addresses go in unescaped).
QString Invoke(const QString &name, const QList<QVariant> &arguments = {});

struct Call {
    bool valid = false;    // the text was an <invoke> element
    QString name;          // the function's name
    QList<QString> values; // the texts of the argument elements, in order
    QList<QString> kinds;  // "number", "string", ... per argument
};

// Reads a call text. Texts inside <string> keep characters that are not XML-safe, since
// the movies' requests insert paths unescaped: such a text is read leniently.
Call Parse(const QString &request);

// "<number>" + value + "</number>"
QString NumberReply(qint64 value);

} // namespace FlashCall
