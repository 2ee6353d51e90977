// The factory, the interface record, the selector table, the life cycle and the
// parameter-id encoding, seen from a host.

#include <set>

#include "units.hpp"
#include "velk/au_test/symbols.hpp"

#include <gtest/gtest.h>

namespace velk::au_test {
namespace {

TEST(AuFactory, RefusesANullDescription) {
    ASSERT_NE(test_effect(), nullptr);
    EXPECT_EQ(test_effect()(nullptr), nullptr);
}

// The module's exported symbols must equal exactly these three factory names, so an extra exported
// symbol or a missing factory both fail here.
TEST(AuFactory, AModuleExportsOnlyItsFactories) {
    EXPECT_EQ(exported_symbols(VELK_AU_TEST_MODULE),
              (std::set<std::string>{"VelkProbeEffectFactory", "VelkProbeInstrumentFactory",
                                     "VelkTestEffectFactory"}));
}

// Lookup is asked for every selector from -2 to 300, so negative values, gaps inside the served
// range and values past the last served one all have to return null.
TEST(AuFactory, LookupAnswersExactlyTheSelectorTable) {
    const Unit unit(test_effect(), EFFECT_DESC);
    const AudioComponentPlugInInterface& iface = *unit.iface();
    EXPECT_NE(iface.Open, nullptr);
    EXPECT_NE(iface.Close, nullptr);
    EXPECT_EQ(iface.reserved, nullptr);

    // The selectors Lookup must answer with a method; every other value in the loop's range must
    // give null.
    const std::set<int> served{1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 14, 15, 16, 17, 18, 257, 258};
    for (int selector = -2; selector <= 300; ++selector) {
        SCOPED_TRACE(selector);
        const AudioComponentMethod method = iface.Lookup(static_cast<SInt16>(selector));
        EXPECT_EQ(method != nullptr, served.count(selector) == 1);
    }
    // Each unit has its own instance behind the same entry points.
    const Unit other(test_effect(), EFFECT_DESC);
    // Two units from one factory get distinct interface records, yet Lookup on either hands back
    // the same render method pointer.
    EXPECT_NE(other.iface(), unit.iface());
    EXPECT_EQ(other.iface()->Lookup(kAudioUnitRenderSelect), iface.Lookup(kAudioUnitRenderSelect));
}

// Before any property is set or initialize runs, both the input and the output scope report 44100
// Hz and two channels.
TEST(AuInstance, FreshInstanceReportsItsDefaultsBeforeInitialize) {
    const Unit unit(test_effect(), EFFECT_DESC);
    for (const AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
        Float64 rate = 0.0;
        EXPECT_EQ(unit.get(kAudioUnitProperty_SampleRate, rate, scope), noErr);
        EXPECT_EQ(rate, 44100.0);
        AudioStreamBasicDescription format{};
        EXPECT_EQ(unit.get(kAudioUnitProperty_StreamFormat, format, scope), noErr);
        EXPECT_EQ(format.mChannelsPerFrame, 2u);
    }
    UInt32 max_frames = 0;
    EXPECT_EQ(unit.get(kAudioUnitProperty_MaximumFramesPerSlice, max_frames), noErr);
    // The default slice size the adapter reports before a host sets one.
    EXPECT_EQ(max_frames, 1156u);
    AUPreset preset{};
    EXPECT_EQ(unit.get(kAudioUnitProperty_PresentPreset, preset), noErr);
    // No preset has been chosen, so the present preset reads as number -1 with the name
    // "Untitled".
    EXPECT_EQ(preset.presetNumber, -1);
    EXPECT_EQ(text_of(preset.presetName), "Untitled");
    // The preset name is handed back retained for the caller, so it is released here to balance
    // it.
    CFRelease(preset.presetName);
    EXPECT_EQ(unit.last_render_error(), noErr);
    // Seeded with 7 so that reading 0 proves the get wrote the value.
    UInt32 bypass = 7;
    EXPECT_EQ(unit.get(kAudioUnitProperty_BypassEffect, bypass), noErr);
    EXPECT_EQ(bypass, 0u);
}

// The probe's meter readings count prepare and reset calls and record the setup prepare received,
// which shows from outside when the adapter calls each.
TEST(AuInstance, InitializePreparesOnceUntilUninitializedAndResetClears) {
    const Unit unit(probe_effect(), EFFECT_DESC);
    EXPECT_EQ(unit.parameter(probe_id::PREPARES), 0.0f) << "the factory prepares nothing";
    EXPECT_EQ(unit.reset(), noErr);
    EXPECT_EQ(unit.parameter(probe_id::PREPARES), 0.0f) << "reset of an uninitialized unit";

    // Rate, slice size and both formats are set before initialize so the readings can show they
    // reached prepare: 3 channels, 512 frames, 48000 Hz.
    ASSERT_EQ(unit.set(kAudioUnitProperty_SampleRate, 48000.0, kAudioUnitScope_Output), noErr);
    ASSERT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, UInt32{512}), noErr);
    ASSERT_EQ(unit.set_format(kAudioUnitScope_Input, 3, 48000.0), noErr);
    ASSERT_EQ(unit.set_format(kAudioUnitScope_Output, 3, 48000.0), noErr);
    EXPECT_EQ(unit.initialize(), noErr);
    EXPECT_EQ(unit.parameter(probe_id::PREPARES), 1.0f);
    EXPECT_EQ(unit.parameter(probe_id::CHANNELS), 3.0f);
    EXPECT_EQ(unit.parameter(probe_id::MAX_FRAMES), 512.0f);
    EXPECT_EQ(unit.parameter(probe_id::SAMPLE_RATE), 48000.0f);

