#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abi.hpp"
#include "velk/clap_host/host.hpp"
#include "velk/core/result.hpp"

/// Hosting any CLAP effect from a plug-in file, on one thread that is the host's
/// main and audio thread alike. Every pointer and count a plug-in hands back is
/// checked before use; what is missing becomes a message, never a crash.
///
///   PluginFile::load(path)           loads the module and lists its plug-ins
///   PluginFile::open(path, id)       loads it and chooses plug-in `id` (empty: the
///                                    first audio effect); `plugins()` lists them all
///   Instance::create(file)           creates and initialises the chosen plug-in
///   settle_channels(n)               asks for n channels on the main input and output
///   layout()                         the channels of the main input and output and of
///                                    the first non-main input (the sidechain)
///   activate(rate, max_frames)       activates and starts processing; buffers for
///                                    every declared port are allocated here
///   process(in, out, frames, side)   one block: `in` and `out` hold `layout().main_in`
///                                    and `layout().main_out` channel pointers (`in`
///                                    null: silence; `out` null: discarded; `in` may
///                                    alias `out`), `side` `layout().sidechain`
///                                    pointers or null (silence).
///                                    Every other input port gets silence and every
///                                    other output port a scratch buffer, discarded.
///                                    Allocates nothing.
///   latency_change()                 the latency at activation and now, when the
///                                    plug-in announced a change and the value differs
namespace velk::host {

/// A plug-in as its factory describes it, texts copied.
struct PluginInfo {
    ::clap_version clap{}; ///< The CLAP version it is built for.
    std::string id;
    std::string name; ///< The id when the plug-in gives no name.
    std::string vendor;
    std::string url;
    std::string manual_url;
    std::string support_url;
    std::string version;
    std::string description;
    std::vector<std::string> features;

    bool effect() const noexcept;
};

/// A loaded CLAP module: `clap_entry` initialised and its plug-in factory read.
/// Deinitialises the module when it goes; the code stays mapped until the process
/// ends, since a module may leave behind threads, or memory only its globals hold.
class PluginFile {
public:
    /// Loads `path` and lists its plug-ins. Fails with one message naming the file
    /// for a missing or unloadable file, a missing `clap_entry`, an incompatible
    /// version, a failed `init`, a missing factory and a module with no plug-ins.
    static Result<std::unique_ptr<PluginFile>> load(const std::string& path);
    /// Uses an entry record linked into the program as if `path` had been loaded.
    static Result<std::unique_ptr<PluginFile>> adopt(const clap_plugin_entry& entry,
                                                     const std::string& path);
    /// Loads `path` and chooses `plugin_id`, or the first audio effect when empty.
    static Result<std::unique_ptr<PluginFile>> open(const std::string& path,
                                                    std::string_view plugin_id = {});
    ~PluginFile();
    PluginFile(const PluginFile&) = delete;
    PluginFile& operator=(const PluginFile&) = delete;

    /// Chooses the plug-in `Instance::create` makes: `plugin_id`, or the first audio
    /// effect when empty. Fails with a message listing what the module holds.
    Result<void> choose(std::string_view plugin_id);

    const std::string& path() const noexcept { return path_; }
    const clap_plugin_entry& entry() const noexcept { return *entry_; }
    const clap_plugin_factory& factory() const noexcept { return *factory_; }
    /// Every plug-in the factory lists with an id, in its order.
    const std::vector<PluginInfo>& plugins() const noexcept { return plugins_; }
    /// The chosen plug-in (the first listed before `choose`).
    const PluginInfo& chosen() const noexcept { return plugins_[chosen_]; }
    /// The chosen plug-in's descriptor; its strings are never null.
    const clap_plugin_descriptor& descriptor() const noexcept { return descriptor_; }
    const std::vector<std::string>& features() const noexcept { return chosen().features; }
    /// The chosen plug-in's name, for messages.
    const std::string& name() const noexcept { return chosen().name; }

private:
    PluginFile() = default;
    Result<void> start(const clap_plugin_entry& entry);

    std::string path_;
    void* handle_ = nullptr;
    const clap_plugin_entry* entry_ = nullptr;
    bool initialised_ = false;
    const clap_plugin_factory* factory_ = nullptr;
    std::vector<PluginInfo> plugins_;
    std::size_t chosen_ = 0;
    clap_plugin_descriptor descriptor_{};
};

/// One parameter as the plug-in lists it.
struct ParamEntry {
    clap_id id = 0;
    std::uint32_t flags = 0;
    std::string name;
    std::string module;
    double min = 0.0;
    double max = 1.0;
    double default_value = 0.0;

    bool read_only() const noexcept { return (flags & CLAP_PARAM_IS_READONLY) != 0; }
};

/// One audio port as the plug-in lists it.
struct PortEntry {
    clap_id id = 0;
    std::string name;
    std::uint32_t flags = 0;
    std::uint32_t channels = 0;
    std::string type; ///< Empty when the plug-in gives none.
    clap_id in_place_pair = CLAP_INVALID_ID;

    bool main() const noexcept { return (flags & CLAP_AUDIO_PORT_IS_MAIN) != 0; }
};

/// The channel counts the buffers given to `Instance::process` have.
struct Layout {
    std::uint32_t main_in = 0;   ///< 0: the plug-in has no input.
    std::uint32_t main_out = 0;  ///< 0: the plug-in has no output.
    std::uint32_t sidechain = 0; ///< 0: no input besides the main one.
    std::uint32_t inputs = 0;    ///< Declared input ports.
    std::uint32_t outputs = 0;   ///< Declared output ports.
};

/// The latency a plug-in reported at activation and the one it reports now.
struct LatencyChange {
    std::uint32_t before = 0;
    std::uint32_t after = 0;
};

/// One plug-in instance, initialised on creation; stopped, deactivated and
/// destroyed when it goes.
class Instance {
public:
    /// Creates and initialises the file's chosen plug-in; `file` outlives the
    /// instance. A file may make any number of instances.
    static Result<std::unique_ptr<Instance>> create(const PluginFile& file);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const clap_plugin* raw() const noexcept { return plugin_; }
    RecordingHost& host() noexcept { return host_; }
    const PluginFile& file() const noexcept { return file_; }

