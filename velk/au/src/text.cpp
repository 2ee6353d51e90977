/*
 * Builds valid UTF-8 from arbitrary bytes, copying each well-formed sequence and replacing each
 * ill-formed one.
 */
#include "text.hpp"

#include "velk/core/unicode.hpp"

namespace velk::au {

std::string utf8_lossy(std::string_view bytes) {
    constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD
    std::string out;
    // Output can exceed this, since each replacement takes three bytes.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const unicode::Step step = unicode::step(bytes);
        out.append(step.valid ? bytes.substr(0, step.length) : REPLACEMENT);
        bytes.remove_prefix(step.length);
    }
    return out;
}

} // namespace velk::au
