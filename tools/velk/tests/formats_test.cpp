// velk render's output format: the container from OUT's extension, the encoding
// from --bits or the input, lossy input decoded to PCM, dither, and metadata.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk::tool_test {
namespace {

using testing::HasSubstr;

// Exercises how velk render writes its output, using the HALVEX plug-in, mostly with mix=0 so the
// signal passes dry and any differences come from reading and writing alone. Each test writes an
// input with write_sound and runs the tool. It then reads the result back with read_sound, or with
// libsndfile directly, and compares format codes, samples, the clip report or metadata. The table
// test removes each output before its next case. The refusal test checks that the folder still
// holds only the input.
class Formats : public ToolTest {};

// A quiet 440 Hz sine, which every encoding can carry.
Sound sine(std::size_t channels, int format) {
    // 4800 frames, a tenth of a second at the 48000 Hz the phase formula divides by. The 0.25
    // amplitude keeps the sine well inside full scale.
    Sound sound = constant(channels, 4800, 0.0f);
    for (std::size_t i = 0; i < sound.frames(); ++i)
        for (auto& channel : sound.channels)
            channel[i] = 0.25f * static_cast<float>(std::sin(2.0 * 3.14159265 * 440.0 *
                                                             static_cast<double>(i) / 48000.0));
    sound.format = format;
    return sound;
}

TEST_F(Formats, FollowOutsExtensionAndKeepLosslessEncodings) {
    struct Case {
        const char* in;
        int in_format;
        const char* out;
        const char* bits;
        int expected;
    };
    // Each case gives the input name and encoding, the output name, an optional --bits value, and
    // the libsndfile format code the output must end up with.
    const Case cases[] = {
        // The input's encoding when lossless and the container takes it.
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.wav", nullptr,
         SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.aiff", nullptr,
         SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.AIF", nullptr,
         SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.w64", nullptr,
         SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, "out.caf", nullptr,
         SF_FORMAT_CAF | SF_FORMAT_PCM_32},
        // FLAC holds no float: 24-bit.
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.flac", nullptr,
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        // Lossy input is decoded, not encoded again.
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, "out.wav", nullptr,
         SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, "out.wav", nullptr,
         SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "out.flac", nullptr,
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        // ... unless OUT asks for a lossy format.
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.ogg", nullptr,
         SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        // --bits chooses.
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", "16",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", "float",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.flac", "24",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        // An extension it does not know keeps the input's container.
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.audio", nullptr,
         SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out +
                     (c.bits ? std::string(" --bits ") + c.bits : ""));
        const Sound in = sine(2, c.in_format);
        write_sound(at(c.in), in);
        // mix=0 sends the signal dry, so any level change measured below comes from decoding and
        // encoding alone.
        std::vector<std::string> args = {"render", HALVEX, at(c.in), at(c.out), "--set", "mix=0"};
        if (c.bits != nullptr)
            args.insert(args.end(), {"--bits", c.bits});
        const Outcome run = velk(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Sound out = read_sound(at(c.out));
        // The expected code combines container and encoding bits, and printing it in hex shows
        // which part differs.
        EXPECT_EQ(out.format, c.expected) << std::hex << out.format;
        ASSERT_EQ(out.channels.size(), 2u);
        // The dry signal comes through (within what 16 bits and dither leave), at
        // the length the input decodes to.
        const Sound back = read_sound(at(c.in));
        EXPECT_EQ(out.frames(), back.frames());
        // Over the full decoded length, the output level must stay within 0.1 dB of the reference.
        EXPECT_NEAR(gain_db(out, back, 0, 0, back.frames()), 0.0, 0.1);
        // Removing the output means a later case that reuses the same name cannot pass by reading
        // a stale file if the tool writes nothing.
        std::filesystem::remove(at(c.out));
    }
}

