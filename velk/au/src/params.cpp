// Parameters: get, set and schedule; property listeners; and the descriptions and texts
// behind the parameter properties. Values live only in the `ParamSet`.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "entry.hpp"
#include "instance.hpp"
#include "properties.hpp"
#include "sys/cf.hpp"
#include "velk/core/unicode.hpp"

namespace velk::au {
namespace {

/// The longest name in ParameterInfo's fixed field: 52 bytes with the terminating zero.
constexpr std::size_t INFO_NAME_BYTES = 51;

/// The longest prefix of `text` of at most `max_bytes` bytes that ends between characters.
std::string_view cut(std::string_view text, std::size_t max_bytes) noexcept {
    // The view points into `text`, so it stays valid only while the string behind `text` lives;
    // utf8_fit supplies how many bytes fit.
    return text.substr(0, unicode::utf8_fit(text, max_bytes));
}

/// The checks common to get, set and schedule: a global scope, element 0 and a valid id.
OSStatus check_address(const Instance& inst, AudioUnitParameterID id, AudioUnitScope scope,
                       AudioUnitElement element) noexcept {
    // The order decides which error a host sees when several parts are wrong: scope first, then
    // element, then id, so an Input scope with element 3 reports InvalidScope.
    if (scope != kAudioUnitScope_Global)
        return kAudioUnitErr_InvalidScope;
    if (element != 0)
        return kAudioUnitErr_InvalidElement;
    if (!inst.decode(id))
        return kAudioUnitErr_InvalidParameter;
    return noErr;
}

// Choice and Toggle map by kind alone, whatever unit text they carry; Number and Meter fall
// through to an exact, case-sensitive match on the unit string, so a unit of "hz" or "dB/oct" ends
// as Generic.
AudioUnitParameterUnit unit_of(const ParamInfo& info) noexcept {
    switch (info.kind) {
    case Kind::Choice:
        return kAudioUnitParameterUnit_Indexed;
    case Kind::Toggle:
        return kAudioUnitParameterUnit_Boolean;
    case Kind::Number:
    case Kind::Meter:
        break;
    }
    if (info.unit == "%")
        return kAudioUnitParameterUnit_Percent;
    if (info.unit == "s")
        return kAudioUnitParameterUnit_Seconds;
    if (info.unit == "Hz")
        return kAudioUnitParameterUnit_Hertz;
    if (info.unit == "dB")
        return kAudioUnitParameterUnit_Decibels;
    if (info.unit == "ms")
        return kAudioUnitParameterUnit_Milliseconds;
    return kAudioUnitParameterUnit_Generic;
}

// Every parameter is readable and offers a CF name the host must release; a Meter is read-only to
// the host and every other kind writable, which is the same split set_parameter enforces.
AudioUnitParameterOptions flags_of(const ParamInfo& info) noexcept {
    AudioUnitParameterOptions flags = kAudioUnitParameterFlag_IsReadable |
                                      kAudioUnitParameterFlag_HasCFNameString |
                                      kAudioUnitParameterFlag_CFNameRelease;
    flags |= info.kind == Kind::Meter ? kAudioUnitParameterFlag_MeterReadOnly
                                      : kAudioUnitParameterFlag_IsWritable;
    if (info.kind == Kind::Choice)
        flags |= kAudioUnitParameterFlag_ValuesHaveStrings;
    if (info.log)
        flags |= kAudioUnitParameterFlag_DisplayLogarithmic;
    return flags;
}

} // namespace

// The address is checked before the output pointer, so a wrong scope with a null `value_out`
// reports InvalidScope, not a parameter error.
OSStatus get_parameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                       AudioUnitElement element, AudioUnitParameterValue* value_out) noexcept {
    const Instance* inst = Instance::from(self);
    if (inst == nullptr)
        return kAudio_ParamError;
    if (const OSStatus status = check_address(*inst, id, scope, element); status != noErr)
        return status;
    // The dereference below relies on get_value accepting every id that decode accepted in
    // check_address.
    const auto value = inst->get_value(id);
    if (value_out == nullptr)
        return kAudio_ParamError;
    *value_out = *value;
    return noErr;
}

