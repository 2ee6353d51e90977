// Where velk render writes: a device, a FIFO, a link, a file with its own mode or
// owner, and names that are the same file as another operand. Each case checks
// its outcome and that nothing else in the folder changed.

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk::tool_test {
namespace {

using testing::HasSubstr;

// What a folder entry is: its type, mode, device numbers, link target and bytes.
struct Entry {
    // The st_mode from lstat, holding both the entry's type and its permission bits.
    mode_t mode = 0;
    // Device numbers; they matter only for device nodes.
    dev_t rdev = 0;
    // A symbolic link's target, read without following the link.
    std::string link = {};
    // A regular file's contents; left empty for every other type.
    std::string bytes = {};

    // Compares all four fields, so a change of type, mode, link target or contents makes two
    // snapshots differ.
    bool operator==(const Entry&) const = default;
};

// Reads the whole file as binary; a missing file gives an empty string.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses lstat, so links are recorded as links rather than followed. Only regular files are read, so
// a FIFO or device is never opened, and entries lstat cannot see are left out.
std::map<std::string, Entry> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, Entry> out;
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
        const std::string path = item.path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        Entry entry{.mode = st.st_mode, .rdev = st.st_rdev};
        if (S_ISLNK(st.st_mode))
            entry.link = std::filesystem::read_symlink(item.path()).string();
        else if (S_ISREG(st.st_mode))
            entry.bytes = read_bytes(path);
        // Keyed by file name alone, so snapshots of the same folder compare directly.
        out[item.path().filename().string()] = entry;
    }
    return out;
}

// A RIFF tag and more than 44 bytes, which is taken here as a header plus some audio.
bool is_wav(const std::string& bytes) {
    return bytes.size() > 44 && bytes.compare(0, 4, "RIFF") == 0;
}

// Makes at and dir_ public so the case lambdas, which receive an OutputSafety&, can use them.
class OutputSafety : public ToolTest {
public:
    using ToolTest::at;
    using ToolTest::dir_;
};

