// Any declared plug-in's CLAP deliverable, loaded and driven the way a host does; the
// expectations come from its declaration.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clap/clap_module.hpp"
#include "declared.hpp"
#include "velk/core/ftz.hpp"
#include "velk/test/alloc.hpp"
#include "velk/test/clap_host.hpp"
#include "velk/test/elf.hpp"

#include <gtest/gtest.h>

namespace {

using velk::suite::counted_module;
using velk::suite::declared;
using velk::suite::host_id;
using velk::suite::module;
using velk::test::AudioBuffer;
using velk::test::ClapInstance;
using velk::test::ClapModule;
using velk::test::EventList;
using velk::test::RecordingHost;

/// A host and one initialised instance of the declared plug-in.
struct Hosted {
    // Creation goes through the given module's factory, and `init` runs only if the factory
    // returned an instance. A missing factory or a refused id leaves `instance` empty, which is
    // why every test asserts on it before use.
    explicit Hosted(const ClapModule& from = module()) : instance(create(from)) {
        if (instance)
            instance.init();
    }

    // The id is copied into a std::string so that `create_plugin` receives a null-terminated
    // pointer. A null factory yields null rather than a call.
    const clap_plugin* create(const ClapModule& from) const {
        const clap_plugin_factory* factory = from.factory();
        const std::string id(declared().clap.id);
        return factory == nullptr ? nullptr
                                  : factory->create_plugin(factory, host.raw(), id.c_str());
    }

    // Declared before `instance`, so it is constructed first. The constructor's initialiser for
    // `instance` already hands `host.raw()` to the factory.
    RecordingHost host;
    ClapInstance instance;
};

/// Adds events that write `other_value` to every parameter a host may write, toggles
/// too unless `toggles` is false.
void write_other_values(EventList& events, bool toggles = true) {
    // Meters are skipped through `writable`. When `toggles` is false, toggles are skipped too, so
    // a caller can change every other value without engaging something like a bypass.
    const auto table = declared().params;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (velk::suite::writable(table[i]) && (toggles || table[i].kind != velk::Kind::Toggle))
            events.param(host_id(i), static_cast<double>(velk::suite::other_value(table[i])));
}

TEST(DeclaredClap, LoadsThroughItsEntryWithTheDeclaredDescriptor) {
    ASSERT_TRUE(module().loaded());
    const clap_plugin_factory* factory = module().factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->get_plugin_count(factory), 1u);
    // There is exactly one descriptor, so index 1 is past the end and must give null.
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
    const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    const velk::ClapIdentity& clap = declared().clap;
    EXPECT_EQ(d->id, clap.id);
    EXPECT_EQ(d->name, clap.name);
    EXPECT_EQ(d->vendor, clap.vendor);
    EXPECT_EQ(d->url, clap.url);
    EXPECT_EQ(d->version, clap.version);
    EXPECT_EQ(d->description, clap.description);
    // Walks the null-terminated features array. The ASSERT_LT stops before indexing past the
    // declared list if the plug-in lists more features, and the check after the loop catches it
    // listing fewer.
    std::size_t n = 0;
    for (; d->features[n] != nullptr; ++n) {
        ASSERT_LT(n, clap.features.size());
        EXPECT_EQ(d->features[n], clap.features[n]);
    }
    EXPECT_EQ(n, clap.features.size());

    // Creation with the declared id succeeds. The same id with "x" appended must be refused, so
    // the id has to match exactly, not just as a prefix.
    Hosted hosted;
    EXPECT_TRUE(hosted.instance);
    RecordingHost host;
    const std::string other = std::string(clap.id) + "x";
    const ClapInstance refused(factory->create_plugin(factory, host.raw(), other.c_str()));
    EXPECT_FALSE(refused);
}

