/*
 * Tests the graph runtime below the plugin layer: graphs are compiled from JSON text against a
 * fixed six-parameter table, prepared, and driven either straight through Graph::process or
 * through a Rig that splits audio into host blocks. Recorder blocks log their control calls and
 * processing chunks, showing how a host block is cut at 32-sample control boundaries. Further
 * tests check the sanitising of setup, mix, bypass, branch gains, block arguments and modulator
 * rates, latency alignment, tail and meter queries, allocation-free processing, prepare and reset.
 * The last tests check that skipping silent blocks once the graph is at rest sounds the same as
 * processing them.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "runtime.hpp"
#include "velk/blocks/delay.hpp"
#include "velk/core/param.hpp"
#include "velk/core/plugin.hpp"
#include "velk/graph/graph.hpp"
#include "velk/test/alloc.hpp"
#include "velk/test/runner.hpp"

#include <gtest/gtest.h>

namespace {

using namespace velk::graph;
using velk::ParamSet;
using velk::ProcessContext;
using velk::ProcessSetup;
using velk::blocks::Frame;

using Signal = std::vector<std::vector<float>>;

// Serves both as a sample rate to sanitise and as a sample that output flushing must let through
// unchanged.
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// Every rig shares this table. Its order must match NAMES and the index constants below, because
// graphs name parameters by id while tests address them by index.
constexpr std::array<velk::ParamInfo, 6> TABLE{{
    {.id = "x", .name = "X", .min = -100.0f, .max = 100.0f},
    {.id = "mix", .name = "Mix", .default_value = 1.0f},
    {.id = "bypass", .name = "Bypass", .kind = velk::Kind::Toggle},
    {.id = "g", .name = "G", .min = -200.0f, .max = 200.0f},
    {.id = "t", .name = "T", .min = 0.0f, .max = 5000.0f, .default_value = 250.0f},
    {.id = "gr", .name = "GR", .max = 100.0f, .kind = velk::Kind::Meter},
}};
// Graphs compile against these ids; id i becomes slot i of the runtime's environment, and
// modulator values follow from slot NAMES.size() on.
constexpr std::array<std::string_view, 6> NAMES = {"x", "mix", "bypass", "g", "t", "gr"};
constexpr std::size_t X = 0, MIX = 1, BYPASS = 2, G = 3, T = 4, GR = 5;

// A dynamics block that only delays: 64 samples of lookahead at 64000 Hz, and a
// threshold no test signal reaches.
constexpr std::string_view LOOKAHEAD =
    R"j({"block":"dynamics","args":{"threshold_db":0,"lookahead_ms":1}})j";
// At this rate 1 ms of lookahead is exactly 64 samples, the latency the alignment tests expect.
constexpr float LOOKAHEAD_RATE = 64000.0f;

// On a failed compile the test is marked failed and an empty-chain graph is returned, so the rest
// of the test still runs on a valid graph.
Graph compile(std::string_view text) {
    auto graph = Graph::from_str(text, NAMES);
    EXPECT_TRUE(graph.ok()) << text << ": " << graph.error();
    if (!graph.ok())
        return Graph(
            std::make_unique<Runtime>(Node(ChainNode{}), std::vector<Modulator>{}, NAMES.size()));
    return std::move(graph).value();
}

// Replaces the first '@' with a, then the next with b, skipping empty parts; with("[@,@]", "x",
// "y") gives "[x,y]". Each non-empty part needs its own '@' in the text.
std::string with(std::string_view text, std::string_view a, std::string_view b = {}) {
    std::string out(text);
    for (std::string_view part : {a, b}) {
        if (part.empty())
            continue;
        const auto at = out.find('@');
        out.replace(at, 1, part);
    }
    return out;
}

/// A graph, its parameters and an adapter-like driver.
struct Rig {
    // The rig is prepared on construction with 512 max frames, so a test can process at once; by
    // default it has one channel at 48000 Hz.
    explicit Rig(std::string_view text, std::uint32_t channels = 1, float rate = 48000.0f)
        : graph(compile(text)) {
        graph.prepare({.max_frames = 512, .sample_rate = rate, .channels = channels});
    }

    /// Processes `audio` in place as one host block per entry of `blocks` (cycling).
    void run(Signal& audio, std::span<const std::size_t> blocks = {}) {
        // Adapts the rig to what run_in_blocks calls. With no sizes given the whole signal is one
        // host block, and an empty signal uses a size of 1.
        Driver driver{*this};
        const std::array<std::size_t, 1> whole{audio.empty() ? 1 : audio[0].size()};
        velk::test::run_in_blocks(driver, audio, context,
                                  blocks.empty() ? std::span<const std::size_t>(whole) : blocks);
    }

    /// One call with exactly the given buffers.
    void call(std::span<const std::span<float>> buffers) {
        graph.process(params, buffers, context);
    }

    // Holds a reference to its rig and forwards each host block with the rig's own parameters, so
    // it must not outlive the rig.
    struct Driver {
        Rig& rig;
        void process(velk::ChannelBuffers channels, const ProcessContext& ctx) noexcept {
            rig.graph.process(rig.params, channels, ctx);
        }
    };

    // Holds per-channel values for up to 64 channels, more than any rig here prepares.
    ParamSet params = ParamSet::with_channels(TABLE, 64);
    Graph graph;
    // No tempo is set by default, so the runtime runs at 120 bpm, as TempoAndEmptyCalls shows.
    ProcessContext context{};
};

// Each channel gets one sample of `height` at index 0, so nonzero() later shows where and how loud
// it came out.
Signal impulse(std::size_t channels, std::size_t length, float height = 0.5f) {
    Signal s(channels, std::vector<float>(length, 0.0f));
    for (auto& ch : s)
        ch[0] = height;
    return s;
}

// A fixed seed always gives the same signal, so two renders can be compared sample for sample.
Signal noise(std::size_t channels, std::size_t length, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    Signal s(channels, std::vector<float>(length));
    for (auto& ch : s)
        for (float& v : ch)
            v = dist(gen);
    return s;
}

// The positions and values of the nonzero samples of one channel.
std::vector<std::pair<std::size_t, float>> nonzero(const std::vector<float>& ch) {
    std::vector<std::pair<std::size_t, float>> out;
    for (std::size_t i = 0; i < ch.size(); ++i)
        if (ch[i] != 0.0f)
            out.emplace_back(i, ch[i]);
    return out;
}

// Records what a block is asked to do.
struct Event {
    bool control = false;
    std::size_t len = 0;
    std::size_t phase = 0;
    bool operator==(const Event&) const = default;
};
constexpr Event CONTROL{true, 0, 0};
constexpr Event chunk(std::size_t len, std::size_t phase) {
    return {false, len, phase};
}

// The log pointer must stay valid while the graph runs; the tests reserve room in the log before
// processing.
class Recorder final : public velk::blocks::Block {
public:
    explicit Recorder(std::vector<Event>* log) : log_(log) {}
    void prepare(float, std::size_t) override {}
    void control(std::span<const float>) noexcept override { log_->push_back(CONTROL); }
    void process(Frame& frame, std::size_t phase) noexcept override {
        log_->push_back(chunk(frame.len, phase));
    }

private:
    std::vector<Event>* log_;
};

// A BlockNode keeps a pointer to its info, so this lives for the whole program.
const velk::blocks::BlockInfo RECORDER{.name = "recorder", .doc = ""};

Node recorder(std::vector<Event>* log) {
    BlockNode node;
    node.block = std::make_unique<Recorder>(log);
    node.info = &RECORDER;
    return Node(std::move(node));
}

// The 100 samples split into 32 + 32 + 32 + 4, and each control period is opened by a control
// call. control_position() of 4 is where the next call picks up.
TEST(Runtime, ChunksNeverCrossAControlBoundary) {
    std::vector<Event> log;
    log.reserve(64);
    Graph graph(std::make_unique<Runtime>(recorder(&log), std::vector<Modulator>{}, 0));
    const ParamSet params = ParamSet::with_channels(TABLE, 1);
    graph.prepare({.max_frames = 100, .sample_rate = 48000.0f, .channels = 1});
    std::vector<float> audio(100);
    const std::array<std::span<float>, 1> buffers{std::span<float>(audio)};

    graph.process(params, buffers, {});
    EXPECT_EQ(log, (std::vector<Event>{CONTROL, chunk(32, 0), CONTROL, chunk(32, 0), CONTROL,
                                       chunk(32, 0), CONTROL, chunk(4, 0)}));
    EXPECT_EQ(graph.control_position(), 4u);

    log.clear();
    // The period left open at 4 is finished with 28 samples without a fresh control call, then 32,
    // 32 and 8 follow: 28 + 32 + 32 + 8 = 100.
    graph.process(params, buffers, {});
    EXPECT_EQ(log, (std::vector<Event>{chunk(28, 4), CONTROL, chunk(32, 0), CONTROL, chunk(32, 0),
                                       CONTROL, chunk(8, 0)}));

    // A prepare restarts the control period.
    log.clear();
    graph.prepare({.max_frames = 100, .sample_rate = 48000.0f, .channels = 1});
    // Only 3 samples, but the prepare reset the period, so a control step comes first.
    graph.process(params, std::array<std::span<float>, 1>{std::span<float>(audio).first(3)}, {});
    EXPECT_EQ(log, (std::vector<Event>{CONTROL, chunk(3, 0)}));
}

TEST(Runtime, TempoAndEmptyCalls) {
    Rig rig(R"j({"block":"dynamics","meters":{"gain_reduction_db":"gr"}})j");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> tempo;
        float expected;
    };
    // Tempos from 20 up are taken as given. Anything below 20, NaN, infinity or 1e300 leaves the
    // default of 120.
    const Case cases[] = {{std::nullopt, 120.0f}, {19.9, 120.0f}, {20.0, 20.0f},  {140.5, 140.5f},
                          {nan, 120.0f},          {inf, 120.0f},  {1e300, 120.0f}};
    std::vector<float> empty;
    const std::array<std::span<float>, 1> zero_length{std::span<float>(empty)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        rig.context.tempo = c.tempo;
        // Set to 7 so that a meter write, which reads 0 with no signal through the dynamics block,
        // shows up.
        rig.params.at(GR).set(7.0f);
        // No buffers: nothing at all happens, not even meters or the tempo.
        const float before = rig.graph.runtime().tempo();
        rig.call({});
        EXPECT_EQ(rig.params.at(GR).get(), 7.0f);
        EXPECT_EQ(rig.graph.runtime().tempo(), before);
        // A block of 0 samples reads the tempo and writes the meters.
        rig.call(zero_length);
        EXPECT_EQ(rig.graph.runtime().tempo(), c.expected);
        EXPECT_EQ(rig.params.at(GR).get(), 0.0f);
        EXPECT_EQ(rig.graph.control_position(), 0u);
        // A prepare with the same setup leaves the tempo read from the host in place.
        rig.graph.prepare({.sample_rate = 48000.0f, .channels = 1}); // keeps the tempo
        EXPECT_EQ(rig.graph.runtime().tempo(), c.expected);
    }
}

TEST(Runtime, TempoReachesExpressions) {
    // sync(1) at 60 bpm is 1000 ms; the delay's tail follows it.
    Rig rig(R"j({"block":"delay","args":{"time_ms":"sync(1)","feedback":0}})j");
    // Read before any process call, so this tail is for the default tempo of 120 bpm.
    const std::uint32_t at_120 = rig.graph.tail_for(rig.params);
    rig.context.tempo = 60.0;
    Signal audio = impulse(1, 32);
    // The tempo is only read when processing, so the tail query after this call sees the longer
    // delay time.
    rig.run(audio);
    EXPECT_EQ(rig.graph.runtime().tempo(), 60.0f);
    EXPECT_GT(rig.graph.tail_for(rig.params), at_120);
}

TEST(Runtime, ChannelsBeyondEitherSideAreLeftAlone) {
    Rig rig(R"j({"block":"stereo","args":{"mode":"swap"}})j", 2);
    std::vector<float> a(40, 1.0f), b(40, 2.0f), c(40, 3.0f);
    const std::array<std::span<float>, 3> three{std::span<float>(a), std::span<float>(b),
                                                std::span<float>(c)};
    rig.call(three);
    EXPECT_EQ(a, std::vector<float>(40, 2.0f));
    EXPECT_EQ(b, std::vector<float>(40, 1.0f));
    EXPECT_EQ(c, std::vector<float>(40, 3.0f)); // past the prepared channels

    // With one buffer the graph's second channel is silent and not written out.
    std::fill(a.begin(), a.end(), 1.0f);
    // The graph's second channel reads silence, so the swap writes zeros into a.
    rig.call(std::array<std::span<float>, 1>{std::span<float>(a)});
    EXPECT_EQ(a, std::vector<float>(40, 0.0f));

    // A buffer shorter than the first limits the block instead of being overrun.
    std::fill(a.begin(), a.end(), 1.0f);
    std::fill(b.begin(), b.end(), 2.0f);
    // The block is cut to 10 frames, the shorter buffer's length, so only a[0..9] take b's value.
    rig.call(std::array<std::span<float>, 2>{std::span<float>(a), std::span<float>(b).first(10)});
    EXPECT_EQ(a[9], 2.0f);
    EXPECT_EQ(a[10], 1.0f);
}

TEST(Runtime, PrepareSanitisesTheSetup) {
    Graph graph = compile(R"j({"chain":[]})j");
    struct Case {
        float rate;
        std::uint32_t channels;
        float expected_rate;
        std::size_t expected_channels;
    };
    // Rates below 8000 Hz or not finite become 8000, and rates above MAX_SAMPLE_RATE are clamped
    // to it. 0 channels become 1, and 3 channels stay 3.
    const Case cases[] = {{44100.0f, 2, 44100.0f, 2},
                          {7999.0f, 0, 8000.0f, 1},
                          {NAN_F, 3, 8000.0f, 3},
                          {std::numeric_limits<float>::infinity(), 1, 8000.0f, 1},
                          {velk::MAX_SAMPLE_RATE, 1, velk::MAX_SAMPLE_RATE, 1},
                          {1e9f, 1, velk::MAX_SAMPLE_RATE, 1},
                          {std::numeric_limits<float>::max(), 1, velk::MAX_SAMPLE_RATE, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        graph.prepare({.sample_rate = c.rate, .channels = c.channels});
        EXPECT_EQ(graph.sample_rate(), c.expected_rate);
        EXPECT_EQ(graph.channels(), c.expected_channels);
    }
}

// Delay lines grow with the sample rate: a huge rate from a host must neither
// overflow their length nor take unbounded memory. It runs as the highest rate.
TEST(Runtime, HugeSampleRatesKeepDelayLinesBounded) {
    // std::numeric_limits<float>::max() is clamped to MAX_SAMPLE_RATE. At that rate 10 ms of
    // lookahead is 7680 samples, so the highest rate is 768000 Hz.
    Rig rig(R"j({"chain":[{"block":"delay","args":{"time_ms":1,"feedback":0,"max_ms":4000}},
        {"block":"dynamics","args":{"threshold_db":0,"lookahead_ms":10}}]})j",
            2, std::numeric_limits<float>::max());
    EXPECT_EQ(rig.graph.sample_rate(), velk::MAX_SAMPLE_RATE);
    EXPECT_EQ(rig.graph.latency_samples(), 7680u); // 10 ms
    // 9000 samples reach past the 8448 at which the delayed impulse is expected.
    Signal audio = impulse(2, 9000);
    rig.run(audio);
    // 1 ms of delay and 10 ms of lookahead at the highest rate: 768 + 7680 samples.
    const auto heard = nonzero(audio[1]);
    ASSERT_FALSE(heard.empty());
    EXPECT_NEAR(static_cast<double>(heard.front().first), 8448.0, 2.0);
}

TEST(Runtime, MixGlidesAcrossOnePeriodAndStartsWithoutGlide) {
    // The inner node turns 1 into -1, so the output is 1 - 2 x wet.
    Rig rig(R"j({"block":"gain","args":{"invert":"on"},"mix":"mix"})j");
    Signal audio(1, std::vector<float>(96, 1.0f));
    // Set before the first run, so the mix starts at 0.25 with no glide: 1 - 2 × 0.25 = 0.5.
    rig.params.at(MIX).set(0.25f);
    Signal first(1, std::vector<float>(32, 1.0f));
    rig.run(first);
    EXPECT_EQ(first[0], std::vector<float>(32, 0.5f)); // no glide up from 1

    rig.params.at(MIX).set(1.0f);
    Signal second(1, std::vector<float>(32, 1.0f));
    rig.run(second);
    for (std::size_t j = 0; j < 32; ++j) {
        // Wet moves in equal steps from 0.25 to 1 across the 32 samples and lands on the target at
        // j = 31; j = 15 gives 0.625, so the output is -0.25.
        const float wet = 0.25f + 0.75f * static_cast<float>(j + 1) / 32.0f;
        EXPECT_NEAR(second[0][j], 1.0f - 2.0f * wet, 1e-6f) << j;
    }
    EXPECT_EQ(second[0][31], -1.0f);

    rig.params.at(MIX).set(0.0f);
    rig.run(audio);
    // The first sample is one step of the glide from wet 1 toward 0: wet 0.96875 gives an output
    // of -0.9375.
    EXPECT_LT(audio[0][0], 0.0f);
    EXPECT_EQ(audio[0][31], 1.0f); // the target exactly on the period's last sample
    EXPECT_EQ(std::vector<float>(audio[0].begin() + 31, audio[0].end()),
              std::vector<float>(65, 1.0f));
}

TEST(Runtime, MixAmountIsSanitised) {
    Rig rig(R"j({"block":"gain","args":{"invert":"on"},"mix":"x / 10","bypass":"g"})j");
    struct Case {
        float x;
        float g;
        float out; // 1 - 2 x wet
    };
    // The mix is x / 10 clamped to 0..1, so x = -3 gives 0 (out 1) and x = 30 gives 1 (out -1). A
    // bypass of 0.5 or more bypasses, while 0.49 does not.
    const Case cases[] = {
        {5.0f, 0.0f, 0.0f},  {-3.0f, 0.0f, 1.0f}, {30.0f, 0.0f, -1.0f},
        {5.0f, 0.49f, 0.0f}, {5.0f, 0.5f, 1.0f},  {5.0f, 100.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.g);
        rig.params.at(X).set(c.x);
        rig.params.at(G).set(c.g);
        // Each case is prepared afresh, so the new mix applies from the first sample without a
        // glide.
        rig.graph.prepare({.sample_rate = 48000.0f, .channels = 1});
        Signal audio(1, std::vector<float>(32, 1.0f));
        rig.run(audio);
        EXPECT_EQ(audio[0], std::vector<float>(32, c.out));
    }
}

TEST(Runtime, NonFiniteMixAndBypassValues) {
    // Division by zero gives 0 in the language: NaN comes from pow, infinities from
    // overflow.
    Rig rig(
        R"j({"block":"gain","args":{"invert":"on"},"mix":"if(g < 0.5, pow(-1, x), x * 1e38 * 10)",
                "bypass":"if(g > 1.5, pow(-1, 0.5), 0)"})j");
    struct Case {
        float x;
        float g;
        float out;
    };
    // In the last case the mix is +inf, yet the NaN bypass still wins and the dry 1.0 comes out.
    const Case cases[] = {
        {0.5f, 0.0f, -1.0f},  // NaN mix: fully wet
        {1.0f, 1.0f, -1.0f},  // +inf mix: fully wet
        {-1.0f, 1.0f, -1.0f}, // -inf mix: fully wet too
        {1.0f, 2.0f, 1.0f},   // NaN bypass bypasses
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.g);
        rig.params.at(X).set(c.x);
        rig.params.at(G).set(c.g);
        rig.graph.prepare({.sample_rate = 48000.0f, .channels = 1});
        Signal audio(1, std::vector<float>(32, 1.0f));
        rig.run(audio);
        EXPECT_EQ(audio[0], std::vector<float>(32, c.out));
    }
}

TEST(Runtime, FullyDryInnerNodeIsNotRun) {
    std::vector<Event> log;
    log.reserve(64);
    const Compiler compiler({}, NAMES);
    auto mix = std::make_unique<MixNode>(
        MixNode{.inner = recorder(&log), .bypass = compiler.parse("bypass").value()});
    Graph graph(
        std::make_unique<Runtime>(Node(std::move(mix)), std::vector<Modulator>{}, NAMES.size()));
    ParamSet params = ParamSet::with_channels(TABLE, 1);
    graph.prepare({.sample_rate = 48000.0f, .channels = 1});
    std::vector<float> audio(32);
    const std::array<std::span<float>, 1> buffers{std::span<float>(audio)};

    graph.process(params, buffers, {});
    params.at(BYPASS).set(1.0f);
    graph.process(params, buffers, {}); // glides to dry: still run
    graph.process(params, buffers, {});
    // The second call glides toward dry and still processes the inner block. In the third call
    // only the inner control step is logged, with no chunk.
    EXPECT_EQ(log, (std::vector<Event>{CONTROL, chunk(32, 0), CONTROL, chunk(32, 0), CONTROL}));

    // Bypassed from the first control step after prepare: never run.
    log.clear();
    graph.prepare({.sample_rate = 48000.0f, .channels = 1});
    // With no glide to run, the inner block gets its control call but no processing at all.
    graph.process(params, buffers, {});
    EXPECT_EQ(log, (std::vector<Event>{CONTROL}));
}

TEST(Runtime, MixDelaysTheDryPathByTheInnerLatency) {
    Rig rig(with(R"j({"chain":[@],"mix":0.5})j", LOOKAHEAD), 1, LOOKAHEAD_RATE);
    EXPECT_EQ(rig.graph.latency_samples(), 64u);
    Signal audio = impulse(1, 200);
    rig.run(audio);
    // The dry half is delayed by the 64-sample lookahead to meet the wet half: 0.5 × 0.5 + 0.5 ×
    // 0.5 = 0.5 at sample 64.
    EXPECT_EQ(nonzero(audio[0]), (std::vector<std::pair<std::size_t, float>>{{64, 0.5f}}));
}

TEST(Runtime, ParallelBranchesAreAligned) {
    const std::string parallel = with(
        R"j({"parallel":[{"node":{"block":"gain"},"gain_db":-6.0206},{"node":@}]})j", LOOKAHEAD);
    Rig rig(parallel, 1, LOOKAHEAD_RATE);
    EXPECT_EQ(rig.graph.latency_samples(), 64u);
    Signal audio = impulse(1, 200);
    rig.run(audio, velk::test::UNEVEN_BLOCKS);
    const auto hits = nonzero(audio[0]);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].first, 64u);
    // -6.0206 dB halves the plain branch, which is delayed 64 samples to line up: 0.5 × 0.5 + 0.5
    // = 0.75 at sample 64.
    EXPECT_NEAR(hits[0].second, 0.75f, 1e-5f);

    Rig chain(with(R"j({"chain":[@,@]})j", parallel, parallel), 1, LOOKAHEAD_RATE);
    // Two aligned parallels in series add their latencies, 64 + 64.
    EXPECT_EQ(chain.graph.latency_samples(), 128u);
    Signal twice = impulse(1, 300);
    chain.run(twice);
    const auto hits2 = nonzero(twice[0]);
    ASSERT_EQ(hits2.size(), 1u);
    EXPECT_EQ(hits2[0].first, 128u);
    EXPECT_NEAR(hits2[0].second, 1.125f, 1e-5f); // 0.75 x (0.5 + 1)
}

TEST(Runtime, OnlySelectsTheProcessedChannels) {
    struct Case {
        const char* only;
        float left;
        float right;
    };
    // A repeated index is processed only once, an index past the channels is ignored, and an empty
    // list selects none. In every case both channels come out at sample 64, so channels left out
    // are still delayed to stay aligned.
    const Case cases[] = {{"[1]", 0.5f, -0.5f},
                          {"[0,0]", -0.5f, 0.5f},
                          {"[5]", 0.5f, 0.5f},
                          {"[]", 0.5f, 0.5f},
                          {"[1,0]", -0.5f, -0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.only);
        const std::string text =
            with(R"j({"chain":[@,{"block":"gain","args":{"invert":"on"}}],"only":@})j", LOOKAHEAD,
                 c.only);
        Rig rig(text, 2, LOOKAHEAD_RATE);
        Signal audio = impulse(2, 160);
        rig.run(audio);
        using Hits = std::vector<std::pair<std::size_t, float>>;
        EXPECT_EQ(nonzero(audio[0]), (Hits{{64, c.left}}));
        EXPECT_EQ(nonzero(audio[1]), (Hits{{64, c.right}}));
    }
}

TEST(Runtime, BranchGainIsClampedAndSanitised) {
    Rig rig(R"j({"parallel":[{"node":{"chain":[]},"gain_db":"if(x > 50, pow(-1, 0.5), g)"}]})j");
    struct Case {
        float g;
        float x;
        float factor;
        float tolerance;
    };
    // 0.11512925 is ln(10)/20, so exp(dB × 0.11512925) is 10^(dB/20). Branch gain is clamped to
    // -96..48 dB: 100 gives the 48 dB factor of about 251.2, -200 gives 1.5848932e-5, and NaN
    // gives unity.
    const Case cases[] = {
        {100.0f, 0.0f, std::exp(48.0f * 0.11512925f), 0.0f},
        {48.0f, 0.0f, std::exp(48.0f * 0.11512925f), 0.0f},
        {-96.0f, 0.0f, 1.5848932e-5f, 1e-10f},
        {-200.0f, 0.0f, 1.5848932e-5f, 1e-10f},
        {0.0f, 0.0f, 1.0f, 0.0f},
        {0.0f, 60.0f, 1.0f, 0.0f}, // NaN
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.g);
        rig.params.at(G).set(c.g);
        rig.params.at(X).set(c.x);
        rig.graph.prepare({.sample_rate = 48000.0f, .channels = 1});
        Signal audio(1, std::vector<float>(32, 1.0f));
        rig.run(audio);
        for (float v : audio[0])
            EXPECT_NEAR(v, c.factor, c.tolerance);
    }
}

TEST(Runtime, BlockArgumentsAreSanitised) {
    Rig rig(
        R"j({"block":"filter","args":{"type":"x","freq":"if(x > 50, pow(-1, 0.5), 20 * x)"}})j");
    struct Case {
        float x;
        float type;
        float freq;
    };
    // Type is rounded and clamped: 2.5 → 3, 0.5 → 1, -2.5 → 0, 60 → 7. Frequency keeps at least 10
    // Hz, so -50 becomes 10, and a NaN frequency takes the default of 1000.
    const Case cases[] = {
        {2.5f, 3.0f, 50.0f},          {0.5f, 1.0f, 10.0f},    {-2.5f, 0.0f, 10.0f},
        {1.49f, 1.0f, 20.0f * 1.49f}, {60.0f, 7.0f, 1000.0f}, // NaN takes the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        rig.params.at(X).set(c.x);
        Signal audio(1, std::vector<float>(32, 0.0f));
        rig.run(audio);
        // values holds the evaluated arguments in the order of the block's argument table, with
        // type first and freq second.
        const auto& values = std::get<BlockNode>(rig.graph.runtime().root().body).values;
        EXPECT_EQ(values[0], c.type);
        EXPECT_EQ(values[1], c.freq);
        EXPECT_EQ(values[2], 0.70710677f); // constants pass through the same checks
    }
}

// One 13/17/5 xorshift step, the step the expected random values below are built with.
std::uint32_t xorshift(std::uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

TEST(Runtime, ModulatorShapes) {
    // 62.5 Hz at 8000 Hz moves the phase by exactly a quarter per control step.
    Rig rig(R"j({"modulators":[{"id":"r","shape":"random","rate":62.5},
                              {"id":"s","rate":62.5},
                              {"id":"tri","shape":"triangle","rate":62.5},
                              {"id":"saw","shape":"saw","rate":62.5},
                              {"id":"sq","shape":"square","rate":62.5}],
                "chain":[]})j",
            1, 8000.0f);
    // Maps a 32-bit generator value onto -1..1 as value × 2^-32 × 2 - 1.
    const float held = static_cast<float>(0x510C4619u) * 0x1p-32f * 2.0f - 1.0f;
    const float next = static_cast<float>(xorshift(0x510C4619u)) * 0x1p-32f * 2.0f - 1.0f;
    // Rows are modulators and columns are control steps at phases 0, 0.25, 0.5, 0.75 and 0. The
    // random shape holds one value per cycle and draws the next when the phase wraps.
    const std::array<std::array<float, 5>, 5> expected{{
        {held, held, held, held, next},
        {0.0f, 1.0f, 0.0f, -1.0f, 0.0f},
        {-1.0f, 0.0f, 1.0f, 0.0f, -1.0f},
        {-1.0f, -0.5f, 0.0f, 0.5f, -1.0f},
        {1.0f, 1.0f, -1.0f, -1.0f, 1.0f},
    }};
    // Modulator values sit in the environment right after the six parameter slots.
    const std::size_t p = NAMES.size();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round); // a prepare restarts phases and the random sequence
        for (std::size_t step = 0; step < 5; ++step) {
            // 32 samples are exactly one control step, so each run advances each phase by a
            // quarter.
            Signal audio(1, std::vector<float>(32));
            rig.run(audio);
            for (std::size_t m = 0; m < 5; ++m)
                EXPECT_NEAR(rig.graph.runtime().env()[p + m], expected[m][step], 1e-6f)
                    << "modulator " << m << " step " << step;
        }
        rig.graph.prepare({.sample_rate = 8000.0f, .channels = 1});
    }
}

TEST(Runtime, ModulatorRateIsSanitised) {
    Rig rig(R"j({"modulators":[{"id":"m","rate":"if(x < -50, pow(-1, 0.5), x * 10)"}],
                "chain":[]})j");
    struct Case {
        float x;
        float rate;
    };
    // The rate is x × 10, clamped to 0.001..200 Hz, and a NaN rate becomes 1 Hz: 0.0005 → 0.001,
    // 500 → 200, and x = 0.2 gives 2.
    const Case cases[] = {
        {0.00005f, 0.001f}, {50.0f, 200.0f}, {-60.0f, 1.0f}, {0.2f, 0.2f * 10.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        rig.params.at(X).set(c.x);
        rig.graph.prepare({.sample_rate = 48000.0f, .channels = 1});
        Signal audio(1, std::vector<float>(1));
        rig.run(audio);
        // One sample opens a control step, which advances the phase by a whole 32-sample period:
        // rate × 32 / 48000.
        EXPECT_EQ(rig.graph.runtime().modulators()[0].phase, (c.rate * 32.0f) / 48000.0f);
    }
}

TEST(Runtime, ModulatorsDriveArguments) {
    // Each modulator's rate may read the modulators before it at this step's values.
    Rig rig(R"j({"modulators":[{"id":"a","shape":"square","rate":100},
                              {"id":"b","shape":"saw","rate":"150 + a * 50"}],
                "block":"filter","args":{"freq":"1000 + b * 500"}})j");
    Signal audio(1, std::vector<float>(32));
    rig.run(audio);
    // a = 1 (phase 0), so b runs at 200 Hz; b = -1 at its phase 0.
    EXPECT_EQ(rig.graph.runtime().modulators()[1].phase, (200.0f * 32.0f) / 48000.0f);
    // b = -1, so freq = 1000 - 500 = 500.
    EXPECT_EQ(std::get<BlockNode>(rig.graph.runtime().root().body).values[1], 500.0f);
}

TEST(Runtime, FlushesTinyOutputSamples) {
    Rig rig(R"j({"chain":[]})j");
    const float denormal = std::numeric_limits<float>::denorm_min();
    // Samples smaller in size than 1e-30 are flushed to zero, including the denormal and
    // -9.99e-31, while 1e-30 itself, 0.5 and NaN pass through.
    Signal audio{{1e-31f, -1e-31f, 1e-30f, -1e-30f, denormal, NAN_F, 0.5f, -9.99e-31f}};
    rig.run(audio);
    EXPECT_EQ(audio[0][0], 0.0f);
    EXPECT_EQ(audio[0][1], 0.0f);
    EXPECT_EQ(audio[0][2], 1e-30f);
    EXPECT_EQ(audio[0][3], -1e-30f);
    EXPECT_EQ(audio[0][4], 0.0f);
    EXPECT_TRUE(std::isnan(audio[0][5]));
    EXPECT_EQ(audio[0][6], 0.5f);
    EXPECT_EQ(audio[0][7], 0.0f);
}

TEST(Runtime, MetersGoToEveryBinding) {
    Rig rig(R"j({"block":"dynamics","args":{"threshold_db":-60,"ratio":100,"attack_ms":0.01},
                "meters":{"gain_reduction_db":"gr","gain_reduction_db":"x"}})j");
    Signal audio(1, std::vector<float>(480, 1.0f));
    rig.run(audio);
    const float reading = rig.params.at(GR).get();
    EXPECT_GT(reading, 50.0f);
    EXPECT_EQ(rig.params.at(X).get(), reading); // every binding is written

    // A set with fewer parameters than the graph knows skips the missing bindings.
    const ParamSet small = ParamSet::with_channels(std::span(TABLE).first(2), 1);
    std::vector<float> more(32, 1.0f);
    rig.graph.process(small, std::array<std::span<float>, 1>{std::span<float>(more)}, {});
    EXPECT_GT(small.at(X).get(), 50.0f);
}

TEST(Runtime, TailFollowsTheCurrentParameters) {
    // The dynamics block has no tail; it adds 0 and must not hide the others.
    Rig rig(R"j({"chain":[{"block":"dynamics","args":{"threshold_db":"x / 2"}},
                         {"block":"delay","args":{"time_ms":"t","feedback":0.5}},
                         {"parallel":[{"node":{"block":"delay","args":{"time_ms":100}}},
                                      {"node":{"block":"delay","args":{"time_ms":"t * 2"},
                                               "mix":0.5}}]}]})j");
    // A separate delay instance gives the expected tails, with v[0] as time and v[1] as feedback
    // in the order of the argument table.
    const auto delay = velk::blocks::delay::INFO.make();
    const auto tail = [&](float time_ms, float feedback) {
        std::vector<float> v;
        for (const auto& row : velk::blocks::delay::INFO.args)
            v.push_back(row.default_value);
        v[0] = time_ms;
        v[1] = feedback;
        return delay->tail(v, 48000.0f);
    };
    for (float t : {250.0f, 20.0f, 3000.0f}) {
        SCOPED_TRACE(t);
        rig.params.at(T).set(t);
        // No process call in between: the parameters are read by the query itself.
        const std::uint32_t expected =
            tail(t, 0.5f) + std::max(tail(100.0f, 0.35f), tail(std::min(2.0f * t, 4000.0f), 0.35f));
        EXPECT_EQ(rig.graph.tail_for(rig.params), expected);
    }
    // A mixed dynamics block alone reports no tail.
    EXPECT_EQ(Rig(R"j({"block":"dynamics","args":{"threshold_db":"x / 2"},"mix":0.5})j")
                  .graph.tail_for(rig.params),
              0u);
}

TEST(Runtime, TailWithALargeEnvironment) {
    // 300 parameter slots: more than the fixed scratch holds.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < 300; ++i)
        ids.push_back(i < NAMES.size() ? std::string(NAMES[i]) : "p" + std::to_string(i));
    const std::vector<std::string_view> views(ids.begin(), ids.end());
    const Compiler compiler({}, views);
    GraphSpec spec =
        spec::from_str(R"j({"block":"delay","args":{"time_ms":"t","feedback":0}})j").value();
    auto root = compile_node(spec.root, compiler, "graph");
    ASSERT_TRUE(root.ok()) << root.error();
    const Graph graph(
        std::make_unique<Runtime>(std::move(root).value(), std::vector<Modulator>{}, views.size()));
    // The ids keep NAMES in their first six slots, so T still addresses "t", while the runtime
    // sizes its environment for 300.
    ParamSet params = ParamSet::with_channels(TABLE, 1);
    params.at(T).set(10.0f);
    const std::uint32_t short_tail = graph.tail_for(params);
    params.at(T).set(1000.0f);
    EXPECT_GT(graph.tail_for(params), short_tail);
}

// Every block, every wrapper and a modulator.
constexpr std::string_view EVERYTHING = R"j({
    "modulators":[{"id":"lfo","shape":"triangle","rate":"x + 3"},{"id":"r","shape":"random","rate":40}],
    "mix":"mix","bypass":"bypass",
    "chain":[
        {"block":"gain","args":{"gain_db":"lfo * 3","pan":"r * 0.5"}},
        {"block":"filter","args":{"freq":"2000 + lfo * 500","slope":"24"}},
        {"block":"onepole","args":{"type":"highpass","freq":20}},
        {"block":"shaper","args":{"drive_db":6,"curve":"softclip"}},
        {"parallel":[
            {"node":{"block":"dynamics","args":{"lookahead_ms":1,"threshold_db":-30},
                     "meters":{"gain_reduction_db":"gr"}},"gain_db":"g"},
            {"node":{"block":"delay","args":{"time_ms":"t","max_ms":100,"feedback":0.6}},
             "gain_db":-6},
            {"node":{"block":"tremolo","args":{"rate_hz":7}}}
        ]},
        {"block":"stereo","args":{"width":1.5},"only":[0,1]},
        {"block":"harmonic_eq","args":{"gain_db":6},"mix":0.5,"only":[1]}
    ]})j";

// Mix 0.7 and a 30 ms delay keep both the wet/dry blend and the delay line busy.
class EveryBlock : public testing::Test {
protected:
    void SetUp() override {
        rig.params.at(MIX).set(0.7f);
        rig.params.at(T).set(30.0f);
    }

    Rig rig{EVERYTHING, 2, 48000.0f};
    // This matches the rig's own setup, so prepare(setup) is an unchanged re-prepare.
    const ProcessSetup setup{.max_frames = 512, .sample_rate = 48000.0f, .channels = 2};
};

TEST_F(EveryBlock, ProcessAllocatesNothing) {
    if (!velk::test::counting_allocations())
        GTEST_SKIP() << "allocations are not counted in this build";
    Signal audio = noise(2, 4800, 1);
    velk::ChannelList list;
    // The sizes include an empty block, a single sample and the full 512, cycled until the noise
    // is used up.
    const std::array<std::size_t, 6> sizes{100, 1, 31, 64, 0, 512};
    std::size_t allocations = 0;
    {
        velk::test::NoAllocScope scope;
        std::size_t at = 0;
        for (std::size_t i = 0; at < audio[0].size(); ++i) {
            // Move through wet, parallel, bypassed and back.
            rig.params.at(BYPASS).set(i % 7 == 3 ? 1.0f : 0.0f);
            rig.params.at(MIX).set(i % 5 == 0 ? 1.0f : 0.4f);
            rig.params.at(T).set(static_cast<float>(5 + i % 40));
            const std::size_t n = std::min(sizes[i % sizes.size()], audio[0].size() - at);
            for (auto& ch : audio)
                list.push(std::span<float>(ch).subspan(at, n));
            rig.graph.process(rig.params, list.runs(), rig.context);
            list.clear();
            at += n;
            (void)rig.graph.latency_samples();
            (void)rig.graph.tail_for(rig.params);
        }
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    // 48 samples is the dynamics block's 1 ms of lookahead at 48000 Hz.
    EXPECT_EQ(rig.graph.latency_samples(), 48u);
}

TEST_F(EveryBlock, UnchangedRePrepareClearsInPlace) {
    const Signal input = noise(2, 3000, 2);
    Signal first = input;
    rig.run(first, velk::test::UNEVEN_BLOCKS);
    EXPECT_NE(first, input);

    std::size_t allocations = 0;
    {
        velk::test::NoAllocScope scope;
        rig.graph.prepare(setup);
        allocations = scope.count();
    }
    if (velk::test::counting_allocations()) {
        EXPECT_EQ(allocations, 0u);
    }

    // Everything starts from silence again: delay lines, blocks, glides, modulators.
    Signal second = input;
    rig.run(second, velk::test::UNEVEN_BLOCKS);
    EXPECT_EQ(second, first);

    // Another channel count reallocates and still starts from silence.
    rig.graph.prepare({.sample_rate = 48000.0f, .channels = 1});
    rig.graph.prepare(setup);
    Signal third = input;
    rig.run(third, velk::test::UNEVEN_BLOCKS);
    EXPECT_EQ(third, first);
}

// A reset is what the audio thread may ask for: it must start from silence as a fresh
// prepare with the same setup would, at any rate and channel count, and never allocate.
TEST(Runtime, ResetStartsFromSilenceWithoutAllocating) {
    struct Case {
        std::uint32_t channels;
        float rate;
    };
    for (const Case c : {Case{2, 48000.0f}, Case{1, 44100.0f}, Case{3, 96000.0f}}) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
        Rig rig(EVERYTHING, c.channels, c.rate);
        rig.params.at(MIX).set(0.7f);
        rig.params.at(T).set(30.0f);
        const Signal input = noise(c.channels, 3000, 4);
        Signal first = input;
        rig.run(first, velk::test::UNEVEN_BLOCKS);

        std::size_t allocations = 0;
        {
            velk::test::NoAllocScope scope;
            rig.graph.reset();
            allocations = scope.count();
        }
        EXPECT_EQ(allocations, 0u);
        // A reset also restarts the control period.
        EXPECT_EQ(rig.graph.control_position(), 0u);
        Signal second = input;
        rig.run(second, velk::test::UNEVEN_BLOCKS);
        EXPECT_EQ(second, first);
    }
}

TEST(Runtime, ResetBeforePrepareDoesNothing) {
    Graph graph = compile(EVERYTHING);
    {
        velk::test::NoAllocScope scope;
        graph.reset();
        EXPECT_EQ(scope.count(), 0u) << "nothing was sized yet, so nothing is sized now";
    }
    // Before any prepare the graph reports one channel at 48000 Hz.
    EXPECT_EQ(graph.channels(), 1u);
    EXPECT_EQ(graph.sample_rate(), 48000.0f);
}

TEST_F(EveryBlock, HostBlockSizesDoNotChangeTheOutput) {
    const Signal input = noise(2, 3000, 3);
    Signal whole = input;
    rig.run(whole);
    rig.graph.prepare(setup);
    Signal pieces = input;
    rig.run(pieces, velk::test::UNEVEN_BLOCKS);
    // Control steps follow the running sample position and not host block edges, so one
    // 3000-sample call and uneven blocks must give identical output.
    EXPECT_EQ(pieces, whole);
}

// A control step whose expressions would all give the last step's values again takes
// a shortcut; its output must be what evaluating everything gives. The reference graph
// reads a modulator through "0 * m", which changes no value but every step's slots.
TEST(Runtime, RepeatedControlStepsMatchFullOnes) {
    const std::string_view blocks[] = {
        R"j({"block":"gain","args":{"gain_db":"@ / 10","pan":"@ / 200"}})j",
        R"j({"block":"filter","args":{"type":"peak","freq":"1000 + 10 * @","gain_db":"@ / 5"}})j",
        R"j({"block":"onepole","args":{"freq":"500 + @"}})j",
        R"j({"block":"shaper","args":{"drive_db":"@ / 5"}})j",
        R"j({"block":"dynamics","args":{"threshold_db":"-30 + @ / 10","attack_ms":"1 + @ / 100",
             "ratio":"3 + @ / 50"},"meters":{"gain_reduction_db":"gr"}})j",
        R"j({"block":"delay","args":{"time_ms":"20 + @ / 10","max_ms":100,"feedback":0.5}})j",
        R"j({"block":"tremolo","args":{"rate_hz":"5 + @ / 10"}})j",
        R"j({"block":"stereo","args":{"width":"1 + @ / 100"}})j",
        R"j({"block":"harmonic_eq","args":{"fundamental_hz":"100 + @"}})j",
    };
    // Places the block between shared modulator, mix and bypass settings and a parallel stage,
    // replacing every '@' with x.
    const auto graph_text = [](std::string_view block, std::string_view x) {
        std::string text = R"j({"modulators":[{"id":"m","shape":"saw","rate":3}],
            "mix":"mix","bypass":"bypass","chain":[)j";
        text += block;
        text += R"j(,{"parallel":[{"node":{"block":"gain"},"gain_db":"g"},
            {"node":{"block":"gain","args":{"invert":"on"}},"gain_db":-20}]}]})j";
        for (auto at = text.find('@'); at != std::string::npos; at = text.find('@'))
            text.replace(at, 1, x);
        return text;
    };
    // Parameter changes at the start of some host blocks, each then held for a while.
    struct Change {
        std::size_t block;
        std::size_t param;
        float value;
    };
    // Changes fall on listed host blocks and then hold for several blocks, so many control steps
    // repeat the previous values.
    const Change changes[] = {{0, X, 5.0f},    {3, X, 40.0f},      {6, MIX, 0.6f},
                              {9, G, -6.0f},   {12, BYPASS, 1.0f}, {15, BYPASS, 0.0f},
                              {18, X, -20.0f}, {18, MIX, 1.0f},    {24, GR, 3.0f}};
    const std::array<std::size_t, 5> sizes{100, 1, 31, 64, 200};
    const Signal input = noise(2, 6000, 4);

    const auto render = [&](std::string_view text, bool prepare_twice) {
        Rig rig(text, 2);
        rig.params.at(X).set(5.0f);
        rig.params.at(G).set(0.0f);
        if (prepare_twice) {
            // The same parameters before and after the prepare.
            Signal warm = input;
            rig.run(warm);
            // The warm-up ran with the same values as the render, so the first step after prepare
            // sees the values of the step before it.
            rig.graph.prepare({.sample_rate = 48000.0f, .channels = 2});
        }
        Signal audio = input;
        velk::ChannelList list;
        std::size_t at = 0;
        for (std::size_t i = 0; at < audio[0].size(); ++i) {
            for (const Change& c : changes)
                if (c.block == i)
                    rig.params.at(c.param).set(c.value);
            const std::size_t n = std::min(sizes[i % sizes.size()], audio[0].size() - at);
            for (auto& ch : audio)
                list.push(std::span<float>(ch).subspan(at, n));
            rig.graph.process(rig.params, list.runs(), rig.context);
            list.clear();
            at += n;
        }
        return audio;
    };
    for (std::string_view block : blocks) {
        SCOPED_TRACE(block);
        // "0 * m" gives the same values but changes every step's slots, so no step can take the
        // shortcut.
        const Signal full = render(graph_text(block, "(x + 0 * m)"), false);
        EXPECT_NE(full, input);
        EXPECT_EQ(render(graph_text(block, "x"), false), full);
        // A prepare restores every block's state, so the first step evaluates again.
        EXPECT_EQ(render(graph_text(block, "x"), true), full);
    }
}

// Bursts of noise between silences of several lengths, some far longer than any
// block needs to come to rest.
Signal bursts_and_silences(std::size_t channels) {
    constexpr std::array<std::pair<std::size_t, std::size_t>, 6> PARTS{
        {{1500, 300}, {700, 40000}, {900, 7}, {600, 90000}, {400, 2500}, {300, 1000}}};
    Signal out(channels);
    unsigned seed = 1;
    for (const auto& [loud, quiet] : PARTS) {
        const Signal n = noise(channels, loud, seed++);
        for (std::size_t c = 0; c < channels; ++c) {
            out[c].insert(out[c].end(), n[c].begin(), n[c].end());
            out[c].insert(out[c].end(), quiet, 0.0f);
        }
    }
    return out;
}

// Renders `audio` in blocks of `block` frames. With `pause`, a block of silent input
// after one that left the graph at rest is skipped and reads as silence, the way a
// host that lets a plug-in sleep treats it, counting the time skipped. Returns the
// skipped block count.
std::size_t render_pausing(Rig& rig, Signal& audio, std::size_t block, bool pause) {
    velk::ChannelList list;
    bool resting = false;
    std::size_t skipped = 0;
    for (std::size_t at = 0; at < audio[0].size();) {
        const std::size_t n = std::min(block, audio[0].size() - at);
        bool silent = true;
        for (const auto& ch : audio)
            for (std::size_t j = at; j < at + n; ++j)
                silent = silent && ch[j] == 0.0f;
        // A block is skipped only when its input is silent and the previous processed block left
        // the graph at rest; the skipped output is zeroed and skip(n) moves time on.
        if (pause && resting && silent) {
            for (auto& ch : audio)
                std::fill_n(ch.begin() + static_cast<std::ptrdiff_t>(at), n, 0.0f);
            rig.graph.skip(n);
            ++skipped;
        } else {
            for (auto& ch : audio)
                list.push(std::span<float>(ch).subspan(at, n));
            rig.call(list.runs());
            list.clear();
            // Rest needs both silent input in this block and the graph reporting itself at rest.
            resting = silent && rig.graph.at_rest(rig.params);
        }
        at += n;
    }
    return skipped;
}

TEST(GraphRest, PausingOnSilenceSoundsLikeProcessingIt) {
    struct Case {
        std::string_view text;
        bool rests; // comes to rest within the test signal's long silences
    };
    const std::array<Case, 9> cases{{
        {R"({"block":"dynamics","args":{"threshold_db":-30,"release_ms":20}})", true},
        {R"({"bypass":"bypass","mix":"mix","chain":[{"block":"dynamics","args":)"
         R"({"threshold_db":-24,"ratio":8,"release_ms":15,"detector":"rms",)"
         R"("sidechain_hpf_hz":200}}]})",
         true},
        {R"({"block":"dynamics","args":{"mode":"gate","threshold_db":-20,"range_db":40,)"
         R"("release_ms":30}})",
         true},
        {R"({"block":"dynamics","args":{"mode":"expander","threshold_db":-12,"link":0.5}})", true},
        // Bypassed, the expander is not run: its state, away from where silence would
        // take it, holds, and only the aligning delay has to empty.
        {R"({"bypass":"1","chain":[{"block":"dynamics","args":{"mode":"expander",)"
         R"("range_db":40,"lookahead_ms":1.5}}]})",
         true},
        {R"({"parallel":[{"node":{"block":"dynamics","args":{"threshold_db":-30,"release_ms":10,)"
         R"("lookahead_ms":2}}},{"node":{"chain":[]}}]})",
         true},
        // A square wave holds its value for many control steps, but it moves on
        // through a pause: a graph reading a modulator never rests.
        {R"({"modulators":[{"id":"m","shape":"square","rate":0.3}],"block":"dynamics",)"
         R"("args":{"threshold_db":"-30 + 20 * m","release_ms":10}})",
         false},
        {R"({"block":"delay","args":{"time_ms":5}})", false},
        {R"({"block":"gain","args":{"gain_db":-6}})", false},
    }};
    for (const Case& c : cases) {
        for (const std::size_t block : {std::size_t{256}, std::size_t{100}}) {
            SCOPED_TRACE(std::string(c.text) + " in blocks of " + std::to_string(block));
            Rig steady(c.text, 2);
            Rig pausing(c.text, 2);
            // Only the graph that binds mix reads this, and both rigs get the same value.
            pausing.params.at(MIX).set(0.35f);
            steady.params.at(MIX).set(0.35f);
            Signal expected = bursts_and_silences(2);
            Signal actual = expected;
            EXPECT_EQ(render_pausing(steady, expected, block, false), 0u);
            const std::size_t skipped = render_pausing(pausing, actual, block, true);
            // Some block must be skipped exactly in the cases marked as resting.
            EXPECT_EQ(skipped > 0, c.rests);
            EXPECT_TRUE(actual == expected);
        }
    }
}

TEST(GraphRest, ValuesNotYetAppliedKeepTheGraphAwake) {
    Rig rig(R"({"block":"dynamics","args":{"threshold_db":"x","release_ms":10}})");
    Signal quiet(1, std::vector<float>(64, 0.0f));
    rig.run(quiet);
    // 64 silent samples are enough for this dynamics block to settle.
    ASSERT_TRUE(rig.graph.at_rest(rig.params));
    // Read at the next control step, which silence does not reach while paused.
    rig.params.at(X).set(-40.0f);
    // The new threshold has not been applied yet, so the graph is not at rest until a processed
    // step takes it.
    EXPECT_FALSE(rig.graph.at_rest(rig.params));
    rig.run(quiet);
    EXPECT_TRUE(rig.graph.at_rest(rig.params));
    // A graph that has never processed is not at rest.
    EXPECT_FALSE(Rig(R"({"block":"dynamics"})").graph.at_rest(rig.params)) << "before processing";
}

} // namespace
