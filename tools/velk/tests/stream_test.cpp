// velk render reads, processes and writes a block at a time. Its output must be
// what processing the whole file in memory gives: the reference here holds the
// input, then the latency and tail as silence, in one buffer, drives the plug-in
// through the host library and drops the latency from the front.

#include <memory>
#include <string>
#include <vector>

#include "tool.hpp"
#include "velk/clap_host/plugin.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk::tool_test {
namespace {

constexpr std::size_t RATE = 48000;

// A noisy, changing signal, so that a misplaced block shows.
Sound long_signal(std::size_t frames) {
    Sound sound = constant(2, frames, 0.0f);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        const float swell = static_cast<float>(i % RATE) / static_cast<float>(RATE);
        sound.channels[0][i] = swell * noise;
        sound.channels[1][i] = (1.0f - swell) * noise * 0.5f;
    }
    return sound;
}

// The whole file through `path` in memory, in blocks of `block` frames.
Sound whole_file(const std::string& path, const Sound& in, std::size_t block,
                 const std::vector<std::pair<clap_id, double>>& values, std::uint32_t tail) {
    Sound out;
    auto file = host::PluginFile::open(path);
    if (!file) {
        ADD_FAILURE() << file.error();
        return out;
    }
    auto instance = host::Instance::create(**file);
    if (!instance) {
        ADD_FAILURE() << instance.error();
        return out;
    }
    (*instance)->set_values(values);
    EXPECT_TRUE((*instance)->activate(RATE, static_cast<std::uint32_t>(block)));
    const std::uint32_t latency = (*instance)->latency();
    const std::size_t total = in.frames() + latency + tail;
    std::vector<std::vector<float>> padded(2, std::vector<float>(total, 0.0f));
    std::vector<std::vector<float>> processed(2, std::vector<float>(total, 0.0f));
    for (std::size_t c = 0; c < 2; ++c)
        std::copy(in.channels[c].begin(), in.channels[c].end(), padded[c].begin());
    for (std::size_t at = 0; at < total; at += block) {
        const auto n = static_cast<std::uint32_t>(std::min(block, total - at));
        const float* ins[] = {padded[0].data() + at, padded[1].data() + at};
        float* outs[] = {processed[0].data() + at, processed[1].data() + at};
        EXPECT_TRUE((*instance)->process(ins, outs, n));
    }
    out.rate = in.rate;
    for (std::size_t c = 0; c < 2; ++c)
        out.channels.emplace_back(processed[c].begin() + latency, processed[c].end());
    return out;
}

class Streaming : public ToolTest {};

TEST_F(Streaming, GivesWhatTheWholeFileInMemoryGivesAtAnyBlockSize) {
    const Sound in = long_signal(5 * RATE + 321);
    write_sound(at("in.wav"), in);
    struct Case {
        const char* name;
        std::string plugin;
        std::vector<std::string> settings;
        std::vector<std::pair<clap_id, double>> values;
        std::uint32_t tail = 0;
    };
    // Ids of the test plug-in's parameters: latency 512, tail 640.
    const Case cases[] = {
        {"Halvex",
         HALVEX,
         {"--set", "threshold=-30", "--set", "ratio=8"},
         {{0, -30.0}, {128, 8.0}},
         0},
        {"a plug-in with latency and a tail",
         TEST_CLAP,
         {"--set", "latency=200", "--set", "tail=1500"},
         {{512, 200.0}, {640, 1500.0}},
         1500},
    };
    for (const Case& c : cases) {
        for (const std::size_t block : {1u, 7u, 512u, 4096u}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            std::vector<std::string> args = {"render",      c.plugin,  at("in.wav"),
                                             at("out.wav"), "--block", std::to_string(block)};
            args.insert(args.end(), c.settings.begin(), c.settings.end());
            const Outcome run = velk(args);
            ASSERT_EQ(run.status, 0) << run.err;
            const Sound out = read_sound(at("out.wav"));
            const Sound expected = whole_file(c.plugin, in, block, c.values, c.tail);
            ASSERT_EQ(out.frames(), in.frames() + c.tail);
            EXPECT_TRUE(out.channels == expected.channels);
        }
    }
}

} // namespace
} // namespace velk::tool_test
