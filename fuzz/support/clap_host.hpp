#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "abi.hpp"
#include "velk/clap_host/host.hpp"
#include "velk/clap_host/plugin.hpp"
#include "velk/clap_host/stream.hpp"

/// The CLAP host of the fuzz targets, which link halvex.clap's export unit in:
/// `clap_entry` is the deliverable's own record, driven through the same ABI a host
/// uses after loading the library. Single-threaded.
namespace velk::fuzz {

/// Event lists are fixed at their construction: adding never allocates.
using Events = host::EventList;
using host::param_event;

/// A `clap_host` that counts what the plug-in asks of it; rescans are counted, not
/// kept, so that none allocates.
class ClapHost : public host::RecordingHost {
public:
    explicit ClapHost(bool offer_params = true, bool offer_latency = true)
        : RecordingHost(Options{.offer_params = offer_params,
                                .offer_latency = offer_latency,
                                .major = CLAP_VERSION_MAJOR,
                                .keep_rescans = false}) {}
};

/// A new, initialised Halvex instance for `host`, made through `clap_entry` and its
/// factory; destroyed with this object.
class Halvex {
public:
    explicit Halvex(const ClapHost& host);
    ~Halvex();
    Halvex(const Halvex&) = delete;
    Halvex& operator=(const Halvex&) = delete;

    const clap_plugin* get() const noexcept { return plugin_; }
    const clap_plugin_params& params() const noexcept { return *params_; }
    const clap_plugin_state& state() const noexcept { return *state_; }
    const clap_plugin_audio_ports& ports() const noexcept { return *ports_; }
    const clap_plugin_configurable_audio_ports& configurable() const noexcept {
        return *configurable_;
    }
    std::uint32_t latency() const noexcept;
    std::uint32_t tail() const noexcept;

    /// Every parameter's current value, in list order (NaN for a refused id).
    std::vector<double> values() const;
    /// The saved state; empty when the save is refused.
    std::vector<std::uint8_t> save() const;

private:
    const clap_plugin* plugin_;
    const clap_plugin_params* params_;
    const clap_plugin_state* state_;
    const clap_plugin_audio_ports* ports_;
    const clap_plugin_configurable_audio_ports* configurable_;
    const clap_plugin_latency* latency_;
    const clap_plugin_tail* tail_;
};

} // namespace velk::fuzz