    // Initializing an initialized unit succeeds without calling prepare again.
    EXPECT_EQ(unit.initialize(), noErr);
    EXPECT_EQ(unit.parameter(probe_id::PREPARES), 1.0f) << "a second initialize is a no-op";
    EXPECT_EQ(unit.reset(), noErr);
    // Reset of an initialized unit reaches the plug-in's reset, taking RESETS to 1, but does not
    // prepare.
    EXPECT_EQ(unit.parameter(probe_id::PREPARES), 1.0f) << "reset clears without preparing";
    EXPECT_EQ(unit.parameter(probe_id::RESETS), 1.0f);
    EXPECT_EQ(unit.uninitialize(), noErr);
    EXPECT_EQ(unit.reset(), noErr);
    EXPECT_EQ(unit.parameter(probe_id::RESETS), 1.0f) << "reset of an uninitialized unit";
    // Only an initialize after uninitialize prepares again, taking PREPARES from 1 to 2.
    EXPECT_EQ(unit.initialize(), noErr);
    EXPECT_EQ(unit.parameter(probe_id::PREPARES), 2.0f);
}

// A 1-channel input against the default 2-channel output is refused at initialize, and the failed
// initialize leaves the unit uninitialized, so render is refused as well.
TEST(AuInstance, InitializeRefusesChannelCountsItCannotProcess) {
    const Unit unit(test_effect(), EFFECT_DESC);
    Buffers buffers(2, 16);
    ASSERT_EQ(unit.set_format(kAudioUnitScope_Input, 1), noErr);
    EXPECT_EQ(unit.initialize(), kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(unit.render(buffers.list(), 16), kAudioUnitErr_Uninitialized)
        << "still uninitialized";
    ASSERT_EQ(unit.set_format(kAudioUnitScope_Input, 2), noErr);
    EXPECT_EQ(unit.initialize(), noErr);

    // The probe effect takes 1 to 8 channels; its formats refuse 9.
    const Unit probe(probe_effect(), EFFECT_DESC);
    // Setting the format already refuses 9 channels. The output accepts 8, but initialize still
    // fails while the input stays at its default 2, and succeeds once the input is 8 too.
    EXPECT_EQ(probe.set_format(kAudioUnitScope_Output, 9), kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(probe.set_format(kAudioUnitScope_Output, 8), noErr);
    EXPECT_EQ(probe.initialize(), kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(probe.set_format(kAudioUnitScope_Input, 8), noErr);
    EXPECT_EQ(probe.initialize(), noErr);
    EXPECT_EQ(probe.parameter(probe_id::CHANNELS), 8.0f);
}

// An instrument initializes with only its output format set, and the 5 output channels reach
// prepare.
TEST(AuInstance, InstrumentsNeedNoInputFormat) {
    const Unit unit(probe_instrument(), INSTRUMENT_DESC);
    ASSERT_EQ(unit.set_format(kAudioUnitScope_Output, 5), noErr);
    EXPECT_EQ(unit.initialize(), noErr);
    EXPECT_EQ(unit.parameter(probe_id::CHANNELS), 5.0f);
}

// Each id adds a channel offset to a parameter's id. A global parameter accepts only offset 0, and
// a per-channel one accepts offsets below the output channel count, so with 2 output channels
// LEVEL + 1 is valid and LEVEL + 2 is not.
TEST(AuInstance, ParameterIdsCarryTheIndexAndTheChannel) {
    const Unit unit(test_effect(), EFFECT_DESC);
    struct Case {
        AudioUnitParameterID id;
        bool valid;
    };
    const Case cases[] = {
        {test_id::GAIN, true},       {test_id::GAIN + 1, false}, // no channels on a global
        {test_id::LEVEL, true},      {test_id::LEVEL + 1, true}, // two output channels
        {test_id::LEVEL + 2, false}, {test_id::LEVEL + 127, false},
        {test_id::PEAK, true},       {test_id::PEAK + 128, false}, // past the last parameter
        {0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        float value = 0.0f;
        EXPECT_EQ(unit.get_parameter(c.id, &value),
                  c.valid ? OSStatus{noErr} : OSStatus{kAudioUnitErr_InvalidParameter});
    }
    // A third output channel makes the third channel of "level" valid.
    ASSERT_EQ(unit.set_format(kAudioUnitScope_Output, 3), noErr);
    // Once there are three output channels, LEVEL + 2 reads the third channel at its default of
    // 1.0.
    float value = 0.0f;
    EXPECT_EQ(unit.get_parameter(test_id::LEVEL + 2, &value), noErr);
    EXPECT_EQ(value, 1.0f);
}

} // namespace
} // namespace velk::au_test
