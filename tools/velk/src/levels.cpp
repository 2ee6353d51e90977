#include "levels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velk/core/text.hpp"

namespace velk::tool {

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
    for (std::size_t c = 0; c < count; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            const auto x = static_cast<double>(channels[c][i]);
            if (!std::isfinite(x)) {
                if (nonfinite_ == 0 || frames_ + i < first_nonfinite_)
                    first_nonfinite_ = frames_ + i;
                ++nonfinite_;
                continue;
            }
            peak_ = std::max(peak_, std::fabs(x));
            sum_ += x * x;
        }
    }
    samples_ += count * frames;
    frames_ += frames;
}

Levels LevelMeter::levels() const {
    return {peak_, samples_ == 0 ? 0.0 : std::sqrt(sum_ / static_cast<double>(samples_))};
}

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

Envelope::Envelope(double sample_rate, std::size_t window, double floor_db)
    : rate_(sample_rate), window_(window == 0 ? 1 : window), floor_db_(floor_db) {}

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

Trace Envelope::finish() const {
    Trace out = trace_;
    if (at_ % window_ != 0)
        out.add(static_cast<double>(at_ - at_ % window_) / rate_,
                std::max(floor_db_, to_db(peak_)));
    return out;
}

double to_db(double linear) {
    return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

std::string format_db(double db) {
    if (!(db > -999.0))
        return "-inf";
    return format_fixed(db, 2);
}

} // namespace velk::tool
