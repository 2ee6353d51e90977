/*
 * Places peaking EQ bands on the harmonics of one fundamental and runs them in series on every
 * prepared channel. prepare sizes one state block per channel, clears the bands and resets every
 * glide. Each control call moves every glide one step and then rebuilds the whole band set for
 * harmonics from `first` upward: it skips bands at or above 45% of the sample rate or with almost
 * no gain, and lists the rest in `order_`. process reads `bands_`, `active_`, `order_` and
 * `active_count_` as the latest control call left them, so it runs only the bands that call chose.
 */
#include "velk/blocks/harmonic_eq.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "velk/blocks/dsp.hpp"

namespace velk::blocks {
namespace {

// Builds a dB argument limited to [-24, 24] with a default of 0. It is used for the shared gain,
// the odd and even lifts and the eight trims.
constexpr ArgInfo db_arg(std::string_view name, std::string_view doc) {
    return {
        .name = name, .unit = "dB", .doc = doc, .min = -24.0f, .max = 24.0f, .default_value = 0.0f};
}

// Position in this table is the index that control reads through `values[Arg::...]`, so entries
// must follow the Arg enumerators in order.
constexpr std::array<ArgInfo, 17> ARGS = {{
    {.name = "fundamental_hz",
     .unit = "Hz",
     .doc = "The pitch. Use note(n) for a MIDI note, or 50 or 60 to treat mains hum.",
     .min = 20.0f,
     .max = 2000.0f,
     .default_value = 110.0f},
    {.name = "harmonics",
     .unit = "",
     .doc = "How many harmonics, counted from the first one affected.",
     .min = 1.0f,
     .max = 32.0f,
     .default_value = 8.0f},
    {.name = "first",
     .unit = "",
     .doc = "The lowest harmonic number affected. 2 leaves the fundamental alone.",
     .min = 1.0f,
     .max = 32.0f,
     .default_value = 1.0f},
    db_arg("gain_db", "Boost or cut for every band."),
    {.name = "tilt_db_oct",
     .unit = "dB",
     .doc = "Extra gain per doubling of the harmonic number. Positive brightens the overtones.",
     .min = -12.0f,
     .max = 12.0f,
     .default_value = 0.0f},
    db_arg("odd_db", "Extra gain on the odd harmonics: 1, 3, 5 and so on."),
    db_arg("even_db", "Extra gain on the even harmonics: 2, 4, 6 and so on."),
    {.name = "bandwidth",
     .unit = "",
     .doc = "Each band's width as a fraction of the fundamental. Small is narrow and surgical.",
     .min = 0.02f,
     .max = 1.0f,
     .default_value = 0.25f},
    {.name = "stretch",
     .unit = "",
     .doc = "Inharmonicity. Band k sits at k times the fundamental times sqrt(1 + stretch * k "
            "* k).",
     .min = 0.0f,
     .max = 0.02f,
     .default_value = 0.0f},
    db_arg("trim_1_db", "Extra gain on harmonic 1."),
    db_arg("trim_2_db", "Extra gain on harmonic 2."),
    db_arg("trim_3_db", "Extra gain on harmonic 3."),
    db_arg("trim_4_db", "Extra gain on harmonic 4."),
    db_arg("trim_5_db", "Extra gain on harmonic 5."),
    db_arg("trim_6_db", "Extra gain on harmonic 6."),
    db_arg("trim_7_db", "Extra gain on harmonic 7."),
    db_arg("trim_8_db", "Extra gain on harmonic 8."),
}};
// Checks at compile time that each Arg enumerator is paired with the entry of that name, so the
// table and the enum cannot drift apart.
static_assert(names_match(ARGS, {{HarmonicEq::Arg::FundamentalHz, "fundamental_hz"},
                                 {HarmonicEq::Arg::Harmonics, "harmonics"},
                                 {HarmonicEq::Arg::First, "first"},
                                 {HarmonicEq::Arg::GainDb, "gain_db"},
                                 {HarmonicEq::Arg::TiltDbOct, "tilt_db_oct"},
                                 {HarmonicEq::Arg::OddDb, "odd_db"},
                                 {HarmonicEq::Arg::EvenDb, "even_db"},
                                 {HarmonicEq::Arg::Bandwidth, "bandwidth"},
                                 {HarmonicEq::Arg::Stretch, "stretch"},
                                 {HarmonicEq::Arg::Trim1Db, "trim_1_db"},
                                 {HarmonicEq::Arg::Trim2Db, "trim_2_db"},
                                 {HarmonicEq::Arg::Trim3Db, "trim_3_db"},
                                 {HarmonicEq::Arg::Trim4Db, "trim_4_db"},
                                 {HarmonicEq::Arg::Trim5Db, "trim_5_db"},
                                 {HarmonicEq::Arg::Trim6Db, "trim_6_db"},
                                 {HarmonicEq::Arg::Trim7Db, "trim_7_db"},
                                 {HarmonicEq::Arg::Trim8Db, "trim_8_db"}}));

std::unique_ptr<Block> make_harmonic_eq() {
    return std::make_unique<HarmonicEq>();
}

// The time constant every argument glides with, turned into a per-step coefficient in prepare.
constexpr float GLIDE_TIME_S = 0.008f;
// Bands at or above this share of the sample rate are left out.
constexpr float TOP_BAND_RATIO = 0.45f;
// A band whose gain is smaller than this is not worth running.
constexpr float MIN_BAND_GAIN_DB = 0.02f;

} // namespace

namespace harmonic_eq {
const BlockInfo INFO = {
    .name = "harmonic_eq",
    .doc = "A parametric equalizer with its bands on the harmonics of one fundamental. Band k "
           "sits at k times the fundamental and has the gain base + tilt * log2(k) + (odd or "
           "even lift) + the trim for harmonic k, if there is one. Bandwidth is a fraction of "
           "the fundamental, so the bands cover the spectrum evenly and a narrow setting rings "
           "like a comb. Harmonics above 45% of the sample rate are left out.",
    .args = ARGS,
    .meters = {},
    .make = make_harmonic_eq,
};
} // namespace harmonic_eq

// Resets all bands, flags and glides, so a re-prepared block starts with no active band and no
// leftover state from an earlier sample rate or channel count.
void HarmonicEq::prepare(float sample_rate, std::size_t channels) {
    state_.assign(channels, ChannelState{});
    bands_.fill(Section{});
    active_.fill(false);
    active_count_ = 0;
    log_fundamental_ = {};
    gain_db_ = {};
    tilt_db_oct_ = {};
    odd_db_ = {};
    even_db_ = {};
    log_bandwidth_ = {};
    stretch_ = {};
    trim_db_.fill(StepGlide{});
    sample_rate_ = sample_rate;
    glide_coeff_ = step_glide_coeff(sample_rate, GLIDE_TIME_S);
}

// The fundamental and the bandwidth glide in the log2 domain, so equal pitch ratios take equal
// time: a move from 110 to 220 Hz glides like a move from 220 to 440 Hz.
void HarmonicEq::control(std::span<const float> values) noexcept {
    const float c = glide_coeff_;
    const float f0 = std::exp2(log_fundamental_.step(std::log2(values[Arg::FundamentalHz]), c));
    const float gain_db = gain_db_.step(values[Arg::GainDb], c);
    const float tilt_db_oct = tilt_db_oct_.step(values[Arg::TiltDbOct], c);
    const float odd_db = odd_db_.step(values[Arg::OddDb], c);
    const float even_db = even_db_.step(values[Arg::EvenDb], c);
    const float bandwidth = std::exp2(log_bandwidth_.step(std::log2(values[Arg::Bandwidth]), c));
    const float stretch = stretch_.step(values[Arg::Stretch], c);
    // Trim i glides independently and belongs to harmonic i + 1, read from the consecutive slots
    // that start at `Arg::Trim1Db`.
    std::array<float, TRIMS> trim_db{};
    for (std::size_t i = 0; i < TRIMS; ++i)
        trim_db[i] = trim_db_[i].step(values[Arg::Trim1Db + i], c);

    // The active set is rebuilt from nothing on each call. A band that falls below the gain
    // threshold or above the top frequency becomes inactive, and process then zeroes its state.
    active_.fill(false);
    active_count_ = 0;

    // Whole numbers, halves away from zero, before the sum; the argument ranges keep
    // both in [1, 32], so lo >= 1.
    const long lo = std::max(1L, std::lround(round_half_away(values[Arg::First])));
    // For example, first = 2 and harmonics = 8 give lo = 2 and hi = 9, so harmonics 2 to 9 are
    // considered.
    const long hi = lo + std::lround(round_half_away(values[Arg::Harmonics])) - 1;
    // Capped at MAX_BANDS so that `index = k - 1` always stays inside `bands_`, `active_` and the
    // state arrays.
    const long last = std::min(hi, static_cast<long>(MAX_BANDS));
    const float top_hz = TOP_BAND_RATIO * sample_rate_;
    const double fs = static_cast<double>(sample_rate_);
    for (long k = lo; k <= last; ++k) {
        const float kf = static_cast<float>(k);
        // Stretched harmonic frequency. With f0 = 110 Hz, k = 4 and stretch = 0.01 it is 440 ×
        // sqrt(1.16) ≈ 473.9 Hz, and with stretch = 0 it is exactly k × f0.
        const float fk = f0 * kf * std::sqrt(stretch * (kf * kf) + 1.0f);
        // With f0 > 0 and stretch >= 0, fk only rises with k, so every later harmonic would also
        // be too high and the loop can stop here.
        if (fk >= top_hz)
            break;
        // With gain_db = 3, tilt = 2 dB/oct and even_db = 1, harmonic 4 gets 1 + 3 + 2 × log2(4) =
        // 8 dB, before its trim.
        float gk = (k % 2 == 1 ? odd_db : even_db) + (gain_db + tilt_db_oct * std::log2(kf));
        const auto index = static_cast<std::size_t>(k - 1);
        if (index < TRIMS)
            gk += trim_db[index];
        // Such a band stays inactive, which leaves its slot in `bands_` untouched and lets process
        // clear its state.
        if (std::fabs(gk) < MIN_BAND_GAIN_DB)
            continue;
        // The band width in Hz is f0 × bandwidth for every harmonic, so Q grows with k. With f0 =
        // 110 Hz and bandwidth 0.25, harmonic 4 has Q = 440 / 27.5 = 16.
        const float q = std::clamp(fk / (f0 * bandwidth), 0.5f, 300.0f);
        // The summed gain can pass the ±24 dB argument range, so it is clamped to ±36 dB before
        // the peak section is designed.
        bands_[index] =
            design_section(SectionType::Peak, static_cast<double>(fk), static_cast<double>(q),
                           static_cast<double>(std::clamp(gk, -36.0f, 36.0f)), fs);
        active_[index] = true;
        // `order_` holds the active indices in ascending k. Each k is visited once, so
        // `active_count_` never exceeds MAX_BANDS.
        order_[active_count_++] = index;
    }
}

// Ignores the phase argument. Band coefficients change only in control.
void HarmonicEq::process(Frame& frame, std::size_t) noexcept {
    // Rows beyond the prepared channels pass through unchanged. With fewer rows, only those
    // present are filtered.
    const std::size_t channels = std::min(frame.channels(), state_.size());
    for (std::size_t ch = 0; ch < channels; ++ch) {
        // The state block for a channel holds two delay values per band, at 2b and 2b + 1.
        ChannelState& z = state_[ch];
        // A band that becomes active again starts from silence.
        for (std::size_t b = 0; b < MAX_BANDS; ++b)
            if (!active_[b]) {
                z[2 * b] = 0.0f;
                z[2 * b + 1] = 0.0f;
            }
        // Only the first `frame.len` samples are valid, so a partial frame is filtered without
        // touching the rest of the row.
        const std::span<float> samples = frame.row(ch).first(frame.len);
        // Band after band over the whole row: each band only sees the previous band's
        // output, so this equals passing every sample through all bands in turn.
        for (std::size_t i = 0; i < active_count_; ++i) {
            const std::size_t b = order_[i];
            const Section& s = bands_[b];
            // The band's two state values are loaded into locals for the row and stored back
            // afterwards, so the next frame continues from where this one stopped.
            float z1 = z[2 * b];
            float z2 = z[2 * b + 1];
            for (float& x : samples)
                x = run_section(s, x, z1, z2);
            z[2 * b] = z1;
            z[2 * b + 1] = z2;
        }
        // flush_state is applied to every state value after the row, inactive bands included.
        for (float& v : z)
            flush_state(v);
    }
}

} // namespace velk::blocks
