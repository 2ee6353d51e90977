// The deliverable as a file: what it exports and what its registration promises.

#include <string>

#include "halvex_unit.hpp"
#include "velk/au_test/plist.hpp"
#include "velk/au_test/symbols.hpp"

#include <gtest/gtest.h>

namespace velk::au_test {
namespace {

TEST(HalvexAuModule, ExportsOnlyHalvexFactory) {
    EXPECT_EQ(exported_symbols(HALVEX_AU_MODULE), std::set<std::string>{"HalvexFactory"});
}

TEST(HalvexAuModule, TheRegistrationNamesWhatTheModuleServes) {
    const std::string plist = read_text(HALVEX_AU_PLIST);
    EXPECT_EQ(registered(plist, "type"), "aufx");
    EXPECT_EQ(registered(plist, "subtype"), HALVEX_AU_SUBTYPE);
    EXPECT_EQ(registered(plist, "manufacturer"), HALVEX_AU_MANUFACTURER);
    EXPECT_EQ(registered(plist, "name"), "Orvane Labs: Halvex");
    EXPECT_EQ(registered(plist, "version"), "256"); // 0.1.0
    EXPECT_EQ(registered(plist, "CFBundleVersion"), "0.1.0");

    // The factory it names is the one the module exports, and it builds units.
    const std::string factory = registered(plist, "factoryFunction");
    EXPECT_EQ(factory, "HalvexFactory");
    const auto make = load_factory(HALVEX_AU_MODULE, factory.c_str());
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(make(nullptr), nullptr);
    const Unit unit(make, HALVEX_DESC);
    EXPECT_NE(unit.iface(), nullptr);
}

} // namespace
} // namespace velk::au_test
