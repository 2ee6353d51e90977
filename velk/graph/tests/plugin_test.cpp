/*
 * Checks that a graph-backed plugin takes its parameters, channel bounds and capacity from a
 * compile-time declaration. It also checks that the plugin runs audio through the graph described
 * in the declaration's text. Declared<GAIN> is built from a constexpr declaration and is expected
 * to hand back that very object, while GraphPlugin is built directly from a declaration in the
 * death tests. There a description that does not check out against the parameters must stop
 * construction with a fixed message.
 */
#include <array>
#include <string_view>

#include "velk/core/declaration.hpp"
#include "velk/core/param.hpp"
#include "velk/core/plugin.hpp"
#include "velk/graph/plugin.hpp"

#include <gtest/gtest.h>

namespace {

// Both declarations here share these two parameters; "gain" sits at index 0 and "width", marked
// per channel, at index 1, which the first test reads back by position.
constexpr std::array<velk::ParamInfo, 2> PARAMS{{
    {.id = "gain", .name = "Gain", .unit = "dB", .min = -24.0f, .max = 24.0f},
    {.id = "width", .name = "Width", .min = 0.0f, .max = 1.0f, .per_channel = true},
}};

// The tests differ only in graph text and channel bounds; the capacity of 8 is what
// params().max_channels() later reports.
constexpr velk::Declaration gain_declaration(std::string_view graph,
                                             velk::ChannelBounds channels = {}) {
    return {.params = PARAMS, .graph = graph, .channels = channels, .capacity = 8};
}

constexpr velk::Declaration GAIN =
    gain_declaration(R"({"block":"gain","args":{"gain_db":"gain"}})", {.min = 2, .max = 6});

TEST(GraphPlugin, FollowsItsDeclaration) {
    velk::graph::Declared<GAIN> plugin;
    EXPECT_EQ(&plugin.declaration(), &GAIN);
    const velk::ParamSet params = plugin.params();
    ASSERT_EQ(params.len(), 2u);
    EXPECT_EQ(params.at(1).info().id, "width");
    EXPECT_EQ(params.max_channels(), 8u);
    const velk::ChannelBounds bounds = velk::channel_bounds(plugin.layout());
    EXPECT_EQ(bounds.min, 2u);
    EXPECT_EQ(bounds.max, 6u);
    // The first output's own channel range is expected to reach MAX_CHANNELS, unlike the
    // layout-wide bounds of 2 to 6 checked just above.
    EXPECT_EQ(velk::channel_bounds(plugin.layout().outputs[0].channels).max, velk::MAX_CHANNELS);
    EXPECT_FALSE(plugin.is_instrument());
}

TEST(GraphPlugin, ProcessesThroughItsGraph) {
    velk::graph::Declared<GAIN> plugin;
    // -20 dB is a factor of 0.1, so once the glide is over 1.0 becomes 0.1 and -0.5 becomes -0.05.
    plugin.params().at(0).set(-20.0f);
    plugin.prepare({.max_frames = 64, .sample_rate = 48000.0f, .channels = 2});
    std::array<float, 64> left{}, right{};
    left.fill(1.0f);
    right.fill(-0.5f);
    const std::array<std::span<float>, 2> runs{left, right};
    velk::ProcessContext context;
    context.sample_rate = 48000.0f;
    plugin.process(runs, context);
    // The gain glides over the first control period, then holds -20 dB exactly.
    EXPECT_NEAR(left.back(), 0.1f, 1e-6f);
    EXPECT_NEAR(right.back(), -0.05f, 1e-6f);
    EXPECT_EQ(plugin.latency_samples(), 0u);
    EXPECT_EQ(plugin.tail_samples(), 0u);
}

TEST(GraphPluginDeathTest, ABrokenDescriptionStopsConstruction) {
    // EMPTY names none of block, chain or parallel; UNKNOWN binds mix to 'wet', which is not among
    // the ids in PARAMS.
    static constexpr velk::Declaration EMPTY = gain_declaration("{}");
    static constexpr velk::Declaration UNKNOWN =
        gain_declaration(R"({"block":"gain","mix":"wet"})");
    // The leading ^ anchors the match, so the failure text must open with exactly this wording.
    EXPECT_DEATH(velk::graph::GraphPlugin{EMPTY},
                 "^the graph was checked against the parameters when it was "
                 "set: graph must have exactly one of block, chain or "
                 "parallel\n");
    EXPECT_DEATH(velk::graph::GraphPlugin{UNKNOWN},
                 "^the graph was checked against the parameters when it was set: graph mix: 'wet' "
                 "is not a parameter");
}

} // namespace
