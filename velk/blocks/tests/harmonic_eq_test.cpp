/*
 * Tests that the HarmonicEq block puts one peaking bell on each harmonic of a fundamental. Each
 * bell's gain is the sum of the base gain, tilt per octave, odd or even lift and a per-harmonic
 * trim, within limits on frequency, gain and q. Measurements come from the filter_measure helpers,
 * which run the block on sine, noise, silence or an impulse, and are compared with an analog
 * cascade built by bells. Other tests cover the smoothing of arguments, how a band that drops out
 * and comes back is reset, split frames, flushing of decayed state, unprepared channels and
 * allocation. Values holds the 17 positional arguments indexed by HarmonicEq::Arg.
 */
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "filter_measure.hpp"
#include "velk/blocks/frame.hpp"
#include "velk/blocks/harmonic_eq.hpp"
#include "velk/test/alloc.hpp"

#include <gtest/gtest.h>

namespace {

using velk::blocks::Frame;
using velk::blocks::HarmonicEq;
namespace vt = velk::blocks::test;
using Complex = std::complex<double>;
using Values = std::array<float, 17>;

using Arg = HarmonicEq::Arg;

// Fundamental 110 Hz, 8 harmonics from the first, bandwidth 0.25 and every gain left at 0. With no
// gain set, no band is active, which the untouched-signal test relies on.
Values defaults() {
    Values v{};
    v[Arg::FundamentalHz] = 110;
    v[Arg::Harmonics] = 8;
    v[Arg::First] = 1;
    v[Arg::Bandwidth] = 0.25f;
    return v;
}

// Starts from the defaults and overwrites only the listed indices, so a case names just what it
// changes.
Values with(std::initializer_list<std::pair<std::size_t, float>> changes) {
    Values v = defaults();
    for (const auto& [index, value] : changes)
        v[index] = value;
    return v;
}

// One expected bell: centre in Hz, q, and gain at the centre in dB.
struct Band {
    double hz;
    double q;
    double gain_db;
};

// The cascade of analog bells that the bands' bilinear transforms come from.
Complex bells(const std::vector<Band>& bands, double f_hz, double fs) {
    // Each factor is the analog bell H(s) = (s² + s·a/q + 1)/(s² + s/(a·q) + 1), with s taken from
    // vt::warped relative to the band centre. At the centre s = j, this gives |H| = a², for
    // example 6 dB gives a = 10^(6/40) and a² = 10^(6/20).
    Complex h = 1.0;
    for (const Band& b : bands) {
        const Complex s(0.0, vt::warped(f_hz, b.hz, fs));
        const double a = std::pow(10.0, b.gain_db / 40.0);
        h *= (s * s + s * (a / b.q) + 1.0) / (s * s + s / (a * b.q) + 1.0);
    }
    return h;
}

struct PlacementCase {
    const char* name;
    double fs;
    Values values;
    std::vector<Band> bands;
    std::vector<double> freqs;
    double settle_s = 0.5;
    double tolerance = 2e-3; // relative; 0.2 % is 0.017 dB or 0.11 degrees
};

// The q is k / bandwidth, so every band has the same width in Hz, f0·bandwidth. For example, with
// f0 110 and bandwidth 0.25, harmonic 4 gets q 16 and a width of 440/16 = 27.5 Hz, the same as
// harmonic 1.
std::vector<Band> harmonic_bands(double f0, int lo, int hi, double bandwidth,
                                 double (*gain_db)(int)) {
    std::vector<Band> out;
    for (int k = lo; k <= hi; ++k)
        out.push_back({f0 * k, k / bandwidth, gain_db(k)});
    return out;
}

// Probing both on and halfway between harmonics catches a band in the wrong place or a band that
// should not be there.
std::vector<double> harmonics_and_midpoints(double f0, int count) {
    std::vector<double> out;
    for (int k = 1; k <= count; ++k) {
        out.push_back(f0 * k);
        out.push_back(f0 * (k + 0.5));
    }
    return out;
}

// The expected gains add up: in the even case, the even harmonics get 4 − 1 = 3 dB and the odd
// ones −1. Trim1Db + 1 trims harmonic 2 alone, giving q 2/0.25 = 8. With stretch, the case expects
// harmonic 10 at 1000·√2 and its q scaled to keep the width at 100 × 0.25 = 25 Hz. At 44.1 kHz,
// the 45 % cut is 19845 Hz, so harmonic 9 (18000 Hz, q 36) stays and 20000 Hz drops. The limited
// gain would be 24 + 12·log2 8 + 24 = 84 dB, capped at 36, and the limited q would be 8/0.02 =
// 400, capped at 300.
std::vector<PlacementCase> placement_cases() {
    const double root2 = std::sqrt(2.0);
    return {
        {"gain 6 on 8 harmonics", 48000, with({{Arg::GainDb, 6}}),
         harmonic_bands(110, 1, 8, 0.25, [](int) { return 6.0; }), harmonics_and_midpoints(110, 9)},
        {"tilt 3 per octave", 48000, with({{Arg::TiltDbOct, 3}}),
         // Harmonic 1 has 0 dB and stays out.
         harmonic_bands(110, 2, 8, 0.25, [](int k) { return 3.0 * std::log2(k); }),
         harmonics_and_midpoints(110, 8)},
        {"odd -3", 48000, with({{Arg::OddDb, -3}}),
         harmonic_bands(110, 1, 8, 0.25, [](int k) { return k % 2 == 1 ? -3.0 : 0.0; }),
         harmonics_and_midpoints(110, 8)},
        {"even 4 and base -1", 48000, with({{Arg::EvenDb, 4}, {Arg::GainDb, -1}}),
         harmonic_bands(110, 1, 8, 0.25, [](int k) { return k % 2 == 0 ? 3.0 : -1.0; }),
         harmonics_and_midpoints(110, 8)},
        {"trim 2 only, 32 harmonics",
         48000,
         with({{Arg::Harmonics, 32}, {Arg::Trim1Db + 1, 6}}),
         {{220, 8, 6}},
         {110, 220, 330, 440}},
        {"stretch 0.01 moves band 10 by sqrt 2",
         48000,
         with({{Arg::FundamentalHz, 100},
               {Arg::First, 10},
               {Arg::Harmonics, 1},
               {Arg::GainDb, 9},
               {Arg::Stretch, 0.01f}}),
         {{1000 * root2, 1000 * root2 / 25, 9}},
         {1000, 1000 * root2, 2000}},
        {"bandwidth 0.5 from harmonic 2",
         48000,
         with({{Arg::FundamentalHz, 200},
               {Arg::First, 2},
               {Arg::Harmonics, 3},
               {Arg::GainDb, -6},
               {Arg::Bandwidth, 0.5f}}),
         harmonic_bands(200, 2, 4, 0.5, [](int) { return -6.0; }),
         {200, 400, 500, 600, 800, 1000}},
        {"bands from 45 % of the sample rate are left out",
         44100,
         with({{Arg::FundamentalHz, 2000},
               {Arg::First, 9},
               {Arg::Harmonics, 32},
               {Arg::GainDb, 12}}),
         {{18000, 36, 12}},
         {16000, 18000, 20000}},
        {"gain limited to 36 dB",
         48000,
         with({{Arg::FundamentalHz, 1000},
               {Arg::First, 8},
               {Arg::Harmonics, 1},
               {Arg::GainDb, 24},
               {Arg::TiltDbOct, 12},
               {Arg::EvenDb, 24}}),
         {{8000, 32, 36}},
         {4000, 8000, 12000}},
        {"q limited to 300",
         48000,
         with({{Arg::FundamentalHz, 100},
               {Arg::First, 8},
               {Arg::Harmonics, 1},
               {Arg::GainDb, 12},
               {Arg::Bandwidth, 0.02f}}),
         {{800, 300, 12}},
         {700, 799, 800, 801},
         // Slow to settle, and the 32-bit coefficients shift so narrow a bell slightly.
         3.0,
         5e-3},
    };
}

// Each case lists the bands it should have; the measured response must be that
// cascade, so a band in the wrong place, of the wrong width or gain, or a band too
// many or too few shows up at the harmonics or between them.
TEST(HarmonicEq, BandsSitOnTheHarmonicsWithTheirGains) {
    // A fresh block for each frequency, so no state or glide from one measurement reaches the
    // next.
    for (const PlacementCase& c : placement_cases()) {
        for (double f : c.freqs) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(f) + " Hz");
            HarmonicEq eq;
            eq.prepare(static_cast<float>(c.fs), 1);
            const Complex measured = vt::measure_response(eq, c.values, c.fs, f, c.settle_s);
            const Complex expected = bells(c.bands, f, c.fs);
            // The tolerance is relative to the expected magnitude, plus a small absolute floor for
            // deep cuts where the expected value is tiny.
            EXPECT_LE(std::abs(measured - expected), c.tolerance * std::abs(expected) + 1e-4)
                << "measured " << vt::to_db(std::abs(measured)) << " dB, expected "
                << vt::to_db(std::abs(expected)) << " dB";
        }
    }
}

