// Saved-state loading into the declared plug-in itself, on arbitrary bytes. The load
// does what a plain reading of the format says, never touches a meter, and leaves
// every parameter in its range; the plug-in then processes a full-scale signal into
// finite output with every meter reading within its range, and its saved state has
// the size of a fresh one and loads back to the same values.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/check.hpp"
#include "support/declared.hpp"
#include "support/state_model.hpp"
#include "velk/core/plugin.hpp"
#include "velk/core/state.hpp"
#include "velk/graph/plugin.hpp"

namespace {

using velk::fuzz::Cells;

constexpr std::size_t FRAMES = 256;

void check_processing(velk::graph::GraphPlugin& plugin) {
    plugin.prepare({.max_frames = FRAMES, .sample_rate = 48000.0f, .channels = 2});
    std::vector<std::vector<float>> audio(2, std::vector<float>(FRAMES));
    std::uint32_t noise = 1;
    for (auto& channel : audio)
        for (float& x : channel) {
            noise = noise * 1664525u + 1013904223u;
            x = static_cast<float>(noise >> 8) * 0x1p-23f - 1.0f;
        }
    velk::ChannelList list;
    for (auto& channel : audio)
        list.push(channel);
    plugin.process(list.runs(), {.position = {}, .tempo = {}, .sample_rate = 48000.0f});
    for (const auto& channel : audio)
        for (float x : channel)
            VELK_FUZZ_CHECK(std::isfinite(x));
    const velk::ParamSet params = plugin.params();
    for (std::size_t i = 0; i < params.len(); ++i) {
        const float reading = params.at(i).get();
        VELK_FUZZ_CHECK(reading >= params.at(i).info().min && reading <= params.at(i).info().max);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velk::graph::GraphPlugin plugin{velk::fuzz::declared()};
    const velk::ParamSet params = plugin.params();
    const std::span<const std::uint8_t> bytes(data, size);

    velk::fuzz::set_apart(params);
    const Cells before = velk::fuzz::cells_of(params);
    const std::optional<Cells> expected = velk::fuzz::expected_load(params, before, bytes);
    const bool accepted = velk::state::load(params, bytes);
    VELK_FUZZ_CHECK(accepted == expected.has_value());
    const Cells after = velk::fuzz::cells_of(params);
    VELK_FUZZ_CHECK(after == (accepted ? *expected : before));
    for (std::size_t i = 0; i < params.len(); ++i)
        if (params.at(i).info().kind == velk::Kind::Meter)
            VELK_FUZZ_CHECK(after[i] == before[i]);
    velk::fuzz::check_values(params);

    const std::vector<std::uint8_t> saved = velk::state::save(params);
    const velk::ParamSet copy = velk::fuzz::declared_params();
    VELK_FUZZ_CHECK(saved.size() == velk::state::save(copy).size());
    VELK_FUZZ_CHECK(velk::state::load(copy, saved));
    for (std::size_t i = 0; i < params.len(); ++i)
        if (params.at(i).info().kind != velk::Kind::Meter)
            VELK_FUZZ_CHECK(copy.at(i).get() == params.at(i).get());

    check_processing(plugin);
    return 0;
}
