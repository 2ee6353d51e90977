// Properties seen from a host: the table of scopes, elements, sizes and writability,
// the get and set protocol, stream formats, channel configurations and the simpler
// properties with their listeners.

#include <limits>
#include <vector>

#include "units.hpp"

#include <gtest/gtest.h>

namespace velk::au_test {
namespace {

constexpr AudioUnitScope GLOBAL = kAudioUnitScope_Global;
constexpr AudioUnitScope INPUT = kAudioUnitScope_Input;
constexpr AudioUnitScope OUTPUT = kAudioUnitScope_Output;

/// Records the properties its listener heard, in order.
struct Heard {
    // Each notification's property and scope, in arrival order. The element is not kept because
    // `listen` expects it to be 0 every time.
    std::vector<std::pair<AudioUnitPropertyID, AudioUnitScope>> calls;
    // Has the listener prototype the unit calls. `user` is the `Heard` that `watch` registered, so
    // each notification lands in that object's list.
    static void listen(void* user, AudioUnit, AudioUnitPropertyID property, AudioUnitScope scope,
                       AudioUnitElement element) {
        EXPECT_EQ(element, 0u);
        static_cast<Heard*>(user)->calls.emplace_back(property, scope);
    }
    // Registers the one static `listen` for every given property, with `this` as user data. The
    // `Heard` must therefore outlive any notification the unit sends.
    void watch(const Unit& unit, std::initializer_list<AudioUnitPropertyID> properties) {
        for (const AudioUnitPropertyID p : properties)
            EXPECT_EQ(unit.add_listener(p, listen, this), noErr);
    }
};

// Walks `property_info` over a table of property, scope and element. On success it compares size
// and writability and also asks `get_property` for the size. On failure it expects the same status
// from get and set.
TEST(AuProperties, TheTableGivesSizesWritabilityAndScopes) {
    const Unit unit(test_effect(), EFFECT_DESC);
    // `size` and `writable` are only checked when `status` is `noErr`; for error rows they are
    // written as 0 and false.
    struct Case {
        AudioUnitPropertyID id;
        AudioUnitScope scope;
        AudioUnitElement element;
        OSStatus status;
        UInt32 size;
        bool writable;
    };
    // Sizes are the byte sizes of the records. For example, 40 is one
    // `AudioStreamBasicDescription`, 32 is eight 4-byte parameter IDs, and 4 is one
    // `AUChannelInfo` of two 16-bit counts. ParameterList in the output scope is an empty list of
    // size 0, not an error. An unknown scope such as 5 reports `InvalidScope` before the bad
    // element 1 is looked at.
    const Case cases[] = {
        {kAudioUnitProperty_ClassInfo, GLOBAL, 0, noErr, 8, true},
        {kAudioUnitProperty_ClassInfo, INPUT, 0, kAudioUnitErr_InvalidScope, 0, false},
        {kAudioUnitProperty_MakeConnection, INPUT, 0, noErr, 16, true},
        {kAudioUnitProperty_MakeConnection, OUTPUT, 0, kAudioUnitErr_InvalidScope, 0, false},
        {kAudioUnitProperty_SampleRate, INPUT, 0, noErr, 8, true},
        {kAudioUnitProperty_SampleRate, GLOBAL, 0, kAudioUnitErr_InvalidScope, 0, false},
        {kAudioUnitProperty_ParameterList, GLOBAL, 5, noErr, 32, false},
        {kAudioUnitProperty_ParameterList, OUTPUT, 0, noErr, 0, false},
        {kAudioUnitProperty_ParameterInfo, GLOBAL, test_id::PEAK, noErr, 104, false},
        {kAudioUnitProperty_ParameterInfo, GLOBAL, 7, kAudioUnitErr_InvalidParameter, 0, false},
        {kAudioUnitProperty_StreamFormat, OUTPUT, 0, noErr, 40, true},
        {kAudioUnitProperty_StreamFormat, GLOBAL, 0, kAudioUnitErr_InvalidScope, 0, false},
        {kAudioUnitProperty_StreamFormat, OUTPUT, 1, kAudioUnitErr_InvalidElement, 0, false},
        {kAudioUnitProperty_StreamFormat, 5, 1, kAudioUnitErr_InvalidScope, 0, false},
        {kAudioUnitProperty_ElementCount, INPUT, 3, noErr, 4, false},
        {kAudioUnitProperty_Latency, GLOBAL, 0, noErr, 8, false},
        {kAudioUnitProperty_SupportedNumChannels, GLOBAL, 0, noErr, 4, false},
        {kAudioUnitProperty_MaximumFramesPerSlice, GLOBAL, 0, noErr, 4, true},
        {kAudioUnitProperty_ParameterValueStrings, GLOBAL, test_id::MODE, noErr, 8, false},
        {kAudioUnitProperty_TailTime, GLOBAL, 0, noErr, 8, false},
        {kAudioUnitProperty_BypassEffect, GLOBAL, 0, noErr, 4, true},
        {kAudioUnitProperty_LastRenderError, GLOBAL, 0, noErr, 4, true},
        {kAudioUnitProperty_SetRenderCallback, INPUT, 0, noErr, 16, true},
        {kAudioUnitProperty_HostCallbacks, GLOBAL, 0, noErr, 40, true},
        {kAudioUnitProperty_InPlaceProcessing, GLOBAL, 0, noErr, 4, true},
        {kAudioUnitProperty_ParameterStringFromValue, GLOBAL, 0, noErr, 24, false},
        {kAudioUnitProperty_ParameterIDName, GLOBAL, 0, noErr, 16, false},
        {kAudioUnitProperty_PresentPreset, GLOBAL, 0, noErr, 16, true},
        // The test effect declares no factory presets.
        {kAudioUnitProperty_FactoryPresets, GLOBAL, 0, kAudioUnitErr_InvalidProperty, 0, false},
        {kAudioUnitProperty_ParameterValueFromString, GLOBAL, 0, noErr, 24, false},
        {kAudioUnitProperty_ShouldAllocateBuffer, OUTPUT, 0, noErr, 4, true},
        {kAudioUnitProperty_ShouldAllocateBuffer, GLOBAL, 0, kAudioUnitErr_InvalidScope, 0, false},
        {9, GLOBAL, 0, kAudioUnitErr_InvalidProperty, 0, false},
        {1000, GLOBAL, 0, kAudioUnitErr_InvalidProperty, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "property " << c.id << ", scope " << c.scope);
        // Sentinels show whether the unit wrote the outputs: on success both must be overwritten,
        // on an error `size` must still read 12345.
        UInt32 size = 12345;
        Boolean writable = 7;
        EXPECT_EQ(unit.property_info(c.id, c.scope, c.element, &size, &writable), c.status);
        if (c.status == noErr) {
            EXPECT_EQ(size, c.size);
            // Writability must come back as exactly 1 or 0, so any other nonzero `Boolean` fails.
            EXPECT_EQ(writable, c.writable ? 1 : 0);
            // A null data pointer asks only for the size, the same one.
            UInt32 asked = 0;
            // `get_property` with null data and a size pointer reports the size alone, which must
            // agree with `property_info`.
            EXPECT_EQ(unit.get_property(c.id, c.scope, c.element, nullptr, &asked), noErr);
            EXPECT_EQ(asked, c.size);
        } else {
            EXPECT_EQ(size, 12345u) << "nothing is stored on an error";
            UInt32 asked = 64;
            // Eight zeroed words give 64 bytes of room. Because get and set must both return the
            // row's status, the failure has to come from the property, scope or element, not from
            // the buffer.
            std::uint64_t data[8] = {};
            EXPECT_EQ(unit.get_property(c.id, c.scope, c.element, data, &asked), c.status);
            EXPECT_EQ(unit.set_property(c.id, c.scope, c.element, data, asked), c.status);
        }
    }
    // Both out pointers may be null; the call then only tells whether the property exists in that
    // scope.
    EXPECT_EQ(unit.property_info(kAudioUnitProperty_Latency, GLOBAL, 0, nullptr, nullptr), noErr);
}

TEST(AuProperties, GetAndSetCheckTheCallersBuffer) {
    const Unit unit(test_effect(), EFFECT_DESC);
    AudioStreamBasicDescription format{};
    // One byte short of the 40-byte stream format.
    UInt32 size = 39;
    // A data pointer with no size pointer is a parameter error rather than a property error.
    EXPECT_EQ(unit.get_property(kAudioUnitProperty_StreamFormat, OUTPUT, 0, &format, nullptr),
              kAudio_ParamError);
    // A buffer shorter than the property is refused, and the zeroed `format` shows nothing was
    // copied into it.
    EXPECT_EQ(unit.get_property(kAudioUnitProperty_StreamFormat, OUTPUT, 0, &format, &size),
              kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(format.mChannelsPerFrame, 0u) << "a short buffer is left alone";
    size = 64; // a larger buffer is fine and learns the real size
    EXPECT_EQ(unit.get_property(kAudioUnitProperty_StreamFormat, OUTPUT, 0, &format, &size), noErr);
    EXPECT_EQ(size, 40u);

    // One 8-byte value serves both as a latency to write and as a sample rate of the right type.
    const Float64 rate = 48000.0;
    // Latency is read-only, matching its `false` writability in the table above.
    EXPECT_EQ(unit.set_property(kAudioUnitProperty_Latency, GLOBAL, 0, &rate, 8),
              kAudioUnitErr_PropertyNotWritable);
    // Set needs data: a null pointer is refused even with the right size.
    EXPECT_EQ(unit.set_property(kAudioUnitProperty_SampleRate, OUTPUT, 0, nullptr, 8),
              kAudioUnitErr_InvalidPropertyValue);
    // Set needs exactly 8 bytes for a sample rate: both 4 and 16 are refused, unlike get, which
    // accepted a larger buffer.
    EXPECT_EQ(unit.set_property(kAudioUnitProperty_SampleRate, OUTPUT, 0, &rate, 4),
              kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(unit.set_property(kAudioUnitProperty_SampleRate, OUTPUT, 0, &rate, 16),
              kAudioUnitErr_InvalidPropertyValue);
}

TEST(AuProperties, StreamFormatsFollowTheRules) {
    const Unit unit(test_effect(), EFFECT_DESC);
    AudioStreamBasicDescription format{};
    // The default output format reported before any set.
    ASSERT_EQ(unit.get(kAudioUnitProperty_StreamFormat, format, OUTPUT), noErr);
    EXPECT_EQ(format.mSampleRate, 44100.0);
    EXPECT_EQ(format.mFormatID, fourcc("lpcm"));
    // 0x29 is float (0x1), packed (0x8) and non-interleaved (0x20), the same flags `set_format`
    // builds.
    EXPECT_EQ(format.mFormatFlags, 0x29u);
    // Non-interleaved, so each buffer holds one channel and a frame of 32-bit float is 4 bytes.
    EXPECT_EQ(format.mBytesPerPacket, 4u);
    EXPECT_EQ(format.mFramesPerPacket, 1u);
    EXPECT_EQ(format.mBytesPerFrame, 4u);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    EXPECT_EQ(format.mBitsPerChannel, 32u);
    EXPECT_EQ(format.mReserved, 0u);

    struct Case {
        const char* name;
        void (*change)(AudioStreamBasicDescription&);
        bool accepted;
    };
    // Accepted changes show what is ignored (the big-endian bit, `mReserved`) and the channel
    // upper bound of 64. Refused ones cover the other flags: 0x09 drops non-interleaved and 0x2C
    // has integer (0x4) in place of float. They also cover byte and frame counts, 0 or 65
    // channels, and a rate that is not finite and positive.
    const Case cases[] = {
        {"as reported", [](AudioStreamBasicDescription&) {}, true},
        {"big-endian bit added", [](auto& f) { f.mFormatFlags |= kAudioFormatFlagIsBigEndian; },
         true},
        {"reserved set", [](auto& f) { f.mReserved = 9; }, true},
        {"64 channels", [](auto& f) { f.mChannelsPerFrame = 64; }, true},
        {"interleaved", [](auto& f) { f.mFormatFlags = 0x09; }, false},
        {"integer", [](auto& f) { f.mFormatFlags = 0x2C; }, false},
        {"other format", [](auto& f) { f.mFormatID = fourcc("aac "); }, false},
        {"16 bits", [](auto& f) { f.mBitsPerChannel = 16; }, false},
        {"8 bytes per frame", [](auto& f) { f.mBytesPerFrame = 8; }, false},
        {"8 bytes per packet", [](auto& f) { f.mBytesPerPacket = 8; }, false},
        {"2 frames per packet", [](auto& f) { f.mFramesPerPacket = 2; }, false},
        {"no channels", [](auto& f) { f.mChannelsPerFrame = 0; }, false},
        {"65 channels", [](auto& f) { f.mChannelsPerFrame = 65; }, false},
        {"rate 0", [](auto& f) { f.mSampleRate = 0.0; }, false},
        {"negative rate", [](auto& f) { f.mSampleRate = -44100.0; }, false},
        {"infinite rate", [](auto& f) { f.mSampleRate = std::numeric_limits<double>::infinity(); },
         false},
        {"NaN rate", [](auto& f) { f.mSampleRate = std::numeric_limits<double>::quiet_NaN(); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new unit per case, so an accepted format cannot change the starting point of the next
        // case.
        const Unit fresh(test_effect(), EFFECT_DESC);
        Heard heard;
        heard.watch(fresh, {kAudioUnitProperty_StreamFormat});
        AudioStreamBasicDescription changed = format;
        // Every case also moves the rate to 48000, so whether the set took effect shows in the
        // rate read back.
        changed.mSampleRate = 48000.0;
        c.change(changed);
        EXPECT_EQ(fresh.set(kAudioUnitProperty_StreamFormat, changed, OUTPUT),
                  c.accepted ? OSStatus{noErr} : OSStatus{kAudioUnitErr_FormatNotSupported});
        AudioStreamBasicDescription now{};
        ASSERT_EQ(fresh.get(kAudioUnitProperty_StreamFormat, now, OUTPUT), noErr);
        // After a refusal the unit still holds its defaults of 2 channels at 44100.
        EXPECT_EQ(now.mChannelsPerFrame, c.accepted ? changed.mChannelsPerFrame : 2u);
        EXPECT_EQ(now.mSampleRate, c.accepted ? changed.mSampleRate : 44100.0);
        // An accepted format notifies twice, for the input and output scopes as the next test
        // shows; a refused one notifies nothing.
        EXPECT_EQ(heard.calls.size(), c.accepted ? 2u : 0u);
    }
}

TEST(AuProperties, OutputAndInputFormatsAreSetApartAndMatchedAtInitialize) {
    const Unit unit(test_effect(), EFFECT_DESC);
    Heard heard;
    heard.watch(unit, {kAudioUnitProperty_StreamFormat, kAudioUnitProperty_SampleRate});
    // Sets only the output side, to 8 channels at 48000.
    ASSERT_EQ(unit.set_format(OUTPUT, 8, 48000.0), noErr);
    using Calls = std::vector<std::pair<AudioUnitPropertyID, AudioUnitScope>>;
    // The shared sample rate changes the input format as well, so the input scope is notified
    // first, then the output.
    EXPECT_EQ(heard.calls, (Calls{{kAudioUnitProperty_StreamFormat, INPUT},
                                  {kAudioUnitProperty_StreamFormat, OUTPUT}}));
    AudioStreamBasicDescription input{};
    ASSERT_EQ(unit.get(kAudioUnitProperty_StreamFormat, input, INPUT), noErr);
    // The input channel count stays at its own value; only the rate is shared between the sides.
    EXPECT_EQ(input.mChannelsPerFrame, 2u);
    EXPECT_EQ(input.mSampleRate, 48000.0) << "one sample rate for both";
    // Initialize refuses 2 input channels against 8 output channels.
    EXPECT_EQ(unit.initialize(), kAudioUnitErr_FormatNotSupported);
    ASSERT_EQ(unit.set_format(INPUT, 8, 48000.0), noErr);
    EXPECT_EQ(unit.initialize(), noErr);

    // While initialized the configuration is fixed.
    EXPECT_EQ(unit.set_format(OUTPUT, 2), kAudioUnitErr_Initialized);
    EXPECT_EQ(unit.set(kAudioUnitProperty_SampleRate, 44100.0, OUTPUT), kAudioUnitErr_Initialized);
    EXPECT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, UInt32{512}),
              kAudioUnitErr_Initialized);
    ASSERT_EQ(unit.uninitialize(), noErr);
    EXPECT_EQ(unit.set_format(OUTPUT, 2), noErr);
}

TEST(AuProperties, SampleRateMustBeFiniteAndPositive) {
    const Unit unit(test_effect(), EFFECT_DESC);
    Heard heard;
    heard.watch(unit, {kAudioUnitProperty_StreamFormat, kAudioUnitProperty_SampleRate});
    // Zero, negative, NaN and infinity each hit the finite-and-positive check.
    for (const Float64 bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(unit.set(kAudioUnitProperty_SampleRate, bad, OUTPUT),
                  kAudioUnitErr_InvalidPropertyValue);
    }
    // A refused rate sends no notification of either watched property.
    EXPECT_TRUE(heard.calls.empty());
    // Set on the input scope; the output is expected to follow.
    ASSERT_EQ(unit.set(kAudioUnitProperty_SampleRate, 96000.0, INPUT), noErr);
    using Calls = std::vector<std::pair<AudioUnitPropertyID, AudioUnitScope>>;
    // Four notifications in this order: SampleRate for input then output, then StreamFormat for
    // input then output, because the rate lives in both formats.
    EXPECT_EQ(heard.calls, (Calls{{kAudioUnitProperty_SampleRate, INPUT},
                                  {kAudioUnitProperty_SampleRate, OUTPUT},
                                  {kAudioUnitProperty_StreamFormat, INPUT},
                                  {kAudioUnitProperty_StreamFormat, OUTPUT}}));
    Float64 rate = 0.0;
    // The output scope reads back the rate that was set on the input.
    ASSERT_EQ(unit.get(kAudioUnitProperty_SampleRate, rate, OUTPUT), noErr);
    EXPECT_EQ(rate, 96000.0);
}

TEST(AuProperties, MaximumFramesBoundTheRender) {
    const Unit unit(test_effect(), EFFECT_DESC);
    // 0 is below the range. 1048577 is one past 2^20 = 1048576, and 0xFFFFFFFF is the largest
    // `UInt32`.
    for (const UInt32 bad : {0u, 1048577u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, bad),
                  kAudioUnitErr_InvalidPropertyValue);
    }
    // The bound 1048576 itself is accepted, so the range is 1 to 2^20 inclusive.
    ASSERT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, UInt32{1048576}), noErr);
    ASSERT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, UInt32{4096}), noErr);
    UInt32 frames = 0;
    ASSERT_EQ(unit.get(kAudioUnitProperty_MaximumFramesPerSlice, frames), noErr);
    EXPECT_EQ(frames, 4096u);

    Source source;
    // The source fills every sample with its default level of 0.5.
    ASSERT_EQ(unit.set_input(Source::render, &source), noErr);
    ASSERT_EQ(unit.initialize(), noErr);
    // The host's buffers hold 4097 frames, so only the unit's maximum of 4096 limits the render.
    Buffers buffers(2, 4097);
    buffers.detach(); // the scratch buffers are as long as the maximum
    // A render of exactly the maximum succeeds.
    EXPECT_EQ(unit.render(buffers.list(), 4096), noErr);
    // The last of the 4096 samples in channel 1 is expected to carry the source's 0.5, written
    // into the unit's own buffer.
    EXPECT_EQ(buffers.out(1, 4096)[4095], 0.5f);
    // One frame over the maximum is refused with `TooManyFramesToProcess`.
    EXPECT_EQ(unit.render(buffers.list(), 4097), kAudioUnitErr_TooManyFramesToProcess);
}

