#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "velk/core/param.hpp"
#include "velk/core/plugin.hpp"
#include "velk/core/preset.hpp"

namespace velk {

/// What a CLAP host sees of one plug-in type: constant UTF-8 texts.
struct ClapIdentity {
    std::string_view id = {};
    std::string_view name = {};
    std::string_view vendor = {};
    std::string_view url = {};
    std::string_view version = {};
    std::string_view description = {};
    std::span<const std::string_view> features = {};
};

/// What an Audio Unit host sees of one plug-in type. The codes are four ASCII
/// characters each; `version` is "major.minor.patch"; `factory` names the exported
/// factory function the component's registration points at.
struct AuIdentity {
    std::string_view type = {};
    std::string_view subtype = {};
    std::string_view manufacturer = {};
    std::string_view name = {};
    std::string_view version = {};
    std::string_view factory = {};
};

/// A plug-in built on the graph language, as constant data: everything the generic
/// graph plug-in and both adapters' deliverables are made from.
struct Declaration {
    /// The parameters in table order (also the order in the ParamSet and saved state).
    std::span<const ParamInfo> params = {};
    /// The graph description, compiled against the table's ids.
    std::string_view graph = {};
    /// The channel counts the main input accepts; the output follows the input.
    ChannelBounds channels = {};
    /// Value cells of each per-channel parameter: the most channels a host can give.
    std::size_t capacity = MAX_CHANNELS;
    ClapIdentity clap = {};
    AuIdentity au = {};
    /// The factory presets, in the order hosts list them.
    std::span<const Preset> presets = {};
    /// The meter hosts show as the plug-in's gain adjustment; none when empty.
    std::optional<GainMeter> gain_meter = {};
};

/// The common bypass parameter, "bypass": a toggle that passes the audio through
/// unchanged; a graph description binds its bypass to it.
inline constexpr ParamInfo BYPASS_PARAM{.id = "bypass",
                                        .name = "Bypass",
                                        .doc = "Passes the audio through unchanged.",
                                        .min = 0.0f,
                                        .max = 1.0f,
                                        .default_value = 0.0f,
                                        .kind = Kind::Toggle};

/// The common gain-reduction meter, "gr" ("Reduction", dB), reading 0 to `max_db`; a
/// dynamics block's "gain_reduction_db" meter goes into it.
constexpr ParamInfo reduction_meter(float max_db) noexcept {
    return {.id = "gr",
            .name = "Reduction",
            .doc = "How far the gain is turned down right now.",
            .unit = "dB",
            .min = 0.0f,
            .max = max_db,
            .default_value = 0.0f,
            .kind = Kind::Meter};
}

/// The index of the parameter `id` in `params`; `params.size()` when none has it.
/// Usable in constant expressions, so named indices follow the table.
constexpr std::size_t param_index(std::span<const ParamInfo> params, std::string_view id) noexcept {
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i].id == id)
            return i;
    return params.size();
}

/// The Audio Unit code of a four-character text ("aufx"), first character in the
/// high byte; 0 when the text is not four characters long.
constexpr std::uint32_t four_char_code(std::string_view text) noexcept {
    if (text.size() != 4)
        return 0;
    std::uint32_t code = 0;
    for (const char c : text)
        code = (code << 8) | static_cast<std::uint8_t>(c);
    return code;
}

} // namespace velk
