#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio_file.hpp"
#include "velk/core/result.hpp"

/// The processing loop `render` and `run` share: a stream of blocks through a
/// processor, then its tail, with the output aligned to the input. Memory does not
/// grow with the length of the stream.
namespace velk::tool {

/// Longest tail rendered, in seconds; an infinite tail is cut there.
inline constexpr double MAX_TAIL_SECONDS = 30.0;

/// Fills up to `frames` frames of every channel; fewer (0 at the end) only when the
/// input ends.
using ReadBlock = std::function<Result<std::size_t>(float* const* channels, std::size_t frames)>;

/// Processes one block: `frames` frames of every channel from `in` into `out`.
using ProcessBlock = std::function<Result<void>(float** in, float** out, std::uint32_t frames)>;

/// Takes `frames` frames of every channel of the aligned output.
using WriteBlock = std::function<Result<void>(const float* const* channels, std::size_t frames)>;

/// Called after each block with the output time, in seconds, at the block's end.
using AfterBlock = std::function<void(double seconds)>;

struct StreamSetup {
    std::size_t channels = 0;
    int sample_rate = 0;
    std::size_t block = 512;    ///< Most frames per processed block.
    std::uint32_t latency = 0;  ///< Output frames dropped at the start.
    std::size_t expected = 0;   ///< Input frames expected, for the progress bar.
    std::size_t extra_tail = 0; ///< Frames rendered after the input on top of the tail.
    std::string label = "rendering";
};

struct StreamStats {
    std::size_t frames = 0; ///< Input frames read.
    std::uint32_t tail = 0; ///< Tail frames rendered (the reported one, cut, plus the extra).
    bool tail_cut = false;  ///< The reported tail was longer than `MAX_TAIL_SECONDS`.
    std::size_t blocks = 0; ///< Blocks processed.
};

/// Feeds what `read` gives and then silence through `process` in blocks of at most
/// `setup.block` frames. After the last input frame `tail()` gives the tail;
/// processing goes on for the tail, the extra tail and `latency` frames, and the
/// first `latency` output frames are dropped, so that the output lines up with the
/// input. Stops at the first failure.
Result<StreamStats> stream(const StreamSetup& setup, const ReadBlock& read,
                           const std::function<std::uint32_t()>& tail, const ProcessBlock& process,
                           const WriteBlock& write, const AfterBlock& after);

/// A whole file in memory through `process`: the output holds the input's length
/// plus the tail, in the input's format.
struct Streamed {
    Audio audio;
    std::uint32_t tail = 0;
    bool tail_cut = false;
    std::size_t blocks = 0;
};
Result<Streamed> stream(const Audio& input, std::size_t block, std::uint32_t latency,
                        const std::function<std::uint32_t()>& tail, const ProcessBlock& process,
                        const AfterBlock& after, const std::string& label);

} // namespace velk::tool
