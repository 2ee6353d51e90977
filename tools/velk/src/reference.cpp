// velk blocks and velk functions: the block catalogue and the expression language,
// printed from the tables the compiler itself reads.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "velk/blocks/block.hpp"
#include "velk/core/text.hpp"
#include "velk/core/value.hpp"
#include "velk/graph/expr.hpp"

namespace velk::tool {

namespace {

// The one optional NAME operand; blocks() reads only operands[0] when it is given.
constexpr std::string_view BLOCKS_OPERANDS[] = {"[NAME]"};
constexpr OptionSpec BLOCKS_OPTIONS[] = {
    {.name = "json", .help = "Print JSON for scripts instead of text."},
};

// Latency and tail are measured at this rate, on two channels.
constexpr float PROBE_RATE = 48000.0f;
// Column limit that wrapped() fills, counting the indent as part of each line.
constexpr std::size_t WIDTH = 78;

/// What a block reports as latency or tail: the samples at the argument defaults,
/// and the arguments whose lowest or highest value changes that.
struct Reported {
    // What the measure gives with every argument at its default.
    std::uint32_t at_defaults = 0;
    // Names of the arguments, in argument order and each at most once, whose lowest or highest
    // value alone gave a different count.
    std::vector<std::string_view> follows;
};

// One value per argument, in the order of info.args, so probe can move argument i by writing
// values[i].
std::vector<float> defaults(const blocks::BlockInfo& info) {
    std::vector<float> values;
    for (const blocks::ArgInfo& row : info.args)
        values.push_back(row.default_value);
    return values;
}

// Each call builds a fresh block, so no state carries over between probes; the block goes through
// configure, prepare at PROBE_RATE on two channels, and control, all with the same values, before
// its latency is read.
std::uint32_t latency_with(const blocks::BlockInfo& info, const std::vector<float>& values) {
    std::unique_ptr<blocks::Block> block = info.make();
    block->configure(values);
    block->prepare(PROBE_RATE, 2);
    block->control(values);
    return block->latency();
}

// The tail is asked of a fresh block that is never prepared; it is given the values and the rate
// directly.
std::uint32_t tail_with(const blocks::BlockInfo& info, const std::vector<float>& values) {
    return info.make()->tail(values, PROBE_RATE);
}

// Moves each argument alone to its lowest and highest value and keeps those that
// change what `measure` gives.
Reported probe(const blocks::BlockInfo& info,
               std::uint32_t (*measure)(const blocks::BlockInfo&, const std::vector<float>&)) {
    const std::vector<float> base = defaults(info);
    Reported reported{.at_defaults = measure(info, base), .follows = {}};
    // This costs one measure at the defaults plus up to two per argument, each building its own
    // block. The break stops at the first end that differs, so an argument is never listed twice.
    // For example, if an argument's min turns 64 samples into 0, its name is kept and its max is
    // not tried.
    for (std::size_t i = 0; i < info.args.size(); ++i) {
        for (const float end : {info.args[i].min, info.args[i].max}) {
            std::vector<float> values = base;
            values[i] = end;
            if (measure(info, values) != reported.at_defaults) {
                reported.follows.push_back(info.args[i].name);
                break;
            }
        }
    }
    return reported;
}

// Cuts at the first ". " and keeps the period: "Compresses. Has a knee." gives "Compresses.". A
// doc with no ". " is returned whole.
std::string first_sentence(std::string_view doc) {
    const std::size_t end = doc.find(". ");
    return std::string(end == std::string_view::npos ? doc : doc.substr(0, end + 1));
}

// `text` wrapped at word boundaries to WIDTH columns, every line indented by `indent`.
std::string wrapped(std::string_view text, std::size_t indent) {
    // Words are split on single spaces. Empty words from doubled or trailing spaces are skipped,
    // but start still moves past them. Empty text gives an empty string.
    const std::string pad(indent, ' ');
    std::string out;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view word = text.substr(start, end - start);
        // A line is flushed when a space and the word would pass WIDTH, counting the indent. With
        // indent 2, a 70-character line and a 7-character word, 2 + 70 + 1 + 7 = 80 > 78, so the
        // word starts a new line. The first word of a line is never flushed, so a word longer than
        // the width sits alone on an over-long line.
        if (!line.empty() && indent + line.size() + 1 + word.size() > WIDTH) {
            out += pad + line + "\n";
            line.clear();
        }
        if (!word.empty())
            line += (line.empty() ? "" : " ") + std::string(word);
        // At the last word end equals text.size(), so start goes one past the end and the loop
        // stops.
        start = end + 1;
    }
    if (!line.empty())
        out += pad + line + "\n";
    return out;
}

// Works for any range whose items can be appended to a std::string, such as string_view arrays and
// spans.
template <typename List>
std::string joined(const List& names, std::string_view separator = ", ") {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty())
            out += separator;
        out += name;
    }
    return out;
}

