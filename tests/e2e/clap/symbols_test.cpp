// What the built modules show the dynamic loader: one exported symbol and no
// library beyond the C library, the loader and, where it is not linked in, the
// C++ runtime of the build's standard library.

#include <optional>
#include <string>
#include <string_view>
#include <version>

#include "velk/test/elf.hpp"

#include <gtest/gtest.h>

namespace {

// Pairs a module path with whether its C++ runtime is linked in. That flag decides whether runtime
// libraries may appear among its needed entries.
struct Module {
    const char* path;
    bool static_runtime;
};

// The deliverable's flag comes from the build. The other two modules are always checked with
// runtime libraries allowed.
const Module MODULES[] = {
    {VELK_HALVEX_CLAP_PATH, VELK_HALVEX_STATIC_RUNTIME != 0},
    {VELK_HALVEX_SHARED_CLAP_PATH, false},
    {VELK_TEST_CLAP_PATH, false},
};

// Returns true under address or thread sanitizers, and also under undefined-behaviour sanitizer
// where __has_feature exists. Their runtime libraries then become allowed dependencies.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(undefined_behavior_sanitizer)
    return true;
#endif
#endif
    return false;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The shared libraries of the C++ runtime this build links.
bool runtime_library(const std::string& name) {
#if defined(_LIBCPP_VERSION)
    if (name == "libc++.so.1" || name == "libc++abi.so.1" || name == "libunwind.so.1")
        return true;
#elif defined(__GLIBCXX__)
    if (name == "libstdc++.so.6")
        return true;
#endif
    // libgcc_s is accepted with either standard library.
    return name == "libgcc_s.so.1";
}

// libc, libm and the loader are always allowed. Runtime libraries are allowed only without a
// static runtime, and sanitizer runtimes only in sanitized builds.
bool allowed_library(const std::string& name, bool static_runtime) {
    if (name == "libc.so.6" || name == "libm.so.6" || starts_with(name, "ld-linux"))
        return true;
    if (!static_runtime && runtime_library(name))
        return true;
    return sanitized() && (starts_with(name, "libclang_rt") || starts_with(name, "libasan") ||
                           starts_with(name, "libubsan") || starts_with(name, "libtsan"));
}

TEST(ClapModuleSymbols, ExportOnlyTheEntryRecord) {
    for (const Module& module : MODULES) {
        SCOPED_TRACE(module.path);
        const std::optional<velk::test::ElfDynamic> elf = velk::test::read_elf_dynamic(module.path);
        ASSERT_TRUE(elf.has_value());
        // There must be exactly one dynamic export, named clap_entry, and it must be a data object
        // rather than a function.
        ASSERT_EQ(elf->exported.size(), 1u);
        EXPECT_EQ(elf->exported[0].name, "clap_entry");
        EXPECT_TRUE(elf->exported[0].object) << "clap_entry is a data record";
    }
}

TEST(ClapModuleSymbols, NeedOnlyTheCLibraryAndTheRuntime) {
    for (const Module& module : MODULES) {
        SCOPED_TRACE(module.path);
        const std::optional<velk::test::ElfDynamic> elf = velk::test::read_elf_dynamic(module.path);
        ASSERT_TRUE(elf.has_value());
        bool libc = false;
        for (const std::string& name : elf->needed) {
            EXPECT_TRUE(allowed_library(name, module.static_runtime)) << name;
            // Every dependency must be allowed, and libc must also actually be present.
            libc = libc || name == "libc.so.6";
        }
        EXPECT_TRUE(libc);
    }
}

} // namespace
