// Any declared plug-in's Audio Unit deliverable, loaded and driven the way a host does;
// the expectations come from its declaration.

#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "declared.hpp"
#include "velk/au_test/host.hpp"
#include "velk/au_test/symbols.hpp"
#include "velk/core/ftz.hpp"
#include "velk/test/alloc.hpp"

#include <gtest/gtest.h>

namespace velk::au_test {
namespace {

using suite::declared;
using suite::host_id;

// The name is kept in a static, so the c_str handed to the loader stays valid.
const std::string& factory_name() {
    static const std::string name(declared().au.factory);
    return name;
}

AudioComponentFactoryFunction factory() {
    // The factory is loaded once, and every test shares this pointer.
    static const auto loaded = load_factory(VELK_PLUGIN_AU_PATH, factory_name().c_str());
    return loaded;
}

// Built from the declaration's four-character codes, with zero flags and mask.
AudioComponentDescription description() {
    const AuIdentity& au = declared().au;
    return {four_char_code(au.type), four_char_code(au.subtype), four_char_code(au.manufacturer), 0,
            0};
}

/// The text of the `<string>` or `<integer>` after `<key>key</key>` in the registration.
std::string registered(const std::string& plist, const std::string& key) {
    // The key is spliced into the pattern as written, and the first match wins. A missing key
    // yields a marker that never equals a declared value.
    const std::regex pattern("<key>" + key + R"(</key>\s*<(?:string|integer)>([^<]*)<)");
    std::smatch match;
    if (!std::regex_search(plist, match, pattern))
        return "<missing>";
    return match[1];
}

TEST(DeclaredAu, TheRegistrationIsTheDeclaredIdentity) {
    std::ifstream file(VELK_PLUGIN_AU_PLIST);
    std::stringstream text;
    // The whole registration file is read. If the file is absent the text is empty, so every
    // lookup reports missing.
    text << file.rdbuf();
    const std::string plist = text.str();
    const AuIdentity& au = declared().au;
    EXPECT_EQ(registered(plist, "type"), au.type);
    EXPECT_EQ(registered(plist, "subtype"), au.subtype);
    EXPECT_EQ(registered(plist, "manufacturer"), au.manufacturer);
    EXPECT_EQ(registered(plist, "name"), au.name);
    EXPECT_EQ(registered(plist, "CFBundleVersion"), au.version);
    EXPECT_EQ(registered(plist, "factoryFunction"), au.factory);
    // major << 16 | minor << 8 | patch
    unsigned major = 0, minor = 0, patch = 0;
    // The version must parse as three numbers. For example, 1.2.3 packs to 1<<16 | 2<<8 | 3 =
    // 66051.
    ASSERT_EQ(std::sscanf(std::string(au.version).c_str(), "%u.%u.%u", &major, &minor, &patch), 3);
    EXPECT_EQ(registered(plist, "version"), std::to_string(major << 16 | minor << 8 | patch));
}

TEST(DeclaredAu, ExportsOnlyItsFactory) {
    // The module must export the factory and nothing else.
    EXPECT_EQ(exported_symbols(VELK_PLUGIN_AU_PATH), std::set<std::string>{factory_name()});
    ASSERT_NE(factory(), nullptr);
    // A null description must produce no instance.
    EXPECT_EQ(factory()(nullptr), nullptr);
    const Unit unit(factory(), description());
    EXPECT_NE(unit.iface(), nullptr);
}

TEST(DeclaredAu, ListsTheDeclaredParameters) {
    const Unit unit(factory(), description());
    const auto table = declared().params;
    UInt32 size = 0;
    // The first call passes null data to ask only for the size, which must be one id per declared
    // parameter.
    ASSERT_EQ(unit.get_property(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                                nullptr, &size),
              noErr);
    ASSERT_EQ(size, table.size() * sizeof(AudioUnitParameterID));
    std::vector<AudioUnitParameterID> ids(table.size());
    ASSERT_EQ(unit.get_property(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                                ids.data(), &size),
              noErr);
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].id);
        // Host ids come from host_id by table index, not from the declaration's string ids.
        EXPECT_EQ(ids[i], host_id(i));
        AudioUnitParameterInfo info{};
        ASSERT_EQ(unit.get(kAudioUnitProperty_ParameterInfo, info, kAudioUnitScope_Global, ids[i]),
                  noErr);
        EXPECT_EQ(info.name, table[i].name);
        CFRelease(info.cfNameString);
        EXPECT_EQ(info.minValue, table[i].min);
        EXPECT_EQ(info.maxValue, table[i].max);
        EXPECT_EQ(info.defaultValue, table[i].default_value);
        // On a fresh instance, each current value must be the declared default.
        EXPECT_EQ(unit.parameter(ids[i]), table[i].default_value);
    }
    float value = 0.0f;
    // The id one past the last host id must be rejected as an invalid parameter.
    EXPECT_EQ(unit.get_parameter(host_id(table.size()), &value), kAudioUnitErr_InvalidParameter);
}

