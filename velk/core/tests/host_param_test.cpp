/*
 * Checks the host-facing view of a parameter set and the text handling beneath it.
 * host_param_count and host_param_at flatten the set into a list where a per-channel parameter
 * appears once per channel in use and every other parameter once. host_id and decode_host_id turn
 * a list entry into a number and back, and decoding refuses numbers that are not on the current
 * list. The read, write and name functions act on one such entry. text_to_value and text_to_float
 * parse typed text by parameter kind, value_to_text goes the other way, and the unicode helpers
 * that parsing rests on are tested on their own.
 */
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "velk/core/host_param.hpp"
#include "velk/core/param.hpp"
#include "velk/core/unicode.hpp"
#include "velk/test/test_plugin.hpp"

#include <gtest/gtest.h>

namespace {

using velk::HostParam;
using velk::Kind;
using velk::ParamInfo;
using velk::test::TestPlugin;

// Gives each test a fresh set with capacity 64, so a write in one test never shows in another.
class HostIds : public testing::Test {
protected:
    // gain, level (per channel), mode, bypass, latency, tail, peak
    velk::ParamSet params = velk::ParamSet::with_channels(velk::test::TEST_PARAMS, 64);
};

// Seven parameters, one of them per channel, so the count is 6 plus the channels in use: 1 gives
// 7, 2 gives 8 and 64 gives 70.
TEST_F(HostIds, ListPerChannelParametersOncePerChannelInUse) {
    EXPECT_EQ(velk::host_param_count(params, 1), 7u);
    EXPECT_EQ(velk::host_param_count(params, 2), 8u);
    EXPECT_EQ(velk::host_param_count(params, 64), 70u);

    // With 3 channels: gain, level ch 0..2, mode, bypass, latency, tail, peak.
    const std::array<HostParam, 9> expected{
        {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}};
    // Each entry is checked both ways: the list position yields the entry, and the entry's id
    // decodes back to the same index and channel.
    for (std::uint32_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto ref = velk::host_param_at(params, 3, i);
        ASSERT_TRUE(ref);
        EXPECT_EQ(ref->index, expected[i].index);
        EXPECT_EQ(ref->channel, expected[i].channel);
        const auto back = velk::decode_host_id(params, 3, velk::host_id(expected[i]));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->index, expected[i].index);
        EXPECT_EQ(back->channel, expected[i].channel);
    }
    // With 3 channels the list has exactly 9 entries, so position 9 is one past the end and yields
    // nothing.
    EXPECT_FALSE(velk::host_param_at(params, 3, 9));
}

