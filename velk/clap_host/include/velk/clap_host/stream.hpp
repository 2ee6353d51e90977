#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "abi.hpp"

/// The streams a host hands to a plug-in's state save and load, with the ways a
/// real host's streams behave: short reads and writes, and failures.
namespace velk::host {

/// An output stream that accepts at most `piece` bytes per call and fails (returns
/// `fail_result`) on call number `fail_at` (counted from 0).
class OutStream {
public:
    explicit OutStream(std::size_t piece = std::numeric_limits<std::size_t>::max(),
                       std::optional<int> fail_at = std::nullopt, std::int64_t fail_result = -1);
    OutStream(const OutStream&) = delete;
    OutStream& operator=(const OutStream&) = delete;
    const clap_ostream* raw() const noexcept { return &stream_; }
    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
    int calls() const noexcept { return calls_; }

private:
    static std::int64_t write(const clap_ostream* stream, const void* buffer,
                              std::uint64_t size) noexcept;

    std::size_t piece_;
    std::optional<int> fail_at_;
    std::int64_t fail_result_;
    int calls_ = 0;
    std::vector<std::uint8_t> bytes_;
    clap_ostream stream_{this, write};
};

/// An input stream that hands out `bytes` in pieces of at most `piece` bytes and
/// fails (returns `fail_result`) on call number `fail_at` (counted from 0).
class InStream {
public:
    explicit InStream(std::vector<std::uint8_t> bytes,
                      std::size_t piece = std::numeric_limits<std::size_t>::max(),
                      std::optional<int> fail_at = std::nullopt, std::int64_t fail_result = -1);
    InStream(const InStream&) = delete;
    InStream& operator=(const InStream&) = delete;
    const clap_istream* raw() const noexcept { return &stream_; }
    int calls() const noexcept { return calls_; }
    /// The largest size the plug-in asked for in one call.
    std::uint64_t largest_request() const noexcept { return largest_request_; }

private:
    static std::int64_t read(const clap_istream* stream, void* buffer, std::uint64_t size) noexcept;

    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
    std::size_t piece_;
    std::optional<int> fail_at_;
    std::int64_t fail_result_;
    int calls_ = 0;
    std::uint64_t largest_request_ = 0;
    clap_istream stream_{this, read};
};

} // namespace velk::host
