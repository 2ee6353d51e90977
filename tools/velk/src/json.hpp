#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// One JSON document written in order, for the commands' `--json` output.
namespace velk::tool {

class JsonWriter {
public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    /// The next member's name; inside an object, before each value.
    JsonWriter& key(std::string_view name);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    /// A number as its shortest float text; null when not finite.
    JsonWriter& value(double number);
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(std::uint64_t number);
    JsonWriter& value(std::uint32_t number) { return value(std::uint64_t{number}); }
    JsonWriter& value(bool flag);
    JsonWriter& null();
    /// An array of strings.
    JsonWriter& strings(const std::vector<std::string>& texts);

    /// The document, with a final newline.
    std::string text() const { return out_ + "\n"; }

private:
    void separate();

    std::string out_;
    std::vector<bool> first_; // per open container: nothing written in it yet
    bool after_key_ = false;
};

} // namespace velk::tool

namespace velk::tool {

/// While alive, whatever the process writes to standard output (a plug-in's prints
/// included) goes to standard error, so that a JSON document printed with `print`
/// stays the only thing on standard output.
class DocumentOutput {
public:
    DocumentOutput();
    ~DocumentOutput();
    DocumentOutput(const DocumentOutput&) = delete;
    DocumentOutput& operator=(const DocumentOutput&) = delete;

    /// Writes `document` to the real standard output.
    void print(const std::string& document) const;

private:
    int saved_ = -1;
};

} // namespace velk::tool
