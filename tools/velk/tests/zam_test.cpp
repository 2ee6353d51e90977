// velk render on third-party plug-ins: the CLAP modules of Debian's zam-plugins,
// which have sidechain inputs, mono-only ports, latency and reverb tails. Skipped
// where the package is not installed, and under emulation, where the host's
// modules cannot load.

#include <cmath>
#include <string>
#include <vector>

#include "tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk::tool_test {
namespace {

using testing::HasSubstr;
using testing::Not;

// Module names are appended to this prefix together with ".clap".
const std::string ZAM = "/usr/lib/clap/";
constexpr std::size_t RATE = 48000;

class Zam : public ToolTest {
protected:
    // Skips under an emulator, because the packaged modules cannot load there, and when
    // ZamComp.clap is absent, which marks the package as not installed.
    void SetUp() override {
        if (!std::string(VELK_TOOL_EMULATOR).empty())
            GTEST_SKIP() << "the packaged modules are for the build machine";
        if (!std::filesystem::exists(ZAM + "ZamComp.clap"))
            GTEST_SKIP() << "zam-plugins is not installed";
    }
};

// Two tones at about -20 dBFS, different in each channel.
Sound tones(std::size_t frames) {
    // An amplitude of 0.1 peaks at -20 dBFS, with 220 Hz on the left and 330 Hz on the right.
    Sound sound = constant(2, frames, 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / RATE;
        sound.channels[0][i] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * 220.0 * t));
        sound.channels[1][i] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * 330.0 * t));
    }
    return sound;
}

// Stops at the first NaN or infinite sample.
bool finite(const Sound& sound) {
    for (const auto& channel : sound.channels)
        for (float x : channel)
            if (!std::isfinite(x))
                return false;
    return true;
}

// Mean square over all channels and the frames [begin, end), in dB. A sine of amplitude 0.1 has a
// mean square of 0.005, which gives about -23 dB.
double rms_db(const Sound& sound, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (const auto& channel : sound.channels)
        for (std::size_t i = begin; i < end; ++i)
            sum += static_cast<double>(channel[i]) * static_cast<double>(channel[i]);
    return 10.0 * std::log10(sum / static_cast<double>(sound.channels.size() * (end - begin)));
}

TEST_F(Zam, RendersThroughEveryPluginWithDefaults) {
    // sidechain adds a second run with --sidechain. dual_mono says whether the tool's report must
    // contain "(dual mono)".
    struct Case {
        const char* module;
        bool sidechain = false;
        bool dual_mono = false;
    };
    const Case cases[] = {
        {"ZaMaximX2"},
        {"ZaMultiComp", false, true},
        {"ZaMultiCompX2"},
        {"ZamAutoSat", false, true},
        {"ZamComp", true, true},
        {"ZamCompX2", true},
        {"ZamDelay", false, true},
        {"ZamDynamicEQ", true, true},
        {"ZamEQ2", false, true},
        {"ZamGEQ31", false, true},
        {"ZamGate", true, true},
        {"ZamGateX2", true},
        {"ZamGrains", false, true},
        {"ZamHeadX2"},
        {"ZamPhono", false, true},
        {"ZamTube", false, true},
        {"ZamVerb"},
    };
    // The sidechain file is half as long as the input, so every sidechain run also pads it.
    const Sound in = tones(RATE / 2);
    write_sound(at("in.wav"), in);
    write_sound(at("side.wav"), tones(RATE / 4));
    for (const Case& c : cases) {
        for (const bool side : {false, true}) {
            if (side && !c.sidechain)
                continue;
            SCOPED_TRACE(std::string(c.module) + (side ? " with a sidechain" : ""));
            std::vector<std::string> args = {"render", ZAM + c.module + ".clap", at("in.wav"),
                                             at("out.wav")};
            if (side)
                args.insert(args.end(), {"--sidechain", at("side.wav")});
            const Outcome run = velk(args);
            ASSERT_EQ(run.status, 0) << run.err;
            // Any "velk render:" line on stderr is a warning, and defaults must render without
            // one.
            EXPECT_THAT(run.err, Not(HasSubstr("velk render:")));
            const Sound out = read_sound(at("out.wav"));
            EXPECT_EQ(out.channels.size(), 2u);
            EXPECT_EQ(out.frames(), in.frames());
            EXPECT_TRUE(finite(out));
            // Both directions are checked: modules not marked dual mono must not be reported as
            // such.
            EXPECT_EQ(run.out.find("(dual mono)") != std::string::npos, c.dual_mono) << run.out;
        }
    }
}

