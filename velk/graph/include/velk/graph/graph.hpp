#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk/core/param.hpp"
#include "velk/core/plugin.hpp"
#include "velk/core/result.hpp"
#include "velk/graph/description.hpp"

namespace velk::graph {

struct GraphView;
class Runtime;

/// A compiled, runnable graph. Used by one thread at a time; copying is deleted.
class Graph {
public:
    /// Reads the description text and compiles it against the parameter names (the
    /// plug-in's ids in table order). Fails with one message. Main thread.
    static Result<Graph> from_str(std::string_view text, std::span<const std::string_view> params);
    /// Compiles a read description against the parameter names. Main thread.
    static Result<Graph> from_spec(const GraphSpec& spec, std::span<const std::string_view> params);

    /// A moved-from graph may only be assigned to or destroyed.
    Graph(Graph&&) noexcept;
    Graph& operator=(Graph&&) noexcept;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;
    ~Graph();

    // Main thread: may allocate (not when sample rate and channel count are unchanged).
    /// Sizes every frame and delay line for the setup's channel count (0 counts as 1)
    /// and sample rate (8000 to `MAX_SAMPLE_RATE`; NaN and infinities give 8000),
    /// clears them, prepares every block and restarts the control period, the
    /// modulators and all glides.
    void prepare(const ProcessSetup& setup);
    /// What was compiled, for tools: see `GraphView`. Latencies are those of the last
    /// prepare, the tail is the one at `params`' current values. Allocates.
    GraphView view(const ParamSet& params) const;

    // Audio thread: no allocation, no locks, no waits.
    /// Clears every frame, delay line and block and restarts the control period, the
    /// modulators and all glides, as `prepare` with the last setup does; does nothing
    /// before the first `prepare`. Sizes are unchanged, so nothing is allocated.
    void reset() noexcept;
    /// Processes the buffers in place in chunks that never cross a 32-sample control
    /// boundary, then writes the meters. Reads only the context's tempo.
    void process(const ParamSet& params, ChannelBuffers buffers,
                 const ProcessContext& context) noexcept;
    /// Samples of delay the graph adds.
    std::uint32_t latency_samples() const noexcept;
    /// Samples the output may go on after silent input at the current parameter
    /// values. Allocates only for an environment of more than 256 values.
    std::uint32_t tail_for(const ParamSet& params) const noexcept;
    /// Whether processing silence would change nothing: the last control step found
    /// nothing moving, `params` still holds the values it read, no expression reads
    /// a modulator, and every block and line is at rest. Then a pause of any length,
    /// instead of silent blocks, leaves the next block's output as it would have been
    /// (while the values hold).
    bool at_rest(const ParamSet& params) const noexcept;
    /// After `at_rest`, in place of processing `frames` frames of silence: moves the
    /// position in the control period on by as many.
    void skip(std::uint64_t frames) noexcept;

    /// The prepared channel count and sample rate (see `prepare`).
    std::size_t channels() const noexcept;
    float sample_rate() const noexcept;
    /// Samples since the last control boundary, 0 to 31.
    std::size_t control_position() const noexcept;

    /// Takes a runtime the library assembled; not null.
    explicit Graph(std::unique_ptr<Runtime> runtime) noexcept;
    /// The compiled nodes, whose types only the library and its tests see.
    Runtime& runtime() noexcept { return *runtime_; }
    const Runtime& runtime() const noexcept { return *runtime_; }

private:
    std::unique_ptr<Runtime> runtime_;
};

/// What a bound value follows.
enum class Follows : std::uint8_t {
    Constant,   ///< A number, a choice's name or an expression that never changes.
    Parameter,  ///< One parameter, named alone.
    Expression, ///< An expression of parameters, modulators, the rate or the tempo.
};

/// One value of a compiled node as the description gives it.
struct BoundValue {
    /// A block argument's name, or "gain_db", "bypass", "mix", "rate".
    std::string_view name{};
    Follows follows = Follows::Constant;
    /// As written: the number (shortest form), the choice's name, the parameter's name
    /// or the expression's text. For an argument left out, its default, a choice by name.
    std::string text{};
    /// A constant's value; the default of a value that follows something.
    float value = 0.0f;
    /// The parameter's index, when it follows one.
    std::size_t param = 0;
    /// False for a block argument left out of the description.
    bool given = true;
};

/// A block meter written into a parameter.
struct MeterView {
    std::string_view meter{};
    std::size_t param = 0;
    std::string param_name{}; ///< Empty when the graph was assembled without names.
};

/// The three kinds of description node.
enum class NodeKind : std::uint8_t { Block, Chain, Parallel };

/// One node of the description as compiled.
struct NodeView {
    NodeKind kind = NodeKind::Block;
    /// 0 for the root; a child is one deeper than its parent.
    std::size_t depth = 0;
    /// Index of the parent in `GraphView::nodes`; none for the root.
    std::optional<std::size_t> parent{};
    /// Children: a chain's nodes or a parallel's branches, in document order.
    std::vector<std::size_t> children{};
    /// Block: the catalogue name; empty otherwise.
    std::string_view block{};
    /// Block: one per row of the block's argument table, in table order.
    std::vector<BoundValue> args{};
    /// Block: its meter bindings, in document order.
    std::vector<MeterView> meters{};
    /// A parallel's branch: its level in decibels, when it has one.
    std::optional<BoundValue> gain_db{};
    /// The node's wrapping, when it has one: bypass, dry/wet mix, channels it affects.
    std::optional<BoundValue> bypass{};
    std::optional<BoundValue> mix{};
    std::optional<std::vector<std::size_t>> only{};
    /// Samples of delay the node adds, at the last prepare.
    std::uint32_t latency = 0;
};

/// A declared modulator.
struct ModulatorView {
    std::string id{};
    std::string_view shape{}; ///< "sine", "triangle", "saw", "square" or "random".
    BoundValue rate{};
};

/// A read-only picture of a compiled graph for tools: every node in document order
/// (each before its children), the modulators, the latency and the tail.
struct GraphView {
    std::vector<NodeView> nodes{};
    std::vector<ModulatorView> modulators{};
    std::uint32_t latency = 0;
    std::uint32_t tail = 0;
    float sample_rate = 0.0f; ///< The rate of the last prepare, which both are for.
};

} // namespace velk::graph
