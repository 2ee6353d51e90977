/*
 * Checks the flag word that param_flags derives from a parameter's kind, and for toggles also from
 * its id, against expected flag words written as plain numbers.
 */
#include <string>

#include "param_flags.hpp"
#include "velk/core/param.hpp"
#include "velk/test/test_plugin.hpp"

#include <gtest/gtest.h>

namespace {

using velk::Kind;
using velk::ParamInfo;
using velk::test::TestPlugin;

TEST(ParamFlags, FollowTheKind) {
    struct Case {
        ParamInfo info;
        clap_param_info_flags flags;
    };
    // The three bypass rows show that the id is matched exactly and only for toggles: "Bypass"
    // gets the ordinary toggle word, and a Number named "bypass" gets the plain number word.
    const Case cases[] = {
        {{.id = "ratio"}, 32},
        {velk::test::TEST_PARAMS[TestPlugin::MODE], 65569},
        {{.id = "enabled", .kind = Kind::Toggle}, 33},
        {{.id = "bypass", .kind = Kind::Toggle}, 49},
        {{.id = "Bypass", .kind = Kind::Toggle}, 33},
        {{.id = "bypass", .kind = Kind::Number}, 32},
        {{.id = "gr", .kind = Kind::Meter}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.info.id));
        EXPECT_EQ(velk::clap::param_flags(c.info), c.flags);
    }
}

} // namespace
