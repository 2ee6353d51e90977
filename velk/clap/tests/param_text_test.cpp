/*
 * Checks that copy_text cuts UTF-8 text only between whole characters and leaves room for a
 * terminating zero inside the capacity, so "-18.00 dB" fits whole in 10 bytes but keeps only "-18"
 * in 4.
 */
#include <array>
#include <string>
#include <string_view>

#include "param_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ParamText, CopiesWholeCharactersOnly) {
    struct Copy {
        std::string_view text;
        std::size_t capacity;
        std::string expected;
    };
    const Copy cases[] = {
        {"-18.00 dB", 4, "-18"},
        {"-18.00 dB", 10, "-18.00 dB"},
        {"-18.00 dB", 100, "-18.00 dB"},
        {"-18.00 dB", 1, ""},
        {"h\xC3\xA9llo", 3, "h"},         // é would need bytes 2 and 3
        {"h\xC3\xA9llo", 4, "h\xC3\xA9"}, // fits exactly
        {"\xF0\x9F\x8E\x9A!", 4, ""},     // a four-byte character and "!"
        {"\xF0\x9F\x8E\x9A!", 5, "\xF0\x9F\x8E\x9A"},
    };
    for (const Copy& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.capacity));
        std::array<char, 128> out;
        // Filling with '#' first makes a stray write at out[capacity] visible, and the expected
        // string is read up to the zero that copy_text must leave.
        out.fill('#');
        velk::clap::copy_text(c.text, out.data(), c.capacity);
        EXPECT_EQ(std::string(out.data()), c.expected);
        EXPECT_EQ(out[c.capacity], '#') << "wrote past the capacity";
    }
    // With zero capacity there is no room even for the terminator, so the first byte must stay as
    // it was.
    std::array<char, 4> untouched{'#', '#', '#', '#'};
    velk::clap::copy_text("abc", untouched.data(), 0);
    EXPECT_EQ(untouched[0], '#');
}

} // namespace
