/*
 * Tests how a JSON plug-in declaration is read and when it is refused. Declaration::from_str
 * parses the text and either fails with one exact message or yields a declaration. The
 * declaration's table() feeds ParamSet::with_channels, ids() feeds Graph::from_spec, presets()
 * gives index-based values and factory_presets() gives id-based presets for apply_preset. The
 * table views texts the declaration owns, so the declaration must outlive any table taken from it.
 */
#include <string>
#include <string_view>
#include <vector>

#include "velk/core/preset.hpp"
#include "velk/graph/declaration.hpp"
#include "velk/graph/graph.hpp"

#include <gtest/gtest.h>

namespace {

using velk::Kind;
using velk::graph::Declaration;

// Uses every top-level key and each parameter kind. The preset spells a choice in capitals
// ("TANH") and a toggle as false, so the read checks how names and booleans become numbers.
constexpr char FULL[] = R"({
  "params": [
    {"id": "drive", "name": "Drive", "unit": "dB", "group": "Tone", "min": 0, "max": 24,
     "default": 6, "doc": "How hard the curve is pushed."},
    {"id": "curve", "kind": "choice", "choices": ["tanh", "soft", "hard"], "default": 1},
    {"id": "freq", "min": 20, "max": 20000, "default": 1000, "log": true, "per_channel": true},
    {"id": "on", "kind": "toggle", "default": 1},
    {"id": "level", "kind": "meter", "min": -60, "max": 0, "default": -60}
  ],
  "graph": {"chain": [{"block": "shaper", "args": {"drive_db": "drive", "curve": "curve"}}]},
  "channels": {"min": 2, "max": 2},
  "presets": [{"name": "Warm", "description": "A little.", "tags": ["tone", "soft"],
               "values": {"drive": 3, "curve": "TANH", "on": false}}],
  "clap": {"id": "org.example.warm"},
  "au": {}
})";

// Reads FULL once and checks every field on each of the declaration's views.
TEST(Declaration, ReadsEveryField) {
    auto read = Declaration::from_str(FULL);
    ASSERT_TRUE(read) << read.error();
    // Moved before use: the table views texts the declaration owns, short ones too.
    const Declaration decl = std::move(*read);
    const auto table = decl.table();
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0].id, "drive");
    EXPECT_EQ(table[0].name, "Drive");
    EXPECT_EQ(table[0].unit, "dB");
    EXPECT_EQ(table[0].group, "Tone");
    EXPECT_EQ(table[0].doc, "How hard the curve is pushed.");
    // The JSON integer 6 comes back as the float 6.0.
    EXPECT_EQ(table[0].default_value, 6.0f);
    // A name defaults to the id; a choice runs over its names.
    EXPECT_EQ(table[1].name, "curve");
    EXPECT_EQ(table[1].kind, Kind::Choice);
    ASSERT_EQ(table[1].choices.size(), 3u);
    EXPECT_EQ(table[1].choices[2], "hard");
    // A choice's max is its last index: three names give 0 to 2, with no "max" written.
    EXPECT_EQ(table[1].max, 2.0f);
    EXPECT_TRUE(table[2].log);
    EXPECT_TRUE(table[2].per_channel);
    EXPECT_EQ(table[3].kind, Kind::Toggle);
    // A toggle gets 0 to 1 without a written range.
    EXPECT_EQ(table[3].max, 1.0f);
    EXPECT_EQ(table[4].kind, Kind::Meter);
    // ids() keeps the order of the params list, which is also the table's index order.
    EXPECT_EQ(std::vector<std::string_view>(decl.ids().begin(), decl.ids().end()),
              (std::vector<std::string_view>{"drive", "curve", "freq", "on", "level"}));
    EXPECT_EQ(decl.channels().min, 2u);
    EXPECT_EQ(decl.channels().max, 2u);
    ASSERT_EQ(decl.presets().size(), 1u);
    const auto& preset = decl.presets()[0];
    EXPECT_EQ(preset.name, "Warm");
    EXPECT_EQ(preset.description, "A little.");
    EXPECT_EQ(preset.tags, (std::vector<std::string>{"tone", "soft"}));
    // Values pair a table index with a number, in table order: drive (0) is 3, curve "TANH"
    // matches choice 0 ("tanh"), and on (3) false is 0. Freq and level are left out, so they are
    // not part of the preset.
    EXPECT_EQ(preset.values,
              (std::vector<std::pair<std::size_t, float>>{{0, 3.0f}, {1, 0.0f}, {3, 0.0f}}));
    // The graph compiles against the ids, and a set built from the table holds the defaults.
    EXPECT_TRUE(velk::graph::Graph::from_spec(decl.graph(), decl.ids()));
    // Two channels: the per_channel freq gets two cells, while curve (index 1) starts at its
    // default of 1.
    const auto set = velk::ParamSet::with_channels(table, 2);
    EXPECT_EQ(set.at(1).get(), 1.0f);
    EXPECT_EQ(set.at(2).cells(), 2u);

    // The same preset as a plug-in lists it, by parameter id; loading it into a set
    // with every value moved gives the listed values and the defaults of the rest.
    ASSERT_EQ(decl.factory_presets().size(), 1u);
    // A factory preset refers to parameters by id, not by index, so it can be applied to any set
    // with those ids.
    const velk::Preset& listed = decl.factory_presets()[0];
    EXPECT_EQ(listed.name, "Warm");
    EXPECT_EQ(listed.description, "A little.");
    EXPECT_EQ(std::vector<std::string_view>(listed.tags.begin(), listed.tags.end()),
              (std::vector<std::string_view>{"tone", "soft"}));
    ASSERT_EQ(listed.values.size(), 3u);
    EXPECT_EQ(listed.values[1].id, "curve");
    EXPECT_EQ(listed.values[1].value, 0.0f);
    // Drive, freq and on are moved off their defaults first, so the checks below can tell values
    // the preset sets from values it resets.
    set.at(0).set(20.0f);
    set.at(2).set(50.0f);
    set.at(3).set(1.0f);
    velk::apply_preset(set, listed);
    EXPECT_EQ(set.at(0).get(), 3.0f);
    EXPECT_EQ(set.at(1).get(), 0.0f);
    // Freq is not in the preset, yet it returns to its default of 1000 rather than keeping 50.
    EXPECT_EQ(set.at(2).get(), 1000.0f);
    EXPECT_EQ(set.at(3).get(), 0.0f);
}

