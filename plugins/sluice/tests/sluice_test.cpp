/*
 * Checks the Sluice gate end to end: each test builds a Rig, which prepares the plugin at one rate
 * and channel count, sets parameters through the ParamSet it holds, runs synthetic audio through
 * it in place with run_in_blocks, then checks the output samples and the gr meter. The expected
 * numbers follow the default threshold, range and ratio named in the first test's comment, and the
 * 1.5 ms lookahead, which delays any signal the gate passes, or bypass passes, by a whole number
 * of samples.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "sluice/sluice.hpp"
#include "velk/core/plugin.hpp"
#include "velk/test/runner.hpp"

#include <gtest/gtest.h>

namespace {

using sluice::Sluice;
using Signal = std::vector<std::vector<float>>;

/// The latency 1.5 ms of lookahead gives at 48 kHz.
constexpr std::size_t LATENCY_48K = 72;

// An amplitude of 0 gives minus infinity, so the peaks this is applied to must be non-zero for a
// finite comparison.
double db(float amplitude) {
    return 20.0 * std::log10(static_cast<double>(amplitude));
}

// Inverse of db: -70 dB gives about 3.16e-4.
float amplitude(double level_db) {
    return static_cast<float>(std::pow(10.0, level_db / 20.0));
}

// Every channel gets the same samples, starting at phase zero, with `level_db` as the peak rather
// than the RMS level.
Signal sine(std::size_t channels, std::size_t frames, double freq_hz, double level_db,
            double rate = 48000.0) {
    Signal s(channels, std::vector<float>(frames));
    const double peak = std::pow(10.0, level_db / 20.0);
    for (auto& ch : s)
        for (std::size_t n = 0; n < frames; ++n)
            ch[n] = static_cast<float>(
                peak * std::sin(2.0 * std::numbers::pi * freq_hz * static_cast<double>(n) / rate));
    return s;
}

// One generator feeds the channels in turn, so the channels differ, while the same seed always
// repeats the same signal.
Signal noise(std::size_t channels, std::size_t frames, float level, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-level, level);
    Signal s(channels, std::vector<float>(frames));
    for (auto& ch : s)
        for (float& x : ch)
            x = dist(gen);
    return s;
}

/// The largest magnitude of `ch` from `from` to the end.
float peak_from(const std::vector<float>& ch, std::size_t from) {
    float peak = 0.0f;
    for (std::size_t n = from; n < ch.size(); ++n)
        peak = std::max(peak, std::abs(ch[n]));
    return peak;
}

/// A prepared gate with default parameters.
struct Rig {
    // The channel count goes to the ParamSet before prepare. Blocks of up to 512 frames are
    // allowed.
    explicit Rig(float sample_rate = 48000.0f, std::uint32_t channels = 2) : rate(sample_rate) {
        params.set_channels(channels);
        plugin.prepare({.max_frames = 512, .sample_rate = rate, .channels = channels});
    }

    void run(Signal& audio) {
        velk::ProcessContext context;
        context.sample_rate = rate;
        velk::test::run_in_blocks(plugin, audio, context);
    }
    float reduction() const { return params.at(sluice::GR).get(); }

    float rate;
    Sluice plugin;
    // Initialised from `plugin`, so this member must stay declared after it.
    velk::ParamSet params = plugin.params();
};

TEST(Sluice, SettlesAtTheRangeTwentyDecibelsBelowTheThreshold) {
    // -60 dBFS is 20 dB under the -40 dB threshold: at ratio 20 far more than the 40 dB
    // range, so the gain rests at the range.
    Rig rig;
    // A full second, so the gate has settled by the half-second mark where peak_from starts to
    // measure.
    Signal audio = sine(2, 48000, 1000.0, -60.0);
    rig.run(audio);
    for (const auto& ch : audio)
        EXPECT_NEAR(db(peak_from(ch, 24000)), -100.0, 0.1);
    EXPECT_NEAR(rig.reduction(), 40.0f, 0.01f);
}

TEST(Sluice, PassesALevelAboveTheThresholdUnchanged) {
    Rig rig;
    const Signal input = sine(2, 24000, 1000.0, -20.0);
    Signal audio = input;
    rig.run(audio);
    for (std::size_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        // The first 12000 frames are skipped while the detector settles. After that, each output
        // sample must equal the input 72 samples earlier.
        for (std::size_t n = 12000; n < audio[c].size(); ++n)
            ASSERT_NEAR(audio[c][n], input[c][n - LATENCY_48K], 1e-6f) << n;
    }
    EXPECT_EQ(rig.reduction(), 0.0f);
}

TEST(Sluice, TheKeyFilterKeepsRumbleFromOpeningTheGate) {
    struct Case {
        double freq_hz;
        float key_hpf_hz;
        bool opens;
    };
    // A -30 dB rumble at 40 Hz is mostly removed by a 500 Hz key filter, so the detector sees it
    // below the threshold, while 2000 Hz passes the filter.
    const Case cases[] = {
        {40.0, 500.0f, false},
        {2000.0, 500.0f, true},
        {40.0, 10.0f, true}, // without the filter the same rumble opens it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.freq_hz << " Hz through a " << c.key_hpf_hz << " Hz key filter");
        Rig rig;
        rig.params.at(sluice::KEY_HPF).set(c.key_hpf_hz);
        Signal audio = sine(2, 48000, c.freq_hz, -30.0);
        rig.run(audio);
        const double out_db = db(peak_from(audio[0], 24000));
        if (c.opens) {
            EXPECT_LT(rig.reduction(), 0.5f);
            EXPECT_NEAR(out_db, -30.0, 0.5);
        } else {
            EXPECT_GT(rig.reduction(), 30.0f);
            // A closed gate takes at least 30 dB off the -30 dB input.
            EXPECT_LT(out_db, -60.0);
        }
    }
}

TEST(Sluice, ReportsAndCompensatesItsLookaheadAtEachRate) {
    struct Case {
        float rate;
        std::uint32_t latency;
    };
    // 1.5 ms lookahead: 44100 × 0.0015 = 66.15, truncated to 66; 48000 gives 72 and 96000 gives
    // 144.
    const Case cases[] = {{44100.0f, 66}, {48000.0f, 72}, {96000.0f, 144}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Rig rig(c.rate);
        ASSERT_EQ(rig.plugin.latency_samples(), c.latency);
        EXPECT_EQ(rig.plugin.tail_samples(), 0u);
        // Loud noise keeps the gate open: the output is the input, `latency` samples late.
        const Signal input = noise(2, 9600, 0.5f, 7);
        Signal audio = input;
        rig.run(audio);
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t n = 4800; n < input[ch].size(); ++n)
                ASSERT_NEAR(audio[ch][n], input[ch][n - c.latency], 1e-6f) << n;
    }
}

TEST(Sluice, BypassIsExactAndAlignedToTheLatency) {
    Rig rig;
    rig.params.at(sluice::BYPASS).set(1.0f);
    // Quiet enough for the gate to close, were it not bypassed.
    const Signal input = noise(2, 4800, amplitude(-70.0), 3);
    Signal audio = input;
    rig.run(audio);
    for (std::size_t ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        const std::vector<float> silence(LATENCY_48K, 0.0f);
        EXPECT_EQ(std::vector<float>(audio[ch].begin(), audio[ch].begin() + LATENCY_48K), silence);
        // Bypass still delays by the latency: the first 72 samples are zeros, then the input
        // follows bit for bit, shifted.
        EXPECT_EQ(std::vector<float>(audio[ch].begin() + LATENCY_48K, audio[ch].end()),
                  std::vector<float>(input[ch].begin(), input[ch].end() - LATENCY_48K));
    }
}

} // namespace
