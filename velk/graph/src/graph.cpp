// The public face of a compiled graph: its operations, handed to the runtime, and the
// view for tools.

#include <utility>
#include <variant>

#include "runtime.hpp"

namespace velk::graph {
namespace {

// Appends `node` and everything below it in document order; `wrap` is the wrapping
// and `gain` the branch level the node was compiled inside.
void add(GraphView& view, const Runtime& runtime, const Node& node, std::size_t depth,
         std::optional<std::size_t> parent, const MixNode* wrap,
         const std::optional<BoundValue>& gain) {
    // A mix wrapper gets no row of its own. Its inner node is added at the same depth and under
    // the same parent, and the wrapper is passed down so that row shows the bypass, mix and only
    // settings.
    if (const auto* mix = std::get_if<std::unique_ptr<MixNode>>(&node.body)) {
        add(view, runtime, (*mix)->inner, depth, parent, mix->get(), gain);
        return;
    }
    // `at` is the index of the row about to be pushed. The node's children record it as their
    // parent, and the parent's children list records it.
    const std::size_t at = view.nodes.size();
    view.nodes.push_back(NodeView{.depth = depth, .parent = parent, .latency = node.latency()});
    if (parent)
        view.nodes[*parent].children.push_back(at);
    {
        NodeView& v = view.nodes[at];
        v.gain_db = gain;
        if (wrap != nullptr) {
            v.bypass = wrap->bypass_bound;
            v.mix = wrap->mix_bound;
            v.only = wrap->only;
        }
    }
    if (const auto* block = std::get_if<BlockNode>(&node.body)) {
        NodeView& v = view.nodes[at];
        v.kind = NodeKind::Block;
        if (block->info == nullptr) // only in a runtime assembled by hand
            return;
        v.block = block->info->name;
        v.args = block->bound;
        // A meter whose parameter index is beyond runtime.param_names gets an empty name instead
        // of being left out.
        for (const MeterBind& bind : block->meters)
            v.meters.push_back(MeterView{.meter = block->info->meters[bind.meter],
                                         .param = bind.param,
                                         .param_name = bind.param < runtime.param_names.size()
                                                           ? runtime.param_names[bind.param]
                                                           : std::string()});
    } else if (const auto* chain = std::get_if<ChainNode>(&node.body)) {
        view.nodes[at].kind = NodeKind::Chain;
        // Chain children get no wrapping and no gain. Only a parallel branch passes its bound gain
        // down to the row of its node.
        for (const Node& child : chain->nodes)
            add(view, runtime, child, depth + 1, at, nullptr, std::nullopt);
    } else {
        view.nodes[at].kind = NodeKind::Parallel;
        for (const Branch& branch : std::get<ParallelNode>(node.body).branches)
            add(view, runtime, branch.node, depth + 1, at, nullptr, branch.gain_bound);
    }
}

} // namespace

// Graph owns the runtime. Every method below forwards to it, so Graph adds no state of its own.
Graph::Graph(std::unique_ptr<Runtime> runtime) noexcept : runtime_(std::move(runtime)) {}
Graph::Graph(Graph&&) noexcept = default;
Graph& Graph::operator=(Graph&&) noexcept = default;
Graph::~Graph() = default;

void Graph::prepare(const ProcessSetup& setup) {
    runtime_->prepare(setup);
}

GraphView Graph::view(const ParamSet& params) const {
    GraphView view;
    // The root starts at depth 0, with no parent, no wrapping and no branch gain. The whole tree
    // is appended beneath it in document order.
    add(view, *runtime_, runtime_->root(), 0, std::nullopt, nullptr, std::nullopt);
    view.modulators = runtime_->modulator_views;
    view.latency = runtime_->latency_samples();
    // The tail is worked out with the given parameter set rather than the values of the last
    // control step.
    view.tail = runtime_->tail_for(params);
    view.sample_rate = runtime_->sample_rate();
    return view;
}

void Graph::reset() noexcept {
    runtime_->reset();
}

void Graph::process(const ParamSet& params, ChannelBuffers buffers,
                    const ProcessContext& context) noexcept {
    runtime_->process(params, buffers, context);
}

std::uint32_t Graph::latency_samples() const noexcept {
    return runtime_->latency_samples();
}

std::uint32_t Graph::tail_for(const ParamSet& params) const noexcept {
    return runtime_->tail_for(params);
}

bool Graph::at_rest(const ParamSet& params) const noexcept {
    return runtime_->at_rest(params);
}

void Graph::skip(std::uint64_t frames) noexcept {
    runtime_->skip(frames);
}

std::size_t Graph::channels() const noexcept {
    return runtime_->channels();
}

float Graph::sample_rate() const noexcept {
    return runtime_->sample_rate();
}

std::size_t Graph::control_position() const noexcept {
    return runtime_->control_position();
}

} // namespace velk::graph
