// The compressor's factory presets through the Audio Unit, as a host's preset menu
// lists and chooses them.

#include <array>
#include <string>
#include <vector>

#include "halvex_unit.hpp"

#include <gtest/gtest.h>

namespace velk::au_test {
namespace {

// One row of a host's preset menu, with its name already copied out of the CFString by text_of.
struct Listed {
    SInt32 number;
    std::string name;
};

// Asks first for the property's size and writability, expecting a read-only value one CFArrayRef
// wide. It then fetches the array, copies each AUPreset's number and name into a Listed, and
// releases the array once everything is copied out.
std::vector<Listed> factory_presets(const Unit& unit) {
    UInt32 size = 0;
    Boolean writable = true;
    EXPECT_EQ(unit.property_info(kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0,
                                 &size, &writable),
              noErr);
    EXPECT_EQ(size, sizeof(CFArrayRef));
    EXPECT_FALSE(writable);
    CFArrayRef array = nullptr;
    EXPECT_EQ(unit.get(kAudioUnitProperty_FactoryPresets, array), noErr);
    std::vector<Listed> out;
    // If the fetch left the array null, the list comes back empty and the caller's size assertion
    // reports the failure.
    if (array == nullptr)
        return out;
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        const auto* preset = static_cast<const AUPreset*>(CFArrayGetValueAtIndex(array, i));
        out.push_back({preset->presetNumber, text_of(preset->presetName)});
    }
    CFRelease(array);
    return out;
}

// Reads the nine parameters by host id, where id = index × 128 as in halvex_id, so out[i] is table
// row i; for example, out[4] reads id 512, release.
std::array<AudioUnitParameterValue, 9> values(const Unit& unit) {
    std::array<AudioUnitParameterValue, 9> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = unit.parameter(static_cast<AudioUnitParameterID>(i * 128));
    return out;
}

// The caller owns the returned presetName and must release it.
AUPreset present(const Unit& unit) {
    AUPreset preset{};
    EXPECT_EQ(unit.get(kAudioUnitProperty_PresentPreset, preset), noErr);
    return preset;
}

TEST(HalvexAuPresets, EveryFactoryPresetLoadsItsValuesAndName) {
    // threshold, ratio, knee, attack, release, makeup, mix, bypass, as in the table.
    struct Expected {
        const char* name;
        std::array<AudioUnitParameterValue, 8> values;
    };
    const std::array<Expected, 6> expected{{
        {"Gentle Glue", {-20, 2, 12, 30, 200, 2, 1, 0}},
        {"Vocal Leveller", {-24, 3, 9, 5, 120, 4, 1, 0}},
        {"Drum Punch", {-18, 4, 6, 20, 80, 3, 1, 0}},
        {"Parallel Crush", {-40, 10, 3, 1, 60, 12, 0.35f, 0}},
        {"Bass Control", {-22, 5, 6, 15, 150, 3, 1, 0}},
        {"Peak Catcher", {-6, 20, 0, 0.1f, 50, 0, 1, 0}},
    }};
    const Unit unit(halvex_factory(), HALVEX_DESC);
    PresetsHeard heard;
    // The listener counts PresentPreset notifications; one per chosen preset gives the 6 checked
    // at the end.
    ASSERT_EQ(unit.add_listener(kAudioUnitProperty_PresentPreset, PresetsHeard::listen, &heard), noErr);
    const std::vector<Listed> listed = factory_presets(unit);
    ASSERT_EQ(listed.size(), expected.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(listed[i].number, static_cast<SInt32>(i));
        EXPECT_EQ(listed[i].name, expected[i].name);

        // Bypass is turned on before each choice, so only a preset that writes bypass back to 0
        // can pass the value check.
        ASSERT_EQ(unit.set_parameter(halvex_id::BYPASS, 1.0f), noErr);
        // The host sends a made-up name, yet the unit must report the table's name for that
        // number, which shows the name is taken from the preset number.
        CFStringRef other = make_string("A name the host made up");
        ASSERT_EQ(
            unit.set(kAudioUnitProperty_PresentPreset, AUPreset{static_cast<SInt32>(i), other}),
            noErr);
        CFRelease(other);
        const auto got = values(unit);
        // Only eight values are compared; the ninth is the GR meter, which no preset sets.
        for (std::size_t p = 0; p < expected[i].values.size(); ++p)
            EXPECT_EQ(got[p], expected[i].values[p]) << "parameter " << p;
        const AUPreset now = present(unit);
        EXPECT_EQ(now.presetNumber, static_cast<SInt32>(i));
        EXPECT_EQ(text_of(now.presetName), expected[i].name);
        CFRelease(now.presetName);
    }
    EXPECT_EQ(heard.presets, 6);
}

} // namespace
} // namespace velk::au_test
