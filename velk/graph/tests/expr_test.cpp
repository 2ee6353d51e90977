/*
 * Tests the expression language: Expr::parse turns text into a node tree, using a resolve callback
 * to map names to slot indices, and eval computes it against an Env that holds slots, sample rate
 * and bpm. value_of and error_of wrap one parse and report either the value or the error text. The
 * tests cover precedence, single-precision rounding, the guarded edge cases of each function,
 * exact error messages, Unicode white space, the 64-level nesting limit, long chains evaluated
 * without deep recursion, evaluation without allocation, one tree shared by several threads, and
 * agreement between the printed function tables and the parser.
 */
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "velk/graph/expr.hpp"
#include "velk/test/alloc.hpp"

#include <gtest/gtest.h>

namespace {

using velk::expr::Env;
using velk::expr::Expr;

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// x, y and nan are slots 0 to 2 of SLOTS; far resolves beyond them.
const std::array<float, 3> SLOTS = {2.0f, -3.0f, NAN_F};

// Maps x, y and nan to slots 0 to 2. "far" maps to 9, past the three slots, to show that such a
// slot reads 0. "rate" and "min" map to slot 1, to show that the built-in rate and a called min
// take precedence over a resolved name.
std::optional<std::size_t> resolve(std::string_view name) {
    if (name == "x")
        return 0;
    if (name == "y")
        return 1;
    if (name == "nan")
        return 2;
    if (name == "far")
        return 9;
    if (name == "rate" || name == "min")
        return 1;
    return std::nullopt;
}

// Both the default and the explicit environments view the same three SLOTS.
Env env_at(float rate, float bpm) {
    return Env{.slots = SLOTS, .rate = rate, .bpm = bpm};
}

// On a parse failure the expectation fails, and NaN is returned so no check can pass by chance.
float value_of(const std::string& text, const Env& env = env_at(48000.0f, 120.0f)) {
    auto e = Expr::parse(text, resolve);
    EXPECT_TRUE(e.ok()) << text << ": " << e.error();
    if (!e.ok())
        return NAN_F;
    return eval(*e, env);
}

// Returns "(parsed)" when parsing succeeds, so an expected error shows up as a mismatch rather
// than an empty string.
std::string error_of(const std::string& text) {
    auto e = Expr::parse(text, resolve);
    if (e.ok())
        return "(parsed)";
    return e.error();
}

std::string repeat(std::string_view part, std::size_t n) {
    std::string s;
    s.reserve(part.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        s += part;
    return s;
}

struct ValueCase {
    const char* text;
    float value;
    // A tolerance of 0 picks EXPECT_EQ, which means bit-exact float equality.
    float tolerance = 0.0f; // 0: exact
};

void check_values(std::initializer_list<ValueCase> cases) {
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.text);
        const float v = value_of(c.text);
        if (c.tolerance == 0.0f) {
            EXPECT_EQ(v, c.value);
        } else {
            EXPECT_NEAR(v, c.value, c.tolerance);
        }
    }
}

// ^ binds tightest and to the right: 2^3^2 is 2^9 = 512. A prefix sign binds looser than ^, so
// -2^2 is -4, yet 2^-1 still takes a signed exponent. Comparisons sit below + and yield 1 or 0: 1
// + 2 < 2 + 2 is 3 < 4, which gives 1.
TEST(Expr, GrammarPrecedenceAndAssociativity) {
    check_values({
        {"1 + 2 * 3", 7.0f},     {"(1 + 2) * 3", 9.0f},
        {"2^3^2", 512.0f},       {"-2^2", -4.0f},
        {"2 ^ -1", 0.5f},        {"2^-1", 0.5f},
        {"2*-3", -6.0f},         {"1--1", 2.0f},
        {"+-x", -2.0f},          {"++--+x", 2.0f},
        {"-x^2", -4.0f},         {"10 - 2 - 3", 5.0f},
        {"8 / 2 / 2", 2.0f},     {"2 * 3 ^ 2", 18.0f},
        {"(2 * 3) ^ 2", 36.0f},  {"1 + 2 < 2 + 2", 1.0f},
        {"1 < 2", 1.0f},         {"2 < 1", 0.0f},
        {"2 <= 2", 1.0f},        {"2 >= 3", 0.0f},
        {"3 > 2", 1.0f},         {"(1 < 2) + (3 > 4)", 1.0f},
        {"max(1 < 2, 0)", 1.0f}, {"sin (0)", 0.0f},
        {"x*y", -6.0f},          {"x+x", 4.0f},
    });
}

