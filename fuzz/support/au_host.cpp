/*
 * Hosts one instance of the declared plug-in through its Audio Unit factory, calling it only
 * through the interface record's `Lookup` as a host would. The constructor builds the component
 * description, asks the exported factory for an interface and opens it with a handle that is that
 * same pointer; the destructor closes it. Each wrapper looks up its selector and casts the generic
 * method to that selector's prototype before calling it. The CoreFoundation helpers convert
 * strings, numbers and ClassInfo bytes, and objects that `class_info` and the `make_` helpers
 * return belong to the caller.
 */
#include "support/au_host.hpp"

#include <cmath>

#include "support/check.hpp"
#include "velk/au/factory.hpp"
#include "velk/core/exported.hpp"

namespace velk::fuzz {

AudioComponentDescription declared_desc() noexcept {
    const AuIdentity& au = declared().au;
    return {four_char_code(au.type), four_char_code(au.subtype), four_char_code(au.manufacturer), 0,
            0};
}

std::span<const AudioUnitParameterID> au_ids() {
    // Built once, on the first call, and reused after that, so every caller sees the same ids in
    // the same order.
    static const std::vector<AudioUnitParameterID> ids = host_ids({1, 127, PAST, 0xFFFFFFFFu});
    return ids;
}

AuUnit::AuUnit() {
    const AudioComponentDescription desc = declared_desc();
    // The factory receives a pointer to the description, which has to stay alive only for this
    // call.
    iface_ = au::exported_factory()(&desc);
    VELK_FUZZ_CHECK(iface_ != nullptr);
    // The handle passed to `Open` is the interface pointer itself, so any later call the plug-in
    // makes through that handle reaches this same instance.
    VELK_FUZZ_CHECK(iface_->Open(iface_, handle()) == noErr);
}

AuUnit::~AuUnit() {
    iface_->Close(iface_);
}

AudioComponentMethod AuUnit::method(SInt16 selector) const {
    // A null method means the plug-in does not serve this selector, and the check fails here
    // instead of calling through a null pointer.
    const AudioComponentMethod m = iface_->Lookup(selector);
    VELK_FUZZ_CHECK(m != nullptr);
    return m;
}

OSStatus AuUnit::initialize() const {
    // `Lookup` returns one generic pointer type for all selectors, so each wrapper has to cast it
    // to the prototype fixed for its selector; a wrong cast would pass the arguments in the wrong
    // layout.
    return reinterpret_cast<AudioUnitInitializeProc>(method(kAudioUnitInitializeSelect))(iface_);
}

OSStatus AuUnit::uninitialize() const {
    return reinterpret_cast<AudioUnitUninitializeProc>(method(kAudioUnitUninitializeSelect))(
        iface_);
}

OSStatus AuUnit::reset(AudioUnitScope scope, AudioUnitElement element) const {
    return reinterpret_cast<AudioUnitResetProc>(method(kAudioUnitResetSelect))(iface_, scope,
                                                                               element);
}

OSStatus AuUnit::property_info(AudioUnitPropertyID id, AudioUnitScope scope,
                               AudioUnitElement element, UInt32* size, Boolean* writable) const {
    return reinterpret_cast<AudioUnitGetPropertyInfoProc>(method(kAudioUnitGetPropertyInfoSelect))(
        iface_, id, scope, element, size, writable);
}

OSStatus AuUnit::get_property(AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void* data, UInt32* size) const {
    return reinterpret_cast<AudioUnitGetPropertyProc>(method(kAudioUnitGetPropertySelect))(
        iface_, id, scope, element, data, size);
}

OSStatus AuUnit::set_property(AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, UInt32 size) const {
    return reinterpret_cast<AudioUnitSetPropertyProc>(method(kAudioUnitSetPropertySelect))(
        iface_, id, scope, element, data, size);
}

OSStatus AuUnit::get_parameter(AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* out) const {
    return reinterpret_cast<AudioUnitGetParameterProc>(method(kAudioUnitGetParameterSelect))(
        iface_, id, scope, element, out);
}

OSStatus AuUnit::set_parameter(AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value,
                               UInt32 offset) const {
    return reinterpret_cast<AudioUnitSetParameterProc>(method(kAudioUnitSetParameterSelect))(
        iface_, id, scope, element, value, offset);
}

OSStatus AuUnit::schedule(const AudioUnitParameterEvent* events, UInt32 count) const {
    return reinterpret_cast<AudioUnitScheduleParametersProc>(
        method(kAudioUnitScheduleParametersSelect))(iface_, events, count);
}

OSStatus AuUnit::render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time_stamp,
                        UInt32 bus, UInt32 frames, AudioBufferList* buffers) const {
    return reinterpret_cast<AudioUnitRenderProc>(method(kAudioUnitRenderSelect))(
        iface_, flags, time_stamp, bus, frames, buffers);
}

