#pragma once

#include <cstdint>

#include "abi.hpp"

/// The extension records the adapter hands out, constant for the life of the library.
namespace velk::clap {

extern const clap_plugin_params PARAMS;
extern const clap_plugin_state STATE;
extern const clap_plugin_latency LATENCY;
extern const clap_plugin_tail TAIL;
extern const clap_plugin_audio_ports AUDIO_PORTS;
extern const clap_plugin_configurable_audio_ports CONFIGURABLE_PORTS;
extern const clap_plugin_gain_adjustment_metering GAIN_METERING;
extern const clap_plugin_remote_controls REMOTE_CONTROLS;
extern const clap_plugin_audio_ports_config PORTS_CONFIG;
extern const clap_plugin_preset_load PRESET_LOAD;

/// The record whose identifier is exactly `id`; null for a null or unknown id.
/// Any thread.
const void* find_extension(const char* id) noexcept;

struct Wrapper;

/// The standard port type of `channels` channels ("mono", "stereo"); null for others.
const char* port_type(std::uint32_t channels) noexcept;

/// Sets the instance's channel count for input and output alike (inactive, within
/// its bounds) and asks the host to rescan all parameters, whose per-channel entries
/// follow the count. Main thread.
void settle_channels(Wrapper& w, std::uint32_t channels) noexcept;
/// Whether the instance offers `extension`, a record `find_extension` gives: those
/// that depend on what the plug-in declares are offered only when it does. Any thread.
bool offers(const Wrapper& w, const void* extension) noexcept;

} // namespace velk::clap
