/*
 * Tests the text conversions: strict decimal reading into double and float, shortest positional
 * float text and fixed-decimal text. The text_paths variants expose two implementations, one on
 * the C library and one on the standard library where this build has it. The TextPaths tests run
 * every case through each available path and demand identical text and bit-identical values. The
 * final test sweeps a large set of floats to check that each one's text reads back to it and that
 * both paths agree at the midpoints between neighbours.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "text_paths.hpp"
#include "velk/core/text.hpp"

#include <gtest/gtest.h>

namespace {

// Accepted: a leading sign, a bare leading or trailing point, leading zeros and a signed exponent.
// Refused: empty text, a lone sign or point, an exponent without digits, repeated signs or points,
// hex, the words inf and nan, and any surrounding space.
TEST(Text, ToDoubleAcceptsOnlyWholeDecimalTokens) {
    struct Case {
        const char* token;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"0", true, 0.0},   {"+1", true, 1.0},      {".5", true, 0.5},        {"5.", true, 5.0},
        {"007", true, 7.0}, {"1E+3", true, 1000.0}, {"-2.5e-1", true, -0.25}, {"", false, 0},
        {".", false, 0},    {"-", false, 0},        {"1e", false, 0},         {"1.2.3", false, 0},
        {"--1", false, 0},  {"+-1", false, 0},      {"1-2", false, 0},        {"inf", false, 0},
        {"nan", false, 0},  {"0x10", false, 0},     {" 1", false, 0},         {"1 ", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        const auto v = velk::to_double(c.token);
        // ASSERT ends this case on a mismatch, so *v is never read from an empty optional.
        ASSERT_EQ(v.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*v, c.value);
        }
    }
}

// Magnitudes beyond the type's range still parse. Too large gives a signed infinity and too small
// gives a zero whose sign follows the text, while the smallest double subnormal stays exact.
TEST(Text, OutOfRangeGivesInfinityOrZero) {
    EXPECT_EQ(*velk::to_double("1e999"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(*velk::to_double("-1e999"), -std::numeric_limits<double>::infinity());
    const double tiny = *velk::to_double("-1e-999");
    EXPECT_EQ(tiny, 0.0);
    EXPECT_TRUE(std::signbit(tiny));
    EXPECT_EQ(*velk::to_double("-0"), 0.0);
    EXPECT_TRUE(std::signbit(*velk::to_double("-0")));
    EXPECT_EQ(*velk::to_float("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(*velk::to_float("1e-50"), 0.0f);
    EXPECT_EQ(*velk::to_double("4.9406564584124654e-324"),
              std::numeric_limits<double>::denorm_min());
}

TEST(Text, FloatConversionRoundsOnceToFloat) {
    // Rounding through double first would give 1.0000001 for this input.
    EXPECT_EQ(*velk::to_float("1.00000005960464477550"), 1.00000011920928955078125f);
    EXPECT_EQ(*velk::to_float("0.1"), 0.1f);
}

// No exponent form is ever produced, so 1e20f prints all 21 digits. The sign of zero is kept, and
// the special values print as inf, -inf and NaN.
TEST(Text, FormatFloatIsShortestPositional) {
    EXPECT_EQ(velk::format_float(24000.0f), "24000");
    EXPECT_EQ(velk::format_float(-96.0f), "-96");
    EXPECT_EQ(velk::format_float(0.001f), "0.001");
    EXPECT_EQ(velk::format_float(1.5f), "1.5");
    EXPECT_EQ(velk::format_float(0.70710677f), "0.70710677");
    EXPECT_EQ(velk::format_float(1e20f), "100000000000000000000");
    EXPECT_EQ(velk::format_float(-0.0f), "-0");
    EXPECT_EQ(velk::format_float(0.0f), "0");
    EXPECT_EQ(velk::format_float(1e-7f), "0.0000001");
    EXPECT_EQ(velk::format_float(123.456f), "123.456");
    EXPECT_EQ(velk::format_float(std::numeric_limits<float>::infinity()), "inf");
    EXPECT_EQ(velk::format_float(-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(velk::format_float(std::numeric_limits<float>::quiet_NaN()), "NaN");
}

// Rounding uses the exact binary value. 0.125 and 0.375 are exact halves and go to the even digit,
// 2 and 8. 0.1f widened to double sits just above 0.1 and still gives 0.10.
TEST(Text, FormatFixedRoundsExactValueTiesToEven) {
    EXPECT_EQ(velk::format_fixed(-18.0, 2), "-18.00");
    EXPECT_EQ(velk::format_fixed(static_cast<double>(0.1f), 2), "0.10");
    EXPECT_EQ(velk::format_fixed(0.125, 2), "0.12");
    EXPECT_EQ(velk::format_fixed(0.375, 2), "0.38");
    EXPECT_EQ(velk::format_fixed(-0.0, 2), "-0.00");
    // 1.005f is slightly below 1.005, so it rounds down.
    EXPECT_EQ(velk::format_fixed(static_cast<double>(1.005f), 2), "1.00");
}

// The conversions both paths run on this build: the C library's always, the
// standard library's where it has them.
using velk::text_paths::Path;

// The C library path is always tested. The standard library path is added only when text_paths
// reports that it can read.
std::vector<Path> read_paths() {
    if (velk::text_paths::STANDARD_READS)
        return {Path::CLibrary, Path::Standard};
    return {Path::CLibrary};
}

std::vector<Path> write_paths() {
    if (velk::text_paths::STANDARD_WRITES)
        return {Path::CLibrary, Path::Standard};
    return {Path::CLibrary};
}

// Label for SCOPED_TRACE, so a failure names the path it came from.
const char* name(Path path) {
    return path == Path::Standard ? "standard library" : "C library";
}

// The expected texts are fixed strings, so both paths must match them and therefore each other.
// The two-decimal column shows each float's exact value, such as all 21 digits of 1e20f.
TEST(TextPaths, BothPathsWriteTheSameTexts) {
    constexpr float max = std::numeric_limits<float>::max();
    constexpr float min_normal = std::numeric_limits<float>::min();
    constexpr float min_sub = std::numeric_limits<float>::denorm_min();
    struct Case {
        float value;
        const char* shortest;
        const char* two_decimals;
    };
    const Case cases[] = {
        {0.0f, "0", "0.00"},
        {-0.0f, "-0", "-0.00"},
        {-0.001f, "-0.001", "-0.00"},
        {0.1f, "0.1", "0.10"},
        // Exact halves round to the even digit.
        {0.125f, "0.125", "0.12"},
        {0.375f, "0.375", "0.38"},
        {-0.125f, "-0.125", "-0.12"},
        // Near halves round by their exact binary value.
        {0.005f, "0.005", "0.00"},
        {0.025f, "0.025", "0.03"},
        {1.005f, "1.005", "1.00"},
        {123.456f, "123.456", "123.46"},
        {-96.0f, "-96", "-96.00"},
        {0.70710677f, "0.70710677", "0.71"},
        {16777216.0f, "16777216", "16777216.00"},
        {1e20f, "100000000000000000000", "100000002004087734272.00"},
        {1e-7f, "0.0000001", "0.00"},
        // Powers of two whose shortest digits lie above them, in the wider gap.
        {0x1p87f, "154742510000000000000000000", "154742504910672534362390528.00"},
        {0x1p90f, "1237940100000000000000000000", "1237940039285380274899124224.00"},
        {0x1p-96f, "0.000000000000000000000000000012621775", "0.00"},
        {max, "340282350000000000000000000000000000000",
         "340282346638528859811704183484516925440.00"},
        {-max, "-340282350000000000000000000000000000000",
         "-340282346638528859811704183484516925440.00"},
        {min_normal, "0.000000000000000000000000000000000000011754944", "0.00"},
        {min_normal - min_sub, "0.000000000000000000000000000000000000011754942", "0.00"},
        {min_sub, "0.000000000000000000000000000000000000000000001", "0.00"},
        {-min_sub, "-0.000000000000000000000000000000000000000000001", "-0.00"},
        {std::numeric_limits<float>::infinity(), "inf", "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf", "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN", "NaN"},
    };
    for (const Path path : write_paths()) {
        SCOPED_TRACE(name(path));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.shortest);
            EXPECT_EQ(velk::text_paths::format_float(c.value, path), c.shortest);
            EXPECT_EQ(velk::text_paths::format_fixed(static_cast<double>(c.value), 2, path),
                      c.two_decimals);
        }
    }
}

// Results are compared by bit pattern, so -0 against 0 counts as a difference. Each token is read
// as both float and double because the two can round to different results, as -1e-50 does.
TEST(TextPaths, BothPathsReadTheSameValues) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr double dinf = std::numeric_limits<double>::infinity();
    constexpr float max = std::numeric_limits<float>::max();
    constexpr float min_sub = std::numeric_limits<float>::denorm_min();
    struct Case {
        const char* token;
        float as_float;
        double as_double;
    };
    // 16777217 lies halfway between 16777216 and 16777218 and goes to 16777216, whose last
    // mantissa bit is zero; 16777219 goes up to 16777220 the same way. The
    // 1.000000059604644775390625 token is exactly 1 + 2^-24, halfway above 1, so it stays 1, while
    // one more unit in its last digit tips it up. 340282356779733661637539395458142568448 is 2^128
    // - 2^103, the midpoint above the largest float, and becomes infinity.
    const Case cases[] = {
        {"0.1", 0.1f, 0.1},
        {"+2.5", 2.5f, 2.5},
        {"-0", -0.0f, -0.0},
        {"-1e-50", -0.0f, -1e-50},
        // Halfway between two floats: to the even one.
        {"16777217", 16777216.0f, 16777217.0},
        {"16777219", 16777220.0f, 16777219.0},
        {"1.000000059604644775390625", 1.0f, 1.000000059604644775390625},
        {"1.000000059604644775390626", 1.00000011920928955078125f, 1.000000059604644775390625},
        // Half the smallest subnormal rounds to zero, anything more to the subnormal.
        {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300"
         "743319094181060791015625e-46",
         0.0f, 0x1p-150},
        {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300"
         "743319094181060791015626e-46",
         min_sub, 0x1p-150},
        {"1e-45", min_sub, 1e-45},
        {"4.9406564584124654e-324", 0.0f, std::numeric_limits<double>::denorm_min()},
        // The largest float, up to the point halfway to the next power of two.
        {"3.4028235e38", max, 3.4028235e38},
        {"340282356779733661637539395458142568447", max, 340282356779733661637539395458142568447.0},
        {"340282356779733661637539395458142568448", inf, 340282356779733661637539395458142568448.0},
        {"1e39", inf, 1e39},
        {"-1e999", -inf, -dinf},
    };
    for (const Path path : read_paths()) {
        SCOPED_TRACE(name(path));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.token);
            const std::optional<float> f = velk::text_paths::to_float(c.token, path);
            const std::optional<double> d = velk::text_paths::to_double(c.token, path);
            // Both readings must succeed before their bits are compared; otherwise ASSERT ends
            // this path's iteration.
            ASSERT_TRUE(f && d);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(*f), std::bit_cast<std::uint32_t>(c.as_float));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*d), std::bit_cast<std::uint64_t>(c.as_double));
        }
        // Tokens every path must refuse, whatever its underlying converter would otherwise take.
        for (const char* token : {"1e", "+-1", "inf", "0x1p3", " 1"}) {
            SCOPED_TRACE(token);
            EXPECT_FALSE(velk::text_paths::to_float(token, path));
            EXPECT_FALSE(velk::text_paths::to_double(token, path));
        }
    }
}

// A spread of floats: every power of two with its neighbours, and a stride through
// all bit patterns. The C library's shortest text reads back; where the standard
// library converts too, both paths give the same texts and read the same values,
// exact halfway points between floats included.
TEST(TextPaths, PathsAgreeAcrossTheFloats) {
    // For each finite exponent field from 0 to 254 and both signs, the mantissa patterns 0, 1, 2
    // and all ones give zero or a power of two, the values just above it and the last value before
    // the next exponent.
    std::vector<float> values;
    for (std::uint32_t exponent = 0; exponent < 255; ++exponent)
        for (std::uint32_t sign : {0u, 1u})
            for (std::uint32_t low : {0u, 1u, 2u, 0x7FFFFFu})
                values.push_back(std::bit_cast<float>((sign << 31) | (exponent << 23) | low));
    // Steps by 0x3FFFF through positive bit patterns below that of infinity, adding each one
    // negated as well, so no NaN or infinity enters the sweep.
    for (std::uint64_t bits = 0; bits < 0x7F800000u; bits += 0x3FFFFu) {
        values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
        values.push_back(-std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    }
    // Cross-path checks run only where the standard library path exists for writing or reading.
    const bool both_write = write_paths().size() == 2;
    const bool both_read = read_paths().size() == 2;
    for (const float value : values) {
        // The C library's shortest text must read back through the same path to the identical
        // bits. ASSERT stops at the first float that fails rather than flooding the log.
        const std::string text = velk::text_paths::format_float(value, Path::CLibrary);
        SCOPED_TRACE(text);
        const std::optional<float> back = velk::text_paths::to_float(text, Path::CLibrary);
        ASSERT_TRUE(back);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(value));
        if (both_write) {
            ASSERT_EQ(velk::text_paths::format_float(value, Path::Standard), text);
            ASSERT_EQ(
                velk::text_paths::format_fixed(static_cast<double>(value), 2, Path::Standard),
                velk::text_paths::format_fixed(static_cast<double>(value), 2, Path::CLibrary));
        }
        // The next float upward; when it is infinite, as for the largest float, there is no finite
        // midpoint to test.
        const float next = std::nextafter(value, std::numeric_limits<float>::infinity());
        if (both_read && !std::isinf(next)) {
            // Exact: a float's midpoint needs one more bit, which a double has.
            const double midpoint = (static_cast<double>(value) + static_cast<double>(next)) / 2;
            char exact[256];
            // The midpoint is written with 160 digits after the point, and the two readers must
            // round that long token to the same float.
            std::snprintf(exact, sizeof exact, "%.160e", midpoint);
            SCOPED_TRACE(exact);
            const std::optional<float> c = velk::text_paths::to_float(exact, Path::CLibrary);
            const std::optional<float> s = velk::text_paths::to_float(exact, Path::Standard);
            ASSERT_TRUE(c && s);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(*c), std::bit_cast<std::uint32_t>(*s));
        }
    }
}

} // namespace
