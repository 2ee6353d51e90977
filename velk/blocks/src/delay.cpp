/*
 * Implements the "delay" block: one circular line per channel, read at a fractional, gliding and
 * LFO-modulated delay and fed with the input plus a damped share of its own output. configure
 * fixes max_ms_, which prepare uses to size and zero every line; prepare also resets every setting
 * and initialised_. control turns the arguments into per-sample quantities once per control
 * period, and process picks the normal or ping-pong path, then advances the shared LFO phase by
 * the frame length. tail estimates the ring-out from the arguments alone.
 */
#include "velk/blocks/delay.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string_view>

#include "velk/blocks/dsp.hpp"

namespace velk::blocks {
namespace {

// Index 1 (pingpong) is chosen by any mode value of 0.5 or more.
constexpr std::array<std::string_view, 2> MODES = {"normal", "pingpong"};

constexpr std::array<ArgInfo, 7> ARGS = {{
    {.name = "time_ms",
     .unit = "ms",
     .doc = "The delay. Bind it to sync(beats) to lock it to the tempo.",
     .min = 0.1f,
     .max = 4000.0f,
     .default_value = 250.0f},
    {.name = "feedback",
     .unit = "",
     .doc = "How much of the output returns to the input. It stays below 1 so the echoes die "
            "away.",
     .min = 0.0f,
     .max = 0.97f,
     .default_value = 0.35f},
    {.name = "damp_hz",
     .unit = "Hz",
     .doc = "A low-pass in the feedback path, so each repeat is darker.",
     .min = 200.0f,
     .max = 20000.0f,
     .default_value = 8000.0f},
    {.name = "mode",
     .unit = "",
     .choices = MODES,
     .doc = "pingpong bounces the echoes between left and right when there are two channels.",
     .min = 0.0f,
     .max = 1.0f,
     .default_value = 0.0f},
    {.name = "mod_depth_ms",
     .unit = "ms",
     .doc = "How far the delay time swings from an LFO.",
     .min = 0.0f,
     .max = 20.0f,
     .default_value = 0.0f},
    {.name = "mod_rate_hz",
     .unit = "Hz",
     .doc = "The speed of that swing.",
     .min = 0.02f,
     .max = 20.0f,
     .default_value = 0.5f},
    {.name = "max_ms",
     .unit = "ms",
     .doc = "The longest delay the line can hold. Sets the memory used.",
     .min = 10.0f,
     .max = 4000.0f,
     .default_value = 2000.0f,
     .fixed = true},
}};
// Ties each Arg index to the table's name at that position at compile time.
static_assert(names_match(ARGS, {{Delay::Arg::TimeMs, "time_ms"},
                                 {Delay::Arg::Feedback, "feedback"},
                                 {Delay::Arg::DampHz, "damp_hz"},
                                 {Delay::Arg::Mode, "mode"},
                                 {Delay::Arg::ModDepthMs, "mod_depth_ms"},
                                 {Delay::Arg::ModRateHz, "mod_rate_hz"},
                                 {Delay::Arg::MaxMs, "max_ms"}}));

// The part after the decimal point; for non-negative x it lies in [0, 1), which keeps the LFO
// phase small.
double fractional(double x) noexcept {
    return x - std::trunc(x);
}

constexpr double TWO_PI_D = 2.0 * std::numbers::pi;

// Line memory beyond the maximum time: room for the interpolation and modulation.
constexpr std::size_t LINE_SPARE = 24;

std::unique_ptr<Block> make() {
    return std::make_unique<Delay>();
}

} // namespace

namespace delay {
constinit const BlockInfo INFO = {
    .name = "delay",
    .doc = "A delay line. The block outputs only the delayed signal, so set the node's `mix` to "
           "blend it with the dry sound. For an echo use 100 ms or more with feedback. For a "
           "chorus use 10 to 30 ms with depth and no feedback and a mix of 0.5. For a flanger "
           "use 1 to 5 ms with depth and feedback. For a vibrato use mix 1.",
    .args = ARGS,
    .make = make,
};
} // namespace delay

// Reads between the samples pushed e and e + 1 steps ago, e being the whole part of the clamped
// delay: y1 and y2 are those two, y0 the newer and y3 the older neighbour. The lower clamp of 2
// keeps y0 on a sample already written, since process reads before it pushes; the upper one keeps
// y3 inside the line. Example: length 100, write 10, d = 5.25 gives e = 5, t = 0.25 and base =
// 105, so y1 = buffer[5], y0 = buffer[6], y2 = buffer[4] and y3 = buffer[3].
float Delay::Line::read(float delay_samples) const noexcept {
    const std::size_t length = buffer.size();
    float d = delay_samples;
    if (!(d >= 2.0f)) // also catches NaN
        d = 2.0f;
    d = std::min(d, static_cast<float>(length - 4));
    const float whole = std::floor(d);
    const float t = d - whole;
    // Integer bound as well, in case length - 4 rounded up as a float.
    const std::size_t e = std::min(static_cast<std::size_t>(whole), length - 4);

    // base - 2 >= write + 2 and base + 1 < 2 × length, so one wrap suffices.
    const std::size_t base = write + length - e;
    auto at = [&](std::size_t i) {
        return buffer[i >= length ? i - length : i];
    };
    const float y0 = at(base + 1);
    const float y1 = at(base);
    const float y2 = at(base - 1);
    const float y3 = at(base - 2);

    // Hermite coefficients in nested form: the result is y1 at t = 0 and y2 at t = 1, with slopes
    // taken from the outer neighbours.
    const float c3 = (y1 - y2) * 1.5f + (y3 - y0) * 0.5f;
    const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    const float u = t * (c2 + t * c3);
    const float v = (y2 - y0) * 0.5f + u;
    return y1 + t * v;
}

// write is the slot for the next sample, so the newest sample sits one before it.
void Delay::Line::push(float sample) noexcept {
    buffer[write] = sample;
    if (++write == buffer.size())
        write = 0;
}

// Runs on the main thread before prepare; a NaN max_ms falls back to the 2000 ms default, and any
// other value is clamped to [10, 4000].
void Delay::configure(std::span<const float> values) {
    const float max_ms = arg(values, ARGS, Arg::MaxMs);
    max_ms_ = std::isnan(max_ms) ? ARGS[Arg::MaxMs].default_value
                                 : std::clamp(max_ms, ARGS[Arg::MaxMs].min, ARGS[Arg::MaxMs].max);
}

void Delay::prepare(float sample_rate, std::size_t channels) {
    // Example: 48 kHz and 2000 ms give 96000 + 24 = 96024 samples per line.
    const auto length = static_cast<std::size_t>(sample_rate * (max_ms_ * 0.001f)) + LINE_SPARE;
    // Cleared in place: a prepare with an unchanged setup (a host's reset on the audio
    // thread) reuses every line's memory.
    lines_.resize(channels);
    for (Line& line : lines_) {
        line.buffer.assign(length, 0.0f);
        line.write = 0;
        line.damping = 0.0f;
    }
    sample_rate_ = sample_rate;
    delay_samples_ = {};
    feedback_ = 0.0f;
    damping_coeff_ = 0.0f;
    mod_depth_samples_ = 0.0f;
    mod_increment_ = 0.0;
    mod_phase_ = 0.0;
    ping_pong_ = false;
    // Cleared so that the first control step after prepare passes true to the delay glide's set.
    initialised_ = false;
}

void Delay::control(std::span<const float> values) noexcept {
    // The time cannot exceed the configured maximum; read clamps it again to the line length minus
    // 4.
    const float time_ms = std::min(arg(values, ARGS, Arg::TimeMs), max_ms_);
    delay_samples_.set(sample_rate_ * (time_ms * 0.001f), !initialised_);
    initialised_ = true;

    feedback_ = arg(values, ARGS, Arg::Feedback);
    const float damp_hz =
        std::min(std::max(arg(values, ARGS, Arg::DampHz), 1.0f), sample_rate_ * 0.49f);
    // A one-pole low-pass coefficient, with damp_hz held in [1 Hz, 0.49 × sample rate]. Example:
    // 8000 Hz at 48 kHz gives 1 − e^(−1.047) ≈ 0.649.
    damping_coeff_ = 1.0f - std::exp(damp_hz * -TWO_PI / sample_rate_);
    mod_depth_samples_ = sample_rate_ * (arg(values, ARGS, Arg::ModDepthMs) * 0.001f);
    // In LFO cycles per sample: 0.5 Hz at 48 kHz is about 1.04e-5.
    mod_increment_ =
        static_cast<double>(arg(values, ARGS, Arg::ModRateHz)) / static_cast<double>(sample_rate_);
    // Ping-pong needs exactly two lines; with any other channel count the normal path runs.
    ping_pong_ = arg(values, ARGS, Arg::Mode) >= 0.5f && lines_.size() == 2;
}

void Delay::process(Frame& frame, std::size_t phase) noexcept {
    // Ping-pong needs both rows; a narrower frame falls back to the normal mode.
    if (ping_pong_ && frame.channels() >= 2)
        process_ping_pong(frame, phase);
    else
        process_normal(frame, phase);
    // The phase moves on once per frame, after either path has used it as the frame's starting
    // point.
    mod_phase_ = fractional(mod_phase_ + mod_increment_ * static_cast<double>(frame.len));
    // flush_state runs on each line's damping state once per frame.
    for (Line& line : lines_)
        flush_state(line.damping);
}

// The delay in samples at position `pos` of the control period, for an LFO at
// `lfo_cycles`; the sine is taken in double and narrowed before scaling.
float Delay::delay_at(std::size_t pos, double lfo_cycles) const noexcept {
    const float glided = delay_samples_.at(pos + 1);
    // With no depth the sine is skipped and the glided delay is used as is; otherwise the delay
    // swings by up to depth either side of it.
    if (mod_depth_samples_ == 0.0f)
        return glided;
    const auto lfo = static_cast<float>(std::sin(TWO_PI_D * fractional(lfo_cycles)));
    return glided + mod_depth_samples_ * lfo;
}

void Delay::process_normal(Frame& frame, std::size_t phase) noexcept {
    const std::size_t channels = std::min(frame.channels(), lines_.size());
    for (std::size_t c = 0; c < channels; ++c) {
        Line& line = lines_[c];
        const auto row = frame.row(c);
        // Each channel's LFO runs a quarter cycle after the previous one's.
        const double lfo_start = mod_phase_ + static_cast<double>(c) * 0.25;
        for (std::size_t j = 0; j < frame.len; ++j) {
            const double lfo = lfo_start + mod_increment_ * static_cast<double>(j);
            // The output is the wet signal only; the damping state follows it, and the pushed
            // sample is the input plus feedback times that filtered echo.
            const float y = line.read(delay_at(phase + j, lfo));
            line.damping += damping_coeff_ * (y - line.damping);
            line.push(feedback_ * line.damping + row[j]);
            row[j] = y;
        }
    }
}

// Both lines share one delay and one LFO with no channel offset. Because only the left line takes
// input and each line feeds the other, an impulse leaves the left output after d samples, the
// right after 2d scaled by feedback, the left again after 3d, and so on.
void Delay::process_ping_pong(Frame& frame, std::size_t phase) noexcept {
    Line& left = lines_[0];
    Line& right = lines_[1];
    const auto row_l = frame.row(0);
    const auto row_r = frame.row(1);
    for (std::size_t j = 0; j < frame.len; ++j) {
        const double lfo = mod_phase_ + mod_increment_ * static_cast<double>(j);
        const float d = delay_at(phase + j, lfo);
        const float y_l = left.read(d);
        const float y_r = right.read(d);
        left.damping += damping_coeff_ * (y_l - left.damping);
        right.damping += damping_coeff_ * (y_r - right.damping);
        // The mono input enters the left line only; each line feeds the other.
        left.push(feedback_ * right.damping + (row_l[j] + row_r[j]) * 0.5f);
        right.push(feedback_ * left.damping);
        row_l[j] = y_l;
        row_r[j] = y_r;
    }
}

// Works from values and sample_rate alone, so the delay is limited by the max_ms in values, not
// max_ms_. Example: feedback 0.35 gives ceil(6.9078 / 1.0498) = 7 repeats, and 250 ms at 48 kHz
// with no depth gives 7 × 12000 = 84000 samples.
std::uint32_t Delay::tail(std::span<const float> values, float sample_rate) const noexcept {
    const float feedback = arg(values, ARGS, Arg::Feedback);
    float repeats = 1.0f;
    // Feedback of 0.01 or less counts as one repeat; the count is limited to [1, 60].
    if (feedback > 0.01f) // repeats until the echo is down 60 dB: ln 0.001 / ln feedback
        repeats = std::clamp(std::ceil(-6.9077554f / std::log(feedback)), 1.0f, 60.0f);
    const float time_ms = std::min(arg(values, ARGS, Arg::TimeMs), arg(values, ARGS, Arg::MaxMs));
    const float samples = repeats * (sample_rate * (time_ms * 0.001f) +
                                     sample_rate * (arg(values, ARGS, Arg::ModDepthMs) * 0.001f));
    // Also returns 0 when the product is NaN.
    if (!(samples > 0.0f))
        return 0;
    // 2^32 as a float; any product at or above it does not fit the answer.
    if (samples >= 4294967296.0f)
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(samples);
}

} // namespace velk::blocks