// The cases imply an id of index times 128 plus channel, and decoding is checked against 2
// channels in use.
TEST_F(HostIds, DecodeRefusesWhatIsNotListed) {
    struct Case {
        std::uint32_t id;
        bool valid;
    };
    // Refusals cover a channel on a parameter with no channels, a channel at or past the count in
    // use, an index past the seven parameters, and the largest 32-bit value.
    const Case cases[] = {
        {0, true},          // gain
        {1, false},         // gain has no channel 1
        {128, true},        // level, channel 0
        {129, true},        // level, channel 1
        {130, false},       // level, channel 2 of 2
        {127 + 128, false}, // level, channel 127
        {3 * 128, true},    // bypass
        {6 * 128, true},    // peak
        {7 * 128, false},   // past the table
        {0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(velk::decode_host_id(params, 2, c.id).has_value(), c.valid);
    }
}

// Writes go through the host entry to one cell only, and names number channels from 1, so channel
// index 1 is named "Level 2".
TEST_F(HostIds, ReadWriteAndNameOneChannelOrTheWhole) {
    const HostParam gain{TestPlugin::GAIN, 0};
    const HostParam level_2{TestPlugin::LEVEL, 1};
    velk::write_host_param(params, gain, -6.0f);
    velk::write_host_param(params, level_2, 0.25f);
    EXPECT_EQ(velk::read_host_param(params, gain), -6.0f);
    EXPECT_EQ(velk::read_host_param(params, level_2), 0.25f);
    // Channel 0 keeps its starting value of 1.0 because the write to channel 1 touched no other
    // cell.
    EXPECT_EQ(params.at(TestPlugin::LEVEL).get_ch(0), 1.0f) << "only channel 2 was written";
    // A parameter without channels is named plainly, with no channel number after it.
    EXPECT_EQ(velk::host_param_name(params.at(TestPlugin::GAIN).info(), gain), "Gain");
    EXPECT_EQ(velk::host_param_name(params.at(TestPlugin::LEVEL).info(), level_2), "Level 2");
}

// THRESHOLD is a plain number with a unit, so the text cases below test number parsing and unit
// skipping on it.
constexpr ParamInfo THRESHOLD{.id = "threshold", .unit = "dB", .min = -60.0f, .max = 0.0f};
constexpr ParamInfo BYPASS{.id = "bypass", .kind = Kind::Toggle};
constexpr ParamInfo MODE = velk::test::TEST_PARAMS[TestPlugin::MODE];
constexpr std::array<std::string_view, 2> SEASONS{"\xC3\x89t\xC3\xA9", "Hiver"}; // "Été"
constexpr ParamInfo SEASON{
    .id = "season", .choices = SEASONS, .min = 0.0f, .max = 1.0f, .kind = Kind::Choice};
// A meter is parsed like a number, as the "meter reads like a number" case shows.
constexpr ParamInfo METER{.id = "gr", .unit = "dB", .max = 30.0f, .kind = Kind::Meter};

// Text is trimmed of white space at both ends, then read by kind. A number may be followed only by
// letters, the unit, and its value is not clamped. A toggle accepts on, true or 1 and off, false
// or 0 in any ASCII case. A choice accepts its whole name in any ASCII case, or any number
// including infinities. Everything else, including ill-formed UTF-8, is refused.
TEST(HostText, TextToValueByKind) {
    struct Case {
        const char* name;
        const ParamInfo* info;
        std::string_view text;
        std::optional<double> expected; // nothing: refused
    };
    // Infinity can stand in the expected values because EXPECT_EQ compares infinities as equal;
    // NaN cannot, and is checked apart at the end.
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"number with blank and unit", &THRESHOLD, " -6 dB ", -6.0},
        {"unit glued on", &THRESHOLD, "-6dB", -6.0},
        {"two decimals", &THRESHOLD, "-18.00 dB", -18.0},
        {"bare number", &THRESHOLD, "-18", -18.0},
        {"percent", &THRESHOLD, "50%", 50.0},
        {"millisecond unit", &THRESHOLD, "120 ms", 120.0},
        {"only the first word counts", &THRESHOLD, "12 34", 12.0},
        {"leading plus and point", &THRESHOLD, "+.5", 0.5},
        {"exponent survives", &THRESHOLD, "1e3", 1000.0},
        {"a bare exponent mark is a letter", &THRESHOLD, "2e", 2.0},
        {"not clamped", &THRESHOLD, "12 dB", 12.0},
        {"no-break space and em space trimmed", &THRESHOLD,
         "\xE3\x80\x80-6\xC2\xA0"
         "dB\xE2\x80\x83",
         -6.0},
        {"micro sign is a letter", &THRESHOLD, "-6\xC2\xB5s", -6.0},
        {"greek omega is a letter", &THRESHOLD, "4.7\xCE\xA9", 4.7},
        {"modifier letter circumflex is a letter", &THRESHOLD, "-18\xCB\x86", -18.0},
        {"armenian letter", &THRESHOLD, "-18\xD4\xB1", -18.0},
        {"devanagari letter", &THRESHOLD, "3\xE0\xA4\x95", 3.0},
        {"letter outside the basic plane", &THRESHOLD, "3\xF0\x90\x90\x80", 3.0},
        {"meter reads like a number", &METER, "9.00 dB", 9.0},
        {"unit alone", &THRESHOLD, "dB", std::nullopt},
        {"unit first", &THRESHOLD, "dB -3", std::nullopt},
        {"sign apart from the digits", &THRESHOLD, "- 3", std::nullopt},
        {"empty", &THRESHOLD, "", std::nullopt},
        {"white space only", &THRESHOLD, " \t\n", std::nullopt},
        {"degree sign is no letter", &THRESHOLD, "5\xC2\xB0", std::nullopt},
        {"zero width space is no white space", &THRESHOLD, "5\xE2\x80\x8B", std::nullopt},
        {"inf loses its letters", &THRESHOLD, "inf", std::nullopt},
        {"decimal comma", &THRESHOLD, "1,5", std::nullopt},
        {"invalid UTF-8", &THRESHOLD, "-6 dB\xFF", std::nullopt},
        {"overlong encoding", &THRESHOLD, "\xC0\xA0-6", std::nullopt},
        {"toggle ON", &BYPASS, "ON", 1.0},
        {"toggle True trimmed", &BYPASS, " True ", 1.0},
        {"toggle 1", &BYPASS, "1", 1.0},
        {"toggle false", &BYPASS, "false", 0.0},
        {"toggle Off", &BYPASS, "Off", 0.0},
        {"toggle 0", &BYPASS, "0", 0.0},
        {"toggle yes", &BYPASS, "yes", std::nullopt},
        {"toggle fraction", &BYPASS, "0.7", std::nullopt},
        {"toggle 0.0", &BYPASS, "0.0", std::nullopt},
        {"choice in another case", &MODE, "inverted", 1.0},
        {"choice upper case", &MODE, "MUTED", 2.0},
        {"choice trimmed", &MODE, " Normal ", 0.0},
        {"choice index", &MODE, "2", 2.0},
        {"choice index not clamped", &MODE, "7", 7.0},
        {"choice fraction", &MODE, "1.5", 1.5},
        {"choice infinity", &MODE, "-INFINITY", -inf},
        {"choice inf", &MODE, "Inf", inf},
        {"choice prefix", &MODE, "Invert", std::nullopt},
        {"choice with a unit", &MODE, "Inverted dB", std::nullopt},
        {"choice ASCII case only: T matches t", &SEASON, "\xC3\x89T\xC3\xA9", 0.0},
        {"choice ASCII case only: e-acute differs", &SEASON, "\xC3\xA9t\xC3\xA9", std::nullopt},
    };
    // Each text goes through both readers, so the double and float paths are held to the same
    // accept and refuse decision.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> got = velk::text_to_value(*c.info, c.text);
        // ASSERT rather than EXPECT, so the dereferences below only run when both sides agree a
        // value exists.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        // The float reading follows the same rule.
        const std::optional<float> as_float = velk::text_to_float(*c.info, c.text);
        ASSERT_EQ(as_float.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
            // The float expectation is the double value cast down; the rounding test below covers
            // the one place where casting twice would differ.
            EXPECT_EQ(*as_float, static_cast<float>(*c.expected));
        }
    }
    // NaN compares unequal to itself, so it cannot sit in the table and is tested with std::isnan.
    const std::optional<double> nan = velk::text_to_value(MODE, "NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(HostText, FloatsAreRoundedOnceFromTheText) {
    // Halfway between two floats in decimal, a hair above in fact: rounded through a
    // double first it would tie and go to even, which is the smaller one.
    const std::string_view text = "1.00000005960464477550";
    EXPECT_EQ(velk::text_to_float(THRESHOLD, text), 1.00000012f);
}

