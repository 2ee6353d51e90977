#pragma once

#include "velk/core/declaration.hpp"
#include "velk/core/plugin.hpp"

/// The one plug-in a deliverable serves, as the generic entry and factory code of the
/// adapters reach it. The binding that `velk_add_plugin` generates defines both
/// functions; a deliverable links exactly one binding.
namespace velk::exported {

/// The served plug-in's declaration: constant data. Any thread.
const Declaration& declaration() noexcept;

/// Constructs the served plug-in. Main thread; throws `std::bad_alloc` when memory
/// runs out.
Inner make_plugin();

} // namespace velk::exported
