#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "commands.hpp"
#include "graph_tree.hpp"
#include "levels.hpp"
#include "output.hpp"
#include "stream.hpp"
#include "velk/core/host_param.hpp"
#include "velk/core/param.hpp"
#include "velk/core/plugin.hpp"
#include "velk/core/text.hpp"
#include "velk/core/value.hpp"
#include "velk/graph/declaration.hpp"
#include "velk/graph/graph.hpp"

namespace velk::tool {

namespace {

constexpr OptionSpec SET_OPTION = {
    .name = "set",
    .value = "ID=VALUE",
    .help = "For a declaration: sets a parameter, by id or name (any case), to a number or a "
            "text such as \"-24 dB\" or a choice's name; the others keep their defaults.",
    .repeat = true};

constexpr std::string_view CHECK_OPERANDS[] = {"GRAPH.json"};
constexpr OptionSpec CHECK_OPTIONS[] = {
    {.name = "params",
     .value = "NAME,NAME,...",
     .help = "For a bare description: the parameter names it may use, in slot order."},
    SET_OPTION,
};

constexpr std::string_view RUN_OPERANDS[] = {"GRAPH.json", "IN", "OUT"};
constexpr OptionSpec RUN_OPTIONS[] = {
    {.name = "param",
     .value = "NAME=VALUE",
     .help = "For a bare description: a parameter it may use, holding the number VALUE; the "
             "order of the options is the slot order.",
     .repeat = true},
    SET_OPTION,
    {.name = "block", .value = "N", .help = "Frames per processed block (default 512)."},
};

// Every parameter is a plain number with this range, wide enough for any argument.
constexpr float PARAM_LIMIT = 1.0e9f;
constexpr float CHECK_RATE = 48000.0f;

/// Parameters made from names and values: the names own the text the table and
/// the compiler view.
class GraphParams {
public:
    static Result<GraphParams> make(std::vector<std::string> names, std::vector<float> values) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i].empty())
                return fail("a parameter name is empty");
            for (std::size_t j = 0; j < i; ++j)
                if (names[j] == names[i])
                    return fail("parameter '" + names[i] + "' is named twice");
        }
        return GraphParams(std::move(names), std::move(values));
    }

    std::span<const std::string_view> views() const noexcept { return views_; }
    const ParamSet& set() const noexcept { return set_; }

private:
    GraphParams(std::vector<std::string> names, std::vector<float> values)
        : names_(std::move(names)),
          views_(names_.begin(), names_.end()),
          table_(make_table(views_, values)),
          set_(ParamSet::with_channels(table_, 1)) {}

    static std::vector<ParamInfo> make_table(const std::vector<std::string_view>& names,
                                             const std::vector<float>& values) {
        std::vector<ParamInfo> table;
        for (std::size_t i = 0; i < names.size(); ++i)
            table.push_back(ParamInfo{.id = names[i],
                                      .name = names[i],
                                      .min = -PARAM_LIMIT,
                                      .max = PARAM_LIMIT,
                                      .default_value = values[i]});
        return table;
    }

    std::vector<std::string> names_;
    std::vector<std::string_view> views_;
    std::vector<ParamInfo> table_;
    ParamSet set_;
};

Result<std::string> read_text(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail("cannot read '" + path + "': " + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return fail("cannot read '" + path + "': it is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail("cannot read '" + path + "': " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return fail("cannot read '" + path + "': read error");
    return text.str();
}

/// A compiled graph and the parameters it reads: a declaration's table at its
/// defaults and the values of --set, or a bare description's named numbers.
struct Loaded {
    std::unique_ptr<graph::Declaration> declaration; // null for a bare description
    std::unique_ptr<GraphParams> bare;
    std::optional<ParamSet> params;
    std::optional<graph::Graph> graph;
    std::vector<std::string> settings; // "Name = text" for each --set
    std::size_t count = 0;
};

// The parameter `key` names: an id as written, else an id or a name in any case.
Result<std::size_t> find_param(const graph::Declaration& declaration, const std::string& key,
                               const std::string& path) {
    const auto table = declaration.table();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].id == key)
            return i;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (equal_ignoring_ascii_case(table[i].id, key) ||
            equal_ignoring_ascii_case(table[i].name, key))
            return i;
    if (table.empty())
        return fail("unknown parameter '" + key + "'; '" + path + "' has no parameters");
    std::string list;
    for (const ParamInfo& info : table)
        list +=
            (list.empty() ? "" : ", ") + std::string(info.name) + " (" + std::string(info.id) + ")";
    return fail("unknown parameter '" + key + "'; '" + path + "' has " + list);
}

