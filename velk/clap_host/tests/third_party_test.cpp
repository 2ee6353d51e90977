// The host library on third-party plug-ins: every CLAP module of Debian's
// zam-plugins (installed by scripts/test), hosted with buffers for every port it
// declares, and the behaviour that is known of some of them.

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/clap_host/plugin.hpp"
#include "velk/clap_host/search.hpp"

#include <gtest/gtest.h>

#ifndef VELK_NO_THIRD_PARTY
namespace velk::host {
namespace {

const std::vector<std::string> FOLDERS = {VELK_THIRD_PARTY_CLAP_DIR};
constexpr double RATE = 48000.0;
constexpr std::uint32_t BLOCK = 256;
constexpr std::uint32_t BLOCKS = 48; // a quarter of a second

struct Hosted {
    std::unique_ptr<PluginFile> file;
    std::unique_ptr<Instance> instance;
};

// Loads the module named `name` from the zam-plugins folder and creates its effect.
Hosted host_module(const std::string& name) {
    Hosted out;
    const Result<Located> located = locate(name, FOLDERS);
    if (!located) {
        ADD_FAILURE() << located.error() << "; install Debian's zam-plugins (scripts/test does)";
        return out;
    }
    Result<std::unique_ptr<PluginFile>> file = PluginFile::open(located->path);
    if (!file) {
        ADD_FAILURE() << file.error();
        return out;
    }
    out.file = std::move(*file);
    Result<std::unique_ptr<Instance>> instance = Instance::create(*out.file);
    if (!instance) {
        ADD_FAILURE() << instance.error();
        return out;
    }
    out.instance = std::move(*instance);
    return out;
}

// Channels of a signal in blocks: noise at `level`, or silence at level 0.
class Signal {
public:
    Signal(std::uint32_t channels, float level) : level_(level) {
        for (std::uint32_t c = 0; c < channels; ++c)
            samples_.emplace_back(BLOCK, 0.0f);
        for (std::vector<float>& channel : samples_)
            pointers_.push_back(channel.data());
    }
    float* const* next() {
        for (std::vector<float>& channel : samples_)
            for (float& x : channel) {
                state_ = state_ * 1664525u + 1013904223u;
                x = level_ * (static_cast<float>(state_ >> 8) / 8388608.0f - 1.0f);
            }
        return pointers_.data();
    }
    float* const* pointers() { return pointers_.data(); }
    const std::vector<std::vector<float>>& samples() const { return samples_; }

private:
    float level_;
    std::uint32_t state_ = 12345;
    std::vector<std::vector<float>> samples_;
    std::vector<float*> pointers_;
};

// Renders BLOCKS blocks of noise through an activated instance, with a noise
// sidechain at level `sidechain` (0: none given); the RMS of the last half of the
// output, or nothing after a failure.
std::optional<double> render(Instance& instance, float sidechain = 0.0f) {
    const Layout layout = instance.active_layout();
    Signal in(layout.main_in, 0.25f);
    Signal out(layout.main_out, 0.0f);
    Signal side(layout.sidechain, sidechain);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::uint32_t b = 0; b < BLOCKS; ++b) {
        const Result<void> done = instance.process(in.next(), out.pointers(), BLOCK,
                                                   sidechain > 0.0f ? side.next() : nullptr);
        if (!done) {
            ADD_FAILURE() << done.error() << " in block " << b;
            return std::nullopt;
        }
        for (const std::vector<float>& channel : out.samples())
            for (const float x : channel) {
                if (!std::isfinite(x)) {
                    ADD_FAILURE() << "a sample that is not finite in block " << b;
                    return std::nullopt;
                }
                if (b >= BLOCKS / 2) {
                    sum += static_cast<double>(x) * static_cast<double>(x);
                    ++count;
                }
            }
    }
    return std::sqrt(sum / static_cast<double>(count == 0 ? 1 : count));
}

TEST(ThirdParty, EveryModuleRunsWithBuffersForEveryPort) {
    struct Case {
        const char* name;
        std::uint32_t main_in;
        std::uint32_t main_out;
        std::uint32_t sidechain;
    };
    const Case cases[] = {
        {"ZaMaximX2", 2, 2, 0},  {"ZaMultiComp", 1, 1, 0},  {"ZaMultiCompX2", 2, 2, 0},
        {"ZamAutoSat", 1, 1, 0}, {"ZamComp", 1, 1, 1},      {"ZamCompX2", 2, 2, 1},
        {"ZamDelay", 1, 1, 0},   {"ZamDynamicEQ", 1, 1, 1}, {"ZamEQ2", 1, 1, 0},
        {"ZamGEQ31", 1, 1, 0},   {"ZamGate", 1, 1, 1},      {"ZamGateX2", 2, 2, 1},
        {"ZamGrains", 1, 1, 0},  {"ZamHeadX2", 2, 2, 0},    {"ZamPhono", 1, 1, 0},
        {"ZamTube", 1, 1, 0},    {"ZamVerb", 2, 2, 0},
    };
    EXPECT_EQ(module_files(FOLDERS).size(), std::size(cases));
    for (const Case& c : cases) {
        for (const float sidechain : {0.0f, 0.5f}) {
            if (sidechain > 0.0f && c.sidechain == 0)
                continue;
            SCOPED_TRACE(std::string(c.name) + (sidechain > 0.0f ? " with a sidechain" : ""));
            Hosted h = host_module(c.name);
            if (h.instance == nullptr)
                continue;
            const Layout layout = h.instance->layout();
            EXPECT_EQ(layout.main_in, c.main_in);
            EXPECT_EQ(layout.main_out, c.main_out);
            EXPECT_EQ(layout.sidechain, c.sidechain);
            const Result<void> active = h.instance->activate(RATE, BLOCK);
            ASSERT_TRUE(active.ok()) << active.error();
            EXPECT_TRUE(render(*h.instance, sidechain).has_value());
        }
    }
}

// The mono compressor with its lowest threshold lowers the level; told to listen
// to its sidechain it follows that input instead: silence leaves the level alone,
// a loud sidechain lowers it.
TEST(ThirdParty, CompressorFollowsItsSidechainWhenToldTo) {
    struct Case {
        const char* name;
        bool use_sidechain;
        float sidechain;
        bool lowered;
    };
    const Case cases[] = {
        {"own input", false, 0.0f, true},
        {"silent sidechain", true, 0.0f, false},
        {"loud sidechain", true, 0.9f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hosted h = host_module("ZamComp");
        ASSERT_NE(h.instance, nullptr);
        Instance& instance = *h.instance;
        std::vector<std::pair<clap_id, double>> values;
        const Result<const ParamEntry*> threshold = instance.find_param("Threshold");
        ASSERT_TRUE(threshold.ok()) << threshold.error();
        values.emplace_back((*threshold)->id, (*threshold)->min);
        const Result<const ParamEntry*> side = instance.find_param("Sidechain");
        ASSERT_TRUE(side.ok()) << side.error();
        values.emplace_back((*side)->id, c.use_sidechain ? (*side)->max : (*side)->min);
        instance.set_values(values);
        ASSERT_TRUE(instance.activate(RATE, BLOCK).ok());
        const std::optional<double> rms = render(instance, c.sidechain);
        ASSERT_TRUE(rms.has_value());
        const double input_rms = 0.25 / std::sqrt(3.0);
        const double gain_db = 20.0 * std::log10(*rms / input_rms);
        if (c.lowered)
            EXPECT_LT(gain_db, -6.0);
        else
            EXPECT_NEAR(gain_db, 0.0, 1.0);
    }
}

// The limiter announces latency changes without changing its latency: no change
// is reported.
TEST(ThirdParty, AnnouncedButUnchangedLatencyIsNoChange) {
    Hosted h = host_module("ZaMaximX2");
    ASSERT_NE(h.instance, nullptr);
    ASSERT_TRUE(h.instance->activate(RATE, BLOCK).ok());
    const std::uint32_t latency = h.instance->latency();
    EXPECT_GT(latency, 0u);
    const auto announced = [&h] {
        return h.instance->host().latency_changes() + h.instance->host().restarts();
    };
    const int at_activation = announced();
    EXPECT_TRUE(render(*h.instance).has_value());
    EXPECT_EQ(h.instance->latency(), latency);
    EXPECT_GT(announced(), at_activation) << "it announces while processing";
    EXPECT_FALSE(h.instance->latency_change().has_value());
}

} // namespace
} // namespace velk::host
#endif
