/*
 * JsonWriter builds compact JSON by appending to one string. first_ holds one flag for each open
 * container, and separate uses it to put a comma before every element except the first. after_key_
 * stops that comma between a key and its value. DocumentOutput points file descriptor 1 at
 * standard error while alive, and keeps a duplicate of the real standard output for print.
 */
#include "json.hpp"

#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "velk/core/text.hpp"
#include "velk/core/value.hpp"

namespace velk::tool {

// For example, begin_object, key("a"), value(1), key("b") gives {"a":1,"b"; at top level first_ is
// empty and no comma is written.
void JsonWriter::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back())
            out_ += ',';
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::begin_object() {
    separate();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    out_ += '}';
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    separate();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

// The name is written as a string value so that separate places the comma before it; after_key_
// then keeps the next value from getting a comma of its own.
JsonWriter& JsonWriter::key(std::string_view name) {
    value(name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    separate();
    out_ += velk::value::write_string(text);
    return *this;
}

// JSON has no NaN or infinity, so those become null; the rest is narrowed to float for
// format_float.
JsonWriter& JsonWriter::value(double number) {
    if (!std::isfinite(number))
        return null();
    separate();
    out_ += format_float(static_cast<float>(number));
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
    separate();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t number) {
    separate();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    separate();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::strings(const std::vector<std::string>& texts) {
    begin_array();
    for (const std::string& text : texts)
        value(text);
    return end_array();
}

// The flush sends text buffered so far to the real standard output before the swap. If dup fails,
// saved_ stays negative and nothing is redirected.
DocumentOutput::DocumentOutput() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    if (saved_ >= 0)
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

// The flush sends text buffered during the redirection to standard error before the real output is
// restored.
DocumentOutput::~DocumentOutput() {
    if (saved_ < 0)
        return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
}

// Without a saved descriptor, standard output was never moved, so fputs reaches it directly.
void DocumentOutput::print(const std::string& document) const {
    if (saved_ < 0) {
        std::fputs(document.c_str(), stdout);
        return;
    }
    // The loop writes again after partial writes and stops on an error or a write of zero.
    std::fflush(stdout);
    std::size_t at = 0;
    while (at < document.size()) {
        const ssize_t n = ::write(saved_, document.data() + at, document.size() - at);
        if (n <= 0)
            break;
        at += static_cast<std::size_t>(n);
    }
}

} // namespace velk::tool
