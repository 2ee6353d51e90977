// The extensions beyond the base through any declared plug-in's CLAP deliverable:
// factory presets found and loaded as a host's preset browser does, remote-control
// pages, port configurations, the gain meter, and sleep on silence.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clap/clap_module.hpp"
#include "declared.hpp"
#include "velk/test/clap_host.hpp"
#include "velk/test/host_features.hpp"

#include <gtest/gtest.h>

namespace {

using velk::suite::declared;
using velk::suite::host_id;
using velk::suite::module;
using velk::test::AudioBuffer;
using velk::test::ClapInstance;
using velk::test::EventList;
using velk::test::Indexer;
using velk::test::Listed;
using velk::test::PresetHost;
using velk::test::RecordingHost;

// Kept in a function-local static, so each `c_str()` passed to `create_plugin` stays valid for the
// whole run.
const std::string& plugin_id() {
    static const std::string id(declared().clap.id);
    return id;
}

/// One initialised instance of the declared plug-in on `host`.
std::unique_ptr<ClapInstance> create(const clap_host* host) {
    // An empty `ClapInstance` is returned when the factory is missing or refuses the id. Callers
    // test `*instance` before use.
    const clap_plugin_factory* factory = module().factory();
    auto instance = std::make_unique<ClapInstance>(
        factory == nullptr ? nullptr : factory->create_plugin(factory, host, plugin_id().c_str()));
    if (*instance)
        instance->init();
    return instance;
}

/// What a parameter holds after `preset` loads: its listed value, else its default.
float preset_value(const velk::Preset& preset, const velk::ParamInfo& info) {
    // Linear search by id. If a preset lists an id twice, the first value wins. An unlisted
    // parameter is expected at its default, so a load must also reset every parameter the preset
    // leaves out.
    for (const velk::PresetValue& v : preset.values)
        if (v.id == info.id)
            return v.value;
    return info.default_value;
}

// Preset values are constant data: each must name a writable parameter and lie in its
// range, or a host would load something other than what the declaration says.
TEST(DeclaredPresets, NameWritableParametersWithValuesInRange) {
    // Checks preset data against the declaration alone, without loading the plug-in.
    const auto table = declared().params;
    std::set<std::string_view> names;
    for (const velk::Preset& preset : declared().presets) {
        SCOPED_TRACE(preset.name);
        EXPECT_FALSE(preset.name.empty());
        // `insert(...).second` is false when the name was already seen, so it flags duplicates.
        EXPECT_TRUE(names.insert(preset.name).second) << "names are load keys: unique";
        for (const velk::PresetValue& v : preset.values) {
            const auto it = std::find_if(table.begin(), table.end(),
                                         [&](const velk::ParamInfo& p) { return p.id == v.id; });
            ASSERT_NE(it, table.end()) << v.id;
            EXPECT_NE(it->kind, velk::Kind::Meter) << v.id;
            // A value that `sanitise` changes lies outside the parameter's range or off its step,
            // so the host would load something else.
            EXPECT_EQ(it->sanitise(v.value), v.value) << v.id;
        }
    }
}

TEST(DeclaredClapPresets, DiscoveryListsEveryPresetAndPresetLoadAppliesIt) {
    const auto presets = declared().presets;
    Indexer indexer;
    // `discover` drives the module's preset discovery into the indexer. Exactly one location is
    // expected, of plug-in kind and named after the plug-in.
    const std::vector<Listed> listed = velk::test::discover(module(), indexer);
    ASSERT_EQ(indexer.locations.size(), 1u);
    EXPECT_EQ(indexer.locations[0].kind, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN);
    EXPECT_EQ(indexer.location_names[0], declared().clap.name);
    ASSERT_EQ(listed.size(), presets.size());
    for (std::size_t i = 0; i < presets.size(); ++i) {
        SCOPED_TRACE(presets[i].name);
        EXPECT_EQ(listed[i].name, presets[i].name);
        // The load key is the preset name itself, which is why the declaration test requires names
        // to be unique.
        EXPECT_EQ(listed[i].key, presets[i].name);
        EXPECT_EQ(listed[i].description, presets[i].description);
        EXPECT_EQ(listed[i].plugin_ids, std::vector<std::string>{"clap:" + plugin_id()});
        // Expected features are the plug-in's CLAP features followed by the preset's own tags, in
        // that order.
        std::vector<std::string> features(declared().clap.features.begin(),
                                          declared().clap.features.end());
        features.insert(features.end(), presets[i].tags.begin(), presets[i].tags.end());
        EXPECT_EQ(listed[i].features, features);
    }

    PresetHost host;
    const auto instance = create(host.raw());
    ASSERT_TRUE(*instance);
    // The preset-load extension must be reachable under both the current and compat ids, and both
    // must return the same pointer.
    const auto* load = velk::test::preset_load(*instance, CLAP_EXT_PRESET_LOAD);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(velk::test::preset_load(*instance, CLAP_EXT_PRESET_LOAD_COMPAT), load);
    const auto table = declared().params;
    // Every writable parameter away from what the preset will give it first.
    EventList away;
    for (std::size_t p = 0; p < table.size(); ++p)
        if (velk::suite::writable(table[p]))
            away.param(host_id(p), static_cast<double>(velk::suite::other_value(table[p])));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i].name);
        // Before each load, every writable parameter is set to `other_value`, which differs from
        // its default. A load that failed to reset a parameter its preset omits would therefore
        // leave `other_value` and fail the check below.
        instance->params().flush(instance->get(), away.raw(), nullptr);
        // Rescans and the loaded list are cleared so the checks see only this load's
        // notifications.
        host.recording().forget();
        host.loaded.clear();
        ASSERT_TRUE(load->from_location(instance->get(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN,
                                        nullptr, listed[i].key.c_str()));
        for (std::size_t p = 0; p < table.size(); ++p) {
            const float expected = velk::suite::writable(table[p])
                                       ? preset_value(presets[i], table[p])
                                       : table[p].default_value; // meters untouched
            EXPECT_EQ(static_cast<float>(instance->value(host_id(p))), expected) << table[p].id;
        }
        // Each load must trigger exactly one rescan, of values only.
        EXPECT_EQ(host.recording().rescans(),
                  std::vector<clap_param_rescan_flags>{CLAP_PARAM_RESCAN_VALUES});
        EXPECT_EQ(host.loaded, std::vector<std::string>{listed[i].key});
    }
    EXPECT_TRUE(host.errors.empty());
}

