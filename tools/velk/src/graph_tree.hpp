#pragma once

#include <string>

#include "velk/graph/graph.hpp"

namespace velk::tool {

/// The compiled graph as an indented tree, one node a line with its wrapping and the
/// samples of latency it adds, each block's arguments below it (value, unit and what
/// it follows: constant, parameter, expression or default) and its meters; the
/// modulators first. Every line starts with two blanks.
std::string graph_tree(const graph::GraphView& view);

} // namespace velk::tool