// For a number the text is the same string ParamInfo::display gives, and for a choice it is the
// name at that index.
TEST(HostText, ValueToTextIsTheParametersDisplay) {
    EXPECT_EQ(velk::value_to_text(THRESHOLD, -18.0f), THRESHOLD.display(-18.0f));
    EXPECT_EQ(velk::value_to_text(MODE, 1.0f), "Inverted");
}

// valid accepts only well-formed UTF-8; each of the byte strings in the loop below breaks a rule
// of the encoding and must be refused.
TEST(Unicode, DecodesStrictlyAndKnowsItsProperties) {
    using namespace velk::unicode;
    EXPECT_TRUE(valid("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x9A"));
    for (std::string_view bad :
         {"\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80" /* surrogate */,
          "\xF4\x90\x80\x80" /* above U+10FFFF */, "\xE0\x80\xAF", "\xF8\x88\x80\x80\x80"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(bad)));
        EXPECT_FALSE(valid(bad));
    }
    // White space here is wider than ASCII: it includes the line separators and the wide and
    // narrow spaces, which is what lets the parser trim them.
    for (char32_t space : {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                           U'\u200A', U'\u2028', U'\u202F', U'\u3000'})
        EXPECT_TRUE(is_white_space(space)) << static_cast<unsigned>(space);
    // The zero width space and U+FEFF count as no white space, so text that carries them is
    // refused rather than trimmed.
    for (char32_t other : {U'a', U'0', U'\u200B' /* zero width space */, U'\uFEFF'})
        EXPECT_FALSE(is_white_space(other)) << static_cast<unsigned>(other);
    // Alphabetic covers letters from many scripts, the letter-like numeral U+2160, and a code
    // point outside the basic plane, so units written in any of them are skipped.
    for (char32_t letter :
         {U'A', U'z', U'\u00B5', U'\u00E9', U'\u02C6', U'\u03A9', U'\u0416', U'\u0531', U'\u05D0',
          U'\u0915', U'\u4E2D', U'\u2160' /* roman one */, U'\U00010400'})
        EXPECT_TRUE(is_alphabetic(letter)) << static_cast<unsigned>(letter);
    // Digits from other scripts, signs such as degree and degree celsius, symbols and the last
    // code point are not letters, which is why a number followed by them is refused.
    for (char32_t other : {U'0', U'%', U'.', U'\u00B0', U'\u0660' /* arabic-indic zero */,
                           U'\u2103' /* degree celsius */, U'\U0001F39A', U'\U0010FFFF'})
        EXPECT_FALSE(is_alphabetic(other)) << static_cast<unsigned>(other);
}