// Midpoints sit 55 Hz above each harmonic, halfway to the next one, so a boost spread between
// harmonics would lift them above 2 dB.
TEST(HarmonicEq, BoostIsAtTheHarmonicsNotBetween) {
    const Values values = with({{Arg::GainDb, 6}});
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        HarmonicEq on;
        on.prepare(48000, 1);
        const double at = vt::to_db(std::abs(vt::measure_response(on, values, 48000, 110.0 * k)));
        HarmonicEq between;
        between.prepare(48000, 1);
        const double mid =
            vt::to_db(std::abs(vt::measure_response(between, values, 48000, 110.0 * k + 55)));
        EXPECT_NEAR(at, 6.0, 0.5); // the neighbouring bells add up to 0.31 dB
        EXPECT_LT(mid, 2.0);
    }
}

TEST(HarmonicEq, LeavesTheSignalUntouchedWithoutActiveBands) {
    struct Case {
        const char* name;
        float fs;
        Values values;
    };
    // In each case no band is active, so the output must equal the input bit for bit. In the 44.1
    // kHz case, the harmonics 10 to 41 of 2000 Hz are all at least 19845 Hz. In the trim case, the
    // trims named lie on harmonics below the first harmonic, which is 9. In the odd case, the one
    // band, harmonic 2, is even. 0.015 dB is below the activation threshold.
    const Case cases[] = {
        {"defaults", 48000, defaults()},
        {"all harmonics at or above 45 %", 44100,
         with({{Arg::FundamentalHz, 2000},
               {Arg::First, 10},
               {Arg::Harmonics, 32},
               {Arg::GainDb, 12}})},
        {"no trims above harmonic 8", 48000,
         with({{Arg::First, 9},
               {Arg::Harmonics, 24},
               {Arg::Trim1Db, 12},
               {Arg::Trim1Db + 3, 12},
               {Arg::Trim1Db + 7, 12}})},
        {"gain below 0.02 dB", 48000, with({{Arg::GainDb, 0.015f}})},
        {"odd lift on even harmonics only", 48000,
         with({{Arg::First, 2}, {Arg::Harmonics, 1}, {Arg::OddDb, 9}})},
    };
    // Twenty periods of noise, run as whole 32-sample frames with the same values each period.
    const std::vector<float> input = vt::noise(32 * 20);
    const std::size_t whole[] = {32};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HarmonicEq eq;
        eq.prepare(c.fs, 1);
        EXPECT_EQ(vt::run_split(eq, input, whole, [&](std::size_t) { return c.values; }), input);
    }
}

