#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugin_host.hpp"
#include "velk/core/result.hpp"

/// A plug-in set up for a file of any channel count: one instance when its main
/// ports take the file's channels, else one instance per group of as many channels
/// as its main ports take (dual mono for a mono plug-in on a stereo file). Every
/// instance gets the same settings, and the sidechain, when there is one.
namespace velk::tool {

class Rack {
public:
    /// Settles `channels` channels on `first` (created from `file`), or makes the
    /// further instances the groups need. Fails with the plug-in's own message when
    /// the channels divide into no groups its ports take.
    static Result<std::unique_ptr<Rack>>
    create(const PluginFile& file, std::unique_ptr<Instance> first, std::uint32_t channels);

    /// The first instance, for parameters, texts and ports.
    Instance& first() noexcept { return *instances_.front(); }
    std::size_t instances() const noexcept { return instances_.size(); }
    /// Channels each instance takes.
    std::uint32_t group() const noexcept { return group_; }
    /// Channels of the sidechain port; 0 when the plug-in has none.
    std::uint32_t sidechain() const noexcept { return sidechain_; }

    void set_values(const std::vector<std::pair<clap_id, double>>& values);
    Result<void> activate(double sample_rate, std::uint32_t max_frames);
    void deactivate();
    /// The first instance's latency, and the longest tail of any.
    std::uint32_t latency() const;
    std::uint32_t tail() const;
    /// The first latency change any instance reports.
    std::optional<LatencyChange> latency_change() const;
    /// The largest reading of meter `param` across the instances.
    std::optional<double> value(const ParamEntry& param) const;

    /// One block of every channel; `sidechain` holds `sidechain_channels` channels
    /// (channel c of each instance's port gets channel c modulo that), or is null.
    Result<void> process(const float* const* in, float* const* out, std::uint32_t frames,
                         const float* const* sidechain, std::uint32_t sidechain_channels);

private:
    Rack() = default;

    std::vector<std::unique_ptr<Instance>> instances_;
    std::uint32_t group_ = 0;
    std::uint32_t sidechain_ = 0;
    std::vector<const float*> side_; // one instance's sidechain pointers
};

} // namespace velk::tool