// step reports how many bytes the first character takes and whether it was well formed. An
// ill-formed sequence is consumed whole: a lead byte followed by a byte that cannot continue it
// takes 1 byte, a sequence cut off by the end takes every byte read, and a complete but overlong
// or surrogate sequence takes its full length.
TEST(Unicode, StepsOverIllFormedSequencesWhole) {
    struct Case {
        std::string_view text;
        std::size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"a", 1, true},
        {"\xC3\xA9x", 2, true},
        {"\xF0\x9F\x8E\x9A", 4, true},
        {"\x80\x80", 1, false},         // a stray continuation byte alone
        {"\xC0\x80", 1, false},         // a lead byte that is always overlong
        {"\xF5\x80\x80\x80", 1, false}, // a lead byte past U+10FFFF
        {"\xE2\x82", 2, false},         // cut short: the lead and what followed
        {"\xE2x", 1, false},            // a missing continuation byte
        {"\xE0\x80\xAF", 3, false},     // complete but overlong
        {"\xED\xA0\x80", 3, false},     // a surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        const velk::unicode::Step s = velk::unicode::step(c.text);
        EXPECT_EQ(s.length, c.length);
        EXPECT_EQ(s.valid, c.valid);
    }
}

// utf8_fit gives the longest prefix within max_bytes that does not split a character. A 2-byte
// character after "h" in 2 bytes leaves only the "h", so the fit is 1, and a 4-byte character in 3
// bytes fits nothing at all.
TEST(Unicode, CutsBetweenCharacters) {
    struct Case {
        std::string_view text;
        std::size_t max_bytes;
        std::size_t fit;
    };
    const Case cases[] = {
        {"-18.00 dB", 3, 3},    {"-18.00 dB", 100, 9},       {"h\xC3\xA9llo", 2, 1},
        {"h\xC3\xA9llo", 3, 3}, {"\xF0\x9F\x8E\x9A!", 3, 0}, {"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.max_bytes));
        EXPECT_EQ(velk::unicode::utf8_fit(c.text, c.max_bytes), c.fit);
    }
}

} // namespace
