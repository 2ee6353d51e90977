/*
 * In-memory CLAP streams. OutStream gathers written bytes and InStream serves bytes from a vector.
 * Each passes at most `piece` bytes per call, so callers see short transfers, and each can return
 * fail_result on one chosen call. The static callbacks find their object through stream->ctx.
 */
#include "velk/clap_host/stream.hpp"

#include <algorithm>
#include <cstring>

namespace velk::host {

OutStream::OutStream(std::size_t piece, std::optional<int> fail_at, std::int64_t fail_result)
    : piece_(piece), fail_at_(fail_at), fail_result_(fail_result) {}

std::int64_t OutStream::write(const clap_ostream* stream, const void* buffer,
                              std::uint64_t size) noexcept {
    auto* self = static_cast<OutStream*>(stream->ctx);
    // Calls are counted from zero, so fail_at 0 fails the first call; a failed call still advances
    // the count.
    const int call = self->calls_++;
    if (self->fail_at_ && *self->fail_at_ == call)
        return self->fail_result_;
    // A piece of 0 accepts nothing, and every call returns 0.
    const std::size_t n = std::min<std::size_t>(self->piece_, size);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    self->bytes_.insert(self->bytes_.end(), bytes, bytes + n);
    return static_cast<std::int64_t>(n);
}

InStream::InStream(std::vector<std::uint8_t> bytes, std::size_t piece, std::optional<int> fail_at,
                   std::int64_t fail_result)
    : bytes_(std::move(bytes)), piece_(piece), fail_at_(fail_at), fail_result_(fail_result) {}

std::int64_t InStream::read(const clap_istream* stream, void* buffer, std::uint64_t size) noexcept {
    auto* self = static_cast<InStream*>(stream->ctx);
    // The size is recorded before the failure check, so a failing call still counts.
    self->largest_request_ = std::max(self->largest_request_, size);
    const int call = self->calls_++;
    if (self->fail_at_ && *self->fail_at_ == call)
        return self->fail_result_;
    const std::size_t n =
        std::min({self->piece_, static_cast<std::size_t>(size), self->bytes_.size() - self->at_});
    std::memcpy(buffer, self->bytes_.data() + self->at_, n);
    self->at_ += n;
    return static_cast<std::int64_t>(n);
}

} // namespace velk::host