// Decimal text goes straight to the nearest float. 1.00000005960464477550 lies just above the
// midpoint between 1 and the next float, so it lands on 1.00000011920928955078125. 1e39 overflows
// to infinity, and 1e-50 underflows to 0.
TEST(Expr, NumbersAreRoundedOnceToFloat) {
    check_values({
        {"2e3", 2000.0f},
        {"2E+3", 2000.0f},
        {"2e-1", 0.2f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"007", 7.0f},
        {"0.1", 0.1f},
        // Rounding through double first would give 1.0000001.
        {"1.00000005960464477550", 1.00000011920928955078125f},
        {"1e39", INF},
        {"-1e39", -INF},
        {"1e-50", 0.0f},
        {"pi", 3.1415927f},
    });
}

// 16777216 is 2^24; from there a float cannot hold +1, so each addition rounds back to 2^24.
TEST(Expr, ArithmeticStaysInSinglePrecision) {
    // In double the two additions would reach 16777218 before rounding.
    EXPECT_EQ(value_of("16777216 + 1 + 1"), 16777216.0f);
    EXPECT_EQ(value_of("0.1 * 3"), 0.1f * 3.0f);
}

// Only an exact zero divisor is caught, whether 0, -0 or y + 3 = -3 + 3. The smallest subnormal,
// 1e-45, still divides to infinity.
TEST(Expr, DivisionByZeroGivesZero) {
    check_values({{"1 / 0", 0.0f}, {"1 / -0", 0.0f}, {"0 / 0", 0.0f}, {"x / (y + 3)", 0.0f}});
    EXPECT_EQ(value_of("1 / 1e-45"), INF);
}

// Min and max drop a single NaN argument. ln and log2 treat 0, negatives and NaN alike, as 1e-30.
// sqrt of a negative or NaN is 0. round takes halves away from zero. if is true from 0.5 up, and
// NaN counts as false. sync(n) is n beats in milliseconds: at 120 bpm one beat is 60000 / 120 =
// 500.
TEST(Expr, Functions) {
    check_values({
        {"min(1, 2)", 1.0f},
        {"max(1, 2)", 2.0f},
        {"min(nan, 2)", 2.0f},
        {"min(2, nan)", 2.0f},
        {"max(nan, -2)", -2.0f},
        {"max(-2, nan)", -2.0f},
        {"clamp(5, 0, 1)", 1.0f},
        {"clamp(-1, 0, 1)", 0.0f},
        {"clamp(0.5, 1, 0)", 1.0f},
        {"clamp(nan, 0, 1)", 0.0f},
        {"abs(-3)", 3.0f},
        {"pow(2, 10)", 1024.0f},
        {"exp(0)", 1.0f},
        {"ln(1)", 0.0f},
        {"ln(0)", std::log(1e-30f)},
        {"ln(-5)", std::log(1e-30f)},
        {"ln(nan)", std::log(1e-30f)},
        {"log2(8)", 3.0f},
        {"log2(0)", std::log2(1e-30f)},
        {"sqrt(9)", 3.0f},
        {"sqrt(-4)", 0.0f},
        {"sqrt(nan)", 0.0f},
        {"sin(pi / 2)", 1.0f},
        {"cos(0)", 1.0f},
        {"tanh(0)", 0.0f},
        {"tanh(100)", 1.0f},
        {"floor(-0.5)", -1.0f},
        {"floor(2.7)", 2.0f},
        {"round(2.5)", 3.0f},
        {"round(-2.5)", -3.0f},
        {"round(0.49)", 0.0f},
        {"db2lin(0)", 1.0f},
        {"db2lin(-6)", 0.501f, 0.001f},
        {"db2lin(20)", 10.0f, 1e-5f},
        {"lin2db(0)", -180.0f, 1e-4f},
        {"lin2db(10)", 20.0f},
        {"lin2db(nan)", -180.0f, 1e-4f},
        {"semitones(12)", 2.0f},
        {"semitones(-12)", 0.5f},
        {"note(69)", 440.0f},
        {"note(81)", 880.0f},
        {"note(57)", 220.0f},
        {"mix(10, 20, 0.25)", 12.5f},
        {"if(0.5, 10, 20)", 10.0f},
        {"if(0.49, 10, 20)", 20.0f},
        {"if(nan, 10, 20)", 20.0f},
        {"if(x > 1, x, y)", 2.0f},
        {"sync(1)", 500.0f},
        {"sync(0.5)", 250.0f},
    });
    // Two NaNs pass through min, NaN spreads through arithmetic, and any comparison with NaN gives
    // 0.
    EXPECT_TRUE(std::isnan(value_of("min(nan, nan)")));
    EXPECT_TRUE(std::isnan(value_of("nan + 1")));
    EXPECT_EQ(value_of("nan < 1"), 0.0f);
    EXPECT_EQ(value_of("nan >= 1"), 0.0f);
}

