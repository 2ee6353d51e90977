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

constexpr std::array<std::string_view, 1> FEATURES{"audio-effect"};

} // namespace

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
};

} // namespace halvex
