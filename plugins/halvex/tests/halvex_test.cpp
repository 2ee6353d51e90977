/*
 * Tests the compressor through its core plug-in interface: the exact parameter table, latency,
 * tail and channel bounds, the graph description, settled and clamped gain reduction, exact dry
 * and bypass paths, linked gain across channels, independence from host block sizes, agreement
 * with a double-precision model of the gain curve, and allocation-free processing. Rig prepares a
 * Halvex at 48 kHz for up to 512 frames and pushes a Signal, one float vector per channel, through
 * velk::test::run_in_blocks. Tests set parameters through Rig::param between runs and read the GR
 * meter back the same way after a run.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

#include "halvex/halvex.hpp"
#include "velk/bench/signal.hpp"
#include "velk/core/param.hpp"
#include "velk/core/plugin.hpp"
#include "velk/core/state.hpp"
#include "velk/test/alloc.hpp"
#include "velk/test/runner.hpp"

#include <gtest/gtest.h>

namespace {

using halvex::Halvex;
using velk::Kind;
using Signal = std::vector<std::vector<float>>;

// Both the Rig's prepare and the reference model's time constants use this rate, so the two agree
// on how many samples a millisecond is.
constexpr float RATE = 48000.0f;

// Turns a linear gain ratio into decibels; for example 0.5 gives about -6.02 dB, and a gain of
// zero gives negative infinity.
float to_db(float gain) {
    return 20.0f * std::log10(gain);
}

/// A prepared compressor with default parameters.
struct Rig {
    // The parameter set is told the channel count before prepare, and prepare is given the same
    // count.
    explicit Rig(std::uint32_t channels = 2) {
        plugin.params().set_channels(channels);
        plugin.prepare({.max_frames = 512, .sample_rate = RATE, .channels = channels});
    }

    // index is a table index such as halvex::GR, not a host id.
    velk::Param& param(std::size_t index) { return params.at(index); }
    // By default the signal is cut into UNEVEN_BLOCKS so that block edges fall at varied places;
    // tests pass a one-element array to force one fixed block size.
    void run(Signal& audio, std::span<const std::size_t> blocks = velk::test::UNEVEN_BLOCKS) {
        velk::test::run_in_blocks(plugin, audio, {}, blocks);
    }

    Halvex plugin;
    // Members initialise in declaration order, so plugin must stay above params, which is taken
    // from the already built plugin.
    velk::ParamSet params = plugin.params();
};

Signal constant(std::size_t channels, std::size_t length, float level) {
    return Signal(channels, std::vector<float>(length, level));
}

// Each sample is uniform in [-level, level], and every other 2400-sample stretch (50 ms at 48 kHz)
// is scaled by 0.05: samples 0 to 2399 are loud, 2400 to 4799 quiet, and so on. All channels draw
// in turn from one generator, so they differ from each other, while the same seed always gives the
// same Signal.
Signal noise(std::size_t channels, std::size_t length, unsigned seed, float level = 0.9f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-level, level);
    Signal s(channels, std::vector<float>(length));
    for (auto& ch : s)
        for (std::size_t n = 0; n < ch.size(); ++n)
            // Bursts and quiet stretches, so the gain moves both ways.
            ch[n] = dist(gen) * ((n / 2400) % 2 == 0 ? 1.0f : 0.05f);
    return s;
}

// Every field of each of the nine rows is compared, and the live ParamSet must list the same ids
// in the same order and start each value at its default.
TEST(HalvexParams, TableIsExact) {
    struct Row {
        std::string_view id, name, unit, group;
        Kind kind;
        float min, max, default_value;
        bool log;
        std::string_view doc;
    };
    const Row rows[] = {
        {"threshold", "Threshold", "dB", "Compressor", Kind::Number, -60.0f, 0.0f, -18.0f, false,
         "The level above which the signal is turned down."},
        {"ratio", "Ratio", "", "Compressor", Kind::Number, 1.0f, 20.0f, 4.0f, false,
         "How much the level above the threshold is reduced. 4 turns a 4 dB rise into 1 dB."},
        {"knee", "Knee", "dB", "Compressor", Kind::Number, 0.0f, 24.0f, 6.0f, false,
         "The width of the soft transition around the threshold."},
        {"attack", "Attack", "ms", "Time", Kind::Number, 0.1f, 100.0f, 10.0f, true,
         "How fast the gain reduction builds when the level rises."},
        {"release", "Release", "ms", "Time", Kind::Number, 10.0f, 1000.0f, 120.0f, true,
         "How fast the gain comes back when the level falls."},
        {"makeup", "Makeup", "dB", "Output", Kind::Number, 0.0f, 24.0f, 0.0f, false,
         "Gain added after the compressor."},
        {"mix", "Mix", "", "Output", Kind::Number, 0.0f, 1.0f, 1.0f, false,
         "Blends the compressed signal with the dry one. Less than 1 is parallel compression."},
        {"bypass", "Bypass", "", "", Kind::Toggle, 0.0f, 1.0f, 0.0f, false,
         "Passes the audio through unchanged."},
        {"gr", "Reduction", "dB", "", Kind::Meter, 0.0f, 30.0f, 0.0f, false,
         "How far the gain is turned down right now."},
    };
    const auto table = halvex::DECLARATION.params;
    ASSERT_EQ(table.size(), std::size(rows));
    const Halvex plugin;
    const velk::ParamSet params = plugin.params();
    ASSERT_EQ(params.len(), 9u);
    EXPECT_EQ(params.max_channels(), 64u);
    // Saved states of hosts' sessions hold exactly these nine values.
    EXPECT_EQ(velk::state::save(params).size(), 84u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Row& r = rows[i];
        const velk::ParamInfo& p = table[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(p.id, r.id);
        EXPECT_EQ(p.name, r.name);
        EXPECT_EQ(p.unit, r.unit);
        EXPECT_EQ(p.group, r.group);
        EXPECT_EQ(p.kind, r.kind);
        EXPECT_EQ(p.min, r.min);
        EXPECT_EQ(p.max, r.max);
        EXPECT_EQ(p.default_value, r.default_value);
        EXPECT_EQ(p.log, r.log);
        EXPECT_EQ(p.doc, r.doc);
        EXPECT_TRUE(p.choices.empty());
        EXPECT_EQ(p.format, nullptr);
        EXPECT_FALSE(p.per_channel);
        EXPECT_EQ(params.at(i).info().id, r.id);
        EXPECT_EQ(params.at(i).get(), r.default_value);
    }
}

// The layout allows 1 to 64 channels, and preparing at a different rate and block size still
// leaves latency and tail at zero.
TEST(Halvex, NewInstanceReportsNoLatencyOrTail) {
    Halvex plugin;
    EXPECT_EQ(plugin.latency_samples(), 0u);
    EXPECT_EQ(plugin.tail_samples(), 0u);
    EXPECT_FALSE(plugin.is_instrument());
    const velk::ChannelBounds bounds = velk::channel_bounds(plugin.layout());
    EXPECT_EQ(bounds.min, 1u);
    EXPECT_EQ(bounds.max, 64u);
    plugin.prepare({.max_frames = 256, .sample_rate = 96000.0f, .channels = 2});
    EXPECT_EQ(plugin.latency_samples(), 0u);
    EXPECT_EQ(plugin.tail_samples(), 0u);
}

// The graph description must be a single brace-delimited object of exactly 252 bytes, with no
// space, tab or line break anywhere in it.
TEST(Halvex, DescriptionIsOneLineOf252Bytes) {
    const std::string_view text = halvex::DECLARATION.graph;
    EXPECT_EQ(text.size(), 252u);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string_view::npos);
}

// 0.5012 is about -6 dB, since 20 × log10(0.5012) ≈ -6.0. A full second of it lets the smoothing
// settle, so the last sample shows the static curve. The meter reports the reduction as a positive
// 9 while the gain is -9 dB.
TEST(Halvex, SettlesAtNineDecibelsOfReduction) {
    // -6 dB is 12 dB over the threshold, outside the 6 dB knee: (1/4 - 1) x 12 = -9.
    Rig rig;
    Signal audio = constant(2, 48000, 0.5012f);
    rig.run(audio);
    for (const auto& ch : audio)
        EXPECT_NEAR(to_db(ch.back() / 0.5012f), -9.0f, 0.01f);
    EXPECT_NEAR(rig.param(halvex::GR).get(), 9.0f, 0.01f);
}

// Makeup is raised to 12 dB so that an exact match also shows that makeup never reaches a fully
// dry output.
TEST(Halvex, MixZeroReturnsTheInputExactly) {
    Rig rig;
    rig.param(halvex::MIX).set(0.0f);
    rig.param(halvex::MAKEUP).set(12.0f);
    const Signal input = noise(2, 9600, 1);
    Signal audio = input;
    rig.run(audio);
    EXPECT_EQ(audio, input);
    EXPECT_EQ(rig.param(halvex::GR).get(), 0.0f); // fully dry: the compressor is skipped
}

// The signal is split at 1024 and 1056. The first run ends on the boundary, bypass is switched on,
// and the 32-sample glide from 1024 to 1055 is where the change takes effect. Everything from 1056
// on must equal the input exactly.
TEST(Halvex, BypassIsExactFromTheEndOfItsControlPeriod) {
    Rig rig;
    const Signal input = noise(2, 9600, 2);
    Signal audio = input;
    // Up to a control boundary, then bypass on for the rest.
    Signal head{std::vector<float>(audio[0].begin(), audio[0].begin() + 1024),
                std::vector<float>(audio[1].begin(), audio[1].begin() + 1024)};
    rig.run(head);
    rig.param(halvex::BYPASS).set(1.0f);
    Signal glide{std::vector<float>(audio[0].begin() + 1024, audio[0].begin() + 1056),
                 std::vector<float>(audio[1].begin() + 1024, audio[1].begin() + 1056)};
    rig.run(glide);
    const float reading = rig.param(halvex::GR).get();
    // A reading above 1 dB shows the compressor was still turning the signal down when bypass was
    // set, so the glide has something to fade out.
    EXPECT_GT(reading, 1.0f);
    Signal tail{std::vector<float>(audio[0].begin() + 1056, audio[0].end()),
                std::vector<float>(audio[1].begin() + 1056, audio[1].end())};
    rig.run(tail);

    for (std::size_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        // The last sample of the gliding period is already the input.
        EXPECT_EQ(glide[c].back(), input[c][1055]);
        // Samples 1024 to 1054 of the glide, taken as a whole, must differ from the input, so the
        // switch is a fade across the period and not an instant jump.
        EXPECT_NE(std::vector<float>(glide[c].begin(), glide[c].begin() + 31),
                  std::vector<float>(input[c].begin() + 1024, input[c].begin() + 1055));
        EXPECT_EQ(tail[c], std::vector<float>(input[c].begin() + 1056, input[c].end()));
    }
    // The compressor no longer runs, so its meter holds the last reading.
    EXPECT_EQ(rig.param(halvex::GR).get(), reading);
}

// The threshold at -60 dB puts nearly all of the noise above it, so only ratio 1 keeps the
// reduction at zero: (1/1 - 1) × overshoot = 0.
TEST(Halvex, RatioOneOnlyAppliesMakeup) {
    Rig rig;
    rig.param(halvex::RATIO).set(1.0f);
    rig.param(halvex::THRESHOLD).set(-60.0f);
    rig.param(halvex::MAKEUP).set(6.0f);
    const Signal input = noise(2, 4800, 3);
    Signal audio = input;
    rig.run(audio);
    // 0.11512925 is ln(10)/20, so this is 10^(6/20) ≈ 1.995, the linear gain of 6 dB.
    const float makeup = std::exp(6.0f * 0.11512925f);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t n = 0; n < input[c].size(); ++n)
            ASSERT_FLOAT_EQ(audio[c][n], input[c][n] * makeup) << c << " " << n;
    EXPECT_EQ(rig.param(halvex::GR).get(), 0.0f);
}

// A constant 1.0 is 0 dB. Attack is set to its 0.1 ms minimum so that 4800 samples are plenty to
// settle. The audio is turned down the full 57 dB, but the meter stops at 30, its maximum in the
// table.
TEST(Halvex, MeterStopsAtThirtyDecibels) {
    // 60 dB over the threshold at ratio 20 is 57 dB of reduction.
    Rig rig;
    rig.param(halvex::THRESHOLD).set(-60.0f);
    rig.param(halvex::RATIO).set(20.0f);
    rig.param(halvex::ATTACK).set(0.1f);
    Signal audio = constant(2, 4800, 1.0f);
    rig.run(audio);
    EXPECT_NEAR(to_db(audio[0].back()), -57.0f, 0.01f);
    EXPECT_EQ(rig.param(halvex::GR).get(), 30.0f);
}

// The quieter channels are set to 0.4 × (c + 1) / 64, which peaks at 0.4 for channel 63, below
// channel 0's 0.5012. Every channel must therefore receive the same -9 dB gain that channel 0
// alone would produce.
TEST(Halvex, LinkedGainOnOneTwoAndSixtyFourChannels) {
    for (const std::uint32_t channels : {1u, 2u, 64u}) {
        SCOPED_TRACE(channels);
        Rig rig(channels);
        Signal audio(channels, std::vector<float>(9600));
        // Channel 0 is the loudest and sets the gain for all of them.
        for (std::size_t c = 0; c < channels; ++c)
            std::fill(audio[c].begin(), audio[c].end(),
                      c == 0 ? 0.5012f : 0.4f * static_cast<float>(c + 1) / 64.0f);
        const Signal input = audio;
        rig.run(audio);
        const float gain = audio[0].back() / input[0].back();
        EXPECT_NEAR(to_db(gain), -9.0f, 0.01f);
        for (std::size_t c = 1; c < channels; ++c)
            EXPECT_FLOAT_EQ(audio[c].back() / input[c].back(), gain) << c;
    }
}

// Mix is 0.6 so that both the wet and the dry paths feed the output. The whole signal is run as
// one block in one rig and in uneven blocks in the other, and the two outputs must match bit for
// bit. The final check makes sure the compressor actually changed the audio.
TEST(Halvex, HostBlockSizesDoNotChangeTheOutput) {
    const Signal input = noise(2, 9600, 4);
    Rig whole;
    whole.param(halvex::MIX).set(0.6f);
    Signal one = input;
    const std::array<std::size_t, 1> all{input[0].size()};
    whole.run(one, all);

    Rig pieces;
    pieces.param(halvex::MIX).set(0.6f);
    Signal many = input;
    pieces.run(many);
    EXPECT_EQ(many, one);
    EXPECT_NE(one, input);
}

// The gain of every sample of the benchmark signal, evaluated in double precision
// from the same formulas: linked peak level, overshoot over the threshold, the knee
// curve, and attack and release smoothing.
std::vector<double> reference_gain_db(const Signal& input) {
    // Threshold, ratio and knee match the parameter defaults. Range caps the model's reduction at
    // 80 dB.
    constexpr double threshold = -18.0, ratio = 4.0, knee = 6.0, range = 80.0;
    const double rate = static_cast<double>(RATE);
    // One-pole coefficients for the default 10 ms attack and 120 ms release; for example
    // exp(-1/480) ≈ 0.99792.
    const double attack = std::exp(-1.0 / (0.010 * rate));
    const double release = std::exp(-1.0 / (0.120 * rate));
    std::vector<double> gains(input[0].size());
    double g = 0.0;
    for (std::size_t n = 0; n < gains.size(); ++n) {
        double peak = 0.0;
        for (const auto& ch : input)
            peak = std::max(peak, std::fabs(static_cast<double>(ch[n])));
        // The peak is floored at 1e-9 (-180 dB) so that silence gives a finite overshoot o,
        // measured in dB relative to the threshold.
        const double o = 20.0 * std::log10(std::max(peak, 1e-9)) - threshold;
        double target = 0.0;
        // Within ±3 dB of the threshold the curve is quadratic. At o = -3 it gives 0, and at o =
        // +3 it gives -0.75 × 36 / 12 = -2.25, the same as the straight line (1/4 - 1) × 3, so the
        // curve is continuous at both ends of the knee.
        if (std::fabs(o) < knee / 2)
            target = (1.0 / ratio - 1.0) * (o + knee / 2) * (o + knee / 2) / (2.0 * knee);
        else if (o > 0.0)
            target = (1.0 / ratio - 1.0) * o;
        target = std::clamp(target, -range, 0.0);
        // A target below g means more reduction, so the attack coefficient applies; otherwise
        // release does. Each sample, g moves a fraction (1 - coef) of the remaining distance
        // toward the target.
        const double coef = target < g ? attack : release;
        g = target + coef * (g - target);
        gains[n] = g;
    }
    return gains;
}

TEST(Halvex, GainStaysWithinAThousandthOfADecibelOfDoublePrecision) {
    // Four seconds of stereo drum signal, run in fixed 128-frame blocks.
    const Signal input = velk::bench::drum_signal(4 * 48000, 2);
    const std::vector<double> expected = reference_gain_db(input);
    Rig rig;
    Signal audio = input;
    const std::array<std::size_t, 1> blocks{128};
    rig.run(audio, blocks);
    double worst = 0.0;
    std::size_t worst_at = 0;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t n = 0; n < expected.size(); ++n) {
            // Below -120 dB the measured ratio says more about the sample's own rounding.
            if (std::fabs(input[c][n]) < 1e-6f)
                continue;
            // The gain is linked, so both channels are compared against the same expected[n].
            const double measured = 20.0 * std::log10(static_cast<double>(audio[c][n]) /
                                                      static_cast<double>(input[c][n]));
            const double deviation = std::fabs(measured - expected[n]);
            if (deviation > worst) {
                worst = deviation;
                worst_at = n;
            }
        }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.3g", worst);
    // The worst deviation is saved as a property in the test report, whether or not the check
    // below passes.
    RecordProperty("worst_deviation_db", text.data());
    EXPECT_LT(worst, 0.001) << "at sample " << worst_at;
    // The signal is compressed somewhere, or the comparison would say little.
    EXPECT_LT(*std::min_element(expected.begin(), expected.end()), -3.0);
}

// NoAllocScope counts allocations only while it is alive. The loop covers 48 blocks of 100 frames.
// Bypass switches on at i = 4, 13, 22, 31 and 40, and mix changes every block between 1 and 0.5,
// so transitions happen while counting. A second prepare, and the tail and latency queries, are
// counted as well.
TEST(Halvex, ProcessingAllocatesNothing) {
    if (!velk::test::counting_allocations())
        GTEST_SKIP() << "allocations are not counted in this build";
    Rig rig;
    Signal audio = noise(2, 4800, 5);
    velk::ChannelList list;
    std::size_t allocations = 0;
    {
        velk::test::NoAllocScope scope;
        for (std::size_t at = 0, i = 0; at < audio[0].size(); at += 100, ++i) {
            rig.param(halvex::BYPASS).set(i % 9 == 4 ? 1.0f : 0.0f);
            rig.param(halvex::MIX).set(i % 3 == 0 ? 1.0f : 0.5f);
            for (auto& ch : audio)
                list.push(std::span<float>(ch).subspan(at, 100));
            rig.plugin.process(list.runs(), {});
            list.clear();
            (void)rig.plugin.tail_samples();
            (void)rig.plugin.latency_samples();
        }
        rig.plugin.prepare({.max_frames = 512, .sample_rate = RATE, .channels = 2});
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
}

// The six presets of the table, each described for a host's browser. That their
// values name writable parameters within range, the generic suites check.
TEST(HalvexPresets, SixEachWithADescription) {
    // The table must hold six presets, the same count the Audio Unit's preset menu is expected to
    // list.
    ASSERT_EQ(halvex::DECLARATION.presets.size(), 6u);
    for (const velk::Preset& preset : halvex::DECLARATION.presets) {
        SCOPED_TRACE(preset.name);
        EXPECT_FALSE(preset.description.empty());
    }
}

} // namespace
