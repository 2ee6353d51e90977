/*
 * Implements the "info" command for a CLAP plug-in. host_plugin loads the file and an instance,
 * which is activated at 48 kHz with 512 frames. Latency and tail are read into Activated, and the
 * instance is deactivated before anything is printed. Output is either text tables (print_text) or
 * one JSON document (print_json). With --json, a DocumentOutput is created before loading, so
 * anything written to standard output meanwhile goes to standard error.
 */
#include <algorithm>
#include <cstdio>
#include <optional>

#include "commands.hpp"
#include "json.hpp"
#include "plugin_host.hpp"
#include "velk/core/text.hpp"

namespace velk::tool {

namespace {

constexpr std::string_view INFO_OPERANDS[] = {"PLUGIN"};
// The rate used for activation; the printed texts say 48000 Hz literally.
constexpr double INFO_RATE = 48000.0;
constexpr OptionSpec INFO_OPTIONS[] = {
    {.name = "plugin",
     .value = "ID",
     .help = "Describe plug-in ID of a file that holds several (default: its first audio "
             "effect)."},
    {.name = "json", .help = "Print the description as one JSON document."},
};

struct FlagName {
    std::uint32_t bit;
    const char* name;
};

// The order of this table is the order in which flag names are printed.
constexpr FlagName PARAM_FLAGS[] = {
    {CLAP_PARAM_IS_STEPPED, "stepped"},
    {CLAP_PARAM_IS_PERIODIC, "periodic"},
    {CLAP_PARAM_IS_HIDDEN, "hidden"},
    {CLAP_PARAM_IS_READONLY, "read-only"},
    {CLAP_PARAM_IS_BYPASS, "bypass"},
    {CLAP_PARAM_IS_AUTOMATABLE, "automatable"},
    {CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID, "automatable-per-note"},
    {CLAP_PARAM_IS_AUTOMATABLE_PER_KEY, "automatable-per-key"},
    {CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL, "automatable-per-channel"},
    {CLAP_PARAM_IS_AUTOMATABLE_PER_PORT, "automatable-per-port"},
    {CLAP_PARAM_IS_MODULATABLE, "modulatable"},
    {CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID, "modulatable-per-note"},
    {CLAP_PARAM_IS_MODULATABLE_PER_KEY, "modulatable-per-key"},
    {CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL, "modulatable-per-channel"},
    {CLAP_PARAM_IS_MODULATABLE_PER_PORT, "modulatable-per-port"},
    {CLAP_PARAM_REQUIRES_PROCESS, "requires-process"},
    {CLAP_PARAM_IS_ENUM, "enum"},
};

// For example, flags holding the stepped and automatable bits give "stepped, automatable". Bits
// not in the table are left out of the names, and no known bit gives "none"; callers print the raw
// number next to it.
std::string flag_names(std::uint32_t flags) {
    std::string out;
    for (const FlagName& flag : PARAM_FLAGS)
        if ((flags & flag.bit) != 0)
            out += (out.empty() ? "" : ", ") + std::string(flag.name);
    return out.empty() ? "none" : out;
}

// Narrowed to float before formatting.
std::string number(double value) {
    return format_float(static_cast<float>(value));
}

} // namespace

const CommandSpec INFO{
    .name = "info",
    .operands = INFO_OPERANDS,
    .summary = "Describe a CLAP plug-in: descriptor, parameters, ports, latency, tail.",
    .details = "Loads the CLAP plug-in PLUGIN (a path, a file name or a plug-in id, searched in\n"
               "CLAP_PATH and the standard folders) and lists every plug-in the file holds.\n"
               "Then describes one of them, its first audio effect unless --plugin names\n"
               "another: the descriptor, every parameter (id, name, module, range, default and\n"
               "its text, flags), the audio ports, the latency and tail when activated at\n"
               "48 kHz, and which extensions it offers. Parameter ids and names are what 'velk\n"
               "render --set' takes.",
    .options = INFO_OPTIONS,
    .example = "velk info halvex.clap",
};

namespace {

// Values read while the plug-in was active; tail is empty when the instance reports none.
struct Activated {
    std::uint32_t latency = 0;
    std::optional<std::uint32_t> tail;
};

// UINT32_MAX is the CLAP tail value for an endless tail.
std::string tail_text(const std::optional<std::uint32_t>& tail) {
    if (!tail)
        return "not reported";
    if (*tail == UINT32_MAX)
        return "endless";
    return std::to_string(*tail) + " samples at 48000 Hz";
}

// The list of plug-ins appears only when the file holds more than one; '*' marks the row whose id
// equals the described descriptor's id.
void print_text(const PluginFile& file, Instance& instance, const Activated& activated) {
    const clap_plugin_descriptor& d = file.descriptor();
    if (file.plugins().size() > 1) {
        std::printf("%s holds %zu plug-ins:\n", file.path().c_str(), file.plugins().size());
        std::vector<std::vector<std::string>> rows{{"", "id", "name", "version", "features"}};
        for (const PluginInfo& p : file.plugins())
            rows.push_back({p.id == d.id ? "*" : "", p.id, p.name, p.version, joined_features(p)});
        print_table(rows);
        std::printf("\n");
    }
    std::printf("%s %s", d.name, d.version);
    if (*d.vendor != '\0')
        std::printf(" by %s", d.vendor);
    std::printf("\n  id:          %s\n", d.id);
    if (*d.description != '\0')
        std::printf("  description: %s\n", d.description);
    std::printf("  features:    %s\n", joined_features(file.chosen()).c_str());
    // Each of the three address lines is printed only when its string is non-empty.
    for (const auto& [label, url] :
         {std::pair{"url:        ", d.url}, std::pair{"manual:     ", d.manual_url},
          std::pair{"support:    ", d.support_url}})
        if (*url != '\0')
            std::printf("  %s %s\n", label, url);
    std::printf("  CLAP:        %u.%u.%u\n", d.clap_version.major, d.clap_version.minor,
                d.clap_version.revision);
    std::printf("  file:        %s\n", file.path().c_str());

    std::printf("\nParameters (%zu):\n", instance.params().size());
    std::vector<std::vector<std::string>> rows{
        {"id", "name", "module", "range", "default", "text", "flags"}};
    // The text column asks the instance to render the default value, and shows "-" when no text
    // comes back.
    for (const ParamEntry& p : instance.params())
        rows.push_back({std::to_string(p.id), p.name, p.module.empty() ? "-" : p.module,
                        number(p.min) + " to " + number(p.max), number(p.default_value),
                        instance.text(p, p.default_value).value_or("-"),
                        flag_names(p.flags) + " (" + std::to_string(p.flags) + ")"});
    // The count heading is always printed, but the table only when there is a parameter.
    if (!instance.params().empty())
        print_table(rows);

    std::printf("\nAudio ports:\n");
    bool any_port = false;
    for (const bool input : {true, false}) {
        for (const PortEntry& port : instance.ports(input)) {
            any_port = true;
            std::printf("  %-6s %u '%s': %u %s%s%s\n", input ? "input" : "output", port.id,
                        port.name.c_str(), port.channels,
                        port.channels == 1 ? "channel" : "channels",
                        port.type.empty() ? "" : (" (" + port.type + ")").c_str(),
                        port.main() ? ", main" : "");
        }
    }
    if (!any_port)
        std::printf("  none listed\n");

    std::printf("\nLatency:  %u samples at 48000 Hz\n", activated.latency);
    std::printf("Tail:     %s\n", tail_text(activated.tail).c_str());

    std::printf("\nExtensions:\n");
    const std::vector<std::string> extensions = instance.extensions();
    for (const std::string& id : extensions)
        std::printf("  %s\n", id.c_str());
    if (extensions.empty())
        std::printf("  none of those the tool knows\n");
}

// Holds the same content as print_text in one object: the tail is null, "endless" or a number, as
// in tail_text, and default_text is null when the plug-in gives no text.
void print_json(const PluginFile& file, Instance& instance, const Activated& activated,
                const DocumentOutput& document) {
    JsonWriter json;
    json.begin_object();
    json.key("file").value(file.path());
    json.key("plugins").begin_array();
    for (const PluginInfo& p : file.plugins()) {
        json.begin_object();
        describe(json, p);
        json.end_object();
    }
    json.end_array();
    json.key("described").value(file.chosen().id);
    json.key("params").begin_array();
    for (const ParamEntry& p : instance.params()) {
        json.begin_object();
        json.key("id").value(std::uint32_t{p.id});
        json.key("name").value(p.name);
        json.key("module").value(p.module);
        json.key("min").value(p.min);
        json.key("max").value(p.max);
        json.key("default").value(p.default_value);
        if (const std::optional<std::string> text = instance.text(p, p.default_value))
            json.key("default_text").value(*text);
        else
            json.key("default_text").null();
        json.key("flags").value(std::uint32_t{p.flags});
        json.end_object();
    }
    json.end_array();
    json.key("ports").begin_object();
    for (const bool input : {true, false}) {
        json.key(input ? "inputs" : "outputs").begin_array();
        for (const PortEntry& port : instance.ports(input)) {
            json.begin_object();
            json.key("id").value(std::uint32_t{port.id});
            json.key("name").value(port.name);
            json.key("channels").value(port.channels);
            json.key("type").value(port.type);
            json.key("main").value(port.main());
            json.end_object();
        }
        json.end_array();
    }
    json.end_object();
    json.key("latency").value(activated.latency);
    json.key("tail");
    if (!activated.tail)
        json.null();
    else if (*activated.tail == UINT32_MAX)
        json.value("endless");
    else
        json.value(*activated.tail);
    json.key("extensions").strings(instance.extensions());
    json.end_object();
    document.print(json.text());
}

} // namespace

// The DocumentOutput is created first so that output printed while the plug-in loads is
// redirected. It is destroyed on return, which restores standard output.
Result<void> info(const Args& args) {
    std::optional<DocumentOutput> document;
    if (args.has("json"))
        document.emplace();
    Result<Hosted> hosted = host_plugin(args.operands[0], args.last("plugin"));
    if (!hosted)
        return fail(hosted.error());
    const PluginFile& file = *hosted->file;
    Instance& instance = *hosted->instance;
    if (Result<void> active = instance.activate(INFO_RATE, 512); !active)
        return fail(active.error());
    const Activated activated{.latency = instance.latency(), .tail = instance.tail()};
    // Deactivated right after reading; the later parameter, port, text and extension queries run
    // on the inactive instance.
    instance.deactivate();
    if (document)
        print_json(file, instance, activated, *document);
    else
        print_text(file, instance, activated);
    return {};
}

} // namespace velk::tool
