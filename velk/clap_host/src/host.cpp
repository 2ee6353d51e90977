/*
 * Builds the host records a plug-in calls back into, and the event lists and audio buffers a host
 * hands to `process`. Every callback finds its RecordingHost through `host_data` and only counts
 * what the plug-in asked for (callbacks, restarts, latency changes, rescans), so the owner reads
 * the counters after a call and may reset them with `forget`. EventList keeps each event in a
 * fixed-size slot and answers the plug-in's count and get calls through its `ctx` pointer.
 * AudioBuffer owns one sample vector per channel and hands out a pointer array, which
 * `process_block` passes as a single-port process call.
 */
#include "velk/clap_host/host.hpp"

#include <algorithm>
#include <cstring>

namespace velk::host {

RecordingHost::RecordingHost(Options options) : options_(options) {
    // Reserved so that the first 16 rescans kept by the rescan callback, which runs inside a
    // plug-in's own call, need no allocation.
    rescans_.reserve(16);
    params_ = clap_host_params{
        .rescan =
            [](const clap_host* host, clap_param_rescan_flags flags) {
                RecordingHost* h = self(host);
                if (h == nullptr)
                    return;
                // Rescans asking only for new values are counted apart from every other flag
                // combination; flags VALUES|INFO, for example, count as other.
                ++(flags == CLAP_PARAM_RESCAN_VALUES ? h->value_rescans_ : h->other_rescans_);
                if (h->options_.keep_rescans)
                    h->rescans_.push_back(flags);
            },
        .clear = [](const clap_host*, clap_id, clap_param_clear_flags) {},
        .request_flush = [](const clap_host*) {},
    };
    latency_ = clap_host_latency{
        .changed =
            [](const clap_host* host) {
                if (RecordingHost* h = self(host))
                    ++h->latency_changes_;
            },
    };
    // `host_data` holds `this`, so every callback reaches this object through `self`; the record
    // is only right while the object stays where it was built.
    host_ = clap_host{
        .clap_version = {options.major, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION},
        .host_data = this,
        .name = "velk",
        .vendor = "velk",
        .url = "",
        .version = "1",
        .get_extension = [](const clap_host* host, const char* id) -> const void* {
            RecordingHost* h = self(host);
            if (h == nullptr || id == nullptr)
                return nullptr;
            // Only the extensions switched on in the options are offered, so a plug-in can be run
            // against a host that lacks params or latency.
            if (h->options_.offer_params && std::strcmp(id, CLAP_EXT_PARAMS) == 0)
                return &h->params_;
            if (h->options_.offer_latency && std::strcmp(id, CLAP_EXT_LATENCY) == 0)
                return &h->latency_;
            return nullptr;
        },
        .request_restart =
            [](const clap_host* host) {
                if (RecordingHost* h = self(host))
                    ++h->restarts_;
            },
        .request_process = [](const clap_host*) {},
        .request_callback =
            [](const clap_host* host) {
                if (RecordingHost* h = self(host))
                    ++h->callbacks_;
            },
    };
}

// A null host gives null, and each callback then does nothing rather than dereference it.
RecordingHost* RecordingHost::self(const clap_host* host) noexcept {
    return host == nullptr ? nullptr : static_cast<RecordingHost*>(host->host_data);
}

// Resets every counter and the kept rescans, so later reads count only what happens after this
// call.
void RecordingHost::forget() noexcept {
    callbacks_ = 0;
    restarts_ = 0;
    latency_changes_ = 0;
    value_rescans_ = 0;
    other_rescans_ = 0;
    rescans_.clear();
}

// A value event at time 0 for parameter `id`, aimed at every note, port, channel and key through
// the -1 wildcards.
clap_event_param_value param_event(clap_id id, double value) {
    clap_event_param_value event{};
    event.header = {.size = sizeof(clap_event_param_value),
                    .time = 0,
                    .space_id = CLAP_CORE_EVENT_SPACE_ID,
                    .type = CLAP_EVENT_PARAM_VALUE,
                    .flags = 0};
    event.param_id = id;
    event.cookie = nullptr;
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    return event;
}

EventList& EventList::param(clap_id id, double value) {
    const clap_event_param_value event = param_event(id, value);
    return raw_event(&event, sizeof event);
}

// At most MAX_EVENT bytes are copied, so a larger event is cut to that size; the slot is dropped
// when a fixed list is full.
EventList& EventList::raw_event(const void* event, std::size_t size) {
    Slot slot;
    std::memcpy(slot.bytes.data(), event, std::min(size, MAX_EVENT));
    add(slot);
    return *this;
}

// A null slot is still counted by `count_of`, but `event_at` returns null at its index.
EventList& EventList::null_event() {
    Slot slot;
    slot.null = true;
    add(slot);
    return *this;
}

// A fixed list never grows past the capacity it was given, so `push_back` cannot reallocate; a
// full fixed list refuses the slot.
bool EventList::add(const Slot& slot) {
    if (fixed_ && slots_.size() == slots_.capacity())
        return false;
    slots_.push_back(slot);
    return true;
}

// `ctx` is taken to be the EventList whose raw record the plug-in was handed.
std::uint32_t EventList::count_of(const clap_input_events* list) noexcept {
    if (list == nullptr)
        return 0;
    return static_cast<std::uint32_t>(static_cast<const EventList*>(list->ctx)->slots_.size());
}

const clap_event_header* EventList::event_at(const clap_input_events* list,
                                             std::uint32_t index) noexcept {
    if (list == nullptr)
        return nullptr;
    const auto* self = static_cast<const EventList*>(list->ctx);
    if (index >= self->slots_.size() || self->slots_[index].null)
        return nullptr;
    return reinterpret_cast<const clap_event_header*>(self->slots_[index].bytes.data());
}

// Each channel is its own vector of `frames` samples, and `pointers_` holds their data pointers in
// channel order.
AudioBuffer::AudioBuffer(std::uint32_t channels, std::uint32_t frames, float value)
    : frames_(frames), samples_(channels, std::vector<float>(frames, value)) {
    for (std::vector<float>& channel : samples_)
        pointers_.push_back(channel.data());
}

// `channel_count` can differ from the channels held; `raw(1)` on a stereo buffer, for example,
// shows the plug-in only its first channel.
clap_audio_buffer AudioBuffer::raw(std::optional<std::uint32_t> channel_count) noexcept {
    return clap_audio_buffer{.data32 = pointers_.data(),
                             .data64 = nullptr,
                             .channel_count = channel_count.value_or(channels()),
                             .latency = 0,
                             .constant_mask = 0};
}

void AudioBuffer::fill(float value) {
    for (std::vector<float>& channel : samples_)
        std::fill(channel.begin(), channel.end(), value);
}

// One input port (none when `in` is null), one output port, `frames_count` taken from `out`, and
// no output event list.
clap_process_status process_block(const clap_plugin& plugin, AudioBuffer* in, AudioBuffer& out,
                                  const Block& block) {
    clap_audio_buffer inputs{};
    if (in != nullptr)
        inputs = in->raw();
    clap_audio_buffer outputs = out.raw();
    const clap_process process{
        .steady_time = block.steady_time,
        .frames_count = out.frames(),
        .transport = block.transport,
        .audio_inputs = in != nullptr ? &inputs : nullptr,
        .audio_outputs = &outputs,
        .audio_inputs_count = in != nullptr ? 1u : 0u,
        .audio_outputs_count = 1,
        .in_events = block.events != nullptr ? block.events->raw() : nullptr,
        .out_events = nullptr,
    };
    return plugin.process(&plugin, &process);
}

} // namespace velk::host
