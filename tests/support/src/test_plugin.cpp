/*
 * A test audio plugin that scales each channel by a dB gain, inverts or mutes it, delays it by a
 * whole number of samples, and keeps counts and copies of what the host passes in. prepare sizes
 * one delay ring per channel and must come before process; reset clears the rings and the stored
 * MIDI. process rereads its parameters every block and writes the block's peak into PEAK.
 */
#include "velk/test/test_plugin.hpp"

#include <algorithm>
#include <cmath>

namespace velk::test {
namespace {

constexpr std::size_t RING = TEST_MAX_DELAY + 1;

// Rounds to the nearest whole sample, halves away from zero: 2.5 gives 3.
std::uint32_t whole_samples(float value) noexcept {
    return static_cast<std::uint32_t>(std::lround(value));
}

} // namespace

TestPlugin::TestPlugin() : params_(ParamSet::with_channels(TEST_PARAMS, MAX_CHANNELS)) {}

void TestPlugin::prepare(const ProcessSetup& setup) {
    setup_ = setup;
    delay_.assign(static_cast<std::size_t>(setup.channels) * RING, 0.0f);
    write_ = 0;
    midi_count_ = 0;
    ++prepare_count_;
}

void TestPlugin::midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                      std::uint32_t frame) noexcept {
    // Events past MIDI_CAPACITY are dropped; prepare and reset empty the list.
    if (midi_count_ < MIDI_CAPACITY)
        midi_[midi_count_++] = Midi{status, data1, data2, frame};
}

void TestPlugin::process(ChannelBuffers channels, const ProcessContext& context) noexcept {
    ++process_count_;
    if (channels.empty())
        return;
    context_ = context;
    channels_ = channels.size();
    frames_ = channels.front().size();

    // dB to linear gain as e^(dB × 0.11512925).
    const float gain = std::exp(params_.at(GAIN).get() * 0.11512925f);
    // MODE 0 keeps polarity, 1 inverts and 2 mutes; the cast truncates, so 1.7 selects inversion.
    const float sign =
        std::array{1.0f, -1.0f,
                   0.0f}[static_cast<std::size_t>(std::clamp(params_.at(MODE).get(), 0.0f, 2.0f))];
    const bool bypass = params_.at(BYPASS).get() >= 0.5f;
    const std::size_t delay = latency_samples();
    const Param& level = params_.at(LEVEL);

    // Channels beyond the prepared count have no delay line and are left as they are.
    const std::size_t count = std::min<std::size_t>(channels.size(), setup_.channels);
    float peak = 0.0f;
    for (std::size_t ch = 0; ch < count; ++ch) {
        const float factor = bypass ? 1.0f : gain * level.get_ch(ch) * sign;
        float* ring = delay_.data() + ch * RING;
        std::size_t write = write_;
        for (float& sample : channels[ch]) {
            ring[write] = sample * factor;
            // The slot RING - delay ahead of the write index holds the input from delay frames
            // back; with delay 0 it is the sample just stored.
            sample = ring[(write + RING - delay) % RING];
            peak = std::max(peak, std::fabs(sample));
            write = (write + 1) % RING;
        }
    }
    // Every channel starts from the shared write_, which moves once per block by the first
    // channel's length.
    write_ = (write_ + frames_) % RING;
    params_.at(PEAK).set(peak);
}

void TestPlugin::reset() noexcept {
    std::fill(delay_.begin(), delay_.end(), 0.0f);
    write_ = 0;
    midi_count_ = 0;
    ++reset_count_;
}

std::uint32_t TestPlugin::latency_samples() noexcept {
    return whole_samples(params_.at(LATENCY).get());
}

std::uint32_t TestPlugin::tail_samples() noexcept {
    return whole_samples(params_.at(TAIL).get());
}

} // namespace velk::test
