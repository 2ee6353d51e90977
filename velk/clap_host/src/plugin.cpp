/*
 * Loads a CLAP module with dlopen, copies its factory's descriptors into PluginInfo records and
 * keeps one chosen descriptor; Instance then creates that plug-in through a RecordingHost and
 * drives it. The expected order is create, then optionally settle_channels and set_values, then
 * activate, process for each block, and deactivate before destruction. activate fixes per-port
 * buffers in two Side records, and each process call points the main, sidechain and output records
 * at the caller's arrays while every other port keeps silence or scratch. The host's counters are
 * compared with copies taken earlier (`callbacks_seen_`, `latency_notes_`) to decide when to call
 * `on_main_thread` and when to report a latency change.
 */
#include "velk/clap_host/plugin.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

#include "velk/core/text.hpp"

namespace velk::host {

namespace {

// Bounds on what a plug-in can make the host walk through.
constexpr std::uint32_t MAX_PLUGINS = 1024;
// Caps the walk through a descriptor's null-terminated features array, in case the terminator
// never comes.
constexpr std::size_t MAX_FEATURES = 256;
constexpr std::uint32_t MAX_PARAMS = 65536;
// Together with the channel cap below, one side holds at most 64 × 64 = 4096 channel pointers,
// each with `max_frames` samples.
constexpr std::uint32_t MAX_PORTS = 64;
constexpr std::uint32_t MAX_PORT_CHANNELS = 64;
// The default bound for `text_of`, so reading a descriptor string never runs past 4096 bytes.
constexpr std::size_t MAX_TEXT = 4096;

// The extensions a host may ask about.
constexpr std::string_view KNOWN_EXTENSIONS[] = {
    "clap.params",
    "clap.state",
    "clap.latency",
    "clap.tail",
    "clap.audio-ports",
    "clap.audio-ports-config",
    "clap.configurable-audio-ports/1",
    "clap.configurable-audio-ports.draft1",
    "clap.note-ports",
    "clap.gui",
    "clap.render",
    "clap.timer-support",
    "clap.posix-fd-support",
    "clap.thread-pool",
    "clap.voice-info",
    "clap.preset-load",
    "clap.state-context",
    "clap.param-indication",
    "clap.remote-controls",
    "clap.note-name",
    "clap.track-info",
    "clap.context-menu",
    "clap.surround",
    "clap.ambisonic",
};

// Accepts and drops every event the plug-in pushes; `try_push` reports success, so the plug-in
// sees no failure. Used as the output list of `flush` and `process`.
const clap_output_events IGNORED_OUTPUT{
    .ctx = nullptr,
    .try_push = [](const clap_output_events*, const clap_event_header*) { return true; },
};

// A plug-in's text, which may be null or lack its terminator within `size` bytes.
std::string text_of(const char* text, std::size_t size = MAX_TEXT) {
    // strnlen stops at `size`, so a buffer lacking its terminator is cut there; a null pointer
    // becomes an empty string.
    return text == nullptr ? std::string() : std::string(text, ::strnlen(text, size));
}

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

std::string number(double value) {
    // Printed through float, so the numbers in messages are the ones `parse_value` compares
    // against.
    return format_float(static_cast<float>(value));
}

// Strips only ASCII space, tab, CR and LF from both ends.
std::string_view trim(std::string_view text) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Every string is copied, so the PluginInfo stays valid whatever the module does with its
// descriptor later.
PluginInfo info_of(const clap_plugin_descriptor& d) {
    PluginInfo info{
        .clap = d.clap_version,
        .id = text_of(d.id),
        .name = text_of(d.name),
        .vendor = text_of(d.vendor),
        .url = text_of(d.url),
        .manual_url = text_of(d.manual_url),
        .support_url = text_of(d.support_url),
        .version = text_of(d.version),
        .description = text_of(d.description),
        .features = {},
    };
    // A plug-in with no name is shown by its id.
    if (info.name.empty())
        info.name = info.id;
    if (d.features != nullptr)
        for (std::size_t f = 0; f < MAX_FEATURES && d.features[f] != nullptr; ++f)
            info.features.push_back(text_of(d.features[f]));
    return info;
}

// The plug-ins of a module, each by name or id and its features.
std::string listing(const std::vector<PluginInfo>& plugins, bool by_id) {
    std::string out;
    for (const PluginInfo& p : plugins) {
        std::string kinds;
        for (const std::string& feature : p.features)
            kinds += (kinds.empty() ? "" : ", ") + feature;
        // Gives, for example, "Comp (audio-effect, stereo); Meter (no features)".
        out += (out.empty() ? "" : "; ") + (by_id ? p.id : p.name) + " (" +
               (kinds.empty() ? "no features" : kinds) + ")";
    }
    return out;
}

} // namespace

// Only an exact match with the audio-effect feature string counts.
bool PluginInfo::effect() const noexcept {
    return std::find(features.begin(), features.end(), CLAP_PLUGIN_FEATURE_AUDIO_EFFECT) !=
           features.end();
}

Result<std::unique_ptr<PluginFile>> PluginFile::load(const std::string& path) {
    const std::string q = quoted(path);
    // Checked before dlopen, so a missing file and a folder each get their own message rather than
    // a loader error.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail("cannot read " + q + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return fail(q + " is a folder, not a CLAP plug-in file");

    std::unique_ptr<PluginFile> file(new PluginFile());
    file->path_ = path;
    // A name without a slash would be searched for on the library path. The module
    // is never unmapped (see the header).
    const std::string load = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves every symbol now, so an unresolvable one fails here rather than on first
    // use; RTLD_LOCAL keeps the module's symbols out of the global namespace; RTLD_NODELETE keeps
    // the module mapped after dlclose.
    file->handle_ = ::dlopen(load.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (file->handle_ == nullptr) {
        // The loader's message starts with the path, which the message names already.
        std::string reason = text_of(::dlerror());
        // A starts-with test: "./gain.clap: invalid ELF header" for the loaded name "./gain.clap"
        // becomes "invalid ELF header".
        if (reason.rfind(load + ": ", 0) == 0)
            reason.erase(0, load.size() + 2);
        return fail(q + " is not a CLAP plug-in: " + reason);
    }
    // `clap_entry` is a data symbol; its address is the entry record itself.
    const auto* entry = static_cast<const clap_plugin_entry*>(::dlsym(file->handle_, "clap_entry"));
    if (entry == nullptr)
        return fail(q + " is not a CLAP plug-in: it has no clap_entry");
    // On failure `file` is destroyed here, which deinitialises the module only when init had
    // succeeded.
    if (Result<void> started = file->start(*entry); !started)
        return fail(started.error());
    return file;
}

Result<std::unique_ptr<PluginFile>> PluginFile::adopt(const clap_plugin_entry& entry,
                                                      const std::string& path) {
    // `handle_` stays null, so the destructor never calls dlclose; `path` only names the module in
    // messages and is passed to `init`.
    std::unique_ptr<PluginFile> file(new PluginFile());
    file->path_ = path;
    if (Result<void> started = file->start(entry); !started)
        return fail(started.error());
    return file;
}

Result<std::unique_ptr<PluginFile>> PluginFile::open(const std::string& path,
                                                     std::string_view plugin_id) {
    // `load` has already chosen the first listed plug-in; `choose` replaces that choice.
    Result<std::unique_ptr<PluginFile>> file = load(path);
    if (!file)
        return file;
    if (Result<void> chosen = (*file)->choose(plugin_id); !chosen)
        return fail(chosen.error());
    return file;
}

Result<void> PluginFile::start(const clap_plugin_entry& entry) {
    const std::string q = quoted(path_);
    // Stored first, though the destructor uses it only once `initialised_` is set.
    entry_ = &entry;
    if (entry.clap_version.major < 1)
        return fail(q + " is built for CLAP " + std::to_string(entry.clap_version.major) + "." +
                    std::to_string(entry.clap_version.minor) + ", before 1.0");
    // All three are checked before `init`, so the destructor can count on `deinit` after a
    // successful `init`.
    if (entry.init == nullptr || entry.get_factory == nullptr || entry.deinit == nullptr)
        return fail(q + " has an incomplete clap_entry");
    if (!entry.init(path_.c_str()))
        return fail(q + " failed to initialise (clap_entry.init returned false)");
    // Set as soon as `init` succeeds, so every later failure still reaches `deinit` through the
    // destructor.
    initialised_ = true;
    factory_ = static_cast<const clap_plugin_factory*>(entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory_ == nullptr)
        return fail(q + " offers no plug-in factory");
    const clap_plugin_factory& factory = *factory_;
    if (factory.get_plugin_count == nullptr || factory.get_plugin_descriptor == nullptr ||
        factory.create_plugin == nullptr)
        return fail(q + " has an incomplete plug-in factory");

    // A plug-in count above 1024 is cut to 1024.
    const std::uint32_t count = std::min(factory.get_plugin_count(&factory), MAX_PLUGINS);
    for (std::uint32_t i = 0; i < count; ++i) {
        const clap_plugin_descriptor* d = factory.get_plugin_descriptor(&factory, i);
        // Null descriptors, descriptors without an id and pre-1.0 ones are skipped, so an index
        // into `plugins_` may differ from the factory's index; creation therefore goes by id.
        if (d == nullptr || d->id == nullptr || d->clap_version.major < 1)
            continue;
        plugins_.push_back(info_of(*d));
    }
    if (plugins_.empty())
        return fail(q + " holds no plug-ins");
    // Cannot fail, because the first id matches itself; it sets `chosen_` to 0 and fills
    // `descriptor_`.
    return choose(plugins_.front().id);
}

Result<void> PluginFile::choose(std::string_view plugin_id) {
    const std::string q = quoted(path_);
    std::optional<std::size_t> found;
    // The first match wins: with an empty id, the first plug-in flagged as an audio effect.
    for (std::size_t i = 0; i < plugins_.size() && !found; ++i)
        if (plugin_id.empty() ? plugins_[i].effect() : plugins_[i].id == plugin_id)
            found = i;
    if (!found) {
        if (plugin_id.empty())
            return fail(q + " holds no audio effect, only: " + listing(plugins_, false));
        return fail(q + " holds no plug-in " + quoted(plugin_id) + "; it has " +
                    listing(plugins_, true));
    }
    chosen_ = *found;
    const PluginInfo& p = plugins_[chosen_];
    // The descriptor points into the strings of `plugins_[chosen_]`; it stays valid because
    // `plugins_` is filled only in `start`. Features are not passed on.
    descriptor_ = clap_plugin_descriptor{
        .clap_version = p.clap,
        .id = p.id.c_str(),
        .name = p.name.c_str(),
        .vendor = p.vendor.c_str(),
        .url = p.url.c_str(),
        .manual_url = p.manual_url.c_str(),
        .support_url = p.support_url.c_str(),
        .version = p.version.c_str(),
        .description = p.description.c_str(),
        .features = nullptr,
    };
    return {};
}

// `deinit` runs before dlclose; with RTLD_NODELETE the code stays mapped afterwards.
PluginFile::~PluginFile() {
    if (initialised_)
        entry_->deinit();
    if (handle_ != nullptr)
        ::dlclose(handle_);
}

Result<std::unique_ptr<Instance>> Instance::create(const PluginFile& file) {
    // The instance is made first so that its host record, whose `host_data` points at the
    // instance's RecordingHost, sits at a fixed heap address before the plug-in is created with
    // it.
    std::unique_ptr<Instance> instance(new Instance(file));
    const clap_plugin_factory& factory = file.factory();
    const clap_plugin* plugin =
        factory.create_plugin(&factory, instance->host_.raw(), file.descriptor().id);
    const std::string q = quoted(file.name());
    if (plugin == nullptr)
        return fail(q + " could not be created (" + quoted(file.path()) + ")");
    // Checked before `plugin_` is stored, so the destructor never calls a null `destroy`; a
    // plug-in without one is left undestroyed.
    if (plugin->destroy == nullptr)
        return fail(q + " has no destroy function");
    // From here on, any failure destroys the plug-in through the instance's destructor;
    // `deactivate` does nothing there, since the plug-in was never activated.
    instance->plugin_ = plugin;
    if (plugin->init == nullptr || plugin->activate == nullptr || plugin->deactivate == nullptr ||
        plugin->start_processing == nullptr || plugin->stop_processing == nullptr ||
        plugin->process == nullptr)
        return fail(q + " lacks one of the plug-in functions a host calls");
    if (!plugin->init(plugin))
        return fail(q + " failed to initialise (init returned false)");
    // Requests the plug-in made during `init` are answered before its parameters are read.
    instance->answer_callbacks();
    instance->read_params();
    return instance;
}

Instance::~Instance() {
    deactivate();
    if (plugin_ != nullptr)
        plugin_->destroy(plugin_);
}

const void* Instance::extension(const char* id) const {
    if (plugin_ == nullptr || plugin_->get_extension == nullptr || id == nullptr)
        return nullptr;
    return plugin_->get_extension(plugin_, id);
}

// Only the ids in KNOWN_EXTENSIONS are asked about; each is copied into a string for a terminated
// `c_str`.
std::vector<std::string> Instance::extensions() const {
    std::vector<std::string> out;
    for (std::string_view id : KNOWN_EXTENSIONS) {
        const std::string name(id);
        if (extension(name.c_str()) != nullptr)
            out.push_back(name);
    }
    return out;
}

void Instance::read_params() {
    // Kept even when `count` or `get_info` is missing, so texts and values can still be asked for.
    params_ext_ = static_cast<const clap_plugin_params*>(extension(CLAP_EXT_PARAMS));
    if (params_ext_ == nullptr || params_ext_->count == nullptr || params_ext_->get_info == nullptr)
        return;
    const std::uint32_t count = std::min(params_ext_->count(plugin_), MAX_PARAMS);
    for (std::uint32_t i = 0; i < count; ++i) {
        clap_param_info info{};
        // A refused entry is skipped, so an index into `params_` may differ from the plug-in's own
        // index.
        if (!params_ext_->get_info(plugin_, i, &info))
            continue;
        params_.push_back(ParamEntry{
            .id = info.id,
            .flags = info.flags,
            .name = text_of(info.name, sizeof info.name),
            .module = text_of(info.module, sizeof info.module),
            .min = info.min_value,
            .max = info.max_value,
            .default_value = info.default_value,
        });
    }
}

// Tried in order: id when the key is all digits, exact name, then name ignoring ASCII case. Key
// "12" finds the parameter with id 12 before one named "12".
Result<const ParamEntry*> Instance::find_param(std::string_view key) const {
    if (!key.empty() &&
        std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        for (const ParamEntry& param : params_)
            if (std::to_string(param.id) == key)
                return &param;
    }
    for (const ParamEntry& param : params_)
        if (param.name == key)
            return &param;
    for (const ParamEntry& param : params_)
        if (equal_ignoring_ascii_case(param.name, key))
            return &param;
    const std::string q = quoted(file_.name());
    if (params_.empty())
        return fail("unknown parameter " + quoted(key) + "; " + q + " has no parameters");
    std::string list;
    for (const ParamEntry& param : params_)
        list += (list.empty() ? "" : ", ") + param.name + " (" + std::to_string(param.id) + ")";
    return fail("unknown parameter " + quoted(key) + "; " + q + " has " + list);
}

Result<double> Instance::parse_value(const ParamEntry& param, std::string_view text) const {
    const std::string name = quoted(param.name);
    // A read-only parameter is refused before its text is looked at.
    if (param.read_only())
        return fail("parameter " + name + " is read-only; it cannot be set");
    const std::string_view trimmed = trim(text);
    std::optional<double> value = to_double(trimmed);
    if (!value) {
        if (params_ext_ == nullptr || params_ext_->text_to_value == nullptr)
            return fail(quoted(file_.name()) + " reads no texts for " + name +
                        "; give a number, not " + quoted(text));
        // Copied, so the plug-in gets a terminated string without the surrounding spaces.
        const std::string owned(trimmed);
        double converted = 0.0;
        if (!params_ext_->text_to_value(plugin_, param.id, owned.c_str(), &converted))
            return fail(quoted(file_.name()) + " refuses " + quoted(text) + " for " + name);
        value = converted;
    }
    // The range is printed as floats; a value that prints as its end is accepted and
    // sent as that end.
    const auto as_float = [](double v) {
        return static_cast<float>(v);
    };
    // NaN and infinities are refused. Range 0 to 0.1: the double 0.1000000001 becomes the same
    // float as 0.1, so it is accepted and then clamped to 0.1.
    if (!std::isfinite(*value) || as_float(*value) < as_float(param.min) ||
        as_float(*value) > as_float(param.max))
        return fail("value " + quoted(text) + " for " + name + " is outside its range " +
                    number(param.min) + " to " + number(param.max));
    // Min and max are ordered first, since std::clamp needs its low bound no higher than its high
    // one, even for a range given backwards.
    return std::clamp(*value, std::min(param.min, param.max), std::max(param.min, param.max));
}

std::optional<std::string> Instance::text(const ParamEntry& param, double value) const {
    if (params_ext_ == nullptr || params_ext_->value_to_text == nullptr)
        return std::nullopt;
    // `text_of` is bounded by the buffer's size, so a plug-in that fills it without a terminator
    // still gives a string.
    char display[CLAP_NAME_SIZE] = {};
    if (!params_ext_->value_to_text(plugin_, param.id, value, display, sizeof display))
        return std::nullopt;
    return text_of(display, sizeof display);
}

std::optional<double> Instance::value(const ParamEntry& param) const {
    if (params_ext_ == nullptr || params_ext_->get_value == nullptr)
        return std::nullopt;
    double value = 0.0;
    if (!params_ext_->get_value(plugin_, param.id, &value))
        return std::nullopt;
    return value;
}

// "-24 dB" gives "dB": the text before the first space must read as a number. "Off" and "12dB"
// give an empty unit.
std::string Instance::unit(const ParamEntry& param, double value) const {
    const std::optional<std::string> shown = text(param, value);
    if (!shown)
        return {};
    const std::size_t space = shown->find(' ');
    if (space == std::string::npos || !to_double(shown->substr(0, space)))
        return {};
    return std::string(trim(shown->substr(space + 1)));
}

std::vector<PortEntry> Instance::ports(bool input) const {
    std::vector<PortEntry> out;
    const auto* ext = static_cast<const clap_plugin_audio_ports*>(extension(CLAP_EXT_AUDIO_PORTS));
    if (ext == nullptr || ext->count == nullptr || ext->get == nullptr)
        return out;
    const std::uint32_t count = std::min(ext->count(plugin_, input), MAX_PORTS);
    for (std::uint32_t i = 0; i < count; ++i) {
        clap_audio_port_info info{};
        // Preset in case the plug-in leaves it unset.
        info.in_place_pair = CLAP_INVALID_ID;
        // Kept in its place, so that buffers stay at their ports' indices.
        if (!ext->get(plugin_, i, input, &info))
            info = clap_audio_port_info{.id = CLAP_INVALID_ID,
                                        .name = {},
                                        .flags = 0,
                                        .channel_count = 0,
                                        .port_type = nullptr,
                                        .in_place_pair = CLAP_INVALID_ID};
        // Channels are capped at 64; a null port type gives an empty type.
        out.push_back(PortEntry{
            .id = info.id,
            .name = text_of(info.name, sizeof info.name),
            .flags = info.flags,
            .channels = std::min(info.channel_count, MAX_PORT_CHANNELS),
            .type = text_of(info.port_type, 64),
            .in_place_pair = info.in_place_pair,
        });
    }
    return out;
}

namespace {

// The main port of a side: the one flagged main, else the first.
std::optional<std::size_t> main_port(const std::vector<PortEntry>& ports) {
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i].main())
            return i;
    if (ports.empty())
        return std::nullopt;
    return 0;
}

// The first port other than the main one. Ports [aux, main-flagged] give main 1 and extra 0.
std::optional<std::size_t> extra_port(const std::vector<PortEntry>& ports) {
    const std::optional<std::size_t> main = main_port(ports);
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (i != main)
            return i;
    return std::nullopt;
}

Layout layout_of(const std::vector<PortEntry>& in, const std::vector<PortEntry>& out) {
    const auto channels = [](const std::vector<PortEntry>& side, std::optional<std::size_t> i) {
        return i ? side[*i].channels : 0u;
    };
    return Layout{
        .main_in = channels(in, main_port(in)),
        .main_out = channels(out, main_port(out)),
        .sidechain = channels(in, extra_port(in)),
        .inputs = static_cast<std::uint32_t>(in.size()),
        .outputs = static_cast<std::uint32_t>(out.size()),
    };
}

} // namespace

