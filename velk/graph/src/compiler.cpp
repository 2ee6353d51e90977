/*
 * Turns a read graph description into the runtime's node tree, checked against the plug-in's
 * parameter names. `Compiler` resolves names: parameters take slots 0 to n-1 and modulators follow
 * at n+i. `compile_arg` turns one written value (a number, a choice's name or an expression) into
 * an `Arg`. `compile_node` and `compile_body` recurse through blocks, chains and parallels, and
 * wrap a node in a `MixNode` when it has bypass, mix or only. Each stage also records a
 * `BoundValue` for `Graph::view`, and every error names its place with a path such as
 * graph.chain[1].parallel[0]. `Graph::from_spec` checks the modulators first, then compiles the
 * root and hands everything to a `Runtime`.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "runtime.hpp"
#include "velk/core/text.hpp"
#include "velk/core/unicode.hpp"

namespace velk::graph {
namespace {

// The index of a match is cast to `Shape`, and a `Shape` is cast back to index this array for the
// view, so the order here must match that enum's.
constexpr std::array<std::string_view, 5> SHAPES = {"sine", "triangle", "saw", "square", "random"};

// Joins the names with ", " between them; an empty list gives an empty string.
template <typename List>
std::string joined(const List& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty())
            out += ", ";
        out += name;
    }
    return out;
}

bool is_ascii_letter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A letter first, then letters, digits or underscores: "lfo_2" passes, while "2lfo", "lfo-2" and
// "" fail.
bool is_usable_name(std::string_view id) noexcept {
    if (id.empty() || !is_ascii_letter(id.front()))
        return false;
    for (char c : id)
        if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_')
            return false;
    return true;
}

// Both bounds are inclusive, and NaN or an infinity always fails; the message gives the label, the
// value, the range and the row's unit when it has one.
Result<float> in_range(float v, const blocks::ArgInfo& row, const std::string& label) {
    if (std::isfinite(v) && v >= row.min && v <= row.max)
        return v;
    std::string message = label + " is " + format_float(v) + ", outside the range " +
                          format_float(row.min) + " to " + format_float(row.max);
    if (!row.unit.empty()) {
        message += " ";
        message += row.unit;
    }
    return fail(std::move(message));
}

// A choice's name for a whole value in its range, else the shortest number.
std::string value_text(float value, const blocks::ArgInfo& row) {
    // With choices {"off", "low", "high"}, 2 gives "high", while 2.5 or 3 give a number because
    // they are not a whole index in range.
    if (!row.choices.empty() && value >= 0.0f && value < static_cast<float>(row.choices.size()) &&
        value == std::floor(value))
        return std::string(row.choices[static_cast<std::size_t>(value)]);
    return format_float(value);
}

// What `compiled` follows, and its text as written in `written`.
BoundValue bound_of(std::string_view name, const ArgValue& written, const Arg& compiled,
                    const Compiler& compiler) {
    // A number as written is shown from the compiled float. Text without a tree (a choice's name
    // or a folded constant) stays Constant, with the text as written.
    BoundValue bound{.name = name, .value = compiled.value};
    if (std::holds_alternative<double>(written)) {
        bound.text = format_float(compiled.value);
        return bound;
    }
    bound.text = std::get<std::string>(written);
    if (!compiled.expr)
        return bound;
    const expr::Node& root = compiled.expr->root();
    // A lone Slot below the parameter count is one parameter named alone; a lone slot at or above
    // it is a modulator, so it counts as an Expression.
    if (compiled.expr->nodes().size() == 1 && root.kind == expr::Kind::Slot &&
        root.slot < compiler.params().size()) {
        bound.follows = Follows::Parameter;
        bound.param = root.slot;
    } else {
        bound.follows = Follows::Expression;
    }
    return bound;
}

// A block argument left out: its default.
BoundValue default_bound(const blocks::ArgInfo& row) {
    // `value_text` shows a default that is a choice's index by the choice's name.
    return BoundValue{.name = row.name,
                      .text = value_text(row.default_value, row),
                      .value = row.default_value,
                      .given = false};
}

// A compiled bypass, mix or branch gain: a constant becomes a Const tree. `bound` gets
// what it follows when it is given.
Result<std::optional<expr::Expr>> optional_expr(const std::optional<ArgValue>& value,
                                                const blocks::ArgInfo& row,
                                                const Compiler& compiler, const std::string& label,
                                                std::optional<BoundValue>& bound) {
    // Nothing given leaves `bound` empty. A constant is wrapped as a one-node tree, so the result
    // is always an expression when present.
    if (!value)
        return std::optional<expr::Expr>();
    auto arg = compile_arg(*value, row, compiler, label);
    if (!arg)
        return fail(arg.error());
    bound = bound_of(row.name, *value, *arg, compiler);
    if (arg->expr)
        return std::optional<expr::Expr>(std::move(*arg->expr));
    return std::optional<expr::Expr>(expr::Expr::constant(arg->value));
}

Result<Node> compile_block(const BlockBody& body, const Compiler& compiler,
                           const std::string& path) {
    // An unknown block fails with the whole catalogue listed, so the user sees every valid name.
    const blocks::BlockInfo* info = blocks::find(body.block);
    if (info == nullptr) {
        std::string names;
        for (const blocks::BlockInfo* known : blocks::catalogue()) {
            if (!names.empty())
                names += ", ";
            names += known->name;
        }
        return fail(path + ": there is no block called '" + body.block +
                    "'. The blocks are: " + names);
    }
    const std::string block(info->name);

    std::vector<std::string_view> arg_names;
    for (const blocks::ArgInfo& row : info->args)
        arg_names.push_back(row.name);
    // Every argument name is checked before any is compiled. A name given twice is not rejected;
    // the loop below takes its first occurrence.
    for (const NamedArg& arg : body.args) {
        bool known = false;
        for (std::string_view name : arg_names)
            known = known || name == arg.name;
        if (!known)
            return fail(path + ": the block '" + block + "' has no argument '" + arg.name +
                        "'. Its arguments are: " + joined(arg_names));
    }

    BlockNode node;
    node.info = info;
    std::vector<float> initial;
    // One `Arg` and one `BoundValue` per row, in table order, so `node.args[i]` and
    // `node.bound[i]` belong to `info->args[i]`.
    for (const blocks::ArgInfo& row : info->args) {
        const NamedArg* given = nullptr;
        for (const NamedArg& arg : body.args) {
            if (arg.name == row.name) {
                given = &arg;
                break;
            }
        }
        // An argument left out keeps the row's default, and so does an expression, since its value
        // is known only at run time.
        Arg compiled{.expr = std::nullopt, .value = row.default_value};
        if (given != nullptr) {
            auto result = compile_arg(given->value, row, compiler,
                                      path + ": " + block + "." + std::string(row.name));
            if (!result)
                return fail(result.error());
            compiled = std::move(result).value();
            node.bound.push_back(bound_of(row.name, given->value, compiled, compiler));
        } else {
            node.bound.push_back(default_bound(row));
        }
        initial.push_back(compiled.value);
        node.args.push_back(std::move(compiled));
    }

    // The block is configured before any expression is evaluated, with constants and defaults as
    // `initial` holds them.
    node.block = info->make();
    node.block->configure(initial);

    // A meter must be one of the block's own, and its target is looked up among parameters only,
    // so a modulator's name fails here.
    for (const MeterBinding& binding : body.meters) {
        std::optional<std::size_t> meter;
        for (std::size_t i = 0; i < info->meters.size() && !meter; ++i)
            if (info->meters[i] == binding.meter)
                meter = i;
        if (!meter) {
            std::string message =
                path + ": the block '" + block + "' has no meter '" + binding.meter + "'. ";
            if (info->meters.empty())
                message += "It has no meters.";
            else
                message += "Its meters are: " + joined(info->meters);
            return fail(std::move(message));
        }
        std::optional<std::size_t> param;
        for (std::size_t i = 0; i < compiler.params().size() && !param; ++i)
            if (compiler.params()[i] == binding.param)
                param = i;
        if (!param)
            return fail(path + ": the meter '" + binding.meter + "' is bound to '" + binding.param +
                        "', which is not a parameter");
        node.meters.push_back(MeterBind{.meter = *meter, .param = *param});
    }

    // One working value per argument, starting at zero.
    node.values.assign(node.args.size(), 0.0f);
    return Node(std::move(node));
}

// The body is a block, a chain or, in any other case, a parallel; each child's path extends the
// parent's.
Result<Node> compile_body(const NodeSpec& spec, const Compiler& compiler, const std::string& path) {
    if (const auto* block = std::get_if<BlockBody>(&spec.body))
        return compile_block(*block, compiler, path);

    if (const auto* chain = std::get_if<ChainBody>(&spec.body)) {
        ChainNode node;
        for (std::size_t i = 0; i < chain->chain.size(); ++i) {
            auto child =
                compile_node(chain->chain[i], compiler, path + ".chain[" + std::to_string(i) + "]");
            if (!child)
                return fail(child.error());
            node.nodes.push_back(std::move(child).value());
        }
        return Node(std::move(node));
    }

    const auto& parallel = std::get<ParallelBody>(spec.body);
    ParallelNode node;
    for (std::size_t i = 0; i < parallel.parallel.size(); ++i) {
        const BranchSpec& branch = parallel.parallel[i];
        const std::string branch_path = path + ".parallel[" + std::to_string(i) + "]";
        // A branch's node is reported at the branch path itself.
        auto child = compile_node(branch.node, compiler, branch_path);
        if (!child)
            return fail(child.error());
        std::optional<BoundValue> gain_bound;
        // Its label reads, for example, "graph.parallel[1] gain_db", and it is checked against
        // `GAIN_ROW`'s range.
        auto gain =
            optional_expr(branch.gain_db, GAIN_ROW, compiler, branch_path + " gain_db", gain_bound);
        if (!gain)
            return fail(gain.error());
        node.branches.push_back(Branch{.node = std::move(child).value(),
                                       .gain_db = std::move(gain).value(),
                                       .gain_bound = std::move(gain_bound)});
    }
    return Node(std::move(node));
}

} // namespace

Compiler::Compiler(std::vector<std::string> modulators, std::span<const std::string_view> params)
    : modulators_(std::move(modulators)), params_(params) {}

// Parameters are searched before modulators. With 3 parameters, the modulator at index 1 resolves
// to slot 4, which matches `Env::slots` with parameters first.
std::optional<std::size_t> Compiler::resolve(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < params_.size(); ++i)
        if (params_[i] == name)
            return i;
    for (std::size_t i = 0; i < modulators_.size(); ++i)
        if (modulators_[i] == name)
            return params_.size() + i;
    return std::nullopt;
}

Result<expr::Expr> Compiler::parse(std::string_view text) const {
    // The lambda borrows `this`, which is only used during this call.
    return expr::Expr::parse(text, [this](std::string_view name) { return resolve(name); });
}

// Parameters, then modulators; the separator is added only when both lists are non-empty.
std::string Compiler::names() const {
    std::string out = joined(params_);
    if (!out.empty() && !modulators_.empty())
        out += ", ";
    return out + joined(modulators_);
}

Result<Arg> compile_arg(const ArgValue& value, const blocks::ArgInfo& row, const Compiler& compiler,
                        const std::string& label) {
    // The double is narrowed to float before the range check, so the stored value is the float
    // that was checked.
    if (const auto* number = std::get_if<double>(&value)) {
        auto v = in_range(static_cast<float>(*number), row, label);
        if (!v)
            return fail(v.error());
        return Arg{.expr = std::nullopt, .value = *v};
    }

    const std::string& text = std::get<std::string>(value);
    // A choice's name is matched after trimming and ignoring ASCII case, and its index becomes the
    // value. Text that names no choice falls through to the expression parser, so a choice name
    // wins over a parameter with the same name.
    if (!row.choices.empty()) {
        const std::string_view name = unicode::trim(text);
        for (std::size_t i = 0; i < row.choices.size(); ++i)
            if (equal_ignoring_ascii_case(name, row.choices[i]))
                return Arg{.expr = std::nullopt, .value = static_cast<float>(i)};
    }

    auto tree = compiler.parse(text);
    if (!tree) {
        // The list of available names is added so the user can see what an unknown name could have
        // been. For a row with choices, the message covers both readings of the text.
        const std::string e = tree.error() + ". The names available are: " + compiler.names();
        if (!row.choices.empty())
            return fail(label + ": '" + text + "' is not one of " + joined(row.choices) +
                        " and not a valid expression (" + e + ")");
        return fail(label + ": " + e);
    }
    // `is_const` excludes rate, tempo, slots and sync, so the environment given here cannot affect
    // the result. For example, "db2lin(-6)" folds to one float, which is then range-checked like a
    // number.
    if (expr::is_const(*tree)) {
        const float folded =
            expr::eval(*tree, expr::Env{.slots = {}, .rate = 48000.0f, .bpm = 120.0f});
        auto v = in_range(folded, row, label);
        if (!v)
            return fail(v.error());
        return Arg{.expr = std::nullopt, .value = *v};
    }
    // A fixed row accepts only constants, including folded expressions, because its value is
    // needed when the block is built.
    if (row.fixed)
        return fail(label + " is fixed when the plugin is built, so it must be a number and cannot "
                            "follow a parameter");
    return Arg{.expr = std::move(tree).value(), .value = row.default_value};
}

Result<Node> compile_node(const NodeSpec& spec, const Compiler& compiler, const std::string& path) {
    // The body is compiled first, so an error inside it is reported before any error in the
    // wrapping.
    auto body = compile_body(spec, compiler, path);
    if (!body)
        return body;
    // With no bypass, mix or only, the body itself is the node and no `MixNode` is added.
    if (!spec.bypass && !spec.mix && !spec.only)
        return body;

    std::optional<BoundValue> bypass_bound;
    auto bypass = optional_expr(spec.bypass, BYPASS_ROW, compiler, path + " bypass", bypass_bound);
    if (!bypass)
        return fail(bypass.error());
    std::optional<BoundValue> mix_bound;
    auto mix = optional_expr(spec.mix, MIX_ROW, compiler, path + " mix", mix_bound);
    if (!mix)
        return fail(mix.error());
    // The bypass and mix trees keep their bound values so the view can show them for the wrapper.
    auto node = std::make_unique<MixNode>(MixNode{.inner = std::move(body).value(),
                                                  .bypass = std::move(bypass).value(),
                                                  .mix = std::move(mix).value(),
                                                  .only = spec.only,
                                                  .bypass_bound = std::move(bypass_bound),
                                                  .mix_bound = std::move(mix_bound)});
    return Node(std::move(node));
}

Result<Graph> Graph::from_str(std::string_view text, std::span<const std::string_view> params) {
    // Parse errors from reading the text and compile errors come back through the same
    // single-message result.
    auto spec = spec::from_str(text);
    if (!spec)
        return fail(spec.error());
    return from_spec(*spec, params);
}

Result<Graph> Graph::from_spec(const GraphSpec& spec, std::span<const std::string_view> params) {
    // For each modulator, three checks run in this order: it must not share a parameter's name,
    // must not repeat an earlier id, and must be a usable name. Any failure stops the build.
    std::vector<std::string> ids;
    for (const ModSpec& mod : spec.modulators) {
        const std::string& id = mod.id;
        bool is_param = false;
        for (std::string_view param : params)
            is_param = is_param || param == id;
        if (is_param)
            return fail("the modulator '" + id + "' has the same name as a parameter");
        for (const std::string& earlier : ids)
            if (earlier == id)
                return fail("two modulators are called '" + id + "'");
        if (!is_usable_name(id))
            return fail("'" + id +
                        "' is not a usable modulator name. Use letters, digits and underscores, "
                        "starting with a letter");
        ids.push_back(id);
    }

    // Every modulator id is known before any rate is compiled, so a rate expression may name any
    // modulator as well as any parameter.
    const Compiler compiler(std::move(ids), params);

    std::vector<Modulator> modulators;
    std::vector<ModulatorView> modulator_views;
    for (std::size_t i = 0; i < spec.modulators.size(); ++i) {
        const ModSpec& mod = spec.modulators[i];
        std::optional<Shape> shape;
        for (std::size_t s = 0; s < SHAPES.size() && !shape; ++s)
            if (SHAPES[s] == mod.shape)
                shape = static_cast<Shape>(s);
        if (!shape)
            return fail("modulator '" + mod.id + "' has the shape '" + mod.shape +
                        "'. The shapes are sine, triangle, saw, square and random");
        auto rate = compile_arg(mod.rate, RATE_ROW, compiler, "modulator '" + mod.id + "' rate");
        if (!rate)
            return fail(rate.error());
        modulator_views.push_back(
            ModulatorView{.id = mod.id,
                          .shape = SHAPES[static_cast<std::size_t>(*shape)],
                          .rate = bound_of(RATE_ROW.name, mod.rate, *rate, compiler)});
        Modulator modulator{.rate = std::move(rate).value(), .shape = *shape};
        // Each modulator is seeded with its position in the list, so the seeds differ between
        // modulators and stay the same from one build to the next.
        modulator.seed(i);
        modulators.push_back(std::move(modulator));
    }

    // The root's path is "graph", which starts every node's error location.
    auto root = compile_node(spec.root, compiler, "graph");
    if (!root)
        return fail(root.error());
    // The runtime gets the parameter count, which is where modulator slots begin. The names are
    // copied so the view can label meters and parameters.
    auto runtime =
        std::make_unique<Runtime>(std::move(root).value(), std::move(modulators), params.size());
    runtime->param_names.assign(params.begin(), params.end());
    runtime->modulator_views = std::move(modulator_views);
    return Graph(std::move(runtime));
}

} // namespace velk::graph