// A top-level object counts as a declaration when it has a "params" or a "graph" key, whatever
// that key holds. A bare chain or block does not count, even one with "params" as a string value,
// and neither does an array.
TEST(Declaration, TellsADeclarationFromABareDescription) {
    struct Case {
        const char* text;
        bool declaration;
    };
    const Case cases[] = {
        {R"({"params": [], "graph": {"chain": []}})", true},
        {R"({"graph": {"chain": []}})", true},
        {R"({"params": 1})", true},
        {R"({"chain": []})", false},
        {R"({"block": "gain", "args": {"gain_db": "params"}})", false},
        {"[]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = velk::value::parse(c.text);
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(Declaration::is_declaration(*value), c.declaration);
    }
}

// Each document with the exact message it is refused with.
TEST(Declaration, RefusesFaultyDocumentsWithThePlace) {
    // A minimal valid document around one parameter record.
    const auto with_param = [](const std::string& record) {
        // The faulty record goes after a valid "a", so every message names it as params[1].
        return R"({"params": [{"id": "a"}, )" + record + R"(], "graph": {"chain": []}})";
    };
    // Gives preset cases a two-name choice "a", whose range is 0 to 1, and a meter "m".
    const auto with = [](const std::string& members) {
        return R"({"params": [{"id": "a", "kind": "choice", "choices": ["x", "y"]},
                              {"id": "m", "kind": "meter"}],
                   "graph": {"chain": []}, )" +
               members + "}";
    };
    struct Case {
        std::string text;
        std::string message;
    };
    // Shape faults name their path (params[1], presets[0] values.a). Faults against the table's
    // rules instead carry the "params: <id>:" prefix. 1e999 and 1e39 both fail as not finite: the
    // first is beyond a double, the second beyond a float. A channel count must be a whole number
    // from 1 to 64, and min may not exceed max.
    const Case cases[] = {
        {"{", "the declaration is not valid JSON: expected a string key at byte 1"},
        {R"({"params": [], "graph": {}, "name": 1})",
         "the declaration has an unknown key 'name'. It can have: params, graph, channels, "
         "presets, clap, au"},
        {R"({"graph": {"chain": []}})", "the declaration needs params, a list of parameters"},
        {R"({"params": {}, "graph": {}})", "params must be a list of parameters"},
        {R"({"params": []})", "the declaration needs a graph"},
        {with_param("3"), "params[1] must be an object"},
        {with_param(R"({"id": "b", "range": 1})"),
         "params[1] has an unknown key 'range'. It can have: id, name, unit, group, kind, min, "
         "max, default, choices, log, per_channel, doc"},
        {with_param(R"({"name": "B"})"), "params[1] needs an id, a text that is not empty"},
        {with_param(R"({"id": ""})"), "params[1] needs an id, a text that is not empty"},
        {with_param(R"({"id": "b", "unit": 3})"), "params[1] unit must be a text"},
        {with_param(R"({"id": "b", "kind": "Number"})"),
         "params[1] kind must be number, choice, toggle or meter"},
        {with_param(R"({"id": "b", "choices": ["x", "y"]})"),
         "params[1] has choices, which only a parameter of kind choice takes"},
        {with_param(R"({"id": "b", "kind": "choice", "choices": ["x", 2]})"),
         "params[1] choices must be a list of texts"},
        {with_param(R"({"id": "b", "max": 1e999})"), "params[1] max must be a finite number"},
        {with_param(R"({"id": "b", "max": 1e39})"), "params[1] max must be a finite number"},
        {with_param(R"({"id": "b", "default": "1"})"), "params[1] default must be a finite number"},
        {with_param(R"({"id": "b", "log": 1})"), "params[1] log must be true or false"},
        // The table's own rules, as ParamSet checks them.
        {with_param(R"({"id": "b", "min": 1, "max": 1})"), "params: b: min must be below max"},
        {with_param(R"({"id": "b", "default": 2})"), "params: b: default outside range"},
        {with_param(R"({"id": "b", "max": 10, "log": true})"),
         "params: b: a log curve needs min above zero"},
        {with_param(R"({"id": "b", "kind": "choice", "choices": ["x"]})"),
         "params: b: a choice needs two or more names"},
        {with_param(R"({"id": "b", "kind": "choice"})"),
         "params: b: a choice needs two or more names"},
        {with_param(R"({"id": "b", "kind": "choice", "choices": ["x", "y"], "max": 3})"),
         "params: b: a choice runs from 0 to its last index"},
        {with_param(R"({"id": "b", "kind": "toggle", "max": 2})"),
         "params: b: a toggle runs from 0 to 1"},
        {with_param(R"({"id": "a"})"), "params: duplicate parameter id a"},
        // The graph is read as a bare description is, at the path "graph".
        {R"({"params": [], "graph": {"chain": [{"blok": "gain"}]}})",
         "graph.chain[0] has an unknown key 'blok'. It can have: block, args, meters, chain, "
         "parallel, bypass, mix, only, modulators, id"},
        {R"({"params": [], "graph": 1})", "graph must be an object"},
        {with(R"("channels": {"min": 0})"), "channels min must be a whole number from 1 to 64"},
        {with(R"("channels": {"max": 1.5})"), "channels max must be a whole number from 1 to 64"},
        {with(R"("channels": {"min": 3, "max": 2})"), "channels min must not be above max"},
        {with(R"("channels": {"most": 3})"),
         "channels has an unknown key 'most'. It can have: min, max"},
        {with(R"("presets": {})"), "presets must be a list"},
        {with(R"("presets": [{"values": {}}])"),
         "presets[0] needs a name, a text that is not empty"},
        {with(R"("presets": [{"name": "p", "tags": "x"}])"),
         "presets[0] tags must be a list of texts"},
        {with(R"("presets": [{"name": "p", "values": []}])"),
         "presets[0] values must be an object of parameter ids"},
        {with(R"("presets": [{"name": "p"}, {"name": "q", "values": {"b": 1}}])"),
         "presets[1] values.b names no parameter id"},
        {with(R"("presets": [{"name": "p", "values": {"a": 2}}])"),
         "presets[0] values.a is 2, outside the range 0 to 1"},
        {with(R"("presets": [{"name": "p", "values": {"a": "z"}}])"),
         "presets[0] values.a is 'z', which is not one of its choices"},
        {with(R"("presets": [{"name": "p", "values": {"a": null}}])"),
         "presets[0] values.a must be a number"},
        {with(R"("presets": [{"name": "p", "values": {"m": 0}}])"),
         "presets[0] values.m is a meter, which a preset cannot set"},
        {with(R"("clap": "org.example")"), "clap must be an object"},
    };
    // Every case must fail, and the message must match exactly, not just as a prefix.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = Declaration::from_str(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.message);
    }
}

} // namespace
