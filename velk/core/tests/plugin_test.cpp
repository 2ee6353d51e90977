/*
 * Checks how a plug-in's port layout settles its channel range, and drives a plug-in through
 * Inner, the wrapper that calls it. channel_bounds takes its range from the first input port, or
 * the first output when there are no inputs, and keeps it within 1 and 64. Inner passes calls
 * through only after a prepare has succeeded, so processing and resets before that, or after a
 * failed one, are dropped. The tests feed audio through the runner in uneven blocks and count heap
 * allocations to show the processing path allocates nothing.
 */
#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "velk/core/plugin.hpp"
#include "velk/test/alloc.hpp"
#include "velk/test/runner.hpp"
#include "velk/test/test_plugin.hpp"

#include <gtest/gtest.h>

namespace {

using velk::ChannelBounds;
using velk::Channels;
using velk::Inner;
using velk::Layout;
using velk::Port;
using velk::test::TestPlugin;

using Audio = std::vector<std::vector<float>>;

TEST(ChannelBounds, FollowTheFirstPort) {
    constexpr std::array<Port, 1> fixed0{Port{.name = "In", .channels = Channels::fixed(0)}};
    constexpr std::array<Port, 1> fixed2{Port{.name = "In", .channels = Channels::fixed(2)}};
    constexpr std::array<Port, 1> fixed100{Port{.name = "In", .channels = Channels::fixed(100)}};
    constexpr std::array<Port, 1> range42{Port{.name = "In", .channels = Channels::range(4, 2)}};
    constexpr std::array<Port, 1> range00{Port{.name = "In", .channels = Channels::range(0, 0)}};
    constexpr std::array<Port, 1> range2_99{Port{.name = "In", .channels = Channels::range(2, 99)}};
    constexpr std::array<Port, 1> range80_90{
        Port{.name = "In", .channels = Channels::range(80, 90)}};
    constexpr std::array<Port, 1> any{Port{.name = "In", .channels = Channels::any()}};
    constexpr std::array<Port, 2> mono_then_stereo{Port{.channels = Channels::fixed(1)},
                                                   Port{.channels = Channels::fixed(2)}};
    struct Case {
        const char* name;
        Layout layout;
        ChannelBounds first_port; // first input, else first output
        ChannelBounds first_input;
    };
    // Bounds stay within 1 and 64: a fixed 0 becomes 1, a fixed 100 becomes 64, a range whose max
    // is below its min takes its min, and 2 to 99 becomes 2 to 64. Without inputs channel_bounds
    // follows the first output, while input_channel_bounds falls back to 1 to 64.
    const Case cases[] = {
        {"default", velk::default_layout(), {1, 64}, {1, 64}},
        {"no ports", {}, {1, 64}, {1, 64}},
        {"fixed 0", {fixed0, {}}, {1, 1}, {1, 1}},
        {"fixed 2", {fixed2, any}, {2, 2}, {2, 2}},
        {"fixed 100", {fixed100, {}}, {64, 64}, {64, 64}},
        {"range 4 to 2", {range42, {}}, {4, 4}, {4, 4}},
        {"range 0 to 0", {range00, {}}, {1, 1}, {1, 1}},
        {"range 2 to 99", {range2_99, {}}, {2, 64}, {2, 64}},
        {"range 80 to 90", {range80_90, {}}, {64, 64}, {64, 64}},
        {"any", {any, fixed2}, {1, 64}, {1, 64}},
        {"only the first input counts", {mono_then_stereo, fixed2}, {1, 1}, {1, 1}},
        {"outputs only", {{}, fixed2}, {2, 2}, {1, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChannelBounds a = velk::channel_bounds(c.layout);
        EXPECT_EQ(a.min, c.first_port.min);
        EXPECT_EQ(a.max, c.first_port.max);
        const ChannelBounds b = velk::input_channel_bounds(c.layout);
        EXPECT_EQ(b.min, c.first_input.min);
        EXPECT_EQ(b.max, c.first_input.max);
    }
}

// clamp settles the starting count: the 2 asked for is kept, lowered to 1 or raised to 4.
TEST(ChannelBounds, SettleTheInitialCount) {
    EXPECT_EQ((ChannelBounds{1, 64}.clamp(2)), 2u);
    EXPECT_EQ((ChannelBounds{1, 1}.clamp(2)), 1u);
    EXPECT_EQ((ChannelBounds{4, 4}.clamp(2)), 4u);
}

// The list holds views into the caller's samples rather than copies, has fixed room for 64 runs,
// and refuses a 65th push instead of growing.
TEST(ChannelList, HoldsUpToSixtyFourRunsWithoutAllocating) {
    std::vector<float> samples(65 * 4);
    velk::ChannelList list;
    const velk::test::NoAllocScope scope;
    for (std::size_t ch = 0; ch < 64; ++ch)
        ASSERT_TRUE(list.push(std::span<float>(samples).subspan(ch * 4, 4)));
    EXPECT_FALSE(list.push(std::span<float>(samples).subspan(256, 4)));
    ASSERT_EQ(list.size(), 64u);
    EXPECT_EQ(list.runs()[63].data(), samples.data() + 63 * 4);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(list.runs().empty());
    EXPECT_EQ(scope.count(), 0u);
}

// Implements only what a plug-in must; everything else is the interface's default.
class Minimal : public velk::Plugin {
public:
    // Returns a copy of the handle, which shares the one body with every other copy.
    velk::ParamSet params() const override { return params_; }
    void prepare(const velk::ProcessSetup&) override {}
    void process(velk::ChannelBuffers, const velk::ProcessContext&) noexcept override {}
    void reset() noexcept override {}
    std::uint32_t latency_samples() noexcept override { return 0; }
    std::uint32_t tail_samples() noexcept override { return 0; }

private:
    velk::ParamSet params_ = velk::ParamSet::with_channels({}, 1);
};

// The default layout has one Main input of 1 to 64 channels and one Main output of any count.
TEST(Plugin, DefaultsAreMainPortsNoInstrumentAndNoMidi) {
    Inner inner = Inner::make<Minimal>();
    const Layout layout = inner.layout();
    ASSERT_EQ(layout.inputs.size(), 1u);
    ASSERT_EQ(layout.outputs.size(), 1u);
    EXPECT_EQ(layout.inputs[0].name, "Main");
    EXPECT_EQ(layout.inputs[0].channels.rule, Channels::Range);
    EXPECT_EQ(layout.inputs[0].channels.min, 1u);
    EXPECT_EQ(layout.inputs[0].channels.max, 64u);
    EXPECT_EQ(layout.outputs[0].name, "Main");
    EXPECT_EQ(layout.outputs[0].channels.rule, Channels::Any);
    EXPECT_FALSE(inner.is_instrument());
    // MIDI is sent to a plug-in that does not override midi, to show the call can be made on it.
    inner.midi(0x90, 60, 100, 0);
}

// Drives the test plug-in through `Inner` in the order the adapters use.
class InnerTest : public ::testing::Test {
protected:
    Inner inner = Inner::make<TestPlugin>();
    // The fixture's handle shares the plug-in's body, so values set through it are the ones the
    // plug-in reads.
    velk::ParamSet params = inner.params();
    // The cast holds because the Inner was made with TestPlugin.
    TestPlugin& plugin = static_cast<TestPlugin&>(inner.plugin());

    // The channel count is set on the parameters before prepare, so the plug-in sees the same
    // count in both places.
    void prepare(std::uint32_t channels) {
        params.set_channels(channels);
        inner.prepare({.max_frames = 128, .sample_rate = 48000.0f, .channels = channels});
    }
};

// Latency and tail come from parameters and can be read before any prepare; 3.4 comes back as 3
// whole samples.
TEST_F(InnerTest, AnswersLatencyAndTailBeforePrepare) {
    const velk::ChannelBounds bounds = velk::channel_bounds(inner.layout());
    params.set_channels(bounds.clamp(2));
    EXPECT_EQ(params.channels(), 2u);
    EXPECT_EQ(inner.latency(), 0u);
    EXPECT_EQ(inner.tail(), 0u);
    params.at(TestPlugin::LATENCY).set(3.4f);
    params.at(TestPlugin::TAIL).set(4800.0f);
    EXPECT_EQ(inner.latency(), 3u);
    EXPECT_EQ(inner.tail(), 4800u);
}

// Gain -6 dB on both channels, level 0.5 on channel 1 only, and a 5-sample delay, then one impulse
// per channel.
TEST_F(InnerTest, ProcessesInPlaceInUnevenBlocksWithoutAllocating) {
    params.at(TestPlugin::GAIN).set(-6.0f);
    params.at(TestPlugin::LEVEL).set_ch(1, 0.5f);
    params.at(TestPlugin::LATENCY).set(5.0f);
    prepare(2);
    ASSERT_EQ(inner.latency(), 5u);

    Audio audio(2, std::vector<float>(400, 0.0f));
    audio[0][0] = 1.0f;
    audio[1][150] = 1.0f;
    std::size_t calls = 0;
    {
        const velk::test::NoAllocScope scope;
        calls = velk::test::run_in_blocks(inner, audio, {.position = 0.0, .tempo = 90.0});
        EXPECT_EQ(inner.latency(), 5u);
        EXPECT_EQ(inner.tail(), 0u);
        EXPECT_EQ(scope.count(), 0u);
    }
    // The runner makes one process call per block, so its count must match the plug-in's own.
    EXPECT_EQ(calls, plugin.process_count());

    // Each impulse comes out 5 samples late, at -6 dB and channel 1 at half of that.
    const float gain = std::exp(-6.0f * 0.11512925f);
    // The multiplier is the dB to linear conversion, about 0.501 for -6 dB.
    for (std::size_t ch = 0; ch < 2; ++ch) {
        const std::size_t at = (ch == 0 ? 0 : 150) + 5;
        const float expected = ch == 0 ? gain : gain * 0.5f;
        for (std::size_t i = 0; i < audio[ch].size(); ++i) {
            ASSERT_EQ(audio[ch][i], i == at ? expected : 0.0f) << "channel " << ch << " at " << i;
        }
    }
    // The runner cycles 100, 1, 31, 64 and advances the position; 400 frames end in
    // a block of 8 that starts at 392.
    EXPECT_EQ(calls, 9u);
    // One cycle of blocks is 100 + 1 + 31 + 64 = 196 frames, two cycles cover 392, and the last 8
    // frames make the ninth call.
    EXPECT_EQ(plugin.last_frames(), 8u);
    EXPECT_EQ(plugin.last_channels(), 2u);
    EXPECT_EQ(plugin.last_context().position, 392.0);
    EXPECT_EQ(plugin.last_context().tempo, 90.0);
    // The meter holds the last block's peak, which was silent.
    EXPECT_EQ(params.at(TestPlugin::PEAK).get(), 0.0f);
}

// A 64-sample latency is longer than the 32 frames sent, so only silence comes out and the peak
// stays 0.
TEST_F(InnerTest, SecondPrepareWithOtherChannelsStartsFromSilence) {
    params.at(TestPlugin::LATENCY).set(64.0f);
    prepare(1);
    Audio mono(1, std::vector<float>(32, 1.0f));
    velk::test::run_in_blocks(inner, mono);
    ASSERT_EQ(params.at(TestPlugin::PEAK).get(), 0.0f); // still inside the latency

    // The second prepare changes the channel count to 3 and must clear the delayed samples of the
    // first run.
    prepare(3);
    EXPECT_EQ(plugin.prepare_count(), 2u);
    EXPECT_EQ(plugin.last_setup().channels, 3u);
    EXPECT_EQ(params.channels(), 3u);
    Audio three(3, std::vector<float>(200, 0.0f));
    // The impulse at frame 10 of channel 2 should appear at 10 + 64 = 74 and nowhere else.
    three[2][10] = 0.25f;
    velk::test::run_in_blocks(inner, three);
    // Nothing of the first run leaks out; the new impulse arrives 64 samples late.
    for (std::size_t ch = 0; ch < 3; ++ch) {
        for (std::size_t i = 0; i < 200; ++i) {
            ASSERT_EQ(three[ch][i], ch == 2 && i == 74 ? 0.25f : 0.0f) << ch << " " << i;
        }
    }
}

// Inner skips process calls before a prepare and calls with no runs, and only a prepared call with
// runs reaches the plug-in.
TEST_F(InnerTest, SkipsEmptyListsAndUnpreparedPlugins) {
    std::vector<float> samples(16, 1.0f);
    const std::array<std::span<float>, 1> runs{samples};

    inner.process(runs, {});
    EXPECT_EQ(plugin.process_count(), 0u) << "processed before prepare";

    prepare(1);
    inner.process({}, {});
    EXPECT_EQ(plugin.process_count(), 0u) << "processed an empty list";

    inner.process(runs, {});
    EXPECT_EQ(plugin.process_count(), 1u);
}

// Events reach the plug-in in the order sent, with their bytes and frame offset unchanged.
TEST_F(InnerTest, ForwardsMidiInOrder) {
    prepare(2);
    inner.midi(0x90, 60, 100, 0);
    inner.midi(0x80, 60, 0, 31);
    ASSERT_EQ(plugin.midi_events().size(), 2u);
    EXPECT_EQ(plugin.midi_events()[0].status, 0x90);
    EXPECT_EQ(plugin.midi_events()[0].data2, 100);
    EXPECT_EQ(plugin.midi_events()[1].status, 0x80);
    EXPECT_EQ(plugin.midi_events()[1].frame, 31u);
}

// A plug-in whose prepare runs out of memory part-way.
class FailingPrepare : public TestPlugin {
public:
    bool fail = true;
    void prepare(const velk::ProcessSetup& setup) override {
        TestPlugin::prepare(setup);
        if (fail)
            throw std::bad_alloc();
    }
};

// Inner counts as prepared only when the plug-in's prepare returns, so after a throw both process
// and reset are dropped until a later prepare succeeds.
TEST(Inner, FailedPrepareLeavesThePluginUnprepared) {
    Inner inner = Inner::make<FailingPrepare>();
    auto& plugin = static_cast<FailingPrepare&>(inner.plugin());
    const velk::ProcessSetup setup{.max_frames = 64, .sample_rate = 44100.0f, .channels = 1};
    EXPECT_THROW(inner.prepare(setup), std::bad_alloc);
    EXPECT_FALSE(inner.prepared());

    std::vector<float> samples(8, 1.0f);
    const std::array<std::span<float>, 1> runs{samples};
    inner.process(runs, {});
    EXPECT_EQ(plugin.process_count(), 0u);
    inner.reset();
    EXPECT_EQ(plugin.reset_count(), 0u) << "an unprepared plug-in is not reset";

    plugin.fail = false;
    inner.prepare(setup);
    inner.process(runs, {});
    EXPECT_EQ(plugin.process_count(), 1u);
    inner.reset();
    EXPECT_EQ(plugin.reset_count(), 1u);
}

} // namespace