std::pair<std::vector<PortEntry>, std::vector<PortEntry>> Instance::port_lists() const {
    if (extension(CLAP_EXT_AUDIO_PORTS) != nullptr)
        return {ports(true), ports(false)};
    // Ids 0 on both sides with no in-place pair, so `in_place_ok_` is false for such a plug-in.
    const std::vector<PortEntry> stereo{PortEntry{.id = 0,
                                                  .name = {},
                                                  .flags = CLAP_AUDIO_PORT_IS_MAIN,
                                                  .channels = 2,
                                                  .type = CLAP_PORT_STEREO,
                                                  .in_place_pair = CLAP_INVALID_ID}};
    return {stereo, stereo};
}

Layout Instance::layout() const {
    const auto [in, out] = port_lists();
    return layout_of(in, out);
}

Result<void> Instance::settle_channels(std::uint32_t channels) {
    const auto settled = [&] {
        const Layout now = layout();
        return now.main_in == channels && now.main_out == channels;
    };
    // Nothing is asked of the plug-in when both main ports already have the channels.
    if (settled())
        return {};
    const std::string q = quoted(file_.name());
    const std::string wanted =
        std::to_string(channels) + (channels == 1 ? " channel" : " channels");
    const auto* ext = static_cast<const clap_plugin_configurable_audio_ports*>(
        extension(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS));
    // The older draft id is tried when the plug-in does not offer the final one.
    if (ext == nullptr)
        ext = static_cast<const clap_plugin_configurable_audio_ports*>(
            extension(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT));
    if (ext == nullptr || ext->apply_configuration == nullptr)
        return fail(q + " cannot take " + wanted + ": its ports are fixed");
    const std::vector<PortEntry> in = ports(true);
    const std::vector<PortEntry> out = ports(false);
    // Mono for 1 channel, stereo for 2, no port type otherwise.
    const char* type =
        channels == 1 ? CLAP_PORT_MONO : (channels == 2 ? CLAP_PORT_STEREO : nullptr);
    // Each request targets a side's main port, or index 0 when that side has none.
    const clap_audio_port_configuration_request requests[2] = {
        {.is_input = true,
         .port_index = static_cast<std::uint32_t>(main_port(in).value_or(0)),
         .channel_count = channels,
         .port_type = type,
         .port_details = nullptr},
        {.is_input = false,
         .port_index = static_cast<std::uint32_t>(main_port(out).value_or(0)),
         .channel_count = channels,
         .port_type = type,
         .port_details = nullptr},
    };
    // `can_apply_configuration` is optional; when present it must agree before
    // `apply_configuration` is called.
    if ((ext->can_apply_configuration != nullptr &&
         !ext->can_apply_configuration(plugin_, requests, 2)) ||
        !ext->apply_configuration(plugin_, requests, 2))
        return fail(q + " refuses " + wanted);
    // The plug-in's requests are answered before the ports are read again, to check that the
    // change took effect.
    answer_callbacks();
    if (!settled())
        return fail(q + " accepted " + wanted + " but its ports do not have them");
    return {};
}

