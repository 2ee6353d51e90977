#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velk/core/param.hpp"

/// How a plug-in's parameters appear to a host, the same in every format: a flat
/// list in table order, one entry per ordinary parameter and one per channel in use
/// of a per-channel one, each with the id index × 128 + channel; and the texts a host
/// shows and types. Any thread unless noted.
namespace velk {

/// One host parameter: a table index and a channel (0 for an ordinary parameter).
struct HostParam {
    std::size_t index = 0;
    std::uint32_t channel = 0;
};

/// The channels one parameter's ids can tell apart.
inline constexpr std::uint32_t HOST_ID_CHANNELS = 128;

/// The host id of table index `index` and channel `channel` (below 128).
constexpr std::uint32_t host_id(std::size_t index, std::uint32_t channel) noexcept {
    return static_cast<std::uint32_t>(index * HOST_ID_CHANNELS + channel);
}
constexpr std::uint32_t host_id(HostParam param) noexcept {
    return host_id(param.index, param.channel);
}

/// The parameter an id names: valid when the index is in the table and the channel
/// is below `channels` for a per-channel parameter, or 0 for an ordinary one.
std::optional<HostParam> decode_host_id(const ParamSet& params, std::uint32_t channels,
                                        std::uint32_t id) noexcept;

/// The number of host parameters with `channels` channels in use.
std::uint32_t host_param_count(const ParamSet& params, std::uint32_t channels) noexcept;

/// The host parameter at `position` of the flat list; nothing past its end.
std::optional<HostParam> host_param_at(const ParamSet& params, std::uint32_t channels,
                                       std::uint32_t position) noexcept;

/// The live value of one host parameter.
float read_host_param(const ParamSet& params, HostParam param) noexcept;

/// Writes one host parameter; sanitised as `Param::set` does.
void write_host_param(const ParamSet& params, HostParam param, float value) noexcept;

/// The name a host shows: the parameter's, and for a per-channel one a blank and the
/// channel counted from 1 ("Level 2" for channel 1). Allocates.
std::string host_param_name(const ParamInfo& info, HostParam param);

/// The text a host shows for `value`: `ParamInfo::display`. Allocates.
std::string value_to_text(const ParamInfo& info, float value);

/// The value a host's text stands for, not clamped. Nothing when the text is not
/// UTF-8 or does not read. After trimming Unicode White_Space: a choice matches its
/// names ignoring ASCII case, or else reads as a number; a toggle takes "1", "on",
/// "true", "0", "off" and "false" in any ASCII case; a number or meter reads its
/// first word with trailing Alphabetic characters (any script) and "%" removed, so
/// "-18 dB", "-18dB" and "50%" read as -18, -18 and 50. Allocates.
std::optional<double> text_to_value(const ParamInfo& info, std::string_view text);

/// The same, rounded once, directly to a float.
std::optional<float> text_to_float(const ParamInfo& info, std::string_view text);

/// A decimal number: optional sign, digits with an optional point, optional
/// exponent; also "inf", "infinity" and "nan" in any ASCII case. Nothing for
/// anything else. Allocates.
std::optional<double> read_number(std::string_view text);

} // namespace velk
