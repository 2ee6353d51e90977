#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// Signal levels: peak and RMS in dBFS, and the envelopes the plots draw.
namespace velk::tool {

/// Levels over all channels: `peak` the largest magnitude, `rms` the root mean
/// square of every sample; both linear, 1 being full scale.
struct Levels {
    double peak = 0.0;
    double rms = 0.0;
};

/// The levels of frames [begin, end) of every channel (end clipped to the length).
Levels measure(const std::vector<std::vector<float>>& channels, std::size_t begin = 0,
               std::size_t end = static_cast<std::size_t>(-1));

/// Levels of a stream of blocks, with the non-finite samples it held.
class LevelMeter {
public:
    /// Adds `frames` frames of `channels` channels.
    void add(const float* const* channels, std::size_t count, std::size_t frames);

    Levels levels() const;
    std::size_t frames() const noexcept { return frames_; }
    /// NaN and infinite samples, and the frame of the first.
    std::size_t nonfinite() const noexcept { return nonfinite_; }
    std::size_t first_nonfinite() const noexcept { return first_nonfinite_; }

private:
    double peak_ = 0.0;
    double sum_ = 0.0;
    std::size_t samples_ = 0;
    std::size_t frames_ = 0;
    std::size_t nonfinite_ = 0;
    std::size_t first_nonfinite_ = 0;
};

/// A line of at most `capacity` points, however many are added: when it is full,
/// each pair of neighbours becomes one point (the first's x, the larger y), and from
/// then on twice as many added points make one.
class Trace {
public:
    Trace() : Trace(4000) {}
    explicit Trace(std::size_t capacity) : capacity_(capacity < 2 ? 2 : capacity) {}

    void add(double x, double y);
    const std::vector<double>& xs() const noexcept { return xs_; }
    const std::vector<double>& ys() const noexcept { return ys_; }

private:
    std::size_t capacity_;
    std::size_t stride_ = 1;  // added points per point
    std::size_t pending_ = 0; // added points in the last point so far
    std::vector<double> xs_;
    std::vector<double> ys_;
};

/// The peak envelope of a stream of blocks: the peak of each window of `window`
/// frames, in dBFS floored at `floor_db`, against its start time.
class Envelope {
public:
    Envelope(double sample_rate, std::size_t window, double floor_db);
    void add(const float* const* channels, std::size_t count, std::size_t frames);
    /// The trace, with the last, partial window.
    Trace finish() const;

private:
    double rate_;
    std::size_t window_;
    double floor_db_;
    std::size_t at_ = 0; // frames added
    double peak_ = 0.0;  // of the window so far
    Trace trace_;
};

/// 20 log10(linear); minus infinity for 0.
double to_db(double linear);

/// "-6.02", or "-inf" below -999 dB.
std::string format_db(double db);

} // namespace velk::tool
