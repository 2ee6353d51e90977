#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <sndfile.h>

#include "commands.hpp"
#include "json.hpp"
#include "levels.hpp"
#include "output.hpp"
#include "plot.hpp"
#include "plugin_host.hpp"
#include "rack.hpp"
#include "stream.hpp"
#include "velk/core/plugin.hpp"
#include "velk/core/text.hpp"

namespace velk::tool {

namespace {

constexpr std::string_view RENDER_OPERANDS[] = {"PLUGIN", "IN", "OUT"};
constexpr OptionSpec RENDER_OPTIONS[] = {
    {.name = "set",
     .value = "ID=VALUE",
     .help = "Set a parameter before the first block. ID is the parameter's id or name; VALUE "
             "a number or a text the plug-in reads, such as \"-24 dB\".",
     .repeat = true},
    {.name = "block", .value = "N", .help = "Frames per processed block (default 512)."},
    {.name = "plot",
     .value = "PNG",
     .help = "Draw the input and output envelopes and the plug-in's meters over time."},
    {.name = "tail",
     .value = "SECONDS",
     .help = "Render at least this much after the input's end, on top of the plug-in's tail."},
    {.name = "bits",
     .value = "16|24|32|float",
     .help = "Sample format of OUT (default: the input's when lossless and OUT's format "
             "holds it, else 24-bit)."},
    {.name = "no-dither",
     .help = "Leave out the triangular dither added for 16-bit or smaller output."},
    {.name = "sidechain",
     .value = "FILE",
     .help = "Feed FILE to the plug-in's first input besides the main one (default: "
             "silence). Its rate must be IN's; it is cut or padded to IN's length."},
    {.name = "plugin",
     .value = "ID",
     .help = "Which plug-in of a file that holds several (default: its first audio effect)."},
    {.name = "json", .help = "Print the summary, warnings included, as one JSON document."},
    {.name = "quiet", .help = "Print errors only (and the JSON document, with --json)."},
};

std::string file_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string seconds_text(std::size_t frame, int rate) {
    return format_fixed(static_cast<double>(frame) / rate, 3) + " s";
}

// A meter's readings after each block: a trace for the plot, and running figures.
struct Meter {
    const ParamEntry* param = nullptr;
    Trace trace;
    std::size_t count = 0;
    double sum = 0.0;
    double top = -std::numeric_limits<double>::infinity();
    double bottom = std::numeric_limits<double>::infinity();

