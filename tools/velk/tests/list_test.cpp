// velk list, and velk info naming a plug-in by file name or id and describing one
// plug-in of a file that holds several.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tool.hpp"
#include "velk/core/value.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk::tool_test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// A single module holding four plug-ins.
const std::string PROBE = VELK_PROBE_CLAP_PATH;

// CLAP_PATH names a folder of the test's own, holding the test plug-in, the probe
// (four plug-ins), a module without an entry and a file that is no module; HOME
// is the test's folder, so no ~/.clap of the user's is searched.
class Plugins : public ToolTest {
protected:
    // Saves CLAP_PATH and HOME before overwriting them, so the destructor can put them back. The
    // probe sits in a subfolder, so the search is expected to look inside folders.
    Plugins() {
        plugins_ = dir_ / "plugins";
        fs::create_directories(plugins_ / "more");
        fs::copy_file(TEST_CLAP, plugins_ / "velk_test.clap");
        fs::copy_file(PROBE, plugins_ / "more" / "probe.clap");
        fs::copy_file(VELK_NO_ENTRY_CLAP_PATH, plugins_ / "no_entry.clap");
        std::ofstream(plugins_ / "broken.clap") << "not a module";
        save("CLAP_PATH", clap_path_);
        save("HOME", home_);
        ::setenv("CLAP_PATH", plugins_.c_str(), 1);
        ::setenv("HOME", dir_.c_str(), 1);
    }
    // Undoes the constructor's setenv calls, so later tests see the original environment.
    ~Plugins() override {
        restore("CLAP_PATH", clap_path_);
        restore("HOME", home_);
    }

    // Absolute path of a file inside the plug-in folder, in the form velk prints it.
    std::string module(const std::string& name) const { return (plugins_ / name).string(); }

