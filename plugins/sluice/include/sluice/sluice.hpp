/*
 * Declares the gate's ten-row parameter table, compile-time indices into it, and the plug-in type
 * built on its declaration. Each named index is found by looking up an id string in PARAMS, so the
 * constants follow the rows if the table is reordered, and the table's order is also the order of
 * the ParamSet and of the saved state. Sluice is velk::graph::Declared instantiated on the extern
 * DECLARATION, so the table, DECLARATION and Sluice all describe the same plug-in.
 */
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "velk/core/declaration.hpp"
#include "velk/graph/plugin.hpp"

namespace sluice {

// The detector parameter is a choice from 0 to 1 with a default of 1, so index 0 means "Peak",
// index 1 means "RMS", and RMS is the default. Reordering these labels changes what saved values
// mean.
inline constexpr std::array<std::string_view, 2> DETECTORS{"Peak", "RMS"};

/// The parameters in table order (also the order in the ParamSet and saved state).
inline constexpr std::array<velk::ParamInfo, 10> PARAMS{{
    {.id = "threshold",
     .name = "Threshold",
     .doc = "Below this level the signal is turned down.",
     .unit = "dB",
     .group = "Gate",
     .min = -80.0f,
     .max = 0.0f,
     .default_value = -40.0f},
    {.id = "range",
     .name = "Range",
     .doc = "The most the signal is turned down when it falls below the threshold.",
     .unit = "dB",
     .group = "Gate",
     .min = 0.0f,
     .max = 80.0f,
     .default_value = 40.0f},
    {.id = "ratio",
     .name = "Ratio",
     .doc = "How steeply the level falls below the threshold. 20 closes like a gate; 2 expands "
            "gently.",
     .group = "Gate",
     .min = 1.0f,
     .max = 20.0f,
     .default_value = 20.0f},
    {.id = "knee",
     .name = "Knee",
     .doc = "The width of the soft transition around the threshold.",
     .unit = "dB",
     .group = "Gate",
     .min = 0.0f,
     .max = 24.0f,
     .default_value = 3.0f},
    {.id = "open",
     .name = "Open",
     .doc = "How fast the gate opens when the level rises above the threshold.",
     .unit = "ms",
     .group = "Time",
     .min = 1.0f,
     .max = 100.0f,
     .default_value = 1.0f,
     .log = true},
    {.id = "close",
     .name = "Close",
     .doc = "How fast the gate closes when the level falls below the threshold.",
     .unit = "ms",
     .group = "Time",
     .min = 1.0f,
     .max = 200.0f,
     .default_value = 60.0f,
     .log = true},
    {.id = "key_hpf",
     .name = "Key filter",
     .doc = "A high-pass on the level detector alone, so low rumble does not open the gate. Near "
            "10 Hz it does nothing.",
     .unit = "Hz",
     .group = "Key",
     .min = 10.0f,
     .max = 1000.0f,
     .default_value = 10.0f,
     .log = true},
    {.id = "detector",
     .name = "Detector",
     .doc = "How the level is measured. RMS follows loudness and chatters less.",
     .group = "Key",
     .choices = DETECTORS,
     .min = 0.0f,
     .max = 1.0f,
     .default_value = 1.0f,
     .kind = velk::Kind::Choice},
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
     .max = 80.0f,
     .default_value = 0.0f,
     .kind = velk::Kind::Meter},
}};

/// Named indices into `PARAMS`, found by id at compile time.
inline constexpr std::size_t THRESHOLD = velk::param_index(PARAMS, "threshold");
// Since each id names one row, the indices run from threshold at 0 and range at 1 up to gr at 9.
inline constexpr std::size_t RANGE = velk::param_index(PARAMS, "range");
inline constexpr std::size_t RATIO = velk::param_index(PARAMS, "ratio");
inline constexpr std::size_t KNEE = velk::param_index(PARAMS, "knee");
inline constexpr std::size_t OPEN = velk::param_index(PARAMS, "open");
inline constexpr std::size_t CLOSE = velk::param_index(PARAMS, "close");
inline constexpr std::size_t KEY_HPF = velk::param_index(PARAMS, "key_hpf");
inline constexpr std::size_t DETECTOR = velk::param_index(PARAMS, "detector");
inline constexpr std::size_t BYPASS = velk::param_index(PARAMS, "bypass");
inline constexpr std::size_t GR = velk::param_index(PARAMS, "gr");
// GR is the last row, so it is the largest index, 9 of the table's 10.
static_assert(GR < PARAMS.size(), "every named index is in the table");

/// The gate and downward expander: an expander-mode dynamics block with a filtered
/// key and 1.5 ms of lookahead, in a bypass aligned to that latency, its gain
/// reduction metered into "gr"; ten parameters, any channel count from 1 to 64.
extern const velk::Declaration DECLARATION;

/// The gate as a plug-in an adapter owns.
using Sluice = velk::graph::Declared<DECLARATION>;

} // namespace sluice
