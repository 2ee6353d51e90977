#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velk/clap_host/plugin.hpp"
#include "velk/core/result.hpp"

/// Finding CLAP plug-ins: the folders a host searches, the modules in them, and a
/// plug-in named by path, by file name or by id.
namespace velk::host {

/// The folders searched, in order: each entry of `clap_path` (a colon-separated
/// list, as in CLAP_PATH), then `home`/.clap, /usr/lib/clap and /usr/local/lib/clap;
/// on macOS `home`/Library/Audio/Plug-Ins/CLAP and /Library/Audio/Plug-Ins/CLAP.
/// Empty entries are left out.
std::vector<std::string> search_folders(std::string_view clap_path, std::string_view home);
/// The folders for this process's CLAP_PATH and HOME.
std::vector<std::string> search_folders();

/// Every `.clap` module below `folders` (subfolders included, links followed),
/// each file once, in folder order and by name within a folder.
std::vector<std::string> module_files(const std::vector<std::string>& folders);

/// A plug-in named on the command line.
struct Located {
    std::string path;      ///< The module file.
    std::string plugin_id; ///< Empty unless named by id.
};

/// `name` as a path (it holds a slash or names an existing file), else as a module's
/// file name (".clap" may be left out) in `folders`, else as a plug-in id listed by
/// a module in `folders`, scanned as `scan` does (modules that fail are skipped).
/// Fails with a message naming the folders searched.
Result<Located> locate(std::string_view name, const std::vector<std::string>& folders);

/// One module of a scan: its plug-ins, or why it could not be loaded.
struct Scanned {
    std::string path;
    std::vector<PluginInfo> plugins;
    std::string error; ///< Empty when the module loaded.
};

/// Loads every module of `files` in turn, each in a child process, and lists its
/// plug-ins; a module that fails to load, crashes or takes more than 20 seconds
/// is reported in its entry and the scan goes on.
std::vector<Scanned> scan(const std::vector<std::string>& files);

} // namespace velk::host
