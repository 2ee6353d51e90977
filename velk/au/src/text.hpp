#pragma once

#include <string>
#include <string_view>

namespace velk::au {

/// `bytes` as valid UTF-8: each ill-formed sequence replaced by U+FFFD. Main thread:
/// allocates.
std::string utf8_lossy(std::string_view bytes);

} // namespace velk::au
