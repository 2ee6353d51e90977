/*
 * Wraps a loaded plug-in file and one plug-in instance for the tests, turning the plug-in's C
 * function tables into calls that report problems as test failures instead of crashing the run.
 * ClapModule loads the file once and hands out its plug-in factory, or null when loading failed.
 * ClapInstance owns a created plug-in and destroys it when it goes. Its typed accessors fetch an
 * extension by id through need, which records a failure and gives back an empty record when the
 * plug-in lacks it. The value, text and info helpers then run through the parameter extension.
 */
#include "velk/test/clap_host.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace velk::test {

ClapModule::ClapModule(const std::string& path) {
    Result<std::unique_ptr<host::PluginFile>> file = host::PluginFile::load(path);
    // A load failure is recorded against the current test rather than thrown, and file_ stays null
    // so factory() answers null and later creation fails visibly.
    if (!file) {
        ADD_FAILURE() << file.error();
        return;
    }
    file_ = std::move(*file);
}

const clap_plugin_factory* ClapModule::factory() const {
    return file_ == nullptr ? nullptr : &file_->factory();
}

ClapInstance::~ClapInstance() {
    // An instance built from a null plug-in pointer (for instance when the factory was missing)
    // owns nothing to destroy.
    if (plugin_ != nullptr)
        plugin_->destroy(plugin_);
}

const void* ClapInstance::extension(const char* id) const {
    return plugin_->get_extension(plugin_, id);
}

namespace {
template <typename T>
const T& need(const void* record, const char* id) {
    // Returning a static default-constructed record lets callers keep going after the recorded
    // failure; its function pointers are all null.
    if (record == nullptr) {
        ADD_FAILURE() << "no extension " << id;
        static const T none{};
        return none;
    }
    return *static_cast<const T*>(record);
}
} // namespace

const clap_plugin_params& ClapInstance::params() const {
    return need<clap_plugin_params>(extension(CLAP_EXT_PARAMS), CLAP_EXT_PARAMS);
}
const clap_plugin_state& ClapInstance::state() const {
    return need<clap_plugin_state>(extension(CLAP_EXT_STATE), CLAP_EXT_STATE);
}
const clap_plugin_audio_ports& ClapInstance::ports() const {
    return need<clap_plugin_audio_ports>(extension(CLAP_EXT_AUDIO_PORTS), CLAP_EXT_AUDIO_PORTS);
}
const clap_plugin_configurable_audio_ports& ClapInstance::configurable() const {
    return need<clap_plugin_configurable_audio_ports>(extension(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS),
                                                      CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
}
std::uint32_t ClapInstance::latency() const {
    const auto& ext = need<clap_plugin_latency>(extension(CLAP_EXT_LATENCY), CLAP_EXT_LATENCY);
    // Guards against the empty record from need, so a missing latency extension reads as 0 instead
    // of calling through a null pointer.
    return ext.get == nullptr ? 0 : ext.get(plugin_);
}
std::uint32_t ClapInstance::tail() const {
    const auto& ext = need<clap_plugin_tail>(extension(CLAP_EXT_TAIL), CLAP_EXT_TAIL);
    return ext.get == nullptr ? 0 : ext.get(plugin_);
}

clap_process_status ClapInstance::process(AudioBuffer* in, AudioBuffer& out,
                                          const Block& block) const {
    return host::process_block(*plugin_, in, out, block);
}

double ClapInstance::value(clap_id id) const {
    double v = 0.0;
    // A refused query yields NaN, which no real value matches, so callers can tell a refusal from
    // a value of 0.
    if (!params().get_value(plugin_, id, &v))
        return std::nan("");
    return v;
}

bool ClapInstance::set_text(clap_id id, const char* text, double& value) const {
    return params().text_to_value(plugin_, id, text, &value);
}

std::string ClapInstance::text(clap_id id, double value, std::uint32_t size) const {
    // At least one byte is allocated so data() is valid even when size is 0, while the plug-in is
    // still told the size the caller asked for; on success a size of 0 gives an empty string.
    std::vector<char> display(std::max<std::uint32_t>(size, 1), '\x7f');
    if (!params().value_to_text(plugin_, id, value, display.data(), size))
        return "<refused>";
    return size == 0 ? std::string() : std::string(display.data());
}

std::vector<clap_param_info> ClapInstance::infos() const {
    // Sized from the plug-in's own count; each index is then filled in place and a refused index
    // is reported with its number.
    std::vector<clap_param_info> out(params().count(plugin_));
    for (std::uint32_t i = 0; i < out.size(); ++i)
        EXPECT_TRUE(params().get_info(plugin_, i, &out[i])) << "index " << i;
    return out;
}

bool ClapInstance::apply_channels(std::uint32_t channels) const {
    // A single request for input port 0 with no port type or details, so only the channel count
    // changes.
    const clap_audio_port_configuration_request request{
        .is_input = true,
        .port_index = 0,
        .channel_count = channels,
        .port_type = nullptr,
        .port_details = nullptr,
    };
    return configurable().apply_configuration(plugin_, &request, 1);
}

} // namespace velk::test