TEST_F(OutputSafety, WritesWhatOutNamesAndNothingElse) {
    // Device nodes, chown and switching user need root; those cases are skipped otherwise.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name = "";
        bool needs_root = false;
        // Runs after the working directory is set to the test folder, so relative names resolve
        // there.
        std::function<void(OutputSafety&)> prepare = {}; // makes the entries the case needs
        std::vector<std::string> args = {};              // after "render HALVEX"
        int status = 0;
        std::string error = {};                // a part of standard error
        std::vector<std::string> changed = {}; // entries allowed to change
        // The default does nothing, so check can always be called.
        std::function<void(OutputSafety&)> check = [](auto&) {
        }; // the outcome
        std::string runner = {};
    };
    // chmod after writing sets the mode exactly, whatever the umask.
    const auto file = [](OutputSafety& t, const char* name, const std::string& bytes, mode_t mode) {
        std::ofstream(t.at(name), std::ios::binary) << bytes;
        ::chmod(t.at(name).c_str(), mode);
    };
    // Prefix that runs velk as uid and gid 65534 with no supplementary groups.
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    const std::vector<Case> cases = {
        {.name = "a device node that discards",
         .needs_root = true,
         .prepare =
             [](OutputSafety& t) {
                 ::mknod(t.at("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3));
             },
         .args = {"in.wav", "null"}},
        {.name = "a device node that is full",
         .needs_root = true,
         .prepare =
             [](OutputSafety& t) {
                 ::mknod(t.at("full").c_str(), S_IFCHR | 0666, ::makedev(1, 7));
             },
         .args = {"in.wav", "full"},
         .status = 1,
         .error = "velk render: cannot write 'full': No space left on device"},
        {.name = "a symbolic link",
         .prepare =
             [&](OutputSafety& t) {
                 // After the render the link itself must be unchanged while its target holds a
                 // WAV, so the output goes through the link instead of replacing it.
                 file(t, "target.wav", "old", 0644);
                 std::filesystem::create_symlink("target.wav", t.at("link.wav"));
             },
         .args = {"in.wav", "link.wav"},
         .changed = {"target.wav"},
         .check =
             [](OutputSafety& t) {
                 EXPECT_TRUE(is_wav(read_bytes(t.at("target.wav"))));
             }},
        {.name = "a file of mode 600",
         .prepare = [&](OutputSafety& t) { file(t, "private.wav", "old", 0600); },
         .args = {"in.wav", "private.wav"},
         .changed = {"private.wav"},
         .check =
             [](OutputSafety& t) {
                 struct stat st {};
                 ASSERT_EQ(::stat(t.at("private.wav").c_str(), &st), 0);
                 EXPECT_EQ(st.st_mode & 07777, 0600u);
                 EXPECT_TRUE(is_wav(read_bytes(t.at("private.wav"))));
             }},
        {.name = "a read-only file in a writable folder, as another user",
         .needs_root = true,
         .prepare =
             [&](OutputSafety& t) {
                 // The 0777 folder lets the other user create and rename entries there. The
                 // expected "Permission denied" shows the read-only file is not replaced that way.
                 file(t, "locked.wav", "old", 0444);
                 ::chmod(t.dir_.c_str(), 0777);
             },
         .args = {"in.wav", "locked.wav"},
         .status = 1,
         .error = "velk render: cannot write 'locked.wav': Permission denied",
         .runner = nobody},
        {.name = "OUT is IN",
         .args = {"in.wav", "in.wav"},
         .status = 1,
         .error = "velk render: OUT 'in.wav' is the same file as IN 'in.wav'; nothing was written"},
        {.name = "OUT is a hard link to IN",
         .prepare =
             [](OutputSafety& t) {
                 // Same file under another name, so a name comparison alone would not catch it.
                 std::filesystem::create_hard_link(t.at("in.wav"), t.at("again.wav"));
             },
         .args = {"in.wav", "again.wav"},
         .status = 1,
         .error = "velk render: OUT 'again.wav' is the same file as IN 'in.wav'"},
        {.name = "OUT is a link to IN",
         .prepare =
             [](OutputSafety& t) { std::filesystem::create_symlink("in.wav", t.at("link.wav")); },
         .args = {"in.wav", "link.wav"},
         .status = 1,
         .error = "is the same file as IN 'in.wav'"},
        {.name = "the plot is OUT, which does not exist yet",
         .args = {"in.wav", "o.wav", "--plot", "o.wav"},
         .status = 1,
         .error =
             "velk render: the plot 'o.wav' is the same file as OUT 'o.wav'; nothing was written"},
        {.name = "the plot is IN",
         .args = {"in.wav", "o.wav", "--plot", "./in.wav"},
         .status = 1,
         .error = "velk render: the plot './in.wav' is the same file as IN 'in.wav'"},
    };
    // Written once and kept across cases: the cleanup below removes everything else.
    write_sound(at("in.wav"), constant(2, 4800, 0.25f));
    // Cases run inside the test folder so operands are the short names the messages quote; the old
    // directory is restored after each run.
    const std::filesystem::path home = std::filesystem::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root)
            continue;
        std::filesystem::current_path(dir_);
        if (c.prepare)
            c.prepare(*this);
        const std::map<std::string, Entry> before = snapshot(dir_);
        std::vector<std::string> args = {"render", HALVEX};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = velk(args, c.runner);
        std::filesystem::current_path(home);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.error.empty())
            EXPECT_EQ(run.err, "");
        else
            EXPECT_THAT(run.err, HasSubstr(c.error));
        // A failure prints exactly one line, and a success prints none.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.error.empty() ? 0 : 1);
        std::map<std::string, Entry> after = snapshot(dir_);
        // Each listed entry must have changed and is then reset to its old state, so the
        // whole-folder comparison checks that nothing else changed or was left behind.
        for (const std::string& name : c.changed) {
            EXPECT_NE(after[name], before.at(name)) << name;
            after[name] = before.at(name);
        }
        EXPECT_EQ(after, before);
        c.check(*this);
        // Removes every entry but in.wav and resets the folder mode after the 0777 case, so each
        // case starts from the same folder.
        for (const auto& item : std::filesystem::directory_iterator(dir_))
            if (item.path().filename() != "in.wav")
                std::filesystem::remove(item.path());
        ::chmod(dir_.c_str(), 0700);
    }
}

// The reader thread must start before velk: opening a FIFO blocks until both ends are open. It
// reads until velk closes its end.
TEST_F(OutputSafety, FeedsAFifoWithoutReplacingIt) {
    write_sound(at("in.wav"), constant(2, 4800, 0.25f));
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        const int fd = ::open(at("pipe").c_str(), O_RDONLY);
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    });
    const Outcome run = velk({"render", HALVEX, at("in.wav"), at("pipe")});
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(is_wav(received));
    struct stat st {};
    ASSERT_EQ(::lstat(at("pipe").c_str(), &st), 0);
    // Still a FIFO afterwards: velk wrote into it rather than replacing it with a regular file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(files(), (std::vector<std::string>{"in.wav", "pipe"}));
}

// When run as root, replacing a file owned by uid and gid 65534 must leave that owner and group in
// place.
TEST_F(OutputSafety, KeepsTheOwnerOfAFileItReplacesAsRoot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    write_sound(at("in.wav"), constant(2, 4800, 0.25f));
    std::ofstream(at("theirs.wav")) << "old";
    ASSERT_EQ(::chown(at("theirs.wav").c_str(), 65534, 65534), 0);
    const Outcome run = velk({"render", HALVEX, at("in.wav"), at("theirs.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(::stat(at("theirs.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_TRUE(is_wav(read_bytes(at("theirs.wav"))));
}

} // namespace
} // namespace velk::tool_test
