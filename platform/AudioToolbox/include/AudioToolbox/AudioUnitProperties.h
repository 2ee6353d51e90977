/*
 * Declares, with C linkage, the Audio Unit scopes, property ids, parameter units and flags, the
 * records passed through those properties and the host's tempo and transport callback types. The
 * static_asserts at the end pin each record's size, alignment and field offsets to a 64-bit layout
 * with 8-byte pointers. A field that is added, moved or retyped therefore fails the build instead
 * of silently shifting the bytes a unit reads or writes through a property.
 */
#pragma once

// Stand-in for the platform's Audio Unit property declarations: scopes, property ids,
// the records exchanged through properties, parameter units and flags, and the host
// callbacks.

#include <AudioToolbox/AUComponent.h>
#include <CoreFoundation/CFString.h>
#include <stddef.h>

// NOLINTBEGIN(readability-identifier-naming)
extern "C" {

// The underlying type is AudioUnitScope, so each enumerator passes as a scope argument without a
// cast.
enum : AudioUnitScope {
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
    kAudioUnitScope_Group = 3,
    kAudioUnitScope_Part = 4,
};

// The ids are sparse numbers fixed by the platform's interface, not a dense range, so none may be
// renumbered; each names the record or scalar exchanged through that property.
enum : AudioUnitPropertyID {
    kAudioUnitProperty_ClassInfo = 0,
    kAudioUnitProperty_MakeConnection = 1,
    kAudioUnitProperty_SampleRate = 2,
    kAudioUnitProperty_ParameterList = 3,
    kAudioUnitProperty_ParameterInfo = 4,
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_ElementCount = 11,
    kAudioUnitProperty_Latency = 12,
    kAudioUnitProperty_SupportedNumChannels = 13,
    kAudioUnitProperty_MaximumFramesPerSlice = 14,
    kAudioUnitProperty_ParameterValueStrings = 16,
    kAudioUnitProperty_TailTime = 20,
    kAudioUnitProperty_BypassEffect = 21,
    kAudioUnitProperty_LastRenderError = 22,
    kAudioUnitProperty_SetRenderCallback = 23,
    kAudioUnitProperty_FactoryPresets = 24,
    kAudioUnitProperty_HostCallbacks = 27,
    kAudioUnitProperty_InPlaceProcessing = 29,
    kAudioUnitProperty_ParameterStringFromValue = 33,
    kAudioUnitProperty_ParameterIDName = 34,
    kAudioUnitProperty_PresentPreset = 36,
    kAudioUnitProperty_ParameterValueFromString = 38,
    kAudioUnitProperty_ShouldAllocateBuffer = 51,
};

/// MakeConnection: pull input bus `destInputNumber` from `sourceAudioUnit`'s output.
struct AudioUnitConnection {
    // A handle, so 8 bytes on a 64-bit build, which puts the two UInt32 fields at 8 and 12 with no
    // gap.
    AudioUnit sourceAudioUnit;
    UInt32 sourceOutputNumber;
    UInt32 destInputNumber;
};

/// SetRenderCallback: the host's input callback and its reference value.
struct AURenderCallbackStruct {
    // Called with inputProcRefCon as its first argument when the unit pulls its input.
    AURenderCallback inputProc;
    void* inputProcRefCon;
};

/// SupportedNumChannels: one supported (input, output) channel pair; -1 means any.
struct AUChannelInfo {
    // SInt16, so the -1 wildcard fits and the pair packs into 4 bytes with 2-byte alignment.
    SInt16 inChannels;
    SInt16 outChannels;
};

/// PresentPreset; FactoryPresets is an array of pointers to these.
struct AUPreset {
    // 4 bytes followed by 4 padding bytes, so the name pointer sits at offset 8.
    SInt32 presetNumber;
    CFStringRef presetName;
};

// Fixed to UInt32, so the unit field takes 4 bytes at offset 80 of AudioUnitParameterInfo; the
// values are sparse.
enum AudioUnitParameterUnit : UInt32 {
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Indexed = 1,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_Percent = 3,
    kAudioUnitParameterUnit_Seconds = 4,
    kAudioUnitParameterUnit_Hertz = 8,
    kAudioUnitParameterUnit_Decibels = 13,
    kAudioUnitParameterUnit_Milliseconds = 24,
};

typedef UInt32 AudioUnitParameterOptions;

// Single-bit flags combined with |; a parameter's flags field carries several at once.
enum : AudioUnitParameterOptions {
    kAudioUnitParameterFlag_CFNameRelease = 1u << 4,
    kAudioUnitParameterFlag_MeterReadOnly = 1u << 15,
    kAudioUnitParameterFlag_ValuesHaveStrings = 1u << 21,
    kAudioUnitParameterFlag_DisplayLogarithmic = 1u << 22,
    kAudioUnitParameterFlag_HasCFNameString = 1u << 27,
    kAudioUnitParameterFlag_IsReadable = 1u << 30,
    kAudioUnitParameterFlag_IsWritable = 1u << 31,
};

/// ParameterInfo, 104 bytes with gaps after `name`, after `clumpID` and at the end.
struct AudioUnitParameterInfo {
    // 52 bytes end at offset 52, so 4 padding bytes follow before the 8-byte-aligned unitName.
    char name[52];
    CFStringRef unitName;
    // 4 bytes at 64, then 4 padding bytes to align cfNameString at 72.
    UInt32 clumpID;
    CFStringRef cfNameString;
    AudioUnitParameterUnit unit;
    // AudioUnitParameterValue takes 4 bytes here, as the asserted offsets 84, 88 and 92 show.
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    // Ends at 100; the struct's 8-byte alignment rounds its size up to 104.
    AudioUnitParameterOptions flags;
};

/// ParameterStringFromValue: `inValue` may be null for the current value.
struct AudioUnitParameterStringFromValue {
    AudioUnitParameterID inParamID;
    // A 4-byte gap after inParamID puts this pointer at offset 8.
    const AudioUnitParameterValue* inValue;
    // Filled by the unit and then owned by the caller, which releases it, as the tests do with
    // CFRelease.
    CFStringRef outString;
};

/// ParameterValueFromString.
struct AudioUnitParameterValueFromString {
    AudioUnitParameterID inParamID;
    CFStringRef inString;
    // At offset 16, followed by 4 padding bytes that bring the size to 24.
    AudioUnitParameterValue outValue;
};

enum : SInt32 {
    // A negative value that no real length can have, so it marks the request for the whole name.
    kAudioUnitParameterName_Full = -1,
};

/// ParameterIDName: the name cut to `inDesiredLength`, or whole for
/// `kAudioUnitParameterName_Full`.
struct AudioUnitParameterNameInfo {
    AudioUnitParameterID inID;
    // SInt32 so that -1 fits; with inID it fills the first 8 bytes, leaving no gap before outName.
    SInt32 inDesiredLength;
    CFStringRef outName;
};
// The same record under the property's own name; either spelling refers to one layout.
typedef AudioUnitParameterNameInfo AudioUnitParameterIDName;

// The host's tempo and transport callbacks. Any out pointer may be null.
typedef OSStatus (*HostCallback_GetBeatAndTempo)(void* inHostUserData, Float64* outCurrentBeat,
                                                 Float64* outCurrentTempo);
typedef OSStatus (*HostCallback_GetMusicalTimeLocation)(void* inHostUserData,
                                                        UInt32* outDeltaSampleOffsetToNextBeat,
                                                        Float32* outTimeSig_Numerator,
                                                        UInt32* outTimeSig_Denominator,
                                                        Float64* outCurrentMeasureDownBeat);
typedef OSStatus (*HostCallback_GetTransportState)(void* inHostUserData, Boolean* outIsPlaying,
                                                   Boolean* outTransportStateChanged,
                                                   Float64* outCurrentSampleInTimeLine,
                                                   Boolean* outIsCycling,
                                                   Float64* outCycleStartBeat,
                                                   Float64* outCycleEndBeat);
// Same order as the first transport callback, with outIsRecording added after outIsPlaying.
typedef OSStatus (*HostCallback_GetTransportState2)(
    void* inHostUserData, Boolean* outIsPlaying, Boolean* outIsRecording,
    Boolean* outTransportStateChanged, Float64* outCurrentSampleInTimeLine, Boolean* outIsCycling,
    Float64* outCycleStartBeat, Float64* outCycleEndBeat);

/// HostCallbacks: the host's user data, passed back to each callback, and the callbacks.
struct HostCallbackInfo {
    // Passed unchanged as inHostUserData to each callback below.
    void* hostUserData;
    HostCallback_GetBeatAndTempo beatAndTempoProc;
    HostCallback_GetMusicalTimeLocation musicalTimeLocationProc;
    HostCallback_GetTransportState transportStateProc;
    HostCallback_GetTransportState2 transportStateProc2;
};

} // extern "C"

