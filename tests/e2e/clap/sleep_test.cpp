// Sleeping on silence, as a host that honours it drives halvex.clap: a render that
// skips the calls while the plug-in sleeps equals one that never lets it sleep.

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "module_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using velk::test::AudioBuffer;
using velk::test::EventList;
using velk::test::HALVEX_ID;
using velk::test::HostedInstance;

constexpr std::uint32_t CHANNELS = 2;
constexpr clap_id RELEASE = 4 * 128;
constexpr clap_id MIX = 6 * 128;
constexpr clap_id BYPASS = 7 * 128;

using Signal = std::vector<std::vector<float>>;

// Bursts of noise between silences of several lengths: shorter than a block, longer
// than the compressor takes to come to rest, and in between.
Signal bursts_and_silences() {
    constexpr std::array<std::pair<std::size_t, std::size_t>, 6> PARTS{
        {{3000, 5}, {1500, 700}, {2000, 60000}, {800, 9000}, {1000, 300000}, {600, 3000}}};
    Signal out(CHANNELS);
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

struct Render {
    Signal out;
    std::size_t sleeps = 0;  // blocks answered with CLAP_PROCESS_SLEEP
    std::size_t skipped = 0; // blocks the host did not hand over
};

// Renders `input` in blocks of `block` frames after `setup`. A host that `honours`
// sleep skips blocks of silent input after a block answered with sleep, reading
// them as silence; any other block wakes the plug-in. With `retune`, the first
// block of sound after a silence also moves the threshold.
Render render(const Signal& input, std::uint32_t block, const EventList& setup, bool honours,
              bool retune = false) {
    HostedInstance h(velk::test::halvex_module(), HALVEX_ID);
    EXPECT_TRUE(h.instance && h.instance.activate(48000.0, block));
    AudioBuffer in(CHANNELS, block);
    AudioBuffer out(CHANNELS, block);
    Render r{.out = Signal(CHANNELS, std::vector<float>(input[0].size(), 0.0f))};
    bool sleeping = false;
    bool was_silent = false;
    EventList retuned[2];
    retuned[0].param(0, -24.0);
    retuned[1].param(0, -12.0);
    std::size_t retunes = 0;
    for (std::size_t at = 0, b = 0; at < input[0].size(); at += block, ++b) {
        const std::size_t n = std::min<std::size_t>(block, input[0].size() - at);
        bool silent = true;
        for (std::uint32_t c = 0; c < CHANNELS; ++c) {
            std::fill(in.channel(c).begin(), in.channel(c).end(), 0.0f);
            std::copy_n(input[c].begin() + static_cast<std::ptrdiff_t>(at), n,
                        in.channel(c).begin());
            silent = silent && std::all_of(in.channel(c).begin(), in.channel(c).end(),
                                           [](float x) { return x == 0.0f; });
        }
        const bool onset = was_silent && !silent;
        was_silent = silent;
        if (honours && sleeping && silent) {
            ++r.skipped;
            continue;
        }
        const EventList* events = b == 0 ? &setup : nullptr;
        if (retune && onset)
            events = &retuned[retunes++ % 2];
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
        const clap_process_status status = h.instance.get()->process(h.instance.get(), &process);
        EXPECT_TRUE(status == CLAP_PROCESS_CONTINUE || status == CLAP_PROCESS_SLEEP) << status;
        sleeping = status == CLAP_PROCESS_SLEEP;
        if (sleeping) {
            ++r.sleeps;
            EXPECT_TRUE(silent) << "slept on sound at frame " << at;
            EXPECT_EQ(outputs.constant_mask, 0b11u) << "silent output marked constant";
        } else if (!silent) {
            EXPECT_EQ(outputs.constant_mask, 0u);
        }
        for (std::uint32_t c = 0; c < CHANNELS; ++c)
            std::copy_n(out.channel(c).begin(), n,
                        r.out[c].begin() + static_cast<std::ptrdiff_t>(at));
    }
    return r;
}

TEST(HalvexSleep, HonouringSleepSoundsBitForBitLikeNeverSleeping) {
    const Signal input = bursts_and_silences();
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
    const Signal input = bursts_and_silences();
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