    void add(double seconds, double value) {
        trace.add(seconds, value);
        ++count;
        sum += value;
        top = std::max(top, value);
        bottom = std::min(bottom, value);
    }
};

std::string shown(const Instance& instance, const ParamEntry& param, double value) {
    return instance.text(param, value).value_or(format_fixed(value, 2));
}

} // namespace

const CommandSpec RENDER{
    .name = "render",
    .operands = RENDER_OPERANDS,
    .summary = "Render an audio file through a CLAP effect.",
    .details =
        "Loads the CLAP plug-in PLUGIN (a path, or a file name or plug-in id found in\n"
        "CLAP_PATH and the standard folders), activates its first audio effect at the sample\n"
        "rate of IN and processes IN in blocks, then the plug-in's reported tail. A plug-in\n"
        "whose main ports take fewer channels than IN has runs as one instance per group of\n"
        "channels (dual mono for a mono plug-in). The output is aligned with the input: the\n"
        "plug-in's latency is taken off its start. OUT is written at IN's rate, in the format\n"
        "its extension names (IN's for others). Prints the input and output levels and, for\n"
        "each read-only parameter (a meter), its maximum and mean over the render.",
    .options = RENDER_OPTIONS,
    .example = "velk render halvex.clap demo/drum_loop.wav out.wav --set threshold=\"-30 dB\" "
               "--set ratio=6 --plot out.png",
};

Result<void> render(const Args& args) {
    const std::string& plugin_name = args.operands[0];
    const std::string& in_path = args.operands[1];
    const std::string& out_path = args.operands[2];
    const std::string plot_path = args.last("plot");
    const std::string side_path = args.last("sidechain");
    const bool quiet = args.has("quiet");
    const bool json = args.has("json");
    Result<std::size_t> block = block_size(args);
    if (!block)
        return fail(block.error());
    double extra_tail_seconds = 0.0;
    if (args.has("tail")) {
        const std::optional<double> seconds = to_double(args.last("tail"));
        if (!seconds || !(*seconds >= 0.0) || *seconds > 3600.0)
            return fail("'--tail' must be a number of seconds from 0 to 3600, not '" +
                        args.last("tail") + "'");
        extra_tail_seconds = *seconds;
    }
    if (Result<void> apart = distinct_files({{"IN", in_path},
                                             {"the sidechain", side_path},
                                             {"OUT", out_path},
                                             {"the plot", plot_path}},
                                            2);
        !apart)
        return fail(apart.error());

    Result<std::unique_ptr<AudioReader>> opened = AudioReader::open(in_path);
    if (!opened)
        return fail(opened.error());
    AudioReader& reader = **opened;
    const auto channels = static_cast<std::uint32_t>(reader.channels());
    const int rate = reader.sample_rate();
    if (channels > MAX_CHANNELS)
        return fail("'" + in_path + "' has " + std::to_string(channels) + " channels; at most " +
                    std::to_string(MAX_CHANNELS) + " can be rendered");
    std::unique_ptr<AudioReader> side_reader;
    if (!side_path.empty()) {
        Result<std::unique_ptr<AudioReader>> side = AudioReader::open(side_path);
        if (!side)
            return fail(side.error());
        if ((*side)->sample_rate() != rate)
            return fail("the sidechain '" + side_path + "' is at " +
                        std::to_string((*side)->sample_rate()) + " Hz; it must be at IN's " +
                        std::to_string(rate) + " Hz");
        side_reader = std::move(*side);
    }
    Result<int> out_format = output_format(out_path, reader.format(), static_cast<int>(channels),
                                           rate, args.last("bits"));
    if (!out_format)
        return fail(out_format.error());

    Result<Hosted> hosted = host_plugin(plugin_name, args.last("plugin"));
    if (!hosted)
        return fail(hosted.error());
    const PluginFile& file = *hosted->file;
    Result<std::vector<Setting>> settings = read_settings(*hosted->instance, args);
    if (!settings)
        return fail(settings.error());
    Result<std::unique_ptr<Rack>> racked =
        Rack::create(file, std::move(hosted->instance), channels);
    if (!racked)
        return fail(racked.error());
    Rack& rack = **racked;
    Instance& instance = rack.first();
    const std::string& name = file.name();
    if (side_reader && rack.sidechain() == 0)
        return fail("'" + name + "' has no sidechain input for '" + side_path + "'");

    // Every destination is checked before any work, and replaced only at the end.
    Result<Output> out_file = Output::create(out_path);
    if (!out_file)
        return fail(out_file.error());
    std::optional<Output> plot_file;
    if (!plot_path.empty()) {
        Result<Output> made = Output::create(plot_path);
        if (!made)
            return fail(made.error());
        plot_file.emplace(std::move(*made));
    }
    Result<std::unique_ptr<AudioWriter>> writer =
        AudioWriter::open(out_file->temp(), out_path,
                          AudioFormat{.format = *out_format,
                                      .sample_rate = rate,
                                      .channels = channels,
                                      .dither = !args.has("no-dither")},
                          reader.metadata());
    if (!writer)
        return fail(writer.error());

    // Plug-ins that print do so on standard error while a JSON document is due.
    std::optional<DocumentOutput> document;
    if (json)
        document.emplace();
    rack.set_values(setting_values(*settings));
    if (Result<void> active = rack.activate(rate, static_cast<std::uint32_t>(*block)); !active)
        return fail(active.error());
    const std::uint32_t latency = rack.latency();

    std::vector<Meter> meters;
    for (const ParamEntry& param : instance.params())
        if (param.read_only())
            meters.push_back(Meter{.param = &param, .trace = Trace()});

    // The sidechain's block, silence after its end.
    const std::uint32_t side_channels =
        side_reader ? static_cast<std::uint32_t>(side_reader->channels()) : 0;
    std::vector<std::vector<float>> side_block(side_channels, std::vector<float>(*block));
    std::vector<float*> side_ptrs;
    for (auto& channel : side_block)
        side_ptrs.push_back(channel.data());

    LevelMeter in_levels;
    LevelMeter out_levels;
    const std::size_t window = envelope_window(rate, reader.frames());
    Envelope in_envelope(rate, window, ENVELOPE_FLOOR_DB);
    Envelope out_envelope(rate, window, ENVELOPE_FLOOR_DB);
    Result<StreamStats> streamed = stream(
        StreamSetup{.channels = channels,
                    .sample_rate = rate,
                    .block = *block,
                    .latency = latency,
                    .expected = reader.frames(),
                    .extra_tail = static_cast<std::size_t>(std::llround(extra_tail_seconds * rate)),
                    .label = quiet || json ? "" : "rendering"},
        [&](float* const* in, std::size_t frames) -> Result<std::size_t> {
            Result<std::size_t> got = reader.read(in, frames);
            if (got) {
                in_levels.add(in, channels, *got);
                if (plot_file)
                    in_envelope.add(in, channels, *got);
            }
            return got;
        },
        [&] { return rack.tail(); },
        [&](float** in, float** out, std::uint32_t frames) -> Result<void> {
            if (!side_reader)
                return rack.process(in, out, frames, nullptr, 0);
            Result<std::size_t> got = side_reader->read(side_ptrs.data(), frames);
            if (!got)
                return fail(got.error());
            for (auto& channel : side_block)
                std::fill(channel.begin() + static_cast<std::ptrdiff_t>(*got),
                          channel.begin() + frames, 0.0f);
            return rack.process(in, out, frames, side_ptrs.data(), side_channels);
        },
        [&](const float* const* out, std::size_t frames) {
            out_levels.add(out, channels, frames);
            if (plot_file)
                out_envelope.add(out, channels, frames);
            return (*writer)->write(out, frames);
        },
        [&](double seconds) {
            for (Meter& meter : meters)
                if (std::optional<double> v = rack.value(*meter.param))
                    meter.add(seconds, *v);
        });
    if (!streamed)
        return fail(streamed.error());
    const std::optional<LatencyChange> latency_change = rack.latency_change();
    rack.deactivate();
    if (Result<void> closed = (*writer)->close(); !closed)
        return fail(closed.error());

    std::vector<std::string> warnings;
    if (reader.truncated())
        warnings.push_back("'" + in_path + "' is shorter than its header says; rendered the " +
                           seconds_text(streamed->frames, rate) + " it holds");
    if (in_levels.nonfinite() > 0)
        warnings.push_back("the input has " + std::to_string(in_levels.nonfinite()) +
                           " NaN or infinite samples, the first at " +
                           seconds_text(in_levels.first_nonfinite(), rate));
    if (out_levels.nonfinite() > 0)
        warnings.push_back("the output has " + std::to_string(out_levels.nonfinite()) +
                           " NaN or infinite samples, the first at " +
                           seconds_text(out_levels.first_nonfinite(), rate));
    if ((*writer)->clipped() > 0)
        warnings.push_back(std::to_string((*writer)->clipped()) + " samples clipped in the " +
                           std::to_string((*writer)->bits()) + "-bit output, the first at " +
                           seconds_text((*writer)->first_clip(), rate));
    if (streamed->tail_cut)
        warnings.push_back("'" + name + "' reports an endless tail; rendered " +
                           format_fixed(MAX_TAIL_SECONDS, 0) + " s of it");
    if (latency_change)
        warnings.push_back("'" + name + "' changed its latency from " +
                           std::to_string(latency_change->before) + " to " +
                           std::to_string(latency_change->after) +
                           " samples while rendering; the output is aligned to the " +
                           std::to_string(latency_change->before) + " it reported at activation");

    std::vector<MeterTrace> traces;
    for (const Meter& meter : meters) {
        if (meter.count == 0)
            continue;
        const std::string unit = instance.unit(*meter.param, meter.top);
        traces.push_back(MeterTrace{
            .label = meter.param->name + (unit.empty() ? "" : " (" + unit + ")"),
            .legend = meter.param->name,
            .trace = meter.trace,
            .lo = std::min(0.0, meter.bottom),
            .hi = meter.top,
        });
    }
    const std::size_t out_frames = streamed->frames + streamed->tail;
    if (plot_file) {
        const std::string title =
            name + ": " + file_name(in_path) + " rendered to " + file_name(out_path);
        const double seconds = static_cast<double>(std::max(out_frames, streamed->frames)) / rate;
        if (Result<void> drawn =
                plot_render(title, in_envelope.finish(), out_envelope.finish(), seconds,
                            out_levels.levels().peak, traces, plot_file->temp(), plot_path);
            !drawn)
            return fail(drawn.error());
    }
    if (Result<void> done = out_file->commit(); !done)
        return fail(done.error());
    if (plot_file)
        if (Result<void> done = plot_file->commit(); !done)
            return fail(done.error());

    if (!quiet)
        for (const std::string& warning : warnings)
            std::fprintf(stderr, "velk render: %s\n", warning.c_str());
    const SideSummary in_side{in_path,
                              describe_audio(reader.format(), rate, channels, streamed->frames),
                              in_levels.levels()};
    const SideSummary out_side{out_path, describe_audio(*out_format, rate, channels, out_frames),
                               out_levels.levels()};
    const std::string grouping =
        rack.instances() == 1
            ? ""
            : std::to_string(rack.instances()) + " instances of " + std::to_string(rack.group()) +
                  " channel" + (rack.group() == 1 ? "" : "s") +
                  (rack.group() == 1 && rack.instances() == 2 ? " (dual mono)" : "") + ", as '" +
                  name + "' takes " + std::to_string(rack.group());
    if (json) {
        JsonWriter out;
        out.begin_object();
        write_plugin(out, file);
        out.key("instances").value(std::uint64_t{rack.instances()});
        out.key("channels_per_instance").value(std::uint64_t{rack.group()});
        write_settings(out, *settings);
        const auto side = [&](const char* key, const SideSummary& s, std::size_t frames) {
            out.key(key).begin_object();
            out.key("path").value(s.path);
            out.key("format").value(s.description);
            out.key("sample_rate").value(std::int64_t{rate});
            out.key("channels").value(std::uint64_t{channels});
            out.key("frames").value(std::uint64_t{frames});
            out.key("peak_dbfs").value(to_db(s.levels.peak));
            out.key("rms_dbfs").value(to_db(s.levels.rms));
            out.end_object();
        };
        side("input", in_side, streamed->frames);
        side("output", out_side, out_frames);
        out.key("sidechain").text_or_null(side_path);
        out.key("latency_samples").value(std::uint64_t{latency});
        out.key("tail_samples").value(std::uint64_t{streamed->tail});
        out.key("blocks").value(std::uint64_t{streamed->blocks});
        out.key("block_frames").value(std::uint64_t{*block});
        out.key("meters").begin_array();
        for (const Meter& meter : meters) {
            if (meter.count == 0)
                continue;
            const double mean = meter.sum / static_cast<double>(meter.count);
            out.begin_object();
            out.key("id").value(std::uint32_t{meter.param->id});
            out.key("name").value(meter.param->name);
            out.key("max").value(meter.top);
            out.key("mean").value(mean);
            out.key("max_text").value(shown(instance, *meter.param, meter.top));
            out.key("mean_text").value(shown(instance, *meter.param, mean));
            out.end_object();
        }
        out.end_array();
        out.key("plot").text_or_null(plot_path);
        out.key("warnings").strings(warnings);
        out.end_object();
        document->print(out.text());
        return {};
    }
    if (quiet)
        return {};
    std::printf("plug-in: %s %s (%s)\n", name.c_str(), file.descriptor().version,
                file.path().c_str());
    if (!grouping.empty())
        std::printf("runs:    %s\n", grouping.c_str());
    for (const Setting& setting : *settings)
        std::printf("set:     %s = %s\n", setting.param->name.c_str(), setting.text.c_str());
    print_levels(in_side, out_side);
    if (side_reader)
        std::printf(
            "side:    %s (%s)\n", side_path.c_str(),
            describe_audio(side_reader->format(), rate, side_channels, side_reader->frames())
                .c_str());
    std::printf("latency: %u samples; tail: %u samples; %zu blocks of up to %zu frames\n", latency,
                streamed->tail, streamed->blocks, *block);
    for (const Meter& meter : meters) {
        if (meter.count == 0)
            continue;
        const double mean = meter.sum / static_cast<double>(meter.count);
        std::printf("meter:   %s (id %u): max %s, mean %s\n", meter.param->name.c_str(),
                    meter.param->id, shown(instance, *meter.param, meter.top).c_str(),
                    shown(instance, *meter.param, mean).c_str());
    }
    if (plot_file)
        std::printf("plot:    %s\n", plot_path.c_str());
    return {};
}

} // namespace velk::tool
