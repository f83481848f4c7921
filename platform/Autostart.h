#pragma once
// Starting a program with the user's session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<name>.desktop) stands for a value of the Run key.
#include <QString>

namespace Autostart {

// The entry file a value name maps to.
QString entryPath(const QString &name);

// True when the entry exists, is not hidden, and the program it starts exists.
bool isEnabled(const QString &name);

// The program it starts, empty when there is no usable entry.
QString program(const QString &name);

// Writes (or replaces) the entry that starts the program. False, with the entry as it
// was, when it could not be written.
bool enable(const QString &name, const QString &programPath, QString *error = nullptr);

// Removes the entry; true when there is none afterwards.
bool disable(const QString &name, QString *error = nullptr);

} // namespace Autostart
