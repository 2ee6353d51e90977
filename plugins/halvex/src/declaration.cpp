/*
 * Builds the compressor's constant declaration. GRAPH maps each dynamics setting, bypass and mix
 * to a parameter id and meters gain_reduction_db into gr; State compiles it against the table and
 * stops fatally if an id is missing, so renaming a parameter means editing that text too. Six
 * factory presets set values by the same ids and carry tags. DECLARATION gathers these with the
 * parameter table, a 1 to 64 channel range, the per-channel capacity and the identity records
 * given to CLAP and Audio Unit hosts.
 */
#include <array>
#include <string_view>

#include "halvex/halvex.hpp"

namespace halvex {
namespace {

// One line, no white space: 252 bytes.
constexpr std::string_view GRAPH =
    R"({"bypass":"bypass","mix":"mix","chain":[{"block":"dynamics","args":{"mode":"compressor",)"
    R"("threshold_db":"threshold","ratio":"ratio","knee_db":"knee","attack_ms":"attack",)"
    R"("release_ms":"release","makeup_db":"makeup"},"meters":{"gain_reduction_db":"gr"}}]})";

// The CLAP feature strings: a single plain effect feature.
constexpr std::array<std::string_view, 1> FEATURES{"audio-effect"};

// Bypass is off in every preset: it is left at its default.
constexpr std::array<velk::PresetValue, 7> GENTLE_GLUE{{{"threshold", -20.0f},
                                                        {"ratio", 2.0f},
                                                        {"knee", 12.0f},
                                                        {"attack", 30.0f},
                                                        {"release", 200.0f},
                                                        {"makeup", 2.0f},
                                                        {"mix", 1.0f}}};
// Each preset sets the same seven parameters by id; the array size must grow with the list, or the
// initializer no longer compiles.
constexpr std::array<velk::PresetValue, 7> VOCAL_LEVELLER{{{"threshold", -24.0f},
                                                           {"ratio", 3.0f},
                                                           {"knee", 9.0f},
                                                           {"attack", 5.0f},
                                                           {"release", 120.0f},
                                                           {"makeup", 4.0f},
                                                           {"mix", 1.0f}}};
constexpr std::array<velk::PresetValue, 7> DRUM_PUNCH{{{"threshold", -18.0f},
                                                       {"ratio", 4.0f},
                                                       {"knee", 6.0f},
                                                       {"attack", 20.0f},
                                                       {"release", 80.0f},
                                                       {"makeup", 3.0f},
                                                       {"mix", 1.0f}}};
// The only preset below full mix: at 0.35 the heavy ratio and the 12 dB makeup are heard under the
// dry signal.
constexpr std::array<velk::PresetValue, 7> PARALLEL_CRUSH{{{"threshold", -40.0f},
                                                           {"ratio", 10.0f},
                                                           {"knee", 3.0f},
                                                           {"attack", 1.0f},
                                                           {"release", 60.0f},
                                                           {"makeup", 12.0f},
                                                           {"mix", 0.35f}}};
constexpr std::array<velk::PresetValue, 7> BASS_CONTROL{{{"threshold", -22.0f},
                                                         {"ratio", 5.0f},
                                                         {"knee", 6.0f},
                                                         {"attack", 15.0f},
                                                         {"release", 150.0f},
                                                         {"makeup", 3.0f},
                                                         {"mix", 1.0f}}};
// Ratio 20 and attack 0.1 ms are the ends of their ranges (1–20 and 0.1–100 in the Audio Unit
// test), and knee 0 leaves no soft region around the -6 dB threshold.
constexpr std::array<velk::PresetValue, 7> PEAK_CATCHER{{{"threshold", -6.0f},
                                                         {"ratio", 20.0f},
                                                         {"knee", 0.0f},
                                                         {"attack", 0.1f},
                                                         {"release", 50.0f},
                                                         {"makeup", 0.0f},
                                                         {"mix", 1.0f}}};

// Tag lists; PARALLEL shares the drums tag with DRUMS, so both presets appear under it.
constexpr std::array<std::string_view, 2> BUS{"bus", "glue"};
constexpr std::array<std::string_view, 1> VOCALS{"vocals"};
constexpr std::array<std::string_view, 1> DRUMS{"drums"};
constexpr std::array<std::string_view, 2> PARALLEL{"drums", "parallel"};
constexpr std::array<std::string_view, 1> BASS{"bass"};
constexpr std::array<std::string_view, 1> PEAKS{"limiting"};

// The order here is the order hosts see; each entry refers to the value and tag arrays above,
// which live for the whole program as namespace-scope constants.
constexpr std::array<velk::Preset, 6> PRESETS{{
    {.name = "Gentle Glue",
     .description = "A low ratio and a wide knee that hold a mix or a bus together.",
     .tags = BUS,
     .values = GENTLE_GLUE},
    {.name = "Vocal Leveller",
     .description = "Evens out a voice with a fast attack and a steady release.",
     .tags = VOCALS,
     .values = VOCAL_LEVELLER},
    {.name = "Drum Punch",
     .description = "Lets the attack of a hit through and brings up its body.",
     .tags = DRUMS,
     .values = DRUM_PUNCH},
    {.name = "Parallel Crush",
     .description = "Heavy compression blended under the dry signal.",
     .tags = PARALLEL,
     .values = PARALLEL_CRUSH},
    {.name = "Bass Control",
     .description = "Keeps a bass line at an even level.",
     .tags = BASS,
     .values = BASS_CONTROL},
    {.name = "Peak Catcher",
     .description = "Catches the loudest peaks near full scale and leaves the rest alone.",
     .tags = PEAKS,
     .values = PEAK_CATCHER},
}};

} // namespace

// The channel maximum is kept equal to CHANNEL_CAPACITY, the per-channel size of the parameter
// set. The Audio Unit type, subtype and manufacturer codes identify the component, and the Audio
// Unit test shows that a unit with another subtype refuses a preset saved under these. gain_meter
// must match the record that Halvex::gain_meter() returns.
const velk::Declaration DECLARATION{
    .params = PARAMS,
    .graph = GRAPH,
    .channels = {.min = 1, .max = 64},
    .capacity = CHANNEL_CAPACITY,
    .clap =
        {
            .id = "orvane-labs.halvex",
            .name = "Halvex",
            .vendor = "Orvane Labs",
            .url = "",
            .version = "0.1.0",
            .description = "A feed-forward compressor with a soft knee, a parallel mix and a "
                           "gain reduction meter.",
            .features = FEATURES,
        },
    .au =
        {
            .type = "aufx",
            .subtype = "Hlvx",
            .manufacturer = "Orvn",
            .name = "Orvane Labs: Halvex",
            .version = "0.1.0",
            .factory = "HalvexFactory",
        },
    .presets = PRESETS,
    // gr shows reduction as a positive number.
    .gain_meter = velk::GainMeter{.param = GR, .sign = -1.0f},
};

} // namespace halvex