// Both builds, plain and shared-runtime, must export exactly one dynamic symbol, `clap_entry`.
TEST(DeclaredClap, ExportsOnlyTheEntryRecord) {
    for (const char* path : {VELK_PLUGIN_CLAP_PATH, VELK_PLUGIN_SHARED_CLAP_PATH}) {
        SCOPED_TRACE(path);
        const std::optional<velk::test::ElfDynamic> elf = velk::test::read_elf_dynamic(path);
        ASSERT_TRUE(elf.has_value());
        ASSERT_EQ(elf->exported.size(), 1u);
        EXPECT_EQ(elf->exported[0].name, "clap_entry");
    }
}

TEST(DeclaredClap, ListsTheDeclaredParameters) {
    Hosted h;
    ASSERT_TRUE(h.instance);
    const auto table = declared().params;
    const std::vector<clap_param_info> infos = h.instance.infos();
    ASSERT_EQ(infos.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].id);
        // Host ids are the index times 128 (for example, index 2 reports id 256). A fresh instance
        // must also read back each default.
        EXPECT_EQ(infos[i].id, host_id(i));
        EXPECT_EQ(infos[i].name, table[i].name);
        EXPECT_EQ(infos[i].module, table[i].group);
        EXPECT_EQ(infos[i].min_value, static_cast<double>(table[i].min));
        EXPECT_EQ(infos[i].max_value, static_cast<double>(table[i].max));
        EXPECT_EQ(infos[i].default_value, static_cast<double>(table[i].default_value));
        EXPECT_EQ(h.instance.value(host_id(i)), static_cast<double>(table[i].default_value));
    }
    // `host_id(table.size())` is the first id past the last parameter's, so `get_value` must fail
    // there.
    double value = 0.0;
    EXPECT_FALSE(h.instance.params().get_value(h.instance.get(), host_id(table.size()), &value));
}

TEST(DeclaredClap, TextsReadBackToTheirValues) {
    Hosted h;
    ASSERT_TRUE(h.instance);
    const auto table = declared().params;
    for (std::size_t i = 0; i < table.size(); ++i) {
        for (const float v : velk::suite::text_values(table[i])) {
            SCOPED_TRACE(testing::Message() << table[i].id << " at " << v);
            // Each value is formatted, parsed back and formatted again. Only the second text must
            // equal the first, so a text may round the value as long as the rounding is stable.
            const std::string shown = h.instance.text(host_id(i), static_cast<double>(v));
            ASSERT_NE(shown, "<refused>");
            double back = 0.0;
            ASSERT_TRUE(h.instance.set_text(host_id(i), shown.c_str(), back));
            EXPECT_EQ(h.instance.text(host_id(i), back), shown);
        }
    }
}

TEST(DeclaredClap, StateSavedOnOneInstanceRestoresOnAnother) {
    const auto table = declared().params;
    Hosted from;
    ASSERT_TRUE(from.instance);
    // The source is activated and processes one block carrying the writes, so the values are
    // applied before `save` runs.
    ASSERT_TRUE(from.instance.activate(48000.0, 256));
    EventList events;
    write_other_values(events);
    AudioBuffer in(2, 256, 0.25f);
    AudioBuffer out(2, 256);
    ASSERT_EQ(from.instance.process(&in, out, {.events = &events}), CLAP_PROCESS_CONTINUE);
    velk::test::OutStream saved;
    ASSERT_TRUE(from.instance.state().save(from.instance.get(), saved.raw()));

    // The destination is only initialised, never activated or processed, so `load` alone must set
    // every value.
    Hosted to;
    ASSERT_TRUE(to.instance);
    velk::test::InStream restored(saved.bytes());
    ASSERT_TRUE(to.instance.state().load(to.instance.get(), restored.raw()));
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].id);
        // Meters cannot be written, so they are expected back at their defaults whatever the
        // source's meter read while it processed.
        const float expected = velk::suite::writable(table[i]) ? velk::suite::other_value(table[i])
                                                               : table[i].default_value;
        EXPECT_EQ(to.instance.value(host_id(i)), static_cast<double>(expected));
    }
}

