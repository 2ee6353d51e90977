/*
 * Level measurement helpers. measure takes peak and RMS over a frame range of whole buffers.
 * LevelMeter gathers the same across blocks and counts non-finite samples apart. Trace keeps a
 * bounded series by merging pairs of points as it fills. Envelope feeds one peak in dB per window
 * into a Trace. to_db and format_db convert and print the values.
 */
#include "levels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "velk/core/text.hpp"

namespace velk::tool {

// RMS is taken over all samples of all channels together; a channel shorter than end is read only
// to its length. One channel [0.5, -0.5] gives peak 0.5 and RMS 0.5; no samples give 0 and 0.
Levels measure(const std::vector<std::vector<float>>& channels, std::size_t begin,
               std::size_t end) {
    double peak = 0.0;
    double sum = 0.0;
    std::size_t count = 0;
    for (const std::vector<float>& channel : channels) {
        const std::size_t stop = std::min(end, channel.size());
        for (std::size_t i = begin; i < stop; ++i) {
            const auto x = static_cast<double>(channel[i]);
            peak = std::max(peak, std::fabs(x));
            sum += x * x;
            ++count;
        }
    }
    return {peak, count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count))};
}

void LevelMeter::add(const float* const* channels, std::size_t count, std::size_t frames) {
    // Runs of 256 samples are summed in eight independent float lanes, which the
    // compiler can keep in vector registers, then added up in double. A NaN or an
    // infinity makes a run's sum non-finite, and only then is it looked for.
    constexpr std::size_t run = 256;
    constexpr std::size_t lanes = 8;
    for (std::size_t c = 0; c < count; ++c) {
        const float* x = channels[c];
        for (std::size_t begin = 0; begin < frames; begin += run) {
            const std::size_t end = std::min(frames, begin + run);
            std::array<float, lanes> sums{};
            std::array<float, lanes> peaks{};
            std::size_t i = begin;
            // Full groups of eight go into the lanes and the remainder into lane 0; a run of 13
            // puts 8 samples in lanes and 5 into lane 0.
            for (; i + lanes <= end; i += lanes) {
                // Kept a loop, which the vectoriser takes; unrolled, it is not.
#pragma GCC unroll 1
                for (std::size_t k = 0; k < lanes; ++k) {
                    sums[k] += x[i + k] * x[i + k];
                    peaks[k] = std::max(peaks[k], std::fabs(x[i + k]));
                }
            }
            for (; i < end; ++i) {
                sums[0] += x[i] * x[i];
                peaks[0] = std::max(peaks[0], std::fabs(x[i]));
            }
            double sum = 0.0;
            float peak = 0.0f;
            for (std::size_t k = 0; k < lanes; ++k) {
                sum += static_cast<double>(sums[k]);
                peak = std::max(peak, peaks[k]);
            }
            // A run can also fail this check with only finite samples, when their float squares
            // overflow; the rescan in double then counts them normally.
            if (std::isfinite(sum)) {
                sum_ += sum;
                peak_ = std::max(peak_, static_cast<double>(peak));
                continue;
            }
            // Non-finite samples are kept out of peak and sum, but samples_ below still counts
            // them, so they lower the RMS as zeros would.
            for (std::size_t j = begin; j < end; ++j) {
                const auto v = static_cast<double>(x[j]);
                if (!std::isfinite(v)) {
                    // The position is a frame index across all add calls; the smallest over all
                    // channels is kept.
                    if (nonfinite_ == 0 || frames_ + j < first_nonfinite_)
                        first_nonfinite_ = frames_ + j;
                    ++nonfinite_;
                    continue;
                }
                peak_ = std::max(peak_, std::fabs(v));
                sum_ += v * v;
            }
        }
    }
    samples_ += count * frames;
    frames_ += frames;
}

Levels LevelMeter::levels() const {
    return {peak_, samples_ == 0 ? 0.0 : std::sqrt(sum_ / static_cast<double>(samples_))};
}

// Each stored point covers stride_ inputs, with the first x and the largest y. At capacity_,
// neighbouring pairs merge into one point and the stride doubles: with capacity 4 and stride 1,
// four points become two with stride 2.
void Trace::add(double x, double y) {
    if (pending_ == 0) {
        xs_.push_back(x);
        ys_.push_back(y);
    } else {
        ys_.back() = std::max(ys_.back(), y);
    }
    if (++pending_ < stride_)
        return;
    pending_ = 0;
    if (xs_.size() < capacity_)
        return;
    const std::size_t half = xs_.size() / 2;
    for (std::size_t i = 0; i < half; ++i) {
        xs_[i] = xs_[2 * i];
        ys_[i] = std::max(ys_[2 * i], ys_[2 * i + 1]);
    }
    xs_.resize(half);
    ys_.resize(half);
    stride_ *= 2;
}

// A window of 0 is taken as 1, so the modulo in add never divides by zero.
Envelope::Envelope(double sample_rate, std::size_t window, double floor_db)
    : rate_(sample_rate), window_(window == 0 ? 1 : window), floor_db_(floor_db) {}

// The peak spans all channels, and each point's x is the start time of its window: at 48000 Hz
// with a window of 480, the first full window gives x = 0 and the second x = 0.01.
void Envelope::add(const float* const* channels, std::size_t count, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < count; ++c)
            peak_ = std::max(peak_, std::fabs(static_cast<double>(channels[c][i])));
        if (++at_ % window_ == 0) {
            trace_.add(static_cast<double>(at_ - window_) / rate_,
                       std::max(floor_db_, to_db(peak_)));
            peak_ = 0.0;
        }
    }
}

// The partial last window is added to a copy, so finish leaves the Envelope unchanged and can be
// called again.
Trace Envelope::finish() const {
    Trace out = trace_;
    if (at_ % window_ != 0)
        out.add(static_cast<double>(at_ - at_ % window_) / rate_,
                std::max(floor_db_, to_db(peak_)));
    return out;
}

// 0.5 gives about -6.02; 0 or less gives minus infinity.
double to_db(double linear) {
    return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

std::string format_db(double db) {
    // The negated comparison also sends NaN and minus infinity to "-inf".
    if (!(db > -999.0))
        return "-inf";
    return format_fixed(db, 2);
}

} // namespace velk::tool
