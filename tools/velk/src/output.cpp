/*
 * Backs Output and distinct_files. Output::create follows the destination's symbolic links and
 * chooses between renaming a temporary file in the target's folder over it and copying a temporary
 * file into it. It then creates that temporary file with the right permission bits and records its
 * name in a fixed table, which a signal handler reads to remove unfinished temporaries. commit
 * renames or copies, and the destructor removes whatever temporary file remains. distinct_files
 * compares device, inode and name identities so that no output names the same file as an input or
 * another output.
 */
#include "output.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::tool {

namespace {

// Temporary files not yet committed, for the signal handler; a slot is free when
// its first byte is 0. The tool writes at most a few files at once.
constexpr std::size_t SLOTS = 8;
// Each slot holds a NUL-terminated path, so names of PATH_BYTES characters or more are not
// recorded.
constexpr std::size_t PATH_BYTES = 4096;
// Fixed arrays rather than strings, so the signal handler reads them without allocating.
std::array<std::array<char, PATH_BYTES>, SLOTS> pending{};
volatile std::sig_atomic_t handler_installed = 0;

// After removing every recorded temporary file, it restores the default action and raises the
// signal again, so the process ends as that signal would have ended it.
extern "C" void remove_pending(int signal) {
    for (const auto& slot : pending)
        if (slot[0] != 0)
            ::unlink(slot.data());
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void install_handler() {
    if (handler_installed != 0)
        return;
    handler_installed = 1;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        std::signal(signal, remove_pending);
}

// Records `temp` in the first free slot and returns its index. It returns -1 when the name is too
// long or all eight slots are taken; that file is then unknown to the handler, but the destructor
// still removes it.
int claim(const std::string& temp) {
    if (temp.size() >= PATH_BYTES)
        return -1;
    for (std::size_t i = 0; i < SLOTS; ++i) {
        if (pending[i][0] == 0) {
            // The + 1 copies the terminating NUL that the handler's unlink needs.
            std::memcpy(pending[i].data(), temp.c_str(), temp.size() + 1);
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Frees a slot by zeroing its first byte; -1 means no slot was claimed.
void release(int slot) {
    if (slot >= 0)
        pending[static_cast<std::size_t>(slot)][0] = 0;
}

// `path` with every symbolic link along its last component followed.
Result<std::string> follow_links(const std::string& path) {
    // Follows at most 40 links, then fails with ELOOP.
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        std::string link(PATH_BYTES, '\0');
        const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
        if (n < 0)
            return fail("cannot write '" + path + "': " + std::strerror(errno));
        link.resize(static_cast<std::size_t>(n));
        // A relative link is relative to the link's own folder, so it is joined to that folder;
        // e.g. "out/a" linking to "b" becomes "out/b".
        const std::size_t slash = at.rfind('/');
        std::string next =
            link[0] == '/' || slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
        // A link the system resolves to something without a name (/dev/stdout to a
        // pipe) is opened as it is.
        struct stat target {};
        if (::lstat(next.c_str(), &target) != 0 && ::stat(at.c_str(), &target) == 0)
            return at;
        at = std::move(next);
    }
    return fail("cannot write '" + path + "': " + std::strerror(ELOOP));
}

// The folder part with its trailing slash, or empty for a bare name: "a/b.wav" gives "a/", and
// "b.wav" gives "".
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The part after the last slash; "a/" gives "", which create rejects as naming a folder.
std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary file from `pattern` (ending in XXXXXX), with `mode`; -1 and errno on failure.
int make_temp(std::string& pattern, mode_t mode) {
    // mkstemp replaces the XXXXXX in place, so `pattern` holds the real name afterwards. fchmod
    // then sets `mode` exactly, because mkstemp creates the file readable and writable by the
    // owner only.
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0)
        ::fchmod(fd, mode);
    return fd;
}

// Writes all of `from` into the open file `to`.
bool copy_into(int from, int to) {
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        // Reads are retried on EINTR, and a short write continues from where it stopped until the
        // whole block is written.
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            // A write that returns 0 counts as a failure, so the loop cannot spin without
            // progress.
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

// What makes two names the same file: device and inode of the file, or of its
// folder and its name when it does not exist.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;

    // The defaulted equality compares all three fields, so an existing file (empty name) never
    // equals a missing one (its folder plus a name).
    bool operator==(const Identity&) const = default;
};

// Returns nullopt when the links cannot be followed, or when the folder of a missing file cannot
// be stat-ed; distinct_files then skips that file in its comparisons.
std::optional<Identity> identity(const std::string& path) {
    Result<std::string> target = follow_links(path);
    if (!target)
        return std::nullopt;
    struct stat st {};
    if (::stat(target->c_str(), &st) == 0)
        return Identity{st.st_dev, st.st_ino, ""};
    const std::string folder = folder_of(*target);
    // For a bare name, the folder is the current one.
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino, name_of(*target)};
}

} // namespace

Result<Output> Output::create(const std::string& path) {
    if (path.empty())
        return fail("cannot write '': the name is empty");
    // A path ending in a slash has an empty name part.
    if (name_of(path).empty())
        return fail("cannot write '" + path + "': it names a folder");
    Result<std::string> target = follow_links(path);
    if (!target)
        return fail(target.error());
    const auto refuse = [&](const std::string& why) {
        return fail("cannot write '" + path + "': " + why);
    };

    // The umask can only be read by setting it, so it is set to 0 and restored at once. The
    // new-file mode is then 0666 minus the mask; e.g. mask 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode_t mode = 0666 & ~mask;
    bool direct = false;
    std::string temp;
    struct stat st {};
    // stat follows any remaining link, so `exists` and the checks below describe the file itself.
    const bool exists = ::stat(target->c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return refuse("it is a folder");
    if (exists && S_ISSOCK(st.st_mode))
        return refuse("it is a socket");
    // Checked before anything is created, so an existing file that cannot be written fails here
    // with its errno.
    if (exists && ::access(target->c_str(), W_OK) != 0)
        return refuse(std::strerror(errno));
    // A device, FIFO or other non-regular file cannot be replaced by rename. Its data is staged
    // under $TMPDIR (or /tmp when that is unset or empty) with mode 0600 and copied in on commit.
    if (exists && !S_ISREG(st.st_mode)) {
        direct = true;
        const char* tmpdir = std::getenv("TMPDIR");
        temp = std::string(tmpdir != nullptr && tmpdir[0] != 0 ? tmpdir : "/tmp") +
               "/velk-output-XXXXXX";
        mode = 0600;
    } else {
        // The temporary file gets a hidden name beside the target, e.g. "a/b.wav" gives
        // "a/.b.wav.velk-XXXXXX", so the later rename stays within one folder; an existing file's
        // permission bits carry over.
        temp = folder_of(*target) + "." + name_of(*target) + ".velk-XXXXXX";
        if (exists)
            mode = st.st_mode & 07777;
    }
    const int fd = make_temp(temp, mode);
    if (fd < 0)
        return refuse(std::strerror(errno));
    // Only root can give the file another owner, so ownership is copied only then. If that fails,
    // the temporary file is removed before returning.
    if (exists && !direct && ::geteuid() == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return refuse(std::strerror(error));
    }
    ::close(fd);
    // From here on the temporary file exists, so signals must remove it: the handler is installed
    // once per process and the name is recorded in a slot.
    install_handler();
    const int slot = claim(temp);
    return Output(path, std::move(*target), std::move(temp), direct, slot);
}

Output::Output(std::string path, std::string target, std::string temp, bool direct,
               int slot) noexcept
    : path_(std::move(path)),
      target_(std::move(target)),
      temp_(std::move(temp)),
      direct_(direct),
      slot_(slot) {}

// The moved-from Output gets an empty temp_ and slot -1, so its destructor neither removes the
// file nor frees the slot the new Output now owns.
Output::Output(Output&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      direct_(other.direct_),
      slot_(other.slot_) {
    other.temp_.clear();
    other.slot_ = -1;
}

// An empty temp_ marks a committed or moved-from Output; any other value is an unfinished
// temporary file, which is removed here.
Output::~Output() {
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    release(slot_);
}

Result<void> Output::commit() {
    // A second commit fails, because the first one cleared temp_.
    if (temp_.empty())
        return fail("cannot write '" + path_ + "': already written");
    if (direct_) {
        const int from = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        // The target is opened without O_CREAT or O_TRUNC because it already exists as a device or
        // FIFO; O_NOCTTY keeps a terminal from becoming the controlling one.
        const int to = from < 0 ? -1 : ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        bool ok = from >= 0 && to >= 0 && copy_into(from, to);
        // errno is saved here, before the closes below can change it.
        const int error = errno;
        // A failing close of the target also counts as a failed write.
        if (to >= 0 && ::close(to) != 0)
            ok = false;
        if (from >= 0)
            ::close(from);
        if (!ok)
            return fail("cannot write '" + path_ + "': " + std::strerror(error));
        ::unlink(temp_.c_str());
    } else if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        // rename replaces the target in one step, so readers see either the old file or the new
        // one.
        return fail("cannot write '" + path_ + "': " + std::strerror(errno));
    }
    // Clearing temp_ marks the Output as written and stops the destructor from unlinking anything.
    temp_.clear();
    release(slot_);
    slot_ = -1;
    return {};
}

// Each file is compared with every earlier one, but only once it is past the first `inputs`.
// Inputs may therefore repeat each other, while every output must differ from every input and
// every earlier output. E.g. IN a, OUT b, OUT a with inputs 1: i=2 matches j=0 and fails.
Result<void> distinct_files(const std::vector<std::pair<std::string, std::string>>& files,
                            std::size_t inputs) {
    std::vector<std::optional<Identity>> ids;
    for (const auto& file : files)
        ids.push_back(file.second.empty() ? std::nullopt : identity(file.second));
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (i >= inputs && ids[i] && ids[j] && *ids[i] == *ids[j])
                return fail(files[i].first + " '" + files[i].second + "' is the same file as " +
                            files[j].first + " '" + files[j].second + "'; nothing was written");
    return {};
}

} // namespace velk::tool
