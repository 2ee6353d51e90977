#pragma once

#include <array>
#include <cstddef>

#include "velk/core/declaration.hpp"
#include "velk/graph/plugin.hpp"

namespace halvex {

/// The parameters in table order (also the order in the ParamSet and saved state).
inline constexpr std::array<velk::ParamInfo, 9> PARAMS{{
    {.id = "threshold",
     .name = "Threshold",
     .doc = "The level above which the signal is turned down.",
     .unit = "dB",
     .group = "Compressor",
     .min = -60.0f,
     .max = 0.0f,
     .default_value = -18.0f},
    {.id = "ratio",
     .name = "Ratio",
     .doc = "How much the level above the threshold is reduced. 4 turns a 4 dB rise into 1 dB.",
     .group = "Compressor",
     .min = 1.0f,
     .max = 20.0f,
     .default_value = 4.0f},
    {.id = "knee",
     .name = "Knee",
     .doc = "The width of the soft transition around the threshold.",
     .unit = "dB",
     .group = "Compressor",
     .min = 0.0f,
     .max = 24.0f,
     .default_value = 6.0f},
    {.id = "attack",
     .name = "Attack",
     .doc = "How fast the gain reduction builds when the level rises.",
     .unit = "ms",
     .group = "Time",
     .min = 0.1f,
     .max = 100.0f,
     .default_value = 10.0f,
     .log = true},
    {.id = "release",
     .name = "Release",
     .doc = "How fast the gain comes back when the level falls.",
     .unit = "ms",
     .group = "Time",
     .min = 10.0f,
     .max = 1000.0f,
     .default_value = 120.0f,
     .log = true},
    {.id = "makeup",
     .name = "Makeup",
     .doc = "Gain added after the compressor.",
     .unit = "dB",
     .group = "Output",
     .min = 0.0f,
     .max = 24.0f,
     .default_value = 0.0f},
    {.id = "mix",
     .name = "Mix",
     .doc = "Blends the compressed signal with the dry one. Less than 1 is parallel compression.",
     .group = "Output",
     .min = 0.0f,
     .max = 1.0f,
     .default_value = 1.0f},
    {.id = "bypass",
     .name = "Bypass",
     .doc = "Passes the audio through unchanged.",
     .min = 0.0f,
     .max = 1.0f,
     .default_value = 0.0f,
     .kind = velk::Kind::Toggle},
    {.id = "gr",
     .name = "Reduction",
     .doc = "How far the gain is turned down right now.",
     .unit = "dB",
     .min = 0.0f,
     .max = 30.0f,
     .default_value = 0.0f,
     .kind = velk::Kind::Meter},
}};

/// Named indices into `PARAMS`, found by id at compile time.
inline constexpr std::size_t THRESHOLD = velk::param_index(PARAMS, "threshold");
inline constexpr std::size_t RATIO = velk::param_index(PARAMS, "ratio");
inline constexpr std::size_t KNEE = velk::param_index(PARAMS, "knee");
inline constexpr std::size_t ATTACK = velk::param_index(PARAMS, "attack");
inline constexpr std::size_t RELEASE = velk::param_index(PARAMS, "release");
inline constexpr std::size_t MAKEUP = velk::param_index(PARAMS, "makeup");
inline constexpr std::size_t MIX = velk::param_index(PARAMS, "mix");
inline constexpr std::size_t BYPASS = velk::param_index(PARAMS, "bypass");
inline constexpr std::size_t GR = velk::param_index(PARAMS, "gr");
static_assert(GR < PARAMS.size(), "every named index is in the table");

/// The compressor: a feed-forward compressor-mode dynamics block in a bypass and a
/// dry/wet mix, its gain reduction metered into "gr"; nine parameters, any channel
/// count from 1 to 64.
extern const velk::Declaration DECLARATION;

/// The compressor as a plug-in an adapter owns.
using Halvex = velk::graph::Declared<DECLARATION>;

/// Per-channel capacity of the parameter set: the most channels a host can give.
inline constexpr std::size_t CHANNEL_CAPACITY = 64;

} // namespace halvex