// Applies one --set: a number, or a text read as the plug-in reads it.
Result<std::string> set_param(const graph::Declaration& declaration, const ParamSet& params,
                              const std::string& assignment, const std::string& path) {
    auto pair = split_assignment("set", assignment);
    if (!pair)
        return fail(pair.error());
    Result<std::size_t> index = find_param(declaration, pair->first, path);
    if (!index)
        return fail(index.error());
    const ParamInfo& info = declaration.table()[*index];
    const std::string name = "'" + std::string(info.name) + "'";
    if (info.kind == Kind::Meter)
        return fail("parameter " + name + " is a meter; it cannot be set");
    const std::optional<double> value = text_to_value(info, pair->second);
    if (!value)
        return fail("parameter " + name + " reads no value from '" + pair->second + "'");
    if (!std::isfinite(*value) || *value < static_cast<double>(info.min) ||
        *value > static_cast<double>(info.max))
        return fail("value '" + pair->second + "' for " + name + " is outside its range " +
                    format_float(info.min) + " to " + format_float(info.max));
    params.at(*index).set(static_cast<float>(*value));
    return std::string(info.name) + " = " + info.display(params.at(*index).get());
}

// Reads GRAPH.json: a declaration, or a bare description whose parameters are
// `names` holding `values`, given with the option `bare_option`.
Result<Loaded> load(const std::string& path, const Args& args, std::string_view bare_option,
                    std::vector<std::string> names, std::vector<float> values) {
    Result<std::string> text = read_text(path);
    if (!text)
        return fail(text.error());
    Loaded loaded;
    const Result<Json> json = value::parse(*text);
    if (json && graph::Declaration::is_declaration(*json)) {
        if (args.has(bare_option))
            return fail("--" + std::string(bare_option) + " is for a bare graph description; '" +
                        path + "' is a declaration with its own parameters (set them with --set)");
        Result<graph::Declaration> declaration = graph::Declaration::from_json(*json);
        if (!declaration)
            return fail(verbatim(declaration.error()));
        loaded.declaration = std::make_unique<graph::Declaration>(std::move(*declaration));
        const graph::Declaration& decl = *loaded.declaration;
        Result<graph::Graph> compiled = graph::Graph::from_spec(decl.graph(), decl.ids());
        if (!compiled)
            return fail(verbatim(compiled.error()));
        loaded.graph.emplace(std::move(*compiled));
        loaded.params.emplace(ParamSet::with_channels(decl.table(), decl.channels().max));
        for (const std::string& assignment : args.all("set")) {
            Result<std::string> setting = set_param(decl, *loaded.params, assignment, path);
            if (!setting)
                return fail(setting.error());
            loaded.settings.push_back(std::move(*setting));
        }
        loaded.count = decl.table().size();
        return loaded;
    }
    if (args.has("set"))
        return fail("--set needs a declaration's parameters; '" + path +
                    "' is a bare graph description, whose parameters --" +
                    std::string(bare_option) + " gives");
    loaded.count = names.size();
    Result<GraphParams> params = GraphParams::make(std::move(names), std::move(values));
    if (!params)
        return fail("--" + std::string(bare_option) + ": " + params.error());
    loaded.bare = std::make_unique<GraphParams>(std::move(*params));
    Result<graph::Graph> compiled = graph::Graph::from_str(*text, loaded.bare->views());
    if (!compiled)
        return fail(verbatim(compiled.error()));
    loaded.graph.emplace(std::move(*compiled));
    loaded.params.emplace(loaded.bare->set());
    return loaded;
}