struct GlideCase {
    const char* name;
    Values from;
    Values to;
    std::size_t index;
    bool log_domain;
};

// Arguments approach a new target by the same share of the remaining distance every
// control step (8 ms time constant); the fundamental and the bandwidth in the log
// domain. Compared by the impulse response against a fresh block set to the value
// expected after that many steps.
TEST(HarmonicEq, ArgumentsGlideWithEightMillisecondTimeConstant) {
    // A single band on 1000 Hz at 6 dB, varied one argument at a time by the cases below.
    const Values one = with({{Arg::FundamentalHz, 1000}, {Arg::Harmonics, 1}, {Arg::GainDb, 6}});
    auto set = [](Values v, std::size_t index, float value) {
        v[index] = value;
        return v;
    };
    // Cases on tilt, odd, even, stretch and trim start at a harmonic the argument actually
    // reaches: 2 or 3 for odd or even, 4 for stretch, 8 for the last trim.
    const GlideCase cases[] = {
        {"gain", set(one, Arg::GainDb, 0), set(one, Arg::GainDb, 12), Arg::GainDb, false},
        {"fundamental", set(one, Arg::FundamentalHz, 500), one, Arg::FundamentalHz, true},
        {"bandwidth", set(one, Arg::Bandwidth, 0.1f), set(one, Arg::Bandwidth, 0.4f),
         Arg::Bandwidth, true},
        {"tilt", set(set(one, Arg::First, 2), Arg::TiltDbOct, -6),
         set(set(one, Arg::First, 2), Arg::TiltDbOct, 6), Arg::TiltDbOct, false},
        {"odd", set(set(one, Arg::First, 3), Arg::OddDb, 0),
         set(set(one, Arg::First, 3), Arg::OddDb, -12), Arg::OddDb, false},
        {"even", set(set(one, Arg::First, 2), Arg::EvenDb, 0),
         set(set(one, Arg::First, 2), Arg::EvenDb, 12), Arg::EvenDb, false},
        {"stretch", set(set(one, Arg::First, 4), Arg::Stretch, 0),
         set(set(one, Arg::First, 4), Arg::Stretch, 0.02f), Arg::Stretch, false},
        {"trim 8", set(set(one, Arg::First, 8), Arg::Trim1Db + 7, -12),
         set(set(one, Arg::First, 8), Arg::Trim1Db + 7, 12), Arg::Trim1Db + 7, false},
    };
    constexpr double fs = 48000;
    // keep = exp(−32/384) ≈ 0.920 is the share of the remaining distance left after each 32-sample
    // step. For example, the fundamental going from 500 to 1000 in the log domain after one step
    // is 1000·2^(−0.920) ≈ 528 Hz.
    const double keep = std::exp(-32.0 / (fs * 0.008));
    for (const GlideCase& c : cases) {
        for (std::size_t steps : {1u, 4u, 20u}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(steps) + " steps");
            HarmonicEq glided;
            glided.prepare(static_cast<float>(fs), 1);
            // One period at the start value, then steps − 1 periods at the target. The
            // impulse-response period below is the last of the steps.
            vt::run_silence(glided, c.from, 1);
            vt::run_silence(glided, c.to, steps - 1);
            const std::array<float, 32> got = vt::impulse_response(glided, c.to);

            // The target after that many steps, interpolated linearly or in log2 as the case says,
            // is set directly on a fresh block. The fresh block takes that value without gliding,
            // so its response is the reference.
            const auto from = static_cast<double>(c.from[c.index]);
            const auto to = static_cast<double>(c.to[c.index]);
            const double left = std::pow(keep, static_cast<double>(steps));
            Values at = c.to;
            at[c.index] = static_cast<float>(
                c.log_domain ? std::exp2(std::log2(to) + (std::log2(from) - std::log2(to)) * left)
                             : to + (from - to) * left);
            HarmonicEq fresh;
            fresh.prepare(static_cast<float>(fs), 1);
            const std::array<float, 32> want = vt::impulse_response(fresh, at);
            for (std::size_t i = 0; i < 32; ++i)
                EXPECT_NEAR(got[i], want[i], 2e-5f) << "sample " << i;
        }
    }
}

