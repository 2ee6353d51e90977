#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <sndfile.h>

#include "commands.hpp"
#include "levels.hpp"
#include "output.hpp"
#include "plot.hpp"
#include "plugin_host.hpp"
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
    {.name = "json", .help = "Print the summary, warnings included, as one JSON document."},
    {.name = "quiet", .help = "Print errors only (and the JSON document, with --json)."},
};

std::string file_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Containers chosen by OUT's extension; any other extension keeps the input's.
struct Container {
    std::string_view extension;
    int format = 0;
    bool lossy = false;
};
constexpr Container CONTAINERS[] = {
    {.extension = "wav", .format = SF_FORMAT_WAV},
    {.extension = "flac", .format = SF_FORMAT_FLAC},
    {.extension = "aiff", .format = SF_FORMAT_AIFF},
    {.extension = "aif", .format = SF_FORMAT_AIFF},
    {.extension = "w64", .format = SF_FORMAT_W64},
    {.extension = "caf", .format = SF_FORMAT_CAF},
    {.extension = "ogg", .format = SF_FORMAT_OGG | SF_FORMAT_VORBIS, .lossy = true},
    {.extension = "opus", .format = SF_FORMAT_OGG | SF_FORMAT_OPUS, .lossy = true},
};

struct Encoding {
    std::string_view name;
    int format = 0;
};
constexpr Encoding ENCODINGS[] = {
    {.name = "16", .format = SF_FORMAT_PCM_16},
    {.name = "24", .format = SF_FORMAT_PCM_24},
    {.name = "32", .format = SF_FORMAT_PCM_32},
    {.name = "float", .format = SF_FORMAT_FLOAT},
};

bool writable(int format, int channels, int rate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    return sf_format_check(&info) != 0;
}

