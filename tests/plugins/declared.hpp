#pragma once

// What the generic host-level suites know of the plug-in they were built for: its
// declaration (linked in through its binding) and values to write to its parameters.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velk/core/declaration.hpp"
#include "velk/core/exported.hpp"
#include "velk/core/param.hpp"
#include "velk/graph/plugin.hpp"

namespace velk::suite {

inline const Declaration& declared() {
    return exported::declaration();
}

/// The host id of parameter `index`, channel 0.
inline std::uint32_t host_id(std::size_t index) {
    return static_cast<std::uint32_t>(index * 128);
}

/// Whether a host may write the parameter.
inline bool writable(const ParamInfo& info) {
    return info.kind != Kind::Meter;
}

/// A value other than the default that the parameter stores as it is: a third of the
/// way up a number's range, otherwise the end furthest from the default.
inline float other_value(const ParamInfo& info) {
    if (info.kind == Kind::Number)
        return info.sanitise(info.min + (info.max - info.min) / 3.0f);
    return info.default_value == info.max ? info.min : info.max;
}

/// Values whose texts must read back: the ends, the default and `other_value`.
inline std::vector<float> text_values(const ParamInfo& info) {
    return {info.min, info.max, info.default_value, other_value(info)};
}

/// The latency and tail a fresh plug-in of the declaration reports once prepared at
/// `sample_rate` for two channels, with default parameters.
struct Timing {
    std::uint32_t latency = 0;
    std::uint32_t tail = 0;
};
inline Timing declared_timing(float sample_rate) {
    graph::GraphPlugin plugin(declared());
    plugin.prepare({.max_frames = 512, .sample_rate = sample_rate, .channels = 2});
    return {plugin.latency_samples(), plugin.tail_samples()};
}

} // namespace velk::suite
