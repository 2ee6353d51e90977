#pragma once

#include <array>
#include <cstdint>

#include "velk/core/declaration.hpp"
#include "velk/core/param.hpp"
#include "velk/core/plugin.hpp"
#include "velk/graph/graph.hpp"

namespace velk::graph {

/// A plug-in made from a declaration: its parameter set, its compiled graph and its
/// channel layout. Knows no host format; an adapter owns it through `Plugin`.
class GraphPlugin : public Plugin {
public:
    /// Builds the parameter set (the declaration's capacity) and compiles the graph
    /// against the table's ids. The description is constant data, so failure stops
    /// fatally with "the graph was checked against the parameters when it was set: "
    /// and the compiler's message. `declaration` must outlive the plug-in. Main thread.
    explicit GraphPlugin(const Declaration& declaration);

    const Declaration& declaration() const noexcept { return *declaration_; }
    const Graph& graph() const noexcept { return graph_; }

    // Main thread: may allocate.
    ParamSet params() const override { return params_; }
    /// Input "Main" with the declared channel bounds; output "Main" following it.
    Layout layout() const override { return {inputs_, outputs_}; }
    std::span<const Preset> presets() const override { return declaration_->presets; }
    std::optional<GainMeter> gain_meter() const override { return declaration_->gain_meter; }
    /// Prepares the graph for the setup's sample rate and channel count.
    void prepare(const ProcessSetup& setup) override;

    // Audio thread: no allocation, no locks, no waits.
    void process(ChannelBuffers channels, const ProcessContext& context) noexcept override;
    /// Clears the graph's signal state in place, as `prepare` with the last setup would.
    void reset() noexcept override;
    /// The graph's latency at the prepared sample rate.
    std::uint32_t latency_samples() noexcept override;
    /// The graph's tail at the current parameter values.
    std::uint32_t tail_samples() noexcept override;
    /// Whether the graph is at rest at the current parameter values.
    bool at_rest() const noexcept override { return graph_.at_rest(params_); }
    /// Moves the graph's timing on by `frames` skipped frames.
    void skip(std::uint64_t frames) noexcept override { graph_.skip(frames); }

private:
    const Declaration* declaration_;
    ParamSet params_;
    Graph graph_;
    std::array<Port, 1> inputs_;
    std::array<Port, 1> outputs_;
};

/// The plug-in type of one declaration, constructible without arguments as the
/// adapters' factories need: `using Halvex = Declared<DECLARATION>;`.
template <const Declaration& D>
class Declared final : public GraphPlugin {
public:
    Declared() : GraphPlugin(D) {}
};

} // namespace velk::graph
