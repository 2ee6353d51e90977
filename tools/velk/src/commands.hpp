#pragma once

#include <string>
#include <vector>

#include "audio_file.hpp"
#include "cli.hpp"
#include "json.hpp"
#include "levels.hpp"
#include "plugin_host.hpp"
#include "velk/core/result.hpp"

/// The velk tool's commands. Each one reports its result on standard output and
/// fails with one message, which `main` prints on standard error.
namespace velk::tool {

extern const CommandSpec RENDER;
extern const CommandSpec INFO;
extern const CommandSpec CURVE;
extern const CommandSpec CHECK;
extern const CommandSpec RUN;
extern const CommandSpec LIST;
extern const CommandSpec BLOCKS;
extern const CommandSpec FUNCTIONS;

Result<void> render(const Args& args);
Result<void> info(const Args& args);
Result<void> curve(const Args& args);
Result<void> check(const Args& args);
Result<void> run(const Args& args);
Result<void> list(const Args& args);
Result<void> blocks(const Args& args);
Result<void> functions(const Args& args);

/// Block size given with `--block`, 512 without; 1 to 65536 frames.
Result<std::size_t> block_size(const Args& args);

/// One `--set ID=VALUE` of a command: the parameter, the value it reads as and how
/// the plug-in shows that value.
struct Setting {
    const ParamEntry* param = nullptr;
    double value = 0.0;
    std::string text;
};
/// Every `--set` of `args`, in order, checked against `instance`'s parameters.
Result<std::vector<Setting>> read_settings(const Instance& instance, const Args& args);
/// The (id, value) pairs `Instance::set_values` takes.
std::vector<std::pair<clap_id, double>> setting_values(const std::vector<Setting>& settings);
/// The member "plugin": the chosen plug-in's description and its file.
void write_plugin(JsonWriter& json, const PluginFile& file);
/// The member "settings": an array of {id, name, value, text}.
void write_settings(JsonWriter& json, const std::vector<Setting>& settings);

/// A failure that `main` reports without the "velk <command>: " prefix, such as
/// the graph compiler's message, which is printed exactly as the compiler gives it.
std::string verbatim(const std::string& message);

/// One side of a render summary: the file, its format and its levels.
struct SideSummary {
    std::string path;
    std::string description; ///< As `describe_audio` gives it.
    Levels levels;
};

/// Prints the input and output lines of a render summary: file, format, peak and RMS.
void print_levels(const SideSummary& in, const SideSummary& out);
/// The same for whole files in memory.
void print_levels(const std::string& in_path, const Audio& in, const std::string& out_path,
                  const Audio& out);

/// A meter's readings over time, as `render` draws it in a panel of its own.
struct MeterTrace {
    std::string label; ///< Axis label, with the unit.
    std::string legend;
    Trace trace;
    double lo = 0.0;
    double hi = 1.0;
};

/// The input's and the output's peak envelopes (dBFS over time) and the meters, as
/// `render` draws them; written to `png` (a temporary file) for `path`. `seconds`
/// is the longer of the two lengths, `out_peak` the output's peak (linear).
Result<void> plot_render(const std::string& title, const Trace& in, const Trace& out,
                         double seconds, double out_peak, const std::vector<MeterTrace>& meters,
                         const std::string& png, const std::string& path);

/// The window, in frames, of the envelopes `plot_render` draws for a file of
/// `frames` frames: about 10 ms, and no more than 4000 windows.
std::size_t envelope_window(double sample_rate, std::size_t frames);

/// The floor of those envelopes, in dBFS.
inline constexpr double ENVELOPE_FLOOR_DB = -60.0;

} // namespace velk::tool
