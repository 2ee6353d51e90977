#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "abi.hpp"
#include "processor.hpp"
#include "velk/clap_host/plugin.hpp"

namespace velk::bench {

/// A CLAP plug-in loaded and driven through the host library as a host drives it:
/// the instance is created, initialised, given its channel count, activated and
/// started; every block goes through the plug-in's `process` with separate input
/// and output buffers and an empty event list.
class ClapPlugin final : public Processor {
public:
    /// Loads `path` and creates `plugin_id` for `channels` channels at `sample_rate`
    /// with blocks of at most `max_frames`; `error()` says why when it fails.
    ClapPlugin(const std::string& path, const char* plugin_id, std::uint32_t channels,
               double sample_rate, std::uint32_t max_frames);
    ~ClapPlugin() override;
    ClapPlugin(const ClapPlugin&) = delete;
    ClapPlugin& operator=(const ClapPlugin&) = delete;

    bool ok() const noexcept { return instance_ != nullptr && error_.empty(); }
    const std::string& error() const noexcept { return error_; }

    /// Sets a parameter with a value event in a block of no frames.
    void set_param(clap_id id, double value);

    void connect(float* const* in, float* const* out) noexcept override;
    void run(std::uint32_t frames) noexcept override;

private:
    std::string error_;
    std::unique_ptr<host::PluginFile> file_;
    std::unique_ptr<host::Instance> instance_;
    float* const* in_ = nullptr;
    float* const* out_ = nullptr;
};

} // namespace velk::bench
