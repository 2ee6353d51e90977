// A CLAP module that aborts the process that initialises it, as a broken plug-in
// can; a host's scan must survive it.

#include <cstdlib>

#include "abi.hpp"

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry = {
    .clap_version = CLAP_VERSION,
    .init = [](const char*) -> bool { std::abort(); },
    .deinit = [] {},
    .get_factory = [](const char*) -> const void* { return nullptr; },
};
