/*
 * Shared helpers for the velk commands. They turn repeated --set options into checked parameter
 * settings and write the plug-in and its settings into JSON reports. They also pick the block
 * size, print input and output levels, and draw the render chart. `read_settings` resolves each
 * assignment through the `Instance`, and `setting_values` and `write_settings` read the param
 * pointers that lookup returned. `plot_render` stacks one level panel above one panel per meter
 * and makes the image taller as meters are added.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "commands.hpp"
#include "levels.hpp"
#include "plot.hpp"
#include "velk/core/text.hpp"

namespace velk::tool {

namespace {

// Used when --block is absent; a given block must lie in 1..MAX_BLOCK.
constexpr std::size_t DEFAULT_BLOCK = 512;
constexpr std::size_t MAX_BLOCK = 65536;

// A round top for an axis that shows values up to `value`.
double axis_top(double value) {
    // Zero, negative and NaN spans all fail the negated test and get a top of 1.
    if (!(value > 0.0))
        return 1.0;
    const std::vector<double> marks = ticks(0.0, value * 1.15, 5);
    // With fewer than two marks the value itself is the step, so the top becomes ceil(1.15) steps,
    // twice the value.
    const double step = marks.size() > 1 ? marks[1] - marks[0] : value;
    // Adds 15% headroom and rounds up to whole steps; e.g. value 10 gives 11.5, and with marks 2
    // apart the top is 12.
    return std::ceil(value * 1.15 / step) * step;
}

} // namespace

Result<std::vector<Setting>> read_settings(const Instance& instance, const Args& args) {
    std::vector<Setting> settings;
    // The first bad assignment, unknown parameter or unparsable value ends the whole read with
    // that message.
    for (const std::string& assignment : args.all("set")) {
        auto pair = split_assignment("set", assignment);
        if (!pair)
            return fail(pair.error());
        Result<const ParamEntry*> param = instance.find_param(pair->first);
        if (!param)
            return fail(param.error());
        Result<double> value = instance.parse_value(**param, pair->second);
        if (!value)
            return fail(value.error());
        // The text is the plug-in's own rendering of the value when it gives one, otherwise the
        // number with two decimals.
        settings.push_back(Setting{
            .param = *param,
            .value = *value,
            .text = instance.text(**param, *value).value_or(format_fixed(*value, 2)),
        });
    }
    return settings;
}

std::vector<std::pair<clap_id, double>> setting_values(const std::vector<Setting>& settings) {
    std::vector<std::pair<clap_id, double>> values;
    for (const Setting& setting : settings)
        values.emplace_back(setting.param->id, setting.value);
    return values;
}

void write_plugin(JsonWriter& json, const PluginFile& file) {
    json.key("plugin").begin_object();
    describe(json, file.chosen());
    json.key("file").value(file.path());
    json.end_object();
}

void write_settings(JsonWriter& json, const std::vector<Setting>& settings) {
    json.key("settings").begin_array();
    for (const Setting& setting : settings) {
        json.begin_object();
        json.key("id").value(std::uint32_t{setting.param->id});
        json.key("name").value(setting.param->name);
        json.key("value").value(setting.value);
        json.key("text").value(setting.text);
        json.end_object();
    }
    json.end_array();
}

std::string verbatim(const std::string& message) {
    // Prefixes one control character as a marker, so the message can be printed without the
    // command prefix, as the header describes.
    return "\x1f" + message;
}

Result<std::size_t> block_size(const Args& args) {
    if (!args.has("block"))
        return DEFAULT_BLOCK;
    return parse_count("block", args.last("block"), 1, MAX_BLOCK);
}

void print_levels(const SideSummary& in, const SideSummary& out) {
    std::printf("input:   %s (%s)\n", in.path.c_str(), in.description.c_str());
    std::printf("         peak %s dBFS, RMS %s dBFS\n", format_db(to_db(in.levels.peak)).c_str(),
                format_db(to_db(in.levels.rms)).c_str());
    std::printf("output:  %s (%s)\n", out.path.c_str(), out.description.c_str());
    std::printf("         peak %s dBFS, RMS %s dBFS\n", format_db(to_db(out.levels.peak)).c_str(),
                format_db(to_db(out.levels.rms)).c_str());
}

void print_levels(const std::string& in_path, const Audio& in, const std::string& out_path,
                  const Audio& out) {
    // Each side is measured over all its channels and whole length before anything is printed.
    print_levels(SideSummary{in_path, in.describe(), measure(in.channels)},
                 SideSummary{out_path, out.describe(), measure(out.channels)});
}

std::size_t envelope_window(double sample_rate, std::size_t frames) {
    // At least a hundredth of a second, and wider for long signals so there are at most about 4000
    // windows; e.g. 48000 Hz and 10000000 frames give max(480, 2501) = 2501.
    return std::max<std::size_t>(static_cast<std::size_t>(sample_rate / 100.0), frames / 4000 + 1);
}

Result<void> plot_render(const std::string& title, const Trace& in, const Trace& out,
                         double seconds, double out_peak, const std::vector<MeterTrace>& meters,
                         const std::string& png, const std::string& path) {
    const auto envelope = [&](const Trace& trace, const std::string& label, Colour colour,
                              bool filled) {
        Series s;
        s.x = trace.xs();
        s.y = trace.ys();
        s.label = label;
        s.colour = colour;
        s.filled = filled;
        return s;
    };
    Chart chart;
    chart.title = title;
    chart.x_label = "Time (s)";
    chart.x_min = 0.0;
    // The 0.01 s floor keeps the time axis from having zero width when the audio is empty.
    chart.x_max = std::max(seconds, 0.01);
    Panel levels;
    levels.y_label = "Peak level (dBFS)";
    levels.y_min = ENVELOPE_FLOOR_DB;
    // Rounds the output peak up to a multiple of 6 dB but never below 0 dBFS; e.g. a peak of +2.5
    // dB gives 6.
    levels.y_max = std::max(0.0, std::ceil(to_db(out_peak) / 6.0) * 6.0);
    levels.height = 2.0;
    // Both envelopes share one panel: the input filled, the output as a line.
    levels.series.push_back(envelope(in, "input", INPUT_COLOUR, true));
    levels.series.push_back(envelope(out, "output", OUTPUT_COLOUR, false));
    chart.panels.push_back(std::move(levels));
    for (const MeterTrace& meter : meters) {
        Panel panel;
        panel.y_label = meter.label;
        panel.y_min = meter.lo;
        // The meter's own low value is the floor, and only the span above it is rounded up with
        // headroom by `axis_top`.
        panel.y_max = meter.lo + axis_top(meter.hi - meter.lo);
        panel.height = 1.0;
        Series s;
        s.x = meter.trace.xs();
        s.y = meter.trace.ys();
        s.label = meter.legend;
        s.colour = METER_COLOUR;
        s.filled = true;
        panel.series.push_back(std::move(s));
        chart.panels.push_back(std::move(panel));
    }
    // Adds 200 pixels for each meter panel, counting at most four, so five or more meters share
    // the height of four.
    const int height = 420 + 200 * static_cast<int>(std::min<std::size_t>(meters.size(), 4));
    return write_png(chart, 1200, height, png, path);
}

} // namespace velk::tool