// These asserts assume 8-byte pointers; a build with 4-byte pointers fails here.
static_assert(sizeof(AudioUnitConnection) == 16 && alignof(AudioUnitConnection) == 8);
static_assert(offsetof(AudioUnitConnection, sourceAudioUnit) == 0);
static_assert(offsetof(AudioUnitConnection, sourceOutputNumber) == 8);
static_assert(offsetof(AudioUnitConnection, destInputNumber) == 12);

static_assert(sizeof(AURenderCallbackStruct) == 16 && alignof(AURenderCallbackStruct) == 8);
static_assert(offsetof(AURenderCallbackStruct, inputProc) == 0);
static_assert(offsetof(AURenderCallbackStruct, inputProcRefCon) == 8);

static_assert(sizeof(AUChannelInfo) == 4 && alignof(AUChannelInfo) == 2);
static_assert(offsetof(AUChannelInfo, inChannels) == 0);
static_assert(offsetof(AUChannelInfo, outChannels) == 2);

static_assert(sizeof(AUPreset) == 16 && alignof(AUPreset) == 8);
static_assert(offsetof(AUPreset, presetNumber) == 0);
static_assert(offsetof(AUPreset, presetName) == 8);

// name 0–51, padding 52–55, unitName 56, clumpID 64, padding 68–71, cfNameString 72, unit 80, the
// three values 84–95, flags 96, padding 100–103.
static_assert(sizeof(AudioUnitParameterInfo) == 104 && alignof(AudioUnitParameterInfo) == 8);
static_assert(offsetof(AudioUnitParameterInfo, name) == 0);
static_assert(offsetof(AudioUnitParameterInfo, unitName) == 56);
static_assert(offsetof(AudioUnitParameterInfo, clumpID) == 64);
static_assert(offsetof(AudioUnitParameterInfo, cfNameString) == 72);
static_assert(offsetof(AudioUnitParameterInfo, unit) == 80);
static_assert(offsetof(AudioUnitParameterInfo, minValue) == 84);
static_assert(offsetof(AudioUnitParameterInfo, maxValue) == 88);
static_assert(offsetof(AudioUnitParameterInfo, defaultValue) == 92);
static_assert(offsetof(AudioUnitParameterInfo, flags) == 96);

