#include "uMessages.h"

MessageHandle MainWindowHandle;
MessageHandle MusicLibraryHandle;