    fs::path plugins_;

private:
    // Leaves into empty when the variable is unset, so restore can unset it instead of setting an
    // empty value.
    static void save(const char* name, std::optional<std::string>& into) {
        if (const char* value = std::getenv(name))
            into = value;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    // The values from before the test; empty means the variable was unset.
    std::optional<std::string> clap_path_;
    std::optional<std::string> home_;
};

// The JSON document a run printed; fails the test when standard output holds
// anything else.
Json document(const Outcome& run) {
    // Parses all of stdout as one document, so any extra text fails the test. On failure a default
    // Json is returned, which the callers' ASSERTs then reject.
    Result<Json> parsed = value::parse(run.out);
    EXPECT_TRUE(parsed.ok()) << (parsed ? "" : parsed.error()) << "\n" << run.out;
    return parsed ? *parsed : Json();
}

// Modules that fail to load are reported on stderr and skipped, and the listing still exits with
// 0.
TEST_F(Plugins, ListShowsEveryPluginAndSkipsModulesThatFail) {
    const Outcome run = velk({"list"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The search order: CLAP_PATH, then .clap under HOME, then the two system folders.
    EXPECT_THAT(run.out, HasSubstr("plug-ins in " + plugins_.string() + ", " + dir_.string() +
                                   "/.clap, /usr/lib/clap, /usr/local/lib/clap\n"));
    for (const std::string& row : std::vector<std::string>{
             "velk.test-plugin", "velk.probe.synth", "velk.probe.shifting", "Probe Sidechain",
             module("velk_test.clap"), module("more/probe.clap")})
        EXPECT_THAT(run.out, HasSubstr(row));
    EXPECT_THAT(run.err,
                HasSubstr("velk list: '" + module("broken.clap") + "' is not a CLAP plug-in: "));
    EXPECT_THAT(run.err, HasSubstr("velk list: '" + module("no_entry.clap") +
                                   "' is not a CLAP plug-in: it has no clap_entry; skipped\n"));
}

TEST_F(Plugins, ListAsJson) {
    const Outcome run = velk({"list", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json json = document(run);
    ASSERT_TRUE(json.is_object());
    ASSERT_NE(json.get("folders"), nullptr);
    // CLAP_PATH comes first among the folders.
    EXPECT_EQ(json.get("folders")->as_array().at(0).as_string(), plugins_.string());

    // Keeps only plug-ins whose file lies under the test folder (the rfind at 0 is a prefix test),
    // so plug-ins installed on the machine do not change the result. Each entry is recorded as its
    // id and first feature.
    std::vector<std::string> ours;
    for (const Json& plugin : json.get("plugins")->as_array())
        if (plugin.get("file")->as_string().rfind(plugins_.string(), 0) == 0)
            ours.push_back(plugin.get("id")->as_string() + " " +
                           plugin.get("features")->as_array().at(0).as_string());
    // The four probe plug-ins are listed before the test plug-in.
    EXPECT_EQ(ours, (std::vector<std::string>{
                        "velk.probe.synth instrument", "velk.probe.sidechain audio-effect",
                        "velk.probe.steady audio-effect", "velk.probe.shifting audio-effect",
                        "velk.test-plugin audio-effect"}));
    std::vector<std::string> failed;
    for (const Json& entry : json.get("failed")->as_array())
        failed.push_back(entry.get("file")->as_string());
    // Both unloadable files appear under "failed", in this order.
    EXPECT_EQ(failed, (std::vector<std::string>{module("broken.clap"), module("no_entry.clap")}));
}

// A plug-in can be named by full path, by file name with or without .clap, or by id. Without
// --plugin, probe.clap is described as velk.probe.sidechain.
TEST_F(Plugins, InfoNamesAPluginByPathFileNameOrId) {
    struct Case {
        std::vector<std::string> args;
        std::string described;
    };
    const Case cases[] = {
        {{module("velk_test.clap")}, "  id:          velk.test-plugin\n"},
        {{"velk_test"}, "  id:          velk.test-plugin\n"},
        {{"probe.clap"}, "  id:          velk.probe.sidechain\n"},
        {{"velk.probe.steady"}, "  id:          velk.probe.steady\n"},
        {{"probe", "--plugin", "velk.probe.shifting"}, "  id:          velk.probe.shifting\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"info"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front());
        const Outcome run = velk(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.described));
    }
}

// When a file holds several plug-ins, info lists them all and marks the described one with "*".
TEST_F(Plugins, InfoListsEveryPluginOfAFile) {
    const Outcome run = velk({"info", "probe", "--plugin", "velk.probe.steady"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(module("more/probe.clap") + " holds 4 plug-ins:\n"));
    EXPECT_THAT(run.out, HasSubstr("  *  velk.probe.steady     Probe Steady     1        "
                                   "audio-effect\n"));
    EXPECT_THAT(run.out, HasSubstr("     velk.probe.synth      Probe Synth      1        "
                                   "instrument\n"));
    // The latency is the selected plug-in's: steady reports 16 samples.
    EXPECT_THAT(run.out, HasSubstr("Latency:  16 samples at 48000 Hz\n"));

    // A file with one plug-in gets no listing.
    const Outcome single = velk({"info", "velk_test"});
    EXPECT_THAT(single.out, Not(HasSubstr("holds")));

    // An unknown --plugin id names the file and the ids it does hold.
    const Outcome unknown = velk({"info", "probe", "--plugin", "velk.probe.none"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_THAT(unknown.err, HasSubstr("velk info: '" + module("more/probe.clap") +
                                       "' holds no plug-in 'velk.probe.none'; it has "
                                       "velk.probe.synth (instrument); "));
    // An unknown name is reported together with the folders that were searched.
    const Outcome missing = velk({"info", "nothing-here"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("velk info: no plug-in file or id 'nothing-here' in " +
                                       plugins_.string() + ", "));
}

TEST_F(Plugins, InfoAsJson) {
    const Outcome run = velk({"info", "probe", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json json = document(run);
    ASSERT_TRUE(json.is_object());
    // Without --plugin, the JSON still lists all four plug-ins but describes velk.probe.sidechain.
    EXPECT_EQ(json.get("plugins")->as_array().size(), 4u);
    EXPECT_EQ(json.get("described")->as_string(), "velk.probe.sidechain");
    // The sidechain plug-in has two input ports; the second is stereo and marked main.
    const Json& inputs = *json.get("ports")->get("inputs");
    ASSERT_EQ(inputs.as_array().size(), 2u);
    EXPECT_EQ(inputs.as_array()[1].get("channels")->as_number(), 2.0);
    EXPECT_TRUE(inputs.as_array()[1].get("main")->as_bool());
    // A tail that is not reported is written as null.
    EXPECT_TRUE(json.get("tail")->is_null());
}

} // namespace
} // namespace velk::tool_test