void Instance::set_values(const std::vector<std::pair<clap_id, double>>& values) {
    if (values.empty())
        return;
    // Only while inactive: values go straight in through `flush`. Otherwise they wait in
    // `pending_` for the first block `process` sends without events.
    if (!active_ && params_ext_ != nullptr && params_ext_->flush != nullptr) {
        EventList events;
        for (const auto& [id, value] : values)
            events.param(id, value);
        params_ext_->flush(plugin_, events.raw(), &IGNORED_OUTPUT);
        answer_callbacks();
        return;
    }
    for (const auto& [id, value] : values)
        pending_.param(id, value);
}

void Instance::allocate_ports(std::uint32_t max_frames) {
    const auto [in, out] = port_lists();
    // Resets the side, then lays out one pointer per channel of every port. Ports of 2 and 1
    // channels give first = {0, 2}, 3 × max_frames samples, and pointer c at c × max_frames; each
    // record points at its port's first pointer. None of these vectors changes size until the next
    // activation, so the records stay valid.
    const auto build = [max_frames](Side& side, const std::vector<PortEntry>& list) {
        side = Side{};
        side.main = main_port(list);
        side.extra = extra_port(list);
        std::size_t channels = 0;
        for (const PortEntry& port : list) {
            side.first.push_back(channels);
            channels += port.channels;
        }
        side.samples.assign(channels * max_frames, 0.0f);
        for (std::size_t c = 0; c < channels; ++c)
            side.pointers.push_back(side.samples.data() + c * max_frames);
        for (std::size_t p = 0; p < list.size(); ++p)
            side.records.push_back(clap_audio_buffer{
                .data32 = side.pointers.data() + side.first[p],
                .data64 = nullptr,
                .channel_count = list[p].channels,
                .latency = 0,
                .constant_mask = 0,
            });
    };
    build(inputs_, in);
    build(outputs_, out);
    active_layout_ = layout_of(in, out);
    // In place only when each main port names the other as its pair.
    in_place_ok_ = inputs_.main && outputs_.main &&
                   in[*inputs_.main].in_place_pair == out[*outputs_.main].id &&
                   out[*outputs_.main].in_place_pair == in[*inputs_.main].id;
    // Sized at activation, so a copy of an aliased input needs no allocation in `process`.
    copy_.assign(static_cast<std::size_t>(active_layout_.main_in) * max_frames, 0.0f);
    copy_pointers_.clear();
    for (std::uint32_t c = 0; c < active_layout_.main_in; ++c)
        copy_pointers_.push_back(copy_.data() + static_cast<std::size_t>(c) * max_frames);
}

