#pragma once

#include "abi.hpp"
#include "velk/core/param.hpp"

namespace velk::clap {

/// The CLAP flags of a parameter: automatable numbers, stepped automatable enums and
/// toggles ("bypass" also marked as the bypass), read-only meters. Any thread.
clap_param_info_flags param_flags(const ParamInfo& info) noexcept;

} // namespace velk::clap