// The sample offset is ignored: the value is written to the ParamSet at once rather than at a
// frame inside the next render. NaN, infinities and meters are refused.
OSStatus set_parameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                       AudioUnitElement element, AudioUnitParameterValue value,
                       UInt32 /*offset*/) noexcept {
    const Instance* inst = Instance::from(self);
    if (inst == nullptr)
        return kAudio_ParamError;
    if (const OSStatus status = check_address(*inst, id, scope, element); status != noErr)
        return status;
    const HostParam ref = *inst->decode(id);
    if (!std::isfinite(value) || inst->params.at(ref.index).info().kind == Kind::Meter)
        return kAudioUnitErr_InvalidParameter;
    write_host_param(inst->params, ref, value);
    return noErr;
}

// Queues each event's target value for the next render instead of writing it now. Events are taken
// in array order and the first refused one ends the call with its error; a null array is accepted
// only with a zero count.
OSStatus schedule_parameters(void* self, const AudioUnitParameterEvent* events,
                             UInt32 count) noexcept {
    Instance* inst = Instance::from(self);
    if (inst == nullptr || (events == nullptr && count > 0))
        return kAudio_ParamError;
    return contained([&] {
        // Events before a refused one stay queued.
        for (UInt32 i = 0; i < count; ++i) {
            const AudioUnitParameterEvent& event = events[i];
            const OSStatus status =
                check_address(*inst, event.parameter, event.scope, event.element);
            if (status != noErr)
                return status;
            float value = 0.0f;
            // Only a ramp's end is kept, so a ramp from 0 to 1 queues 1 with no values between;
            // any other event type is refused.
            if (event.eventType == kParameterEvent_Immediate)
                value = event.eventValues.immediate.value;
            else if (event.eventType == kParameterEvent_Ramped)
                value = event.eventValues.ramp.endValue; // a ramp jumps to its end
            else
                return static_cast<OSStatus>(kAudioUnitErr_InvalidPropertyValue);
            if (!std::isfinite(value))
                return static_cast<OSStatus>(kAudioUnitErr_InvalidParameter);
            // The queue lock is taken and released once per event, never held across the loop.
            inst->param_queue.with([&](std::vector<ScheduledValue>& queue) {
                queue.push_back({event.parameter, value});
            });
        }
        return static_cast<OSStatus>(noErr);
    });
}

// Duplicates are not merged: adding the same proc for the same property twice stores two entries,
// and each removal below drops both at once.
OSStatus add_property_listener(void* self, AudioUnitPropertyID property,
                               AudioUnitPropertyListenerProc proc, void* user_data) noexcept {
    Instance* inst = Instance::from(self);
    if (inst == nullptr || proc == nullptr)
        return kAudio_ParamError;
    return contained([&] {
        inst->listeners.with([&](std::vector<Listener>& list) {
            list.push_back({proc, user_data, property});
        });
        return noErr;
    });
}

// Removes every entry for this property and proc, whatever user data each carries; removing a
// listener never added is not an error.
OSStatus remove_property_listener(void* self, AudioUnitPropertyID property,
                                  AudioUnitPropertyListenerProc proc) noexcept {
    Instance* inst = Instance::from(self);
    if (inst == nullptr)
        return kAudio_ParamError;
    return contained([&] {
        inst->listeners.with([&](std::vector<Listener>& list) {
            std::erase_if(
                list, [&](const Listener& l) { return l.property == property && l.proc == proc; });
        });
        return noErr;
    });
}

// Also matching user_data leaves other registrations of the same proc and property in place, each
// with its own data.
OSStatus remove_property_listener_with_user_data(void* self, AudioUnitPropertyID property,
                                                 AudioUnitPropertyListenerProc proc,
                                                 void* user_data) noexcept {
    Instance* inst = Instance::from(self);
    if (inst == nullptr)
        return kAudio_ParamError;
    return contained([&] {
        inst->listeners.with([&](std::vector<Listener>& list) {
            std::erase_if(list, [&](const Listener& l) {
                return l.property == property && l.proc == proc && l.user_data == user_data;
            });
        });
        return noErr;
    });
}

