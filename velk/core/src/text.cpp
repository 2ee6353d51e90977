/*
 * Converts between text and floating-point numbers without depending on the process locale.
 * Readers check the token against a plain decimal grammar, then use std::from_chars, or strtod_l
 * and strtof_l in the C locale on Apple builds and when from_chars reports the result out of
 * range. Writers use std::to_chars: format_float gives the shortest round-trip digits without an
 * exponent, and format_fixed gives a fixed count of decimals.
 */
#include "velk/core/text.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <system_error>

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
    // Accepts "5.", ".5" and "-1e+3"; refuses ".", "1e", "inf", "0x1p3" and any leading or
    // trailing space.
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
    // Created once on first use and kept for the program's life, so strtod_l reads '.' as the
    // decimal point whatever locale the process has set.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// strtod/strtof with the C locale: correctly rounded, infinity on overflow, zero or
// a subnormal on underflow. The token was already checked to be plain decimal.
template <typename T>
T convert_with_c_library(std::string_view token) {
    std::string text(token);
    if constexpr (sizeof(T) == sizeof(float)) {
        return strtof_l(text.c_str(), nullptr, c_locale());
    } else {
        return strtod_l(text.c_str(), nullptr, c_locale());
    }
}

template <typename T>
std::optional<T> convert(std::string_view token) {
    if (!is_decimal(token))
        return std::nullopt;
#if defined(__APPLE__)
    // Apple builds always take the C library path.
    return convert_with_c_library<T>(token);
#else
    std::string_view body = token;
    if (!body.empty() && body.front() == '+')
        body.remove_prefix(1); // from_chars refuses an explicit plus
    T value{};
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // A token such as "1e999" therefore becomes infinity instead of no value.
    if (ec == std::errc::result_out_of_range)
        return convert_with_c_library<T>(token); // from_chars leaves the value unset
    if (ec != std::errc() || end != body.data() + body.size())
        return std::nullopt;
    return value;
#endif
}

} // namespace

std::optional<double> to_double(std::string_view token) {
    return convert<double>(token);
}

std::optional<float> to_float(std::string_view token) {
    return convert<float>(token);
}

std::string format_float(float value) {
    // NaN and infinities are spelled out here because the digit handling below expects a mantissa
    // and an exponent.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // The shortest digits come from the scientific form; fixed notation would print
    // every digit of the exact value for large numbers (1e20 as 100000002004087734272).
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc())
        return {};
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    // Scientific output always has an exponent part such as "e-03", which atoi reads as -3.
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
    // 1.5e-03 gives digits "15" and point -2, so "0." plus two zeros plus "15" is "0.0015";
    // 1.5e+02 gives point 3 and "150"; 1.25e+00 gives point 1 and "1.25".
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

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    // Only A to Z fold, so bytes outside ASCII, UTF-8 letters included, must match exactly.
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

std::string format_fixed(double value, int decimals) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // 400 bytes hold any finite double in fixed notation with a few dozen decimals; when the text
    // does not fit, to_chars reports an error and an empty string is returned.
    char buf[400];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return {};
    return std::string(buf, end);
}

} // namespace velk
