#include "client/player/uMpvLibrary.h"

#include <atomic>
#include <dlfcn.h>
#include <mutex>

namespace {

std::atomic<bool> g_loaded{false};

template <class F> bool resolve(void *lib, const char *name, F &slot)
{
    slot = reinterpret_cast<F>(::dlsym(lib, name));
    return slot != nullptr;
}

const TMpvApi *open()
{
    static TMpvApi api;
    void *lib = nullptr;
    // The current ABI first; the client API we use is the same in the older one.
    for (const char *name : {"libmpv.so.2", "libmpv.so.1", "libmpv.so"}) {
        lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (lib)
            break;
    }
    if (!lib)
        return nullptr;
    const bool all =
        resolve(lib, "mpv_client_api_version", api.client_api_version) &&
        resolve(lib, "mpv_create", api.create) && resolve(lib, "mpv_initialize", api.initialize) &&
        resolve(lib, "mpv_terminate_destroy", api.terminate_destroy) &&
        resolve(lib, "mpv_set_option_string", api.set_option_string) &&
        resolve(lib, "mpv_set_wakeup_callback", api.set_wakeup_callback) &&
        resolve(lib, "mpv_observe_property", api.observe_property) &&
        resolve(lib, "mpv_wait_event", api.wait_event) &&
        resolve(lib, "mpv_command_async", api.command_async) &&
        resolve(lib, "mpv_get_property_async", api.get_property_async) &&
        resolve(lib, "mpv_command_node_async", api.command_node_async) &&
        resolve(lib, "mpv_get_property", api.get_property) &&
        resolve(lib, "mpv_set_property_async", api.set_property_async) &&
        resolve(lib, "mpv_free_node_contents", api.free_node_contents) && resolve(lib, "mpv_free", api.free);
    // The major version is the ABI: an older one than we were built for is not used.
    if (!all || (api.client_api_version() >> 16) < (MPV_CLIENT_API_VERSION >> 16)) {
        ::dlclose(lib);
        return nullptr;
    }
    // Kept open for the rest of the run: mpv's threads may outlive any one engine.
    g_loaded = true;
    return &api;
}

} // namespace

const TMpvApi *MpvApi()
{
    static std::once_flag once;
    static const TMpvApi *api = nullptr;
    std::call_once(once, [] { api = open(); });
    return api;
}

bool MpvApiLoaded()
{
    return g_loaded;
}