// The unit follows after one space, or nothing at all when the unit is empty.
std::string with_unit(float value, std::string_view unit) {
    return format_float(value) + (unit.empty() ? "" : " " + std::string(unit));
}

// The default of a choice argument is shown by its name. A choice's default is a
// whole index in its range, as the catalogue's tests hold.
std::string default_text(const blocks::ArgInfo& row) {
    // A numeric argument shows its default as a number and its unit.
    if (row.choices.empty())
        return with_unit(row.default_value, row.unit);
    return std::string(row.choices[static_cast<std::size_t>(row.default_value)]);
}

// The unit is written once, after the max, as in "-60 to 0 dB"; a choice argument lists its
// choices in place of a range.
std::string range_text(const blocks::ArgInfo& row) {
    if (!row.choices.empty())
        return "choice of " + joined(row.choices);
    return format_float(row.min) + " to " + with_unit(row.max, row.unit);
}

// For example: "64 samples at the defaults; follows NAME", or "0 samples at the defaults, whatever
// the arguments" when no argument changes the count.
std::string reported_text(const Reported& reported) {
    std::string text = std::to_string(reported.at_defaults) + " samples at the defaults";
    if (!reported.follows.empty())
        text += "; follows " + joined(reported.follows);
    else
        text += ", whatever the arguments";
    return text;
}

// The "48 kHz" labels printed below match PROBE_RATE, so changing one means changing the other.
// Argument docs are indented 6 columns under a 2-column head line.
void print_block(const blocks::BlockInfo& info) {
    std::printf("%s\n%s\nArguments:\n", std::string(info.name).c_str(),
                wrapped(info.doc, 2).c_str());
    for (const blocks::ArgInfo& row : info.args) {
        std::string head = "  " + std::string(row.name) + "  " + range_text(row) + ", default " +
                           default_text(row);
        if (row.fixed)
            head += "; fixed when the graph is built";
        std::printf("%s\n%s", head.c_str(), wrapped(row.doc, 6).c_str());
    }
    std::printf("Meters: %s\n", info.meters.empty() ? "none" : joined(info.meters).c_str());
    std::printf("Latency at 48 kHz: %s\n", reported_text(probe(info, latency_with)).c_str());
    // A block marked no_tail is never probed for its tail.
    if (info.no_tail)
        std::printf("Tail: none\n");
    else
        std::printf("Tail at 48 kHz: %s\n", reported_text(probe(info, tail_with)).c_str());
}

// A float as the shortest decimal that reads back as it, not as its wider double.
Json float_json(float value) {
    // A float converted straight to double prints its binary excess (0.1f is
    // 0.100000001490116...). Going through format_float's text writes 0.1 instead. A text that
    // fails to parse gives 0.
    return Json::number(to_double(format_float(value)).value_or(0.0));
}

Json strings_json(std::span<const std::string_view> names) {
    Json::Array list;
    for (std::string_view name : names)
        list.push_back(Json::string(std::string(name)));
    return Json::array(std::move(list));
}

Json reported_json(const Reported& reported) {
    return Json::object({{"samples_at_defaults", Json::number(reported.at_defaults)},
                         {"follows", strings_json(reported.follows)}});
}

// The fields match the text page, but a choice argument's default is written as its index number
// next to the choices list. The tail is JSON null for no_tail blocks.
Json block_json(const blocks::BlockInfo& info) {
    Json::Array args;
    for (const blocks::ArgInfo& row : info.args)
        args.push_back(Json::object({
            {"name", Json::string(std::string(row.name))},
            {"unit", Json::string(std::string(row.unit))},
            {"min", float_json(row.min)},
            {"max", float_json(row.max)},
            {"default", float_json(row.default_value)},
            {"choices", strings_json(row.choices)},
            {"fixed", Json::boolean(row.fixed)},
            {"doc", Json::string(std::string(row.doc))},
        }));
    const Reported latency = probe(info, latency_with);
    return Json::object({
        {"name", Json::string(std::string(info.name))},
        {"doc", Json::string(std::string(info.doc))},
        {"args", Json::array(std::move(args))},
        {"meters", strings_json(info.meters)},
        {"latency", reported_json(latency)},
        {"tail", info.no_tail ? Json() : reported_json(probe(info, tail_with))},
    });
}

// For an unknown name, the error lists every catalogue name in catalogue order.
Result<const blocks::BlockInfo*> find_block(const std::string& name) {
    if (const blocks::BlockInfo* info = blocks::find(name))
        return info;
    std::vector<std::string_view> names;
    for (const blocks::BlockInfo* known : blocks::catalogue())
        names.push_back(known->name);
    return fail("there is no block called '" + name + "'. The blocks are: " + joined(names));
}

} // namespace

