// Properties: the one table that decides which exist, in which scopes and elements,
// with which size and whether they can be written; what each returns and accepts; and
// the stream-format and channel rules.

#include "properties.hpp"

#include <array>
#include <cmath>
#include <cstring>

#include "entry.hpp"

namespace velk::au {
namespace {

/// Scopes as bits, so a table row can list several.
constexpr std::uint8_t GLOBAL = 1u << kAudioUnitScope_Global;
constexpr std::uint8_t INPUT = 1u << kAudioUnitScope_Input;
constexpr std::uint8_t OUTPUT = 1u << kAudioUnitScope_Output;
// Each scope constant is a bit position, so a row's mask ORs several; GLOBAL | IN_OUT accepts
// Global, Input and Output alike.
constexpr std::uint8_t IN_OUT = INPUT | OUTPUT;

// Scopes beyond Output map to 0, which no row's mask contains, so property_info reports them as an
// invalid scope; the check also keeps the shift from running past the mask's width.
std::uint8_t scope_bit(AudioUnitScope scope) noexcept {
    return scope <= kAudioUnitScope_Output ? static_cast<std::uint8_t>(1u << scope) : 0;
}

/// Which elements a property accepts: only 0, any, or a valid parameter id.
enum class Element : std::uint8_t { Zero, Any, ParameterId };

// One line of the property table; property_info reads it and turns it into a status, a size and a
// writable flag.
struct Row {
    AudioUnitPropertyID id = 0;
    std::uint8_t scopes = 0;
    /// An instrument has no input: it answers the Input scope with an invalid element.
    bool no_instrument_input = false;
    Element element = Element::Zero;
    /// Bytes of the property's value; 0 where it depends on the instance.
    UInt32 size = 0;
    bool writable = false;
};

template <class T>
constexpr UInt32 size_of = static_cast<UInt32>(sizeof(T));

// A property missing from this table is refused in every scope, and read_property and
// write_property handle only ids listed here. The two rows with size 0, ParameterList and
// SupportedNumChannels, get their size computed per instance in property_info.
constexpr auto ROWS = std::to_array<Row>({
    {kAudioUnitProperty_ClassInfo, GLOBAL, false, Element::Zero, size_of<CFPropertyListRef>, true},
    {kAudioUnitProperty_MakeConnection, INPUT, true, Element::Zero, size_of<AudioUnitConnection>,
     true},
    {kAudioUnitProperty_SampleRate, IN_OUT, true, Element::Zero, size_of<Float64>, true},
    {kAudioUnitProperty_ParameterList, GLOBAL | IN_OUT, false, Element::Any, 0, false},
    {kAudioUnitProperty_ParameterInfo, GLOBAL, false, Element::ParameterId,
     size_of<AudioUnitParameterInfo>, false},
    {kAudioUnitProperty_StreamFormat, IN_OUT, true, Element::Zero,
     size_of<AudioStreamBasicDescription>, true},
    {kAudioUnitProperty_ElementCount, GLOBAL | IN_OUT, false, Element::Any, size_of<UInt32>, false},
    {kAudioUnitProperty_Latency, GLOBAL, false, Element::Zero, size_of<Float64>, false},
    {kAudioUnitProperty_SupportedNumChannels, GLOBAL, false, Element::Zero, 0, false},
    {kAudioUnitProperty_MaximumFramesPerSlice, GLOBAL, false, Element::Zero, size_of<UInt32>, true},
    {kAudioUnitProperty_ParameterValueStrings, GLOBAL, false, Element::ParameterId,
     size_of<CFArrayRef>, false},
    {kAudioUnitProperty_TailTime, GLOBAL, false, Element::Zero, size_of<Float64>, false},
    {kAudioUnitProperty_BypassEffect, GLOBAL, false, Element::Zero, size_of<UInt32>, true},
    {kAudioUnitProperty_LastRenderError, GLOBAL, false, Element::Zero, size_of<OSStatus>, true},
    {kAudioUnitProperty_SetRenderCallback, INPUT, true, Element::Zero,
     size_of<AURenderCallbackStruct>, true},
    {kAudioUnitProperty_HostCallbacks, GLOBAL, false, Element::Zero, size_of<HostCallbackInfo>,
     true},
    {kAudioUnitProperty_InPlaceProcessing, GLOBAL, false, Element::Zero, size_of<UInt32>, true},
    {kAudioUnitProperty_ParameterStringFromValue, GLOBAL, false, Element::Zero,
     size_of<AudioUnitParameterStringFromValue>, false},
    {kAudioUnitProperty_ParameterIDName, GLOBAL, false, Element::Zero,
     size_of<AudioUnitParameterNameInfo>, false},
    {kAudioUnitProperty_PresentPreset, GLOBAL, false, Element::Zero, size_of<AUPreset>, true},
    {kAudioUnitProperty_FactoryPresets, GLOBAL, false, Element::Zero, size_of<CFArrayRef>, false},
    {kAudioUnitProperty_ParameterValueFromString, GLOBAL, false, Element::Zero,
     size_of<AudioUnitParameterValueFromString>, false},
    {kAudioUnitProperty_ShouldAllocateBuffer, IN_OUT, true, Element::Zero, size_of<UInt32>, true},
});

// Size and writable carry meaning only when status is noErr.
struct PropertyInfo {
    OSStatus status = noErr;
    UInt32 size = 0;
    bool writable = false;
};

/// The table's answer for one address: an error, or the size and whether it can be
/// written. A wrong scope wins over a wrong element. `get_property_info`, `get_property`
/// and `set_property` all start here, so they agree on sizes and refusals.
PropertyInfo property_info(const Instance& inst, AudioUnitPropertyID id, AudioUnitScope scope,
                           AudioUnitElement element) {
    const Row* row = nullptr;
    for (const Row& r : ROWS) {
        if (r.id == id)
            row = &r;
    }
    // Only a plug-in with factory presets has the list.
    if (row == nullptr || (id == kAudioUnitProperty_FactoryPresets && inst.factory_presets.empty()))
        return {kAudioUnitErr_InvalidProperty};
    // The existence check runs first and the element check after, so an unknown property always
    // reports InvalidProperty, and a known property in a wrong scope reports InvalidScope even
    // when its element is also wrong.
    if ((row->scopes & scope_bit(scope)) == 0)
        return {kAudioUnitErr_InvalidScope};
    // For an instrument the Input scope of MakeConnection, SampleRate, StreamFormat,
    // SetRenderCallback and ShouldAllocateBuffer is refused as an invalid element, whatever
    // element number is asked, matching the zero input elements ElementCount reports.
    if (scope == kAudioUnitScope_Input && row->no_instrument_input && inst.is_instrument)
        return {kAudioUnitErr_InvalidElement};
    switch (row->element) {
    case Element::Zero:
        if (element != 0)
            return {kAudioUnitErr_InvalidElement};
        break;
    case Element::ParameterId: {
        // For these rows the element number is a parameter id: ParameterInfo for id 7 is asked at
        // element 7.
        const auto ref = inst.decode(element);
        if (!ref)
            return {kAudioUnitErr_InvalidParameter};
        // ValueStrings exists only for Choice parameters; asked of a Number it reports
        // InvalidProperty, not InvalidParameter.
        if (id == kAudioUnitProperty_ParameterValueStrings &&
            inst.params.at(ref->index).info().kind != Kind::Choice)
            return {kAudioUnitErr_InvalidProperty};
        break;
    }
    case Element::Any:
        break;
    }
    UInt32 size = row->size;
    // The list is sized only in Global scope, 4 bytes per id, so 3 ids give 12 bytes; Input and
    // Output answer size 0, and read_property then writes nothing for them.
    if (id == kAudioUnitProperty_ParameterList) {
        size = scope == kAudioUnitScope_Global
                   ? static_cast<UInt32>(inst.param_id_count() * sizeof(AudioUnitParameterID))
                   : 0;
    } else if (id == kAudioUnitProperty_SupportedNumChannels) {
        // Each AUChannelInfo is 4 bytes: an effect accepting 2 to 4 channels lists (2,2), (3,3)
        // and (4,4), 12 bytes.
        size = static_cast<UInt32>(channel_infos(inst).size() * sizeof(AUChannelInfo));
    }
    return {noErr, size, row->writable};
}

/// A record read from host memory, which need not be aligned.
template <class T>
T take(const void* data) noexcept {
    // memcpy instead of a pointer cast, so an unaligned host address is read without undefined
    // behaviour; T is always a plain C record or scalar here.
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

/// A record written to host memory.
template <class T>
void put(void* data, const T& value) noexcept {
    // Writes exactly sizeof(T) bytes; get_property has already checked the host's buffer against
    // the table size.
    std::memcpy(data, &value, sizeof value);
}

/// Seconds of `samples` at the current sample rate.
Float64 seconds(const Instance& inst, std::uint32_t samples) noexcept {
    // The property writes keep the rate finite and positive, so the division is too: 441 samples
    // at 44100 Hz give 0.01 seconds.
    return static_cast<Float64>(samples) / inst.sample_rate.get();
}

/// Fills `data`, which holds at least the property's size, with the property's value.
/// Some properties also read their input fields from `data`.
OSStatus read_property(Instance& inst, AudioUnitPropertyID id, AudioUnitScope scope,
                       AudioUnitElement element, void* data) {
    // Reached only through get_property after property_info accepted the address and the buffer
    // reached the table size, so no case checks sizes itself.
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        CFPropertyListRef dictionary = nullptr;
        const OSStatus status = copy_class_info(inst, dictionary);
        if (status == noErr)
            put(data, dictionary);
        return status;
    }
    case kAudioUnitProperty_MakeConnection: {
        AudioUnitConnection record{};
        // With no connection the zeroed record is returned; the destination input number is always
        // 0.
        inst.connection.with([&](const std::optional<Connection>& c) {
            if (c)
                record = AudioUnitConnection{c->source, c->bus, 0};
        });
        put(data, record);
        return noErr;
    }
    case kAudioUnitProperty_SampleRate:
        put(data, inst.sample_rate.get());
        return noErr;
    case kAudioUnitProperty_ParameterList:
        if (scope == kAudioUnitScope_Global) {
            const std::vector<AudioUnitParameterID> ids = inst.param_ids();
            std::memcpy(data, ids.data(), ids.size() * sizeof(AudioUnitParameterID));
        }
        return noErr;
    case kAudioUnitProperty_ParameterInfo: {
        AudioUnitParameterInfo record;
        const OSStatus status = fill_parameter_info(inst, element, record);
        if (status == noErr)
            put(data, record);
        return status;
    }
    case kAudioUnitProperty_StreamFormat:
        // Both scopes share one sample rate; only the channel count differs by scope.
        put(data, stream_format(inst, scope == kAudioUnitScope_Input ? inst.input_channels.get()
                                                                     : inst.output_channels.get()));
        return noErr;
    case kAudioUnitProperty_ElementCount:
        // Instruments report no input elements; every other scope and unit reports one.
        put(data, UInt32{scope == kAudioUnitScope_Input && inst.is_instrument ? 0u : 1u});
        return noErr;
    case kAudioUnitProperty_Latency:
        // Latency and tail are stored in samples and reported in seconds at the current rate, so a
        // later rate change changes the reported time.
        put(data, seconds(inst, inst.latency.get()));
        return noErr;
    case kAudioUnitProperty_SupportedNumChannels: {
        const std::vector<AUChannelInfo> infos = channel_infos(inst);
        // property_info sized the buffer from the same function a moment earlier, so the full list
        // fits.
        std::memcpy(data, infos.data(), infos.size() * sizeof(AUChannelInfo));
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        put(data, UInt32{inst.max_frames.get()});
        return noErr;
    case kAudioUnitProperty_ParameterValueStrings: {
        CFArrayRef strings = nullptr;
        const OSStatus status = copy_value_strings(inst, element, strings);
        if (status == noErr)
            put(data, strings);
        return status;
    }
    case kAudioUnitProperty_TailTime:
        put(data, seconds(inst, inst.tail.get()));
        return noErr;
    case kAudioUnitProperty_BypassEffect:
        put(data, UInt32{inst.bypass.get() ? 1u : 0u});
        return noErr;
    case kAudioUnitProperty_LastRenderError:
        put(data, OSStatus{inst.last_render_error.get()});
        return noErr;
    case kAudioUnitProperty_SetRenderCallback: {
        AURenderCallbackStruct record{};
        inst.render_callback.with([&](const std::optional<RenderInput>& r) {
            if (r)
                record = AURenderCallbackStruct{r->proc, r->ref};
        });
        put(data, record);
        return noErr;
    }
    case kAudioUnitProperty_HostCallbacks: {
        HostCallbackInfo record{};
        inst.host_callbacks.with([&](const std::optional<HostCallbackInfo>& h) {
            if (h)
                record = *h;
        });
        put(data, record);
        return noErr;
    }
    case kAudioUnitProperty_InPlaceProcessing:
        // Instruments report no in-place processing, effects report it on.
        put(data, UInt32{inst.is_instrument ? 0u : 1u});
        return noErr;
    case kAudioUnitProperty_ParameterStringFromValue: {
        // This record and the next two are in-out: the host's request is read from `data`,
        // completed and written back, so the buffer must carry the host's input fields on entry.
        auto record = take<AudioUnitParameterStringFromValue>(data);
        const OSStatus status = fill_string_from_value(inst, record);
        if (status == noErr)
            put(data, record);
        return status;
    }
    case kAudioUnitProperty_ParameterIDName: {
        auto record = take<AudioUnitParameterNameInfo>(data);
        const OSStatus status = fill_parameter_name(inst, record);
        if (status == noErr)
            put(data, record);
        return status;
    }
    case kAudioUnitProperty_PresentPreset: {
        AUPreset record{};
        const OSStatus status = copy_present_preset(inst, record);
        if (status == noErr)
            put(data, record);
        return status;
    }
    case kAudioUnitProperty_FactoryPresets: {
        CFArrayRef presets = nullptr;
        const OSStatus status = copy_factory_presets(inst, presets);
        if (status == noErr)
            put(data, presets);
        return status;
    }
    case kAudioUnitProperty_ParameterValueFromString: {
        auto record = take<AudioUnitParameterValueFromString>(data);
        const OSStatus status = fill_value_from_string(inst, record);
        if (status == noErr)
            put(data, record);
        return status;
    }
    case kAudioUnitProperty_ShouldAllocateBuffer:
        // Always 1, whatever the host wrote earlier.
        put(data, UInt32{1});
        return noErr;
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

/// Applies a value of exactly the property's size, then calls the listeners of what
/// changed. A refused value changes nothing and calls no listener.
OSStatus write_property(Instance& inst, AudioUnitPropertyID id, AudioUnitScope scope,
                        AudioUnitElement element, const void* data) {
    // Read once, with acquire, before any case; rate, format and frame-size writes are refused
    // once the instance is initialized, while every other writable property may change at any
    // time.
    const bool initialized = inst.initialized.load(std::memory_order_acquire);
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        const OSStatus status = apply_class_info(inst, take<CFPropertyListRef>(data));
        if (status != noErr)
            return status;
        inst.notify(id, kAudioUnitScope_Global, 0);
        return noErr;
    }
    case kAudioUnitProperty_MakeConnection: {
        // A null source unit clears the connection; a non-null one also clears any input callback,
        // so the input comes from one source at a time.
        const auto record = take<AudioUnitConnection>(data);
        std::optional<Connection> connection;
        if (record.sourceAudioUnit != nullptr)
            connection = Connection{record.sourceAudioUnit, record.sourceOutputNumber};
        // One lock at a time: the connection, then the input callback it replaces.
        inst.connection.with([&](std::optional<Connection>& c) { c = connection; });
        if (connection)
            inst.render_callback.with([](std::optional<RenderInput>& r) { r.reset(); });
        inst.notify(id, scope, element);
        return noErr;
    }
    case kAudioUnitProperty_SampleRate: {
        if (initialized)
            return kAudioUnitErr_Initialized;
        // A new rate changes both stream formats, so listeners of the rate and of both formats are
        // told.
        const auto rate = take<Float64>(data);
        if (!std::isfinite(rate) || rate <= 0.0)
            return kAudioUnitErr_InvalidPropertyValue;
        inst.sample_rate.set(rate);
        inst.notify(kAudioUnitProperty_SampleRate, kAudioUnitScope_Input, 0);
        inst.notify(kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0);
        inst.notify(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0);
        inst.notify(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0);
        return noErr;
    }
    case kAudioUnitProperty_StreamFormat: {
        if (initialized)
            return kAudioUnitErr_Initialized;
        const auto format = take<AudioStreamBasicDescription>(data);
        if (!accept_format(inst, format))
            return kAudioUnitErr_FormatNotSupported;
        // The format's sample rate replaces the one shared rate, so writing the Input format also
        // changes the Output format's rate.
        const std::uint32_t n = format.mChannelsPerFrame;
        (scope == kAudioUnitScope_Input ? inst.input_channels : inst.output_channels).set(n);
        inst.sample_rate.set(format.mSampleRate);
        bool ids_changed = false;
        // Only the output channel count drives the parameter set; param_ids lists each channel of
        // a per-channel parameter, so the id list can change length and its listeners are told.
        if (scope == kAudioUnitScope_Output && n != inst.params.channels()) {
            inst.params.set_channels(n);
            ids_changed = true;
        }
        // Both scopes are notified whichever was written, since the shared rate may have changed.
        inst.notify(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0);
        inst.notify(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0);
        if (ids_changed)
            inst.notify(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0);
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        if (initialized)
            return kAudioUnitErr_Initialized;
        const auto frames = take<UInt32>(data);
        // 1 to MAX_FRAMES_LIMIT inclusive.
        if (frames < 1 || frames > MAX_FRAMES_LIMIT)
            return kAudioUnitErr_InvalidPropertyValue;
        inst.max_frames.set(frames);
        inst.notify(id, scope, element);
        return noErr;
    }
    case kAudioUnitProperty_BypassEffect:
        // Any nonzero value turns bypass on; later reads return 1 for it.
        inst.bypass.set(take<UInt32>(data) != 0);
        inst.notify(id, scope, element);
        return noErr;
    case kAudioUnitProperty_LastRenderError:
        // Any status is stored as written, noErr included.
        inst.last_render_error.set(take<OSStatus>(data));
        inst.notify(id, scope, element);
        return noErr;
    case kAudioUnitProperty_SetRenderCallback: {
        // A null inputProc clears the callback and leaves the connection as it was; a non-null one
        // displaces any connection.
        const auto record = take<AURenderCallbackStruct>(data);
        std::optional<RenderInput> input;
        if (record.inputProc != nullptr)
            input = RenderInput{record.inputProc, record.inputProcRefCon};
        inst.render_callback.with([&](std::optional<RenderInput>& r) { r = input; });
        if (input)
            inst.connection.with([](std::optional<Connection>& c) { c.reset(); });
        inst.notify(id, scope, element);
        return noErr;
    }
    case kAudioUnitProperty_HostCallbacks: {
        const auto record = take<HostCallbackInfo>(data);
        std::optional<HostCallbackInfo> callbacks;
        // Without tempo and transport there is nothing the render path would ask.
        if (record.beatAndTempoProc != nullptr || record.transportStateProc != nullptr)
            callbacks = record;
        inst.host_callbacks.with([&](std::optional<HostCallbackInfo>& h) { h = callbacks; });
        inst.notify(id, scope, element);
        return noErr;
    }
    case kAudioUnitProperty_PresentPreset:
        // apply_present_preset loads preset data only for a number inside the factory list; any
        // other number, -1 included, only changes the number and name. Listeners are told in both
        // cases.
        apply_present_preset(inst, take<AUPreset>(data));
        inst.notify(id, scope, element);
        return noErr;
    case kAudioUnitProperty_InPlaceProcessing:
    case kAudioUnitProperty_ShouldAllocateBuffer:
        // Accepted and ignored: rendering is always in place into the host's buffers.
        inst.notify(id, scope, element);
        return noErr;
    default:
        return kAudioUnitErr_PropertyNotWritable;
    }
}

} // namespace

// The one format offered: 32-bit float, packed and non-interleaved, so each buffer holds one
// channel and a frame of it is 4 bytes.
AudioStreamBasicDescription stream_format(const Instance& inst, std::uint32_t channels) noexcept {
    AudioStreamBasicDescription format{};
    format.mSampleRate = inst.sample_rate.get();
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags =
        kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    format.mBytesPerPacket = sizeof(float);
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = sizeof(float);
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return format;
}

// Accepts the layout stream_format builds, but tests the required flags as a subset, so extra flag
// bits pass. The channel count must lie within channel_min and channel_max inclusive, and the rate
// must be finite and positive.
bool accept_format(const Instance& inst, const AudioStreamBasicDescription& format) noexcept {
    constexpr AudioFormatFlags required =
        kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    return format.mFormatID == kAudioFormatLinearPCM &&
           (format.mFormatFlags & required) == required && format.mBitsPerChannel == 32 &&
           format.mBytesPerFrame == sizeof(float) && format.mBytesPerPacket == sizeof(float) &&
           format.mFramesPerPacket == 1 && format.mChannelsPerFrame >= inst.channel_min &&
           format.mChannelsPerFrame <= inst.channel_max && std::isfinite(format.mSampleRate) &&
           format.mSampleRate > 0.0;
}

// Instruments list (0, n) for each n from channel_min up to channel_max capped at 16; an effect
// that accepts 1 up to at least MAX_CHANNELS lists only (-1, -1), any count as long as input
// equals output; any other effect lists each (n, n). An instrument with range 1 to 32 lists 16
// entries.
std::vector<AUChannelInfo> channel_infos(const Instance& inst) {
    std::vector<AUChannelInfo> infos;
    const auto pair = [](std::uint32_t in, std::uint32_t out) {
        return AUChannelInfo{static_cast<SInt16>(in), static_cast<SInt16>(out)};
    };
    if (inst.is_instrument) {
        const std::uint32_t last = std::min<std::uint32_t>(inst.channel_max, 16);
        for (std::uint32_t n = inst.channel_min; n <= last; ++n)
            infos.push_back(pair(0, n));
    } else if (inst.channel_min == 1 && inst.channel_max >= MAX_CHANNELS) {
        infos.push_back(AUChannelInfo{-1, -1});
    } else {
        for (std::uint32_t n = inst.channel_min; n <= inst.channel_max; ++n)
            infos.push_back(pair(n, n));
    }
    return infos;
}

// Either output pointer may be null and is then skipped; the size reported is the one get_property
// and set_property will require.
OSStatus get_property_info(void* self, AudioUnitPropertyID property, AudioUnitScope scope,
                           AudioUnitElement element, UInt32* size_out,
                           Boolean* writable_out) noexcept {
    const Instance* inst = Instance::from(self);
    if (inst == nullptr)
        return kAudio_ParamError;
    return contained([&] {
        const PropertyInfo info = property_info(*inst, property, scope, element);
        if (info.status != noErr)
            return info.status;
        if (size_out != nullptr)
            *size_out = info.size;
        if (writable_out != nullptr)
            *writable_out = info.writable ? 1 : 0;
        return static_cast<OSStatus>(noErr);
    });
}

// A null `data` is a size query. Otherwise the buffer must hold at least the table size; a larger
// one is accepted and on success its size is reset to the bytes written.
OSStatus get_property(void* self, AudioUnitPropertyID property, AudioUnitScope scope,
                      AudioUnitElement element, void* data, UInt32* size_in_out) noexcept {
    Instance* inst = Instance::from(self);
    if (inst == nullptr || size_in_out == nullptr)
        return kAudio_ParamError;
    return contained([&] {
        const PropertyInfo info = property_info(*inst, property, scope, element);
        if (info.status != noErr)
            return info.status;
        if (data == nullptr) {
            *size_in_out = info.size;
            return static_cast<OSStatus>(noErr);
        }
        // A 4-byte buffer for the 8-byte Latency is refused here.
        if (*size_in_out < info.size)
            return static_cast<OSStatus>(kAudioUnitErr_InvalidPropertyValue);
        const OSStatus status = read_property(*inst, property, scope, element, data);
        if (status == noErr)
            *size_in_out = info.size;
        return status;
    });
}

// Requires the exact size, not just enough: a 4-byte SampleRate or an 8-byte BypassEffect is
// refused before write_property reads any bytes, as is a read-only property such as Latency.
OSStatus set_property(void* self, AudioUnitPropertyID property, AudioUnitScope scope,
                      AudioUnitElement element, const void* data, UInt32 size) noexcept {
    Instance* inst = Instance::from(self);
    if (inst == nullptr)
        return kAudio_ParamError;
    return contained([&] {
        const PropertyInfo info = property_info(*inst, property, scope, element);
        if (info.status != noErr)
            return info.status;
        if (!info.writable)
            return static_cast<OSStatus>(kAudioUnitErr_PropertyNotWritable);
        if (data == nullptr || size != info.size)
            return static_cast<OSStatus>(kAudioUnitErr_InvalidPropertyValue);
        return write_property(*inst, property, scope, element, data);
    });
}

} // namespace velk::au
