/*
 * Finds CLAP module files and reads which plug-ins each one holds. search_folders builds the
 * folder list, and module_files walks those folders into loadable binaries. scan_one loads one
 * binary in a forked child, which writes a JSON report down a pipe. The parent reads that report
 * until a deadline and parses it back into a Scanned entry. locate tries its name first as a path,
 * then as a module file name, and last as a plug-in id, scanning the files one by one.
 */
#include "velk/clap_host/search.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <set>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "velk/core/value.hpp"

namespace velk::host {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view EXTENSION = ".clap";
// Depth starts at 0 and recursion continues while depth is below this, so folders up to eight
// levels under each search folder are read.
constexpr int MAX_DEPTH = 8;
constexpr std::chrono::seconds SCAN_TIMEOUT{20};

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
    // An unreadable folder, or an error partway through, ends the listing quietly with whatever
    // was gathered so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    // Sorting gives the same file order on every run, and locate relies on that order when several
    // files could match.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        const bool folder_entry = fs::is_directory(entry, ec);
        // A folder only counts as a module when binary_of maps it to an inner binary, as a macOS
        // bundle is. Elsewhere binary_of returns the same path for a folder named .clap, so the
        // code descends into it instead.
        if (is_module(entry) && (!folder_entry || binary_of(entry) != entry.string())) {
            // Resolving links makes a module reached through two search folders or a symlink
            // appear once; an entry that cannot be resolved is skipped.
            const fs::path real = fs::canonical(entry, ec);
            if (!ec && seen.insert(real).second)
                out.push_back(binary_of(entry));
        } else if (folder_entry && depth < MAX_DEPTH) {
            collect(entry, depth + 1, out, seen);
        }
    }
}

// What a scanning child reports: the plug-ins as JSON, or the load's error.
std::string report(const std::string& file) {
    Result<std::unique_ptr<PluginFile>> loaded = PluginFile::load(file);
    if (!loaded)
        return "{\"error\":" + value::write_string(loaded.error()) + "}";
    std::string out = "{\"plugins\":[";
    for (const PluginInfo& p : (*loaded)->plugins()) {
        // A '[' at the end means nothing follows the array opening yet, so this is the first
        // plug-in and needs no comma.
        out += out.back() == '[' ? "{" : ",{";
        const std::pair<const char*, const std::string*> texts[] = {
            {"id", &p.id},
            {"name", &p.name},
            {"vendor", &p.vendor},
            {"url", &p.url},
            {"manual_url", &p.manual_url},
            {"support_url", &p.support_url},
            {"version", &p.version},
            {"description", &p.description},
        };
        for (const auto& [key, text] : texts)
            out += value::write_string(key) + ":" + value::write_string(*text) + ",";
        out += "\"clap\":[" + std::to_string(p.clap.major) + "," + std::to_string(p.clap.minor) +
               "," + std::to_string(p.clap.revision) + "],\"features\":[";
        for (std::size_t f = 0; f < p.features.size(); ++f)
            out += (f == 0 ? "" : ",") + value::write_string(p.features[f]);
        out += "]}";
    }
    return out + "]}";
}

