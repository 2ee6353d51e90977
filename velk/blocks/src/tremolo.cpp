/*
 * Scales the level of each channel with a sine or triangle low-frequency oscillator. control turns
 * the rate into cycles per sample and sets the depth target, the shape and the phase offset
 * between channels. process gives channel c its own starting phase and multiplies each sample by 1
 * − depth × (1 − u) / 2, where u is the wave value in [−1, 1]. After all channels are done it
 * advances the shared phase by the frame length.
 */
#include "velk/blocks/tremolo.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <string_view>

namespace velk::blocks {
namespace {

constexpr std::array<std::string_view, 2> SHAPES = {"sine", "triangle"};

constexpr std::array<ArgInfo, 4> ARGS = {{
    {.name = "rate_hz",
     .unit = "Hz",
     .doc = "The speed.",
     .min = 0.05f,
     .max = 40.0f,
     .default_value = 4.0f},
    {.name = "depth",
     .unit = "",
     .doc = "0 does nothing. 1 takes the level all the way down at the bottom of each cycle.",
     .min = 0.0f,
     .max = 1.0f,
     .default_value = 0.5f},
    {.name = "shape",
     .unit = "",
     .choices = SHAPES,
     .doc = "The wave.",
     .min = 0.0f,
     .max = 1.0f,
     .default_value = 0.0f},
    {.name = "stereo_phase",
     .unit = "deg",
     .doc = "How far each channel's cycle is offset from the one before. 180 with two channels "
            "is an auto-pan.",
     .min = 0.0f,
     .max = 180.0f,
     .default_value = 0.0f},
}};
static_assert(names_match(ARGS, {{Tremolo::Arg::RateHz, "rate_hz"},
                                 {Tremolo::Arg::Depth, "depth"},
                                 {Tremolo::Arg::Shape, "shape"},
                                 {Tremolo::Arg::StereoPhase, "stereo_phase"}}));

// Returns the fractional part of x. For the non-negative phases used here, that is the position
// within one cycle, in [0, 1).
double fractional(double x) noexcept {
    return x - std::trunc(x);
}

constexpr double TWO_PI_D = 2.0 * std::numbers::pi;

std::unique_ptr<Block> make() {
    return std::make_unique<Tremolo>();
}

} // namespace

namespace tremolo {
constinit const BlockInfo INFO = {
    .name = "tremolo",
    .doc = "Varies the level with a low-frequency oscillator. With the channels half a cycle "
           "apart it is an auto-pan.",
    .args = ARGS,
    .make = make,
};
} // namespace tremolo

void Tremolo::prepare(float sample_rate, std::size_t) {
    increment_ = 0.0;
    channel_offset_ = 0.0;
    cycle_phase_ = 0.0;
    depth_ = {};
    triangle_ = false;
    sample_rate_ = sample_rate;
    initialised_ = false;
}

void Tremolo::control(std::span<const float> values) noexcept {
    // Phase step in cycles per sample. A rate of 4 Hz at 48 kHz gives 1/12000.
    increment_ =
        static_cast<double>(arg(values, ARGS, Arg::RateHz)) / static_cast<double>(sample_rate_);
    depth_.set(arg(values, ARGS, Arg::Depth), !initialised_);
    initialised_ = true;
    triangle_ = arg(values, ARGS, Arg::Shape) >= 0.5f;
    // The offset is stored in cycles: 180 degrees is 0.5.
    channel_offset_ = static_cast<double>(arg(values, ARGS, Arg::StereoPhase)) / 360.0;
}

void Tremolo::process(Frame& frame, std::size_t phase) noexcept {
    for (std::size_t c = 0; c < frame.channels(); ++c) {
        const auto row = frame.row(c);
        // Channel c starts c offsets further along the cycle. With 90 degrees, channels 0, 1 and 2
        // start 0, 0.25 and 0.5 cycles apart.
        const double start = static_cast<double>(c) * channel_offset_;
        for (std::size_t i = 0; i < frame.len; ++i) {
            const double p =
                fractional(start + (cycle_phase_ + increment_ * static_cast<double>(i)));
            // Sine tops at p = 0.25, triangle at p = 0.5; both bottom half a cycle away.
            const auto u = triangle_ ? static_cast<float>(1.0 - 4.0 * std::fabs(p - 0.5))
                                     : static_cast<float>(-std::sin(-TWO_PI_D * p));
            const float depth = depth_.at(phase + i + 1);
            // u = 1 leaves the level unchanged and u = −1 scales it by 1 − depth. With depth 0.5,
            // the level dips to half.
            row[i] *= 1.0f - depth * (1.0f - u) * 0.5f;
        }
    }
    // The phase advances once, after every channel has used the same starting value, and is
    // wrapped so it keeps its precision over long runs.
    cycle_phase_ = fractional(cycle_phase_ + increment_ * static_cast<double>(frame.len));
}

} // namespace velk::blocks
