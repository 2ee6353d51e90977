#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

/// The few Unicode facts that host texts need: strict UTF-8 decoding, cutting on
/// character boundaries, and the White_Space and Alphabetic properties (Unicode 14).
/// Any thread; no allocation.
namespace velk::unicode {

/// One decoded character and the number of bytes it took.
struct Decoded {
    char32_t code = 0;
    std::size_t length = 0;
};

/// What starts a non-empty `text`: a character, or one ill-formed sequence. An
/// ill-formed sequence is a byte that cannot start a character (a continuation byte,
/// 0xC0, 0xC1, 0xF5 and above) alone, or a lead byte with the continuation bytes that
/// follow it up to the fault: one missing, or a complete overlong, surrogate or
/// out-of-range sequence.
struct Step {
    char32_t code = 0; ///< The character; unset when ill-formed.
    std::size_t length = 0;
    bool valid = false;
};
Step step(std::string_view text) noexcept;

/// The character that starts `text`; nothing for an empty text or an ill-formed start.
std::optional<Decoded> decode(std::string_view text) noexcept;

/// Whether `text` is well-formed UTF-8 throughout.
bool valid(std::string_view text) noexcept;

/// The byte offset where the last character of a non-empty, well-formed `text` starts.
std::size_t last_start(std::string_view text) noexcept;

/// The length of the longest prefix of `text` that holds at most `max_bytes` bytes
/// and ends between two UTF-8 characters.
std::size_t utf8_fit(std::string_view text, std::size_t max_bytes) noexcept;

/// `text` without the White_Space characters at either end; trimming stops at an
/// ill-formed sequence.
std::string_view trim(std::string_view text) noexcept;

/// Whether `code` has the White_Space property.
bool is_white_space(char32_t code) noexcept;

/// Whether `code` has the Alphabetic property (letters of any script, letter
/// numbers and the marks that belong to them).
bool is_alphabetic(char32_t code) noexcept;

} // namespace velk::unicode