Result<void> Instance::activate(double sample_rate, std::uint32_t max_frames) {
    // A second call while active changes nothing and succeeds.
    if (active_)
        return {};
    allocate_ports(max_frames);
    max_frames_ = max_frames;
    // Blocks are announced as 1 to `max_frames` frames.
    if (!plugin_->activate(plugin_, sample_rate, 1, max_frames))
        return fail(quoted(file_.name()) + " refuses the sample rate " + number(sample_rate) +
                    " Hz");
    // Set before `start_processing`, so a plug-in that refuses to start is still deactivated by
    // `deactivate`.
    active_ = true;
    if (!plugin_->start_processing(plugin_))
        return fail(quoted(file_.name()) + " refuses to start processing");
    processing_ = true;
    answer_callbacks();
    // Read after the start-up callbacks; the note count taken next becomes the baseline, so
    // `latency_change` reports only announcements made after activation.
    latency_at_activation_ = latency();
    latency_notes_ = host_.latency_changes() + host_.restarts();
    return {};
}

void Instance::deactivate() {
    // Processing is stopped before deactivating, and each step is skipped when not done.
    if (processing_)
        plugin_->stop_processing(plugin_);
    processing_ = false;
    if (active_)
        plugin_->deactivate(plugin_);
    active_ = false;
}

