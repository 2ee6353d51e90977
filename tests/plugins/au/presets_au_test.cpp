// Any declared plug-in's factory presets through its Audio Unit, as a host's preset
// menu lists and chooses them.

#include <string>
#include <vector>

#include "declared.hpp"
#include "velk/au_test/host.hpp"

#include <gtest/gtest.h>

namespace velk::au_test {
namespace {

using suite::declared;
using suite::host_id;

// The name lives in a function-local static, so its c_str stays valid for the loader. Both statics
// load once.
AudioComponentFactoryFunction factory() {
    static const std::string name(declared().au.factory);
    static const auto loaded = load_factory(VELK_PLUGIN_AU_PATH, name.c_str());
    return loaded;
}

AudioComponentDescription description() {
    const AuIdentity& au = declared().au;
    return {four_char_code(au.type), four_char_code(au.subtype), four_char_code(au.manufacturer), 0,
            0};
}

// Returns the current value of every declared parameter, in table order.
std::vector<float> values(const Unit& unit) {
    std::vector<float> out;
    for (std::size_t i = 0; i < declared().params.size(); ++i)
        out.push_back(unit.parameter(host_id(i)));
    return out;
}

// Callers release the returned preset name.
AUPreset present(const Unit& unit) {
    AUPreset preset{};
    EXPECT_EQ(unit.get(kAudioUnitProperty_PresentPreset, preset), noErr);
    return preset;
}

/// What a parameter holds after `preset` loads: its listed value, else its default.
float preset_value(const Preset& preset, const ParamInfo& info) {
    // This is a linear search by id. A parameter the preset does not list loads its default, so
    // presets need not list every parameter.
    for (const PresetValue& v : preset.values)
        if (v.id == info.id)
            return v.value;
    return info.default_value;
}

TEST(DeclaredAuPresets, EveryFactoryPresetIsListedAndLoadsItsValuesAndName) {
    const auto presets = declared().presets;
    const auto table = declared().params;
    const Unit unit(factory(), description());
    PresetsHeard heard;
    // The listener counts present-preset notifications, and the test expects one per factory load.
    ASSERT_EQ(unit.add_listener(kAudioUnitProperty_PresentPreset, PresetsHeard::listen, &heard), noErr);
    CFArrayRef array = nullptr;
    ASSERT_EQ(unit.get(kAudioUnitProperty_FactoryPresets, array), noErr);
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(static_cast<std::size_t>(CFArrayGetCount(array)), presets.size());
    for (std::size_t i = 0; i < presets.size(); ++i) {
        SCOPED_TRACE(presets[i].name);
        const auto* listed =
            static_cast<const AUPreset*>(CFArrayGetValueAtIndex(array, static_cast<CFIndex>(i)));
        // Entries are numbered by their position in the array.
        EXPECT_EQ(listed->presetNumber, static_cast<SInt32>(i));
        EXPECT_EQ(text_of(listed->presetName), presets[i].name);

        // Every writable parameter away from what the preset gives it first.
        for (std::size_t p = 0; p < table.size(); ++p) {
            if (suite::writable(table[p])) {
                ASSERT_EQ(unit.set_parameter(host_id(p), suite::other_value(table[p])), noErr);
            }
        }
        // The host's own name must be replaced by the preset's name once a factory number loads.
        CFStringRef other = make_string("A name the host made up");
        ASSERT_EQ(
            unit.set(kAudioUnitProperty_PresentPreset, AUPreset{static_cast<SInt32>(i), other}),
            noErr);
        CFRelease(other);
        const std::vector<float> got = values(unit);
        for (std::size_t p = 0; p < table.size(); ++p)
            EXPECT_EQ(got[p], suite::writable(table[p]) ? preset_value(presets[i], table[p])
                                                        : table[p].default_value)
                << table[p].id;
        const AUPreset now = present(unit);
        EXPECT_EQ(now.presetNumber, static_cast<SInt32>(i));
        EXPECT_EQ(text_of(now.presetName), presets[i].name);
        CFRelease(now.presetName);
    }
    CFRelease(array);
    // There must be exactly one notification per factory preset loaded.
    EXPECT_EQ(heard.presets, static_cast<int>(presets.size()));
}

// Numbers that are not factory presets store the number, keep or replace the name,
// and load nothing.
TEST(DeclaredAuPresets, OtherNumbersLoadNothing) {
    const Unit unit(factory(), description());
    const auto count = static_cast<SInt32>(declared().presets.size());
    // Parameter 0 is moved off its default, so any load would show in the values.
    ASSERT_EQ(unit.set_parameter(host_id(0), suite::other_value(declared().params[0])), noErr);
    const std::vector<float> before = values(unit);
    struct Case {
        SInt32 number;
        const char* name; // null: none given
        const char* expected_name;
    };
    // The cases are the first number past the factory range, a far one, and negatives. A null name
    // keeps the previous name, so -1 keeps User 1.
    const Case cases[] = {{count, "User 1", "User 1"},
                          {-1, nullptr, "User 1"},
                          {count + 100, "Mine", "Mine"},
                          {-7, nullptr, "Mine"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        CFStringRef name = c.name == nullptr ? nullptr : make_string(c.name);
        ASSERT_EQ(unit.set(kAudioUnitProperty_PresentPreset, AUPreset{c.number, name}), noErr);
        if (name != nullptr)
            CFRelease(name);
        // Numbers outside the factory range change no value.
        EXPECT_EQ(values(unit), before);
        const AUPreset now = present(unit);
        EXPECT_EQ(now.presetNumber, c.number);
        EXPECT_EQ(text_of(now.presetName), c.expected_name);
        CFRelease(now.presetName);
    }
}

} // namespace
} // namespace velk::au_test
