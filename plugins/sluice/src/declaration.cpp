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
};

} // namespace sluice
