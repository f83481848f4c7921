/*
 * Gives the two message targets their single, default-constructed definition, shared process-wide.
 */
#include "client/app/uMessages.h"

MessageHandle MainWindowHandle;
MessageHandle MusicLibraryHandle;
