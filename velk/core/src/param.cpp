/*
 * Validates parameter descriptions, formats their values and holds the live values shared between
 * threads. Param stores one value, or one per channel, as float bits in relaxed atomics, so
 * readers and writers take no lock, and every write passes through sanitise. ParamSet reaches its
 * Params through a shared_ptr to one block that also holds the active channel count and a listener
 * that can be installed once and is called by notify.
 */
#include "velk/core/param.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "velk/core/fatal.hpp"
#include "velk/core/text.hpp"

namespace velk {
namespace {

// Reports a description that fails check through fatal, prefixed with its id; the Param
// constructor runs it first in its initializer list.
const ParamInfo& checked(const ParamInfo& info) {
    if (Result<void> ok = check(info); !ok)
        fatal(std::string(info.id) + ": " + ok.error());
    return info;
}

// The float's exact bit pattern is what the atomic cells hold; get_ch turns it back with bit_cast.
std::uint32_t bits(float value) noexcept {
    return std::bit_cast<std::uint32_t>(value);
}

} // namespace

Result<void> check(const ParamInfo& info) {
    // Written as negations so that a NaN bound or default fails the check.
    if (!(info.min < info.max))
        return fail("min must be below max");
    if (!(info.min <= info.default_value && info.default_value <= info.max))
        return fail("default outside range");
    // A min of zero or below would leave a logarithmic curve undefined at the bottom of its range.
    if (info.log && !(info.min > 0.0f))
        return fail("a log curve needs min above zero");
    if (info.kind == Kind::Choice) {
        if (info.choices.size() < 2)
            return fail("a choice needs two or more names");
        // Three names require min 0 and max 2, so each whole value in range selects one name.
        if (info.min != 0.0f || info.max != static_cast<float>(info.choices.size() - 1))
            return fail("a choice runs from 0 to its last index");
    }
    if (info.kind == Kind::Toggle && (info.min != 0.0f || info.max != 1.0f))
        return fail("a toggle runs from 0 to 1");
    return {};
}

// Every entry is checked before ids are compared, so a table with both an invalid entry and a
// duplicate reports the invalid entry; the duplicate scan compares each pair once.
Result<void> check_table(std::span<const ParamInfo> table) {
    for (const ParamInfo& info : table)
        if (Result<void> ok = check(info); !ok)
            return fail(std::string(info.id) + ": " + ok.error());
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (table[i].id == table[j].id)
                return fail("duplicate parameter id " + std::string(table[i].id));
    return {};
}

// NaN takes the default instead of being clamped; other values clamp to the range and, for choices
// and toggles, round to a whole value, so 1.6 on a toggle stores 1 and -4 stores 0.
float ParamInfo::sanitise(float value) const noexcept {
    if (std::isnan(value))
        return default_value;
    value = std::clamp(value, min, max);
    if (kind == Kind::Choice || kind == Kind::Toggle)
        value = std::round(value);
    return value;
}

std::string ParamInfo::display(float value) const {
    // A custom format takes precedence over every kind.
    if (format != nullptr)
        return format(value);
    switch (kind) {
    case Kind::Choice: {
        if (choices.empty())
            return {};
        const std::size_t last = choices.size() - 1;
        std::size_t index = 0;
        // Negative values and NaN select the first name; the comparison in float
        // keeps huge values from overflowing the conversion.
        if (value > 0.0f) {
            const float rounded = std::round(value);
            // With names A, B, C the value 1.4 selects B, 7 selects C and -2 selects A.
            index = rounded >= static_cast<float>(last) ? last : static_cast<std::size_t>(rounded);
        }
        return std::string(choices[index]);
    }
    case Kind::Toggle:
        // Display does not round first; the 0.5 threshold alone decides.
        return value >= 0.5f ? "On" : "Off";
    case Kind::Number:
    case Kind::Meter:
        break;
    }
    // Two decimals plus the unit after a space: 0.5 with unit "dB" gives "0.50 dB".
    std::string text = format_fixed(static_cast<double>(value), 2);
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

// A plain parameter, or a capacity of 0 or 1, gets one cell; a per-channel parameter gets capacity
// cells. Every cell starts at the default.
Param::Param(const ParamInfo& info, std::size_t capacity)
    : info_(checked(info)),
      cells_(info.per_channel && capacity > 1 ? capacity : 1),
      values_(std::make_unique<std::atomic<std::uint32_t>[]>(cells_)) {
    for (std::size_t i = 0; i < cells_; ++i)
        values_[i].store(bits(info_.default_value), std::memory_order_relaxed);
}

std::atomic<std::uint32_t>& Param::cell(std::size_t ch) const noexcept {
    // A channel past the last cell uses the last one, so any channel of a plain parameter reaches
    // its single cell.
    return values_[std::min(ch, cells_ - 1)];
}

float Param::get_ch(std::size_t ch) const noexcept {
    return std::bit_cast<float>(cell(ch).load(std::memory_order_relaxed));
}

void Param::set(float value) noexcept {
    // The same sanitised value goes to every cell, one separate relaxed store per cell, so a
    // concurrent reader may see some channels updated before others.
    const std::uint32_t stored = bits(info_.sanitise(value));
    for (std::size_t i = 0; i < cells_; ++i)
        values_[i].store(stored, std::memory_order_relaxed);
}

void Param::set_ch(std::size_t ch, float value) noexcept {
    cell(ch).store(bits(info_.sanitise(value)), std::memory_order_relaxed);
}

struct ParamSet::Shared {
    // listener_state moves from Empty to Filling to Filled once; Filling marks an installation in
    // progress so a second caller fails instead of writing listener at the same time.
    enum : std::uint8_t { Empty, Filling, Filled };

    std::vector<Param> params;
    std::size_t max_channels = 1;
    std::atomic<std::size_t> channels{1};
    std::atomic<std::uint8_t> listener_state{Empty};
    Listener listener;
};

ParamSet::ParamSet(std::shared_ptr<Shared> shared) noexcept : shared_(std::move(shared)) {}

ParamSet ParamSet::with_channels(std::span<const ParamInfo> table, std::size_t max_channels) {
    auto shared = std::make_shared<Shared>();
    // A max_channels of 0 is treated as 1; the whole table is checked before any Param is built
    // into the reserved vector.
    shared->max_channels = std::max<std::size_t>(max_channels, 1);
    shared->params.reserve(table.size());
    if (Result<void> ok = check_table(table); !ok)
        fatal(ok.error());
    for (const ParamInfo& info : table)
        shared->params.emplace_back(info, shared->max_channels);
    return ParamSet(std::move(shared));
}

bool ParamSet::set_listener(Listener listener) const {
    std::uint8_t expected = Shared::Empty;
    // Fails when a listener is installed or being installed. The release store of Filled pairs
    // with notify's acquire load, so a notify that sees Filled also sees the moved-in listener.
    if (!shared_->listener_state.compare_exchange_strong(expected, Shared::Filling,
                                                         std::memory_order_acquire))
        return false;
    shared_->listener = std::move(listener);
    shared_->listener_state.store(Shared::Filled, std::memory_order_release);
    return true;
}

void ParamSet::notify() const {
    // Does nothing until installation has finished, or when the installed function is empty.
    if (shared_->listener_state.load(std::memory_order_acquire) == Shared::Filled &&
        shared_->listener)
        shared_->listener(*this);
}

std::size_t ParamSet::len() const noexcept {
    return shared_->params.size();
}

namespace {

// Kept out of line so that the check costs `at` only a comparison.
[[noreturn, gnu::noinline, gnu::cold]] void index_out_of_range(std::size_t index, std::size_t len) {
    fatal("parameter index " + std::to_string(index) + " out of range; the set has " +
          std::to_string(len));
}

} // namespace

Param& ParamSet::at(std::size_t index) const noexcept {
    std::vector<Param>& params = shared_->params;
    // An index past the set goes to the cold fatal path; otherwise the cost is the comparison and
    // the element reference.
    if (index >= params.size()) [[unlikely]]
        index_out_of_range(index, params.size());
    return params[index];
}

void ParamSet::read(std::span<float> out) const noexcept {
    const std::vector<Param>& params = shared_->params;
    // Copies as many whole values as both sides have room for; extra entries of out are left
    // untouched.
    const std::size_t count = std::min(params.size(), out.size());
    for (std::size_t i = 0; i < count; ++i)
        out[i] = params[i].get();
}

std::size_t ParamSet::max_channels() const noexcept {
    return shared_->max_channels;
}

std::size_t ParamSet::channels() const noexcept {
    return shared_->channels.load(std::memory_order_relaxed);
}

void ParamSet::set_channels(std::size_t n) const noexcept {
    // Clamped to 1 through max_channels: with a maximum of 2, a request of 0 stores 1 and of 8
    // stores 2. The cells of each Param were sized at construction and do not change here.
    shared_->channels.store(std::clamp<std::size_t>(n, 1, shared_->max_channels),
                            std::memory_order_relaxed);
}

} // namespace velk
