/*
 * Maps a parameter set onto the flat list of entries a host sees, and converts between host text
 * and parameter values. Each parameter is one host entry, or one per active channel when it is
 * per-channel. Ids pack index and channel as index times HOST_ID_CHANNELS plus channel, while
 * positions count entries in table order. Reads and writes go through Param's whole-value or
 * per-channel accessors. Text is checked as UTF-8, trimmed, then read according to the parameter's
 * kind.
 */
#include "velk/core/host_param.hpp"

#include <limits>

#include "velk/core/text.hpp"
#include "velk/core/unicode.hpp"

namespace velk {
namespace {

// The text up to its first white space character.
std::string_view first_word(std::string_view text) noexcept {
    std::size_t at = 0;
    while (at < text.size()) {
        // Decoding also stops at the first invalid sequence, so the word ends there.
        const auto d = unicode::decode(text.substr(at));
        if (!d || unicode::is_white_space(d->code))
            break;
        at += d->length;
    }
    return text.substr(0, at);
}

// The text without the letters (any script) and percent signs at its end: the unit.
std::string_view without_unit(std::string_view text) noexcept {
    // Strips one code point at a time from the end, so "12.5dB" gives "12.5" and "50%" gives "50";
    // a text made only of letters becomes empty.
    while (!text.empty()) {
        const std::size_t at = unicode::last_start(text);
        const auto last = unicode::decode(text.substr(at));
        if (!last || (last->code != U'%' && !unicode::is_alphabetic(last->code)))
            break;
        text = text.substr(0, at);
    }
    return text;
}

// Maps 1, on and true to 1 and 0, off and false to 0, in any ASCII case; any other word has no
// value.
std::optional<double> toggle_value(std::string_view text) noexcept {
    constexpr std::string_view on[] = {"1", "on", "true"};
    constexpr std::string_view off[] = {"0", "off", "false"};
    for (std::string_view word : on)
        if (equal_ignoring_ascii_case(text, word))
            return 1.0;
    for (std::string_view word : off)
        if (equal_ignoring_ascii_case(text, word))
            return 0.0;
    return std::nullopt;
}

// A decimal number read by `convert` (to_double or to_float), or one of the words.
template <typename T>
std::optional<T> read_as(std::string_view text, std::optional<T> (*convert)(std::string_view)) {
    std::string_view body = text;
    bool negative = false;
    // The sign is peeled off only to recognise the infinity and NaN words, so "-inf" gives
    // negative infinity while a sign before "nan" is dropped; other text, sign included, reaches
    // convert unchanged.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equal_ignoring_ascii_case(body, "inf") || equal_ignoring_ascii_case(body, "infinity"))
        return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    if (equal_ignoring_ascii_case(body, "nan"))
        return std::numeric_limits<T>::quiet_NaN();
    return convert(text);
}

template <typename T>
std::optional<T> text_as(const ParamInfo& info, std::string_view text,
                         std::optional<T> (*convert)(std::string_view)) {
    // Text that is not valid UTF-8 is refused before the trimming and decoding steps walk it.
    if (!unicode::valid(text))
        return std::nullopt;
    const std::string_view trimmed = unicode::trim(text);
    switch (info.kind) {
    case Kind::Choice:
        // With names Off, Slow, Fast the text "fast" gives 2; text matching no name is read whole
        // as a number, without unit stripping.
        for (std::size_t i = 0; i < info.choices.size(); ++i)
            if (equal_ignoring_ascii_case(trimmed, info.choices[i]))
                return static_cast<T>(i);
        return read_as(trimmed, convert);
    case Kind::Toggle:
        // A toggle accepts only the toggle words, so "0.7" gives no value.
        if (const auto toggle = toggle_value(trimmed))
            return static_cast<T>(*toggle);
        return std::nullopt;
    case Kind::Number:
    case Kind::Meter:
        break;
    }
    // Numbers and meters read only the first word with its unit removed: "-3.5 dB" keeps "-3.5"
    // and gives -3.5, and "12kHz" gives 12 with no scaling.
    return read_as(without_unit(first_word(trimmed)), convert);
}

} // namespace

std::optional<HostParam> decode_host_id(const ParamSet& params, std::uint32_t channels,
                                        std::uint32_t id) noexcept {
    const std::size_t index = id / HOST_ID_CHANNELS;
    const std::uint32_t channel = id % HOST_ID_CHANNELS;
    // An index past the set or a channel the parameter lacks gives no value; a parameter that is
    // not per-channel answers only to channel 0.
    if (index >= params.len())
        return std::nullopt;
    const bool per_channel = params.at(index).info().per_channel;
    if (per_channel ? channel >= channels : channel != 0)
        return std::nullopt;
    return HostParam{index, channel};
}

// Matches host_param_at's order: with a per-channel A and a plain B at two channels, A adds 2
// entries and B adds 1, so the count is 3.
std::uint32_t host_param_count(const ParamSet& params, std::uint32_t channels) noexcept {
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < params.len(); ++i)
        count += params.at(i).info().per_channel ? channels : 1;
    return count;
}

std::optional<HostParam> host_param_at(const ParamSet& params, std::uint32_t channels,
                                       std::uint32_t position) noexcept {
    // Subtracts each parameter's entry count in turn: in that example position 2 passes A's two
    // entries and lands on B channel 0, and any position of 3 or more gives no value.
    for (std::size_t i = 0; i < params.len(); ++i) {
        const std::uint32_t entries = params.at(i).info().per_channel ? channels : 1;
        if (position < entries)
            return HostParam{i, position};
        position -= entries;
    }
    return std::nullopt;
}

float read_host_param(const ParamSet& params, HostParam param) noexcept {
    // An index past the set is reported by at through fatal; a channel past the last cell reads
    // the last cell.
    const Param& p = params.at(param.index);
    return p.info().per_channel ? p.get_ch(param.channel) : p.get();
}

void write_host_param(const ParamSet& params, HostParam param, float value) noexcept {
    // Both set and set_ch sanitise the value before storing it.
    Param& p = params.at(param.index);
    if (p.info().per_channel)
        p.set_ch(param.channel, value);
    else
        p.set(value);
}

std::string host_param_name(const ParamInfo& info, HostParam param) {
    std::string name(info.name);
    if (info.per_channel)
        name += ' ' + std::to_string(param.channel + 1);
    return name;
}

std::string value_to_text(const ParamInfo& info, float value) {
    return info.display(value);
}

std::optional<double> text_to_value(const ParamInfo& info, std::string_view text) {
    return text_as<double>(info, text, to_double);
}

std::optional<float> text_to_float(const ParamInfo& info, std::string_view text) {
    return text_as<float>(info, text, to_float);
}

std::optional<double> read_number(std::string_view text) {
    return read_as<double>(text, to_double);
}

} // namespace velk