std::string seconds_text(std::uint32_t samples, float rate) {
    return format_fixed(static_cast<double>(samples) / static_cast<double>(rate), 3) + " s";
}

} // namespace

const CommandSpec CHECK{
    .name = "check",
    .operands = CHECK_OPERANDS,
    .summary = "Compile a graph description or a declaration and summarise it.",
    .details = "GRAPH.json is a declaration (a parameter table beside a graph description) or a\n"
               "bare graph description. A declaration's parameters start at their defaults and\n"
               "--set changes them; a bare description compiles against the names of --params,\n"
               "every parameter at 0. On success prints the blocks used, the latency and tail\n"
               "at 48 kHz, and the compiled graph as a tree: each node with its block, its\n"
               "arguments and what each follows, its meters and the latency it adds.\n"
               "Otherwise prints the reader's or the compiler's message and exits with\n"
               "status 1.",
    .options = CHECK_OPTIONS,
    .example = "velk check examples/compressor.json --set threshold=-30",
};

const CommandSpec RUN{
    .name = "run",
    .operands = RUN_OPERANDS,
    .summary = "Process an audio file through a graph description or a declaration.",
    .details =
        "Compiles GRAPH.json, a declaration (its parameters at their defaults, changed\n"
        "with --set) or a bare graph description (its parameters given with --param),\n"
        "prepares it at the sample rate and channel count of IN, and processes IN in blocks\n"
        "and then the graph's tail. The output is aligned with the input (the graph's\n"
        "latency is taken off its start) and written to OUT in the format of IN.",
    .options = RUN_OPTIONS,
    .example = "velk run examples/compressor.json in.wav out.wav --set ratio=6",
};