std::string text_member(const Json& object, const char* key) {
    const Json* member = object.get(key);
    return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

std::uint32_t version_part(const Json* parts, std::size_t index) {
    if (parts == nullptr || !parts->is_array() || parts->as_array().size() <= index ||
        !parts->as_array()[index].is_number())
        return 0;
    return static_cast<std::uint32_t>(parts->as_array()[index].as_number());
}

// Reads a child's report into `entry`; false when it is not one.
bool read_report(const std::string& text, Scanned& entry) {
    const Result<Json> parsed = value::parse(text);
    if (!parsed || !parsed->is_object())
        return false;
    // A load error takes precedence, and the entry keeps no plug-ins.
    if (const Json* error = parsed->get("error"); error != nullptr && error->is_string()) {
        entry.error = error->as_string();
        return true;
    }
    const Json* plugins = parsed->get("plugins");
    if (plugins == nullptr || !plugins->is_array())
        return false;
    for (const Json& p : plugins->as_array()) {
        // Members that are missing or of the wrong type become empty strings or zero version parts
        // rather than rejecting the report.
        PluginInfo info{
            .clap = {version_part(p.get("clap"), 0), version_part(p.get("clap"), 1),
                     version_part(p.get("clap"), 2)},
            .id = text_member(p, "id"),
            .name = text_member(p, "name"),
            .vendor = text_member(p, "vendor"),
            .url = text_member(p, "url"),
            .manual_url = text_member(p, "manual_url"),
            .support_url = text_member(p, "support_url"),
            .version = text_member(p, "version"),
            .description = text_member(p, "description"),
            .features = {},
        };
        if (const Json* features = p.get("features"); features != nullptr && features->is_array())
            for (const Json& feature : features->as_array())
                if (feature.is_string())
                    info.features.push_back(feature.as_string());
        entry.plugins.push_back(std::move(info));
    }
    return true;
}

// Loads `file` in a child process, so that a module that crashes or hangs while
// it loads costs the scan only its own entry.
Scanned scan_one(const std::string& file) {
    Scanned entry{.path = file, .plugins = {}, .error = {}};
    const std::string q = "'" + file + "'";
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        entry.error = "cannot scan " + q + ": " + std::strerror(errno);
        return entry;
    }
    // Flushing before the fork keeps buffered output from being written twice, once by each
    // process.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        entry.error = "cannot scan " + q + ": " + std::strerror(errno);
        return entry;
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // Whatever the module prints goes to standard error.
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        const std::string text = report(file);
        std::size_t at = 0;
        while (at < text.size()) {
            const ssize_t n = ::write(pipe_fds[1], text.data() + at, text.size() - at);
            // If the write fails, the parent receives a truncated report; read_report rejects it,
            // so the entry is recorded as stopped while loading.
            if (n <= 0)
                break;
            at += static_cast<std::size_t>(n);
        }
        // _exit skips stdio flushing and exit handlers, so the module's output is flushed
        // explicitly first.
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    bool timed_out = false;
    const auto deadline = std::chrono::steady_clock::now() + SCAN_TIMEOUT;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd poll_fd{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
        // The wait is the time left until the deadline, with a floor of zero. Once the deadline
        // passes, poll returns 0 at once and the child is killed.
        const int ready =
            ::poll(&poll_fd, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll error other than EINTR is also treated as a timeout.
        if (ready <= 0) {
            timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the child closed its end, normally by exiting, so the report is complete.
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    // Reaping the child, including one killed above, stops it from lingering as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The timeout check comes first because a child killed here also reports as signalled, and it
    // would otherwise be described as a crash.
    if (timed_out)
        entry.error = q + " did not finish loading within " + std::to_string(SCAN_TIMEOUT.count()) +
                      " seconds";
    else if (WIFSIGNALED(status))
        entry.error =
            q + " crashed while loading (signal " + std::to_string(WTERMSIG(status)) + ")";
    else if (!read_report(text, entry))
        entry.error = q + " stopped while loading, before it described its plug-ins";
    return entry;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

} // namespace

// Splits clap_path on ':' and skips empty items. For example, "a::b:" gives "a" then "b". Home and
// system folders are then appended after the path entries.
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
    // An unset CLAP_PATH or HOME reads as empty, so only the remaining folders are searched.
    return search_folders(env("CLAP_PATH"), env("HOME"));
}

std::vector<std::string> module_files(const std::vector<std::string>& folders) {
    std::vector<std::string> out;
    // Shared across all folders, so the same module listed under two search folders is returned
    // only once.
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
    // Anything with a slash, or a name that exists relative to the working directory, is taken as
    // a path without searching.
    if (text.find('/') != std::string::npos || fs::exists(text, ec))
        return Located{.path = binary_of(text), .plugin_id = {}};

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
    // Id matching loads files in a child one at a time, in sorted order, until the first plug-in
    // with that id is found, so a miss loads every file.
    for (const std::string& file : files)
        for (const PluginInfo& plugin : scan_one(file).plugins)
            if (plugin.id == name)
                return Located{.path = file, .plugin_id = plugin.id};
    std::string searched;
    for (const std::string& folder : folders)
        searched += (searched.empty() ? "" : ", ") + folder;
    return fail("no plug-in file or id '" + text + "' in " + searched +
                " (set CLAP_PATH to search elsewhere)");
}

std::vector<Scanned> scan(const std::vector<std::string>& files) {
    // One child process per file, run one after another; the results keep the order of files.
    std::vector<Scanned> out;
    for (const std::string& file : files)
        out.push_back(scan_one(file));
    return out;
}

} // namespace velk::host
