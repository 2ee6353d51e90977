#pragma once

// What a host needs to drive the extensions beyond the base: a host that offers
// preset-load, an indexer for preset discovery, and a render that honours sleep or not.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "velk/test/clap_host.hpp"

#include <gtest/gtest.h>

namespace velk::test {

/// A recording host that also offers the preset-load extension (while `offer`) and
/// records its calls.
class PresetHost {
public:
    PresetHost() {
        wrapped_.raw = *inner_.raw();
        wrapped_.owner = this;
        wrapped_.raw.get_extension = [](const clap_host* host, const char* id) -> const void* {
            const PresetHost* self = reinterpret_cast<const Wrapped*>(host)->owner;
            if (id != nullptr && self->offer && std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0)
                return &self->ext_;
            return self->inner_.raw()->get_extension(self->inner_.raw(), id);
        };
        ext_.on_error = [](const clap_host* host, std::uint32_t, const char*, const char* key,
                           std::int32_t, const char* msg) {
            reinterpret_cast<const Wrapped*>(host)->owner->errors.push_back(
                std::string(key == nullptr ? "(null)" : key) + ": " + msg);
        };
        ext_.loaded = [](const clap_host* host, std::uint32_t kind, const char* location,
                         const char* key) {
            EXPECT_EQ(kind, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN);
            EXPECT_EQ(location, nullptr);
            reinterpret_cast<const Wrapped*>(host)->owner->loaded.emplace_back(key);
        };
    }
    PresetHost(const PresetHost&) = delete;
    PresetHost& operator=(const PresetHost&) = delete;

    const clap_host* raw() const noexcept { return &wrapped_.raw; }
    RecordingHost& recording() noexcept { return inner_; }

    bool offer = true;
    std::vector<std::string> loaded;
    std::vector<std::string> errors;

private:
    struct Wrapped {
        clap_host raw;
        PresetHost* owner;
    };
    RecordingHost inner_;
    Wrapped wrapped_{};
    clap_host_preset_load ext_{};
};

/// One preset as a provider listed it.
struct Listed {
    std::string name = {};
    std::string key = {};
    std::string description = {};
    std::vector<std::string> plugin_ids = {};
    std::vector<std::string> features = {};
    std::uint32_t flags = 0;
};

/// An indexer and receiver that record what a provider declares and lists.
struct Indexer {
    std::vector<clap_preset_discovery_location> locations;
    std::vector<std::string> location_names;
    std::vector<Listed> presets;
    std::vector<std::string> errors;
    clap_preset_discovery_indexer raw{};
    clap_preset_discovery_metadata_receiver receiver{};

    Indexer() {
        raw.clap_version = CLAP_VERSION;
        raw.name = "test indexer";
        raw.indexer_data = this;
        raw.declare_location = [](const clap_preset_discovery_indexer* i,
                                  const clap_preset_discovery_location* location) {
            auto* self = static_cast<Indexer*>(i->indexer_data);
            self->locations.push_back(*location);
            self->location_names.emplace_back(location->name);
            return true;
        };
        receiver.receiver_data = this;
        receiver.on_error = [](const clap_preset_discovery_metadata_receiver* r, std::int32_t,
                               const char* msg) {
            self(r).errors.emplace_back(msg);
        };
        receiver.begin_preset = [](const clap_preset_discovery_metadata_receiver* r,
                                   const char* name, const char* key) {
            self(r).presets.push_back({.name = name, .key = key});
            return true;
        };
        receiver.add_plugin_id = [](const clap_preset_discovery_metadata_receiver* r,
                                    const clap_universal_plugin_id* id) {
            self(r).presets.back().plugin_ids.push_back(std::string(id->abi) + ":" + id->id);
        };
        receiver.set_flags = [](const clap_preset_discovery_metadata_receiver* r,
                                std::uint32_t flags) {
            self(r).presets.back().flags = flags;
        };
        receiver.set_description = [](const clap_preset_discovery_metadata_receiver* r,
                                      const char* text) {
            self(r).presets.back().description = text;
        };
        receiver.add_feature = [](const clap_preset_discovery_metadata_receiver* r,
                                  const char* feature) {
            self(r).presets.back().features.emplace_back(feature);
        };
    }
    Indexer(const Indexer&) = delete;
    Indexer& operator=(const Indexer&) = delete;

    static Indexer& self(const clap_preset_discovery_metadata_receiver* r) {
        return *static_cast<Indexer*>(r->receiver_data);
    }
};

/// The module's factory of `id` as a preset-discovery factory; null when it has none.
inline const clap_preset_discovery_factory* discovery(const ClapModule& module, const char* id) {
    const clap_plugin_entry* entry = module.entry();
    return entry == nullptr
               ? nullptr
               : static_cast<const clap_preset_discovery_factory*>(entry->get_factory(id));
}

/// Everything the module's one provider lists from its one location, into `indexer`.
inline std::vector<Listed> discover(const ClapModule& module, Indexer& indexer) {
    const clap_preset_discovery_factory* factory =
        discovery(module, CLAP_PRESET_DISCOVERY_FACTORY_ID);
    EXPECT_NE(factory, nullptr);
    if (factory == nullptr)
        return {};
    const clap_preset_discovery_provider_descriptor* d = factory->get_descriptor(factory, 0);
    EXPECT_NE(d, nullptr);
    if (d == nullptr)
        return {};
    const clap_preset_discovery_provider* provider = factory->create(factory, &indexer.raw, d->id);
    EXPECT_NE(provider, nullptr);
    if (provider == nullptr)
        return {};
    EXPECT_TRUE(provider->init(provider));
    EXPECT_TRUE(provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
                                       &indexer.receiver));
    provider->destroy(provider);
    return indexer.presets;
}

