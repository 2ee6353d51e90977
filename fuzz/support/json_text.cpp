#include "json_text.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "check.hpp"

namespace velk::fuzz {

std::string json_number(double value) {
    VELK_FUZZ_CHECK(!std::isnan(value));
    return value::write(Json::number(value));
}

std::string json_string(std::string_view text) {
    return velk::value::write_string(text);
}

std::string json_text(const Json& value) {
    return value::write(value);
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
            if (x[i].key != y[i].key || !same_json(x[i].value, y[i].value))
                return false;
        }
        return true;
    }
    }
    return false;
}

} // namespace velk::fuzz
