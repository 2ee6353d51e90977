#pragma once

// The deliverable as a host finds it: the built module, its factory and the component
// description of its registration.

#include "halvex/halvex.hpp"
#include "velk/au_test/host.hpp"

namespace velk::au_test {

inline AudioComponentFactoryFunction halvex_factory() {
    static const auto factory = load_factory(HALVEX_AU_MODULE, "HalvexFactory");
    return factory;
}

inline constexpr AudioComponentDescription HALVEX_DESC{
    fourcc(HALVEX_AU_TYPE), fourcc(HALVEX_AU_SUBTYPE), fourcc(HALVEX_AU_MANUFACTURER), 0, 0};

/// Host ids of the compressor's parameters: the table index × 128.
namespace halvex_id {
inline constexpr AudioUnitParameterID THRESHOLD = halvex::THRESHOLD * 128;
inline constexpr AudioUnitParameterID RATIO = halvex::RATIO * 128;
inline constexpr AudioUnitParameterID KNEE = halvex::KNEE * 128;
inline constexpr AudioUnitParameterID ATTACK = halvex::ATTACK * 128;
inline constexpr AudioUnitParameterID RELEASE = halvex::RELEASE * 128;
inline constexpr AudioUnitParameterID MAKEUP = halvex::MAKEUP * 128;
inline constexpr AudioUnitParameterID MIX = halvex::MIX * 128;
inline constexpr AudioUnitParameterID BYPASS = halvex::BYPASS * 128;
inline constexpr AudioUnitParameterID GR = halvex::GR * 128;
} // namespace halvex_id

} // namespace velk::au_test