// Harmonic 1 is active on noise, then drops out for one period while only harmonic 2 (2000 Hz)
// plays. Exact equality with the fresh block, which also had one earlier period at band1, needs
// the returning band to start with zero state and its settings at the target.
TEST(HarmonicEq, ReactivatedBandStartsFromSilence) {
    const Values band1 = with({{Arg::FundamentalHz, 1000}, {Arg::Harmonics, 1}, {Arg::GainDb, 12}});
    Values band2 = band1;
    band2[Arg::First] = 2;
    const std::vector<float> input = vt::noise(32 * 10);
    const std::size_t whole[] = {32};

    HarmonicEq eq;
    eq.prepare(48000, 1);
    vt::run_split(eq, input, whole, [&](std::size_t) { return band1; });
    vt::run_silence(eq, band2, 1); // band 1 drops out for one period
    HarmonicEq fresh;
    fresh.prepare(48000, 1);
    vt::run_silence(fresh, band1, 1);
    EXPECT_EQ(vt::impulse_response(eq, band1), vt::impulse_response(fresh, band1));
}

TEST(HarmonicEq, SplitFramesMatchWholePeriods) {
    const std::vector<float> input = vt::noise(32 * 100, 5);
    // The fundamental rises 10 Hz and the gain 0.2 dB per period, and the harmonic count falls
    // from 12 to 5 at period 50. This way bands move, widen and drop out during the run.
    auto args = [](std::size_t period) {
        const auto p = static_cast<float>(period);
        Values v = with({{Arg::FundamentalHz, 80.0f + 10.0f * p},
                         {Arg::Harmonics, period < 50 ? 12.0f : 5.0f},
                         {Arg::GainDb, -6.0f + 0.2f * p},
                         {Arg::TiltDbOct, 2},
                         {Arg::OddDb, 3}});
        v[Arg::Bandwidth] = 0.1f + 0.005f * p;
        return v;
    };
    const std::size_t whole[] = {32};
    HarmonicEq reference;
    reference.prepare(48000, 1);
    const std::vector<float> expected = vt::run_split(reference, input, whole, args);
    // Each split sums to 32, and includes one-sample frames at both the start and the end of a
    // period.
    const std::vector<std::vector<std::size_t>> splits = {{5, 27}, {1, 13, 7, 11}, {31, 1}};
    for (const auto& lengths : splits) {
        SCOPED_TRACE(lengths.size());
        HarmonicEq split;
        split.prepare(48000, 1);
        EXPECT_EQ(vt::run_split(split, input, lengths, args), expected);
    }
}

