// docs/graph-language.md: its block sections are made from `velk blocks --json` and
// its function table from the parser's table, and every JSON example in it compiles.
// With VELK_UPDATE_DOCS=1 the test writes the made sections into the document.

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tool.hpp"
#include "velk/core/text.hpp"
#include "velk/core/value.hpp"
#include "velk/graph/declaration.hpp"
#include "velk/graph/expr.hpp"
#include "velk/graph/graph.hpp"

#include <gtest/gtest.h>

namespace velk::tool_test {
namespace {

// Checks docs/graph-language.md against the tool and the library. Each block section and the
// function table sit between begin/end comment markers, and each must equal text rebuilt from
// `velk blocks --json` and from expr::functions(). Each ```json fenced example must parse and
// compile into a graph. The helpers turn JSON fields into Markdown table rows, and cell escapes
// pipes so a pipe inside a string does not split a column. When VELK_UPDATE_DOCS is set, the first
// test splices the rebuilt text between the markers and writes the whole file back instead of
// comparing.
const std::filesystem::path DOC =
    std::filesystem::path(VELK_SOURCE_DIR) / "docs" / "graph-language.md";

// Binary mode keeps line endings as stored, so section offsets match the bytes written back. A
// missing file yields an empty string, which the first test rejects.
std::string read_doc() {
    std::ifstream in(DOC, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A table cell: pipes escaped so they do not end it.
std::string cell(std::string_view text) {
    std::string out;
    for (char c : text)
        out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
}

// The JSON number is narrowed to float first, so the text is what format_float gives for the float
// value, not for the double.
std::string number(const Json& value) {
    return format_float(static_cast<float>(value.as_number()));
}

// Joins the names as backquoted code separated by commas: ["a", "b"] gives `a`, `b`. An empty
// array gives an empty string, so callers check for emptiness where other text is wanted.
std::string code_list(const Json& names) {
    std::string out;
    for (const Json& name : names.as_array())
        out += (out.empty() ? "`" : ", `") + name.as_string() + "`";
    return out;
}

// Describes a latency or tail object. Null reads "none"; otherwise the result is the sample count
// at the defaults, and a non-empty follows list such as ["lookahead_ms"] appends "; follows
// `lookahead_ms`".
std::string reported(const Json& value) {
    if (value.is_null())
        return "none";
    std::string out = number(*value.get("samples_at_defaults")) + " samples at the defaults";
    if (!value.get("follows")->as_array().empty())
        out += "; follows " + code_list(*value.get("follows"));
    return out;
}

// A block's section as made from its `velk blocks --json` object.
std::string block_section(const Json& block) {
    // The block's doc text comes first, then a blank line, then the table header, then one row per
    // argument in the order the JSON lists them.
    std::string out = block.get("doc")->as_string() + "\n\n";
    out += "| Argument | Range | Default | Fixed | Meaning |\n|---|---|---|---|---|\n";
    for (const Json& arg : block.get("args")->as_array()) {
        const std::string unit = arg.get("unit")->as_string();
        const std::string with_unit = unit.empty() ? "" : " " + unit;
        const Json& choices = *arg.get("choices");
        // Numeric arguments show min to max and the default, each followed by the unit after a
        // space when the unit is non-empty.
        std::string range = number(*arg.get("min")) + " to " + number(*arg.get("max")) + with_unit;
        std::string fallback = number(*arg.get("default")) + with_unit;
        // An argument with choices shows the choice names as its range, and its numeric default is
        // used as an index into them. A default of 1 with choices ["a", "b"] shows `b`. The fixed
        // column reads "yes" or is left empty.
        if (!choices.as_array().empty()) {
            range = code_list(choices);
            const auto index = static_cast<std::size_t>(arg.get("default")->as_number());
            fallback = "`" + choices.as_array()[index].as_string() + "`";
        }
        out += "| `" + arg.get("name")->as_string() + "` | " + cell(range) + " | " + fallback +
               " | " + (arg.get("fixed")->as_bool() ? "yes" : "") + " | " +
               cell(arg.get("doc")->as_string()) + " |\n";
    }
    // A line after the table lists the meters, latency and tail; an empty meters array reads
    // "none".
    const Json& meters = *block.get("meters");
    out += "\nMeters: " + (meters.as_array().empty() ? "none" : code_list(meters)) +
           ". Latency: " + reported(*block.get("latency")) +
           ". Tail: " + reported(*block.get("tail")) + ".\n";
    return out;
}

// One row per entry of expr::functions(), in that order, showing name(args) as code and the doc
// text escaped for the table.
std::string functions_section() {
    std::string out = "| Function | Gives |\n|---|---|\n";
    for (const expr::FnInfo& fn : expr::functions())
        out += "| `" + std::string(fn.name) + "(" + std::string(fn.args) + ")` | " + cell(fn.doc) +
               " |\n";
    return out;
}

// The text between "<!-- begin NAME -->\n" and "<!-- end NAME -->"; npos when the
// markers are missing.
std::pair<std::size_t, std::size_t> section(const std::string& doc, const std::string& name) {
    const std::string begin = "<!-- begin " + name + " -->\n";
    const std::size_t start = doc.find(begin);
    if (start == std::string::npos)
        return {std::string::npos, 0};
    // The search for the end marker starts at the begin marker, so an end marker placed earlier in
    // the text is ignored.
    const std::size_t end = doc.find("<!-- end " + name + " -->", start);
    if (end == std::string::npos)
        return {std::string::npos, 0};
    // Returns the offset just past the begin marker and the length up to the end marker. With the
    // begin marker at 10, a marker 25 characters long and the end marker at 50, the result is {35,
    // 15}.
    return {start + begin.size(), end - start - begin.size()};
}

TEST(Docs, MadeSectionsMatchTheTool) {
    const Outcome run = velk({"blocks", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    Result<Json> listed = value::parse(run.out);
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::pair<std::string, std::string>> made;
    for (const Json& block : listed->get("blocks")->as_array())
        made.emplace_back("velk blocks " + block.get("name")->as_string(), block_section(block));
    made.emplace_back("velk functions", functions_section());

    std::string doc = read_doc();
    ASSERT_FALSE(doc.empty()) << DOC;
    // Only the variable's presence is tested, so any value, even an empty one, turns on update
    // mode.
    const bool update = std::getenv("VELK_UPDATE_DOCS") != nullptr;
    for (const auto& [name, text] : made) {
        SCOPED_TRACE(name);
        const auto [at, length] = section(doc, name);
        ASSERT_NE(at, std::string::npos) << "no markers for " << name;
        // Earlier replacements shift later offsets, but section() searches the current string
        // afresh for each name, so the positions stay correct.
        if (update)
            doc.replace(at, length, text);
        else
            EXPECT_EQ(doc.substr(at, length), text)
                << "the section differs from the tool; run this test with VELK_UPDATE_DOCS=1";
    }
    // The file is rewritten only in update mode, and only after every section was found; a missing
    // marker stops the test by ASSERT before anything is written.
    if (update)
        std::ofstream(DOC, std::ios::binary) << doc;
}

// Every ```json block is a declaration or a bare description that compiles.
TEST(Docs, EveryJsonExampleCompiles) {
    const std::string doc = read_doc();
    std::size_t count = 0;
    // `at` is left at the start of each example's body, so the next search begins inside it. A
    // closing fence is a plain ``` without "json\n", so it does not match the opening pattern.
    for (std::size_t at = doc.find("```json\n"); at != std::string::npos;
         at = doc.find("```json\n", at)) {
        // Skips the 8 characters of the opening fence, including its newline.
        at += 8;
        // The body runs up to the next ```; an unclosed fence fails the test.
        const std::size_t end = doc.find("```", at);
        ASSERT_NE(end, std::string::npos);
        const std::string text = doc.substr(at, end - at);
        SCOPED_TRACE(text);
        ++count;
        Result<Json> value = value::parse(text);
        ASSERT_TRUE(value) << value.error();
        // Text recognised as a declaration is converted, and its graph is compiled with its ids.
        // Anything else is compiled from the raw text as a bare description.
        if (graph::Declaration::is_declaration(*value)) {
            Result<graph::Declaration> decl = graph::Declaration::from_json(*value);
            ASSERT_TRUE(decl) << decl.error();
            Result<graph::Graph> compiled = graph::Graph::from_spec(decl->graph(), decl->ids());
            EXPECT_TRUE(compiled) << compiled.error();
        } else {
            Result<graph::Graph> compiled = graph::Graph::from_str(text, {});
            EXPECT_TRUE(compiled) << compiled.error();
        }
    }
    // At least 11 examples must be found, so a change in fence spelling that hides examples from
    // the loop fails rather than passing with nothing checked.
    EXPECT_GE(count, 11u);
}

} // namespace
} // namespace velk::tool_test