    /// The extension record for `id`, or null.
    const void* extension(const char* id) const;
    /// Which of the extensions the host knows the plug-in offers, by id.
    std::vector<std::string> extensions() const;

    /// Every parameter, in the plug-in's order; empty without the params extension.
    const std::vector<ParamEntry>& params() const noexcept { return params_; }
    /// The parameter named by `key`: its id in decimal, its name, or its name in any
    /// case. Fails with a message listing the parameters.
    Result<const ParamEntry*> find_param(std::string_view key) const;
    /// The value `text` sets `param` to: a decimal number, or the plug-in's own
    /// text-to-value conversion ("-24 dB"). Refuses read-only parameters, texts the
    /// plug-in refuses and values outside the parameter's range, compared as the
    /// float the range is printed as.
    Result<double> parse_value(const ParamEntry& param, std::string_view text) const;
    /// The plug-in's text for `value` of `param`, when it gives one.
    std::optional<std::string> text(const ParamEntry& param, double value) const;
    /// The current value of `param`, when the plug-in gives one.
    std::optional<double> value(const ParamEntry& param) const;
    /// The unit the plug-in appends to its texts ("dB"), read from the text of `value`.
    std::string unit(const ParamEntry& param, double value) const;

    /// The audio ports of one side, in the plug-in's order; empty without the
    /// audio-ports extension. A port whose description the plug-in refuses is
    /// listed with no channels.
    std::vector<PortEntry> ports(bool input) const;
    /// The channels of the main ports and the sidechain, as the ports are now. A
    /// plug-in without the audio-ports extension is taken to be stereo.
    Layout layout() const;
    /// Settles `channels` channels on the main input and output: nothing to do when
    /// the ports already have them, else through the configurable-audio-ports
    /// extension. Before activation only.
    Result<void> settle_channels(std::uint32_t channels);

    /// Sends parameter values before the first block: through the params flush when
    /// the plug-in has one (before activation), else with the first processed block.
    void set_values(const std::vector<std::pair<clap_id, double>>& values);

    /// Activates at `sample_rate` for blocks of at most `max_frames`, allocates the
    /// buffers of every declared port and starts processing; fails when the plug-in
    /// refuses the rate.
    Result<void> activate(double sample_rate, std::uint32_t max_frames);
    /// Stops processing and deactivates, when active.
    void deactivate();
    bool active() const noexcept { return active_; }
    /// The layout the buffers were allocated for at activation.
    const Layout& active_layout() const noexcept { return active_layout_; }
    /// The latency in samples; 0 without the latency extension.
    std::uint32_t latency() const;
    /// The tail in samples, when the plug-in has the tail extension; UINT32_MAX for
    /// an infinite one.
    std::optional<std::uint32_t> tail() const;

    /// Processes `frames` frames (at most the activation's `max_frames`); see the
    /// top of this file for the buffers. Then answers the plug-in's callback
    /// requests. Fails when the plug-in reports an error. Allocates nothing.
    Result<void> process(const float* const* in, float* const* out, std::uint32_t frames,
                         const float* const* sidechain = nullptr);
    /// As `process`, with this block's input events (null: the pending values once,
    /// then an empty list) and steady time (-1: the host's count).
    Result<void> process(const float* const* in, float* const* out, std::uint32_t frames,
                         const float* const* sidechain, const clap_input_events* events,
                         std::int64_t steady_time = -1);
    /// The latency at activation and now, when the plug-in announced a change or
    /// asked for a restart since activation and the value differs. While active.
    std::optional<LatencyChange> latency_change() const;
    /// Calls `on_main_thread` when the plug-in asked for a callback since the last.
    void answer_callbacks();

private:
    explicit Instance(const PluginFile& file) : file_(file) {}
    void read_params();
    /// The ports of both sides; one stereo main port each without the audio-ports
    /// extension.
    std::pair<std::vector<PortEntry>, std::vector<PortEntry>> port_lists() const;
    void allocate_ports(std::uint32_t max_frames);

    // The buffers of one side's ports, fixed at activation.
    struct Side {
        std::vector<clap_audio_buffer> records;
        std::vector<float> samples;       // silence or scratch for every port
        std::vector<float*> pointers;     // per port and channel, into `samples`
        std::vector<std::size_t> first;   // each port's first pointer
        std::optional<std::size_t> main;  // index of the main port
        std::optional<std::size_t> extra; // the first non-main port
    };

    const PluginFile& file_;
    RecordingHost host_;
    const clap_plugin* plugin_ = nullptr;
    const clap_plugin_params* params_ext_ = nullptr;
    std::vector<ParamEntry> params_;
    EventList pending_; // values for the first block
    EventList empty_;
    bool pending_sent_ = false;
    bool active_ = false;
    bool processing_ = false;
    int callbacks_seen_ = 0;
    int latency_notes_ = 0; // announcements and restarts at activation
    std::uint32_t latency_at_activation_ = 0;
    std::uint32_t max_frames_ = 0;
    std::int64_t steady_time_ = 0;
    Layout active_layout_{};
    bool in_place_ok_ = false;
    Side inputs_;
    Side outputs_;
    std::vector<float> copy_; // the main input when it aliases the output
    std::vector<float*> copy_pointers_;
};

} // namespace velk::host
