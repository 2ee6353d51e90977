#pragma once

// What the plug-in fuzz targets know of the plug-in they drive: its declaration, linked
// in through its binding, and its host ids (index × 128).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "velk/core/declaration.hpp"
#include "velk/core/exported.hpp"
#include "velk/core/param.hpp"

namespace velk::fuzz {

inline const Declaration& declared() noexcept {
    return exported::declaration();
}

/// How many parameters the declared plug-in lists.
inline std::size_t param_count() noexcept {
    return declared().params.size();
}

/// Stands for the first host id past the table in `host_ids`.
inline constexpr std::uint32_t PAST = 0xFFFFFFFEu;

/// Every listed host id in table order, then `unlisted` (with `PAST` replaced).
inline std::vector<std::uint32_t> host_ids(std::initializer_list<std::uint32_t> unlisted) {
    const auto n = static_cast<std::uint32_t>(param_count());
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < n; ++i)
        ids.push_back(i * 128);
    for (const std::uint32_t id : unlisted)
        ids.push_back(id == PAST ? n * 128 : id);
    return ids;
}

/// Whether `id` is the host id of a listed parameter, channel 0.
inline bool listed(std::uint32_t id) noexcept {
    return id % 128 == 0 && id / 128 < param_count();
}

/// The declared parameter of the listed host id `id`.
inline const ParamInfo& param_of(std::uint32_t id) noexcept {
    return declared().params[id / 128];
}

/// Whether `id` is the host id of one of the declared plug-in's meters.
inline bool is_meter(std::uint32_t id) noexcept {
    return listed(id) && param_of(id).kind == Kind::Meter;
}

/// A parameter set like the declared plug-in's, with default values.
inline ParamSet declared_params() {
    return ParamSet::with_channels(declared().params, declared().capacity);
}

} // namespace velk::fuzz