TEST(Expr, EnvironmentReads) {
    const Env env = env_at(44100.0f, 90.0f);
    // rate and bpm are built-ins even though resolve knows a "rate".
    EXPECT_EQ(value_of("rate", env), 44100.0f);
    EXPECT_EQ(value_of("bpm", env), 90.0f);
    EXPECT_EQ(value_of("x + y", env), -1.0f);
    // Slot 9 is beyond the three-slot span, and reads 0.
    EXPECT_EQ(value_of("far", env), 0.0f);
    // A bpm of 0 or NaN makes one beat 60000 ms, the length it has at 1 bpm; at 60 bpm, sync(2) is
    // 2000.
    EXPECT_EQ(value_of("sync(1)", env_at(48000.0f, 0.0f)), 60000.0f);
    EXPECT_EQ(value_of("sync(1)", env_at(48000.0f, NAN_F)), 60000.0f);
    EXPECT_EQ(value_of("sync(2)", env_at(48000.0f, 60.0f)), 2000.0f);
    // A default Env has no slots at all, so even slot 0 reads 0.
    EXPECT_EQ(value_of("x", Env{}), 0.0f);
    // A function name without parentheses is an ordinary name.
    EXPECT_EQ(value_of("min", env), -3.0f);
}

// Resolve is called for every occurrence of a name that is not built-in, with no caching: x
// appears three times. pi, rate, bpm and the called min and sin never reach it.
TEST(Expr, ResolveIsAskedOncePerOtherName) {
    std::vector<std::string> asked;
    auto e = Expr::parse("x + pi + rate + bpm + min(x, sin(y)) + x", [&](std::string_view name) {
        asked.emplace_back(name);
        return resolve(name);
    });
    ASSERT_TRUE(e.ok()) << e.error();
    EXPECT_EQ(asked, (std::vector<std::string>{"x", "x", "y", "x"}));
}

