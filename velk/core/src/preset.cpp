/*
 * Applies a preset to a set: meters are skipped, parameters the preset leaves out return to their
 * default, and when an id appears twice the later value wins because the scan does not stop.
 */
#include "velk/core/preset.hpp"

namespace velk {

void apply_preset(const ParamSet& params, const Preset& preset) noexcept {
    for (std::size_t i = 0; i < params.len(); ++i) {
        Param& param = params.at(i);
        const ParamInfo& info = param.info();
        if (info.kind == Kind::Meter)
            continue;
        float value = info.default_value;
        for (const PresetValue& v : preset.values)
            if (v.id == info.id)
                value = v.value;
        param.set(value);
    }
}

const Preset* find_preset(std::span<const Preset> presets, std::string_view name) noexcept {
    // Returns the first exact name match, or nullptr.
    for (const Preset& preset : presets)
        if (preset.name == name)
            return &preset;
    return nullptr;
}

} // namespace velk
