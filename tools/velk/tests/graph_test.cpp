// velk check and velk run: graph descriptions compiled against parameter names,
// checked, and run over files.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tool.hpp"
#include "velk/graph/graph.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk::tool_test {
namespace {

using testing::HasSubstr;

// Fixture for velk check and velk run: it writes graph descriptions into the test folder and can
// ask the compiler itself what it says about a text.
class Graphs : public ToolTest {
protected:
    // Replaces any earlier contents of the file. The temporary stream is closed at the end of the
    // statement, so the whole text is on disk before the next velk call reads it.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(at(name)) << text;
    }

    // The compiler's own message for `text` against `params`.
    static std::string compiler_message(const std::string& text,
                                        const std::vector<std::string_view>& params) {
        // Compiles in-process with the same parameter names the tool is given, so tests can
        // compare the tool's stderr with the compiler's wording instead of copying it.
        Result<graph::Graph> graph = graph::Graph::from_str(text, params);
        // The "(compiles)" marker stands for success, so callers can assert that a case really
        // fails before they compare messages.
        return graph ? std::string("(compiles)") : graph.error();
    }
};

// A bare description: the strings "level" and "time" refer to parameter names that come from
// --params or --param, while numbers are constants. The last block is a 0 dB gain.
constexpr char CHAIN[] = R"({"chain": [
    {"block": "gain", "args": {"gain_db": "level"}},
    {"block": "delay", "args": {"time_ms": "time", "feedback": 0}},
    {"block": "gain", "args": {"gain_db": 0}}]})";

