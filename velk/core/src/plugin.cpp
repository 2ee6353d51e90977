/*
 * Derives channel-count bounds from a plugin's declared rules and wraps a plugin so that it is
 * processed or reset only after a prepare that finished.
 */
#include "velk/core/plugin.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace velk {

bool ChannelList::push(std::span<float> run) noexcept {
    // A full list keeps its runs and refuses the new one with false.
    if (size_ == CAPACITY)
        return false;
    runs_[size_++] = run;
    return true;
}

ChannelBounds channel_bounds(Channels rule) noexcept {
    switch (rule.rule) {
    case Channels::Fixed: {
        const std::uint32_t n = std::clamp<std::uint32_t>(rule.min, 1, MAX_CHANNELS);
        return {n, n};
    }
    case Channels::Range: {
        const std::uint32_t lo = std::clamp<std::uint32_t>(rule.min, 1, MAX_CHANNELS);
        // The upper bound is capped at MAX_CHANNELS and kept at least lo, so min 0 and max 0 give
        // bounds 1 to 1.
        const std::uint32_t hi = std::max(std::min(rule.max, MAX_CHANNELS), lo);
        return {lo, hi};
    }
    case Channels::Any:
        break;
    }
    return {};
}

ChannelBounds channel_bounds(const Layout& layout) noexcept {
    // The first input bus decides; without inputs the first output bus does.
    if (!layout.inputs.empty())
        return channel_bounds(layout.inputs.front().channels);
    if (!layout.outputs.empty())
        return channel_bounds(layout.outputs.front().channels);
    return {};
}

ChannelBounds input_channel_bounds(const Layout& layout) noexcept {
    if (!layout.inputs.empty())
        return channel_bounds(layout.inputs.front().channels);
    return {};
}

Inner::Inner(std::unique_ptr<Plugin> plugin) noexcept : plugin_(std::move(plugin)) {
    assert(plugin_ != nullptr);
}

void Inner::prepare(const ProcessSetup& setup) {
    // A prepare that throws part-way leaves buffers of unknown size behind.
    prepared_ = false;
    plugin_->prepare(setup);
    prepared_ = true;
}

void Inner::process(ChannelBuffers channels, const ProcessContext& context) noexcept {
    // An empty buffer set or an unprepared plugin leaves the buffers untouched.
    if (channels.empty() || !prepared_)
        return;
    plugin_->process(channels, context);
}

void Inner::reset() noexcept {
    if (prepared_)
        plugin_->reset();
}

} // namespace velk
