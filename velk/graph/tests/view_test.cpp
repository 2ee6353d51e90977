// The read-only view tools take of a compiled graph.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk/core/param.hpp"
#include "velk/graph/graph.hpp"

#include <gtest/gtest.h>

namespace {

using velk::graph::BoundValue;
using velk::graph::Follows;
using velk::graph::Graph;
using velk::graph::GraphView;
using velk::graph::NodeKind;
using velk::graph::NodeView;

// Compiles a JSON graph description against a five-parameter table, prepares it for 48 kHz stereo
// and checks the read-only view taken with a parameter set. The fixture builds the graph, prepares
// it and then takes the view, so every test sees the sample-rate-dependent values. Tests check the
// flat node list (order, depth, parent, children, latency), how each block argument, wrapping and
// modulator rate is bound, and which values were written rather than defaulted. Parameters are
// referred to by index into NAMES and TABLE, which share one order: threshold 0, speed 1, level 2,
// bypass 3, gr 4.
constexpr std::array<velk::ParamInfo, 5> TABLE{{
    {.id = "threshold", .min = -80.0f, .max = 0.0f, .default_value = -20.0f},
    {.id = "speed", .min = 0.0f, .max = 10.0f, .default_value = 1.0f},
    {.id = "level", .min = -24.0f, .max = 0.0f},
    {.id = "bypass", .kind = velk::Kind::Toggle},
    {.id = "gr", .max = 80.0f, .kind = velk::Kind::Meter},
}};
// Must list the same ids in the same order as TABLE, since bound values and meters report a
// parameter by its index here.
constexpr std::array<std::string_view, 5> NAMES{"threshold", "speed", "level", "bypass", "gr"};

// Every kind of node, wrapping and value source.
constexpr std::string_view DESCRIPTION = R"j({
    "modulators":[{"id":"lfo","shape":"triangle","rate":"speed * 2"}],
    "chain":[
        {"block":"dynamics",
         "args":{"mode":"expander","threshold_db":"threshold","ratio":4,"lookahead_ms":1.5},
         "meters":{"gain_reduction_db":"gr"},"bypass":"bypass","mix":0.5,"only":[1]},
        {"parallel":[
            {"node":{"block":"gain","args":{"gain_db":"lfo * 6"}},"gain_db":"level"},
            {"node":{"block":"dynamics","args":{"lookahead_ms":2}},"gain_db":-6},
            {"node":{"chain":[]}}
        ]}
    ]})j";

class View : public testing::Test {
protected:
    void SetUp() override {
        auto compiled = Graph::from_str(DESCRIPTION, NAMES);
        ASSERT_TRUE(compiled.ok()) << compiled.error();
        // The graph sits in an optional so it is only built once from_str has succeeded; the
        // failed assertion above returns before this point.
        graph.emplace(std::move(compiled).value());
        // Must run before view(): lookahead latencies in samples depend on this sample rate, for
        // example 1.5 ms at 48000 Hz gives 72 samples.
        graph->prepare({.max_frames = 256, .sample_rate = 48000.0f, .channels = 2});
        view = graph->view(params);
    }

    // Two channels, matching the channel count passed to prepare.
    velk::ParamSet params = velk::ParamSet::with_channels(TABLE, 2);
    std::optional<Graph> graph;
    GraphView view;
};

// Compares every field and tags each failure with the argument name, so a mismatch shows which
// binding differs.
void expect_bound(const BoundValue& got, const BoundValue& want) {
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.follows, want.follows) << got.name;
    EXPECT_EQ(got.text, want.text) << got.name;
    EXPECT_EQ(got.value, want.value) << got.name;
    EXPECT_EQ(got.param, want.param) << got.name;
    EXPECT_EQ(got.given, want.given) << got.name;
}

TEST_F(View, ListsNodesInDocumentOrderWithTheirPlaceAndLatency) {
    struct Case {
        NodeKind kind;
        std::size_t depth;
        std::optional<std::size_t> parent;
        std::vector<std::size_t> children;
        std::string_view block;
        std::uint32_t latency;
    };
    // Latency adds along a chain and takes the largest branch of a parallel: the branches give 0,
    // 96 (2 ms) and 0, so 96, and the root chain gives 72 + 96 = 168.
    const Case cases[] = {
        {NodeKind::Chain, 0, std::nullopt, {1, 2}, "", 72 + 96},
        {NodeKind::Block, 1, 0, {}, "dynamics", 72}, // 1.5 ms at 48 kHz
        {NodeKind::Parallel, 1, 0, {3, 4, 5}, "", 96},
        {NodeKind::Block, 2, 2, {}, "gain", 0},
        {NodeKind::Block, 2, 2, {}, "dynamics", 96},
        {NodeKind::Chain, 2, 2, {}, "", 0},
    };
    ASSERT_EQ(view.nodes.size(), std::size(cases));
    for (std::size_t i = 0; i < view.nodes.size(); ++i) {
        SCOPED_TRACE(i);
        const NodeView& n = view.nodes[i];
        EXPECT_EQ(n.kind, cases[i].kind);
        EXPECT_EQ(n.depth, cases[i].depth);
        EXPECT_EQ(n.parent, cases[i].parent);
        EXPECT_EQ(n.children, cases[i].children);
        EXPECT_EQ(n.block, cases[i].block);
        EXPECT_EQ(n.latency, cases[i].latency);
        // Only block nodes carry arguments; chains and parallels have none.
        EXPECT_EQ(n.args.empty(), n.kind != NodeKind::Block);
    }
    EXPECT_EQ(view.latency, 168u);
    EXPECT_EQ(view.latency, graph->latency_samples());
    EXPECT_EQ(view.tail, graph->tail_for(params));
    EXPECT_EQ(view.sample_rate, 48000.0f);
}

