#pragma once

#include "velk/clap_host/plugin.hpp"
#include "velk/clap_host/search.hpp"

/// The tool hosts plug-ins through the shared CLAP host library.
namespace velk::tool {

using host::Instance;
using host::LatencyChange;
using host::Layout;
using host::ParamEntry;
using host::PluginFile;
using host::PluginInfo;
using host::PortEntry;

} // namespace velk::tool
