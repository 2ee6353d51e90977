#pragma once

// The CLAP deliverables of the plug-in a generic suite was built for.

#include "velk/test/clap_host.hpp"

namespace velk::suite {

/// The plug-in's CLAP module, loaded once for the test executable.
inline test::ClapModule& module() {
    static test::ClapModule loaded(VELK_PLUGIN_CLAP_PATH);
    return loaded;
}

/// The same export unit with the shared C++ runtime, so that this executable's counting
/// operator new sees the plug-in's allocations.
inline test::ClapModule& counted_module() {
    static test::ClapModule loaded(VELK_PLUGIN_SHARED_CLAP_PATH);
    return loaded;
}

} // namespace velk::suite