TEST_F(View, BlockArgumentsShowWhatTheyFollow) {
    const NodeView& dynamics = view.nodes[1];
    // Only seven of the thirteen rows are checked below; given is false for rows the description
    // leaves out, which keep their default text and value.
    ASSERT_EQ(dynamics.args.size(), 13u) << "one per row of the block's table";
    const BoundValue expected[] = {
        {"mode", Follows::Constant, "expander", 3.0f, 0, true},
        {"threshold_db", Follows::Parameter, "threshold", -18.0f, 0, true},
        {"ratio", Follows::Constant, "4", 4.0f, 0, true},
        {"knee_db", Follows::Constant, "6", 6.0f, 0, false},
        {"auto_makeup", Follows::Constant, "off", 0.0f, 0, false},
        {"detector", Follows::Constant, "peak", 0.0f, 0, false},
        {"lookahead_ms", Follows::Constant, "1.5", 1.5f, 0, true},
    };
    for (const BoundValue& want : expected) {
        SCOPED_TRACE(std::string(want.name));
        // Looks the argument up by name because its position in the list follows the block's
        // table, not the description.
        const BoundValue* got = nullptr;
        for (const BoundValue& arg : dynamics.args)
            if (arg.name == want.name)
                got = &arg;
        ASSERT_NE(got, nullptr);
        expect_bound(*got, want);
    }
    // Node 3 is the gain block in the first parallel branch, whose argument is an expression over
    // the modulator.
    expect_bound(view.nodes[3].args[0], {"gain_db", Follows::Expression, "lfo * 6", 0.0f, 0, true});

    ASSERT_EQ(dynamics.meters.size(), 1u);
    EXPECT_EQ(dynamics.meters[0].meter, "gain_reduction_db");
    // Index 4 is gr in NAMES.
    EXPECT_EQ(dynamics.meters[0].param, 4u);
    EXPECT_EQ(dynamics.meters[0].param_name, "gr");
}

TEST_F(View, WrappingsBranchGainsAndModulators) {
    const NodeView& dynamics = view.nodes[1];
    ASSERT_TRUE(dynamics.bypass && dynamics.mix && dynamics.only);
    // The bypass switch follows parameter 3, and mix is a plain constant.
    expect_bound(*dynamics.bypass, {"bypass", Follows::Parameter, "bypass", 0.0f, 3, true});
    expect_bound(*dynamics.mix, {"mix", Follows::Constant, "0.5", 0.5f, 0, true});
    EXPECT_EQ(*dynamics.only, std::vector<std::size_t>{1});
    // A branch gain only appears on nodes that sit directly inside a parallel.
    EXPECT_FALSE(dynamics.gain_db);

    ASSERT_TRUE(view.nodes[3].gain_db);
    expect_bound(*view.nodes[3].gain_db, {"gain_db", Follows::Parameter, "level", 0.0f, 2, true});
    ASSERT_TRUE(view.nodes[4].gain_db);
    expect_bound(*view.nodes[4].gain_db, {"gain_db", Follows::Constant, "-6", -6.0f, 0, true});
    // The third branch gives no gain_db, so it has no branch gain at all.
    EXPECT_FALSE(view.nodes[5].gain_db) << "a branch without a level";
    // Wrappings are set per node; the gain block has none of the first block's.
    EXPECT_FALSE(view.nodes[3].bypass || view.nodes[3].mix || view.nodes[3].only);

    // The modulator's rate is an expression over the speed parameter.
    ASSERT_EQ(view.modulators.size(), 1u);
    EXPECT_EQ(view.modulators[0].id, "lfo");
    EXPECT_EQ(view.modulators[0].shape, "triangle");
    expect_bound(view.modulators[0].rate,
                 {"rate", Follows::Expression, "speed * 2", 1.0f, 0, true});
}

} // namespace