std::string lower(std::string text) {
    for (char& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// The libsndfile format OUT is written in: its container from its extension (the
// input's for others), its encoding from `bits`, else the input's when lossless and
// the container takes it, else 24-bit.
Result<int> output_format(const std::string& path, int in_format, int channels, int rate,
                          const std::string& bits) {
    const std::string name = file_name(path);
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : lower(name.substr(dot + 1));
    int major = in_format & SF_FORMAT_TYPEMASK;
    std::optional<Container> chosen;
    for (const Container& container : CONTAINERS)
        if (container.extension == extension)
            chosen = container;
    if (chosen) {
        const int type = chosen->format & SF_FORMAT_TYPEMASK;
        // WAV's wider variants stay what they were.
        const bool wav_family = major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
        if (!(type == SF_FORMAT_WAV && wav_family))
            major = type;
    }
    if (chosen && chosen->lossy) {
        if (!bits.empty())
            return fail("'--bits' does not apply to '" + path + "', which is lossy");
        if (!writable(chosen->format, channels, rate))
            return fail("cannot write '" + path + "': this libsndfile has no " + extension +
                        " encoder for " + std::to_string(channels) + " channels at " +
                        std::to_string(rate) + " Hz");
        return chosen->format;
    }
    if (!bits.empty()) {
        for (const Encoding& encoding : ENCODINGS) {
            if (encoding.name != bits)
                continue;
            if (!writable(major | encoding.format, channels, rate))
                return fail("'" + path + "' cannot hold " +
                            (bits == "float" ? std::string("float") : bits + "-bit") + " samples");
            return major | encoding.format;
        }
        return fail("'--bits' takes 16, 24, 32 or float, not '" + bits + "'");
    }
    const int in_encoding = in_format & SF_FORMAT_SUBMASK;
    if (!lossy_encoding(in_format) && writable(major | in_encoding, channels, rate))
        return major | in_encoding;
    if (writable(major | SF_FORMAT_PCM_24, channels, rate))
        return major | SF_FORMAT_PCM_24;
    return fail("cannot write '" + path + "': libsndfile cannot write this format");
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
        "Loads the CLAP plug-in file PLUGIN, activates its first audio effect at the sample\n"
        "rate of IN and processes IN in blocks, then the plug-in's reported tail. The output\n"
        "is aligned with the input: the plug-in's latency is taken off its start. OUT is\n"
        "written in the format and sample rate of IN. Prints the input and output levels and,\n"
        "for each read-only parameter (a meter), its maximum and mean over the render.",
    .options = RENDER_OPTIONS,
    .example = "velk render halvex.clap demo/drum_loop.wav out.wav --set threshold=\"-30 dB\" "
               "--set ratio=6 --plot out.png",
};

Result<void> render(const Args& args) {
    const std::string& plugin_path = args.operands[0];
    const std::string& in_path = args.operands[1];
    const std::string& out_path = args.operands[2];
    const std::string plot_path = args.last("plot");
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
    if (Result<void> apart =
            distinct_files({{"IN", in_path}, {"OUT", out_path}, {"the plot", plot_path}});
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
    Result<int> out_format = output_format(out_path, reader.format(), static_cast<int>(channels),
                                           rate, args.last("bits"));
    if (!out_format)
        return fail(out_format.error());

    Result<std::unique_ptr<PluginFile>> file = PluginFile::open(plugin_path);
    if (!file)
        return fail(file.error());
    Result<std::unique_ptr<Instance>> created = Instance::create(**file);
    if (!created)
        return fail(created.error());
    Instance& instance = **created;

    Result<std::vector<Setting>> settings = read_settings(instance, args);
    if (!settings)
        return fail(settings.error());
    if (Result<void> settled = instance.settle_channels(channels); !settled)
        return fail(settled.error());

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

    instance.set_values(setting_values(*settings));
    if (Result<void> active = instance.activate(rate, static_cast<std::uint32_t>(*block)); !active)
        return fail(active.error());
    const std::uint32_t latency = instance.latency();

    std::vector<Meter> meters;
    for (const ParamEntry& param : instance.params())
        if (param.read_only())
            meters.push_back(Meter{.param = &param, .trace = Trace()});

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
                    .label = quiet ? "" : "rendering"},
        [&](float* const* in, std::size_t frames) -> Result<std::size_t> {
            Result<std::size_t> got = reader.read(in, frames);
            if (got) {
                in_levels.add(in, channels, *got);
                if (plot_file)
                    in_envelope.add(in, channels, *got);
            }
            return got;
        },
        [&] { return instance.tail().value_or(0); },
        [&](float** in, float** out, std::uint32_t frames) {
            return instance.process(in, out, channels, frames);
        },
        [&](const float* const* out, std::size_t frames) {
            out_levels.add(out, channels, frames);
            if (plot_file)
                out_envelope.add(out, channels, frames);
            return (*writer)->write(out, frames);
        },
        [&](double seconds) {
            for (Meter& meter : meters)
                if (std::optional<double> v = instance.value(*meter.param))
                    meter.add(seconds, *v);
        });
    if (!streamed)
        return fail(streamed.error());
    const std::uint32_t latency_now = instance.latency_changes() > 0 ? instance.latency() : latency;
    instance.deactivate();
    if (Result<void> closed = (*writer)->close(); !closed)
        return fail(closed.error());

    const std::string& name = (*file)->name();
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
    if (latency_now != latency)
        warnings.push_back("'" + name + "' changed its latency from " + std::to_string(latency) +
                           " to " + std::to_string(latency_now) +
                           " samples while rendering; the output is aligned to the " +
                           std::to_string(latency) + " samples it reported at activation");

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
    if (json) {
        const auto side = [&](const SideSummary& s, std::size_t frames) {
            return Json::object({
                {"path", Json::string(s.path)},
                {"format", Json::string(s.description)},
                {"sample_rate", Json::number(rate)},
                {"channels", Json::number(channels)},
                {"frames", Json::number(static_cast<double>(frames))},
                {"peak_dbfs", json_number(to_db(s.levels.peak))},
                {"rms_dbfs", json_number(to_db(s.levels.rms))},
            });
        };
        Json::Array meter_list;
        for (const Meter& meter : meters) {
            if (meter.count == 0)
                continue;
            const double mean = meter.sum / static_cast<double>(meter.count);
            meter_list.push_back(Json::object({
                {"id", Json::number(meter.param->id)},
                {"name", Json::string(meter.param->name)},
                {"max", json_number(meter.top)},
                {"mean", json_number(mean)},
                {"max_text", Json::string(shown(instance, *meter.param, meter.top))},
                {"mean_text", Json::string(shown(instance, *meter.param, mean))},
            }));
        }
        Json::Array warning_list;
        for (const std::string& warning : warnings)
            warning_list.push_back(Json::string(warning));
        print_json(Json::object({
            {"plugin", Json::object({
                           {"id", Json::string((*file)->descriptor().id)},
                           {"name", Json::string(name)},
                           {"version", Json::string((*file)->descriptor().version)},
                           {"path", Json::string((*file)->path())},
                       })},
            {"settings", settings_json(*settings)},
            {"input", side(in_side, streamed->frames)},
            {"output", side(out_side, out_frames)},
            {"latency_samples", Json::number(latency)},
            {"tail_samples", Json::number(streamed->tail)},
            {"blocks", Json::number(static_cast<double>(streamed->blocks))},
            {"block_frames", Json::number(static_cast<double>(*block))},
            {"meters", Json::array(std::move(meter_list))},
            {"plot", plot_file ? Json::string(plot_path) : Json()},
            {"warnings", Json::array(std::move(warning_list))},
        }));
        return {};
    }
    if (quiet)
        return {};
    std::printf("plug-in: %s %s (%s)\n", name.c_str(), (*file)->descriptor().version,
                (*file)->path().c_str());
    for (const Setting& setting : *settings)
        std::printf("set:     %s = %s\n", setting.param->name.c_str(), setting.text.c_str());
    print_levels(in_side, out_side);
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