Result<void> check(const Args& args) {
    const std::string& path = args.operands[0];
    std::vector<std::string> names;
    if (args.has("params")) {
        const std::string list = args.last("params");
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = list.find(',', start);
            names.push_back(list.substr(start, comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    const std::size_t count = names.size();
    Result<Loaded> loaded =
        load(path, args, "params", std::move(names), std::vector<float>(count, 0.0f));
    if (!loaded)
        return fail(loaded.error());
    graph::Graph& graph = *loaded->graph;
    graph.prepare(ProcessSetup{.max_frames = 512, .sample_rate = CHECK_RATE, .channels = 2});

    const graph::GraphView view = graph.view(*loaded->params);
    std::map<std::string, int> counts;
    std::vector<std::string> order;
    for (const graph::NodeView& node : view.nodes) {
        if (node.kind != graph::NodeKind::Block)
            continue;
        const std::string name(node.block);
        if (counts[name]++ == 0)
            order.push_back(name);
    }
    int total = 0;
    std::string list;
    for (const std::string& name : order) {
        total += counts[name];
        list += (list.empty() ? "" : ", ") + name;
        if (counts[name] > 1)
            list += " x" + std::to_string(counts[name]);
    }
    const std::uint32_t latency = view.latency;
    const std::uint32_t tail = view.tail;
    std::printf("%s compiles against %zu parameters\n", path.c_str(), loaded->count);
    for (const std::string& setting : loaded->settings)
        std::printf("set:     %s\n", setting.c_str());
    std::printf("blocks:  %d%s%s\n", total, list.empty() ? "" : ": ", list.c_str());
    if (!view.modulators.empty())
        std::printf("modulators: %zu\n", view.modulators.size());
    std::printf("latency: %u samples (%s) at 48 kHz\n", latency,
                seconds_text(latency, CHECK_RATE).c_str());
    const char* values = !loaded->declaration       ? "every parameter at 0"
                         : loaded->settings.empty() ? "every parameter at its default"
                                                    : "the other parameters at their defaults";
    std::printf("tail:    %u samples (%s) at 48 kHz, %s\n", tail,
                seconds_text(tail, CHECK_RATE).c_str(), values);
    std::printf("graph, with the latency each node adds at 48 kHz:\n%s", graph_tree(view).c_str());
    return {};
}

Result<void> run(const Args& args) {
    const std::string& graph_path = args.operands[0];
    const std::string& in_path = args.operands[1];
    const std::string& out_path = args.operands[2];
    Result<std::size_t> block = block_size(args);
    if (!block)
        return fail(block.error());
    std::vector<std::string> names;
    std::vector<float> values;
    for (const std::string& assignment : args.all("param")) {
        auto pair = split_assignment("param", assignment);
        if (!pair)
            return fail(pair.error());
        const std::optional<float> value = to_float(pair->second);
        if (!value || !(std::fabs(*value) <= PARAM_LIMIT))
            return fail("parameter '" + pair->first + "' needs a number from -1e9 to 1e9, not '" +
                        pair->second + "'");
        names.push_back(pair->first);
        values.push_back(*value);
    }
    Result<Loaded> loaded = load(graph_path, args, "param", std::move(names), std::move(values));
    if (!loaded)
        return fail(loaded.error());
    graph::Graph& graph = *loaded->graph;
    const ParamSet& params = *loaded->params;

    Result<Audio> input = read_audio(in_path);
    if (!input)
        return fail(input.error());
    const std::size_t channels = input->channels.size();
    if (channels > MAX_CHANNELS)
        return fail("'" + in_path + "' has " + std::to_string(channels) + " channels; at most " +
                    std::to_string(MAX_CHANNELS) + " can be processed");
    if (loaded->declaration) {
        const ChannelBounds bounds = loaded->declaration->channels();
        if (channels < bounds.min || channels > bounds.max)
            return fail("'" + in_path + "' has " + std::to_string(channels) + " channels; '" +
                        graph_path + "' takes " + std::to_string(bounds.min) + " to " +
                        std::to_string(bounds.max));
    }
    Result<Output> out_file = Output::create(out_path);
    if (!out_file)
        return fail(out_file.error());

    const auto rate = static_cast<float>(input->sample_rate);
    graph.prepare(ProcessSetup{.max_frames = *block,
                               .sample_rate = rate,
                               .channels = static_cast<std::uint32_t>(channels)});
    const std::uint32_t latency = graph.latency_samples();
    const ProcessContext context{
        .position = std::nullopt, .tempo = std::nullopt, .sample_rate = rate, .playing = false};
    ChannelList list;
    Result<Streamed> streamed = stream(
        *input, *block, latency, [&] { return graph.tail_for(params); },
        [&](float** in, float** out, std::uint32_t frames) -> Result<void> {
            list.clear();
            for (std::size_t c = 0; c < channels; ++c) {
                std::memcpy(out[c], in[c], frames * sizeof(float));
                (void)list.push(std::span<float>(out[c], frames));
            }
            graph.process(params, list.runs(), context);
            return {};
        },
        nullptr, "processing");
    if (!streamed)
        return fail(streamed.error());
    if (streamed->tail_cut)
        std::fprintf(stderr,
                     "velk run: the graph reports a tail of more than %.0f s; rendered "
                     "%.0f s of it\n",
                     MAX_TAIL_SECONDS, MAX_TAIL_SECONDS);
    if (Result<void> written = write_audio(out_file->temp(), out_path, streamed->audio); !written)
        return fail(written.error());
    if (Result<void> done = out_file->commit(); !done)
        return fail(done.error());

    std::printf("graph:   %s (%zu parameters)\n", graph_path.c_str(), loaded->count);
    for (const std::string& setting : loaded->settings)
        std::printf("set:     %s\n", setting.c_str());
    print_levels(in_path, *input, out_path, streamed->audio);
    std::printf("latency: %u samples; tail: %u samples; %zu blocks of up to %zu frames\n", latency,
                streamed->tail, streamed->blocks, *block);
    return {};
}

} // namespace velk::tool
