/*
 * Drives the signal through one of five static curves, with optional bias and gain before and
 * after. control picks the curve, stores the bias and the curve's value at the bias, and sets the
 * drive and output gain targets, which take effect at once on the first call after prepare.
 * process computes w = bias + x × drive for each sample and outputs output × (curve(w) − offset).
 * Subtracting the offset keeps a silent input silent however the bias is set.
 */
#include "velk/blocks/shaper.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string_view>

#include "velk/blocks/dsp.hpp"

namespace velk::blocks {
namespace {

// The enumerators follow the order of CURVES, so the rounded `curve` argument selects the matching
// curve directly.
enum Curve : int { Tanh, Hard, Softclip, Fold, Tube };

constexpr std::array<std::string_view, 5> CURVES = {"tanh", "hard", "softclip", "fold", "tube"};

constexpr std::array<ArgInfo, 4> ARGS = {{
    {.name = "curve",
     .unit = "",
     .choices = CURVES,
     .doc = "tanh rounds the peaks smoothly. hard cuts them flat. softclip is a gentle cubic "
            "knee. fold wraps the peaks back on themselves. tube is asymmetric, saturating one "
            "half harder than the other.",
     .min = 0.0f,
     .max = 4.0f,
     .default_value = 0.0f},
    {.name = "drive_db",
     .unit = "dB",
     .doc = "Gain before the curve.",
     .min = -24.0f,
     .max = 48.0f,
     .default_value = 0.0f},
    {.name = "bias",
     .unit = "",
     .doc = "Moves the signal off centre before the curve. The constant this adds is removed "
            "after.",
     .min = -1.0f,
     .max = 1.0f,
     .default_value = 0.0f},
    {.name = "output_db",
     .unit = "dB",
     .doc = "Gain after the curve.",
     .min = -48.0f,
     .max = 24.0f,
     .default_value = 0.0f},
}};
static_assert(names_match(ARGS, {{Shaper::Arg::Curve, "curve"},
                                 {Shaper::Arg::DriveDb, "drive_db"},
                                 {Shaper::Arg::Bias, "bias"},
                                 {Shaper::Arg::OutputDb, "output_db"}}));

// Maps the driven sample through the chosen curve. Any index that is not one of the named cases,
// Tanh included, falls through to tanh.
float curve_value(int curve, float w) noexcept {
    switch (curve) {
    case Hard:
        return std::clamp(w, -1.0f, 1.0f);
    case Softclip:
        // The cubic 1.5 × (w − w³/3) reaches exactly 1 at w = 1 with zero slope, so it joins the
        // flat clamps without a corner. For example, w = 0.5 gives 0.6875.
        if (w >= 1.0f)
            return 1.0f;
        if (w <= -1.0f)
            return -1.0f;
        return (w - w * w * w / 3.0f) * 1.5f;
    case Fold:
        // w = 1 reaches the peak of 1, and w = 2 folds back down to 0.
        return std::sin(w * 1.5707964f); // π/2
    case Tube:
        // The positive half tends to 1 and the negative half to −0.8. Both have slope 1 at zero,
        // since 0.8 × 1.25 = 1, so the curve is continuous there but flattens unevenly.
        if (w >= 0.0f)
            return 1.0f - std::exp(-w);
        return -0.8f * (1.0f - std::exp(1.25f * w));
    default:
        return std::tanh(w);
    }
}

std::unique_ptr<Block> make() {
    return std::make_unique<Shaper>();
}

} // namespace

namespace shaper {
constinit const BlockInfo INFO = {
    .name = "shaper",
    .doc = "Pushes the signal through a curve. Drive sets how hard, and every curve adds "
           "harmonics. Bias moves the signal off centre before the curve, which adds even "
           "harmonics. It does not oversample yet, so very high drive can alias. Follow it with "
           "a low-pass to tame the top.",
    .args = ARGS,
    .make = make,
};
} // namespace shaper

void Shaper::prepare(float, std::size_t) {
    curve_ = Tanh;
    bias_ = 0.0f;
    offset_ = 0.0f;
    drive_gain_ = {};
    output_gain_ = {};
    initialised_ = false;
}

void Shaper::control(std::span<const float> values) noexcept {
    // Whole already; rounded and bounded so no value can select a missing curve.
    const float curve = std::clamp(round_half_away(arg(values, ARGS, Arg::Curve)), 0.0f, 4.0f);
    curve_ = std::isnan(curve) ? Tanh : static_cast<int>(curve);
    bias_ = arg(values, ARGS, Arg::Bias);
    // The curve's output for a zero input. With tube and bias 0.5 it is 1 − e^−0.5 ≈ 0.393, and
    // subtracting it removes the constant the bias would add.
    offset_ = curve_value(curve_, bias_);
    // The jump flag is true only on the first control call after prepare, so the first gains apply
    // at once and later changes go through the gain's own `set`.
    drive_gain_.set(db_to_gain(arg(values, ARGS, Arg::DriveDb)), !initialised_);
    output_gain_.set(db_to_gain(arg(values, ARGS, Arg::OutputDb)), !initialised_);
    initialised_ = true;
}

void Shaper::process(Frame& frame, std::size_t phase) noexcept {
    for (std::size_t c = 0; c < frame.channels(); ++c) {
        const auto row = frame.row(c);
        for (std::size_t i = 0; i < frame.len; ++i) {
            // Gains are read at phase + i + 1, so a frame that starts `phase` samples into a
            // control period reads the same gain positions as one whole frame would.
            const float w = bias_ + row[i] * drive_gain_.at(phase + i + 1);
            row[i] = output_gain_.at(phase + i + 1) * (curve_value(curve_, w) - offset_);
        }
    }
}

} // namespace velk::blocks
