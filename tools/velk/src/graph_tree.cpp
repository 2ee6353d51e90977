/*
 * Turns a GraphView into indented text. graph_tree prints the modulators first, then walks the
 * node tree from node 0 with print_node. print_node recurses into children, indenting by depth.
 * Each node line comes from node_head, with its wrapping and latency. Each block node is followed
 * by its argument lines, with units looked up in the block registry, and its meter lines.
 * bound_text formats any bound value with what it follows.
 */
#include "graph_tree.hpp"

#include "velk/blocks/block.hpp"

namespace velk::tool {

namespace {

constexpr std::size_t INDENT = 2;

// A value that was not given reads "default" whatever follows holds; the final return covers
// values outside the enum.
std::string follows_text(graph::Follows follows, bool given) {
    if (!given)
        return "default";
    switch (follows) {
    case graph::Follows::Constant:
        return "constant";
    case graph::Follows::Parameter:
        return "parameter";
    case graph::Follows::Expression:
        return "expression";
    }
    return "";
}

// "name = text unit (what it follows)"; a unit only after a number.
std::string bound_text(const graph::BoundValue& value, std::string_view unit) {
    // A unit is added only to a constant that starts with '-' or a digit: "level = -6 dB
    // (constant)" gets one, while a parameter reference or ".5" does not.
    std::string out = std::string(value.name) + " = " + value.text;
    const bool number = value.follows == graph::Follows::Constant && !value.text.empty() &&
                        (value.text[0] == '-' || (value.text[0] >= '0' && value.text[0] <= '9'));
    if (number && !unit.empty())
        out += " " + std::string(unit);
    return out + " (" + follows_text(value.follows, value.given) + ")";
}

std::string node_head(const graph::GraphView& view, const graph::NodeView& node) {
    std::string head;
    switch (node.kind) {
    case graph::NodeKind::Block:
        head = std::string(node.block);
        break;
    case graph::NodeKind::Chain:
        head = node.children.empty() ? "chain (empty: passes the audio through)" : "chain";
        break;
    case graph::NodeKind::Parallel:
        head = "parallel";
        break;
    }
    if (node.gain_db)
        head += ", branch " + bound_text(*node.gain_db, "dB");
    if (node.bypass)
        head += ", " + bound_text(*node.bypass, "");
    if (node.mix)
        head += ", " + bound_text(*node.mix, "");
    if (node.only) {
        head += ", only channels";
        for (std::size_t c : *node.only)
            head += " " + std::to_string(c);
    }
    // For example, a branch adding 16 samples inside a parallel of latency 64 also gets ", delayed
    // 48 more ..."; a branch at or above the parallel's latency gets nothing.
    head += "; adds " + std::to_string(node.latency) + " samples";
    // A parallel's branches are delayed to line up with its slowest one.
    if (node.parent && view.nodes[*node.parent].kind == graph::NodeKind::Parallel &&
        view.nodes[*node.parent].latency > node.latency)
        head += ", delayed " + std::to_string(view.nodes[*node.parent].latency - node.latency) +
                " more to line up with the slowest branch";
    return head;
}

// The root at depth 0 is already indented by INDENT, and argument and meter lines sit two blanks
// deeper than their node.
void print_node(const graph::GraphView& view, std::size_t index, std::string& out) {
    const graph::NodeView& node = view.nodes[index];
    const std::string pad((node.depth + 1) * INDENT, ' ');
    out += pad + node_head(view, node) + "\n";
    if (node.kind == graph::NodeKind::Block) {
        const blocks::BlockInfo* info = blocks::find(node.block);
        for (std::size_t i = 0; i < node.args.size(); ++i) {
            // A block name the registry does not know, or an argument index past its list, gets no
            // unit.
            const std::string_view unit =
                info != nullptr && i < info->args.size() ? info->args[i].unit : "";
            out += pad + "  " + bound_text(node.args[i], unit) + "\n";
        }
        for (const graph::MeterView& meter : node.meters)
            out += pad + "  meter " + std::string(meter.meter) + " -> " + meter.param_name + "\n";
    }
    for (std::size_t child : node.children)
        print_node(view, child, out);
}

} // namespace

// Node 0 is taken as the root; with no nodes, only the modulator lines are returned.
std::string graph_tree(const graph::GraphView& view) {
    std::string out;
    for (const graph::ModulatorView& mod : view.modulators)
        out += std::string(INDENT, ' ') + "modulator " + mod.id + ": " + std::string(mod.shape) +
               ", " + bound_text(mod.rate, "Hz") + "\n";
    if (!view.nodes.empty())
        print_node(view, 0, out);
    return out;
}

} // namespace velk::tool
