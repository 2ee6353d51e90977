// The gain-adjustment-metering extension: the plug-in's declared gain meter, read
// after every processed block, in decibels, negative for reduction.

#include <cmath>

#include "extensions.hpp"
#include "wrapper.hpp"

namespace velk::clap {

std::optional<GainMeter> checked_gain_meter(const ParamSet& params,
                                            std::optional<GainMeter> meter) noexcept {
    if (!meter || meter->param >= params.len() ||
        params.at(meter->param).info().kind != Kind::Meter || !std::isfinite(meter->sign))
        return std::nullopt;
    return meter;
}

namespace {

// Audio thread: lock-free, no allocation.
double metering_get(const clap_plugin* plugin) noexcept {
    const Wrapper* w = Wrapper::from(plugin);
    if (w == nullptr || !w->is_active())
        return 0.0;
    const float db = w->gain_adjustment_db.load(std::memory_order_relaxed);
    // A reading of 0 may come out of the sign as -0.
    return db == 0.0f || !std::isfinite(db) ? 0.0 : static_cast<double>(db);
}

} // namespace

const clap_plugin_gain_adjustment_metering GAIN_METERING = {.get = metering_get};

} // namespace velk::clap
