#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "velk/core/param.hpp"

namespace velk {

/// One value of a preset: a parameter by its id.
struct PresetValue {
    std::string_view id = {};
    float value = 0.0f;
};

/// A factory preset: constant data that views constant text.
struct Preset {
    std::string_view name = {};
    std::string_view description = {}; ///< Empty for none.
    std::span<const std::string_view> tags = {};
    /// Parameters not listed take their defaults; meters are never written.
    std::span<const PresetValue> values = {};
};

/// Which meter parameter reports the plug-in's gain adjustment, and how its reading
/// becomes decibels of adjustment, negative for reduction.
struct GainMeter {
    std::size_t param = 0; ///< Index of a meter in the parameter table.
    float sign = 1.0f;     ///< -1 for a meter that shows reduction as a positive number.
};

/// Writes `preset` into `params`: every parameter that is not a meter takes the
/// preset's value (sanitised, in every channel's cell) or, when unlisted, its
/// default. Values naming no parameter are skipped. Any thread; no allocation.
void apply_preset(const ParamSet& params, const Preset& preset) noexcept;

/// The preset named exactly `name` (bytes compared); null when there is none.
const Preset* find_preset(std::span<const Preset> presets, std::string_view name) noexcept;

} // namespace velk