// A 4-byte id plus 4 padding bytes, then two 8-byte pointers: 4 + 4 + 8 + 8 = 24.
static_assert(sizeof(AudioUnitParameterStringFromValue) == 24);
static_assert(alignof(AudioUnitParameterStringFromValue) == 8);
static_assert(offsetof(AudioUnitParameterStringFromValue, inParamID) == 0);
static_assert(offsetof(AudioUnitParameterStringFromValue, inValue) == 8);
static_assert(offsetof(AudioUnitParameterStringFromValue, outString) == 16);

// The 8-byte inString sits between a padded id and a 4-byte outValue, so both ends carry 4 padding
// bytes: 4 + 4 + 8 + 4 + 4 = 24.
static_assert(sizeof(AudioUnitParameterValueFromString) == 24);
static_assert(alignof(AudioUnitParameterValueFromString) == 8);
static_assert(offsetof(AudioUnitParameterValueFromString, inParamID) == 0);
static_assert(offsetof(AudioUnitParameterValueFromString, inString) == 8);
static_assert(offsetof(AudioUnitParameterValueFromString, outValue) == 16);

// 4 + 4 + 8 bytes with no padding.
static_assert(sizeof(AudioUnitParameterNameInfo) == 16 && alignof(AudioUnitParameterNameInfo) == 8);
static_assert(offsetof(AudioUnitParameterNameInfo, inID) == 0);
static_assert(offsetof(AudioUnitParameterNameInfo, inDesiredLength) == 4);
static_assert(offsetof(AudioUnitParameterNameInfo, outName) == 8);

// Five 8-byte pointers: 5 × 8 = 40.
static_assert(sizeof(HostCallbackInfo) == 40 && alignof(HostCallbackInfo) == 8);
static_assert(offsetof(HostCallbackInfo, hostUserData) == 0);
static_assert(offsetof(HostCallbackInfo, beatAndTempoProc) == 8);
static_assert(offsetof(HostCallbackInfo, musicalTimeLocationProc) == 16);
static_assert(offsetof(HostCallbackInfo, transportStateProc) == 24);
static_assert(offsetof(HostCallbackInfo, transportStateProc2) == 32);

// NOLINTEND(readability-identifier-naming)
