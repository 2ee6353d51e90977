// The audio-ports-config extension: named configurations of one main input and
// output with the same channel count, "Mono" and "Stereo" and one per further count
// among 4, 6 and 8, as far as the plug-in's channel bounds allow. A configuration's
// id is its channel count; selecting one settles the count as a configuration
// request does.

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "extensions.hpp"
#include "param_text.hpp"
#include "wrapper.hpp"

namespace velk::clap {
namespace {

constexpr std::array<std::uint32_t, 5> COUNTS{1, 2, 4, 6, 8};

// The channel count of configuration `index` among those within the bounds.
std::optional<std::uint32_t> count_at(const Wrapper& w, std::uint32_t index) noexcept {
    for (const std::uint32_t n : COUNTS) {
        if (n < w.channel_min || n > w.channel_max)
            continue;
        if (index-- == 0)
            return n;
    }
    return std::nullopt;
}

bool offered(const Wrapper& w, std::uint32_t channels) noexcept {
    return std::find(COUNTS.begin(), COUNTS.end(), channels) != COUNTS.end() &&
           channels >= w.channel_min && channels <= w.channel_max;
}

std::uint32_t config_count(const clap_plugin* plugin) noexcept {
    const Wrapper* w = Wrapper::from(plugin);
    std::uint32_t count = 0;
    while (w != nullptr && count_at(*w, count))
        ++count;
    return count;
}

bool config_get(const clap_plugin* plugin, std::uint32_t index,
                clap_audio_ports_config* config) noexcept {
    const Wrapper* w = Wrapper::from(plugin);
    if (w == nullptr || config == nullptr)
        return false;
    const std::optional<std::uint32_t> channels = count_at(*w, index);
    if (!channels)
        return false;
    try {
        const std::string name = *channels == 1   ? "Mono"
                                 : *channels == 2 ? "Stereo"
                                                  : std::to_string(*channels) + " channels";
        *config = clap_audio_ports_config{};
        config->id = *channels;
        copy_text(name, config->name, CLAP_NAME_SIZE);
        config->input_port_count = 1;
        config->output_port_count = 1;
        config->has_main_input = true;
        config->main_input_channel_count = *channels;
        config->main_input_port_type = port_type(*channels);
        config->has_main_output = true;
        config->main_output_channel_count = *channels;
        config->main_output_port_type = port_type(*channels);
        return true;
    } catch (...) {
        return false;
    }
}

bool config_select(const clap_plugin* plugin, clap_id id) noexcept {
    Wrapper* w = Wrapper::from(plugin);
    if (w == nullptr || w->is_active() || !offered(*w, id))
        return false;
    settle_channels(*w, id);
    return true;
}

} // namespace

const clap_plugin_audio_ports_config PORTS_CONFIG = {
    .count = config_count,
    .get = config_get,
    .select = config_select,
};

} // namespace velk::clap
