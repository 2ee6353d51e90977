// Sleeping on silence, as a host that honours it drives halvex.clap: a render that
// skips the calls while the plug-in sleeps equals one that never lets it sleep.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "module_fixture.hpp"
#include "velk/test/host_features.hpp"

#include <gtest/gtest.h>

namespace {

using velk::test::EventList;
using velk::test::HALVEX_ID;
using velk::test::Render;
using velk::test::RenderPlan;
using velk::test::Signal;

constexpr clap_id RELEASE = 4 * 128;
constexpr clap_id MIX = 6 * 128;
constexpr clap_id BYPASS = 7 * 128;

// Renders `input` through Halvex in blocks of `block` frames after `setup`; with
// `retune`, the first block of sound after a silence also moves the threshold.
Render render(const Signal& input, std::uint32_t block, const EventList& setup, bool honours,
              bool retune = false) {
    EventList retuned[2];
    retuned[0].param(0, -24.0);
    retuned[1].param(0, -12.0);
    RenderPlan plan{.block = block, .setup = &setup, .honours = honours};
    if (retune)
        plan.on_waking = {&retuned[0], &retuned[1]};
    return velk::test::render(velk::test::halvex_module(), HALVEX_ID, input, plan);
}

TEST(HalvexSleep, HonouringSleepSoundsBitForBitLikeNeverSleeping) {
    const Signal input = velk::test::bursts_and_silences(2);
    struct Case {
        std::string name;
        std::vector<std::pair<clap_id, double>> values;
        std::uint32_t block;
    };
    const std::array<Case, 4> cases{{
        {"defaults", {}, 512},
        {"fast release, blocks off the control period", {{RELEASE, 10.0}}, 100},
        {"parallel", {{MIX, 0.35}, {RELEASE, 30.0}}, 256},
        {"bypassed", {{BYPASS, 1.0}}, 64},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventList setup;
        for (const auto& [id, value] : c.values)
            setup.param(id, value);
        const Render never = render(input, c.block, setup, false);
        const Render honoured = render(input, c.block, setup, true);
        EXPECT_GT(honoured.skipped, 0u);
        EXPECT_GT(never.sleeps, 0u);
        EXPECT_TRUE(honoured.out == never.out);
    }
}

// A value that changes as sound returns takes effect at the same sample whether or
// not the host skipped the silence before, as long as it counts the time it skipped.
TEST(HalvexSleep, AValueChangedOnWakingTakesEffectWhereItWouldHave) {
    const Signal input = velk::test::bursts_and_silences(2);
    EventList setup;
    setup.param(RELEASE, 10.0);
    for (const std::uint32_t block : {100u, 512u}) {
        SCOPED_TRACE(block);
        const Render never = render(input, block, setup, false, true);
        const Render honoured = render(input, block, setup, true, true);
        EXPECT_GT(honoured.skipped, 0u);
        EXPECT_TRUE(honoured.out == never.out);
    }
}

} // namespace
