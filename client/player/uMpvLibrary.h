#pragma once
// libmpv, opened when the first track is about to play rather than at program start: the
// library pulls in some two hundred others (codecs, filters, speech voices), which would
// otherwise be loaded, relocated and kept in memory by every start of the client, even one
// that never plays a note.
#include <mpv/client.h>

struct TMpvApi {
    decltype(&::mpv_client_api_version) client_api_version;
    decltype(&::mpv_create) create;
    decltype(&::mpv_initialize) initialize;
    decltype(&::mpv_terminate_destroy) terminate_destroy;
    decltype(&::mpv_set_option_string) set_option_string;
    decltype(&::mpv_set_wakeup_callback) set_wakeup_callback;
    decltype(&::mpv_observe_property) observe_property;
    decltype(&::mpv_wait_event) wait_event;
    decltype(&::mpv_command_async) command_async;
    // On the window's thread only the asynchronous forms: a synchronous call waits for
    // mpv's core, which can be busy for many seconds (opening a sound output that does not
    // answer). The loudness measure reads its result synchronously, on its own thread and
    // its own handle.
    decltype(&::mpv_get_property_async) get_property_async;
    decltype(&::mpv_command_node_async) command_node_async;
    decltype(&::mpv_get_property) get_property;
    decltype(&::mpv_set_property_async) set_property_async;
    decltype(&::mpv_free_node_contents) free_node_contents;
    decltype(&::mpv_free) free;
};

// The library's entry points, opened on the first call (thread-safe); nullptr when no
// usable libmpv is installed. Later calls answer at once.
const TMpvApi *MpvApi();
// Whether libmpv has been opened in this process (for checking that a start does not).
bool MpvApiLoaded();