// Rate, bpm and sync (which reads bpm) are not constant, and neither is any tree containing a
// slot. Only literals, pi and calls and operators over them are constant.
TEST(Expr, ConstantTrees) {
    struct Case {
        const char* text;
        bool constant;
    };
    const Case cases[] = {
        {"1 + 2", true},   {"pi", true},         {"min(1, 2)", true},    {"-(2 ^ 3) < 4", true},
        {"rate", false},   {"bpm", false},       {"sync(1)", false},     {"x", false},
        {"1 + -x", false}, {"max(1, y)", false}, {"if(1, 2, x)", false}, {"sin(rate)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto e = Expr::parse(c.text, resolve);
        ASSERT_TRUE(e.ok()) << e.error();
        EXPECT_EQ(is_const(*e), c.constant);
    }
    const Expr k = Expr::constant(-2.5f);
    EXPECT_TRUE(is_const(k));
    EXPECT_EQ(eval(k, Env{}), -2.5f);
}

// Nodes sit in one flat vector and refer to each other by index. The root's parent is NO_NODE, and
// a call stores child_count children in argument order.
TEST(Expr, TreeShape) {
    auto e = Expr::parse("-x + clamp(1, 2, 3)", resolve);
    ASSERT_TRUE(e.ok());
    const auto& root = e->root();
    ASSERT_EQ(root.kind, velk::expr::Kind::Binary);
    EXPECT_EQ(root.op, velk::expr::Op::Add);
    EXPECT_EQ(root.parent, velk::expr::NO_NODE);
    const auto& neg = e->nodes()[root.children[0]];
    const auto& call = e->nodes()[root.children[1]];
    EXPECT_EQ(neg.kind, velk::expr::Kind::Neg);
    EXPECT_EQ(e->nodes()[neg.children[0]].kind, velk::expr::Kind::Slot);
    EXPECT_EQ(e->nodes()[neg.children[0]].slot, 0u);
    ASSERT_EQ(call.kind, velk::expr::Kind::Call);
    EXPECT_EQ(call.fn, velk::expr::Fn::Clamp);
    ASSERT_EQ(call.child_count, 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(e->nodes()[call.children[i]].value, static_cast<float>(i + 1));
}

// Comparisons do not chain, so a second '<' is left over. An incomplete exponent such as "2e"
// stops the number before the 'e'. Function names are matched case-sensitively, and pi cannot be
// called.
TEST(Expr, ParseErrors) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "the expression is empty"},
        {"   ", "the expression is empty"},
        {"\t\n\u3000", "the expression is empty"},
        {"1 < 2 < 3", "unexpected '<' after the end of the expression '1 < 2 < 3'"},
        {"1 2", "unexpected '2' after the end of the expression '1 2'"},
        {"2e", "unexpected 'e' after the end of the expression '2e'"},
        {"2e+", "unexpected 'e' after the end of the expression '2e+'"},
        {"3 )", "unexpected ')' after the end of the expression '3 )'"},
        {"2pi", "unexpected 'p' after the end of the expression '2pi'"},
        {"1 < = 2", "expected a number or a name but found '='"},
        {"$", "expected a number or a name but found '$'"},
        {"min(,1)", "expected a number or a name but found ','"},
        {"*2", "expected a number or a name but found '*'"},
        {"(1", "a '(' is never closed"},
        {"(1 2)", "a '(' is never closed"},
        {"(1 < 2 < 3)", "a '(' is never closed"},
        {"1 +", "the expression ends where a number or a name should be"},
        {"-", "the expression ends where a number or a name should be"},
        {"2 ^", "the expression ends where a number or a name should be"},
        {"min(1,", "the expression ends where a number or a name should be"},
        {"sin(", "the expression ends where a number or a name should be"},
        {"1 <", "the expression ends where a number or a name should be"},
        {"min(1 2)", "the call to 'min' needs a ',' or a ')'"},
        {"max(1, 2", "the call to 'max' needs a ',' or a ')'"},
        {"sin()", "'sin' takes 1 value(s) but was given 0"},
        {"sin(1, 2)", "'sin' takes 1 value(s) but was given 2"},
        {"clamp(1, 2, 3, 4)", "'clamp' takes 3 value(s) but was given 4"},
        {"if(1)", "'if' takes 3 value(s) but was given 1"},
        {"foo(1)", "there is no function named 'foo'"},
        {"pi(1)", "there is no function named 'pi'"},
        {"Sin(1)", "there is no function named 'Sin'"},
        {"1.2.3", "'1.2.3' is not a number"},
        {".", "'.' is not a number"},
        {"1..e5", "'1..e5' is not a number"},
        {"nope", "'nope' is not a parameter, a modulator or a built-in name"},
        {"x + _a1", "'_a1' is not a parameter, a modulator or a built-in name"},
        {"PI", "'PI' is not a parameter, a modulator or a built-in name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(c.text), c.message);
    }
}

