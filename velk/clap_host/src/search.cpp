#include "velk/clap_host/search.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

namespace velk::host {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view EXTENSION = ".clap";
constexpr int MAX_DEPTH = 8;

bool is_module(const fs::path& path) {
    return path.extension() == EXTENSION;
}

// The loadable file of a module: a bundle folder's binary on macOS, else the file.
std::string binary_of(const fs::path& path) {
#ifdef __APPLE__
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return (path / "Contents" / "MacOS" / path.stem()).string();
#endif
    return path.string();
}

void collect(const fs::path& folder, int depth, std::vector<std::string>& out,
             std::set<fs::path>& seen) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        const bool folder_entry = fs::is_directory(entry, ec);
        if (is_module(entry) && (!folder_entry || binary_of(entry) != entry.string())) {
            const fs::path real = fs::canonical(entry, ec);
            if (!ec && seen.insert(real).second)
                out.push_back(binary_of(entry));
        } else if (folder_entry && depth < MAX_DEPTH) {
            collect(entry, depth + 1, out, seen);
        }
    }
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

} // namespace

std::vector<std::string> search_folders(std::string_view clap_path, std::string_view home) {
    std::vector<std::string> out;
    while (!clap_path.empty()) {
        const std::size_t colon = clap_path.find(':');
        const std::string_view item = clap_path.substr(0, colon);
        if (!item.empty())
            out.emplace_back(item);
        clap_path =
            colon == std::string_view::npos ? std::string_view() : clap_path.substr(colon + 1);
    }
    if (!home.empty())
        out.push_back(std::string(home) + "/.clap");
#ifdef __APPLE__
    if (!home.empty())
        out.push_back(std::string(home) + "/Library/Audio/Plug-Ins/CLAP");
    out.emplace_back("/Library/Audio/Plug-Ins/CLAP");
#else
    out.emplace_back("/usr/lib/clap");
    out.emplace_back("/usr/local/lib/clap");
#endif
    return out;
}

std::vector<std::string> search_folders() {
    return search_folders(env("CLAP_PATH"), env("HOME"));
}

std::vector<std::string> module_files(const std::vector<std::string>& folders) {
    std::vector<std::string> out;
    std::set<fs::path> seen;
    for (const std::string& folder : folders)
        collect(folder, 0, out, seen);
    return out;
}

Result<Located> locate(std::string_view name, const std::vector<std::string>& folders) {
    const std::string text(name);
    std::error_code ec;
    if (name.empty())
        return fail("no plug-in named; give a path, a file name or a plug-in id");
    if (text.find('/') != std::string::npos || fs::exists(text, ec))
        return Located{.path = text, .plugin_id = {}};

    const std::vector<std::string> files = module_files(folders);
    const std::string with_extension =
        fs::path(text).extension() == EXTENSION ? text : text + std::string(EXTENSION);
    for (const std::string& file : files) {
        const fs::path path(file);
        // A bundle's binary is named after the bundle.
        const std::string module_name = path.parent_path().filename() == "MacOS"
                                            ? path.stem().string() + ".clap"
                                            : path.filename().string();
        if (module_name == with_extension)
            return Located{.path = file, .plugin_id = {}};
    }
    for (const std::string& file : files) {
        Result<std::unique_ptr<PluginFile>> loaded = PluginFile::load(file);
        if (!loaded)
            continue;
        for (const PluginInfo& plugin : (*loaded)->plugins())
            if (plugin.id == name)
                return Located{.path = file, .plugin_id = plugin.id};
    }
    std::string searched;
    for (const std::string& folder : folders)
        searched += (searched.empty() ? "" : ", ") + folder;
    return fail("no plug-in file or id '" + text + "' in " + searched +
                " (set CLAP_PATH to search elsewhere)");
}

std::vector<Scanned> scan(const std::vector<std::string>& files) {
    std::vector<Scanned> out;
    for (const std::string& file : files) {
        Scanned entry{.path = file, .plugins = {}, .error = {}};
        Result<std::unique_ptr<PluginFile>> loaded = PluginFile::load(file);
        if (loaded)
            entry.plugins = (*loaded)->plugins();
        else
            entry.error = loaded.error();
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace velk::host
