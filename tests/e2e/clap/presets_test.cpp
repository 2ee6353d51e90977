// Factory presets through halvex.clap as a host's preset browser finds and loads
// them: the preset-discovery factory and the preset-load extension.

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "module_fixture.hpp"
#include "velk/test/host_features.hpp"

#include <gtest/gtest.h>

namespace {

using velk::test::ClapInstance;
using velk::test::HALVEX_ID;
using velk::test::Indexer;
using velk::test::Listed;
using velk::test::preset_load;
using velk::test::PresetHost;

// Everything the one provider lists from its one location.
std::vector<Listed> discover(Indexer& indexer) {
    // Every test here shares this helper and the one statically loaded module. Tests below compare
    // its entries by index, so they depend on the order it returns.
    return velk::test::discover(velk::test::halvex_module(), indexer);
}

const clap_preset_discovery_factory* discovery(const char* id) {
    return velk::test::discovery(velk::test::halvex_module(), id);
}

// The factory surface is checked first, then a full discovery, then a file location that must
// yield nothing.
TEST(ClapPresetDiscovery, OneProviderListsHalvexPresetsFromInsideThePlugin) {
    const clap_preset_discovery_factory* factory = discovery(CLAP_PRESET_DISCOVERY_FACTORY_ID);
    ASSERT_NE(factory, nullptr);
    // The stable id and the compatibility id must both return the very same factory object, so a
    // host using either one sees a single provider.
    EXPECT_EQ(discovery(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT), factory);
    EXPECT_EQ(factory->count(factory), 1u);
    // Index 1 is one past the only provider, so the factory must answer with null.
    EXPECT_EQ(factory->get_descriptor(factory, 1), nullptr);
    const clap_preset_discovery_provider_descriptor* d = factory->get_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->vendor, "Orvane Labs");
    Indexer unused;
    // Creation is keyed by the provider's id, not the plug-in's id, so passing the plug-in id must
    // fail.
    EXPECT_EQ(factory->create(factory, &unused.raw, HALVEX_ID), nullptr);
    // A null indexer must be refused even when the provider id is valid.
    EXPECT_EQ(factory->create(factory, nullptr, d->id), nullptr);

