/*
 * Works on the first two channels as a mid/side pair: scaling mid and side, encoding to or
 * decoding from mid/side, summing to mono or swapping. prepare makes the block active only for
 * exactly two channels. control picks the mode and sets the mid and side gain targets, which apply
 * at once on the first call after prepare. process rewrites rows 0 and 1 sample by sample for the
 * chosen mode.
 */
#include "velk/blocks/stereo.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "velk/blocks/dsp.hpp"

namespace velk::blocks {
namespace {

// control casts the selected index straight to Mode, so this order must follow the Mode
// enumerators.
constexpr std::array<std::string_view, 5> MODES = {"width", "encode", "decode", "mono", "swap"};

constexpr std::array<ArgInfo, 4> ARGS = {{
    {.name = "mode",
     .unit = "",
     .choices = MODES,
     .doc = "width scales mid and side. encode puts mid in channel 0 and side in channel 1. "
            "decode reverses it. mono sums to the middle. swap exchanges left and right.",
     .min = 0.0f,
     .max = 4.0f,
     .default_value = 0.0f},
    {.name = "width",
     .unit = "",
     .doc = "Side level multiplier for width mode. 0 is mono, 1 is unchanged, 2 is twice as wide.",
     .min = 0.0f,
     .max = 2.0f,
     .default_value = 1.0f},
    {.name = "mid_db",
     .unit = "dB",
     .doc = "Mid level for width mode.",
     .min = -24.0f,
     .max = 24.0f,
     .default_value = 0.0f},
    {.name = "side_db",
     .unit = "dB",
     .doc = "Side level for width mode.",
     .min = -24.0f,
     .max = 24.0f,
     .default_value = 0.0f},
}};
static_assert(names_match(ARGS, {{Stereo::Arg::Mode, "mode"},
                                 {Stereo::Arg::Width, "width"},
                                 {Stereo::Arg::MidDb, "mid_db"},
                                 {Stereo::Arg::SideDb, "side_db"}}));

std::unique_ptr<Block> make() {
    return std::make_unique<Stereo>();
}

} // namespace

namespace stereo {
constinit const BlockInfo INFO = {
    .name = "stereo",
    .doc = "Mid/side work on a two-channel signal. width changes the level of the side signal "
           "and mid_db and side_db change each one's level. encode turns left and right into "
           "mid and side, so a filter or compressor on one channel, with the node's `only` "
           "option, works on the mid or the side alone. decode turns them back. With any other "
           "channel count the block does nothing.",
    .args = ARGS,
    .make = make,
};
} // namespace stereo

void Stereo::prepare(float, std::size_t channels) {
    mode_ = Mode::Width;
    mid_ = {};
    side_ = {};
    // With any other channel count the block stays inactive and process leaves every row
    // untouched.
    active_ = channels == 2;
    started_ = false;
}

void Stereo::control(std::span<const float> values) noexcept {
    const auto value = [&](std::size_t i) {
        return arg(values, ARGS, i);
    };
    // The runtime hands over a whole number in [0, 4]; the comparison also keeps a
    // stray NaN away from the integer conversion.
    const float mode = value(Arg::Mode);
    // The fraction is truncated toward zero, and values above 4 select the last mode.
    mode_ = mode >= 0.0f ? static_cast<Mode>(static_cast<int>(std::min(mode, 4.0f))) : Mode::Width;
    const bool jump = !started_;
    mid_.set(db_to_gain(value(Arg::MidDb)), jump);
    // The width multiplies the side gain. Width 2 with side_db = −6 gives 2 × 0.501 ≈ 1.0, so the
    // side level is roughly unchanged.
    side_.set(value(Arg::Width) * db_to_gain(value(Arg::SideDb)), jump);
    started_ = true;
}

void Stereo::process(Frame& frame, std::size_t phase) noexcept {
    if (!active_ || frame.channels() < 2)
        return;
    // Processing is capped at CONTROL_PERIOD samples per call.
    const std::size_t len = std::min(frame.len, CONTROL_PERIOD);
    const auto left = frame.row(0);
    const auto right = frame.row(1);
    for (std::size_t i = 0; i < len; ++i) {
        const float l = left[i];
        const float r = right[i];
        switch (mode_) {
        case Mode::Width: {
            const std::size_t step = phase + i + 1;
            // At unity gains, mid + side gives back l and mid − side gives back r. An input with l
            // = r has no side, so width has no effect on it.
            const float mid = (l + r) * 0.5f * mid_.at(step);
            const float side = (l - r) * 0.5f * side_.at(step);
            left[i] = mid + side;
            right[i] = mid - side;
            break;
        }
        case Mode::Encode:
            // Encode halves both sums and decode adds them back without halving, so decode undoes
            // encode. For example, l = 1, r = 0 encodes to 0.5, 0.5 and decodes back to 1, 0.
            left[i] = (l + r) * 0.5f;
            right[i] = (l - r) * 0.5f;
            break;
        case Mode::Decode:
            left[i] = l + r;
            right[i] = l - r;
            break;
        case Mode::Mono:
            // Both channels take the average of left and right.
            left[i] = (l + r) * 0.5f;
            right[i] = left[i];
            break;
        case Mode::Swap:
            // The inputs were saved in l and r before this switch, so writing left first does not
            // corrupt the value right needs.
            left[i] = r;
            right[i] = l;
            break;
        }
    }
}

} // namespace velk::blocks
