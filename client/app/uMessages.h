#pragma once
// The numbered window messages of the client and the two registered targets workers
// post or send them to.
#include "platform/Messages.h"

enum : uint {
    UM_MUSICBOXSTATE = 1013,
    UM_GETVIEW = 1014,
    UM_TRACKSTARTED = 1015,
    UM_LISTCHANGED = 1016,
    UM_NOSEARCHDATA = 1017,
    UM_SEARCHCOUNTS = 1019,
    UM_SEARCHTEXT = 1020,
    UM_PANELMENU = 3239,
    UM_LISTCOLUMNS = 3240,
    UM_SHOWDOWNLOADS = 3241,
    UM_SHOWLIST = 3242,
    UM_DOWNLOADMENU = 3243,
    UM_BACKBUTTON = 3244,
    UM_ADDDEFAULTTRACK = 3245,
    UM_PLAYSELECTION = 3246,
};

// Set by the main window and the music library window when they are created.
extern MessageHandle MainWindowHandle;
extern MessageHandle MusicLibraryHandle;