OSStatus AuUnit::add_notify(AURenderCallback proc, void* ref) const {
    return reinterpret_cast<AudioUnitAddRenderNotifyProc>(method(kAudioUnitAddRenderNotifySelect))(
        iface_, proc, ref);
}

OSStatus AuUnit::remove_notify(AURenderCallback proc, void* ref) const {
    return reinterpret_cast<AudioUnitRemoveRenderNotifyProc>(
        method(kAudioUnitRemoveRenderNotifySelect))(iface_, proc, ref);
}

OSStatus AuUnit::add_listener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                              void* user_data) const {
    return reinterpret_cast<AudioUnitAddPropertyListenerProc>(
        method(kAudioUnitAddPropertyListenerSelect))(iface_, id, proc, user_data);
}

OSStatus AuUnit::remove_listener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc) const {
    return reinterpret_cast<AudioUnitRemovePropertyListenerProc>(
        method(kAudioUnitRemovePropertyListenerSelect))(iface_, id, proc);
}

OSStatus AuUnit::remove_listener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                 void* user_data) const {
    return reinterpret_cast<AudioUnitRemovePropertyListenerWithUserDataProc>(
        method(kAudioUnitRemovePropertyListenerWithUserDataSelect))(iface_, id, proc, user_data);
}

float AuUnit::parameter(AudioUnitParameterID id) const {
    // Starts as NaN, so a call that reports success without writing a value yields NaN instead of
    // a plausible number.
    float value = std::nanf("");
    VELK_FUZZ_CHECK(get_parameter(id, kAudioUnitScope_Global, 0, &value) == noErr);
    return value;
}

std::pair<SInt32, std::string> AuUnit::present_preset() const {
    AUPreset preset{};
    VELK_FUZZ_CHECK(get(kAudioUnitProperty_PresentPreset, preset) == noErr);
    const auto name = text_of(preset.presetName);
    // A null name fails this check, so `CFRelease` below never receives null.
    VELK_FUZZ_CHECK(name.has_value());
    // The name's text is copied first, so it is still valid after the string is released.
    CFRelease(preset.presetName);
    return {preset.presetNumber, *name};
}

CFDictionaryRef AuUnit::class_info() const {
    CFPropertyListRef info = nullptr;
    VELK_FUZZ_CHECK(get(kAudioUnitProperty_ClassInfo, info) == noErr);
    // The type check comes after the null check, so `CFGetTypeID` never receives null.
    VELK_FUZZ_CHECK(info != nullptr && CFGetTypeID(info) == CFDictionaryGetTypeID());
    return static_cast<CFDictionaryRef>(info);
}

std::optional<std::string> text_of(CFStringRef string) {
    if (string == nullptr)
        return std::nullopt;
    // One byte is added for the terminating NUL that `CFStringGetCString` writes after the encoded
    // text.
    std::vector<char> buffer(static_cast<std::size_t>(CFStringGetMaximumSizeForEncoding(
                                 CFStringGetLength(string), kCFStringEncodingUTF8)) +
                             1);
    VELK_FUZZ_CHECK(CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()),
                                       kCFStringEncodingUTF8));
    // The copy ends at the first NUL, so text that itself contains a NUL is cut short here.
    return std::string(buffer.data());
}

CFStringRef make_string(std::string_view text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, 0);
}

CFNumberRef make_number(std::int32_t value) {
    // `CFNumberCreate` copies the value out of the local variable, and the caller owns the
    // returned number.
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
}

std::vector<std::uint8_t> class_info_data(CFDictionaryRef dictionary) {
    // `CFDictionaryGetValue` does not retain its result, so the bytes are copied out below while
    // the dictionary is still alive.
    const void* data = CFDictionaryGetValue(dictionary, CFSTR("data"));
    // A missing entry and an entry of some other type both yield an empty vector, so the caller
    // cannot tell the two apart.
    if (data == nullptr || CFGetTypeID(data) != CFDataGetTypeID())
        return {};
    const auto bytes = static_cast<CFDataRef>(data);
    const UInt8* at = CFDataGetBytePtr(bytes);
    return {at, at + CFDataGetLength(bytes)};
}

} // namespace velk::fuzz
