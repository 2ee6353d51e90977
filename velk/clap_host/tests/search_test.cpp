// Finding plug-ins: the search folders, the modules in them, a plug-in named by
// path, file name or id, and a scan that goes on past a module that fails.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "velk/clap_host/search.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk::host {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

// The probe module's path comes from the VELK_PROBE_CLAP_PATH build definition.
const std::string PROBE = VELK_PROBE_CLAP_PATH;

#ifndef __APPLE__
// CLAP_PATH entries come first, split at ':' with empty entries skipped, then HOME/.clap, then two
// system folders. With an empty HOME, the home folder is left out.
TEST(SearchFolders, ClapPathFirstThenTheStandardFolders) {
    struct Case {
        const char* clap_path;
        const char* home;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"", "/home/u", {"/home/u/.clap", "/usr/lib/clap", "/usr/local/lib/clap"}},
        {"/a:/b", "/home/u", {"/a", "/b", "/home/u/.clap", "/usr/lib/clap", "/usr/local/lib/clap"}},
        {":/a::/b:", "", {"/a", "/b", "/usr/lib/clap", "/usr/local/lib/clap"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("CLAP_PATH=") + c.clap_path + " HOME=" + c.home);
        EXPECT_EQ(search_folders(c.clap_path, c.home), c.folders);
    }
}
#endif

// A folder holding the probe, a link to it, a nested copy, a file that only looks
// like a module and a module that aborts whoever loads it.
class Folder : public testing::Test {
protected:
    Folder() {
        // The folder is named from the run's random seed and the test's name, so separate tests
        // and runs do not share it. remove_all clears anything left from an earlier run.
        dir_ = fs::temp_directory_path() /
               ("velk-search-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "nested");
        fs::copy_file(PROBE, dir_ / "nested" / "deep.clap");
        fs::copy_file(PROBE, dir_ / "b_probe.clap");
        // The link points at b_probe.clap; the expected module list leaves it out, so a module
        // reached through a link is not listed twice.
        fs::create_symlink(dir_ / "b_probe.clap", dir_ / "c_link.clap");
        // A file named like a module but holding only text.
        std::ofstream(dir_ / "a_broken.clap") << "not a module";
        fs::copy_file(VELK_CRASH_CLAP_PATH, dir_ / "b_crash.clap");
        std::ofstream(dir_ / "notes.txt") << "not a module either";
    }
    // The folder and everything in it are removed after each test.
    ~Folder() override { fs::remove_all(dir_); }

    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    std::vector<std::string> folders() const { return {dir_.string()}; }

    fs::path dir_;
};

TEST_F(Folder, ModulesAreFoundOnceEachInNameOrderSubfoldersIncluded) {
    // Modules come in name order, with the subfolder's module last. The link and the .txt file are
    // not listed.
    EXPECT_THAT(module_files(folders()), ElementsAre(at("a_broken.clap"), at("b_crash.clap"),
                                                     at("b_probe.clap"), at("nested/deep.clap")));
    // A folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(module_files({at("missing")}).empty());
}

TEST_F(Folder, LocatesByPathFileNameOrId) {
    struct Case {
        std::string name;
        std::string path;
        std::string id;
    };
    // A full path comes back as given. A file name, with or without .clap, is looked up in the
    // folders and subfolders. An id gives the first module in name order that holds it,
    // b_probe.clap rather than nested/deep.clap, together with that id.
    const Case cases[] = {
        {PROBE, PROBE, ""},
        {"b_probe", at("b_probe.clap"), ""},
        {"b_probe.clap", at("b_probe.clap"), ""},
        {"deep", at("nested/deep.clap"), ""},
        {"velk.probe.steady", at("b_probe.clap"), "velk.probe.steady"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<Located> found = locate(c.name, folders());
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_EQ(found->path, c.path);
        EXPECT_EQ(found->plugin_id, c.id);
    }
    const Result<Located> missing = locate("velk.probe.none", folders());
    ASSERT_FALSE(missing.ok());
    // The error names the folders searched and points at CLAP_PATH.
    EXPECT_EQ(missing.error(), "no plug-in file or id 'velk.probe.none' in " + dir_.string() +
                                   " (set CLAP_PATH to search elsewhere)");
}

TEST_F(Folder, ScanReportsModulesThatFailOrCrashAndGoesOn) {
    // The four modules are scanned in name order, the two failing ones first.
    const std::vector<Scanned> scanned = scan(module_files(folders()));
    ASSERT_EQ(scanned.size(), 4u);
    EXPECT_THAT(scanned[0].error, HasSubstr("'" + at("a_broken.clap") + "' is not a CLAP plug-in"));
    // The abort is reported as a signal number, and the later entries show the scan went on past
    // it.
    EXPECT_EQ(scanned[1].error, "'" + at("b_crash.clap") + "' crashed while loading (signal " +
                                    std::to_string(SIGABRT) + ")");
    for (const Scanned& module : {scanned[0], scanned[1]})
        EXPECT_TRUE(module.plugins.empty());
    for (const Scanned& module : {scanned[2], scanned[3]}) {
        EXPECT_EQ(module.error, "");
        ASSERT_EQ(module.plugins.size(), 4u);
        // Plug-ins come in factory order, so index 1 is the sidechain probe.
        const PluginInfo& p = module.plugins[1];
        EXPECT_EQ(p.id, "velk.probe.sidechain");
        EXPECT_EQ(p.name, "Probe Sidechain");
        EXPECT_EQ(p.vendor, "velk");
        EXPECT_EQ(p.version, "1");
        // The version numbers come from the CLAP_VERSION the probe put in its descriptor.
        EXPECT_EQ(p.clap.major, CLAP_VERSION_MAJOR);
        EXPECT_EQ(p.clap.revision, CLAP_VERSION_REVISION);
        EXPECT_THAT(p.features, ElementsAre("audio-effect"));
    }
}

} // namespace
} // namespace velk::host
