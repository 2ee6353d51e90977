/*
 * Creates the plug-in from the CLAP module linked into this program and gives the fuzz targets
 * typed access to it. The module is adopted once per process; each `Halvex` then creates its own
 * instance for a given host, initialises it and fetches six extensions, checking every one of
 * them. `values` and `save` read the parameters and the saved state through those extensions.
 */
#include "clap_host.hpp"

#include <cmath>
#include <limits>

#include "check.hpp"

extern "C" const clap_plugin_entry clap_entry;

namespace velk::fuzz {
namespace {

template <typename T>
const T* extension(const clap_plugin* plugin, const char* id) {
    // Every extension the wrapper uses is required, so a plug-in without one fails this check
    // during construction.
    const auto* ext = static_cast<const T*>(plugin->get_extension(plugin, id));
    VELK_FUZZ_CHECK(ext != nullptr);
    return ext;
}

// The linked-in module, initialised once for the process.
const host::PluginFile& module() {
    // A function-local static, so the module is adopted once, on first use, and every later
    // instance shares it.
    static const std::unique_ptr<host::PluginFile> file = [] {
        Result<std::unique_ptr<host::PluginFile>> adopted =
            host::PluginFile::adopt(clap_entry, "halvex.clap");
        VELK_FUZZ_CHECK(adopted.ok());
        return std::move(*adopted);
    }();
    return *file;
}

const clap_plugin* create(const ClapHost& host) {
    const host::PluginFile& file = module();
    const clap_plugin* plugin =
        file.factory().create_plugin(&file.factory(), host.raw(), file.descriptor().id);
    // The `&&` keeps `init` from being called on a null plug-in.
    VELK_FUZZ_CHECK(plugin != nullptr && plugin->init(plugin));
    return plugin;
}

} // namespace

Halvex::Halvex(const ClapHost& host)
    : plugin_(create(host)),
      params_(extension<clap_plugin_params>(plugin_, CLAP_EXT_PARAMS)),
      state_(extension<clap_plugin_state>(plugin_, CLAP_EXT_STATE)),
      ports_(extension<clap_plugin_audio_ports>(plugin_, CLAP_EXT_AUDIO_PORTS)),
      configurable_(extension<clap_plugin_configurable_audio_ports>(
          plugin_, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS)),
      latency_(extension<clap_plugin_latency>(plugin_, CLAP_EXT_LATENCY)),
      tail_(extension<clap_plugin_tail>(plugin_, CLAP_EXT_TAIL)) {}

Halvex::~Halvex() {
    plugin_->destroy(plugin_);
}

std::uint32_t Halvex::latency() const noexcept {
    return latency_->get(plugin_);
}

std::uint32_t Halvex::tail() const noexcept {
    return tail_->get(plugin_);
}

std::vector<double> Halvex::values() const {
    std::vector<double> out;
    const std::uint32_t count = params_->count(plugin_);
    for (std::uint32_t i = 0; i < count; ++i) {
        clap_param_info info{};
        double value = std::numeric_limits<double>::quiet_NaN();
        // On a failed `get_info` the entry stays NaN and is still appended, so each position in
        // the result matches its parameter index.
        if (params_->get_info(plugin_, i, &info))
            params_->get_value(plugin_, info.id, &value);
        out.push_back(value);
    }
    return out;
}

std::vector<std::uint8_t> Halvex::save() const {
    host::OutStream out;
    // A failed save returns an empty vector, which cannot be told apart from a successful save
    // that wrote nothing.
    if (!state_->save(plugin_, out.raw()))
        return {};
    return out.bytes();
}

} // namespace velk::fuzz
