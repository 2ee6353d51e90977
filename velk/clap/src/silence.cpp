/*
 * Detects silence in a block's audio buffers without allocating. `input_silent` reports whether
 * every present input channel is zero, using the host's constant flags where they are set.
 * `zero_channels` returns a bit mask of the output channels that are all zero. The process loop
 * reads the input before processing and the output mask after, and uses both to decide whether to
 * sleep.
 */
#include "silence.hpp"

#include <algorithm>
#include <bit>

namespace velk::clap {
namespace {

// Compared as bits: with denormals flushed, a tiny sample would compare equal to 0
// although a host would not take it for silence.
bool is_zero(float s) noexcept {
    // Masking off the sign bit makes -0.0 count as zero. A denormal such as 1e-40 keeps nonzero
    // bits, so it does not.
    return (std::bit_cast<std::uint32_t>(s) & 0x7fffffffu) == 0;
}

bool all_zero(const float* samples, std::uint32_t frames) noexcept {
    return std::all_of(samples, samples + frames, is_zero);
}

} // namespace

bool input_silent(const clap_audio_buffer* in, std::uint32_t channels,
                  std::uint32_t frames) noexcept {
    if (in == nullptr || in->data32 == nullptr)
        return true;
    // Only channels present in both the request and the buffer are examined.
    const std::uint32_t given = std::min(channels, in->channel_count);
    for (std::uint32_t j = 0; j < given; ++j) {
        const float* src = in->data32[j];
        if (src == nullptr || frames == 0)
            continue;
        // `constant_mask` has 64 bits. Channel 64 and above is never treated as constant, so all
        // its samples are scanned.
        const bool constant = j < 64 && (in->constant_mask >> j & 1u) != 0;
        if (constant ? !is_zero(src[0]) : !all_zero(src, frames))
            return false;
    }
    return true;
}

std::uint64_t zero_channels(const clap_audio_buffer& out, std::uint32_t frames) noexcept {
    std::uint64_t mask = 0;
    // Capped at 64 because the result has one bit per channel.
    const std::uint32_t channels = std::min<std::uint32_t>(out.channel_count, 64);
    for (std::uint32_t j = 0; j < channels; ++j)
        if (all_zero(out.data32[j], frames))
            mask |= std::uint64_t{1} << j;
    return mask;
}

} // namespace velk::clap
