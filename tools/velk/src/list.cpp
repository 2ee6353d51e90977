/*
 * Implements the list command. It finds the CLAP module files in the search folders, loads each
 * one, and prints its plug-ins either as a text table or, with --json, as one JSON document. Load
 * failures always go to standard error first, whatever the output form, and the JSON document also
 * lists them under "failed". The scan runs once, and both output forms walk the same results.
 */
#include <cstdio>
#include <optional>

#include "commands.hpp"
#include "json.hpp"
#include "plugin_host.hpp"

namespace velk::tool {

namespace {

constexpr OptionSpec LIST_OPTIONS[] = {
    {.name = "json", .help = "Print the folders, plug-ins and failures as one JSON document."},
};

} // namespace

const CommandSpec LIST{
    .name = "list",
    .operands = {},
    .summary = "List the CLAP plug-ins in CLAP_PATH and the standard folders.",
    .details = "Searches each folder of CLAP_PATH (separated by ':'), then ~/.clap,\n"
               "/usr/lib/clap and /usr/local/lib/clap, subfolders included, loads every .clap\n"
               "file found and lists its plug-ins: id, name, version, vendor, features and\n"
               "file. A file that cannot be loaded is reported on standard error and skipped.\n"
               "Any of the ids or file names listed can name the plug-in for 'velk render'\n"
               "and 'velk info'.",
    .options = LIST_OPTIONS,
    .example = "velk list --json",
};

Result<void> list(const Args& args) {
    // Set up only when --json is given, before the scan runs; the JSON branch uses it to print the
    // finished text.
    std::optional<DocumentOutput> document;
    if (args.has("json"))
        document.emplace();
    const std::vector<std::string> folders = host::search_folders();
    const std::vector<host::Scanned> scanned = host::scan(host::module_files(folders));
    // Every failed module is reported here, before either output form, so the messages on standard
    // error stay apart from the listing on standard output.
    for (const host::Scanned& module : scanned)
        if (!module.error.empty())
            std::fprintf(stderr, "velk list: %s; skipped\n", module.error.c_str());

    if (args.has("json")) {
        JsonWriter json;
        json.begin_object();
        json.key("folders").strings(folders);
        json.key("plugins").begin_array();
        // Each plug-in of each loaded module becomes one object: its description plus the module
        // path. A module with several plug-ins gives several objects with the same file.
        for (const host::Scanned& module : scanned) {
            for (const PluginInfo& plugin : module.plugins) {
                json.begin_object();
                describe(json, plugin);
                json.key("file").value(module.path);
                json.end_object();
            }
        }
        json.end_array();
        json.key("failed").begin_array();
        for (const host::Scanned& module : scanned) {
            // Only modules that carry an error are listed under "failed".
            if (module.error.empty())
                continue;
            json.begin_object();
            json.key("file").value(module.path);
            json.key("error").value(module.error);
            json.end_object();
        }
        json.end_array();
        json.end_object();
        document->print(json.text());
        return {};
    }

    // The header row counts in rows, so the plug-in count printed below is rows.size() - 1. The
    // table is printed only when at least one plug-in row follows the header.
    std::vector<std::vector<std::string>> rows{
        {"id", "name", "version", "vendor", "features", "file"}};
    for (const host::Scanned& module : scanned)
        for (const PluginInfo& plugin : module.plugins)
            rows.push_back({plugin.id, plugin.name, plugin.version, plugin.vendor,
                            joined_features(plugin), module.path});
    std::string searched;
    for (const std::string& folder : folders)
        searched += (searched.empty() ? "" : ", ") + folder;
    // With no plug-ins found, only this count line appears, e.g. "0 plug-ins in a, b" for folders
    // a and b.
    std::printf("%zu plug-ins in %s\n", rows.size() - 1, searched.c_str());
    if (rows.size() > 1)
        print_table(rows);
    return {};
}

} // namespace velk::tool
