/*
 * The stream loop reads blocks from a source, pads them with silence, runs the processor, drops
 * the first `latency` output frames and hands the rest to a writer. Its buffers are allocated
 * once, at the block size, and reused for every block. The tail is learnt once the input has
 * ended, and the total frame count is fixed then. The in-memory overload wraps an Audio: a read
 * closure moves a cursor through the input, and a write closure appends to a growing output.
 */
#include "stream.hpp"

#include <algorithm>
#include <cmath>

#include "progress.hpp"

namespace velk::tool {

Result<StreamStats> stream(const StreamSetup& setup, const ReadBlock& read,
                           const std::function<std::uint32_t()>& tail, const ProcessBlock& process,
                           const WriteBlock& write, const AfterBlock& after) {
    const std::size_t channels = setup.channels;
    const std::size_t block = setup.block;
    const std::uint32_t latency = setup.latency;
    const double rate = setup.sample_rate;
    StreamStats out;

    std::vector<std::vector<float>> in_block(channels, std::vector<float>(block));
    std::vector<std::vector<float>> out_block(channels, std::vector<float>(block));
    std::vector<float*> in_ptrs(channels);
    std::vector<float*> out_ptrs(channels);
    // Output pointers moved past the frames still owed to latency, handed to write.
    std::vector<const float*> kept(channels);

    // Frames to process in all; known once the input has ended and the tail is known.
    std::size_t total = 0;
    bool ended = false;
    // Runs once: either when read gives 0 frames, or after a short block. Setting ended stops
    // further reads. The reported tail is capped at lround(MAX_TAIL_SECONDS * rate), which is
    // 1440000 at 48000. The extra is capped so that the cap plus the extra fits in 32 bits. For
    // example, 1000 input frames, latency 64 and tail 200 give total 1264; after 64 frames are
    // dropped, 1200 are written, the input plus the tail.
    const auto learn_tail = [&] {
        ended = true;
        const std::uint32_t reported = tail();
        const auto longest = static_cast<std::uint32_t>(std::lround(MAX_TAIL_SECONDS * rate));
        const auto extra = static_cast<std::uint32_t>(
            std::min<std::size_t>(setup.extra_tail, UINT32_MAX - longest));
        out.tail = std::min(reported, longest) + extra;
        out.tail_cut = reported > longest;
        total = out.frames + latency + out.tail;
    };

    // The bar starts from the expected length plus the latency, and set_total replaces that with
    // the true total once it is known.
    Progress progress(setup.label, setup.expected + latency);
    for (std::size_t at = 0;;) {
        // While the input lasts a block is as long as what was read plus the
        // latency still owed, up to `block`; the tail is learnt after the block in
        // which the input ended.
        std::size_t got = 0;
        bool last_input = false;
        if (!ended) {
            for (std::size_t c = 0; c < channels; ++c)
                in_ptrs[c] = in_block[c].data();
            Result<std::size_t> read_now = read(in_ptrs.data(), block);
            if (!read_now)
                return fail(read_now.error());
            // A read that reports more than block frames is held to block.
            got = std::min(*read_now, block);
            out.frames += got;
            // The input ended on a block boundary, or was empty. The tail is learnt before n is
            // worked out, so this same pass already processes tail frames. With empty input,
            // latency 0 and tail 0, the total is 0, n is 0 and the loop stops at once.
            if (got == 0) {
                learn_tail();
                progress.set_total(total);
            }
            last_input = got > 0 && got < block;
        }
        // While the input lasts, a short final block also covers the latency still owed: block
        // 512, got 100 and latency 64 give n = 164. Once the input has ended, blocks run up to
        // block frames until at reaches total, which also covers any latency the short block could
        // not.
        const std::size_t n =
            ended ? std::min(block, total - at)
                  : (last_input ? std::min<std::size_t>(block, got + latency) : block);
        if (n == 0)
            break;
        for (std::size_t c = 0; c < channels; ++c) {
            // Input frames past what was read are zeroed, so the processor sees silence there.
            // When ended, got is 0 and the whole block is silence. The output is zeroed so that
            // frames the processor leaves untouched come out as 0.
            std::fill(in_block[c].begin() + static_cast<std::ptrdiff_t>(got),
                      in_block[c].begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
            std::fill(out_block[c].begin(), out_block[c].begin() + static_cast<std::ptrdiff_t>(n),
                      0.0f);
            in_ptrs[c] = in_block[c].data();
            out_ptrs[c] = out_block[c].data();
        }
        if (Result<void> done =
                process(in_ptrs.data(), out_ptrs.data(), static_cast<std::uint32_t>(n));
            !done)
            return fail(done.error());
        ++out.blocks;
        // Output frame k is processed frame k + latency.
        const std::size_t keep_from = at < latency ? std::min<std::size_t>(latency - at, n) : 0;
        if (keep_from < n) {
            for (std::size_t c = 0; c < channels; ++c)
                kept[c] = out_block[c].data() + keep_from;
            if (Result<void> done = write(kept.data(), n - keep_from); !done)
                return fail(done.error());
        }
        at += n;
        // Learnt only after at has counted the short block, since its frames are already in total
        // through out.frames.
        if (last_input) {
            learn_tail();
            progress.set_total(total);
        }
        if (after) {
            // Output seconds at the block's end; held at 0 while the output is still inside the
            // dropped latency.
            const double end = static_cast<double>(at) - static_cast<double>(latency);
            after(std::max(0.0, end) / rate);
        }
        progress.update(at);
    }
    progress.finish();
    return out;
}

Result<Streamed> stream(const Audio& input, std::size_t block, std::uint32_t latency,
                        const std::function<std::uint32_t()>& tail, const ProcessBlock& process,
                        const AfterBlock& after, const std::string& label) {
    Streamed out;
    out.audio.sample_rate = input.sample_rate;
    out.audio.format = input.format;
    out.audio.channels.assign(input.channels.size(), {});
    std::size_t at = 0;
    // Copies from the cursor into the loop's buffers, and gives 0 frames once the input is
    // exhausted, which ends the input side of the loop.
    const ReadBlock read = [&](float* const* channels, std::size_t frames) -> Result<std::size_t> {
        const std::size_t n = std::min(frames, input.frames() - at);
        for (std::size_t c = 0; c < input.channels.size(); ++c)
            std::copy_n(input.channels[c].begin() + static_cast<std::ptrdiff_t>(at), n,
                        channels[c]);
        at += n;
        return n;
    };
    // Appends each block to the output, so this overload holds the whole rendered file in memory.
    const WriteBlock write = [&](const float* const* channels, std::size_t frames) -> Result<void> {
        for (std::size_t c = 0; c < out.audio.channels.size(); ++c)
            out.audio.channels[c].insert(out.audio.channels[c].end(), channels[c],
                                         channels[c] + frames);
        return {};
    };
    // extra_tail is 0 here, so only the plug-in's reported tail, capped, follows the input.
    Result<StreamStats> done = stream(StreamSetup{.channels = input.channels.size(),
                                                  .sample_rate = input.sample_rate,
                                                  .block = block,
                                                  .latency = latency,
                                                  .expected = input.frames(),
                                                  .extra_tail = 0,
                                                  .label = label},
                                      read, tail, process, write, after);
    if (!done)
        return fail(done.error());
    out.tail = done->tail;
    out.tail_cut = done->tail_cut;
    out.blocks = done->blocks;
    return out;
}

} // namespace velk::tool