TEST(AuProperties, LatencyAndTailAreSecondsAsOfTheLastRender) {
    TestEffect fx;
    Float64 seconds = -1.0;
    ASSERT_EQ(fx.unit.get(kAudioUnitProperty_Latency, seconds), noErr);
    EXPECT_EQ(seconds, 0.0);
    // These parameters are counts of samples: 220 samples and 22050 samples, converted to seconds
    // at the default 44100 Hz below.
    ASSERT_EQ(fx.unit.set_parameter(test_id::LATENCY, 220.0f), noErr);
    ASSERT_EQ(fx.unit.set_parameter(test_id::TAIL, 22050.0f), noErr);
    ASSERT_EQ(fx.unit.get(kAudioUnitProperty_Latency, seconds), noErr);
    // Both properties stay at 0 seconds until a render has read the new values from the plug-in.
    EXPECT_EQ(seconds, 0.0) << "not before a render asked the plug-in";
    Buffers buffers(2, 64);
    ASSERT_EQ(fx.unit.render(buffers.list(), 64), noErr);
    ASSERT_EQ(fx.unit.get(kAudioUnitProperty_Latency, seconds), noErr);
    // 220 / 44100 is about 0.00499 seconds.
    EXPECT_DOUBLE_EQ(seconds, 220.0 / 44100.0);
    ASSERT_EQ(fx.unit.get(kAudioUnitProperty_TailTime, seconds), noErr);
    // 22050 / 44100 = 0.5 seconds.
    EXPECT_DOUBLE_EQ(seconds, 0.5);
}

