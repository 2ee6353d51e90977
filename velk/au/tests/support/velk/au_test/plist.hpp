#pragma once

// Reads an Audio Unit component's registration (its Info.plist) as text, the way the
// host-level tests check what a bundle promises.

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace velk::au_test {

/// The whole file at `path`; empty when it cannot be read.
inline std::string read_text(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/// The text of the `<string>` or `<integer>` after `<key>key</key>` in the registration.
inline std::string registered(const std::string& plist, const std::string& key) {
    const std::regex pattern("<key>" + key + R"(</key>\s*<(?:string|integer)>([^<]*)<)");
    std::smatch match;
    if (!std::regex_search(plist, match, pattern))
        return "<missing>";
    return match[1];
}

} // namespace velk::au_test
