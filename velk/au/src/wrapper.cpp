// The instance: construction by the factory, the interface record's open and close,
// the life cycle (initialize, uninitialize, reset) and the parameters' host ids.

#include <new>
#include <utility>

#include "entry.hpp"
#include "instance.hpp"
#include "velk/au/factory.hpp"

namespace velk::au {

Instance::Instance(Inner plugin, const AudioComponentDescription& description)
    : Record{{au_open, au_close, au_lookup, nullptr}},
      desc(description),
      inner(std::move(plugin)),
      params(inner.params()),
      preset_name(std::string("Untitled")),
      is_instrument(inner.is_instrument()) {
    const ChannelBounds bounds = channel_bounds(inner.layout());
    channel_min = bounds.min;
    channel_max = bounds.max;
    const std::uint32_t channels = bounds.clamp(INITIAL_CHANNELS);
    params.set_channels(channels);
    input_channels.set(channels);
    output_channels.set(channels);
    // Asked of the unprepared plug-in, so that the host sees them before initializing.
    latency.set(inner.latency());
    tail.set(inner.tail());
    midi_queue.with([](std::vector<MidiMessage>& queue) { queue.reserve(MIDI_QUEUE_CAPACITY); });
    const std::span<const Preset> presets = inner.presets();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        sys::Owned<CFStringRef> name = sys::make_string(presets[i].name);
        if (!name)
            throw std::bad_alloc();
        factory_presets.push_back(AUPreset{static_cast<SInt32>(i), name.get()});
        factory_names.push_back(std::move(name));
    }
}

Instance* Instance::from(void* self) noexcept {
    // `self` points to the interface record, which begins the instance's `Record` base.
    return static_cast<Instance*>(static_cast<Record*>(self));
}

std::optional<HostParam> Instance::decode(AudioUnitParameterID id) const noexcept {
    return decode_host_id(params, output_channels.get(), id);
}

std::optional<float> Instance::get_value(AudioUnitParameterID id) const noexcept {
    const auto ref = decode(id);
    if (!ref)
        return std::nullopt;
    return read_host_param(params, *ref);
}

std::size_t Instance::param_id_count() const noexcept {
    return host_param_count(params, output_channels.get());
}

std::vector<AudioUnitParameterID> Instance::param_ids() const {
    const std::uint32_t channels = output_channels.get();
    std::vector<AudioUnitParameterID> ids;
    ids.reserve(host_param_count(params, channels));
    for (std::uint32_t position = 0; const auto ref = host_param_at(params, channels, position);
         ++position)
        ids.push_back(host_id(*ref));
    return ids;
}

void Instance::notify(AudioUnitPropertyID property, AudioUnitScope scope,
                      AudioUnitElement element) noexcept {
    // Copied under the lock and called outside it, so a listener may add or remove
    // listeners or set properties from its callback.
    std::vector<Listener> targets;
    try {
        listeners.with([&](const std::vector<Listener>& list) {
            for (const Listener& l : list) {
                if (l.property == property)
                    targets.push_back(l);
            }
        });
    } catch (...) {
        return;
    }
    for (const Listener& l : targets)
        l.proc(l.user_data, component, property, scope, element);
}

void Instance::prepare(std::uint32_t channels) {
    params.set_channels(channels);
    inner.prepare(ProcessSetup{.max_frames = max_frames.get(),
                               .sample_rate = static_cast<float>(sample_rate.get()),
                               .channels = channels});
    latency.set(inner.latency());
    tail.set(inner.tail());
}

AudioComponentPlugInInterface* create_instance(Inner plugin,
                                               const AudioComponentDescription& desc) {
    // The one raw `new`: the host owns the instance until it calls `Close`.
    auto* instance = new Instance(std::move(plugin), desc);
    return &instance->iface;
}

OSStatus au_open(void* self, AudioComponentInstance component) noexcept {
    Instance* inst = Instance::from(self);
    if (inst == nullptr)
        return kAudio_ParamError;
    inst->component = component;
    return noErr;
}

OSStatus au_close(void* self) noexcept {
    // Drops the plug-in, its buffers, the parameter handle and every registered
    // callback without calling any of them.
    delete Instance::from(self);
    return noErr;
}

OSStatus initialize(void* self) noexcept {
    Instance* inst = Instance::from(self);
    if (inst == nullptr)
        return kAudio_ParamError;
    if (inst->initialized.load(std::memory_order_acquire))
        return noErr;
    const std::uint32_t n = inst->output_channels.get();
    if ((!inst->is_instrument && n != inst->input_channels.get()) || n < inst->channel_min ||
        n > inst->channel_max)
        return kAudioUnitErr_FormatNotSupported;
    return contained([&] {
        inst->scratch.assign(n, std::vector<float>(inst->max_frames.get(), 0.0f));
        inst->prepare(n);
        inst->initialized.store(true, std::memory_order_release);
        return noErr;
    });
}

OSStatus uninitialize(void* self) noexcept {
    Instance* inst = Instance::from(self);
    if (inst == nullptr)
        return kAudio_ParamError;
    inst->initialized.store(false, std::memory_order_release);
    return noErr;
}

OSStatus reset(void* self, AudioUnitScope, AudioUnitElement) noexcept {
    Instance* inst = Instance::from(self);
    if (inst == nullptr)
        return kAudio_ParamError;
    if (!inst->initialized.load(std::memory_order_acquire))
        return noErr;
    inst->inner.reset();
    inst->latency.set(inst->inner.latency());
    inst->tail.set(inst->inner.tail());
    return noErr;
}

} // namespace velk::au