TEST_F(Formats, DithersSixteenBitOutputUnlessToldNot) {
    // A level between two 16-bit steps: plain rounding gives one value throughout,
    // dither a spread around it whose mean keeps the level.
    const float level = 1000.4f / 32768.0f;
    // One channel held at 1000.4 steps for 48000 frames.
    write_sound(at("in.wav"), constant(1, 48000, level));
    for (const bool dither : {true, false}) {
        SCOPED_TRACE(dither ? "dither" : "no dither");
        std::vector<std::string> args = {"render", HALVEX, at("in.wav"), at("out.wav"),
                                         "--bits", "16",   "--set",      "mix=0"};
        if (!dither)
            args.push_back("--no-dither");
        const Outcome run = velk(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Sound out = read_sound(at("out.wav"));
        const std::set<float> values(out.channels[0].begin(), out.channels[0].end());
        double mean = 0.0;
        for (float x : out.channels[0])
            mean += static_cast<double>(x) * 32768.0;
        mean /= static_cast<double>(out.frames());
        if (dither) {
            // Dither must give at least three distinct values and a mean within 0.05 steps of
            // 1000.4.
            EXPECT_GE(values.size(), 3u) << values.size();
            EXPECT_NEAR(mean, 1000.4, 0.05) << values.size();
        } else {
            // Without dither every sample rounds to 1000 steps, because 1000.4 is nearer to 1000
            // than to 1001.
            EXPECT_EQ(values, (std::set<float>{1000.0f / 32768.0f}));
        }
    }
}

TEST_F(Formats, RoundsToTheNearestStepAndClipsBeyondFullScale) {
    // Values on and around the rounding ties and the limits of each integer width,
    // from a float file through the dry path (mix=0), after 0.1 s of silence.
    constexpr std::size_t start = 4800;
    const float inf = std::numeric_limits<float>::infinity();
    for (const int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        // full is 2^(bits-1): 32768 for 16 bits, 8388608 for 24 and 2147483648 for 32. step(n) is
        // n of those steps as a float, so values near full scale at 32 bits are not exact in
        // float.
        const double full = std::ldexp(1.0, bits - 1);
        const auto step = [&](double steps) {
            return static_cast<float>(steps / full);
        };
        // The values sit on half-step ties, just off ties, at and beyond both full-scale limits,
        // and at large finite values, infinities, NaN, a subnormal and negative zero.
        const std::vector<float> values = {
            step(0.5),
            step(1.5),
            step(-0.5),
            step(-2.5),
            step(2.4999),
            step(-7.5001),
            step(full / 2 + 0.5),
            step(full - 1.5),
            step(full - 1.0),
            step(full - 0.5),
            1.0f,
            -1.0f,
            step(-full - 0.5),
            step(-full - 1.0),
            2.0f,
            -3.0f,
            3.0e38f,
            -3.0e38f,
            inf,
            -inf,
            std::numeric_limits<float>::quiet_NaN(),
            1.0e-40f,
            -0.0f,
            0.999f,
            -0.999f,
        };
        // Channel 0 holds the values in order and channel 1 holds them reversed, both starting at
        // frame 4800. That frame is the 0.100 s the clip message must report.
        Sound in = constant(2, start + values.size() + 100, 0.0f);
        std::copy(values.begin(), values.end(), in.channels[0].begin() + start);
        std::copy(values.rbegin(), values.rend(), in.channels[1].begin() + start);
        write_sound(at("in.wav"), in);
        // What the writer is given, kept exactly in float.
        const Outcome given = velk(
            {"render", HALVEX, at("in.wav"), at("given.wav"), "--bits", "float", "--set", "mix=0"});
        ASSERT_EQ(given.status, 0) << given.err;
        const Sound out = read_sound(at("given.wav"));
        const Outcome run = velk({"render", HALVEX, at("in.wav"), at("out.wav"), "--bits",
                                  std::to_string(bits), "--no-dither", "--set", "mix=0"});
        ASSERT_EQ(run.status, 0) << run.err;

        SF_INFO info{};
        // The integer file is read with libsndfile directly: sf_readf_int places each sample in
        // the top bits of a 32-bit int, and the shift below undoes that.
        SNDFILE* file = sf_open(at("out.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        std::vector<int> ints(static_cast<std::size_t>(info.frames) * 2);
        ASSERT_EQ(sf_readf_int(file, ints.data(), info.frames), info.frames);
        sf_close(file);
        ASSERT_EQ(ints.size(), out.frames() * 2);

        std::size_t clips = 0;
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t f = 0; f < out.frames(); ++f) {
                const auto x = static_cast<double>(out.channels[c][f]);
                // NaN is expected as 0. Other values are scaled to steps, rounded with nearbyint
                // (ties to even under the default mode), then clamped to -full..full-1. At 16
                // bits, 1.0 gives 32768 steps, which clamps to 32767 and counts as one clip.
                const double rounded = std::isnan(x) ? 0.0 : std::nearbyint(x * full);
                const double kept = std::clamp(rounded, -full, full - 1.0);
                clips += kept != rounded ? 1u : 0u;
                // The arithmetic right shift by 32 - bits brings a 16- or 24-bit sample down from
                // the top of the int to its step count; at 32 bits the shift is zero.
                const auto got = static_cast<double>(ints[f * 2 + c] >> (32 - bits));
                EXPECT_EQ(got, kept) << "channel " << c << ", " << x * full << " steps";
            }
        }
        // The number of clamped samples across both channels must appear in the tool's report,
        // with the first one at 0.100 s.
        EXPECT_THAT(run.err, HasSubstr(std::to_string(clips) + " samples clipped in the " +
                                       std::to_string(bits) + "-bit output, the first at 0.100 s"));
    }
}

TEST_F(Formats, ReadsIntegerSamplesAsLibsndfileDoes) {
    // Full scale, the smallest steps and their neighbours, in WAV files whose data
    // chunk is followed by another: read through the dry path (mix=0) into float,
    // the samples are those libsndfile reads, and the chunk after them is not audio.
    for (const int encoding : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}) {
        SCOPED_TRACE(encoding == SF_FORMAT_PCM_16 ? "16-bit" : "24-bit");
        // One step is 2^-15 for 16-bit and 2^-23 for 24-bit samples.
        const double step = encoding == SF_FORMAT_PCM_16 ? 1.0 / 32768 : 1.0 / 8388608;
        Sound in = constant(2, 1001, 0.0f);
        // The values cover -1.0, the largest positive value, the smallest step each way, and 0.5
        // and its negative neighbour.
        const std::vector<double> values = {-1.0, 1.0 - step, step, -step, 0.5, -0.5 - step};
        for (std::size_t i = 0; i < values.size(); ++i) {
            in.channels[0][i] = static_cast<float>(values[i]);
            // Channel 0 carries the values at the start and channel 1 at the end, so the last
            // frames before the appended chunk hold non-zero samples.
            in.channels[1][in.frames() - 1 - i] = static_cast<float>(values[i]);
        }
        in.format = SF_FORMAT_WAV | encoding;
        write_sound(at("in.wav"), in);
        {
            // An odd-sized chunk after the data, and RIFF's size to match.
            std::fstream file(at("in.wav"), std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(0, std::ios::end);
            file.write("LIST\x03\0\0\0abc\0", 12);
            // RIFF's size field counts everything after the first 8 bytes (the ID and the size
            // field itself), so it is the new file length minus 8.
            const auto riff = static_cast<std::uint32_t>(file.tellp()) - 8;
            // Stored little-endian, the byte order RIFF uses, and written at offset 4.
            const char size[4] = {
                static_cast<char>(riff & 0xff), static_cast<char>(riff >> 8 & 0xff),
                static_cast<char>(riff >> 16 & 0xff), static_cast<char>(riff >> 24)};
            file.seekp(4);
            file.write(size, 4);
        }
        const Outcome run = velk(
            {"render", HALVEX, at("in.wav"), at("out.wav"), "--bits", "float", "--set", "mix=0"});
        ASSERT_EQ(run.status, 0) << run.err;
        // An empty standard error means the run printed neither warnings nor a clip report for
        // this file.
        EXPECT_EQ(run.err, "");
        // The expected samples are libsndfile's own reading of the modified file. Its frame count
        // must still be 1001, which shows the appended chunk was not read as audio.
        const Sound expected = read_sound(at("in.wav"));
        ASSERT_EQ(expected.frames(), in.frames());
        // The float output must match libsndfile's reading sample for sample, with no tolerance.
        EXPECT_EQ(read_sound(at("out.wav")).channels, expected.channels);
    }
}

TEST_F(Formats, CopiesTextMetadata) {
    Sound in = sine(2, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // Title, artist and comment are set on the input. Each must appear among the output's strings
    // for both WAV and FLAC, and extra strings in the output are allowed.
    in.strings = {{SF_STR_TITLE, "Loop"}, {SF_STR_ARTIST, "Someone"}, {SF_STR_COMMENT, "take 3"}};
    write_sound(at("in.wav"), in);
    for (const char* out_name : {"out.wav", "out.flac"}) {
        SCOPED_TRACE(out_name);
        const Outcome run = velk({"render", HALVEX, at("in.wav"), at(out_name)});
        ASSERT_EQ(run.status, 0) << run.err;
        const Sound out = read_sound(at(out_name));
        for (const auto& string : in.strings)
            EXPECT_THAT(out.strings, testing::Contains(string));
    }
}

TEST_F(Formats, RefusesWhatTheContainerCannotHold) {
    write_sound(at("in.wav"), sine(2, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    struct Case {
        const char* out;
        const char* bits;
        std::string error;
    };
    // Each case is an output the tool must refuse before writing: FLAC at 32 bits, and any --bits
    // for a lossy OGG.
    for (const Case& c : {
             Case{"out.flac", "32", "'" + at("out.flac") + "' cannot hold 32-bit samples"},
             Case{"out.ogg", "16",
                  "'--bits' does not apply to '" + at("out.ogg") + "', which is lossy"},
         }) {
        SCOPED_TRACE(c.out);
        const Outcome run = velk({"render", HALVEX, at("in.wav"), at(c.out), "--bits", c.bits});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "velk render: " + c.error + "\n");
        // Only in.wav may remain, so a refused render leaves no partial output behind.
        EXPECT_EQ(files(), std::vector<std::string>{"in.wav"});
    }
}

} // namespace
} // namespace velk::tool_test
