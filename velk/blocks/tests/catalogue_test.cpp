/*
 * Checks the block catalogue as a whole: exact lookup by name, which blocks are listed and in what
 * order, full argument tables for three blocks, rules every argument table must keep, and how
 * every catalogued block behaves once built. Each runtime test walks blocks::catalogue(), builds a
 * block through the entry's make() and drives it as configure, prepare, then control once per
 * period followed by process on frames. Processing runs inside velk::test::NoAllocScope, and its
 * count is only checked when velk::test::counting_allocations() reports that counting is active.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "block_runner.hpp"
#include "velk/blocks/block.hpp"
#include "velk/blocks/delay.hpp"
#include "velk/blocks/dynamics.hpp"
#include "velk/blocks/frame.hpp"
#include "velk/blocks/gain.hpp"
#include "velk/blocks/stereo.hpp"
#include "velk/test/alloc.hpp"

#include <gtest/gtest.h>

namespace {

namespace blocks = velk::blocks;
using blocks::ArgInfo;
using blocks::BlockInfo;

// Every name the catalogue may list, in the order it must list them; the catalogue may leave names
// out, but it may not add, repeat or reorder them.
constexpr std::array<std::string_view, 9> ORDER = {
    "gain", "filter", "onepole", "shaper", "dynamics", "delay", "tremolo", "stereo", "harmonic_eq"};

// One value per argument in table order, the same shape that configure, control and tail take.
std::vector<float> defaults(const BlockInfo& info) {
    std::vector<float> values;
    for (const ArgInfo& arg : info.args)
        values.push_back(arg.default_value);
    return values;
}

// Lookup must compare exactly: another case, part of a name, added spaces and the empty string all
// give null. Each listed entry must be found again as the same pointer.
TEST(Catalogue, FindMatchesNamesExactly) {
    EXPECT_EQ(blocks::find("dynamics"), &blocks::dynamics::INFO);
    for (const std::string_view name : {"Dynamics", "dynamic", "dynamics ", " dynamics", ""})
        EXPECT_EQ(blocks::find(name), nullptr) << "'" << name << "'";
    for (const BlockInfo* info : blocks::catalogue())
        EXPECT_EQ(blocks::find(info->name), info) << info->name;
}

// The order check alone would pass on an empty catalogue, so these three names must also be
// present.
TEST(Catalogue, ListsKnownBlocksOnceInCatalogueOrder) {
    for (const std::string_view name : {"gain", "dynamics", "stereo"})
        EXPECT_NE(blocks::find(name), nullptr) << name;
    // Each search starts just past the previous match, which makes the catalogue a subsequence of
    // ORDER. For example, gain, stereo, dynamics fails: after stereo the search starts at
    // harmonic_eq and never finds dynamics.
    auto next = ORDER.begin();
    for (const BlockInfo* info : blocks::catalogue()) {
        const auto it = std::find(next, ORDER.end(), info->name);
        ASSERT_NE(it, ORDER.end()) << "'" << info->name << "' is unknown, repeated or out of order";
        next = it + 1;
    }
}

// Compares the whole table of three blocks field by field against literal rows, together with
// their meter names.
TEST(Catalogue, GainDynamicsAndStereoEntries) {
    // Mirrors the ArgInfo fields under test. `fixed` defaults to false, so only the lookahead row
    // sets it.
    struct Arg {
        std::string_view name;
        std::string_view unit;
        std::vector<std::string_view> choices;
        float min;
        float max;
        float default_value;
        bool fixed = false;
    };
    struct Entry {
        const BlockInfo* info;
        std::string_view name;
        std::vector<Arg> args;
        std::vector<std::string_view> meters;
    };
    const Entry entries[] = {
        {&blocks::gain::INFO,
         "gain",
         {{"gain_db", "dB", {}, -96, 48, 0},
          {"pan", "", {}, -1, 1, 0},
          {"invert", "", {"off", "on"}, 0, 1, 0}},
         {}},
        {&blocks::dynamics::INFO,
         "dynamics",
         {{"mode", "", {"compressor", "limiter", "gate", "expander"}, 0, 3, 0},
          {"threshold_db", "dB", {}, -80, 0, -18},
          {"ratio", "", {}, 1, 100, 4},
          {"knee_db", "dB", {}, 0, 24, 6},
          {"attack_ms", "ms", {}, 0.01f, 200, 10},
          {"release_ms", "ms", {}, 1, 2000, 120},
          {"makeup_db", "dB", {}, -24, 36, 0},
          {"auto_makeup", "", {"off", "on"}, 0, 1, 0},
          {"detector", "", {"peak", "rms"}, 0, 1, 0},
          {"sidechain_hpf_hz", "Hz", {}, 10, 1000, 10},
          {"link", "", {}, 0, 1, 1},
          {"lookahead_ms", "ms", {}, 0, 10, 0, true},
          {"range_db", "dB", {}, 0, 80, 80}},
         {"gain_reduction_db"}},
        {&blocks::stereo::INFO,
         "stereo",
         {{"mode", "", {"width", "encode", "decode", "mono", "swap"}, 0, 4, 0},
          {"width", "", {}, 0, 2, 1},
          {"mid_db", "dB", {}, -24, 24, 0},
          {"side_db", "dB", {}, -24, 24, 0}},
         {}},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.info->name, e.name);
        // Both sides become vectors of string_view, so EXPECT_EQ compares meter names element by
        // element.
        EXPECT_EQ(std::vector<std::string_view>(e.info->meters.begin(), e.info->meters.end()),
                  e.meters);
        // ASSERT rather than EXPECT, so the indexed loop below never reads past the shorter table.
        ASSERT_EQ(e.info->args.size(), e.args.size());
        for (std::size_t i = 0; i < e.args.size(); ++i) {
            const ArgInfo& got = e.info->args[i];
            const Arg& want = e.args[i];
            SCOPED_TRACE(want.name);
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.unit, want.unit);
            EXPECT_EQ(std::vector<std::string_view>(got.choices.begin(), got.choices.end()),
                      want.choices);
            EXPECT_EQ(got.min, want.min);
            EXPECT_EQ(got.max, want.max);
            EXPECT_EQ(got.default_value, want.default_value);
            EXPECT_EQ(got.fixed, want.fixed);
        }
    }
}

// Named indices must name every row of their table, each its own.
constexpr std::array<ArgInfo, 2> TWO_ROWS{
    {{.name = "a", .unit = "", .doc = ""}, {.name = "b", .unit = "", .doc = ""}}};
// Evaluated at compile time; each failing case below carries the reason names_match must reject
// it.
static_assert(blocks::names_match(TWO_ROWS, {{0, "a"}, {1, "b"}}));
static_assert(!blocks::names_match(TWO_ROWS, {{1, "a"}, {0, "b"}}), "swapped");
static_assert(!blocks::names_match(TWO_ROWS, {{0, "a"}}), "a row left out");
static_assert(!blocks::names_match(TWO_ROWS, {{0, "a"}, {2, "b"}}), "past the table");
static_assert(!blocks::names_match(TWO_ROWS, {{0, "a"}, {1, "B"}}), "names compare exactly");

// Rules for every entry: a doc string, a factory, unique named arguments with docs, finite bounds
// with min below max, and a default inside them.
TEST(Catalogue, ArgumentTablesAreConsistent) {
    for (const BlockInfo* info : blocks::catalogue()) {
        SCOPED_TRACE(info->name);
        EXPECT_FALSE(info->doc.empty());
        EXPECT_NE(info->make, nullptr);
        std::set<std::string_view> names;
        for (const ArgInfo& arg : info->args) {
            SCOPED_TRACE(arg.name);
            EXPECT_TRUE(names.insert(arg.name).second) << "repeated argument";
            EXPECT_FALSE(arg.doc.empty());
            EXPECT_TRUE(std::isfinite(arg.min) && std::isfinite(arg.max));
            EXPECT_LT(arg.min, arg.max);
            EXPECT_GE(arg.default_value, arg.min);
            EXPECT_LE(arg.default_value, arg.max);
            // An argument with choices is an index into them. For example, the four modes of
            // dynamics need min 0, max 3 and a whole-number default.
            if (!arg.choices.empty()) {
                EXPECT_EQ(arg.min, 0.0f);
                EXPECT_EQ(static_cast<float>(arg.choices.size()), arg.max + 1.0f);
                EXPECT_EQ(arg.default_value, std::round(arg.default_value));
            }
            // Only the delay line's size and the lookahead are fixed at build time.
            if (arg.fixed) {
                // Joins block and argument as "block.arg" so it can be compared with the two
                // arguments allowed to be fixed.
                const std::string key = std::string(info->name) + "." + std::string(arg.name);
                EXPECT_TRUE(key == "delay.max_ms" || key == "dynamics.lookahead_ms") << key;
            }
        }
        for (const std::string_view meter : info->meters)
            EXPECT_FALSE(meter.empty());
    }
}

// A freshly made block must report zero latency and zero on every meter, and tail must answer
// before prepare has run.
TEST(Catalogue, NewBlocksReportNothingBeforePrepare) {
    for (const BlockInfo* info : blocks::catalogue()) {
        SCOPED_TRACE(info->name);
        const std::unique_ptr<blocks::Block> block = info->make();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->latency(), 0u);
        // Probes two indices past the last meter as well; for gain, which has no meters, that
        // means indices 0 and 1.
        for (std::size_t m = 0; m <= info->meters.size() + 1; ++m)
            EXPECT_EQ(block->meter(m), 0.0f) << "meter " << m;
        // Answers before prepare, whatever the value.
        const std::vector<float> values = defaults(*info);
        (void)block->tail(values, 48000.0f);

        // After prepare, the first index past the meters and a far one (1000) must still read
        // zero.
        block->configure(values);
        block->prepare(48000.0f, 2);
        EXPECT_EQ(block->meter(info->meters.size()), 0.0f);
        EXPECT_EQ(block->meter(1000), 0.0f);
    }
}

// Argument sets to cycle through while processing: defaults, minimums, maximums and
// the middle of each range (choices rounded). Fixed arguments keep `configured`.
std::vector<std::vector<float>> value_sets(const BlockInfo& info,
                                           const std::vector<float>& configured) {
    // Set 0 holds the defaults, set 1 the minimums, set 2 the maximums and set 3 the middles. For
    // example, the dynamics mode range 0..3 gives 1.5, rounded to choice 2, while ratio 1..100
    // gives an unrounded 50.5.
    std::vector<std::vector<float>> sets(4);
    for (std::size_t i = 0; i < info.args.size(); ++i) {
        const ArgInfo& arg = info.args[i];
        float middle = (arg.min + arg.max) * 0.5f;
        if (!arg.choices.empty())
            middle = std::round(middle);
        const std::array<float, 4> v = {arg.default_value, arg.min, arg.max, middle};
        for (std::size_t s = 0; s < 4; ++s)
            sets[s].push_back(arg.fixed ? configured[i] : v[s]);
    }
    return sets;
}

// For each block, channel count (1, 2, 8) and configuration (defaults, minimums, maximums), runs
// 200 periods of 32 samples. Every output sample and meter must stay finite and nothing may be
// allocated.
TEST(Catalogue, ProcessingAllocatesNothingAndStaysFinite) {
    constexpr std::size_t periods = 200;
    // Each control period cut into frames differently.
    const std::vector<std::vector<std::size_t>> cuts = {{32}, {10, 10, 12}, {1, 31}, {7, 25}};
    for (const BlockInfo* info : blocks::catalogue()) {
        for (const std::size_t channels : {1u, 2u, 8u}) {
            // Both vectors are built from the defaults, so their fixed arguments keep the default
            // values.
            const std::vector<float> mins = value_sets(*info, defaults(*info))[1];
            const std::vector<float> maxs = value_sets(*info, defaults(*info))[2];
            for (const std::vector<float>& configured : {defaults(*info), mins, maxs}) {
                SCOPED_TRACE(std::string(info->name) + ", " + std::to_string(channels) +
                             " channels");
                const std::vector<std::vector<float>> sets = value_sets(*info, configured);
                // A 0.5-amplitude sine with a 0.4 spike every 97 samples, one row long enough for
                // all 6400 samples.
                std::vector<float> input(periods * 32);
                for (std::size_t n = 0; n < input.size(); ++n)
                    input[n] = 0.5f * std::sin(0.05f * static_cast<float>(n)) +
                               (n % 97 == 0 ? 0.4f : 0.0f);

                const std::unique_ptr<blocks::Block> block = info->make();
                block->configure(configured);
                block->prepare(48000.0f, channels);
                blocks::Frame frame(channels);
                bool finite = true;
                std::size_t allocations = 0;
                {
                    velk::test::NoAllocScope scope;
                    std::size_t n = 0;
                    for (std::size_t p = 0; p < periods; ++p) {
                        // Sets and cuts both have four entries, so period p always pairs set p % 4
                        // with cut p % 4.
                        const std::vector<float>& values = sets[p % sets.size()];
                        block->control(values);
                        // The offset of each frame inside its 32-sample period, which is passed to
                        // process.
                        std::size_t phase = 0;
                        for (const std::size_t len : cuts[p % cuts.size()]) {
                            frame.len = len;
                            for (std::size_t ch = 0; ch < channels; ++ch)
                                for (std::size_t i = 0; i < len; ++i)
                                    frame.row(ch)[i] = input[n + i] * (ch % 2 ? -0.5f : 1.0f);
                            block->process(frame, phase);
                            for (std::size_t ch = 0; ch < channels; ++ch)
                                for (std::size_t i = 0; i < len; ++i)
                                    finite = finite && std::isfinite(frame.row(ch)[i]);
                            phase += len;
                            n += len;
                        }
                        (void)block->latency();
                        (void)block->tail(values, 48000.0f);
                        // Reads one index past the last meter as well.
                        for (std::size_t m = 0; m <= info->meters.size(); ++m)
                            finite = finite && std::isfinite(block->meter(m));
                    }
                    allocations = scope.count();
                }
                EXPECT_TRUE(finite);
                if (velk::test::counting_allocations()) {
                    EXPECT_EQ(allocations, 0u);
                }
            }
        }
    }
}

// Runs the signal once, prepares again with the same rate and channels inside a no-allocation
// scope, then runs it again. The second output must equal the first, so prepare must clear every
// piece of state without allocating.
TEST(Catalogue, UnchangedPrepareClearsStateInPlace) {
    // A host's reset prepares again with the same setup on its audio thread.
    using velk::blocks::testing::run;
    using velk::blocks::testing::Signal;
    // Two channels of 15360 samples: a sine on one, and sparse 0.8 impulses every 97 samples on
    // the other.
    Signal input(2, std::vector<float>(48 * 320));
    for (std::size_t n = 0; n < input[0].size(); ++n) {
        input[0][n] = 0.5f * std::sin(0.05f * static_cast<float>(n));
        input[1][n] = n % 97 == 0 ? 0.8f : 0.0f;
    }
    for (const BlockInfo* info : blocks::catalogue()) {
        SCOPED_TRACE(info->name);
        std::vector<float> values = defaults(*info);
        if (info->name == "delay")
            values[blocks::Delay::Arg::TimeMs] = 20.0f; // echoes well inside the signal
        const std::unique_ptr<blocks::Block> block = info->make();
        block->configure(values);
        block->prepare(48000.0f, 2);
        const Signal first = run(*block, input, {values});

        std::size_t allocations = 0;
        {
            velk::test::NoAllocScope scope;
            block->prepare(48000.0f, 2);
            allocations = scope.count();
        }
        if (velk::test::counting_allocations()) {
            EXPECT_EQ(allocations, 0u);
        }
        // Any state left over from the first pass, such as delay contents or a smoothed gain,
        // would make this output differ.
        EXPECT_EQ(run(*block, input, {values}), first);
    }
}

} // namespace
