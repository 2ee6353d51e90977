#include "clap_plugin.hpp"

namespace velk::bench {

ClapPlugin::ClapPlugin(const std::string& path, const char* plugin_id, std::uint32_t channels,
                       double sample_rate, std::uint32_t max_frames) {
    Result<std::unique_ptr<host::PluginFile>> file = host::PluginFile::open(path, plugin_id);
    if (!file) {
        error_ = file.error();
        return;
    }
    file_ = std::move(*file);
    Result<std::unique_ptr<host::Instance>> instance = host::Instance::create(*file_);
    if (!instance) {
        error_ = instance.error();
        return;
    }
    instance_ = std::move(*instance);
    Result<void> ready = instance_->settle_channels(channels);
    if (ready)
        ready = instance_->activate(sample_rate, max_frames);
    if (!ready)
        error_ = ready.error();
}

ClapPlugin::~ClapPlugin() {
    // The instance goes before the module that made it.
    instance_.reset();
}

void ClapPlugin::set_param(clap_id id, double value) {
    host::EventList events(1);
    events.param(id, value);
    // A block of no frames carries the event and leaves the control period where it is.
    (void)instance_->process(nullptr, nullptr, 0, nullptr, events.raw());
}

void ClapPlugin::connect(float* const* in, float* const* out) noexcept {
    in_ = in;
    out_ = out;
}

void ClapPlugin::run(std::uint32_t frames) noexcept {
    (void)instance_->process(in_, out_, frames);
}

} // namespace velk::bench
