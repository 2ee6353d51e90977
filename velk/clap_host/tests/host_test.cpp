// The host record and event lists as a plug-in reaches them through the ABI.

#include "velk/clap_host/host.hpp"
#include "velk/test/alloc.hpp"

#include <gtest/gtest.h>

namespace velk::host {
namespace {

// The list is built with room for two events and the fixed flag, so of the three events added only
// the first two stay: parameter 1 and the null event, while parameter 3 is dropped.
TEST(EventLists, AFixedListNeverAllocatesAndDropsWhatDoesNotFit) {
    EventList events(2, true);
    {
        const test::NoAllocScope scope;
        events.param(1, 0.5).null_event().param(3, 1.0);
        // The count is only checked when this build can count allocations; elsewhere the scope
        // only marks where none are allowed.
        if (test::counting_allocations()) {
            EXPECT_EQ(scope.count(), 0u);
        }
    }
    const clap_input_events& list = *events.raw();
    ASSERT_EQ(list.size(&list), 2u);
    const auto* first = reinterpret_cast<const clap_event_param_value*>(list.get(&list, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->param_id, 1u);
    EXPECT_EQ(first->value, 0.5);
    // Slot 1 holds the null event, which the list hands back as a null pointer just like an index
    // past its end.
    EXPECT_EQ(list.get(&list, 1), nullptr) << "the null event";
    EXPECT_EQ(list.get(&list, 2), nullptr) << "past the end";

    // Without the fixed flag, a list made with room for one still takes both events, and clear
    // empties it again.
    EventList growing(1);
    growing.param(1, 0.0).param(2, 0.0);
    EXPECT_EQ(growing.size(), 2u);
    growing.clear();
    EXPECT_EQ(growing.size(), 0u);
}

TEST(HostRecord, CountsRescansByKindAndKeepsThemOnlyWhenAsked) {
    // Both runs make the same calls, so only the kept list may differ between them.
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "counted only");
        RecordingHost host(RecordingHost::Options{.offer_params = true,
                                                  .offer_latency = true,
                                                  .major = CLAP_VERSION_MAJOR,
                                                  .keep_rescans = keep});
        const clap_host* raw = host.raw();
        const auto* params =
            static_cast<const clap_host_params*>(raw->get_extension(raw, CLAP_EXT_PARAMS));
        ASSERT_NE(params, nullptr);
        params->rescan(raw, CLAP_PARAM_RESCAN_VALUES);
        params->rescan(raw, CLAP_PARAM_RESCAN_ALL);
        // VALUES twice and ALL once give 2 value rescans and 1 other, whether or not the rescans
        // are kept.
        params->rescan(raw, CLAP_PARAM_RESCAN_VALUES);
        EXPECT_EQ(host.value_rescans(), 2);
        EXPECT_EQ(host.other_rescans(), 1);
        EXPECT_EQ(host.rescans().size(), keep ? 3u : 0u);
        // forget sets both counters back to zero.
        host.forget();
        EXPECT_EQ(host.value_rescans() + host.other_rescans(), 0);
    }
}

} // namespace
} // namespace velk::host
