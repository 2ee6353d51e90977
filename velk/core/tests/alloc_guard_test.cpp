#include <memory>
#include <vector>

#include "velk/test/alloc.hpp"

#include <gtest/gtest.h>

namespace {

// Where the allocations escape to, so that an optimiser may not remove them.
void* volatile sink = nullptr;

TEST(NoAllocScope, CountsThisThreadsAllocations) {
    if (!velk::test::counting_allocations())
        GTEST_SKIP() << "allocations are not counted in this build";
    velk::test::NoAllocScope scope;
    EXPECT_EQ(scope.count(), 0u);
    auto p = std::make_unique<int>(3);
    sink = p.get();
    std::vector<int> v(10);
    sink = v.data();
    EXPECT_EQ(scope.count(), 2u);
}

} // namespace