std::uint32_t Instance::latency() const {
    const auto* ext = static_cast<const clap_plugin_latency*>(extension(CLAP_EXT_LATENCY));
    return ext == nullptr || ext->get == nullptr ? 0 : ext->get(plugin_);
}

std::optional<std::uint32_t> Instance::tail() const {
    const auto* ext = static_cast<const clap_plugin_tail*>(extension(CLAP_EXT_TAIL));
    if (ext == nullptr || ext->get == nullptr)
        return std::nullopt;
    const std::uint32_t tail = ext->get(plugin_);
    // Any value from INT32_MAX up is reported as UINT32_MAX, meaning infinite.
    return tail >= static_cast<std::uint32_t>(INT32_MAX) ? UINT32_MAX : tail;
}

std::optional<LatencyChange> Instance::latency_change() const {
    // Nothing is reported unless a latency announcement or a restart request came since activation
    // and the value really moved.
    if (!active_ || host_.latency_changes() + host_.restarts() == latency_notes_)
        return std::nullopt;
    const std::uint32_t now = latency();
    if (now == latency_at_activation_)
        return std::nullopt;
    return LatencyChange{.before = latency_at_activation_, .after = now};
}

Result<void> Instance::process(const float* const* in, float* const* out, std::uint32_t frames,
                               const float* const* sidechain) {
    return process(in, out, frames, sidechain, nullptr);
}