TEST(DeclaredClap, ReportsTheLatencyAndTailTheDeclarationImplies) {
    // Each rate gets a fresh instance. `declared_timing` prepares the declaration at that rate
    // with 512 frames and 2 channels, matching the 512-frame activation here.
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        Hosted h;
        ASSERT_TRUE(h.instance);
        ASSERT_TRUE(h.instance.activate(rate, 512));
        const velk::suite::Timing expected = velk::suite::declared_timing(static_cast<float>(rate));
        EXPECT_EQ(h.instance.latency(), expected.latency);
        EXPECT_EQ(h.instance.tail(), expected.tail);
    }
}

/// The output of three blocks of a decaying two-tone burst, different on each channel.
std::vector<float> run_burst(const ClapInstance& instance, const EventList* events) {
    // Input sample n = b*256 + i decays as e^(-n/400); at n = 400 the envelope is about 0.37. The
    // `+ ch` phase makes the two channels differ.
    constexpr std::uint32_t frames = 256;
    std::vector<float> output;
    AudioBuffer in(2, frames);
    AudioBuffer out(2, frames);
    for (int b = 0; b < 3; ++b) {
        for (std::uint32_t ch = 0; ch < 2; ++ch)
            for (std::uint32_t i = 0; i < frames; ++i) {
                // n counts frames across blocks, so the burst continues unbroken: block 1, frame 0
                // is n = 256.
                const double n = b * static_cast<double>(frames) + i;
                in.channel(ch)[i] =
                    static_cast<float>(std::exp(-n / 400.0) *
                                       (0.7 * std::sin(0.05 * n + ch) + 0.2 * std::sin(0.31 * n)));
            }
        // Events go only with the first block; later blocks carry none.
        EXPECT_EQ(instance.process(&in, out, {.events = b == 0 ? events : nullptr}),
                  CLAP_PROCESS_CONTINUE);
        // Output is appended block by block, channel 0 then channel 1, so two runs compare element
        // for element.
        for (std::uint32_t ch = 0; ch < 2; ++ch)
            output.insert(output.end(), out.channel(ch).begin(), out.channel(ch).end());
    }
    return output;
}

TEST(DeclaredClap, ResetStartsOverAsActivationDid) {
    Hosted h;
    ASSERT_TRUE(h.instance);
    ASSERT_TRUE(h.instance.activate(48000.0, 256));
    // Toggles stay off, so that a bypass does not take the signal path out.
    EventList events;
    write_other_values(events, false);
    // The first run starts right after activation with the changed values applied.
    const std::vector<float> first = run_burst(h.instance, &events);
    // After `reset`, the second run sends no events, so the parameter values stay as set and only
    // processing state can differ. Identical output means `reset` returns the state activation
    // gave.
    h.instance.reset();
    EXPECT_EQ(run_burst(h.instance, nullptr), first);
}

TEST(DeclaredClap, ProcessingAndResetAllocateNothing) {
    // Uses the shared-runtime build so that the `NoAllocScope` below can count allocations made
    // inside the plug-in.
    Hosted h(counted_module());
    ASSERT_TRUE(h.instance);
    ASSERT_TRUE(h.instance.activate(44100.0, 256));
    EventList events;
    write_other_values(events);
    AudioBuffer in(2, 700, 0.5f);
    AudioBuffer out(2, 700);
    // The floating-point control register is read before processing so the test can require that
    // processing leaves the mode as it found it.
    const std::uint64_t mode = velk::float_control_register();
    // The scope is created after activation and after the buffers, so only allocations from the
    // four process calls, the reset and the final process are counted.
    const velk::test::NoAllocScope scope;
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(h.instance.process(&in, out, {.events = b == 0 ? &events : nullptr}),
                  CLAP_PROCESS_CONTINUE);
    h.instance.reset();
    EXPECT_EQ(h.instance.process(&in, out), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(velk::float_control_register(), mode);
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
