#include "velk/core/text.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <system_error>

#include "text_paths.hpp"

#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace velk {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whole-token match of: sign? (digits ('.' digits?)? | '.' digits) ([eE] sign? digits)?
bool is_decimal(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t int_digits = 0;
    while (i < n && is_digit(s[i])) {
        ++i;
        ++int_digits;
    }
    std::size_t frac_digits = 0;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) {
            ++i;
            ++frac_digits;
        }
    }
    if (int_digits + frac_digits == 0)
        return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(s[i])) {
            ++i;
            ++exp_digits;
        }
        if (exp_digits == 0)
            return false;
    }
    return i == n;
}

locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// The C locale as this thread's locale while it lives, for the C library's
// formatting, which has no variant taking a locale everywhere.
class CLocaleScope {
public:
    CLocaleScope() : previous_(uselocale(c_locale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

using text_paths::Path;

// strtod/strtof with the C locale: correctly rounded, infinity on overflow, zero or
// a subnormal on underflow. The token was already checked to be plain decimal.
template <typename T>
T read_with_c_library(std::string_view token) {
    std::string text(token);
    if constexpr (sizeof(T) == sizeof(float)) {
        return strtof_l(text.c_str(), nullptr, c_locale());
    } else {
        return strtod_l(text.c_str(), nullptr, c_locale());
    }
}

// Instantiated only where the library has it (a discarded branch of `read`).
template <typename T>
std::optional<T> read_with_standard_library(std::string_view token) {
    std::string_view body = token;
    if (!body.empty() && body.front() == '+')
        body.remove_prefix(1); // from_chars refuses an explicit plus
    T value{};
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::result_out_of_range)
        return read_with_c_library<T>(token); // from_chars leaves the value unset
    if (ec != std::errc() || end != body.data() + body.size())
        return std::nullopt;
    return value;
}

template <typename T>
std::optional<T> read(std::string_view token, Path path) {
    if (!is_decimal(token))
        return std::nullopt;
    if constexpr (text_paths::STANDARD_READS) {
        if (path == Path::Standard)
            return read_with_standard_library<T>(token);
    }
    return read_with_c_library<T>(token);
}

// A "[-]d.ddde<exp>" text one unit in its last digit further from zero.
std::string one_unit_up(std::string_view sci) {
    const std::size_t e = sci.find('e');
    std::string mantissa(sci.substr(0, e));
    int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    for (std::size_t i = mantissa.size(); i-- > 0;) {
        char& c = mantissa[i];
        if (c == '.' || c == '-')
            continue;
        if (c != '9') {
            ++c;
            return mantissa + "e" + std::to_string(exponent);
        }
        c = '0';
    }
    // Every digit carried: 9.99 becomes 1.00 of the next power of ten.
    mantissa[mantissa.front() == '-' ? 1 : 0] = '1';
    return mantissa + "e" + std::to_string(exponent + 1);
}

// The shortest scientific form that reads back as `value` ("[-]d.ddde<exp>"), and
// of those the nearest to it. With 1, 2, ... digits, the correctly rounded form is
// the nearest; where it does not read back but lies nearer zero, the neighbour on
// the far side still can, because below a power of two the gap is half the gap
// above. Nine digits always read back.
std::string shortest_with_c_library(float value) {
    const CLocaleScope c_locale_scope;
    const double exact = static_cast<double>(value);
    char buf[32];
    for (int digits = 1;; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*e", digits - 1, exact);
        if (read_with_c_library<float>(buf) == value || digits == 9)
            return buf;
        if (std::fabs(read_with_c_library<double>(buf)) < std::fabs(exact)) {
            std::string up = one_unit_up(buf);
            if (read_with_c_library<float>(up) == value)
                return up;
        }
    }
}

template <typename T>
std::string shortest_with_standard_library(T value) {
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc())
        return {};
    return std::string(buf, end);
}

template <typename T>
std::string shortest(T value, Path path) {
    if constexpr (text_paths::STANDARD_WRITES) {
        if (path == Path::Standard)
            return shortest_with_standard_library(value);
    }
    return shortest_with_c_library(value);
}

// The longest fixed-notation text either path gives; a longer one is refused.
constexpr std::size_t MAX_FIXED = 400;

std::string fixed_with_c_library(double value, int decimals) {
    const CLocaleScope c_locale_scope;
    char buf[MAX_FIXED + 1];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    if (n < 0 || static_cast<std::size_t>(n) > MAX_FIXED)
        return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

template <typename T>
std::string fixed_with_standard_library(T value, int decimals) {
    char buf[MAX_FIXED];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return {};
    return std::string(buf, end);
}

template <typename T>
std::string fixed(T value, int decimals, Path path) {
    if constexpr (text_paths::STANDARD_WRITES) {
        if (path == Path::Standard)
            return fixed_with_standard_library(value, decimals);
    }
    return fixed_with_c_library(value, decimals);
}

constexpr Path DEFAULT_READS = text_paths::STANDARD_READS ? Path::Standard : Path::CLibrary;
constexpr Path DEFAULT_WRITES = text_paths::STANDARD_WRITES ? Path::Standard : Path::CLibrary;

// Shortest round-trip text where the library writes doubles; elsewhere 17
// significant digits in the C locale, which read back as well.
template <typename T>
std::string double_text(T value) {
    if constexpr (text_paths::STANDARD_WRITES) {
        char buf[64];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
        if (ec != std::errc())
            return {};
        return std::string(buf, end);
    } else {
        const CLocaleScope c_locale_scope;
        char buf[64];
        const int n = std::snprintf(buf, sizeof buf, "%.17g", value);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf)
            return {};
        return std::string(buf, static_cast<std::size_t>(n));
    }
}

} // namespace

namespace text_paths {

std::optional<double> to_double(std::string_view token, Path path) {
    return read<double>(token, path);
}

std::optional<float> to_float(std::string_view token, Path path) {
    return read<float>(token, path);
}

std::string format_float(float value, Path path) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // The shortest digits come from the scientific form; fixed notation would print
    // every digit of the exact value for large numbers (1e20 as 100000002004087734272).
    const std::string sci_text = shortest(value, path);
    if (sci_text.empty())
        return {};
    const std::string_view sci = sci_text;
    const std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    // digits = d0 d1 d2 ..., value = d0.d1d2... x 10^exponent
    const int point = exponent + 1; // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string format_fixed(double value, int decimals, Path path) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    return fixed(value, decimals, path);
}

} // namespace text_paths

std::optional<double> to_double(std::string_view token) {
    return text_paths::to_double(token, DEFAULT_READS);
}

std::optional<float> to_float(std::string_view token) {
    return text_paths::to_float(token, DEFAULT_READS);
}

std::string format_float(float value) {
    return text_paths::format_float(value, DEFAULT_WRITES);
}

std::string format_fixed(double value, int decimals) {
    return text_paths::format_fixed(value, decimals, DEFAULT_WRITES);
}

std::string format_double(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    return double_text(value);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

} // namespace velk