Result<void> Instance::process(const float* const* in, float* const* out, std::uint32_t frames,
                               const float* const* sidechain, const clap_input_events* events,
                               std::int64_t steady_time) {
    if (!processing_)
        return fail(quoted(file_.name()) + " is not active");
    // The buffers were sized for `max_frames` at activation, so longer blocks are refused.
    if (frames > max_frames_)
        return fail("a block of " + std::to_string(frames) + " frames is longer than the " +
                    std::to_string(max_frames_) + " " + quoted(file_.name()) +
                    " was activated for");
    const Layout& layout = active_layout_;
    // Every record is pointed back at its own buffers, since the previous block may have left the
    // caller's arrays in it; a later block with a null `in` would otherwise hand the plug-in stale
    // pointers.
    for (Side* side : {&inputs_, &outputs_})
        for (std::size_t p = 0; p < side->records.size(); ++p)
            side->records[p].data32 = side->pointers.data() + side->first[p];
    if (in != nullptr && inputs_.main) {
        const float* const* source = in;
        // An input that shares memory with the output is copied, unless the plug-in
        // pairs its main ports for processing in place.
        bool aliased = false;
        // Aliasing is any input channel pointer equal to any output channel pointer; with `in ==
        // out`, the input is copied to `copy_` first unless the main ports are paired.
        for (std::uint32_t c = 0; c < layout.main_in && out != nullptr; ++c)
            for (std::uint32_t o = 0; o < layout.main_out; ++o)
                aliased = aliased || in[c] == out[o];
        if (aliased && !in_place_ok_) {
            for (std::uint32_t c = 0; c < layout.main_in; ++c)
                std::copy(in[c], in[c] + frames, copy_pointers_[c]);
            source = copy_pointers_.data();
        }
        // The record's pointer array is not const, though a plug-in only reads inputs.
        inputs_.records[*inputs_.main].data32 = const_cast<float**>(source);
    }
    // The caller's array replaces the first non-main input's pointers and must hold
    // `layout().sidechain` channels.
    if (sidechain != nullptr && inputs_.extra)
        inputs_.records[*inputs_.extra].data32 = const_cast<float**>(sidechain);
    if (out != nullptr && outputs_.main)
        outputs_.records[*outputs_.main].data32 = const_cast<float**>(out);
    // Silent inputs are cleared again: nothing stops a plug-in from writing them.
    for (std::size_t p = 0; p < inputs_.records.size(); ++p) {
        const clap_audio_buffer& record = inputs_.records[p];
        // A record still pointing at its own buffer is silence; only the first `frames` samples of
        // each channel are cleared.
        if (record.data32 == inputs_.pointers.data() + inputs_.first[p])
            for (std::uint32_t c = 0; c < record.channel_count; ++c)
                std::fill(record.data32[c], record.data32[c] + frames, 0.0f);
    }

    const clap_input_events* in_events = events;
    if (in_events == nullptr) {
        // With no events given, the pending values go with the first block and an empty list with
        // every later one.
        in_events = pending_sent_ ? empty_.raw() : pending_.raw();
        pending_sent_ = true;
    }
    const clap_process process{
        .steady_time = steady_time >= 0 ? steady_time : steady_time_,
        .frames_count = frames,
        .transport = nullptr,
        .audio_inputs = inputs_.records.empty() ? nullptr : inputs_.records.data(),
        .audio_outputs = outputs_.records.empty() ? nullptr : outputs_.records.data(),
        .audio_inputs_count = static_cast<std::uint32_t>(inputs_.records.size()),
        .audio_outputs_count = static_cast<std::uint32_t>(outputs_.records.size()),
        .in_events = in_events,
        .out_events = &IGNORED_OUTPUT,
    };
    const clap_process_status status = plugin_->process(plugin_, &process);
    steady_time_ += frames;
    // Requests made during the block are answered before its status is looked at.
    answer_callbacks();
    if (status == CLAP_PROCESS_ERROR)
        return fail(quoted(file_.name()) + " reported an error while processing");
    return {};
}

void Instance::answer_callbacks() {
    // Requests since the last answer are joined into one `on_main_thread` call.
    const int callbacks = host_.callbacks();
    if (callbacks == callbacks_seen_)
        return;
    callbacks_seen_ = callbacks;
    if (plugin_ != nullptr && plugin_->on_main_thread != nullptr)
        plugin_->on_main_thread(plugin_);
}

} // namespace velk::host