TEST(DeclaredClapPresets, AnUnknownKeyOrLocationChangesNothing) {
    const auto presets = declared().presets;
    if (presets.empty())
        GTEST_SKIP() << "no presets declared";
    // The cases are the first name lowercased, with a trailing space, empty, null, given a
    // location under plug-in kind, and under file kind. Each must fail, so matching is exact and
    // only the plug-in location with no path is accepted.
    std::string lowered(presets[0].name);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string first(presets[0].name);
    const std::string longer = first + " ";
    struct Case {
        std::uint32_t kind;
        const char* location;
        const char* key;
    };
    const Case cases[] = {
        {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, lowered.c_str()},
        {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, longer.c_str()},
        {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, ""},
        {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr},
        {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "/presets", first.c_str()},
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/presets/x", first.c_str()},
    };
    // The same cases run once with a host that offers preset-load and once with one that does not.
    for (const bool offer : {true, false}) {
        SCOPED_TRACE(offer ? "host offers preset-load" : "host offers no preset-load");
        PresetHost host;
        host.offer = offer;
        const auto instance = create(host.raw());
        ASSERT_TRUE(*instance);
        const auto* load = velk::test::preset_load(*instance, CLAP_EXT_PRESET_LOAD);
        ASSERT_NE(load, nullptr);
        // A snapshot of every value, to prove that no refused load changed anything.
        std::vector<double> before;
        for (std::size_t p = 0; p < declared().params.size(); ++p)
            before.push_back(instance->value(host_id(p)));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key == nullptr ? "(null)" : c.key);
            EXPECT_FALSE(load->from_location(instance->get(), c.kind, c.location, c.key));
        }
        for (std::size_t p = 0; p < before.size(); ++p)
            EXPECT_EQ(instance->value(host_id(p)), before[p]);
        EXPECT_TRUE(host.recording().rescans().empty());
        EXPECT_TRUE(host.loaded.empty());
        // With preset-load offered, each refused case is reported to the host once (six errors
        // here); with it withheld, none are.
        EXPECT_EQ(host.errors.size(), offer ? std::size(cases) : 0u);
    }
}