TEST_F(Zam, ACompressorWithALowThresholdLowersTheLevelAndListensToItsSidechain) {
    const Sound in = tones(RATE);
    write_sound(at("in.wav"), in);
    // A loud sidechain, shorter than the input: padded with silence.
    Sound loud = constant(1, RATE / 2, 0.0f);
    for (std::size_t i = 0; i < loud.frames(); ++i)
        loud.channels[0][i] =
            static_cast<float>(0.9 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / RATE));
    write_sound(at("loud.wav"), loud);
    const std::string comp = ZAM + "ZamCompX2.clap";
    const std::vector<std::string> firm = {"--set",    "threshold=-40", "--set",
                                           "ratio=10", "--set",         "attack=0.1"};
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        // A negative value means the level must drop by more than that many dB. Zero means it must
        // stay within 0.5 dB.
        double first_half_db; // change of level over the first half, after the attack
        double second_half_db;
    };
    const Case cases[] = {
        {"defaults", {}, 0.0, 0.0},
        {"threshold -40 dB", firm, -15.0, -15.0},
        // Keyed from the sidechain: silence (no file) leaves the level alone ...
        {"silent sidechain", {"--set", "threshold=-40", "--set", "sidechain=1"}, 0.0, 0.0},
        // ... while the loud half of the file compresses.
        {"loud sidechain",
         {"--set", "threshold=-40", "--set", "sidechain=1", "--sidechain", at("loud.wav")},
         -15.0,
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"render", comp, at("in.wav"), at("out.wav")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome run = velk(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Sound out = read_sound(at("out.wav"));
        // The windows are frames 12000 to 24000 and 36000 to 48000: the later quarter of each
        // half, so the attack has settled. The loud sidechain covers only the first half.
        const double first = rms_db(out, RATE / 4, RATE / 2) - rms_db(in, RATE / 4, RATE / 2);
        const double second = rms_db(out, 3 * RATE / 4, RATE) - rms_db(in, 3 * RATE / 4, RATE);
        // Only the loud-sidechain case expects the two halves to differ.
        if (c.first_half_db < 0.0)
            EXPECT_LT(first, c.first_half_db);
        else
            EXPECT_NEAR(first, 0.0, 0.5);
        if (c.second_half_db < 0.0)
            EXPECT_LT(second, c.second_half_db);
        else
            EXPECT_NEAR(second, 0.0, 0.5);
    }
}

TEST_F(Zam, RendersAReverbsTailWhenAskedFor) {
    const Sound in = tones(RATE / 4);
    write_sound(at("in.wav"), in);
    const Outcome run =
        velk({"render", ZAM + "ZamVerb.clap", at("in.wav"), at("out.wav"), "--tail", "1.5"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("tail: 72000 samples"));
    const Sound out = read_sound(at("out.wav"));
    ASSERT_EQ(out.frames(), in.frames() + 72000);
    EXPECT_TRUE(finite(out));
    // The room still rings after the input has ended.
    EXPECT_GT(rms_db(out, in.frames(), in.frames() + RATE / 4), -60.0);
}

TEST_F(Zam, CompensatesALimitersLatencyWithoutAWarning) {
    // Clicks well below the ceiling, which the limiter passes unchanged but late.
    Sound in = constant(2, RATE / 2, 0.0f);
    // Click windows span 400 frames each side: 600 to 1400, 6600 to 7400 and so on. They neither
    // overlap nor leave the 24000-frame input.
    const std::vector<std::size_t> clicks = {1000, 7000, 12345, 20000};
    for (std::size_t at_frame : clicks)
        for (auto& channel : in.channels)
            channel[at_frame] = 0.25f;
    write_sound(at("in.wav"), in);
    const Outcome run = velk({"render", ZAM + "ZaMaximX2.clap", at("in.wav"), at("out.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The reported 480-sample latency is compensated: the output keeps the input's length, and
    // stderr stays empty.
    EXPECT_THAT(run.out, HasSubstr("latency: 480 samples"));
    EXPECT_EQ(run.err, "");
    const Sound out = read_sound(at("out.wav"));
    ASSERT_EQ(out.frames(), in.frames());
    for (std::size_t click : clicks) {
        SCOPED_TRACE(click);
        // The loudest sample near each click is the click's own.
        std::size_t loudest = click - 400;
        for (std::size_t i = click - 400; i < click + 400; ++i)
            if (std::fabs(out.channels[0][i]) > std::fabs(out.channels[0][loudest]))
                loudest = i;
        EXPECT_EQ(loudest, click);
    }
}

} // namespace
} // namespace velk::tool_test