const CommandSpec BLOCKS{
    .name = "blocks",
    .operands = BLOCKS_OPERANDS,
    .summary = "List the blocks a graph description can use, or describe one.",
    .details = "Without NAME lists the blocks in catalogue order with their first sentence.\n"
               "With NAME prints the block's description, every argument (range and unit or\n"
               "choices, default, whether it is fixed when the graph is built, meaning), its\n"
               "meters, and the latency and tail it reports at 48 kHz: the samples at the\n"
               "argument defaults and the arguments they follow.",
    .options = BLOCKS_OPTIONS,
    .example = "velk blocks dynamics",
};

// Takes no operands or options; functions() ignores its Args.
const CommandSpec FUNCTIONS{
    .name = "functions",
    .summary = "Show the expression language: operators, built-in names and functions.",
    .details = "Prints the grammar of the expressions that block arguments, bypass, mix,\n"
               "branch gains and modulator rates may be written as, the built-in names and\n"
               "every function with its arguments and meaning.",
    .example = "velk functions",
};

// With --json, a NAME gives that block's bare object, and no NAME gives every block under a
// "blocks" key. Without --json, a NAME gives the full page, and no NAME gives a one-line list.
Result<void> blocks(const Args& args) {
    const bool json = args.has("json");
    std::vector<const blocks::BlockInfo*> chosen;
    if (args.operands.empty()) {
        for (const blocks::BlockInfo* info : blocks::catalogue())
            chosen.push_back(info);
    } else {
        Result<const blocks::BlockInfo*> info = find_block(args.operands[0]);
        if (!info)
            return fail(info.error());
        chosen.push_back(*info);
    }
    if (json) {
        Json::Array list;
        for (const blocks::BlockInfo* info : chosen)
            list.push_back(block_json(*info));
        // Exactly one block was chosen when an operand is present, so list.front() is that block's
        // object.
        const Json out = args.operands.empty()
                             ? Json::object({{"blocks", Json::array(std::move(list))}})
                             : std::move(list.front());
        std::printf("%s\n", value::write(out).c_str());
        return {};
    }
    if (!args.operands.empty()) {
        print_block(*chosen.front());
        return {};
    }
    // Names are padded to the longest name plus two spaces, so the first sentences line up in one
    // column.
    std::size_t width = 0;
    for (const blocks::BlockInfo* info : chosen)
        width = std::max(width, info->name.size());
    for (const blocks::BlockInfo* info : chosen) {
        std::string name(info->name);
        name.resize(width + 2, ' ');
        std::printf("%s%s\n", name.c_str(), first_sentence(info->doc).c_str());
    }
    std::printf("\nRun 'velk blocks NAME' for a block's arguments, meters, latency and tail.\n");
    return {};
}

Result<void> functions(const Args&) {
    std::printf("Expressions\n%s\n", wrapped("A block argument, bypass, mix, branch gain or "
                                             "modulator rate written as a text is an expression "
                                             "over parameters, modulators and built-in names. It "
                                             "is evaluated once per control period of 32 samples; "
                                             "a constant one once, when the graph is built.",
                                             2)
                                         .c_str());
    std::printf("Grammar, loosest binding first:\n");
    // The grammar table is one rule per line; each line is printed indented by two. A last line
    // without '\n' is taken whole through npos.
    std::string_view grammar = expr::grammar();
    while (!grammar.empty()) {
        const std::size_t end = grammar.find('\n');
        std::printf("  %s\n", std::string(grammar.substr(0, end)).c_str());
        grammar.remove_prefix(end == std::string_view::npos ? grammar.size() : end + 1);
    }
    std::printf("\nBuilt-in names:\n");
    for (const expr::BuiltinInfo& builtin : expr::builtins()) {
        std::string name(builtin.name);
        name.resize(6, ' ');
        std::printf("  %s%s\n", name.c_str(), std::string(builtin.doc).c_str());
    }
    std::printf("\nFunctions:\n");
    for (const expr::FnInfo& fn : expr::functions()) {
        std::string call = std::string(fn.name) + "(" + std::string(fn.args) + ")";
        call.resize(18, ' ');
        // The doc is wrapped at indent 20, then its first 20 pad characters are cut off. The first
        // doc line then continues right after the 2-space indent and the 18-column call, at column
        // 20, and further lines stay at column 20. wrapped ends in '\n', so the format adds none.
        std::printf("  %s%s", call.c_str(), wrapped(fn.doc, 20).substr(20).c_str());
    }
    return {};
}

} // namespace velk::tool
