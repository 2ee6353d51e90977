// The examples: every declaration in examples/ has its section in examples/README.md,
// compiles with velk check, and runs with the command given there on a generated
// signal, with finite output and the latency given there.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool.hpp"
#include "velk/blocks/block.hpp"
#include "velk/core/value.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk::tool_test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

const fs::path EXAMPLES = fs::path(VELK_SOURCE_DIR) / "examples";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// One example as examples/README.md gives it.
struct Example {
    std::string file;
    std::vector<std::string> command; ///< After "velk", split at blanks.
    long latency = -1;
};

void PrintTo(const Example& example, std::ostream* out) {
    *out << example.file;
}

// Sections start with "## `FILE`"; each holds "Latency: N samples" and one
// indented command line.
std::vector<Example> readme_examples() {
    std::istringstream lines(read_file(EXAMPLES / "README.md"));
    std::vector<Example> examples;
    std::string text;
    std::string line;
    const auto finish = [&] {
        if (examples.empty())
            return;
        const std::size_t at = text.find("Latency: ");
        if (at != std::string::npos)
            examples.back().latency = std::stol(text.substr(at + 9));
        text.clear();
    };
    while (std::getline(lines, line)) {
        if (line.starts_with("## `")) {
            finish();
            examples.push_back(Example{
                .file = line.substr(4, line.find('`', 4) - 4), .command = {}, .latency = -1});
        } else if (!examples.empty() && line.starts_with("    velk ")) {
            std::istringstream words(line.substr(9));
            for (std::string word; words >> word;)
                examples.back().command.push_back(word);
        } else {
            text += line + " ";
        }
    }
    finish();
    return examples;
}

// One second of seeded noise under a 220 Hz tone, swelling in and out, then half a
// second of silence: loud and quiet parts for dynamics, silence for tails and gates.
Sound test_signal(std::size_t channels) {
    Sound sound = constant(channels, 72000, 0.0f);
    std::mt19937 random(16);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    for (std::size_t i = 0; i < 48000; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double swell = std::sin(3.14159265 * t);
        for (std::size_t c = 0; c < channels; ++c)
            sound.channels[c][i] = static_cast<float>(
                swell * (0.5 * std::sin(2.0 * 3.14159265 * 220.0 * t + static_cast<double>(c)) +
                         static_cast<double>(noise(random))));
    }
    return sound;
}

TEST(Examples, EveryDeclarationHasItsSection) {
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(EXAMPLES))
        if (entry.path().extension() == ".json")
            files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> listed;
    for (const Example& example : readme_examples())
        listed.push_back(example.file);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(files, listed);
    EXPECT_GE(files.size(), 10u);
}

// Every key and every text of a document, anywhere in it.
void collect(const Json& value, std::set<std::string>& keys, std::string& texts) {
    if (value.is_string())
        texts += value.as_string() + "\n";
    if (value.is_array())
        for (const Json& element : value.as_array())
            collect(element, keys, texts);
    if (value.is_object())
        for (const Json::Member& m : value.as_object()) {
            keys.insert(m.key);
            if (m.key == "block" && m.value.is_string())
                keys.insert("block " + m.value.as_string());
            collect(m.value, keys, texts);
        }
}

// Together the examples use every block, both wrappers, a parallel node with branch
// gains, a channel selection, a modulator, the tempo and a lookahead latency.
TEST(Examples, TogetherCoverTheLanguage) {
    std::set<std::string> keys;
    std::string texts;
    bool latency = false;
    for (const Example& example : readme_examples()) {
        Result<Json> doc = value::parse(read_file(EXAMPLES / example.file));
        ASSERT_TRUE(doc) << example.file << ": " << doc.error();
        collect(*doc, keys, texts);
        latency = latency || example.latency > 0;
    }
    for (const blocks::BlockInfo* info : blocks::catalogue())
        EXPECT_TRUE(keys.contains("block " + std::string(info->name))) << info->name;
    for (const char* key : {"bypass", "mix", "parallel", "gain_db", "only", "modulators",
                            "lookahead_ms", "meters", "presets"})
        EXPECT_TRUE(keys.contains(key)) << key;
    EXPECT_THAT(texts, HasSubstr("bpm"));
    EXPECT_TRUE(latency);
}

class EachExample : public ToolTest, public testing::WithParamInterface<Example> {};

TEST_P(EachExample, ChecksAndRunsWithItsLatency) {
    const Example& example = GetParam();
    const std::string path = (EXAMPLES / example.file).string();
    ASSERT_GE(example.latency, 0) << "no 'Latency: N samples' in its section";
    const std::string latency = "latency: " + std::to_string(example.latency) + " samples";

    const Outcome check = velk({"check", path});
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_THAT(check.out, HasSubstr(latency + " ("));

    // The command as written, on files of this test; relative paths start at the
    // source folder.
    ASSERT_GE(example.command.size(), 4u);
    EXPECT_EQ(example.command[0], "run");
    EXPECT_EQ(example.command[1], "examples/" + example.file);
    std::vector<std::string> args = example.command;
    args[1] = path;
    args[2] = at("in.wav");
    args[3] = at("out.wav");

    // As many channels as the declaration takes, up to two.
    Result<Json> doc = value::parse(read_file(path));
    ASSERT_TRUE(doc) << doc.error();
    const Json* channels = doc->get("channels");
    const Json* most = channels != nullptr ? channels->get("max") : nullptr;
    const std::size_t count = most != nullptr && most->as_number() < 2.0 ? 1 : 2;
    const Sound in = test_signal(count);
    write_sound(at("in.wav"), in);

    const Outcome run = velk(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(latency + "; tail: "));
    const Sound out = read_sound(at("out.wav"));
    ASSERT_EQ(out.channels.size(), count);
    ASSERT_GE(out.frames(), in.frames());
    double energy = 0.0;
    for (const std::vector<float>& channel : out.channels)
        for (const float sample : channel) {
            ASSERT_TRUE(std::isfinite(sample));
            energy += static_cast<double>(sample) * static_cast<double>(sample);
        }
    EXPECT_GT(energy, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Examples, EachExample, testing::ValuesIn(readme_examples()),
                         [](const testing::TestParamInfo<Example>& param) {
                             std::string name =
                                 param.param.file.substr(0, param.param.file.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace velk::tool_test
