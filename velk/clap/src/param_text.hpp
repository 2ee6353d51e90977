#pragma once

#include <cstddef>
#include <string_view>

namespace velk::clap {

/// Copies the whole UTF-8 characters of `text` that fit in `capacity` − 1 bytes into
/// CLAP's fixed text field `out` and terminates them with a NUL; writes nothing when
/// `capacity` is 0. Any thread; no allocation.
void copy_text(std::string_view text, char* out, std::size_t capacity) noexcept;

} // namespace velk::clap