// Each writable parameter on exactly one page, under its group's section; nothing
// else on any page.
TEST(DeclaredClapRemoteControls, PagesNameEveryWritableParameterOnce) {
    RecordingHost host;
    const auto instance = create(host.raw());
    ASSERT_TRUE(*instance);
    // Both the current and the compat extension ids must answer with the same page layout rules.
    for (const char* id : {CLAP_EXT_REMOTE_CONTROLS, CLAP_EXT_REMOTE_CONTROLS_COMPAT}) {
        SCOPED_TRACE(id);
        const auto* ext = static_cast<const clap_plugin_remote_controls*>(instance->extension(id));
        ASSERT_NE(ext, nullptr);
        std::map<clap_id, std::string> writable; // id -> expected section
        std::size_t count = 0;
        for (const clap_param_info& info : instance->infos())
            if ((info.flags & CLAP_PARAM_IS_READONLY) == 0) {
                // `info.id / 128` inverts `host_id` to find the declaration entry; for example, id
                // 384 is index 3.
                const velk::ParamInfo& p = declared().params[info.id / 128];
                // Parameters without a group are expected under the section "Other".
                writable[info.id] = p.group.empty() ? "Other" : std::string(p.group);
                ++count;
            }
        const std::uint32_t pages = ext->count(instance->get());
        ASSERT_GE(pages, 1u);
        std::set<clap_id> seen;
        for (std::uint32_t i = 0; i < pages; ++i) {
            clap_remote_controls_page page{};
            ASSERT_TRUE(ext->get(instance->get(), i, &page));
            SCOPED_TRACE(page.page_name);
            for (const clap_id pid : page.param_ids) {
                // `CLAP_INVALID_ID` fills page slots that hold no parameter.
                if (pid == CLAP_INVALID_ID)
                    continue;
                ASSERT_EQ(writable.count(pid), 1u) << pid;
                EXPECT_TRUE(seen.insert(pid).second) << pid;
                // Sections are checked only when the writable parameters overflow one page's
                // `CLAP_REMOTE_CONTROLS_COUNT` slots. Otherwise the single page must be named
                // "Main".
                if (count > CLAP_REMOTE_CONTROLS_COUNT) {
                    EXPECT_EQ(page.section_name, writable[pid]);
                }
            }
            if (count <= CLAP_REMOTE_CONTROLS_COUNT) {
                EXPECT_STREQ(page.page_name, "Main");
            }
        }
        EXPECT_EQ(seen.size(), count);
        // One page exactly when every writable parameter fits on it.
        EXPECT_EQ(pages == 1, count <= CLAP_REMOTE_CONTROLS_COUNT);
        clap_remote_controls_page past{};
        // Index `pages` is one past the last page and must be refused.
        EXPECT_FALSE(ext->get(instance->get(), pages, &past));
    }
}

TEST(DeclaredClapPortsConfig, EachConfigurationActivatesAndProcessesAtItsChannelCount) {
    RecordingHost host;
    const auto instance = create(host.raw());
    ASSERT_TRUE(*instance);
    const auto* ext = static_cast<const clap_plugin_audio_ports_config*>(
        instance->extension(CLAP_EXT_AUDIO_PORTS_CONFIG));
    ASSERT_NE(ext, nullptr);
    std::vector<std::uint32_t> counts;
    // The candidate counts are filtered to the declared channel range, keeping their order. For
    // example, min 1 and max 2 gives configurations for 1 then 2.
    for (const std::uint32_t n : {1u, 2u, 4u, 6u, 8u})
        if (n >= declared().channels.min && n <= declared().channels.max)
            counts.push_back(n);
    ASSERT_EQ(ext->count(instance->get()), counts.size());
    for (std::uint32_t i = 0; i < counts.size(); ++i) {
        const std::uint32_t n = counts[i];
        SCOPED_TRACE(n);
        clap_audio_ports_config config{};
        ASSERT_TRUE(ext->get(instance->get(), i, &config));
        EXPECT_EQ(config.main_input_channel_count, n);
        EXPECT_EQ(config.main_output_channel_count, n);
        // Selection happens while inactive. The main output port must then report n channels.
        ASSERT_TRUE(ext->select(instance->get(), config.id));
        clap_audio_port_info port{};
        ASSERT_TRUE(instance->ports().get(instance->get(), 0, false, &port));
        EXPECT_EQ(port.channel_count, n);
        ASSERT_TRUE(instance->activate(48000.0, 256));
        // A second select of the same configuration must be refused once the instance is active.
        EXPECT_FALSE(ext->select(instance->get(), config.id)) << "refused while active";
        AudioBuffer in(n, 256, 0.25f);
        AudioBuffer out(n, 256);
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(instance->process(&in, out), CLAP_PROCESS_CONTINUE);
        for (std::uint32_t c = 0; c < n; ++c)
            for (const float x : out.channel(c))
                ASSERT_TRUE(std::isfinite(x));
        // Deactivating lets the next configuration be selected.
        instance->deactivate();
    }
}

