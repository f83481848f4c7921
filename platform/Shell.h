#pragma once
#include <QString>
#include <QStringList>

namespace Shell {

// Starts a program without waiting for it. False when it could not be started.
bool startProgram(const QString &program, const QStringList &arguments = {}, const QString &workingDir = {});

// Opens an address (http, https, mailto, or a local file or folder) with the user's
// default application. Other schemes are refused: a link text must never run a program.
bool openAddress(const QString &address);

// Shows a file selected in the file manager; falls back to opening its folder.
bool showInFolder(const QString &filePath);

// A new identifier in its standard text form without braces: 36 upper-case characters.
QString newGuidText();

} // namespace Shell
