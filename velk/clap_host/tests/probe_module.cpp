// A CLAP module whose plug-ins check what a host hands them:
//   velk.probe.synth      an instrument, listed first, that a host choosing an
//                         effect passes over;
//   velk.probe.sidechain  main stereo input at port index 1 behind a mono
//                         sidechain, main stereo output and a mono extra output;
//                         it refuses a block unless every port has its buffers,
//                         writes its output before reading its input (so an input
//                         sharing the output's memory shows), and then scribbles
//                         on its inputs;
//   velk.probe.steady     one stereo port each way, paired for processing in place,
//                         latency 16 that it announces as changed after every block
//                         without changing it;
//   velk.probe.shifting   as steady, but its latency becomes 32 after the first block.

#include <cstring>
#include <iterator>

#include "abi.hpp"

namespace {

// The order must match DESCRIPTORS, because create turns a descriptor's index into its Kind.
enum class Kind { Synth, Sidechain, Steady, Shifting };

// The feature lists end in a null pointer, as the CLAP descriptor's features array requires.
const char* const INSTRUMENT[] = {"instrument", nullptr};
const char* const EFFECT[] = {"audio-effect", nullptr};

// Every plug-in gets the same vendor and version "1", and empty link and description texts.
constexpr clap_plugin_descriptor describe(const char* id, const char* name,
                                          const char* const* features) {
    return clap_plugin_descriptor{
        .clap_version = CLAP_VERSION,
        .id = id,
        .name = name,
        .vendor = "velk",
        .url = "",
        .manual_url = "",
        .support_url = "",
        .version = "1",
        .description = "",
        .features = features,
    };
}

// The synth comes first, so a host that picks the first effect has to skip an instrument.
const clap_plugin_descriptor DESCRIPTORS[] = {
    describe("velk.probe.synth", "Probe Synth", INSTRUMENT),
    describe("velk.probe.sidechain", "Probe Sidechain", EFFECT),
    describe("velk.probe.steady", "Probe Steady", EFFECT),
    describe("velk.probe.shifting", "Probe Shifting", EFFECT),
};

// Each instance's state. create points plugin.plugin_data back at its Probe, and latency starts at
// 16 for every kind.
struct Probe {
    clap_plugin plugin{};
    Kind kind = Kind::Synth;
    const clap_host* host = nullptr;
    std::uint32_t latency = 16;
    int blocks = 0;
};

// Recovers the instance's Probe from the plugin_data that create set.
Probe& probe(const clap_plugin* plugin) {
    return *static_cast<Probe*>(plugin->plugin_data);
}

// Ports as {channels, main} per index, for one side.
struct Port {
    std::uint32_t channels;
    bool main;
};
// Sidechain inputs are a mono extra port at index 0 and the stereo main at index 1; the outputs
// are the stereo main at 0 and a mono extra at 1.
constexpr Port SIDECHAIN_INPUTS[] = {{1, false}, {2, true}};
constexpr Port SIDECHAIN_OUTPUTS[] = {{2, true}, {1, false}};
constexpr Port STEREO[] = {{2, true}};

// The side is ignored: the sidechain probe has two ports each way, and every other kind has one.
std::uint32_t port_count(const clap_plugin* plugin, bool /*input*/) {
    if (probe(plugin).kind != Kind::Sidechain)
        return 1;
    return 2;
}

// The index is not checked here; callers keep it below port_count.
const Port& port_at(const clap_plugin* plugin, std::uint32_t index, bool input) {
    if (probe(plugin).kind != Kind::Sidechain)
        return STEREO[0];
    return input ? SIDECHAIN_INPUTS[index] : SIDECHAIN_OUTPUTS[index];
}

const clap_plugin_audio_ports AUDIO_PORTS{
    .count = [](const clap_plugin* plugin, bool input) { return port_count(plugin, input); },
    .get =
        [](const clap_plugin* plugin, std::uint32_t index, bool input, clap_audio_port_info* info) {
            if (index >= port_count(plugin, input))
                return false;
            const Port& port = port_at(plugin, index, input);
            // Zeroing first leaves every field that is not set below, and the rest of the name,
            // empty.
            std::memset(info, 0, sizeof *info);
            info->id = index;
            std::strcpy(info->name, port.main ? "Main" : "Extra");
            info->flags = port.main ? CLAP_AUDIO_PORT_IS_MAIN : 0;
            info->channel_count = port.channels;
            info->port_type = port.channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
            // The sidechain ports have no in-place partner. The single stereo port of the other
            // kinds pairs with id 0, its counterpart on the other side.
            info->in_place_pair = probe(plugin).kind == Kind::Sidechain ? CLAP_INVALID_ID : 0;
            return true;
        },
};

// The latency is read live, so the shifting probe reports 32 once process has changed it.
const clap_plugin_latency LATENCY{
    .get = [](const clap_plugin* plugin) { return probe(plugin).latency; },
};

// A side is complete only when the buffer array exists, and each port has a data32 array with the
// declared channel count and no null channel pointer. For example, a sidechain port with
// channel_count 2 fails against its declared 1.
bool complete(const clap_audio_buffer* buffers, std::uint32_t count, const Port* ports) {
    if (buffers == nullptr)
        return false;
    for (std::uint32_t p = 0; p < count; ++p) {
        if (buffers[p].data32 == nullptr || buffers[p].channel_count != ports[p].channels)
            return false;
        for (std::uint32_t c = 0; c < ports[p].channels; ++c)
            if (buffers[p].data32[c] == nullptr)
                return false;
    }
    return true;
}

clap_process_status process_sidechain(const clap_process* p) {
    // Anything other than two complete ports on each side is refused with CLAP_PROCESS_ERROR.
    if (p->audio_inputs_count != 2 || p->audio_outputs_count != 2 ||
        !complete(p->audio_inputs, 2, SIDECHAIN_INPUTS) ||
        !complete(p->audio_outputs, 2, SIDECHAIN_OUTPUTS))
        return CLAP_PROCESS_ERROR;
    float* const* side = p->audio_inputs[0].data32;
    float* const* in = p->audio_inputs[1].data32;
    float* const* out = p->audio_outputs[0].data32;
    // Writing 1000 before reading means that an input sharing the output's memory would be read as
    // 1000, and the sums the host expects would fail.
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < p->frames_count; ++i)
            out[c][i] = 1000.0f;
    // Each output sample is its input plus the mono sidechain; for example, in 3.0 and side 0.5
    // give 3.5.
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < p->frames_count; ++i)
            out[c][i] = in[c][i] + side[0][i];
    // After the output is done, the sidechain and input channel 0 are overwritten with 77 and the
    // extra output with 5. A host that hands the same buffers back uncleared passes 77 into the
    // next block.
    for (std::uint32_t i = 0; i < p->frames_count; ++i) {
        side[0][i] = 77.0f;
        in[0][i] = 77.0f;
        p->audio_outputs[1].data32[0][i] = 5.0f;
    }
    return CLAP_PROCESS_CONTINUE;
}