// After two seconds of a steady 1 kHz tone, the meter extension reads the declared
// meter times its sign; at a level some distance from where the plug-in works, it
// turns the gain down.
TEST(DeclaredClapGainMeter, ReadsTheDeclaredMeterAfterSettledInput) {
    const std::optional<velk::GainMeter> declared_meter = declared().gain_meter;
    RecordingHost host;
    const auto instance = create(host.raw());
    ASSERT_TRUE(*instance);
    const auto* ext = static_cast<const clap_plugin_gain_adjustment_metering*>(
        instance->extension(CLAP_EXT_GAIN_ADJUSTMENT_METERING));
    // The extension must be offered exactly when the declaration names a gain meter.
    ASSERT_EQ(ext != nullptr, declared_meter.has_value());
    if (!declared_meter)
        return;
    const auto meter_id = host_id(declared_meter->param);
    double lowest = 0.0;
    for (const double level_db : {-6.0, -60.0}) {
        SCOPED_TRACE(level_db);
        ASSERT_TRUE(instance->activate(48000.0, 480));
        // Right after activation, before any block, the reading must be 0.
        EXPECT_EQ(ext->get(instance->get()), 0.0) << "nothing processed";
        AudioBuffer in(2, 480);
        AudioBuffer out(2, 480);
        // Converts dB to amplitude: -6 dB gives about 0.501 and -60 dB gives 0.001.
        const double amplitude = std::pow(10.0, level_db / 20.0);
        // 200 blocks of 480 frames at 48 kHz is 96000 frames, or two seconds. The phase uses the
        // absolute frame, so the tone is continuous across blocks.
        for (std::size_t b = 0; b < 200; ++b) {
            for (std::uint32_t c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < 480; ++i)
                    in.channel(c)[i] = static_cast<float>(
                        amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 *
                                             static_cast<double>(b * 480 + i) / 48000.0));
            ASSERT_EQ(instance->process(&in, out), CLAP_PROCESS_CONTINUE);
        }
        const double reading = ext->get(instance->get());
        const float meter = static_cast<float>(instance->value(meter_id));
        // The extension's reading must equal the meter parameter's value times the declared sign.
        EXPECT_EQ(reading, static_cast<double>(declared_meter->sign * meter) + 0.0);
        EXPECT_LE(reading, 0.0);
        lowest = std::min(lowest, reading);
        instance->deactivate();
        EXPECT_EQ(ext->get(instance->get()), 0.0) << "inactive";
    }
    // At least one of the two levels must pull the reading below -1.
    EXPECT_LT(lowest, -1.0);
}

// A host that honours sleep (skips the calls while the plug-in sleeps, wakes it on the
// first block of sound) hears, bit for bit, what a host that never lets it sleep
// hears: at the defaults, bypassed and at every preset, with silences of several
// lengths and blocks on and off the control period. At the defaults and bypassed the
// plug-in falls asleep within the longest silence; a preset with a long release may
// not (its gain comes back geometrically and rests only once it flushes to 0).
TEST(DeclaredClapSleep, HonouringSleepSoundsBitForBitLikeNeverSleeping) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string_view, float>> values; // by parameter id
        std::uint32_t block;
        std::uint32_t channels;
        bool sleeps = false; // must fall asleep
    };
    // Only these three fixed cases must fall asleep. Preset cases keep `sleeps` false.
    std::vector<Case> cases{{"defaults", {}, 512, 2, true},
                            {"defaults, mono, odd blocks", {}, 100, 1, true},
                            {"bypassed", {{"bypass", 1.0f}}, 64, 2, true}};
    const std::uint32_t blocks[] = {256, 100, 512};
    for (const velk::Preset& preset : declared().presets) {
        // Presets cycle through the block sizes by position. The first preset sees `cases.size()`
        // = 3, so 3 % 3 = 0 gives 256, the next 100, then 512.
        Case c{std::string(preset.name), {}, blocks[cases.size() % std::size(blocks)], 2};
        for (const velk::PresetValue& v : preset.values)
            c.values.emplace_back(v.id, v.value);
        cases.push_back(std::move(c));
    }
    std::size_t slept = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventList setup;
        // Values are written by parameter id, looked up through `param_index` and turned into host
        // ids.
        for (const auto& [id, value] : c.values)
            setup.param(host_id(velk::param_index(declared().params, id)),
                        static_cast<double>(value));
        const velk::test::Signal input = velk::test::bursts_and_silences(c.channels);
        velk::test::RenderPlan plan{.block = c.block, .setup = &setup};
        // The same input is rendered twice, once by a host that never lets the plug-in sleep and
        // once by one that honours sleep.
        const velk::test::Render never =
            velk::test::render(module(), plugin_id().c_str(), input, plan);
        plan.honours = true;
        const velk::test::Render honoured =
            velk::test::render(module(), plugin_id().c_str(), input, plan);
        if (c.sleeps) {
            EXPECT_GT(never.sleeps, 0u);
            EXPECT_GT(honoured.skipped, 0u);
        }
        slept += honoured.skipped > 0 ? 1 : 0;
        // `==` on the outputs requires bit-for-bit equality, so any difference in a single float
        // fails the case.
        EXPECT_TRUE(honoured.out == never.out);
    }
    // The three fixed cases already account for three, so more than three means at least one
    // preset also slept.
    EXPECT_GT(slept, 3u) << "some presets fall asleep too";
}

} // namespace