    Indexer indexer;
    const std::vector<Listed> listed = discover(indexer);
    // Exactly one location is declared: inside the plug-in, with a null path, flagged as factory
    // content and named after the plug-in.
    ASSERT_EQ(indexer.locations.size(), 1u);
    EXPECT_EQ(indexer.locations[0].kind, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN);
    EXPECT_EQ(indexer.locations[0].location, nullptr);
    EXPECT_EQ(indexer.locations[0].flags, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    EXPECT_EQ(indexer.location_names[0], "Halvex");

    // This is the expected listing order. Each key equals its display name, and the load tests
    // later pass that key to from_location.
    const std::array<std::string, 6> names{"Gentle Glue",    "Vocal Leveller", "Drum Punch",
                                           "Parallel Crush", "Bass Control",   "Peak Catcher"};
    ASSERT_EQ(listed.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(listed[i].name, names[i]);
        EXPECT_EQ(listed[i].key, names[i]);
        EXPECT_FALSE(listed[i].description.empty());
        // Each preset is tied to one plug-in id, written in its prefixed form.
        EXPECT_EQ(listed[i].plugin_ids, std::vector<std::string>{"clap:orvane-labs.halvex"});
        EXPECT_EQ(listed[i].flags, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
        // There are at least two features per preset, and the first one is the plug-in category.
        ASSERT_GE(listed[i].features.size(), 2u);
        EXPECT_EQ(listed[i].features[0], "audio-effect");
    }

    // Presets live in the plug-in only: a file location has none.
    Indexer elsewhere;
    // A fresh indexer keeps the location declared during discovery apart from this query's
    // results.
    const clap_preset_discovery_provider* provider =
        factory->create(factory, &elsewhere.raw, d->id);
    ASSERT_NE(provider, nullptr);
    // Asking for metadata at a file path must fail, list no preset and report exactly one error
    // through the indexer.
    EXPECT_FALSE(provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp",
                                        &elsewhere.receiver));
    EXPECT_TRUE(elsewhere.presets.empty());
    EXPECT_EQ(elsewhere.errors.size(), 1u);
    // The caller owns the provider and releases it through its own destroy.
    provider->destroy(provider);
}

// Builds an instance against a PresetHost rather than the RecordingHost of HostedInstance, so
// loads and errors land in host.loaded and host.errors. It calls init only when a plug-in was
// created.
struct Hosted {
    explicit Hosted(PresetHost& host) {
        const clap_plugin_factory* factory = velk::test::halvex_module().factory();
        instance = std::make_unique<ClapInstance>(
            factory == nullptr ? nullptr : factory->create_plugin(factory, host.raw(), HALVEX_ID));
        if (*instance)
            instance->init();
    }
    std::unique_ptr<ClapInstance> instance;
};

// Parameter ids are spaced 128 apart, so index i reads id i*128. For example, index 7 reads 896
// (bypass) and index 8 reads 1024 (the meter).
std::array<double, 9> values(const ClapInstance& instance) {
    std::array<double, 9> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = instance.value(static_cast<clap_id>(i * 128));
    return out;
}

TEST(ClapPresetLoad, EveryDiscoveredPresetLoadsItsValues) {
    // threshold, ratio, knee, attack, release, makeup, mix, bypass, as in the table.
    const std::array<std::array<double, 8>, 6> expected{{
        {-20, 2, 12, 30, 200, 2, 1, 0},
        {-24, 3, 9, 5, 120, 4, 1, 0},
        {-18, 4, 6, 20, 80, 3, 1, 0},
        {-40, 10, 3, 1, 60, 12, 0.35, 0},
        {-22, 5, 6, 15, 150, 3, 1, 0},
        {-6, 20, 0, 0.1, 50, 0, 1, 0},
    }};
    // Keys come from discovery, so loads use exactly what a host's browser would pass.
    Indexer indexer;
    const std::vector<Listed> listed = discover(indexer);
    ASSERT_EQ(listed.size(), expected.size());

    PresetHost host;
    Hosted h(host);
    ASSERT_TRUE(*h.instance);
    const ClapInstance& instance = *h.instance;
    // Both extension ids must resolve to the same interface pointer.
    ASSERT_EQ(preset_load(instance, CLAP_EXT_PRESET_LOAD_COMPAT),
              preset_load(instance, CLAP_EXT_PRESET_LOAD));
    const clap_plugin_preset_load* load = preset_load(instance, CLAP_EXT_PRESET_LOAD);
    ASSERT_NE(load, nullptr);
    // Bypass on and a meter reading before each load: the preset turns bypass off
    // and leaves the meter alone.
    velk::test::EventList bypass;
    // Id 7*128 is bypass. Setting it to 1 before each load lets the test see the preset switch it
    // off.
    bypass.param(7 * 128, 1.0);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i].name);
        // Apply bypass outside processing, then clear the recorded rescans and loaded keys so the
        // checks below see only this load.
        instance.params().flush(instance.get(), bypass.raw(), nullptr);
        host.recording().forget();
        host.loaded.clear();
        // Presets inside the plug-in use a null location, and the key is the listed key.
        ASSERT_TRUE(load->from_location(instance.get(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN,
                                        nullptr, listed[i].key.c_str()));
        const std::array<double, 9> got = values(instance);
        // Values are narrowed to float before comparing, so values that differ only beyond single
        // precision, such as 0.35 or 0.1, still match.
        for (std::size_t p = 0; p < expected[i].size(); ++p)
            EXPECT_FLOAT_EQ(static_cast<float>(got[p]), static_cast<float>(expected[i][p]))
                << "parameter " << p;
        EXPECT_EQ(got[8], 0.0) << "meter";
        // A successful load must ask the host for exactly one value rescan and report its key
        // once.
        EXPECT_EQ(host.recording().rescans(),
                  std::vector<clap_param_rescan_flags>{CLAP_PARAM_RESCAN_VALUES});
        EXPECT_EQ(host.loaded, std::vector<std::string>{listed[i].key});
    }
    EXPECT_TRUE(host.errors.empty());
}

TEST(ClapPresetLoad, RefusesUnknownKeysAndLocationsAndChangesNothing) {
    struct Case {
        std::uint32_t kind;
        const char* location;
        const char* key;
    };
    // The refused inputs are a key differing only in case, an empty key, a null key, a plug-in
    // location carrying a path, a file location, and the unused kind 7.
    const Case cases[] = {
        {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Gentle glue"},
        {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, ""},
        {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr},
        {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "/presets", "Gentle Glue"},
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/presets/Gentle Glue", "Gentle Glue"},
        {7, nullptr, "Gentle Glue"},
    };
    // With offer false, the host's error list must stay empty. With offer true, each refused load
    // adds exactly one error.
    for (const bool offer : {true, false}) {
        PresetHost host;
        host.offer = offer;
        Hosted h(host);
        ASSERT_TRUE(*h.instance);
        const auto* load = preset_load(*h.instance, CLAP_EXT_PRESET_LOAD);
        ASSERT_NE(load, nullptr);
        const std::array<double, 9> before = values(*h.instance);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key == nullptr ? "(null)" : c.key);
            EXPECT_FALSE(load->from_location(h.instance->get(), c.kind, c.location, c.key));
        }
        // Refusals leave every parameter and the meter untouched, request no rescan and report
        // nothing loaded.
        EXPECT_EQ(values(*h.instance), before);
        EXPECT_TRUE(host.recording().rescans().empty());
        EXPECT_TRUE(host.loaded.empty());
        EXPECT_EQ(host.errors.size(), offer ? std::size(cases) : 0u);
    }
}

// The test plug-in declares no presets, so neither extension id may return an interface.
TEST(ClapPresetLoad, IsNotOfferedByAPluginWithoutPresets) {
    velk::test::HostedInstance h(velk::test::test_module());
    ASSERT_TRUE(h.instance);
    EXPECT_EQ(preset_load(h.instance, CLAP_EXT_PRESET_LOAD), nullptr);
    EXPECT_EQ(preset_load(h.instance, CLAP_EXT_PRESET_LOAD_COMPAT), nullptr);
}

} // namespace