TEST(DeclaredAu, TextsReadBackToTheirValues) {
    const Unit unit(factory(), description());
    const auto table = declared().params;
    // Formats a value through the string-from-value property. A null result gives the text_of
    // result and is not released.
    const auto shown = [&](AudioUnitParameterID id, float v) {
        AudioUnitParameterStringFromValue request{id, &v, nullptr};
        EXPECT_EQ(unit.get(kAudioUnitProperty_ParameterStringFromValue, request), noErr);
        const std::string text = text_of(request.outString);
        if (request.outString != nullptr)
            CFRelease(request.outString);
        return text;
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Read-only parameters have no text round trip to check.
        if (!suite::writable(table[i]))
            continue;
        for (const float v : suite::text_values(table[i])) {
            SCOPED_TRACE(testing::Message() << table[i].id << " at " << v);
            const std::string text = shown(host_id(i), v);
            CFStringRef string = make_string(text);
            AudioUnitParameterValueFromString parsed{host_id(i), string, 0.0f};
            EXPECT_EQ(unit.get(kAudioUnitProperty_ParameterValueFromString, parsed), noErr);
            CFRelease(string);
            // The round trip compares text, not values: a parsed value that differs from v but
            // shows the same text still passes.
            EXPECT_EQ(shown(host_id(i), parsed.outValue), text);
        }
    }
}

TEST(DeclaredAu, ClassInfoSavedOnOneInstanceRestoresOnAnother) {
    const auto table = declared().params;
    const Unit from(factory(), description());
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (suite::writable(table[i])) {
            // Writable parameters move off their defaults, so a restore can be told apart from a
            // fresh instance.
            ASSERT_EQ(from.set_parameter(host_id(i), suite::other_value(table[i])), noErr);
        }
    }
    CFPropertyListRef preset = nullptr;
    ASSERT_EQ(from.get(kAudioUnitProperty_ClassInfo, preset), noErr);
    const Unit to(factory(), description());
    ASSERT_EQ(to.set(kAudioUnitProperty_ClassInfo, preset), noErr);
    CFRelease(preset);
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].id);
        // Read-only parameters must come back at their defaults, not at any other value.
        EXPECT_EQ(to.parameter(host_id(i)), suite::writable(table[i]) ? suite::other_value(table[i])
                                                                      : table[i].default_value);
    }
}

TEST(DeclaredAu, ReportsTheLatencyAndTailTheDeclarationImplies) {
    for (const Float64 rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const Unit unit(factory(), description());
        // Stereo formats at the rate are set before initialize, because timing is read only after
        // initialization.
        ASSERT_EQ(unit.set_format(kAudioUnitScope_Input, 2, rate), noErr);
        ASSERT_EQ(unit.set_format(kAudioUnitScope_Output, 2, rate), noErr);
        ASSERT_EQ(unit.initialize(), noErr);
        const suite::Timing expected = suite::declared_timing(static_cast<float>(rate));
        Float64 latency = -1.0, tail = -1.0;
        ASSERT_EQ(unit.get(kAudioUnitProperty_Latency, latency), noErr);
        ASSERT_EQ(unit.get(kAudioUnitProperty_TailTime, tail), noErr);
        // Timing is reported in seconds, and rate times seconds, rounded, gives frames. For
        // example, 0.005 s at 48000 Hz is 240.
        EXPECT_EQ(std::lround(latency * rate), static_cast<long>(expected.latency));
        EXPECT_EQ(std::lround(tail * rate), static_cast<long>(expected.tail));
    }
}

TEST(DeclaredAu, RenderingAllocatesNothing) {
    const Unit unit(factory(), description());
    Source source;
    // The input source gets per-channel levels of 0.5 and -0.25.
    source.level = {0.5f, -0.25f};
    ASSERT_EQ(unit.set_input(Source::render, &source), noErr);
    ASSERT_EQ(unit.set_format(kAudioUnitScope_Input, 2), noErr);
    ASSERT_EQ(unit.set_format(kAudioUnitScope_Output, 2), noErr);
    ASSERT_EQ(unit.initialize(), noErr);
    // The buffers are sized for the largest render below, 1156 frames.
    Buffers buffers(2, 1156);
    const auto table = declared().params;
    std::vector<AudioUnitParameterEvent> events;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (suite::writable(table[i]))
            events.push_back(immediate(host_id(i), suite::other_value(table[i])));
    // Changes are queued right before rendering, so the render path must apply them without
    // allocating.
    ASSERT_EQ(unit.schedule(events), noErr);
    // The float control state is captured here, and rendering and reset must leave it as it was.
    const std::uint64_t mode = float_control_register();
    velk::test::NoAllocScope scope;
    // The render sizes cover the full buffer, a single frame, sizes off any power of two, and
    // zero.
    for (const UInt32 frames : {1156u, 1u, 31u, 64u, 0u, 100u})
        ASSERT_EQ(unit.render(buffers.list(), frames), noErr);
    ASSERT_EQ(unit.reset(), noErr);
    ASSERT_EQ(unit.render(buffers.list(), 512), noErr);
    EXPECT_EQ(float_control_register(), mode);
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
} // namespace velk::au_test
