#pragma once

#include <string>
#include <utility>
#include <vector>

#include "velk/core/result.hpp"

/// Output files that appear whole or not at all, without harming what the name
/// points at. A symbolic link is followed to its target. A regular file (or a new
/// name) is written to a temporary file in the target's folder and renamed over it
/// on commit, keeping an existing file's permission bits (and owner, for root).
/// Anything else (a device, a FIFO) is written into directly on commit, from a
/// temporary file under $TMPDIR. An uncommitted temporary file is removed when its
/// `Output` goes, and on SIGINT, SIGTERM, SIGHUP or SIGPIPE (a reader of a FIFO
/// that went away).
namespace velk::tool {

class Output {
public:
    /// Prepares to write `path`; fails with a message naming `path` when its folder
    /// is missing or not writable, when it names a folder or a socket, or when it
    /// exists and could not be opened for writing.
    static Result<Output> create(const std::string& path);

    Output(Output&& other) noexcept;
    Output& operator=(Output&&) = delete;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();

    /// The destination, as given.
    const std::string& path() const noexcept { return path_; }
    /// The temporary file to write into.
    const std::string& temp() const noexcept { return temp_; }
    /// Renames the temporary file over the target, or copies it into the target.
    Result<void> commit();

private:
    Output(std::string path, std::string target, std::string temp, bool direct, int slot) noexcept;

    std::string path_;
    std::string target_; // `path_` with its symbolic links followed
    std::string temp_;
    bool direct_ = false; // the target is not a regular file: copy into it
    int slot_ = -1;       // in the table the signal handler cleans up
};

/// Fails, naming both, when two of the files (a role such as "IN" or "OUT" and a
/// path each) are the same file: the same device and inode, or the same name in
/// the same folder for files that do not exist yet. The first `inputs` files are
/// only read, and may be the same as each other. Empty paths are skipped.
Result<void> distinct_files(const std::vector<std::pair<std::string, std::string>>& files,
                            std::size_t inputs = 1);

} // namespace velk::tool
