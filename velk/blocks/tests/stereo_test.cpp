/*
 * Tests the Stereo block, which acts only on exactly two channels. It works in mid/side terms with
 * mid = (L + R)/2 and side = (L − R)/2. Mode 0 rebuilds L = mid + side and R = mid − side after
 * scaling side by width and each part by its dB level. The other modes encode to mid/side, decode
 * from it, fold to mono or swap the channels. Width and levels glide linearly across a 32-sample
 * period, while a new mode takes effect at once. prepare resets the glide, and other channel
 * counts pass through unchanged.
 */
#include <array>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "velk/blocks/frame.hpp"
#include "velk/blocks/stereo.hpp"

#include <gtest/gtest.h>

namespace {

using velk::blocks::Frame;
using velk::blocks::Stereo;

constexpr float RATE = 48000.0f;
// The mode numbers, passed to control as floats in the Mode slot.
enum : int { WIDTH = 0, ENCODE = 1, DECODE = 2, MONO = 3, SWAP = 4 };

// Width defaults to 1 and both levels to 0 dB, which leaves a width-mode signal unchanged.
std::array<float, 4> args(int mode, float width = 1.0f, float mid_db = 0.0f, float side_db = 0.0f) {
    using Arg = velk::blocks::Stereo::Arg;
    std::array<float, 4> v{};
    v[Arg::Mode] = static_cast<float>(mode);
    v[Arg::Width] = width;
    v[Arg::MidDb] = mid_db;
    v[Arg::SideDb] = side_db;
    return v;
}

// Channel 0 gets left and channel 1 gets right. Any further channel gets right + 0.125·(ch − 1),
// so every row holds a distinct value.
Frame filled(std::size_t channels, float left, float right) {
    Frame frame(channels);
    frame.len = 32;
    for (std::size_t ch = 0; ch < channels; ++ch)
        for (float& s : frame.row(ch))
            s = ch == 0 ? left : right + static_cast<float>(ch - 1) * 0.125f;
    return frame;
}

// A seeded two-channel signal; `grid` rounds it to multiples of 1/256, where sums
// and halves are exact.
Frame noise(unsigned seed, bool grid) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Frame frame(2);
    frame.len = 32;
    for (std::size_t ch = 0; ch < 2; ++ch)
        for (float& s : frame.row(ch))
            s = grid ? std::round(dist(rng) * 256.0f) / 256.0f : dist(rng);
    return frame;
}

// prepare then one control, so the values hold from the first sample with no glide.
void start(Stereo& block, const std::array<float, 4>& values, std::size_t channels = 2) {
    block.prepare(RATE, channels);
    block.control(values);
}

