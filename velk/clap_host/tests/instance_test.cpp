// The host library's plug-in side, driven on the probe module: choosing a plug-in,
// a buffer for every declared port, inputs that share the output's memory, and
// latency changes that are announced but not made.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/clap_host/plugin.hpp"
#include "velk/test/alloc.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk::host {
namespace {

using testing::HasSubstr;

// The probe module's path comes from the VELK_PROBE_CLAP_PATH build definition.
const std::string PROBE = VELK_PROBE_CLAP_PATH;

// An empty id leaves the choice of plug-in to PluginFile. A failure is recorded without stopping
// the test, and the null result lets the caller's ASSERT_NE end it.
std::unique_ptr<PluginFile> open_probe(std::string_view id) {
    Result<std::unique_ptr<PluginFile>> file = PluginFile::open(PROBE, id);
    EXPECT_TRUE(file.ok()) << (file ? "" : file.error());
    return file ? std::move(*file) : nullptr;
}

// Creates the instance and activates it at 48 kHz for blocks of up to max_frames. A failed
// activation is recorded, but the instance is still returned.
std::unique_ptr<Instance> activated(const PluginFile& file, std::uint32_t max_frames) {
    Result<std::unique_ptr<Instance>> made = Instance::create(file);
    EXPECT_TRUE(made.ok()) << (made ? "" : made.error());
    if (!made)
        return nullptr;
    Result<void> active = (*made)->activate(48000.0, max_frames);
    EXPECT_TRUE(active.ok()) << (active ? "" : active.error());
    return std::move(*made);
}

// Non-interleaved channels and their pointers.
struct Channels {
    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;

    // Sample c, i holds first + c*100 + i; for example, first 1.0, channel 1, frame 3 gives 104.
    // The pointers are only taken once every channel exists.
    Channels(std::size_t count, std::size_t frames, float first) {
        for (std::size_t c = 0; c < count; ++c) {
            samples.emplace_back(frames);
            for (std::size_t i = 0; i < frames; ++i)
                samples[c][i] = first + static_cast<float>(c * 100 + i);
        }
        for (std::vector<float>& channel : samples)
            pointers.push_back(channel.data());
    }
};

TEST(PluginChoice, FirstEffectByDefaultAnyPluginById) {
    const std::unique_ptr<PluginFile> file = open_probe("");
    ASSERT_NE(file, nullptr);
    // The probe lists four plug-ins with the synth first. An empty id picks the first effect, so
    // the instrument is passed over.
    EXPECT_EQ(file->plugins().size(), 4u);
    EXPECT_EQ(file->chosen().id, "velk.probe.sidechain");
    EXPECT_STREQ(file->descriptor().name, "Probe Sidechain");

    ASSERT_TRUE(file->choose("velk.probe.synth").ok());
    EXPECT_EQ(file->name(), "Probe Synth");

    const Result<void> unknown = file->choose("velk.probe.none");
    ASSERT_FALSE(unknown.ok());
    // The message names the missing id and then lists the plug-ins the file does hold, each with
    // its kind.
    EXPECT_THAT(unknown.error(), HasSubstr("holds no plug-in 'velk.probe.none'; it has "
                                           "velk.probe.synth (instrument); velk.probe.sidechain "
                                           "(audio-effect);"));
    EXPECT_EQ(file->chosen().id, "velk.probe.synth") << "a failed choice keeps the last";
}

TEST(PortBuffers, LayoutNamesTheMainPortsByFlagAndTheSidechain) {
    const std::unique_ptr<PluginFile> file = open_probe("velk.probe.sidechain");
    ASSERT_NE(file, nullptr);
    Result<std::unique_ptr<Instance>> made = Instance::create(*file);
    ASSERT_TRUE(made.ok());
    // The expected counts follow the probe's ports: a 2-channel main input at index 1 behind a
    // 1-channel sidechain, a 2-channel main output, and two ports on each side.
    const Layout layout = (*made)->layout();
    EXPECT_EQ(layout.main_in, 2u);
    EXPECT_EQ(layout.main_out, 2u);
    EXPECT_EQ(layout.sidechain, 1u);
    EXPECT_EQ(layout.inputs, 2u);
    EXPECT_EQ(layout.outputs, 2u);
}

// The probe refuses a block unless every port has its buffers, writes its output
// before reading its input, and scribbles on its inputs after each block.
TEST(PortBuffers, EveryPortGetsBuffersAndTheOutputIsInputPlusSidechain) {
    constexpr std::uint32_t frames = 32;
    struct Case {
        const char* name;
        bool sidechain;
        bool in_place;
    };
    // The four cases cross giving a sidechain or not with writing the output into separate buffers
    // or over the input.
    for (const Case c :
         {Case{"separate, no sidechain", false, false}, Case{"separate, sidechain", true, false},
          Case{"in place, no sidechain", false, true}, Case{"in place, sidechain", true, true}}) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<PluginFile> file = open_probe("velk.probe.sidechain");
        ASSERT_NE(file, nullptr);
        const std::unique_ptr<Instance> instance = activated(*file, frames);
        ASSERT_NE(instance, nullptr);
        // Two blocks: the second finds the silence the probe scribbled on cleared.
        for (int block = 0; block < 2; ++block) {
            Channels in(2, frames, 1.0f);
            // The input is copied before processing, because writing in place overwrites it and
            // the probe then writes 77 over input channel 0.
            const std::vector<std::vector<float>> given = in.samples;
            Channels separate(2, frames, -1.0f);
            Channels side(1, frames, 0.5f);
            // In place, the output pointers are the input's own channel pointers.
            float* const* out = c.in_place ? in.pointers.data() : separate.pointers.data();
            {
                const test::NoAllocScope scope;
                const Result<void> done = instance->process(
                    in.pointers.data(), out, frames, c.sidechain ? side.pointers.data() : nullptr);
                ASSERT_TRUE(done.ok()) << done.error();
                if (test::counting_allocations()) {
                    EXPECT_EQ(scope.count(), 0u);
                }
            }
            for (std::size_t ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < frames; ++i)
                    ASSERT_EQ(out[ch][i],
                              given[ch][i] + (c.sidechain ? 0.5f + static_cast<float>(i) : 0.0f))
                        << "block " << block << ", channel " << ch << ", frame " << i;
        }
    }
}

