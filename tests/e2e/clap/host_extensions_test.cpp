// The extensions beyond the base that hosts use for their own controls: the gain
// meter, remote-control pages and port configurations, through the built modules.

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "module_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using velk::test::AudioBuffer;
using velk::test::ClapInstance;
using velk::test::HALVEX_ID;
using velk::test::HostedInstance;

// Null when the instance does not offer the gain-adjustment metering extension.
const clap_plugin_gain_adjustment_metering* metering(const ClapInstance& instance) {
    return static_cast<const clap_plugin_gain_adjustment_metering*>(
        instance.extension(CLAP_EXT_GAIN_ADJUSTMENT_METERING));
}

TEST(ClapGainMetering, ReportsHalvexReductionAsNegativeDecibels) {
    HostedInstance h(velk::test::halvex_module(), HALVEX_ID);
    ASSERT_TRUE(h.instance);
    const auto* meter = metering(h.instance);
    ASSERT_NE(meter, nullptr);
    ASSERT_TRUE(h.instance.activate(48000.0, 512));
    // Before any block is processed the meter must read exactly 0, meaning no reduction.
    EXPECT_EQ(meter->get(h.instance.get()), 0.0) << "nothing processed";

    AudioBuffer in(2, 512, 0.5012f); // -6 dB, 12 dB over the default threshold
    AudioBuffer out(2, 512);
    // 94 blocks of 512 frames are 48128 frames, a little over one second at 48 kHz, enough for the
    // reduction to settle before it is read.
    for (int b = 0; b < 94; ++b)
        ASSERT_EQ(h.instance.process(&in, out), CLAP_PROCESS_CONTINUE);
    // A steady input held above threshold must show as a reduction of about 9 dB, reported as a
    // negative number.
    EXPECT_NEAR(meter->get(h.instance.get()), -9.0, 0.05);

    // Falls back with the input, and reads 0 again after a new activation.
    in.fill(0.0f);
    // Ten silent blocks, 5120 frames, are too few for a full return: the reading must have risen
    // from -9 but not yet reached 0.
    for (int b = 0; b < 10; ++b)
        h.instance.process(&in, out);
    const double releasing = meter->get(h.instance.get());
    EXPECT_GT(releasing, -9.0);
    EXPECT_LT(releasing, 0.0);
    // Deactivating and activating again must clear the meter back to 0, not carry the previous
    // reading over.
    h.instance.deactivate();
    ASSERT_TRUE(h.instance.activate(48000.0, 512));
    EXPECT_EQ(meter->get(h.instance.get()), 0.0);
}

TEST(ClapGainMetering, IsNotOfferedWithoutADeclaredMeter) {
    // The test module declares no gain meter, so the extension must not be offered at all.
    HostedInstance h(velk::test::test_module());
    ASSERT_TRUE(h.instance);
    EXPECT_EQ(metering(h.instance), nullptr);
}

// One remote-control page as the host sees it, with the unused slots left out of ids.
struct PageView {
    std::string section;
    std::string name;
    std::vector<clap_id> ids;
};

// Reads every page the extension reports and checks each one's id equals its index and that none
// is tied to a preset. It then checks that an index equal to the count, and a null page pointer,
// are both refused.
std::vector<PageView> pages(const ClapInstance& instance, const char* id) {
    const auto* ext = static_cast<const clap_plugin_remote_controls*>(instance.extension(id));
    EXPECT_NE(ext, nullptr) << id;
    std::vector<PageView> out;
    if (ext == nullptr)
        return out;
    const std::uint32_t count = ext->count(instance.get());
    for (std::uint32_t i = 0; i < count; ++i) {
        clap_remote_controls_page page{};
        EXPECT_TRUE(ext->get(instance.get(), i, &page));
        EXPECT_EQ(page.page_id, i);
        EXPECT_FALSE(page.is_for_preset);
        PageView view{page.section_name, page.page_name, {}};
        // Slots holding CLAP_INVALID_ID are empty, so only assigned parameters are kept, which
        // lets a page hold fewer than its slots.
        for (const clap_id pid : page.param_ids)
            if (pid != CLAP_INVALID_ID)
                view.ids.push_back(pid);
        out.push_back(view);
    }
    clap_remote_controls_page past{};
    EXPECT_FALSE(ext->get(instance.get(), count, &past));
    EXPECT_FALSE(ext->get(instance.get(), 0, nullptr));
    return out;
}

TEST(ClapRemoteControls, HalvexHasOneMainPageOfItsEightWritableParameters) {
    HostedInstance h(velk::test::halvex_module(), HALVEX_ID);
    ASSERT_TRUE(h.instance);
    // The current and the compatibility id must both be offered and describe the same single page.
    for (const char* id : {CLAP_EXT_REMOTE_CONTROLS, CLAP_EXT_REMOTE_CONTROLS_COMPAT}) {
        const std::vector<PageView> got = pages(h.instance, id);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].name, "Main");
        // The ids are table indices 0 to 7 times 128, so all eight fit one page.
        EXPECT_EQ(got[0].ids, (std::vector<clap_id>{0, 128, 256, 384, 512, 640, 768, 896}));
    }
}

