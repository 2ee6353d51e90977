// The compressor through the Audio Unit, as a host drives it: its parameters and their
// texts, its sound, presets between instances, and the audio-thread rules.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "halvex_unit.hpp"
#include "velk/au_test/stress.hpp"
#include "velk/core/ftz.hpp"
#include "velk/core/state.hpp"
#include "velk/test/alloc.hpp"

#include <gtest/gtest.h>

namespace velk::au_test {
namespace {

/// -6 dB as a linear amplitude.
constexpr float MINUS_6_DB = 0.5012f;

/// A compressor unit with a constant input on two channels, initialized.
struct Compressor {
    // Routes the unit's input to the constant source before initializing, so every render pulls
    // the same level on both channels.
    explicit Compressor(float level = MINUS_6_DB) {
        source.level = {level};
        EXPECT_EQ(unit.set_input(Source::render, &source), noErr);
        EXPECT_EQ(unit.initialize(), noErr);
    }

    /// Renders `blocks` blocks of `frames` frames into `buffers`.
    void run(Buffers& buffers, int blocks, UInt32 frames = 512) {
        // ASSERT inside a helper returns only from run, so a failed render ends the loop but not
        // the calling test.
        for (int i = 0; i < blocks; ++i)
            ASSERT_EQ(unit.render(buffers.list(), frames), noErr);
    }

