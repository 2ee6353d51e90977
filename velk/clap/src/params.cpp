// The parameters extension and the mapping of the framework's parameters onto
// CLAP's flat, id-addressed list.

#include <string>

#include "extensions.hpp"
#include "param_flags.hpp"
#include "param_text.hpp"
#include "velk/core/host_param.hpp"
#include "wrapper.hpp"

namespace velk::clap {

// Parameters of a kind outside the four cases fall through to no flags.
clap_param_info_flags param_flags(const ParamInfo& info) noexcept {
    switch (info.kind) {
    case Kind::Number:
        return CLAP_PARAM_IS_AUTOMATABLE;
    case Kind::Choice:
        return CLAP_PARAM_IS_ENUM | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED;
    case Kind::Toggle:
        // Only a toggle whose id is exactly "bypass" gets the bypass flag; other toggles are just
        // stepped and automatable.
        return CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED |
               (info.id == "bypass" ? CLAP_PARAM_IS_BYPASS : 0);
    case Kind::Meter:
        return CLAP_PARAM_IS_READONLY;
    }
    return 0;
}

namespace {

// The per-channel suffix of names and modules counts channels from 1.
std::string channel_number(std::uint32_t channel) {
    // Channel 0 is shown as "1", channel 1 as "2".
    return std::to_string(channel + 1);
}

std::uint32_t params_count(const clap_plugin* plugin) noexcept {
    const Wrapper* w = Wrapper::from(plugin);
    // The count depends on the current channel count, since per-channel parameters appear once per
    // channel; a null plugin reports zero.
    return w == nullptr ? 0 : host_param_count(w->params, w->channel_count);
}

bool params_get_info(const clap_plugin* plugin, std::uint32_t index,
                     clap_param_info* info) noexcept {
    const Wrapper* w = Wrapper::from(plugin);
    if (w == nullptr || info == nullptr)
        return false;
    // The flat index resolves to a parameter index plus channel; an index past the end gives
    // nothing, so the call fails.
    const std::optional<HostParam> ref = host_param_at(w->params, w->channel_count, index);
    if (!ref)
        return false;
    const ParamInfo& p = w->params.at(ref->index).info();
    // Building strings can throw, and an exception escaping this noexcept callback would terminate
    // the process.
    try {
        const std::string name = host_param_name(p, *ref);
        std::string module(p.group);
        if (p.per_channel)
            module += (module.empty() ? "Channel " : "/Channel ") + channel_number(ref->channel);
        *info = clap_param_info{};
        // The other callbacks resolve the ids the host passes back through decode_host_id.
        info->id = host_id(*ref);
        info->flags = param_flags(p);
        info->cookie = nullptr;
        copy_text(name, info->name, CLAP_NAME_SIZE);
        copy_text(module, info->module, CLAP_PATH_SIZE);
        info->min_value = static_cast<double>(p.min);
        info->max_value = static_cast<double>(p.max);
        info->default_value = static_cast<double>(p.default_value);
        return true;
    } catch (...) {
        return false;
    }
}

bool params_get_value(const clap_plugin* plugin, clap_id id, double* value) noexcept {
    const Wrapper* w = Wrapper::from(plugin);
    if (w == nullptr || value == nullptr)
        return false;
    // Ids are decoded against the current channel count, the same one used when they were listed.
    const std::optional<HostParam> ref = decode_host_id(w->params, w->channel_count, id);
    if (!ref)
        return false;
    *value = static_cast<double>(read_host_param(w->params, *ref));
    return true;
}

bool params_value_to_text(const clap_plugin* plugin, clap_id id, double value, char* display,
                          std::uint32_t size) noexcept {
    const Wrapper* w = Wrapper::from(plugin);
    if (w == nullptr || display == nullptr)
        return false;
    const std::optional<HostParam> ref = decode_host_id(w->params, w->channel_count, id);
    if (!ref)
        return false;
    try {
        // The host's double is narrowed before formatting with the parameter's own rules.
        const std::string text = value_to_text(w->params.at(ref->index).info(), narrow(value));
        // Long text is cut to fit `size`; a size of 0 writes nothing yet still reports success.
        copy_text(text, display, size);
        return true;
    } catch (...) {
        return false;
    }
}

bool params_text_to_value(const clap_plugin* plugin, clap_id id, const char* display,
                          double* value) noexcept {
    const Wrapper* w = Wrapper::from(plugin);
    if (w == nullptr || display == nullptr || value == nullptr)
        return false;
    const std::optional<HostParam> ref = decode_host_id(w->params, w->channel_count, id);
    if (!ref)
        return false;
    try {
        const std::optional<double> read =
            text_to_value(w->params.at(ref->index).info(), std::string_view(display));
        // Text that does not parse fails and leaves `*value` untouched.
        if (!read)
            return false;
        *value = *read;
        return true;
    } catch (...) {
        return false;
    }
}

// Audio thread while active, main thread otherwise.
void params_flush(const clap_plugin* plugin, const clap_input_events* in_events,
                  const clap_output_events* /*out_events*/) noexcept {
    Wrapper* w = Wrapper::from(plugin);
    // Nothing is notified when the events were not applied.
    if (w == nullptr || !w->apply_events(in_events))
        return;
    // While active this runs on the audio thread, so listeners are not called here: the pending
    // flag is published with release ordering and the host is asked for a main-thread callback.
    if (w->is_active()) {
        w->notify_pending.store(1, std::memory_order_release);
        w->request_callback();
        return;
    }
    try {
        // When inactive this is the main thread, so listeners run at once.
        w->params.notify();
    } catch (...) {
        // A throwing listener must not reach the host.
    }
}

} // namespace

const clap_plugin_params PARAMS = {
    .count = params_count,
    .get_info = params_get_info,
    .get_value = params_get_value,
    .value_to_text = params_value_to_text,
    .text_to_value = params_text_to_value,
    .flush = params_flush,
};

} // namespace velk::clap
