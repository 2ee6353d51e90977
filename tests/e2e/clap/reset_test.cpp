// CLAP reset on every plug-in the tree builds: it runs on the audio thread, so it must
// not allocate, and it must start from silence as a fresh activation does.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "module_fixture.hpp"
#include "velk/test/alloc.hpp"

#include <gtest/gtest.h>

namespace {

using velk::test::AudioBuffer;
using velk::test::ClapModule;
using velk::test::EventList;
using velk::test::HostedInstance;

struct Built {
    const char* name;
    ClapModule& (*module)();
    const char* id;
    /// A parameter change that gives the plug-in signal state worth clearing.
    clap_id param;
    double value;
};

// Modules linked with the shared C++ runtime, so their allocations are counted.
const Built BUILT[] = {
    {"test plug-in", velk::test::test_module, velk::test::TEST_PLUGIN_ID, 4 * 128, 17.0},
    {"Halvex", velk::test::halvex_counted_module, velk::test::HALVEX_ID, 0, -30.0},
};

constexpr std::uint32_t CHANNELS = 2;
constexpr std::uint32_t FRAMES = 256;
constexpr int BLOCKS = 3;

// A decaying two-tone burst: loud enough to engage dynamics, different on each channel.
void fill_input(AudioBuffer& in, int block) {
    for (std::uint32_t ch = 0; ch < in.channels(); ++ch) {
        for (std::uint32_t i = 0; i < in.frames(); ++i) {
            const double n = block * static_cast<double>(FRAMES) + i;
            in.channel(ch)[i] = static_cast<float>(
                std::exp(-n / 400.0) * (0.7 * std::sin(0.05 * n + ch) + 0.2 * std::sin(0.31 * n)));
        }
    }
}

// The output of BLOCKS blocks; the first one carries `events`.
std::vector<float> run(const velk::test::ClapInstance& instance, const EventList* events) {
    std::vector<float> output;
    AudioBuffer in(CHANNELS, FRAMES);
    AudioBuffer out(CHANNELS, FRAMES);
    for (int b = 0; b < BLOCKS; ++b) {
        fill_input(in, b);
        EXPECT_EQ(instance.process(&in, out, {.events = b == 0 ? events : nullptr}),
                  CLAP_PROCESS_CONTINUE);
        for (std::uint32_t ch = 0; ch < CHANNELS; ++ch)
            output.insert(output.end(), out.channel(ch).begin(), out.channel(ch).end());
    }
    return output;
}

TEST(ClapReset, EveryPlugInClearsInPlaceWithoutAllocating) {
    for (const Built& built : BUILT) {
        for (const double rate : {44100.0, 96000.0}) {
            SCOPED_TRACE(std::string(built.name) + " at " + std::to_string(rate));
            HostedInstance h(built.module(), built.id);
            ASSERT_TRUE(h.instance);
            {
                const velk::test::NoAllocScope scope;
                ASSERT_TRUE(h.instance.activate(rate, FRAMES));
                if (velk::test::counting_allocations()) {
                    ASSERT_GT(scope.count(), 0u) << "the module's allocations are not counted";
                }
            }
            EventList events;
            events.param(built.param, built.value);
            const std::vector<float> first = run(h.instance, &events);
            const std::uint32_t latency = h.instance.latency();
            const std::uint32_t tail = h.instance.tail();

            std::size_t allocations = 0;
            {
                const velk::test::NoAllocScope scope;
                h.instance.reset();
                allocations = scope.count();
            }
            EXPECT_EQ(allocations, 0u);
            EXPECT_EQ(h.instance.latency(), latency);
            EXPECT_EQ(h.instance.tail(), tail);
            // The parameters stay; the signal state starts over exactly as it did.
            EXPECT_EQ(run(h.instance, nullptr), first);
        }
    }
}

} // namespace
