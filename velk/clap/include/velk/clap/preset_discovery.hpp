#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "abi.hpp"
#include "velk/clap/descriptor.hpp"
#include "velk/clap/entry.hpp"

namespace velk::clap {

/// The preset-discovery factory of one plug-in type, held by its export unit as a
/// static next to the `Registry`: one provider, whose one location is the plug-in
/// itself, lists the plug-in's factory presets, each with its name as the load key
/// that the preset-load extension takes. Every function may be called from any
/// thread, answers bad arguments with false or null, and lets no exception out.
class PresetDiscovery {
public:
    /// Reads the presets from a plug-in made with `make` when a provider is created.
    constexpr PresetDiscovery(Registry& registry, MakePlugin make) noexcept
        : record_{.raw = {.count = count, .get_descriptor = get_descriptor, .create = create},
                  .self = this},
          registry_(&registry),
          make_(make) {}
    PresetDiscovery(const PresetDiscovery&) = delete;
    PresetDiscovery& operator=(const PresetDiscovery&) = delete;

    /// The factory record handed to hosts.
    const clap_preset_discovery_factory& raw() const noexcept { return record_.raw; }

private:
    // The provider descriptor's strings and record.
    struct Owned {
        std::string id;
        std::string name;
        std::string vendor;
        clap_preset_discovery_provider_descriptor raw{};
    };

    static std::uint32_t count(const clap_preset_discovery_factory* factory) noexcept;
    static const clap_preset_discovery_provider_descriptor*
    get_descriptor(const clap_preset_discovery_factory* factory, std::uint32_t index) noexcept;
    static const clap_preset_discovery_provider*
    create(const clap_preset_discovery_factory* factory,
           const clap_preset_discovery_indexer* indexer, const char* provider_id) noexcept;
    static PresetDiscovery* from(const clap_preset_discovery_factory* factory) noexcept;
    // The provider descriptor, built on the first call; throws std::bad_alloc.
    const Owned& owned();

    // The record hosts get, followed by the way back to its owner.
    struct Record {
        clap_preset_discovery_factory raw;
        PresetDiscovery* self;
    };

    Record record_;
    Registry* registry_;
    MakePlugin make_;
    std::mutex build_;
    std::unique_ptr<Owned> owned_;
    std::atomic<const Owned*> built_{nullptr};
};

/// `clap_plugin_entry.get_factory` of a plug-in type with presets: `factory` for
/// "clap.plugin-factory", `presets` for the preset-discovery ids (current and
/// draft), null for a null or any other id.
const void* entry_get_factory(const clap_plugin_factory& factory, const PresetDiscovery& presets,
                              const char* factory_id) noexcept;

} // namespace velk::clap
