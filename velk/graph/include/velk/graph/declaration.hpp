#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk/core/param.hpp"
#include "velk/core/plugin.hpp"
#include "velk/core/preset.hpp"
#include "velk/core/result.hpp"
#include "velk/core/value.hpp"
#include "velk/graph/description.hpp"

namespace velk::graph {

/// One parameter of a declaration, owning its texts; the fields of `ParamInfo`.
struct ParamDecl {
    std::string id;
    std::string name;
    std::string unit;
    std::string group;
    std::string doc;
    std::vector<std::string> choices;
    float min = 0.0f;
    float max = 1.0f;
    float default_value = 0.0f;
    Kind kind = Kind::Number;
    bool log = false;
    bool per_channel = false;
};

/// A named set of parameter values.
struct PresetDecl {
    std::string name;
    std::string description;
    std::vector<std::string> tags;
    /// Parameter index and value, in document order; each value lies in its range.
    std::vector<std::pair<std::size_t, float>> values;
};

/// A declaration document: a parameter table beside a graph description, with
/// optional channel bounds and presets. Its "clap" and "au" members are accepted and
/// not read. Moving keeps every view of `table()` and `ids()` valid.
class Declaration {
public:
    /// Reads a declaration from JSON text. Checks the document's shape and the
    /// parameter table's rules (those `ParamSet` stops on), not the graph's names;
    /// fails with one message that locates the problem (params[2] kind, graph.chain[0],
    /// presets[1] values). Main thread.
    static Result<Declaration> from_str(std::string_view text);
    /// The same, from a parsed document.
    static Result<Declaration> from_json(const Json& value);

    /// True when `value` is meant as a declaration rather than a bare graph
    /// description: an object with a "params" or a "graph" member. Any thread.
    static bool is_declaration(const Json& value) noexcept;

    /// The parameters as read, in document order.
    std::span<const ParamDecl> params() const noexcept { return body_->params; }
    /// The parameters as a table `ParamSet` takes, in document order.
    std::span<const ParamInfo> table() const noexcept { return body_->table; }
    /// The parameter ids in table order, as the graph compiler takes them.
    std::span<const std::string_view> ids() const noexcept { return body_->ids; }
    /// The graph description, read as `spec::from_json` reads one; not yet compiled.
    const GraphSpec& graph() const noexcept { return body_->graph; }
    /// The channel counts it takes; 1 to 64 when the document gives none.
    ChannelBounds channels() const noexcept { return body_->channels; }
    /// The presets in document order.
    std::span<const PresetDecl> presets() const noexcept { return body_->presets; }
    /// The same presets in the form a plug-in lists them, viewing this declaration's
    /// texts and ids: for `Declaration::presets` and `apply_preset`.
    std::span<const Preset> factory_presets() const noexcept { return body_->factory_presets; }

private:
    struct Body {
        std::vector<ParamDecl> params;
        std::vector<std::vector<std::string_view>> choices; // views of params[i].choices
        std::vector<ParamInfo> table;
        std::vector<std::string_view> ids;
        GraphSpec graph;
        ChannelBounds channels;
        std::vector<PresetDecl> presets;
        // Views of `presets` and `ids`, made once they are all read.
        std::vector<std::vector<std::string_view>> preset_tags;
        std::vector<std::vector<PresetValue>> preset_values;
        std::vector<Preset> factory_presets;
    };

    explicit Declaration(std::unique_ptr<Body> body) : body_(std::move(body)) {}

    std::unique_ptr<Body> body_;
};

} // namespace velk::graph