// Errors quote a whole code point, even a multi-byte one or an embedded NUL. Only code points with
// the White_Space property separate tokens.
TEST(Expr, UnicodeText) {
    // Every White_Space character separates tokens.
    const char* spaces[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",
                            "\u0085", "\u00a0", "\u1680", "\u2000", "\u2005", "\u200a",
                            "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    for (const char* s : spaces) {
        SCOPED_TRACE(s);
        EXPECT_EQ(value_of(std::string(s) + "1" + s + "+" + s + "x" + s), 3.0f);
    }
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        // Zero-width space and the byte-order mark are not white space.
        {"1\u200b+1", "unexpected '\u200b' after the end of the expression '1\u200b+1'"},
        {"\ufeff1", "expected a number or a name but found '\ufeff'"},
        {"\u00e9", "expected a number or a name but found '\u00e9'"},
        {"x\U0001F600", "unexpected '\U0001F600' after the end of the expression 'x\U0001F600'"},
        {"\u0661", "expected a number or a name but found '\u0661'"},
        {std::string("1 + \0", 5),
         std::string("expected a number or a name but found '") + '\0' + "'"},
        // Malformed UTF-8 (a stray continuation byte, an overlong slash, a lone
        // surrogate, a cut sequence) reads as U+FFFD, one per byte.
        {"\x80", "expected a number or a name but found '\ufffd'"},
        {"\xc0\xaf", "expected a number or a name but found '\ufffd'"},
        {"\xed\xa0\x80", "expected a number or a name but found '\ufffd'"},
        {"1\xe2\x80", "unexpected '\ufffd' after the end of the expression '1\xe2\x80'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(c.text), c.message);
    }
}

// Up to 63 nested parentheses or calls parse; the 64th fails with too_deep.
TEST(Expr, NestingIsLimited) {
    const std::string too_deep = "the expression is nested more than 64 levels deep";
    // Each parenthesis, prefix sign and power adds one level to the outermost one.
    EXPECT_EQ(value_of(repeat("(", 63) + "1" + repeat(")", 63)), 1.0f);
    EXPECT_EQ(error_of(repeat("(", 64) + "1" + repeat(")", 64)), too_deep);
    EXPECT_EQ(value_of(repeat("-", 62) + "x"), 2.0f);
    EXPECT_EQ(value_of(repeat("min(", 63) + "1" + repeat(", 2)", 63)), 1.0f);
    EXPECT_EQ(error_of(repeat("min(", 64) + "1" + repeat(", 2)", 64)), too_deep);
    EXPECT_EQ(error_of(repeat("2^", 64) + "1"), too_deep);
    // Prefix plus signs are skipped, not nested.
    EXPECT_EQ(value_of(repeat("+", 100000) + "1"), 1.0f);
}

// A hundred thousand openings stop at the depth limit with the message, and do not exhaust the
// stack. A run of 100000 dots is still quoted whole as one bad number.
TEST(Expr, HostileInputsEndCleanly) {
    const std::string too_deep = "the expression is nested more than 64 levels deep";
    EXPECT_EQ(error_of(repeat("(", 100000)), too_deep);
    EXPECT_EQ(error_of(repeat("-", 100000) + "1"), too_deep);
    EXPECT_EQ(error_of(repeat("sin(", 100000)), too_deep);
    EXPECT_EQ(error_of(repeat("1^", 100000) + "1"), too_deep);
    EXPECT_EQ(error_of(repeat("1+", 100000)),
              "the expression ends where a number or a name should be");
    EXPECT_EQ(error_of(std::string(100000, '.')),
              "'" + std::string(100000, '.') + "' is not a number");
}

TEST(Expr, LongOperatorChainsEvaluate) {
    // Long sums and products nest to the left; evaluating them must not recurse
    // once per operator.
    EXPECT_EQ(value_of("1" + repeat(" + 1", 200000)), 200001.0f);
    // The multiplications and divisions by 1 leave x = 2, and 2 - (-3) gives 5.
    EXPECT_EQ(value_of("x" + repeat("*1/1", 100000) + " - y"), 5.0f);
    // Each term is 1 + 2 * 2 = 5, so the sum is 250000, and 250000 < 1 gives 0.
    EXPECT_EQ(value_of("0" + repeat("+(1+2*x)", 50000) + " < 1"), 0.0f);
    // 1 minus 100000 ones is -99999, which is then doubled.
    EXPECT_EQ(value_of("(" + repeat("1-", 100000) + "1)*2"), 2.0f * -99999.0f);
}

