/*
 * Fills CLAP's fixed-size text fields from text of any length without splitting a UTF-8 character.
 */
#include "param_text.hpp"

#include <cstring>

#include "velk/core/unicode.hpp"

namespace velk::clap {

void copy_text(std::string_view text, char* out, std::size_t capacity) noexcept {
    if (out == nullptr || capacity == 0)
        return;
    // One byte is kept for the NUL, so a capacity of 1 writes only the terminator.
    const std::size_t n = unicode::utf8_fit(text, capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace velk::clap
