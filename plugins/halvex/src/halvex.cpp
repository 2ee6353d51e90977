/*
 * Implements the compressor by handing each Plugin call to the compiled graph in state_, passing
 * params_ wherever the graph reads parameter values. params_ is declared before state_, so the
 * parameter set exists before the graph is compiled.
 */
#include "halvex/halvex.hpp"

namespace halvex {

Halvex::Halvex() : params_(velk::ParamSet::with_channels(param_table(), CHANNEL_CAPACITY)) {}

void Halvex::prepare(const velk::ProcessSetup& setup) {
    state_.graph().prepare(setup);
}

void Halvex::process(velk::ChannelBuffers channels, const velk::ProcessContext& context) noexcept {
    state_.graph().process(params_, channels, context);
}

void Halvex::reset() noexcept {
    state_.graph().reset();
}

std::uint32_t Halvex::latency_samples() noexcept {
    return state_.graph().latency_samples();
}

std::uint32_t Halvex::tail_samples() noexcept {
    return state_.graph().tail_for(params_);
}

bool Halvex::at_rest() const noexcept {
    return state_.graph().at_rest(params_);
}

void Halvex::skip(std::uint64_t frames) noexcept {
    state_.graph().skip(frames);
}

} // namespace halvex