clap_process_status process(const clap_plugin* plugin, const clap_process* p) noexcept {
    Probe& self = probe(plugin);
    if (self.kind == Kind::Sidechain)
        return process_sidechain(p);
    // Steady and shifting need exactly one complete stereo port on each side.
    if (p->audio_inputs_count != 1 || p->audio_outputs_count != 1 ||
        !complete(p->audio_inputs, 1, STEREO) || !complete(p->audio_outputs, 1, STEREO))
        return CLAP_PROCESS_ERROR;
    // memmove rather than memcpy, because the in-place pair lets input and output be the same
    // memory.
    for (std::uint32_t c = 0; c < 2; ++c)
        std::memmove(p->audio_outputs[0].data32[c], p->audio_inputs[0].data32[c],
                     p->frames_count * sizeof(float));
    // The shifting probe sets 32 on every block; only the first block changes the value.
    if (self.kind == Kind::Shifting)
        self.latency = 32;
    // A callback is requested after every block, and on_main_thread answers it with a latency
    // announcement.
    self.host->request_callback(self.host);
    return CLAP_PROCESS_CONTINUE;
}

// Announces a latency change through the host's latency extension if the host offers one, whether
// or not the value moved.
void on_main_thread(const clap_plugin* plugin) noexcept {
    const Probe& self = probe(plugin);
    const auto* latency = static_cast<const clap_host_latency*>(
        self.host->get_extension(self.host, CLAP_EXT_LATENCY));
    if (latency != nullptr)
        latency->changed(self.host);
}

// Searches the descriptors for the id in order. A null or unknown id matches none and returns
// nullptr.
const clap_plugin* create(const clap_plugin_factory*, const clap_host* host,
                          const char* id) noexcept {
    for (std::size_t k = 0; k < std::size(DESCRIPTORS); ++k) {
        if (id == nullptr || std::strcmp(id, DESCRIPTORS[k].id) != 0)
            continue;
        // The plug-in owns its Probe, and destroy deletes it.
        auto* p = new Probe;
        p->kind = static_cast<Kind>(k);
        p->host = host;
        p->plugin = clap_plugin{
            .desc = &DESCRIPTORS[k],
            .plugin_data = p,
            .init = [](const clap_plugin*) { return true; },
            .destroy = [](const clap_plugin* plugin) { delete &probe(plugin); },
            .activate = [](const clap_plugin*, double, std::uint32_t,
                           std::uint32_t) { return true; },
            .deactivate = [](const clap_plugin*) {},
            .start_processing = [](const clap_plugin*) { return true; },
            .stop_processing = [](const clap_plugin*) {},
            .reset = [](const clap_plugin*) {},
            .process = process,
            .get_extension = [](const clap_plugin* plugin, const char* ext) -> const void* {
                if (std::strcmp(ext, CLAP_EXT_AUDIO_PORTS) == 0)
                    return &AUDIO_PORTS;
                // The sidechain probe does not offer the latency extension.
                if (std::strcmp(ext, CLAP_EXT_LATENCY) == 0 &&
                    probe(plugin).kind != Kind::Sidechain)
                    return &LATENCY;
                return nullptr;
            },
            .on_main_thread = on_main_thread,
        };
        return &p->plugin;
    }
    return nullptr;
}

const clap_plugin_factory FACTORY{
    .get_plugin_count =
        [](const clap_plugin_factory*) {
            return static_cast<std::uint32_t>(std::size(DESCRIPTORS));
        },
    .get_plugin_descriptor = [](const clap_plugin_factory*,
                                std::uint32_t index) -> const clap_plugin_descriptor* {
        // An index past the four descriptors gives nullptr.
        return index < std::size(DESCRIPTORS) ? &DESCRIPTORS[index] : nullptr;
    },
    .create_plugin = create,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry = {
    .clap_version = CLAP_VERSION,
    .init = [](const char*) { return true; },
    .deinit = [] {},
    .get_factory = [](const char* id) -> const void* {
        // Only the plug-in factory id gets the factory; any other or null id gets nullptr.
        return id != nullptr && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &FACTORY : nullptr;
    },
};
