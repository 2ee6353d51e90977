// The declaration reader on arbitrary bytes. An accepted declaration keeps every
// rule of a parameter table (a set is built from it, which stops on a broken one),
// its table views what it read and survives a move, its presets and channel bounds
// lie in range, and its graph compiles or is refused with a message. A refusal of
// valid JSON names a member the document has; of invalid JSON, the JSON reader's
// message.

#include "velk/graph/declaration.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/check.hpp"
#include "velk/core/param.hpp"
#include "velk/core/preset.hpp"
#include "velk/core/value.hpp"
#include "velk/graph/graph.hpp"

namespace {

using velk::Json;
using velk::graph::Declaration;

// True when `rest` starts with an index and a ']' of an element that `list` has.
bool has_element(const Json* list, std::string_view rest) {
    std::size_t index = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 9 && rest[digits] >= '0' && rest[digits] <= '9')
        index = index * 10 + static_cast<std::size_t>(rest[digits++] - '0');
    return digits > 0 && digits < rest.size() && rest[digits] == ']' && list != nullptr &&
           list->is_array() && index < list->as_array().size();
}

void check_refusal(const Json& doc, std::string_view message) {
    VELK_FUZZ_CHECK(!message.empty());
    if (message.starts_with("the declaration "))
        return;
    if (message.starts_with("params[")) {
        VELK_FUZZ_CHECK(has_element(doc.get("params"), message.substr(7)));
        return;
    }
    if (message.starts_with("params: ")) {
        // A table rule, named after the record that broke it.
        VELK_FUZZ_CHECK(message.find(": ", 8) != std::string_view::npos ||
                        message.substr(8).starts_with("duplicate parameter id "));
        return;
    }
    if (message.starts_with("params "))
        return;
    if (message.starts_with("graph") || message.starts_with("modulators")) {
        VELK_FUZZ_CHECK(doc.get("graph") != nullptr);
        return;
    }
    if (message.starts_with("presets[")) {
        VELK_FUZZ_CHECK(has_element(doc.get("presets"), message.substr(8)));
        return;
    }
    for (std::string_view member : {"channels", "presets", "clap", "au"}) {
        if (message.starts_with(std::string(member) + " ")) {
            VELK_FUZZ_CHECK(doc.get(member) != nullptr);
            return;
        }
    }
    velk::fuzz::check_failed("a refusal that names no member", __FILE__, __LINE__);
}

void check_table(const Declaration& decl, const Json& doc) {
    const auto table = decl.table();
    VELK_FUZZ_CHECK(table.size() == doc.get("params")->as_array().size());
    VELK_FUZZ_CHECK(table.size() == decl.params().size() && table.size() == decl.ids().size());
    VELK_FUZZ_CHECK(velk::check_table(table).ok());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const velk::graph::ParamDecl& p = decl.params()[i];
        const velk::ParamInfo& info = table[i];
        VELK_FUZZ_CHECK(!info.id.empty() && info.id == p.id && decl.ids()[i] == p.id);
        VELK_FUZZ_CHECK(info.name == p.name && info.unit == p.unit && info.group == p.group &&
                        info.doc == p.doc);
        VELK_FUZZ_CHECK(info.choices.size() == p.choices.size());
        for (std::size_t c = 0; c < p.choices.size(); ++c)
            VELK_FUZZ_CHECK(info.choices[c] == p.choices[c]);
        VELK_FUZZ_CHECK(p.choices.empty() || info.kind == velk::Kind::Choice);
    }
    const velk::ChannelBounds bounds = decl.channels();
    VELK_FUZZ_CHECK(1 <= bounds.min && bounds.min <= bounds.max && bounds.max <= 64);
    VELK_FUZZ_CHECK(decl.factory_presets().size() == decl.presets().size());
    for (std::size_t n = 0; n < decl.presets().size(); ++n) {
        const velk::graph::PresetDecl& preset = decl.presets()[n];
        const velk::Preset& listed = decl.factory_presets()[n];
        VELK_FUZZ_CHECK(!preset.name.empty());
        VELK_FUZZ_CHECK(listed.name == preset.name && listed.description == preset.description);
        VELK_FUZZ_CHECK(listed.tags.size() == preset.tags.size() &&
                        std::equal(listed.tags.begin(), listed.tags.end(), preset.tags.begin()));
        VELK_FUZZ_CHECK(listed.values.size() == preset.values.size());
        for (std::size_t v = 0; v < preset.values.size(); ++v) {
            const auto& [index, value] = preset.values[v];
            VELK_FUZZ_CHECK(index < table.size() && table[index].kind != velk::Kind::Meter);
            VELK_FUZZ_CHECK(table[index].min <= value && value <= table[index].max);
            VELK_FUZZ_CHECK(listed.values[v].id == table[index].id &&
                            listed.values[v].value == value);
        }
    }
    // Stops the process on a record that breaks a rule, or on a repeated id.
    const velk::ParamSet set = velk::ParamSet::with_channels(table, bounds.max);
    for (std::size_t i = 0; i < table.size(); ++i)
        VELK_FUZZ_CHECK(set.at(i).get() == table[i].default_value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto result = Declaration::from_str(text);
    auto doc = velk::value::parse(text);

    if (!result.ok()) {
        if (!doc.ok()) {
            VELK_FUZZ_CHECK(result.error() == "the declaration is not valid JSON: " + doc.error());
            return 0;
        }
        check_refusal(*doc, result.error());
        return 0;
    }
    VELK_FUZZ_CHECK(doc.ok() && Declaration::is_declaration(*doc));
    check_table(*result, *doc);
    // The table views only what the declaration owns, wherever it moves.
    const Declaration moved = std::move(*result);
    check_table(moved, *doc);

    auto graph = velk::graph::Graph::from_spec(moved.graph(), moved.ids());
    VELK_FUZZ_CHECK(graph.ok() || !graph.error().empty());
    return 0;
}
