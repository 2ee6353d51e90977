/*
 * Runs a first-order low-pass or high-pass on each prepared channel. control glides the corner
 * frequency in log2, clamps it below the Nyquist frequency and turns it into one smoothing
 * coefficient. process keeps one state value per channel: it returns the smoothed value for
 * low-pass, or the input minus it for high-pass.
 */
#include "velk/blocks/onepole.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string_view>

#include "velk/blocks/dsp.hpp"

namespace velk::blocks {
namespace {

constexpr std::array<std::string_view, 2> TYPE_CHOICES = {"lowpass", "highpass"};

constexpr std::array<ArgInfo, 2> ARGS = {{
    {.name = "type",
     .unit = "",
     .choices = TYPE_CHOICES,
     .doc = "Low-pass or high-pass.",
     .min = 0.0f,
     .max = 1.0f,
     .default_value = 0.0f},
    {.name = "freq",
     .unit = "Hz",
     .doc = "The corner frequency, where the response is 3 dB down.",
     .min = 1.0f,
     .max = 24000.0f,
     .default_value = 1000.0f},
}};
static_assert(names_match(ARGS, {{OnePole::Arg::Type, "type"}, {OnePole::Arg::Freq, "freq"}}));

std::unique_ptr<Block> make_onepole() {
    return std::make_unique<OnePole>();
}

// 5 × 0.001 in 32-bit arithmetic, as for the filter block.
constexpr float GLIDE_TIME_S = 0.0050000004f;

} // namespace

namespace onepole {
const BlockInfo INFO = {
    .name = "onepole",
    .doc = "A first-order filter with a gentle 6 dB per octave slope. Use it for tone controls, "
           "for DC removal with a high-pass near 5 Hz, and wherever a sharper filter would "
           "sound harsh.",
    .args = ARGS,
    .meters = {},
    .make = make_onepole,
};
} // namespace onepole

void OnePole::prepare(float sample_rate, std::size_t channels) {
    state_.assign(channels, 0.0f);
    sample_rate_ = sample_rate;
    glide_coeff_ = step_glide_coeff(sample_rate, GLIDE_TIME_S);
    log_freq_ = {};
    coeff_ = 0.0f;
    highpass_ = false;
}

void OnePole::control(std::span<const float> values) noexcept {
    const float log_freq = log_freq_.step(std::log2(values[Arg::Freq]), glide_coeff_);
    // Keeps the corner between 1 Hz and 0.49 × fs. At 48 kHz the 24000 Hz maximum is designed at
    // 23520 Hz.
    const float fc = std::clamp(std::exp2(log_freq), 1.0f, 0.49f * sample_rate_);
    // Share of the distance the state moves toward the input each sample. At fc = 1000 Hz and fs =
    // 48000 it is 1 − exp(−0.1309) ≈ 0.1227.
    coeff_ = 1.0f - std::exp(fc * -TWO_PI / sample_rate_);
    // The type argument switches to high-pass at 0.5 or above.
    highpass_ = values[Arg::Type] >= 0.5f;
}

void OnePole::process(Frame& frame, std::size_t) noexcept {
    const std::size_t channels = std::min(frame.channels(), state_.size());
    const float k = coeff_;
    for (std::size_t ch = 0; ch < channels; ++ch) {
        float s = state_[ch];
        for (float& x : frame.row(ch).first(frame.len)) {
            // The state moves toward the input by the fraction k of the gap, which is the low-pass
            // output.
            s = s + k * (x - s);
            // The high-pass output is the complement, x − s, so the two types sum back to the
            // input.
            x = highpass_ ? x - s : s;
        }
        flush_state(s);
        state_[ch] = s;
    }
}

} // namespace velk::blocks