TEST(Stereo, ModesOnTwoChannels) {
    // L = 0.75 and R = 0.25: mid 0.5, side 0.25.
    struct Case {
        std::string name;
        std::array<float, 4> values;
        float left;
        float right;
    };
    // With mid 0.5 and side 0.25: width 2 doubles side to 0.5, giving 1.0 and 0.0. A -6 dB mid
    // gives 0.25 ± 0.25. Decode reads L as mid and R as side, giving 0.75 ± 0.25. Swap ignores
    // width and levels.
    const Case cases[] = {
        {"width unchanged", args(WIDTH), 0.75f, 0.25f},
        {"width 0 is mono", args(WIDTH, 0), 0.5f, 0.5f},
        {"width 2 doubles side", args(WIDTH, 2), 1.0f, 0.0f},
        {"mid down 6 dB", args(WIDTH, 1, -6.0206f), 0.5f, 0.0f},
        {"side up 6 dB", args(WIDTH, 1, 0, 6.0206f), 1.0f, 0.0f},
        {"side down 6 dB, width 2", args(WIDTH, 2, 0, -6.0206f), 0.75f, 0.25f},
        {"encode", args(ENCODE), 0.5f, 0.25f},
        {"decode", args(DECODE), 1.0f, 0.5f},
        {"mono", args(MONO), 0.5f, 0.5f},
        {"swap", args(SWAP), 0.25f, 0.75f},
        {"levels ignored outside width", args(SWAP, 0, 12, -12), 0.25f, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stereo block;
        start(block, c.values);
        Frame frame = filled(2, 0.75f, 0.25f);
        block.process(frame, 0);
        for (std::size_t i = 0; i < 32; ++i) {
            EXPECT_NEAR(frame.row(0)[i], c.left, 1e-6f);
            EXPECT_NEAR(frame.row(1)[i], c.right, 1e-6f);
        }
    }
}

TEST(Stereo, OtherChannelCountsAreLeftUntouched) {
    for (const std::size_t channels : {1u, 3u}) {
        for (int mode = WIDTH; mode <= SWAP; ++mode) {
            SCOPED_TRACE(std::to_string(channels) + " channels, mode " + std::to_string(mode));
            Stereo block;
            // Width 0 with mid -24 dB and side +24 dB would visibly change any signal the block
            // did touch.
            start(block, args(mode, 0, -24, 24), channels);
            Frame frame = filled(channels, 0.75f, 0.25f);
            const Frame before = frame;
            block.process(frame, 0);
            for (std::size_t ch = 0; ch < channels; ++ch)
                for (std::size_t i = 0; i < 32; ++i)
                    EXPECT_EQ(frame.row(ch)[i], before.row(ch)[i]);
        }
    }
    // A block prepared for two does nothing once prepared for another count.
    Stereo block;
    start(block, args(SWAP));
    // Re-preparing for one channel must disable the block even though it worked on two before.
    block.prepare(RATE, 1);
    block.control(args(SWAP));
    Frame frame = filled(1, 0.75f, 0.0f);
    block.process(frame, 0);
    EXPECT_EQ(frame.row(0)[0], 0.75f);
}

TEST(Stereo, RoundTripsRestoreTheInput) {
    for (const bool grid : {true, false}) {
        SCOPED_TRACE(grid ? "grid" : "any float");
        const Frame input = noise(grid ? 7u : 11u, grid);
        // Rounding of L + R and L - R can cost the last bit of an arbitrary float.
        const float tolerance = grid ? 0.0f : 2.4e-7f;
        struct Chain {
            std::string name;
            std::vector<std::array<float, 4>> steps;
        };
        const Chain chains[] = {{"encode then decode", {args(ENCODE), args(DECODE)}},
                                {"swap twice", {args(SWAP), args(SWAP)}},
                                {"unit width", {args(WIDTH)}}};
        for (const Chain& chain : chains) {
            SCOPED_TRACE(chain.name);
            Frame frame = input;
            // Each step is a new block, so encode and decode run as two separate passes over the
            // same frame.
            for (const auto& values : chain.steps) {
                Stereo block;
                start(block, values);
                block.process(frame, 0);
            }
            for (std::size_t ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < 32; ++i)
                    EXPECT_NEAR(frame.row(ch)[i], input.row(ch)[i], tolerance);
        }
    }
}

TEST(Stereo, WidthGlidesAndASplitPeriodMatchesOneFrame) {
    Stereo whole;
    start(whole, args(WIDTH));
    Stereo split;
    start(split, args(WIDTH));
    Frame a = filled(2, 0.75f, 0.25f);
    Frame b = a;
    whole.process(a, 0);
    split.process(b, 0);

    // Width 1 → 0 and mid 0 → -12 dB both glide, and the whole block and the split block get
    // identical controls.
    whole.control(args(WIDTH, 0, -12));
    split.control(args(WIDTH, 0, -12));
    a = filled(2, 0.75f, 0.25f);
    b = a;
    whole.process(a, 0);
    Frame part(2);
    std::size_t phase = 0;
    for (const std::size_t len : {10u, 10u, 12u}) {
        part.len = len;
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < len; ++i)
                part.row(ch)[i] = b.row(ch)[phase + i];
        split.process(part, phase);
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < len; ++i)
                b.row(ch)[phase + i] = part.row(ch)[i];
        phase += len;
    }
    // At sample i the glide is at t = (i + 1)/32. Mid is interpolated in linear gain from 0.5 to
    // 0.5·10^(−12/20) ≈ 0.126, and side falls from 0.25 to 0.
    const double mid_end = 0.5 * std::pow(10.0, -12.0 / 20.0);
    for (std::size_t i = 0; i < 32; ++i) {
        const double t = static_cast<double>(i + 1) / 32.0;
        const double mid = 0.5 * (1.0 - t) + mid_end * t;
        const double side = 0.25 * (1.0 - t);
        EXPECT_NEAR(a.row(0)[i], mid + side, 1e-6);
        EXPECT_NEAR(a.row(1)[i], mid - side, 1e-6);
        ASSERT_EQ(a.row(0)[i], b.row(0)[i]) << "sample " << i;
        ASSERT_EQ(a.row(1)[i], b.row(1)[i]) << "sample " << i;
    }
    // The period ends exactly mono.
    EXPECT_EQ(a.row(0)[31], a.row(1)[31]);
}

TEST(Stereo, ModeChangesAtOnceAndPrepareStopsTheGlide) {
    Stereo block;
    start(block, args(WIDTH, 2));
    // Switching from width 2 to swap must not glide: the very first sample is already swapped.
    block.control(args(SWAP, 0));
    Frame frame = filled(2, 0.75f, 0.25f);
    block.process(frame, 0);
    EXPECT_EQ(frame.row(0)[0], 0.25f);
    EXPECT_EQ(frame.row(1)[0], 0.75f);

    // After prepare the first control step takes effect from the first sample.
    block.prepare(RATE, 2);
    // Without the reset, width 0 would glide in from width 2, not give mono at sample 0.
    block.control(args(WIDTH, 0));
    frame = filled(2, 0.75f, 0.25f);
    block.process(frame, 0);
    EXPECT_EQ(frame.row(0)[0], 0.5f);
    EXPECT_EQ(frame.row(1)[0], 0.5f);
}

} // namespace
