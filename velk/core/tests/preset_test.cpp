/*
 * Checks how a preset is applied to a parameter set and how presets are looked up by name.
 */
#include <array>

#include "velk/core/preset.hpp"

#include <gtest/gtest.h>

namespace {

using velk::Kind;
using velk::ParamInfo;
using velk::ParamSet;
using velk::Preset;
using velk::PresetValue;

// Four parameters: a ranged value with a default, a per-channel value, a toggle and a meter.
// Fields left out take the struct's defaults.
constexpr std::array<ParamInfo, 4> TABLE{{
    {.id = "a", .name = "A", .min = -10.0f, .max = 10.0f, .default_value = 1.0f},
    {.id = "b", .name = "B", .default_value = 0.5f, .per_channel = true},
    {.id = "on", .name = "On", .kind = Kind::Toggle},
    {.id = "m", .name = "M", .max = 5.0f, .kind = Kind::Meter},
}};

TEST(Preset, ListedValuesAreSanitisedUnlistedTakeDefaultsMetersAreLeftAlone) {
    const ParamSet params = ParamSet::with_channels(TABLE, 4);
    params.at(0).set(-3.0f);
    params.at(1).set_ch(2, 0.1f);
    params.at(2).set(1.0f);
    params.at(3).set(4.0f);
    // "nothing" matches no parameter. b's 7 is expected back as 1 on every channel, and the meter
    // keeps its 4 despite the listed 0.
    constexpr std::array<PresetValue, 3> values{{{"b", 7.0f}, {"nothing", 2.0f}, {"m", 0.0f}}};
    velk::apply_preset(params, Preset{.name = "p", .values = values});
    EXPECT_EQ(params.at(0).get(), 1.0f);
    for (std::size_t ch = 0; ch < 4; ++ch)
        EXPECT_EQ(params.at(1).get_ch(ch), 1.0f) << ch;
    EXPECT_EQ(params.at(2).get(), 0.0f);
    EXPECT_EQ(params.at(3).get(), 4.0f);
}

// Names match only byte for byte, so a case change, a trailing space and the empty name all miss.
TEST(Preset, IsFoundByItsExactName) {
    const std::array<Preset, 2> presets{{{.name = "Soft"}, {.name = "Soft 2"}}};
    EXPECT_EQ(velk::find_preset(presets, "Soft 2"), &presets[1]);
    for (const char* name : {"soft", "Soft ", "", "Soft 2 "})
        EXPECT_EQ(velk::find_preset(presets, name), nullptr) << name;
}

} // namespace
