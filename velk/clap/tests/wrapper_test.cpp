/*
 * Tests a Wrapper through the clap_plugin record it hands out, as a host would, with a
 * RecordingHost that counts callbacks, restarts and latency changes. Fixture builds each instance
 * around a test plug-in before create, so that the latency and tail asked at creation are known.
 * It keeps a pointer to that plug-in, so a test can compare what the host sees with what the
 * plug-in received: prepare and reset counts, setup, context, frames and channels. Activation,
 * reset and process are driven through the ClapInstance helper.
 */
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abi.hpp"
#include "velk/clap/descriptor.hpp"
#include "velk/core/host_param.hpp"
#include "velk/test/alloc.hpp"
#include "velk/test/clap_host.hpp"
#include "velk/test/test_plugin.hpp"
#include "wrapper.hpp"

#include <gtest/gtest.h>

namespace {

using velk::host_id;
using velk::clap::Wrapper;
using velk::test::AudioBuffer;
using velk::test::Block;
using velk::test::ClapInstance;
using velk::test::EventList;
using velk::test::RecordingHost;
using velk::test::TestPlugin;

constexpr velk::clap::Config CONFIG{.id = "test.plugin", .name = "Test"};

// Each host id combines a parameter index with a channel; LEVEL_1 is channel 1 of the per-channel
// level parameter, the second of the two channels an instance starts with.
const clap_id GAIN = host_id(TestPlugin::GAIN, 0);
const clap_id LEVEL_1 = host_id(TestPlugin::LEVEL, 1);
const clap_id LATENCY = host_id(TestPlugin::LATENCY, 0);
const clap_id TAIL = host_id(TestPlugin::TAIL, 0);
const clap_id PEAK = host_id(TestPlugin::PEAK, 0);

// A test plug-in whose prepare can be made to fail the way an allocation does.
class FailingPlugin : public TestPlugin {
public:
    bool fail = false;
    void prepare(const velk::ProcessSetup& setup) override {
        // A std::bad_alloc from prepare lets the test check that activation reports failure and
        // leaves the instance as it was.
        if (fail)
            throw std::bad_alloc();
        TestPlugin::prepare(setup);
    }
};

// One instance of the adapter around a test plug-in, driven through its record.
template <typename P = TestPlugin>
class Fixture {
public:
    // Latency and tail are written into the plug-in's parameters before Wrapper::create, because
    // create asks the plug-in for both once at construction.
    explicit Fixture(RecordingHost::Options options = {}, float latency = 0.0f, float tail = 0.0f)
        : host(options), instance(create(latency, tail)) {
        instance.init();
        // The listener counts each notification of the wrapper's ParamSet, so a test can tell
        // whether a change was announced at once or only on the main thread.
        wrapper().params.set_listener([this](const velk::ParamSet&) { ++notified; });
    }

    Wrapper& wrapper() { return *Wrapper::from(instance.get()); }

