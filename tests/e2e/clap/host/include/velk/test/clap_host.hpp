#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "abi.hpp"
#include "velk/clap_host/host.hpp"
#include "velk/clap_host/plugin.hpp"
#include "velk/clap_host/stream.hpp"

/// A CLAP host for tests: loads modules, creates instances and drives them only
/// through the CLAP records, recording what the plug-in asks of the host (loading,
/// the host record, event lists, audio buffers, streams and the bare process call
/// come from `velk_clap_host`). Nothing here
/// allocates while a block is processed, so allocation counts around `process` see
/// only the plug-in's own.
namespace velk::test {

/// A CLAP module loaded through the host library: `clap_entry` initialised after
/// loading and deinitialised before unloading. A module that does not load fails
/// the test.
class ClapModule {
public:
    explicit ClapModule(const std::string& path);

    bool loaded() const noexcept { return file_ != nullptr; }
    const clap_plugin_entry* entry() const noexcept {
        return file_ == nullptr ? nullptr : &file_->entry();
    }
    /// The plug-in factory, or null.
    const clap_plugin_factory* factory() const;

private:
    std::unique_ptr<host::PluginFile> file_;
};

using host::AudioBuffer;
using host::Block;
using host::EventList;
using host::InStream;
using host::OutStream;
using host::param_event;
using host::RecordingHost;

/// One plug-in instance, destroyed with this object; typed access to its extensions.
class ClapInstance {
public:
    explicit ClapInstance(const clap_plugin* plugin) noexcept : plugin_(plugin) {}
    ~ClapInstance();
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    const clap_plugin* get() const noexcept { return plugin_; }
    explicit operator bool() const noexcept { return plugin_ != nullptr; }
    const void* extension(const char* id) const;
    const clap_plugin_params& params() const;
    const clap_plugin_state& state() const;
    const clap_plugin_audio_ports& ports() const;
    const clap_plugin_configurable_audio_ports& configurable() const;
    std::uint32_t latency() const;
    std::uint32_t tail() const;

    bool init() const { return plugin_->init(plugin_); }
    bool activate(double sample_rate = 48000.0, std::uint32_t max_frames = 512) const {
        return plugin_->activate(plugin_, sample_rate, 1, max_frames);
    }
    void deactivate() const { plugin_->deactivate(plugin_); }
    void reset() const { plugin_->reset(plugin_); }
    void on_main_thread() const { plugin_->on_main_thread(plugin_); }

    /// Processes `out.frames()` frames: `in` (may be null) into `out`, in separate
    /// memory. Allocates nothing.
    clap_process_status process(AudioBuffer* in, AudioBuffer& out, const Block& block = {}) const;

    /// The parameter's value; NaN when the plug-in refuses the id.
    double value(clap_id id) const;
    bool set_text(clap_id id, const char* text, double& value) const;
    /// The display text of `value`; "<refused>" when the plug-in refuses.
    std::string text(clap_id id, double value, std::uint32_t size = 256) const;
    /// Every parameter's info, in list order.
    std::vector<clap_param_info> infos() const;
    /// Settles the channel count with one request for the input side.
    bool apply_channels(std::uint32_t channels) const;

private:
    const clap_plugin* plugin_;
};

} // namespace velk::test
