#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "velk/clap_host/plugin.hpp"
#include "velk/clap_host/search.hpp"
#include "velk/core/result.hpp"

/// The tool hosts plug-ins through the shared CLAP host library.
namespace velk::tool {

using host::Instance;
using host::LatencyChange;
using host::Layout;
using host::ParamEntry;
using host::PluginFile;
using host::PluginInfo;
using host::PortEntry;

/// The plug-in a command names: `name` is a path, a module's file name or a
/// plug-in id (searched in CLAP_PATH and the standard folders); `plugin_id`, when
/// not empty, chooses one plug-in of the module (else the id `name` gave, else
/// its first audio effect).
Result<std::unique_ptr<PluginFile>> open_plugin(std::string_view name,
                                                std::string_view plugin_id = {});

/// A plug-in named as for `open_plugin`, and one instance of it.
struct Hosted {
    std::unique_ptr<PluginFile> file;
    std::unique_ptr<Instance> instance;
};
Result<Hosted> host_plugin(std::string_view name, std::string_view plugin_id = {});

/// The members of a plug-in's description, into the open object of `json`.
void describe(JsonWriter& json, const PluginInfo& plugin);

/// Prints `rows` as left-aligned columns separated by two blanks, each line
/// indented by two.
void print_table(const std::vector<std::vector<std::string>>& rows);

/// A plug-in's features, comma-separated.
std::string joined_features(const PluginInfo& plugin);

} // namespace velk::tool
