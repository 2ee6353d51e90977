// velk blocks and velk functions: printed from the catalogue's and the expression
// module's own tables.

#include <string>
#include <vector>

#include "tool.hpp"
#include "velk/blocks/block.hpp"
#include "velk/core/text.hpp"
#include "velk/core/value.hpp"
#include "velk/graph/expr.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk::tool_test {
namespace {

using testing::HasSubstr;

// Looks up `key`. When the key is absent it records a non-fatal failure naming the key and returns
// a shared default-constructed Json, so the caller never dereferences null and the remaining
// checks still run.
const Json& member(const Json& object, std::string_view key) {
    static const Json none;
    const Json* value = object.get(key);
    EXPECT_NE(value, nullptr) << key;
    return value != nullptr ? *value : none;
}

// Collects the string elements of a JSON array in order, so a listed array can be compared with a
// catalogue list in one EXPECT_EQ.
std::vector<std::string> strings(const Json& list) {
    std::vector<std::string> out;
    for (const Json& element : list.as_array())
        out.push_back(element.as_string());
    return out;
}

// One line per block, in catalogue order, with the first sentence of its doc.
TEST(Blocks, ListsTheCatalogueInOrder) {
    const Outcome run = velk({"blocks"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names;
    std::size_t start = 0;
    // Takes the first word of each line as a block name. It stops once it has as many names as the
    // catalogue, so text after the list is never read as a name. For "gain  ...\nfilter ...",
    // find(' ', 0) is 4, which gives "gain", and start then moves past the newline.
    while (names.size() < blocks::catalogue().size() && start < run.out.size()) {
        names.push_back(run.out.substr(start, run.out.find(' ', start) - start));
        start = run.out.find('\n', start) + 1;
    }
    std::vector<std::string> expected;
    for (const blocks::BlockInfo* info : blocks::catalogue())
        expected.emplace_back(info->name);
    EXPECT_EQ(names, expected);
    // Pins the layout of a whole line: the leading and trailing newlines show that the name starts
    // a line and the doc's first sentence ends it, with the padding between them.
    EXPECT_THAT(run.out, HasSubstr("\ndynamics     A dynamics processor.\n"));
}

// The JSON holds every row of every block's table, numbers as the float they are.
TEST(Blocks, JsonHoldsTheCatalogueTables) {
    const Outcome run = velk({"blocks", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    Result<Json> doc = value::parse(run.out);
    ASSERT_TRUE(doc) << doc.error();
    const Json::Array& listed = member(*doc, "blocks").as_array();
    const auto catalogue = blocks::catalogue();
    ASSERT_EQ(listed.size(), catalogue.size());
    for (std::size_t b = 0; b < catalogue.size(); ++b) {
        const blocks::BlockInfo& info = *catalogue[b];
        const Json& block = listed[b];
        SCOPED_TRACE(info.name);
        EXPECT_EQ(member(block, "name").as_string(), info.name);
        EXPECT_EQ(member(block, "doc").as_string(), info.doc);
        EXPECT_EQ(strings(member(block, "meters")),
                  std::vector<std::string>(info.meters.begin(), info.meters.end()));
        // A block marked no_tail must write its tail as JSON null, and any other block must not.
        EXPECT_EQ(member(block, "tail").is_null(), info.no_tail);
        const Json::Array& args = member(block, "args").as_array();
        ASSERT_EQ(args.size(), info.args.size());
        for (std::size_t a = 0; a < args.size(); ++a) {
            const blocks::ArgInfo& row = info.args[a];
            SCOPED_TRACE(row.name);
            EXPECT_EQ(member(args[a], "name").as_string(), row.name);
            EXPECT_EQ(member(args[a], "unit").as_string(), row.unit);
            EXPECT_EQ(member(args[a], "doc").as_string(), row.doc);
            // JSON numbers come back as doubles. Narrowing to float checks that the written digits
            // round-trip to exactly the float stored in the table.
            EXPECT_EQ(static_cast<float>(member(args[a], "min").as_number()), row.min);
            EXPECT_EQ(static_cast<float>(member(args[a], "max").as_number()), row.max);
            EXPECT_EQ(static_cast<float>(member(args[a], "default").as_number()),
                      row.default_value);
            EXPECT_EQ(member(args[a], "fixed").as_bool(), row.fixed);
            EXPECT_EQ(strings(member(args[a], "choices")),
                      std::vector<std::string>(row.choices.begin(), row.choices.end()));
        }
    }
    // One block alone is that block's object.
    const Outcome one = velk({"blocks", "delay", "--json"});
    ASSERT_EQ(one.status, 0) << one.err;
    Result<Json> delay = value::parse(one.out);
    ASSERT_TRUE(delay) << delay.error();
    // Index 5 is delay's position in catalogue order (gain, filter, onepole, shaper, dynamics,
    // delay). Both sides go through value::write, so the comparison is of the same serialisation.
    EXPECT_EQ(value::write(*delay), value::write(listed[5]));
}

// Latency and tail are measured on the blocks themselves: the dynamics block's
// lookahead is its one source of latency, and a delay's tail follows its time.
TEST(Blocks, ReportLatencyAndTailFromTheBlocks) {
    struct Case {
        std::string block;
        std::vector<std::string> lines;
    };
    // At 48 kHz, the delay's 84000-sample tail at its defaults is 1.75 s.
    const Case cases[] = {
        {"dynamics",
         {"  lookahead_ms  0 to 10 ms, default 0 ms; fixed when the graph is built\n",
          "Meters: gain_reduction_db\n",
          "Latency at 48 kHz: 0 samples at the defaults; follows lookahead_ms\n", "Tail: none\n"}},
        {"delay",
         {"  mode  choice of normal, pingpong, default normal\n", "Meters: none\n",
          "Latency at 48 kHz: 0 samples at the defaults, whatever the arguments\n",
          "Tail at 48 kHz: 84000 samples at the defaults; follows time_ms, feedback"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const Outcome run = velk({"blocks", c.block});
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string& line : c.lines)
            EXPECT_THAT(run.out, HasSubstr(line));
        // Every argument row of the block's table must appear as its own indented line with two
        // spaces after the name, so no row is dropped from the text.
        for (const blocks::ArgInfo& row : blocks::find(c.block)->args)
            EXPECT_THAT(run.out, HasSubstr("\n  " + std::string(row.name) + "  "));
    }
}

// Each refusal exits with 1, leaves stdout empty and prints exactly one line to stderr. 'Gain' is
// refused while 'gain' exists, so name lookup is case-sensitive, and the message lists the
// catalogue names in order.
TEST(Blocks, RefusesAnUnknownNameAndExtraOperands) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"blocks", "Gain"},
         "velk blocks: there is no block called 'Gain'. The blocks are: gain, filter, onepole, "
         "shaper, dynamics, delay, tremolo, stereo, harmonic_eq\n"},
        {{"blocks", "gain", "delay"},
         "velk blocks: unexpected argument 'delay'; it takes [NAME] (see velk blocks --help)\n"},
    };
    for (const Case& c : cases) {
        // The last operand is the one the case is about, so it labels the trace.
        SCOPED_TRACE(c.args.back());
        const Outcome run = velk(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// Each function must start an indented line as name(args), and each built-in name must start an
// indented line, so the text covers both tables entire.
TEST(Functions, ListsEveryFunctionAndBuiltInName) {
    const Outcome run = velk({"functions"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const expr::FnInfo& fn : expr::functions())
        EXPECT_THAT(run.out,
                    HasSubstr("\n  " + std::string(fn.name) + "(" + std::string(fn.args) + ")  "));
    for (const expr::BuiltinInfo& builtin : expr::builtins())
        EXPECT_THAT(run.out, HasSubstr("\n  " + std::string(builtin.name) + " "));
    // These two phrases are fixed prose in the output: the control period and the precedence of
    // unary minus below ^.
    EXPECT_THAT(run.out, HasSubstr("once per control period of 32 samples"));
    EXPECT_THAT(run.out, HasSubstr("-2 ^ 2 is -4"));
}

} // namespace
} // namespace velk::tool_test
