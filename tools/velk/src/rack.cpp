/*
 * Runs one plug-in over a number of channels with one or more instances. create first asks the
 * given instance to take all channels. If the instance settles on a smaller group that divides the
 * count, create adds instances of the same file until each group of channels has one. The other
 * methods fan out to every instance or combine their answers, and process hands instance g the
 * channels from g*group on.
 */
#include "rack.hpp"

#include <algorithm>

namespace velk::tool {

Result<std::unique_ptr<Rack>> Rack::create(const PluginFile& file, std::unique_ptr<Instance> first,
                                           std::uint32_t channels) {
    std::unique_ptr<Rack> rack(new Rack());
    Instance& instance = *first;
    rack->instances_.push_back(std::move(first));
    // The first instance is asked for all channels. Its layout is read even when that fails,
    // because a smaller group it settled on may still serve.
    const Result<void> settled = instance.settle_channels(channels);
    const Layout layout = instance.layout();
    rack->sidechain_ = layout.sidechain;
    // One sidechain pointer slot per sidechain channel of the layout, refilled for each instance
    // in process.
    rack->side_.assign(layout.sidechain, nullptr);
    // A single instance covers everything when it settled and both takes and gives exactly the
    // channel count.
    if (settled && layout.main_in == channels && layout.main_out == channels) {
        rack->group_ = channels;
        return rack;
    }
    const std::uint32_t group = layout.main_in;
    // A group works only when it is nonzero, smaller than the count, divides it, and matches the
    // outputs. E.g. a mono effect on 6 channels gives six instances, a stereo one gives three, and
    // a stereo one on 5 channels fails.
    if (group == 0 || group >= channels || channels % group != 0 || layout.main_out != group) {
        // When no group fits, the settle error is reported in preference to the layout message.
        if (!settled)
            return fail(settled.error());
        return fail("'" + file.name() + "' takes " + std::to_string(layout.main_in) +
                    " input and " + std::to_string(layout.main_out) +
                    " output channels, which cannot be fed from " + std::to_string(channels));
    }
    rack->group_ = group;
    while (rack->instances_.size() < channels / group) {
        Result<std::unique_ptr<Instance>> more = Instance::create(file);
        if (!more)
            return fail(more.error());
        // Each added instance must settle on exactly the group size, or the whole rack fails.
        if (Result<void> same = (*more)->settle_channels(group); !same)
            return fail(same.error());
        rack->instances_.push_back(std::move(*more));
    }
    return rack;
}

void Rack::set_values(const std::vector<std::pair<clap_id, double>>& values) {
    for (auto& instance : instances_)
        instance->set_values(values);
}

// Activation stops at the first failure; instances already activated stay active.
Result<void> Rack::activate(double sample_rate, std::uint32_t max_frames) {
    for (auto& instance : instances_)
        if (Result<void> active = instance->activate(sample_rate, max_frames); !active)
            return fail(active.error());
    return {};
}

void Rack::deactivate() {
    for (auto& instance : instances_)
        instance->deactivate();
}

std::uint32_t Rack::latency() const {
    // All instances come from the same file, and only the first one is asked.
    return instances_.front()->latency();
}

std::uint32_t Rack::tail() const {
    // The longest tail wins, and an instance reporting none counts as 0.
    std::uint32_t longest = 0;
    for (const auto& instance : instances_)
        longest = std::max(longest, instance->tail().value_or(0));
    return longest;
}

std::optional<LatencyChange> Rack::latency_change() const {
    // The first instance that reports a change decides, and later instances are not asked.
    for (const auto& instance : instances_)
        if (std::optional<LatencyChange> change = instance->latency_change())
            return change;
    return std::nullopt;
}

std::optional<double> Rack::value(const ParamEntry& param) const {
    // The largest value any instance reports, or nullopt when none reports one.
    std::optional<double> top;
    for (const auto& instance : instances_)
        if (std::optional<double> v = instance->value(param))
            top = top ? std::max(*top, *v) : *v;
    return top;
}

Result<void> Rack::process(const float* const* in, float* const* out, std::uint32_t frames,
                           const float* const* sidechain, std::uint32_t sidechain_channels) {
    for (std::size_t g = 0; g < instances_.size(); ++g) {
        const float* const* side = nullptr;
        if (sidechain != nullptr && sidechain_channels > 0 && !side_.empty()) {
            // Sidechain channels are dealt round-robin: instance g's slot c takes channel (g*k +
            // c) mod sidechain_channels, where k is the layout's sidechain count. E.g. k=1 with 2
            // channels gives instances 0, 1, 2 channels 0, 1, 0.
            for (std::size_t c = 0; c < side_.size(); ++c)
                side_[c] = sidechain[(g * side_.size() + c) % sidechain_channels];
            side = side_.data();
        }
        // Instance g gets the channel pointers from g*group_ on, for both input and output. A
        // failure stops the block at once, so later instances are not processed.
        const std::size_t at = g * group_;
        if (Result<void> done = instances_[g]->process(in + at, out + at, frames, side); !done)
            return fail(done.error());
    }
    return {};
}

} // namespace velk::tool