// The test plug-in's writable parameters: gain and per-channel level in "Level",
// then four without a group; its meter never shows.
TEST(ClapRemoteControls, PagesFollowGroupsOnceOnePageIsNotEnough) {
    // Each case lists the pages expected for one channel count as strings, so section, name and
    // ids compare in one go.
    struct Case {
        std::uint32_t channels;
        std::vector<std::vector<std::string>> pages; // section, name, then the ids
    };
    // With 2 channels the seven writable ids fit one page named Main. At 4 channels there are
    // nine, more than a page's eight slots, so the pages split by group. At 8 channels the Level
    // group alone has nine ids, so its ninth spills onto a second page, Level 2, in the same
    // section.
    const std::vector<Case> cases{
        {2, {{"Main", "Main", "0", "128", "129", "256", "384", "512", "640"}}},
        {4,
         {{"Level", "Level", "0", "128", "129", "130", "131"},
          {"Other", "Other", "256", "384", "512", "640"}}},
        {8,
         {{"Level", "Level", "0", "128", "129", "130", "131", "132", "133", "134"},
          {"Level", "Level 2", "135"},
          {"Other", "Other", "256", "384", "512", "640"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        HostedInstance h(velk::test::test_module());
        // The channel count is set first because the per-channel level parameters, and so the
        // pages, depend on it.
        ASSERT_TRUE(h.instance.apply_channels(c.channels));
        const std::vector<PageView> got = pages(h.instance, CLAP_EXT_REMOTE_CONTROLS);
        ASSERT_EQ(got.size(), c.pages.size());
        // Built from the parameter infos so every id placed on a page can be checked to be
        // writable.
        std::set<clap_id> writable;
        for (const clap_param_info& info : h.instance.infos())
            if ((info.flags & CLAP_PARAM_IS_READONLY) == 0)
                writable.insert(info.id);
        for (std::size_t i = 0; i < got.size(); ++i) {
            std::vector<std::string> seen{got[i].section, got[i].name};
            for (const clap_id id : got[i].ids) {
                seen.push_back(std::to_string(id));
                EXPECT_TRUE(writable.count(id) == 1) << id;
            }
            EXPECT_EQ(seen, c.pages[i]);
        }
    }
}

// Returns a static empty record when the extension is missing, after recording the failure, so
// callers get a reference rather than null.
const clap_plugin_audio_ports_config& configs(const ClapInstance& instance) {
    const auto* ext = static_cast<const clap_plugin_audio_ports_config*>(
        instance.extension(CLAP_EXT_AUDIO_PORTS_CONFIG));
    EXPECT_NE(ext, nullptr);
    static const clap_plugin_audio_ports_config none{};
    return ext == nullptr ? none : *ext;
}

TEST(ClapPortsConfig, EachConfigurationActivatesAndProcessesAtItsChannelCount) {
    struct Expected {
        const char* name;
        std::uint32_t channels;
        const char* type;
    };
    // Only the mono and stereo configurations name a port type; the wider ones leave it null.
    const Expected expected[] = {{"Mono", 1, "mono"},
                                 {"Stereo", 2, "stereo"},
                                 {"4 channels", 4, nullptr},
                                 {"6 channels", 6, nullptr},
                                 {"8 channels", 8, nullptr}};
    HostedInstance h(velk::test::halvex_module(), HALVEX_ID);
    ASSERT_TRUE(h.instance);
    const clap_plugin_audio_ports_config& ext = configs(h.instance);
    // An index equal to the count, one past the last configuration, must be refused.
    ASSERT_EQ(ext.count(h.instance.get()), std::size(expected));
    clap_audio_ports_config past{};
    EXPECT_FALSE(ext.get(h.instance.get(), std::size(expected), &past));
    for (std::uint32_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        clap_audio_ports_config config{};
        ASSERT_TRUE(ext.get(h.instance.get(), i, &config));
        EXPECT_STREQ(config.name, e.name);
        EXPECT_EQ(config.input_port_count, 1u);
        EXPECT_EQ(config.output_port_count, 1u);
        EXPECT_TRUE(config.has_main_input && config.has_main_output);
        EXPECT_EQ(config.main_input_channel_count, e.channels);
        EXPECT_EQ(config.main_output_channel_count, e.channels);
        if (e.type == nullptr) {
            EXPECT_EQ(config.main_input_port_type, nullptr);
            EXPECT_EQ(config.main_output_port_type, nullptr);
        } else {
            EXPECT_STREQ(config.main_input_port_type, e.type);
            EXPECT_STREQ(config.main_output_port_type, e.type);
        }

        // Clears what the host recorded so the rescan check below sees only the requests caused by
        // this select.
        h.host.forget();
        ASSERT_TRUE(ext.select(h.instance.get(), config.id));
        // Selecting a configuration changes the parameter list, so the plug-in must ask for a full
        // rescan, exactly once.
        EXPECT_EQ(h.host.rescans(), std::vector<clap_param_rescan_flags>{CLAP_PARAM_RESCAN_ALL});
        clap_audio_port_info port{};
        ASSERT_TRUE(h.instance.ports().get(h.instance.get(), 0, true, &port));
        EXPECT_EQ(port.channel_count, e.channels);
        ASSERT_TRUE(h.instance.activate(48000.0, 256));
        // While active any selection must be refused, whatever its id.
        EXPECT_FALSE(ext.select(h.instance.get(), 2)) << "refused while active";
        AudioBuffer in(e.channels, 256, 0.25f);
        AudioBuffer out(e.channels, 256);
        EXPECT_EQ(h.instance.process(&in, out), CLAP_PROCESS_CONTINUE);
        // An output with one channel more than the selected configuration must make the whole
        // block fail.
        AudioBuffer wrong(e.channels + 1, 256);
        EXPECT_EQ(h.instance.process(&in, wrong), CLAP_PROCESS_ERROR);
        // Deactivating here lets the next configuration be selected on the following pass.
        h.instance.deactivate();
    }
    // The loop ends inactive, so these refusals come from the ids themselves and not from
    // activation.
    for (const clap_id unknown : {0u, 3u, 5u, 16u, CLAP_INVALID_ID})
        EXPECT_FALSE(ext.select(h.instance.get(), unknown)) << unknown;
}

} // namespace