    // registry, host and plugin are declared before instance, so they are initialised before
    // create runs. Otherwise host.raw() would not be ready, and the nullptr initialiser of plugin
    // would overwrite the pointer that create stores.
    velk::clap::Registry registry{CONFIG};
    RecordingHost host;
    P* plugin = nullptr;
    ClapInstance instance;
    int notified = 0;

private:
    const clap_plugin* create(float latency, float tail) {
        velk::Inner inner = velk::Inner::make<P>();
        // The pointer is taken before the Inner is moved into the wrapper, so the tests can read
        // the plug-in's counters afterwards.
        plugin = &static_cast<P&>(inner.plugin());
        plugin->params().at(TestPlugin::LATENCY).set(latency);
        plugin->params().at(TestPlugin::TAIL).set(tail);
        return Wrapper::create(registry.descriptor(), host.raw(), std::move(inner));
    }
};

TEST(Wrapper, StartsInactiveWithTwoChannelsAndKnowsLatencyAndTail) {
    // Latency 12 and tail 480 are set before creation, and the host reads them back while the
    // instance is still inactive and prepare has never run.
    Fixture<> f({}, 12.0f, 480.0f);
    EXPECT_EQ(f.wrapper().channel_count, 2u);
    EXPECT_EQ(f.wrapper().params.channels(), 2u);
    EXPECT_EQ(f.wrapper().sample_rate, 48000.0);
    EXPECT_EQ(f.wrapper().max_frames, 4096u);
    EXPECT_FALSE(f.wrapper().is_active());
    EXPECT_EQ(f.instance.latency(), 12u);
    EXPECT_EQ(f.instance.tail(), 480u);
    EXPECT_EQ(f.plugin->prepare_count(), 0u);
    EXPECT_EQ(f.instance.get()->desc, f.registry.descriptor());
}

TEST(Wrapper, ActivationRefusesRatesThePlugInCannotUse) {
    Fixture<> f;
    const double inf = std::numeric_limits<double>::infinity();
    // Zero of either sign, negatives, infinities, NaN, tiny and huge values, and 768001 just above
    // the accepted top are all refused, each leaving sample_rate at its default 48000.
    for (double rate :
         {0.0, -0.0, -44100.0, inf, -inf, std::nan(""), 1e300, 1e-300, 768001.0, 1e38}) {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(f.instance.activate(rate, 256));
        EXPECT_FALSE(f.wrapper().is_active());
        EXPECT_EQ(f.wrapper().sample_rate, 48000.0);
    }
    EXPECT_EQ(f.plugin->prepare_count(), 0u);

    ASSERT_TRUE(f.instance.activate(44100.0, 256));
    EXPECT_EQ(f.plugin->prepare_count(), 1u);
    EXPECT_EQ(f.plugin->last_setup().sample_rate, 44100.0f);
    EXPECT_EQ(f.plugin->last_setup().max_frames, 256u);
    EXPECT_EQ(f.plugin->last_setup().channels, 2u);
    // A second activation while active is refused without preparing again, so prepare_count stays
    // at 1.
    EXPECT_FALSE(f.instance.activate(48000.0, 256)) << "already active";
    EXPECT_EQ(f.plugin->prepare_count(), 1u);

    f.instance.deactivate();
    // A max_frames of 0 is raised to 1, both in the wrapper and in the setup the plug-in receives.
    ASSERT_TRUE(f.instance.activate(96000.0, 0));
    EXPECT_EQ(f.wrapper().max_frames, 1u);
    EXPECT_EQ(f.plugin->last_setup().max_frames, 1u);
    EXPECT_EQ(f.plugin->last_setup().sample_rate, 96000.0f);

    f.instance.deactivate();
    // Exactly 768000 is accepted, while 768001 was refused above, and the plug-in receives it as
    // MAX_SAMPLE_RATE.
    ASSERT_TRUE(f.instance.activate(768000.0, 64)) << "the highest rate in use";
    EXPECT_EQ(f.plugin->last_setup().sample_rate, velk::MAX_SAMPLE_RATE);
}

TEST(Wrapper, ResetClearsOnlyWhileActiveAndWithoutAllocating) {
    Fixture<> f;
    f.instance.reset();
    EXPECT_EQ(f.plugin->prepare_count(), 0u);
    EXPECT_EQ(f.plugin->reset_count(), 0u);

    std::size_t activation_allocations = 0;
    {
        const velk::test::NoAllocScope scope;
        ASSERT_TRUE(f.instance.activate(48000.0, 512));
        activation_allocations = scope.count();
    }
    if (velk::test::counting_allocations()) {
        // A nonzero count during activation shows that the counter sees the plug-in's allocations,
        // so the zero expected during reset below is a real measurement.
        EXPECT_GT(activation_allocations, 0u) << "the counter does not see the plug-in";
    }
    {
        const velk::test::NoAllocScope scope;
        f.instance.reset();
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(f.plugin->prepare_count(), 1u) << "a reset does not prepare";
    EXPECT_EQ(f.plugin->reset_count(), 1u);

    f.instance.deactivate();
    // Once deactivated, reset does nothing, so reset_count stays at 1.
    f.instance.reset();
    EXPECT_EQ(f.plugin->reset_count(), 1u);
}

TEST(Wrapper, FailingPrepareIsContainedAtTheBoundary) {
    Fixture<FailingPlugin> f;
    f.plugin->fail = true;
    // A failed activation leaves sample_rate and max_frames at their defaults instead of the
    // rejected 44100 and 128.
    EXPECT_FALSE(f.instance.activate(44100.0, 128));
    EXPECT_FALSE(f.wrapper().is_active());
    EXPECT_EQ(f.wrapper().sample_rate, 48000.0);
    EXPECT_EQ(f.wrapper().max_frames, 4096u);

    f.plugin->fail = false;
    ASSERT_TRUE(f.instance.activate(44100.0, 128));
    // prepare fails again from here on, so the reset below and the block after it must both
    // succeed without calling it.
    f.plugin->fail = true;
    f.instance.reset(); // clears without preparing, so cannot fail
    EXPECT_EQ(f.plugin->reset_count(), 1u);

    // Still prepared: the block is processed.
    AudioBuffer in(2, 32, 0.25f);
    AudioBuffer out(2, 32, 9.0f);
    EventList events;
    events.param(GAIN, -6.0);
    EXPECT_EQ(f.instance.process(&in, out, {.events = &events}), CLAP_PROCESS_CONTINUE);
    // 0.25 times about 0.5012, the gain for -6 dB, shows that the block ran and that the event was
    // applied.
    EXPECT_NEAR(out.channel(0)[31], 0.25f * 0.5012f, 1e-4f);
}

// Only an active instance is prepared for the channel count in force. One never
// activated, or deactivated and configured for more channels since, refuses the
// block: the plug-in does not run, the events wait, the buffers stay as they were.
TEST(Wrapper, InactiveInstanceRefusesToProcess) {
    Fixture<> f;
    AudioBuffer in(2, 32, 0.5f);
    AudioBuffer out(2, 32, 9.0f);
    EventList events;
    events.param(GAIN, -6.0);
    EXPECT_EQ(f.instance.process(&in, out, {.events = &events}), CLAP_PROCESS_ERROR);
    // The refused block also leaves its event unapplied, so the value stays at its default 0.
    EXPECT_EQ(f.instance.value(GAIN), 0.0);
    EXPECT_EQ(out.channel(0)[0], 9.0f);

    ASSERT_TRUE(f.instance.activate(48000.0, 64));
    ASSERT_EQ(f.instance.process(&in, out, {.events = &events}), CLAP_PROCESS_CONTINUE);
    f.instance.deactivate();
    // Four channels are configured while inactive, so the earlier two-channel preparation no
    // longer matches.
    ASSERT_TRUE(f.instance.apply_channels(4));
    AudioBuffer in4(4, 32, 0.5f);
    AudioBuffer out4(4, 32, 9.0f);
    EventList later;
    later.param(GAIN, -12.0);
    EXPECT_EQ(f.instance.process(&in4, out4, {.events = &later}), CLAP_PROCESS_ERROR);
    EXPECT_EQ(out4.channel(3)[31], 9.0f);
    // The -12 event of the refused block has not been applied, so the value is still the -6 from
    // the first block.
    EXPECT_EQ(f.instance.value(GAIN), -6.0);
    EXPECT_EQ(f.plugin->process_count(), 1u);
    EXPECT_EQ(f.plugin->last_channels(), 2u);
    // The single callback comes from the value change in the first block; the refused block asks
    // for none.
    EXPECT_EQ(f.host.callbacks(), 1);

    ASSERT_TRUE(f.instance.activate(48000.0, 64));
    EXPECT_EQ(f.instance.process(&in4, out4, {.events = &later}), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(f.plugin->last_channels(), 4u);
}

TEST(Wrapper, ContextFollowsTheTransport) {
    Fixture<> f;
    ASSERT_TRUE(f.instance.activate(48000.0, 64));
    struct Case {
        const char* name;
        std::int64_t steady_time;
        std::optional<clap_event_transport> transport;
        std::optional<double> position;
        std::optional<double> tempo;
        bool playing;
    };
    // Song position in seconds is stored in CLAP's fixed-point sectime, whose factor is 2^31.
    auto transport = [](std::uint32_t flags, double tempo, double seconds) {
        clap_event_transport t{};
        t.header = {sizeof t, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
        t.flags = flags;
        t.tempo = tempo;
        t.song_pos_seconds = static_cast<clap_sectime>(seconds * 2147483648.0);
        t.song_pos_beats = 12345; // never used
        return t;
    };
    // Positions are in samples. The steady counter gives 1000 on its own, and a seconds timeline
    // gives 2.5 s × 48000 = 120000, even when a counter of 7 is also present. Tempo counts only
    // with its flag, so 99 without flags gives no tempo.
    const Case cases[] = {
        {"steady counter only", 1000, std::nullopt, 1000.0, std::nullopt, false},
        {"nothing known", -1, std::nullopt, std::nullopt, std::nullopt, false},
        {"transport without flags", 64, transport(0, 99.0, 3.0), 64.0, std::nullopt, false},
        {"tempo and playing", -1,
         transport(CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING, 140.0, 0.0), std::nullopt,
         140.0, true},
        {"seconds timeline wins over the counter", 7,
         transport(CLAP_TRANSPORT_HAS_SECONDS_TIMELINE, 0.0, 2.5), 120000.0, std::nullopt, false},
        {"beats timeline is not a position", -1,
         transport(CLAP_TRANSPORT_HAS_BEATS_TIMELINE, 0.0, 2.5), std::nullopt, std::nullopt, false},
    };
    AudioBuffer out(2, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Block block{.transport = c.transport ? &*c.transport : nullptr,
                          .steady_time = c.steady_time};
        // A null input means the block has no input port at all; only the output buffer is passed.
        ASSERT_EQ(f.instance.process(nullptr, out, block), CLAP_PROCESS_CONTINUE);
        const velk::ProcessContext& context = f.plugin->last_context();
        EXPECT_EQ(context.position, c.position);
        EXPECT_EQ(context.tempo, c.tempo);
        EXPECT_EQ(context.playing, c.playing);
        EXPECT_EQ(context.sample_rate, 48000.0f);
    }
}

TEST(Wrapper, LongBlocksReachThePlugInInPiecesOfTheActivatedSize) {
    Fixture<> f;
    ASSERT_TRUE(f.instance.activate(48000.0, 64));
    AudioBuffer in(2, 200, 0.5f);
    AudioBuffer out(2, 200);
    EventList events;
    events.param(GAIN, -6.0);
    const std::size_t before = f.plugin->process_count();
    ASSERT_EQ(f.instance.process(&in, out, {.events = &events, .steady_time = 1000}),
              CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(f.plugin->process_count() - before, 4u); // 64, 64, 64, 8
    EXPECT_EQ(f.plugin->last_frames(), 8u);
    // The last piece starts 3 × 64 = 192 frames into the block, so its position is 1000 + 192 =
    // 1192.
    EXPECT_EQ(f.plugin->last_context().position, 1192.0);
    // This is 0.5 times about 0.5012, the -6 dB gain, which the first piece must already use.
    const float expected = 0.5f * std::exp(-6.0f * 0.11512925f);
    // The indexes are the first and last frames of the first piece, the first of the second piece
    // and the last of the block, so each piece must have been given its own slice of the buffers.
    for (std::size_t i : {0u, 63u, 64u, 199u})
        EXPECT_FLOAT_EQ(out.channel(1)[i], expected) << i;
}

TEST(Wrapper, EventsThatCannotApplyAreSkipped) {
    Fixture<> f;
    ASSERT_TRUE(f.instance.activate(48000.0, 64));
    // Builds a well-formed value event and then lets one case change a single field.
    auto with = [](clap_id id, double value, auto change) {
        clap_event_param_value e = velk::test::param_event(id, value);
        change(e);
        return e;
    };
    auto keep = [](clap_event_param_value&) {
    };
    const struct {
        const char* name;
        clap_event_param_value event;
    } cases[] = {
        {"NaN", with(GAIN, std::nan(""), keep)},
        {"infinity", with(GAIN, std::numeric_limits<double>::infinity(), keep)},
        {"size below the record", with(GAIN, -6.0, [](auto& e) { e.header.size = 55; })},
        {"other event space", with(GAIN, -6.0, [](auto& e) { e.header.space_id = 1; })},
        {"modulation, not a value",
         with(GAIN, -6.0, [](auto& e) { e.header.type = CLAP_EVENT_PARAM_MOD; })},
        {"channel at the channel count", with(host_id(TestPlugin::LEVEL, 2), 0.5, keep)},
        {"channel on an ordinary parameter", with(GAIN + 1, -6.0, keep)},
        {"past the table", with(host_id(7, 0), 1.0, keep)},
        {"meter", with(PEAK, 3.0, keep)},
    };
    AudioBuffer out(2, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventList events;
        // The null slot after each event checks that an index at which the list answers null is
        // passed over as well.
        events.raw_event(&c.event, sizeof c.event).null_event();
        // Counts are cleared for each case, so any callback would be traced to that case's event.
        f.host.forget();
        EXPECT_EQ(f.instance.process(nullptr, out, {.events = &events}), CLAP_PROCESS_CONTINUE);
        // No case may write a value, so there is no callback request and gain 0, both levels 1 and
        // peak 0 keep their defaults.
        EXPECT_EQ(f.host.callbacks(), 0);
        EXPECT_EQ(f.instance.value(GAIN), 0.0);
        EXPECT_EQ(f.instance.value(host_id(TestPlugin::LEVEL, 0)), 1.0);
        EXPECT_EQ(f.instance.value(LEVEL_1), 1.0);
        EXPECT_EQ(f.instance.value(PEAK), 0.0);
    }
}

TEST(Wrapper, ParameterEventsNotifyOnceFromTheMainThread) {
    Fixture<> f;
    ASSERT_TRUE(f.instance.activate(48000.0, 64));
    EventList events;
    // Gain is written twice in one block, and the later -3 is the value that remains.
    events.param(GAIN, 100.0).param(LEVEL_1, 0.25).param(GAIN, -3.0);
    AudioBuffer out(2, 0); // zero frames: events only
    ASSERT_EQ(f.instance.process(nullptr, out, {.events = &events}), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(f.instance.value(GAIN), -3.0);
    EXPECT_EQ(f.instance.value(LEVEL_1), 0.25);
    EXPECT_EQ(f.instance.value(host_id(TestPlugin::LEVEL, 0)), 1.0);
    // With zero frames the plug-in never runs, yet the events are still written into the ParamSet.
    EXPECT_EQ(f.plugin->process_count(), 0u);
    // Three writes in one block give one callback request and no notification yet; the
    // notification comes on the main thread and only once, because the first on_main_thread clears
    // the pending flag.
    EXPECT_EQ(f.host.callbacks(), 1);
    EXPECT_EQ(f.notified, 0);
    f.instance.on_main_thread();
    EXPECT_EQ(f.notified, 1);
    f.instance.on_main_thread();
    EXPECT_EQ(f.notified, 1);
    EXPECT_EQ(f.host.latency_changes(), 0);
}

TEST(Wrapper, FlushNotifiesAtOnceWhenInactiveAndLaterWhenActive) {
    Fixture<> f;
    const clap_plugin_params& params = f.instance.params();
    EventList events;
    events.param(GAIN, -12.0);
    // While inactive, flush notifies the listener at once and asks the host for no callback.
    params.flush(f.instance.get(), events.raw(), nullptr);
    EXPECT_EQ(f.instance.value(GAIN), -12.0);
    EXPECT_EQ(f.notified, 1);
    EXPECT_EQ(f.host.callbacks(), 0);

    ASSERT_TRUE(f.instance.activate());
    // While active, the same flush asks for a callback and leaves the notification to
    // on_main_thread.
    params.flush(f.instance.get(), events.raw(), nullptr);
    EXPECT_EQ(f.notified, 1);
    EXPECT_EQ(f.host.callbacks(), 1);
    f.instance.on_main_thread();
    EXPECT_EQ(f.notified, 2);

    EventList meter_only;
    meter_only.param(PEAK, 1.0);
    // A flush with only a meter event, and one with no event list at all, write nothing, so the
    // callback count stays at 1.
    params.flush(f.instance.get(), meter_only.raw(), nullptr);
    params.flush(f.instance.get(), nullptr, nullptr);
    EXPECT_EQ(f.host.callbacks(), 1);
}

TEST(Wrapper, LatencyAndTailChangesReachTheHost) {
    Fixture<> f;
    ASSERT_TRUE(f.instance.activate(48000.0, 64));
    EventList events;
    events.param(LATENCY, 8.0).param(TAIL, 300.0);
    AudioBuffer out(2, 16);
    ASSERT_EQ(f.instance.process(nullptr, out, {.events = &events}), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(f.instance.tail(), 300u);
    EXPECT_EQ(f.instance.latency(), 8u);
    // One callback is requested for the value change and one for the new latency of 8, and the
    // host hears of the latency only on the main thread.
    EXPECT_EQ(f.host.callbacks(), 2); // one for the values, one for the latency
    EXPECT_EQ(f.host.latency_changes(), 0);

    f.instance.on_main_thread();
    EXPECT_EQ(f.host.latency_changes(), 1);
    // Because the instance is active, the host is also asked to restart it so that the new latency
    // can take effect.
    EXPECT_EQ(f.host.restarts(), 1) << "an active instance takes a new latency on restart";
    f.instance.on_main_thread();
    // The second call finds the latency already reported, so there is no new change.
    EXPECT_EQ(f.host.latency_changes(), 1);

    // Unchanged latency: no callback from the next block.
    ASSERT_EQ(f.instance.process(nullptr, out), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(f.host.callbacks(), 2);
}

TEST(Wrapper, LatencyChangeWithoutTheHostExtensionOnlyRestarts) {
    // Without the host's latency extension, the change is not reported and the instance is only
    // restarted.
    Fixture<> f({.offer_latency = false});
    ASSERT_TRUE(f.instance.activate(48000.0, 64));
    EventList events;
    events.param(LATENCY, 4.0);
    AudioBuffer out(2, 16);
    ASSERT_EQ(f.instance.process(nullptr, out, {.events = &events}), CLAP_PROCESS_CONTINUE);
    f.instance.on_main_thread();
    EXPECT_EQ(f.host.latency_changes(), 0);
    EXPECT_EQ(f.host.restarts(), 1);
}

// A plug-in whose per-channel parameter has a name and a group longer than CLAP's
// fields, written in two-byte characters.
const std::string LONG_NAME = [] {
    std::string s;
    for (int i = 0; i < 200; ++i)
        s += "\xC3\xA9";
    return s;
}();
const std::string LONG_GROUP = LONG_NAME + LONG_NAME + LONG_NAME;
const std::array<velk::ParamInfo, 1> LONG_PARAMS{
    {{.id = "long", .name = LONG_NAME, .group = LONG_GROUP, .per_channel = true}}};

class LongNamesPlugin : public velk::Plugin {
public:
    velk::ParamSet params() const override { return params_; }
    void prepare(const velk::ProcessSetup&) override {}
    void process(velk::ChannelBuffers, const velk::ProcessContext&) noexcept override {}
    void reset() noexcept override {}
    std::uint32_t latency_samples() noexcept override { return 0; }
    std::uint32_t tail_samples() noexcept override { return 0; }

private:
    // A per-channel parameter with two channels gives the host two infos, and the second carries
    // the " 2" suffix and host id 1.
    velk::ParamSet params_ = velk::ParamSet::with_channels(LONG_PARAMS, 2);
};

TEST(Wrapper, LongNamesAreCutBetweenCharacters) {
    velk::clap::Registry registry(CONFIG);
    RecordingHost host;
    const ClapInstance instance(
        Wrapper::create(registry.descriptor(), host.raw(), velk::Inner::make<LongNamesPlugin>()));
    const std::vector<clap_param_info> infos = instance.infos();
    ASSERT_EQ(infos.size(), 2u);
    // "é" × 200 and " 2" cut to 255 bytes ends after 127 whole characters.
    EXPECT_EQ(std::string(infos[1].name), LONG_NAME.substr(0, 254));
    // The group (1200 bytes) and "/Channel 2" cut to 1023 bytes: 511 characters.
    EXPECT_EQ(std::string(infos[1].module), LONG_GROUP.substr(0, 1022));
    EXPECT_EQ(infos[1].id, 1u);
}

// The host-parameter rules live in velk_core; here only that the adapter uses them,
// both ways, with letters beyond the few scripts a short table would hold.
TEST(Wrapper, ParameterTextsFollowTheSharedRules) {
    Fixture<> f;
    struct Case {
        clap_id id;
        const char* text;
        std::optional<double> value; // nothing: refused
    };
    const Case cases[] = {
        {GAIN, "-18\xCB\x86", -18.0},      // modifier letter circumflex
        {GAIN, "-18\xD4\xB1", -18.0},      // Armenian capital ayb
        {GAIN, "\xE3\x80\x80-6 dB", -6.0}, // ideographic space trimmed
        {host_id(TestPlugin::MODE, 0), "muted", 2.0},
        {GAIN, "5\xC2\xB0", std::nullopt},
        {LEVEL_1, "0.5", 0.5},
        {host_id(TestPlugin::LEVEL, 2), "0.5", std::nullopt}, // no third channel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // -99 is left in value so that a case which succeeds must overwrite it with the expected
        // result.
        double value = -99.0;
        ASSERT_EQ(f.instance.set_text(c.id, c.text, value), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(value, *c.value);
        }
    }
    // A gain value is formatted with two decimals and the "dB" unit, and a mode value as its
    // label.
    EXPECT_EQ(f.instance.text(GAIN, -18.0), "-18.00 dB");
    EXPECT_EQ(f.instance.text(host_id(TestPlugin::MODE, 0), 1.0), "Inverted");
    EXPECT_EQ(f.instance.infos()[2].name, std::string("Level 2"));
}

TEST(Wrapper, ProcessAllocatesNothing) {
    if (!velk::test::counting_allocations())
        GTEST_SKIP() << "allocations are not counted in this build";
    Fixture<> f;
    ASSERT_TRUE(f.instance.activate(48000.0, 64));
    AudioBuffer in(2, 300, 0.5f);
    AudioBuffer out(2, 300);
    EventList events;
    events.param(GAIN, -6.0).param(LATENCY, 3.0).param(LEVEL_1, 0.5);
    clap_event_transport transport{};
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE;
    transport.tempo = 90.0;
    // The scope is opened after all setup, so only the four process calls below are counted.
    const velk::test::NoAllocScope scope;
    // Each 300-frame block goes to the plug-in in pieces of 64, and its events include a latency
    // change that also asks for a callback, so none of this may allocate.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.instance.process(&in, out, {.events = &events, .transport = &transport}),
                  CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