TEST(AuProperties, ChannelConfigurationsFollowTheLayout) {
    struct Case {
        const char* name;
        AudioComponentFactoryFunction factory;
        std::vector<std::pair<int, int>> pairs;
    };
    std::vector<std::pair<int, int>> probe_pairs;
    std::vector<std::pair<int, int>> instrument_pairs;
    // The probe effect's expected list is (1,1) through (8,8).
    for (int n = 1; n <= 8; ++n)
        probe_pairs.emplace_back(n, n);
    // The instrument's expected list is (0,1) through (0,16): no input, 1 to 16 outputs.
    for (int n = 1; n <= 16; ++n)
        instrument_pairs.emplace_back(0, n);
    const Case cases[] = {
        {"any matching count", test_effect(), {{-1, -1}}},
        {"1 to 8 channels", probe_effect(), probe_pairs},
        {"instrument", probe_instrument(), instrument_pairs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Unit unit(c.factory, EFFECT_DESC);
        UInt32 size = 0;
        // Asks for the size first. For example, 16 instrument pairs at 4 bytes each are 64 bytes,
        // which gives 16 records below.
        ASSERT_EQ(
            unit.property_info(kAudioUnitProperty_SupportedNumChannels, GLOBAL, 0, &size, nullptr),
            noErr);
        std::vector<AUChannelInfo> infos(size / sizeof(AUChannelInfo));
        ASSERT_EQ(unit.get_property(kAudioUnitProperty_SupportedNumChannels, GLOBAL, 0,
                                    infos.data(), &size),
                  noErr);
        std::vector<std::pair<int, int>> pairs;
        for (const AUChannelInfo& info : infos)
            pairs.emplace_back(info.inChannels, info.outChannels);
        EXPECT_EQ(pairs, c.pairs);
    }
}

TEST(AuProperties, InstrumentsHaveNoInput) {
    const Unit instrument(probe_instrument(), INSTRUMENT_DESC);
    const Unit effect(test_effect(), EFFECT_DESC);
    // The input-scope properties an effect has. On an instrument, element 0 of the input does not
    // exist, so the error is `InvalidElement`, not `InvalidScope`.
    for (const AudioUnitPropertyID id :
         {kAudioUnitProperty_MakeConnection, kAudioUnitProperty_SampleRate,
          kAudioUnitProperty_StreamFormat, kAudioUnitProperty_SetRenderCallback,
          kAudioUnitProperty_ShouldAllocateBuffer}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(instrument.property_info(id, INPUT, 0, nullptr, nullptr),
                  kAudioUnitErr_InvalidElement);
        EXPECT_EQ(effect.property_info(id, INPUT, 0, nullptr, nullptr), noErr);
    }
    struct Case {
        const Unit* unit;
        AudioUnitPropertyID id;
        AudioUnitScope scope;
        UInt32 value;
    };
    // An instrument has 0 input elements and 1 output element. The effect has 1 input element and
    // 1 global element. In-place processing is reported as 1 only for the effect.
    const Case cases[] = {
        {&instrument, kAudioUnitProperty_ElementCount, INPUT, 0},
        {&instrument, kAudioUnitProperty_ElementCount, OUTPUT, 1},
        {&effect, kAudioUnitProperty_ElementCount, INPUT, 1},
        {&effect, kAudioUnitProperty_ElementCount, GLOBAL, 1},
        {&instrument, kAudioUnitProperty_InPlaceProcessing, GLOBAL, 0},
        {&effect, kAudioUnitProperty_InPlaceProcessing, GLOBAL, 1},
        {&effect, kAudioUnitProperty_ShouldAllocateBuffer, OUTPUT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " in scope " << c.scope);
        // The sentinel 99 proves that each get overwrote the value.
        UInt32 value = 99;
        EXPECT_EQ(c.unit->get(c.id, value, c.scope), noErr);
        EXPECT_EQ(value, c.value);
    }
}

TEST(AuProperties, SwitchesAndAcceptedValuesNotifyTheirListeners) {
    const Unit unit(test_effect(), EFFECT_DESC);
    Heard heard;
    heard.watch(unit,
                {kAudioUnitProperty_BypassEffect, kAudioUnitProperty_LastRenderError,
                 kAudioUnitProperty_InPlaceProcessing, kAudioUnitProperty_ShouldAllocateBuffer});
    // Any nonzero bypass value is stored as 1, so 5 reads back as 1.
    ASSERT_EQ(unit.set(kAudioUnitProperty_BypassEffect, UInt32{5}), noErr);
    UInt32 bypass = 0;
    ASSERT_EQ(unit.get(kAudioUnitProperty_BypassEffect, bypass), noErr);
    EXPECT_EQ(bypass, 1u);
    // The last render error is writable, and the written status reads back unchanged.
    ASSERT_EQ(unit.set(kAudioUnitProperty_LastRenderError, OSStatus{-10876}), noErr);
    EXPECT_EQ(unit.last_render_error(), -10876);
    ASSERT_EQ(unit.set(kAudioUnitProperty_InPlaceProcessing, UInt32{0}), noErr);
    // The set is accepted on the input scope, and its notification carries that scope.
    ASSERT_EQ(unit.set(kAudioUnitProperty_ShouldAllocateBuffer, UInt32{0}, INPUT), noErr);
    UInt32 value = 0;
    ASSERT_EQ(unit.get(kAudioUnitProperty_InPlaceProcessing, value), noErr);
    EXPECT_EQ(value, 1u) << "accepted and ignored";
    using Calls = std::vector<std::pair<AudioUnitPropertyID, AudioUnitScope>>;
    // One notification per set, in call order, each with the scope it was set in.
    EXPECT_EQ(heard.calls, (Calls{{kAudioUnitProperty_BypassEffect, GLOBAL},
                                  {kAudioUnitProperty_LastRenderError, GLOBAL},
                                  {kAudioUnitProperty_InPlaceProcessing, GLOBAL},
                                  {kAudioUnitProperty_ShouldAllocateBuffer, INPUT}}));
}

// An input callback that writes nothing; only its address is compared.
OSStatus some_input(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                    AudioBufferList*) {
    return noErr;
}

TEST(AuProperties, AConnectionAndAnInputCallbackReplaceEachOther) {
    const Unit unit(test_effect(), EFFECT_DESC);
    const Unit upstream(test_effect(), EFFECT_DESC);
    Heard heard;
    heard.watch(unit, {kAudioUnitProperty_MakeConnection, kAudioUnitProperty_SetRenderCallback});
    // Sentinel fields, so the get below must overwrite all three.
    AudioUnitConnection connection{reinterpret_cast<AudioUnit>(1), 5, 5};
    AURenderCallbackStruct callback{some_input, &heard};
    // With nothing attached, the connection has no source and output 0, and the callback has no
    // proc and no refcon.
    ASSERT_EQ(unit.get(kAudioUnitProperty_MakeConnection, connection, INPUT), noErr);
    EXPECT_EQ(connection.sourceAudioUnit, nullptr);
    EXPECT_EQ(connection.sourceOutputNumber, 0u);
    ASSERT_EQ(unit.get(kAudioUnitProperty_SetRenderCallback, callback, INPUT), noErr);
    EXPECT_EQ(callback.inputProc, nullptr);
    EXPECT_EQ(callback.inputProcRefCon, nullptr);

    ASSERT_EQ(unit.set_input(some_input, &heard), noErr);
    // Connecting after a callback was set replaces the callback.
    ASSERT_EQ(unit.connect(upstream.handle(), 3), noErr);
    ASSERT_EQ(unit.get(kAudioUnitProperty_MakeConnection, connection, INPUT), noErr);
    EXPECT_EQ(connection.sourceAudioUnit, upstream.handle());
    EXPECT_EQ(connection.sourceOutputNumber, 3u);
    // The destination input is always 0 here, as `connect` builds it.
    EXPECT_EQ(connection.destInputNumber, 0u);
    ASSERT_EQ(unit.get(kAudioUnitProperty_SetRenderCallback, callback, INPUT), noErr);
    EXPECT_EQ(callback.inputProc, nullptr) << "the connection removed the callback";

    // A null callback is stored as none and keeps the connection.
    ASSERT_EQ(unit.set_input(nullptr, &heard), noErr);
    ASSERT_EQ(unit.get(kAudioUnitProperty_MakeConnection, connection, INPUT), noErr);
    EXPECT_EQ(connection.sourceAudioUnit, upstream.handle());
    ASSERT_EQ(unit.get(kAudioUnitProperty_SetRenderCallback, callback, INPUT), noErr);
    // The refcon is dropped along with the null proc, even though `&heard` was passed.
    EXPECT_EQ(callback.inputProcRefCon, nullptr);

    // Setting a real callback clears the connection in turn.
    ASSERT_EQ(unit.set_input(some_input, &heard), noErr);
    ASSERT_EQ(unit.get(kAudioUnitProperty_MakeConnection, connection, INPUT), noErr);
    EXPECT_EQ(connection.sourceAudioUnit, nullptr) << "the callback removed the connection";
    ASSERT_EQ(unit.get(kAudioUnitProperty_SetRenderCallback, callback, INPUT), noErr);
    EXPECT_EQ(callback.inputProc, some_input);
    EXPECT_EQ(callback.inputProcRefCon, &heard);

    // A null source is stored as none and keeps the callback.
    ASSERT_EQ(unit.connect(nullptr, 2), noErr);
    ASSERT_EQ(unit.get(kAudioUnitProperty_SetRenderCallback, callback, INPUT), noErr);
    EXPECT_EQ(callback.inputProc, some_input);
    // Five sets were made above and five notifications are expected, the last for the null
    // connection in the input scope.
    EXPECT_EQ(heard.calls.size(), 5u);
    EXPECT_EQ(heard.calls.back().first, kAudioUnitProperty_MakeConnection);
    EXPECT_EQ(heard.calls.back().second, INPUT);
}

// Stubs with the prototypes of the host callback fields; only their addresses are compared.
OSStatus musical_time(void*, UInt32*, Float32*, UInt32*, Float64*) {
    return noErr;
}
OSStatus transport(void*, Boolean*, Boolean*, Float64*, Boolean*, Float64*, Float64*) {
    return noErr;
}

TEST(AuProperties, HostCallbacksWithoutTempoOrTransportCountAsAbsent) {
    const Unit unit(test_effect(), EFFECT_DESC);
    int user = 0;
    HostCallbackInfo stored{};
    HostCallbackInfo only_musical_time{};
    only_musical_time.hostUserData = &user;
    only_musical_time.musicalTimeLocationProc = musical_time;
    // The set succeeds, but the unit treats the record as empty: even `hostUserData` reads back as
    // null.
    ASSERT_EQ(unit.set(kAudioUnitProperty_HostCallbacks, only_musical_time), noErr);
    ASSERT_EQ(unit.get(kAudioUnitProperty_HostCallbacks, stored), noErr);
    EXPECT_EQ(stored.hostUserData, nullptr);
    EXPECT_EQ(stored.musicalTimeLocationProc, nullptr);

    // Adding a transport proc makes the record count, so it is stored as given, and the missing
    // tempo proc stays null.
    HostCallbackInfo full = only_musical_time;
    full.transportStateProc = transport;
    ASSERT_EQ(unit.set(kAudioUnitProperty_HostCallbacks, full), noErr);
    ASSERT_EQ(unit.get(kAudioUnitProperty_HostCallbacks, stored), noErr);
    EXPECT_EQ(stored.hostUserData, &user);
    EXPECT_EQ(stored.musicalTimeLocationProc, musical_time);
    EXPECT_EQ(stored.transportStateProc, transport);
    EXPECT_EQ(stored.beatAndTempoProc, nullptr);
}

TEST(AuProperties, PresentPresetNamesWithoutLoading) {
    const Unit unit(test_effect(), EFFECT_DESC);
    Heard heard;
    heard.watch(unit, {kAudioUnitProperty_PresentPreset});
    // A gain set before any preset change, checked at the end to show that no preset data replaced
    // it.
    ASSERT_EQ(unit.set_parameter(test_id::GAIN, -5.0f), noErr);
    const auto present = [&] {
        AUPreset preset{};
        EXPECT_EQ(unit.get(kAudioUnitProperty_PresentPreset, preset), noErr);
        // A retain count of 1 means get hands out a new reference, which the lambda then releases.
        EXPECT_EQ(CFGetRetainCount(preset.presetName), 1) << "the caller owns the name";
        std::pair<SInt32, std::string> result{preset.presetNumber, text_of(preset.presetName)};
        CFRelease(preset.presetName);
        return result;
    };

    // A preset with no name keeps its number and reads back as "Untitled".
    ASSERT_EQ(unit.set(kAudioUnitProperty_PresentPreset, AUPreset{3, nullptr}), noErr);
    EXPECT_EQ(present(), std::make_pair(SInt32{3}, std::string("Untitled")));

    // A name with a multi-byte UTF-8 character, to check that the text round-trips.
    CFStringRef verse = make_string("Verse \xE2\x99\xAA");
    ASSERT_EQ(unit.set(kAudioUnitProperty_PresentPreset, AUPreset{-7, verse}), noErr);
    // The unit took no retain on the host's string. It is released at once, yet the name still
    // reads back, so the unit keeps its own text.
    EXPECT_EQ(CFGetRetainCount(verse), 1) << "the host's string is only read";
    CFRelease(verse);
    EXPECT_EQ(present(), std::make_pair(SInt32{-7}, std::string("Verse \xE2\x99\xAA")));

    const SInt32 number = 4;
    // A CoreFoundation number passed where a string is expected.
    CFNumberRef not_a_name = CFNumberCreate(nullptr, kCFNumberSInt32Type, &number);
    ASSERT_EQ(unit.set(kAudioUnitProperty_PresentPreset,
                       AUPreset{4, reinterpret_cast<CFStringRef>(not_a_name)}),
              noErr);
    CFRelease(not_a_name);
    // The number 4 is stored, but the non-string name is ignored, so the previous name stays.
    EXPECT_EQ(present(), std::make_pair(SInt32{4}, std::string("Verse \xE2\x99\xAA")));
    EXPECT_EQ(unit.parameter(test_id::GAIN), -5.0f) << "no preset data was loaded";
    // One notification per set, three in all, including the set whose name was ignored.
    EXPECT_EQ(heard.calls.size(), 3u);
}

} // namespace
} // namespace velk::au_test
