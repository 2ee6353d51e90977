// The preset-load extension: applies a factory preset, named by its load key, the
// way a state load applies values.

#include <string>

#include "extensions.hpp"
#include "wrapper.hpp"

namespace velk::clap {
namespace {

// Asks the host under the current extension id first, then under the compat id. The result is null
// when the host has neither, or has no `get_extension` at all.
const clap_host_preset_load* host_preset_load(const clap_host* host) noexcept {
    if (host->get_extension == nullptr)
        return nullptr;
    const void* ext = host->get_extension(host, CLAP_EXT_PRESET_LOAD);
    if (ext == nullptr)
        ext = host->get_extension(host, CLAP_EXT_PRESET_LOAD_COMPAT);
    return static_cast<const clap_host_preset_load*>(ext);
}

// Main thread.
bool from_location(const clap_plugin* plugin, std::uint32_t kind, const char* location,
                   const char* load_key) noexcept {
    Wrapper* w = Wrapper::from(plugin);
    if (w == nullptr)
        return false;
    // May be null; errors and completion then simply go unreported to the host.
    const clap_host_preset_load* host = host_preset_load(w->host);
    try {
        const Preset* preset = nullptr;
        std::string message;
        // The same rule the discovery provider keeps: only the plug-in kind with a null location
        // holds presets.
        if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || location != nullptr)
            message = "presets are only inside the plug-in, at no location";
        else if (load_key == nullptr ||
                 (preset = find_preset(w->plugin.presets(), load_key)) == nullptr)
            message = "unknown preset '" + std::string(load_key == nullptr ? "" : load_key) + "'";
        // Either failed check leaves `preset` null. The message is sent to the host's `on_error`
        // with error code 0.
        if (preset == nullptr) {
            if (host != nullptr && host->on_error != nullptr)
                host->on_error(w->host, kind, location, load_key, 0, message.c_str());
            return false;
        }
        // The values are applied first. The host is then told to rescan parameter values,
        // listeners are notified, and last the host's `loaded` is called.
        apply_preset(w->params, *preset);
        if (w->host_params != nullptr && w->host_params->rescan != nullptr)
            w->host_params->rescan(w->host, CLAP_PARAM_RESCAN_VALUES);
        w->params.notify();
        if (host != nullptr && host->loaded != nullptr)
            host->loaded(w->host, kind, location, load_key);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

const clap_plugin_preset_load PRESET_LOAD = {.from_location = from_location};

} // namespace velk::clap
