// The test plug-in bound to the adapter's generic CLAP entry, so that hosts can drive
// the adapter through the ABI without a declared plug-in. Only the CLAP identity of
// its declaration is used.

#include <array>
#include <string_view>

#include "velk/core/exported.hpp"
#include "velk/test/test_plugin.hpp"

namespace {

constexpr std::array<std::string_view, 2> FEATURES{"audio-effect", "utility"};

constexpr velk::Declaration DECLARATION{
    .clap =
        {
            .id = "velk.test-plugin",
            .name = "Velk Test Plug-in",
            .vendor = "velk",
            .url = "https://example.invalid/velk",
            .version = "0.0.1",
            .description = "Gain, per-channel level, latency and tail for host tests.",
            .features = FEATURES,
        },
};

} // namespace

const velk::Declaration& velk::exported::declaration() noexcept {
    return DECLARATION;
}

velk::Inner velk::exported::make_plugin() {
    return velk::Inner::make<velk::test::TestPlugin>();
}
