/*
 * Implements "velk curve", which measures a plug-in's static input-to-output level curve with
 * steady signals from -60 to 0 dBFS. `curve` checks --step and --signal, hosts the plug-in,
 * applies the --set values, then calls `measure_level` once for each level. Each call activates
 * the instance, runs a settling second and a measured quarter second in 480-frame blocks, then
 * deactivates it, so each level starts from a fresh activation. The results are printed as a
 * table. With --plot, the chart is drawn into a temporary file and committed to the requested path
 * only after drawing succeeds.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "commands.hpp"
#include "levels.hpp"
#include "output.hpp"
#include "plot.hpp"
#include "plugin_host.hpp"
#include "progress.hpp"
#include "velk/core/text.hpp"

namespace velk::tool {

namespace {

constexpr std::string_view CURVE_OPERANDS[] = {"PLUGIN"};
constexpr OptionSpec CURVE_OPTIONS[] = {
    {.name = "set",
     .value = "ID=VALUE",
     .help = "Set a parameter, as 'velk render' does.",
     .repeat = true},
    {.name = "plot", .value = "PNG", .help = "Draw the curve against the unity line."},
    {.name = "step", .value = "DB", .help = "Input level step, 1 to 12 dB (default 2)."},
    {.name = "signal",
     .value = "dc|sine",
     .help = "A constant level (default), or a 1 kHz sine for effects that block DC."},
};

constexpr double RATE = 48000.0;
constexpr double TONE_HZ = 1000.0; // 48 samples a period at 48 kHz
constexpr double SETTLE_SECONDS = 1.0;
constexpr double MEASURE_SECONDS = 0.25; // a whole number of periods
// 10 ms at 48 kHz; it divides both the settle and the total length, so measuring starts on a block
// boundary.
constexpr std::uint32_t BLOCK = 480;
constexpr double LOWEST_DB = -60.0;

// One steady level through a fresh activation: the output level in dBFS, the input
// being a constant signal or a sine whose peak is `level_db`.
Result<double> measure_level(Instance& instance, std::uint32_t channels, double level_db,
                             bool sine) {
    if (Result<void> active = instance.activate(RATE, BLOCK); !active)
        return fail(active.error());
    // 48000 settling frames and 60000 in all, which is 100 and 125 blocks of 480.
    const auto settle = static_cast<std::size_t>(SETTLE_SECONDS * RATE);
    const auto frames = settle + static_cast<std::size_t>(MEASURE_SECONDS * RATE);
    // dBFS to linear amplitude; e.g. -20 dB gives 0.1 and 0 dB gives 1.
    const double amplitude = std::pow(10.0, level_db / 20.0);
    std::vector<std::vector<float>> in(channels, std::vector<float>(BLOCK));
    std::vector<std::vector<float>> out(channels, std::vector<float>(BLOCK));
    std::vector<float*> in_ptrs;
    std::vector<float*> out_ptrs;
    for (std::uint32_t c = 0; c < channels; ++c) {
        in_ptrs.push_back(in[c].data());
        out_ptrs.push_back(out[c].data());
    }
    double in_sum = 0.0;
    double out_sum = 0.0;
    for (std::size_t at = 0; at < frames; at += BLOCK) {
        for (std::uint32_t i = 0; i < BLOCK; ++i) {
            // Time counts from this activation's first frame, so every level's sine starts at
            // phase 0.
            const double t = static_cast<double>(at + i) / RATE;
            const double phase = 2.0 * std::numbers::pi * TONE_HZ * t;
            // Every channel gets the same sample; the constant case ignores the phase.
            const auto x = static_cast<float>(sine ? amplitude * std::sin(phase) : amplitude);
            for (std::uint32_t c = 0; c < channels; ++c)
                in[c][i] = x;
        }
        if (Result<void> done = instance.process(in_ptrs.data(), out_ptrs.data(), BLOCK); !done)
            return fail(done.error());
        // Settling blocks are processed but not measured; no block straddles the settle point
        // because settle is a multiple of BLOCK.
        if (at < settle)
            continue;
        // Squares are summed over all channels together, and the level comes from the power ratio;
        // e.g. output at half the input amplitude gives a ratio of 0.25, about -6 dB, added to
        // level_db.
        for (std::uint32_t c = 0; c < channels; ++c) {
            for (std::uint32_t i = 0; i < BLOCK; ++i) {
                const auto x = static_cast<double>(in[c][i]);
                const auto y = static_cast<double>(out[c][i]);
                in_sum += x * x;
                out_sum += y * y;
            }
        }
    }
    // Deactivating after every level is what lets the next call start from a fresh activation.
    instance.deactivate();
    // The gain the plug-in applies to the steady tone, added to its level.
    return level_db + to_db(std::sqrt(out_sum / in_sum));
}

} // namespace

const CommandSpec CURVE{
    .name = "curve",
    .operands = CURVE_OPERANDS,
    .summary = "Measure a CLAP effect's static transfer curve.",
    .details =
        "Feeds the first audio effect of the CLAP plug-in PLUGIN (a path, file name or id,\n"
        "as for 'velk info') steady signals from -60 to 0 dBFS at 48 kHz, each after a fresh\n"
        "activation: constant levels, which give a compressor's static curve exactly, or\n"
        "1 kHz sines (level = peak) with --signal sine. Each settles for a second; the\n"
        "output level is measured over the next quarter second. Prints the curve as a table\n"
        "and, with --plot, draws it against the unity line.",
    .options = CURVE_OPTIONS,
    .example = "velk curve halvex.clap --set threshold=-30 --set ratio=4 --plot curve.png",
};

Result<void> curve(const Args& args) {
    double step = 2.0;
    if (args.has("step")) {
        // Fractional steps are allowed; the 1 to 12 dB range keeps the number of levels between 61
        // and 6.
        const std::optional<double> parsed = to_double(args.last("step"));
        if (!parsed || *parsed < 1.0 || *parsed > 12.0)
            return fail("'--step' must be a number of dB from 1 to 12, not '" + args.last("step") +
                        "'");
        step = *parsed;
    }
    // "dc" applies only when the option is absent; an explicit empty value fails the check below.
    const std::string signal = args.has("signal") ? args.last("signal") : "dc";
    if (signal != "dc" && signal != "sine")
        return fail("'--signal' must be dc or sine, not '" + signal + "'");
    const bool sine = signal == "sine";
    Result<Hosted> hosted = host_plugin(args.operands[0]);
    if (!hosted)
        return fail(hosted.error());
    const PluginFile& file = *hosted->file;
    Instance& instance = *hosted->instance;

    std::vector<std::pair<clap_id, double>> values;
    std::string settings;
    // Resolves each --set as `read_settings` does, but keeps only id and value pairs plus a
    // readable summary, and falls back to `format_float` rather than two fixed decimals.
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
        values.emplace_back((*param)->id, *value);
        settings +=
            (settings.empty() ? "" : ", ") + (*param)->name + " " +
            instance.text(**param, *value).value_or(format_float(static_cast<float>(*value)));
    }
    const std::string plot_path = args.last("plot");
    std::optional<Output> plot_file;
    // The plot output is created before any measuring, so a bad plot path fails before the long
    // run.
    if (!plot_path.empty()) {
        Result<Output> made = Output::create(plot_path);
        if (!made)
            return fail(made.error());
        plot_file.emplace(std::move(*made));
    }

    // The plug-in's own channel count; a stereo signal when it lists no ports.
    const std::vector<PortEntry> ports = instance.ports(true);
    // Capped at 64 channels, which bounds the per-channel buffers in `measure_level`.
    const std::uint32_t channels =
        ports.empty() || ports.front().channels == 0 ? 2 : std::min(ports.front().channels, 64u);
    // Set once, before the first activation; `measure_level` does not set them again.
    instance.set_values(values);

    std::vector<double> levels;
    // The 1e-9 bound lets the accumulated sum land on 0 despite rounding; e.g. step 2 gives 31
    // levels from -60 to 0, while step 7 stops at -4 because the next level, 3, is above it.
    for (double level = LOWEST_DB; level <= 1e-9; level += step)
        levels.push_back(level);
    std::vector<double> outs;
    // Advances once per level, and each level is a full activation of 1.25 s of audio.
    Progress progress("measuring", levels.size());
    for (double level : levels) {
        Result<double> out = measure_level(instance, channels, level, sine);
        if (!out)
            return fail(out.error());
        outs.push_back(*out);
        progress.update(outs.size());
    }
    progress.finish();

    const char* kind = sine ? "1 kHz sines" : "constant levels";
    std::printf("%s %s, %u channels at 48000 Hz, %s%s%s\n", file.name().c_str(),
                file.descriptor().version, channels, kind, settings.empty() ? "" : "; ",
                settings.c_str());
    std::printf("  in dBFS   out dBFS   gain dB\n");
    // Gain is output minus input level, so 0 dB means the plug-in left that level unchanged.
    for (std::size_t i = 0; i < levels.size(); ++i)
        std::printf("  %7s   %8s   %7s\n", format_fixed(levels[i], 1).c_str(),
                    format_db(outs[i]).c_str(), format_db(outs[i] - levels[i]).c_str());

    if (plot_file) {
        // Starting at -60 and 0 keeps the whole input range in view; outputs that are not finite
        // are left out of the bounds.
        double low = LOWEST_DB;
        double high = 0.0;
        for (double out : outs) {
            if (std::isfinite(out)) {
                low = std::min(low, out);
                high = std::max(high, out);
            }
        }
        Chart chart;
        chart.title = file.name() + ": static transfer curve" +
                      (settings.empty() ? std::string() : " (" + settings + ")");
        chart.x_label = sine ? "Input level (dBFS, peak of a 1 kHz sine)"
                             : "Input level (dBFS, constant signal)";
        chart.x_min = LOWEST_DB;
        chart.x_max = 0.0;
        Panel panel;
        panel.y_label = "Output level (dBFS)";
        // Both limits move outward to multiples of 6 dB; e.g. a lowest output of -64 gives -66.
        panel.y_min = std::floor(low / 6.0) * 6.0;
        panel.y_max = std::max(0.0, std::ceil(high / 6.0) * 6.0);
        // A diagonal from (-60, -60) to (0, 0), where output equals input.
        panel.series.push_back(Series{.x = {LOWEST_DB, 0.0},
                                      .y = {LOWEST_DB, 0.0},
                                      .label = "unity (no change)",
                                      .colour = GUIDE_COLOUR,
                                      .dashed = true});
        Series measured{.x = levels, .y = outs, .label = "measured", .colour = OUTPUT_COLOUR};
        measured.markers = true;
        // Outputs that are not finite, such as an infinite level, are replaced by NaN for the
        // chart.
        for (double& y : measured.y)
            if (!std::isfinite(y))
                y = std::nan("");
        panel.series.push_back(std::move(measured));
        chart.panels.push_back(std::move(panel));
        // `commit` is reached only after drawing succeeded, so a failed draw never commits the
        // plot file.
        if (Result<void> drawn = write_png(chart, 900, 860, plot_file->temp(), plot_path); !drawn)
            return fail(drawn.error());
        if (Result<void> done = plot_file->commit(); !done)
            return fail(done.error());
        std::printf("plot: %s\n", plot_path.c_str());
    }
    return {};
}

} // namespace velk::tool
