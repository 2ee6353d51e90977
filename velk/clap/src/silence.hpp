#pragma once

#include <cstdint>

#include "abi.hpp"

/// What sleeping on silence needs from a block's buffers. Audio thread: no
/// allocation, no locks, no waits.
namespace velk::clap {

/// Whether the first `channels` input channels of `in` are silent for `frames`
/// samples: every sample zero (either sign, not merely tiny), or marked constant by the host with a
/// zero first sample. A missing buffer, list or channel counts as silent, as the adapter feeds it
/// zeros. Read before processing, which may overwrite an in-place input.
bool input_silent(const clap_audio_buffer* in, std::uint32_t channels,
                  std::uint32_t frames) noexcept;

/// One bit per output channel (from bit 0) whose `frames` samples are all zero.
std::uint64_t zero_channels(const clap_audio_buffer& out, std::uint32_t frames) noexcept;

} // namespace velk::clap
