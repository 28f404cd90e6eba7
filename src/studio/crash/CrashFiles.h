#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <juce_core/juce_core.h>
#include <rapidjson/document.h>

namespace kovani::studio::crash
{
// Writes the value as the framework's multi-line JSON text, UTF-8 without byte-order
// mark and with CR LF line ends, through a hidden temporary file beside the target
// that is flushed and renamed over it. True only when the target was replaced.
bool writeTextFile(const juce::File& target, const juce::var& value);

// A JSON object read from a file, kept both as the framework's value (for copying
// it whole, keys in order) and as a parsed document (for exact integers: the
// framework's parser wraps numbers beyond 64 bits).
class JsonObjectFile
{
public:
    // None when the file is missing, unreadable, nested beyond the parse cap, not
    // JSON or not an object.
    static std::optional<JsonObjectFile> read(const juce::File& file);

    // An object made in memory, not read from a file.
    explicit JsonObjectFile(juce::var object);

    const juce::var& value() const { return object; }

    // A number as a 64-bit integer, fractions cut; 0 when missing, not a number or
    // out of range.
    std::int64_t readInt64(const char* name) const;
    // A string member as text; empty when missing or not a string.
    juce::String readText(const char* name) const;
    bool holdsTrue(const char* name) const;

private:
    juce::var object;
    std::shared_ptr<rapidjson::Document> document;
};

// The number as a 64-bit integer: integers as they are, other numbers truncated
// when finite and in range, anything else 0.
std::int64_t jsonInt64(const rapidjson::Value& value);
} // namespace kovani::studio::crash
