// The CLAP module's one exported symbol, for the plug-in its binding declares.

#include "velk/clap/entry.hpp"

#include "velk/clap/preset_discovery.hpp"
#include "velk/core/exported.hpp"

namespace {

// Built on the first call, not at load. C++ runs a function-local static's initializer once even
// when threads race. The registry keeps only a pointer to the declaration's clap config, so that
// config must outlive it.
velk::clap::Registry& registry() noexcept {
    static velk::clap::Registry instance{velk::exported::declaration().clap};
    return instance;
}

// Calls registry() first, so the presets always share the one registry that the plug-in factory
// uses.
velk::clap::PresetDiscovery& presets() noexcept {
    static velk::clap::PresetDiscovery instance{registry(), &velk::exported::make_plugin};
    return instance;
}

// There is one plug-in type per module, which matches factory_descriptor answering only index 0.
std::uint32_t factory_count(const clap_plugin_factory* /*factory*/) noexcept {
    return 1;
}

const clap_plugin_descriptor* factory_descriptor(const clap_plugin_factory* /*factory*/,
                                                 std::uint32_t index) noexcept {
    return velk::clap::factory_descriptor(registry(), index);
}

const clap_plugin* factory_create(const clap_plugin_factory* /*factory*/, const clap_host* host,
                                  const char* plugin_id) noexcept {
    return velk::clap::factory_create(registry(), host, plugin_id, &velk::exported::make_plugin);
}

// Has static storage because entry_get_factory hands its address to hosts, and that address must
// stay valid while the library is loaded.
const clap_plugin_factory FACTORY{
    .get_plugin_count = factory_count,
    .get_plugin_descriptor = factory_descriptor,
    .create_plugin = factory_create,
};

bool entry_init(const char* plugin_path) noexcept {
    return velk::clap::entry_init(registry(), plugin_path);
}

// The descriptor stays until the library is unloaded.
void entry_deinit() noexcept {}

const void* entry_get_factory(const char* factory_id) noexcept {
    return velk::clap::entry_get_factory(FACTORY, presets(), factory_id);
}

} // namespace

// extern "C" keeps the exported name clap_entry unmangled, and VELK_EXPORT gives it default
// visibility.
extern "C" VELK_EXPORT const clap_plugin_entry clap_entry = {
    .clap_version = CLAP_VERSION,
    .init = entry_init,
    .deinit = entry_deinit,
    .get_factory = entry_get_factory,
};
