/*
 * GraphPlugin compiles the declaration's graph text at construction, using the declaration's
 * parameter ids in order. It then serves prepare, process, latency and tail by forwarding to that
 * Graph together with its own ParamSet, which is sized by the declaration's capacity. It has one
 * "Main" input port limited to the declared channel range and one "Main" output port that accepts
 * any count. Only a pointer to the declaration is kept, so the declaration must outlive the
 * plugin.
 */
#include "velk/graph/plugin.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk/core/fatal.hpp"

namespace velk::graph {
namespace {

// The ids follow the order of declaration.params, so the parameter index used inside the graph is
// that list's index.
Graph compile(const Declaration& declaration) {
    std::vector<std::string_view> ids;
    ids.reserve(declaration.params.size());
    for (const ParamInfo& info : declaration.params)
        ids.push_back(info.id);
    auto graph = Graph::from_str(declaration.graph, ids);
    // A graph that fails to compile here stops the program through fatal rather than returning an
    // error.
    if (!graph)
        fatal("the graph was checked against the parameters when it was set: " + graph.error());
    return std::move(graph).value();
}

} // namespace

GraphPlugin::GraphPlugin(const Declaration& declaration)
    : declaration_(&declaration),
      params_(ParamSet::with_channels(declaration.params, declaration.capacity)),
      graph_(compile(declaration)),
      inputs_{
          Port{.name = "Main",
               .channels = Channels::range(declaration.channels.min, declaration.channels.max)}},
      outputs_{Port{.name = "Main", .channels = Channels::any()}} {}

void GraphPlugin::prepare(const ProcessSetup& setup) {
    graph_.prepare(setup);
}

void GraphPlugin::process(ChannelBuffers channels, const ProcessContext& context) noexcept {
    graph_.process(params_, channels, context);
}

std::uint32_t GraphPlugin::latency_samples() noexcept {
    return graph_.latency_samples();
}

std::uint32_t GraphPlugin::tail_samples() noexcept {
    return graph_.tail_for(params_);
}

} // namespace velk::graph