// Parsing allocates freely, so it happens before the scope. Only the repeated evals are counted,
// and they must allocate nothing.
TEST(Expr, EvalAllocatesNothing) {
    auto e = Expr::parse("if(x > 1, clamp(db2lin(y) * note(60 + x), 0, 1e4), lin2db(x)) + "
                         "sync(2) / rate - sqrt(abs(y)) ^ 2 + mix(ln(x), log2(x), 0.5) + "
                         "min(max(x, y), tanh(y)) + round(semitones(x)) + floor(sin(x) + cos(y))" +
                             repeat(" + x", 1000),
                         resolve);
    ASSERT_TRUE(e.ok()) << e.error();
    const Env env = env_at(48000.0f, 120.0f);
    float sum = 0.0f;
    velk::test::NoAllocScope scope;
    for (int i = 0; i < 100; ++i)
        sum += eval(*e, env);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(sum));
}

} // namespace

// Four threads evaluate one parsed tree at the same time, each with its own Env, and each writes
// only its own slot of results. Every thread must then match the single-threaded value.
TEST(ExprConcurrency, ThreadsShareOneTree) {
    auto e = Expr::parse("if(x > 1, note(60 + x) * db2lin(y), sync(x)) + clamp(y, 0, 1)", resolve);
    ASSERT_TRUE(e.ok()) << e.error();
    const float expected = eval(*e, env_at(48000.0f, 120.0f));
    std::array<float, 4> results = {};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            const Env env = env_at(48000.0f, 120.0f);
            for (int i = 0; i < 1000; ++i)
                results[t] = eval(*e, env);
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (float r : results)
        EXPECT_EQ(r, expected);
}

// The tables that velk functions prints are the ones the parser reads: each call,
// written with its listed argument names, parses to that function with that many
// values, and each built-in name reads as its own kind of node.
TEST(Expr, PrintedTablesAreThoseTheParserReads) {
    // Maps every name to slot 0, so the argument names printed in the tables parse as parameters.
    const auto any_name = [](std::string_view) {
        return std::optional<std::size_t>(0);
    };
    // 21 functions, the same set the Functions test calls.
    ASSERT_EQ(velk::expr::functions().size(), 21u);
    for (const velk::expr::FnInfo& fn : velk::expr::functions()) {
        const std::string call = std::string(fn.name) + "(" + std::string(fn.args) + ")";
        SCOPED_TRACE(call);
        EXPECT_FALSE(fn.doc.empty());
        auto e = Expr::parse(call, any_name);
        ASSERT_TRUE(e.ok()) << e.error();
        EXPECT_EQ(e->root().kind, velk::expr::Kind::Call);
        EXPECT_EQ(e->root().fn, fn.fn);
        EXPECT_EQ(e->root().child_count, fn.arity);
        // One extra argument gives arity + 1 values, which must fail with the message stating the
        // exact arity.
        auto extra =
            Expr::parse(std::string(fn.name) + "(" + std::string(fn.args) + ", 1)", any_name);
        ASSERT_FALSE(extra.ok());
        EXPECT_NE(extra.error().find("takes " + std::to_string(fn.arity) + " value(s)"),
                  std::string::npos);
    }
    for (const velk::expr::BuiltinInfo& builtin : velk::expr::builtins()) {
        SCOPED_TRACE(builtin.name);
        auto e = Expr::parse(builtin.name, any_name);
        ASSERT_TRUE(e.ok()) << e.error();
        EXPECT_EQ(e->root().kind, builtin.kind);
        // Rate and bpm read the environment; any other built-in evaluates to the value listed in
        // its table entry.
        EXPECT_EQ(eval(*e, env_at(44100.0f, 90.0f)),
                  builtin.kind == velk::expr::Kind::Rate  ? 44100.0f
                  : builtin.kind == velk::expr::Kind::Bpm ? 90.0f
                                                          : builtin.value);
    }
    EXPECT_EQ(value_of("pi"), 3.1415927f);
}
