/*
 * Runs the adapter's audio and main threads at the same time. The audio thread processes blocks
 * whose events alternately write gain, latency and tail. Meanwhile the main thread reads every
 * parameter's info and value, saves state, reads latency and tail, and answers callbacks. Each
 * side checks its own results as it goes. After the join, the host must have received at least one
 * callback request and at least one latency change.
 */
#include <atomic>
#include <thread>

#include "abi.hpp"
#include "velk/clap/descriptor.hpp"
#include "velk/core/host_param.hpp"
#include "velk/test/clap_host.hpp"
#include "velk/test/test_plugin.hpp"
#include "wrapper.hpp"

#include <gtest/gtest.h>

namespace {

using velk::host_id;
using velk::test::TestPlugin;

constexpr velk::clap::Config CONFIG{.id = "test.plugin", .name = "Test"};

// The host's main thread queries, saves and flushes while its audio thread processes
// blocks whose events change values, latency and tail.
TEST(WrapperConcurrency, MainThreadWorksWhileAudioProcesses) {
    velk::clap::Registry registry(CONFIG);
    velk::test::RecordingHost host;
    const velk::test::ClapInstance instance(velk::clap::Wrapper::create(
        registry.descriptor(), host.raw(), velk::Inner::make<TestPlugin>()));
    ASSERT_TRUE(instance.init());
    ASSERT_TRUE(instance.activate(48000.0, 128));
    const clap_plugin_params& params = instance.params();
    const clap_plugin_state& state = instance.state();

    velk::test::EventList events[2];
    // The two lists alternate, so latency flips between 4 and 9 on every block, and every block
    // holds a value change that asks for a main-thread callback.
    events[0].param(host_id(TestPlugin::GAIN, 0), -6.0).param(host_id(TestPlugin::LATENCY, 0), 4);
    events[1].param(host_id(TestPlugin::LATENCY, 0), 9).param(host_id(TestPlugin::TAIL, 0), 64);

    // Each side goes on until both have done a minimum number of rounds, so that
    // they overlap however the threads are scheduled.
    constexpr int min_rounds = 200;
    std::atomic<int> audio_rounds{0};
    std::atomic<int> main_rounds{0};
    // A side that has finished its own rounds keeps going while the other has not. Neither loop
    // can then finish before the overlap has happened, even if one thread starts late.
    auto go_on = [&](const std::atomic<int>& own, const std::atomic<int>& other) {
        return own.load() < min_rounds || other.load() < min_rounds;
    };
    std::thread audio([&] {
        velk::test::AudioBuffer in(2, 128, 0.5f);
        velk::test::AudioBuffer out(2, 128);
        // Block i uses events[i % 2], so even blocks carry gain and latency 4, and odd blocks
        // carry latency 9 and tail 64.
        for (int i = 0; go_on(audio_rounds, main_rounds); ++i, ++audio_rounds)
            EXPECT_EQ(instance.process(&in, out, {.events = &events[i % 2]}),
                      CLAP_PROCESS_CONTINUE);
    });
    for (; go_on(main_rounds, audio_rounds); ++main_rounds) {
        for (std::uint32_t index = 0; index < params.count(instance.get()); ++index) {
            clap_param_info info{};
            EXPECT_TRUE(params.get_info(instance.get(), index, &info));
            double value = 0.0;
            EXPECT_TRUE(params.get_value(instance.get(), info.id, &value));
        }
        velk::test::OutStream out;
        EXPECT_TRUE(state.save(instance.get(), out.raw()));
        // The events only ever write latency 4 or 9 and tail 64, so a reading above these bounds
        // could not have come from any of them.
        EXPECT_LE(instance.latency(), 9u);
        EXPECT_LE(instance.tail(), 64u);
        instance.on_main_thread();
    }
    audio.join();
    // Answers whatever request the last blocks left pending, so that a latency change made by them
    // also reaches the host before the counts are checked.
    instance.on_main_thread();
    EXPECT_GT(host.callbacks(), 0);
    EXPECT_GT(host.latency_changes(), 0);
}

} // namespace
