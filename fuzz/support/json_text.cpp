/*
 * Turns a Json tree back into compact JSON text and compares two trees exactly. json_text recurses
 * through arrays and objects, writes no white space and keeps element and member order as stored,
 * while json_number and json_string write the leaves. same_json walks both trees in step and
 * treats any difference in kind, size, order or number bits as inequality.
 */
#include "json_text.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "check.hpp"

namespace velk::fuzz {

std::string json_number(double value) {
    VELK_FUZZ_CHECK(!std::isnan(value));
    // JSON has no token for infinity, so an exponent far past double range is written instead; a
    // reader that rounds to the nearest double gets ±infinity back.
    if (std::isinf(value))
        return value < 0 ? "-1e999" : "1e999";
    char buf[64];
    // With no format argument to_chars writes the shortest text that reads back to the same
    // double, e.g. 0.1 gives "0.1" and 1e21 gives "1e+21"; 64 bytes is more than any double needs.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    VELK_FUZZ_CHECK(ec == std::errc());
    return std::string(buf, end);
}

std::string json_string(std::string_view text) {
    return velk::value::write_string(text);
}

std::string json_text(const Json& value) {
    switch (value.kind()) {
    case Json::Kind::Null:
        return "null";
    case Json::Kind::Boolean:
        return value.as_bool() ? "true" : "false";
    case Json::Kind::Number:
        return json_number(value.as_number());
    case Json::Kind::String:
        return json_string(value.as_string());
    case Json::Kind::Array: {
        std::string out = "[";
        for (const Json& element : value.as_array()) {
            // out is exactly "[" until the first element is added, and every element adds at least
            // one character, so a comma goes before each element but the first, giving e.g.
            // [1,[],null].
            if (out.size() > 1)
                out += ',';
            out += json_text(element);
        }
        return out + "]";
    }
    case Json::Kind::Object: {
        std::string out = "{";
        for (const Json::Member& m : value.as_object()) {
            if (out.size() > 1)
                out += ',';
            out += json_string(m.key);
            out += ':';
            out += json_text(m.value);
        }
        return out + "}";
    }
    }
    // Reached only for a kind outside the six handled above.
    return {};
}

bool same_json(const Json& a, const Json& b) {
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Json::Kind::Null:
        return true;
    case Json::Kind::Boolean:
        return a.as_bool() == b.as_bool();
    case Json::Kind::Number:
        // Bit patterns rather than ==, so 0.0 and -0.0 differ while a NaN matches a NaN with the
        // same bits.
        return std::bit_cast<std::uint64_t>(a.as_number()) ==
               std::bit_cast<std::uint64_t>(b.as_number());
    case Json::Kind::String:
        return a.as_string() == b.as_string();
    case Json::Kind::Array: {
        const Json::Array& x = a.as_array();
        const Json::Array& y = b.as_array();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!same_json(x[i], y[i]))
                return false;
        }
        return true;
    }
    case Json::Kind::Object: {
        const Json::Object& x = a.as_object();
        const Json::Object& y = b.as_object();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
            // Members are compared by position, so the same members in another order are not the
            // same.
            if (x[i].key != y[i].key || !same_json(x[i].value, y[i].value))
                return false;
        }
        return true;
    }
    }
    return false;
}

} // namespace velk::fuzz
