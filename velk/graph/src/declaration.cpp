/*
 * Turns a JSON declaration into a Declaration, which holds parameters, a graph spec, channel
 * bounds, presets and optional clap and au objects. from_str parses the text and hands the value
 * to from_json, which checks the top-level keys and then works in a fixed order: params, the
 * parameter table and check_table, then graph, channels, presets, and last the clap and au checks.
 * Each helper returns the first error it meets, prefixed with a path such as "params[2]" or
 * "presets[0] values.gain", and from_json passes it on unchanged. The ParamInfo table and the
 * factory presets view texts held in the heap-allocated Body, so they are built only after the
 * vectors they view have stopped growing.
 */
#include "velk/graph/declaration.hpp"

#include <array>
#include <cmath>

#include "velk/core/text.hpp"

namespace velk::graph {
namespace {

// Each key list is handed to spec::only_keys, and a failure from it is returned as the caller's
// error.
constexpr std::array<std::string_view, 6> DOCUMENT_KEYS = {"params",  "graph", "channels",
                                                           "presets", "clap",  "au"};
constexpr std::array<std::string_view, 12> PARAM_KEYS = {
    "id",  "name",    "unit",    "group", "kind",        "min",
    "max", "default", "choices", "log",   "per_channel", "doc",
};
constexpr std::array<std::string_view, 2> CHANNEL_KEYS = {"min", "max"};
constexpr std::array<std::string_view, 4> PRESET_KEYS = {"name", "description", "tags", "values"};

// Maps the text of a "kind" member to its Kind; param_from_json finds it by a linear scan.
struct KindName {
    std::string_view name;
    Kind kind;
};
constexpr std::array<KindName, 4> KINDS = {{
    {"number", Kind::Number},
    {"choice", Kind::Choice},
    {"toggle", Kind::Toggle},
    {"meter", Kind::Meter},
}};

// Builds the path that prefixes errors about one list element: indexed("params", 2) gives
// "params[2]".
std::string indexed(std::string_view list, std::size_t i) {
    return std::string(list) + "[" + std::to_string(i) + "]";
}

// An absent key gives an empty text rather than an error, so an absent key and "" read the same to
// callers.
Result<std::string> text_member(const Json& object, std::string_view key, const std::string& path) {
    const Json* value = object.get(key);
    if (value == nullptr)
        return std::string();
    if (!value->is_string())
        return fail(path + " " + std::string(key) + " must be a text");
    return value->as_string();
}

// An absent key reads as false.
Result<bool> flag_member(const Json& object, std::string_view key, const std::string& path) {
    const Json* value = object.get(key);
    if (value == nullptr)
        return false;
    if (!value->is_bool())
        return fail(path + " " + std::string(key) + " must be true or false");
    return value->as_bool();
}

// A number that stays finite as a 32-bit float; `fallback` when absent.
Result<float> float_member(const Json& object, std::string_view key, float fallback,
                           const std::string& path) {
    const Json* value = object.get(key);
    if (value == nullptr)
        return fallback;
    // A non-number becomes NaN, so one isfinite test rejects wrong types and non-finite values
    // alike.
    const auto f = value->is_number() ? static_cast<float>(value->as_number()) : NAN;
    if (!std::isfinite(f))
        return fail(path + " " + std::string(key) + " must be a finite number");
    return f;
}

// One element that is not a text fails the whole list; an empty array gives an empty vector.
Result<std::vector<std::string>> text_list(const Json& value, const std::string& path) {
    if (!value.is_array())
        return fail(path + " must be a list of texts");
    std::vector<std::string> texts;
    for (const Json& element : value.as_array()) {
        if (!element.is_string())
            return fail(path + " must be a list of texts");
        texts.push_back(element.as_string());
    }
    return texts;
}

// Reads one entry of params: only the keys in PARAM_KEYS, a required non-empty id, four optional
// texts, kind, choices, range and two flags.
Result<ParamDecl> param_from_json(const Json& value, const std::string& path) {
    if (auto keys = spec::only_keys(value, PARAM_KEYS, path); !keys)
        return fail(keys.error());
    ParamDecl param;
    const Json* id = value.get("id");
    if (id == nullptr || !id->is_string() || id->as_string().empty())
        return fail(path + " needs an id, a text that is not empty");
    param.id = id->as_string();

    Result<std::string> name = text_member(value, "name", path);
    Result<std::string> unit = text_member(value, "unit", path);
    Result<std::string> group = text_member(value, "group", path);
    Result<std::string> doc = text_member(value, "doc", path);
    // All four texts are read before any is checked, so the reported error is the first failure in
    // the order name, unit, group, doc.
    for (const Result<std::string>* text : {&name, &unit, &group, &doc})
        if (!*text)
            return fail(text->error());
    // A missing or empty name falls back to the id.
    param.name = name->empty() ? param.id : *name;
    param.unit = *unit;
    param.group = *group;
    param.doc = *doc;

    // Without a "kind" key, param.kind keeps whatever ParamDecl starts with.
    if (const Json* kind = value.get("kind")) {
        const KindName* found = nullptr;
        // A kind that is not a text never matches and gets the same error as an unknown name.
        for (const KindName& k : KINDS)
            if (kind->is_string() && kind->as_string() == k.name)
                found = &k;
        if (found == nullptr)
            return fail(path + " kind must be number, choice, toggle or meter");
        param.kind = found->kind;
    }
    // Kind is read first, so choices are accepted only when kind is choice, whatever the key order
    // in the JSON.
    if (const Json* choices = value.get("choices")) {
        if (param.kind != Kind::Choice)
            return fail(path + " has choices, which only a parameter of kind choice takes");
        auto names = text_list(*choices, path + " choices");
        if (!names)
            return fail(names.error());
        param.choices = std::move(names).value();
    }

    // A choice runs over its names' indices and a toggle from 0 to 1 unless told.
    const float implied_max = param.kind == Kind::Choice && param.choices.size() >= 2
                                  ? static_cast<float>(param.choices.size() - 1)
                                  : 1.0f;
    // For choices ["low", "mid", "high"] the implied max is 2, so an absent max gives the range 0
    // to 2; with fewer than two names it stays 1. Min and default fall back to 0, and nothing here
    // checks min against max or the default against the range.
    Result<float> min = float_member(value, "min", 0.0f, path);
    Result<float> max = float_member(value, "max", implied_max, path);
    Result<float> fallback = float_member(value, "default", 0.0f, path);
    for (const Result<float>* number : {&min, &max, &fallback})
        if (!*number)
            return fail(number->error());
    param.min = *min;
    param.max = *max;
    param.default_value = *fallback;

    // Both flags are false when absent.
    Result<bool> log = flag_member(value, "log", path);
    Result<bool> per_channel = flag_member(value, "per_channel", path);
    for (const Result<bool>* flag : {&log, &per_channel})
        if (!*flag)
            return fail(flag->error());
    param.log = *log;
    param.per_channel = *per_channel;
    return param;
}

// A whole number of channels from 1 to 64; `fallback` when absent.
Result<std::uint32_t> channel_count(const Json& object, std::string_view key,
                                    std::uint32_t fallback) {
    const Json* value = object.get(key);
    if (value == nullptr)
        return fallback;
    // A non-number becomes 0, which fails the range test; the negated test also rejects NaN, and
    // the trunc test rejects 2.5 but lets 2.0 pass.
    const double d = value->is_number() ? value->as_number() : 0.0;
    if (!(d >= 1.0 && d <= static_cast<double>(MAX_CHANNELS)) || std::trunc(d) != d)
        return fail("channels " + std::string(key) + " must be a whole number from 1 to 64");
    return static_cast<std::uint32_t>(d);
}

// Min falls back to 1 and max to MAX_CHANNELS, so {"min": 2} gives 2 to MAX_CHANNELS, while
// {"min": 4, "max": 2} fails.
Result<ChannelBounds> channels_from_json(const Json& value) {
    if (auto keys = spec::only_keys(value, CHANNEL_KEYS, "channels"); !keys)
        return fail(keys.error());
    Result<std::uint32_t> min = channel_count(value, "min", 1);
    if (!min)
        return fail(min.error());
    Result<std::uint32_t> max = channel_count(value, "max", MAX_CHANNELS);
    if (!max)
        return fail(max.error());
    if (*min > *max)
        return fail("channels min must not be above max");
    return ChannelBounds{.min = *min, .max = *max};
}

// A preset value: a number, true or false, or a choice's name (ASCII case ignored);
// it must lie in the parameter's range.
Result<float> preset_value(const Json& value, const ParamInfo& param, const std::string& label) {
    // A meter is rejected before its value is even looked at.
    if (param.kind == Kind::Meter)
        return fail(label + " is a meter, which a preset cannot set");
    // A text can match only a choice name; a parameter without choices rejects every text. Against
    // ["Soft", "Hard"], "hard" gives 1, and that index skips the range check below.
    if (value.is_string()) {
        const std::string& text = value.as_string();
        for (std::size_t i = 0; i < param.choices.size(); ++i)
            if (equal_ignoring_ascii_case(text, param.choices[i]))
                return static_cast<float>(i);
        return fail(label + " is '" + text + "', which is not one of its choices");
    }
    if (!value.is_number() && !value.is_bool())
        return fail(label + " must be a number");
    // true becomes 1 and false 0 before the range test; with the range 0 to 1, true passes and 2
    // fails. The negated test also rejects NaN.
    const auto v =
        value.is_bool() ? (value.as_bool() ? 1.0f : 0.0f) : static_cast<float>(value.as_number());
    if (!(v >= param.min && v <= param.max))
        return fail(label + " is " + format_float(v) + ", outside the range " +
                    format_float(param.min) + " to " + format_float(param.max));
    return v;
}

// Reads one preset against the finished parameter table; each member of values becomes a pair of
// the parameter's table index and its checked value, in the object's member order.
Result<PresetDecl> preset_from_json(const Json& value, std::span<const ParamInfo> table,
                                    const std::string& path) {
    if (auto keys = spec::only_keys(value, PRESET_KEYS, path); !keys)
        return fail(keys.error());
    PresetDecl preset;
    const Json* name = value.get("name");
    if (name == nullptr || !name->is_string() || name->as_string().empty())
        return fail(path + " needs a name, a text that is not empty");
    preset.name = name->as_string();
    Result<std::string> description = text_member(value, "description", path);
    if (!description)
        return fail(description.error());
    preset.description = *description;
    if (const Json* tags = value.get("tags")) {
        auto list = text_list(*tags, path + " tags");
        if (!list)
            return fail(list.error());
        preset.tags = std::move(list).value();
    }
    if (const Json* values = value.get("values")) {
        if (!values->is_object())
            return fail(path + " values must be an object of parameter ids");
        for (const Json::Member& m : values->as_object()) {
            std::size_t index = 0;
            // A linear search by id; reaching table.size() means no parameter has that id.
            while (index < table.size() && table[index].id != m.key)
                ++index;
            const std::string label = path + " values." + m.key;
            if (index == table.size())
                return fail(label + " names no parameter id");
            Result<float> v = preset_value(m.value, table[index], label);
            if (!v)
                return fail(v.error());
            // The index, not the id, is stored; from_json turns it back into an id view through
            // body->ids.
            preset.values.emplace_back(index, *v);
        }
    }
    return preset;
}

} // namespace

// Only looks for either key; nothing else in the value is checked.
bool Declaration::is_declaration(const Json& value) noexcept {
    return value.get("params") != nullptr || value.get("graph") != nullptr;
}

Result<Declaration> Declaration::from_str(std::string_view text) {
    auto value = value::parse(text);
    if (!value)
        return fail("the declaration is not valid JSON: " + value.error());
    return from_json(*value);
}

// Each step returns on its first error, so a bad params entry is reported before any problem in
// graph, channels or presets.
Result<Declaration> Declaration::from_json(const Json& value) {
    if (auto keys = spec::only_keys(value, DOCUMENT_KEYS, "the declaration"); !keys)
        return fail(keys.error());
    const Json* params = value.get("params");
    if (params == nullptr)
        return fail("the declaration needs params, a list of parameters");
    if (!params->is_array())
        return fail("params must be a list of parameters");
    const Json* graph = value.get("graph");
    if (graph == nullptr)
        return fail("the declaration needs a graph");

    // Body sits behind a pointer, so moving the Declaration leaves the vectors the views point
    // into where they are.
    auto body = std::make_unique<Body>();
    // Each table entry views an element of body->choices; reserving one slot per parameter means
    // the emplace_back below never reallocates and earlier views stay valid.
    body->choices.reserve(params->as_array().size());
    std::size_t i = 0;
    // The counter supplies the index for error paths, so the third entry fails as "params[2] ...".
    for (const Json& element : params->as_array()) {
        auto param = param_from_json(element, indexed("params", i++));
        if (!param)
            return fail(param.error());
        body->params.push_back(std::move(param).value());
    }
    // The views are taken once the texts they view have stopped moving.
    for (const ParamDecl& p : body->params) {
        // Each element views the choice texts of a ParamDecl; body->params is complete, so those
        // strings no longer move.
        body->choices.emplace_back(p.choices.begin(), p.choices.end());
        body->table.push_back(ParamInfo{.id = p.id,
                                        .name = p.name,
                                        .doc = p.doc,
                                        .unit = p.unit,
                                        .group = p.group,
                                        .choices = body->choices.back(),
                                        .min = p.min,
                                        .max = p.max,
                                        .default_value = p.default_value,
                                        .kind = p.kind,
                                        .log = p.log,
                                        .per_channel = p.per_channel});
        // ids runs parallel to table, so a preset's table index maps straight to its id.
        body->ids.push_back(p.id);
    }
    // check_table sees the whole table, and its error gains a "params: " prefix.
    if (Result<void> ok = check_table(body->table); !ok)
        return fail("params: " + ok.error());

    auto spec = spec::from_json(*graph);
    if (!spec)
        return fail(spec.error());
    body->graph = std::move(spec).value();

    // Without a "channels" key, body->channels keeps Body's default.
    if (const Json* channels = value.get("channels")) {
        auto bounds = channels_from_json(*channels);
        if (!bounds)
            return fail(bounds.error());
        body->channels = *bounds;
    }
    if (const Json* presets = value.get("presets")) {
        if (!presets->is_array())
            return fail("presets must be a list");
        std::size_t p = 0;
        for (const Json& element : presets->as_array()) {
            // Presets are checked against body->table, so a preset value must fit the ranges and
            // choices declared above.
            auto preset = preset_from_json(element, body->table, indexed("presets", p++));
            if (!preset)
                return fail(preset.error());
            body->presets.push_back(std::move(preset).value());
        }
    }
    // A second pass, once body->presets is complete, stores the tags and values inside body and
    // builds factory_presets from them.
    for (const PresetDecl& preset : body->presets) {
        auto& tags = body->preset_tags.emplace_back(preset.tags.begin(), preset.tags.end());
        auto& values = body->preset_values.emplace_back();
        // Each stored index is turned back into an id view through body->ids.
        for (const auto& [index, v] : preset.values)
            values.push_back({.id = body->ids[index], .value = v});
        body->factory_presets.push_back({.name = preset.name,
                                         .description = preset.description,
                                         .tags = tags,
                                         .values = values});
    }
    // Only the type of clap and au is checked here, after presets, so a bad preset is reported
    // first.
    for (std::string_view key : {"clap", "au"})
        if (const Json* identity = value.get(key); identity != nullptr && !identity->is_object())
            return fail(std::string(key) + " must be an object");
    return Declaration(std::move(body));
}

} // namespace velk::graph