// The decayed output must reach exactly zero, and no nonzero value may fall below 1e-30, which is
// far above the float denormal range.
TEST(HarmonicEq, FlushesDecayedStateToZero) {
    HarmonicEq eq;
    eq.prepare(48000, 1);
    const vt::Decay d =
        vt::impulse_decay(eq, with({{Arg::GainDb, 12}, {Arg::FundamentalHz, 1000}}), 2000);
    EXPECT_TRUE(d.ends_silent);
    EXPECT_GT(d.smallest_nonzero, 1e-30f);
}

// Prepared for two channels but given three identical rows. Rows 0 and 1 must be filtered alike,
// while row 2 must come back unchanged.
TEST(HarmonicEq, FiltersOnlyPreparedChannels) {
    const std::vector<float> input = vt::noise(32, 3);
    HarmonicEq eq;
    eq.prepare(48000, 2);
    eq.control(with({{Arg::GainDb, 12}, {Arg::FundamentalHz, 1000}}));
    Frame frame(3);
    frame.len = 32;
    for (std::size_t ch = 0; ch < 3; ++ch)
        for (std::size_t i = 0; i < 32; ++i)
            frame.row(ch)[i] = input[i];
    eq.process(frame, 0);
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(frame.row(0)[i], frame.row(1)[i]);
        EXPECT_EQ(frame.row(2)[i], input[i]);
    }
    EXPECT_NE(frame.row(0)[31], input[31]);
}

// With 32 harmonics this is the most bands one control can set up, and all of it must fit in what
// prepare reserved.
TEST(HarmonicEq, ControlAndProcessDoNotAllocate) {
    if (!velk::test::counting_allocations())
        GTEST_SKIP() << "allocations are not counted in this build";
    HarmonicEq eq;
    eq.prepare(48000, 2);
    Frame frame(2);
    frame.len = 32;
    velk::test::NoAllocScope scope;
    eq.control(with({{Arg::Harmonics, 32}, {Arg::GainDb, 3}}));
    eq.process(frame, 0);
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
