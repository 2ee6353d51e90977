#pragma once

// The two implementations behind text.hpp's floating-point conversions: the
// standard library's <charconv>, where it has the floating-point overloads for the
// build's target, and the C library in the C locale, always built. The public
// functions take the standard path where it exists; tests compare the two.

#include <optional>
#include <string>
#include <string_view>
#include <version>

namespace velk::text_paths {

#if defined(__APPLE__)
inline constexpr bool APPLE = true;
#else
inline constexpr bool APPLE = false;
#endif

// The macOS deployment target as 10000 * major + 100 * minor; 0 elsewhere.
#if defined(__ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__)
inline constexpr long MACOS_TARGET = __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__;
#else
inline constexpr long MACOS_TARGET = 0;
#endif

// The feature-test macro promises both directions; libc++ writes floating point
// from version 14 on but reads it only later, without the macro.
#if defined(__cpp_lib_to_chars)
inline constexpr bool LIBRARY_READS = true;
inline constexpr bool LIBRARY_WRITES = true;
#elif defined(_LIBCPP_VERSION) && _LIBCPP_VERSION >= 14000
inline constexpr bool LIBRARY_READS = false;
inline constexpr bool LIBRARY_WRITES = true;
#else
inline constexpr bool LIBRARY_READS = false;
inline constexpr bool LIBRARY_WRITES = false;
#endif

/// Floating-point std::from_chars is usable: Apple's library marks it unavailable
/// below macOS 26.
inline constexpr bool STANDARD_READS = LIBRARY_READS && (!APPLE || MACOS_TARGET >= 260000);

/// Floating-point std::to_chars is usable: Apple's library marks it unavailable
/// below macOS 13.3.
inline constexpr bool STANDARD_WRITES = LIBRARY_WRITES && (!APPLE || MACOS_TARGET >= 130300);

enum class Path { Standard, CLibrary };

/// text.hpp's conversions through one path. Path::Standard where the library lacks
/// it (STANDARD_READS, STANDARD_WRITES) takes the C library.
std::optional<double> to_double(std::string_view token, Path path);
std::optional<float> to_float(std::string_view token, Path path);
std::string format_float(float value, Path path);
std::string format_fixed(double value, int decimals, Path path);

} // namespace velk::text_paths
