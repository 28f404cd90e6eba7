#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <juce_core/juce_core.h>
#include <rapidjson/document.h>

namespace kovani::studio::crash
{
// The value as the framework's multi-line JSON text, UTF-8 with CR LF line ends.
std::string jsonFileText(const juce::var& value);

// Writes jsonFileText of the value, without byte-order mark, through a hidden
// temporary file beside the target that is flushed and renamed over it. True only
// when the target was replaced.
bool writeTextFile(const juce::File& target, const juce::var& value);

// " (<the system's reason>)." for a failed folder creation, or "." when it gives none.
juce::String withReason(const juce::Result& result);

// What to do about a crash folder that cannot be made in the folder: one sentence naming it.
juce::String writableFolderAdvice(const juce::File& folder);

// A JSON object read from a file, kept both as the framework's value (for copying
// it whole, keys in order) and as a parsed document (for exact integers: the
// framework's parser wraps numbers beyond 64 bits).
class JsonObjectFile
{
public:
    // None when the file is missing, no regular file, larger than 64 MB, not UTF-8,
    // holds a number too large for the framework's parser,
    // nested beyond the parse cap, not JSON or not an object.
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
} // namespace kovani::studio::crash
