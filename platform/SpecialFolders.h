#pragma once
#include <QString>

namespace SpecialFolders {

// Shell folder identifiers the programs ask for (values as the Windows shell numbers them).
enum Csidl : int {
    CSIDL_DESKTOP = 0x0000,
    CSIDL_PERSONAL = 0x0005,
    CSIDL_STARTUP = 0x0007,
    CSIDL_MYMUSIC = 0x000d,
    CSIDL_APPDATA = 0x001a,
    CSIDL_LOCAL_APPDATA = 0x001c,
    CSIDL_COMMON_APPDATA = 0x0023,
};

// The folder for a shell folder identifier, or an empty text when there is none.
QString path(int csidl);

// Per-user application data (XDG data home).
QString appDataFolder();
// Our own per-user configuration folder (XDG config home + "/Quavix"), created on demand.
QString configFolder();
// Per-user runtime folder for locks and sockets, private to the user, created on demand.
QString runtimeFolder();

} // namespace SpecialFolders