TEST_F(Graphs, CheckSummarisesAValidDescription) {
    write("chain.json", CHAIN);
    // The two names match the two parameter references in CHAIN, so it compiles.
    const Outcome run = velk({"check", at("chain.json"), "--params", "level,time"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, HasSubstr("compiles against 2 parameters"));
    // Blocks are counted by kind, so the two gain blocks show as "gain x2".
    EXPECT_THAT(run.out, HasSubstr("blocks:  3: gain x2, delay"));
    // None of the three blocks adds latency here, so the figure is 0 samples and 0.000 s.
    EXPECT_THAT(run.out, HasSubstr("latency: 0 samples (0.000 s) at 48 kHz"));
    // Only the label is pinned; the tail value is not checked.
    EXPECT_THAT(run.out, HasSubstr("tail:    "));
}

TEST_F(Graphs, CheckPrintsTheCompilersMessageExactly) {
    struct Case {
        std::string text;
        std::string params;
    };
    // Each text fails for the reason given beside it. The params string is what --params receives,
    // and an empty one means the option is left out.
    const std::vector<Case> cases = {
        {CHAIN, "level"},                                       // 'time' unknown
        {R"({"block": "gainn"})", "level"},                     // unknown block
        {R"({"chain": [{"block": "gain", "argz": {}}]})", ""},  // unknown key
        {R"({"block": "gain", "args": {"gain_db": 100}})", ""}, // out of range
        {"{\"block\": ", "level,time"},                         // not JSON
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write("bad.json", c.text);
        std::vector<std::string> names;
        // Splits params on commas, and an empty string gives no names. For "level,time": the comma
        // is at 5, so "level" is taken and start becomes 6; the next find gives npos, and
        // substr(6, npos - 6) takes the rest, "time", before the break.
        for (std::size_t start = 0; !c.params.empty();) {
            const std::size_t comma = c.params.find(',', start);
            names.push_back(c.params.substr(start, comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        // The views point into names, so names must stay alive while they are used; both last
        // until the end of the iteration.
        const std::vector<std::string_view> views(names.begin(), names.end());
        const std::string expected = compiler_message(c.text, views);
        // Guards the case list: if a case compiled, the message comparison below would test
        // nothing.
        ASSERT_NE(expected, "(compiles)");
        std::vector<std::string> args{"check", at("bad.json")};
        // --params is passed only when there are names, so the empty case runs check with no
        // option at all.
        if (!c.params.empty())
            args.insert(args.end(), {"--params", c.params});
        const Outcome run = velk(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // The tool adds only a newline to the compiler's message, with no prefix of its own.
        EXPECT_EQ(run.err, expected + "\n");
    }

    // bad.json still holds the last case, which is not even JSON, yet the duplicate-name message
    // is the one printed. This shows --params is checked before the file is compiled.
    const Outcome twice = velk({"check", at("bad.json"), "--params", "a,b,a"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.err, "velk check: --params: parameter 'a' is named twice\n");
}

TEST_F(Graphs, RunAppliesGainAndDelay) {
    write("chain.json", CHAIN);
    // A silent two-channel input with one impulse per channel at different frames, so the delay
    // can be located in each channel separately.
    Sound in = constant(2, 48000, 0.0f);
    in.channels[0][100] = 0.8f;
    in.channels[1][200] = -0.4f;
    write_sound(at("in.wav"), in);

    // -6 dB halves the signal (a factor of 0.50119); 10 ms at 48 kHz moves it 480 frames.
    const Outcome run = velk({"run", at("chain.json"), at("in.wav"), at("out.wav"), "--param",
                              "level=-6", "--param", "time=10"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound out = read_sound(at("out.wav"));
    ASSERT_EQ(out.channels.size(), 2u);
    ASSERT_GE(out.frames(), in.frames());
    // Returns the index of the sample with the largest magnitude, and the first such index on a
    // tie. Comparing fabs lets it find channel 1's negative impulse.
    const auto peak_at = [](const std::vector<float>& x) {
        return static_cast<std::size_t>(
            std::max_element(x.begin(), x.end(),
                             [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
            x.begin());
    };
    // 100 + 480 = 580 and 200 + 480 = 680. With feedback 0 the largest sample is the delayed copy,
    // not the original frame.
    EXPECT_EQ(peak_at(out.channels[0]), 580u);
    EXPECT_EQ(peak_at(out.channels[1]), 680u);
    // 0.8 × 0.50119 ≈ 0.40095; the final 0 dB gain leaves it unchanged.
    EXPECT_NEAR(out.channels[0][580], 0.8 * 0.50119, 1e-5);
    EXPECT_NEAR(out.channels[1][680], -0.4 * 0.50119, 1e-5);
    // run reports how many parameters the graph was compiled against.
    EXPECT_THAT(run.out, HasSubstr("graph:   " + at("chain.json") + " (2 parameters)"));

    // A compile error is the compiler's message; nothing is written.
    const Outcome bad =
        velk({"run", at("chain.json"), at("in.wav"), at("bad.wav"), "--param", "level=-6"});
    EXPECT_EQ(bad.status, 1);
    // Leaving out time makes CHAIN fail to compile, so run prints the same message that check
    // does.
    EXPECT_EQ(bad.err, compiler_message(CHAIN, {"level"}) + "\n");
    const Outcome nan = velk({"run", at("chain.json"), at("in.wav"), at("bad.wav"), "--param",
                              "level=loud", "--param", "time=1"});
    EXPECT_EQ(nan.status, 1);
    // A value that does not parse as a number is refused before processing, with the accepted
    // range named.
    EXPECT_EQ(nan.err, "velk run: parameter 'level' needs a number from -1e9 to 1e9, not 'loud'\n");
    // Neither failed run left bad.wav behind; out.wav comes from the successful run.
    EXPECT_EQ(files(), (std::vector<std::string>{"chain.json", "in.wav", "out.wav"}));
}

// A gain and a delay whose parameters start at their defaults: -6 dB, 10 ms.
constexpr char DECLARATION[] = R"({
  "params": [
    {"id": "level", "name": "Level", "unit": "dB", "min": -24, "max": 0, "default": -6},
    {"id": "time", "name": "Delay time", "unit": "ms", "min": 1, "max": 100, "default": 10},
    {"id": "mode", "kind": "choice", "choices": ["normal", "pingpong"]},
    {"id": "gr", "kind": "meter", "max": 30}
  ],
  "graph": {"chain": [
    {"block": "gain", "args": {"gain_db": "level"}},
    {"block": "delay", "args": {"time_ms": "time", "feedback": 0, "mode": "mode"}}]},
  "channels": {"min": 1, "max": 2}
})";

// The declaration carries its own parameters, so no --param is needed. Each case runs it, then
// checks it with the same --set options.
TEST_F(Graphs, DeclarationRunsAtItsDefaultsAndTakesSet) {
    write("decl.json", DECLARATION);
    // One channel, within the declaration's range of 1 to 2.
    Sound in = constant(1, 4800, 0.0f);
    in.channels[0][100] = 0.8f;
    write_sound(at("in.wav"), in);
    // sets are the --set values; peak_at is the frame where the delayed impulse should land; gain
    // is the expected factor on it; shown is the "set:" lines the tool should echo.
    struct Case {
        std::vector<std::string> sets;
        std::size_t peak_at;
        double gain;
        std::string shown;
    };
    // Values by id or name in any case, as numbers or as the texts the plug-in reads.
    const Case cases[] = {
        {{}, 580, 0.50119, ""},
        {{"level=-12 dB", "Delay Time=20"},
         1060,
         0.25119,
         "set:     Level = -12.00 dB\nset:     Delay time = 20.00 ms\n"},
        {{"LEVEL=0", "mode=PingPong"},
         580,
         1.0,
         "set:     Level = 0.00 dB\nset:     mode = pingpong\n"},
    };
    // Defaults: -6 dB ≈ 0.50119 and 10 ms = 480 frames, so 100 + 480 = 580. "level=-12 dB, Delay
    // Time=20" gives 10^(-12/20) ≈ 0.25119 and 960 frames, so 1060. "LEVEL=0" gives 1.0, and time
    // stays at 580.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        std::vector<std::string> args{"run", at("decl.json"), at("in.wav"), at("out.wav")};
        for (const std::string& set : c.sets)
            args.insert(args.end(), {"--set", set});
        const Outcome run = velk(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The "set:" lines sit between the graph line and the input line. The count of 4 includes
        // the choice and the meter.
        EXPECT_THAT(run.out, HasSubstr("graph:   " + at("decl.json") + " (4 parameters)\n" +
                                       c.shown + "input:"));
        const Sound out = read_sound(at("out.wav"));
        ASSERT_GE(out.frames(), in.frames());
        EXPECT_NEAR(out.channels[0][c.peak_at], 0.8 * c.gain, 1e-5);

        // Reuses the run arguments for check: it swaps the command and removes IN and OUT
        // (elements 2 and 3), keeping the file and the --set pairs.
        args[0] = "check";
        args.erase(args.begin() + 2, args.begin() + 4);
        const Outcome check = velk(args);
        ASSERT_EQ(check.status, 0) << check.err;
        EXPECT_THAT(check.out, HasSubstr("compiles against 4 parameters\n" + c.shown + "blocks:"));
        // The closing sentence depends on whether any parameter was set.
        EXPECT_THAT(check.out,
                    HasSubstr(c.sets.empty() ? "every parameter at its default"
                                             : "the other parameters at their defaults"));
    }
}

// Each refusal exits with status 1, prints nothing on stdout, and prints exactly the given
// message.
TEST_F(Graphs, DeclarationRefusalsNameTheCause) {
    write("decl.json", DECLARATION);
    write("bare.json", CHAIN);
    // A declaration whose single parameter has a default the reader rejects.
    write("broken.json", R"({"params": [{"id": "a", "default": 2}], "graph": {"chain": []}})");
    // The parameter list is empty, yet the graph refers to "x", so this fails in the compiler
    // rather than the reader.
    write("wrong.json", R"({"params": [], "graph": {"block": "gain", "args": {"gain_db": "x"}}})");
    // Three channels, one more than the declaration's maximum of 2.
    write_sound(at("in.wav"), constant(3, 480, 0.1f));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string decl = at("decl.json");
    const Case cases[] = {
        {{"check", decl, "--params", "level"},
         "velk check: --params is for a bare graph description; '" + decl +
             "' is a declaration with its own parameters (set them with --set)\n"},
        {{"run", decl, at("in.wav"), at("out.wav"), "--param", "level=1"},
         "velk run: --param is for a bare graph description; '" + decl +
             "' is a declaration with its own parameters (set them with --set)\n"},
        {{"check", at("bare.json"), "--set", "level=1"},
         "velk check: --set needs a declaration's parameters; '" + at("bare.json") +
             "' is a bare graph description, whose parameters --params gives\n"},
        {{"check", decl, "--set", "volume=1"},
         "velk check: unknown parameter 'volume'; '" + decl +
             "' has Level (level), Delay time (time), mode (mode), gr (gr)\n"},
        {{"check", decl, "--set", "gr=1"},
         "velk check: parameter 'gr' is a meter; it cannot be set\n"},
        {{"check", decl, "--set", "level=3"},
         "velk check: value '3' for 'Level' is outside its range -24 to 0\n"},
        {{"check", decl, "--set", "mode=stereo"},
         "velk check: parameter 'mode' reads no value from 'stereo'\n"},
        {{"check", decl, "--set", "level"},
         "velk check: '--set level' must have the form NAME=VALUE\n"},
        // The reader's and the compiler's messages are printed as they are.
        {{"check", at("broken.json")}, "params: a: default outside range\n"},
        {{"check", at("wrong.json")},
         compiler_message(R"({"block": "gain", "args": {"gain_db": "x"}})", {}) + "\n"},
        {{"run", decl, at("in.wav"), at("out.wav")},
         "velk run: '" + at("in.wav") + "' has 3 channels; '" + decl + "' takes 1 to 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const Outcome run = velk(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    // No refused run created out.wav or any other file.
    EXPECT_EQ(files(), (std::vector<std::string>{"bare.json", "broken.json", "decl.json", "in.wav",
                                                 "wrong.json"}));
}

// The compiled graph as check prints it: every node with its wrapping and latency,
// every argument with what it follows, the meters, the modulators.
TEST_F(Graphs, CheckPrintsTheCompiledTree) {
    // A bypassable parallel of an empty chain and a limiter branch. The limiter's mix follows an
    // LFO whose rate is an expression over depth, and only channel 0 goes through it.
    write("tree.json", R"({
      "params": [{"id": "depth", "default": 0.5}, {"id": "on", "kind": "toggle"},
                 {"id": "gr", "kind": "meter", "max": 30}],
      "graph": {
        "modulators": [{"id": "lfo", "shape": "square", "rate": "1 + depth"}],
        "bypass": "on",
        "parallel": [
          {"node": {"chain": []}},
          {"node": {"block": "dynamics",
                    "args": {"mode": "limiter", "ratio": 2, "lookahead_ms": 1.5},
                    "meters": {"gain_reduction_db": "gr"}, "only": [0], "mix": "lfo"},
           "gain_db": "-6 * depth"}
        ]}})");
    const Outcome run = velk({"check", at("tree.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    // 1.5 ms lookahead × 48 kHz = 72 samples; 72 / 48000 = 0.0015 s, shown with three decimals as
    // 0.002.
    EXPECT_THAT(run.out, HasSubstr("latency: 72 samples (0.002 s) at 48 kHz\n"));
    // Compares everything from the tree heading to the end of the output.
    const std::string tree = run.out.substr(run.out.find("graph, with"));
    // The empty branch is delayed by the limiter's 72 samples so the branches line up. Arguments
    // absent from the JSON are listed with "(default)".
    EXPECT_EQ(tree, "graph, with the latency each node adds at 48 kHz:\n"
                    "  modulator lfo: square, rate = 1 + depth (expression)\n"
                    "  parallel, bypass = on (parameter); adds 72 samples\n"
                    "    chain (empty: passes the audio through); adds 0 samples, delayed 72 "
                    "more to line up with the slowest branch\n"
                    "    dynamics, branch gain_db = -6 * depth (expression), mix = lfo "
                    "(expression), only channels 0; adds 72 samples\n"
                    "      mode = limiter (constant)\n"
                    "      threshold_db = -18 dB (default)\n"
                    "      ratio = 2 (constant)\n"
                    "      knee_db = 6 dB (default)\n"
                    "      attack_ms = 10 ms (default)\n"
                    "      release_ms = 120 ms (default)\n"
                    "      makeup_db = 0 dB (default)\n"
                    "      auto_makeup = off (default)\n"
                    "      detector = peak (default)\n"
                    "      sidechain_hpf_hz = 10 Hz (default)\n"
                    "      link = 1 (default)\n"
                    "      lookahead_ms = 1.5 ms (constant)\n"
                    "      range_db = 80 dB (default)\n"
                    "      meter gain_reduction_db -> gr\n");
}

} // namespace
} // namespace velk::tool_test