// The CF name is made before `out` is touched, so a memory failure returns with `out` as the
// caller passed it.
OSStatus fill_parameter_info(const Instance& inst, AudioUnitParameterID id,
                             AudioUnitParameterInfo& out) {
    const auto ref = inst.decode(id);
    if (!ref)
        return kAudioUnitErr_InvalidParameter;
    const ParamInfo& info = inst.params.at(ref->index).info();
    const std::string name = host_param_name(info, *ref);
    auto cf_name = sys::make_string(name);
    if (!cf_name)
        return kAudio_MemFullError;

    std::memset(&out, 0, sizeof out); // also clears the gaps between the fields
    // At most 51 of the field's 52 bytes are copied and the memset left the rest zero, so the C
    // name stays terminated; a longer name keeps only the whole characters that fit in 51 bytes.
    const std::string_view short_name = cut(name, INFO_NAME_BYTES);
    std::memcpy(out.name, short_name.data(), short_name.size());
    out.unitName = nullptr;
    out.clumpID = 0;
    out.cfNameString = cf_name.release(); // the host releases it (CFNameRelease)
    out.unit = unit_of(info);
    out.minValue = info.min;
    out.maxValue = info.max;
    out.defaultValue = info.default_value;
    out.flags = flags_of(info);
    return noErr;
}

// A positive inDesiredLength is a byte limit on the UTF-8 name; zero or less keeps the whole name.
// A desired length of 4 on "Cutoff" gives "Cuto".
OSStatus fill_parameter_name(const Instance& inst, AudioUnitParameterNameInfo& record) {
    const auto ref = inst.decode(record.inID);
    if (!ref)
        return kAudioUnitErr_InvalidParameter;
    const std::string name = host_param_name(inst.params.at(ref->index).info(), *ref);
    std::string_view shown = name;
    if (record.inDesiredLength > 0)
        shown = cut(shown, static_cast<std::size_t>(record.inDesiredLength));
    auto string = sys::make_string(shown);
    if (!string)
        return kAudio_MemFullError;
    // The host receives this reference and owns it.
    record.outName = string.release();
    return noErr;
}

OSStatus fill_string_from_value(const Instance& inst, AudioUnitParameterStringFromValue& record) {
    const auto ref = inst.decode(record.inParamID);
    if (!ref)
        return kAudioUnitErr_InvalidParameter;
    // A null inValue asks for the text of the current value; the dereference of get_value relies
    // on decode having accepted this id above.
    const float value =
        record.inValue != nullptr ? *record.inValue : *inst.get_value(record.inParamID);
    auto string = sys::make_string(value_to_text(inst.params.at(ref->index).info(), value));
    if (!string)
        return kAudio_MemFullError;
    record.outString = string.release();
    return noErr;
}

// Unreadable CF text and text the parameter's parser rejects both answer InvalidPropertyValue,
// leaving outValue as the host set it.
OSStatus fill_value_from_string(const Instance& inst, AudioUnitParameterValueFromString& record) {
    const auto ref = inst.decode(record.inParamID);
    if (!ref)
        return kAudioUnitErr_InvalidParameter;
    const auto text = sys::string_from_cf(record.inString);
    if (!text)
        return kAudioUnitErr_InvalidPropertyValue;
    const auto value = text_to_float(inst.params.at(ref->index).info(), *text);
    if (!value)
        return kAudioUnitErr_InvalidPropertyValue;
    record.outValue = *value;
    return noErr;
}

// property_info routes only Choice parameters here, so `choices` holds the labels the host shows
// for each index; the caller owns the array.
OSStatus copy_value_strings(const Instance& inst, AudioUnitParameterID id, CFArrayRef& out) {
    const auto ref = inst.decode(id);
    if (!ref)
        return kAudioUnitErr_InvalidParameter;
    auto array = sys::make_string_array(inst.params.at(ref->index).info().choices);
    if (!array)
        return kAudio_MemFullError;
    out = array.release();
    return noErr;
}

} // namespace velk::au
