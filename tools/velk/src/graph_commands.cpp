/*
 * Implements the "check" and "run" commands for a graph description. Both read the JSON text with
 * read_text, check the parameter names and build a one-channel ParamSet through GraphParams, and
 * compile with graph::Graph::from_str against the name views. check prepares the graph at 48 kHz
 * in stereo with every parameter at 0, then prints block counts, modulators, latency and tail from
 * a GraphView. run parses NAME=VALUE pairs, prepares the graph at the input file's rate and
 * channel count, and hands block processing and the tail query to stream. It then writes the
 * result through an Output that is created before any processing.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "commands.hpp"
#include "levels.hpp"
#include "output.hpp"
#include "stream.hpp"
#include "velk/core/param.hpp"
#include "velk/core/plugin.hpp"
#include "velk/core/text.hpp"
#include "velk/graph/graph.hpp"

namespace velk::tool {

namespace {

// Operand names in order; check reads operands[0] as the graph path.
constexpr std::string_view CHECK_OPERANDS[] = {"GRAPH.json"};
constexpr OptionSpec CHECK_OPTIONS[] = {
    {.name = "params",
     .value = "NAME,NAME,...",
     .help = "The parameter names the description may use, in slot order."},
};

// run reads operands[0], [1] and [2] in this order as graph, input and output paths.
constexpr std::string_view RUN_OPERANDS[] = {"GRAPH.json", "IN", "OUT"};
constexpr OptionSpec RUN_OPTIONS[] = {
    {.name = "param",
     .value = "NAME=VALUE",
     .help = "A parameter the description may use, holding the number VALUE; the order of the "
             "options is the slot order.",
     .repeat = true},
    {.name = "block", .value = "N", .help = "Frames per processed block (default 512)."},
};

// Every parameter is a plain number with this range, wide enough for any argument.
constexpr float PARAM_LIMIT = 1.0e9f;
// The rate check prepares the graph at, and the rate used to turn its latency and tail into
// seconds; the printed "48 kHz" texts assume this value.
constexpr float CHECK_RATE = 48000.0f;

/// Parameters made from names and values: the names own the text the table and
/// the compiler view.
class GraphParams {
public:
    // Rejects an empty name, or a name equal to any earlier one, before anything is stored; each
    // name is compared with all names before it. Callers pass one value per name, because
    // make_table reads values[i] for every name.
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

    // Views into the strings of names_, in slot order, which is the form from_str takes.
    std::span<const std::string_view> views() const noexcept { return views_; }
    const ParamSet& set() const noexcept { return set_; }

private:
    // Members are built in declaration order, and each step needs the one before: the views point
    // into names_, the table holds the views, and the set is made from the table.
    GraphParams(std::vector<std::string> names, std::vector<float> values)
        : names_(std::move(names)),
          views_(names_.begin(), names_.end()),
          table_(make_table(views_, values)),
          set_(ParamSet::with_channels(table_, 1)) {}

    // Each name serves as both id and display name, with a range of ±PARAM_LIMIT and the given
    // value as its default; slot i is names[i].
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

    // Owns the text that views_ and table_ point into.
    std::vector<std::string> names_;
    std::vector<std::string_view> views_;
    std::vector<ParamInfo> table_;
    ParamSet set_;
};

// stat runs first so that a missing path reports its errno text and a folder gets its own message.
// After the stream copy, only bad() counts as failure, so an empty file yields an empty string.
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

// For example, 480 samples at 48000 give 0.01, printed as "0.010 s".
std::string seconds_text(std::uint32_t samples, float rate) {
    return format_fixed(static_cast<double>(samples) / static_cast<double>(rate), 3) + " s";
}

} // namespace

const CommandSpec CHECK{
    .name = "check",
    .operands = CHECK_OPERANDS,
    .summary = "Compile a graph description and summarise it.",
    .details = "Compiles the graph description in GRAPH.json against the parameter names of\n"
               "--params. On success prints the blocks used and the latency and tail at\n"
               "48 kHz (every parameter at 0); otherwise prints the compiler's message and\n"
               "exits with status 1.",
    .options = CHECK_OPTIONS,
    .example = "velk check compressor.json --params threshold,ratio,knee,attack,release,makeup,"
               "mix,bypass,gr",
};

const CommandSpec RUN{
    .name = "run",
    .operands = RUN_OPERANDS,
    .summary = "Process an audio file through a graph description.",
    .details =
        "Compiles the graph description in GRAPH.json against the parameters of --param,\n"
        "prepares it at the sample rate and channel count of IN, and processes IN in blocks\n"
        "and then the graph's tail. The output is aligned with the input (the graph's\n"
        "latency is taken off its start) and written to OUT in the format of IN.",
    .options = RUN_OPTIONS,
    .example = "velk run graph.json in.wav out.wav --param level=-6",
};

// Without --params the graph is compiled against no parameters. Any failure returns before
// anything is printed.
Result<void> check(const Args& args) {
    const std::string& path = args.operands[0];
    std::vector<std::string> names;
    if (args.has("params")) {
        const std::string list = args.last("params");
        std::size_t start = 0;
        for (;;) {
            // Splits on every comma. For "x,y": find gives 1, so "x" is taken and start becomes 2;
            // then find gives npos, and substr takes the rest, "y". A doubled or trailing comma
            // yields an empty name, which make rejects.
            const std::size_t comma = list.find(',', start);
            names.push_back(list.substr(start, comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    Result<std::string> text = read_text(path);
    if (!text)
        return fail(text.error());
    // Every default is 0, which is the state the printed tail describes.
    Result<GraphParams> params = GraphParams::make(names, std::vector<float>(names.size(), 0.0f));
    if (!params)
        return fail("--params: " + params.error());
    // The compiler's message is passed on unchanged.
    Result<graph::Graph> compiled = graph::Graph::from_str(*text, params->views());
    if (!compiled)
        return fail(verbatim(compiled.error()));
    graph::Graph& graph = *compiled;
    // The graph is prepared before the view is taken, so latency and tail are those of 512-frame
    // blocks at CHECK_RATE and two channels.
    graph.prepare(ProcessSetup{.max_frames = 512, .sample_rate = CHECK_RATE, .channels = 2});

    const graph::GraphView view = graph.view(params->set());
    std::map<std::string, int> counts;
    std::vector<std::string> order;
    // Only block nodes are counted; order keeps each block name at its first appearance. For
    // blocks gain, eq and gain, this prints "blocks:  3: gain x2, eq".
    for (const graph::NodeView& node : view.nodes) {
        if (node.kind != graph::NodeKind::Block)
            continue;
        const std::string name(node.block);
        // The post-increment reads 0 only the first time a name is seen.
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
    std::printf("%s compiles against %zu parameters\n", path.c_str(), names.size());
    std::printf("blocks:  %d%s%s\n", total, list.empty() ? "" : ": ", list.c_str());
    if (!view.modulators.empty())
        std::printf("modulators: %zu\n", view.modulators.size());
    std::printf("latency: %u samples (%s) at 48 kHz\n", latency,
                seconds_text(latency, CHECK_RATE).c_str());
    std::printf("tail:    %u samples (%s) at 48 kHz, every parameter at 0\n", tail,
                seconds_text(tail, CHECK_RATE).c_str());
    return {};
}

// All checks run in a fixed order: block size, parameters, graph, input audio, channel limit,
// output file. A failure at any of them returns before any audio is processed.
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
        // Written as a negated <= so that NaN, for which every comparison is false, is rejected
        // along with values beyond ±1e9.
        if (!value || !(std::fabs(*value) <= PARAM_LIMIT))
            return fail("parameter '" + pair->first + "' needs a number from -1e9 to 1e9, not '" +
                        pair->second + "'");
        names.push_back(pair->first);
        values.push_back(*value);
    }
    // The order of the --param options gives the slot order; a repeated name is rejected here.
    Result<GraphParams> params = GraphParams::make(names, values);
    if (!params)
        return fail("--param: " + params.error());
    Result<std::string> text = read_text(graph_path);
    if (!text)
        return fail(text.error());
    Result<graph::Graph> compiled = graph::Graph::from_str(*text, params->views());
    if (!compiled)
        return fail(verbatim(compiled.error()));
    graph::Graph& graph = *compiled;

    Result<Audio> input = read_audio(in_path);
    if (!input)
        return fail(input.error());
    const std::size_t channels = input->channels.size();
    if (channels > MAX_CHANNELS)
        return fail("'" + in_path + "' has " + std::to_string(channels) + " channels; at most " +
                    std::to_string(MAX_CHANNELS) + " can be processed");
    // Created before processing, so an unusable output path fails without rendering anything.
    Result<Output> out_file = Output::create(out_path);
    if (!out_file)
        return fail(out_file.error());

    const auto rate = static_cast<float>(input->sample_rate);
    graph.prepare(ProcessSetup{.max_frames = *block,
                               .sample_rate = rate,
                               .channels = static_cast<std::uint32_t>(channels)});
    // Read after prepare, because it depends on the rate and block size; stream gets it to align
    // the output.
    const std::uint32_t latency = graph.latency_samples();
    // Processing runs with no transport position or tempo and not playing.
    const ProcessContext context{
        .position = std::nullopt, .tempo = std::nullopt, .sample_rate = rate, .playing = false};
    ChannelList list;
    // stream calls the first lambda for the tail length with the current parameters, and the
    // second once per block with input and output buffers.
    Result<Streamed> streamed = stream(
        *input, *block, latency, [&] { return graph.tail_for(params->set()); },
        [&](float** in, float** out, std::uint32_t frames) -> Result<void> {
            // The list is rebuilt for each block because stream may hand over different buffers or
            // frame counts.
            list.clear();
            for (std::size_t c = 0; c < channels; ++c) {
                // The input is copied into the output buffers and the graph then processes those
                // buffers in place.
                std::memcpy(out[c], in[c], frames * sizeof(float));
                (void)list.push(std::span<float>(out[c], frames));
            }
            graph.process(params->set(), list.runs(), context);
            return {};
        },
        nullptr, "processing");
    if (!streamed)
        return fail(streamed.error());
    // A cut tail is only reported on stderr; the shortened audio is still written.
    if (streamed->tail_cut)
        std::fprintf(stderr,
                     "velk run: the graph reports a tail of more than %.0f s; rendered "
                     "%.0f s of it\n",
                     MAX_TAIL_SECONDS, MAX_TAIL_SECONDS);
    // The audio goes to the temporary file first; commit is only called after that write succeeds.
    if (Result<void> written = write_audio(out_file->temp(), out_path, streamed->audio); !written)
        return fail(written.error());
    if (Result<void> done = out_file->commit(); !done)
        return fail(done.error());

    std::printf("graph:   %s (%zu parameters)\n", graph_path.c_str(), names.size());
    print_levels(in_path, *input, out_path, streamed->audio);
    std::printf("latency: %u samples; tail: %u samples; %zu blocks of up to %zu frames\n", latency,
                streamed->tail, streamed->blocks, *block);
    return {};
}

} // namespace velk::tool
