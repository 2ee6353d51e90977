#include <array>
#include <string_view>

#include "sluice/sluice.hpp"

namespace sluice {
namespace {

// The block's attack is how fast reduction builds, which for a gate is closing; its
// release is how fast it comes back, which is opening.
constexpr std::string_view GRAPH =
    R"({"bypass":"bypass","chain":[{"block":"dynamics","args":{"mode":"expander",)"
    R"("threshold_db":"threshold","range_db":"range","ratio":"ratio","knee_db":"knee",)"
    R"("attack_ms":"close","release_ms":"open","sidechain_hpf_hz":"key_hpf",)"
    R"("detector":"detector","lookahead_ms":1.5,"link":1},)"
    R"("meters":{"gain_reduction_db":"gr"}}]})";

constexpr std::array<std::string_view, 3> FEATURES{"audio-effect", "gate", "expander"};

// Bypass is off in every preset: it is left at its default.
// A hard gate for close-miked drums: snaps open, closes before the next hit's bleed.
constexpr std::array<velk::PresetValue, 8> DRUM_GATE{{{"threshold", -30.0f},
                                                      {"range", 60.0f},
                                                      {"ratio", 20.0f},
                                                      {"knee", 2.0f},
                                                      {"open", 1.0f},
                                                      {"close", 40.0f},
                                                      {"key_hpf", 80.0f},
                                                      {"detector", 0.0f}}};
// A gentle expander that lowers breaths and room between phrases.
constexpr std::array<velk::PresetValue, 8> VOCAL_EXPANDER{{{"threshold", -45.0f},
                                                           {"range", 15.0f},
                                                           {"ratio", 2.0f},
                                                           {"knee", 10.0f},
                                                           {"open", 5.0f},
                                                           {"close", 150.0f},
                                                           {"key_hpf", 100.0f},
                                                           {"detector", 1.0f}}};
// Hiss and hum kept down under a quiet source, with little chatter.
constexpr std::array<velk::PresetValue, 8> NOISE_FLOOR{{{"threshold", -60.0f},
                                                        {"range", 20.0f},
                                                        {"ratio", 4.0f},
                                                        {"knee", 6.0f},
                                                        {"open", 3.0f},
                                                        {"close", 200.0f},
                                                        {"key_hpf", 10.0f},
                                                        {"detector", 1.0f}}};

constexpr std::array<std::string_view, 1> DRUMS{"drums"};
constexpr std::array<std::string_view, 1> VOCALS{"vocals"};
constexpr std::array<std::string_view, 1> NOISE{"noise"};

constexpr std::array<velk::Preset, 3> PRESETS{{
    {.name = "Drum Gate",
     .description = "Closes hard between hits and keeps low bleed from opening it.",
     .tags = DRUMS,
     .values = DRUM_GATE},
    {.name = "Vocal Expander",
     .description = "Lowers breaths and room between phrases without cutting them off.",
     .tags = VOCALS,
     .values = VOCAL_EXPANDER},
    {.name = "Noise Floor",
     .description = "Turns hiss and hum down a little when the source goes quiet.",
     .tags = NOISE,
     .values = NOISE_FLOOR},
}};

} // namespace

const velk::Declaration DECLARATION{
    .params = PARAMS,
    .graph = GRAPH,
    .channels = {.min = 1, .max = 64},
    .capacity = 64,
    .clap =
        {
            .id = "orvane-labs.sluice",
            .name = "Sluice",
            .vendor = "Orvane Labs",
            .url = "",
            .version = "0.1.0",
            .description =
                "A gate and expander with a soft knee, a filtered key and 1.5 ms of lookahead.",
            .features = FEATURES,
        },
    .au =
        {
            .type = "aufx",
            .subtype = "Slce",
            .manufacturer = "Orvn",
            .name = "Orvane Labs: Sluice",
            .version = "0.1.0",
            .factory = "SluiceFactory",
        },
    .presets = PRESETS,
    // gr shows reduction as a positive number.
    .gain_meter = velk::GainMeter{.param = GR, .sign = -1.0f},
};

} // namespace sluice
