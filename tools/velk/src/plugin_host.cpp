/*
 * Helpers the commands share for naming and describing plug-ins. open_plugin turns a command's
 * name into a loaded module by searching the usual folders, and host_plugin adds one instance
 * created from that module. describe, print_table and joined_features format plug-in descriptions
 * for JSON and text output.
 */
#include "plugin_host.hpp"

#include <algorithm>
#include <cstdio>

namespace velk::tool {

Result<std::unique_ptr<PluginFile>> open_plugin(std::string_view name, std::string_view plugin_id) {
    Result<host::Located> located = host::locate(name, host::search_folders());
    if (!located)
        return fail(located.error());
    // An explicit plugin_id wins over the id that locating the name gave; when both are empty, the
    // choice is left to PluginFile::open.
    return PluginFile::open(located->path,
                            plugin_id.empty() ? std::string_view(located->plugin_id) : plugin_id);
}

Result<Hosted> host_plugin(std::string_view name, std::string_view plugin_id) {
    Result<std::unique_ptr<PluginFile>> file = open_plugin(name, plugin_id);
    if (!file)
        return fail(file.error());
    // The instance is created only after the module has opened, and either failure is returned as
    // it is.
    Result<std::unique_ptr<Instance>> instance = Instance::create(**file);
    if (!instance)
        return fail(instance.error());
    return Hosted{.file = std::move(*file), .instance = std::move(*instance)};
}

void describe(JsonWriter& json, const PluginInfo& plugin) {
    json.key("id").value(plugin.id);
    json.key("name").value(plugin.name);
    json.key("vendor").value(plugin.vendor);
    json.key("version").value(plugin.version);
    json.key("description").value(plugin.description);
    json.key("url").value(plugin.url);
    json.key("manual_url").value(plugin.manual_url);
    json.key("support_url").value(plugin.support_url);
    // The CLAP version as major.minor.revision, e.g. "1.2.0".
    json.key("clap_version")
        .value(std::to_string(plugin.clap.major) + "." + std::to_string(plugin.clap.minor) + "." +
               std::to_string(plugin.clap.revision));
    json.key("features").strings(plugin.features);
}

void print_table(const std::vector<std::vector<std::string>>& rows) {
    // First pass: each column's width is its widest cell over all rows, so rows may differ in
    // length.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line = " ";
        for (std::size_t c = 0; c < row.size(); ++c) {
            std::string cell = row[c];
            // Only cells before the last are padded, so lines carry no trailing blanks. E.g.
            // widths 2 and 4 with row {"a","b"} give "  a   b".
            if (c + 1 < row.size())
                cell.resize(widths[c], ' ');
            line += " " + cell + (c + 1 < row.size() ? " " : "");
        }
        std::printf("%s\n", line.c_str());
    }
}

// Features joined by ", ": audio-effect and stereo give "audio-effect, stereo", and no features
// give an empty string.
std::string joined_features(const PluginInfo& plugin) {
    std::string out;
    for (const std::string& feature : plugin.features)
        out += (out.empty() ? "" : ", ") + feature;
    return out;
}

} // namespace velk::tool