    Unit unit{halvex_factory(), HALVEX_DESC};
    Source source;
};

TEST(HalvexAu, ReportsNineParametersWithTheirDefaults) {
    const Unit unit(halvex_factory(), HALVEX_DESC);
    // A null data pointer asks only for the size: 9 × sizeof(AudioUnitParameterID).
    UInt32 size = 0;
    ASSERT_EQ(unit.get_property(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                                nullptr, &size),
              noErr);
    ASSERT_EQ(size, halvex::PARAMS.size() * sizeof(AudioUnitParameterID));
    std::vector<AudioUnitParameterID> ids(halvex::PARAMS.size());
    ASSERT_EQ(unit.get_property(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                                ids.data(), &size),
              noErr);
    // Defaults in table order: threshold -18 dB, ratio 4, knee 6 dB, attack 10 ms, release 120 ms,
    // makeup 0, mix 1, bypass off, gr 0.
    const std::vector<float> defaults{-18.0f, 4.0f, 6.0f, 10.0f, 120.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        // Host ids are index × 128, so the nine ids run 0, 128, …, 1024.
        EXPECT_EQ(ids[i], i * 128);
        EXPECT_EQ(unit.parameter(ids[i]), defaults[i]) << "parameter " << i;
    }
    float value = 0.0f;
    // 9 × 128 = 1152 is the first id past the table, and 1 is not a multiple of 128; both are
    // refused.
    EXPECT_EQ(unit.get_parameter(halvex::PARAMS.size() * 128, &value),
              kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(unit.get_parameter(1, &value), kAudioUnitErr_InvalidParameter);

    // No lookahead and no tail, so both report 0 seconds.
    for (const AudioUnitPropertyID id : {kAudioUnitProperty_Latency, kAudioUnitProperty_TailTime}) {
        Float64 seconds = -1.0;
        ASSERT_EQ(unit.get(id, seconds), noErr);
        EXPECT_EQ(seconds, 0.0);
    }
    AUChannelInfo channels{};
    ASSERT_EQ(unit.get(kAudioUnitProperty_SupportedNumChannels, channels), noErr);
    // -1 on both sides means any channel count.
    EXPECT_EQ(channels.inChannels, -1);
    EXPECT_EQ(channels.outChannels, -1);
}

TEST(HalvexAu, DescribesEachParameter) {
    const Unit unit(halvex_factory(), HALVEX_DESC);
    constexpr UInt32 rw = 0xC8000010;
    constexpr UInt32 log = kAudioUnitParameterFlag_DisplayLogarithmic;
    struct Case {
        AudioUnitParameterID id;
        const char* name;
        UInt32 unit;
        float min, max, def;
        UInt32 flags;
    };
    const Case cases[] = {
        {halvex_id::THRESHOLD, "Threshold", kAudioUnitParameterUnit_Decibels, -60, 0, -18, rw},
        {halvex_id::RATIO, "Ratio", kAudioUnitParameterUnit_Generic, 1, 20, 4, rw},
        {halvex_id::KNEE, "Knee", kAudioUnitParameterUnit_Decibels, 0, 24, 6, rw},
        {halvex_id::ATTACK, "Attack", kAudioUnitParameterUnit_Milliseconds, 0.1f, 100, 10,
         rw | log},
        {halvex_id::RELEASE, "Release", kAudioUnitParameterUnit_Milliseconds, 10, 1000, 120,
         rw | log},
        {halvex_id::MAKEUP, "Makeup", kAudioUnitParameterUnit_Decibels, 0, 24, 0, rw},
        {halvex_id::MIX, "Mix", kAudioUnitParameterUnit_Generic, 0, 1, 1, rw},
        {halvex_id::BYPASS, "Bypass", kAudioUnitParameterUnit_Boolean, 0, 1, 0, rw},
        {halvex_id::GR, "Reduction", kAudioUnitParameterUnit_Decibels, 0, 30, 0, 0x48008010},
    };
    // Each parameter is read in the global scope with its host id as the element.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioUnitParameterInfo info{};
        ASSERT_EQ(unit.get(kAudioUnitProperty_ParameterInfo, info, kAudioUnitScope_Global, c.id),
                  noErr);
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(text_of(info.cfNameString), c.name);
        // The unit hands over cfNameString, so each case releases it.
        CFRelease(info.cfNameString);
        EXPECT_EQ(static_cast<UInt32>(info.unit), c.unit);
        EXPECT_EQ(info.minValue, c.min);
        EXPECT_EQ(info.maxValue, c.max);
        EXPECT_EQ(info.defaultValue, c.def);
        // Only Attack and Release add the logarithmic display flag to rw; the meter has flags of
        // its own.
        EXPECT_EQ(info.flags, c.flags);
    }
}

TEST(HalvexAu, ShowsAndParsesParameterTexts) {
    const Unit unit(halvex_factory(), HALVEX_DESC);
    // A null inValue asks for the current value, here the -18 dB default, shown with two decimals
    // and its unit.
    AudioUnitParameterStringFromValue shown{halvex_id::THRESHOLD, nullptr, nullptr};
    ASSERT_EQ(unit.get(kAudioUnitProperty_ParameterStringFromValue, shown), noErr);
    EXPECT_EQ(text_of(shown.outString), "-18.00 dB");
    CFRelease(shown.outString);

    // A desired length of 4 cuts "Threshold" to its first four characters.
    AudioUnitParameterNameInfo name{halvex_id::THRESHOLD, 4, nullptr};
    ASSERT_EQ(unit.get(kAudioUnitProperty_ParameterIDName, name), noErr);
    EXPECT_EQ(text_of(name.outName), "Thre");
    CFRelease(name.outName);
    name = {halvex_id::THRESHOLD, kAudioUnitParameterName_Full, nullptr};
    ASSERT_EQ(unit.get(kAudioUnitProperty_ParameterIDName, name), noErr);
    EXPECT_EQ(text_of(name.outName), "Threshold");
    CFRelease(name.outName);

    struct Case {
        AudioUnitParameterID id;
        const char* text;
        OSStatus status;
        float value;
    };
    // Parsing trims surrounding spaces and takes the unit with or without a space, the toggle
    // takes "ON", and text with no number is refused.
    const Case cases[] = {
        {halvex_id::THRESHOLD, " -12.5 dB ", noErr, -12.5f},
        {halvex_id::THRESHOLD, "loud", kAudioUnitErr_InvalidPropertyValue, 0.0f},
        {halvex_id::BYPASS, "ON", noErr, 1.0f},
        {halvex_id::ATTACK, "3ms", noErr, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CFStringRef text = make_string(c.text);
        AudioUnitParameterValueFromString parsed{c.id, text, 0.0f};
        EXPECT_EQ(unit.get(kAudioUnitProperty_ParameterValueFromString, parsed), c.status);
        // outValue is checked only on success, since a refused parse has no value to compare.
        if (c.status == noErr) {
            EXPECT_EQ(parsed.outValue, c.value);
        }
        CFRelease(text);
    }

    CFArrayRef strings = nullptr;
    EXPECT_EQ(unit.get(kAudioUnitProperty_ParameterValueStrings, strings, kAudioUnitScope_Global,
                       halvex_id::BYPASS),
              kAudioUnitErr_InvalidProperty)
        << "bypass is a toggle, not a choice";
}

/// The level of the last sample of each channel, in dB.
std::vector<double> last_levels_db(Buffers& buffers, UInt32 frames) {
    // Only the final frame is read, after the envelope has had the whole run to settle.
    std::vector<double> levels;
    for (UInt32 ch = 0; ch < buffers.channels(); ++ch)
        levels.push_back(db(static_cast<double>(std::fabs(buffers.out(ch, frames)[frames - 1]))));
    return levels;
}

TEST(HalvexAu, CompressesMinus6dBByNineDecibels) {
    Compressor compressor;
    Buffers buffers(2, 512);
    compressor.run(buffers, 100); // 1.16 s: many release and attack times
    // The 12 dB overshoot lies outside the 6 dB knee: (1/4 - 1) × 12 = -9 dB.
    for (const double level : last_levels_db(buffers, 512))
        EXPECT_NEAR(level, -6.0 - 9.0, 0.05);
    // The meter reads the same 9 dB as a positive number, through the declared sign of -1.
    EXPECT_NEAR(static_cast<double>(compressor.unit.parameter(halvex_id::GR)), 9.0, 0.05);

    // Below the threshold and its knee nothing happens.
    Compressor quiet(0.01f); // -40 dB
    // -40 dB sits 22 dB under the -18 dB threshold, well clear of the 6 dB knee, so gain stays at
    // unity and GR at 0.
    quiet.run(buffers, 100);
    for (const double level : last_levels_db(buffers, 512))
        EXPECT_NEAR(level, -40.0, 0.01);
    EXPECT_NEAR(static_cast<double>(quiet.unit.parameter(halvex_id::GR)), 0.0, 0.01);
}

TEST(HalvexAu, MixZeroAndBothBypassesReturnTheInput) {
    struct Case {
        const char* name;
        void (*arrange)(const Unit&);
    };
    const Case cases[] = {
        {"mix 0",
         [](const Unit& u) {
             EXPECT_EQ(u.set_parameter(halvex_id::MIX, 0.0f), noErr);
         }},
        {"bypass parameter",
         [](const Unit& u) {
             EXPECT_EQ(u.set_parameter(halvex_id::BYPASS, 1.0f), noErr);
         }},
        {"bypass property",
         [](const Unit& u) {
             EXPECT_EQ(u.set(kAudioUnitProperty_BypassEffect, UInt32{1}), noErr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Compressor compressor;
        Buffers buffers(2, 512);
        // Twenty blocks first, so the compressor is already reducing gain when the change comes.
        compressor.run(buffers, 20);
        c.arrange(compressor.unit);
        // Only the second block is checked, bit for bit against the input, so whatever follows the
        // change must be over within the first 512 frames.
        compressor.run(buffers, 2);
        for (UInt32 ch = 0; ch < 2; ++ch) {
            for (const float sample : buffers.out(ch, 512))
                ASSERT_EQ(sample, MINUS_6_DB);
        }
    }
}

TEST(HalvexAu, CompressesWhatAnUpstreamUnitRenders) {
    // The upstream compressor only passes its input on (mix 0); the downstream one
    // pulls it through AudioUnitRender and compresses it.
    Compressor upstream;
    ASSERT_EQ(upstream.unit.set_parameter(halvex_id::MIX, 0.0f), noErr);
    const Unit unit(halvex_factory(), HALVEX_DESC);
    // The downstream unit takes its input from the upstream unit's output through MakeConnection
    // instead of a render callback.
    ASSERT_EQ(unit.connect(upstream.unit.handle()), noErr);
    ASSERT_EQ(unit.initialize(), noErr);
    Buffers buffers(2, 512);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(unit.render(buffers.list(), 512), noErr);
    // One upstream render per downstream render: the source was pulled exactly 100 times.
    EXPECT_EQ(upstream.source.calls, 100);
    // The same -15 dB as the direct case, since at mix 0 the upstream unit passes the -6 dB input
    // unchanged.
    for (const double level : last_levels_db(buffers, 512))
        EXPECT_NEAR(level, -15.0, 0.05);
}

TEST(HalvexAu, PresetsMoveBetweenInstancesWithoutTheMeter) {
    Compressor from;
    ASSERT_EQ(from.unit.set_parameter(halvex_id::THRESHOLD, -30.0f), noErr);
    ASSERT_EQ(from.unit.set_parameter(halvex_id::RATIO, 8.0f), noErr);
    ASSERT_EQ(from.unit.set_parameter(halvex_id::ATTACK, 0.1f), noErr);
    Buffers buffers(2, 512);
    from.run(buffers, 20);
    // Checked so that the restored GR of 0 below shows the meter was dropped, not that it read 0
    // all along.
    ASSERT_GT(from.unit.parameter(halvex_id::GR), 1.0f);
    CFPropertyListRef preset = nullptr;
    ASSERT_EQ(from.unit.get(kAudioUnitProperty_ClassInfo, preset), noErr);
    CFStringRef data_key = make_string("data");
    // The preset's data entry is as long as the saved state of a default parameter set, although
    // three values differ.
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(
                  CFDictionaryGetValue(static_cast<CFDictionaryRef>(preset), data_key))),
              static_cast<CFIndex>(velk::state::save(halvex::Halvex().params()).size()));
    CFRelease(data_key);

    const Unit to(halvex_factory(), HALVEX_DESC);
    ASSERT_EQ(to.set(kAudioUnitProperty_ClassInfo, preset), noErr);
    EXPECT_EQ(to.parameter(halvex_id::THRESHOLD), -30.0f);
    EXPECT_EQ(to.parameter(halvex_id::RATIO), 8.0f);
    EXPECT_EQ(to.parameter(halvex_id::ATTACK), 0.1f);
    EXPECT_EQ(to.parameter(halvex_id::GR), 0.0f) << "meter readings are never restored";

    // Another component's preset is refused.
    AudioComponentDescription other = HALVEX_DESC;
    // Only the subtype differs, and that alone makes the preset foreign.
    other.componentSubType = fourcc("Hlv2");
    const Unit stranger(halvex_factory(), other);
    EXPECT_EQ(stranger.set(kAudioUnitProperty_ClassInfo, preset),
              kAudioUnitErr_InvalidPropertyValue);
    // A refused preset leaves threshold at its -18 dB default.
    EXPECT_EQ(stranger.parameter(halvex_id::THRESHOLD), -18.0f);
    CFRelease(preset);
}

TEST(HalvexAu, HostsCannotWriteTheMeter) {
    Compressor compressor;
    Buffers buffers(2, 512);
    compressor.run(buffers, 20);
    const float reading = compressor.unit.parameter(halvex_id::GR);
    EXPECT_GT(reading, 0.0f);
    EXPECT_EQ(compressor.unit.set_parameter(halvex_id::GR, 3.0f), kAudioUnitErr_InvalidParameter);
    // A scheduled write is taken and dropped at the next render; the unit's own bypass
    // keeps the plug-in from measuring again, so the reading must stay as it was.
    const AudioUnitParameterEvent change = immediate(halvex_id::GR, 25.0f);
    EXPECT_EQ(compressor.unit.schedule({&change, 1}), noErr);
    ASSERT_EQ(compressor.unit.set(kAudioUnitProperty_BypassEffect, UInt32{1}), noErr);
    compressor.run(buffers, 4);
    EXPECT_EQ(compressor.unit.parameter(halvex_id::GR), reading);
}

TEST(HalvexAu, RendersWithoutAllocatingAndRestoresTheFloatingPointMode) {
    Compressor compressor;
    // Threshold ramps from -18 to -24 dB over 256 frames, which the first 1156-frame render
    // covers.
    const AudioUnitParameterEvent change = ramped(halvex_id::THRESHOLD, -18.0f, -24.0f, 256);
    ASSERT_EQ(compressor.unit.schedule({&change, 1}), noErr);
    Buffers buffers(2, 1156);
    buffers.detach();
    const std::uint64_t mode = velk::float_control_register();
    {
        velk::test::NoAllocScope scope;
        // Uneven sizes, a single frame and an empty render all run inside the no-allocation scope.
        for (const UInt32 frames : {1156u, 1u, 31u, 64u, 0u, 100u})
            ASSERT_EQ(compressor.unit.render(buffers.list(), frames), noErr);
        // The count is checked only in builds that count allocations; elsewhere the renders still
        // run but prove nothing about allocation.
        if (velk::test::counting_allocations()) {
            EXPECT_EQ(scope.count(), 0u);
        }
    }
    // Rendering must leave the floating-point control register as it found it.
    EXPECT_EQ(velk::float_control_register(), mode);
    // The ramp has finished: the first render's 1156 frames exceed its 256.
    EXPECT_EQ(compressor.unit.parameter(halvex_id::THRESHOLD), -24.0f);
}

TEST(HalvexAu, FlushesDenormalInputToZeroAndKeepsTheFloatingPointMode) {
    Compressor compressor(std::numeric_limits<float>::denorm_min());
    // The smallest positive subnormal on one channel and a negative subnormal, below the smallest
    // normal float of about 1.18e-38, on the other.
    compressor.source.level = {std::numeric_limits<float>::denorm_min(), -1e-39f};
    // Half dry, so the input reaches the output both through the compressor and around it.
    ASSERT_EQ(compressor.unit.set_parameter(halvex_id::MIX, 0.5f), noErr);
    Buffers buffers(2, 512, 1.0f);
    const std::uint64_t mode = velk::float_control_register();
    for (int block = 0; block < 3; ++block) {
        // Every output sample must be exactly 0, not a tiny value, so the subnormals are flushed
        // on the dry path as well as through the compressor.
        ASSERT_EQ(compressor.unit.render(buffers.list(), 512), noErr);
        // Checked after each block, not only at the end.
        EXPECT_EQ(velk::float_control_register(), mode);
        for (UInt32 ch = 0; ch < 2; ++ch)
            for (const float x : buffers.out(ch, 512))
                ASSERT_EQ(x, 0.0f) << "block " << block << ", channel " << ch;
    }
}

TEST(HalvexAuConcurrency, RenderRunsWhileOtherThreadsConfigure) {
    // Other threads set threshold between -40 and 0 dB and ratio between 1 and 20 while rendering
    // runs.
    stress_unit(halvex_factory(), HALVEX_DESC,
                StressSetup{.param = halvex_id::THRESHOLD,
                            .low = -40.0f,
                            .high = 0.0f,
                            .own = halvex_id::RATIO,
                            .own_low = 1.0f,
                            .own_high = 20.0f});
}

} // namespace
} // namespace velk::au_test