/// The instance's preset-load extension under `id`; null when not offered.
inline const clap_plugin_preset_load* preset_load(const ClapInstance& instance, const char* id) {
    return static_cast<const clap_plugin_preset_load*>(instance.extension(id));
}

/// Audio as channels of samples.
using Signal = std::vector<std::vector<float>>;

/// Bursts of noise between silences of several lengths: shorter than a block, longer
/// than a dynamics block takes to come to rest, and in between.
inline Signal bursts_and_silences(std::uint32_t channels) {
    constexpr std::array<std::pair<std::size_t, std::size_t>, 6> PARTS{
        {{3000, 5}, {1500, 700}, {2000, 60000}, {800, 9000}, {1000, 300000}, {600, 3000}}};
    Signal out(channels);
    std::mt19937 gen(17);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    for (const auto& [loud, quiet] : PARTS)
        for (auto& ch : out) {
            for (std::size_t i = 0; i < loud; ++i)
                ch.push_back(dist(gen));
            ch.insert(ch.end(), quiet, 0.0f);
        }
    return out;
}

/// What a render put out and how often the plug-in slept.
struct Render {
    Signal out;
    std::size_t sleeps = 0;  // blocks answered with CLAP_PROCESS_SLEEP
    std::size_t skipped = 0; // blocks the host did not hand over
};

/// How a render drives the plug-in.
struct RenderPlan {
    std::uint32_t block = 512;
    const EventList* setup = nullptr; ///< Events of the first block.
    /// A host that honours sleep skips blocks of silent input after a block answered
    /// with sleep, reading them as silence; any other block wakes the plug-in.
    bool honours = false;
    /// Events of the first block of sound after a silence, taken in turn.
    std::vector<const EventList*> on_waking = {};
};

/// Renders `input` through a new instance of plug-in `id` of `module` at 48 kHz,
/// checking every block's status and constant mask.
inline Render render(const ClapModule& module, const char* id, const Signal& input,
                     const RenderPlan& plan) {
    RecordingHost host;
    const clap_plugin_factory* factory = module.factory();
    ClapInstance instance(factory == nullptr ? nullptr
                                             : factory->create_plugin(factory, host.raw(), id));
    const auto channels = static_cast<std::uint32_t>(input.size());
    const std::uint32_t block = plan.block;
    Render r{.out = Signal(channels, std::vector<float>(input[0].size(), 0.0f))};
    EXPECT_TRUE(instance && instance.init() && instance.apply_channels(channels) &&
                instance.activate(48000.0, block));
    if (!instance)
        return r;
    AudioBuffer in(channels, block);
    AudioBuffer out(channels, block);
    const std::uint64_t all =
        channels >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << channels) - 1;
    bool sleeping = false;
    bool was_silent = false;
    std::size_t wakings = 0;
    for (std::size_t at = 0, b = 0; at < input[0].size(); at += block, ++b) {
        const std::size_t n = std::min<std::size_t>(block, input[0].size() - at);
        bool silent = true;
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::fill(in.channel(c).begin(), in.channel(c).end(), 0.0f);
            std::copy_n(input[c].begin() + static_cast<std::ptrdiff_t>(at), n,
                        in.channel(c).begin());
            silent = silent && std::all_of(in.channel(c).begin(), in.channel(c).end(),
                                           [](float x) { return x == 0.0f; });
        }
        const bool onset = was_silent && !silent;
        was_silent = silent;
        if (plan.honours && sleeping && silent) {
            ++r.skipped;
            continue;
        }
        const EventList* events = b == 0 ? plan.setup : nullptr;
        if (onset && !plan.on_waking.empty())
            events = plan.on_waking[wakings++ % plan.on_waking.size()];
        clap_audio_buffer inputs = in.raw();
        clap_audio_buffer outputs = out.raw();
        outputs.constant_mask = ~std::uint64_t{0}; // stale: the plug-in must set it
        const clap_process process{
            .steady_time = static_cast<std::int64_t>(at),
            .frames_count = block,
            .transport = nullptr,
            .audio_inputs = &inputs,
            .audio_outputs = &outputs,
            .audio_inputs_count = 1,
            .audio_outputs_count = 1,
            .in_events = events != nullptr ? events->raw() : nullptr,
            .out_events = nullptr,
        };
        const clap_process_status status = instance.get()->process(instance.get(), &process);
        EXPECT_TRUE(status == CLAP_PROCESS_CONTINUE || status == CLAP_PROCESS_SLEEP) << status;
        sleeping = status == CLAP_PROCESS_SLEEP;
        if (sleeping) {
            ++r.sleeps;
            EXPECT_TRUE(silent) << "slept on sound at frame " << at;
            EXPECT_EQ(outputs.constant_mask, all) << "silent output marked constant";
        } else if (!silent) {
            EXPECT_EQ(outputs.constant_mask, 0u);
        }
        for (std::uint32_t c = 0; c < channels; ++c)
            std::copy_n(out.channel(c).begin(), n,
                        r.out[c].begin() + static_cast<std::ptrdiff_t>(at));
    }
    return r;
}

} // namespace velk::test