TEST(PortBuffers, RefusesBlocksLongerThanActivatedAndBeforeActivation) {
    const std::unique_ptr<PluginFile> file = open_probe("velk.probe.steady");
    ASSERT_NE(file, nullptr);
    Result<std::unique_ptr<Instance>> made = Instance::create(*file);
    ASSERT_TRUE(made.ok());
    Instance& instance = **made;
    Channels in(2, 64, 0.0f);
    Channels out(2, 64, 0.0f);

    // A block before activation is refused, and the error names the plug-in.
    const Result<void> inactive = instance.process(in.pointers.data(), out.pointers.data(), 16);
    ASSERT_FALSE(inactive.ok());
    EXPECT_EQ(inactive.error(), "'Probe Steady' is not active");

    ASSERT_TRUE(instance.activate(48000.0, 32).ok());
    // 33 frames is one more than the 32 the instance was activated for, so the block is refused;
    // exactly 32 is accepted next.
    const Result<void> longer = instance.process(in.pointers.data(), out.pointers.data(), 33);
    ASSERT_FALSE(longer.ok());
    EXPECT_EQ(longer.error(),
              "a block of 33 frames is longer than the 32 'Probe Steady' was activated for");
    EXPECT_TRUE(instance.process(in.pointers.data(), out.pointers.data(), 32).ok());
    // Silence in, when the caller gives no input.
    EXPECT_TRUE(instance.process(nullptr, out.pointers.data(), 32).ok());
    // The steady probe copies its input to its output, so silent input leaves the last frame at 0.
    EXPECT_EQ(out.samples[1][31], 0.0f);
}

TEST(LatencyChange, OnlyWhenTheValueReallyChanged) {
    struct Case {
        const char* id;
        std::optional<std::uint32_t> after;
    };
    for (const Case c :
         {Case{"velk.probe.steady", std::nullopt}, Case{"velk.probe.shifting", 32u}}) {
        SCOPED_TRACE(c.id);
        const std::unique_ptr<PluginFile> file = open_probe(c.id);
        ASSERT_NE(file, nullptr);
        const std::unique_ptr<Instance> instance = activated(*file, 16);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->latency(), 16u);
        EXPECT_FALSE(instance->latency_change()) << "nothing announced yet";
        Channels in(2, 16, 0.0f);
        Channels out(2, 16, 0.0f);
        // Each block makes the probe ask for a main-thread callback, in which it announces a
        // latency change.
        for (int block = 0; block < 3; ++block)
            ASSERT_TRUE(instance->process(in.pointers.data(), out.pointers.data(), 16).ok());
        EXPECT_GT(instance->host().latency_changes(), 0) << "the probe announces a change";
        const std::optional<LatencyChange> change = instance->latency_change();
        // A change must be reported exactly when the case expects a new latency.
        ASSERT_EQ(change.has_value(), c.after.has_value());
        if (change) {
            EXPECT_EQ(change->before, 16u);
            EXPECT_EQ(change->after, *c.after);
        }
    }
}

} // namespace
} // namespace velk::host
