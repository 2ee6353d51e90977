// What velk render reports besides the audio: one-line warnings for clipping,
// NaN or infinite samples and a file shorter than its header says, the summary as
// one JSON document, and nothing at all with --quiet.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tool.hpp"
#include "velk/core/value.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk::tool_test {
namespace {

using testing::HasSubstr;

// One second of audio in frames.
constexpr std::size_t RATE = 48000;

class Summary : public ToolTest {};

// A 100 Hz square wave at `level`.
Sound square(std::size_t frames, float level) {
    // Both channels get the same wave. A half-period of 240 frames makes a 480-frame period, which
    // is 48000 / 480 = 100 Hz.
    Sound sound = constant(2, frames, 0.0f);
    for (std::size_t i = 0; i < frames; ++i)
        for (auto& channel : sound.channels)
            channel[i] = (i / 240) % 2 == 0 ? level : -level;
    return sound;
}

// Each case checks both the warning lines and the length of the rendered file.
TEST_F(Summary, WarnsOfWhatTheAudioCannotShow) {
    // A square wave at -1 dBFS with 12 dB of make-up, half of it dry: about +6 dBFS.
    write_sound(at("square.wav"), square(RATE, 0.9f));
    Sound nan = constant(2, RATE, 0.1f);
    // NaN at frame 12000 of channel 1 (0.250 s) and infinity at frame 24000 of channel 0 (0.500 s)
    // give two bad samples, the first at 0.250 s.
    nan.channels[1][RATE / 4] = std::numeric_limits<float>::quiet_NaN();
    nan.channels[0][RATE / 2] = std::numeric_limits<float>::infinity();
    write_sound(at("nan.wav"), nan);
    // A 16-bit WAV cut to 1000 of its 48000 frames: 44 bytes of header, 4 a frame.
    Sound whole = constant(2, RATE, 0.1f);
    // 16-bit stereo PCM makes a frame exactly 4 bytes, so the cut below lands on a frame boundary.
    whole.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    write_sound(at("cut.wav"), whole);
    // The header still claims 48000 frames, but the data holds 1000, and 1000 / 48000 = 0.0208 s
    // is printed as 0.021 s.
    std::filesystem::resize_file(at("cut.wav"), 44 + 4 * 1000);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> warnings;
        std::size_t frames;
    };
    // The second case shows that float output holds levels above full scale without a clipping
    // warning.
    const Case cases[] = {
        {"a square wave driven into 16-bit output",
         {at("square.wav"), at("out.wav"), "--bits", "16", "--set", "makeup=12", "--set",
          "mix=0.5"},
         {"samples clipped in the 16-bit output, the first at 0.000 s"},
         RATE},
        {"the same into float output, which holds it",
         {at("square.wav"), at("out.wav"), "--set", "makeup=12", "--set", "mix=0.5"},
         {},
         RATE},
        {"a float file with NaN and infinity",
         {at("nan.wav"), at("out.wav"), "--set", "mix=0"},
         {"the input has 2 NaN or infinite samples, the first at 0.250 s",
          "the output has 2 NaN or infinite samples, the first at 0.250 s"},
         RATE},
        {"a truncated WAV",
         {at("cut.wav"), at("out.wav")},
         {"'" + at("cut.wav") + "' is shorter than its header says; rendered the 0.021 s it holds"},
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"render", HALVEX};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = velk(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // Each warning is one line on stderr, so counting newlines catches an extra, unexpected
        // warning that the substring checks alone would let through.
        EXPECT_EQ(static_cast<std::size_t>(std::count(run.err.begin(), run.err.end(), '\n')),
                  c.warnings.size())
            << run.err;
        for (const std::string& warning : c.warnings)
            EXPECT_THAT(run.err, HasSubstr(warning));
        EXPECT_EQ(read_sound(at("out.wav")).frames(), c.frames);
    }
    // The clipped samples are counted: every sample of the loud half-periods.
    const Outcome run = velk({"render", HALVEX, at("square.wav"), at("out.wav"), "--bits", "16",
                              "--set", "makeup=12", "--set", "mix=0.5", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound out = read_sound(at("out.wav"));
    std::size_t full_scale = 0;
    for (const auto& channel : out.channels)
        for (float x : channel)
            full_scale += std::fabs(x) >= 32767.0f / 32768.0f ? 1u : 0u;
    // The warning starts with the clip count after "velk render: ". 16-bit samples read back as
    // float peak at 32767/32768 on the positive side, so anything at or above that magnitude
    // counts as clipped. The tolerance is 50 samples.
    EXPECT_NEAR(number_after(run.err, "velk render: "), static_cast<double>(full_scale), 50.0);
}

TEST_F(Summary, PrintsOneJsonDocumentOrNothing) {
    // 0.5012 is about -6 dBFS: 20 log10(0.5012) ≈ -6.0.
    write_sound(at("in.wav"), constant(2, RATE, 0.5012f));
    const Outcome json = velk({"render", HALVEX, at("in.wav"), at("out.wav"), "--json", "--set",
                               "threshold=-30 dB", "--plot", at("out.png")});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, "");
    Result<Json> doc = value::parse(json.out);
    ASSERT_TRUE(doc.ok()) << doc.error() << "\n" << json.out;
    // Walks nested keys and yields NaN on a missing key or a non-number, so EXPECT_NEAR and
    // EXPECT_EQ fail instead of dereferencing null.
    const auto number = [&](std::initializer_list<const char*> keys) {
        const Json* at_key = &*doc;
        for (const char* key : keys) {
            at_key = at_key->get(key);
            if (at_key == nullptr)
                return std::nan("");
        }
        return at_key->is_number() ? at_key->as_number() : std::nan("");
    };
    EXPECT_EQ(doc->get("plugin")->get("name")->as_string(), "Halvex");
    EXPECT_EQ(doc->get("settings")->as_array().at(0).get("text")->as_string(), "-30.00 dB");
    EXPECT_NEAR(number({"input", "peak_dbfs"}), -6.0, 0.01);
    // The first samples pass before the attack brings the level down.
    EXPECT_NEAR(number({"output", "peak_dbfs"}), -6.0, 0.1);
    EXPECT_LT(number({"output", "rms_dbfs"}), -20.0);
    EXPECT_EQ(number({"output", "frames"}), 48000.0);
    EXPECT_EQ(number({"latency_samples"}), 0.0);
    EXPECT_NEAR(doc->get("meters")->as_array().at(0).get("max")->as_number(), 18.0, 0.1);
    EXPECT_EQ(doc->get("plot")->as_string(), at("out.png"));
    EXPECT_TRUE(doc->get("warnings")->as_array().empty());

    // --quiet prints nothing, warnings included, and still renders.
    Sound loud = constant(2, RATE, 0.9f);
    write_sound(at("loud.wav"), loud);
    const Outcome quiet = velk({"render", HALVEX, at("loud.wav"), at("quiet.wav"), "--quiet",
                                "--bits", "16", "--set", "makeup=20", "--set", "mix=0.5"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    // The render still writes the full second of audio even though nothing is printed.
    EXPECT_EQ(read_sound(at("quiet.wav")).frames(), RATE);
    // ... and errors still.
    const Outcome refused = velk({"render", HALVEX, at("missing.wav"), at("x.wav"), "--quiet"});
    // A missing input still exits with 1 and reaches stderr under --quiet.
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("cannot read"));
}

// With 12 dB steps the curve has six points, the last at 0 dBFS.
TEST_F(Summary, CurveGivesItsPointsAsJson) {
    const Outcome run = velk({"curve", HALVEX, "--json", "--step", "12", "--set", "ratio=4"});
    ASSERT_EQ(run.status, 0) << run.err;
    Result<Json> doc = value::parse(run.out);
    ASSERT_TRUE(doc.ok()) << doc.error() << "\n" << run.out;
    const Json::Array& points = doc->get("points")->as_array();
    ASSERT_EQ(points.size(), 6u);
    // Below the -18 dB threshold the curve is unity; at 0 dBFS 18 dB over it, 4:1.
    EXPECT_NEAR(points.front().get("gain_db")->as_number(), 0.0, 0.05);
    EXPECT_NEAR(points.back().get("in_dbfs")->as_number(), 0.0, 1e-9);
    // 0 dBFS is 18 dB above the -18 dB threshold. At 4:1 the output rises 18 / 4 = 4.5 dB above
    // the threshold: -18 + 4.5 = -13.5.
    EXPECT_NEAR(points.back().get("out_dbfs")->as_number(), -13.5, 0.1);
}

} // namespace
} // namespace velk::tool_test
